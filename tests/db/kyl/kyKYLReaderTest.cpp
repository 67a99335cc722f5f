// The kyl reader's value parsers (attribute texts and element contents)
// and its id table.

#include "kyKYLReader.h"

#include "kySerializeAdapterMemory.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

/// A reader positioned at the start of contents, as a handler finds it.
struct KrContents
{
    // The adapter is built on a pointer into this string. Members are destroyed in reverse order
    // of declaration, so bytes must stay first: it then outlives both the adapter and the reader.
    std::string bytes;
    kyRefPointer<kySerializeAdapterMemory> adapter;
    kyKYLReader reader;
    explicit KrContents(const std::string& text) : bytes(text)
    {
        // The size leaves out the string's terminating null, so the input ends exactly with the
        // last character of the text.
        adapter = new kySerializeAdapterMemory(bytes.data(), static_cast<unsigned int>(bytes.size()));
        reader.useProgress(0);
        reader.setAdapter(adapter.get());
    }
    // The body runs before any member is destroyed, so the reader lets go of the adapter while
    // both still exist.
    ~KrContents() { reader.setAdapter(nullptr); }
};

/// One attribute text, the parse's result and what it leaves.
struct KrTextCase : kyTestSupport::NamedRow
{
    const char* text;
    kyParseResult result;
    // Compared on every row, so a row that parses or does not match must leave no value error
    // behind.
    const char* error; ///< the value parser's error, "" when none
    // Left empty in failing rows, because the tests read the current vector only after
    // KY_PARSE_OK.
    std::vector<float> values;
};

// Without an opening brace the text is no match and sets no error; once the brace is read, any
// departure is an error that names the first piece not found. Thus "{1,2,3,4}" reports the closing
// brace, since a comma stands where it is expected. Spaces may follow a number or a comma but not
// the brace, and line ends are accepted only before it. The inner braces that open each row fill
// the NamedRow base.
const KrTextCase kKrVec3Cases[] = {
    {{"Plain"}, "{1,2,3}", KY_PARSE_OK, "", {1, 2, 3}},
    {{"SpacesAfterNumbersAndCommas"}, "{1, 2 ,3 }", KY_PARSE_OK, "", {1, 2, 3}},
    {{"LineEndsBefore"}, "\n\t {-1.5,2e2,+3}", KY_PARSE_OK, "", {-1.5f, 200, 3}},
    {{"SpaceAfterBrace"}, "{ 1,2,3}", KY_PARSE_ERROR, "Missing number in Vec3", {}},
    {{"Parentheses"}, "(1,2,3)", KY_PARSE_NO_MATCH, "", {}},
    {{"Empty"}, "", KY_PARSE_NO_MATCH, "", {}},
    {{"NoFirstComma"}, "{1 2,3}", KY_PARSE_ERROR, "Missing ',' in Vec3", {}},
    {{"NoSecondNumber"}, "{1,,3}", KY_PARSE_ERROR, "Missing second number in Vec3", {}},
    {{"NoSecondComma"}, "{1,2}", KY_PARSE_ERROR, "Missing second ',' in Vec3", {}},
    {{"NoThirdNumber"}, "{1,2,x}", KY_PARSE_ERROR, "Missing third number in Vec3", {}},
    {{"NoBrace"}, "{1,2,3,4}", KY_PARSE_ERROR, "Missing '}' in Vec3", {}},
    {{"LineEndInside"}, "{1,\n2,3}", KY_PARSE_ERROR, "Missing second number in Vec3", {}},
};

class kyKYLReaderVec3 : public ::testing::TestWithParam<KrTextCase>
{
};

TEST_P(kyKYLReaderVec3, ParsesAttributeText)
{
    const KrTextCase& c = GetParam();
    // No adapter is set, as the value parsers work on the string they are given and not on the
    // reader's input.
    kyKYLReader reader;
    EXPECT_EQ(reader.parseVec3(kyString(c.text)), c.result);
    EXPECT_EQ(kyTestSupport::text(reader.getValueError()), c.error);
    if (c.result == KY_PARSE_OK) {
        const kyVec3& v = reader.getCurrentVec3();
        EXPECT_EQ((std::vector<float>{v.x, v.y, v.z}), c.values);
    }
    // The reader's own error is the handler's business.
    EXPECT_FALSE(reader.hasError());
}

INSTANTIATE_TEST_SUITE_P(Table, kyKYLReaderVec3, ::testing::ValuesIn(kKrVec3Cases), kyTestSupport::RowName());

