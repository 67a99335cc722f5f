/*
 * Saves axis, sphere and tube shapes as ordinary geometry data and restores them as their own
 * classes. Each read puts a shape of its class in the object slot and then calls readShape, which
 * fills that object through the "kyGeometry" reading; writing is shared by the three.
 */
#include "kyGeometryShape_kyl.h"

#include "implementation/kyKYLHandlerSupport.h"
#include "kyKYLReader.h"
#include "kyKYLWriter.h"

#include "kyGeometryAxis.h"
#include "kyGeometrySphere.h"
#include "kyGeometryTube.h"

using namespace kyKYLHandlerSupport;

void kyGeometryShape_kyl::write(kyXmlSax& sax, const kyReference* object)
{
    kyKYLWriter* writer = kyKYLWriter::cast(sax);
    const kyGeometry* shape = as<kyGeometry>(object);
    if (!writer || !shape)
        return;
    writer->numberIfUserData(shape);
    sax.writeCustomData("kyGeometry", shape, false);
}

kyParseResult kyGeometryShape_kyl::readShape(kyXmlSax& sax, kyRefPointer<kyReference>& object)
{
    kyKYLReader* reader = kyKYLReader::cast(sax);
    return reader ? reader->readNodeData("kyGeometry", object) : KY_PARSE_NO_MATCH;
}

kyParseResult kyGeometryAxis_kyl::read(kyXmlSax& sax, kyRefPointer<kyReference>& object)
{
    if (!kyKYLReader::cast(sax))
        return KY_PARSE_NO_MATCH;
    // The slot must hold the axis before readShape runs, as the geometry data goes into whatever
    // object it is given. An existing axis is kept; an object of another class is replaced.
    if (!as<kyGeometryAxis>(object.get()))
        object = new kyGeometryAxis(10.0f, 1.0f, kyVec4(0.0f, 0.0f, 0.0f, 1.0f), kyString());
    return readShape(sax, object);
}

kyParseResult kyGeometrySphere_kyl::read(kyXmlSax& sax, kyRefPointer<kyReference>& object)
{
    if (!kyKYLReader::cast(sax))
        return KY_PARSE_NO_MATCH;
    if (!as<kyGeometrySphere>(object.get()))
        object = new kyGeometrySphere(10.0f, 30, kyVec4(1.0f, 1.0f, 1.0f, 1.0f), kyString());
    return readShape(sax, object);
}

kyParseResult kyGeometryTube_kyl::read(kyXmlSax& sax, kyRefPointer<kyReference>& object)
{
    if (!kyKYLReader::cast(sax))
        return KY_PARSE_NO_MATCH;
    // The values only build a valid starting tube; the stored arrays then take the place of the
    // generated ones.
    if (!as<kyGeometryTube>(object.get()))
        object = new kyGeometryTube(10.0f, 1.0f, 10, 10, nullptr, nullptr, 1.0f, 1.0f,
                                    kyVec4(1.0f, 1.0f, 1.0f, 1.0f), kyString());
    return readShape(sax, object);
}
