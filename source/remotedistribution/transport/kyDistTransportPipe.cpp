/*
 * Carries frames over a named pipe, with the server and client sides in one class. On the server,
 * open only starts the thread; process waits for a peer and puts the pipe into m_connected. On the
 * client, open connects the pipe itself. From there both sides work alike: send and receive take
 * their own reference to the connected pipe and use it without the lock, and whichever finds it
 * lost calls dropConnection. The emptied m_connected is also the server thread's signal to wait
 * for the next peer.
 */
#include "kyDistTransportPipe.h"

#include "implementation/kyDistFrameReader.h"
#include "kyDistError.h"
#include "kyError.h"
#include "kyMessage.h"
#include "kyTime.h"

#include <thread>

namespace {

/// The pipe's "retry" default for every connect, in tenths of a second.
constexpr unsigned int kPipeRetry = 50;

/// The frame reader's view of a connected pipe. A read that moves nothing
/// on a pipe that is no longer connected is a failed read.
class PipeSource : public kyDistFrame::Source
{
public:
    explicit PipeSource(kyPipe* pipe) : m_pipe(pipe) {}

    // Polls, since the wait is made of short sleeps between looks at the pipe. Pending bytes are
    // checked before the connection, so what a peer wrote before it left is still read.
    int waitForBytes(unsigned int milliseconds) override
    {
        const double deadline = kyTime::systemSeconds() + milliseconds / 1000.0;
        for (;;) {
            if (m_pipe->pendingBytes() > 0)
                return 1;
            if (!m_pipe->isConnected())
                return kyDistFrame::FAILED;
            const double left = deadline - kyTime::systemSeconds();
            if (milliseconds == 0 || left <= 0)
                return kyDistFrame::NOTHING;
            // The added 1 makes up for the cut fraction and keeps the sleep from being 0: with 3.4
            // ms left the step is 4 ms, unless WAIT_STEP_MS is smaller.
            const unsigned int step = static_cast<unsigned int>(left * 1000.0) + 1;
            kyThread::kyDelayFunction(step < kyDistFrame::WAIT_STEP_MS ? step : kyDistFrame::WAIT_STEP_MS);
        }
    }
    int readBytes(unsigned char* buffer, unsigned int size) override
    {
        const unsigned int got = m_pipe->readPipe(buffer, size, true);
        if (got > 0)
            return static_cast<int>(got);
        return m_pipe->isConnected() ? kyDistFrame::NOTHING : kyDistFrame::FAILED;
    }

private:
    // Not owned: receive holds a reference to the pipe for as long as the source exists.
    kyPipe* m_pipe;
};

} // namespace

kyDistTransportPipe::kyDistTransportPipe(const kyString& name, bool server, kyPipeConnection kind)
    : kyDistTransportInterface(), kyThread(KY_THREAD_PRIORITY_NORMAL), m_open(false), m_server(server), m_name(name),
      m_kind(kind), m_waiting(), m_connected(), m_handover(),
      m_reader(new kyDistFrame::Reader(kyDistFrame::PIPE_MAGIC))
{
}

kyDistTransportPipe::~kyDistTransportPipe()
{
    close();
    // close returns early on a transport that is not open, so the thread is waited for here as
    // well: process uses members that are destroyed after this body.
    kyThread::stop(true);
}

// Returns a counted reference taken under the lock, so the pipe stays alive for the caller even if
// m_connected is emptied meanwhile.
kyRefPointer<kyPipe> kyDistTransportPipe::connected()
{
    std::lock_guard<std::mutex> lock(m_handover);
    return m_connected;
}

void kyDistTransportPipe::dropConnection(const kyPipe* only)
{
    kyRefPointer<kyPipe> pipe;
    {
        std::lock_guard<std::mutex> lock(m_handover);
        // A connection the server's thread has just handed over is not the
        // one the caller found lost.
        if (only && m_connected.get() != only)
            return;
        pipe = m_connected;
        m_connected = nullptr;
    }
    // Disconnecting happens outside the lock, so the server's thread is not held up; the local
    // reference keeps the pipe alive until then.
    if (pipe)
        pipe->disconnect(false);
    // A partly read frame belongs to the lost stream; kept, it would be joined to the first bytes
    // of the next connection.
    m_reader->clear();
}

