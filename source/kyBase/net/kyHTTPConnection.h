#ifndef KYHTTPCONNECTION_H
#define KYHTTPCONNECTION_H

#include "kyBatchManager.h"
#include "kyHTTPInterpreter.h"
#include "kyTcpConnectionServer.h"

#include <vector>

/// A connection that hands every received block unchanged to an HTTP
/// interpreter (kyHTTPInterpreter, or what a subclass's installInterpreter
/// installs) and is that interpreter's response interface. Replies are
/// copied into an outgoing buffer that a writer queued on a work queue with
/// one worker thread sends, so the interpreter never waits on a slow peer,
/// and the replies reach the peer in the order pushed. A small reply the
/// interpreter's reply hook pushed leaves from the interpreter thread when
/// the hook returns, in one send, when no writer is queued. Replies pushed while a
/// writer is still queued go out with it in one send (a header and its body
/// pushed one after the other leave together instead of the body waiting
/// for the acknowledgement of the header). A queued writer keeps the
/// connection alive until it has sent; the connection's last release never
/// happens on that worker.
class KYBASE_EXPORT kyHTTPConnection : public kyTcpConnectionInterface, public kyInterpreterDataInterface
{
    KY_DECLARE_TYPE()

public:
    kyHTTPConnection();
    kyHTTPConnection(const kyHTTPConnection& other);
    ~kyHTTPConnection() override;

    kyReference* clone() const override { return new kyHTTPConnection(*this); }

    using kyInterpreterDataInterface::push;
    /// Queues a copy of the bytes for the writer thread (dropped when the
    /// connection has no writer queue). Pushed from the interpreter's reply
    /// hook, the bytes wait for the hook's end (flush), so that a reply
    /// pushed in pieces leaves in one send.
    void push(unsigned char* data, unsigned int length) override;
    /// Sends the bytes the reply hook gathered: a small reply on the calling
    /// thread, a large one through the writer; a queued writer takes them.
    void flush() override;
    /// Asks the connection thread to stop, without waiting.
    void quit() override;

    kyHTTPInterpreter* getInterpreter() const { return m_interpreter.get(); }

    /// Sends the bytes gathered by push (on the writer queue's worker).
    void flushOutgoing();

protected:
    void onData(kySocketAddress& from, unsigned char* data, unsigned int length) override;
    /// Creates the writer queue (one worker), then installInterpreter.
    void onInitialize() override;
    void onFinalize() override;
    /// Creates, holds and starts a kyHTTPInterpreter unless one is held.
    virtual void installInterpreter();
    /// Drops the interpreter (its destruction waits for its thread).
    virtual void unInstallInterpreter();
    /// Holds interpreter, makes this connection its response interface and
    /// starts its thread: the shared part of installInterpreter.
    void startInterpreter(kyHTTPInterpreter* interpreter);

    kyRefPointer<kyHTTPInterpreter> m_interpreter;
    kyRefPointer<kyBatchManager> m_writerQueue;

private:
    /// Guards the outgoing bytes and the queued flag.
    kyMutex m_outgoingLock;
    /// Held from taking gathered bytes until they are sent.
    kyMutex m_sendLock;
    std::vector<unsigned char> m_outgoing;
    bool m_flushQueued;
};

#endif
