#ifndef KYHTTPINTERPRETER_H
#define KYHTTPINTERPRETER_H

#include "kyHTTPMessageParser.h"
#include "kyInterpreter.h"
#include "kyParserFunction.h"

#include <memory>

/// Reads HTTP/1.x messages, requests or responses, from the bytes pushed
/// into it: one message (start line, headers, empty line) per cycle of the
/// interpreter thread, through the server-side HTTP rules. Every rule is a
/// virtual member, so a subclass can replace any of them; the values the
/// rules keep (version, content length, type and base, status code, public
/// methods) are readable between messages.
///
/// The class answers nothing: onOK, onNoMatch and onError are empty and no
/// reply is pushed. A subclass answers from those hooks through the
/// response interface (getResponseInterface()).
///
/// A message's body, when its Content-Length names one, is read as part of
/// the message and handed to onMessageBody in pieces; it is never read as
/// the next message. A malformed message ends its cycle with Error or No
/// Match and, with skipToLF, the input is skipped to the next line feed.
///
/// All parsing and every hook run on the interpreter thread; the accessors
/// are not locked.
///
/// A subclass that overrides a check, rule or hook calls quitAndWait() first
/// in its destructor; an owner calls it before releasing a running one.
///
/// A header line goes straight to the field rules that can take its name
/// when the class of the object says which header rules it replaces
/// (getReplacedHeaderRules): this class does; a subclass does by adding
///     unsigned int getReplacedHeaderRules() const override { return replacedHeaderRules(this); }
/// Without it, each line goes through every rule of the header groups in
/// order, with the same results.
class KYBASE_EXPORT kyHTTPInterpreter : public kyParserFunction<kyHTTPInterpreter, kyInterpreter>
{
    KY_DECLARE_TYPE()

public:
    kyHTTPInterpreter();
    ~kyHTTPInterpreter() override;

    kyParseResult parseRule(const kyString& name) override
    {
        return kyParserFunction<kyHTTPInterpreter, kyInterpreter>::parseRule(name);
    }

    /// Enters name in the public methods (a name may be entered twice).
    void addPublicMethod(const kyString& name);
    /// Whether the public methods hold name (byte for byte).
    bool hasPublicMethod(const kyString& name) const;
    /// True when the input holds exactly this method name not followed by a
    /// token character; the name is then consumed and, inside a "Public:"
    /// header, entered as a public method. Otherwise nothing is consumed.
    bool checkMethod(const kyString& name);

    /// The status text of code ("OK" for 200, "Unknown error" for unknown codes).
    virtual kyString getErrorMessage(unsigned int code) const;

    // The message rules (each OK, No Match with nothing consumed, or Error
    // with the token reader's error text). parseMessageBody reads the
    // Content-Length bytes of the body and hands them to onMessageBody;
    // without a length it reads nothing.
    virtual kyParseResult parseMessage();
    virtual kyParseResult parseMessageBody();
    virtual kyParseResult parseRequest();
    virtual kyParseResult parseRequestLine();
    virtual kyParseResult parseRequestHeader();
    virtual kyParseResult parseRequestURI();
    virtual kyParseResult parseResponse();
    virtual kyParseResult parseResponseHeader();
    virtual kyParseResult parseGeneralHeader();
    virtual kyParseResult parseEntityHeader();
    virtual kyParseResult parseStatusLine();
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

    /// The header rules (kyHTTPMessageParser::HeaderRuleBit) the class of
    /// this object replaces, for the header lines to go straight to the
    /// rules that can take them; kyHTTPMessageParser::kAllHeaderRules (each
    /// line through every rule in order) when they are not known. This
    /// class answers for itself only: a subclass answers with
    /// replacedHeaderRules(this), or gets every bit.
    virtual unsigned int getReplacedHeaderRules() const;
    /// The header rules class C (a subclass of this one) declares again, when
    /// object is exactly a C; every bit otherwise.
    template <class C>
    static unsigned int replacedHeaderRules(const C* object)
    {
        return kyHTTPMessageParser::replacedHeaderRules<kyHTTPInterpreter>(object);
    }

    const kyString& getUser() const { return m_user; }
    const kyString& getPassword() const { return m_password; }
    const kyString& getHost() const { return m_host; }
    const unsigned short& getHostPort() const { return m_hostPort; }
    const kyString& getPath() const { return m_path; }
    const kyString& getAttributeString() const { return m_attributeString; }
    void setAttributeString(const kyString& text) { m_attributeString = text; }
    const unsigned int& getMajorVersion() const;
    void setMajorVersion(const unsigned int& value);
    const unsigned int& getMinorVersion() const;
    void setMinorVersion(const unsigned int& value);
    const kyString& getUserAgent() const { return m_userAgent; }
    void setUserAgent(const kyString& text) { m_userAgent = text; }
    const kyString& getDefaultUser() const { return m_defaultUser; }
    void setDefaultUser(const kyString& text) { m_defaultUser = text; }
    const unsigned short& getDefaultHostPort() const { return m_defaultHostPort; }
    void setDefaultHostPort(const unsigned short& port) { m_defaultHostPort = port; }
    /// The Content-Length of the current message (0 at the start of each).
    const unsigned int& getLastContentLength() const;
    const kyString& getLastContentType() const;
    const kyString& getLastContentBase() const;
    const unsigned int& getLastErrorCode() const;

protected:
    /// Body bytes of the current message, in order, in pieces of at most
    /// 4096 bytes; nothing here.
    virtual void onMessageBody(const unsigned char* data, unsigned int length);

    kyString m_user;
    kyString m_password;
    unsigned short m_hostPort;
    kyString m_host;
    kyString m_path;
    kyString m_attributeString;
    kyString m_userAgent;
    kyString m_defaultUser;
    unsigned short m_defaultHostPort;

private:
    class Rules;
    std::unique_ptr<Rules> m_rules;
};

#endif
