/*
 * Runs the HTTP message rules over text in memory, as whole messages and one rule at a time, under
 * the server and the client policy. A test hands text to run or runRule, which put it before the
 * parser and leave the error texts, the body and the unread rest in fields for the test to
 * compare. Two tables drive the parameterized tests: one of whole messages with the outcome for
 * each policy, one of single rules with the exact text they leave behind. The other tests check
 * values kept from a message, method lists and status texts.
 */
#include "kyHTTPMessageParser.h"

#include "kyBasicParser.h"
#include "kySerializeAdapterMemory.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

/// The rules of one policy over a token reader on a memory block; the body
/// handed to the owner is kept.
class HttpRulesOnMemory : public kyHTTPMessageParser
{
public:
    // Bases are constructed before members, so the parser base is handed m_tokens before the
    // reader's own constructor has run. The base constructor may therefore bind the reader but not
    // use it.
    explicit HttpRulesOnMemory(const kyHTTPRulePolicy& policy) : kyHTTPMessageParser(m_tokens, policy) {}

    /// The server side's pass over text (parseMessage); the client side's
    /// packet input (parseInput), whose error text comes back in error.
    kyParseResult run(const std::string& text)
    {
        // The parser gets the address of these bytes, so they are held in a member that lasts as
        // long as the object, not in the caller's string.
        m_text = text;
        // The side is picked by the identity of the policy object, not by its contents: a copy of
        // the client policy would take the server path below.
        if (&getRulePolicy() == &kyHTTPRulePolicy::client()) {
            // parseInput reports failure through its returned text, and an empty text means
            // success. This path returns early and leaves rest as it was, so rest says nothing
            // about a client run.
            error = kyTestSupport::text(
                parseInput(reinterpret_cast<const unsigned char*>(m_text.data()), static_cast<unsigned int>(m_text.size())));
            // The reader's own error is kept apart from the returned text, because the message
            // table looks for the client's expected words here.
            readerError = kyTestSupport::text(m_tokens.getError());
            return error.empty() ? KY_PARSE_OK : KY_PARSE_ERROR;
        }
        kyRefPointer<kySerializeAdapterMemory> memory(
            new kySerializeAdapterMemory(&m_text[0], static_cast<unsigned int>(m_text.size())));
        // From here the rules read from memory through the reader; the same adapter object is
        // asked below what they did not consume.
        m_tokens.setAdapter(memory.get());
        kyParseResult result;
        // A rule can give up by returning an error or by throwing. Both end as KY_PARSE_ERROR, so
        // a table row need not tell them apart, and the error text is fetched from the reader
        // either way.
        try {
            result = parseMessage();
        } catch (kyBasicParseException) {
            result = KY_PARSE_ERROR;
        }
        readerError = kyTestSupport::text(m_tokens.getError());
        error = readerError;
        // Drains the adapter itself, after the parse, so rest holds exactly the characters the
        // rules left. For a request with a body under the server policy that is the body.
        rest.clear();
        while (memory->length() > 0)
            rest += static_cast<char>(memory->read());
        // The local reference to the adapter ends with this function, so the reader is detached
        // first and the next run starts with an adapter of its own.
        m_tokens.setAdapter(nullptr);
        return result;
    }

    /// Runs one rule alone over text.
    template <class Rule>
    kyParseResult runRule(const std::string& text, Rule rule)
    {
        // Same setup as in run, but the text goes to a single rule whatever the policy, and only
        // readerError and rest are filled; error keeps its earlier value.
        m_text = text;
        kyRefPointer<kySerializeAdapterMemory> memory(
            new kySerializeAdapterMemory(&m_text[0], static_cast<unsigned int>(m_text.size())));
        m_tokens.setAdapter(memory.get());
        // The object may have parsed something before, as in the PublicMethods test, where a
        // failed message comes first. Clearing the text makes readerError the work of this rule
        // alone.
        m_tokens.setError("");
        // No exception is caught here, unlike in run: a rule that throws ends the test instead of
        // giving a result.
        const kyParseResult result = (this->*rule)();
        readerError = kyTestSupport::text(m_tokens.getError());
        rest.clear();
        while (memory->length() > 0)
            rest += static_cast<char>(memory->read());
        m_tokens.setAdapter(nullptr);
        return result;
    }

