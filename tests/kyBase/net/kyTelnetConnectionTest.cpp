#include "kyTelnetConnection.h"

#include "kyFTPInterpreter.h"
#include "kyFileTestSupport.h"
#include "kyServerTestSupport.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

/// Bytes the telnet filter handed on, shared by every clone.
struct TelnetDataLog
{
    // Guards bytes, which an interpreter appends to while the test reads them through text().
    std::mutex mutex;
    std::string bytes;
    std::string text()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return bytes;
    }
};

/// A plain interpreter that also records the bytes it is given.
class TelnetRecordingInterpreter : public kyInterpreter
{
public:
    explicit TelnetRecordingInterpreter(std::shared_ptr<TelnetDataLog> log) : m_log(std::move(log)) {}
    // Shuts the interpreter down while m_log and the push() override still exist.
    ~TelnetRecordingInterpreter() override { shutdownInterpreter(); }
    using kyInterpreter::push;
    // Records the byte before passing it on, so the log holds it whatever the interpreter then
    // does with it. Overriding this one overload would hide the others of the base class, hence
    // the using declaration above.
    void push(unsigned char byte) override
    {
        {
            std::lock_guard<std::mutex> lock(m_log->mutex);
            m_log->bytes += static_cast<char>(byte);
        }
        kyInterpreter::push(byte);
    }

private:
    std::shared_ptr<TelnetDataLog> m_log;
};

// A telnet connection whose interpreter records. Each clone installs an interpreter of its own,
// but all of them write to the one log the test holds.
class RecordingTelnetConnection : public kyTelnetConnection
{
public:
    explicit RecordingTelnetConnection(std::shared_ptr<TelnetDataLog> log) : m_log(std::move(log)) {}
    RecordingTelnetConnection(const RecordingTelnetConnection& other) : kyTelnetConnection(other), m_log(other.m_log) {}
    // Ends the connection before this class's part is destroyed, as its override and m_log may be
    // needed until then.
    ~RecordingTelnetConnection() override { endConnection(); }
    kyReference* clone() const override { return new RecordingTelnetConnection(*this); }

protected:
    void installInterpreter() override
    {
        // Installs one only when there is none yet, so a repeated call keeps the interpreter that
        // is already there.
        if (!m_interpreter.valid())
            startInterpreter(new TelnetRecordingInterpreter(m_log));
    }

private:
    std::shared_ptr<TelnetDataLog> m_log;
};

/// Admits the user anna with the password secret.
class TelnetSuiteFtpInterpreter : public kyFTPInterpreter
{
public:
    // Waits for the interpreter to finish while checkUser() and checkPassword() still resolve to
    // this class.
    ~TelnetSuiteFtpInterpreter() override { quitAndWait(); }
    // The text is what follows the command word, including the space: "USER anna" gives " anna".
    bool checkUser() override { return getUser() == " anna"; }
    bool checkPassword() override { return getPassword() == " secret"; }
};

// An FTP connection that admits anna, in contrast to a plain kyFtpConnection, which admits nobody.
// It differs only in the interpreter it installs.
class CheckedFtpConnection : public kyFtpConnection
{
public:
    CheckedFtpConnection() = default;
    CheckedFtpConnection(const CheckedFtpConnection& other) : kyFtpConnection(other) {}
    ~CheckedFtpConnection() override { endConnection(); }
    kyReference* clone() const override { return new CheckedFtpConnection(*this); }

protected:
    void installInterpreter() override
    {
        if (!m_interpreter.valid())
            startInterpreter(new TelnetSuiteFtpInterpreter);
    }
};

/// A server on 127.0.0.1 running prototype.
struct TelnetServer
{
    kyRefPointer<kyTcpConnectionServer> server{new kyTcpConnectionServer(0, kyHostAddress(127, 0, 0, 1))};
    unsigned short port = 0;

