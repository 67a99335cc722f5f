/*
 * Pins down the byte form of a kyDistAttribute, its name followed by its value, by storing it and
 * by restoring it from given bytes. A name travels either as zero-terminated text or, for
 * identifiers shared between processes, as a marker byte with a 16-bit index, and restoring
 * accepts the index of a local identifier too. Other tests cut the input short and expect an error
 * result instead of an exception, and check that copies are independent.
 */
#include "kyDistAttribute.h"
#include "kyDistBuiltInNames.h"
#include "kyDistTestSupport.h"
#include "kyTestSupport.h"
#include "kyUniqueString.h"

#include <gtest/gtest.h>

#include <string>

namespace {

typedef kyDistTestSupport::Bytes AttributeBytes;

/// The value every row carries, and its bytes as the base library writes them.
kyDynamicType rowValue()
{
    return kyDynamicType(2.5);
}

// Taken from the base library instead of being spelled out, so the rows test only the form of the
// name and that the value follows it.
AttributeBytes rowValueBytes()
{
    kyDynamicType value = rowValue();
    return kyTestSupport::written(value);
}

/// The name as a row asks for it: plain text, or interned (bound to the
/// identifier the table already has for it, or to a new one).
kyString rowName(const char* text, bool interned)
{
    kyString name(text);
    if (interned)
        name.makeUnique(0);
    return name;
}

// nameBytes covers the name alone; the test appends the bytes of rowValue. readBackID can differ
// from the identifier the name had when stored: a locally interned name goes out as text and comes
// back with 0.
struct NameFormCase : kyTestSupport::NamedRow
{
    const char* text;
    bool interned;
    AttributeBytes nameBytes;
    unsigned short readBackID; ///< the identifier of the name read back, 0 for plain text
};

// An interned name is 0xFC and a 16-bit index, low byte first, where the index is the identifier
// minus 1. Text that itself starts with 0xFC is written as FC FF FF FC and then the rest, so index
// FFFF is taken by this escape. The literal "\xFC" "ab" is in two pieces because the hex escape
// would otherwise swallow a and b as further digits.
const NameFormCase kNameFormCases[] = {
    {"Plain", "speed", false, {'s', 'p', 'e', 'e', 'd', 0}, 0},
    {"Empty", "", false, {0}, 0},
    {"EscapedFirstByte", "\xFC" "ab", false, {0xFC, 0xFF, 0xFF, 0xFC, 'a', 'b', 0}, 0},
    // Identifier 1 ("str") is stored as index 0.
    {"ReservedDynamicText", "str", true, {0xFC, 0x00, 0x00}, KY_DYN_ID_STR},
    {"DistributionName", "kyDistSession", true, {0xFC, KY_DIST_ID_SESSION - 1, 0x00}, KY_DIST_ID_SESSION},
    // Identifiers handed out per process travel as text.
    {"LocallyInterned", "kyDistAttributeTest local name", true,
     {'k', 'y', 'D', 'i', 's', 't', 'A', 't', 't', 'r', 'i', 'b', 'u', 't', 'e', 'T', 'e', 's', 't', ' ',
      'l', 'o', 'c', 'a', 'l', ' ', 'n', 'a', 'm', 'e', 0},
     0},
    {"LocallyInternedEscaped", "\xFC kyDistAttributeTest", true,
     {0xFC, 0xFF, 0xFF, 0xFC, ' ', 'k', 'y', 'D', 'i', 's', 't', 'A', 't', 't', 'r', 'i', 'b', 'u', 't', 'e', 'T',
      'e', 's', 't', 0},
     0},
};

class kyDistAttributeNameForm : public ::testing::TestWithParam<NameFormCase>
{
};

TEST_P(kyDistAttributeNameForm, StoresReadsAndSizes)
{
    const NameFormCase& c = GetParam();
    const kyString name = rowName(c.text, c.interned);
    const kyDistAttribute attribute(name, rowValue());
    const AttributeBytes expected = kyDistTestSupport::cat({c.nameBytes, rowValueBytes()});

    EXPECT_EQ(kyDistTestSupport::hex(kyDistTestSupport::stored(attribute)), kyDistTestSupport::hex(expected));
    // The size has to allow for the escape and the short interned form: 0xFC followed by "ab"
    // takes 7 bytes instead of the 4 of its characters and terminator, while "kyDistSession" takes
    // 3.
    EXPECT_EQ(attribute.getDataSize(), expected.size()) << "the size of what store writes";

    // Starts out with another name and a text value, so anything that restore fails to replace
    // shows up in the checks below.
    kyDistAttribute read(kyString("old"), kyDynamicType(kyString("old")));
    const kyDistTestSupport::Restored result = kyDistTestSupport::restoreFrom(read, expected);
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.left, 0u);
    EXPECT_EQ(kyTestSupport::text(read.getName()), c.text);
    EXPECT_EQ(read.getName().getUniqueID(), c.readBackID);
    EXPECT_EQ(read.getValue(), rowValue());

