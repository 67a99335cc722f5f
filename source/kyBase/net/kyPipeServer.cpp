/*
 * Runs a thread that accepts pipe clients one after another and turns what they send into a queue
 * of packets for a stream-style reader. Each accepted pipe reports its bytes on its own thread;
 * they are copied into the queue and, with relay on, written to the other pipes. Readers drain the
 * current packet through a cursor and fetch the next when it runs out. The list lock covers the
 * pipes and the accept state, the queue lock the packets and the cursor.
 */
#include "kyPipeServer.h"

#include "kyBodyGuard.h"
#include "kyRandom.h"
#include "kyTime.h"

#include <cstring>
#include <vector>

KY_DEFINE_TYPE(kyPipeServer, kySerializeAdapter);

// --- kyPipePacket ---------------------------------------------------------------------

kyPipePacket::kyPipePacket(kyPipe* source, const unsigned char* data, unsigned int length) : m_source(source)
{
    // The packet owns a copy, so the caller's buffer may go as soon as the constructor returns.
    // With length 0 nothing is copied, and data may be null.
    m_data->setSize(length);
    if (length)
        std::memcpy(m_data->getData(), data, length);
}

kyPipePacket::~kyPipePacket() = default;

// --- Construction -----------------------------------------------------------------------

kyPipeServer::kyPipeServer(const kyString& name, const kyString& options, bool allocReceiveData)
    : kyThread(KY_THREAD_PRIORITY_NORMAL), m_blockingRead(false), m_echo(false),
      m_allocReceiveData(allocReceiveData), m_blockingTimeout(5.0), m_name(name), m_options(options),
      m_connecting(nullptr), m_accepted(0), m_pipeTerminated(false), m_relayData(true), m_queuedBytes(0), m_cursor(0)
{
    m_blockingTimeout.store(getURLAttributeValue(kyString("timeout"), options, kyString("5")).real('.'),
                            std::memory_order_relaxed);
    m_blockingRead.store(getURLAttributeValue(kyString("blocking"), options, kyString()).yesNo(),
                         std::memory_order_relaxed);
    m_echo.store(getURLAttributeValue(kyString("echo"), options, kyString()).yesNo(), std::memory_order_relaxed);
}

kyPipeServer::~kyPipeServer()
{
    stop(true);
    // No pipe may call into this object once its members start to go.
    leaveAllMasters();
    kyBodyGuard guard(m_listLock);
    m_pipes.clear();
}

void kyPipeServer::doEchoPipeData(bool on)
{
    // Switches relaying between clients, not the echo of the server's own writes. A relay in
    // progress holds this lock, so the change takes effect from the next one.
    kyBodyGuard guard(m_listLock);
    m_relayData = on;
}

unsigned int kyPipeServer::getPipeCount() const
{
    kyBodyGuard guard(m_listLock);
    return m_pipes.getSize();
}

unsigned int kyPipeServer::getAcceptedCount() const
{
    kyBodyGuard guard(m_listLock);
    return m_accepted;
}

bool kyPipeServer::getPipeTerminated() const
{
    kyBodyGuard guard(m_listLock);
    return m_pipeTerminated;
}

unsigned int kyPipeServer::getQueuedBytes() const
{
    kyBodyGuard guard(m_queueEvent);
    return m_queuedBytes;
}

// --- The accept loop ---------------------------------------------------------------------

