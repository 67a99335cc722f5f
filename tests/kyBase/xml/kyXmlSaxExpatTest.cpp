// The reader against expat: generated documents and mutated copies of them
// must get the same accept/reject decision and the same events, once the
// documented differences between the two (the table below) are mapped.
#include "kyXmlSax.h"

#include "kyMessageCapture.h"
#include "kyRefPointer.h"
#include "kySerializeAdapterMemory.h"

#include <expat.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// --- Documented differences ----------------------------------------------------------
//
// Events are compared in one normal form: "D:version|encoding|standalone",
// "S:name", "A:name=value" (specified attributes, in document order), "E:name",
// "T:text" (adjacent character data merged), "C:comment", "P:target|data" and
// "R:name" (an entity reference expat skipped). The reader's events are mapped
// into that form as follows:
//
// | reader                                  | expat                                   | mapping of the reader's side |
// |-----------------------------------------|-----------------------------------------|------------------------------|
// | raw attribute values                    | normalised, references replaced         | line ends, then tab/LF/CR to space, then the five entities and character references replaced, other entities dropped |
// | line ends as written (CR kept)          | CR LF and CR become LF                  | the same on texts, comments, PI data |
// | predefined entity reference reported    | replaced by its character               | the character, joined to the text |
// | other entity reference reported         | skipped entity (when expat accepts it)  | "R:name" |
// | CDATA section reported on its own       | its text as character data              | joined to the text |
// | U+10000 and up as two units, each encoded on its own | four-byte UTF-8            | pairs joined to four-byte UTF-8 |
// | comments in the internal subset dropped | reported                                | expat's dropped too |
// | declaration in three callbacks          | one declaration callback                | one "D:" event |
//
// A CR written right before a character reference to LF cannot be told from
// CR LF once the reference is joined to the text: the events of such a
// document are not compared (the generator does not write that pair).
//
// Decisions: where one accepts and the other refuses, a row of this table must
// explain it, else the test fails.
enum class Side { ReaderAccepts, ExpatAccepts };

// One row of the table above. explain() answers with a row's name, the test counts under that
// name, and the closing loop of SameDecisionsAndEvents looks the counts up again through this
// array.
struct Difference
{
    // Matched as text against the strings that explain() and cleaned() return, so a new spelling
    // has to be made in all three places, and in the exemptions of the closing loop.
    const char* name;
    // Picks which pair of exempted rows the closing loop tests the name against.
    Side accepts;
    const char* why;
};

// Four rows may end a run with no hit: "deep nesting", "empty version", "encoding name" and "colon
// in version". The others must each explain at least one document.
const Difference differences[] = {
    {"undefined entity", Side::ReaderAccepts, "entity references are reported, never looked up"},
    {"repeated attribute", Side::ReaderAccepts, "attribute names are not checked for repeats"},
    {"no character in text", Side::ReaderAccepts,
     "character data, attribute values and PI data are not tested against Char (nor UTF-8 faults, read as 0)"},
    {"character reference in attribute", Side::ReaderAccepts, "character references in attribute values stay raw"},
    {"encoding name", Side::ReaderAccepts, "any encoding name is taken; a document not declared UTF-8 is read byte by byte"},
    {"name beyond the first ranges", Side::ExpatAccepts, "name characters are the first ranges of each class only"},
    {"reserved PI target", Side::ExpatAccepts, "every PI target beginning with x, m, l in any case is refused"},
    {"entity definition", Side::ExpatAccepts, "entity declarations carry no definition; a notation needs a system literal"},
    {"deep nesting", Side::ExpatAccepts, "element nesting is bounded (1,000 levels)"},
    {"colon in version", Side::ReaderAccepts, "the version number may hold \":\" (expat refuses it)"},
    {"empty version", Side::ExpatAccepts, "a version number needs one character at least (expat takes version=\"\")"},
};

// --- Normal form -------------------------------------------------------------------

/// Code points of a UTF-8 text in the reader's own form (surrogates allowed).
std::vector<unsigned int> decode(const std::string& text)
{
    // A surrogate encoded on its own comes out as its unit: ED A0 BD gives D000 + 800 + 3D = D83D.
    // Nothing is validated here; cleaned() has the strict test.
    std::vector<unsigned int> out;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        unsigned int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        // A sequence cut off by the end of the text is read as single bytes, which keeps text[i +
        // k] in range and still moves i forward.
        if (i + n > text.size())
            n = 1;
        unsigned int v = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
        for (unsigned int k = 1; k < n; ++k)
            v = (v << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out.push_back(v);
        i += n;
    }
    return out;
}

