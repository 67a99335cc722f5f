/*
 * Reads the content of an HTTP URL as an adapter's input stream. Opening splits the URL, picks
 * proxy or server and connects; the GET goes out only when a reader first asks for bytes or for
 * the length. The socket's tick hands received bytes to State, which gathers the header block, has
 * it parsed, strips the body's framing and queues plain body chunks for the readers. With blocking
 * reads the reading thread polls the socket itself, otherwise a ticker does; both paths meet in
 * State under one lock, which a reader must release before polling.
 */
#include "kySerializeAdapterHttp.h"

#include "implementation/kyNetAdapterSupport.h"
#include "implementation/kyNetChunkQueue.h"
#include "implementation/kySdkSender.h"
#include "kyHostAddress.h"
#include "kyMessage.h"
#include "kySocket.h"
#include "kyTime.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

KY_DEFINE_TYPE(kySerializeAdapterHttp, kySerializeAdapter);

namespace {

// True when text holds a byte that would break up a request line or header line, such as CR or LF.
// The host is tested with spaceToo because a blank would end it early; the user agent may contain
// blanks.
bool httpAdapterHasControl(const kyString& text, bool spaceToo)
{
    for (unsigned short i = 0; i < text.length(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text.getString()[i]);
        if (c < 32 || c == 127 || (spaceToo && c == ' '))
            return true;
    }
    return false;
}

/// The path with every byte a request line cannot carry as it is written
/// as %XX. "%" stays, so that a path already encoded keeps its meaning.
std::string httpAdapterEncodePath(const kyString& path)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned short i = 0; i < path.length(); ++i) {
        const unsigned char c = static_cast<unsigned char>(path.getString()[i]);
        // The first test also takes a 0 byte, which strchr would otherwise match as the end of its
        // list. Example: byte 0xC3 gives kHex[12] and kHex[3], so "%C3"; a blank gives "%20".
        if (c <= 32 || c >= 127 || std::strchr("\"<>\\^`{|}#", c)) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

} // namespace

// ---------------------------------------------------------------------------
// The connection's socket: its tick reads what has arrived and hands it to
// the adapter, and tells it when the server has closed.

class kyHttpAdapterSocket : public kySocket
{
public:
    // Only the reference is stored here, because State is still under construction when it creates
    // this socket.
    explicit kyHttpAdapterSocket(kySerializeAdapterHttp::State& state) : m_state(state) {}
    // The ticker is stopped in this destructor, while onTick and m_scratch still exist; the base
    // class's destructor would come too late for that.
    ~kyHttpAdapterSocket() override { deleteThreadTicker(); }

private:
    void onTick() override;

    kySerializeAdapterHttp::State& m_state;
    std::vector<unsigned char> m_scratch;
};

/// Everything the delivering thread and the readers share, under lock.
struct kySerializeAdapterHttp::State
{
    // What marks the end of the body: a byte count, the final chunk, or the server closing the
    // connection. BODY_UNKNOWN holds until the header block has been read.
    enum BodyMode
    {
        BODY_UNKNOWN,
        BODY_LENGTH,
        BODY_CHUNKED,
        BODY_UNTIL_CLOSE
    };
    // The decoder goes round SIZE, DATA, DATA_END and back to SIZE for each chunk; a size of 0
    // leads to TRAILER instead, and an empty trailer line to DONE.
    enum ChunkStep
    {
        CHUNK_SIZE,
        CHUNK_DATA,
        CHUNK_DATA_END,
        CHUNK_TRAILER,
        CHUNK_DONE
    };

    explicit State(kySerializeAdapterHttp& owner) : adapter(owner), socket(*this) {}

    /// Received bytes (delivering thread, lock not held).
    void deliver(const unsigned char* bytes, unsigned int length);
    /// The server closed, or the connection failed (delivering thread).
    void ended();
    /// Body bytes after the header block (lock held).
    void feedBody(const unsigned char* bytes, unsigned int length);
    // These four expect the lock to be held as well. The mutex is not recursive, so none of them
    // may take it.
    void queueBody(const unsigned char* bytes, unsigned int length);
    void feedChunked(const unsigned char* bytes, unsigned int length);
    void chooseBodyMode();
    void finish();

