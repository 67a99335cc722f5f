#ifndef KYMATERIAL_H
#define KYMATERIAL_H

#include "kyGraphExport.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyNameInterface.h"
#include "kyObject.h"
#include "kyRGBA.h"

class kyContext;

/// Which material colours the vertex colour drives while colour material is
/// on (the graphics library's values).
enum kyColorMaterialMode : unsigned int {
    KY_COLOR_MATERIAL_AMBIENT = 0x1200,
    KY_COLOR_MATERIAL_DIFFUSE = 0x1201,
    KY_COLOR_MATERIAL_SPECULAR = 0x1202,
    KY_COLOR_MATERIAL_EMISSION = 0x1600,
    KY_COLOR_MATERIAL_AMBIENT_AND_DIFFUSE = 0x1602,
};

/// The fixed-function lighting material of a face: ambient, diffuse,
/// specular and emission colours, a shininess of 0 to 128, and whether the
/// vertex colour drives some of the colours (colour material).
///
/// activate sends it through the graphics abstraction layer; in a context
/// whose transparent flag is set the alpha of every colour sent is scaled by
/// the context's transparency (the stored colours are not changed).
///
/// Stream form (little-endian, after the object part and the name): the
/// four colours as r, g, b, a floats, shininess (float), the colour-material
/// flag (byte) and mode (32 bits): 73 bytes. A short stream leaves the
/// fields it does not reach as they were.
///
/// References are counted atomically (states on several threads hold it).
class KYGRAPH_EXPORT kyMaterial : public kyObject, public kyNameInterface
{
    KY_DECLARE_TYPE()

public:
    explicit kyMaterial(const kyString& name = kyString());
    kyMaterial(const kyMaterial& other);
    kyMaterial& operator=(const kyMaterial&) = delete;
    ~kyMaterial() override;

    void ref() override { atomicRef(); }
    void unref() override { atomicUnref(); }
    unsigned int unrefNoDelete() override { return atomicUnrefNoDelete(); }
    bool checkDelete() override { return atomicCheckDelete(); }
    unsigned int getRef() const override { return atomicGetRef(); }

    /// A new material with the same name, colours, shininess, flag and mode.
    kyReference* clone() const override;
    /// True when bit 3 (value 8) of the copy mode is clear.
    bool useDeepCopy() const override;

    /// Sends the material for face (GL_FRONT, GL_BACK or GL_FRONT_AND_BACK).
    virtual void activate(kyContext* context, kyEnum face);
    /// Sends nothing.
    static void deactivate(kyContext* context);

    void setAmbient(const kyRGBA& colour) { m_ambient = colour; }
    void setAmbient(float r, float g, float b, float a) { m_ambient = kyRGBA(r, g, b, a); }
    void setDiffuse(const kyRGBA& colour) { m_diffuse = colour; }
    void setDiffuse(float r, float g, float b, float a) { m_diffuse = kyRGBA(r, g, b, a); }
    void setSpecular(const kyRGBA& colour) { m_specular = colour; }
    void setSpecular(float r, float g, float b, float a) { m_specular = kyRGBA(r, g, b, a); }
    void setEmission(const kyRGBA& colour) { m_emission = colour; }
    void setEmission(float r, float g, float b, float a) { m_emission = kyRGBA(r, g, b, a); }
    kyRGBA& getAmbient() { return m_ambient; }
    kyRGBA& getDiffuse() { return m_diffuse; }
    kyRGBA& getSpecular() { return m_specular; }
    kyRGBA& getEmission() { return m_emission; }
    const kyRGBA& getAmbient() const { return m_ambient; }
    const kyRGBA& getDiffuse() const { return m_diffuse; }
    const kyRGBA& getSpecular() const { return m_specular; }
    const kyRGBA& getEmission() const { return m_emission; }

    /// Stores the value clamped to 0..128 (NaN gives 0).
    void setShininess(float shininess);
    float getShininess() const { return m_shininess; }
    /// Sets the alpha of all four colours.
    void setMaterialAlpha(float alpha);

    void useColorAsMaterial(unsigned char on, kyColorMaterialMode mode);
    unsigned char useColorAsMaterial() const { return m_useColorAsMaterial; }
    kyColorMaterialMode getColorMaterialMode() const { return m_colorMaterialMode; }

    /// Flag, mode, shininess and all four colours equal.
    bool operator==(const kyMaterial& other) const;
    bool operator!=(const kyMaterial& other) const { return !(*this == other); }

    void write(kySerializeAdapter* adapter) override;
    void read(kySerializeAdapter* adapter) override;
    unsigned int getDataSize(kySerializeAdapter* adapter = nullptr) const override;

private:
    kyRGBA m_ambient;
    kyRGBA m_diffuse;
    kyRGBA m_specular;
    kyRGBA m_emission;
    float m_shininess;
    unsigned char m_useColorAsMaterial;
    kyColorMaterialMode m_colorMaterialMode;
};

#endif
