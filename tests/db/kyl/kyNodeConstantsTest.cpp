// Node constants: the four geographic values in bytes (against Python's
// struct), as custom dynamic values, and as the number lists of their XML
// binding, read and written through real documents.

#include "kyAttribute_CartPos.h"
#include "kyAttribute_DBSize.h"
#include "kyAttribute_LatPos.h"
#include "kyAttribute_UTMPos.h"
#include "kyNodeConstants.h"
#include "kyNodeConstantsManager.h"
#include "kyXmlDynamicTypeInterface_kyNodeConstants.h"

#include "kyDynamicTypeContainer.h"
#include "kyDynamicTypeCustom.h"
#include "kyFileTestSupport.h"
#include "kySerializeAdapterMemory.h"
#include "kySerializeAdapterQueue.h"
#include "kySerializeAdapterString.h"
#include "kyTestSupport.h"
#include "kyXmlDom.h"
#include "kyXmlSax.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

// --- Helpers -------------------------------------------------------------------------

/// The bytes value writes.
std::vector<unsigned char> ncBytes(kySerializeData& value)
{
    // First in, first out, so the bytes leave in the order the value wrote them.
    kyRefPointer<kySerializeAdapterQueue> adapter = new kySerializeAdapterQueue(KY_QUEUE_FIFO);
    value.write(adapter.get());
    std::vector<unsigned char> out;
    while (adapter->length() > 0)
        out.push_back(adapter->read());
    return out;
}

// Two lower-case digits per byte, so 33 gives "21" and 1 gives "01". Python's bytes.fromhex takes
// the same form.
std::string ncHex(const std::vector<unsigned char>& bytes)
{
    std::string hex;
    // Two digits and the terminating NUL that snprintf adds.
    char b[3];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof(b), "%02x", c);
        hex += b;
    }
    return hex;
}

/// An adapter holding bytes to read.
struct NcInput
{
    // Declared before the adapter, so it is filled before its address is handed over and is
    // destroyed after the adapter reference is released.
    std::vector<unsigned char> bytes;
    kyRefPointer<kySerializeAdapterMemory> adapter;
    explicit NcInput(std::vector<unsigned char> data) : bytes(std::move(data))
    {
        adapter = new kySerializeAdapterMemory(bytes.data(), static_cast<unsigned int>(bytes.size()));
    }
};

/// A "DBSize" value of whatever bytes it holds.
struct NcTwentyBytes : public kySerializeData
{
    // Any length is allowed. Because getDataTag returns the same tag as kyAttribute_DBSize, a
    // dynamic value made from this struct can be extracted as a DBSize even when its data is too
    // short for six doubles.
    std::vector<unsigned char> bytes;
    NcTwentyBytes() = default;
    explicit NcTwentyBytes(std::vector<unsigned char> data) : bytes(std::move(data)) {}
    void write(kySerializeAdapter* adapter) override
    {
        adapter->write(bytes.data(), static_cast<unsigned int>(bytes.size()));
    }
    // This struct serves just as a source of bytes, so reading and pushing back do nothing.
    void read(kySerializeAdapter*) override {}
    void pushBack(kySerializeAdapter*) override {}
    unsigned int getDataSize(kySerializeAdapter*) const override { return static_cast<unsigned int>(bytes.size()); }
    static kyString getDataTag() { return kyString("DBSize"); }
};

/// A reader that keeps the dynamic values it meets.
class NcRecorder : public kyXmlSax
{
public:
    // In reading order; ncRead accepts a document only when exactly one value ends up here.
    std::vector<kyDynamicType> values;
    NcRecorder() { useProgress(0); }
    bool onDynamicType(const kyDynamicType& value, const kyString&, unsigned int) override
    {
        values.push_back(value);
        return true;
    }
};

/// The document holding one "kyDyn" element of type with contents text.
std::string ncDocument(const std::string& type, const std::string& text)
{
    return "<root><kyDyn name=\"v\" type=\"" + type + "\">" + text + "</kyDyn></root>";
}

/// Reads document; true when the read succeeded, the value (if one) in value.
bool ncRead(const std::string& document, kyDynamicType& value, std::string* error = nullptr)
{
    // The value is assigned only on success, so a caller's earlier value survives a failed read.
    // The error text is copied before that decision and is therefore set either way. Zero values
    // or two values count as failure even when the reader reports no error.
    NcRecorder reader;
    // A modifiable copy, since the adapter is given a non-const pointer; it has to last until read
    // returns.
    std::string text = document;
    kyRefPointer<kySerializeAdapterMemory> adapter =
        new kySerializeAdapterMemory(&text[0], static_cast<unsigned int>(text.size()));
    reader.read(adapter.get());
    if (error)
        *error = kyTestSupport::text(reader.getError());
    if (reader.hasError() || reader.values.size() != 1)
        return false;
    value = reader.values[0];
    return true;
}

