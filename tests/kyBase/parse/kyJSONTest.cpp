/*
 * Checks kyJSON in both directions: texts are read into dynamic values, values are written as
 * text, and the results are compared with built values, fixed strings or what python3 and jq make
 * of them. jsonRead and jsonWrite put a memory or queue adapter under a new kyJSON; a failed read
 * comes back as an error value, which jsonError turns into text. The later tests go past the
 * tables to threads, deep nesting, number formats, damaged stored bytes, large outputs and random
 * documents exchanged through temporary files, so python3 and jq must be installed.
 */
#include "kyDynamicTypeArray.h"
#include "kyDynamicTypeContainer.h"
#include "kyDynamicTypeCustom.h"
#include "kyFileTestSupport.h"
#include "kyJSON.h"
#include "kyMemory.h"
#include "kyRefPointer.h"
#include "kySerializeAdapterFile.h"
#include "kySerializeAdapterMemory.h"
#include "kySerializeAdapterQueue.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

/// The value of a JSON text read by kyJSON (getData).
kyDynamicType jsonRead(const std::string& text, unsigned long long flags = 0)
{
    // The adapter works on the caller's bytes, so text has to live until the read is done, which
    // the reference parameter ensures. Empty text is passed as length 0 with the address of this
    // static byte.
    static char nothing = 0;
    kyRefPointer<kySerializeAdapterMemory> adapter = new kySerializeAdapterMemory(
        text.empty() ? &nothing : const_cast<char*>(text.data()), static_cast<unsigned int>(text.size()));
    adapter->setAdapterFlags(flags);
    kyJSON json;
    json.useProgress(0);
    json.read(adapter.get());
    return json.getData();
}

/// The bytes kyJSON writes for value.
std::string jsonWrite(const kyDynamicType& value, unsigned long long flags = 0)
{
    kyRefPointer<kySerializeAdapterQueue> adapter = new kySerializeAdapterQueue(KY_QUEUE_FIFO, 4096);
    adapter->setAdapterFlags(flags);
    kyJSON json;
    json.setData(value);
    json.write(adapter.get());
    kyArray<unsigned char> bytes;
    adapter->getQueueData(bytes);
    // Taking &bytes[0] needs at least one element, so an empty result is turned into an empty
    // string without touching the array.
    return bytes.getSize() ? std::string(reinterpret_cast<const char*>(&bytes[0]), bytes.getSize()) : std::string();
}

// Returns a fixed marker for a value that is no error, so a failed comparison shows that the read
// unexpectedly went through.
std::string jsonError(const kyDynamicType& v)
{
    return v.is(kyDynTagError) ? kyTestSupport::text(kyDynamicTypeError(v).getError()) : "<not an error>";
}

kyDynamicType jsonArray(std::vector<kyDynamicType> items)
{
    kyArray<kyDynamicType> list(static_cast<unsigned int>(items.size()));
    for (unsigned int i = 0; i < list.getSize(); ++i)
        list[i] = items[i];
    return kyDynamicTypeArray(list);
}

// The container becomes a dynamic value by way of kyDynamicTypeCustom, the same wrapper through
// which MappingOfEveryKind gets it back with getCustomData.
kyDynamicType jsonObject(std::vector<std::pair<const char*, kyDynamicType>> members)
{
    kyDynamicTypeContainer container;
    for (auto& m : members)
        container.setAttribute(m.first, m.second);
    return kyDynamicTypeCustom<kyDynamicTypeContainer>(container);
}

TEST(kyJSON, MappingOfEveryKind)
{
    // The literals true, false and null have no kind of their own: they are expected as the texts
    // "true", "false" and "null", next to numbers as doubles.
    const kyDynamicType v = jsonRead("{\"a\": 1, \"b\": [true, \"x\"], \"c\": {\"d\": null, \"e\": false}}");
    const kyDynamicType expected =
        jsonObject({{"a", kyDynamicType(1.0)},
                    {"b", jsonArray({kyDynamicType("true"), kyDynamicType("x")})},
                    {"c", jsonObject({{"d", kyDynamicType("null")}, {"e", kyDynamicType("false")}})}});
    EXPECT_EQ(v, expected) << jsonError(v);
    const kyDynamicTypeContainer container = kyDynamicTypeCustom<kyDynamicTypeContainer>(v).getCustomData();
    EXPECT_EQ(container.getAttribute("a"), kyDynamicType(1.0));
    // A repeated member keeps the last value.
    EXPECT_EQ(jsonRead("{\"k\":1,\"k\":2}"), jsonObject({{"k", kyDynamicType(2.0)}}));
    EXPECT_EQ(jsonRead("{}"), kyDynamicTypeCustom<kyDynamicTypeContainer>(kyDynamicTypeContainer()));
    EXPECT_EQ(jsonRead("[]"), jsonArray({}));
}

