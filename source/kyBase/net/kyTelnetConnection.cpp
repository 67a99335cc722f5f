/*
 * Separates Telnet option negotiation from the text a client sends, passes the text byte by byte
 * to an interpreter, and returns the interpreter's output over the same socket. The connection
 * thread installs and starts the interpreter before its first receive, feeds it from onData, and
 * ends it after the loop; push and quit are the interpreter's way back. The FTP variant changes
 * only which interpreter is installed and sends a ready reply first. Both destructors must end the
 * connection thread before anything else, because that thread calls virtual hooks and uses the
 * interpreter.
 */
#include "kyTelnetConnection.h"

#include "kyBodyGuard.h"
#include "kyFTPInterpreter.h"

namespace {

constexpr unsigned char TELNET_IAC = 255;
constexpr unsigned char TELNET_OPTION_ECHO = 1;
constexpr unsigned char TELNET_OPTION_2 = 2;

/// The FTP ready reply, sent once when a connection starts.
const char s_telnetFtpGreeting[] = "220 TolvaneSDK FTP Server ready.\r\n";

} // namespace

// =====================================================================================
// kyTelnetConnection

kyTelnetConnection::kyTelnetConnection()
    : kyTcpConnectionInterface(), kyInterpreterDataInterface(), m_remoteEchoEnabled(false),
      m_remoteEchoNegotiated(false), m_localEchoEnabled(false), m_localEchoNegotiated(false), m_telnetState(0)
{
}

// A prototype without an interpreter yields a clone without one, so each clone then creates its
// own in installInterpreter once its thread starts.
kyTelnetConnection::kyTelnetConnection(const kyTelnetConnection& other)
    : kyTcpConnectionInterface(other), kyInterpreterDataInterface(), m_remoteEchoEnabled(other.m_remoteEchoEnabled),
      m_remoteEchoNegotiated(other.m_remoteEchoNegotiated), m_localEchoEnabled(other.m_localEchoEnabled),
      m_localEchoNegotiated(other.m_localEchoNegotiated), m_telnetState(other.m_telnetState),
      m_interpreter(other.m_interpreter)
{
}

kyTelnetConnection::~kyTelnetConnection()
{
    // The connection thread uses m_interpreter in onData and onFinalize, so it has to be gone
    // before the pointer is touched here.
    endConnection();
    if (m_interpreter.valid()) {
        // Normally onFinalize has already cleared the pointer. An interpreter still present is
        // detached first, so that it keeps no pointer to a connection being destroyed.
        m_interpreter->setResponseInterface(nullptr);
        m_interpreter->quitAndWait();
    }
    m_interpreter = nullptr;
}

void kyTelnetConnection::push(unsigned char* data, unsigned int length)
{
    // An answer: the request time-out waits for the next request.
    requestDone();
    send(data, length);
}

void kyTelnetConnection::quit()
{
    // Only requests the stop. Waiting here on the interpreter's own thread would deadlock, since
    // onFinalize waits for that thread to end.
    kyThread::stop(false);
}

void kyTelnetConnection::sendCommand(TelnetCommand command, unsigned char option)
{
    const unsigned char bytes[3] = {TELNET_IAC, static_cast<unsigned char>(command), option};
    kyBodyGuard guard(m_socketLock);
    if (m_socket)
        m_socket->send(bytes, 3);
}

void kyTelnetConnection::onInitialize()
{
    installInterpreter();
}

void kyTelnetConnection::onFinalize()
{
    unInstallInterpreter();
}

void kyTelnetConnection::startInterpreter(kyInterpreter* interpreter)
{
    m_interpreter = interpreter;
    // Set before run, so the interpreter's thread has somewhere to send its first output.
    interpreter->setResponseInterface(this);
    interpreter->run(false);
}

void kyTelnetConnection::installInterpreter()
{
    if (!m_interpreter.valid())
        startInterpreter(new kyInterpreter);
}

void kyTelnetConnection::unInstallInterpreter()
{
    // The thread ends before the last reference goes, so that it never runs
    // in an interpreter whose derived parts are being destroyed.
    if (m_interpreter.valid())
        m_interpreter->quitAndWait();
    m_interpreter = nullptr;
}

