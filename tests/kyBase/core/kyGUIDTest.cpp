/*
 * Tests GUIDs as text, as integer words, as stream bytes and as generated values, then the
 * reference-counted dictionary that maps GUIDs to texts. The same 16 bytes are seen in two orders:
 * the word views follow little-endian memory, while the stream puts the number fields high byte
 * first. The dictionary tests go from plain lookup through the shared registry and the stream form
 * to cut-off input and use by several threads. The registry outlives a single test, so whatever a
 * test adds to it must be removed again before it ends.
 */
#include "kyGUID.h"
#include "kyMessageCapture.h"
#include "kyRefPointer.h"
#include "kySerializeAdapterQueue.h"
#include "kyTestSupport.h"
#include "kyThread.h"
#include "kyThreadDeallocator.h"
#include "kyTime.h"
#include "kyByteTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// A version-1 GUID whose expected values were made with Python's uuid module:
//   t = int((1797120000.25 + 12219292800) * 10**7)
//   uuid.UUID(fields=(t & 0xffffffff, (t >> 32) & 0xffff, ((t >> 48) & 0xfff) | 0x1000,
//                     0x92, 0x34, 0x0a1b2c3d4e5f))
// str() gives 23d765a0-f688-11f1-9234-0a1b2c3d4e5f, .bytes.hex() gives
// 23d765a0f68811f192340a1b2c3d4e5f, .version 1, .clock_seq 0x1234.
const kyGUID kTimeBased(0x23d765a0u, 0xf688, 0x11f1, kyGUIDBytes(0x92, 0x34, 0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f));
// The clock value behind kTimeBased. The quarter second shows that the fraction survives the
// conversion.
const double kTimeBasedSeconds = 1797120000.25;

/// A dictionary hands its texts to the deallocation thread when it goes; like
/// an application at shut-down, each test stops that thread before the
/// process ends.
class kyGuidStringDictTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        kyThreadDeallocator::trigger();
        kyThreadDeallocator::stopDeallocator();
    }
};

