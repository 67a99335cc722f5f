/*
 * Turns an interpreter's token stream into HTTP messages under the server-side rules, one message
 * for each run of the grammar's start rule. Control crosses between two objects: a rule called
 * inside the Rules object goes to the owner's virtual member, and the owner's own form of it hands
 * back to the plain kyHTTPMessageParser form, so a subclass can step in at each rule. What the
 * rules learn (version, length, type, status code, public methods) is kept in the Rules object,
 * and the accessors here forward to it. The body is read here, after the headers have set its
 * length.
 */
#include "kyHTTPInterpreter.h"

#include "kyHTTPMessageParser.h"

#include <cstdint>

KY_DEFINE_TYPE(kyHTTPInterpreter, kyInterpreter);

/// The server-side HTTP rules over the interpreter's token reader, each rule
/// sent back to the interpreter's virtual member of the same name, so that a
/// subclass's replacement is the one the other rules call.
class kyHTTPInterpreter::Rules : public kyHTTPMessageParser
{
public:
    // The owner is still being built when this runs from its member initializers, so the
    // constructor keeps references to it and calls nothing on it. The base class starts the
    // version at 1.1; the body replaces that with 0.0 until a start line has been read.
    explicit Rules(kyHTTPInterpreter& owner) : kyHTTPMessageParser(owner, kyHTTPRulePolicy::server()), m_owner(owner)
    {
        // The version numbers start at zero, like the other numbers.
        m_majorVersion = 0;
        m_minorVersion = 0;
    }

    kyString getErrorMessage(unsigned int code) const override { return m_owner.getErrorMessage(code); }
    /// The rules below are the owner's: those its class replaces.
    unsigned int getReplacedHeaderRules() const override { return m_owner.getReplacedHeaderRules(); }
    // A call from one rule to another arrives here, goes to the owner's virtual member and, unless
    // a subclass replaces that, ends in the kyHTTPMessageParser form. A rule without such an
    // override here would be called directly by the other rules, and a subclass's replacement of
    // it would be passed over.
    kyParseResult parseMessage() override { return m_owner.parseMessage(); }
    // Unlike the rules around it, the owner's form of this one does not come back to the base
    // class: it reads the body itself.
    kyParseResult parseMessageBody() override { return m_owner.parseMessageBody(); }
    kyParseResult parseRequest() override { return m_owner.parseRequest(); }
    kyParseResult parseRequestLine() override { return m_owner.parseRequestLine(); }
    kyParseResult parseRequestHeader() override { return m_owner.parseRequestHeader(); }
    kyParseResult parseRequestURI() override { return m_owner.parseRequestURI(); }
    kyParseResult parseResponse() override { return m_owner.parseResponse(); }
    kyParseResult parseResponseHeader() override { return m_owner.parseResponseHeader(); }
    kyParseResult parseGeneralHeader() override { return m_owner.parseGeneralHeader(); }
    kyParseResult parseEntityHeader() override { return m_owner.parseEntityHeader(); }
    kyParseResult parseStatusLine() override { return m_owner.parseStatusLine(); }
    kyParseResult parseVersion() override { return m_owner.parseVersion(); }
    kyParseResult parseStatusCode() override { return m_owner.parseStatusCode(); }
    kyParseResult parseReasonPhrase() override { return m_owner.parseReasonPhrase(); }
    kyParseResult parseWWWAuthenticate() override { return m_owner.parseWWWAuthenticate(); }
    kyParseResult parseAllow() override { return m_owner.parseAllow(); }
    kyParseResult parseContentBase() override { return m_owner.parseContentBase(); }
    kyParseResult parseContentEncoding() override { return m_owner.parseContentEncoding(); }
    kyParseResult parseContentLanguage() override { return m_owner.parseContentLanguage(); }
    kyParseResult parseContentLength() override { return m_owner.parseContentLength(); }
    kyParseResult parseContentLocation() override { return m_owner.parseContentLocation(); }
    kyParseResult parseContentType() override { return m_owner.parseContentType(); }
    kyParseResult parseExpires() override { return m_owner.parseExpires(); }
    kyParseResult parseLastModified() override { return m_owner.parseLastModified(); }
    kyParseResult parseExtensionHeader() override { return m_owner.parseExtensionHeader(); }
    kyParseResult parseCacheControl() override { return m_owner.parseCacheControl(); }
    kyParseResult parseConnection() override { return m_owner.parseConnection(); }
    kyParseResult parseDate() override { return m_owner.parseDate(); }
    kyParseResult parseVia() override { return m_owner.parseVia(); }
    kyParseResult parseProductOrComment() override { return m_owner.parseProductOrComment(); }
    kyParseResult parseServer() override { return m_owner.parseServer(); }
    kyParseResult parseVary() override { return m_owner.parseVary(); }
    kyParseResult parseRetryAfter() override { return m_owner.parseRetryAfter(); }
    kyParseResult parsePublic() override { return m_owner.parsePublic(); }
    kyParseResult parseProxyAuthenticate() override { return m_owner.parseProxyAuthenticate(); }
    kyParseResult parseLocation() override { return m_owner.parseLocation(); }
    kyParseResult parseMethod() override { return m_owner.parseMethod(); }
    kyParseResult parseExtensionMethod() override { return m_owner.parseExtensionMethod(); }
    kyParseResult parseMethodList() override { return m_owner.parseMethodList(); }
    kyParseResult parseCacheDirectiveList() override { return m_owner.parseCacheDirectiveList(); }
    kyParseResult parseCacheDirective() override { return m_owner.parseCacheDirective(); }
    kyParseResult parseCacheResponse() override { return m_owner.parseCacheResponse(); }
    kyParseResult parseCacheRequest() override { return m_owner.parseCacheRequest(); }
    kyParseResult parseFieldNameList() override { return m_owner.parseFieldNameList(); }

private:
    // The owner holds this object in m_rules, so the reference stays good for as long as the
    // object exists.
    kyHTTPInterpreter& m_owner;
};