TEST(kyJSON, WideObjectsHaveTheBytesOfAContainer)
{
    // Many members (some repeated) in the order the container keeps them.
    std::string text = "{";
    kyDynamicTypeContainer container;
    for (int i = 0; i < 300; ++i) {
        // 37 and 250 share no factor, so the first 250 steps give 250 different names in scattered
        // order and the last 50 repeat the names of steps 0 to 49. member0, for example, is set to
        // 0 at i = 0 and to 250 at i = 250, and both the reader and the container must end with
        // 250.
        const int key = (i * 37) % 250;
        const std::string name = "member" + std::to_string(key);
        text += (i ? "," : "") + std::string("\"") + name + "\":" + std::to_string(i);
        container.setAttribute(name.c_str(), kyDynamicType(static_cast<double>(i)));
    }
    text += "}";
    EXPECT_EQ(jsonRead(text), kyDynamicTypeCustom<kyDynamicTypeContainer>(container));
}

struct JSONReadCase : kyTestSupport::NamedRow
{
    const char* text;
    const char* expected; // the value written back by kyJSON, or the error
};

class kyJSONRead : public ::testing::TestWithParam<JSONReadCase>
{
};

TEST_P(kyJSONRead, ValueOrError)
{
    const JSONReadCase& row = GetParam();
    const kyDynamicType v = jsonRead(row.text);
    // A text value is written back in quotes, so the bare "error: " prefix cannot be mistaken for
    // a value that was read.
    const std::string got = v.is(kyDynTagError) ? "error: " + jsonError(v) : jsonWrite(v);
    EXPECT_EQ(got, row.expected);
}

// #n turns the argument into text, so KY_JSON_AT(526) expects "Line: 526". The number is the line
// that kyJSON.cpp reports for the failure; moving the code there means updating these rows.
#define KY_JSON_AT(n) "error: File: kyJSON.cpp  Line: " #n "  Ver: 2.10.6"
const JSONReadCase kJSONReadCases[] = {
    {"SingleNumber", "42", "42.000000"},
    {"TopLevelValuesSeparatedBySpace", "1 2  3", "[1.000000,2.000000,3.000000]"},
    {"ArrayWithoutCommas", "[1 2]", "[1.000000,2.000000]"},
    {"MembersWithoutCommas", "{\"a\":1 \"b\":2}", "\n{\n\t\"a\":\t1.000000,\n\t\"b\":\t2.000000\n}"},
    {"PlainString", "\"s\"", "\"s\""},
    {"Literals", "[true,false,null]", "[true,false,null]"},
    {"NumberForms", "[-0.5, +2, 1e3, 2.5E-1, .5, 1E+2]", "[-0.500000,2.000000,1000.000000,0.250000,0.500000,100.000000]"},
    {"Empty", "", "error: Empty Result"},
    {"OnlySpace", " \n\t ", "error: Empty Result"},
    {"TrailingGarbage", "1 x", KY_JSON_AT(322)},
    {"UnknownWord", "nul", KY_JSON_AT(322)},
    {"ObjectClosedByBracket", "{\"a\":1]", KY_JSON_AT(367)},
    {"ObjectWithNumberKey", "{1:2}", KY_JSON_AT(367)},
    {"CommaThenBraceInObject", "{\"a\":1,}", KY_JSON_AT(404)},
    {"NameWithoutColon", "{\"a\" 1}", KY_JSON_AT(428)},
    {"ColonThenBrace", "{\"a\":}", KY_JSON_AT(441)},
    {"ArrayClosedByBrace", "[1}", KY_JSON_AT(526)},
    {"CommaThenBracket", "[1,]", KY_JSON_AT(565)},
    {"OpenString", "\"abc", "error: Adapter out of Data"},
    {"OpenStringAfterBackslash", "\"abc\\", "error: Adapter out of Data"},
    {"OpenObject", "{\"a\":1", "error: Adapter out of Data"},
    {"OpenObjectAfterName", "{\"a\"", "error: Adapter out of Data"},
    {"OpenArray", "[1,2", "error: Adapter out of Data"},
    {"Overflow", "1e400", "error: JSON number out of range"},
    {"NegativeOverflow", "[-1e99999]", "error: JSON number out of range"},
    {"Underflow", "1e-400", "0.000000"},
    {"Escapes", "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "\"\\\"\\\\/\\b\\f\\n\\r\\t\""},
    {"OldEscapes", "\"\\'\\?\\a\\v\"", "\"'?\\u0007\\u000b\""},
    {"UnknownEscapeKept", "\"\\q\\u12\"", "\"\\\\q\\\\u12\""},
    {"UnicodeEscapes", "\"\\u0041\\u00e9\\ud83d\\ude00\"", "\"A\xC3\xA9\xF0\x9F\x98\x80\""},
    {"LoneSurrogate", "\"\\ud800x\"", "\"\\ud800x\""},
    {"ZeroInName", "{\"a\\u0000b\":1}", "error: JSON member name with a zero character"},
    {"ZeroInText", "\"a\\u0000b\"", "\"a\\u0000b\""},
    {"BackslashBeforeClosingQuote", "[\"a\\\\\",1]", "[\"a\\\\\",1.000000]"},
};
#undef KY_JSON_AT

INSTANTIATE_TEST_SUITE_P(kyJSON, kyJSONRead, ::testing::ValuesIn(kJSONReadCases), kyTestSupport::RowName());

