// The hand-written fixtures under data/xml: xmllint judges each one well
// formed or not as the table says; the reader accepts or refuses it as the
// table says (the rows where the two differ name the documented difference);
// and UTF-16 (both byte orders) and declared ISO-8859-1 copies made with
// iconv give the reader the same callbacks as the UTF-8 original.
#include "kyXmlSax.h"

#include "kyFileTestSupport.h"
#include "kyMessageCapture.h"
#include "kySerializeAdapterFile.h"
#include "kyXmlSaxRecorder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Fixture
{
    const char* file;
    bool wellFormed;    // xmllint's judgement
    bool readerAccepts; // the reader's
    const char* difference;
};

const Fixture fixtures[] = {
    {"simple.xml", true, true, ""},
    {"references.xml", true, true, ""},
    {"markup.xml", true, true, ""},
    {"doctype_internal.xml", true, true, ""},
    {"doctype_external.xml", true, true, ""},
    {"latin1.xml", true, true, ""},
    {"unicode.xml", true, true, ""},
    {"whitespace.xml", true, true, ""},
    {"standalone.xml", true, true, ""},
    {"deep.xml", true, true, ""},
    {"keyfile.xml", true, true, ""},
    {"mismatch.xml", false, false, ""},
    {"two_roots.xml", false, false, ""},
    {"comment_double_hyphen.xml", false, false, ""},
    {"truncated.xml", false, false, ""},
    {"attribute_lt.xml", false, false, ""},
    {"cdata_end_in_text.xml", false, false, ""},
    {"charref_nul.xml", false, false, ""},
    {"space_before_declaration.xml", false, false, ""},
    {"undeclared_entity.xml", false, true, "entity references are reported, never looked up"},
    {"entity_without_value.xml", false, true, "entity declarations are read without a definition"},
    {"entity_with_value.xml", true, false, "an entity definition is refused: nothing is ever expanded"},
    {"greek_name.xml", true, false, "name characters are the first ranges of each class only"},
    {"stylesheet_pi.xml", true, false, "PI targets beginning with x, m, l in any case are refused"},
    {"duplicate_attribute.xml", false, true, "attribute names are not checked for repeats"},
    {"control_character.xml", false, true, "character data is not tested against Char"},
};

std::string fixturePath(const std::string& file)
{
    return std::string(KY_TEST_DATA_DIR) + "/xml/" + file;
}

bool hasTool(const char* command)
{
    return std::system((std::string(command) + " >/dev/null 2>&1").c_str()) == 0;
}

/// Reads a file through a file adapter; the events and the error text.
struct FileRead
{
    std::vector<std::string> events;
    std::string error;
};

FileRead readFile(const std::string& path)
{
    kyXmlSaxRecorder reader;
    kyRefPointer<kySerializeAdapterFile> adapter(new kySerializeAdapterFile(kyString(path.c_str()), KY_SERIALIZE_INPUT));
    reader.read(adapter.get());
    FileRead result;
    // The declaration's own callbacks differ between the copies by design.
    for (const std::string& event : reader.events) {
        if (event.rfind("version(", 0) != 0 && event.rfind("encoding(", 0) != 0)
            result.events.push_back(event);
    }
    result.error = reader.getError().getString();
    return result;
}

class kyXmlSaxFixtures : public ::testing::TestWithParam<Fixture>
{
};

TEST_P(kyXmlSaxFixtures, XmllintJudgesAsTheTableSays)
{
    if (!hasTool("xmllint --version"))
        GTEST_SKIP() << "xmllint is not installed";
    const Fixture& f = GetParam();
    const std::string command = "xmllint --noout '" + fixturePath(f.file) + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()) == 0, f.wellFormed);
}

TEST_P(kyXmlSaxFixtures, ReaderJudgesAsTheTableSays)
{
    kyMessageCapture quiet(KY_MESSAGE_FATAL);
    const Fixture& f = GetParam();
    const FileRead read = readFile(fixturePath(f.file));
    EXPECT_EQ(read.error.empty(), f.readerAccepts) << read.error;
    // A different judgement is always a documented one.
    EXPECT_EQ(f.wellFormed != f.readerAccepts, std::string(f.difference) != "");
}

