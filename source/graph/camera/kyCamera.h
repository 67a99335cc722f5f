#ifndef KYCAMERA_H
#define KYCAMERA_H

#include "kyGraphExport.h"
#include "kyGraphFwd.h"
#include "kyMatrix.h"
#include "kyMutex.h"
#include "kyNameInterface.h"
#include "kyObject.h"
#include "kyRefPointer.h"
#include "kyVec.h"
#include "kyXY.h"

class kyScene;

/// The abstract viewer: a position in double precision and heading, pitch
/// and roll in degrees, turned into the viewing matrix (world to eye) and
/// its inverse, and the scene it shows. A kind (kyPerspCamera,
/// kyOrthoCamera, ...) adds the projection, the visibility test of culling
/// and its own per-frame set-up, then runs render here last.
///
/// Matrices are in the order the graphics library loads them; A * B applies
/// B first. The reference count is guarded by the camera's own mutex, which
/// render holds for the whole frame. Setters do not lock: they belong to the
/// thread that drives the camera, outside a frame or under the edit lock.
class KYGRAPH_EXPORT kyCamera : public kyObject, public kyNameInterface, public kyMutex
{
    KY_DECLARE_TYPE()
public:
    enum : unsigned char { USE_ROI_POSITION = 0x01, FLIP_HORIZONTAL_VIEW = 0x02, FLIP_VERTICAL_VIEW = 0x04 };

    /// Eye at (0, 0, 1) looking along -z, clip planes 1 and 500.
    explicit kyCamera(const kyString& name = kyString());
    /// Member-wise: name, a new mutex, clip planes, position, angles, both
    /// matrices, the scene (shared, cloned when it asks for deep copies) and
    /// the flags.
    kyCamera(const kyCamera& other);
    kyCamera& operator=(const kyCamera&) = delete;
    ~kyCamera() override;

    void ref() override { lockedRef(*this); }
    void unref() override { lockedUnref(*this); }
    unsigned int unrefNoDelete() override { return lockedUnrefNoDelete(*this); }
    bool checkDelete() override { return lockedCheckDelete(*this); }
    unsigned int getRef() const override { return lockedGetRef(*this); }

    virtual const float& getNearClipPlane() const { return m_nearClipPlane; }
    virtual void setNearClipPlane(const float& plane) { m_nearClipPlane = plane; }
    virtual const float& getFarClipPlane() const { return m_farClipPlane; }
    virtual void setFarClipPlane(const float& plane) { m_farClipPlane = plane; }
    virtual kyMatrix4_<float> getProjectionTransform() = 0;
    /// The frame set-up every kind runs last, after loading its projection:
    /// resets the context's frame, stores this camera, its projection and
    /// matrices in the context, loads the viewing matrix (mirrored under the
    /// flips) and renders the scene. Warns "Not able to calculate inverse
    /// Projection Matrix" for a singular projection and goes on.
    virtual void render(kyContext* context, unsigned int width, unsigned int height, unsigned int screenWidth,
                        kyTraverseAction* action);
    /// The culling test of a node's bounding sphere.
    virtual bool isVisible(kyContext* context, kyNode* node) = 0;
    virtual bool isBeyondFarPlane(kyContext* context, kyNode* node) = 0;