TEST(kyJSON, LocationErrorsStayWholeWhileOtherThreadsFormatLocations)
{
    // The library's shared ring of location texts is written by every caller;
    // a reader's error must not be a slot another thread writes again.
    std::atomic<bool> stop{false};
    // Keeps the shared location texts turning over for as long as the readers run: stop is set
    // after both of them have been joined. Stopping earlier would leave part of the reads without
    // any competition.
    std::thread churn([&] {
        while (!stop.load(std::memory_order_relaxed))
            kyGenerateDebugString("elsewhere.cpp", 7, "0.0.0");
    });
    // The readers just count mismatches, and the main thread checks the total after the joins. All
    // 4000 reads together therefore give at most one failure report.
    std::atomic<int> wrong{0};
    auto readMany = [&] {
        for (int i = 0; i < 2000; ++i) {
            const kyDynamicType v = jsonRead("[1}");
            if (!v.is(kyDynTagError) || jsonError(v) != "File: kyJSON.cpp  Line: 526  Ver: 2.10.6")
                wrong.fetch_add(1);
        }
    };
    std::thread a(readMany), b(readMany);
    a.join();
    b.join();
    stop = true;
    churn.join();
    EXPECT_EQ(wrong.load(), 0);
}

struct JSONWriteCase : kyTestSupport::NamedRow
{
    kyDynamicType value;
    const char* expected;
};

class kyJSONWrite : public ::testing::TestWithParam<JSONWriteCase>
{
};

TEST_P(kyJSONWrite, Layout)
{
    EXPECT_EQ(jsonWrite(GetParam().value), GetParam().expected);
}

const JSONWriteCase kJSONWriteCases[] = {
    {"Half", kyDynamicType(0.5), "0.500000"},
    {"Tiny", kyDynamicType(1e-7), "1e-07"},
    {"ManyDigits", kyDynamicType(0.1234567891), "0.1234567891"},
    {"Infinity", kyDynamicType(HUGE_VAL), "null"},
    {"NaN", kyDynamicType(std::nan("")), "null"},
    {"NullText", kyDynamicType("null"), "null"},
    {"NulText", kyDynamicType("nul"), "\"nul\""},
    {"LiteralWithZeroByte", kyDynamicType(kyString("false\0", 6)), "\"false\\u0000\""},
    {"QuestionMark", kyDynamicType("a?b"), "\"a?b\""},
    {"Quotes", kyDynamicType("say \"it's\""), "\"say \\\"it's\\\"\""},
    {"ControlBytes", kyDynamicType(kyString("\x01\x1f\x7f", 3)), "\"\\u0001\\u001f\x7f\""},
    {"NotUTF8", kyDynamicType(kyString("a\xff", 2)), "\"a\\u00ff\""},
    {"Int64", kyDynamicTypeInt64(12), "\"12\""},
    {"Vec3", kyDynamicType(kyVec3_<float>(1, 2, 3)), "\"{1,2,3}\""},
    {"Void", kyDynamicType(), "\"void\""},
    {"Array", jsonArray({kyDynamicType(1.0), kyDynamicType(2.0)}), "[1.000000,2.000000]"},
    {"EmptyObject", kyDynamicTypeCustom<kyDynamicTypeContainer>(kyDynamicTypeContainer()), "\n{\n}"},
    {"ObjectInArray", jsonArray({jsonObject({{"a", kyDynamicType(1.0)}})}), "[\n\t{\n\t\t\"a\":\t1.000000\n\t}]"},
    {"ArrayInObject", jsonObject({{"a", jsonArray({kyDynamicType(1.0), kyDynamicType(2.0)})}}),
     "\n{\n\t\"a\":\t[1.000000,2.000000]\n}"},
    {"EscapedName", jsonObject({{"q\"\n", kyDynamicType("x")}}), "\n{\n\t\"q\\\"\\n\":\t\"x\"\n}"},
};

INSTANTIATE_TEST_SUITE_P(kyJSON, kyJSONWrite, ::testing::ValuesIn(kJSONWriteCases), kyTestSupport::RowName());