namespace {

/// The grammar: one message per cycle.
const char s_httpInterpreterGrammar[] = "\t\tmain\t\t::= parseMessage;\t\t";

/// The largest piece of a body handed to onMessageBody at once.
constexpr unsigned int HTTP_INTERPRETER_BODY_PIECE = 4096;

} // namespace

// The Rules object is made in the initializer list because the body already needs it:
// addPublicMethod at the end goes through m_rules.
kyHTTPInterpreter::kyHTTPInterpreter()
    : kyParserFunction<kyHTTPInterpreter, kyInterpreter>(), m_hostPort(0), m_defaultHostPort(0),
      m_rules(new Rules(*this))
{
    m_startRuleName = "main";
    // The function is registered under the name the grammar uses, before that grammar is compiled.
    registerFunction("parseMessage", &kyHTTPInterpreter::parseMessage);
    // The grammar is passed as a text that gives its address in decimal and its length. The array
    // has static storage, so the address stays valid for the whole run. sizeof counts the closing
    // zero, hence the minus one: 28 bytes are passed as 27 characters.
    compileGrammar(kyString::formatString(
        "mem:%lld,%d", static_cast<long long>(reinterpret_cast<std::uintptr_t>(s_httpInterpreterGrammar)),
        static_cast<int>(sizeof(s_httpInterpreterGrammar) - 1)));
    addPublicMethod("GET");
}

kyHTTPInterpreter::~kyHTTPInterpreter()
{
    // Members are destroyed after this body, so the thread has to be stopped here, while m_rules
    // still exists. By now a subclass's part is already gone and virtual calls reach this class's
    // forms, which is why a subclass with overrides needs its own earlier call.
    quitAndWait();
}

void kyHTTPInterpreter::addPublicMethod(const kyString& name)
{
    m_rules->addPublicMethod(name);
}

bool kyHTTPInterpreter::hasPublicMethod(const kyString& name) const
{
    return m_rules->hasPublicMethod(name);
}

bool kyHTTPInterpreter::checkMethod(const kyString& name)
{
    return m_rules->checkMethod(name);
}

unsigned int kyHTTPInterpreter::getReplacedHeaderRules() const
{
    // The static type of this is kyHTTPInterpreter, so the question asked is whether the object is
    // exactly of this class. For a subclass that does not override the method the answer is every
    // bit, and the header loop then tries the rules in order.
    return replacedHeaderRules(this);
}

kyString kyHTTPInterpreter::getErrorMessage(unsigned int code) const
{
    return kyHTTPStatusText(code);
}

const unsigned int& kyHTTPInterpreter::getMajorVersion() const
{
    return m_rules->getMajorVersion();
}

void kyHTTPInterpreter::setMajorVersion(const unsigned int& value)
{
    m_rules->setMajorVersion(value);
}

const unsigned int& kyHTTPInterpreter::getMinorVersion() const
{
    return m_rules->getMinorVersion();
}

void kyHTTPInterpreter::setMinorVersion(const unsigned int& value)
{
    m_rules->setMinorVersion(value);
}

const unsigned int& kyHTTPInterpreter::getLastContentLength() const
{
    return m_rules->getLastContentLength();
}

