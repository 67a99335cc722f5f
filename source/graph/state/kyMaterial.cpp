/*
 * Holds a lighting material and turns it into graphics calls. The setters just store values;
 * activate copies them to floats and sends them, so a change takes effect at the next activate.
 * write, read and getDataSize share one stream layout and have to change together. clone relies on
 * the copy constructor, so a new field must be added there as well as in operator==.
 */
#include "kyMaterial.h"

#include "kyContext.h"
#include "implementation/kyGraphStreamFields.h"
#include "implementation/kyTextureConstants.h"

// Keep this above the factory registration: objects in one source file are initialised in order of
// definition, and the registration constructs a kyMaterial.
KY_DEFINE_TYPE(kyMaterial, kyObject);

namespace {

/// Object streams create the class from the moment the library is loaded
/// (after the type record above).
const bool s_materialFactoryRegistered = (kyObject::registerFactoryObject(new kyMaterial()), true);

} // namespace

kyMaterial::kyMaterial(const kyString& name)
    : kyNameInterface(name), m_ambient(0.2f, 0.2f, 0.2f, 1.0f), m_diffuse(0.8f, 0.8f, 0.8f, 1.0f),
      m_specular(0.0f, 0.0f, 0.0f, 1.0f), m_emission(0.0f, 0.0f, 0.0f, 1.0f), m_shininess(10.0f),
      m_useColorAsMaterial(0), m_colorMaterialMode(KY_COLOR_MATERIAL_AMBIENT_AND_DIFFUSE)
{
}

kyMaterial::kyMaterial(const kyMaterial& other)
    : kyObject(other), kyNameInterface(other.getName()), m_ambient(other.m_ambient), m_diffuse(other.m_diffuse),
      m_specular(other.m_specular), m_emission(other.m_emission), m_shininess(other.m_shininess),
      m_useColorAsMaterial(other.m_useColorAsMaterial), m_colorMaterialMode(other.m_colorMaterialMode)
{
}

kyMaterial::~kyMaterial() = default;

kyReference* kyMaterial::clone() const
{
    return new kyMaterial(*this);
}

bool kyMaterial::useDeepCopy() const
{
    return (getCopyMode() & 8) == 0;
}

void kyMaterial::setShininess(float shininess)
{
    // The negated test also catches NaN, which fails every ordered comparison and would slip past
    // a plain "shininess <= 0".
    if (!(shininess > 0.0f))
        shininess = 0.0f;
    else if (shininess > 128.0f)
        shininess = 128.0f;
    m_shininess = shininess;
}

void kyMaterial::setMaterialAlpha(float alpha)
{
    m_ambient.setAlpha(alpha);
    m_diffuse.setAlpha(alpha);
    m_specular.setAlpha(alpha);
    m_emission.setAlpha(alpha);
}

void kyMaterial::useColorAsMaterial(unsigned char on, kyColorMaterialMode mode)
{
    m_useColorAsMaterial = on;
    m_colorMaterialMode = mode;
}

// Shininess is compared exactly and the name is left out, so materials that differ only in name
// are equal.
bool kyMaterial::operator==(const kyMaterial& other) const
{
    return m_useColorAsMaterial == other.m_useColorAsMaterial && m_colorMaterialMode == other.m_colorMaterialMode &&
           m_shininess == other.m_shininess && m_ambient == other.m_ambient && m_diffuse == other.m_diffuse &&
           m_specular == other.m_specular && m_emission == other.m_emission;
}

