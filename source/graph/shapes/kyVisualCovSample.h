#ifndef KYVISUALCOVSAMPLE_H
#define KYVISUALCOVSAMPLE_H

#include "kyBaseGeometry.h"
#include "kyDynamicArray.h"
#include "kyGraphExport.h"
#include "kyMatrix.h"
#include "kyRefPointer.h"
#include "kyVec.h"

class kyImage;
class kyImageRender;

/// What can be seen from one point: renders a node tree off screen from a
/// perspective camera at the sample position (256 x 256, 45 degrees each
/// way), reads back the depth of every pixel and keeps one point per pixel
/// that hit something, in the camera's device space (x, y in -1..1, z the
/// depth 0..1). The points are drawn as a dotted overlay (stage 20) through
/// the matrix that puts them back where the surfaces are. The renderer and
/// its depth image (one float per pixel) come from the caller.
class KYGRAPH_EXPORT kyVisualCovSample : public kyBaseGeometry
{
    KY_DECLARE_TYPE()
public:
    /// Makes a perspective camera the renderer's camera (45 degrees each
    /// way, no rotation, near plane 10). A null renderer gets no camera and
    /// the sample never updates.
    kyVisualCovSample(kyImageRender* render = nullptr, kyImage* image = nullptr, const kyString& name = kyString());
    /// Copies the points and the matrix; the renderer is cloned when it asks
    /// for deep copies, the image shared.
    kyVisualCovSample(const kyVisualCovSample& other);
    ~kyVisualCovSample() override;

    kyReference* clone() const override;
    /// Draws the points in any context but the renderer's own.
    void preTraverseAction(kyTraverseAction* action, kyContext* context) override;
    /// Nothing: the node is always traversed and has no bounds of its own.
    void updateNode() override {}
    /// Always the overlay stage 20.
    kyActionStage useActionStage(kyTraverseAction* action, kyContext* context) override;

    /// The tree to sample becomes the only child of the camera's scene (a
    /// new scene when the camera has none). Nothing is rendered yet.
    void setNodeTree(kyNode* node);
    /// Moves the camera (far plane = range) and updates the coverage.
    void setPosition(const kyVec3_<double>& position, const float& range);
    /// Turns the camera towards target (no roll, up (0, 1, 0)) and updates.
    void lookAt(const kyVec3_<double>& target);

    kyImage* getCoverageImage() const { return m_image.get(); }
    const kyDynamicArray<kyVec3>& getPoints() const { return m_points; }
    const kyMatrix4& getPointMatrix() const { return m_pointMatrix; }

private:
    kyVisualCovSample& operator=(const kyVisualCovSample&) = delete;
    /// Renders, reads the depth back into points; refuses (with a warning)
    /// a missing renderer, a camera that is no longer perspective and an
    /// image that is not 256 x 256 floats.
    void updateCoverage();

    kyDynamicArray<kyVec3> m_points;
    kyRefPointer<kyImageRender> m_render;
    kyRefPointer<kyImage> m_image;
    kyMatrix4 m_pointMatrix;
};

#endif