    // Callers pass a newly created prototype and do not delete it themselves. The port is read
    // only after the wait, since the system picks it when the server binds.
    explicit TelnetServer(kyTcpConnectionInterface* prototype)
    {
        server->setConnection(prototype);
        EXPECT_TRUE(server->run(false));
        EXPECT_TRUE(server->waitForListening(10000));
        port = server->getListenPort();
    }
};

/// Python scripts run against the server, written once per test.
struct TelnetScripts
{
    kyTempDirectory directory;

    std::string write(const std::string& name, const std::string& text)
    {
        const std::string path = directory / name;
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before Python is started on it.
        std::ofstream(path) << text;
        return path;
    }
    /// Sends each hex block as a send of its own (50 ms apart, so that the
    /// server receives them separately), then prints, in hex, the bytes
    /// received until expected bytes came or the server went quiet.
    std::string exchange(unsigned short port, const std::string& blocks, std::size_t expected)
    {
        // The script's arguments are the port, the comma-separated blocks and the number of bytes
        // to wait for. A quiet server ends the reading after the 10 s socket time-out, and what
        // came until then is still printed.
        const std::string script = write("telnet.py",
                                         "import socket, sys, time\n"
                                         "s = socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=10)\n"
                                         "for block in sys.argv[2].split(','):\n"
                                         "    s.sendall(bytes.fromhex(block))\n"
                                         "    time.sleep(0.05)\n"
                                         "data = b''\n"
                                         "try:\n"
                                         "    while len(data) < int(sys.argv[3]):\n"
                                         "        chunk = s.recv(4096)\n"
                                         "        if not chunk:\n"
                                         "            break\n"
                                         "        data += chunk\n"
                                         "except socket.timeout:\n"
                                         "    pass\n"
                                         "print(data.hex())\n");
        // The output ends with the newline of Python's print, so the callers compare with a
        // trailing "\n".
        return kyServerRunCommand(kyServerPython() + " " + script + " " + std::to_string(port) + " " + blocks + " " +
                                  std::to_string(expected))
            .output;
    }
};

struct TelnetNegotiationRow : kyTestSupport::NamedRow
{
    // In telnet, ff starts a command, fb is WILL, fc WONT, fd DO and fe DONT, followed by the
    // option, where 01 is echo. "fffb18" thus offers option 24, and the answer "fffe18" is DONT
    // 24.
    const char* sent;    // hex blocks, each sent on its own
    // Can hold fewer answers than there are commands, as a request that changes nothing gets none.
    // In DoEchoRounds four commands get three answers: WILL for the first DO, nothing for its
    // repeat, WONT for the DONT and WILL for the last DO.
    const char* answer;  // hex of every answer, before the closing probe's
};

// Every row ends with the probe DO 3, answered WONT 3: its answer arriving
// shows that nothing else was sent for the blocks before it.
const TelnetNegotiationRow kTelnetNegotiationCases[] = {
    {{"WillOtherIsRefused"}, "fffb18", "fffe18"},
    {{"WontOtherIsRefused"}, "fffc18", "fffe18"},
    {{"DoThreeIsRefused"}, "fffd03", "fffc03"},
    {{"DoTwoIsAccepted"}, "fffd02", "fffb02"},
    {{"DontOtherIsAnswered"}, "fffe05", "fffc05"},
    {{"DoEchoRounds"}, "fffd01,fffd01,fffe01,fffd01", "fffb01fffc01fffb01"},
    {{"FirstWillEchoThenWonts"}, "fffb01,fffc01,fffc01", "fffe01fffe01"},
    {{"WillEchoAfterRefusal"}, "fffb01,fffc01,fffb01,fffb01", "fffe01fffe01fffd01"},
    {{"FirstWontEcho"}, "fffc01", "fffd01"},
    {{"FirstDontEcho"}, "fffe01,fffe01", "fffc01"},
    {{"CommandSplitAcrossSends"}, "ff,fd,01", "fffb01"},
};

class kyTelnetConnectionNegotiation : public ::testing::TestWithParam<TelnetNegotiationRow>
{
};

