/*
 * Checks the text forms of values: reading XML, typed strings and JSON, and writing JSON and XML
 * that other programs can parse. The writing tests share one list of sample values, put the texts
 * into temporary files, and let Python's json module and xmllint judge them, so the bridge is not
 * merely compared with its own reader. The list holds raw handles with one reference apiece, which
 * the test gives back when it is done. Malformed input yields a value of kind "error", while
 * well-formed XML without a value element yields null.
 */
#include "kyBridgeDynamicType.h"

#include "kyBridgeDynamicTypeArray.h"
#include "kyBridgeDynamicTypeContainer.h"
#include "kyBridgeDynamicTypeKinds.h"
#include "kyBridgeTestSupport.h"
#include "kyBridgeValueSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using kyBridgeTestSupport::Held;
using kyBridgeTestSupport::runCommand;
using kyBridgeTestSupport::TempFile;
using kyBridgeTestSupport::utf8;
using kyBridgeTestSupport::valueOf;

TEST(kyBridgeDynamicTypeText, MalformedXmlGivesAnErrorValue)
{
    // The end tag is missing. The caller gets a handle all the same, with the reader's message
    // inside the error value.
    Held value(DynamicType_fromXML(u"<kyDyn type=\"num\">1", 0));
    ASSERT_NE(value.get(), nullptr);
    EXPECT_EQ(utf8(DynamicType_getDynamicType(value)), "error");
    EXPECT_EQ(DynamicTypeError_isError(value), 1);
    EXPECT_FALSE(utf8(DynamicTypeError_getError(value)).empty());
}

TEST(kyBridgeDynamicTypeText, XmlWithoutAValueElementGivesNull)
{
    EXPECT_EQ(DynamicType_fromXML(u"<other>5</other>", 0), nullptr);
    // With every element taken as a value element, the same text holds one.
    Held text(DynamicType_fromXML(u"<other>5</other>", 1));
    ASSERT_NE(text.get(), nullptr);
    EXPECT_EQ(utf8(DynamicType_getString(text)), "5");
    // No text at all is no XML document: the reader's error.
    Held none(DynamicType_fromXML(nullptr, 0));
    EXPECT_EQ(utf8(DynamicType_getDynamicType(none)), "error");
}

TEST(kyBridgeDynamicTypeText, FromStringReadsTheTextAsTheNamedType)
{
    Held number(DynamicType_fromString(u"2.5", u"num", 0));
    EXPECT_EQ(utf8(DynamicType_getDynamicType(number)), "num");
    EXPECT_EQ(DynamicType_getNumber(number), 2.5);
    Held vector(DynamicType_fromString(u"{1,2}", u"vec2", 0));
    const kyBridgeVec2 v = DynamicType_getVec2(vector);
    EXPECT_EQ(v.x, 1.0f);
    EXPECT_EQ(v.y, 2.0f);
    // The text is taken literally for a "str": its markup characters need no escaping here and are
    // not parsed.
    Held text(DynamicType_fromString(u"<a&b>", u"str", 0));
    EXPECT_EQ(utf8(DynamicType_getString(text)), "<a&b>");
}

TEST(kyBridgeDynamicTypeText, FromJsonAlwaysGivesAHandle)
{
    Held array(DynamicType_fromJSON(u"[1, \"x\"]"));
    EXPECT_EQ(utf8(DynamicType_getDynamicType(array)), "array");
    Held broken(DynamicType_fromJSON(u"[1,"));
    // Text that breaks off still gives a handle, so a caller has to look for the kind "error"
    // rather than for null.
    ASSERT_NE(broken.get(), nullptr);
    EXPECT_EQ(utf8(DynamicType_getDynamicType(broken)), "error");
}

/// Values of every text-bearing kind, each made by the exports.
std::vector<kyBridgeHandle> sampleValues()
{
    // Plain handles with hand-made references instead of Held, because the results have to outlive
    // this function.
    kyBridgeHandle container = DynamicTypeContainer_create_cont();
    Reference_ref(container);
    kyBridgeHandle one = DynamicType_create_num(1.0);
    Reference_ref(one);
    DynamicTypeContainer_setAttribute(container, u"a", one);
    kyBridgeHandle array = DynamicTypeArray_create_array();
    Reference_ref(array);
    DynamicTypeArray_add(array, one);
    kyBridgeHandle x = DynamicType_create_str(u"x");
    Reference_ref(x);
    DynamicTypeArray_add(array, x);
    kyBridgeHandle packedArray = DynamicTypeArray_pack_array(array);
    DynamicTypeContainer_setAttribute(container, u"list", packedArray);
    // The order matters: the JSON test expects its output lines in this sequence, and the XML test
    // picks the number as values[0] and the string as values[1].
    std::vector<kyBridgeHandle> values = {
        DynamicType_create_num(2.5),
        DynamicType_create_str(u"say \"<&>\" \u00E9 \U0001F600"),
        DynamicTypeInt64_create(-12),
        DynamicType_create_vec3(1, 2, 3),
        DynamicType_create_void(),
        packedArray,
        DynamicTypeContainer_pack_cont(container),
        DynamicType_create_num(std::nan("")),
    };
    // Released only after packing, when the packed values keep the container, the array and their
    // elements alive. Dropping them earlier would destroy what is still to be packed.
    Reference_unref(container);
    Reference_unref(one);
    Reference_unref(array);
    Reference_unref(x);
    // One reference per entry, matched by releaseValues. The packed array sits in the container as
    // well, yet needs its own here.
    for (kyBridgeHandle value : values)
        Reference_ref(value);
    return values;
}