/// The element written for value (the element and its attributes by the
/// writer, the contents by the binding).
std::string ncWrite(const kyDynamicType& value)
{
    kyXmlSax writer;
    kyRefPointer<kySerializeAdapterString> adapter = new kySerializeAdapterString();
    writer.setAdapter(adapter.get());
    writer.writeDynamicType(value, "v", "kyDyn");
    // The writer lets go of the adapter before the text is drained from it.
    writer.setAdapter(nullptr);
    std::string out;
    while (adapter->length() > 0)
        out += static_cast<char>(adapter->read());
    return out;
}

/// The contents of the one element ncWrite made.
std::string ncContents(const std::string& element)
{
    // The first '>' ends the start tag and the last "</" begins the end tag, so an element holding
    // " {1,2,3} " gives exactly that, outer spaces included. A self-closed element has no "</" and
    // gives the marker text, which makes the caller's comparison fail with the element shown.
    const std::size_t open = element.find('>');
    const std::size_t close = element.rfind("</");
    if (open == std::string::npos || close == std::string::npos || close < open)
        return "<no contents: " + element + ">";
    return element.substr(open + 1, close - open - 1);
}

/// Keeps the binding registered for the test's length.
class NodeConstantsTest : public ::testing::Test
{
protected:
    // Constructing the manager registers its binding for the type names, and dropping the last
    // reference removes it, so each test starts with a fresh registration and leaves none behind.
    void SetUp() override { m_manager = new kyNodeConstantsManager(); }
    void TearDown() override { m_manager = nullptr; }
    kyRefPointer<kyNodeConstantsManager> m_manager;
};

// --- Binary forms ------------------------------------------------------------------------

TEST(kyNodeConstantsBytes, FieldsAreBigEndianWithoutPadding)
{
    kyAttribute_LatPos lat(59.5, 17.25, 0);
    const std::vector<unsigned char> latBytes = ncBytes(lat);
    ASSERT_EQ(latBytes.size(), 24u);
    // 59.5 is 1.859375 times 2 to the 5th. The biased exponent is 1023 + 5 = 1028, or 404 in hex,
    // and the fraction 0.859375 is 220/256, or dc. Sixteen digits cover the eight bytes of the
    // first field.
    EXPECT_EQ(ncHex(latBytes).substr(0, 16), "404dc00000000000");

    kyAttribute_UTMPos utm(33, 1, 500000.5, 6400000.25, 10);
    const std::vector<unsigned char> utmBytes = ncBytes(utm);
    ASSERT_EQ(utmBytes.size(), 29u);
    // The zone 33 takes four bytes, 00000021, and the designator one, 01. With three doubles that
    // makes 4 + 1 + 24 = 29 bytes; padding before the doubles would make it more.
    EXPECT_EQ(ncHex(utmBytes).substr(0, 10), "0000002101");

    kyAttribute_CartPos cart;
    kyAttribute_DBSize size;
    EXPECT_EQ(lat.getDataSize(nullptr), 24u);
    EXPECT_EQ(cart.getDataSize(nullptr), 24u);
    EXPECT_EQ(utm.getDataSize(nullptr), 29u);
    EXPECT_EQ(size.getDataSize(nullptr), 48u);
    EXPECT_EQ(ncBytes(cart).size(), 24u);
    EXPECT_EQ(ncBytes(size).size(), 48u);
}