// Joins byte runs so that an expected stream can be written field by field.
kyTestSupport::Bytes concat(std::initializer_list<kyTestSupport::Bytes> parts)
{
    kyTestSupport::Bytes out;
    for (const kyTestSupport::Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

TEST(kyGUID, TextFormIsBracedUpperCaseAndParsesBack)
{
    // Records the messages sent while it lives. At the end it must be empty: none of these forms
    // may warn, not even the empty string, which gives the null GUID silently.
    kyMessageCapture capture;
    const kyGUID braced("{01234567-89ab-cdef-0123-456789abcdef}");
    EXPECT_EQ(std::string(braced.asString()), "{01234567-89AB-CDEF-0123-456789ABCDEF}");
    EXPECT_EQ(braced.getConstGUID().Data1, 0x01234567u);
    EXPECT_EQ(braced.getConstGUID().Data2, 0x89ab);
    EXPECT_EQ(braced.getConstGUID().Data3, 0xcdef);
    EXPECT_EQ(braced.getConstGUID().Data4[0], 0x01);
    EXPECT_EQ(braced.getConstGUID().Data4[7], 0xef);

    EXPECT_EQ(kyGUID("01234567-89AB-CDEF-0123-456789ABCDEF"), braced);
    EXPECT_EQ(kyGUID(kyString("{01234567-89AB-CDEF-0123-456789abcdef}")), braced);
    EXPECT_EQ(kyGUID(u"{01234567-89ab-cdef-0123-456789abcdef}"), braced);
    EXPECT_EQ(kyGUID(L"01234567-89ab-cdef-0123-456789abcdef"), braced);
    // An explicit length stops there: the rest of the buffer is not read.
    EXPECT_EQ(kyGUID("01234567-89AB-CDEF-0123-456789ABCDEFtrailing", 36), braced);
    EXPECT_EQ(kyGUID(kyString(kTimeBased.asString())), kTimeBased);

    EXPECT_EQ(std::string(kyGUID().asString()), "{00000000-0000-0000-0000-000000000000}");
    EXPECT_TRUE(kyGUID().isNull());
    EXPECT_TRUE(kyGUID(kyString()).isNull());
    EXPECT_TRUE(capture.lines().empty());
}

struct MalformedCase : kyTestSupport::NamedRow
{
    const char* text;
    const char* message;
};

// Question marks in the message show which group failed. The clock sequence and the node are
// reported together, so a bad digit in either marks both. A wrong length, brace or dash marks no
// group. The last question mark is escaped because two of them before a dash form a trigraph,
// which would turn into a tilde.
const MalformedCase kMalformedCases[] = {
    {"ClosingBraceMissing", "{01234567-89AB-CDEF-0123-456789ABCDEF",
        "Malformed kyGUID {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"},
    {"LastCharacterNotABrace", "{01234567-89AB-CDEF-0123-456789ABCDEF)",
        "Malformed kyGUID {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"},
    {"DashReplaced", "01234567x89AB-CDEF-0123-456789ABCDEF",
        "Malformed kyGUID {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"},
    {"TooShort", "0123", "Malformed kyGUID {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"},
    {"BadDigitFirstGroup", "0123456Z-89AB-CDEF-0123-456789ABCDEF",
        "Malformed kyGUID {???????\?-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"},
    {"BadDigitSecondGroup", "01234567-89GB-CDEF-0123-456789ABCDEF",
        "Malformed kyGUID {XXXXXXXX-???\?-XXXX-XXXX-XXXXXXXXXXXX}"},
    {"BadDigitThirdGroup", "{01234567-89AB-CD F-0123-456789ABCDEF}",
        "Malformed kyGUID {XXXXXXXX-XXXX-???\?-XXXX-XXXXXXXXXXXX}"},
    {"BadDigitClockSequence", "01234567-89AB-CDEF-01+3-456789ABCDEF",
        "Malformed kyGUID {XXXXXXXX-XXXX-XXXX-???\?-????????????}"},
    {"BadDigitNode", "01234567-89AB-CDEF-0123-456789ABCDEg",
        "Malformed kyGUID {XXXXXXXX-XXXX-XXXX-???\?-????????????}"},
};

class kyGUIDMalformed : public ::testing::TestWithParam<MalformedCase>
{
};

TEST_P(kyGUIDMalformed, GivesTheNullGUIDAndOneWarning)
{
    kyMessageCapture capture;
    const kyGUID guid(GetParam().text);
    EXPECT_TRUE(guid.isNull());
    const std::vector<kyMessageCapture::Line> lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, GetParam().message);
    EXPECT_EQ(lines[0].level, KY_MESSAGE_WARNING);

    // The 16-bit form follows the same rules.
    std::u16string wide;
    // The texts are plain ASCII, so widening each char gives the same text in UTF-16.
    for (const char* c = GetParam().text; *c; ++c)
        wide.push_back(static_cast<char16_t>(*c));
    EXPECT_TRUE(kyGUID(wide.c_str()).isNull());
    // The capture still holds the first warning, so 2 means that the wide form added exactly one.
    EXPECT_EQ(capture.lines().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(kyGUID, kyGUIDMalformed, ::testing::ValuesIn(kMalformedCases), kyTestSupport::RowName());

TEST(kyGUID, WordViewsFollowTheMemoryLayout)
{
    const kyGUID guid(0x00112233u, 0x4455, 0x6677, kyGUIDBytes(0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff));
    unsigned long long word0 = 0, word1 = 0;
    guid.getGUID(word0, word1);
    // Word 0 holds the first field in its low 32 bits, the second above it and the third on top.
    // In word 1 the byte 0x88, first in memory, is the lowest. This is the little-endian reading
    // of the 16 bytes.
    EXPECT_EQ(word0, 0x6677445500112233ull);
    EXPECT_EQ(word1, 0xffeeddccbbaa9988ull);
    EXPECT_EQ(kyGUID(word0, word1), guid);

    unsigned int w[4] = {};
    guid.getGUID(w[0], w[1], w[2], w[3]);
    EXPECT_EQ(w[0], 0x00112233u);
    // The second and third fields share this word, with the third in the upper half.
    EXPECT_EQ(w[1], 0x66774455u);
    EXPECT_EQ(w[2], 0xbbaa9988u);
    EXPECT_EQ(w[3], 0xffeeddccu);
    // The hash is the XOR of the four words, so it depends on the value alone and equal GUIDs hash
    // alike.
    EXPECT_EQ(guid.hash(), w[0] ^ w[1] ^ w[2] ^ w[3]);

    const _GUID& raw = guid.getConstGUID();
    EXPECT_EQ(kyGUID(raw), guid);
    EXPECT_TRUE(guid == raw);
    EXPECT_FALSE(guid != raw);
    static_assert(sizeof(kyGUID) == 16, "a kyGUID is the 16 bytes of _GUID");
}

TEST(kyGUID, OrdersByWordZeroThenWordOne)
{
    // The third field sits in the top bits of word 0, so it outranks the first field.
    const kyGUID largeFirst(0xffffffffu, 0, 0x0001, kyGUIDBytes());
    // As word 0 this is 0x0002000000000001, against 0x00010000ffffffff for largeFirst. Comparing
    // field by field from the first would give the opposite order.
    const kyGUID largeThird(0x00000001u, 0, 0x0002, kyGUIDBytes());
    EXPECT_TRUE(largeFirst < largeThird);
    EXPECT_FALSE(largeThird < largeFirst);

    // Equal word 0: the last bytes decide, byte 7 the most significant.
    const kyGUID lowByte7(1u, 2, 3, kyGUIDBytes(0xff, 0, 0, 0, 0, 0, 0, 0x01));
    // Word 1 is 0x0200000000000000 here and 0x01000000000000ff for lowByte7. A memcmp of the bytes
    // would order them the other way, since 0xff comes first in memory.
    const kyGUID highByte7(1u, 2, 3, kyGUIDBytes(0x00, 0, 0, 0, 0, 0, 0, 0x02));
    EXPECT_TRUE(lowByte7 < highByte7);
    EXPECT_FALSE(highByte7 < highByte7);
    EXPECT_NE(lowByte7, highByte7);
}

TEST(kyGUID, VersionTestsAndGenerationTime)
{
    EXPECT_TRUE(kTimeBased.isTimeBased());
    EXPECT_FALSE(kTimeBased.isNameBased());
    EXPECT_FALSE(kTimeBased.isRandomBased());
    EXPECT_FALSE(kTimeBased.isStandardDCE());
    // The tolerance is needed because a double near 1.8e9 has steps of about 2.4e-7, coarser than
    // the 100 ns ticks of the timestamp.
    EXPECT_NEAR(kTimeBased.getGenerationTime().seconds(), kTimeBasedSeconds, 1e-6);

    // The version is the top four bits of the third field: 0x3abc is version 3 and 0x4abc version
    // 4. The lower twelve bits must not affect the test.
    const kyGUID nameBased(1u, 2, 0x3abc, kyGUIDBytes());
    const kyGUID randomBased(1u, 2, 0x4abc, kyGUIDBytes());
    EXPECT_TRUE(nameBased.isNameBased());
    EXPECT_TRUE(randomBased.isRandomBased());
    EXPECT_FALSE(nameBased.isTimeBased());
    // A GUID that is not time-based holds no timestamp, so the answer is 0 rather than a time made
    // from unrelated bits.
    EXPECT_EQ(randomBased.getGenerationTime().seconds(), 0.0);
    // Read as a signed number, a third field with the top bit set is no version 1.
    EXPECT_FALSE(kyGUID(1u, 2, 0x9000, kyGUIDBytes()).isTimeBased());
}

TEST(kyGUID, StreamFormIsTheRfcByteOrder)
{
    // Python's uuid .bytes for the same GUID (see kTimeBased).
    const kyTestSupport::Bytes python{0x23, 0xd7, 0x65, 0xa0, 0xf6, 0x88, 0x11, 0xf1,
                                      0x92, 0x34, 0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f};
    kyTestSupport::ByteStream out;
    kySerializeGUID(kTimeBased).write(&out);
    EXPECT_EQ(out.rest(), python);

    const kyTestSupport::Bytes ordered{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                       0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    // The extra byte 0x01 shows that a read takes 16 bytes and leaves what follows.
    kyTestSupport::ByteStream in(concat({ordered, {0x01}}));
    kySerializeGUID wrapper;
    EXPECT_EQ(wrapper.getDataSize(nullptr), 16u);
    wrapper.read(&in);
    const kyGUID expected(0x00112233u, 0x4455, 0x6677, kyGUIDBytes(0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff));
    EXPECT_EQ(static_cast<const kyGUID&>(wrapper), expected);

    // Pushed back, the next read meets the same 16 bytes.
    wrapper.pushBack(&in);
    // The pushed-back bytes go in front of the unread 0x01, not behind it.
    EXPECT_EQ(in.rest(), concat({ordered, {0x01}}));
}

TEST(kyGUID, ShortStreamFailsInTheNumberFieldsOnly)
{
    // Five bytes fill the first field and half of the second. A number field that is cut off
    // raises a fatal error and leaves the stream in its error state.
    kyTestSupport::ByteStream headerCut({0x00, 0x11, 0x22, 0x33, 0x44});
    kySerializeGUID wrapper;
    EXPECT_NE(kyTestSupport::fatalText([&] { wrapper.read(&headerCut); }), "<no error>");
    EXPECT_TRUE(headerCut.hasError());

    // The last bytes are taken as far as they come; the others keep their values.
    kyTestSupport::ByteStream tailCut({0, 0, 0, 1, 0, 2, 0, 3, 0xaa, 0xbb});
    // Starts with known bytes 1 to 8 so that the untouched ones can be recognised. After the eight
    // bytes of number fields just 0xaa and 0xbb are left, so bytes 3 to 8 must remain.
    kySerializeGUID partial(kyGUID(9u, 9, 9, kyGUIDBytes(1, 2, 3, 4, 5, 6, 7, 8)));
    partial.read(&tailCut);
    EXPECT_EQ(static_cast<const kyGUID&>(partial), kyGUID(1u, 2, 3, kyGUIDBytes(0xaa, 0xbb, 3, 4, 5, 6, 7, 8)));
    EXPECT_FALSE(tailCut.hasError());
}

TEST_F(kyGuidStringDictTest, FindAddsPrefixAndPostfix)
{
    kyRefPointer<kyGuidStringDict> dict(new kyGuidStringDict);
    EXPECT_STREQ(kyGuidStringDict::getClassType()->getName(), "kyGuidStringDict");
    EXPECT_EQ(dict->getRef(), 1u);
    const kyGUID g("{11111111-2222-3333-4444-555555555555}");
    const kyGUID other("{11111111-2222-3333-4444-555555555556}");
    // A missing GUID gives an empty string. Further down the same holds with a prefix and postfix
    // set: they are not wrapped around a miss.
    EXPECT_EQ(dict->find(g), kyString());

    dict->setPrefix("a:");
    dict->setPostfix(";");
    dict->enter(g, "x");
    EXPECT_EQ(dict->find(g), kyString("a:x;"));
    EXPECT_EQ(dict->find(other), kyString());
    // Entering a known GUID again replaces its text, so the number of entries stays 1.
    dict->enter(g, "y");
    EXPECT_EQ(dict->entries(), 1u);
    EXPECT_EQ(dict->find(g), kyString("a:y;"));
    // An entry with an empty text is still an entry: the prefix and postfix appear, which tells it
    // apart from a miss.
    dict->enter(other, "");
    EXPECT_EQ(dict->find(other), kyString("a:;"));
    EXPECT_EQ(dict->getPrefix(), kyString("a:"));
    EXPECT_EQ(dict->getPostfix(), kyString(";"));

    // Many entries in its ten buckets stay reachable.
    for (unsigned int i = 0; i < 200; ++i)
        dict->enter(kyGUID(i, 0, 0, kyGUIDBytes()), kyString::formatString("%d", kyArgument(static_cast<int>(i))));
    // Steps of 37 sample the keys 0, 37, 74, 111, 148 and 185.
    for (unsigned int i = 0; i < 200; i += 37)
        EXPECT_EQ(dict->find(kyGUID(i, 0, 0, kyGUIDBytes())),
                  kyString::formatString("a:%d;", kyArgument(static_cast<int>(i))));
    // The 200 new keys plus g and other.
    EXPECT_EQ(dict->entries(), 202u);
}

TEST_F(kyGuidStringDictTest, LookupAsksRegisteredDictionariesInOrder)
{
    const kyGUID g("{AAAAAAAA-2222-3333-4444-555555555555}");
    const kyGUID onlySecond("{BBBBBBBB-2222-3333-4444-555555555555}");
    kyRefPointer<kyGuidStringDict> first(new kyGuidStringDict);
    kyRefPointer<kyGuidStringDict> second(new kyGuidStringDict);
    first->enter(g, "first");
    second->enter(g, "second");
    second->enter(onlySecond, "only");

    // Nothing is registered yet. A dictionary takes part in lookup after addDictionary, not by
    // merely existing.
    EXPECT_EQ(kyGuidStringDict::lookup(g), kyString());
    kyGuidStringDict::addDictionary(first.get());
    kyGuidStringDict::addDictionary(second.get());
    // Adding a dictionary twice neither takes a second reference nor changes its place. The count
    // of 2 is the local pointer plus the registry.
    kyGuidStringDict::addDictionary(first.get());
    EXPECT_EQ(first->getRef(), 2u); // registered once
    EXPECT_EQ(kyGuidStringDict::lookup(g), kyString("first"));
    // The first dictionary has no entry for this GUID, so the search goes on to the second.
    EXPECT_EQ(kyGuidStringDict::lookup(onlySecond), kyString("only"));
    EXPECT_EQ(kyGuidStringDict::lookup(kyGUID()), kyString());

    // Removal gives back the registry's reference, and the answer for g now comes from the next
    // dictionary in order.
    kyGuidStringDict::removeDictionary(first.get());
    EXPECT_EQ(first->getRef(), 1u);
    EXPECT_EQ(kyGuidStringDict::lookup(g), kyString("second"));
    kyGuidStringDict::removeDictionary(first.get()); // not registered: nothing
    kyGuidStringDict::removeDictionary(second.get());
    EXPECT_EQ(kyGuidStringDict::lookup(g), kyString());
    EXPECT_EQ(second->getRef(), 1u);
}

TEST_F(kyGuidStringDictTest, StreamForm)
{
    kyRefPointer<kyGuidStringDict> empty(new kyGuidStringDict);
    kyTestSupport::ByteStream out;
    empty->write(&out);
    // One zero byte ends the empty prefix and four hold the count, which makes the five bytes of
    // the smallest stream.
    EXPECT_EQ(out.rest(), (kyTestSupport::Bytes{0, 0, 0, 0, 0}));
    EXPECT_EQ(empty->getDataSize(nullptr), 5u);

    kyRefPointer<kyGuidStringDict> dict(new kyGuidStringDict);
    dict->setPrefix("p");
    dict->setPostfix("!"); // not part of the stream
    dict->enter(kTimeBased, "ab");
    // The earlier rest() took the bytes out of the stream, so the next one returns this
    // dictionary's bytes alone.
    dict->write(&out);
    // The layout is the prefix with its closing zero, the count as four bytes with the low byte
    // first, then for each entry the 16 GUID bytes with the number fields high byte first and the
    // text with its closing zero. Here that is 2 + 4 + 16 + 3 = 25 bytes.
    const kyTestSupport::Bytes expected = concat({{'p', 0, 1, 0, 0, 0},
                                   {0x23, 0xd7, 0x65, 0xa0, 0xf6, 0x88, 0x11, 0xf1, 0x92, 0x34, 0x0a, 0x1b, 0x2c, 0x3d,
                                    0x4e, 0x5f},
                                   {'a', 'b', 0}});
    EXPECT_EQ(dict->getDataSize(nullptr), expected.size());
    const kyTestSupport::Bytes written = out.rest();
    EXPECT_EQ(written, expected);

    // Read back into a dictionary that had other entries and another prefix.
    kyRefPointer<kyGuidStringDict> copy(new kyGuidStringDict);
    copy->enter(kyGUID(), "gone");
    copy->setPrefix("old");
    copy->setPostfix("#");
    kyTestSupport::ByteStream in(written);
    // Reading replaces the entries and the prefix but leaves the postfix, which the stream does
    // not carry. The lookup below therefore joins the new "p" and "ab" with the old "#".
    copy->read(&in);
    EXPECT_EQ(copy->entries(), 1u);
    EXPECT_EQ(copy->getPrefix(), kyString("p"));
    EXPECT_EQ(copy->find(kTimeBased), kyString("pab#"));
    EXPECT_EQ(copy->find(kyGUID()), kyString());

    // Several entries survive a round trip and the size matches the bytes.
    for (unsigned int i = 1; i <= 12; ++i)
        dict->enter(kyGUID(i, static_cast<unsigned short>(i), 0, kyGUIDBytes()), kyString::spaces(static_cast<unsigned short>(i), 'z'));
    dict->write(&out);
    const kyTestSupport::Bytes many = out.rest();
    EXPECT_EQ(many.size(), dict->getDataSize(nullptr));
    kyTestSupport::ByteStream again(many);
    copy->read(&again);
    // The 12 new entries plus kTimeBased. The entry that copy held before is replaced, not counted
    // twice.
    EXPECT_EQ(copy->entries(), 13u);
    // Each text is as long as its key number, so a text attached to the wrong GUID would show.
    EXPECT_EQ(copy->find(kyGUID(7u, 7, 0, kyGUIDBytes())), kyString("pzzzzzzz#"));

    // Unlike kySerializeGUID, the dictionary cannot be put back into a stream, and the attempt is
    // a fatal error.
    EXPECT_EQ(kyTestSupport::fatalText([&] { dict->pushBack(&out); }),
              "pushBack is not implemented for kyGuidStringDict");
}

TEST_F(kyGuidStringDictTest, TruncatedStreamStopsWithTheData)
{
    const kyTestSupport::Bytes g1{0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const kyTestSupport::Bytes g2{0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    struct Case : kyTestSupport::NamedRow
    {
        kyTestSupport::Bytes stream;
        unsigned int entries;
        unsigned int left; // bytes too few for a whole item stay unread
    };
    // Most rows start with a zero byte, an empty prefix, followed by the four count bytes. The
    // count is an upper limit: the data decides how many entries arrive. In GuidCutOff, 9 of 16
    // GUID bytes are present and stay unread; in CountCutOff the prefix is consumed and the two
    // count bytes are left.
    const Case cases[] = {
        // The count says 2 but one entry follows: one entry, not a repeated one.
        {"CountTooLarge", concat({{0, 2, 0, 0, 0}, g1, {'x', 0}}), 1, 0},
        // A count near 2^32 ends with the data as well.
        {"HugeCount", concat({{0, 0xff, 0xff, 0xff, 0xff}, g1, {'x', 0}, g2, {'y', 0}}), 2, 0},
        // A GUID cut off ends the entries; a text cut off is taken as far as it goes.
        {"GuidCutOff", concat({{0, 3, 0, 0, 0}, g1, {'x', 0}, kyTestSupport::Bytes(g2.begin(), g2.begin() + 9)}), 1, 9},
        {"TextCutOff", concat({{0, 2, 0, 0, 0}, g1, {'x', 0}, g2, {'y'}}), 2, 0},
        {"CountCutOff", {'p', 0, 2, 0}, 0, 2},
        {"Empty", {}, 0, 0},
    };
    for (const Case& c : cases) {
        kyRefPointer<kyGuidStringDict> dict(new kyGuidStringDict);
        // Visible if the read wrongly leaves it in place: the lookups below expect "x" and "y"
        // without a prefix, because the empty prefix in the stream replaces this one.
        dict->setPrefix("keep");
        kyTestSupport::ByteStream in(c.stream);
        dict->read(&in);
        EXPECT_EQ(dict->entries(), c.entries) << c.name;
        EXPECT_EQ(in.length(), c.left) << c.name;
        if (c.entries >= 1) {
            EXPECT_EQ(dict->find(kyGUID(1u, 0, 0, kyGUIDBytes())), kyString("x")) << c.name;
        }
        if (c.entries >= 2) {
            EXPECT_EQ(dict->find(kyGUID(2u, 0, 0, kyGUIDBytes())), kyString("y")) << c.name;
        }
    }
    // Every cut of a written stream reads without error: the entries are
    // those whose GUID arrived whole.
    kyRefPointer<kyGuidStringDict> source(new kyGuidStringDict);
    source->setPrefix("pre");
    for (unsigned int i = 1; i <= 3; ++i)
        source->enter(kyGUID(i, 0, 0, kyGUIDBytes()), "text");
    kyTestSupport::ByteStream out;
    source->write(&out);
    const kyTestSupport::Bytes full = out.rest();
    // Runs up to and including the full size, so the uncut stream is checked too.
    for (size_t cut = 0; cut <= full.size(); ++cut) {
        kyTestSupport::ByteStream in(kyTestSupport::Bytes(full.begin(), full.begin() + static_cast<long>(cut)));
        kyRefPointer<kyGuidStringDict> target(new kyGuidStringDict);
        target->read(&in);
        const size_t header = 4 + 4; // "pre" + 0, the count
        const size_t entry = 16 + 5;
        // An entry counts once its 16 GUID bytes are there, even without its 5 text bytes, so
        // those 5 are added before dividing by 21. A cut at 23 gives (23 - 8 + 5) / 21 = 0 and a
        // cut at 24 gives 21 / 21 = 1. The full 71 bytes give 68 / 21 = 3.
        const size_t whole = cut < header ? 0 : std::min<size_t>(3, (cut - header + 5) / entry);
        EXPECT_EQ(target->entries(), whole) << "cut at " << cut;
        EXPECT_FALSE(in.hasError()) << "cut at " << cut;
    }

    // No byte at all leaves the prefix as it was; a prefix in the data replaces it.
    kyRefPointer<kyGuidStringDict> dict(new kyGuidStringDict);
    dict->setPrefix("keep");
    kyTestSupport::ByteStream empty;
    dict->read(&empty);
    EXPECT_EQ(dict->getPrefix(), kyString("keep"));
    // The prefix is complete but just two of the four count bytes follow. The prefix is taken over
    // all the same.
    kyTestSupport::ByteStream prefixOnly({'p', 0, 2, 0});
    dict->read(&prefixOnly);
    EXPECT_EQ(dict->getPrefix(), kyString("p"));
}

TEST_F(kyGuidStringDictTest, ReferenceCountUnderItsOwnLock)
{
    // Held by a raw pointer so that the count starts at 0 and each step can be checked by hand.
    kyGuidStringDict* dict = new kyGuidStringDict;
    EXPECT_EQ(kyTestSupport::fatalText([&] { dict->unref(); }),
              "REFRENCE MISMATCH ! Unref an object with zero reference count.");
    dict->ref();
    dict->ref();
    EXPECT_EQ(dict->unrefNoDelete(), 1u);
    // With one reference left, checkDelete must refuse and leave the object alive for the unref
    // that follows.
    EXPECT_FALSE(dict->checkDelete());
    dict->unref(); // the last reference deletes it (ASan reports a leak otherwise)
}

TEST(kyGUID, GeneratedGUIDsIncreasePerThreadAndCarryTheirTime)
{
    const double before = kyTime::systemSeconds();
    kyGUID previous = kyGUID::generateGUID();
    const double after = kyTime::systemSeconds();
    // The generated time must lie between the two clock readings. The millisecond on either side
    // allows for rounding and for differences in clock resolution.
    EXPECT_GE(previous.getGenerationTime().seconds(), before - 0.001);
    EXPECT_LE(previous.getGenerationTime().seconds(), after + 0.001);

    // Rebuilds the 60-bit timestamp. The mask drops the version bits from the third field, whose
    // other 12 bits are the highest part; the second field gives the middle 16 and the first the
    // low 32.
    auto timestamp = [](const kyGUID& g) {
        const _GUID& raw = g.getConstGUID();
        return static_cast<unsigned long long>(raw.Data3 & 0xfff) << 48 |
               static_cast<unsigned long long>(raw.Data2) << 32 | raw.Data1;
    };
    // Far more GUIDs than clock ticks: the timestamps still strictly increase.
    for (int i = 0; i < 2000; ++i) {
        kyGUID next;
        // The member form must continue the sequence begun by the static generateGUID above, since
        // the first comparison is between the two.
        next.generate();
        ASSERT_GT(timestamp(next), timestamp(previous));
        ASSERT_TRUE(next.isTimeBased());
        ASSERT_FALSE(next.isStandardDCE());
        ASSERT_EQ(next.getConstGUID().Data4[0] & 0xc0, 0x80); // variant bits 1 0
        // Bytes 2 to 7 are the node, which must stay the same from one GUID to the next.
        ASSERT_EQ(std::memcmp(next.getConstGUID().Data4 + 2, previous.getConstGUID().Data4 + 2, 6), 0);
        ASSERT_EQ(next.getConstGUID().Data3 >> 12, 1);
        previous = next;
    }
    // The clock sequence comes from the generating thread's identifier.
    const unsigned int c = (previous.getConstGUID().Data4[0] << 8) | previous.getConstGUID().Data4[1];
    EXPECT_EQ(c & 0x3fff, kyThread::getThreadID() & 0x3fff);
}

TEST(kyGUID, GUIDsOfDifferentThreadsDiffer)
{
    constexpr int kThreads = 4;
    constexpr int kEach = 500;
    // Sized before the threads start. Each thread appends to its own inner vector, so the outer
    // one never moves and no lock is needed.
    std::vector<std::vector<kyGUID>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&made, t] {
            for (int i = 0; i < kEach; ++i)
                made[t].push_back(kyGUID::generateGUID());
        });
    for (std::thread& thread : threads)
        thread.join();
    std::set<kyGUID> all;
    for (const std::vector<kyGUID>& list : made)
        all.insert(list.begin(), list.end());
    // The set drops equal GUIDs, so a single duplicate among the 2000 would make it smaller.
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
    // The node is the same per machine, whatever the thread.
    EXPECT_EQ(std::memcmp(made[0][0].getConstGUID().Data4 + 2, made[3][7].getConstGUID().Data4 + 2, 6), 0);
}

TEST_F(kyGuidStringDictTest, SharedBetweenThreads)
{
    // Writers, readers and registry changes at once; run under the sanitizers
    // this shows races on the entries, the texts and the reference count.
    kyRefPointer<kyGuidStringDict> dict(new kyGuidStringDict);
    dict->setPrefix("t");
    std::vector<std::thread> threads;
    for (unsigned int t = 0; t < 4; ++t)
        threads.emplace_back([&dict, t] {
            for (unsigned int i = 0; i < 300; ++i) {
                // The thread number is part of the key, so no two writers share an entry. With i %
                // 20, each thread enters its 20 keys 15 times, which mixes replacing texts with
                // reading them.
                const kyGUID key(t, static_cast<unsigned short>(i % 20), 0, kyGUIDBytes());
                dict->enter(key, "v");
                // Takes and drops a reference in each round, so the count changes in several
                // threads at once.
                kyRefPointer<kyGuidStringDict> hold(dict.get());
                EXPECT_EQ(hold->find(key), kyString("tv"));
                // The result is not checked, because the registry thread may have the dictionary
                // added or removed at that moment.
                kyGuidStringDict::lookup(key);
            }
        });
    // Each round ends with a removal, so the dictionary is unregistered when this thread finishes.
    threads.emplace_back([&dict] {
        for (unsigned int i = 0; i < 300; ++i) {
            kyGuidStringDict::addDictionary(dict.get());
            kyGuidStringDict::removeDictionary(dict.get());
        }
    });
    for (std::thread& thread : threads)
        thread.join();
    // 4 threads with 20 keys each.
    EXPECT_EQ(dict->entries(), 80u);
    // The references of the hold pointers and of the registry are given back, leaving the one of
    // dict.
    EXPECT_EQ(dict->getRef(), 1u);
}

} // namespace