// Takes surrogates like any other value below 0x10000 and writes them as three bytes, so a lone
// one survives decode() and encode() unchanged. Two-byte example: E9 gives C0 | 3 and 80 | 29,
// that is C3 A9.
void encode(std::string& out, unsigned int v)
{
    if (v < 0x80) {
        out += static_cast<char>(v);
    } else if (v < 0x800) {
        out += static_cast<char>(0xC0 | (v >> 6));
        out += static_cast<char>(0x80 | (v & 0x3F));
    } else if (v < 0x10000) {
        out += static_cast<char>(0xE0 | (v >> 12));
        out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (v & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (v >> 18));
        out += static_cast<char>(0x80 | ((v >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (v & 0x3F));
    }
}

/// Surrogate pairs (each unit encoded on its own) joined to four-byte UTF-8.
std::string joinPairs(const std::string& text)
{
    const std::vector<unsigned int> units = decode(text);
    std::string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const unsigned int u = units[i];
        // Both halves must be there in the right order. A high unit at the end, or one followed by
        // something else, goes to the else branch and is kept as it is.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            // For D83D DE00: 3D << 10 is F400, DE00 - DC00 is 200, and with 10000 the sum is
            // 1F600, written as F0 9F 98 80.
            encode(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            // The low unit has been used up with the high one; without this step it would be
            // written a second time.
            ++i;
        } else {
            encode(out, u);
        }
    }
    return out;
}

// CR LF counts as one line end and a CR alone as another: "a\r\n\rb" becomes "a\n\nb".
std::string normaliseLineEnds(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Returns null for a name that is not one of the five, which callers use as the test itself. The
// match is case-sensitive, and the pointers are to string literals, so they stay valid.
const char* predefined(const std::string& name)
{
    static const std::map<std::string, const char*> entities = {
        {"lt", "<"}, {"gt", ">"}, {"amp", "&"}, {"apos", "'"}, {"quot", "\""}};
    const auto it = entities.find(name);
    return it == entities.end() ? nullptr : it->second;
}

/// A raw attribute value as expat hands it over.
std::string expandAttribute(const std::string& raw)
{
    // White space is replaced before the references are, so that a tab or line feed written as a
    // reference keeps its value: "a\r\nb&#9;c" becomes "a b", a real tab, then "c". After this
    // line no CR is left, so the loop below looks for tab and LF only.
    std::string spaced = normaliseLineEnds(raw);
    for (char& c : spaced)
        if (c == '\t' || c == '\n')
            c = ' ';
    std::string out;
    for (std::size_t i = 0; i < spaced.size(); ++i) {
        if (spaced[i] != '&') {
            out += spaced[i];
            continue;
        }
        const std::size_t end = spaced.find(';', i);
        const std::string name = spaced.substr(i + 1, end - i - 1);
        // The number starts after "#" or after "#x": "&#65;" is read as 65 in base 10 and "&#x42;"
        // as 42 in base 16, giving "A" and "B".
        if (!name.empty() && name[0] == '#') {
            const bool hex = name.size() > 1 && name[1] == 'x';
            encode(out, static_cast<unsigned int>(std::stoul(name.substr(hex ? 2 : 1), nullptr, hex ? 16 : 10)));
        } else if (const char* c = predefined(name)) {
            // The replacement goes straight to the output and is not scanned again, so "&amp;lt;"
            // ends as the text "&lt;" and not as "<".
            out += c;
        }
        // Any other entity: expat refuses it, or drops it from the value when
        // an external subset might declare it.
        i = end;
    }
    return out;
}

/// Appends an event, merging adjacent texts.
void add(std::vector<std::string>& events, const std::string& event)
{
    if (event == "T:")
        return; // an empty CDATA section
    // rfind with position 0 is a test for the prefix. Merging makes the comparison independent of
    // how either parser cuts its text: "T:a", "T:&" and "T:b" become "T:a&b". An event of another
    // kind in between keeps two texts apart.
    if (event.rfind("T:", 0) == 0 && !events.empty() && events.back().rfind("T:", 0) == 0) {
        events.back() += event.substr(2);
        return;
    }
    events.push_back(event);
}

// --- The reader's side -------------------------------------------------------------

class Mapped : public kyXmlSax
{
public:
    // In normal form and in document order; compared element by element with the list
    // readWithExpat() builds.
    std::vector<std::string> events;
    std::string version, encoding, standalone;
    // Set while a declaration has been read but not yet written to events. The version callback
    // alone sets it.
    bool declaration = false;

    // Turns the parts gathered by the three declaration callbacks into one event. It runs ahead of
    // the first element, comment or processing instruction, since only then is it known that no
    // further part will come. Later calls find the flag cleared and do nothing. With no standalone
    // part the result is, for example, "D:1.0|UTF-8|".
    void flushDeclaration()
    {
        if (declaration)
            events.push_back("D:" + version + "|" + encoding + "|" + standalone);
        declaration = false;
    }
    bool onVersion(const kyString& v) override
    {
        declaration = true;
        version = v.getString();
        return true;
    }
    bool onEncoding(const kyString& e) override
    {
        encoding = e.getString();
        return true;
    }
    bool onStandalone(bool s) override
    {
        // Left empty when the callback does not come, which matches what the expat side writes for
        // a negative standalone value.
        standalone = s ? "yes" : "no";
        return true;
    }
    bool onElementStart(const kyString& name, unsigned int) override
    {
        flushDeclaration();
        add(events, "S:" + joinPairs(name.getString()));
        return true;
    }
    bool onAttribute(const kyString& name, const kyString& value, unsigned int) override
    {
        // References are expanded first, and a character above U+FFFF comes out of that as four
        // bytes. joinPairs() then brings pairs written directly in the value to the same form and
        // leaves the four-byte ones alone.
        add(events, "A:" + joinPairs(name.getString()) + "=" + joinPairs(expandAttribute(value.getString())));
        return true;
    }
    bool onElementEnd(const kyString& name, unsigned int) override
    {
        add(events, "E:" + joinPairs(name.getString()));
        return true;
    }
    bool onCharData(const kyString& text, unsigned int) override
    {
        // Line ends are mapped in each piece before it is joined to the last one. Text ending in
        // CR followed by a CDATA section starting with LF therefore gives two line ends, not one.
        add(events, "T:" + joinPairs(normaliseLineEnds(text.getString())));
        return true;
    }
    // Sharing the text handler lets add() join the section to the text around it; an empty section
    // leaves no event.
    bool onCDATA(const kyString& text, unsigned int) override { return onCharData(text, 0); }
    bool onEntityReference(const kyString& name, unsigned int, bool inAttribute) override
    {
        if (inAttribute)
            return true; // the value itself is mapped
        // "&amp;" in content gives "T:&", which merges with its neighbours. Any other name gives
        // an "R:" event, which splits the text: "a&e;b" becomes "T:a", "R:e", "T:b".
        if (const char* c = predefined(name.getString()))
            add(events, std::string("T:") + c);
        else
            add(events, std::string("R:") + name.getString());
        return true;
    }
    bool onComment(const kyString& text, unsigned int) override
    {
        flushDeclaration();
        add(events, "C:" + joinPairs(normaliseLineEnds(text.getString())));
        return true;
    }
    bool onProcessingInstruction(const kyString& target, const kyString& data, unsigned int) override
    {
        flushDeclaration();
        // The bar is written even when there is no data, so a bare target gives "P:pi|" on both
        // sides.
        add(events, "P:" + joinPairs(target.getString()) + "|" + joinPairs(normaliseLineEnds(data.getString())));
        return true;
    }
};

struct Outcome
{
    bool accepted = false;
    std::string error;
    std::vector<std::string> events;
};

Outcome readWithReader(const std::string& document)
{
    Mapped reader;
    // The adapter is given a pointer to writable memory, so it gets a local copy, which has to
    // live until read() has returned.
    std::string bytes = document;
    kyRefPointer<kySerializeAdapterMemory> adapter(
        new kySerializeAdapterMemory(bytes.empty() ? nullptr : &bytes[0], static_cast<unsigned int>(bytes.size())));
    reader.read(adapter.get());
    // Writes out a declaration that no element, comment or processing instruction followed, as in
    // a document cut off right after it.
    reader.flushDeclaration();
    Outcome outcome;
    outcome.accepted = !reader.hasError();
    outcome.error = reader.getError().getString();
    outcome.events = reader.events;
    return outcome;
}

// --- Expat's side --------------------------------------------------------------------

struct ExpatOutcome : Outcome
{
    // Kept beside the error text because explain() chooses its row by the code.
    XML_Error code = XML_ERROR_NONE;
    std::vector<std::string> names; // every element, attribute, PI target and declared name
    std::vector<std::string> piTargets;
    // Set by an entity declaration or by a notation without a system identifier; both belong to
    // the row "entity definition".
    bool entityDefinition = false;
    unsigned int depth = 0;
    // The deepest nesting seen. Depth itself is back at 0 once an accepted document ends, so
    // explain() needs the maximum.
    unsigned int maxDepth = 0;
    // True between the start and end of the document type declaration; comments and skipped
    // entities seen then are left out of the events.
    bool inDoctype = false;
    // The handlers receive only the user data pointer, yet two of them must call expat with the
    // parser handle. It is valid during the parse only.
    XML_Parser parser = nullptr;
};

// Each handler gets back the outcome registered with XML_SetUserData. The cast is unchecked, so
// exactly an ExpatOutcome pointer must be registered there.
ExpatOutcome& state(void* data)
{
    return *static_cast<ExpatOutcome*>(data);
}

ExpatOutcome readWithExpat(const std::string& document)
{
    ExpatOutcome o;
    XML_Parser parser = XML_ParserCreate(nullptr);
    o.parser = parser;
    // The handlers write into this local object through its address, so it must stay in place
    // until the parser has finished. They are lambdas without captures because expat takes plain
    // function pointers.
    XML_SetUserData(parser, &o);
    XML_SetXmlDeclHandler(parser, [](void* d, const XML_Char* version, const XML_Char* encoding, int standalone) {
        if (!version)
            return; // a text declaration
        // Expat passes -1 when standalone is absent, 0 for "no" and 1 for "yes", and a null
        // encoding when none is given; absent parts become empty strings.
        state(d).events.push_back(std::string("D:") + version + "|" + (encoding ? encoding : "") + "|" +
                                  (standalone < 0 ? "" : standalone ? "yes" : "no"));
    });
    XML_SetElementHandler(
        parser,
        [](void* d, const XML_Char* name, const XML_Char** attributes) {
            ExpatOutcome& o = state(d);
            // Raised before it is compared, so the root element counts as level 1.
            o.maxDepth = std::max(o.maxDepth, ++o.depth);
            add(o.events, std::string("S:") + name);
            o.names.push_back(name);
            // Expat returns the number of array entries, two for each attribute, hence the step of
            // 2. Defaults taken from an ATTLIST come after the specified ones and are left out:
            // with y defaulting to 'one', <a x='1'/> gives a count of 2 and only x is recorded.
            const int specified = XML_GetSpecifiedAttributeCount(o.parser);
            for (int i = 0; i < specified; i += 2) {
                add(o.events, std::string("A:") + attributes[i] + "=" + attributes[i + 1]);
                o.names.push_back(attributes[i]);
            }
        },
        [](void* d, const XML_Char* name) {
            --state(d).depth;
            add(state(d).events, std::string("E:") + name);
        });
    XML_SetCharacterDataHandler(parser, [](void* d, const XML_Char* text, int length) {
        // Expat's text is not null-terminated, so the length is needed. It may deliver one run of
        // text in several calls, which add() joins again.
        add(state(d).events, "T:" + std::string(text, length));
    });
    XML_SetCommentHandler(parser, [](void* d, const XML_Char* text) {
        if (!state(d).inDoctype)
            add(state(d).events, std::string("C:") + text);
    });
    XML_SetProcessingInstructionHandler(parser, [](void* d, const XML_Char* target, const XML_Char* data) {
        // Unlike comments, processing instructions inside the internal subset are kept, as there
        // is no test of inDoctype here.
        add(state(d).events, std::string("P:") + target + "|" + data);
        state(d).piTargets.push_back(target);
        state(d).names.push_back(target);
    });
    XML_SetSkippedEntityHandler(parser, [](void* d, const XML_Char* name, int parameter) {
        // A non-zero parameter flag marks a parameter entity, which has no place among the content
        // events.
        if (!parameter && !state(d).inDoctype)
            add(state(d).events, std::string("R:") + name);
    });
    XML_SetDoctypeDeclHandler(
        parser,
        [](void* d, const XML_Char* name, const XML_Char*, const XML_Char*, int) {
            state(d).inDoctype = true;
            state(d).names.push_back(name);
        },
        [](void* d) { state(d).inDoctype = false; });
    XML_SetEntityDeclHandler(parser, [](void* d, const XML_Char* name, int, const XML_Char*, int, const XML_Char*,
                                        const XML_Char*, const XML_Char*, const XML_Char*) {
        state(d).entityDefinition = true; // every declaration expat accepts has a definition
        state(d).names.push_back(name);
    });
    XML_SetNotationDeclHandler(parser, [](void* d, const XML_Char* name, const XML_Char*, const XML_Char* systemId,
                                          const XML_Char*) {
        // Such as a notation with a PUBLIC identifier alone, which expat takes and the table gives
        // as a difference.
        if (!systemId)
            state(d).entityDefinition = true;
        state(d).names.push_back(name);
    });
    XML_SetElementDeclHandler(parser, [](void* d, const XML_Char* name, XML_Content* model) {
        state(d).names.push_back(name);
        // Expat hands the content model over to the handler, which must free it or each element
        // declaration leaks.
        XML_FreeContentModel(state(d).parser, model);
    });
    XML_SetAttlistDeclHandler(parser, [](void* d, const XML_Char* element, const XML_Char* attribute,
                                         const XML_Char* type, const XML_Char*, int) {
        state(d).names.push_back(element);
        state(d).names.push_back(attribute);
        // For y (one|two) this is the string "(one|two)", so readerNameChar() has to let
        // parentheses and the bar through.
        state(d).names.push_back(type); // enumerations: their tokens are names too
    });
    // The final 1 says that this is the whole document, so an unclosed element or a missing root
    // is reported by this call.
    o.accepted = XML_Parse(parser, document.data(), static_cast<int>(document.size()), 1) == XML_STATUS_OK;
    // The code must be fetched before the parser is freed.
    o.code = o.accepted ? XML_ERROR_NONE : XML_GetErrorCode(parser);
    if (!o.accepted)
        o.error = XML_ErrorString(o.code);
    XML_ParserFree(parser);
    // The outcome is returned by value, so the freed handle is not handed on with it.
    o.parser = nullptr;
    return o;
}

// --- Explaining a different decision ------------------------------------------------

/// The reader's name classes (the first ranges of each class).
bool readerNameChar(unsigned int c)
{
    // Applied to characters at any position in a name, with no separate test for the first one.
    // Greek omega (3A9) and J with circumflex (134) fall in none of the ranges, while e with acute
    // (E9) lies in D8 to F6.
    return (c >= 0x41 && c <= 0x5A) || (c >= 0x61 && c <= 0x7A) || (c >= 0xC0 && c <= 0xD6) ||
           (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x131) || (c >= 0x4E00 && c <= 0x9FA5) || c == 0x3007 ||
           (c >= 0x3021 && c <= 0x3029) || (c >= 0x30 && c <= 0x39) || (c >= 0x660 && c <= 0x669) ||
           (c >= 0x6F0 && c <= 0x6F9) || (c >= 0x966 && c <= 0x96F) || (c >= 0x9E6 && c <= 0x9EF) ||
           (c >= 0xA66 && c <= 0xA6F) || (c >= 0x300 && c <= 0x345) || (c >= 0x360 && c <= 0x361) ||
           (c >= 0x483 && c <= 0x486) || (c >= 0x591 && c <= 0x5A1) || (c >= 0x5A3 && c <= 0x5B9) ||
           (c >= 0x5BB && c <= 0x5BD) || c == 0xB7 || c == 0x2D0 || c == '-' || c == '.' || c == ':' || c == '_' ||
           c == '(' || c == ')' || c == '|' || c == ' ';
}

// The Char rule of XML 1.0: of the control characters below 20 only tab, LF and CR pass, and
// surrogates, FFFE and FFFF do not.
bool isXmlChar(unsigned int v)
{
    return v == 9 || v == 10 || v == 13 || (v >= 0x20 && v <= 0xD7FF) || (v >= 0xE000 && v <= 0xFFFD) ||
           (v >= 0x10000 && v <= 0x10FFFF);
}

/// The document with what the reader lets through and expat refuses taken
/// out: UTF-8 faults and characters that are no Char become "x" (rule "no
/// character in text"), references to undeclared entities and character
/// references to no character become "x" ("undefined entity", "character
/// reference in attribute"). The rules that changed something are added to applied.
/// A faulty UTF-8 sequence ends at the first byte that does not continue it
/// (a sound lexer), or, with takeAnnounced, takes every byte its lead
/// announces (the two- and three-byte sequences of the lexer's first form).
std::string cleaned(const std::string& document, std::vector<std::string>& applied, bool takeAnnounced)
{
    std::string out;
    // Flags, so that each rule is added once however often it was used.
    bool bad = false, entity = false, reference = false;
    for (std::size_t i = 0; i < document.size();) {
        const unsigned char c = static_cast<unsigned char>(document[i]);
        if (c == '&') {
            std::size_t end = i + 1;
            // strchr also finds the terminator of its string, so a zero byte ends the name as
            // well.
            while (end < document.size() && !std::strchr(" \t\r\n<>&;'\"", document[end]))
                ++end;
            // A "&" without a name or without its ";" is not touched here and is copied below as
            // an ordinary byte. Expat then still refuses the result, and the difference stays
            // unexplained.
            if (end < document.size() && document[end] == ';' && end > i + 1) {
                const std::string name = document.substr(i + 1, end - i - 1);
                if (name[0] == '#') {
                    const bool hex = name.size() > 1 && name[1] == 'x';
                    const std::string digits = name.substr(hex ? 2 : 1);
                    // More than eight digits count as no character without being converted; up to
                    // eight fit in 32 bits in either base. "&#1;" is replaced, since 1 is no Char,
                    // while "&#65;" falls through and is copied.
                    if (!digits.empty() &&
                        digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") == std::string::npos &&
                        (digits.size() > 8 || !isXmlChar(static_cast<unsigned int>(std::stoul(digits, nullptr, hex ? 16 : 10))))) {
                        out += 'x';
                        reference = true;
                        i = end + 1;
                        continue;
                    }
                } else if (!predefined(name)) {
                    // The test is only whether the name is one of the five; the document's own
                    // declarations are not consulted.
                    out += 'x';
                    entity = true;
                    i = end + 1;
                    continue;
                }
            }
        }
        // Stricter than decode(): a stray continuation byte, C0, C1 and F5 upwards get length 0
        // and so count as faults. Excluding C0 and C1 also rules out overlong two-byte forms.
        unsigned int n = c < 0x80 ? 1 : c >= 0xC2 && c < 0xE0 ? 2 : c >= 0xE0 && c < 0xF0 ? 3 : c >= 0xF0 && c < 0xF5 ? 4 : 0;
        // Tested before the loop below reads the following bytes, so it does not run past the end.
        bool ok = n != 0 && i + n <= document.size();
        unsigned int v = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
        for (unsigned int k = 1; ok && k < n; ++k) {
            const unsigned char d = static_cast<unsigned char>(document[i + k]);
            ok = (d & 0xC0) == 0x80;
            v = (v << 6) | (d & 0x3F);
        }
        // Catches overlong forms, such as E0 80 80 with value 0, values past 10FFFF, and
        // well-encoded characters that are no Char, among them surrogates.
        if (ok && ((n == 3 && v < 0x800) || (n == 4 && (v < 0x10000 || v > 0x10FFFF)) || !isXmlChar(v)))
            ok = false;
        if (!ok) {
            out += 'x';
            bad = true;
            // For E2 80 followed by "<": going by continuation bytes takes two bytes and keeps the
            // "<", while takeAnnounced takes three and swallows it, which changes the markup that
            // expat sees. Bytes below C0 are taken singly in both modes.
            unsigned int taken = 1;
            if (takeAnnounced && c >= 0xC0 && c < 0xF0)
                taken = c < 0xE0 ? 2 : 3;
            else
                while (taken < 4 && i + taken < document.size() && c >= 0xC0 &&
                       (static_cast<unsigned char>(document[i + taken]) & 0xC0) == 0x80)
                    ++taken;
            i += taken;
            continue;
        }
        out.append(document, i, n);
        i += n;
    }
    // The order of these three tests matters: explain() names the first entry, so a document with
    // both a bad character and an undefined entity counts under "no character in text".
    if (bad)
        applied.push_back("no character in text");
    if (entity)
        applied.push_back("undefined entity");
    if (reference)
        applied.push_back("character reference in attribute");
    return out;
}

ExpatOutcome readWithExpat(const std::string& document);

/// The name of the difference that explains the two decisions, or "".
std::string explain(const std::string& document, const Outcome& ours, const ExpatOutcome& expat)
{
    // Expat's error code settles the plain cases first; the costlier second parse follows only
    // when the code alone does not name the row.
    if (ours.accepted && !expat.accepted) {
        if (expat.code == XML_ERROR_DUPLICATE_ATTRIBUTE)
            return "repeated attribute";
        if (expat.code == XML_ERROR_UNKNOWN_ENCODING || expat.code == XML_ERROR_INCORRECT_ENCODING)
            return "encoding name";
        if (expat.code == XML_ERROR_XML_DECL) {
            const std::size_t version = document.find("version");
            // When "version" is not found, the search starts at npos and finds nothing, so close
            // is npos too and the test below fails as it should.
            const std::size_t quote = document.find_first_of("'\"", version);
            const std::size_t close = quote == std::string::npos ? quote : document.find(document[quote], quote + 1);
            if (close != std::string::npos && document.substr(quote, close - quote).find(':') != std::string::npos)
                return "colon in version";
        }
        // What the reader lets through, taken out: expat must then accept
        // (or stop only at a repeated attribute).
        for (const bool takeAnnounced : {false, true}) {
            // Two attempts, one for each way of ending a faulty UTF-8 sequence, since the two can
            // leave different markup behind.
            std::vector<std::string> applied;
            const std::string clean = cleaned(document, applied, takeAnnounced);
            // With nothing to take out, cleaning explains nothing. The second mode would find no
            // fault either, so there is no need to try it.
            if (applied.empty())
                return "";
            // Expat stops at its first error, so the cleaned text shows whether the removed parts
            // were the only obstacle. A repeated attribute found now was hidden behind them and is
            // a known difference as well.
            const ExpatOutcome again = readWithExpat(clean);
            if (again.accepted || again.code == XML_ERROR_DUPLICATE_ATTRIBUTE)
                return applied.front();
        }
        return "";
    }
    if (!ours.accepted && expat.accepted) {
        // The first reason that fits is returned, so a document with both an entity declaration
        // and a Greek name counts as "entity definition" only.
        if (expat.maxDepth > 1000)
            return "deep nesting";
        // An empty version makes the declaration event start "D:" and then the bar at once; that
        // event comes first if there is one.
        if (!expat.events.empty() && expat.events.front().rfind("D:|", 0) == 0)
            return "empty version";
        if (expat.entityDefinition)
            return "entity definition";
        for (const std::string& target : expat.piTargets) {
            // Setting bit 20 turns ASCII capitals into small letters, so "XML", "Xml" and
            // "xml-stylesheet" all match. The length test comes first, which leaves out "Xm".
            if (target.size() >= 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' && (target[2] | 0x20) == 'l')
                return "reserved PI target";
        }
        for (const std::string& name : expat.names) {
            for (const unsigned int c : decode(name)) {
                if (!readerNameChar(c))
                    return "name beyond the first ranges";
            }
        }
        // An empty answer makes the calling test fail and print the document.
        return "";
    }
    return "";
}

// --- Documents -----------------------------------------------------------------------

class Generator
{
public:
    // The same seed gives the same sequence of numbers, so a failing document turns up again on
    // the next run. Adding or removing a draw changes all that follows it.
    explicit Generator(unsigned int seed) : m_random(seed) {}

    std::string document()
    {
        std::string d;
        // The declaration has to be the first thing in the document, so nothing, not even white
        // space, may be added before it. The parts after it follow the order the grammar asks for.
        if (chance(50)) {
            d += "<?xml version=" + quote("1.0");
            if (chance(50))
                d += " encoding=" + quote(chance(80) ? "UTF-8" : "utf-8");
            if (chance(30))
                d += " standalone=" + quote(chance(50) ? "yes" : "no");
            d += chance(30) ? " ?>" : "?>";
        }
        misc(d);
        if (chance(20))
            doctype(d);
        misc(d);
        element(d, 0);
        misc(d);
        return d;
    }

    std::string mutate(const std::string& original)
    {
        // Markup characters to break the structure, plus a control character and loose pieces of
        // UTF-8 sequences. The draws use sizeof - 1 to leave out the terminating zero.
        static const char bytes[] = "<>&;\"'/!?-[]#x=\x01\xC3\xFF \r\n\t\xE2\x80";
        std::string d = original;
        const int edits = 1 + pick(3);
        // Up to three edits, each on the result of the last. An erase or a cut can empty the
        // string, and the loop must then stop because there is no valid position left.
        for (int e = 0; e < edits && !d.empty(); ++e) {
            const std::size_t at = pick(static_cast<int>(d.size()));
            switch (pick(5)) {
            case 0:
                d.erase(at, 1 + pick(4));
                break;
            case 1:
                d.insert(at, 1, bytes[pick(sizeof(bytes) - 1)]);
                break;
            case 2:
                d[at] = bytes[pick(sizeof(bytes) - 1)];
                break;
            case 3:
                d.resize(at);
                break;
            default:
                // Repeats 1 to 8 bytes from anywhere in the document, which can double a quote,
                // part of a tag or an attribute. substr() makes a copy first, so inserting into
                // the same string is no problem.
                d.insert(at, d.substr(pick(static_cast<int>(d.size())), 1 + pick(8)));
                break;
            }
        }
        return d;
    }

private:
    // The result lies in 0 to n - 1, and is 0 for n of 0 or less, so the modulo cannot divide by
    // zero.
    int pick(int n) { return n <= 0 ? 0 : static_cast<int>(m_random() % static_cast<unsigned int>(n)); }
    // pick(100) gives 0 to 99, so chance(3) holds for 0, 1 and 2.
    bool chance(int percent) { return pick(100) < percent; }
    // The text must not contain the quote character that is drawn; attributeValue() sees to that
    // for attributes.
    std::string quote(const std::string& text) { return chance(50) ? "'" + text + "'" : "\"" + text + "\""; }

    std::string name()
    {
        static const char* names[] = {"a", "b", "item", "x:y", "_n", "n-1.2", "\xC3\xA9t\xC3\xA9", "\xE4\xB8\x80",
                                      "v\xC2\xB7w", "data", "\xCE\xA9", "\xC4\xB4z"};
        // The usual draw covers the first 10 of the 12 names. In 3 of 100 draws all 12 are open,
        // so one of the last two comes about once in 200 names.
        const int count = sizeof(names) / sizeof(names[0]);
        // The last two (Greek omega, J with circumflex) lie beyond the reader's ranges: rare.
        return names[chance(3) ? pick(count) : pick(count - 2)];
    }

    void space(std::string& d)
    {
        // Includes CR and CR LF, so line ends inside markup are exercised too. The draw below uses
        // the literal 6, which must follow the length of this list.
        static const char* spaces[] = {" ", "\n", "\t", "\r\n", "  ", "\r"};
        d += spaces[pick(6)];
    }

    std::string text(bool attribute)
    {
        static const char* pieces[] = {"x",      "hello world", " ",      "\n",     "\r\n", "\t",       "&amp;", "&lt;",
                                       "&gt;",   "&quot;",      "&apos;", "&#65;",  "&#x42;", "&#233;", "\xC3\xA9",
                                       "\xE4\xB8\x80", "\xF0\x9F\x98\x80", "&#x1F600;", "]", ">", "-", "function:f",
                                       "\r",     "&#10;",       "&#9;"};
        const int count = sizeof(pieces) / sizeof(pieces[0]);
        std::string t;
        // Zero to four pieces, so empty text and empty attribute values occur as well.
        const int n = pick(5);
        for (int i = 0; i < n; ++i)
            t += pieces[pick(count)];
        if (chance(2))
            t += "&undeclared;";
        // The two forms feed two different rows: the reference stays raw in an attribute value,
        // and the bare control byte stands for "no character in text".
        if (chance(2))
            t += attribute ? "&#1;" : "\x01";
        // A CR written right before a reference to LF would read as one line
        // end once the reader's text is mapped (the reference is joined to it).
        for (std::size_t at = t.find("\r&#10;"); at != std::string::npos; at = t.find("\r&#10;", at))
            t.insert(at + 1, "\n");
        return t;
    }

    void misc(std::string& d)
    {
        const int n = pick(3);
        for (int i = 0; i < n; ++i) {
            switch (pick(3)) {
            case 0:
                space(d);
                break;
            case 1:
                d += "<!--" + comment() + "-->";
                break;
            default:
                pi(d);
                break;
            }
        }
    }

    std::string comment()
    {
        // No piece ends in "-" and "-x" brings its own following letter, so no joining can form
        // "--", which a comment may not contain.
        static const char* pieces[] = {" c ", "-x", "\xC3\xA9", "\r\n", "\xF0\x9F\x98\x80", "<a>", "&amp;"};
        std::string c;
        const int n = pick(4);
        for (int i = 0; i < n; ++i)
            c += pieces[pick(7)];
        return c;
    }

    void pi(std::string& d)
    {
        static const char* targets[] = {"pi", "style", "t-1", "xml-stylesheet", "Xm"};
        d += "<?";
        // Normally one of the first three. In 5 of 100 cases all five are open, and
        // "xml-stylesheet" then supplies the row "reserved PI target".
        d += targets[chance(5) ? pick(5) : pick(3)];
        if (chance(70)) {
            space(d);
            // The first form holds a "?" that does not end the instruction; the second holds a CR
            // LF that the mapping must turn into LF.
            d += chance(50) ? "data ? more" : "a='1'\r\nb";
        }
        d += "?>";
    }

    void doctype(std::string& d)
    {
        d += "<!DOCTYPE root";
        // With an external subset that is not read, expat may skip an undeclared entity instead of
        // refusing it, which is how "R:" events come about on its side.
        if (chance(30))
            d += " SYSTEM " + quote("r.dtd");
        if (chance(70)) {
            d += " [";
            const int n = 1 + pick(4);
            for (int i = 0; i < n; ++i) {
                space(d);
                switch (pick(7)) {
                case 0:
                    d += "<!ELEMENT root (a|b)*>";
                    break;
                case 1:
                    d += "<!ELEMENT a (#PCDATA|b)*>";
                    break;
                case 2:
                    d += "<!ATTLIST a x CDATA #IMPLIED y (one|two) 'one' z ID #IMPLIED>";
                    break;
                case 3:
                    d += "<!-- in the subset -->";
                    break;
                case 4:
                    d += "<?sub data?>";
                    break;
                case 5:
                    d += "<!NOTATION gif SYSTEM 'v.exe'>";
                    break;
                default:
                    // The entity declaration is what expat accepts and the reader refuses; it
                    // feeds the row "entity definition".
                    d += chance(50) ? "<!ENTITY e 'value'>" : "<!ELEMENT b EMPTY>";
                    break;
                }
            }
            d += "]";
        }
        d += ">";
    }

    void element(std::string& d, int depth)
    {
        // Kept for the end tag, since another call of name() would draw a different one.
        const std::string n = name();
        d += "<" + n;
        const int attributes = pick(4);
        std::vector<std::string> used;
        for (int i = 0; i < attributes; ++i) {
            std::string a = name();
            // A name already used is dropped, except in 5 of 100 cases, where it stays to produce
            // the row "repeated attribute".
            if (std::find(used.begin(), used.end(), a) != used.end() && !chance(5))
                continue;
            used.push_back(a);
            space(d);
            d += a + (chance(20) ? " = " : "=") + quote(attributeValue());
        }
        if (chance(20))
            space(d);
        // The root has depth 0, so an element at depth 6 is closed at once and nesting stays
        // within seven levels. This ends the recursion and keeps clear of the reader's nesting
        // bound.
        if (depth > 5 || chance(25)) {
            d += "/>";
            return;
        }
        d += ">";
        const int children = pick(6);
        for (int i = 0; i < children; ++i) {
            switch (pick(6)) {
            case 0:
            case 1:
                element(d, depth + 1);
                break;
            case 2:
                d += text(false);
                break;
            case 3:
                // Inside a CDATA section "<b>" and "&amp;" are plain text, and the closing "]]"
                // directly before "]]>" tests that the end is found at the right place.
                d += "<![CDATA[" + (chance(50) ? std::string("<b>&amp;]]") : text(false)) + "]]>";
                break;
            case 4:
                d += "<!--" + comment() + "-->";
                break;
            default:
                pi(d);
                break;
            }
        }
        d += "</" + n + (chance(20) ? " >" : ">");
    }

    std::string attributeValue()
    {
        std::string v = text(true);
        // Quotes are written as references (the quote characters delimit the value).
        std::string out;
        for (char c : v) {
            if (c == '\'' || c == '"')
                out += "&quot;";
            else if (c == '<')
                out += "&lt;";
            else
                out += c;
        }
        return out;
    }

    // Each draw advances this state, so the output of a call depends on all the calls made before
    // it.
    std::mt19937 m_random;
};

std::string printable(const std::string& text)
{
    std::ostringstream out;
    // The bytes are taken as unsigned; a signed char would turn C3 into a negative number and
    // print as ffffffc3. The switch back to decimal keeps the hex mode from lasting beyond the one
    // number.
    for (unsigned char c : text) {
        if (c < 0x20 || c >= 0x7F)
            out << "\\x" << std::hex << static_cast<int>(c) << std::dec;
        else
            out << c;
    }
    return out.str();
}

std::string joinEvents(const std::vector<std::string>& events)
{
    std::string all;
    for (const std::string& e : events)
        all += printable(e) + "\n";
    return all;
}

// --- The comparison ------------------------------------------------------------------

bool crBeforeLineFeedReference(const std::string& document)
{
    for (std::size_t at = document.find("\r&#"); at != std::string::npos; at = document.find("\r&#", at + 1)) {
        const std::size_t end = document.find(';', at);
        // If no ";" follows this reference, none follows a later one either, so the search can
        // end.
        if (end == std::string::npos)
            break;
        // The three characters skipped are the CR, "&" and "#". "&#xA;" leaves "xA", which fails
        // the decimal test and is read as hexadecimal 10. The "0" put in front of decimal digits
        // keeps an empty "&#;" from reaching std::stoul as an empty string.
        const std::string digits = document.substr(at + 3, end - at - 3);
        if (digits.find_first_not_of("0123456789") == std::string::npos ? std::stoul("0" + digits) == 10
                                                                         : (digits[0] == 'x' && digits.size() > 1 &&
                                                                            digits.find_first_not_of("0123456789abcdefABCDEF", 1) == std::string::npos &&
                                                                            std::stoul(digits.substr(1), nullptr, 16) == 10))
            return true;
    }
    return false;
}

TEST(kyXmlSaxExpat, SameDecisionsAndEvents)
{
    kyMessageCapture quiet(KY_MESSAGE_FATAL); // UTF-8 faults warn; they are expected here
    Generator generator(20240611);
    std::map<std::string, int> counts;
    int failures = 0;
    const int generated = 1500;
    // The limit is tested once per generated document, after its whole batch of four, so the count
    // can end a little above 10.
    for (int i = 0; i < generated && failures < 10; ++i) {
        const std::string original = generator.document();
        std::vector<std::string> documents = {original};
        // Each of the three copies is mutated from the original and not from the copy before it.
        // That makes 4 documents a round and up to 6,000 in all.
        for (int m = 0; m < 3; ++m)
            documents.push_back(generator.mutate(original));
        for (const std::string& document : documents) {
            const Outcome ours = readWithReader(document);
            const ExpatOutcome expat = readWithExpat(document);
            if (ours.accepted && expat.accepted) {
                ++counts["both accept"];
                // Events are compared only where both parsers accept.
                if (ours.events != expat.events && !crBeforeLineFeedReference(document)) {
                    ++failures;
                    ADD_FAILURE() << "different events for " << printable(document) << "\nreader:\n"
                                  << joinEvents(ours.events) << "expat:\n"
                                  << joinEvents(expat.events);
                }
            } else if (!ours.accepted && !expat.accepted) {
                ++counts["both refuse"];
            } else {
                const std::string why = explain(document, ours, expat);
                if (why.empty()) {
                    ++failures;
                    ADD_FAILURE() << "unexplained decision for " << printable(document) << "\nreader: "
                                  << (ours.accepted ? "accepts" : "refuses: " + ours.error)
                                  << "\nexpat: " << (expat.accepted ? "accepts" : "refuses: " + expat.error);
                } else {
                    ++counts[why];
                }
            }
        }
    }
    // Every row of the table stays in use, and the comparisons are not all refusals.
    EXPECT_GT(counts["both accept"], generated / 2);
    // More than 750 of the 6,000 documents must fall in each group, so neither side of the
    // comparison can fade away unnoticed when the generator is changed.
    EXPECT_GT(counts["both refuse"], generated / 2);
    for (const Difference& d : differences) {
        // The generator does not nest deeply enough for "deep nesting", which has its own test
        // below. The other three exempted rows depend on a mutation hitting the declaration in one
        // particular way, so no hit is demanded.
        if (d.accepts == Side::ExpatAccepts ? std::string(d.name) != "deep nesting" && std::string(d.name) != "empty version"
                                            : std::string(d.name) != "encoding name" && std::string(d.name) != "colon in version") {
            EXPECT_GT(counts[d.name], 0) << d.name;
        }
    }
    std::ostringstream summary;
    for (const auto& entry : counts)
        summary << "  " << entry.first << ": " << entry.second << "\n";
    std::cout << summary.str();
}

TEST(kyXmlSaxExpat, DeepNestingIsTheReadersBound)
{
    std::string document;
    // One level more than the 1,000 the table gives as the bound, so maxDepth becomes 1001 and
    // passes the test for more than 1,000 in explain().
    for (int i = 0; i < 1001; ++i)
        document += "<e>";
    for (int i = 0; i < 1001; ++i)
        document += "</e>";
    const Outcome ours = readWithReader(document);
    const ExpatOutcome expat = readWithExpat(document);
    EXPECT_FALSE(ours.accepted);
    EXPECT_TRUE(expat.accepted);
    EXPECT_EQ(explain(document, ours, expat), "deep nesting");
}

} // namespace