void kyPipeServer::process()
{
    unsigned int counter = static_cast<unsigned int>(kyRandom() * 8.0);
    for (;;) {
        kyPipe* pipe;
        {
            // Checked under the lock that stop takes: either this loop sees
            // the stop, or stop sees the connecting pipe.
            kyBodyGuard guard(m_listLock);
            if (isStopping())
                break;
            pipe = new kyPipe(this);
            // The loop's own reference keeps the pipe alive through connect, before the list holds
            // it.
            pipe->ref();
            m_connecting = pipe;
        }
        // Called without the list lock: stop needs that lock to reach the pipe and interrupt a
        // connect that is still waiting.
        const bool connected = pipe->connect(m_name, true, KY_PIPE_CONNECTION_BROADCAST, 30, m_options);
        if (!connected) {
            {
                // Cleared before the unref below, so that stop can't call a pipe already released.
                // A failed connect isn't counted as accepted.
                kyBodyGuard guard(m_listLock);
                m_connecting = nullptr;
            }
            pipe->unref();
            continue;
        }
        {
            kyBodyGuard guard(m_listLock);
            // Subscribed and listed before run starts its thread, so the first bytes already find
            // their receiver.
            subscribe(pipe);
            pipe->setAllocReceiveData(getAllocReceiveData());
            m_pipes.append(pipe);
            pipe->run(false);
            m_connecting = nullptr;
        }
        pipe->unref();

        // A start of 7 gives 8, 9, 0, so the third accept is the first that may purge; a start of
        // 0 needs ten accepts.
        counter = (counter + 1) % 10;
        kyBodyGuard guard(m_listLock);
        if (counter == 0 && m_pipeTerminated) {
            kyListIterator<kyPipe> it(m_pipes);
            while (kyPipe* listed = it.iterate())
                if (!listed->isRunning())
                    it.removeCurrent();
            m_pipeTerminated = false;
        }
        ++m_accepted;
    }

    // The pipes that still run stop calling this server. Their deliveries
    // take the list lock (relay), so the change is applied outside it.
    std::vector<kyRefPointer<kyPipe>> running;
    {
        kyBodyGuard guard(m_listLock);
        kyListIterator<kyPipe> it(m_pipes);
        while (kyPipe* listed = it.iterate())
            if (listed->isRunning())
                running.emplace_back(listed);
    }
    // The references in the vector keep these pipes alive now that the list lock is released.
    for (kyRefPointer<kyPipe>& pipe : running) {
        unsubscribe(pipe.get());
        pipe->updateSubscriptions();
    }
}

void kyPipeServer::stop(bool wait)
{
    // The flag is set first without waiting, then the connect is interrupted, and only the last
    // call may wait for the thread. Waiting earlier would block on a loop still sitting in
    // connect.
    const bool running = isRunning();
    if (running)
        kyThread::stop(false);
    {
        kyBodyGuard guard(m_listLock);
        if (m_connecting)
            m_connecting->stopConnecting();
    }
    if (running) {
        // Wakes a wait for a client at once (the stop flag alone is seen
        // within a tenth of a second).
        kyRefPointer<kyPipe> waker(new kyPipe());
        waker->terminate(m_name, kyString());
    }
    kyThread::stop(wait);
}

// --- Receiving -------------------------------------------------------------------------------

void kyPipeServer::onPipeRecieveData(kyPipe* pipe, unsigned char* bytes, unsigned int count)
{
    std::vector<unsigned char> taken;
    if (!bytes) {
        // Only announced: the bytes are taken from the pipe here.
        taken.resize(count);
        count = count ? pipe->readPipe(taken.data(), count, false) : 0;
        if (count == 0)
            return;
        bytes = taken.data();
    }
    // Queued before relaying; addPackage has let go of the queue lock by the time the list lock is
    // taken.
    addPackage(pipe, bytes, count);
    kyBodyGuard guard(m_listLock);
    if (!m_relayData)
        return;
    kyListIterator<kyPipe> it(m_pipes);
    while (kyPipe* other = it.iterate())
        if (other != pipe)
            other->writePipe(bytes, count);
}

void kyPipeServer::onPipeTerminate(kyPipe*)
{
    // Only marks the end. The pipe is removed later by the accept loop, once its thread has
    // stopped running.
    kyBodyGuard guard(m_listLock);
    m_pipeTerminated = true;
}

void kyPipeServer::addPackage(kyPipe* source, const unsigned char* data, unsigned int length)
{
    // A packet's count is not atomic: every reference to it is taken and
    // dropped under the queue lock.
    kyPipePacket* packet = new kyPipePacket(source, data, length);
    {
        // The byte total changes under the same lock as the deque, so it matches the sum of the
        // queued packets.
        kyBodyGuard guard(m_queueEvent);
        m_queuedBytes += length;
        m_packets.emplace_back(packet);
    }
    m_queueEvent.fire();
}

