#ifndef KYTELNETCONNECTION_H
#define KYTELNETCONNECTION_H

#include "kyInterpreter.h"
#include "kyTcpConnectionServer.h"

/// A connection that speaks Telnet: received bytes pass a per-byte filter
/// (the state persists from block to block, so a command split over two
/// receives is handled as one), option negotiation is answered (only ECHO is
/// negotiated, option 2 is accepted, everything else refused), and the data
/// bytes reach the interpreter one at a time. The interpreter is a plain
/// kyInterpreter unless a subclass overrides installInterpreter; the
/// connection is its response interface and sends its replies at once.
///
/// Telnet commands: IAC (255) followed by WILL 251, WONT 252, DO 253 or
/// DONT 254 and an option byte. IAC IAC, IAC SB and IAC SE are consumed as
/// pairs; the connection never starts a negotiation itself.
class KYBASE_EXPORT kyTelnetConnection : public kyTcpConnectionInterface, public kyInterpreterDataInterface
{
public:
    enum TelnetCommand : unsigned char { WILL = 251, WONT = 252, DO = 253, DONT = 254 };

    kyTelnetConnection();
    kyTelnetConnection(const kyTelnetConnection& other);
    ~kyTelnetConnection() override;

    kyReference* clone() const override { return new kyTelnetConnection(*this); }

    using kyInterpreterDataInterface::push;
    /// The interpreter's replies: sent at once under the socket lock.
    void push(unsigned char* data, unsigned int length) override;
    /// Asks the connection thread to stop, without waiting.
    void quit() override;

    /// Under the socket lock, when a socket is held: sends IAC, command, option.
    void sendCommand(TelnetCommand command, unsigned char option);

    /// The interpreter (empty before the connection runs).
    kyInterpreter* getInterpreter() const { return m_interpreter.get(); }

protected:
    /// The telnet filter.
    void onData(kySocketAddress& from, unsigned char* data, unsigned int length) override;
    void onInitialize() override;
    void onFinalize() override;
    /// Creates, holds and starts the interpreter unless one is held.
    virtual void installInterpreter();
    /// Drops the interpreter (its destruction waits for its thread).
    virtual void unInstallInterpreter();
    /// Holds interpreter, makes this connection its response interface and
    /// starts its thread: the shared part of installInterpreter.
    void startInterpreter(kyInterpreter* interpreter);

    bool m_remoteEchoEnabled;
    bool m_remoteEchoNegotiated;
    bool m_localEchoEnabled;
    bool m_localEchoNegotiated;
    int m_telnetState;
    kyRefPointer<kyInterpreter> m_interpreter;

private:
    void answerOption(int state, unsigned char option);
};

/// A telnet connection that runs the FTP interpreter (kyFTPInterpreter) and
/// greets the client with "220 TolvaneSDK FTP Server ready.\r\n" before
/// anything else. Subclasses that accept log-ins override
/// installInterpreter to install an FTP interpreter with their checks.
class KYBASE_EXPORT kyFtpConnection : public kyTelnetConnection
{
public:
    kyFtpConnection();
    kyFtpConnection(const kyFtpConnection& other);
    ~kyFtpConnection() override;

    kyReference* clone() const override { return new kyFtpConnection(*this); }

protected:
    void onInitialize() override;
    void installInterpreter() override;
};

#endif