TEST(kyNodeConstantsBytes, ShortDataLeavesTheLaterFields)
{
    kyAttribute_DBSize source(1, 2, 3, 4, 5, 6);
    std::vector<unsigned char> bytes = ncBytes(source);
    // Twenty bytes hold two whole doubles (16 bytes) and half of a third.
    bytes.resize(20);

    // The fields expected to be replaced start at -1 and those expected to stay start at -7, so a
    // field that was wrongly zeroed or partly read would show.
    kyAttribute_DBSize target(-1, -1, -7, -7, -7, -7);
    NcInput input(bytes);
    target.read(input.adapter.get());
    EXPECT_EQ(target.minX, 1);
    EXPECT_EQ(target.minY, 2);
    EXPECT_EQ(target.minZ, -7);
    EXPECT_EQ(target.maxZ, -7);
    EXPECT_EQ(input.adapter->length(), 4u) << "a field is read whole or not at all";

    // A dynamic value of 20 data bytes extracts with zeros after minY.
    const kyDynamicType twenty = kyDynamicTypeCustom<NcTwentyBytes>(NcTwentyBytes{bytes});
    EXPECT_EQ(twenty.getDynamicDataSize(), 20u);
    // The same 20 bytes give another result here: read leaves the target's old -7 in place, while
    // extraction has no earlier value to keep, so the missing fields come out as 0.
    const kyAttribute_DBSize extracted = kyDynamicTypeCustom<kyAttribute_DBSize>(twenty).getCustomData();
    EXPECT_EQ(extracted.minX, 1);
    EXPECT_EQ(extracted.minY, 2);
    EXPECT_EQ(extracted.minZ, 0);
    EXPECT_EQ(extracted.maxX, 0);
    EXPECT_EQ(extracted.maxZ, 0);

    // The UTM zone needs four bytes, the designator one.
    kyAttribute_UTMPos utm(7, 9, 1, 2, 3);
    // Three bytes are too few for the zone, which keeps its 7 and consumes nothing. The designator
    // then takes one zero byte and goes from 9 to 0, and the two bytes left are too few for x. A
    // field that does not fit is thus passed over without ending the read.
    NcInput three(std::vector<unsigned char>{0, 0, 0});
    utm.read(three.adapter.get());
    EXPECT_EQ(utm.zone, 7);
    EXPECT_EQ(utm.designator, 0) << "one byte remained after the zone was skipped";
}

// Each value is pushed back and read before the next one, so the queue holds one value at a time.
// The final length of 0 shows that the reads together took exactly the bytes pushed.
TEST(kyNodeConstantsBytes, PushBackThenReadGivesTheValueAgain)
{
    kySerializeAdapterQueue adapter(KY_QUEUE_FIFO);
    // The adapter lives on the stack, so the test holds a reference of its own: a reference taken
    // and released during a call then cannot bring the count to zero and delete it. unrefNoDelete
    // gives this reference up at the end.
    adapter.ref();

    // The negative zone checks the sign, and a designator of 200 does not fit a signed byte, so it
    // returns intact only when treated as unsigned.
    kyAttribute_UTMPos utm(-33, 200, 1.5, -2.25, 1e10);
    utm.pushBack(&adapter);
    kyAttribute_UTMPos utmBack;
    utmBack.read(&adapter);
    EXPECT_EQ(utmBack.zone, -33);
    EXPECT_EQ(utmBack.designator, 200);
    EXPECT_EQ(utmBack.x, 1.5);
    EXPECT_EQ(utmBack.y, -2.25);
    EXPECT_EQ(utmBack.z, 1e10);

    kyAttribute_DBSize size(1, 2, 3, 4, 5, 6);
    size.pushBack(&adapter);
    kyAttribute_DBSize sizeBack;
    sizeBack.read(&adapter);
    EXPECT_EQ(sizeBack.maxX, 4);
    EXPECT_EQ(sizeBack.maxZ, 6);

    kyAttribute_LatPos lat(57.7, 11.97, 3);
    lat.pushBack(&adapter);
    kyAttribute_LatPos latBack;
    latBack.read(&adapter);
    EXPECT_EQ(latBack.latitude, 57.7);
    EXPECT_EQ(latBack.height, 3);
    EXPECT_EQ(adapter.length(), 0u);
    adapter.unrefNoDelete();
}

