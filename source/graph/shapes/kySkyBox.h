#ifndef KYSKYBOX_H
#define KYSKYBOX_H

#include "kyArray.h"
#include "kyBaseGeometry.h"
#include "kyGraphExport.h"
#include "kyMatrix.h"
#include "kyQuadTexMapping.h"
#include "kyRefPointer.h"
#include "kyState.h"
#include "kyVec.h"

class kyImage;

/// Faces of a sky box, in the box's own frame (y up).
enum kySkyBoxLocation : unsigned int {
    KY_SKYBOX_POS_X = 0,
    KY_SKYBOX_NEG_X = 1,
    KY_SKYBOX_POS_Z = 2,
    KY_SKYBOX_NEG_Z = 3,
    KY_SKYBOX_GROUND = 4,
    KY_SKYBOX_SKY = 5,
};

/// A large flat box of six textured faces around the camera: sky on top,
/// ground below, four walls fading from the ground colour to the horizon
/// colour. It follows the camera's position, not its rotation, keeps its
/// bottom at the ground point (or the camera at mid height with fixed
/// height), and draws in render stage 0, where depth test and depth writes
/// are off, so everything else covers it.
///
/// Faces without a state get generated images at the next draw: a 512 x 512
/// radial sky gradient, one 1 x 64 wall gradient shared by every wall
/// without a state, and a 1 x 1 ground. Width S = H / tan(horizon angle).
///
/// Record: node record, orientation (16 floats), below adapter version 13 a
/// legacy byte (1) and front face word, ground point, height and horizon
/// angle, sky/horizon/ground colours, the two exponents, fixed height byte,
/// the six mappings (big-endian) and the six face states as object chunks.
/// A chunk read for a face becomes its state only when it is a kyState.
class KYGRAPH_EXPORT kySkyBox : public kyBaseGeometry
{
    KY_DECLARE_TYPE()
public:
    explicit kySkyBox(const kyString& name = kyString());
    /// Every member; the face states are shared.
    kySkyBox(const kySkyBox& other);
    ~kySkyBox() override;

    kyReference* clone() const override;

    void setOrientation(float heading, float pitch, float roll);
    const kyMatrix4& getOrientation() const { return m_orientation; }
    void setGroundPoint(float x, float y, float z) { m_groundPoint = kyVec3(x, y, z); }
    const kyVec3& getGroundPoint() const { return m_groundPoint; }
    void setStandardHeight(float height) { m_standardHeight = height; }
    float getStandardHeight() const { return m_standardHeight; }
    void setHorizonAngle(float degrees) { m_horizonAngle = degrees; }
    float getHorizonAngle() const { return m_horizonAngle; }
    void useFixedHeight(bool on) { m_fixedHeight = on ? 1 : 0; }
    bool getFixedHeight() const { return m_fixedHeight != 0; }

    /// Stores the colour and releases the sky face's state.
    void setSkyColor(const kyVec4& colour);
    /// Stores the colour and releases the ground face's state only.
    void setGroundColor(const kyVec4& colour);
    const kyVec4& getSkyColor() const { return m_skyColor; }
    const kyVec4& getHorizonColor() const { return m_horizonColor; }
    const kyVec4& getGroundColor() const { return m_groundColor; }
    float getSkyExponent() const { return m_skyExponent; }
    float getWallExponent() const { return m_wallExponent; }

    /// The face's state, a new default one when it has none.
    kyState* getState(kySkyBoxLocation face);
    /// The face's state or null (no creation).
    kyState* findState(kySkyBoxLocation face);
    const kyQuadTexMapping& getMapping(kySkyBoxLocation face);
    /// A null image releases the face's state. Otherwise the mapping is
    /// stored and unit 0 of the face's state gets a mip-mapped, edge-clamped,
    /// linearly filtered texture of the image; images with intermediate
    /// alpha also switch blending on.
    void setImageSide(kySkyBoxLocation face, kyImage* image, const kyQuadTexMapping& mapping = kyQuadTexMapping());

    /// Render traversals: generated faces, then the six fans around the camera.
    void preTraverseAction(kyTraverseAction* action, kyContext* context) override;
    /// Stage 0.
    kyActionStage useActionStage(kyTraverseAction* action, kyContext* context) override;
    /// Nothing: the box is never culled.
    void updateNode() override {}

    void write(kySerializeAdapter* adapter) override;
    void read(kySerializeAdapter* adapter) override;
    unsigned int getDataSize(kySerializeAdapter* adapter) const override;

private:
    void generateFaces();

    kyMatrix4 m_orientation;
    kyVec3 m_groundPoint;
    float m_standardHeight;
    float m_horizonAngle;
    kyArray<kyRefPointer<kyState>> m_states;
    kyArray<kyQuadTexMapping> m_mappings;
    kyVec4 m_skyColor;
    kyVec4 m_horizonColor;
    kyVec4 m_groundColor;
    float m_skyExponent;
    float m_wallExponent;
    unsigned char m_fixedHeight;
};

#endif