// --- Reading ------------------------------------------------------------------------------------

void kyPipeServer::takePacket()
{
    kyBodyGuard guard(m_queueEvent);
    takePacketLocked();
}

void kyPipeServer::takePacketLocked()
{
    // The caller holds the queue lock once: the wait gives that hold up.
    const double start = kyTime::systemSeconds();
    // isActive takes the list lock while the queue lock is held here, so code holding the list
    // lock must not take the queue lock. Without blocking the loop is skipped and an empty queue
    // returns at once.
    while (m_packets.empty() && getBlockingRead() && isActive()) {
        const double left = getBlockingTimeout() - (kyTime::systemSeconds() - start);
        if (left <= 0)
            break;
        // Short slices: a client that leaves wakes nobody.
        const unsigned int slice = left < 0.05 ? static_cast<unsigned int>(left * 1000.0) + 1u : 50u;
        // The slice is at most 50 ms; with 0.0125 s left it is 12 + 1 = 13 ms, the added one
        // keeping it above zero. Each pass then checks the queue, the blocking flag and the pipes
        // again.
        m_queueEvent.waitAndLock(slice, true);
    }
    if (m_packets.empty())
        return;
    m_current = m_packets.front();
    m_packets.pop_front();
    // The packet leaves the queued total as it becomes current; length_imp adds its unread rest
    // separately, so no byte counts twice.
    m_queuedBytes -= m_current->getSize();
    m_cursor = 0;
}

unsigned int kyPipeServer::read_imp(unsigned char* data, unsigned int len)
{
    if (len == 0)
        return 0;
    kyBodyGuard guard(m_queueEvent);
    unsigned int delivered = 0;
    // A read may span packets: 10 bytes from packets of 4 and 8 take 4 + 6 and leave the cursor at
    // 6. When blocking, each fetch starts a fresh time-out, so a long read can wait longer than
    // one time-out in total.
    while (delivered < len) {
        if (cursorExhausted())
            takePacketLocked();
        // Still exhausted after a fetch means nothing came, and the caller gets the shorter count.
        if (cursorExhausted())
            break;
        unsigned int n = m_current->getSize() - m_cursor;
        if (n > len - delivered)
            n = len - delivered;
        // A null data skips the bytes: the cursor still moves and they count as delivered.
        if (data)
            std::memcpy(data + delivered, m_current->getData() + m_cursor, n);
        m_cursor += n;
        delivered += n;
    }
    return delivered;
}

unsigned char kyPipeServer::read_imp()
{
    kyBodyGuard guard(m_queueEvent);
    if (cursorExhausted())
        takePacketLocked();
    // Returns 0 when nothing came, which looks the same as a received zero byte.
    if (cursorExhausted())
        return 0;
    return m_current->getData()[m_cursor++];
}

unsigned int kyPipeServer::length_imp()
{
    kyBodyGuard guard(m_queueEvent);
    // Asking for the length can itself fetch a packet, and so wait in blocking mode. With 3 bytes
    // unread and 8 queued the result is 11.
    if (cursorExhausted())
        takePacketLocked();
    const unsigned int left = cursorExhausted() ? 0u : m_current->getSize() - m_cursor;
    return left + m_queuedBytes;
}

bool kyPipeServer::isActive() const
{
    kyBodyGuard guard(m_listLock);
    kyListIterator<kyPipe> it(m_pipes);
    while (kyPipe* pipe = it.iterate())
        if (pipe->isActive())
            return true;
    return false;
}

// --- Writing ---------------------------------------------------------------------------------------

void kyPipeServer::write_imp(const unsigned char* data, unsigned int len)
{
    // Echoed bytes carry a null source and are queued even when no client is listed.
    if (getEcho())
        addPackage(nullptr, data, len);
    kyBodyGuard guard(m_listLock);
    kyListIterator<kyPipe> it(m_pipes);
    while (kyPipe* pipe = it.iterate())
        pipe->write(data, len);
}

void kyPipeServer::write_imp(unsigned char value)
{
    write_imp(&value, 1);
}