// The '>' in the struct formats means big-endian with standard sizes and no alignment, so 'iBddd'
// packs to the same 29 bytes as a kyAttribute_UTMPos. Checking against an outside packer catches a
// mistake that our writer and reader would share, such as a swapped byte order.
TEST(kyNodeConstantsBytes, PythonStructAgreesBothWays)
{
    // Python packs values our readers take ...
    const std::string packed = kyTestSupport::commandOutput(
        "python3 -c \"import struct; print(struct.pack('>ddd', 59.5, 17.25, -4.5).hex()); "
        "print(struct.pack('>iBddd', -12, 250, 500000.5, 6400000.25, 10).hex()); "
        "print(struct.pack('>6d', 1, 2, 3, 4, 5, 6.5).hex())\"");
    std::vector<std::vector<unsigned char>> blocks;
    std::vector<unsigned char> block;
    // Turns lines of hex digits into one block per line. A digit pair moves i on by two, once in
    // the body and once in the loop header, while a newline moves it by one and closes the block.
    // The bound i + 1 < size keeps the pair inside the text.
    for (std::size_t i = 0; i + 1 < packed.size(); ++i) {
        if (packed[i] == '\n') {
            blocks.push_back(block);
            block.clear();
            continue;
        }
        block.push_back(static_cast<unsigned char>(std::stoi(packed.substr(i, 2), nullptr, 16)));
        ++i;
    }
    // The output ends in a newline, but the loop stops before the last character, so the third
    // block is still open here and has to be added by hand.
    blocks.push_back(block);
    ASSERT_EQ(blocks.size(), 3u) << packed;

    kyAttribute_LatPos lat;
    NcInput latInput(blocks[0]);
    lat.read(latInput.adapter.get());
    EXPECT_EQ(lat.latitude, 59.5);
    EXPECT_EQ(lat.longitude, 17.25);
    EXPECT_EQ(lat.height, -4.5);
    kyAttribute_UTMPos utm;
    NcInput utmInput(blocks[1]);
    utm.read(utmInput.adapter.get());
    EXPECT_EQ(utm.zone, -12);
    EXPECT_EQ(utm.designator, 250);
    EXPECT_EQ(utm.y, 6400000.25);
    kyAttribute_DBSize size;
    NcInput sizeInput(blocks[2]);
    size.read(sizeInput.adapter.get());
    EXPECT_EQ(size.minX, 1);
    EXPECT_EQ(size.maxZ, 6.5);

    // ... and reads what ours write.
    kyAttribute_UTMPos ours(33, 1, 500.5, 650.25, -10);
    kyAttribute_CartPos cart(1.25, -2, 3e5);
    const std::string unpacked = kyTestSupport::commandOutput(
        "python3 -c \"import struct; print(struct.unpack('>iBddd', bytes.fromhex('" + ncHex(ncBytes(ours)) +
        "'))); print(struct.unpack('>ddd', bytes.fromhex('" + ncHex(ncBytes(cart)) + "')))\"");
    // Python prints integers without a decimal point and floats with one, so the text also shows
    // which fields were packed as integers: 33 and 1 against -10.0.
    EXPECT_EQ(unpacked, "(33, 1, 500.5, 650.25, -10.0)\n(1.25, -2.0, 300000.0)\n");
}

// --- Dynamic values ----------------------------------------------------------------------------

TEST(kyNodeConstantsDynamic, TagsConversionsAndTheFatalText)
{
    // Conversion between the types goes by tag. Constructing a kyDynamicTypeCustom of another type
    // is fatal, while fromDynamic reports a mismatch by returning false and leaves its output
    // alone, which is why ncFields can try one type after another.
    const kyDynamicType size = kyDynamicTypeCustom<kyAttribute_DBSize>(kyAttribute_DBSize(1, 2, 3, 4, 5, 6));
    EXPECT_TRUE(size.is("DBSize"));
    EXPECT_EQ(size.getDynamicDataSize(), 48u);
    EXPECT_EQ(kyTestSupport::fatalText([&] { kyDynamicTypeCustom<kyAttribute_LatPos> wrong(size); }),
              "Can not convert dynamic argument type 'DBSize' to kyDynamicTypeCustom type 'LatPos'!!");

    // Nines stand in every field so that any write by the refused conversion would be seen.
    kyAttribute_LatPos untouched(9, 9, 9);
    EXPECT_FALSE(kyAttribute_LatPos::fromDynamic(size, untouched));
    EXPECT_EQ(untouched.latitude, 9);
    EXPECT_EQ(untouched.height, 9);

    const kyDynamicType lat = kyDynamicTypeCustom<kyAttribute_LatPos>(kyAttribute_LatPos(59.5, 17.25, 2));
    kyAttribute_LatPos out;
    ASSERT_TRUE(kyAttribute_LatPos::fromDynamic(lat, out));
    EXPECT_EQ(out.longitude, 17.25);
    kyAttribute_CartPos cart;
    // LatPos and CartPos both hold three doubles in 24 bytes, so the size could not tell them
    // apart; the tag must.
    EXPECT_FALSE(kyAttribute_CartPos::fromDynamic(lat, cart));
    kyAttribute_UTMPos utm(5, 5, 5, 5, 5);
    EXPECT_FALSE(kyAttribute_UTMPos::fromDynamic(lat, utm));
    EXPECT_EQ(utm.zone, 5);
}

// --- Text forms --------------------------------------------------------------------------------

/// How a text reads: as a value of the type with these fields, or handed to
/// the built-in binding (which refuses these texts: the document fails).
struct TextCase : kyTestSupport::NamedRow
{
    const char* type;
    const char* text;
    // When false, the fields are not looked at.
    bool matches;
    // Sized for the longest type, DBSize. Shorter rows leave the rest at zero, and the test
    // compares only as many as the type has.
    double fields[6];
};