TEST_P(kyTelnetConnectionNegotiation, AnswersRawCommands)
{
    const TelnetNegotiationRow& row = GetParam();
    TelnetServer running(new kyTelnetConnection);
    TelnetScripts scripts;
    // Two hex digits make a byte, hence the division by 2 below: "fffe18" plus the probe's
    // "fffc03" is 12 digits, so the script waits for 6 bytes.
    const std::string expected = std::string(row.answer) + "fffc03";
    const std::string got = scripts.exchange(running.port, std::string(row.sent) + ",fffd03", expected.size() / 2);
    // An unexpected answer would arrive before the probe's and shift the bytes, so the comparison
    // fails even though the script stops at the expected length.
    EXPECT_EQ(got, expected + "\n");
}

INSTANTIATE_TEST_SUITE_P(kyTelnetConnection, kyTelnetConnectionNegotiation,
                         ::testing::ValuesIn(kTelnetNegotiationCases), kyTestSupport::RowName());

TEST(kyTelnetConnection, DataBytesReachTheInterpreter)
{
    auto log = std::make_shared<TelnetDataLog>();
    TelnetServer running(new RecordingTelnetConnection(log));
    TelnetScripts scripts;
    // "ab", an escaped 255 (dropped whole), "c", IAC SB, "x", IAC SE; the
    // command byte of a split IAC IAC arrives in a later send.
    const std::string got = scripts.exchange(running.port, "6162,ffff63,fffa78fff0,ff,ff,64,fffd03", 3);
    // Only the probe is answered; the data bytes bring nothing back to the client.
    EXPECT_EQ(got, "fffc03\n");
    // Waits for at least five bytes rather than exactly five, so that a surplus byte shows in the
    // comparison below instead of as a time-out.
    ASSERT_TRUE(kyTestSupport::eventually([&] { return log->text().size() >= 5; }));
    // The "d" at the end shows that an escaped 255 is dropped even when its two bytes come in
    // separate sends, and that the byte after it is plain data again.
    EXPECT_EQ(log->text(), "abcxd");
}

TEST(kyFtpConnection, PythonFtplibLogsIn)
{
    TelnetServer running(new CheckedFtpConnection);
    TelnetScripts scripts;
    // ftplib sends PASS by itself after a reply starting with 3, and raises an error for replies
    // starting with 4 or 5. That is why the 331 is not printed and the 504 replies appear as
    // "error:" lines.
    const std::string script = scripts.write("ftp.py",
                                             "import ftplib, sys\n"
                                             "f = ftplib.FTP()\n"
                                             "f.connect('127.0.0.1', int(sys.argv[1]), timeout=10)\n"
                                             "print('welcome:', f.getwelcome())\n"
                                             "print('login:', f.login('anna', 'secret'))\n"
                                             "for command in ['CWD ..', 'RETR /etc/passwd', 'SYST']:\n"
                                             "    try:\n"
                                             "        print('reply:', f.sendcmd(command))\n"
                                             "    except ftplib.all_errors as error:\n"
                                             "        print('error:', error)\n"
                                             "f.close()\n");
    // Joins the error output to the normal one, so that a Python traceback shows up in the failed
    // comparison.
    const kyServerCommandResult result = kyServerRunCommand(kyServerPython() + " " + script + " " + std::to_string(running.port) + " 2>&1");
    EXPECT_EQ(result.output, "welcome: 220 TolvaneSDK FTP Server ready.\n"
                             "login: 200 ok\n"
                             "error: 504 NA\n"
                             "error: 504 NA\n"
                             "reply: 215 UNIX TolvaneSDK\n");
}

