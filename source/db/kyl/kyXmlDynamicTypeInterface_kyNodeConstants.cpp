/*
 * Reads and writes four position and extent types as short bracketed number lists and leaves other
 * values to the built-in binding. Reading lends the document position to a separate list parser
 * and takes it back on every path, then picks the type from the list's form together with the
 * requested type name. Writing tests the value against the known types in turn. Numbers pass as
 * doubles both ways, so helpers narrow the zone and designator of a UTM position.
 */
#include "kyXmlDynamicTypeInterface_kyNodeConstants.h"

#include "kyAttribute_CartPos.h"
#include "kyAttribute_DBSize.h"
#include "kyAttribute_LatPos.h"
#include "kyAttribute_UTMPos.h"
#include "kyDynamicTypeCustom.h"
#include "kyNodeConstants.h"
#include "kySerializeAdapter.h"
#include "kySerializeString.h"
#include "kyXmlSax.h"

#include <cmath>
#include <limits>

namespace {

/// The integer part of a number as a 32-bit zone; numbers beyond the range
/// (and NaN, as 0) are clamped rather than converted out of range.
int nodeConstantsZone(double number)
{
    // Comparisons with NaN are false, so without this test it would reach the cast, where an
    // out-of-range conversion is undefined. Otherwise 32.9 gives 32 and 3e9 gives 2147483647.
    if (std::isnan(number))
        return 0;
    if (number >= 2147483647.0)
        return std::numeric_limits<int>::max();
    if (number <= -2147483648.0)
        return std::numeric_limits<int>::min();
    return static_cast<int>(number);
}

/// The low eight bits of a number's integer part.
unsigned char nodeConstantsDesignator(double number)
{
    // The bound lies just under 2^63, about 9.223e18, so the cast to long long stays defined. 78.0
    // gives 78, 300 gives 44 (300 - 256) and -1 gives 255.
    if (!std::isfinite(number) || std::fabs(number) >= 9.2e18)
        return 0;
    return static_cast<unsigned char>(static_cast<long long>(number) & 0xFF);
}

/// Closes the start tag and writes text followed by one space.
void nodeConstantsWriteText(kyXmlSax& writer, const kyString& text)
{
    // Comes before the adapter test, so the start tag is closed even when no text can be written.
    writer.beginElementContents();
    kySerializeAdapter* adapter = writer.getAdapter();
    if (!adapter)
        return;
    if (adapter->getAdapterFlags() & KY_ADAPTER_FLAG_WIDE_TEXT) {
        // A UTF-16 document takes its characters through the writer.
        writer.writeGenericString(text + " ");
        return;
    }
    kySerializeString out(text, ' ');
    out.write(adapter);
}

} // namespace

kyXmlDynamicTypeInterface_kyNodeConstants::~kyXmlDynamicTypeInterface_kyNodeConstants() = default;

kyXmlDynamicTypeInterface* kyXmlDynamicTypeInterface_kyNodeConstants::builtin()
{
    // An empty name is never registered, so its lookup gives the built-in.
    return kyXmlSax::getDynamicTypeInterface(kyString());
}