    kySerializeAdapterHttp& adapter;
    // Being declared ahead of the lock and the queue, the socket is destroyed after them. A tick
    // at that point would use dead members, which is why the adapter's destructor stops the ticker
    // first.
    kyHttpAdapterSocket socket;
    std::mutex lock;
    std::condition_variable changed;
    // Grows with every delivery and with the end of the stream, so that a waiter can tell that
    // something happened since it last looked.
    unsigned long long deliveries = 0;
    kyNetChunkQueue queue;
    // The header block as far as it has arrived; emptied once its end is found.
    std::string header;
    bool headersDone = false;
    BodyMode mode = BODY_UNKNOWN;
    // Body bytes announced but not yet received; meaningful in BODY_LENGTH only.
    unsigned int lengthLeft = 0;
    ChunkStep chunkStep = CHUNK_SIZE;
    unsigned long long chunkLeft = 0;
    // The current size, data-end or trailer line so far. It outlives a call because a line may be
    // split over two deliveries.
    std::string chunkLine;
    // No more body will be queued. Chunks already in the queue can still be read.
    bool finished = false;
    bool endOfStream = false;
    // Cleared by close and set again only after a successful connection; readers give up once it
    // is false and the queue is empty.
    bool open = true;
};

void kyHttpAdapterSocket::onTick()
{
    // The bound hands the thread back after 1000 receives even when the server sends without
    // pause; the rest waits for the next tick.
    for (unsigned int round = 0; round < 1000; ++round) {
        if (!isActive())
            return;
        unsigned int pending = getPendingBytes();
        if (pending == 0) {
            if (!isReadyToReceive(0))
                return;
            // Readable with nothing pending: the end of the stream, unless a
            // byte arrived meanwhile.
            unsigned char one = 0;
            const int got = receive(&one, 1);
            if (got <= 0) {
                // A closed connection stays readable, so without stopping the tick here the end
                // would be reported again and again.
                setTickInterval(0.0);
                m_state.ended();
                return;
            }
            m_state.deliver(&one, 1);
            continue;
        }
        // One scratch buffer for every receive, small enough to stay in the
        // caches.
        if (pending > kyNetChunkQueue::MAX_CHUNK)
            pending = kyNetChunkQueue::MAX_CHUNK;
        if (m_scratch.size() < pending)
            m_scratch.resize(pending);
        const int got = receive(m_scratch.data(), pending);
        if (got <= 0) {
            setTickInterval(0.0);
            m_state.ended();
            return;
        }
        m_state.deliver(m_scratch.data(), static_cast<unsigned int>(got));
    }
}

// Takes one run of received bytes through the three phases: header, body, and after the end. The
// count goes up in each of them, and waiters are woken after the lock is released so that they can
// take it at once.
void kySerializeAdapterHttp::State::deliver(const unsigned char* bytes, unsigned int length)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        if (finished) {
            // Nothing after the body belongs to this request.
        } else if (headersDone) {
            feedBody(bytes, length);
        } else {
            header.append(reinterpret_cast<const char*>(bytes), length);
            // The search covers everything gathered so far, so a blank line split over two
            // deliveries is still found.
            const std::string::size_type end = header.find("\r\n\r\n");
            if (end == std::string::npos) {
                if (header.size() > 65536) {
                    adapter.kySerializeAdapter::setError(kyString("HTTP header block is too long"));
                    finish();
                }
            } else {
                headersDone = true;
                // The rules read the header block; what follows it reaches
                // onMessageBody.
                const std::string block = header;
                header.clear();
                // Runs with the lock held. Body bytes that came along with the headers return
                // through onMessageBody into feedBody, which then chooses the mode itself.
                const kyString error = adapter.parseInput(reinterpret_cast<const unsigned char*>(block.data()),
                                                          static_cast<unsigned int>(block.size()));
                if (!error.isEmpty()) {
                    adapter.kySerializeAdapter::setError(error);
                    finish();
                } else if (mode == BODY_UNKNOWN) {
                    // No body bytes followed the headers. Choosing the mode now lets an answer
                    // without a body finish at once instead of waiting for bytes that never come.
                    chooseBodyMode();
                }
            }
        }
        ++deliveries;
    }
    changed.notify_all();
}