const kyString& kyHTTPInterpreter::getLastContentType() const
{
    return m_rules->getLastContentType();
}

const kyString& kyHTTPInterpreter::getLastContentBase() const
{
    return m_rules->getLastContentBase();
}

const unsigned int& kyHTTPInterpreter::getLastErrorCode() const
{
    return m_rules->getLastErrorCode();
}

// The data points into a buffer on the stack of parseMessageBody that is filled again for the next
// piece, so an override has to copy what it wants to keep.
void kyHTTPInterpreter::onMessageBody(const unsigned char* /*data*/, unsigned int /*length*/) {}

// Reads exactly the announced number of bytes through the token reader. A length of 10000 gives
// three calls of onMessageBody, with 4096, 4096 and 1808 bytes; a length of 0 gives no call and
// OK. The count runs down in a local copy, so getLastContentLength still gives the full length
// afterwards.
kyParseResult kyHTTPInterpreter::parseMessageBody()
{
    // The body belongs to this message: read it here, so that its bytes
    // are never taken for the start of the next message.
    unsigned int left = getLastContentLength();
    unsigned char piece[HTTP_INTERPRETER_BODY_PIECE];
    while (left > 0) {
        unsigned int count = 0;
        // Collects until the piece is full or the body is complete, whichever comes first.
        while (count < HTTP_INTERPRETER_BODY_PIECE && left > 0) {
            if (!hasData()) {
                // What has arrived is handed on before the error is reported: with a length of 10
                // and 6 bytes of input, the hook gets those 6 and the rule then answers Error. The
                // test avoids a call with an empty piece.
                if (count)
                    onMessageBody(piece, count);
                setError("Message body cut short");
                return KY_PARSE_ERROR;
            }
            piece[count++] = static_cast<unsigned char>(getNextToken(0));
            --left;
        }
        // The count is at least 1 here, since the outer loop is entered only with bytes left to
        // read.
        onMessageBody(piece, count);
    }
    return KY_PARSE_OK;
}

kyParseResult kyHTTPInterpreter::parseMessage()
{
    // The qualified name switches virtual dispatch off. A plain m_rules->parseMessage() would
    // enter the Rules override, which calls this member again, without end. The forwarding members
    // below are qualified for the same reason. Inside the base form the other rules are still
    // called virtually, so they come back through the owner.
    return m_rules->kyHTTPMessageParser::parseMessage();
}

kyParseResult kyHTTPInterpreter::parseRequest()
{
    return m_rules->kyHTTPMessageParser::parseRequest();
}

kyParseResult kyHTTPInterpreter::parseRequestLine()
{
    return m_rules->kyHTTPMessageParser::parseRequestLine();
}

kyParseResult kyHTTPInterpreter::parseRequestHeader()
{
    return m_rules->kyHTTPMessageParser::parseRequestHeader();
}

kyParseResult kyHTTPInterpreter::parseRequestURI()
{
    return m_rules->kyHTTPMessageParser::parseRequestURI();
}

kyParseResult kyHTTPInterpreter::parseResponse()
{
    return m_rules->kyHTTPMessageParser::parseResponse();
}

kyParseResult kyHTTPInterpreter::parseResponseHeader()
{
    return m_rules->kyHTTPMessageParser::parseResponseHeader();
}

kyParseResult kyHTTPInterpreter::parseGeneralHeader()
{
    // A subclass may replace a whole header group such as this one. The base form tries the
    // group's field rules one after the other, each through the owner.
    return m_rules->kyHTTPMessageParser::parseGeneralHeader();
}

kyParseResult kyHTTPInterpreter::parseEntityHeader()
{
    return m_rules->kyHTTPMessageParser::parseEntityHeader();
}

kyParseResult kyHTTPInterpreter::parseStatusLine()
{
    return m_rules->kyHTTPMessageParser::parseStatusLine();
}

kyParseResult kyHTTPInterpreter::parseVersion()
{
    return m_rules->kyHTTPMessageParser::parseVersion();
}

kyParseResult kyHTTPInterpreter::parseStatusCode()
{
    return m_rules->kyHTTPMessageParser::parseStatusCode();
}

kyParseResult kyHTTPInterpreter::parseReasonPhrase()
{
    return m_rules->kyHTTPMessageParser::parseReasonPhrase();
}

kyParseResult kyHTTPInterpreter::parseWWWAuthenticate()
{
    return m_rules->kyHTTPMessageParser::parseWWWAuthenticate();
}