kyParseResult kyXmlDynamicTypeInterface_kyNodeConstants::read(kyXmlSax& reader, const kyString& typeName,
                                                              kyDynamicType& value)
{
    kyXmlDynamicTypeInterface* fallback = builtin();
    // An empty element has no contents: the text after it belongs to the
    // document, not to the value.
    if (reader.isEmptyElement())
        return fallback ? fallback->read(reader, typeName, value) : KY_PARSE_ERROR;
    kyNodeConstants parser;
    // From here the parser holds the reading position. Both ways out of the parse hand it back
    // before the reader is used again; otherwise the reader would go on from a stale position.
    parser.continueParsingFrom(&reader);
    kyParseResult result;
    try {
        result = parser.parseRule("main");
    } catch (kyBasicParseException) {
        reader.continueParsingFrom(&parser);
        return KY_PARSE_ERROR;
    }
    reader.continueParsingFrom(&parser);
    if (result == KY_PARSE_OK) {
        const double* a = parser.getFirst();
        const double* b = parser.getSecond();
        const unsigned int kind = parser.getKind();
        // Both positions are written with the same braces, so the form alone cannot tell LatPos
        // from CartPos; typeName decides.
        const bool braces = kind == kyNodeConstants::KIND_VEC2 || kind == kyNodeConstants::KIND_VEC3;
        if (braces && typeName == "LatPos") {
            value = kyDynamicTypeCustom<kyAttribute_LatPos>(kyAttribute_LatPos(a[0], a[1], a[2]));
            return KY_PARSE_OK;
        }
        if (braces && typeName == "CartPos") {
            value = kyDynamicTypeCustom<kyAttribute_CartPos>(kyAttribute_CartPos(a[0], a[1], a[2]));
            return KY_PARSE_OK;
        }
        if (kind == kyNodeConstants::KIND_VEC5 && typeName == "UTMPos") {
            // The five numbers are split over the parser's two arrays: zone and designator sit in
            // a[1] and a[2], not from a[0] on, and the coordinates fill b.
            value = kyDynamicTypeCustom<kyAttribute_UTMPos>(
                kyAttribute_UTMPos(nodeConstantsZone(a[1]), nodeConstantsDesignator(a[2]), b[0], b[1], b[2]));
            return KY_PARSE_OK;
        }
        if (kind == kyNodeConstants::KIND_VEC6 && typeName == "DBSize") {
            value = kyDynamicTypeCustom<kyAttribute_DBSize>(kyAttribute_DBSize(a[0], a[1], a[2], b[0], b[1], b[2]));
            return KY_PARSE_OK;
        }
    }
    // Reached when the text is no list or its form does not fit typeName, such as six numbers for
    // "UTMPos".
    if (!fallback)
        return KY_PARSE_ERROR;
    return fallback->read(reader, typeName, value);
}

void kyXmlDynamicTypeInterface_kyNodeConstants::write(kyXmlSax& writer, const kyDynamicType& value)
{
    kyAttribute_LatPos lat;
    if (kyAttribute_LatPos::fromDynamic(value, lat)) {
        nodeConstantsWriteText(writer, kyString::formatString(" {%f,%f,%f}", kyArgument(lat.latitude),
                                                              kyArgument(lat.longitude), kyArgument(lat.height)));
        return;
    }
    if (value.is(kyAttribute_DBSize::getDataTag())) {
        const kyAttribute_DBSize size = kyDynamicTypeCustom<kyAttribute_DBSize>(value).getCustomData();
        nodeConstantsWriteText(writer, kyString::formatString(" [%f,%f,%f,%f,%f,%f]", kyArgument(size.minX),
                                                              kyArgument(size.minY), kyArgument(size.minZ),
                                                              kyArgument(size.maxX), kyArgument(size.maxY),
                                                              kyArgument(size.maxZ)));
        return;
    }
    kyAttribute_CartPos cart;
    if (kyAttribute_CartPos::fromDynamic(value, cart)) {
        nodeConstantsWriteText(writer, kyString::formatString(" {%f,%f,%f}", kyArgument(cart.x), kyArgument(cart.y),
                                                              kyArgument(cart.z)));
        return;
    }
    if (value.is(kyAttribute_UTMPos::getDataTag())) {
        const kyAttribute_UTMPos utm = kyDynamicTypeCustom<kyAttribute_UTMPos>(value).getCustomData();
        nodeConstantsWriteText(writer, kyString::formatString(" [%f,%f,%f,%f,%f]", kyArgument(utm.zone),
                                                              kyArgument(utm.designator), kyArgument(utm.x),
                                                              kyArgument(utm.y), kyArgument(utm.z)));
        return;
    }
    // Without a built-in binding nothing is written for an unknown value, and the start tag is not
    // closed here.
    if (kyXmlDynamicTypeInterface* fallback = builtin())
        fallback->write(writer, value);
}