TEST(kyFtpConnection, GreetingComesOnceBeforeAnyReply)
{
    TelnetServer running(new kyFtpConnection);
    TelnetScripts scripts;
    // Both commands go out in one send, so the server has to split them into lines itself. The
    // script stops after three line ends in all, so a second greeting would take the place of a
    // reply and be noticed.
    const std::string script = scripts.write("greet.py",
                                             "import socket, sys\n"
                                             "s = socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=10)\n"
                                             "data = b''\n"
                                             "while not data.endswith(b'\\r\\n'):\n"
                                             "    data += s.recv(4096)\n"
                                             "s.sendall(b'SYST\\r\\nAUTH TLS\\r\\n')\n"
                                             "while data.count(b'\\r\\n') < 3:\n"
                                             "    data += s.recv(4096)\n"
                                             "print(repr(data))\n");
    const kyServerCommandResult result = kyServerRunCommand(kyServerPython() + " " + script + " " + std::to_string(running.port) + " 2>&1");
    // Python's repr puts the text in double quotes here because it contains single quotes around
    // TLS.
    EXPECT_EQ(result.output,
              "b\"220 TolvaneSDK FTP Server ready.\\r\\n215 UNIX TolvaneSDK\\r\\n504 AUTH 'TLS' not supported\\r\\n\"\n");
}

struct FtpServerRefusalRow : kyTestSupport::NamedRow
{
    bool checked;
    // The backslashes are doubled so that the script receives the characters \r\n as text and
    // turns them into line ends itself.
    const char* sent;
    // Compared with the repr the script prints, in which line ends appear as escapes, hence the
    // doubled backslashes here too.
    const char* replies; // after the greeting
};

const FtpServerRefusalRow kFtpServerRefusalCases[] = {
    {{"PlainServerAdmitsNobody"}, false, "USER anna\\r\\nSYST\\r\\n", ""},
    {{"WrongPassword"}, true, "USER anna\\r\\nPASS guess\\r\\nSYST\\r\\n", "331 password needed\\r\\n"},
};

class kyFtpConnectionRefusal : public ::testing::TestWithParam<FtpServerRefusalRow>
{
};

TEST_P(kyFtpConnectionRefusal, RefusedLogInGetsNoReply)
{
    const FtpServerRefusalRow& row = GetParam();
    // The cast gives both branches one type, the base class pointer that TelnetServer takes.
    TelnetServer running(row.checked ? static_cast<kyTcpConnectionInterface*>(new CheckedFtpConnection)
                                     : new kyFtpConnection);
    TelnetScripts scripts;
    // Shows that nothing comes: the script waits half a second after its lines.
    const std::string script = scripts.write("refuse.py",
                                             "import socket, sys\n"
                                             "s = socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=10)\n"
                                             "data = b''\n"
                                             "while not data.endswith(b'\\r\\n'):\n"
                                             "    data += s.recv(4096)\n"
                                             "s.sendall(sys.argv[2].encode().decode('unicode_escape').encode())\n"
                                             "s.settimeout(0.5)\n"
                                             "rest = b''\n"
                                             "try:\n"
                                             "    while True:\n"
                                             "        chunk = s.recv(4096)\n"
                                             "        if not chunk:\n"
                                             "            break\n"
                                             "        rest += chunk\n"
                                             "except socket.timeout:\n"
                                             "    pass\n"
                                             "print(repr(rest.decode()))\n");
    // The single quotes keep the shell from changing the backslashes and from splitting the text
    // at its spaces.
    const kyServerCommandResult result = kyServerRunCommand(kyServerPython() + " " + script + " " + std::to_string(running.port) +
                                                            " '" + row.sent + "' 2>&1");
    // The script ends its reading both when the server closes the connection and when it stays
    // silent, so this checks only that no further reply came. With no replies expected, the output
    // is just two quotes.
    EXPECT_EQ(result.output, "'" + std::string(row.replies) + "'\n");
}

INSTANTIATE_TEST_SUITE_P(kyFtpConnection, kyFtpConnectionRefusal, ::testing::ValuesIn(kFtpServerRefusalCases),
                         kyTestSupport::RowName());

