#include "kyHTTPConnection.h"

#include "kyBodyGuard.h"
#include "kyThreadDeallocator.h"

KY_DEFINE_TYPE(kyHTTPConnection, kyTcpConnectionInterface);

namespace {

/// The largest reply the interpreter thread sends itself (well inside the
/// socket's send buffer, so the send does not wait).
constexpr std::size_t HTTP_CONNECTION_DIRECT_SEND = 16384;

/// A queued send of what an HTTP connection gathered. It keeps the
/// connection alive until it has run, then hands its reference to the
/// deallocator thread, so that the connection is never destroyed on the
/// worker that sends its replies (its destruction stops that worker).
class kyHTTPConnectionFlush : public kyBatchWork
{
public:
    explicit kyHTTPConnectionFlush(kyHTTPConnection* connection) : m_connection(connection) {}
    void work() override
    {
        if (!m_connection.valid())
            return;
        m_connection->flushOutgoing();
        // Handed over and dropped in one hold of the deallocator's lock, so
        // that its thread never finds the connection queued and still held
        // by this send (it would stop and leave it queued). The queue holds
        // a reference: the drop is never the last.
        kyThreadDeallocator::waitLock();
        kyThreadDeallocator::deallocObject(m_connection.get(), true);
        m_connection = nullptr;
        kyThreadDeallocator::unLock();
    }

private:
    kyRefPointer<kyHTTPConnection> m_connection;
};

} // namespace

kyHTTPConnection::kyHTTPConnection()
    : kyTcpConnectionInterface(), kyInterpreterDataInterface(), m_outgoingLock(true), m_sendLock(true), m_flushQueued(false)
{
}

kyHTTPConnection::kyHTTPConnection(const kyHTTPConnection& other)
    : kyTcpConnectionInterface(other), kyInterpreterDataInterface(), m_interpreter(other.m_interpreter),
      m_writerQueue(other.m_writerQueue), m_outgoingLock(true), m_sendLock(true), m_flushQueued(false)
{
}

kyHTTPConnection::~kyHTTPConnection()
{
    endConnection();
    if (m_interpreter.valid()) {
        m_interpreter->setResponseInterface(nullptr);
        m_interpreter->quitAndWait();
    }
    m_interpreter = nullptr;
    m_writerQueue = nullptr;
}

void kyHTTPConnection::push(unsigned char* data, unsigned int length)
{
    kyBatchManager* queue = m_writerQueue.get();
    if (!queue || !data || length == 0)
        return;
    // An answer: the request time-out waits for the next request.
    requestDone();
    // The interpreter's reply hook may push more pieces of the same reply:
    // they leave together when it returns.
    const bool inReply = kyInterpreter::getReplyingInterface() == static_cast<kyInterpreterDataInterface*>(this);
    bool queueWriter;
    {
        kyBodyGuard guard(m_outgoingLock);
        m_outgoing.insert(m_outgoing.end(), data, data + length);
        queueWriter = !inReply && !m_flushQueued;
        if (queueWriter)
            m_flushQueued = true;
    }
    // One writer at a time is queued; it takes every byte gathered by then.
    if (queueWriter)
        queue->addWork(new kyHTTPConnectionFlush(this), true, KY_BATCH_WORK_ROUND_ROBIN, nullptr, 0xFFFFFFFFu);
}

void kyHTTPConnection::flush()
{
    kyBatchManager* queue = m_writerQueue.get();
    if (!queue)
        return;
    // A small reply with no writer queued is sent by the interpreter thread
    // itself: the socket takes it at once, and the hand-over to the writer
    // and back is saved. A queued writer sends what was gathered after what
    // it was queued for; a large reply goes to the writer, so that the
    // interpreter does not wait for a slow peer.
    kyBodyGuard sending(m_sendLock);
    std::vector<unsigned char> bytes;
    {
        kyBodyGuard guard(m_outgoingLock);
        if (m_outgoing.empty() || m_flushQueued)
            return;
        if (m_outgoing.size() > HTTP_CONNECTION_DIRECT_SEND) {
            m_flushQueued = true;
        } else {
            bytes.swap(m_outgoing);
        }
    }
    if (bytes.empty())
        queue->addWork(new kyHTTPConnectionFlush(this), true, KY_BATCH_WORK_ROUND_ROBIN, nullptr, 0xFFFFFFFFu);
    else
        send(bytes.data(), static_cast<unsigned int>(bytes.size()));
}

void kyHTTPConnection::flushOutgoing()
{
    // Sends leave in the order their bytes were taken.
    kyBodyGuard sending(m_sendLock);
    std::vector<unsigned char> bytes;
    {
        kyBodyGuard guard(m_outgoingLock);
        bytes.swap(m_outgoing);
        m_flushQueued = false;
    }
    if (!bytes.empty())
        send(bytes.data(), static_cast<unsigned int>(bytes.size()));
}

void kyHTTPConnection::quit()
{
    kyThread::stop(false);
}

void kyHTTPConnection::onData(kySocketAddress& /*from*/, unsigned char* data, unsigned int length)
{
    if (m_interpreter.valid())
        static_cast<kyInterpreterDataInterface*>(m_interpreter.get())->push(data, length);
}

void kyHTTPConnection::onInitialize()
{
    m_writerQueue = new kyBatchManager(1);
    installInterpreter();
}

void kyHTTPConnection::onFinalize()
{
    unInstallInterpreter();
}

void kyHTTPConnection::startInterpreter(kyHTTPInterpreter* interpreter)
{
    m_interpreter = interpreter;
    interpreter->setResponseInterface(this);
    interpreter->run(false);
}

void kyHTTPConnection::installInterpreter()
{
    if (!m_interpreter.valid())
        startInterpreter(new kyHTTPInterpreter);
}

void kyHTTPConnection::unInstallInterpreter()
{
    // The thread ends before the last reference goes, so that it never runs
    // in an interpreter whose derived parts are being destroyed.
    if (m_interpreter.valid())
        m_interpreter->quitAndWait();
    m_interpreter = nullptr;
}
