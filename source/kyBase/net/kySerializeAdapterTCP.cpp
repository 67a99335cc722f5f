/*
 * Carries a byte stream over one outgoing TCP connection. Opening reads host, port and options
 * from the URL, connects in the background against a deadline and then switches the socket back to
 * blocking. Received bytes go from the socket into the chunk queue in checkPacket, and reads take
 * them from the queue, using takePacket when they need another chunk. Filling the queue happens
 * under the queue's lock, while writes go straight to the socket under a lock of their own, so a
 * sender need not wait for a reader.
 */
#include "kySerializeAdapterTCP.h"

#include "implementation/kyNetAdapterSupport.h"
#include "implementation/kyNetChunkQueue.h"
#include "kyBodyGuard.h"
#include "kyTime.h"

#include <cmath>

KY_DEFINE_TYPE(kySerializeAdapterTCP, kySerializeAdapter);

kySerializeAdapterTCP::kySerializeAdapterTCP(const kyString& url, kySerializeAction /*action*/,
                                             unsigned long long /*flags*/, const kyString& /*password*/,
                                             kyString* errorText, kySerializeAdapterError* errorType)
    : kySerializeAdapter(), m_port(6800), m_blockingRead(1), m_blockingTimeout(5.0), m_maxFetchPackets(100),
      m_queue(new kyNetChunkQueue), m_socket(), m_writeLock(true)
{
    // openURL runs as a callback after the member defaults are set, so options missing from the
    // URL leave those defaults in place.
    kyNetOpenOnConstruction(url, "tcp:", "TCP", errorText, errorType, [this](const kyString& u) { return openURL(u); });
    checkPacket();
}

kySerializeAdapterTCP::~kySerializeAdapterTCP()
{
    // The flush comes while the socket is still open, so that what it writes can be sent.
    flush();
    m_socket.close(false);
    kyBodyGuard guard(m_queue->lock);
    m_queue->clear();
}

bool kySerializeAdapterTCP::openURL(const kyString& url)
{
    kyString base, path, name;
    getURLBaseEncoding(url, nullptr, &path, &name, &m_attributeString, nullptr);
    (void)base;
    m_address = kyNetStripSlashes(path + name);
    // A result below the length means a colon was found; without one the port stays as it was.
    // "localhost:7000" gives port 7000, read before the cut drops it, and address "localhost".
    const unsigned short colon = m_address.find(':');
    if (colon < m_address.length()) {
        m_port = static_cast<unsigned short>(m_address.rightOf(":", 0).num());
        m_address = m_address.leftOf(":");
    }
    // Closing before clearing keeps checkPacket from refilling the queue with bytes of the old
    // connection.
    m_socket.close(false);
    {
        kyBodyGuard guard(m_queue->lock);
        m_queue->clear();
    }

    const kyString blocking = getURLAttributeValue(kyString("blocking"), m_attributeString, kyString());
    // An absent option leaves the current value, which may come from a property or an earlier
    // open.
    if (!blocking.isEmpty())
        m_blockingRead = blocking.yesNo() ? 1 : 0;
    const kyString timeout = getURLAttributeValue(kyString("timeout"), m_attributeString, kyString());
    if (!timeout.isEmpty())
        m_blockingTimeout = timeout.real();

    const kyString interface = kyNetChooseInterface(m_attributeString, m_nicAddress);
    const kyString shownURL = kyNetMaskPassword(url);
    if (m_address.isEmpty()) {
        setError(kyString::formatString("Missing IP adress %s", shownURL));
        return false;
    }
    m_socket.create(KY_SOCKET_FAMILY_INET, KY_SOCKET_TYPE_STREAM);
    m_socket.setOption(KY_SOCKET_OPTION_REUSE_ADDRESS, kyDynamicType(1.0));
    m_socket.setOption(KY_SOCKET_OPTION_KEEP_ALIVE, kyDynamicType(1.0));
    // Port 0 lets the system pick a free local port. The bind must precede the connect, which
    // would otherwise choose the local address itself.
    if (!interface.isEmpty() && !m_socket.bind(kySocketAddress(interface, 0))) {
        setError(kyString::formatString("Unable to bind IP adress %s:%d on iface:%s", m_address,
                                        static_cast<int>(m_port), interface));
        return false;
    }
    return connectTo(shownURL, interface);
}

bool kySerializeAdapterTCP::connectTo(const kyString& shownURL, const kyString& /*interface*/)
{
    const kySocketAddress remote(m_address, m_port);
    // One absolute end time, so that all waits in the loop share the same three seconds.
    const double deadline = kyTime::systemSeconds() + CONNECT_TIMEOUT;
    // The connect goes on in the background; the socket waits in poll until
    // it is done or the deadline passes, and a second connect call reads the
    // outcome.
    m_socket.setBlocking(false);
    for (;;) {
        if (kyNetMillisecondsLeft(deadline) == 0) {
            m_socket.close(false);
            setError(kyString::formatString("Unable to connect IP adress %s", shownURL));
            return false;
        }
        // A connect error that the previous pass did not clear, such as a refusal, is reported
        // here. The local address is read before the close, while the socket still has it.
        if (m_socket.hasSocketError()) {
            const kyString text = kySocket::getSocketErrorText(m_socket.getSocketError());
            const kyString local = m_socket.getBindAddress().getHostAddress().asString();
            setError(kyString::formatString("%s when connecting to IP adress %s and bind to %s", text, shownURL,
                                            local));
            m_socket.close(false);
            return false;
        }
        bool connected = m_socket.connect(remote);
        // A repeated connect call may report success this way. Left uncleared, the error would
        // make hasError report a failure on a working connection.
        if (!connected && m_socket.getSocketError() == KY_SOCKET_ERROR_ALREADY_CONNECTED) {
            m_socket.clearSocketError();
            connected = true;
        }
        if (connected) {
            // With blocking restored, sends in write_imp wait for buffer space instead of failing.
            m_socket.setBlocking(true);
            m_socket.setOption(KY_SOCKET_OPTION_KEEP_ALIVE, kyDynamicType(1.0));
            m_socket.setReceiveBufferSize(0, SOCKET_RECEIVE_BUFFER);
            return true;
        }
        const kySocketError error = m_socket.getSocketError();
        if (error == KY_SOCKET_ERROR_WOULD_BLOCK || error == KY_SOCKET_ERROR_INTERRUPTED ||
            error == KY_SOCKET_ERROR_UNKNOWN) {
            // In progress (or already under way): wait until it is decided.
            m_socket.clearSocketError();
            // A socket becomes writable when its background connect is decided, and the next pass
            // reads the outcome.
            m_socket.isReadyToSend(kyNetMillisecondsLeft(deadline));
        }
    }
}

