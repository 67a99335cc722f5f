// The writer against three parsers: random call sequences that build one root
// element either are refused or give a document that the reader, expat and
// xmllint all accept, with the content the calls asked for. And the direct
// scans the writer checks pieces with against the reader's productions.
#include "kyXmlSax.h"

#include "kySerializeAdapterMemory.h"
#include "kySerializeAdapterString.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <expat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

// --- Texts -----------------------------------------------------------------------------

/// Pieces random texts are made of: plain text, white space, markup
/// characters and sequences, references, non-ASCII (two-, three- and
/// four-byte), and what no XML text may hold (control characters, a lone
/// surrogate, a cut sequence, U+FFFE).
const char* const kPropertyPieces[] = {
    "a", "Zz", " ", "\t", "\n", "\r", "\r\n", "<", ">", "&", "\"", "'", "]]>", "]", "]]", "--", "-", "?>", "?",
    "&amp;", "&lt;", "&#65;", "&#x1F600;", "&#1;", "&bogus;", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
    "\x01", "\x1F", "\xED\xA0\x80", "\xC3", "\xEF\xBF\xBE", "xml", "X", ":", "1", ".", "_",
};
/// Pieces without the faulty ones, for the scans compared with the reader
/// (whose lexer has its own view of broken UTF-8).
const char* const kPropertyValidPieces[] = {
    "a", "Zz", " ", "\t", "\n", "\r", "<", ">", "&", "\"", "'", "]]>", "]", "]]", "--", "-", "?>", "?", "&amp;",
    "&lt;", "&#65;", "&#x1F600;", "&#1;", "&bogus;", "&;", "&#;", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
    "\x01", "\x1F", "xml", "XmL", ":", "1", ".", "_", "\xCC\x80", "\xEF\xBF\xBE",
};

// Builds a text of 0 to most pieces, drawing the count first and then one number for each piece.
// The texts follow from the generator's state alone, so a seed reproduces them, and an added draw
// or table entry changes the texts that follow.
std::string propertyText(std::mt19937& random, bool valid, unsigned int most)
{
    const unsigned int pieces = valid ? sizeof(kPropertyValidPieces) / sizeof(kPropertyValidPieces[0])
                                      : sizeof(kPropertyPieces) / sizeof(kPropertyPieces[0]);
    std::string text;
    const unsigned int count = random() % (most + 1);
    for (unsigned int i = 0; i < count; ++i)
        text += valid ? kPropertyValidPieces[random() % pieces] : kPropertyPieces[random() % pieces];
    return text;
}

const char* const kPropertyNames[] = {"a", "b", "root", "x:y", "_u", "\xC3\xA9t\xC3\xA9", "n.1-2", "xmlish",
                                      "1bad", "two words", "", "a>", "\xE2\x82\xAC"};

std::string propertyName(std::mt19937& random)
{
    // Mostly good names, sometimes bad ones.
    const unsigned int count = sizeof(kPropertyNames) / sizeof(kPropertyNames[0]);
    // The first eight names are the good ones, so this order must stay and the 8 must grow with
    // them. Names from index 8 on come up only through the one-in-nine draw over the whole table:
    // 1/9 * 5/13, or about 4 names in 100.
    return kPropertyNames[random() % 9 == 0 ? random() % count : random() % 8];
}

