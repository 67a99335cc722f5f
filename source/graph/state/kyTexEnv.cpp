/*
 * Keeps the environment mode and blend colour of a texture unit, sends them to the graphics
 * library and streams them. Neither activate nor deactivate selects a unit, so both act on the
 * texture unit that is active when they are called. Copying, comparing, writing, reading and the
 * size calculation each handle the fields by hand, so a new field has to be added to all of them.
 */
#include "kyTexEnv.h"

#include "implementation/kyGraphStreamFields.h"
#include "implementation/kyTextureConstants.h"

KY_DEFINE_TYPE(kyTexEnv, kyObject);

namespace {

/// Object streams create the class from the moment the library is loaded
/// (after the type record above).
const bool s_texEnvFactoryRegistered = (kyObject::registerFactoryObject(new kyTexEnv()), true);

} // namespace

kyTexEnv::kyTexEnv() : m_mode(KY_GL_MODULATE), m_blendColor{1.0f, 1.0f, 1.0f, 1.0f}
{
}

kyTexEnv::kyTexEnv(const kyTexEnv& other) : kyObject(other), m_mode(other.m_mode)
{
    for (int i = 0; i < 4; ++i)
        m_blendColor[i] = other.m_blendColor[i];
}

kyTexEnv::~kyTexEnv() = default;

kyReference* kyTexEnv::clone() const
{
    return new kyTexEnv(*this);
}

bool kyTexEnv::useDeepCopy() const
{
    return (getCopyMode() & 0x10) == 0;
}

void kyTexEnv::setBlendColor(float r, float g, float b, float a)
{
    m_blendColor[0] = r;
    m_blendColor[1] = g;
    m_blendColor[2] = b;
    m_blendColor[3] = a;
}

bool kyTexEnv::operator==(const kyTexEnv& other) const
{
    // Colours compare exactly and count in every mode, so two GL_MODULATE environments with
    // different colours are unequal although activate sends the same call for both.
    return m_mode == other.m_mode && m_blendColor[0] == other.m_blendColor[0] &&
           m_blendColor[1] == other.m_blendColor[1] && m_blendColor[2] == other.m_blendColor[2] &&
           m_blendColor[3] == other.m_blendColor[3];
}

void kyTexEnv::activate(kyContext* /*context*/)
{
    kyGraphicsAbstractionLayer::imp_kyTexEnvi(KY_GL_TEXTURE_ENV, KY_GL_TEXTURE_ENV_MODE, static_cast<int>(m_mode));
    if (m_mode == KY_GL_BLEND)
        kyGraphicsAbstractionLayer::imp_kyTexEnvfv(KY_GL_TEXTURE_ENV, KY_GL_TEXTURE_ENV_COLOR, m_blendColor);
}

void kyTexEnv::deactivate(kyContext* /*context*/)
{
    // Only the mode goes back; a blend colour sent earlier stays in the library until the next
    // GL_BLEND activation replaces it.
    kyGraphicsAbstractionLayer::imp_kyTexEnvi(KY_GL_TEXTURE_ENV, KY_GL_TEXTURE_ENV_MODE, KY_GL_MODULATE);
}

void kyTexEnv::write(kySerializeAdapter* adapter)
{
    kyObject::write(adapter);
    kyGraphWriteU32(adapter, m_mode);
    for (float value : m_blendColor)
        kyGraphWriteFloat(adapter, value);
}

void kyTexEnv::read(kySerializeAdapter* adapter)
{
    kyObject::read(adapter);
    kyGraphFieldReader in(adapter);
    in.u32(m_mode);
    for (float& value : m_blendColor)
        in.f32(value);
}

unsigned int kyTexEnv::getDataSize(kySerializeAdapter* adapter) const
{
    // 4 bytes of mode plus 4 * 4 bytes of colour, which must stay in step with what write emits.
    return kyObject::getDataSize(adapter) + 20;
}
