#ifndef KYHTTPMESSAGEPARSER_H
#define KYHTTPMESSAGEPARSER_H

#include "kyBaseExport.h"
#include "kyBasicParser.h"
#include "kyString.h"

#include <set>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

/// The text of an HTTP (RTSP/1.0) status code: "OK" for 200, "Not Found" for
/// 404, "RTSP Version not supported" for 505, ...; "Unknown error" for every
/// code the table lacks (202, 204, 409, 0 among them).
KYBASE_EXPORT kyString kyHTTPStatusText(unsigned int code);

/// Where the two users of the HTTP/1.x rules differ: the server side (the
/// HTTP interpreter) keeps the rules as they are; the client side (the "http:"
/// adapter) reads no request URI and hands the body to its owner, and reads
/// what real servers send: header names in any case, values its rules cannot
/// read skipped as extension headers, the transfer encoding and content type
/// kept from such lines.
struct KYBASE_EXPORT kyHTTPRulePolicy
{
    /// The file name of the location texts ("File: %s  Line: %d  Ver: %s").
    const char* sourceFile;
    /// A request line takes "*", an absolute URI or an absolute path; without
    /// it the request URI gives No Match ("Missing Request URI").
    bool readRequestURI;
    /// A scheme starts with a letter; otherwise any run of scheme characters.
    bool schemeStartsWithLetter;
    /// parseMessage zeroes lastContentLength itself (one message per pass).
    bool zeroLengthInMessage;
    /// The body is handed to onMessageBody; otherwise it stays in the input.
    bool bodyToOwner;
    /// Header names are matched without regard to case, and a header whose
    /// value a field rule cannot read is read again as an extension header.
    bool lenientHeaders;

    /// The rules as the server side reads them.
    static const kyHTTPRulePolicy& server();
    /// The rules as the client side reads them.
    static const kyHTTPRulePolicy& client();
};

/// The HTTP/1.x message rules, one member function per grammar rule
/// (parse + the rule name; a trailing underscore is one or more of the rule
/// without it), each answering OK, No Match (nothing consumed) or Error (the
/// token reader's error text set). They read through a token reader that
/// the owner provides, one character a token.
///
/// The rules store the protocol version, the status code, the content
/// length, type and base, and the methods of a "Public:" header; everything
/// else is read for its form and dropped. Rules for message parts and header
/// fields are virtual so that a subclass can replace one field's handling.
///
/// The owner runs the rules on one thread at a time; nothing is locked.
class KYBASE_EXPORT kyHTTPMessageParser
{
public:
    kyHTTPMessageParser(kyBasicParser& reader, const kyHTTPRulePolicy& policy);
    virtual ~kyHTTPMessageParser();

    const kyHTTPRulePolicy& getRulePolicy() const { return m_policy; }
    kyBasicParser& getReader() { return m_reader; }

    /// The status text of code (kyHTTPStatusText).
    virtual kyString getErrorMessage(unsigned int code) const;

    // --- Values ------------------------------------------------------------------

    const unsigned int& getMajorVersion() const { return m_majorVersion; }
    void setMajorVersion(const unsigned int& value) { m_majorVersion = value; }
    const unsigned int& getMinorVersion() const { return m_minorVersion; }
    void setMinorVersion(const unsigned int& value) { m_minorVersion = value; }
    const unsigned int& getLastContentLength() const { return m_lastContentLength; }
    const kyString& getLastContentType() const { return m_lastContentType; }
    const kyString& getLastContentBase() const { return m_lastContentBase; }
    const unsigned int& getLastErrorCode() const { return m_lastErrorCode; }
    /// Client side: the message named a Content-Length.
    bool hasContentLength() const { return m_hasContentLength; }
    /// Client side: the message's body is sent in chunks.
    bool isChunked() const { return m_chunked; }
    /// Client side: the last byte-count pair of the body (see parseMessageBody).
    unsigned int getBodyBytesUnread() const { return m_bodyBytesUnread; }
    unsigned int getBodyBytesPending() const { return m_bodyBytesPending; }

    void addPublicMethod(const kyString& name);
    bool hasPublicMethod(const kyString& name) const;
    /// True when the input holds exactly this name (case-sensitive) not
    /// followed by a token character; the name is then consumed and, inside a
    /// "Public:" header, entered as a public method.
    bool checkMethod(const kyString& name);

    /// Client side: parses one packet (the header block and what follows it)
    /// as a message. Values of the message start at 0 and empty; the body is
    /// handed to onMessageBody. Returns the error text, empty on success:
    /// "Parse error '%s' at (%d,%d)" (reader's error, line, column), or "Out
    /// Of data at (%d,%d)", "Data is discarded at (%d,%d)", "User Exit at
    /// (%d,%d)", "Generic Error at (%d,%d)" for the reader's exceptions.
    kyString parseInput(const unsigned char* bytes, unsigned int length);