// Decides whether the close was a proper end. It is one for BODY_UNTIL_CLOSE; missing headers, a
// short counted body or an unfinished chunked body set an error. Waiters are released in each
// case.
void kySerializeAdapterHttp::State::ended()
{
    {
        std::lock_guard<std::mutex> guard(lock);
        endOfStream = true;
        if (!finished) {
            if (!headersDone)
                adapter.kySerializeAdapter::setError(kyString("HTTP connection closed before the end of the headers"));
            else if (mode == BODY_LENGTH && lengthLeft > 0)
                adapter.kySerializeAdapter::setError(
                    kyString::formatString("HTTP body ended with %d bytes missing", lengthLeft));
            else if (mode == BODY_CHUNKED)
                adapter.kySerializeAdapter::setError(kyString("HTTP chunked body is malformed"));
            finish();
        }
        ++deliveries;
    }
    changed.notify_all();
}

// Ends the body for good; the lock must be held. The queue is left alone, so readers first drain
// what has arrived and only then see the end.
void kySerializeAdapterHttp::State::finish()
{
    finished = true;
    adapter.m_bodyBytesPending = 0;
}

// Chunked framing is tested first because it overrides a Content-Length, as HTTP/1.1 demands.
// Without either, the status codes that carry no body count as length 0, and anything else runs
// until the server closes.
void kySerializeAdapterHttp::State::chooseBodyMode()
{
    const unsigned int code = adapter.getLastErrorCode();
    if (adapter.isChunked()) {
        mode = BODY_CHUNKED;
    } else if (adapter.hasContentLength()) {
        mode = BODY_LENGTH;
        lengthLeft = adapter.getLastContentLength();
    } else if (code == 204 || code == 304 || (code >= 100 && code < 200)) {
        mode = BODY_LENGTH;
        lengthLeft = 0;
    } else {
        mode = BODY_UNTIL_CLOSE;
    }
    if (mode == BODY_LENGTH && lengthLeft == 0)
        finish();
}

// Copies the bytes into a chunk of the queue, since the caller's buffer is reused by the next
// receive. onTick never delivers more than MAX_CHUNK bytes at a time.
void kySerializeAdapterHttp::State::queueBody(const unsigned char* bytes, unsigned int length)
{
    if (!length)
        return;
    kyRefPointer<kyNetData> block(queue.newChunk());
    block->unref();
    std::memcpy(kyNetChunkQueue::sizeChunk(block.get(), length), bytes, length);
    queue.append(block.get());
}

void kySerializeAdapterHttp::State::feedBody(const unsigned char* bytes, unsigned int length)
{
    if (mode == BODY_UNKNOWN)
        chooseBodyMode();
    switch (mode) {
    case BODY_LENGTH: {
        // Bytes past the announced length are dropped.
        const unsigned int take = length < lengthLeft ? length : lengthLeft;
        queueBody(bytes, take);
        lengthLeft -= take;
        adapter.m_bodyBytesPending = lengthLeft;
        if (lengthLeft == 0)
            finish();
        break;
    }
    case BODY_CHUNKED:
        feedChunked(bytes, length);
        break;
    case BODY_UNTIL_CLOSE:
        queueBody(bytes, length);
        break;
    case BODY_UNKNOWN:
        break;
    }
}

