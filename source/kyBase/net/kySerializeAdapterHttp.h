#ifndef KYSERIALIZEADAPTERHTTP_H
#define KYSERIALIZEADAPTERHTTP_H

#include "kyBaseExport.h"
#include "kyBasicParser.h"
#include "kyHTTPMessageParser.h"
#include "kySerializeAdapter.h"

#include <memory>

class kyHostAddress;
class kySocketAddress;

/// The read-only byte stream of "http:" URLs: one GET for the resource,
/// sent when the first read (or length or hasData query) arrives on an
/// adapter opened for input; the response's body is the stream.
///
/// URL: http:[//][user[:password]@]host[:port][/path][?options], port 80 by
/// default, user "anonymous". Options: "proxy" (host[:port], port 8080),
/// "no_proxy", "nic", "no_nic"; the keys TOLVANE_HTTP_PROXY and
/// TOLVANE_HTTP_NIC are read when the options name none. A server host of
/// 127.0.0.1 is never reached through a proxy. User and password are not
/// sent; error texts show a password as "***".
///
/// The request goes straight to the server with the path alone
/// ("GET /dir/file HTTP/1.1"), to a proxy with the absolute URI. Host and
/// path never put control characters or spaces into the request: a host
/// with them does not open, the path is percent-encoded, and a user agent
/// with control characters is refused ("User agent holds control
/// characters") and no request is sent.
///
/// The response's header block is gathered up to its empty line, however it
/// is split over received blocks, and read with the client rules of the
/// HTTP/1.x parser (header names in any case; values the rules cannot read
/// are skipped). The body is what Content-Length announces (bytes past it are
/// dropped), the decoded chunks of a chunked body, or, without either, every
/// byte until the server closes. The status code does not change the flow:
/// an error response's body is delivered as the data (getLastErrorCode).
///
/// Blocking (the default): the reading thread reads the socket itself and
/// waits, asleep, until data arrives; no answer within 10 seconds of the
/// request sets "HTTP Socket %s timeout. No data" (adapter name) and sends it
/// as a warning. Non-blocking: the socket is read by its ticker pool every
/// 0.01 s and readers wait for what it delivers. Either way a read that gets
/// no further block within 3 seconds returns what it has. A body that ends
/// early sets "HTTP body ended with %d bytes missing", a broken chunked body
/// "HTTP chunked body is malformed", a header block that does not parse
/// "Parse error '%s' at (%d,%d)".
class KYBASE_EXPORT kySerializeAdapterHttp : public kySerializeAdapter, public kyBasicParser, public kyHTTPMessageParser
{
    KY_DECLARE_TYPE()
public:
    kySerializeAdapterHttp(const kyString& url, kySerializeAction action, unsigned long long flags,
                           const kyString& password, kyString* errorText = nullptr,
                           kySerializeAdapterError* errorType = nullptr);
    ~kySerializeAdapterHttp() override;

    // The adapter's error text and availability, not the token reader's.
    using kySerializeAdapter::getError;
    using kySerializeAdapter::hasData;
    using kySerializeAdapter::hasError;
    using kySerializeAdapter::setError;

    /// Connects for a URL; false with an error text: "Host name in URL is not
    /// valid", "Host name in URL is not valid and proxy is not valid", or the
    /// socket's error text + " (" + proxy or URL + ")".
    bool openURL(const kyString& url);
    /// lastErrorCode 0 and the error text empty.
    void resetLastError();

    bool supportAction(kySerializeAction action) override;
    void flush() override;
    /// Answers true: the stream stays readable until its body is read.
    bool isActive() const override;

    /// The proxy the connection went through ("host:port"), empty when direct.
    const kyString& getProxy() const { return m_proxy; }

    const kyString& getUser() const { return m_user; }
    const kyString& getPassword() const { return m_password; }
    const kyString& getHost() const { return m_host; }
    const kyString& getPath() const { return m_path; }
    const unsigned short& getHostPort() const { return m_hostPort; }
    KY_PROPERTY(kyString, AttributeString, m_attributeString)
    KY_PROPERTY(kyString, UserAgent, m_userAgent)
    KY_PROPERTY(kyString, DefaultUser, m_defaultUser)
    KY_PROPERTY(kyString, NicAddress, m_nicAddress)
    KY_PROPERTY(unsigned short, DefaultHostPort, m_defaultHostPort)
    KY_PROPERTY(unsigned char, BlockingRead, m_blockingRead)
    KY_PROPERTY(unsigned char, PacketMessageBody, m_packetMessageBody)

    /// The longest wait for the first answer of a blocking request, seconds.
    static constexpr double ANSWER_TIMEOUT = 10.0;
    /// The longest wait of a read for its next block, milliseconds.
    static constexpr unsigned int BLOCK_TIMEOUT_MS = 3000;
    /// The longest connect, seconds.
    static constexpr double CONNECT_TIMEOUT = 10.0;

    struct State;

protected:
    using kySerializeAdapter::read_imp;
    using kySerializeAdapter::write_imp;

    /// After each connect: "GET" becomes a public method.
    virtual void initConnection();
    virtual void sendOptionRequest();
    virtual void sendGetRequest();
    /// Sends the request on the first call for an input adapter.
    void checkSerializeState();
    /// Makes the next body block current; false when none comes.
    bool takePacket();
    /// Stops the socket's ticks and closes it (once).
    void close();
    /// Waits at most milliseconds for the next delivery; true when one came.
    bool waitForAnswer(unsigned int milliseconds);

    /// Body bytes found behind the header block.
    void onMessageBody(const unsigned char* bytes, unsigned int length) override;
    /// None of the header rules is replaced here.
    unsigned int getReplacedHeaderRules() const override { return replacedHeaderRules<kyHTTPMessageParser>(this); }

    void write_imp(const unsigned char* data, unsigned int len) override;
    void write_imp(unsigned char value) override;
    unsigned int read_imp(unsigned char* data, unsigned int len) override;
    unsigned char read_imp() override;
    unsigned int length_imp() override;
    bool hasData_imp() override;

private:
    kySerializeAdapterHttp(const kySerializeAdapterHttp&) = delete;
    bool sendText(const kyString& text);
    kyString requestTarget(bool withPort) const;
    // The steps of openURL.
    /// The user, password, host, port and path of the URL.
    void takeURLParts(const kyString& url);
    /// The address and port to connect to (the host's or the proxy's) and
    /// the local interface; false with the error text when neither the host
    /// nor a proxy can be reached.
    bool chooseTarget(kyHostAddress& target, unsigned short& port, kyString& interface);
    /// Connects from interface within CONNECT_TIMEOUT; false with the
    /// socket's error text.
    bool connectTo(const kySocketAddress& remote, const kyString& interface);

    friend struct State;

    kyString m_user;
    kyString m_password;
    unsigned short m_hostPort;
    kyString m_host;
    kyString m_path;
    kyString m_attributeString;
    kyString m_userAgent;
    kyString m_defaultUser;
    unsigned short m_defaultHostPort;
    unsigned char m_blockingRead;
    unsigned char m_packetMessageBody;
    kyString m_nicAddress;
    kyString m_proxy;
    kyString m_shownURL;
    unsigned int m_requestSent;
    kySerializeAction m_action;
    std::unique_ptr<State> m_state;
};

#endif
