#ifndef KYGEOMETRYSHAPE_KYL_H
#define KYGEOMETRYSHAPE_KYL_H

#include "kyDbExport.h"
#include "kyXmlCustomDataInterface.h"

/// The shape elements "kyGeometryAxis", "kyGeometrySphere" and
/// "kyGeometryTube": stored exactly as a "kyGeometry" element (the shape's
/// construction values are not written). Reading makes the shape with its
/// default values (axis 10, tick spacing 1, black; sphere radius 10 of 30
/// subdivisions, white; tube length 10, radius 1, 10 rings of 10 segments,
/// white) unless the element's object is one already, then reads the
/// geometry element, whose arrays replace the generated ones.
class KYDB_EXPORT kyGeometryShape_kyl : public kyXmlCustomDataInterface
{
public:
    void write(kyXmlSax& sax, const kyReference* object) override;

protected:
    /// Reads the element as a geometry once the slot holds the shape.
    static kyParseResult readShape(kyXmlSax& sax, kyRefPointer<kyReference>& object);
};

class KYDB_EXPORT kyGeometryAxis_kyl : public kyGeometryShape_kyl
{
public:
    kyParseResult read(kyXmlSax& sax, kyRefPointer<kyReference>& object) override;
};

class KYDB_EXPORT kyGeometrySphere_kyl : public kyGeometryShape_kyl
{
public:
    kyParseResult read(kyXmlSax& sax, kyRefPointer<kyReference>& object) override;
};

class KYDB_EXPORT kyGeometryTube_kyl : public kyGeometryShape_kyl
{
public:
    kyParseResult read(kyXmlSax& sax, kyRefPointer<kyReference>& object) override;
};

#endif