TEST(kyJSON, ObjectLayoutAndSixteenBitOutput)
{
    kyDynamicTypeContainer container;
    container.setAttribute("a", kyDynamicType(1.0));
    container.setAttribute("b", kyDynamicType("x"));
    const kyDynamicType object = kyDynamicTypeCustom<kyDynamicTypeContainer>(container);
    const std::string text = jsonWrite(object);
    // Members in the container's order.
    kyDynamicTypeContainerIterator it(container);
    // The iterator's first step yields the name the container keeps first. The expected text is
    // chosen by it, so the test holds whichever way the container orders a and b.
    kyString first;
    it(&first);
    const std::string a = "\t\"a\":\t1.000000";
    const std::string b = "\t\"b\":\t\"x\"";
    const std::string expected = kyTestSupport::text(first) == "a" ? "\n{\n" + a + ",\n" + b + "\n}"
                                                                   : "\n{\n" + b + ",\n" + a + "\n}";
    EXPECT_EQ(text, expected);
    EXPECT_EQ(jsonRead(text), object);
    // asJSON and fromJSON have to agree with the route through the adapters: the same text out,
    // and an equal object back in.
    EXPECT_EQ(kyTestSupport::text(object.asJSON()), expected);
    EXPECT_EQ(kyDynamicType::fromJSON(object.asJSON()), object);

    const std::string wide = jsonWrite(kyDynamicType(1.0), KY_ADAPTER_FLAG_WIDE_TEXT);
    // Two bytes per character, low byte first, so the eight characters of 1.000000 take 16 bytes.
    // An octal escape ends after three digits, hence \0000 is a zero byte followed by the digit 0.
    // The length is passed because the text would otherwise end at its first zero byte.
    EXPECT_EQ(wide, std::string("1\0.\0000\0000\0000\0000\0000\0000\0", 16));
    const std::string emoji = jsonWrite(kyDynamicType("\xF0\x9F\x98\x80"), KY_ADAPTER_FLAG_WIDE_TEXT);
    // U+1F600 lies above the 16-bit range and is written as the surrogates D83D and DE00, that is
    // the bytes 3D D8 00 DE. With two bytes for each quote the text is 8 bytes long.
    EXPECT_EQ(emoji, std::string("\"\0\x3D\xD8\x00\xDE\"\0", 8));
    EXPECT_EQ(jsonRead(emoji, KY_ADAPTER_FLAG_WIDE_TEXT), kyDynamicType("\xF0\x9F\x98\x80"));
    EXPECT_EQ(jsonRead(std::string("[\0001\0]\0", 6), KY_ADAPTER_FLAG_WIDE_TEXT), jsonArray({kyDynamicType(1.0)}));
}

TEST(kyJSON, HostileInputEndsInAnErrorValue)
{
    // 100000 open brackets would need as many nested levels. The reader has to stop at its limit
    // with an error value instead of following them down.
    const std::string deep(100000, '[');
    EXPECT_EQ(jsonError(jsonRead(deep)), "JSON nesting deeper than 1000 levels");
    // Objects count towards the same limit as arrays, although each level here also has a member
    // name that is waiting for its value.
    std::string deepObjects;
    for (int i = 0; i < 5000; ++i)
        deepObjects += "{\"a\":";
    EXPECT_EQ(jsonError(jsonRead(deepObjects)), "JSON nesting deeper than 1000 levels");
    // Just below the limit reads.
    const std::string fine = std::string(1000, '[') + std::string(1000, ']');
    EXPECT_TRUE(jsonRead(fine).is(kyDynTagArray));
    EXPECT_EQ(jsonError(jsonRead(std::string(1001, '[') + std::string(1001, ']'))),
              "JSON nesting deeper than 1000 levels");
    // A 1 with 5000 zeros is far above the largest double, about 1.8e308, although the text has no
    // exponent.
    const std::string longNumber = "1" + std::string(5000, '0');
    EXPECT_EQ(jsonError(jsonRead(longNumber)), "JSON number out of range");
    // The 100000 digits differ from one third by far less than the spacing of doubles there, so
    // the nearest double is that of 1.0 / 3.0. A reader that cut the digits off early or kept them
    // in a small fixed buffer could miss it.
    const std::string manyDigits = "0." + std::string(100000, '3');
    EXPECT_EQ(jsonRead(manyDigits), kyDynamicType(1.0 / 3.0));
    // 65535 is the largest unsigned short, the type that text lengths are cast to elsewhere in
    // these tests. 70000 bytes must give an error rather than a text with a wrapped length.
    EXPECT_EQ(jsonError(jsonRead("\"" + std::string(70000, 'x') + "\"")), "JSON string longer than 65535 bytes");
    // Every prefix of a document fails cleanly or reads.
    const std::string doc = "{\"a\": [1, 2.5e3, \"x\\u0041\"], \"b\": {\"c\": null}}";
    // The results are dropped on purpose: a prefix may end inside a number, an escape or a name,
    // and the point is that the read returns at all. n starts at 0, so the empty text is included.
    for (std::size_t n = 0; n < doc.size(); ++n)
        (void)jsonRead(doc.substr(0, n));
    // A reader is reused after an error: the error stays, as the parser's does.
    kyJSON json;
    json.useProgress(0);
    std::string bad = "[1,]";
    kyRefPointer<kySerializeAdapterMemory> adapter = new kySerializeAdapterMemory(bad.data(), 4);
    json.read(adapter.get());
    EXPECT_TRUE(json.hasError());
}

/// The text the writer owes a finite number: "%f" when that reads back to
/// the number, else the shortest text that does.
std::string jsonNumberRule(double v)
{
    // "%f" of the largest double takes 309 digits, a point and six decimals, 317 characters with a
    // sign, so 400 bytes hold any finite number. For 0.1 the text 0.100000 reads back and is kept;
    // for 1e-7 it is 0.000000, which reads back as 0, so the shortest form 1e-07 is used instead.
    char buffer[400];
    const int n = std::snprintf(buffer, sizeof(buffer), "%f", v);
    if (std::strtod(buffer, nullptr) == v)
        return std::string(buffer, static_cast<std::size_t>(n));
    return std::string(buffer, std::to_chars(buffer, buffer + sizeof(buffer), v).ptr);
}