// Decodes the chunked framing as a state machine that can stop at any byte and go on with the next
// delivery. Only the data between the framing lines is queued. A framing error finishes the body,
// which also ends the loop.
void kySerializeAdapterHttp::State::feedChunked(const unsigned char* bytes, unsigned int length)
{
    unsigned int at = 0;
    while (at < length && !finished) {
        switch (chunkStep) {
        case CHUNK_SIZE:
        case CHUNK_TRAILER:
        case CHUNK_DATA_END: {
            // Lines: a size (hex, extensions after ";"), the CRLF after the
            // data, trailer lines up to an empty one.
            const unsigned char c = bytes[at++];
            if (c != '\n') {
                chunkLine += static_cast<char>(c);
                // Bounds the memory that a line without an end could take.
                if (chunkLine.size() > 4096) {
                    adapter.kySerializeAdapter::setError(kyString("HTTP chunked body is malformed"));
                    finish();
                }
                break;
            }
            // The CR is optional: a line ending in a bare LF is accepted too.
            if (!chunkLine.empty() && chunkLine.back() == '\r')
                chunkLine.pop_back();
            const std::string line = chunkLine;
            chunkLine.clear();
            if (chunkStep == CHUNK_DATA_END) {
                if (!line.empty()) {
                    adapter.kySerializeAdapter::setError(kyString("HTTP chunked body is malformed"));
                    finish();
                    break;
                }
                chunkStep = CHUNK_SIZE;
                break;
            }
            if (chunkStep == CHUNK_TRAILER) {
                if (line.empty()) {
                    chunkStep = CHUNK_DONE;
                    finish();
                }
                break;
            }
            unsigned long long size = 0;
            size_t digits = 0;
            // Sixteen hex digits fill the 64 bits exactly, so size cannot overflow; a seventeenth
            // is not a valid separator and fails below. Example: "1a;x" stops at ";" with size 1 *
            // 16 + 10 = 26.
            for (; digits < line.size() && digits < 16; ++digits) {
                const char h = line[digits];
                int v;
                if (h >= '0' && h <= '9')
                    v = h - '0';
                else if (h >= 'a' && h <= 'f')
                    v = h - 'a' + 10;
                else if (h >= 'A' && h <= 'F')
                    v = h - 'A' + 10;
                else
                    break;
                size = size * 16 + static_cast<unsigned long long>(v);
            }
            const bool rest = digits == line.size() || line[digits] == ';' || line[digits] == ' ' ||
                              line[digits] == '\t';
            if (digits == 0 || !rest) {
                adapter.kySerializeAdapter::setError(kyString("HTTP chunked body is malformed"));
                finish();
                break;
            }
            chunkLeft = size;
            // Size 0 marks the last chunk, after which only trailer lines follow.
            chunkStep = size ? CHUNK_DATA : CHUNK_TRAILER;
            break;
        }
        case CHUNK_DATA: {
            const unsigned long long available = length - at;
            // The smaller of both values never exceeds length, so the cast to 32 bits loses
            // nothing.
            const unsigned int take = static_cast<unsigned int>(available < chunkLeft ? available : chunkLeft);
            queueBody(bytes + at, take);
            at += take;
            chunkLeft -= take;
            if (chunkLeft == 0)
                chunkStep = CHUNK_DATA_END;
            break;
        }
        case CHUNK_DONE:
            return;
        }
    }
}

// ---------------------------------------------------------------------------
// The adapter

kySerializeAdapterHttp::kySerializeAdapterHttp(const kyString& url, kySerializeAction action,
                                               unsigned long long /*flags*/, const kyString& /*password*/,
                                               kyString* errorText, kySerializeAdapterError* errorType)
    : kySerializeAdapter(), kyBasicParser(), kyHTTPMessageParser(*this, kyHTTPRulePolicy::client()), m_hostPort(80),
      m_userAgent("TolvaneBase HTTP/1.0"), m_defaultUser("anonymous"), m_defaultHostPort(80), m_blockingRead(1),
      m_packetMessageBody(0), m_requestSent(0), m_action(action), m_state(new State(*this))
{
    m_parseModes.reserve(100);
    kyNetOpenOnConstruction(url, "http:", "HTTP", errorText, errorType, [this](const kyString& u) { return openURL(u); });
}

kySerializeAdapterHttp::~kySerializeAdapterHttp()
{
    // No tick may reach the adapter once its destruction has begun.
    m_state->socket.deleteThreadTicker();
    close();
    std::lock_guard<std::mutex> guard(m_state->lock);
    m_state->queue.clear();
}

bool kySerializeAdapterHttp::supportAction(kySerializeAction /*action*/)
{
    return true;
}

void kySerializeAdapterHttp::flush() {}

bool kySerializeAdapterHttp::isActive() const
{
    return true;
}