// Inherits the set-up that registers the binding, so every row is read with it in place.
class NodeConstantsText : public NodeConstantsTest, public ::testing::WithParamInterface<TextCase>
{
};

// The numbers of a node constant in the order of its text form. At most one fromDynamic accepts a
// given tag, and an empty result means the value is none of the four types; the tests use it for
// that as well as for comparing. The int zone converts to double without loss.
std::vector<double> ncFields(const kyDynamicType& value)
{
    kyAttribute_LatPos lat;
    if (kyAttribute_LatPos::fromDynamic(value, lat))
        return {lat.latitude, lat.longitude, lat.height};
    kyAttribute_CartPos cart;
    if (kyAttribute_CartPos::fromDynamic(value, cart))
        return {cart.x, cart.y, cart.z};
    kyAttribute_UTMPos utm;
    if (kyAttribute_UTMPos::fromDynamic(value, utm))
        return {static_cast<double>(utm.zone), static_cast<double>(utm.designator), utm.x, utm.y, utm.z};
    kyAttribute_DBSize size;
    if (kyAttribute_DBSize::fromDynamic(value, size))
        return {size.minX, size.minY, size.minZ, size.maxX, size.maxY, size.maxZ};
    return {};
}

TEST_P(NodeConstantsText, ReadsAsTheTableSays)
{
    const TextCase& c = GetParam();
    kyDynamicType value;
    std::string error;
    const bool read = ncRead(ncDocument(c.type, c.text), value, &error);
    // A refused text may fail the whole document or come back as something else. The row fails
    // only when a node constant of the requested type was read. If the read failed, the && stops
    // before the unset value is examined.
    if (!c.matches) {
        EXPECT_FALSE(read && value.is(c.type) && !ncFields(value).empty())
            << "read as a node constant: " << c.text;
        return;
    }
    ASSERT_TRUE(read) << error;
    EXPECT_TRUE(value.is(c.type));
    const std::vector<double> fields = ncFields(value);
    // UTMPos has five fields, DBSize six, and the two position types three.
    const std::size_t count = std::string(c.type) == "UTMPos" ? 5 : std::string(c.type) == "DBSize" ? 6 : 3;
    ASSERT_EQ(fields.size(), count);
    for (std::size_t i = 0; i < count; ++i)
        EXPECT_EQ(fields[i], c.fields[i]) << "field " << i;
}

// Braces hold two or three numbers, a missing third being 0; square brackets hold five or six. One
// space may stand before the opening bracket or after a comma, but two are refused. A space before
// the third comma is accepted for UTMPos and refused for DBSize. Numbers become integers in
// different ways: the zone drops its fraction (33.9 gives 33) and is clamped to the int range
// (99999999999 gives 2147483647), while the designator keeps its low byte (257 - 256 = 1).
const TextCase kTextCases[] = {
    {{"LatPosTwoNumbers"}, "LatPos", " {1.5, 2}", true, {1.5, 2, 0}},
    {{"CartPosTwoNumbers"}, "CartPos", " {1.5, 2}", true, {1.5, 2, 0}},
    {{"LatPosAsWritten"}, "LatPos", " {57.7,11.97,0} ", true, {57.7, 11.97, 0}},
    {{"CartPosThree"}, "CartPos", "{-1e3,2.5,+3}", true, {-1000, 2.5, 3}},
    {{"UTMPosFromBraces"}, "UTMPos", " {1,2,3}", false, {}},
    {{"UTMPosFive"}, "UTMPos", " [33, 1, 500.5, 650.25, 10]", true, {33, 1, 500.5, 650.25, 10}},
    {{"UTMPosTruncated"}, "UTMPos", " [33.9, 257, 0, 0, 0]", true, {33, 1, 0, 0, 0}},
    {{"UTMPosDecimals"}, "UTMPos", " [33.000000,1,500000,6400000,10] ", true, {33, 1, 500000, 6400000, 10}},
    {{"UTMPosSpaceBeforeThirdComma"}, "UTMPos", " [33, 1, 500.5 , 650.25, 10]", true, {33, 1, 500.5, 650.25, 10}},
    {{"UTMPosZoneClamped"}, "UTMPos", "[99999999999,1,0,0,0]", true, {2147483647, 1, 0, 0, 0}},
    {{"UTMPosNegativeZoneClamped"}, "UTMPos", "[-99999999999,1,0,0,0]", true, {-2147483648.0, 1, 0, 0, 0}},
    {{"DBSizeSix"}, "DBSize", " [1, 2, 3, 4, 5, 6]", true, {1, 2, 3, 4, 5, 6}},
    {{"DBSizeSpaceBeforeThirdComma"}, "DBSize", " [1, 2, 3 , 4, 5, 6]", false, {}},
    {{"DBSizeFromBraces"}, "DBSize", " {1,2,3}", false, {}},
    {{"TwoSpacesBeforeTheBracket"}, "LatPos", "  {1,2}", false, {}},
    {{"TwoSpacesAfterTheComma"}, "LatPos", " {1,  2}", false, {}},
    {{"NoList"}, "CartPos", "north", false, {}},
};