bool kyDistTransportPipe::open()
{
    if (m_open) {
        kyDistSetLastError(KY_DIST_ERROR_TRANSPORT_ALREADY_CONNECTED, KY_DIST_ERROR_LEVEL_WARNING);
        return false;
    }
    m_reader->clear();
    if (m_server) {
        // A thread of an earlier opening ends before the next begins.
        kyThread::stop(true);
        {
            std::lock_guard<std::mutex> lock(m_handover);
            m_waiting = nullptr;
            m_connected = nullptr;
        }
        if (!kyThread::run(false)) {
            kyDistSetLastError(KY_DIST_ERROR_TRANSPORT_OPEN_FAILED, KY_DIST_ERROR_LEVEL_FATAL);
            return false;
        }
        m_open = true;
        // True means that the server is waiting, not that a peer is there: until one comes, send
        // and receive fail with "not connected".
        return true;
    }
    kyRefPointer<kyPipe> pipe(new kyPipe());
    if (!pipe->connect(m_name, false, m_kind, kPipeRetry, kyString())) {
        pipe->disconnect(false);
        kyDistSetLastError(KY_DIST_ERROR_TRANSPORT_OPEN_FAILED, KY_DIST_ERROR_LEVEL_FATAL);
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_handover);
        m_connected = pipe;
    }
    m_open = true;
    return true;
}

void kyDistTransportPipe::process()
{
    try {
        while (!isStopping(true)) {
            kyRefPointer<kyPipe> waiting;
            {
                std::lock_guard<std::mutex> lock(m_handover);
                // Checked under the lock that close takes to wake the
                // waiting pipe: a wait begun after close asked to stop
                // never starts.
                if (isStopping())
                    break;
                if (!m_connected) {
                    // Stored in the member before the wait begins, so that close can reach the
                    // pipe to wake it. After a failed connect the same pipe is tried again.
                    if (!m_waiting)
                        m_waiting = new kyPipe();
                    waiting = m_waiting;
                }
            }
            // A peer is being served: look again after each step until dropConnection has emptied
            // m_connected.
            if (!waiting) {
                kyThread::kyDelayFunction(kyDistFrame::WAIT_STEP_MS);
                continue;
            }
            // Runs without the lock, as it can wait for a peer; close needs the lock to call
            // stopConnecting.
            if (waiting->connect(m_name, true, m_kind, kPipeRetry, kyString())) {
                if (isStopping())
                    break;
                kyMessage::message(kyDistFrame::sender(), kyDistFrame::DEBUG_LEVEL, "Pipe '%s' transport connected.", m_name);
                std::lock_guard<std::mutex> lock(m_handover);
                m_connected = waiting;
                m_waiting = nullptr;
                continue;
            }
            kyThread::kyDelayFunction(kyDistFrame::WAIT_STEP_MS);
        }
    } catch (const kyBaseError& error) {
        kyMessage::message(kyDistFrame::sender(), KY_MESSAGE_FATAL, "Exception in pipe transport server thread. %s",
                           error.getErrorString());
    } catch (...) {
        kyMessage::message(kyDistFrame::sender(), KY_MESSAGE_FATAL, "Exception in pipe transport server thread.");
    }
    std::lock_guard<std::mutex> lock(m_handover);
    m_waiting = nullptr;
}

void kyDistTransportPipe::close()
{
    if (!m_open)
        return;
    if (m_server) {
        // Only asks the thread to stop. Waiting for it comes after stopConnecting, because the
        // thread may be inside a connect that has to be woken first.
        kyThread::stop(false);
        {
            std::lock_guard<std::mutex> lock(m_handover);
            if (m_waiting)
                m_waiting->stopConnecting();
        }
        dropConnection();
        kyThread::stop(true);
        // A peer that came while the thread was ending.
        dropConnection();
    } else {
        dropConnection();
    }
    m_open = false;
}

bool kyDistTransportPipe::isOpen() const
{
    return m_open;
}

