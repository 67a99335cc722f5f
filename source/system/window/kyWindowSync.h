#ifndef KYWINDOWSYNC_H
#define KYWINDOWSYNC_H

#include "kyEvent.h"
#include "kyRefPointer.h"
#include "kySystemExport.h"
#include "kyThread.h"

#include <memory>
#include <mutex>
#include <vector>

class kySocket;
class kyWindow;

/// The receiving end of window synchronisation: a thread (below normal
/// priority) that listens for UDP broadcast records on its port and, for a
/// record of its group, fires the swap event (command 1) or sets the render
/// time it carries as the forced render time of every added window and then
/// fires the render event (command 2). The added windows wait for these
/// events in their refresh, at most 0.2 s each.
///
/// Records are big-endian: u32 magic 0x66AA9EF3, u32 group id, u32 command,
/// and on render records an f64 render time (12 and 20 bytes). Datagrams
/// shorter than their record, of another magic or group, and unknown
/// commands are ignored. The socket is opened by the first run of the
/// thread; destroying the receiver shuts its receive down, stops the thread
/// and only then releases the rest. The window list is locked, so windows
/// may be added and removed while the thread runs.
class KYSYSTEM_EXPORT kyWindowSync : public kyThread
{
public:
    static constexpr unsigned int MAGIC = 0x66AA9EF3u;
    static constexpr unsigned short DEFAULT_PORT = 2537;
    static constexpr unsigned int SWAP = 1;
    static constexpr unsigned int RENDER = 2;

    /// first has no effect.
    kyWindowSync(unsigned int first = 0, unsigned int groupId = 0, unsigned short port = DEFAULT_PORT);
    ~kyWindowSync() override;

    /// Lists the window (again, when listed already), points its external
    /// render and swap events at this receiver's and sets both its maximum
    /// waits to 0.2 s.
    void addWindow(kyWindow* window);
    /// When listed: clears the window's external events and removes its
    /// first entry (its waits stay). Unlisted windows are ignored.
    void removeWindow(kyWindow* window);

    kyEvent* getRenderEvent() const { return m_renderEvent.get(); }
    kyEvent* getSwapEvent() const { return m_swapEvent.get(); }
    unsigned int getFirst() const { return m_first; }
    unsigned int getGroupId() const { return m_groupId; }
    unsigned short getPort() const { return m_port; }

    /// Handles one received datagram as the thread does (exposed for the
    /// thread body and for callers that receive on a socket of their own).
    void handleDatagram(const unsigned char* data, unsigned int length);

protected:
    void process() override;

private:
    unsigned int m_first;
    unsigned int m_groupId;
    unsigned short m_port;
    kyRefPointer<kyEvent> m_renderEvent;
    kyRefPointer<kyEvent> m_swapEvent;
    std::mutex m_windowsLock;
    // Each entry holds one reference (taken by addWindow, given back by
    // removeWindow and the destructor); plain pointers, since a kyRefPointer
    // copy clones its object.
    std::vector<kyWindow*> m_windows;
    unsigned char m_buffer[1000];
    std::mutex m_socketLock;
    std::unique_ptr<kySocket> m_socket;
    bool m_closing = false;
};

#endif
