/*
 * Broadcasts the records that kyWindowSync receives, so that the windows of a group render and
 * swap together. While the thread runs, it alternates a render record carrying the current time
 * with a swap record, with a short delay between them. Both kinds pass through send, which opens
 * the socket on first use and reuses one buffer and one target address without a lock, so records
 * must be sent from one thread at a time.
 */
#include "kyWindowSyncControl.h"

#include "kySocket.h"
#include "kySocketAddress.h"
#include "kyTime.h"
#include "kyWindowSync.h"

#include <cstring>

namespace {

void putSyncControlWord(unsigned char* to, unsigned int value)
{
    // Highest byte first, as syncWord reads it: 0x66AA9EF3 becomes 66 AA 9E F3.
    to[0] = static_cast<unsigned char>(value >> 24);
    to[1] = static_cast<unsigned char>(value >> 16);
    to[2] = static_cast<unsigned char>(value >> 8);
    to[3] = static_cast<unsigned char>(value);
}

} // namespace

kyWindowSyncControl::kyWindowSyncControl(unsigned int groupId, unsigned short port)
    : kyThread(KY_THREAD_PRIORITY_BELOW_NORMAL), m_groupId(groupId), m_port(port), m_buffer()
{
}

kyWindowSyncControl::~kyWindowSyncControl()
{
    // The thread has to end here, while the socket, address and buffer used by process still
    // exist.
    stop(true);
}

void kyWindowSyncControl::send(unsigned int command, const double* time)
{
    if (!m_socket) {
        m_socket = std::make_unique<kySocket>();
        m_socket->enableBroadcast(m_port);
    }
    putSyncControlWord(m_buffer, kyWindowSync::MAGIC);
    putSyncControlWord(m_buffer + 4, m_groupId);
    putSyncControlWord(m_buffer + 8, command);
    unsigned int length = 12;
    // The double's bit pattern goes out as two words, high word first: 1.0 is sent as 0x3FF00000
    // and 0. A record without a time stays at 12 bytes.
    if (time) {
        unsigned long long bits = 0;
        std::memcpy(&bits, time, sizeof(bits));
        putSyncControlWord(m_buffer + 12, static_cast<unsigned int>(bits >> 32));
        putSyncControlWord(m_buffer + 16, static_cast<unsigned int>(bits));
        length = 20;
    }
    // Listing the interfaces takes far longer than the send itself, so the
    // address is kept; a failed send (an interface gone or renumbered) makes
    // the next record look it up again.
    if (!m_target)
        m_target = std::make_unique<kySocketAddress>(m_socket->getBroadcastAddress(), m_port);
    if (m_socket->sendTo(*m_target, m_buffer, length) < 0)
        m_target.reset();
}

void kyWindowSyncControl::startRender(const double& time)
{
    // Zero stands for the current time, so a render time of exactly 0.0 cannot be sent.
    const double sent = time == 0.0 ? kyTime::systemSeconds() : time;
    send(kyWindowSync::RENDER, &sent);
}

void kyWindowSyncControl::swapBuffers()
{
    send(kyWindowSync::SWAP, nullptr);
}

void kyWindowSyncControl::process()
{
    while (!isStopping(true)) {
        startRender(0.0);
        kyThread::kyDelayFunction(1, nullptr);
        swapBuffers();
    }
}