    // --- Message parts and header fields (virtual hooks) --------------------------

    virtual kyParseResult parseMessage();
    virtual kyParseResult parseRequest();
    virtual kyParseResult parseRequestLine();
    virtual kyParseResult parseRequestHeader();
    virtual kyParseResult parseRequestURI();
    virtual kyParseResult parseResponse();
    virtual kyParseResult parseResponseHeader();
    virtual kyParseResult parseGeneralHeader();
    virtual kyParseResult parseEntityHeader();
    virtual kyParseResult parseStatusLine();
    /// Server side: OK, reads nothing. Client side: No Match without a body
    /// (no length, not chunked and no bytes); otherwise the rest of the input
    /// packet goes to onMessageBody (at most Content-Length bytes when one was
    /// named), bodyBytesUnread becomes the length and bodyBytesPending the
    /// bytes of it still to come (never below 0).
    virtual kyParseResult parseMessageBody();
    virtual kyParseResult parseVersion();
    virtual kyParseResult parseStatusCode();
    virtual kyParseResult parseReasonPhrase();
    virtual kyParseResult parseWWWAuthenticate();
    virtual kyParseResult parseAllow();
    virtual kyParseResult parseContentBase();
    virtual kyParseResult parseContentEncoding();
    virtual kyParseResult parseContentLanguage();
    virtual kyParseResult parseContentLength();
    virtual kyParseResult parseContentLocation();
    virtual kyParseResult parseContentType();
    virtual kyParseResult parseExpires();
    virtual kyParseResult parseLastModified();
    virtual kyParseResult parseExtensionHeader();
    virtual kyParseResult parseCacheControl();
    virtual kyParseResult parseConnection();
    virtual kyParseResult parseDate();
    virtual kyParseResult parseVia();
    virtual kyParseResult parseProductOrComment();
    virtual kyParseResult parseServer();
    virtual kyParseResult parseVary();
    virtual kyParseResult parseRetryAfter();
    virtual kyParseResult parsePublic();
    virtual kyParseResult parseProxyAuthenticate();
    virtual kyParseResult parseLocation();
    virtual kyParseResult parseMethod();
    virtual kyParseResult parseExtensionMethod();
    virtual kyParseResult parseMethodList();
    virtual kyParseResult parseCacheDirectiveList();
    virtual kyParseResult parseCacheDirective();
    virtual kyParseResult parseCacheResponse();
    virtual kyParseResult parseCacheRequest();
    virtual kyParseResult parseFieldNameList();

    // --- The header rules a class replaces ----------------------------------------

    /// Bits naming the rules a header line goes through: the three header
    /// groups, then the field rules in the order the groups try them.
    enum HeaderRuleBit : unsigned int {
        kGeneralHeaderRule = 1u << 0,
        kResponseHeaderRule = 1u << 1,
        kEntityHeaderRule = 1u << 2,
        kCacheControlRule = 1u << 3,
        kConnectionRule = 1u << 4,
        kDateRule = 1u << 5,
        kViaRule = 1u << 6,
        kLocationRule = 1u << 7,
        kProxyAuthenticateRule = 1u << 8,
        kPublicRule = 1u << 9,
        kRetryAfterRule = 1u << 10,
        kServerRule = 1u << 11,
        kVaryRule = 1u << 12,
        kWWWAuthenticateRule = 1u << 13,
        kAllowRule = 1u << 14,
        kContentBaseRule = 1u << 15,
        kContentEncodingRule = 1u << 16,
        kContentLanguageRule = 1u << 17,
        kContentLengthRule = 1u << 18,
        kContentLocationRule = 1u << 19,
        kContentTypeRule = 1u << 20,
        kExpiresRule = 1u << 21,
        kLastModifiedRule = 1u << 22,
        kExtensionHeaderRule = 1u << 23
    };
    /// Every header rule: the rules of the class are not known.
    static constexpr unsigned int kAllHeaderRules = (1u << 24) - 1;