    // The same through an adapter without a direct window (pushed-back first byte).
    kyTestSupport::ByteStream stream(expected);
    kyDistAttribute streamed;
    EXPECT_TRUE(streamed.restore(&stream));
    EXPECT_EQ(kyTestSupport::text(streamed.getName()), c.text);
    // An empty stream shows that restore took all of the attribute's bytes, including the first
    // one, which it needs to tell the two name forms apart.
    EXPECT_EQ(stream.length(), 0u);
}

INSTANTIATE_TEST_SUITE_P(kyDistAttribute, kyDistAttributeNameForm, ::testing::ValuesIn(kNameFormCases),
                         kyTestSupport::RowName());

TEST(kyDistAttribute, ReadsEveryInternedIdentifier)
{
    // Any bound identifier reads as its local text, shared or not.
    kyString local("kyDistAttributeTest bound locally");
    ASSERT_TRUE(local.makeUnique(0));
    // Storing this name would write text, so the index form is built by hand. Identifier 300, for
    // instance, gives index 299, which is 0x012B, and the bytes FC 2B 01.
    const unsigned int index = local.getUniqueID() - 1u;
    kyDistAttribute read;
    kyDistTestSupport::Restored result = kyDistTestSupport::restoreFrom(
        read, kyDistTestSupport::cat({{0xFC, static_cast<unsigned char>(index), static_cast<unsigned char>(index >> 8)},
                                      rowValueBytes()}));
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_EQ(kyTestSupport::text(read.getName()), "kyDistAttributeTest bound locally");
    EXPECT_EQ(read.getName().getUniqueID(), local.getUniqueID());

    // An unbound identifier (65535 is stored as FE FF) reads as the
    // placeholder text and stays unbound.
    ASSERT_TRUE(kyUniqueString::isFreeId(65535));
    // read still holds the local name from above, so the placeholder text can only come from this
    // call.
    result = kyDistTestSupport::restoreFrom(read, kyDistTestSupport::cat({{0xFC, 0xFE, 0xFF}, rowValueBytes()}));
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_EQ(kyTestSupport::text(read.getName()), "Unique(65535)");
    EXPECT_FALSE(read.getName().isUnique());
    EXPECT_TRUE(kyUniqueString::isFreeId(65535)) << "outside data binds no identifier";
}