/// Runs iconv; false when it fails (a character the target cannot hold).
bool convert(const std::string& from, const std::string& to, const char* encoding, const std::string& mark)
{
    const std::string converted = to + ".body";
    const std::string command =
        "iconv -f UTF-8 -t " + std::string(encoding) + " '" + from + "' > '" + converted + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0)
        return false;
    std::vector<unsigned char> bytes(mark.begin(), mark.end());
    const std::vector<unsigned char> body = kyReadWholeFile(converted);
    bytes.insert(bytes.end(), body.begin(), body.end());
    kyWriteWholeFile(to, bytes);
    return true;
}

/// The fixture with its declaration naming ISO-8859-1; empty when it has none
/// at its very start (one added in front would change where it fails).
std::string declaredLatin1(const std::string& text)
{
    if (text.rfind("<?xml", 0) != 0)
        return "";
    const std::size_t end = text.find("?>");
    std::string declaration = text.substr(0, end);
    const std::size_t encoding = declaration.find("encoding");
    if (encoding == std::string::npos) {
        const std::size_t version = declaration.find_first_of("'\"", declaration.find("version"));
        const std::size_t close = declaration.find(declaration[version], version + 1);
        declaration.insert(close + 1, " encoding=\"ISO-8859-1\"");
    } else {
        const std::size_t quote = declaration.find_first_of("'\"", encoding);
        const std::size_t close = declaration.find(declaration[quote], quote + 1);
        declaration.replace(quote + 1, close - quote - 1, "ISO-8859-1");
    }
    return declaration + text.substr(end);
}

TEST_P(kyXmlSaxFixtures, EncodedCopiesGiveTheSameCallbacks)
{
    if (!hasTool("iconv --version"))
        GTEST_SKIP() << "iconv is not installed";
    kyMessageCapture quiet(KY_MESSAGE_FATAL);
    const Fixture& f = GetParam();
    const std::string original = fixturePath(f.file);
    const FileRead expected = readFile(original);
    kyTempDirectory directory;

    ASSERT_TRUE(convert(original, directory / "le.xml", "UTF-16LE", std::string("\xFF\xFE")));
    const FileRead little = readFile(directory / "le.xml");
    EXPECT_EQ(little.events, expected.events);
    EXPECT_EQ(little.error, expected.error);

    ASSERT_TRUE(convert(original, directory / "be.xml", "UTF-16BE", std::string("\xFE\xFF")));
    const FileRead big = readFile(directory / "be.xml");
    EXPECT_EQ(big.events, expected.events);
    EXPECT_EQ(big.error, expected.error);

    const std::vector<unsigned char> bytes = kyReadWholeFile(original);
    const std::string latin1 = declaredLatin1(std::string(bytes.begin(), bytes.end()));
    if (latin1.empty())
        return;
    kyWriteWholeFile(directory / "utf8.xml", std::vector<unsigned char>(latin1.begin(), latin1.end()));
    if (!convert(directory / "utf8.xml", directory / "latin1.xml", "ISO-8859-1", ""))
        return; // characters beyond Latin-1
    const FileRead declared = readFile(directory / "latin1.xml");
    EXPECT_EQ(declared.events, expected.events);
    EXPECT_EQ(declared.error, expected.error);
}

INSTANTIATE_TEST_SUITE_P(Files, kyXmlSaxFixtures, ::testing::ValuesIn(fixtures),
                         [](const ::testing::TestParamInfo<Fixture>& info) {
                             std::string name = info.param.file;
                             return name.substr(0, name.find('.'));
                         });

TEST(kyXmlSaxFixture, Latin1CopiesAreMadeForLatinText)
{
    // The copies above must not all be skipped: the Latin fixture converts.
    if (!hasTool("iconv --version"))
        GTEST_SKIP() << "iconv is not installed";
    kyTempDirectory directory;
    const std::vector<unsigned char> bytes = kyReadWholeFile(fixturePath("latin1.xml"));
    const std::string latin1 = declaredLatin1(std::string(bytes.begin(), bytes.end()));
    kyWriteWholeFile(directory / "utf8.xml", std::vector<unsigned char>(latin1.begin(), latin1.end()));
    ASSERT_TRUE(convert(directory / "utf8.xml", directory / "latin1.xml", "ISO-8859-1", ""));
    const FileRead read = readFile(directory / "latin1.xml");
    EXPECT_EQ(read.error, "");
    EXPECT_EQ(read.events[0], "start(stra\xC3\x9F" "e,1)");
}

} // namespace