/// Line ends as XML parsers hand them over.
std::string propertyLineEnds(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            // Skips the '\n' of a "\r\n" pair, so that the pair counts as one line end: "a\r\r\nb"
            // becomes "a\n\nb".
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

/// Surrogate pairs encoded unit by unit (the reader's texts) joined to
/// four-byte UTF-8.
std::string propertyJoinPairs(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data()) + i;
        // The length test has to come first, since p[1] to p[5] are read after it. A second byte
        // A0 to AF marks a high surrogate and B0 to BF a low one; a half without its partner is
        // copied byte by byte.
        if (i + 5 < text.size() && p[0] == 0xED && (p[1] & 0xF0) == 0xA0 && p[3] == 0xED && (p[4] & 0xF0) == 0xB0) {
            const unsigned int high = 0xD000 | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
            const unsigned int low = 0xD000 | ((p[4] & 0x3F) << 6) | (p[5] & 0x3F);
            // Example: ED A0 BD ED B8 80 gives high 0xD83D and low 0xDE00, so code is 0x10000 +
            // 0xF400 + 0x200 = 0x1F600, which is written as F0 9F 98 80.
            const unsigned int code = 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
            // Together with the loop's own step this passes all six bytes of the pair.
            i += 5;
        } else {
            out += text[i];
        }
    }
    return out;
}

/// A raw attribute value as a parser hands it over: line ends normalised,
/// white space characters made blanks, references replaced.
std::string propertyAttribute(const std::string& raw)
{
    // The order matters. Line ends go first, so that "\r\n" becomes one blank and not two. White
    // space goes before the references, so that a tab or line feed written as a character
    // reference is not turned into a blank. Pairs are joined last, to cover decoded characters
    // too.
    std::string spaced = propertyLineEnds(raw);
    for (char& c : spaced) {
        if (c == '\t' || c == '\n')
            c = ' ';
    }
    return propertyJoinPairs(kyTestSupport::text(kyXmlSax::decodeReferences(kyString(spaced.c_str()))));
}

/// Appends an event; adjacent texts merge and empty ones vanish.
void propertyAdd(std::vector<std::string>& events, const std::string& event)
{
    if (event == "T:")
        return;
    // Parsers may cut one run of text at different places, for instance at a line end or an
    // entity. Merging makes the lists comparable: "T:a" followed by "T:b" is kept as "T:ab", while
    // a comment or tag between them keeps them apart.
    if (event.rfind("T:", 0) == 0 && !events.empty() && events.back().rfind("T:", 0) == 0) {
        events.back() += event.substr(2);
        return;
    }
    events.push_back(event);
}

std::string propertyJoined(const std::vector<std::string>& events)
{
    std::string all;
    for (const std::string& e : events)
        all += e + "\n";
    return all;
}

// --- The writer, driven at random ---------------------------------------------------------