void releaseValues(const std::vector<kyBridgeHandle>& values)
{
    for (kyBridgeHandle value : values)
        Reference_unref(value);
}

// Python's json module reads every JSON text back, with the values in it.
TEST(kyBridgeDynamicTypeText, JsonTextsAreReadByPython)
{
    const std::vector<kyBridgeHandle> values = sampleValues();
    TempFile file("values.json");
    std::string content;
    // JSON does not allow a raw control character inside a text, so 0x1e can separate them. It
    // also follows the last one, hence the empty final piece that the script drops with [:-1]:
    // eight values, nine pieces, eight lines.
    for (kyBridgeHandle value : values)
        content += utf8(DynamicType_asJSON(value)) + '\x1e';
    releaseValues(values);
    file.write(content);
    int status = 0;
    const std::string output = runCommand(
        "python3 -c 'import json, sys\n"
        "for text in open(sys.argv[1], encoding=\"utf-8\").read().split(\"\\x1e\")[:-1]:\n"
        "    print(json.dumps(json.loads(text), sort_keys=True, ensure_ascii=False))' " +
            file.path().string(),
        status);
    ASSERT_EQ(status, 0) << output;
    // Kinds that JSON lacks arrive as strings, such as "{1,2,3}" for the vector and "-12" for the
    // 64-bit integer; not-a-number becomes null. Sorted keys keep the container's line independent
    // of attribute order.
    EXPECT_EQ(output, "2.5\n"
                      "\"say \\\"<&>\\\" \xC3\xA9 \xF0\x9F\x98\x80\"\n"
                      "\"-12\"\n"
                      "\"{1,2,3}\"\n"
                      "\"void\"\n"
                      "[1.0, \"x\"]\n"
                      "{\"a\": 1.0, \"list\": [1.0, \"x\"]}\n"
                      "null\n");
}

/// The text without the line end xmllint puts after a result.
std::string trimmed(std::string text)
{
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// xmllint reads every XML form, and finds the value's text in it.
TEST(kyBridgeDynamicTypeText, XmlFormsAreWellFormedForXmllint)
{
    const std::vector<kyBridgeHandle> values = sampleValues();
    for (kyBridgeHandle value : values) {
        for (int named = 0; named < 2; ++named) {
            // The name "data" is passed both times but takes effect only when the flag is set;
            // otherwise the root element is kyDyn.
            const std::string xml = utf8(DynamicType_asString(value, 0, named, u"data"));
            TempFile file("value.xml");
            file.write(xml);
            int status = 0;
            // Error output is merged in, so that a parse failure shows up in the message of the
            // check below.
            const std::string name = trimmed(
                runCommand("xmllint --xpath 'name(/*)' " + file.path().string() + " 2>&1", status));
            EXPECT_EQ(status, 0) << xml << "\n" << name;
            EXPECT_EQ(name, named ? "data" : "kyDyn") << xml;
            // The same value comes back from the XML.
            Held back(DynamicType_fromXML(kyBridgeTestSupport::u16utf8(xml).c_str(), 0));
            // Not-a-number is unequal even to itself, so that sample is left out of the
            // comparison, as is XML under another element name.
            if (named == 0 && !std::isnan(DynamicType_getNumber(value))) {
                EXPECT_TRUE(back.get() && valueOf(back) == valueOf(value)) << xml;
            }
        }
    }
    // The text of a "str" value is escaped into the element and read back whole.
    TempFile file("text.xml");
    file.write(utf8(DynamicType_asString(values[1], 0, 0, nullptr)));
    int status = 0;
    EXPECT_EQ(trimmed(runCommand("xmllint --xpath 'string(/kyDyn)' " + file.path().string(), status)),
              "say \"<&>\" \xC3\xA9 \xF0\x9F\x98\x80");
    // With the second argument set, the bare text comes back instead of an XML element.
    EXPECT_EQ(utf8(DynamicType_asString(values[0], 1, 0, nullptr)), "2.5");
    releaseValues(values);
}

} // namespace