// Replaces any earlier connection. The URL is taken apart first because the target depends on its
// parts and attributes. When no connection comes about, open stays false from close, so readers
// return at once.
bool kySerializeAdapterHttp::openURL(const kyString& url)
{
    takeURLParts(url);
    close();
    kyHostAddress target;
    unsigned short port = 0;
    kyString interface;
    if (!chooseTarget(target, port, interface) || !connectTo(kySocketAddress(target, port), interface))
        return false;
    {
        // The new answer must start at an empty header and an unknown mode, or its first bytes
        // would be taken for the rest of an earlier body.
        std::lock_guard<std::mutex> guard(m_state->lock);
        m_state->open = true;
        m_state->finished = false;
        m_state->endOfStream = false;
        m_state->headersDone = false;
        m_state->header.clear();
        m_state->mode = State::BODY_UNKNOWN;
        m_state->chunkStep = State::CHUNK_SIZE;
        m_state->chunkLine.clear();
    }
    m_publicMethods.clear();
    m_bodyBytesPending = 0;
    m_bodyBytesUnread = 0;
    initConnection();
    return true;
}

// Splits the URL by cutting pieces off m_path: first the user, then the password out of the user,
// the host up to the slash, and the port out of the host. find gives a position at or past the
// length when the character is absent. Example: "ann:pw@host:8081/a" becomes user ann, password
// pw, host "host", port 8081 and path "a".
void kySerializeAdapterHttp::takeURLParts(const kyString& url)
{
    m_shownURL = kyNetMaskPassword(url);
    kyString path, name;
    getURLBaseEncoding(url, nullptr, &path, &name, &m_attributeString, nullptr);
    m_hostPort = m_defaultHostPort;
    m_user = m_defaultUser;
    m_path = kyNetStripSlashes(path + name);
    if (m_path.find('@') < m_path.length()) {
        const unsigned short at = m_path.find('@');
        m_user = kyString(m_path.getString(), at);
        m_path = kyString(m_path.getString() + at + 1, static_cast<unsigned short>(m_path.length() - at - 1));
    }
    if (m_user.find(':') < m_user.length()) {
        m_password = m_user.rightOf(":", 0);
        m_user = m_user.leftOf(":");
    }
    if (m_path.find('/') < m_path.length()) {
        m_host = m_path.leftOf("/");
        m_path = m_path.rightOf("/", 0);
    } else {
        m_host = m_path;
        m_path.clear();
    }
    if (m_host.find(':') < m_host.length()) {
        m_hostPort = static_cast<unsigned short>(m_host.rightOf(":", 0).num());
        m_host = m_host.leftOf(":");
    }
}

// Finds the address and port to connect to and the local interface to use. m_proxy is filled only
// when the proxy is really used, and the port here and the form of the request target depend on
// it.
bool kySerializeAdapterHttp::chooseTarget(kyHostAddress& target, unsigned short& port, kyString& interface)
{
    // The proxy, the first that applies.
    kyString proxy;
    if (!getURLAttributeValue(kyString("no_proxy"), m_attributeString, kyString()).yesNo()) {
        proxy = getURLAttributeValue(kyString("proxy"), m_attributeString, kyString());
        if (proxy.isEmpty())
            proxy = kyKeyDatabase::getUserKey(kyString("TOLVANE_HTTP_PROXY"), kyString(), 0, 1);
    }
    // The interface, the first that applies; the loopback server is reached
    // from the loopback address and never through a proxy.
    interface = kyNetChooseInterface(m_attributeString, m_nicAddress);
    if (m_host == "127.0.0.1") {
        interface = m_host;
        proxy.clear();
    }
    unsigned short proxyPort = 8080;
    kyString proxyHost = proxy;
    // Example: "cache:3128" gives host cache and port 3128; plain "cache" keeps port 8080.
    if (proxy.find(':') < proxy.length()) {
        proxyPort = static_cast<unsigned short>(proxy.rightOf(":", 0).num());
        proxyHost = proxy.leftOf(":");
    }

    // No control character or space may reach the request's Host line.
    const bool hostUsable = !m_host.isEmpty() && !httpAdapterHasControl(m_host, true);
    m_proxy.clear();
    if (!proxyHost.isEmpty()) {
        target = kyHostAddress(proxyHost);
        if (target.isValid()) {
            m_proxy = kyString::formatString("%s:%d", proxyHost, static_cast<int>(proxyPort));
        } else {
            // The proxy's name gave no valid address, so the server is tried directly. m_proxy
            // stays empty, which selects m_hostPort below.
            target = hostUsable ? kyHostAddress(m_host) : kyHostAddress();
            if (!target.isValid()) {
                setError(kyString("Host name in URL is not valid and proxy is not valid"));
                return false;
            }
        }
    } else {
        target = hostUsable ? kyHostAddress(m_host) : kyHostAddress();
        if (!target.isValid()) {
            setError(kyString("Host name in URL is not valid"));
            return false;
        }
    }
    if (m_proxy.isEmpty() && !hostUsable) {
        setError(kyString("Host name in URL is not valid"));
        return false;
    }
    port = m_proxy.isEmpty() ? m_hostPort : proxyPort;
    return true;
}

