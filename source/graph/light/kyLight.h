#ifndef KYLIGHT_H
#define KYLIGHT_H

#include "kyGraphExport.h"
#include "kyNameInterface.h"
#include "kyObject.h"
#include "kyRGBA.h"
#include "kyUpdateID.h"
#include "kyVec.h"

class kyContext;

/// Where a light sits: x, y, z and w (w 0 makes it a direction towards the
/// light, as the graphics library reads it).
class KYGRAPH_EXPORT kyLightPosition
{
public:
    kyLightPosition(float x = 10.0f, float y = 10.0f, float z = 0.0f, float w = 1.0f) : m_position(x, y, z, w) {}
    virtual ~kyLightPosition() = default;
    kyLightPosition(const kyLightPosition&) = default;
    kyLightPosition& operator=(const kyLightPosition&) = default;

    const kyVec4_<float>& getPosition() const { return m_position; }
    /// The four floats x, y, z, w.
    const float* getPositionVector() const { return &m_position.x; }
    /// Equal only when x, y, z and w all are.
    bool operator==(const kyLightPosition& other) const
    {
        return m_position.x == other.m_position.x && m_position.y == other.m_position.y &&
               m_position.z == other.m_position.z && m_position.w == other.m_position.w;
    }
    bool operator!=(const kyLightPosition& other) const { return !(*this == other); }

private:
    kyVec4_<float> m_position;
};

/// The axis of a spot light's cone.
class KYGRAPH_EXPORT kyLightDirection
{
public:
    kyLightDirection(float x = 10.0f, float y = 10.0f, float z = 0.0f) : m_direction(x, y, z) {}
    virtual ~kyLightDirection() = default;
    kyLightDirection(const kyLightDirection&) = default;
    kyLightDirection& operator=(const kyLightDirection&) = default;

    const kyVec3_<float>& getDirection() const { return m_direction; }
    /// The three floats x, y, z.
    const float* getDirectionVector() const { return &m_direction.x; }

private:
    kyVec3_<float> m_direction;
};

/// One fixed-function light source, sent as light 0 to 7 of the graphics
/// library: position (or direction), ambient, diffuse and specular colours,
/// attenuation and spot cone, and an enabled flag. Lights are no nodes: a
/// kyEnvironment carries them in its kyLightState, and each is placed with
/// the model-view matrix of the transform index it was recorded with.
///
/// Every setter increments the update ID (enableLight and the position
/// setters only when the value changes). Colours are kept as floats, so that
/// activating a light only reads it: several render threads may activate one
/// light at a time. References are counted atomically for the same reason.
/// The object stream stores only the object part.
class KYGRAPH_EXPORT kyLight : public kyObject, public kyNameInterface, public kyUpdateIDInterface
{
    KY_DECLARE_TYPE()

public:
    /// Position (10, 10, 0, 1), ambient (0, 0, 0, 1), diffuse and specular
    /// (1, 1, 1, 1), spot direction (0, 0, -1), exponent 0, cutoff 180 (no
    /// spot), attenuation (1, 0, 0), enabled.
    explicit kyLight(const kyString& name = kyString());
    kyLight(const kyLight& other);
    kyLight& operator=(const kyLight&) = delete;
    ~kyLight() override;

    void ref() override { atomicRef(); }
    void unref() override { atomicUnref(); }
    unsigned int unrefNoDelete() override { return atomicUnrefNoDelete(); }
    bool checkDelete() override { return atomicCheckDelete(); }
    unsigned int getRef() const override { return atomicGetRef(); }

    /// A new light with the same name, update ID, position, colours, spot,
    /// attenuation and enabled flag.
    kyReference* clone() const override;

    /// Sends the light as GL_LIGHT0 + number under the model-view matrix of
    /// transformIndex; enables it when the context's enable byte for number
    /// is clear. Numbers above 7 send nothing.
    virtual void activate(kyContext* context, unsigned int number, unsigned int transformIndex);
    /// Disables GL_LIGHT0 + number when the context's enable byte says it is
    /// on, and clears the byte.
    static void deactivate(kyContext* context, unsigned int number);
    /// Publishes the context's eight enable bytes as "ky_EnabledLights".
    static void publishEnabledLights(kyContext* context);

    /// Position (p, 1).
    void setPosition(const kyVec3_<float>& p);
    void setPosition(float x, float y, float z, float w);
    /// Position (-d, 0): a directional light shining along d.
    void setDirectionalLight(const kyVec3_<float>& d);
    void setDirectionalLight(float x, float y, float z);
    const kyLightPosition& getPosition() const { return m_position; }

    void setAmbientColor(float r, float g, float b, float a);
    void setDiffuseColor(float r, float g, float b, float a);
    void setSpecularColor(float r, float g, float b, float a);
    const kyRGBA& getAmbientColor() const { return m_ambient; }
    const kyRGBA& getDiffuseColor() const { return m_diffuse; }
    const kyRGBA& getSpecularColor() const { return m_specular; }

    void setAttenuation(float constant, float linear, float quadratic);
    float getConstantAttenuation() const { return m_constantAttenuation; }
    float getLinearAttenuation() const { return m_linearAttenuation; }
    float getQuadraticAttenuation() const { return m_quadraticAttenuation; }

    /// Spot direction, exponent and cutoff (degrees; 90 and above is no spot).
    void setSpot(float dx, float dy, float dz, float exponent, float cutoff);
    const kyLightDirection& getSpotDirection() const { return m_spotDirection; }
    float getSpotExponent() const { return m_spotExponent; }
    float getSpotCutoff() const { return m_spotCutoff; }

    void enableLight(unsigned char on);
    /// The enabled bit (non-zero for on).
    unsigned char isEnabled() const { return m_flags & FLAG_ENABLED; }

private:
    static constexpr unsigned char FLAG_ENABLED = 1;

    kyLightPosition m_position;
    kyRGBA m_ambient;
    kyRGBA m_diffuse;
    kyRGBA m_specular;
    kyLightDirection m_spotDirection;
    float m_spotExponent;
    float m_spotCutoff;
    float m_constantAttenuation;
    float m_linearAttenuation;
    float m_quadraticAttenuation;
    unsigned char m_flags;
};

#endif