    void setPosition(const kyVec3_<double>& position);
    void setPosition(double x, double y, double z);
    const kyVec3_<double>& getPosition() const { return m_position; }
    /// (0, 0, 0) while the region-of-interest position is used.
    kyVec3_<float> getLocalPosition() const;
    void setHPR(const kyVec3_<float>& hpr);
    void setHPR(float heading, float pitch, float roll);
    kyVec3_<float> getHPR() const { return m_hpr; }
    void getHPR(float& heading, float& pitch, float& roll) const;
    /// Turns the camera towards target with up as the upward hint and roll
    /// added about the viewing direction; a target on the eye changes
    /// nothing.
    void lookAt(const kyVec3_<double>& target, double roll, const kyVec3_<float>& up);
    void lookAt(double x, double y, double z, double roll, const kyVec3_<float>& up);
    /// Takes matrix as the viewing matrix as it is and derives position and
    /// angles from it; warns "Not able to calculate inverse Model Matrix"
    /// when it has no inverse.
    void setTransform(const kyMatrix4_<float>& matrix);
    const kyMatrix4_<float>& getTransform() const { return m_transform; }
    const kyMatrix4_<float>& getInverseTransform() const { return m_inverseTransform; }
    /// Unit viewing and up directions in world space.
    kyVec3_<float> getDirection() const;
    kyVec3_<float> getNormal() const;
    /// The eye distance of node's centre in model-view space divided by the
    /// context's current maximum scale.
    float distance(kyContext* context, kyNode* node);
    /// The world ray through window pixel (x, y) (y down) of a window of
    /// size: its point on the near plane and unit direction. A window of zero
    /// width or height gives (0, 0, 0) and (0, 0, -1).
    void getScreenVectors(int x, int y, kyXY<unsigned int> size, kyVec3_<double>& position,
                          kyVec3_<float>& direction);

    /// Holds a reference to scene (the same one again does nothing).
    void setScene(kyScene* scene);
    kyScene* getScene() const;

    void useRoiPosition(bool on);
    unsigned char useRoiPosition() const { return m_flags & USE_ROI_POSITION; }
    /// Mirror the image left to right (vertical axis) or upside down
    /// (horizontal axis) from the next render on.
    void flipVerticalView(bool on);
    void flipHorizontalView(bool on);
    unsigned char flipVerticalView() const { return m_flags & FLIP_VERTICAL_VIEW; }
    unsigned char flipHorizontalView() const { return m_flags & FLIP_HORIZONTAL_VIEW; }

    /// Recalculates transform and inverse from position and angles.
    void calculateTransform();

protected:
    /// A node's sphere as the culling tests see it: the centre in eye
    /// coordinates, its eye distance (-z), the radius times the context's
    /// maximum scale, the stored radius and the use-radius flag.
    struct EyeSphere
    {
        kyVec3_<float> p;
        float d;
        float r;
        float radius;
        bool useRadius;
    };
    static EyeSphere eyeSphere(kyContext* context, kyNode* node);
    /// The depth tests of the perspective kinds for a sphere: false for a
    /// zero radius, a sphere wholly before the near plane n, one smaller
    /// than minCullFactor (the context's) times its distance, or, when
    /// farPlane, one wholly beyond the far plane f. Inline: it runs for
    /// every node a camera culls.
    static bool isSphereWithinDepth(const EyeSphere& s, float n, float f, float minCullFactor, bool farPlane)
    {
        if (s.radius == 0.0f)
            return false;
        if (n > s.r + s.d)
            return false;
        if (s.d > 0.0f && s.r < s.d * minCullFactor)
            return false;
        return !(farPlane && s.d - s.r > f);
    }
    /// Whether every culler of the context's list accepts the sphere.
    static bool acceptedByCullers(kyContext* context, const kyVec3_<float>& center, float radius, kyNode* node);
    /// The far-plane test of the perspective, orthographic and off-axis
    /// kinds: the eye depth of the centre (plus the radius for a sphere)
    /// beyond the far clip plane.
    bool isBeyondFarPlaneDistance(kyContext* context, kyNode* node);
    /// Whether action draws (a render traverser); false for null.
    static bool isRenderTraversal(kyTraverseAction* action);

    float m_nearClipPlane;
    float m_farClipPlane;
    kyVec3_<double> m_position;
    kyVec3_<float> m_hpr;
    kyMatrix4_<float> m_transform;
    kyMatrix4_<float> m_inverseTransform;
    kyRefPointer<kyScene> m_scene;
    unsigned char m_flags;
};

#endif
