#ifndef KYWINDOWSYNCCONTROL_H
#define KYWINDOWSYNCCONTROL_H

#include "kySystemExport.h"
#include "kyThread.h"

#include <memory>

class kySocket;
class kySocketAddress;

/// The master of window synchronisation: sends render and swap records of
/// its group to the broadcast address of its socket's interface on its port
/// (see kyWindowSync for the record). Run as a thread (below normal
/// priority) it sends a render record carrying the current time, waits
/// 1 ms, sends a swap record, and repeats until stopped. startRender and
/// swapBuffers share one buffer and socket: one thread at a time calls them.
/// The broadcast address is looked up (in the network namespace of the
/// calling thread) when the first record goes out, and again after a send
/// that fails, so that each record costs one send only.
class KYSYSTEM_EXPORT kyWindowSyncControl : public kyThread
{
public:
    explicit kyWindowSyncControl(unsigned int groupId = 0, unsigned short port = 2537);
    ~kyWindowSyncControl() override;

    /// One 20-byte render record; a time of exactly 0 sends the current
    /// kyTime::systemSeconds.
    void startRender(const double& time);
    /// One 12-byte swap record.
    void swapBuffers();

protected:
    void process() override;

private:
    void send(unsigned int command, const double* time);

    unsigned int m_groupId;
    unsigned short m_port;
    unsigned char m_buffer[1000];
    std::unique_ptr<kySocket> m_socket;
    // Null until looked up, and again after a failed send.
    std::unique_ptr<kySocketAddress> m_target;
};

#endif
