/*
 * Holds the parameters of one fixed-function light and sends them under a light number of the
 * graphics library. Setters only store values and move the update ID; nothing reaches the library
 * until activate, which first loads the matrix of the given transform index. Whether a number is
 * on is tracked in the context's enable bytes: activate and deactivate flip the library's switch
 * only when the byte calls for it, then publish all the bytes to the shader programs.
 */
#include "kyLight.h"

#include "kyContext.h"
#include "kyGFXProgram.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyTransform.h"

#include "implementation/kyLightConstants.h"

KY_DEFINE_TYPE(kyLight, kyObject);

namespace {

/// Object streams create the class from the moment the library is loaded
/// (after the type record above).
const bool s_kyLightFactoryRegistered = (kyObject::registerFactoryObject(new kyLight()), true);

/// The uniform name of the eight light enables (built once, never destroyed).
const kyString& kyLightEnabledLightsName()
{
    static const kyString* name = new kyString("ky_EnabledLights");
    return *name;
}

/// The four float components of a colour that holds floats.
void kyLightColour(const kyRGBA& colour, float (&out)[4])
{
    colour.convertToFloat();
    out[0] = colour.getRed();
    out[1] = colour.getGreen();
    out[2] = colour.getBlue();
    out[3] = colour.getAlpha();
}

} // namespace

kyLight::kyLight(const kyString& name)
    : kyNameInterface(name), m_position(10.0f, 10.0f, 0.0f, 1.0f), m_ambient(0.0f, 0.0f, 0.0f, 1.0f),
      m_diffuse(1.0f, 1.0f, 1.0f, 1.0f), m_specular(1.0f, 1.0f, 1.0f, 1.0f), m_spotDirection(0.0f, 0.0f, -1.0f),
      m_spotExponent(0.0f), m_spotCutoff(180.0f), m_constantAttenuation(1.0f), m_linearAttenuation(0.0f),
      m_quadraticAttenuation(0.0f), m_flags(FLAG_ENABLED)
{
}

kyLight::kyLight(const kyLight& other)
    : kyObject(other), kyNameInterface(other.getName()), kyUpdateIDInterface(), m_position(other.m_position),
      m_ambient(other.m_ambient), m_diffuse(other.m_diffuse), m_specular(other.m_specular),
      m_spotDirection(other.m_spotDirection), m_spotExponent(other.m_spotExponent), m_spotCutoff(other.m_spotCutoff),
      m_constantAttenuation(other.m_constantAttenuation), m_linearAttenuation(other.m_linearAttenuation),
      m_quadraticAttenuation(other.m_quadraticAttenuation), m_flags(other.m_flags)
{
    // The update ID base is default-constructed above, so the ID is carried over explicitly to
    // make the copy match its source.
    setUpdateID(other.getUpdateID());
}

kyLight::~kyLight() = default;

kyReference* kyLight::clone() const
{
    return new kyLight(*this);
}

void kyLight::setPosition(const kyVec3_<float>& p)
{
    setPosition(p.x, p.y, p.z, 1.0f);
}

void kyLight::setPosition(float x, float y, float z, float w)
{
    const kyLightPosition position(x, y, z, w);
    // An unchanged position keeps its update ID, so code that watches the ID sees no change.
    if (position == m_position)
        return;
    m_position = position;
    updateID();
}

void kyLight::setDirectionalLight(const kyVec3_<float>& d)
{
    setDirectionalLight(d.x, d.y, d.z);
}

// The library expects a vector towards the light, with w 0 marking it as a direction. A light
// shining straight down, (0, -1, 0), is therefore stored as (0, 1, 0, 0).
void kyLight::setDirectionalLight(float x, float y, float z)
{
    // 0 - v rather than -v: a zero component stays +0.
    m_position = kyLightPosition(0.0f - x, 0.0f - y, 0.0f - z, 0.0f);
    updateID();
}

void kyLight::setAmbientColor(float r, float g, float b, float a)
{
    m_ambient = kyRGBA(r, g, b, a);
    updateID();
}

void kyLight::setDiffuseColor(float r, float g, float b, float a)
{
    m_diffuse = kyRGBA(r, g, b, a);
    updateID();
}

void kyLight::setSpecularColor(float r, float g, float b, float a)
{
    m_specular = kyRGBA(r, g, b, a);
    updateID();
}

void kyLight::setAttenuation(float constant, float linear, float quadratic)
{
    m_constantAttenuation = constant;
    m_linearAttenuation = linear;
    m_quadraticAttenuation = quadratic;
    updateID();
}

void kyLight::setSpot(float dx, float dy, float dz, float exponent, float cutoff)
{
    m_spotDirection = kyLightDirection(dx, dy, dz);
    m_spotExponent = exponent;
    m_spotCutoff = cutoff;
    updateID();
}