// A shorter vector is not accepted as a Vec4: in "{1,2,3}" the brace stands where the third comma
// is due, and that comma is what the error names.
const KrTextCase kKrVec4Cases[] = {
    {{"Plain"}, "{1,2,3,4}", KY_PARSE_OK, "", {1, 2, 3, 4}},
    {{"NoThirdComma"}, "{1,2,3}", KY_PARSE_ERROR, "Missing third ',' in Vec4", {}},
    {{"NoFourthNumber"}, "{1,2,3,}", KY_PARSE_ERROR, "Missing fourth number in Vec4", {}},
    {{"NoBrace"}, "{1,2,3,4", KY_PARSE_ERROR, "Missing '}' in Vec4", {}},
};

class kyKYLReaderVec4 : public ::testing::TestWithParam<KrTextCase>
{
};

TEST_P(kyKYLReaderVec4, ParsesAttributeText)
{
    const KrTextCase& c = GetParam();
    kyKYLReader reader;
    EXPECT_EQ(reader.parseVec4(kyString(c.text)), c.result);
    EXPECT_EQ(kyTestSupport::text(reader.getValueError()), c.error);
    if (c.result == KY_PARSE_OK) {
        const kyVec4& v = reader.getCurrentVec4();
        EXPECT_EQ((std::vector<float>{v[0], v[1], v[2], v[3]}), c.values);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, kyKYLReaderVec4, ::testing::ValuesIn(kKrVec4Cases), kyTestSupport::RowName());

// Set r, number c lands at storage index 4c + r; the last set stays in the
// current Vec4.
TEST(kyKYLReader, Matrix4SetsFillOnePlaceInEachGroupOfFour)
{
    kyKYLReader reader;
    // The sets are parted by nothing, a space and a tab in turn, and all three forms must be
    // accepted.
    ASSERT_EQ(reader.parseMatrix4("[[1,2,3,4][5,6,7,8] [9,10,11,12]\t[13,14,15,16]]"), KY_PARSE_OK);
    std::vector<float> stored;
    for (unsigned int i = 0; i < 16; ++i)
        stored.push_back(reader.getCurrentMatrix4()[i]);
    // For example 7 is number c = 2 of set r = 1, so it is found at index 4 * 2 + 1 = 9.
    EXPECT_EQ(stored, (std::vector<float>{1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 4, 8, 12, 16}));
    const kyVec4& last = reader.getCurrentVec4();
    EXPECT_EQ((std::vector<float>{last[0], last[1], last[2], last[3]}), (std::vector<float>{13, 14, 15, 16}));
    // Unlike the brace of a Vec3, the bracket of a set may be followed by a space; spaces before
    // the closing brackets are accepted too.
    EXPECT_EQ(reader.parseMatrix4("[[ 1, 2, 3, 4 ][5,6,7,8][9,10,11,12][13,14,15,16] ]"), KY_PARSE_OK);
}

// Sets are counted from 1 in the errors. A set that is present but broken gives the same error as
// one that is absent, so the caller learns which set failed but not which number or comma in it.
const KrTextCase kKrMatrixCases[] = {
    {{"NotAMatrix"}, "{1,2}", KY_PARSE_NO_MATCH, "", {}},
    {{"FirstSetBroken"}, "[[1,2,3][5,6,7,8][9,10,11,12][13,14,15,16]]", KY_PARSE_ERROR, "Missing set 1 in Matrix4", {}},
    {{"ThirdSetMissing"}, "[[1,2,3,4][5,6,7,8]]", KY_PARSE_ERROR, "Missing set 3 in Matrix4", {}},
    {{"NoEnd"}, "[[1,2,3,4][5,6,7,8][9,10,11,12][13,14,15,16]", KY_PARSE_ERROR, "Missing end ']' in Matrix44", {}},
    {{"LineEndInsideASet"}, "[[1,\n2,3,4][5,6,7,8][9,10,11,12][13,14,15,16]]", KY_PARSE_ERROR,
     "Missing set 1 in Matrix4", {}},
};

class kyKYLReaderMatrix : public ::testing::TestWithParam<KrTextCase>
{
};

TEST_P(kyKYLReaderMatrix, RefusesBrokenText)
{
    const KrTextCase& c = GetParam();
    kyKYLReader reader;
    EXPECT_EQ(reader.parseMatrix4(kyString(c.text)), c.result);
    EXPECT_EQ(kyTestSupport::text(reader.getValueError()), c.error);
}

INSTANTIATE_TEST_SUITE_P(Table, kyKYLReaderMatrix, ::testing::ValuesIn(kKrMatrixCases), kyTestSupport::RowName());

TEST(kyKYLReader, DoubleXYZKeepsDoublePrecision)
{
    kyKYLReader reader;
    // A float would lose these values: near 6378137 its steps are 0.5 wide, and 1e-300 would
    // become zero. The comparisons are exact, so the parser must arrive at the same double as the
    // compiler does for the literal.
    ASSERT_EQ(reader.parseDoubleXYZ("{6378137.123456789,-0.1,1e-300}"), KY_PARSE_OK);
    EXPECT_EQ(reader.getCurrentDoubleXYZ().x, 6378137.123456789);
    EXPECT_EQ(reader.getCurrentDoubleXYZ().y, -0.1);
    EXPECT_EQ(reader.getCurrentDoubleXYZ().z, 1e-300);
}

/// Contents, the list read from them, the result and the reader's error.
struct KrListCase : kyTestSupport::NamedRow
{
    const char* contents;
    kyParseResult result;
    const char* error;
    // Compared on failing rows as well, since the numbers read before an error stay in the array.
    std::vector<double> values;
};

// White space is judged differently here than in the attribute texts: a line end may stand before
// a comma, but a space after the comma is an error. A number with no comma after it ends the list
// with success, as before "</x>", while contents that begin with no number at all are no match.
const KrListCase kKrFloatCases[] = {
    {{"Plain"}, "1,2,3", KY_PARSE_OK, "", {1, 2, 3}},
    {{"LineEndBeforeComma"}, "1\n,2", KY_PARSE_OK, "", {1, 2}},
    {{"SpaceAfterComma"}, "1, 2", KY_PARSE_ERROR, "Missing number after ','", {1}},
    {{"LeadingWhiteSpace"}, "\n  0.5 ,-2e1</x>", KY_PARSE_OK, "", {0.5, -20}},
    {{"NoNumber"}, "<x/>", KY_PARSE_NO_MATCH, "", {}},
};

class kyKYLReaderFloatList : public ::testing::TestWithParam<KrListCase>
{
};

TEST_P(kyKYLReaderFloatList, ReadsContents)
{
    const KrListCase& c = GetParam();
    KrContents input(c.contents);
    // The argument is only a count hint. Ten is more than any row holds, and the array must still
    // end up with the size of the contents.
    EXPECT_EQ(input.reader.readFloatArray(10), c.result);
    // The list readers report through the reader's own error, not through the value error that the
    // attribute parsers set.
    EXPECT_EQ(kyTestSupport::text(input.reader.getError()), c.error);
    std::vector<double> got;
    for (unsigned int i = 0; i < input.reader.getCurrentFloatArray().getSize(); ++i)
        got.push_back(input.reader.getCurrentFloatArray()[i]);
    EXPECT_EQ(got, c.values);
}

INSTANTIATE_TEST_SUITE_P(Table, kyKYLReaderFloatList, ::testing::ValuesIn(kKrFloatCases), kyTestSupport::RowName());

TEST(kyKYLReader, ListReadersLeaveTheRestOfTheContents)
{
    KrContents input("1,2,3 </end>");
    ASSERT_EQ(input.reader.readIntArray(3), KY_PARSE_OK);
    EXPECT_EQ(input.reader.getCurrentIntArray().getSize(), 3u);
    // The reader goes on where the list ended.
    input.reader.skipAllWS();
    EXPECT_EQ(input.reader.getNextToken(1), '<');
}

TEST(kyKYLReader, UnsignedListRefusesANegativeNumberAfterTheOnesBefore)
{
    // The 4 is stored before the minus sign is met, so the call fails and yet leaves an array of
    // one element.
    KrContents input("4,-1");
    EXPECT_EQ(input.reader.readULongArray(2), KY_PARSE_ERROR);
    EXPECT_EQ(kyTestSupport::text(input.reader.getError()), "Expected non signed ULong");
    ASSERT_EQ(input.reader.getCurrentULongArray().getSize(), 1u);
    EXPECT_EQ(input.reader.getCurrentULongArray()[0], 4u);

    // 4294967295 is the largest 32-bit unsigned value, which a parse through a signed 32-bit
    // number could not hold.
    KrContents good("0,4294967295");
    ASSERT_EQ(good.reader.readULongArray(2), KY_PARSE_OK);
    EXPECT_EQ(good.reader.getCurrentULongArray()[1], 4294967295u);
}

// A count hint larger than the input reserves no more than the input holds.
TEST(kyKYLReader, CountHintReservesAtMostWhatTheInputHolds)
{
    KrContents input("1,2");
    // Taken at its word, this hint would ask for almost 16 GiB of floats for an input of three
    // bytes.
    ASSERT_EQ(input.reader.readFloatArray(0xFFFFFFF0u), KY_PARSE_OK);
    // The limit is loose on purpose of the growth policy: it rules out a reservation by the hint
    // without fixing the exact capacity.
    EXPECT_LE(input.reader.getCurrentFloatArray().getCapacity(), 100u);
    EXPECT_EQ(input.reader.getCurrentFloatArray().getSize(), 2u);
}

TEST(kyKYLReader, WeightsAndVectorListsReadUntilAnItemDoesNotMatch)
{
    // Each pair in the text is index first and weight second, the reverse of the kyWeightValue
    // arguments, so "[0,0.5]" becomes kyWeightValue(0.5f, 0). An empty pair of braces still counts
    // as an item, and the hint of 1 does not stop the reader from taking all three.
    KrContents weights("{[0,0.5] [1,0.5]}\n{}\n{[3 , 1]}<end/>");
    ASSERT_EQ(weights.reader.readWeightArray(1), KY_PARSE_OK);
    const kyDynamicArray<kyWeight>& list = weights.reader.getCurrentWeightArray();
    ASSERT_EQ(list.getSize(), 3u);
    kyWeight first = list[0], last = list[2];
    ASSERT_EQ(first.getSize(), 2u);
    EXPECT_EQ(first[0], kyWeightValue(0.5f, 0));
    EXPECT_EQ(first[1], kyWeightValue(0.5f, 1));
    EXPECT_EQ(list[1].getSize(), 0u);
    EXPECT_EQ(last[0], kyWeightValue(1.0f, 3));

    // Once an item has begun, a fault inside it is an error and does not quietly end the list.
    KrContents broken("{[0,0.5] [1 0.5]}");
    EXPECT_EQ(broken.reader.readWeightArray(1), KY_PARSE_ERROR);
    EXPECT_EQ(kyTestSupport::text(broken.reader.getError()), "Missing ',' in WeightValue");

    KrContents unclosed("{[0,0.5] x");
    EXPECT_EQ(unclosed.reader.readWeightArray(1), KY_PARSE_ERROR);
    EXPECT_EQ(kyTestSupport::text(unclosed.reader.getError()), "Missing '}' in WeightValue Array");

    KrContents vectors("{1,2}\n{3,4} x");
    ASSERT_EQ(vectors.reader.readVec2Array(0), KY_PARSE_OK);
    ASSERT_EQ(vectors.reader.getCurrentVec2Array().getSize(), 2u);
    EXPECT_EQ(vectors.reader.getCurrentVec2Array()[1].y, 4.0f);

    // No item at all is a success with an empty array here, whereas the float list answers
    // KY_PARSE_NO_MATCH.
    KrContents none("x");
    EXPECT_EQ(none.reader.readVec3Array(5), KY_PARSE_OK);
    EXPECT_EQ(none.reader.getCurrentVec3Array().getSize(), 0u);

    // The second vector opens with a brace and so counts as begun; the text of the Vec4 parser's
    // error is passed on to the reader's own error.
    KrContents badVector("{1,2,3,4}{1,2,3");
    EXPECT_EQ(badVector.reader.readVec4Array(2), KY_PARSE_ERROR);
    EXPECT_EQ(kyTestSupport::text(badVector.reader.getError()), "Missing third ',' in Vec4");
}

TEST(kyKYLReader, IdTableEntersEachIdOnce)
{
    kyKYLReader reader;
    kyRefPointer<kyNode> a = new kyNode();
    kyRefPointer<kyNode> b = new kyNode();
    EXPECT_EQ(reader.getReference(7), nullptr);
    EXPECT_TRUE(reader.registerReference(7, a.get()));
    // A second node under a known id is refused and the first entry stays, as the lookup below
    // confirms.
    EXPECT_FALSE(reader.registerReference(7, b.get()));
    EXPECT_EQ(reader.getReference(7), a.get());
    // The table holds a reference until the scene is taken.
    EXPECT_EQ(a->getRef(), 2u);
    // Nothing was read, so there is no scene to hand out, but the call still empties the table and
    // releases its reference to the node.
    EXPECT_EQ(reader.getNode(), nullptr);
    EXPECT_EQ(reader.getReference(7), nullptr);
    EXPECT_EQ(a->getRef(), 1u);

    kyRefPointer<kyReference> holder;
    // An element name without a reader class is an error, not a mere mismatch, and the name is put
    // into the message.
    EXPECT_EQ(reader.readNodeData("noSuchElement", holder), KY_PARSE_ERROR);
    EXPECT_EQ(kyTestSupport::text(reader.getError()), "Missing KYL Reader class noSuchElement");
}

} // namespace