/// Makes random calls in onWrite and records the content each accepted call
/// adds.
class kyXmlPropertyWriter : public kyXmlSax
{
public:
    explicit kyXmlPropertyWriter(unsigned int seed) : m_random(seed) {}
    // To be compared only when the write ended without an error: lineStart adds its text before
    // the call it belongs to, so after a refusal the list can hold content of a piece that was not
    // accepted.
    std::vector<std::string> expected;

protected:
    void onWrite() override
    {
        if (m_random() % 3 == 0)
            misc();
        start();
        unsigned int calls = 3 + m_random() % 25;
        // The level falls to 0 when the root element is closed, which case 7 can also do early.
        // Nothing but misc() follows, so the document keeps a single root.
        while (getCurrentElementLevel() > 0) {
            if (calls-- == 0) {
                end();
                continue;
            }
            // Attributes have three of the nine outcomes (1, 2 and the default 8), the other kinds
            // of call one each.
            switch (m_random() % 9) {
            case 0: start(); break;
            case 1:
            case 2: attribute(); break;
            case 3: {
                // Character data gets no line start of its own, so the flag is cleared here
                // directly and no white space is expected in front of the text.
                m_afterEnd = false;
                const std::string text = propertyText(m_random, false, 6);
                writeCharData(text.c_str());
                // The expected content is the text as given, not its escaped form: a "<" or a
                // literal "&amp;" passed to the writer must come back from the parsers as the same
                // characters.
                propertyAdd(expected, "T:" + propertyLineEnds(text));
                break;
            }
            case 4: {
                static const char* const entities[] = {"amp", "lt", "gt", "apos", "quot", "1x", "a b"};
                static const char* const characters[] = {"&", "<", ">", "'", "\"", "", ""};
                // One index serves both arrays, so they must stay parallel. The last two entries
                // are no valid names and stand for no character; their empty text would be dropped
                // by propertyAdd.
                const unsigned int k = m_random() % 7;
                m_afterEnd = false;
                writeEntityReference(entities[k]);
                propertyAdd(expected, std::string("T:") + characters[k]);
                break;
            }
            case 5: {
                const std::string text = propertyText(m_random, false, 5);
                // The level is read before the write. The section is recorded as plain text,
                // because expat has no CDATA handler here and the reader's onCDATA forwards to
                // onCharData.
                lineStart(getCurrentElementLevel());
                writeCDATA(text.c_str());
                propertyAdd(expected, "T:" + propertyLineEnds(text));
                break;
            }
            case 6: misc(); break;
            case 7: end(); break;
            default: attribute(); break;
            }
        }
        if (m_random() % 3 == 0)
            misc();
    }

private:
    /// The line start the writer puts in front of a piece at level: content
    /// when it stands inside an element.
    void lineStart(unsigned int level)
    {
        m_afterEnd = false;
        // White space outside the root is not reported as character data, so only a line start
        // inside an element is recorded. At level 2 that is a line feed and two tabs, which merge
        // with any text next to them.
        if (!isPlainOutput() && getCurrentElementLevel() > 0)
            propertyAdd(expected, "T:\n" + std::string(level, '\t'));
    }
    void start()
    {
        const std::string name = propertyName(m_random);
        // Must run before writeElementStart: the line start belongs to the parent's content and
        // uses the parent's level. For the root the level is 0 and nothing is recorded.
        lineStart(getCurrentElementLevel());
        writeElementStart(name.c_str());
        propertyAdd(expected, "S:" + name);
        m_names.push_back(name);
    }
    void end()
    {
        // An end tag goes on a line of its own only directly after another end tag. With b closed
        // inside the root a, the level is 1, so closing a expects a line feed with no tab and then
        // "E:a". After a start tag, text or comment, no line start is expected.
        if (m_afterEnd)
            lineStart(getCurrentElementLevel() - 1);
        writeElementEnd();
        // Set after lineStart, which clears the flag.
        m_afterEnd = true;
        propertyAdd(expected, "E:" + m_names.back());
        m_names.pop_back();
    }
    void attribute()
    {
        const std::string name = propertyName(m_random);
        const std::string value = propertyText(m_random, false, 5);
        // The value is read back from the writer only after this call, as the writer may have
        // changed characters in order to store it.
        writeAttribute(name.c_str(), value.c_str());
        // The content is what the written value stands for.
        propertyAdd(expected, "A:" + name + "=" + propertyAttribute(kyTestSupport::text(getCurrentAttribute(name.c_str()))));
    }
    void misc()
    {
        // Before and after the root the level is 0, so the line start adds no expected text there.
        lineStart(getCurrentElementLevel());
        if (m_random() % 2) {
            const std::string text = propertyText(m_random, false, 4);
            writeComment(text.c_str());
            propertyAdd(expected, "C:" + propertyLineEnds(text));
        } else {
            // "XML" is reserved in any mix of cases and "a b" is no Name, so these lead to
            // refusals; "xml-x" merely begins like the reserved name and is allowed.
            static const char* const targets[] = {"pi", "t-1", "xml-x", "XML", "a b", "p\xC3\xA9"};
            const std::string target = targets[m_random() % 6];
            const std::string data = propertyText(m_random, false, 4);
            writePI(target.c_str(), data.c_str());
            std::string kept = propertyLineEnds(data);
            // White space between target and data is a separator, not data, so parsers drop it:
            // "\r\n a" is first "\n a" and then "a". Data of nothing but white space ends up
            // empty.
            kept.erase(0, kept.find_first_not_of(" \t\n"));
            if (kept.find_first_not_of(" \t\n") == std::string::npos)
                kept.clear();
            propertyAdd(expected, "P:" + target + "|" + kept);
        }
    }

