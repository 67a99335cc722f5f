#ifndef KYGEOMETRY_KYL_H
#define KYGEOMETRY_KYL_H

#include "kyDbExport.h"
#include "kyXmlCustomDataInterface.h"

/// The element "kyGeometry": "prim", "color_bind", "normal_bind",
/// "line_width", "point_size", "texture_units" (at most 32) with the unit
/// bindings "texture_bind_" n, "use_displaylist" (also on for every
/// geometry of a stream with load flag 19), "perfect_weight_normals" and
/// "smooth_weight_normals", then the node part. The arrays follow as
/// elements of their own that name the geometry by its "id": "coordinate",
/// "primlength", "color", "normal", "index", "vertex_attribute",
/// "texcoordinate" (written here, one per bound unit), "weights". Array
/// contents are written a group at a time, so no array is ever held as one
/// text. Errors: "Texture units %d out of range in kyGeometry" and those of
/// the node part.
class KYDB_EXPORT kyGeometry_kyl : public kyXmlCustomDataInterface
{
public:
    kyParseResult read(kyXmlSax& sax, kyRefPointer<kyReference>& object) override;
    void write(kyXmlSax& sax, const kyReference* object) override;
};

/// The array elements of a geometry. Reading: "geometry" names the
/// geometry ("Missing reference in <element> geometry='%d'" when nothing
/// has that id); "length" only reserves room (never more than the rest of
/// the input can hold); the content is parsed straight from the stream into
/// the reader's scratch arrays with progress after every value, and handed
/// to the geometry. "color" without a geometry fails with "No valid geometry
/// refrenced in color"; the other elements without one, and "texcoordinate"
/// of a unit the geometry does not have, are ignored with a warning.
/// "vertex_attribute" needs "index" ("Missing index in vertex_attribute
/// geometry '%s'") and "type" ("Missing type in vertex_attribute geometry
/// '%s'"); types other than "vec3" are skipped. Writing adds "length" and
/// the content into the element the geometry writer opened.
class KYDB_EXPORT kyGeometryArray_kyl : public kyXmlCustomDataInterface
{
public:
    enum Kind : unsigned int { COORDINATE = 0, COLOR, NORMAL, TEXCOORDINATE, INDEX, PRIMLENGTH, WEIGHTS,
                               VERTEX_ATTRIBUTE };

    explicit kyGeometryArray_kyl(Kind kind) : m_kind(kind) {}

    /// The element name of a kind.
    static const char* elementName(Kind kind);

    kyParseResult read(kyXmlSax& sax, kyRefPointer<kyReference>& object) override;
    void write(kyXmlSax& sax, const kyReference* object) override;

private:
    Kind m_kind;
};

/// The array handlers under their element names.
class KYDB_EXPORT coordinate_kyl : public kyGeometryArray_kyl
{
public:
    coordinate_kyl() : kyGeometryArray_kyl(COORDINATE) {}
};
class KYDB_EXPORT color_kyl : public kyGeometryArray_kyl
{
public:
    color_kyl() : kyGeometryArray_kyl(COLOR) {}
};
class KYDB_EXPORT normal_kyl : public kyGeometryArray_kyl
{
public:
    normal_kyl() : kyGeometryArray_kyl(NORMAL) {}
};
class KYDB_EXPORT texcoordinate_kyl : public kyGeometryArray_kyl
{
public:
    texcoordinate_kyl() : kyGeometryArray_kyl(TEXCOORDINATE) {}
};
class KYDB_EXPORT index_kyl : public kyGeometryArray_kyl
{
public:
    index_kyl() : kyGeometryArray_kyl(INDEX) {}
};
class KYDB_EXPORT primlength_kyl : public kyGeometryArray_kyl
{
public:
    primlength_kyl() : kyGeometryArray_kyl(PRIMLENGTH) {}
};
class KYDB_EXPORT weights_kyl : public kyGeometryArray_kyl
{
public:
    weights_kyl() : kyGeometryArray_kyl(WEIGHTS) {}
};
class KYDB_EXPORT vertex_attribute_kyl : public kyGeometryArray_kyl
{
public:
    vertex_attribute_kyl() : kyGeometryArray_kyl(VERTEX_ATTRIBUTE) {}
};

#endif