TEST(kyJSON, NumbersTakeTheFixedFormOnlyWhenItReadsBack)
{
    // Values at the edges of the fixed form: halfway cases of the sixth
    // decimal, neighbours of six-decimal numbers, the range around 2^32
    // where a double's spacing reaches 1e-6, signs.
    std::vector<double> values = {0.1,          -0.1,          123456.789,    -123456.789,   0.0078125,
                                  -0.0078125,   1e-6,          5e-7,          -5e-7,         4e-7,
                                  999999.999999, 4294967295.5, 4294967295.75, 4294967296.5,  4294967297.1,
                                  1e15 + 0.5,   -1e15,         2.5e-300,      1.0 / 3.0,     1e9 + 1e-6};
    // The fixed seed gives the same numbers on each run, so a failure can be repeated.
    std::mt19937 random(2026);
    for (int i = 0; i < 5000; ++i) {
        // Six-decimal numbers, a halfway point between two of them, and
        // their neighbouring doubles.
        const double scaled = static_cast<double>(static_cast<long long>(random() % 20000000000ull) - 10000000000ll);
        // Dividing a whole number by 1e6 gives a number with six decimals. The extra 0.5 in every
        // third round puts the value midway between two of them, where the rounding of "%f" is
        // most delicate: 1234567.5 / 1e6 is 1.2345675.
        const double base = (i % 3 == 0 ? scaled + 0.5 : scaled) / 1e6;
        values.push_back(base);
        // One step to the next double changes the value without, as a rule, changing its six
        // decimals. The fixed text then reads back as base instead of the neighbour, so the writer
        // has to notice the difference and take the longer form.
        values.push_back(std::nextafter(base, 1e300));
        values.push_back(std::nextafter(base, -1e300));
    }
    int wrong = 0;
    for (double v : values) {
        const std::string expected = jsonNumberRule(v);
        // ++wrong runs on a mismatch only, so the full number is counted while just the first nine
        // are printed.
        if (jsonWrite(kyDynamicType(v)) != expected && ++wrong < 10)
            ADD_FAILURE() << "number " << expected;
    }
    EXPECT_EQ(wrong, 0);
}

TEST(kyJSON, StoredBytesOfOtherKindsAndDamagedContainers)
{
    // Values inside arrays that are no JSON kinds, and an interned text.
    const kyDynamicType mixed = jsonArray({kyDynamicTypeInt64(5), kyDynamicType(kyVec2_<float>(1, 2)),
                                           kyDynamicType(kyString(kyDynTagStr)), kyDynamicType(2.5)});
    // Kinds without a JSON counterpart are written as their text in quotes, so the integer 5
    // becomes "5" while the double 2.5 stays a bare number.
    EXPECT_EQ(jsonWrite(mixed), "[\"5\",\"{1,2}\",\"str\",2.500000]");
    EXPECT_EQ(jsonWrite(jsonObject({{"m", mixed}})), "\n{\n\t\"m\":\t[\"5\",\"{1,2}\",\"str\",2.500000]\n}");

    // A container whose second member is cut short: the members before it
    // are written.
    const unsigned char stored[] = {0xFC, 0x0B, 0x00, 23,   0x07, 0xCD, 0xBF, 0xFE, 2,    0,    0,    0,
                                    'a',  0,    0xFC, 0x02, 0x00, 1,    1,    'b',  0,    0xFC, 0x02, 0x00,
                                    5,    1,    0};
    kyRefPointer<kySerializeAdapterMemory> adapter =
        new kySerializeAdapterMemory(const_cast<unsigned char*>(stored), sizeof(stored));
    kyDynamicType damaged;
    damaged.read(adapter.get());
    // The read has to accept the damaged bytes as a container. Without this check a value of
    // another kind would make the comparisons below fail for an unrelated reason.
    ASSERT_TRUE(damaged.is(kyDynTagCont));
    EXPECT_EQ(jsonWrite(damaged), "\n{\n\t\"a\":\t1.000000\n}");
    // The damage must stay inside its own element: the brace is still closed and the 1.0 that
    // follows in the array is still written.
    EXPECT_EQ(jsonWrite(jsonArray({damaged, kyDynamicType(1.0)})), "[\n\t{\n\t\t\"a\":\t1.000000\n\t},1.000000]");
}

TEST(kyJSON, ReadingConsumesTheAdapterWhateverItsKind)
{
    // The hex escape ends before x, which is no hex digit, so the text holds the byte 0xFC and
    // then an x. That byte is not valid UTF-8 here and must come through the read unchanged.
    const std::string text = "[{\"b\": [1, {}], \"a\": \"\xFCx\"}, [[]], 3]";
    std::string copy = text;
    kyRefPointer<kySerializeAdapterMemory> memory =
        new kySerializeAdapterMemory(copy.data(), static_cast<unsigned int>(copy.size()));
    kyRefPointer<kySerializeAdapterQueue> queue = new kySerializeAdapterQueue(KY_QUEUE_FIFO, 7);
    queue->write(reinterpret_cast<const unsigned char*>(text.data()), static_cast<unsigned int>(text.size()));
    kyDynamicType values[2];
    kySerializeAdapter* adapters[2] = {memory.get(), queue.get()};
    for (int i = 0; i < 2; ++i) {
        kyJSON json;
        json.useProgress(0);
        json.read(adapters[i]);
        values[i] = json.getData();
        // The document ends with the last byte, so nothing may be left over. A reader that works
        // on a block of its own still has to take those bytes out of the adapter.
        EXPECT_EQ(adapters[i]->length(), 0u);
    }
    const kyDynamicType expected =
        jsonArray({jsonObject({{"b", jsonArray({kyDynamicType(1.0),
                                                kyDynamicTypeCustom<kyDynamicTypeContainer>(kyDynamicTypeContainer())})},
                               {"a", kyDynamicType("\xFCx")}}),
                   jsonArray({jsonArray({})}), kyDynamicType(3.0)});
    EXPECT_EQ(values[0], expected) << jsonError(values[0]);
    EXPECT_EQ(values[1], expected) << jsonError(values[1]);
}

