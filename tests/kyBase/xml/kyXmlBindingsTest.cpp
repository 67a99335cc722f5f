/*
 * Exercises the bindings through which kyXmlSax writes and reads dynamic values, objects and
 * custom data. The usual path is a circle: bindingFragment runs a script on a fresh writer and
 * returns the bytes, bindingRead feeds a document to a kyXmlBindingRecorder whose callbacks store
 * what arrives, and bindingSame compares that with the original. Tables of fixed documents test
 * the reader on its own, with expected values or error texts. The registries of bindings belong to
 * the whole process, so tests that change them put them back, and the clean-up that cannot be
 * undone runs in a child process.
 */
#include "kyXmlSax.h"

#include "kyCleanupReference.h"
#include "kyDynamicTypeArray.h"
#include "kyDynamicTypeContainer.h"
#include "kyDynamicTypeCustom.h"
#include "kyGUID.h"
#include "kyObject.h"
#include "kySerializeAdapterMemory.h"
#include "kySerializeAdapterString.h"
#include "kyTestSupport.h"
#include "kyXmlCustomDataInterface.h"
#include "kyXmlDynamicTypeInterface.h"
#include "kyXmlObjectInterface.h"

#include <gtest/gtest.h>

#include <expat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace {

// --- Helpers -------------------------------------------------------------------------

/// Every byte queued in the adapter.
std::string bindingDrain(kySerializeAdapter& adapter)
{
    // Reading uses up the queue, so a second call on the same adapter gives an empty string. Bytes
    // are appended one at a time, which keeps the zero bytes of UTF-16 output.
    std::string bytes;
    while (adapter.length() > 0)
        bytes += static_cast<char>(adapter.read());
    return bytes;
}

/// A fragment written by script on a fresh writer (set up first), without
/// declaration; a refusal is caught and its text kept.
std::string bindingFragment(const std::function<void(kyXmlSax&)>& script,
                            const std::function<void(kyXmlSax&)>& setup = nullptr, std::string* error = nullptr)
{
    kyXmlSax writer;
    if (setup)
        setup(writer);
    kyRefPointer<kySerializeAdapterString> adapter = new kySerializeAdapterString();
    writer.setAdapter(adapter.get());
    // A refused write leaves the script by an exception. Nothing is taken from the exception
    // itself, because the message is read from the writer below; whatever was written before the
    // refusal is still returned.
    try {
        script(writer);
    } catch (kyBasicParseException) {
    }
    // The adapter was declared after the writer and is therefore destroyed before it. Detaching it
    // here keeps the writer from holding a pointer to a destroyed adapter at the end of the
    // function.
    writer.setAdapter(nullptr);
    // Assigned on success too, so a caller can use one string for several fragments and an empty
    // text means that nothing was refused.
    if (error)
        *error = kyTestSupport::text(writer.getError());
    return bindingDrain(*adapter);
}