// Connects without blocking so that the whole attempt keeps to one deadline: connect is called
// again after each wait until it succeeds, fails for good or the time is up.
bool kySerializeAdapterHttp::connectTo(const kySocketAddress& remote, const kyString& interface)
{
    kySocket& socket = m_state->socket;
    socket.create(KY_SOCKET_FAMILY_INET, KY_SOCKET_TYPE_STREAM);
    socket.setReceiveBufferSize(0, 1000000);
    const kyHostAddress local = interface.isEmpty() ? kyHostAddress() : kyHostAddress(interface);
    // A failed bind is not an error: the system then chooses.
    if (local.isValid())
        socket.bind(kySocketAddress(local, 0));
    else
        socket.bind(kySocketAddress(kyHostAddress(0, 0, 0, 0), 0));
    // The loop below judges by the socket's error, so one left by a failed bind must not be
    // mistaken for a connect error.
    socket.clearSocketError();

    const double deadline = kyTime::systemSeconds() + CONNECT_TIMEOUT;
    socket.setBlocking(false);
    bool connected = false;
    for (;;) {
        connected = socket.connect(remote);
        // A repeated connect reports this once the attempt begun earlier has gone through.
        if (!connected && socket.getSocketError() == KY_SOCKET_ERROR_ALREADY_CONNECTED) {
            socket.clearSocketError();
            connected = true;
        }
        if (connected)
            break;
        const kySocketError error = socket.getSocketError();
        if (error != KY_SOCKET_ERROR_WOULD_BLOCK && error != KY_SOCKET_ERROR_INTERRUPTED &&
            error != KY_SOCKET_ERROR_UNKNOWN)
            break;
        const unsigned int left = kyNetMillisecondsLeft(deadline);
        if (left == 0) {
            socket.setSocketError(KY_SOCKET_ERROR_TIMED_OUT);
            break;
        }
        socket.clearSocketError();
        // The result is not needed, since the next connect tells how the attempt stands.
        socket.isReadyToSend(left);
    }
    if (!connected) {
        setError(kySocket::getSocketErrorText(socket.getSocketError()) + kyString(" (") +
                 (m_proxy.isEmpty() ? m_shownURL : m_proxy) + kyString(")"));
        socket.close(false);
        return false;
    }
    // sendText counts on a blocking socket: it treats a send that takes nothing as a failure and
    // does not wait for room.
    socket.setBlocking(true);
    return true;
}

void kySerializeAdapterHttp::initConnection()
{
    // checkSerializeState sends nothing unless GET is listed, and openURL has just emptied the
    // list.
    addPublicMethod(kyString("GET"));
}

kyString kySerializeAdapterHttp::requestTarget(bool withPort) const
{
    const std::string path = httpAdapterEncodePath(m_path);
    if (m_proxy.isEmpty())
        return kyString(("/" + path).c_str());
    if (!withPort)
        return kyString::formatString("http://%s:%d", m_host, static_cast<int>(m_hostPort));
    return kyString::formatString("http://%s:%d/", m_host, static_cast<int>(m_hostPort)) + kyString(path.c_str());
}

bool kySerializeAdapterHttp::sendText(const kyString& text)
{
    resetLastError();
    if (httpAdapterHasControl(m_userAgent, false)) {
        setError(kyString("User agent holds control characters"));
        return false;
    }
    kySocket& socket = m_state->socket;
    const unsigned char* data = reinterpret_cast<const unsigned char*>(text.getString());
    unsigned int left = text.length();
    // send may take only part of the text: of 300 bytes with 200 taken, the next round sends the
    // remaining 100.
    while (left > 0) {
        const int sent = socket.send(data, left);
        if (sent <= 0)
            return false;
        data += sent;
        left -= static_cast<unsigned int>(sent);
    }
    return true;
}