    // Drives both the choice of calls and their arguments, so the seed shown in a failure's trace
    // is enough to repeat the whole document.
    std::mt19937 m_random;
    // Names of the open elements, innermost last; writeElementEnd takes no name, so end() finds
    // the expected one here.
    std::vector<std::string> m_names;
    // True while the last piece written was an end tag; lineStart and the text cases clear it.
    bool m_afterEnd = false;
};

// --- The parsers ------------------------------------------------------------------------

class kyXmlPropertyReader : public kyXmlSax
{
public:
    std::vector<std::string> events;

    kyXmlPropertyReader() { useProgress(0); }
    bool onElementStart(const kyString& name, unsigned int) override
    {
        propertyAdd(events, "S:" + propertyJoinPairs(name.getString()));
        return true;
    }
    bool onAttribute(const kyString& name, const kyString& value, unsigned int) override
    {
        // The value arrives with its references still in it and goes through the same function as
        // the writer's side. A fault in decodeReferences would thus show only in the comparison
        // with expat, which resolves references itself.
        propertyAdd(events, "A:" + propertyJoinPairs(name.getString()) + "=" + propertyAttribute(value.getString()));
        return true;
    }
    bool onElementEnd(const kyString& name, unsigned int) override
    {
        propertyAdd(events, "E:" + propertyJoinPairs(name.getString()));
        return true;
    }
    bool onCharData(const kyString& text, unsigned int) override
    {
        propertyAdd(events, "T:" + propertyJoinPairs(propertyLineEnds(text.getString())));
        return true;
    }
    bool onCDATA(const kyString& text, unsigned int level) override { return onCharData(text, level); }
    bool onEntityReference(const kyString& name, unsigned int, bool inAttribute) override
    {
        // References inside an attribute are already covered by the value given to onAttribute;
        // recording them here would add text that is not content. In content the reference is
        // rebuilt and decoded, so "lt" adds "T:<".
        if (!inAttribute)
            propertyAdd(events, "T:" + kyTestSupport::text(kyXmlSax::decodeReferences(
                                           kyString("&") + name + kyString(";"))));
        return true;
    }
    bool onComment(const kyString& text, unsigned int) override
    {
        propertyAdd(events, "C:" + propertyJoinPairs(propertyLineEnds(text.getString())));
        return true;
    }
    bool onProcessingInstruction(const kyString& target, const kyString& data, unsigned int) override
    {
        // The data is not trimmed here, so the comparison also checks that the reader drops the
        // white space after the target.
        propertyAdd(events, "P:" + propertyJoinPairs(target.getString()) + "|" +
                                propertyJoinPairs(propertyLineEnds(data.getString())));
        return true;
    }
};

std::vector<std::string>* propertyExpatEvents(void* data)
{
    return static_cast<std::vector<std::string>*>(data);
}

/// expat's events, or an error text.
bool propertyExpat(const std::string& document, std::vector<std::string>& events, std::string& error)
{
    // With no encoding given, expat takes it from the document itself, which the UTF-16 documents
    // need. The handlers receive UTF-8 either way.
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetUserData(parser, &events);
    XML_SetElementHandler(
        parser,
        [](void* d, const XML_Char* name, const XML_Char** attributes) {
            propertyAdd(*propertyExpatEvents(d), std::string("S:") + name);
            // The array holds names and values in turn and ends with a null pointer, hence the
            // step of two.
            for (int i = 0; attributes[i]; i += 2)
                propertyAdd(*propertyExpatEvents(d), std::string("A:") + attributes[i] + "=" + attributes[i + 1]);
        },
        [](void* d, const XML_Char* name) { propertyAdd(*propertyExpatEvents(d), std::string("E:") + name); });
    XML_SetCharacterDataHandler(parser, [](void* d, const XML_Char* text, int length) {
        // This text is not null-terminated, so the length has to be used.
        propertyAdd(*propertyExpatEvents(d), "T:" + std::string(text, length));
    });
    XML_SetCommentHandler(parser,
                          [](void* d, const XML_Char* text) { propertyAdd(*propertyExpatEvents(d), std::string("C:") + text); });
    XML_SetProcessingInstructionHandler(parser, [](void* d, const XML_Char* target, const XML_Char* data) {
        propertyAdd(*propertyExpatEvents(d), std::string("P:") + target + "|" + data);
    });
    // The last argument marks the input as complete, so that an unclosed or missing root counts as
    // an error.
    const bool ok = XML_Parse(parser, document.data(), static_cast<int>(document.size()), 1) == XML_STATUS_OK;
    if (!ok)
        error = XML_ErrorString(XML_GetErrorCode(parser));
    // Only after the error code has been read, as that needs the parser.
    XML_ParserFree(parser);
    return ok;
}