/// A queue of another type than the plain queue: the writer hands it the
/// whole text in one write. Counts the block writes it gets.
class kyJSONCountingQueue : public kySerializeAdapterQueue
{
public:
    kyJSONCountingQueue() : kySerializeAdapterQueue(KY_QUEUE_FIFO, 4096) {}
    unsigned int m_blockWrites = 0;

protected:
    using kySerializeAdapterQueue::write_imp;
    // The using declaration above keeps the base's other write_imp overloads visible, which this
    // override would otherwise hide. The bytes are passed on to the base, so the queue still holds
    // the text that the test compares.
    void write_imp(const unsigned char* data, unsigned int len) override
    {
        ++m_blockWrites;
        kySerializeAdapterQueue::write_imp(data, len);
    }
};

std::string jsonQueueText(kySerializeAdapterQueue& queue)
{
    kyArray<unsigned char> bytes;
    queue.getQueueData(bytes);
    return bytes.getSize() ? std::string(reinterpret_cast<const char*>(&bytes[0]), bytes.getSize()) : std::string();
}

TEST(kyJSON, TextOfManyBuffersReachesEveryAdapterWhole)
{
    // Several hundred kilobytes: long texts whose escapes grow them sixfold
    // across the writer's buffer boundaries, objects, numbers.
    std::vector<kyDynamicType> items;
    for (int i = 0; i < 60; ++i) {
        // Lengths run from 20000 to 20000 + 397 * 59 = 43423, so the cast to unsigned short below
        // loses nothing. The uneven step shifts the place where each text starts and ends in the
        // output.
        std::string text(20000 + 397 * i, 'a');
        for (std::size_t k = static_cast<std::size_t>(i); k < text.size(); k += 7)
            text[k] = k % 3 ? '\x01' : '"';
        items.push_back(jsonObject({{"t", kyDynamicType(kyString(text.data(), static_cast<unsigned short>(text.size())))},
                                    {"n", kyDynamicType(i + 0.25)}}));
        items.push_back(kyDynamicType(kyString("caf\xC3\xA9")));
    }
    const kyDynamicType value = jsonArray(items);
    // writeValue builds the whole text in a string without an adapter. That text is the reference
    // for each of the adapters below.
    std::string expected;
    kyJSON::writeValue(expected, value, 0);
    // Makes sure the text is larger than both memory blocks used at the end, so those really do
    // overflow.
    ASSERT_GT(expected.size(), 1000000u);

    EXPECT_EQ(jsonWrite(value), expected);

    kyTempDirectory dir;
    {
        // The inner block drops the file adapter's reference before the file is read back below.
        kyRefPointer<kySerializeAdapterFile> file = new kySerializeAdapterFile((dir / "out.json").c_str(), KY_SERIALIZE_OUTPUT);
        kyJSON json;
        json.setData(value);
        json.write(file.get());
        EXPECT_FALSE(file->hasError());
    }
    const std::vector<unsigned char> written = kyReadWholeFile(dir / "out.json");
    EXPECT_EQ(std::string(written.begin(), written.end()), expected);

    kyRefPointer<kyJSONCountingQueue> other = new kyJSONCountingQueue();
    {
        kyJSON json;
        json.setData(value);
        json.write(other.get());
    }
    // One call proves that the text arrived in a single piece; the comparison below proves that it
    // was complete.
    EXPECT_EQ(other->m_blockWrites, 1u);
    EXPECT_EQ(jsonQueueText(*other), expected);

    // A memory block too small takes what fits and reports it once.
    for (const std::size_t room : {std::size_t(1000), std::size_t(300000)}) {
        // The filler would show up in the comparison if the writer gave up before the block was
        // full: all of it has to be overwritten with the start of the expected text.
        std::string block(room, '#');
        kyRefPointer<kySerializeAdapterMemory> memory =
            new kySerializeAdapterMemory(block.data(), static_cast<unsigned int>(block.size()));
        kyJSON json;
        json.setData(value);
        json.write(memory.get());
        EXPECT_EQ(block, expected.substr(0, room));
        EXPECT_EQ(kyTestSupport::text(memory->getError()), "Memory Adapter written beyond end");
    }
}

// --- Against Python's json module and jq ------------------------------------------------

/// Runs a command; its exit status.
int jsonRun(const std::string& command)
{
    // The value of std::system depends on the platform, so callers compare it with 0 and read
    // nothing more from it.
    return std::system(command.c_str());
}