// The state is the verb onData stored, 2 to 5. Echo requests are answered only on the first
// negotiation or when the setting changes, which keeps two peers from acknowledging each other
// endlessly; other options keep no state and are answered each time.
void kyTelnetConnection::answerOption(int state, unsigned char option)
{
    switch (state) {
    case 2: // WILL
        if (option != TELNET_OPTION_ECHO) {
            sendCommand(DONT, option);
        } else if (!m_remoteEchoNegotiated) {
            m_remoteEchoEnabled = true;
            m_remoteEchoNegotiated = true;
            sendCommand(DONT, option);
        } else if (!m_remoteEchoEnabled) {
            m_remoteEchoEnabled = true;
            sendCommand(DO, option);
        }
        break;
    case 3: // WONT
        if (option != TELNET_OPTION_ECHO) {
            sendCommand(DONT, option);
        } else if (!m_remoteEchoNegotiated) {
            m_remoteEchoEnabled = true;
            m_remoteEchoNegotiated = true;
            sendCommand(DO, option);
        } else if (m_remoteEchoEnabled) {
            m_remoteEchoEnabled = false;
            sendCommand(DONT, option);
        }
        break;
    case 4: // DO
        if (option == TELNET_OPTION_ECHO) {
            // A first DO for echo is answered WILL; the same DO again finds both flags set and
            // sends nothing.
            if (!m_localEchoNegotiated) {
                m_localEchoEnabled = true;
                m_localEchoNegotiated = true;
                sendCommand(WILL, option);
            } else if (!m_localEchoEnabled) {
                m_localEchoEnabled = true;
                sendCommand(WILL, option);
            }
        } else if (option == TELNET_OPTION_2) {
            sendCommand(WILL, option);
        } else {
            sendCommand(WONT, option);
        }
        break;
    case 5: // DONT
        if (option != TELNET_OPTION_ECHO) {
            sendCommand(WONT, option);
        } else if (!m_localEchoNegotiated) {
            m_localEchoEnabled = false;
            m_localEchoNegotiated = true;
            sendCommand(WONT, option);
        } else if (m_localEchoEnabled) {
            m_localEchoEnabled = false;
            sendCommand(WONT, option);
        }
        break;
    default:
        break;
    }
}

void kyTelnetConnection::onData(kySocketAddress& /*from*/, unsigned char* data, unsigned int length)
{
    for (unsigned int i = 0; i < length; ++i) {
        const unsigned char byte = data[i];
        // The state is a member, so a command split across two receives still parses. For 'A',
        // 255, DO, 3 the 'A' reaches the interpreter, 255 gives state 1, DO gives state 4, and
        // option 3 is refused with WONT before the state returns to 0.
        switch (m_telnetState) {
        case 0:
            if (byte == TELNET_IAC)
                m_telnetState = 1;
            else if (m_interpreter.valid())
                static_cast<kyInterpreterDataInterface*>(m_interpreter.get())->push(byte);
            break;
        case 1:
            switch (byte) {
            case WILL: m_telnetState = 2; break;
            case WONT: m_telnetState = 3; break;
            case DO: m_telnetState = 4; break;
            case DONT: m_telnetState = 5; break;
            default: m_telnetState = 0; break; // IAC IAC, SB, SE, ...: the pair is dropped
            }
            break;
        default:
            answerOption(m_telnetState, byte);
            m_telnetState = 0;
            break;
        }
    }
}

// =====================================================================================
// kyFtpConnection

kyFtpConnection::kyFtpConnection() : kyTelnetConnection() {}

kyFtpConnection::kyFtpConnection(const kyFtpConnection& other) : kyTelnetConnection(other) {}

// Ends the thread while this class's overrides are still in place; once this destructor finishes,
// virtual calls would reach the base versions.
kyFtpConnection::~kyFtpConnection()
{
    endConnection();
}

void kyFtpConnection::installInterpreter()
{
    if (!m_interpreter.valid())
        startInterpreter(new kyFTPInterpreter);
}

void kyFtpConnection::onInitialize()
{
    installInterpreter();
    kyBodyGuard guard(m_socketLock);
    // Runs before the first receive, so the greeting precedes any reply to client input. The size
    // less 1 leaves out the string's terminating zero.
    if (m_socket)
        m_socket->send(reinterpret_cast<const unsigned char*>(s_telnetFtpGreeting), sizeof(s_telnetFtpGreeting) - 1);
}