kyParseResult kyHTTPInterpreter::parseAllow()
{
    return m_rules->kyHTTPMessageParser::parseAllow();
}

kyParseResult kyHTTPInterpreter::parseContentBase()
{
    return m_rules->kyHTTPMessageParser::parseContentBase();
}

kyParseResult kyHTTPInterpreter::parseContentEncoding()
{
    return m_rules->kyHTTPMessageParser::parseContentEncoding();
}

kyParseResult kyHTTPInterpreter::parseContentLanguage()
{
    return m_rules->kyHTTPMessageParser::parseContentLanguage();
}

kyParseResult kyHTTPInterpreter::parseContentLength()
{
    // The length stored by the base form is what parseMessageBody reads after the last header
    // line.
    return m_rules->kyHTTPMessageParser::parseContentLength();
}

kyParseResult kyHTTPInterpreter::parseContentLocation()
{
    return m_rules->kyHTTPMessageParser::parseContentLocation();
}

kyParseResult kyHTTPInterpreter::parseContentType()
{
    return m_rules->kyHTTPMessageParser::parseContentType();
}

kyParseResult kyHTTPInterpreter::parseExpires()
{
    return m_rules->kyHTTPMessageParser::parseExpires();
}

kyParseResult kyHTTPInterpreter::parseLastModified()
{
    return m_rules->kyHTTPMessageParser::parseLastModified();
}

kyParseResult kyHTTPInterpreter::parseExtensionHeader()
{
    // This is the last rule of the entity group and takes header lines no earlier rule has
    // matched, so a subclass that wants to see other fields can replace it.
    return m_rules->kyHTTPMessageParser::parseExtensionHeader();
}

kyParseResult kyHTTPInterpreter::parseCacheControl()
{
    return m_rules->kyHTTPMessageParser::parseCacheControl();
}

kyParseResult kyHTTPInterpreter::parseConnection()
{
    return m_rules->kyHTTPMessageParser::parseConnection();
}

kyParseResult kyHTTPInterpreter::parseDate()
{
    return m_rules->kyHTTPMessageParser::parseDate();
}

kyParseResult kyHTTPInterpreter::parseVia()
{
    return m_rules->kyHTTPMessageParser::parseVia();
}

kyParseResult kyHTTPInterpreter::parseProductOrComment()
{
    return m_rules->kyHTTPMessageParser::parseProductOrComment();
}

kyParseResult kyHTTPInterpreter::parseServer()
{
    return m_rules->kyHTTPMessageParser::parseServer();
}

kyParseResult kyHTTPInterpreter::parseVary()
{
    return m_rules->kyHTTPMessageParser::parseVary();
}

kyParseResult kyHTTPInterpreter::parseRetryAfter()
{
    return m_rules->kyHTTPMessageParser::parseRetryAfter();
}

kyParseResult kyHTTPInterpreter::parsePublic()
{
    // While the base form reads its list, the parser is in public mode, and the methods that
    // checkMethod and parseExtensionMethod accept are entered as public methods.
    return m_rules->kyHTTPMessageParser::parsePublic();
}

kyParseResult kyHTTPInterpreter::parseProxyAuthenticate()
{
    return m_rules->kyHTTPMessageParser::parseProxyAuthenticate();
}

kyParseResult kyHTTPInterpreter::parseLocation()
{
    return m_rules->kyHTTPMessageParser::parseLocation();
}

kyParseResult kyHTTPInterpreter::parseMethod()
{
    return m_rules->kyHTTPMessageParser::parseMethod();
}

kyParseResult kyHTTPInterpreter::parseExtensionMethod()
{
    return m_rules->kyHTTPMessageParser::parseExtensionMethod();
}

kyParseResult kyHTTPInterpreter::parseMethodList()
{
    return m_rules->kyHTTPMessageParser::parseMethodList();
}

kyParseResult kyHTTPInterpreter::parseCacheDirectiveList()
{
    return m_rules->kyHTTPMessageParser::parseCacheDirectiveList();
}

kyParseResult kyHTTPInterpreter::parseCacheDirective()
{
    return m_rules->kyHTTPMessageParser::parseCacheDirective();
}

kyParseResult kyHTTPInterpreter::parseCacheResponse()
{
    return m_rules->kyHTTPMessageParser::parseCacheResponse();
}

kyParseResult kyHTTPInterpreter::parseCacheRequest()
{
    return m_rules->kyHTTPMessageParser::parseCacheRequest();
}

kyParseResult kyHTTPInterpreter::parseFieldNameList()
{
    return m_rules->kyHTTPMessageParser::parseFieldNameList();
}