bool kyDistTransportPipe::isConnected(bool)
{
    if (!m_open)
        return false;
    const kyRefPointer<kyPipe> pipe = connected();
    if (pipe && pipe->isConnected())
        return true;
    // A client whose loss was noticed by send or receive is still marked open, without a pipe.
    // Closing it here lets a later open connect again instead of failing as already open.
    if (!m_server)
        close();
    else if (pipe)
        dropConnection(pipe.get());
    return false;
}

bool kyDistTransportPipe::send(const unsigned char* data, unsigned int length)
{
    if (!m_open) {
        kyDistSetLastError(KY_DIST_ERROR_TRANSPORT_NOT_OPEN, KY_DIST_ERROR_LEVEL_WARNING);
        return false;
    }
    const kyRefPointer<kyPipe> pipe = connected();
    if (!pipe || !pipe->isConnected()) {
        if (pipe)
            dropConnection(pipe.get());
        kyDistSetLastError(KY_DIST_ERROR_TRANSPORT_NOT_CONNECTED, KY_DIST_ERROR_LEVEL_WARNING);
        return false;
    }
    unsigned char header[kyDistFrame::HEADER_SIZE];
    kyDistFrame::writeHeader(header, kyDistFrame::PIPE_MAGIC, length);
    for (const auto& part : {std::make_pair(static_cast<const unsigned char*>(header), kyDistFrame::HEADER_SIZE),
                             std::make_pair(data, length)}) {
        unsigned int written = 0;
        while (written < part.second) {
            // A write may take only part: if 600 of 1,000 bytes go out, the next one starts at
            // byte 600 with 400 left. A count of 0 on a live pipe is retried without limit, since
            // giving up inside a frame would make the peer take the next header for payload.
            const unsigned int count = pipe->writePipe(part.first + written, part.second - written);
            if (count == 0) {
                if (pipe->isConnected()) {
                    std::this_thread::yield();
                    continue;
                }
                dropConnection(pipe.get());
                kyDistSetLastError(KY_DIST_ERROR_PIPE_WRITE_FAILED, KY_DIST_ERROR_LEVEL_WARNING);
                return false;
            }
            written += count;
        }
    }
    return true;
}

int kyDistTransportPipe::receive(unsigned char* buffer, unsigned int length, unsigned int timeoutMs)
{
    if (!m_open) {
        kyDistSetLastError(KY_DIST_ERROR_TRANSPORT_NOT_OPEN, KY_DIST_ERROR_LEVEL_WARNING);
        return -1;
    }
    const kyRefPointer<kyPipe> pipe = connected();
    if (!pipe) {
        kyDistSetLastError(KY_DIST_ERROR_TRANSPORT_NOT_CONNECTED, KY_DIST_ERROR_LEVEL_WARNING);
        return -1;
    }
    // The rest of a frame is handed out without looking at the pipe.
    if (!m_reader->hasRemainder() && !pipe->isConnected() && pipe->pendingBytes() == 0) {
        // Reached only when the peer is gone and neither the reader nor the pipe has bytes left,
        // so frames sent just before a disconnect are still delivered.
        dropConnection(pipe.get());
        kyDistSetLastError(KY_DIST_ERROR_TRANSPORT_NOT_CONNECTED, KY_DIST_ERROR_LEVEL_WARNING);
        return -1;
    }
    PipeSource source(pipe.get());
    const int result = m_reader->receive(source, buffer, length, timeoutMs);
    if (result >= 0)
        return result;
    // After a faulty header or a failed read the start of the next frame is unknown, so the
    // connection cannot be used further.
    dropConnection(pipe.get());
    if (result == kyDistFrame::FAULTY)
        kyDistSetLastError(KY_DIST_ERROR_FAULTY_MESSAGE, KY_DIST_ERROR_LEVEL_FATAL);
    else
        kyDistSetLastError(KY_DIST_ERROR_PIPE_READ_FAILED, KY_DIST_ERROR_LEVEL_WARNING);
    return -1;
}

// Limits received frames only. send does not check it, so the peer's limit must cover the longest
// frame sent from here.
void kyDistTransportPipe::setMaxFrameLength(unsigned int length)
{
    m_reader->setMaxFrameLength(length);
}

unsigned int kyDistTransportPipe::getMaxFrameLength() const
{
    return m_reader->getMaxFrameLength();
}