void kySerializeAdapterHttp::sendGetRequest()
{
    // HTTP/1.1 allows the server to answer with a chunked body, which feedChunked decodes.
    sendText(kyString::formatString(
        "GET %s HTTP/1.1\r\nUser-Agent:%s\r\nHost:%s:%d\r\nProxy-Connection:Keep-Alive\r\n\r\n", requestTarget(true),
        m_userAgent, m_host, static_cast<int>(m_hostPort)));
}

void kySerializeAdapterHttp::sendOptionRequest()
{
    // "*" asks about the server as a whole rather than one path; through a proxy, a URL without a
    // path says the same.
    const kyString target = m_proxy.isEmpty() ? kyString("*") : requestTarget(false);
    sendText(kyString::formatString("OPTIONS %s HTTP/1.1\r\nUser-Agent:%s\r\nHost:%s:%d\r\n\r\n", target,
                                    m_userAgent, m_host, static_cast<int>(m_hostPort)));
}

void kySerializeAdapterHttp::resetLastError()
{
    m_lastErrorCode = 0;
    setError(kyString());
    m_state->changed.notify_all();
}

// Only deliveries after the call count, so an answer that is already there does not end the wait.
// Nothing here reads the socket; the ticker or another reader has to.
bool kySerializeAdapterHttp::waitForAnswer(unsigned int milliseconds)
{
    std::unique_lock<std::mutex> guard(m_state->lock);
    const unsigned long long seen = m_state->deliveries;
    return m_state->changed.wait_for(guard, std::chrono::milliseconds(milliseconds),
                                     [&] { return m_state->deliveries != seen; });
}

// Sends the GET on the first demand for input and waits for the header block, so that the length
// and mode are known to the caller. It takes the lock itself and must be called without it.
void kySerializeAdapterHttp::checkSerializeState()
{
    if (m_requestSent || m_action != KY_SERIALIZE_INPUT)
        return;
    // Raised before sending, so that a request that fails is not sent again by the next read.
    m_requestSent = 1;
    State& state = *m_state;
    if (!hasPublicMethod(kyString("GET")))
        return;
    {
        std::lock_guard<std::mutex> guard(state.lock);
        if (!state.open)
            return;
    }
    sendGetRequest();
    if (hasError()) {
        std::lock_guard<std::mutex> guard(state.lock);
        state.finish();
        return;
    }
    if (!m_blockingRead) {
        // The pool reads the socket from now on; wait for its first delivery.
        state.socket.setMinPoolSleepTicks(1);
        // Started only after the request has gone out; from here on deliveries come from another
        // thread.
        state.socket.setTickInterval(0.01);
        std::unique_lock<std::mutex> guard(state.lock);
        state.changed.wait_for(guard, std::chrono::milliseconds(BLOCK_TIMEOUT_MS),
                               [&] { return state.headersDone || state.finished; });
        return;
    }
    // The reading thread reads the socket itself, asleep between arrivals.
    const double deadline = kyTime::systemSeconds() + ANSWER_TIMEOUT;
    for (;;) {
        {
            // The lock covers only the test. It has to be free during poll, because deliver takes
            // it on this same thread.
            std::lock_guard<std::mutex> guard(state.lock);
            if (state.headersDone || state.finished)
                return;
        }
        const unsigned int left = kyNetMillisecondsLeft(deadline);
        if (left == 0)
            break;
        if (state.socket.isReadyToReceive(left))
            state.socket.poll();
    }
    const kyString text = kyString::formatString(kySdkTranslated("HTTP Socket %s timeout. No data"), getName());
    setError(text);
    kyMessage::message(kySdkSender(), 0x4200, "%s", text);
    std::lock_guard<std::mutex> guard(state.lock);
    // Without this, later reads would go on waiting for an answer that has been given up.
    state.finish();
}