// RowName builds the test names from the rows, so a row's name must be unique and made of
// characters GoogleTest allows.
INSTANTIATE_TEST_SUITE_P(kyNodeConstants, NodeConstantsText, ::testing::ValuesIn(kTextCases),
                         kyTestSupport::RowName());

// Checks the exact contents first and then reads the same element back, so a change to the written
// form must stay within what the grammar accepts. The single leading and trailing spaces are part
// of the expected text.
TEST_F(NodeConstantsTest, WritesTheShortFormsEndingInOneSpace)
{
    struct Row
    {
        kyDynamicType value;
        const char* contents;
    };
    const Row rows[] = {
        {kyDynamicTypeCustom<kyAttribute_LatPos>(kyAttribute_LatPos(57.7, 11.97, 0)), " {57.7,11.97,0} "},
        {kyDynamicTypeCustom<kyAttribute_CartPos>(kyAttribute_CartPos(1.5, -2, 1e-3)), " {1.5,-2,0.001} "},
        {kyDynamicTypeCustom<kyAttribute_UTMPos>(kyAttribute_UTMPos(33, 1, 500000, 6400000, 10.25)),
         " [33,1,500000,6400000,10.25] "},
        {kyDynamicTypeCustom<kyAttribute_DBSize>(kyAttribute_DBSize(1, 2, 3, 4.5, 5, 6)), " [1,2,3,4.5,5,6] "},
    };
    for (const Row& row : rows) {
        const std::string element = ncWrite(row.value);
        EXPECT_EQ(ncContents(element), row.contents) << element;
        // A std::string can carry a NUL in its middle, and this search covers the tags as well as
        // the contents.
        EXPECT_EQ(element.find('\0'), std::string::npos) << "no NUL byte in the document";
        kyDynamicType back;
        std::string error;
        ASSERT_TRUE(ncRead("<root>" + element + "</root>", back, &error)) << element << ": " << error;
        // The tag is compared apart from the numbers, since a LatPos and a CartPos with equal
        // fields give equal lists.
        EXPECT_EQ(back.getDynamicType(), row.value.getDynamicType());
        EXPECT_EQ(ncFields(back), ncFields(row.value)) << element;
    }
}

TEST_F(NodeConstantsTest, AnEmptyElementAndOtherValuesGoToTheBuiltInBinding)
{
    // An empty element: the text after it is no part of the value.
    kyDynamicType value;
    std::string error;
    // The text " {1,2}" after the element would be a valid LatPos, so a binding that read on past
    // the empty element would produce one. Either a failed read or a value that is no node
    // constant passes.
    EXPECT_FALSE(ncRead("<root><kyDyn name=\"v\" type=\"LatPos\"/> {1,2}</root>", value, &error) &&
                 !ncFields(value).empty());

    // Values written by the built-in binding (their serial form) read back.
    kyXmlSax::unregisterDynamicTypeInterface(m_manager->getBinding());
    const kyDynamicType lat = kyDynamicTypeCustom<kyAttribute_LatPos>(kyAttribute_LatPos(1, 2, 3));
    const std::string builtinElement = ncWrite(lat);
    // The old manager's binding is no longer registered, so a new manager is needed to register
    // one. Releasing the old one first keeps the two from overlapping in the registry.
    m_manager = nullptr;
    m_manager = new kyNodeConstantsManager();
    // The node constants binding is asked first here and has to pass on a text that is not in its
    // list form.
    ASSERT_TRUE(ncRead("<root>" + builtinElement + "</root>", value, &error)) << builtinElement << ": " << error;
    EXPECT_EQ(ncFields(value), (std::vector<double>{1, 2, 3}));

    // Values of other types are the built-in binding's to write.
    kyRefPointer<kyXmlDynamicTypeInterface_kyNodeConstants> binding = new kyXmlDynamicTypeInterface_kyNodeConstants();
    kyXmlSax writer;
    kyRefPointer<kySerializeAdapterString> adapter = new kySerializeAdapterString();
    writer.setAdapter(adapter.get());
    // The binding is called directly and writes contents alone, so the element around them is
    // opened and closed by hand.
    writer.writeElementStart("kyDyn");
    binding->write(writer, kyDynamicType(2.5));
    writer.writeElementEnd();
    writer.setAdapter(nullptr);
    std::string out;
    while (adapter->length() > 0)
        out += static_cast<char>(adapter->read());
    EXPECT_NE(out.find("2.5"), std::string::npos) << out;
    // Neither kind of opening bracket appears, so the number was not written as a list.
    EXPECT_EQ(out.find_first_of("{["), std::string::npos) << out;
}