    /// The header rules (bits above) that the class of this object replaces.
    /// With every bit set, each header line goes through the groups and
    /// their field rules in order, each called through its virtual member.
    /// Otherwise a line goes straight to the rules that can take it: a
    /// replaced one wherever the ordered tries call it, and only those of
    /// this class's own rules whose name starts with the line's first
    /// character (the others answer No Match there without reading), with
    /// the same results, positions and token history.
    ///
    /// This class answers for itself only: a subclass, even one that
    /// replaces none of these rules, gets every bit, unless its own class
    /// answers, by returning replacedHeaderRules<kyHTTPMessageParser>(this)
    /// (a subclass of that class again gets every bit).
    virtual unsigned int getReplacedHeaderRules() const;
    /// The header rules of Base (this class or one declaring the same
    /// public rule members) that class C declares again, below Base, told at
    /// compile time from the class each member belongs to; every bit when
    /// the dynamic type of object is not exactly C.
    template <class Base, class C>
    static unsigned int replacedHeaderRules(const C* object)
    {
        if (typeid(*object) != typeid(C))
            return kAllHeaderRules;
        using Rule = kyParseResult (Base::*)();
        const bool own[] = {std::is_same_v<decltype(&C::parseGeneralHeader), Rule>,
                            std::is_same_v<decltype(&C::parseResponseHeader), Rule>,
                            std::is_same_v<decltype(&C::parseEntityHeader), Rule>,
                            std::is_same_v<decltype(&C::parseCacheControl), Rule>,
                            std::is_same_v<decltype(&C::parseConnection), Rule>,
                            std::is_same_v<decltype(&C::parseDate), Rule>,
                            std::is_same_v<decltype(&C::parseVia), Rule>,
                            std::is_same_v<decltype(&C::parseLocation), Rule>,
                            std::is_same_v<decltype(&C::parseProxyAuthenticate), Rule>,
                            std::is_same_v<decltype(&C::parsePublic), Rule>,
                            std::is_same_v<decltype(&C::parseRetryAfter), Rule>,
                            std::is_same_v<decltype(&C::parseServer), Rule>,
                            std::is_same_v<decltype(&C::parseVary), Rule>,
                            std::is_same_v<decltype(&C::parseWWWAuthenticate), Rule>,
                            std::is_same_v<decltype(&C::parseAllow), Rule>,
                            std::is_same_v<decltype(&C::parseContentBase), Rule>,
                            std::is_same_v<decltype(&C::parseContentEncoding), Rule>,
                            std::is_same_v<decltype(&C::parseContentLanguage), Rule>,
                            std::is_same_v<decltype(&C::parseContentLength), Rule>,
                            std::is_same_v<decltype(&C::parseContentLocation), Rule>,
                            std::is_same_v<decltype(&C::parseContentType), Rule>,
                            std::is_same_v<decltype(&C::parseExpires), Rule>,
                            std::is_same_v<decltype(&C::parseLastModified), Rule>,
                            std::is_same_v<decltype(&C::parseExtensionHeader), Rule>};
        static_assert(sizeof(own) / sizeof(own[0]) == 24, "one entry per header rule bit");
        unsigned int replaced = 0;
        for (unsigned int i = 0; i < sizeof(own) / sizeof(own[0]); ++i)
            if (!own[i])
                replaced |= 1u << i;
        return replaced;
    }

    // --- Lexical rules -------------------------------------------------------------

    kyParseResult parseAbsoluteURI();
    kyParseResult parseScheme_();
    kyParseResult parseScheme();
    kyParseResult parseAbsPath();
    kyParseResult parseSegment();
    kyParseResult parseParam();
    kyParseResult parsePathSegments();
    kyParseResult parseAuthority();
    kyParseResult parsePChar();
    kyParseResult parseUChar();
    kyParseResult parseUnreserved();
    kyParseResult parseEscape();
    kyParseResult parseSafe();
    kyParseResult parseExtra();
    kyParseResult parseReserved();
    kyParseResult parseUnsafe();
    kyParseResult parseNational();
    kyParseResult parseTopLabel();
    kyParseResult parseDomainLabel();
    kyParseResult parseHostName();
    kyParseResult parseHost();
    kyParseResult parseLWS();
    kyParseResult parseLWS_();
    kyParseResult parseText();
    kyParseResult parseText_();
    kyParseResult parseCText();
    kyParseResult parseDQText();
    kyParseResult parseToken();
    kyParseResult parseTSpecials();
    kyParseResult parseToken_();
    kyParseResult parseTokenOrSP_();
    kyParseResult parseDigit_();
    kyParseResult parseHEX_();
    kyParseResult parseDQString();
    kyParseResult parseComment();
    kyParseResult parseProduct();
    kyParseResult parseMediaType();
    kyParseResult parseParameter();

protected:
    /// Client side: body bytes of the packet being parsed (see parseMessageBody).
    virtual void onMessageBody(const unsigned char* bytes, unsigned int length);

    /// Sets the location text of this line and answers Error.
    kyParseResult locationError(int line);
    /// Sets the error text and answers Error.
    kyParseResult fail(const char* text);

    unsigned int m_majorVersion;
    unsigned int m_minorVersion;
    unsigned int m_lastContentLength;
    kyString m_lastContentType;
    kyString m_lastContentBase;
    unsigned int m_lastErrorCode;
    unsigned int m_bodyBytesUnread;
    unsigned int m_bodyBytesPending;
    bool m_hasContentLength;
    bool m_chunked;
    std::set<std::string> m_publicMethods;
    std::vector<unsigned int> m_parseModes;

private:
    kyHTTPMessageParser(const kyHTTPMessageParser&) = delete;
    kyHTTPMessageParser& operator=(const kyHTTPMessageParser&) = delete;