TEST(kyXmlSaxWriterProperty, AcceptedDocumentsAreWellFormedForEveryParser)
{
    // The process id keeps test runs that go on at the same time out of each other's folder.
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("kyXmlWriterProperty" +
                                                                                  std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    unsigned int accepted = 0;
    unsigned int refused = 0;
    for (unsigned int seed = 1; seed <= 600; ++seed) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        kyXmlPropertyWriter writer(seed);
        // Even seeds write plain output and odd ones with line starts. As every fifth seed uses
        // UTF-16, both layouts occur in both encodings: seed 5 is indented, seed 10 plain.
        writer.setPlainOutput(seed % 2 == 0);
        if (seed % 5 == 0)
            writer.setEncoding("UTF-16");
        kySerializeAdapterString adapter;
        writer.write(&adapter);
        std::string document;
        // Reading empties the adapter. UTF-16 output contains zero bytes, so from here on the
        // document is handled by its size and not as a C string.
        while (adapter.length() > 0)
            document += static_cast<char>(adapter.read());
        if (writer.hasError()) {
            ++refused;
            continue;
        }
        ++accepted;

        std::vector<std::string> expat;
        std::string expatError;
        // An assertion, because the events of a failed parse are not worth comparing.
        ASSERT_TRUE(propertyExpat(document, expat, expatError)) << expatError << "\n" << document;
        EXPECT_EQ(propertyJoined(expat), propertyJoined(writer.expected)) << document;

        kyXmlPropertyReader reader;
        kyRefPointer<kySerializeAdapterMemory> input =
            new kySerializeAdapterMemory(document.data(), static_cast<unsigned int>(document.size()));
        reader.read(input.get());
        ASSERT_FALSE(reader.hasError()) << kyTestSupport::text(reader.getError()) << "\n" << document;
        EXPECT_EQ(propertyJoined(reader.events), propertyJoined(writer.expected)) << document;

        // The temporary stream is closed at the end of the statement, so each file is complete
        // before xmllint runs.
        std::ofstream(folder / ("d" + std::to_string(seed) + ".xml"), std::ios::binary) << document;
    }
    // Both outcomes occur, so that neither side of the property is empty.
    EXPECT_GT(accepted, 50u);
    EXPECT_GT(refused, 50u);

    // The shell started by popen expands the pattern, so one xmllint run checks all accepted
    // documents. Its messages go to standard error and are redirected, since the pipe carries only
    // standard output.
    const std::string command = "xmllint --noout " + (folder / "*.xml").string() + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[512];
    // Reads to the end before pclose, so that xmllint can write all its messages without finding
    // the pipe closed.
    while (std::size_t n = std::fread(buffer, 1, sizeof(buffer), pipe))
        out.append(buffer, n);
    const int status = pclose(pipe);
    // Done before the checks below; the messages are already held in out.
    std::filesystem::remove_all(folder);
    // Well-formedness faults are "parser error"s; names with a colon only draw
    // namespace warnings (the documents use no namespaces).
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out.find("parser error"), std::string::npos) << out;
}