void kyLight::enableLight(unsigned char on)
{
    // Only the enabled bit is set or cleared; other bits of m_flags pass through.
    const unsigned char flags =
        static_cast<unsigned char>(on ? (m_flags | FLAG_ENABLED) : (m_flags & ~FLAG_ENABLED));
    if (flags == m_flags)
        return;
    m_flags = flags;
    updateID();
}

void kyLight::activate(kyContext* context, unsigned int number, unsigned int transformIndex)
{
    // The number both offsets GL_LIGHT0 and indexes the context's enable bytes, so it has to stay
    // below LIGHTS.
    if (number >= kyContextLights::LIGHTS)
        return;
    const kyEnum light = KY_GL_LIGHT0 + number;
    // The matrix of the light's place in the scene transforms its position
    // and spot direction.
    kyTransform::activateIndex(context, transformIndex);

    // One scratch array can serve all three colours because glLightfv copies the values before it
    // returns.
    float colour[4];
    kyGraphicsAbstractionLayer::imp_kyLightfv(light, KY_GL_POSITION, m_position.getPositionVector());
    kyLightColour(m_ambient, colour);
    kyGraphicsAbstractionLayer::imp_kyLightfv(light, KY_GL_LIGHT_AMBIENT, colour);
    kyLightColour(m_diffuse, colour);
    kyGraphicsAbstractionLayer::imp_kyLightfv(light, KY_GL_LIGHT_DIFFUSE, colour);
    kyLightColour(m_specular, colour);
    kyGraphicsAbstractionLayer::imp_kyLightfv(light, KY_GL_LIGHT_SPECULAR, colour);

    // Directional lights have no distance to attenuate over.
    if (m_position.getPosition().w != 0.0f) {
        kyGraphicsAbstractionLayer::imp_kyLightf(light, KY_GL_CONSTANT_ATTENUATION, m_constantAttenuation);
        kyGraphicsAbstractionLayer::imp_kyLightf(light, KY_GL_LINEAR_ATTENUATION, m_linearAttenuation);
        kyGraphicsAbstractionLayer::imp_kyLightf(light, KY_GL_QUADRATIC_ATTENUATION, m_quadraticAttenuation);
    }

    // The library accepts cutoffs from 0 to 90 and the special value 180. A cutoff of 45 sends the
    // full cone, while 90 or 120 takes the other branch and goes out as 180, a light without a
    // cone.
    if (m_spotCutoff < 90.0f) {
        kyGraphicsAbstractionLayer::imp_kyLightfv(light, KY_GL_SPOT_DIRECTION, m_spotDirection.getDirectionVector());
        kyGraphicsAbstractionLayer::imp_kyLightf(light, KY_GL_SPOT_CUTOFF, m_spotCutoff);
        kyGraphicsAbstractionLayer::imp_kyLightf(light, KY_GL_SPOT_EXPONENT, m_spotExponent);
    } else {
        // Parameters persist per light number, so 180 has to be sent to undo a cone left by a
        // light that used this number before.
        kyGraphicsAbstractionLayer::imp_kyLightf(light, KY_GL_SPOT_CUTOFF, 180.0f);
    }

    unsigned char& enabled = context->getLights().m_enabled[number];
    // The byte mirrors the library's switch for this number and avoids repeated enables. Switching
    // the light in the library by another route would leave the byte stale.
    if (!enabled) {
        kyGraphicsAbstractionLayer::imp_kyEnable(light);
        enabled = 1;
        // Has to follow the write to the byte, because publishing reads the bytes and not the
        // library.
        publishEnabledLights(context);
    }
}

void kyLight::deactivate(kyContext* context, unsigned int number)
{
    if (number >= kyContextLights::LIGHTS)
        return;
    unsigned char& enabled = context->getLights().m_enabled[number];
    // A number that is already off costs no library call and no publishing.
    if (!enabled)
        return;
    kyGraphicsAbstractionLayer::imp_kyDisable(KY_GL_LIGHT0 + number);
    enabled = 0;
    publishEnabledLights(context);
}

void kyLight::publishEnabledLights(kyContext* context)
{
    const unsigned char* bytes = context->getLights().m_enabled;
    bool values[kyContextLights::LIGHTS];
    // Turns each byte into a bool for the uniform: with only lights 0 and 2 on, the array is true,
    // false, true and then false to the end.
    for (unsigned int i = 0; i < kyContextLights::LIGHTS; ++i)
        values[i] = bytes[i] != 0;
    kyGFXProgram::setGlobalParameter(kyLightEnabledLightsName(), values, KY_GFX_COMMON_PROGRAM);
}