    /// Header loop, CRLF and body of a request or response.
    kyParseResult parseHeadersAndBody();
    /// One header line through the groups and their field rules, replaced
    /// being getReplacedHeaderRules() (not every bit): a replaced rule is
    /// called through its virtual member wherever the ordered tries call it,
    /// one of this class's own only when the line's name may be its name.
    kyParseResult parseHeaderLine(unsigned int replaced);
    /// A field rule as the header groups try it (see parseHeaderLine).
    struct FieldRule;
    /// The field rules of the general, response and entity header groups.
    static const FieldRule s_fieldRules[];
    /// Whether the reader stands where the current header line starts.
    bool atLineStart() const
    {
        return m_lineStart.valid && m_reader.getTokenPos() == m_lineStart.position &&
               m_reader.getAdapter() == m_lineStart.adapter;
    }
    /// An extension header line waiting whole in the adapter's window, taken
    /// in one step as parseExtensionHeader reads it; false (nothing read)
    /// for any other line.
    bool takeExtensionLine();
    /// Client side: the chunked transfer and the content type of an
    /// extension header's name and value.
    void noteExtension(const kyString& name, const kyString& value);
    /// Matches a header name ("Name:") as the policy says.
    bool checkName(const char* name);
    /// At the line's start, where the first character is name's and the
    /// name's length (count) of characters waits in the adapter's window:
    /// one more than the characters that match when another follows them
    /// (what checkNameAt reads and gives back for its answer false); 0
    /// when the window does not decide.
    unsigned int nameMismatch(const char* name, unsigned int count);
    /// checkName past its first-character rejection at the line's start.
    bool checkNameAt(const char* name);
    /// The rule of a field that is known but not read: No Match for another
    /// name, else Error with the text "<field> not implemented".
    kyParseResult parseUnreadField(const char* name);
    /// One or more items of the rule item separated by "," (with optional
    /// white space); an item missing after a "," is Error with the text
    /// missing.
    kyParseResult parseCommaList(kyParseResult (kyHTTPMessageParser::*item)(), const char* missing);
    /// Reads a run of digits; false without one. The low 32 bits of the number.
    bool readNumber(unsigned int* value);
    /// The next token without consuming it; 0xFFFF at the end of the input.
    unsigned short peek();
    /// The next token without consuming it; false at the end of the input.
    bool peekToken(unsigned short& token);
    /// peekToken through the token reader (outside the adapter's window).
    bool peekTokenRead(unsigned short& token);
    /// The adapter's window when its next count bytes are characters of their
    /// own (below 0x80, or any byte of 8-bit text); null otherwise.
    const unsigned char* windowChars(unsigned int count);
    /// Consumes CR LF when both come next (the token reader's parseCRLF).
    bool takeCRLF();
    /// Consumes one space when it comes next (the token reader's parseSP).
    bool takeSP();
    /// Consumes the run of tokens of any of the classes (bits of the class
    /// table); returns its length. The token after it is looked at, not read.
    unsigned int takeClass(unsigned char classes);
    /// Unreserved and reserved characters and escapes, as long as they come.
    void takeURIChars();
    /// Consumes the next token when it is c.
    bool take(unsigned short c);
    /// Gives back every token read since position.
    void backTo(unsigned int position);
    /// The text of the tokens from position to the current one.
    kyString textFrom(unsigned int position);
    /// An optional run of linear white space.
    void optionalLWS() { parseLWS_(); }
    bool inPublicMode() const { return !m_parseModes.empty() && m_parseModes.back() == 1; }

    /// The token at the start of a header line, looked at once for all the
    /// field rules tried there: valid while the reader stands at that
    /// position of that input (a rule that does not match consumes nothing).
    struct Peeked
    {
        kySerializeAdapter* adapter = nullptr;
        unsigned int position = 0;
        unsigned short token = 0;
        bool there = false;
        bool valid = false;
    };
    /// Looks at the token where the reader stands for the field rules of
    /// one header line; the previous one comes back at the end of the scope.
    class LineStart
    {
    public:
        explicit LineStart(kyHTTPMessageParser& parser);
        ~LineStart();
        LineStart(const LineStart&) = delete;
        LineStart& operator=(const LineStart&) = delete;

    private:
        kyHTTPMessageParser& m_parser;
        Peeked m_saved;
    };

    kyBasicParser& m_reader;
    const kyHTTPRulePolicy& m_policy;
    Peeked m_lineStart;
};

#endif