    // Grows with each onMessageBody call and is not cleared by run, so a test that compares it
    // uses a new object for each message.
    std::string body;
    std::string error;
    std::string readerError;
    std::string rest;

protected:
    // Appends instead of assigning, so a body handed over in several pieces still comes out whole.
    // The length is passed along because body bytes may include zeros.
    void onMessageBody(const unsigned char* bytes, unsigned int length) override
    {
        body.append(reinterpret_cast<const char*>(bytes), length);
    }

private:
    kyBasicParser m_tokens;
    std::string m_text;
};

/// The same rules with the class saying which header rules it replaces
/// (none): header lines go straight to the rules that can take them.
class DispatchingHttpRules : public HttpRulesOnMemory
{
public:
    using HttpRulesOnMemory::HttpRulesOnMemory;
    // HttpRulesOnMemory keeps the inherited answer, which is kAllHeaderRules; this class answers
    // 0. BothVariants runs the two side by side to show that the shorter route changes no result.
    unsigned int getReplacedHeaderRules() const override { return replacedHeaderRules<kyHTTPMessageParser>(this); }
};

// --- One table of messages in both variants ---------------------------------------

const char* const kHttpAnyError = "*";

// One message with its outcome on both sides. The server's expected text is searched in error and
// the client's in readerError, each as a part of the whole text.
struct HttpMessageRow : kyTestSupport::NamedRow
{
    const char* input;
    /// Expected results; an error row names a text the error must contain
    /// (kHttpAnyError: any), an OK row null.
    const char* serverError;
    const char* clientError;
    // Both lengths are compared after failed parses too, so an error row must also state the
    // length the parser holds at that point.
    unsigned int serverLength;
    unsigned int clientLength;
    // Compared for the client only, and only where clientError is null. In other rows the value
    // has no effect.
    const char* contentType;
};