TEST(kyDistAttribute, SharedNamesAreBoundAtLoad)
{
    // The position in the array is the identifier minus KY_DIST_ID_EVENT, so the seven names must
    // stay in identifier order and reach KY_DIST_ID_DEBUG_CLIENT without a gap.
    const char* const names[] = {"kyDistEvent",    "kyDistObject",  "kyDistManager", "kyDistInstanceID",
                                 "kyDistClientID", "kyDistSession", "DebugClient"};
    for (unsigned short id = KY_DIST_ID_EVENT; id <= KY_DIST_ID_DEBUG_CLIENT; ++id) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(kyUniqueString::isFreeId(id));
        EXPECT_STREQ(kyUniqueString(id).getString(), names[id - KY_DIST_ID_EVENT]);
        EXPECT_STREQ(kyDistGetBuiltInName(id), names[id - KY_DIST_ID_EVENT]);
        EXPECT_TRUE(kyDistIsSharedUniqueID(id));
    }
    EXPECT_TRUE(kyDistIsSharedUniqueID(KY_DYN_ID_STR));
    EXPECT_FALSE(kyDistIsSharedUniqueID(0));
    EXPECT_FALSE(kyDistIsSharedUniqueID(KY_DYN_ID_MISSING_IDENTIFIER + 1));
    EXPECT_FALSE(kyDistIsSharedUniqueID(500));
    EXPECT_EQ(kyDistGetBuiltInName(97), nullptr);
}

struct TruncatedCase : kyTestSupport::NamedRow
{
    AttributeBytes bytes;
    const char* error;
};

// The error tells which read ran dry: the first byte of the name, the two index bytes after 0xFC
// with only one present, or, with one message for both, the value after a complete name and the
// terminator of a text name.
const TruncatedCase kTruncatedCases[] = {
    {"Nothing", {}, "Failed to read kySerializeBinary (1) bytes"},
    {"InsideInternedName", {0xFC, 0x00}, "Failed to read kySerializeBinary (2) bytes"},
    {"AfterTheName", {'a', 0}, "Memory Adapter read beyond end"},
    {"NameWithoutEnd", {'a', 'b'}, "Memory Adapter read beyond end"},
};

class kyDistAttributeTruncated : public ::testing::TestWithParam<TruncatedCase>
{
};

TEST_P(kyDistAttributeTruncated, FailsWithTheAdaptersError)
{
    const TruncatedCase& c = GetParam();
    kyDistAttribute read;
    const kyDistTestSupport::Restored result = kyDistTestSupport::restoreFrom(read, c.bytes);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, c.error);
}

INSTANTIATE_TEST_SUITE_P(kyDistAttribute, kyDistAttributeTruncated, ::testing::ValuesIn(kTruncatedCases),
                         kyTestSupport::RowName());

TEST(kyDistAttribute, EveryCutOfAStoredAttributeFailsWithoutThrowing)
{
    const kyDistAttribute attribute(kyString("\xFC" "name"), kyDynamicType(kyString("a longer text value")));
    const AttributeBytes whole = kyDistTestSupport::stored(attribute);
    // Tries each proper prefix, from empty to one byte short. The name is stored as the nine bytes
    // FC FF FF FC n a m e 0, so a length of 2 cuts inside the escape, 6 inside the text, and 9
    // right before the value.
    for (std::size_t n = 0; n < whole.size(); ++n) {
        SCOPED_TRACE(n);
        kyDistAttribute read;
        const kyDistTestSupport::Restored result =
            kyDistTestSupport::restoreFrom(read, AttributeBytes(whole.begin(), whole.begin() + n));
        EXPECT_FALSE(result.ok);
        EXPECT_FALSE(result.error.empty());
    }
}

TEST(kyDistAttribute, CopiesAndAssignment)
{
    const kyDistAttribute source(kyString("a"), kyDynamicType(1.0));
    kyDistAttribute copy(source);
    EXPECT_EQ(kyTestSupport::text(copy.getName()), "a");
    EXPECT_EQ(copy.getValue(), kyDynamicType(1.0));
    kyDistAttribute named(kyString("b"));
    // A name given without a value leaves the value void, not zero or an empty text.
    EXPECT_TRUE(named.getValue().is(kyDynTagVoid));
    named = source;
    EXPECT_EQ(kyTestSupport::text(named.getName()), "a");
    // named took its value from source just before, so a value shared between them would make this
    // change visible in source.
    named.setValue(kyDynamicType(kyString("x")));
    EXPECT_EQ(source.getValue(), kyDynamicType(1.0)) << "copies own their values";
}

} // namespace