// Makes the next queued chunk the reader's current one, waiting up to BLOCK_TIMEOUT_MS for it. The
// queue is tested before finished and open, so data received before the end or a close is still
// handed out. False means the end, a close or the time-out.
bool kySerializeAdapterHttp::takePacket()
{
    checkSerializeState();
    State& state = *m_state;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(BLOCK_TIMEOUT_MS);
    std::unique_lock<std::mutex> guard(state.lock);
    while (state.queue.chunks.empty()) {
        if (state.finished || !state.open)
            return false;
        if (m_blockingRead) {
            guard.unlock();
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline)
                return false;
            // The cast cuts off fractions, so 0.4 ms would become a wait of 0 and the loop would
            // spin; adding 1 avoids that.
            const unsigned int left = static_cast<unsigned int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1);
            if (state.socket.isReadyToReceive(left))
                state.socket.poll();
            guard.lock();
        } else if (!state.changed.wait_until(guard, deadline, [&] {
                       return !state.queue.chunks.empty() || state.finished || !state.open;
                   })) {
            return false;
        }
    }
    state.queue.takeFront();
    const unsigned int size = state.queue.readerLeft();
    // Stops at 0 instead of wrapping when the chunk is larger than the count.
    m_bodyBytesUnread = m_bodyBytesUnread > size ? m_bodyBytesUnread - size : 0;
    return true;
}

// Fills data from the current chunk and fetches the next one when it runs out. With a null data
// the bytes are read into scratch and dropped: 600 bytes go as 256, 256 and 88. A result below len
// means the end or a time-out.
unsigned int kySerializeAdapterHttp::read_imp(unsigned char* data, unsigned int len)
{
    unsigned char scratch[256];
    unsigned int total = 0;
    while (total < len) {
        {
            std::lock_guard<std::mutex> guard(m_state->lock);
            const unsigned int left = m_state->queue.readerLeft();
            if (left > 0) {
                unsigned int want = len - total;
                unsigned char* into = data ? data + total : scratch;
                if (!data && want > sizeof(scratch))
                    want = sizeof(scratch);
                total += m_state->queue.readCurrent(into, want);
                // The inner block ends here, so the lock is free before takePacket takes it.
                continue;
            }
        }
        if (!takePacket())
            break;
    }
    return total;
}

unsigned char kySerializeAdapterHttp::read_imp()
{
    // Stays 0 when no byte can be read.
    unsigned char value = 0;
    read_imp(&value, 1);
    return value;
}

unsigned int kySerializeAdapterHttp::length_imp()
{
    checkSerializeState();
    std::lock_guard<std::mutex> guard(m_state->lock);
    const unsigned int known = m_state->queue.readerLeft() + m_state->queue.pendingBytes;
    // A counted body includes what is still to come: of 1000 bytes with 300 queued, lengthLeft
    // adds 700. After a finish it is left out, because a body cut short keeps a remainder that
    // will never arrive. Other modes report only what has been received.
    return known + (m_state->mode == State::BODY_LENGTH && !m_state->finished ? m_state->lengthLeft : 0);
}

bool kySerializeAdapterHttp::hasData_imp()
{
    if (length_imp() != 0)
        return true;
    std::lock_guard<std::mutex> guard(m_state->lock);
    // An empty queue does not mean the end while the body is unfinished, so a read after true may
    // still bring nothing.
    return !m_state->finished && m_state->open;
}

void kySerializeAdapterHttp::onMessageBody(const unsigned char* bytes, unsigned int length)
{
    // Called by the rules inside State::deliver, with the state's lock held.
    m_state->feedBody(bytes, length);
}

// Can be called repeatedly; once open is false, only the tick is stopped again. The flag changes
// under the lock before the waiters are woken, so that they find it false and return.
void kySerializeAdapterHttp::close()
{
    State& state = *m_state;
    state.socket.setTickInterval(0.0);
    {
        std::lock_guard<std::mutex> guard(state.lock);
        if (!state.open)
            return;
        state.open = false;
    }
    state.changed.notify_all();
    state.socket.close(false);
}

void kySerializeAdapterHttp::write_imp(const unsigned char* /*data*/, unsigned int /*len*/) {}

void kySerializeAdapterHttp::write_imp(unsigned char /*value*/) {}