// One document with all four types, nested in a container, goes through three readers: xmllint for
// well-formedness, Python for the raw texts and the DOM for the values.
TEST_F(NodeConstantsTest, AWholeDocumentReadsBackThroughTheDomAndOtherReaders)
{
    kyDynamicTypeContainer container;
    container.setAttribute("origin", kyDynamicTypeCustom<kyAttribute_LatPos>(kyAttribute_LatPos(57.7, 11.97, 0)));
    container.setAttribute("centre", kyDynamicTypeCustom<kyAttribute_CartPos>(kyAttribute_CartPos(1, 2, 3)));
    container.setAttribute("utm", kyDynamicTypeCustom<kyAttribute_UTMPos>(kyAttribute_UTMPos(33, 1, 5.5, 6.5, 7)));
    container.setAttribute("extent", kyDynamicTypeCustom<kyAttribute_DBSize>(kyAttribute_DBSize(0, 0, 0, 10, 20, 30)));

    kyXmlSax writer;
    kyRefPointer<kySerializeAdapterString> adapter = new kySerializeAdapterString();
    writer.setAdapter(adapter.get());
    writer.writeXmlHeader();
    writer.writeElementStart("node");
    writer.writeDynamicType(kyDynamicTypeCustom<kyDynamicTypeContainer>(container), "user", "kyDyn");
    writer.writeElementEnd();
    writer.setAdapter(nullptr);
    std::string document;
    while (adapter->length() > 0)
        document += static_cast<char>(adapter->read());

    kyTempDirectory folder;
    const std::string path = folder.path() + "/constants.xml";
    kyWriteWholeFile(path, std::vector<unsigned char>(document.begin(), document.end()));
    EXPECT_EQ(std::system(("xmllint --noout '" + path + "'").c_str()), 0) << document;
    // Sorting makes the expected text independent of the order in which the container writes its
    // attributes, and repr makes the spaces around each list visible. The enclosing container is
    // itself a kyDyn element, of type 'cont', and is filtered out.
    const std::string texts = kyTestSupport::commandOutput(
        "python3 -c \"import xml.etree.ElementTree as E; r=E.parse('" + path +
        "').getroot(); [print(e.get('name'), e.get('type'), repr(e.text)) for e in r.iter('kyDyn') if e.get('type') "
        "!= 'cont']\" | sort");
    EXPECT_EQ(texts, "centre CartPos ' {1,2,3} '\n"
                     "extent DBSize ' [0,0,0,10,20,30] '\n"
                     "origin LatPos ' {57.7,11.97,0} '\n"
                     "utm UTMPos ' [33,1,5.5,6.5,7] '\n");

    kyRefPointer<kyXmlDom> dom = new kyXmlDom();
    dom->useProgress(0);
    // Reads straight from the document string, which must therefore stay alive and unchanged
    // during the read.
    kyRefPointer<kySerializeAdapterMemory> input =
        new kySerializeAdapterMemory(&document[0], static_cast<unsigned int>(document.size()));
    dom->read(input.get());
    ASSERT_FALSE(dom->hasError()) << kyTestSupport::text(dom->getError());
    kyXmlItem* node = static_cast<kyXmlItem*>(dom.get())->findItem("node");
    ASSERT_NE(node, nullptr);
    kyXmlDynamicType* item = nullptr;
    node->resetChildIterator();
    // Keeps the first child that is a dynamic value and passes over any other kind of item.
    while (kyXmlItem* child = node->getNextChild()) {
        if (!item)
            item = dynamic_cast<kyXmlDynamicType*>(child);
    }
    ASSERT_NE(item, nullptr);
    // The DOM holds one value, the container; the four constants are found inside it by the names
    // they were stored under.
    const kyDynamicTypeContainer back = kyDynamicTypeCustom<kyDynamicTypeContainer>(item->getDynamicType());
    EXPECT_EQ(ncFields(back.getAttribute("origin")), (std::vector<double>{57.7, 11.97, 0}));
    EXPECT_EQ(ncFields(back.getAttribute("centre")), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(ncFields(back.getAttribute("utm")), (std::vector<double>{33, 1, 5.5, 6.5, 7}));
    EXPECT_EQ(ncFields(back.getAttribute("extent")), (std::vector<double>{0, 0, 0, 10, 20, 30}));
}

// --- Registration and threads ---------------------------------------------------------------

/// A binding that only marks its place in the registry.
class NcOtherBinding : public kyXmlDynamicTypeInterface
{
public:
    // The test compares only this object's address with what the registry returns, so none of the
    // methods has to do real work.
    kyParseResult read(kyXmlSax&, const kyString&, kyDynamicType&) override { return KY_PARSE_NO_MATCH; }
    void write(kyXmlSax&, const kyDynamicType&) override {}
    int reserved() override { return 0; }
};

TEST(kyNodeConstantsManager, RegistersFourNamesKeepingTakenOnesAndRemovesThemAll)
{
    // An empty name yields the built-in binding, which is also what a name without a binding of
    // its own falls back to. Its address is the expected answer once a name has been released.
    kyXmlDynamicTypeInterface* builtin = kyXmlSax::getDynamicTypeInterface(kyString());
    kyRefPointer<NcOtherBinding> other = new NcOtherBinding();
    // Taken before the manager is created, so that the manager meets a name already in use.
    ASSERT_TRUE(kyXmlSax::registerDynamicTypeInterface("CartPos", other.get(), false));
    {
        // The inner block ends the manager's life before the checks that follow, which show that
        // it released its three names and left CartPos to the other binding.
        kyRefPointer<kyNodeConstantsManager> manager = new kyNodeConstantsManager();
        kyXmlDynamicTypeInterface* binding = manager->getBinding();
        EXPECT_EQ(kyXmlSax::getDynamicTypeInterface("LatPos"), binding);
        EXPECT_EQ(kyXmlSax::getDynamicTypeInterface("DBSize"), binding);
        EXPECT_EQ(kyXmlSax::getDynamicTypeInterface("UTMPos"), binding);
        EXPECT_EQ(kyXmlSax::getDynamicTypeInterface("CartPos"), other.get()) << "a taken name keeps its binding";
    }
    for (const char* name : {"LatPos", "DBSize", "UTMPos"})
        EXPECT_EQ(kyXmlSax::getDynamicTypeInterface(name), builtin) << name;
    EXPECT_EQ(kyXmlSax::getDynamicTypeInterface("CartPos"), other.get());
    // The registry outlasts the test, so leaving this binding in place would keep CartPos from the
    // managers of later tests.
    kyXmlSax::unregisterDynamicTypeInterface(other.get());
    EXPECT_EQ(kyXmlSax::getDynamicTypeInterface("CartPos"), builtin);
}

TEST(kyNodeConstantsGrammar, TheRuleTextIsCompiledWhole)
{
    // The length is pinned, so an edit to the rule text has to change this number too.
    EXPECT_EQ(kyNodeConstants::grammarLength(), 673u);
    kyNodeConstants parser;
    // A rule that failed to compile, or was lost from the text, would come back empty.
    for (const char* rule : {"vec6", "vec5", "vec3", "vec2", "main"})
        EXPECT_FALSE(parser.getCompiledRule(rule).isEmpty()) << rule;
}

// The four threads share the one registered binding, while each ncRead has its own reader and
// adapter. Equal results in all rounds require that the binding keeps no state of one read where
// another can disturb it.
TEST_F(NodeConstantsTest, ReadersOnFourThreadsAtOnce)
{
    const std::string documents[4] = {
        ncDocument("LatPos", " {57.7,11.97,0} "), ncDocument("CartPos", "{1,2}"),
        ncDocument("UTMPos", "[33,1,500000,6400000,10]"), ncDocument("DBSize", "[1,2,3,4,5,6]")};
    const std::size_t counts[4] = {3, 3, 5, 6};
    // Sized before the threads start and never resized; each thread increments only its own
    // element, so no lock is needed.
    std::vector<int> good(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while earlier threads run; everything
        // else is shared by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 25; ++round) {
                kyDynamicType value;
                // The index rotates, so thread 1 reads documents 1, 2, 3, 0 and so on. Every
                // thread meets all four types, and the field count tells whether a value came from
                // the right kind of document.
                if (ncRead(documents[(t + round) % 4], value) && ncFields(value).size() == counts[(t + round) % 4])
                    ++good[t];
            }
        });
    }
    // Joining comes before the comparison, so all increments are finished and visible when good is
    // read.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(good, (std::vector<int>{25, 25, 25, 25}));
}

} // namespace
