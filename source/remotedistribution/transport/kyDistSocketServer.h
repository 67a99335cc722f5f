#ifndef KYDISTSOCKETSERVER_H
#define KYDISTSOCKETSERVER_H

#include "kyRemoteDistributionExport.h"
#include "kySocket.h"
#include "kyThread.h"

class kyHostAddress;

/// An accept thread for applications: run listens on a port and the thread
/// hands every accepted connection to onAccept, which a derived class
/// implements (for instance by adopting the socket into a
/// kyDistTransportTCP with createClient(kySocket*)).
///
/// run fails, setting the calling thread's last distribution error, with 13
/// "Transport is already open." (level 2) while the thread runs, 20 "Failed
/// to create socket.", 21 "Socket option is invalid or not supported."
/// ("REUSE_ADDR_PORT") or 22 "Failed to bind socket (interface address or
/// port is invalid)." (all level 3). The thread reports only messages
/// (sender "TolvaneDistribution").
///
/// A derived class calls stop(true) first thing in its own destructor, so
/// that no onAccept runs while its members go.
class KYREMOTEDISTRIBUTION_EXPORT kyDistSocketServer : public kyThread
{
public:
    kyDistSocketServer();
    /// Stops the thread and waits for it.
    ~kyDistSocketServer() override;

    /// Asks the thread to stop and closes the listening socket; with wait,
    /// returns once the thread has ended.
    void stop(bool wait = false) override;
    /// Listens on interface and port (0.0.0.0: every interface; port 0: one
    /// the system chooses, see getListenAddress) and starts the thread.
    /// value has no effect.
    bool run(unsigned short port, unsigned int value, const kyHostAddress& interface);
    /// The bound address once run has succeeded.
    kySocketAddress getListenAddress() const { return m_listenAddress; }

protected:
    /// Called on the server's thread for each accepted connection; the
    /// handler owns (and deletes) the socket.
    virtual void onAccept(kySocket* socket) = 0;

private:
    using kyThread::run;
    void process() override;

    kySocket m_socket;
    unsigned int m_backlog;
    kySocketAddress m_listenAddress;
};

#endif