// The two sides differ on purpose in many rows. With "content-length: 5" the server keeps length 0
// and the client 5, so only the client matches that name without regard to case. An unreadable
// field value, such as an empty "Server:", fails the server while the client goes on.
// LengthAbove32Bits pins the width of the count: 4294967301 is 2^32 + 5, and both sides report 5.
const HttpMessageRow kHttpMessageCases[] = {
    {{"ResponseWithLength"}, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", nullptr, nullptr, 5, 5, ""},
    {{"ResponseWithoutLength"}, "HTTP/1.1 200 OK\r\n\r\n", nullptr, nullptr, 0, 0, ""},
    {{"LowerCaseLength"}, "HTTP/1.1 200 OK\r\ncontent-length: 5\r\n\r\nhello", nullptr, nullptr, 0, 5, ""},
    {{"SpaceBeforeColon"}, "HTTP/1.1 200 OK\r\nContent-Length : 5\r\n\r\n", "File: kyInterpreter", "File: kyProtocol",
     0, 0, ""},
    {{"MediaTypeWithParameter"}, "HTTP/1.1 200 OK\r\nContent-Type: text/html;charset=utf-8\r\n\r\n", nullptr, nullptr,
     0, 0, "text/html;charset=utf-8"},
    {{"SpaceBeforeCharset"}, "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n\r\n",
     "Missing parameter in MediaType", nullptr, 0, 0, "text/html; charset=utf-8"},
    {{"QuotedParameter"}, "HTTP/1.1 200 OK\r\nContent-Type: text/html;charset=\"a b\"\r\n\r\n", nullptr, nullptr, 0,
     0, "text/html;charset=\"a b\""},
    {{"RequestLine"}, "GET /index.html HTTP/1.0\r\n\r\n", nullptr, "Missing Request URI", 0, 0, ""},
    {{"RequestWithQuery"}, "GET /dir/page.html?x=1 HTTP/1.1\r\nHost: a\r\n\r\n", nullptr, "Missing Request URI", 0, 0,
     ""},
    {{"NeitherRequestNorStatus"}, "(x)\r\n\r\n", "File: kyInterpreter", "File: kyProtocol", 0, 0, ""},
    {{"NoSpaceAfterCode"}, "HTTP/1.1 200\r\n\r\n", "File: kyInterpreter", "File: kyProtocol", 0, 0, ""},
    {{"FourDigitCode"}, "HTTP/1.1 2000 OK\r\n\r\n", "File: kyInterpreter", "File: kyProtocol", 0, 0, ""},
    {{"ServerProducts"}, "HTTP/1.1 200 OK\r\nServer: Apache/2.4 (Unix)\r\nServer: Test (Win32)\r\n\r\n", nullptr,
     nullptr, 0, 0, ""},
    {{"ServerSeveralProducts"}, "HTTP/1.0 200 OK\r\nServer: SimpleHTTP/0.6 Python/3.11.2\r\n\r\n",
     "Missing CRLF in Server:", nullptr, 0, 0, ""},
    {{"ServerEmpty"}, "HTTP/1.1 200 OK\r\nServer:\r\n\r\n", "Missing Product or Comment in Server:", nullptr, 0, 0,
     ""},
    {{"CacheControl"}, "HTTP/1.1 200 OK\r\nCache-Control: must-revalidate, no-cache\r\n\r\n", nullptr, nullptr, 0, 0,
     ""},
    {{"CacheControlPrivate"}, "HTTP/1.1 200 OK\r\nCache-Control: private\r\n\r\n", "Missing Cache Directive", nullptr,
     0, 0, ""},
    {{"Via"}, "HTTP/1.1 200 OK\r\nVia: 1.0 gateway\r\n\r\n", "Via not implemented", nullptr, 0, 0, ""},
    {{"DateAnyText"}, "HTTP/1.1 200 OK\r\nDate: Mon, 14 Dec 2026 05:00:00 GMT\r\n\r\n", nullptr, nullptr, 0, 0, ""},
    {{"ContinuationLine"}, "HTTP/1.1 200 OK\r\nX-Long: one\r\n two\r\nContent-Length: 0\r\n\r\n", nullptr, nullptr, 0,
     0, ""},
    {{"LengthAbove32Bits"}, "HTTP/1.1 200 OK\r\nContent-Length: 4294967301\r\n\r\n", nullptr, nullptr, 5, 5, ""},
    {{"PublicMissingMethod"}, "HTTP/1.1 200 OK\r\nPublic: GET,\r\n\r\n", "Missing 'Method' in MethodList", nullptr, 0,
     0, ""},
    // The client keeps a value its field rule cannot read up to its last
    // text character, across a folded line, without the blanks after it.
    {{"FoldedValueKeptToItsLastText"},
     "HTTP/1.1 200 OK\r\nContent-Type: text/html; a=b \t\r\n c=d  \r\nX-Tab:\ta\t\r\n\r\n",
     "Missing parameter in MediaType", nullptr, 0, 0, "text/html; a=b \t\r\n c=d"},
    {{"RequestWithEscapesAndParameters"}, "GET /a%41b;p=1/c%2f?x=%41&y=z HTTP/1.1\r\nHost: a\r\n\r\n", nullptr,
     "Missing Request URI", 0, 0, ""},
};

class kyHTTPMessageParserMessages : public ::testing::TestWithParam<HttpMessageRow>
{
};

// A null expected text demands success and looks at nothing else; the error is then printed only
// to explain a failure.
void httpExpectOutcome(kyParseResult result, const std::string& error, const char* expected)
{
    if (!expected) {
        EXPECT_EQ(result, KY_PARSE_OK) << error;
        return;
    }
    EXPECT_EQ(result, KY_PARSE_ERROR);
    // Compares addresses, not characters. A row that accepts any error must name kHttpAnyError
    // itself, since another "*" literal may be a different object and would be searched for as
    // text.
    if (expected != kHttpAnyError) {
        EXPECT_NE(error.find(expected), std::string::npos) << error;
    }
}

// Each message is parsed by separate objects for each policy and route, so no length, type or
// error text carries over from one pass to the next.
TEST_P(kyHTTPMessageParserMessages, BothVariants)
{
    const HttpMessageRow& row = GetParam();
    HttpRulesOnMemory server(kyHTTPRulePolicy::server());
    httpExpectOutcome(server.run(row.input), server.error, row.serverError);
    EXPECT_EQ(server.getLastContentLength(), row.serverLength);
    HttpRulesOnMemory client(kyHTTPRulePolicy::client());
    // The returned error is checked through the result alone; the words a row expects are those
    // the reader recorded.
    httpExpectOutcome(client.run(row.input), client.readerError, row.clientError);
    EXPECT_EQ(client.getLastContentLength(), row.clientLength);
    if (!row.clientError) {
        EXPECT_EQ(kyTestSupport::text(client.getLastContentType()), row.contentType);
    }
    // Straight to the rules a line's name can take: the same outcome.
    for (const kyHTTPRulePolicy* policy : {&kyHTTPRulePolicy::server(), &kyHTTPRulePolicy::client()}) {
        HttpRulesOnMemory ordered(*policy);
        DispatchingHttpRules dispatched(*policy);
        // These two checks make sure the objects really take different routes. If both gave the
        // same answer, the comparisons below would prove nothing.
        EXPECT_EQ(ordered.getReplacedHeaderRules(), kyHTTPMessageParser::kAllHeaderRules);
        EXPECT_EQ(dispatched.getReplacedHeaderRules(), 0u);
        // This has to come first: the fields compared below are filled by these two calls.
        EXPECT_EQ(dispatched.run(row.input), ordered.run(row.input));
        EXPECT_EQ(dispatched.error, ordered.error);
        EXPECT_EQ(dispatched.readerError, ordered.readerError);
        EXPECT_EQ(dispatched.rest, ordered.rest);
        EXPECT_EQ(dispatched.body, ordered.body);
        EXPECT_EQ(dispatched.getLastContentLength(), ordered.getLastContentLength());
        EXPECT_EQ(kyTestSupport::text(dispatched.getLastContentType()), kyTestSupport::text(ordered.getLastContentType()));
    }
}

// GoogleTest accepts only unique parameter names made of ASCII letters, digits and underscores, so
// a new row needs a name of that form.
INSTANTIATE_TEST_SUITE_P(kyHTTPMessageParser, kyHTTPMessageParserMessages, ::testing::ValuesIn(kHttpMessageCases),
                         kyTestSupport::RowName());

// --- Values the rules keep -------------------------------------------------------

TEST(kyHTTPMessageParser, StatusLineAndBody)
{
    HttpRulesOnMemory client(kyHTTPRulePolicy::client());
    ASSERT_EQ(client.run("HTTP/1.0 404 Not Found\r\nContent-Length: 5\r\n\r\nhello"), KY_PARSE_OK);
    EXPECT_EQ(client.getLastErrorCode(), 404u);
    EXPECT_EQ(client.getMajorVersion(), 1u);
    EXPECT_EQ(client.getMinorVersion(), 0u);
    EXPECT_EQ(client.body, "hello");
    // This count still shows the announced 5 after all five bytes were handed over. What has yet
    // to arrive is told by the pending count, which is 0 here.
    EXPECT_EQ(client.getBodyBytesUnread(), 5u);
    EXPECT_EQ(client.getBodyBytesPending(), 0u);

    // Bytes past the announced length are not body; the pending count
    // never wraps.
    HttpRulesOnMemory extra(kyHTTPRulePolicy::client());
    ASSERT_EQ(extra.run("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcdef"), KY_PARSE_OK);
    EXPECT_EQ(extra.body, "abc");
    EXPECT_EQ(extra.getBodyBytesPending(), 0u);

    // Part of the body still to come.
    HttpRulesOnMemory partial(kyHTTPRulePolicy::client());
    ASSERT_EQ(partial.run("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"), KY_PARSE_OK);
    // Ten bytes are announced and three came with the header, which leaves 10 - 3 = 7.
    EXPECT_EQ(partial.getBodyBytesPending(), 7u);

    // A chunked body is named; without a length the rest is body.
    HttpRulesOnMemory chunked(kyHTTPRulePolicy::client());
    ASSERT_EQ(chunked.run("HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"), KY_PARSE_OK);
    EXPECT_TRUE(chunked.isChunked());
    // The chunk sizes and line ends are still in the body: the parser flags the encoding and does
    // not decode it, so that is left to the code that receives the bytes.
    EXPECT_EQ(chunked.body, "3\r\nabc\r\n0\r\n\r\n");

    // The server side leaves a request's body in the input.
    HttpRulesOnMemory server(kyHTTPRulePolicy::server());
    ASSERT_EQ(server.run("POST /form HTTP/1.1\r\nContent-Length: 4\r\n\r\nbody"), KY_PARSE_OK);
    EXPECT_EQ(server.rest, "body");
    // The length tells the caller how many of the characters in rest belong to this request.
    EXPECT_EQ(server.getLastContentLength(), 4u);
}

TEST(kyHTTPMessageParser, PublicMethods)
{
    HttpRulesOnMemory rules(kyHTTPRulePolicy::server());
    // Three lists in one message: Public with a name that is no standard method, Allow with two
    // methods, and an empty Allow, which is accepted.
    ASSERT_EQ(rules.run("HTTP/1.1 200 OK\r\nPublic: OPTIONS, GET, FOO\r\nAllow: PUT, DELETE\r\nAllow:\r\n\r\n"),
              KY_PARSE_OK)
        << rules.error;
    EXPECT_TRUE(rules.hasPublicMethod(kyString("OPTIONS")));
    EXPECT_TRUE(rules.hasPublicMethod(kyString("GET")));
    EXPECT_TRUE(rules.hasPublicMethod(kyString("FOO")));
    // PUT came in the Allow list. Only methods read under Public are recorded, although both
    // headers hold a method list.
    EXPECT_FALSE(rules.hasPublicMethod(kyString("PUT")));
    // After a failed list the mode is gone again: later lists record nothing.
    HttpRulesOnMemory failed(kyHTTPRulePolicy::server());
    // The comma promises another method, so the list fails after GET has been read, while
    // recording is still switched on.
    EXPECT_EQ(failed.run("HTTP/1.1 200 OK\r\nPublic: GET,\r\n\r\n"), KY_PARSE_ERROR);
    // Runs the list rule on its own, outside any Public header. It succeeds, and the next check
    // shows that PUT was not recorded.
    EXPECT_EQ(failed.runRule("PUT, HEAD", &kyHTTPMessageParser::parseMethodList), KY_PARSE_OK);
    EXPECT_FALSE(failed.hasPublicMethod(kyString("PUT")));
    // A longer token is another method.
    EXPECT_FALSE(failed.checkMethod(kyString("GET")));
    // The whole token is consumed. Had GET been matched as a prefix, rest would be "X " instead of
    // a single blank.
    EXPECT_EQ(failed.runRule("GETX ", &kyHTTPMessageParser::parseMethod), KY_PARSE_OK);
    EXPECT_EQ(failed.rest, " ");
}

// One rule on one text. Unlike in the message table, error is compared in full, so "" demands that
// the reader holds no error text.
struct HttpRuleRow : kyTestSupport::NamedRow
{
    const char* input;
    kyParseResult (kyHTTPMessageParser::*rule)();
    kyParseResult result;
    const char* error;
    // The exact unread text, which shows how far the rule went and whether it gave back what it
    // had looked at.
    const char* rest;
};

// Result, error text and consumed input vary independently. Most unmatched rules leave the input
// whole, but "%4g" gives no match with "%4" already consumed and an error set. "/a%$b x" succeeds
// and still leaves an error text. In TokenRunWithHighByte the literal is split after \xe9 because
// a hex escape takes every hex digit that follows, and the c would become part of it.
const HttpRuleRow kHttpRuleCases[] = {
    {{"HostName"}, "alpha.beta ", &kyHTTPMessageParser::parseHost, KY_PARSE_OK, "", " "},
    {{"HostAddress"}, "10.0.0.1 ", &kyHTTPMessageParser::parseHost, KY_PARSE_OK, "", " "},
    {{"HostThreeParts"}, "10.0.0 ", &kyHTTPMessageParser::parseHost, KY_PARSE_ERROR,
     "Missing dot in host address xx.xx.xx.", " "},
    {{"HostTrailingDot"}, "10.0.0. ", &kyHTTPMessageParser::parseHost, KY_PARSE_ERROR,
     "Missing number in host adress xx.xx.xx.xx", " "},
    {{"EscapeBadSecond"}, "%4g", &kyHTTPMessageParser::parseEscape, KY_PARSE_NO_MATCH,
     "Missing second HEX char in escape", "g"},
    {{"EscapeGood"}, "%4f", &kyHTTPMessageParser::parseEscape, KY_PARSE_OK, "", ""},
    {{"NestedComment"}, "(a (b) c)x", &kyHTTPMessageParser::parseComment, KY_PARSE_OK, "", "x"},
    {{"UnbalancedComment"}, "(a", &kyHTTPMessageParser::parseComment, KY_PARSE_ERROR, "Unbalanced () in comment", ""},
    {{"UnbalancedString"}, "\"abc", &kyHTTPMessageParser::parseDQString, KY_PARSE_ERROR, "Unbalanced \" in string",
     ""},
    {{"ProductWithoutVersion"}, "Name/", &kyHTTPMessageParser::parseProduct, KY_PARSE_ERROR,
     "Missing product version in Product/Version", ""},
    {{"AbsoluteURI"}, "http://a.b/c?d=e x", &kyHTTPMessageParser::parseAbsoluteURI, KY_PARSE_OK, "", " x"},
    {{"LWSContinuation"}, "\r\n \tx", &kyHTTPMessageParser::parseLWS_, KY_PARSE_OK, "", "x"},
    {{"LWSNeedsBlank"}, "\r\nx", &kyHTTPMessageParser::parseLWS, KY_PARSE_NO_MATCH, "", "\r\nx"},
    {{"LWSBlanks"}, " \t \tx", &kyHTTPMessageParser::parseLWS, KY_PARSE_OK, "", "x"},
    {{"LWSLoneCR"}, "\r\r\n x", &kyHTTPMessageParser::parseLWS, KY_PARSE_NO_MATCH, "", "\r\r\n x"},
    // Runs of path characters stop at the first other one; a broken escape
    // keeps what it read, and a path character after it goes on.
    {{"PathWithEscapes"}, "/a%41b;p=1/c?x=%41&y=z x", &kyHTTPMessageParser::parseAbsPath, KY_PARSE_OK, "", " x"},
    {{"PathBrokenEscapeThenPathChar"}, "/a%$b x", &kyHTTPMessageParser::parseAbsPath, KY_PARSE_OK,
     "Missing HEX char in escape", " x"},
    {{"QueryBrokenEscape"}, "/a?b=%zz x", &kyHTTPMessageParser::parseAbsPath, KY_PARSE_OK, "Missing HEX char in escape",
     "zz x"},
    {{"TokenRunWithHighByte"}, "ab\xe9" "c d", &kyHTTPMessageParser::parseToken_, KY_PARSE_OK, "", " d"},
    {{"DigitRun"}, "0123x", &kyHTTPMessageParser::parseDigit_, KY_PARSE_OK, "", "x"},
    {{"NoDigit"}, "x1", &kyHTTPMessageParser::parseDigit_, KY_PARSE_NO_MATCH, "", "x1"},
    // A header name is taken whole or not at all.
    {{"NameCutShort"}, "Content-Len", &kyHTTPMessageParser::parseContentLength, KY_PARSE_NO_MATCH, "", "Content-Len"},
    {{"NameDiffersLate"}, "Content-Lengtx: 5\r\n", &kyHTTPMessageParser::parseContentLength, KY_PARSE_NO_MATCH, "",
     "Content-Lengtx: 5\r\n"},
};

class kyHTTPMessageParserRules : public ::testing::TestWithParam<HttpRuleRow>
{
};

// Uses the server policy for all rows. A new parser for each row keeps one rule's leftovers out of
// the next.
TEST_P(kyHTTPMessageParserRules, OneRule)
{
    const HttpRuleRow& row = GetParam();
    HttpRulesOnMemory rules(kyHTTPRulePolicy::server());
    EXPECT_EQ(rules.runRule(row.input, row.rule), row.result);
    EXPECT_EQ(rules.readerError, row.error);
    EXPECT_EQ(rules.rest, row.rest);
}

INSTANTIATE_TEST_SUITE_P(kyHTTPMessageParser, kyHTTPMessageParserRules, ::testing::ValuesIn(kHttpRuleCases),
                         kyTestSupport::RowName());

// --- Status texts ------------------------------------------------------------------

TEST(kyHTTPMessageParser, StatusTexts)
{
    // HTTP and RTSP codes share one table. Where both protocols define a code the table has one
    // text for it: 505 gives the RTSP wording.
    const std::pair<unsigned int, const char*> known[] = {
        {100, "Continue"},        {200, "OK"},
        {250, "Low on Storage Space"},
        {302, "Moved Temporarily"},
        {404, "Not Found"},       {408, "Request Time-out"},
        {459, "Aggregate operation not allowed"},
        {505, "RTSP Version not supported"},
        {551, "Option not supported"}};
    for (const auto& entry : known)
        EXPECT_EQ(kyTestSupport::text(kyHTTPStatusText(entry.first)), entry.second) << entry.first;
    // Besides values outside the usual ranges, this list holds real HTTP codes such as 202, 204
    // and 409. They have no text of their own and get the same answer as 0.
    for (unsigned int code : {0u, 99u, 199u, 202u, 204u, 409u, 600u})
        EXPECT_EQ(kyTestSupport::text(kyHTTPStatusText(code)), "Unknown error") << code;
    // Both variants answer the same.
    HttpRulesOnMemory server(kyHTTPRulePolicy::server());
    HttpRulesOnMemory client(kyHTTPRulePolicy::client());
    // Code 454 belongs to RTSP, yet both policies know it, so the text does not depend on the
    // side.
    EXPECT_EQ(kyTestSupport::text(server.getErrorMessage(454)), "Session Not Found");
    EXPECT_EQ(kyTestSupport::text(client.getErrorMessage(454)), "Session Not Found");
}

} // namespace