// --- The direct scans against the productions --------------------------------------------

/// Whether the production run by check takes the whole text.
bool propertyProductionTakes(const std::string& text, const std::function<kyParseResult(kyXmlSax&)>& check)
{
    kyXmlSax reader;
    std::string bytes = text;
    kyRefPointer<kySerializeAdapterMemory> input =
        new kySerializeAdapterMemory(bytes.empty() ? nullptr : &bytes[0], static_cast<unsigned int>(bytes.size()));
    reader.setAdapter(input.get());
    bool taken = false;
    try {
        // Success alone is not enough, as a production may stop after a prefix: for "a b" the Name
        // production takes "a" and leaves two bytes, so the text is not taken.
        taken = check(reader) == KY_PARSE_OK && input->length() == 0;
    } catch (kyBasicParseException) {
        taken = false;
    }
    // The input is declared after the reader and so released before it; detaching keeps the reader
    // from holding a pointer to it.
    reader.setAdapter(nullptr);
    return taken;
}

/// The writer's verdict: whether writing the piece is refused.
bool propertyWriterTakes(const std::function<void(kyXmlSax&)>& write)
{
    kyXmlSax writer;
    kyRefPointer<kySerializeAdapterString> output = new kySerializeAdapterString();
    writer.setAdapter(output.get());
    bool taken = true;
    try {
        // An open element gives the piece a place where content is allowed. It is never closed, as
        // only the verdict counts: true when no parse exception was thrown, false when the piece
        // was refused.
        writer.writeElementStart("e");
        write(writer);
    } catch (kyBasicParseException) {
        taken = false;
    }
    writer.setAdapter(nullptr);
    return taken;
}

