#include "kyWindowSync.h"

#include "kySocket.h"
#include "kyWindow.h"

#include <algorithm>
#include <cstring>

namespace {

unsigned int syncWord(const unsigned char* from)
{
    return (static_cast<unsigned int>(from[0]) << 24) | (static_cast<unsigned int>(from[1]) << 16) |
           (static_cast<unsigned int>(from[2]) << 8) | static_cast<unsigned int>(from[3]);
}

} // namespace

kyWindowSync::kyWindowSync(unsigned int first, unsigned int groupId, unsigned short port)
    : kyThread(KY_THREAD_PRIORITY_BELOW_NORMAL), m_first(first), m_groupId(groupId), m_port(port),
      m_renderEvent(new kyEvent), m_swapEvent(new kyEvent), m_buffer()
{
}

kyWindowSync::~kyWindowSync()
{
    // Closing a socket does not wake a receive blocked on it here; shutting
    // its receive down does. Ask the body to stop first, so that the failed
    // receive ends the loop.
    stop(false);
    {
        std::lock_guard<std::mutex> guard(m_socketLock);
        m_closing = true;
        if (m_socket)
            m_socket->shutdownReceive();
    }
    stop(true);
    m_socket.reset();
    std::lock_guard<std::mutex> guard(m_windowsLock);
    for (kyWindow* window : m_windows)
        window->unref();
    m_windows.clear();
}

void kyWindowSync::addWindow(kyWindow* window)
{
    if (!window)
        return;
    {
        std::lock_guard<std::mutex> guard(m_windowsLock);
        window->ref();
        m_windows.push_back(window);
    }
    window->setExternalRenderEvent(m_renderEvent.get());
    window->setExternalSwapEvent(m_swapEvent.get());
    window->setMaxRenderWaitTime(0.2);
    window->setMaxSwapWaitTime(0.2);
}

void kyWindowSync::removeWindow(kyWindow* window)
{
    {
        std::lock_guard<std::mutex> guard(m_windowsLock);
        auto found = std::find(m_windows.begin(), m_windows.end(), window);
        if (found == m_windows.end())
            return;
        m_windows.erase(found);
    }
    window->setExternalRenderEvent(nullptr);
    window->setExternalSwapEvent(nullptr);
    window->unref();
}

void kyWindowSync::handleDatagram(const unsigned char* data, unsigned int length)
{
    // A datagram shorter than its record is ignored, never completed from
    // the bytes an earlier one left in the buffer.
    if (length < 12 || syncWord(data) != MAGIC || syncWord(data + 4) != m_groupId)
        return;
    const unsigned int command = syncWord(data + 8);
    if (command == SWAP) {
        m_swapEvent->fire();
    } else if (command == RENDER && length >= 20) {
        const unsigned long long bits =
            (static_cast<unsigned long long>(syncWord(data + 12)) << 32) | syncWord(data + 16);
        double time = 0.0;
        std::memcpy(&time, &bits, sizeof(time));
        {
            std::lock_guard<std::mutex> guard(m_windowsLock);
            for (kyWindow* window : m_windows)
                window->setForcedRenderTime(time);
        }
        m_renderEvent->fire();
    }
}

void kyWindowSync::process()
{
    kySocket* socket = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_socketLock);
        if (m_closing)
            return;
        if (!m_socket) {
            m_socket = std::make_unique<kySocket>();
            m_socket->enableBroadcast(m_port);
        }
        socket = m_socket.get();
    }
    while (!isStopping(true)) {
        const int received = socket->receive(m_buffer, sizeof(m_buffer));
        if (received <= 0) {
            // A failed receive is no datagram; a socket that cannot receive
            // at all must not turn the loop into a spin.
            if (!socket->isActive())
                kyThread::kyDelayFunction(1, nullptr);
            continue;
        }
        handleDatagram(m_buffer, static_cast<unsigned int>(received));
    }
}
