#ifndef KYMATERIAL_KYL_H
#define KYMATERIAL_KYL_H

#include "kyDbExport.h"
#include "kyXmlCustomDataInterface.h"

/// The element "kyMaterial": the material "ref" names or a new one, with
/// "name", "shininess", "colormode" (0 emission, 1 ambient, 2 diffuse,
/// 3 specular, 4 ambient and diffuse) and "type" ("back", else front), set
/// on the state "state" names (the current node's without it). The colour
/// elements inside follow. Errors: "Missing reference in kyMaterial
/// ref='%d'", "Multiple id found. id=%d", "Missing state in kyMaterial".
class KYDB_EXPORT kyMaterial_kyl : public kyXmlCustomDataInterface
{
public:
    kyParseResult read(kyXmlSax& sax, kyRefPointer<kyReference>& object) override;
    void write(kyXmlSax& sax, const kyReference* object) override;
};

/// The colour elements "ambient", "diffuse", "specular" and "emission" of
/// the material "material" names: content "{r,g,b,a}". A content that does
/// not start with "{" changes nothing and is read as character data; an
/// element without a material is ignored with a warning. Errors: "Missing
/// reference in ambient material='%d'" (and its three siblings) and the
/// value parser's texts. Written by kyMaterial_kyl, which opens the element.
class KYDB_EXPORT kyMaterialColor_kyl : public kyXmlCustomDataInterface
{
public:
    enum Kind : unsigned int { AMBIENT = 0, DIFFUSE, SPECULAR, EMISSION };

    explicit kyMaterialColor_kyl(Kind kind) : m_kind(kind) {}

    /// The element name of a kind.
    static const char* elementName(Kind kind);

    kyParseResult read(kyXmlSax& sax, kyRefPointer<kyReference>& object) override;
    void write(kyXmlSax& sax, const kyReference* object) override;

private:
    Kind m_kind;
};

/// The four colour handlers under their element names.
class KYDB_EXPORT ambient_kyl : public kyMaterialColor_kyl
{
public:
    ambient_kyl() : kyMaterialColor_kyl(AMBIENT) {}
};
class KYDB_EXPORT diffuse_kyl : public kyMaterialColor_kyl
{
public:
    diffuse_kyl() : kyMaterialColor_kyl(DIFFUSE) {}
};
class KYDB_EXPORT specular_kyl : public kyMaterialColor_kyl
{
public:
    specular_kyl() : kyMaterialColor_kyl(SPECULAR) {}
};
class KYDB_EXPORT emission_kyl : public kyMaterialColor_kyl
{
public:
    emission_kyl() : kyMaterialColor_kyl(EMISSION) {}
};

#endif