TEST(kyXmlSaxWriterProperty, ScansAcceptWhatTheProductionsAccept)
{
    // A fixed seed, so each run checks the same 3000 texts.
    std::mt19937 random(7);
    // Counts of pieces taken, by kind: 0 comments, 1 CDATA sections, 2 processing instructions, 3
    // attribute values, 4 character data.
    unsigned int both[5] = {0, 0, 0, 0, 0};
    for (unsigned int i = 0; i < 3000; ++i) {
        const std::string text = propertyText(random, true, 4);
        SCOPED_TRACE(::testing::Message() << "text '" << text << "'");
        // Names: [5] Name.
        EXPECT_EQ(propertyProductionTakes(text, [](kyXmlSax& r) { return r.XML_read_05(); }),
                  propertyWriterTakes([&](kyXmlSax& w) { w.writeEntityReference(text.c_str()); }) && !text.empty());
        // Comments: [15] Comment.
        const bool comment = propertyProductionTakes("<!--" + text + "-->", [](kyXmlSax& r) { return r.XML_read_15(); });
        // The text "-->" shows why the whole input must be consumed: "<!---->" is already a
        // complete comment, and the "-->" left over makes the verdict false.
        EXPECT_EQ(comment, propertyWriterTakes([&](kyXmlSax& w) { w.writeComment(text.c_str()); }));
        both[0] += comment;
        // CDATA sections: [20] CData up to "]]>".
        const bool cdata =
            propertyProductionTakes("<![CDATA[" + text + "]]>", [](kyXmlSax& r) { return r.XML_read_18(); });
        EXPECT_EQ(cdata, propertyWriterTakes([&](kyXmlSax& w) { w.writeCDATA(text.c_str()); }));
        both[1] += cdata;
        // Processing instructions: [16] PI, the target being one piece of text.
        const std::string target = propertyText(random, true, 2);
        const bool pi = propertyProductionTakes("<?" + target + " " + text + "?>",
                                                [](kyXmlSax& r) { return r.XML_read_16(); });
        const bool piWritten =
            propertyWriterTakes([&](kyXmlSax& w) { w.writePI(target.c_str(), text.c_str()); });
        // The writer also wants the target to be the whole Name and XML
        // characters only.
        const bool targetIsName = propertyProductionTakes(target, [](kyXmlSax& r) { return r.XML_read_05(); });
        const std::string all = target + text;
        // These are the entries of kPropertyValidPieces that are no XML characters; a new one in
        // that table must be added here and in the two similar tests below. "&#1;" is not among
        // them, because a reference has no meaning inside a processing instruction.
        const bool charsOnly = all.find('\1') == std::string::npos && all.find('\x1F') == std::string::npos &&
                               all.find("\xEF\xBF\xBE") == std::string::npos;
        // The target test is needed because the production sees one joined string: target "a 1"
        // with text "Zz" gives "<?a 1 Zz?>", a well-formed instruction whose target is just "a".
        EXPECT_EQ(piWritten, pi && targetIsName && charsOnly) << "target '" << target << "'";
        both[2] += pi && piWritten;
        // Attribute values: [10] AttValue between apostrophes, no double quote;
        // the writer keeps a value unchanged exactly when it is taken.
        if (text.find('"') == std::string::npos) {
            // An apostrophe in the text ends the value early: "a'" becomes "'a''", of which the
            // last character is left over. The writer is then expected not to keep the value as it
            // is.
            const bool value =
                propertyProductionTakes("'" + text + "'", [](kyXmlSax& r) { return r.XML_read_10(); });
            kyXmlSax writer;
            kyRefPointer<kySerializeAdapterString> output = new kySerializeAdapterString();
            writer.setAdapter(output.get());
            // Stays false when the writer refuses the value, so refusing and rewriting count
            // alike.
            bool unchanged = false;
            try {
                writer.writeElementStart("e");
                writer.writeAttribute("v", text.c_str());
                unchanged = kyTestSupport::text(writer.getCurrentAttribute("v")) == text;
            } catch (kyBasicParseException) {
            }
            writer.setAdapter(nullptr);
            // Only references to the five entities and to characters are kept.
            const bool strictOnly = text.find("&bogus;") == std::string::npos && text.find("&#1;") == std::string::npos &&
                                    text.find('\1') == std::string::npos && text.find('\x1F') == std::string::npos &&
                                    text.find("\xEF\xBF\xBE") == std::string::npos;
            EXPECT_EQ(unchanged, value && strictOnly);
            both[3] += unchanged;
        }
        // Character data: [14] CharData; the writer writes it unchanged
        // exactly when the production takes it.
        const bool chars = propertyProductionTakes(text, [](kyXmlSax& r) { return r.XML_read_14(); });
        const std::string written = [&] {
            kyXmlSax writer;
            kyRefPointer<kySerializeAdapterString> output = new kySerializeAdapterString();
            writer.setAdapter(output.get());
            try {
                writer.writeElementStart("e");
                writer.beginElementContents();
                // Throws away the start tag written so far, so that the output read below holds
                // only what writeCharData produced.
                while (output->length() > 0)
                    output->read();
                writer.writeCharData(text.c_str());
            } catch (kyBasicParseException) {
            }
            writer.setAdapter(nullptr);
            std::string bytes;
            while (output->length() > 0)
                bytes += static_cast<char>(output->read());
            return bytes;
        }();
        const bool charsXml = text.find('\1') == std::string::npos && text.find('\x1F') == std::string::npos &&
                              text.find("\xEF\xBF\xBE") == std::string::npos;
        // Empty text is left out on both sides, since it would equal the empty output whatever the
        // writer did. A text with "<" is not fully taken by the production, and the writer's
        // escaped form differs from it.
        EXPECT_EQ(written == text && !text.empty(), chars && charsXml && !text.empty());
        both[4] += chars;
    }
    // Guards against a comparison that holds only because nearly all texts are refused: each kind
    // needs more than 100 taken pieces.
    for (unsigned int k = 0; k < 5; ++k)
        EXPECT_GT(both[k], 100u) << k;
}

} // namespace
