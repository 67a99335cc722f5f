#ifndef KYSKYLAYER_H
#define KYSKYLAYER_H

#include "kyBaseGeometry.h"
#include "kyGraphExport.h"
#include "kyMatrix.h"
#include "kyRefPointer.h"
#include "kyState.h"
#include "kyVec.h"

class kyImage;

/// One textured horizontal disc (a cloud layer) at layer height above the
/// ground point, centred on the camera's position (not its rotation), its
/// texture scrolling with the frame time by the north (v) and east (u)
/// speeds. Diameter S = standard height / tan(horizon angle). Drawn in
/// render stage 16 (no depth writes); the centre vertex is opaque and the
/// rim transparent, so a blended texture fades toward the horizon.
///
/// Without a state (before setLayerImage with an image) nothing is drawn,
/// but the boundary centre still follows the disc every frame.
///
/// Record: node record, orientation, below adapter version 13 the legacy
/// byte and front face word, ground point, standard height, horizon angle,
/// layer height, tile sizes u and v, north and east speed, fixed height and
/// visible-from-above bytes, the state as an object chunk (kept only when it
/// is a kyState).
class KYGRAPH_EXPORT kySkyLayer : public kyBaseGeometry
{
    KY_DECLARE_TYPE()
public:
    explicit kySkyLayer(const kyString& name = kyString());
    /// Every member; the state deep-copied when it asks for it, else shared.
    kySkyLayer(const kySkyLayer& other);
    ~kySkyLayer() override;

    kyReference* clone() const override;

    /// Stores the numbers; a null image releases the state, another builds
    /// a new one: repeating, mip-mapped, linearly filtered texture on unit 0,
    /// blending for images with alpha, back faces culled unless visible
    /// from above.
    void setLayerImage(kyImage* image, float tileSizeU, float tileSizeV, float layerHeight, float northSpeed,
                       float eastSpeed);
    kyState* getLayerState() const { return m_state.get(); }
    /// Stores the flag; an existing state draws or culls back faces to match.
    void setVisibleFromAbove(const unsigned char& on);
    const unsigned char& getVisibleFromAbove() const { return m_visibleFromAbove; }

    const float& getHorizonAngle() const { return m_horizonAngle; }
    void setHorizonAngle(const float& degrees) { m_horizonAngle = degrees; }
    const float& getStandardHeight() const { return m_standardHeight; }
    void setStandardHeight(const float& height) { m_standardHeight = height; }
    const kyVec3& getGroundPoint() const { return m_groundPoint; }
    void setGroundPoint(const kyVec3& point) { m_groundPoint = point; }
    const unsigned char& getFixedHeight() const { return m_fixedHeight; }
    void setFixedHeight(const unsigned char& on) { m_fixedHeight = on; }
    const float& getNorthSpeed() const { return m_northSpeed; }
    void setNorthSpeed(const float& speed) { m_northSpeed = speed; }
    const float& getEastSpeed() const { return m_eastSpeed; }
    void setEastSpeed(const float& speed) { m_eastSpeed = speed; }
    const float& getLayerHeight() const { return m_layerHeight; }
    const float& getTileSizeU() const { return m_tileSizeU; }
    const float& getTileSizeV() const { return m_tileSizeV; }
    void setOrientation(float heading, float pitch, float roll);
    const kyMatrix4& getOrientation() const { return m_orientation; }

    /// The texture offsets (du, dv) at frame time t seconds.
    void getTextureOffset(double t, float& du, float& dv) const;

    /// Render traversals: moves the boundary centre and, with a state, draws
    /// the disc.
    void preTraverseAction(kyTraverseAction* action, kyContext* context) override;
    /// Stage 16.
    kyActionStage useActionStage(kyTraverseAction* action, kyContext* context) override;
    void updateNode() override {}

    void write(kySerializeAdapter* adapter) override;
    void read(kySerializeAdapter* adapter) override;
    unsigned int getDataSize(kySerializeAdapter* adapter) const override;

private:
    float m_horizonAngle;
    float m_standardHeight;
    kyVec3 m_groundPoint;
    unsigned char m_visibleFromAbove;
    unsigned char m_fixedHeight;
    float m_northSpeed;
    float m_eastSpeed;
    kyMatrix4 m_orientation;
    kyRefPointer<kyState> m_state;
    float m_layerHeight;
    float m_tileSizeU;
    float m_tileSizeV;
};

#endif