void kySerializeAdapterTCP::close()
{
    flush();
    m_socket.close(false);
}

// Leaves the queue and the error text alone. checkPacket calls it with the queue's lock already
// held.
void kySerializeAdapterTCP::endOfStream()
{
    m_socket.close(false);
}

void kySerializeAdapterTCP::checkPacket()
{
    // The lock spans receiving and appending, so two threads cannot queue their blocks in the
    // wrong order.
    kyBodyGuard guard(m_queue->lock);
    if (!m_socket.isActive())
        return;
    unsigned int pending = m_socket.getPendingBytes();
    if (pending == 0) {
        // Readable with nothing pending: the peer has closed (or the
        // connection failed). A receive tells which, and takes a byte that
        // arrived meanwhile.
        if (!m_socket.isReadyToReceive(0))
            return;
        kyRefPointer<kyNetData> chunk(m_queue->newChunk());
        chunk->unref();
        const int got = m_socket.receive(kyNetChunkQueue::sizeChunk(chunk.get(), 1), 1);
        if (got == 0) {
            endOfStream();
            return;
        }
        if (got < 0)
            return; // the socket keeps the error
        // This byte comes before everything still pending, so it is queued before the loop fetches
        // the rest.
        m_queue->append(chunk.get());
        pending = m_socket.getPendingBytes();
    }
    // The limit keeps a fast sender from holding the caller and the lock here; the remainder waits
    // in the socket for the next call.
    for (unsigned int i = 0; i < m_maxFetchPackets && pending > 0; ++i) {
        kyRefPointer<kyNetData> chunk(m_queue->newChunk());
        chunk->unref();
        kyDynamicArray<unsigned char>& bytes = chunk->data.getData();
        const unsigned int want = pending < kyNetChunkQueue::MAX_CHUNK ? pending : kyNetChunkQueue::MAX_CHUNK;
        const int got = m_socket.receive(kyNetChunkQueue::sizeChunk(chunk.get(), want), want);
        if (got <= 0)
            break;
        // A receive may return less than asked: with 1000 wanted and 600 received, the block
        // shrinks to 600 so that its unused tail is not read as data.
        bytes.setSize(static_cast<unsigned int>(got));
        m_queue->append(chunk.get());
        pending = m_socket.getPendingBytes();
    }
}

bool kySerializeAdapterTCP::waitForData(unsigned int milliseconds)
{
    if (!m_socket.isActive())
        return false;
    return m_socket.isReadyToReceive(milliseconds);
}

bool kySerializeAdapterTCP::takePacket()
{
    return kyNetChunkTake(*m_queue, m_socket, m_blockingRead, m_blockingTimeout, [this] { checkPacket(); });
}

unsigned int kySerializeAdapterTCP::read_imp(unsigned char* data, unsigned int len)
{
    return kyNetChunkRead(*m_queue, data, len, [this] { return takePacket(); });
}

unsigned char kySerializeAdapterTCP::read_imp()
{
    // The caller gets this 0 when no byte arrives.
    unsigned char value = 0;
    read_imp(&value, 1);
    return value;
}

unsigned int kySerializeAdapterTCP::length_imp()
{
    return kyNetChunkLength(*m_queue, [this] { checkPacket(); }, [this] { takePacket(); });
}

bool kySerializeAdapterTCP::hasData_imp()
{
    return isActive();
}

bool kySerializeAdapterTCP::isActive() const
{
    return m_socket.isActive();
}

bool kySerializeAdapterTCP::hasError() const
{
    if (kySerializeAdapter::hasError())
        return true;
    if (!m_socket.hasSocketError())
        return false;
    // Copying the error into the adapter's text lets later calls return at the first test.
    const_cast<kySerializeAdapterTCP*>(this)->setError(kySocket::getSocketErrorText(m_socket.getSocketError()));
    return true;
}

void kySerializeAdapterTCP::write_imp(const unsigned char* data, unsigned int len)
{
    // Held for the whole loop, so that the bytes of two writers do not mix.
    kyBodyGuard guard(m_writeLock);
    // A long write loops until every byte is sent or a send fails.
    while (len > 0) {
        // A send may take only a part: of 1000 bytes with 400 sent, the next round sends the
        // remaining 600.
        const int sent = m_socket.send(data, len);
        if (sent <= 0)
            return; // the socket keeps the error; hasError shows it
        data += sent;
        len -= static_cast<unsigned int>(sent);
    }
}

void kySerializeAdapterTCP::write_imp(unsigned char value)
{
    write_imp(&value, 1);
}