/// Whether expat takes the bytes as a whole document.
bool bindingExpatAccepts(const std::string& document)
{
    // Expat serves as a second opinion that is independent of kyXmlSax. Without a given encoding
    // it goes by the document itself, which lets the UTF-16 test use this helper as well. The last
    // argument 1 of XML_Parse marks the data as complete, so an element left open counts as a
    // failure.
    XML_Parser parser = XML_ParserCreate(nullptr);
    const bool ok = XML_Parse(parser, document.data(), static_cast<int>(document.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    return ok;
}

/// A reader that keeps what the bindings hand over.
class kyXmlBindingRecorder : public kyXmlSax
{
public:
    struct Value
    {
        kyDynamicType value;
        std::string name;
        unsigned int level;
    };
    // Values pile up over the recorder's lifetime and are not cleared by a new read; a test that
    // reads twice with one recorder finds both results here in order.
    std::vector<Value> values;
    // Held by reference (a copied kyRefPointer would clone the object).
    std::vector<kyObject*> objects;
    std::vector<std::string> objectNames;
    std::vector<kyReference*> data;
    std::vector<std::string> dataNames;

    kyXmlBindingRecorder() { useProgress(0); }
    // Gives back the references taken in onObject and onCustomData. Null entries are stored as
    // well and have to be skipped here.
    ~kyXmlBindingRecorder() override
    {
        for (kyObject* object : objects) {
            if (object)
                object->unref();
        }
        for (kyReference* item : data) {
            if (item)
                item->unref();
        }
    }

    bool onDynamicType(const kyDynamicType& value, const kyString& name, unsigned int level) override
    {
        values.push_back({value, kyTestSupport::text(name), level});
        return true;
    }
    bool onObject(kyObject* object, const kyString& name, unsigned int) override
    {
        // The list holds raw pointers, so a reference is taken first to keep the object alive
        // after the callback. A null object is still recorded, which keeps objects and objectNames
        // in step index by index.
        if (object)
            object->ref();
        objects.push_back(object);
        objectNames.push_back(kyTestSupport::text(name));
        return true;
    }
    bool onCustomData(kyReference* item, const kyString& name, unsigned int) override
    {
        // Same ownership rule as in onObject: one reference for each stored pointer that is not
        // null, released in the destructor.
        if (item)
            item->ref();
        data.push_back(item);
        dataNames.push_back(kyTestSupport::text(name));
        return true;
    }
};

/// Reads document with the recorder (set up first); the error text comes back.
std::string bindingRead(kyXmlBindingRecorder& reader, const std::string& document)
{
    // The const_cast only suits the adapter's parameter type. The document stays alive until the
    // read has finished, so it makes no difference here whether the adapter copies the bytes or
    // points into them.
    kyRefPointer<kySerializeAdapterMemory> adapter =
        new kySerializeAdapterMemory(const_cast<char*>(document.data()), static_cast<unsigned int>(document.size()));
    reader.read(adapter.get());
    return kyTestSupport::text(reader.getError());
}

/// The container of the worked example of the dynamic-value form.
kyDynamicType bindingSettings()
{
    // Puts one value of each of several kinds into a single container.
    // WorkedExampleVerbatimAndReadBack keeps a table with the exact text of each member, so a
    // member added here needs an entry there or that test stops at its lookup.
    kyDynamicTypeContainer container;
    container.setAttribute("speed", kyDynamicType(12.5));
    container.setAttribute("label", kyDynamicType(kyString("north gate")));
    container.setAttribute("origin", kyDynamicType(kyVec3_<float>(1, 2.5f, -3)));
    container.setAttribute("count", kyDynamicTypeInt64(42));
    container.setAttribute("id", kyDynamicType(kyGUID(kyString("{0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9}"))));
    kyArray<kyDynamicType> tags(2);
    tags[0] = kyDynamicType(kyString("a"));
    tags[1] = kyDynamicType(2.0);
    container.setAttribute("tags", kyDynamicTypeArray(tags));
    // A time tag of 0.5 around the number 3. As a container member it is written as a num element
    // with a time attribute, not as an element of a type of its own.
    container.setAttribute("stamp", kyDynamicTypeTimeTagged(0.5, kyDynamicType(3.0)));
    container.setAttribute("nothing", kyDynamicTypeVoid());
    return kyDynamicTypeCustom<kyDynamicTypeContainer>(container);
}

/// Members of a "cont" value by name, for comparisons that do not depend on
/// the order.
std::vector<std::pair<std::string, kyDynamicType>> bindingMembers(const kyDynamicType& value)
{
    std::vector<std::pair<std::string, kyDynamicType>> members;
    // A named local, because the iterator walks this container and needs it to live until the loop
    // has ended.
    const kyDynamicTypeContainer container = kyDynamicTypeCustom<kyDynamicTypeContainer>(value).getCustomData();
    kyDynamicTypeContainerIterator walk(container, kyString());
    kyString name;
    // The iterator fills name at each step and gives a null pointer at the end. Each value is
    // copied into the list, so the result does not depend on the container, which goes away on
    // return.
    while (const kyDynamicType* member = walk(&name))
        members.emplace_back(kyTestSupport::text(name), *member);
    // With both lists in name order, bindingSame can compare them index by index even if the
    // container read back walks in another order.
    std::sort(members.begin(), members.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    return members;
}

/// Deep comparison: containers by members, arrays by items, numbers to 15
/// significant digits with NaN equal to NaN, everything else by operator==.
bool bindingSame(const kyDynamicType& a, const kyDynamicType& b)
{
    // Has to come first: the branches below test only the tag of a and convert b to the same type
    // on the strength of this check.
    if (!(a.getDynamicType() == b.getDynamicType()))
        return false;
    if (a.is(kyDynTagCont)) {
        const auto ma = bindingMembers(a);
        const auto mb = bindingMembers(b);
        // Without this check the loop would run past the end of a shorter mb, or miss extra
        // members of a longer one.
        if (ma.size() != mb.size())
            return false;
        for (std::size_t i = 0; i < ma.size(); ++i) {
            if (ma[i].first != mb[i].first || !bindingSame(ma[i].second, mb[i].second))
                return false;
        }
        return true;
    }
    if (a.is(kyDynTagArray)) {
        const kyArray<kyDynamicType> ia = kyDynamicTypeArray(a).getArray();
        const kyArray<kyDynamicType> ib = kyDynamicTypeArray(b).getArray();
        if (ia.getSize() != ib.getSize())
            return false;
        for (unsigned int i = 0; i < ia.getSize(); ++i) {
            if (!bindingSame(ia.get(i), ib.get(i)))
                return false;
        }
        return true;
    }
    if (a.is(kyDynTagNum)) {
        // Numbers travel with 15 significant digits.
        const double x = a.getNumber();
        const double y = b.getNumber();
        // NaN is unequal to itself, so it needs its own rule: two NaNs match, and one alone does
        // not.
        if (std::isnan(x) || std::isnan(y))
            return std::isnan(x) && std::isnan(y);
        // The plain comparison is needed for equal infinities, whose difference is NaN and would
        // fail the second test. For finite numbers, rounding to 15 significant digits changes a
        // value by at most about 5e-15 of its size, so 2e-14 leaves some room: for 12.5 a
        // difference of 2.5e-13 is accepted.
        return x == y || std::fabs(x - y) <= 2e-14 * std::max(std::fabs(x), std::fabs(y));
    }
    if (a.is(kyDynTagTtag)) {
        const kyDynamicTypeTimeTagged ta(a);
        const kyDynamicTypeTimeTagged tb(b);
        // The time tags are wrapped as number values so that they get the same tolerance as any
        // other number.
        return bindingSame(kyDynamicType(ta.getTimeTag()), kyDynamicType(tb.getTimeTag())) &&
               bindingSame(ta.getData(), tb.getData());
    }
    return a == b;
}

// --- The worked example ----------------------------------------------------------------

TEST(kyXmlBindings, WorkedExampleVerbatimAndReadBack)
{
    const kyDynamicType settings = bindingSettings();
    const std::string written =
        bindingFragment([&](kyXmlSax& w) { w.writeDynamicType(settings, "settings", "kyDyn"); });

    // The members come in the container's order; each has its fixed text.
    const std::map<std::string, std::string> blocks = {
        {"speed", "\n\t<kyDyn name=\"speed\" type=\"num\">12.5</kyDyn>"},
        {"label", "\n\t<kyDyn name=\"label\" type=\"str\">north gate</kyDyn>"},
        {"origin", "\n\t<kyDyn name=\"origin\" type=\"vec3\">{1,2.5,-3}</kyDyn>"},
        {"count", "\n\t<kyDyn name=\"count\" type=\"llnum\">42</kyDyn>"},
        {"id", "\n\t<kyDyn name=\"id\" type=\"guid\">{0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9}</kyDyn>"},
        {"tags", "\n\t<kyDyn name=\"tags\" type=\"array\" size=\"2\">\n\t\t<kyDyn type=\"str\" index=\"0\">a</kyDyn>"
                 "\n\t\t<kyDyn type=\"num\" index=\"1\">2</kyDyn>\n\t</kyDyn>"},
        {"stamp", "\n\t<kyDyn name=\"stamp\" time=\"0.5\" type=\"num\">3</kyDyn>"},
        {"nothing", "\n\t<kyDyn name=\"nothing\" type=\"void\">void</kyDyn>"},
    };
    // The container decides the order of its members, so both expected texts are put together by
    // walking it instead of being written down whole.
    std::string expected = "\n<kyDyn name=\"settings\" type=\"cont\">";
    std::string expectedDynOnly = "\n<settings type=\"cont\">";
    const kyDynamicTypeContainer container = kyDynamicTypeCustom<kyDynamicTypeContainer>(settings).getCustomData();
    kyDynamicTypeContainerIterator walk(container, kyString());
    kyString name;
    while (walk(&name)) {
        const std::string member = kyTestSupport::text(name);
        // Stops the test with the member's name before blocks.at would throw for a member that has
        // no entry.
        ASSERT_TRUE(blocks.count(member)) << member;
        expected += blocks.at(member);
        // Dynamic-only: the member names become the element names, items "item".
        std::string block = blocks.at(member);
        const std::string attribute = " name=\"" + member + "\"";
        // Turns "<kyDyn name=\"speed\"" into "<speed"; 6 is the length of "<kyDyn". The name
        // attribute goes away because the element name now carries it.
        block.replace(block.find("<kyDyn" + attribute), 6 + attribute.size(), "<" + member);
        // The last end tag belongs to the member itself. In the tags block the earlier ones close
        // the array items, and those become "</item>" further down. 8 is the length of "</kyDyn>".
        const std::size_t end = block.rfind("</kyDyn>");
        block.replace(end, 8, "</" + member + ">");
        // The member's own start tag has been renamed by now, so what still matches is an array
        // item. Each pass removes one match, which ends the loop.
        for (std::size_t at; (at = block.find("<kyDyn type")) != std::string::npos;)
            block.replace(at, 6, "<item");
        for (std::size_t at; (at = block.find("</kyDyn>")) != std::string::npos;)
            block.replace(at, 8, "</item>");
        expectedDynOnly += block;
    }
    expected += "\n</kyDyn>";
    expectedDynOnly += "\n</settings>";
    EXPECT_EQ(written, expected);

    kyXmlBindingRecorder reader;
    EXPECT_EQ(bindingRead(reader, written), "");
    ASSERT_EQ(reader.values.size(), 1u);
    EXPECT_EQ(reader.values[0].name, "settings");
    // The settings element is the root of what was read, and the root counts as level 1.
    EXPECT_EQ(reader.values[0].level, 1u);
    EXPECT_TRUE(bindingSame(reader.values[0].value, settings));
    // Spells out what the comparison above already includes: the time attribute turns the number 3
    // into a time-tagged value and is not dropped.
    const kyDynamicType stamp =
        kyDynamicTypeCustom<kyDynamicTypeContainer>(reader.values[0].value).getCustomData().getAttribute("stamp");
    ASSERT_TRUE(stamp.is(kyDynTagTtag));
    EXPECT_EQ(kyDynamicTypeTimeTagged(stamp).getTimeTag(), 0.5);
    EXPECT_EQ(kyDynamicTypeTimeTagged(stamp).getData().getNumber(), 3.0);

    // In dyn-only mode the writer gets no name and "settings" as the element name. The reader has
    // to be set to the same mode, or it would look for kyDyn elements.
    const auto dynOnly = [](kyXmlSax& w) { w.useDynOnly(true); };
    const std::string writtenDynOnly =
        bindingFragment([&](kyXmlSax& w) { w.writeDynamicType(settings, kyString(), "settings"); }, dynOnly);
    EXPECT_EQ(writtenDynOnly, expectedDynOnly);
    kyXmlBindingRecorder dynReader;
    dynReader.useDynOnly(true);
    EXPECT_EQ(bindingRead(dynReader, writtenDynOnly), "");
    ASSERT_EQ(dynReader.values.size(), 1u);
    EXPECT_EQ(dynReader.values[0].name, "settings");
    EXPECT_TRUE(bindingSame(dynReader.values[0].value, settings));
}

// --- Round trips -----------------------------------------------------------------------

kyDynamicType bindingItems(std::initializer_list<kyDynamicType> items)
{
    kyArray<kyDynamicType> array(static_cast<unsigned int>(items.size()));
    unsigned int i = 0;
    for (const kyDynamicType& item : items)
        array[i++] = item;
    return kyDynamicTypeArray(array);
}

// Each row keeps a function and not a finished value, so the values are built while the test runs
// and not during the static initialization of the table.
struct BindingRoundTripCase : kyTestSupport::NamedRow
{
    std::function<kyDynamicType()> make;
};

kyDynamicType bindingText(const char* text)
{
    return kyDynamicType(kyString(text));
}

// The string rows aim at characters that reading could change. XML line-end handling turns "\r\n"
// into "\n", and this reader skips blanks at the start of a text, so those rows come back intact
// only if the writer protects such characters, as it does with "&#32;" for a leading blank. Other
// rows hold text that looks like markup, references or a function call and has to stay text.
const BindingRoundTripCase kBindingRoundTripCases[] = {
    {{"StringPlain"}, [] { return bindingText("north gate"); }},
    {{"StringEmpty"}, [] { return bindingText(""); }},
    {{"StringMarkup"}, [] { return bindingText("a<b & c]]>d</kyDyn>"); }},
    {{"StringLeadingAndTrailingBlanks"}, [] { return bindingText(" \t\n lead and trail \t\n"); }},
    {{"StringOnlyBlanks"}, [] { return bindingText("   "); }},
    {{"StringCarriageReturns"}, [] { return bindingText("a\r\nb\r"); }},
    {{"StringReferencesAsText"}, [] { return bindingText("&amp; &#65; &lt;"); }},
    {{"StringQuotesAndNonAscii"}, [] { return bindingText("\"it's\" \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"); }},
    {{"StringCdataText"}, [] { return bindingText("<![CDATA[x]]>"); }},
    {{"StringFunctionLike"}, [] { return bindingText("function:speed"); }},
    {{"Number"}, [] { return kyDynamicType(12.5); }},
    {{"NumberNegativeSmall"}, [] { return kyDynamicType(-0.0001); }},
    {{"NumberLarge"}, [] { return kyDynamicType(1e300); }},
    {{"NumberManyDigits"}, [] { return kyDynamicType(0.1234567890123); }},
    {{"NumberInfinite"}, [] { return kyDynamicType(std::numeric_limits<double>::infinity()); }},
    {{"NumberNegativeInfinite"}, [] { return kyDynamicType(-std::numeric_limits<double>::infinity()); }},
    {{"NumberNaN"}, [] { return kyDynamicType(std::nan("")); }},
    {{"Int64Extremes"}, [] { return kyDynamicTypeInt64(std::numeric_limits<long long>::min()); }},
    {{"Int64Max"}, [] { return kyDynamicTypeInt64(std::numeric_limits<long long>::max()); }},
    {{"Void"}, [] { return kyDynamicType(kyDynamicTypeVoid()); }},
    {{"Guid"}, [] { return kyDynamicType(kyGUID(kyString("{0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9}"))); }},
    {{"Vec2"}, [] { return kyDynamicType(kyVec2_<float>(0.5f, -1e-3f)); }},
    {{"Vec3"}, [] { return kyDynamicType(kyVec3_<float>(1, 2.5f, -3)); }},
    {{"Vec4"}, [] { return kyDynamicType(kyVec4_<float>(1e20f, 3.14159274f, 0, -7)); }},
    {{"Error"}, [] { return kyDynamicType(kyDynamicTypeError(kyString(" bad <thing> & more"))); }},
    {{"ArrayEmpty"}, [] { return kyDynamicType(kyDynamicTypeArray(kyArray<kyDynamicType>())); }},
    {{"ArrayNestedWithTimeTag"},
     [] {
         kyArray<kyDynamicType> inner(2);
         inner[0] = bindingText("<x>");
         inner[1] = kyDynamicTypeVoid();
         kyArray<kyDynamicType> items(3);
         // A time-tagged first item is written in the opaque encoded form and not with a time
         // attribute, as ErrorAndEmptyTexts shows. It still has to come back with the tag 1.25 and
         // the number 7.
         items[0] = kyDynamicTypeTimeTagged(1.25, kyDynamicType(7.0));
         items[1] = kyDynamicTypeArray(inner);
         items[2] = kyDynamicTypeChain();
         return kyDynamicType(kyDynamicTypeArray(items));
     }},
    {{"ContainerEmpty"}, [] { return kyDynamicType(kyDynamicTypeCustom<kyDynamicTypeContainer>(kyDynamicTypeContainer())); }},
    {{"ContainerNested"},
     [] {
         kyDynamicTypeContainer inner;
         // The leading blank sits two containers deep, where it has to be protected just as at the
         // top level.
         inner.setAttribute("deep", bindingText(" x"));
         kyDynamicTypeContainer outer;
         outer.setAttribute("inner", kyDynamicTypeCustom<kyDynamicTypeContainer>(inner));
         outer.setAttribute("list", bindingItems({kyDynamicType(2.0)}));
         return kyDynamicType(kyDynamicTypeCustom<kyDynamicTypeContainer>(outer));
     }},
    {{"Settings"}, [] { return bindingSettings(); }},
    {{"TimeTagged"}, [] { return kyDynamicType(kyDynamicTypeTimeTagged(2.5, bindingText("t"))); }},
    {{"Chain"}, [] { return kyDynamicType(kyDynamicTypeChain()); }},
};

class kyXmlBindingsRoundTrip : public ::testing::TestWithParam<BindingRoundTripCase>
{
};

TEST_P(kyXmlBindingsRoundTrip, ReadsBackTheSameValueInEveryMode)
{
    const kyDynamicType value = GetParam().make();
    // The three low bits of mode are the three options, so 0 to 7 covers all combinations. Mode 5,
    // for example, is dyn-only with plain output and without base64.
    for (int mode = 0; mode < 8; ++mode) {
        const bool dynOnly = mode & 1;
        const bool base64 = mode & 2;
        const bool plain = mode & 4;
        SCOPED_TRACE(::testing::Message() << "dynOnly " << dynOnly << " base64 " << base64 << " plain " << plain);
        std::string error;
        const std::string written = bindingFragment(
            [&](kyXmlSax& w) { w.writeDynamicType(value, dynOnly ? kyString() : kyString("v"), dynOnly ? "v" : "kyDyn"); },
            [&](kyXmlSax& w) {
                w.useDynOnly(dynOnly);
                w.useBase64(base64);
                w.setPlainOutput(plain);
            },
            &error);
        // Stops this test on a refusal, because the text would then be incomplete and the checks
        // below would say nothing about reading.
        ASSERT_EQ(error, "");
        EXPECT_TRUE(bindingExpatAccepts(written)) << written;
        kyXmlBindingRecorder reader;
        reader.useDynOnly(dynOnly);
        // The reader's own option does not matter: the elements say it.
        reader.useBase64(!base64);
        EXPECT_EQ(bindingRead(reader, written), "") << written;
        ASSERT_EQ(reader.values.size(), 1u) << written;
        // The name is "v" in both modes: it comes from the name attribute in the normal form and
        // from the element name in dyn-only mode.
        EXPECT_EQ(reader.values[0].name, "v");
        EXPECT_TRUE(bindingSame(reader.values[0].value, value)) << written;
    }
}

INSTANTIATE_TEST_SUITE_P(kyXmlBindings, kyXmlBindingsRoundTrip, ::testing::ValuesIn(kBindingRoundTripCases),
                         kyTestSupport::RowName());

TEST(kyXmlBindings, Utf16DocumentsReadBack)
{
    const kyDynamicType value = bindingSettings();
    struct Writer : kyXmlSax
    {
        // A local class cannot use the local variables of the function around it, so the value is
        // handed over through a member.
        kyDynamicType value;
        void onWrite() override { writeDynamicType(value, "s", "kyDyn"); }
    } writer;
    writer.value = value;
    writer.setEncoding("UTF-16");
    kySerializeAdapterString adapter;
    // Goes through write() and onWrite, which gives a complete document that starts with a byte
    // order mark. bindingFragment calls the writing methods directly and would not show that
    // start.
    writer.write(&adapter);
    ASSERT_FALSE(writer.hasError());
    const std::string written = bindingDrain(adapter);
    // FF FE is the little-endian byte order mark, and '<' follows as 3C 00. The length 4 is given
    // because the literal contains a zero byte that would otherwise end the string early.
    ASSERT_EQ(written.substr(0, 4), std::string("\xFF\xFE<\0", 4));
    EXPECT_TRUE(bindingExpatAccepts(written));
    kyXmlBindingRecorder reader;
    EXPECT_EQ(bindingRead(reader, written), "");
    ASSERT_EQ(reader.values.size(), 1u);
    EXPECT_TRUE(bindingSame(reader.values[0].value, value));
}

// --- Accepted forms and failures -------------------------------------------------------

struct BindingReadCase : kyTestSupport::NamedRow
{
    const char* document;
    std::function<kyDynamicType()> value; // null: no value reaches onDynamicType
    const char* error;                    // "" none, "@" any text
};

// A null value function means that the recorder has to stay empty. StringWithRawMarkupAfter is the
// row with both a value and an error: the string "a" is delivered first, and the read fails
// afterwards. The number rows draw a line between text that is no number, which gives 0, and no
// text at all, which is an error.
const BindingReadCase kBindingReadCases[] = {
    {{"NoTypeIsString"}, "<kyDyn>plain text</kyDyn>", [] { return bindingText("plain text"); }, ""},
    {{"CommaDecimal"}, "<kyDyn type=\"num\">1,5</kyDyn>", [] { return kyDynamicType(1.5); }, ""},
    {{"VectorWithBlanks"}, "<kyDyn type=\"vec2\">{ 0.5 , 1 }</kyDyn>",
     [] { return kyDynamicType(kyVec2_<float>(0.5f, 1)); }, ""},
    {{"StringInCdata"}, "<kyDyn type=\"str\"><![CDATA[a<b & c]]></kyDyn>", [] { return bindingText("a<b & c"); }, ""},
    {{"StringReferencesDecoded"}, "<kyDyn>a&amp;b&#60;&#x1F600;</kyDyn>",
     [] { return bindingText("a&b<\xF0\x9F\x98\x80"); }, ""},
    {{"StringEmpty"}, "<kyDyn type=\"str\"></kyDyn>", [] { return bindingText(""); }, ""},
    {{"StringBlanksOnly"}, "<kyDyn type=\"str\">   </kyDyn>", [] { return bindingText(""); }, ""},
    {{"StringLeadingSkippedTrailingKept"}, "<kyDyn type=\"str\">  x </kyDyn>", [] { return bindingText("x "); }, ""},
    {{"StringEmptyElementTag"}, "<r><kyDyn type=\"str\"/>after</r>", [] { return bindingText(""); }, ""},
    {{"VoidEmpty"}, "<kyDyn type=\"void\"></kyDyn>", [] { return kyDynamicType(kyDynamicTypeVoid()); }, ""},
    {{"VoidAnything"}, "<kyDyn type=\"void\">anything</kyDyn>", [] { return kyDynamicType(kyDynamicTypeVoid()); },
     ""},
    {{"NumberNotANumber"}, "<kyDyn type=\"num\">abc</kyDyn>", [] { return kyDynamicType(0.0); }, ""},
    {{"NumberFunctionDefault"}, "<kyDyn type=\"num\">function:speed</kyDyn>", [] { return kyDynamicType(0.0); }, ""},
    {{"GuidNonsense"}, "<kyDyn type=\"guid\">nonsense</kyDyn>", [] { return kyDynamicType(kyGUID()); }, ""},
    {{"TimeAttribute"}, "<kyDyn name=\"t\" type=\"num\" time=\"2.5\">3</kyDyn>",
     [] { return kyDynamicType(kyDynamicTypeTimeTagged(2.5, kyDynamicType(3.0))); }, ""},
    {{"ArraySizeLargerThanItems"},
     "<kyDyn type=\"array\" size=\"3\"><kyDyn type=\"str\" index=\"0\">a</kyDyn>"
     "<kyDyn type=\"str\" index=\"1\">b</kyDyn></kyDyn>",
     [] { return bindingItems({bindingText("a"), bindingText("b"), kyDynamicType()}); }, ""},
    {{"ArrayIndexBeyondItems"}, "<kyDyn type=\"array\" size=\"2\"><kyDyn type=\"num\" index=\"5\">1</kyDyn></kyDyn>",
     [] {
         // An index beyond the declared size makes the list grow: size 2 and index 5 give six
         // items, and the five before it are void. The next row shows items without an index,
         // which go behind the declared size, so size 3 and two such items give five.
         return bindingItems({kyDynamicType(), kyDynamicType(), kyDynamicType(), kyDynamicType(), kyDynamicType(),
                              kyDynamicType(1.0)});
     },
     ""},
    {{"ArrayItemsWithoutIndexAppend"}, "<kyDyn type=\"array\" size=\"3\"><kyDyn>x</kyDyn><kyDyn>y</kyDyn></kyDyn>",
     [] { return bindingItems({kyDynamicType(), kyDynamicType(), kyDynamicType(), bindingText("x"), bindingText("y")}); },
     ""},
    {{"ArrayPlainElements"}, "<kyDyn type=\"array\"><v>a</v><!--c--> <v> b </v></kyDyn>",
     [] { return bindingItems({bindingText("a"), bindingText("b")}); }, ""},
    {{"ArrayEmptyElementTag"}, "<kyDyn type=\"array\"/>", [] { return bindingItems({}); }, ""},
    {{"ContainerPlainMember"}, "<kyDyn type=\"cont\"><m name=\"x\">7</m></kyDyn>",
     [] {
         // The member element is no kyDyn and has no type, so its text arrives as the string "7"
         // and not as a number.
         kyDynamicTypeContainer c;
         c.setAttribute("x", bindingText("7"));
         return kyDynamicType(kyDynamicTypeCustom<kyDynamicTypeContainer>(c));
     },
     ""},
    {{"ContainerMemberNameDecoded"}, "<kyDyn type=\"cont\"><kyDyn name=\"a&amp;b\">1</kyDyn></kyDyn>",
     [] {
         // The name attribute is decoded before it becomes the member's key: "a&amp;b" in the
         // document is stored as "a&b".
         kyDynamicTypeContainer c;
         c.setAttribute("a&b", bindingText("1"));
         return kyDynamicType(kyDynamicTypeCustom<kyDynamicTypeContainer>(c));
     },
     ""},
    // Failures.
    {{"NumberWithoutText"}, "<kyDyn type=\"num\"></kyDyn>", nullptr,
     "kyDynamicType 'num' requires a valid CharData or CDATA field"},
    {{"NumberEmptyElementTag"}, "<r><kyDyn type=\"num\"/>5</r>", nullptr,
     "kyDynamicType 'num' requires a valid CharData or CDATA field"},
    {{"ErrorWithoutText"}, "<kyDyn type=\"error\"></kyDyn>", nullptr,
     "kyDynamicType 'error' requires a valid CharData or CDATA field"},
    {{"VectorMismatchHasText"}, "<kyDyn type=\"vec3\">{1,2}</kyDyn>", nullptr,
     "kyDynamicType 'vec3' does not match its form"},
    {{"UnknownEntity"}, "<kyDyn>a&nbsp;b</kyDyn>", nullptr, "Unknown entity reference 'nbsp'"},
    {{"StringWithRawMarkupAfter"}, "<kyDyn>a<b/></kyDyn>", [] { return bindingText("a"); }, "@"},
    {{"OpaqueTypeMismatch"}, "<kyDyn type=\"chain\" encoding=\"hex\">0100</kyDyn>", nullptr,
     "Invalid or unknown data for kyDynamicType"},
    {{"OpaqueWithoutText"}, "<kyDyn type=\"chain\"></kyDyn>", nullptr, "Invalid or unknown data for kyDynamicType"},
    {{"ArrayRecursiveText"}, "<kyDyn type=\"array\"><v><w>x</w></v></kyDyn>", nullptr,
     "kyDynamicTypeArray can't read recursive xml entities"},
    {{"ContainerRecursiveText"}, "<kyDyn type=\"cont\"><v name=\"a\"><w>x</w></v></kyDyn>", nullptr,
     "kyDynamicTypeContainer can't read recursive xml entities"},
    {{"ContainerMemberWithoutName"}, "<kyDyn type=\"cont\"><kyDyn>1</kyDyn></kyDyn>", nullptr,
     "Missing 'name' attribute in container"},
    {{"ContainerTextWithoutName"}, "<kyDyn type=\"cont\"><m>1</m></kyDyn>", nullptr,
     "Missing 'name' attribute in container"},
    {{"ArrayNestedFailureKeepsItsText"}, "<kyDyn type=\"array\"><kyDyn type=\"num\"/></kyDyn>", nullptr,
     "kyDynamicType 'num' requires a valid CharData or CDATA field"},
    {{"SizeNegative"}, "<kyDyn type=\"array\" size=\"-1\"></kyDyn>", nullptr,
     "kyDynamicTypeArray 'size' '-1' is out of range"},
    {{"SizeBeyondInput"}, "<kyDyn type=\"array\" size=\"4000000000\"></kyDyn>", nullptr,
     "kyDynamicTypeArray 'size' '4000000000' is out of range"},
    {{"SizeNoNumber"}, "<kyDyn type=\"array\" size=\"x\"></kyDyn>", nullptr,
     "kyDynamicTypeArray 'size' 'x' is out of range"},
    {{"IndexNegative"}, "<kyDyn type=\"array\"><kyDyn index=\"-2\">a</kyDyn></kyDyn>", nullptr,
     "kyDynamicTypeArray 'index' '-2' is out of range"},
    {{"IndexBeyondInput"}, "<kyDyn type=\"array\"><kyDyn index=\"4294967295\">a</kyDyn></kyDyn>", nullptr,
     "kyDynamicTypeArray 'index' '4294967295' is out of range"},
};

class kyXmlBindingsRead : public ::testing::TestWithParam<BindingReadCase>
{
};

TEST_P(kyXmlBindingsRead, GivesTheValueOrTheError)
{
    const BindingReadCase& row = GetParam();
    kyXmlBindingRecorder reader;
    const std::string error = bindingRead(reader, row.document);
    // "@" asks for some error without fixing its wording. Other rows compare the whole text, and
    // an empty one means that the read must succeed.
    if (std::string(row.error) == "@")
        EXPECT_NE(error, "");
    else
        EXPECT_EQ(error, row.error);
    // Checked apart from the error, since a row may expect a value and an error together.
    if (row.value) {
        ASSERT_EQ(reader.values.size(), 1u);
        const kyDynamicType expected = row.value();
        EXPECT_TRUE(bindingSame(reader.values[0].value, expected))
            << kyTestSupport::text(reader.values[0].value.getDynamicType());
    } else {
        EXPECT_TRUE(reader.values.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(kyXmlBindings, kyXmlBindingsRead, ::testing::ValuesIn(kBindingReadCases),
                         kyTestSupport::RowName());

TEST(kyXmlBindings, AddressesFromDocumentsBecomeErrorValues)
{
    int target = 0;
    const kyDynamicType pointer(static_cast<const void*>(&target));
    ASSERT_TRUE(pointer.is(kyDynTagPtr));
    const std::string written = bindingFragment([&](kyXmlSax& w) { w.writeDynamicType(pointer, "p", "kyDyn"); });
    // The writer does put the address into the document, in the opaque encoded form; the refusal
    // is left to the reader.
    EXPECT_NE(written.find("type=\"ptr\" encoding=\"b64\""), std::string::npos) << written;
    kyXmlBindingRecorder reader;
    // The read itself reports no error. The refusal shows in the value, which arrives as an error
    // value with a null pointer.
    EXPECT_EQ(bindingRead(reader, written), "");
    ASSERT_EQ(reader.values.size(), 1u);
    EXPECT_TRUE(reader.values[0].value.is(kyDynTagError));
    EXPECT_EQ(reader.values[0].value.getPointer(), nullptr);
}

TEST(kyXmlBindings, FunctionTextsGoToTheOuterReaderAlsoFromNestedElements)
{
    struct Functions : kyXmlBindingRecorder
    {
        // Answers each function text with "42". Without such an override a number element with a
        // function text gives 0, as the row NumberFunctionDefault shows.
        kyString onFunction(const kyString&, unsigned int) override { return kyString("42"); }
    } reader;
    EXPECT_EQ(bindingRead(reader, "<kyDyn type=\"array\"><kyDyn type=\"num\">function:speed</kyDyn>"
                                  "<v>function:x</v></kyDyn>"),
              "");
    ASSERT_EQ(reader.values.size(), 1u);
    // The same answer takes the type of its element: it becomes the number 42 in the num element
    // and the string "42" in the plain one.
    EXPECT_TRUE(bindingSame(reader.values[0].value, bindingItems({kyDynamicType(42.0), bindingText("42")})));
}

TEST(kyXmlBindings, DeepNestingEndsWithATextInsteadOfTheStack)
{
    for (const char* kind : {"array", "cont"}) {
        std::string document;
        // Five levels above the limit. The depth follows the constant, while the expected message
        // spells out the number 100.
        const unsigned int depth = kyXmlSax::MAX_VALUE_NESTING + 5;
        // Containers refuse members without a name, so each element gets one. Without it the
        // container run would end with that error and not with the nesting limit.
        for (unsigned int i = 0; i < depth; ++i)
            document += std::string("<kyDyn name=\"n\" type=\"") + kind + "\">";
        for (unsigned int i = 0; i < depth; ++i)
            document += "</kyDyn>";
        kyXmlBindingRecorder reader;
        EXPECT_EQ(bindingRead(reader, document), "kyDynamicType arrays and containers nested deeper than 100 levels");
        // No part of the value that was too deep is handed over.
        EXPECT_TRUE(reader.values.empty());
    }
}

TEST(kyXmlBindings, DynamicOnlyNamesAndRefusedElementNames)
{
    kyXmlBindingRecorder reader;
    reader.useDynOnly(true);
    EXPECT_EQ(bindingRead(reader, "<speed type=\"num\">4</speed>"), "");
    // The second read uses the same recorder, so its value is added behind the first. It also
    // shows the precedence: a name attribute wins over the element name.
    EXPECT_EQ(bindingRead(reader, "<speed name=\"pace\" type=\"num\">5</speed>"), "");
    ASSERT_EQ(reader.values.size(), 2u);
    EXPECT_EQ(reader.values[0].name, "speed");
    EXPECT_EQ(reader.values[1].name, "pace");

    // A member name that is no XML name can not become an element name.
    kyDynamicTypeContainer container;
    // A blank cannot be part of an XML name. In the normal form this member would be no problem,
    // because its name would go into an attribute.
    container.setAttribute("two words", kyDynamicType(1.0));
    std::string error;
    bindingFragment(
        [&](kyXmlSax& w) {
            w.writeDynamicType(kyDynamicTypeCustom<kyDynamicTypeContainer>(container), kyString(), "c");
        },
        [](kyXmlSax& w) { w.useDynOnly(true); }, &error);
    EXPECT_EQ(error, "Element name is malformed");
    // A text that holds no XML character is refused, not written.
    bindingFragment([&](kyXmlSax& w) { w.writeDynamicType(bindingText("a\x01"), "s", "kyDyn"); }, nullptr, &error);
    EXPECT_EQ(error, "CharData is malformed");
}

TEST(kyXmlBindings, ErrorAndEmptyTexts)
{
    EXPECT_EQ(bindingFragment([](kyXmlSax& w) { w.writeDynamicType(kyDynamicTypeError(kyString()), "", "kyDyn"); }),
              "\n<kyDyn type=\"error\"></kyDyn>");
    EXPECT_EQ(bindingFragment([](kyXmlSax& w) {
                  w.writeDynamicType(kyDynamicTypeArray(kyArray<kyDynamicType>()), "", "kyDyn");
              }),
              "\n<kyDyn type=\"array\" size=\"0\"></kyDyn>");
    // The blank at the start is written as a reference because the reader skips leading blanks.
    // The '<' is escaped, while '>' may stand as it is.
    EXPECT_EQ(bindingFragment([](kyXmlSax& w) { w.writeDynamicType(bindingText(" <a>"), "", "kyDyn"); }),
              "\n<kyDyn type=\"str\">&#32;&lt;a></kyDyn>");
    EXPECT_EQ(bindingFragment([](kyXmlSax& w) {
                  w.writeDynamicType(kyDynamicType(std::numeric_limits<double>::infinity()), "", "kyDyn");
              }),
              "\n<kyDyn type=\"num\">inf</kyDyn>");
    // A time-tagged first item takes the opaque form.
    const std::string item = bindingFragment([](kyXmlSax& w) {
        w.writeDynamicType(bindingItems({kyDynamicTypeTimeTagged(1, kyDynamicType(2.0))}), "", "kyDyn");
    });
    // The item's type is ttag itself with an encoding attribute, where a container member would
    // have the inner type and a time attribute.
    EXPECT_NE(item.find("<kyDyn type=\"ttag\" index=\"0\" encoding=\"b64\">"), std::string::npos) << item;
}

// --- Payloads checked with Python --------------------------------------------------------

/// The output of a Python program given on its command line (empty when
/// Python can not run).
std::string bindingPython(const std::string& program)
{
    // The program stands between single quotes on a shell command line, so it must not contain a
    // single quote itself; its strings use double quotes. Error output is merged in, which makes a
    // failing program visible in the comparison.
    const std::string command = "python3 -c '" + program + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return std::string();
    std::string out;
    char buffer[256];
    // fread returns 0 at the end of the output and ends the loop. The buffer has no terminating
    // zero, so the count is passed to append.
    while (std::size_t n = std::fread(buffer, 1, sizeof(buffer), pipe))
        out.append(buffer, n);
    pclose(pipe);
    return out;
}

TEST(kyXmlBindings, PayloadsAreStandardBase64AndHexadecimal)
{
    kyDynamicTypeChain chain;
    // The serial form the payload must carry, as hexadecimal.
    std::vector<unsigned char> serial(chain.getDataSize(nullptr) + 64);
    kyRefPointer<kySerializeAdapterString> plain = new kySerializeAdapterString();
    // Writes the value straight to an adapter, past the XML writer. These bytes are the reference
    // that the decoded payload has to match.
    kyDynamicType(chain).write(plain.get());
    const std::string bytes = bindingDrain(*plain);
    std::string hex;
    // The loop variable is unsigned on purpose: a negative char would be widened with its sign,
    // and the byte FC would print as fffffffc instead of fc. The buffer holds two digits and the
    // terminating zero.
    for (unsigned char c : bytes) {
        char two[3];
        std::snprintf(two, sizeof(two), "%02x", c);
        hex += two;
    }
    for (bool base64 : {true, false}) {
        const std::string written = bindingFragment(
            [&](kyXmlSax& w) { w.writeDynamicType(chain, "", "kyDyn"); }, [&](kyXmlSax& w) { w.useBase64(base64); });
        // The fragment is a single element, so the payload lies between the first '>' and the last
        // '<'. The line break in front of the element is passed over as well.
        const std::size_t open = written.find('>') + 1;
        const std::string payload = written.substr(open, written.rfind('<') - open);
        ASSERT_EQ(payload.find('='), std::string::npos);
        // The payload carries no '=' padding, but Python's decoder asks for it, so the program
        // adds it back: 22 characters get two, since -22 % 4 is 2. With validate=True a character
        // outside the base64 alphabet is an error. The other program asserts upper-case digits.
        // Both print lower-case hexadecimal, which is the form of hex.
        const std::string program =
            base64 ? "import base64,sys; s=\"" + payload + "\"; sys.stdout.write(base64.b64decode(s + \"=\" * (-len(s) % 4), validate=True).hex())"
                   : "import binascii,sys; s=\"" + payload + "\"; assert s == s.upper(); sys.stdout.write(binascii.unhexlify(s).hex())";
        EXPECT_EQ(bindingPython(program), hex) << payload;
    }
}

// --- Objects -----------------------------------------------------------------------------

class kyXmlBindingsObjects : public ::testing::Test
{
protected:
    // The factory registration holds for the whole process, so TearDown takes it out again after
    // each test.
    void SetUp() override { kyObject::registerFactoryObject(new kyObject); }
    void TearDown() override { kyObject::unregisterFactory(kyObject::getClassType()); }
};

TEST_F(kyXmlBindingsObjects, ElementsInHexBase64AndCdataWithBackReferences)
{
    kyRefPointer<kyObject> shared = new kyObject;
    shared->setAttribute("data", "n", kyDynamicType(5.0));
    kyRefPointer<kyObject> owner = new kyObject;
    // The owner refers to the same object that is written on its own before it, which sets up the
    // back reference checked below.
    owner->addUserData("child", shared.get());

    const auto writeBoth = [&](kyXmlSax& w) {
        w.writeElementStart("r");
        w.writeObject(shared.get(), "first", "kyObj");
        w.writeObject(owner.get(), "", "kyObj");
        w.writeObject(nullptr, "none", "kyObj");
        w.writeElementEnd();
    };
    for (bool base64 : {false, true}) {
        const std::string written = bindingFragment(writeBoth, [&](kyXmlSax& w) { w.useBase64(base64); });
        const std::string head = std::string("<kyObj name=\"first\" type=\"kyObject\" encoding=\"") +
                                 (base64 ? "b64" : "hex") + "\">";
        EXPECT_NE(written.find(head), std::string::npos) << written;
        // A null object leaves no element at all, not an empty one. That is also why two objects,
        // and not three, are expected below.
        EXPECT_EQ(written.find("none"), std::string::npos);
        for (bool cdata : {false, true}) {
            std::string document = written;
            if (cdata) {
                // Object text inside CDATA sections reads the same.
                for (std::size_t at = 0; (at = document.find("\">", at)) != std::string::npos;) {
                    const std::size_t end = document.find("</kyObj>", at);
                    if (end == std::string::npos)
                        break;
                    // The closing part goes in first, while at still points to the start tag;
                    // inserting the opening part first would move the position held in end. After
                    // that, at + 2 steps over the quote and the '>'.
                    document.insert(end, "]]>");
                    document.insert(at + 2, "<![CDATA[");
                    // Moves past the end tag, 8 characters long, so that the search goes on with
                    // the next element and does not find the same start tag again.
                    at = document.find("</kyObj>", at) + 8;
                }
            }
            kyXmlBindingRecorder reader;
            // Set to the opposite of the writer's option, since the encoding attribute of each
            // element has to decide.
            reader.useBase64(!base64);
            EXPECT_EQ(bindingRead(reader, document), "") << document;
            // Stops the test here because the checks below index both entries.
            ASSERT_EQ(reader.objects.size(), 2u);
            EXPECT_EQ(reader.objectNames[0], "first");
            EXPECT_EQ(reader.objectNames[1], "");
            ASSERT_NE(reader.objects[0], nullptr);
            ASSERT_NE(reader.objects[1], nullptr);
            // This looks at the content. The check after it compares pointers, so an equal copy of
            // the child would not pass.
            EXPECT_EQ(reader.objects[0]->getAttribute("data", "n"), kyDynamicType(5.0));
            // The second element refers back to the object of the first.
            EXPECT_EQ(reader.objects[1]->getUserData("child"), reader.objects[0]);
        }
    }
}

TEST_F(kyXmlBindingsObjects, EmptyObjectElementFailsAndAsStringGivesTheElement)
{
    kyXmlBindingRecorder reader;
    EXPECT_EQ(bindingRead(reader, "<kyObj type=\"kyObject\"></kyObj>"), "Invalid or unknown data for kyDynamicType");
    EXPECT_EQ(bindingRead(reader, "<kyObj type=\"kyObject\"/>"), "Invalid or unknown data for kyDynamicType");
    EXPECT_TRUE(reader.objects.empty());

    kyRefPointer<kyObject> object = new kyObject;
    const std::string whole = kyTestSupport::text(object->asString(false));
    const std::string content = kyTestSupport::text(object->asString(true));
    // The content form is the part between the tags, and the encoding named in the start tag is
    // hexadecimal.
    EXPECT_EQ(whole, "<kyObj type=\"kyObject\" encoding=\"hex\">" + content + "</kyObj>");
    // A plain object with no user data: its chunk head and an empty entry count.
    EXPECT_EQ(content.size(), 2u * 16u);
    EXPECT_EQ(content.find_first_not_of("0123456789ABCDEF"), std::string::npos);
}

// --- Registries ----------------------------------------------------------------------------

/// A dynamic-type binding that writes and reads a fixed text, and tells
/// when it is deleted.
class BindingProbe : public kyXmlDynamicTypeInterface
{
public:
    // The flag belongs to the caller and has to outlive the binding, because the destructor writes
    // to it. It may be null when nobody asks about the deletion.
    explicit BindingProbe(bool* deleted = nullptr) : m_deleted(deleted) {}
    ~BindingProbe() override
    {
        if (m_deleted)
            *m_deleted = true;
    }
    kyParseResult read(kyXmlSax& reader, const kyString&, kyDynamicType& value) override
    {
        kyString text;
        bool found;
        reader.readTextContents(text, found);
        // The prefix shows in the result that the value came through this binding: the text "7"
        // becomes the string "probe:7" and not a number.
        value = kyDynamicType(kyString("probe:") + text);
        return KY_PARSE_OK;
    }
    void write(kyXmlSax& writer, const kyDynamicType&) override { writer.writeCharData("probe"); }
    int reserved() override { return 0; }

private:
    bool* m_deleted;
};

/// A custom-data binding: the element's text in a string holder.
class BindingMesh : public kyXmlCustomDataInterface
{
public:
    kyParseResult read(kyXmlSax& reader, kyRefPointer<kyReference>& data) override
    {
        kyString text;
        bool found;
        reader.readTextContents(text, found);
        // The object handed back is a bare kyReference without any text, so the test reads the
        // decoded text from this member.
        lastText = kyTestSupport::text(text);
        data = new kyReference;
        return KY_PARSE_OK;
    }
    // The item is not looked at, so the tests can pass null for it.
    void write(kyXmlSax& writer, const kyReference*) override { writer.writeCharData("mesh data"); }
    std::string lastText;
};

TEST(kyXmlBindings, RegistryRules)
{
    // One built-in binding serves "str" and "num" alike and also answers for type names that
    // nobody registered. Custom data has no such fallback: an unknown name gives null.
    kyXmlDynamicTypeInterface* builtin = kyXmlSax::getDynamicTypeInterface("str");
    ASSERT_NE(builtin, nullptr);
    EXPECT_EQ(kyXmlSax::getDynamicTypeInterface("num"), builtin);
    EXPECT_EQ(kyXmlSax::getDynamicTypeInterface("no such type"), builtin);
    EXPECT_NE(kyXmlSax::getObjectInterface("anything"), nullptr);
    EXPECT_EQ(kyXmlSax::getCustomDataInterface("mesh"), nullptr);

    // Refused registrations; a refused fresh binding is deleted.
    bool deleted = false;
    // The last argument allows replacing an existing entry. With false a taken name is refused;
    // the empty name below is refused even with true.
    EXPECT_FALSE(kyXmlSax::registerDynamicTypeInterface("num", new BindingProbe(&deleted), false));
    EXPECT_TRUE(deleted);
    deleted = false;
    EXPECT_FALSE(kyXmlSax::registerDynamicTypeInterface("", new BindingProbe(&deleted), true));
    EXPECT_TRUE(deleted);
    EXPECT_FALSE(kyXmlSax::registerDynamicTypeInterface("x", nullptr, true));

    // Replacing "num" leaves "str" with the built-in.
    kyRefPointer<BindingProbe> probe = new BindingProbe;
    // The test holds its own reference in probe, so the binding can still be compared and
    // registered again after the registry has changed.
    EXPECT_TRUE(kyXmlSax::registerDynamicTypeInterface("num", probe.get(), true));
    EXPECT_EQ(kyXmlSax::getDynamicTypeInterface("num"), probe.get());
    EXPECT_EQ(kyXmlSax::getDynamicTypeInterface("str"), builtin);
    EXPECT_EQ(bindingFragment([](kyXmlSax& w) { w.writeDynamicType(kyDynamicType(1.0), "", "kyDyn"); },
                              [](kyXmlSax& w) { w.setPlainOutput(true); }),
              "<kyDyn type=\"num\">probe</kyDyn>");
    kyXmlBindingRecorder reader;
    EXPECT_EQ(bindingRead(reader, "<kyDyn type=\"num\">7</kyDyn>"), "");
    ASSERT_EQ(reader.values.size(), 1u);
    EXPECT_EQ(reader.values[0].value, kyDynamicType(kyString("probe:7")));

    // One binding under three names leaves all three at once.
    EXPECT_TRUE(kyXmlSax::registerDynamicTypeInterface("geo1", probe.get(), false));
    EXPECT_TRUE(kyXmlSax::registerDynamicTypeInterface("geo2", probe.get(), false));
    // One call removes all names of the binding. A lookup of "num" then finds no entry and falls
    // back to the built-in, just as for "geo1".
    kyXmlSax::unregisterDynamicTypeInterface(probe.get());
    for (const char* name : {"num", "geo1", "geo2"})
        EXPECT_EQ(kyXmlSax::getDynamicTypeInterface(name), builtin) << name;
    // Succeeds without permission to replace, because "num" has had no entry since the call above.
    // It also puts the registry back in order for the tests that follow.
    EXPECT_TRUE(kyXmlSax::registerDynamicTypeInterface("num", builtin, false));

    // A custom-data binding under three names leaves one name per call.
    kyRefPointer<BindingMesh> mesh = new BindingMesh;
    for (const char* name : {"mesh", "mesh2", "mesh3"})
        EXPECT_TRUE(kyXmlSax::registerCustomDataInterface(name, mesh.get(), false));
    kyXmlSax::unregisterCustomDataInterface(mesh.get());
    // Counts the names that are left instead of naming them, so the test does not depend on which
    // one a call removes first.
    int left = 0;
    for (const char* name : {"mesh", "mesh2", "mesh3"})
        left += kyXmlSax::getCustomDataInterface(name) == mesh.get() ? 1 : 0;
    EXPECT_EQ(left, 2);
    kyXmlSax::unregisterCustomDataInterface(mesh.get());
    kyXmlSax::unregisterCustomDataInterface(mesh.get());
    EXPECT_EQ(kyXmlSax::getCustomDataInterface("mesh3"), nullptr);
}

TEST(kyXmlBindings, CustomDataElements)
{
    kyRefPointer<BindingMesh> mesh = new BindingMesh;
    ASSERT_TRUE(kyXmlSax::registerCustomDataInterface("mesh", mesh.get(), false));
    const std::string written = bindingFragment(
        [](kyXmlSax& w) {
            w.writeElementStart("r");
            w.writeCustomData("mesh", nullptr, true);
            // With false for the last argument only the binding's own output is written, without
            // an element around it. The name without a binding in the next call still gives an
            // element, but an empty one.
            w.writeCustomData("mesh", nullptr, false);
            w.writeCustomData("unknown", nullptr, true);
            w.writeElementEnd();
        },
        [](kyXmlSax& w) { w.setPlainOutput(true); });
    EXPECT_EQ(written, "<r><mesh>mesh data</mesh>mesh data<unknown/></r>");

    kyXmlBindingRecorder reader;
    // The element "other" has no binding and is passed over without an error, so one entry is
    // expected.
    EXPECT_EQ(bindingRead(reader, "<r><mesh>a &amp; b</mesh><other>x</other></r>"), "");
    ASSERT_EQ(reader.data.size(), 1u);
    EXPECT_EQ(reader.dataNames[0], "mesh");
    EXPECT_EQ(mesh->lastText, "a & b");
    // Needed for the next part, which reads the same kind of element without a binding, and for
    // later tests, which share the registry.
    kyXmlSax::unregisterCustomDataInterface(mesh.get());

    // Without the binding the element is an ordinary one.
    kyXmlBindingRecorder plain;
    EXPECT_EQ(bindingRead(plain, "<r><mesh>a</mesh></r>"), "");
    EXPECT_TRUE(plain.data.empty());
}

// --- Clean-up (changes process-wide state: runs in a child process) ---------------------

/// Level-0 clean-up for good, then the checks; returns what went wrong.
std::string bindingsCleanupChecks()
{
    std::string failures;
    // Failures are collected as text because the checks run in a child process, which reports
    // through its output and exit code. Each failed check adds a line and the rest still run.
    auto check = [&failures](bool ok, const char* what) {
        if (!ok)
            failures += std::string(what) + "\n";
    };
    kyRefPointer<BindingMesh> mesh = new BindingMesh;
    check(kyXmlSax::registerCustomDataInterface("mesh", mesh.get(), false), "mesh registered");
    kyCleanupReference::cleanUpReferences(0);
    check(kyXmlSax::getDynamicTypeInterface("str") == nullptr, "str binding released");
    check(kyXmlSax::getObjectInterface("kyObject") == nullptr, "object binding released");
    check(kyXmlSax::getCustomDataInterface("mesh") == nullptr, "mesh binding released");
    // Shows that the registry gave up its reference and did not merely hide the name: the local
    // pointer is the one holder left.
    check(mesh->getRef() == 1u, "mesh held only here");

    // Elements then have no binding: a text, not a crash.
    kyXmlBindingRecorder reader;
    // An element without a type attribute is looked up as "str", which is why the message names
    // that type.
    check(bindingRead(reader, "<kyDyn>x</kyDyn>") == "No XML binding for kyDynamicType 'str'", "read text");
    // The writer still puts out the element with its type but has nothing to write the content
    // with, so the element stays empty.
    check(bindingFragment([](kyXmlSax& w) { w.writeDynamicType(bindingText("x"), "", "kyDyn"); },
                          [](kyXmlSax& w) { w.setPlainOutput(true); }) == "<kyDyn type=\"str\"/>",
          "written element");
    return failures;
}

// The child prints the failures and exits with 1 if there were any. It leaves through _Exit, which
// skips static destructors and atexit handlers, so they do not run after the bindings have been
// released.
TEST(kyXmlBindingsCleanup, LevelZeroReleasesTheBuiltInsAndEmptiesTheRegistries)
{
    // The clean-up cannot be undone, so it runs in a child: the cases after
    // this one keep the built-in bindings when the whole executable runs.
    EXPECT_EXIT(
        {
            const std::string failures = bindingsCleanupChecks();
            std::fputs(failures.c_str(), stderr);
            std::_Exit(failures.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