TEST(kyFtpConnection, CurlLogsInAndLaterCommandsAreRefused)
{
    // Tested first, so that a machine without curl skips the test before a server is started.
    if (!kyServerHasProgram("curl"))
        GTEST_SKIP() << "curl is not installed";
    TelnetServer running(new CheckedFtpConnection);
    // With -v curl marks each received line with "< ", which the searches below rely on. It writes
    // this trace to the error output, so that is joined to the captured one.
    const kyServerCommandResult result = kyServerRunCommand(
        "curl -sS -v --max-time 10 -u anna:secret ftp://127.0.0.1:" + std::to_string(running.port) + "/ 2>&1");
    const std::string& trace = result.output;
    const std::size_t greeting = trace.find("< 220 TolvaneSDK FTP Server ready.");
    const std::size_t user = trace.find("< 331 password needed");
    const std::size_t pass = trace.find("< 200 ok");
    const std::size_t refused = trace.find("< 504 NA");
    // These have to hold before the order is compared: npos is the largest value, so a missing
    // line would otherwise pass as coming last.
    ASSERT_NE(greeting, std::string::npos) << trace;
    ASSERT_NE(user, std::string::npos) << trace;
    ASSERT_NE(pass, std::string::npos) << trace;
    ASSERT_NE(refused, std::string::npos) << trace;
    EXPECT_LT(greeting, user);
    EXPECT_LT(user, pass);
    EXPECT_LT(pass, refused);
    EXPECT_NE(result.status, 0); // nothing after the log-in succeeds
}

struct ServerTimeoutRow : kyTestSupport::NamedRow
{
    bool ftp;            // an FTP server, else a telnet server with a plain interpreter
    const char* trickle; // sent a byte every 100 ms, in turn; empty: a silent client
    double closedAfter;  // the time-out that applies (idle 0.5 s, request 1 s)
};

// A client that trickles a byte every 100 ms stays below the 0.5 s idle limit, so the 1 s request
// limit is the one that ends it. A silent client meets the idle limit first.
const ServerTimeoutRow kServerTimeoutCases[] = {
    {{"FtpSilentClient"}, true, "", 0.5},
    {{"FtpTricklingClient"}, true, "USER aaaaaaaaaaaa", 1.0},
    {{"TelnetSilentClient"}, false, "", 0.5},
    {{"TelnetTricklingClient"}, false, "abcdefgh", 1.0},
};

class kyServerConnectionTimeouts : public ::testing::TestWithParam<ServerTimeoutRow>
{
};

TEST_P(kyServerConnectionTimeouts, ClientIsClosedAfterItsTimeOut)
{
    const ServerTimeoutRow& row = GetParam();
    auto log = std::make_shared<TelnetDataLog>();
    // The cast is needed to bring the two connection classes to a common type. The log is filled
    // only in the telnet rows.
    TelnetServer running(row.ftp ? static_cast<kyTcpConnectionInterface*>(new kyFtpConnection)
                                 : new RecordingTelnetConnection(log));
    // Idle limit first, then request limit, in seconds. Both are set before the client connects.
    running.server->setConnectionTimeouts(0.5, 1.0);
    std::vector<std::unique_ptr<kyServerTestClient>> clients;
    clients.push_back(std::make_unique<kyServerTestClient>(running.port));
    ASSERT_TRUE(clients.back()->open());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(kyServerTrickle(clients, row.trickle, 100, 15.0));
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(elapsed, row.closedAfter);
    // The client may see the close before the server has taken the connection off its list, so the
    // count is polled.
    EXPECT_TRUE(kyTestSupport::eventually([&] { return running.server->getActiveConnections() == 0; }));
    // Looks at the first character, so the rows with an empty text, which send nothing, are left
    // out.
    if (!row.ftp && *row.trickle) {
        // Only the first four bytes are compared, as how many arrive before the close depends on
        // timing. At one byte per 100 ms, these four are sent well within the 1 s limit.
        EXPECT_EQ(log->text().substr(0, 4), "abcd");
    }
}

INSTANTIATE_TEST_SUITE_P(kyTelnetConnection, kyServerConnectionTimeouts, ::testing::ValuesIn(kServerTimeoutCases),
                         kyTestSupport::RowName());

} // namespace
