#ifndef KYTEXENV_H
#define KYTEXENV_H

#include "kyGraphExport.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyObject.h"

class kyContext;

/// Texture environment modes (the graphics library's values: GL_MODULATE
/// 0x2100, GL_DECAL 0x2101, GL_BLEND 0x0BE2, GL_REPLACE 0x1E01, GL_ADD
/// 0x0104, GL_COMBINE 0x8570, ...).
typedef unsigned int kyTexEnvMode;

/// How a texture unit's texture combines with the incoming colour: a mode
/// and, for GL_BLEND, a blend colour.
///
/// Stream form (little-endian, after the object part): mode (32 bits) and
/// the blend colour r, g, b, a (floats): 20 bytes. Fields a short stream does
/// not reach keep their values.
class KYGRAPH_EXPORT kyTexEnv : public kyObject
{
    KY_DECLARE_TYPE()

public:
    kyTexEnv();
    kyTexEnv(const kyTexEnv& other);
    kyTexEnv& operator=(const kyTexEnv&) = delete;
    ~kyTexEnv() override;

    void ref() override { atomicRef(); }
    void unref() override { atomicUnref(); }
    unsigned int unrefNoDelete() override { return atomicUnrefNoDelete(); }
    bool checkDelete() override { return atomicCheckDelete(); }
    unsigned int getRef() const override { return atomicGetRef(); }

    kyReference* clone() const override;
    /// True when bit 4 (value 0x10) of the copy mode is clear.
    bool useDeepCopy() const override;

    /// TexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, mode); for GL_BLEND also
    /// TexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, blend colour).
    virtual void activate(kyContext* context);
    /// Back to GL_MODULATE.
    static void deactivate(kyContext* context);

    void setMode(kyTexEnvMode mode) { m_mode = mode; }
    kyTexEnvMode getMode() const { return m_mode; }
    void setBlendColor(float r, float g, float b, float a);
    const float* getBlendColor() const { return m_blendColor; }

    /// Mode and all four colour components equal.
    bool operator==(const kyTexEnv& other) const;
    bool operator!=(const kyTexEnv& other) const { return !(*this == other); }

    void write(kySerializeAdapter* adapter) override;
    void read(kySerializeAdapter* adapter) override;
    unsigned int getDataSize(kySerializeAdapter* adapter = nullptr) const override;

private:
    kyTexEnvMode m_mode;
    float m_blendColor[4];
};

#endif