/// A random value of the JSON kinds (valid UTF-8 texts, finite numbers).
kyDynamicType jsonRandomValue(std::mt19937& random, int depth)
{
    // Kinds 3 and 4 are the ones that recurse. Below depth 4 the choice shrinks to 0 to 2, so
    // values at depth 5 are numbers, texts or words, and the recursion ends.
    const int kind = depth > 4 ? static_cast<int>(random() % 3) : static_cast<int>(random() % 5);
    switch (kind) {
    case 0: {
        // Edge cases of a double: negative zero, the smallest number above zero (5e-324), the
        // largest finite one, and some that six decimals cannot hold.
        static const double fixed[] = {0, -0.0, 1e-7, 1e300, -2.5e-300, 123.456, 1.0 / 3, 5e-324, 1.7976931348623157e308};
        if (random() % 2)
            return kyDynamicType(fixed[random() % (sizeof(fixed) / sizeof(fixed[0]))]);
        std::uniform_real_distribution<double> mantissa(-1, 1);
        // The factor lies between -1 and 1 and the exponent between -100 and 99, so the numbers
        // spread over many magnitudes and stay finite.
        return kyDynamicType(std::ldexp(mantissa(random), static_cast<int>(random() % 200) - 100));
    }
    case 1: {
        static const char* const pieces[] = {"a", "\"", "\\", "/", "\n", "\t", "\x01", "\x1f", "\xC3\xA9",
                                             "\xE2\x82\xAC", "\xF0\x9F\x98\x80", " ", "?", "'", "\x7f", "true"};
        std::string text;
        const int n = static_cast<int>(random() % 12);
        // Up to 11 pieces of at most four bytes each, 44 bytes in all. Whole characters are
        // joined, so the text stays valid UTF-8. A text made of the single piece true equals the
        // word from case 2; it is written without quotes and still reads back as the same value.
        for (int i = 0; i < n; ++i)
            text += pieces[random() % (sizeof(pieces) / sizeof(pieces[0]))];
        return kyDynamicType(kyString(text.data(), static_cast<unsigned short>(text.size())));
    }
    case 2: {
        static const char* const words[] = {"true", "false", "null"};
        return kyDynamicType(words[random() % 3]);
    }
    case 3: {
        std::vector<kyDynamicType> items;
        const int n = static_cast<int>(random() % 6);
        for (int i = 0; i < n; ++i)
            items.push_back(jsonRandomValue(random, depth + 1));
        return jsonArray(items);
    }
    default: {
        kyDynamicTypeContainer container;
        const int n = static_cast<int>(random() % 6);
        for (int i = 0; i < n; ++i) {
            // About one name in four holds a quote, a line feed and a two-byte character, so names
            // need escaping too. With 20 possible endings a name can repeat, and setAttribute then
            // works on a member that already exists.
            const std::string name = (random() % 4 ? "k" : "k\"\n\xC3\xA9") + std::to_string(random() % 20);
            container.setAttribute(name.c_str(), jsonRandomValue(random, depth + 1));
        }
        return kyDynamicTypeCustom<kyDynamicTypeContainer>(container);
    }
    }
}

std::string jsonFileText(const std::string& path)
{
    const std::vector<unsigned char> bytes = kyReadWholeFile(path);
    return std::string(bytes.begin(), bytes.end());
}

void jsonFileWrite(const std::string& path, const std::string& text)
{
    // Text goes to disk through a byte vector with its own length, so zero bytes and line feeds
    // are written as they are.
    kyWriteWholeFile(path, std::vector<unsigned char>(text.begin(), text.end()));
}

TEST(kyJSON, WhatWeWriteIsReadByPythonAndJq)
{
    kyTempDirectory dir;
    std::mt19937 random(26);
    const int count = 60;
    std::vector<kyDynamicType> values;
    for (int i = 0; i < count; ++i) {
        values.push_back(jsonRandomValue(random, 0));
        // jq reads its files as one stream: the line feed keeps documents apart.
        jsonFileWrite(dir / ("ours" + std::to_string(i) + ".json"), jsonWrite(values.back()) + "\n");
    }
    const std::string script = dir / "reload.py";
    // Loads each document and dumps it again, so pythonN.json holds Python's own spelling of what
    // it understood from oursN.json.
    jsonFileWrite(script, "import json, sys\n"
                          "for i in range(int(sys.argv[2])):\n"
                          "    v = json.load(open('%s/ours%d.json' % (sys.argv[1], i)))\n"
                          "    json.dump(v, open('%s/python%d.json' % (sys.argv[1], i), 'w'))\n");
    ASSERT_EQ(jsonRun("python3 " + script + " " + dir.path() + " " + std::to_string(count)), 0);
    // One jq run over every file: one compact line per document, in order.
    std::string files;
    for (int i = 0; i < count; ++i)
        files += " " + (dir / ("ours" + std::to_string(i) + ".json"));
    // An assertion rather than an expectation: the comparisons below have nothing to work on if jq
    // failed.
    ASSERT_EQ(jsonRun("jq -c ." + files + " > " + (dir / "jq.lines")), 0);
    const std::string lines = jsonFileText(dir / "jq.lines");
    std::size_t at = 0;
    for (int i = 0; i < count; ++i) {
        const std::string ours = jsonFileText(dir / ("ours" + std::to_string(i) + ".json"));
        // Values are compared, not texts, since Python and jq may space, escape and format numbers
        // in their own way.
        EXPECT_EQ(jsonRead(jsonFileText(dir / ("python" + std::to_string(i) + ".json"))), values[i]) << ours;
        // JSON escapes a line feed inside a text, so with compact output a raw one can only be the
        // end of a document. The search starts at at, which moves just past each line, and this
        // keeps line i paired with values[i].
        const std::size_t end = lines.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        EXPECT_EQ(jsonRead(lines.substr(at, end - at)), values[i]) << ours;
        at = end + 1;
    }
}