void kyMaterial::activate(kyContext* context, kyEnum face)
{
    // The four colours as floats, their alpha scaled in a transparent context.
    const kyRGBA* colours[4] = {&m_ambient, &m_diffuse, &m_specular, &m_emission};
    float sent[4][4];
    // Without a context the material counts as opaque. With a transparency of 0.5, a stored alpha
    // of 0.8 is sent as 0.4.
    const bool transparent = context && context->getStateTransparent();
    const float transparency = transparent ? context->getStateTransparency() : 1.0f;
    for (int i = 0; i < 4; ++i) {
        colours[i]->convertToFloat();
        sent[i][0] = colours[i]->getRed();
        sent[i][1] = colours[i]->getGreen();
        sent[i][2] = colours[i]->getBlue();
        sent[i][3] = transparent ? colours[i]->getAlpha() * transparency : colours[i]->getAlpha();
    }
    const kyEnum components[4] = {KY_GL_AMBIENT, KY_GL_DIFFUSE, KY_GL_SPECULAR, KY_GL_EMISSION};

    if (m_useColorAsMaterial) {
        // The mode is set before the enable because enabling makes the tracked components take the
        // current vertex colour at once; the other order would overwrite those of the previous
        // mode.
        kyGraphicsAbstractionLayer::imp_kyColorMaterial(face, m_colorMaterialMode);
        kyGraphicsAbstractionLayer::imp_kyEnable(KY_GL_COLOR_MATERIAL);
        // The colours the vertex colour does not drive.
        bool send[4] = {true, true, true, true};
        switch (m_colorMaterialMode) {
        case KY_COLOR_MATERIAL_AMBIENT: send[0] = false; break;
        case KY_COLOR_MATERIAL_DIFFUSE: send[1] = false; break;
        case KY_COLOR_MATERIAL_SPECULAR: send[2] = false; break;
        case KY_COLOR_MATERIAL_EMISSION: send[3] = false; break;
        case KY_COLOR_MATERIAL_AMBIENT_AND_DIFFUSE: send[0] = send[1] = false; break;
        default: return; // an unknown mode: nothing further, not even shininess
        }
        // With ambient and diffuse driven, for example, just specular and emission are sent.
        for (int i = 0; i < 4; ++i)
            if (send[i])
                kyGraphicsAbstractionLayer::imp_kyMaterialfv(face, components[i], sent[i]);
    } else {
        // Must come before the colours are sent: while colour material is on, the graphics library
        // ignores values for the tracked components.
        kyGraphicsAbstractionLayer::imp_kyDisable(KY_GL_COLOR_MATERIAL);
        for (int i = 0; i < 4; ++i)
            kyGraphicsAbstractionLayer::imp_kyMaterialfv(face, components[i], sent[i]);
    }
    kyGraphicsAbstractionLayer::imp_kyMaterialf(face, KY_GL_SHININESS, m_shininess);
}

// Colour material stays as the last activate left it; the next activate switches it on or off
// itself.
void kyMaterial::deactivate(kyContext* /*context*/)
{
}

void kyMaterial::write(kySerializeAdapter* adapter)
{
    kyObject::write(adapter);
    kyNameInterface::write(adapter);
    const kyRGBA* colours[4] = {&m_ambient, &m_diffuse, &m_specular, &m_emission};
    // The order of colours, components and fields is the stream format, and read takes them back
    // in the same order.
    for (const kyRGBA* colour : colours) {
        kyGraphWriteFloat(adapter, colour->getRed());
        kyGraphWriteFloat(adapter, colour->getGreen());
        kyGraphWriteFloat(adapter, colour->getBlue());
        kyGraphWriteFloat(adapter, colour->getAlpha());
    }
    kyGraphWriteFloat(adapter, m_shininess);
    adapter->write(m_useColorAsMaterial);
    kyGraphWriteU32(adapter, m_colorMaterialMode);
}

void kyMaterial::read(kySerializeAdapter* adapter)
{
    kyObject::read(adapter);
    kyNameInterface::read(adapter);
    kyGraphFieldReader in(adapter);
    kyRGBA* colours[4] = {&m_ambient, &m_diffuse, &m_specular, &m_emission};
    for (kyRGBA* colour : colours) {
        float c[4] = {0, 0, 0, 0};
        // A colour is replaced as a whole, and only when vec4 reports success.
        if (in.vec4(c))
            colour->setComponents(c[0], c[1], c[2], c[3]);
    }
    in.f32(m_shininess);
    in.byte(m_useColorAsMaterial);
    in.enumeration(m_colorMaterialMode);
}

unsigned int kyMaterial::getDataSize(kySerializeAdapter* adapter) const
{
    // 73 is four colours of four 4-byte floats (64), shininess (4), the flag (1) and the mode (4).
    return kyObject::getDataSize(adapter) + kyNameInterface::getDataSize(adapter) + 73;
}