TEST(kyJSON, DocumentsOfPythonAndJqReadAsPythonSeesThem)
{
    kyTempDirectory dir;
    const std::string script = dir / "make.py";
    jsonFileWrite(script,
                  "import json, random, sys\n"
                  "random.seed(26)\n"
                  "def text(zero=True):\n"
                  "    return ''.join(random.choice(['a', '\"', '\\\\', '/', '\\n', '\\x00' if zero else 'z', '\\x1f',"
                  " '\\u00e9', '\\u20ac', '\\U0001F600', '\\ud800', ' ']) for _ in range(random.randrange(8)))\n"
                  "def value(d):\n"
                  "    k = random.randrange(3 if d > 4 else 6)\n"
                  "    if k == 0: return random.choice([0, -7, 10**15, 1e-7, 1.5e300, -2.5e-300, 0.1, 1/3,"
                  " random.uniform(-1e6, 1e6), random.randrange(-10**9, 10**9)])\n"
                  "    if k == 1: return text()\n"
                  "    if k == 2: return random.choice([True, False, None])\n"
                  "    if k == 3: return [value(d + 1) for _ in range(random.randrange(6))]\n"
                  "    return {text(False): value(d + 1) for _ in range(random.randrange(6))}\n"
                  "docs = [value(0) for _ in range(16)]\n"
                  "deep = []\n"
                  "for _ in range(900): deep = [deep]\n"
                  "docs.append(deep)\n"
                  "docs.append({'k%d' % i: i for i in range(3000)})\n"
                  "docs.append([1E5, 1e-5, -0.0, 2**53, 2.5e-7, 2.5E+10])\n"
                  "for i, d in enumerate(docs):\n"
                  "    indent = None if i % 3 else 1\n"
                  "    text = json.dumps(d, ensure_ascii=True, indent=indent)\n"
                  "    if i % 2:\n"
                  "        try:\n"
                  "            wide = json.dumps(d, ensure_ascii=False, indent=indent); wide.encode('utf-8'); text = wide\n"
                  "        except UnicodeEncodeError:\n"
                  "            pass\n"
                  "    open(sys.argv[1] + '/doc%d.json' % i, 'w', encoding='utf-8').write(text)\n"
                  "print(len(docs))\n");
    const std::string countFile = dir / "count";
    ASSERT_EQ(jsonRun("python3 " + script + " " + dir.path() + " > " + countFile), 0);
    // The script prints the number of documents. atoi gives 0 for a text without a number, and the
    // assertion below catches that.
    const int count = std::atoi(jsonFileText(countFile).c_str());
    ASSERT_GT(count, 16);
    for (int i = 0; i < count; ++i) {
        const std::string doc = dir / ("doc" + std::to_string(i) + ".json");
        const std::string viaJq = dir / ("jq" + std::to_string(i) + ".json");
        // jq refuses lone surrogates: such documents are read from Python's text only.
        std::vector<std::string> sources{doc};
        // The shell creates the output file even when jq fails. It is removed in that case,
        // because the compare script takes the file's existence as the sign that there is a jq
        // version to check.
        if (jsonRun("jq . " + doc + " > " + viaJq + " 2>/dev/null") == 0)
            sources.push_back(viaJq);
        else
            std::remove(viaJq.c_str());
        for (const std::string& source : sources) {
            const kyDynamicType value = jsonRead(jsonFileText(source));
            // Stops at the first document that does not read and names its source, as an error
            // value has no meaningful text to compare.
            ASSERT_FALSE(value.is(kyDynTagError)) << source << ": " << jsonError(value);
            jsonFileWrite(source + ".back", jsonWrite(value));
        }
    }
    // Python compares each document with what we wrote back after reading it.
    const std::string compare = dir / "compare.py";
    // For Python 1 == 1.0 holds, so an integer that comes back as 1.000000 still counts as equal.
    // Missing jq files are skipped, the names of differing documents are printed, and the exit
    // status is 1 if there are any.
    jsonFileWrite(compare,
                  "import json, os, sys\n"
                  "bad = []\n"
                  "for i in range(int(sys.argv[2])):\n"
                  "    for name in ('doc%d.json' % i, 'jq%d.json' % i):\n"
                  "        p = sys.argv[1] + '/' + name\n"
                  "        if os.path.exists(p) and json.load(open(p)) != json.load(open(p + '.back')): bad.append(name)\n"
                  "print(' '.join(bad))\n"
                  "sys.exit(1 if bad else 0)\n");
    EXPECT_EQ(jsonRun("python3 " + compare + " " + dir.path() + " " + std::to_string(count)), 0);
}

} // namespace
