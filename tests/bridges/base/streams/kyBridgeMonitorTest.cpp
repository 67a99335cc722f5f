/*
 * Installs the bridge's monitor on a file, an unopenable path or a UDP address and checks the
 * records that come out. Monitor_enter, Monitor_leave and Monitor_addValue each write one record
 * closed by a zero byte. Installing null removes the monitor and closes its output, so the file
 * tests do that before they read. The fixture covers the plain file cases, while the UDP and
 * threading tests use small Python scripts as independent readers.
 */
#include "kyBridgeMonitor.h"

#include "kyBridgeDynamicType.h"
#include "kyBridgeTestSupport.h"
#include "kyTime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using kyBridgeTestSupport::Held;
using kyBridgeTestSupport::runCommand;
using kyBridgeTestSupport::TempFile;
using kyBridgeTestSupport::u16;

std::string monitorFileBytes(const TempFile& file)
{
    // Binary mode keeps the bytes as written. A file that cannot be opened reads as an empty
    // string.
    std::ifstream in(file.path(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// The records of a monitor's output: the texts between zero bytes.
std::vector<std::string> monitorRecords(const std::string& bytes)
{
    // A record is stored only when its zero byte arrives, so "ent draw\0lea draw\0" gives two
    // records.
    std::vector<std::string> records;
    std::string current;
    for (char c : bytes) {
        if (c == 0) {
            records.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    // Text left over here had no closing zero byte. That fails the test, but the whole records are
    // still returned.
    EXPECT_TRUE(current.empty()) << "output ends inside a record: " << current;
    return records;
}

/// The fields of a record split at commas.
std::vector<std::string> monitorFields(const std::string& record)
{
    std::vector<std::string> fields;
    std::stringstream in(record);
    std::string field;
    // Empty fields between commas are kept, but an empty one at the very end is lost: "a,,b" gives
    // three fields and "a," gives one.
    while (std::getline(in, field, ','))
        fields.push_back(field);
    return fields;
}

/// Installs a monitor on a temporary file for the test and removes it at the end.
class kyBridgeMonitorFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::u16string url = u16(m_file.path().string().c_str());
        Monitor_install(url.c_str());
    }
    // Also runs after a test has removed the monitor itself, which is fine because a second
    // removal changes nothing.
    void TearDown() override { Monitor_install(nullptr); }

    /// Removes the monitor (closing its file) and returns the records.
    std::vector<std::string> finish()
    {
        Monitor_install(nullptr);
        return monitorRecords(monitorFileBytes(m_file));
    }

    // The test framework builds a new fixture for each test, so each one starts with a file of its
    // own.
    TempFile m_file{"monitor.log"};
};

TEST_F(kyBridgeMonitorFile, EnterAndLeaveWriteTheNameAndAZeroByte)
{
    Monitor_enter(u"draw");
    Monitor_leave(u"draw");
    Monitor_install(nullptr);
    // The length is given because the text contains zero bytes, which would otherwise end it
    // early. Each record is 8 characters plus its zero byte, so two make 18.
    EXPECT_EQ(monitorFileBytes(m_file), std::string("ent draw\0lea draw\0", 18));
}

TEST_F(kyBridgeMonitorFile, NumbersAreLogvAndOtherValuesLogdWithTheirTextForm)
{
    Held number(DynamicType_create_num(2.0));
    Held text(DynamicType_create_str(u"busy"));
    // The record's order differs from the call's: the last argument, 3, comes right after the
    // name, then the value, then the time 1.5 written as 1.500.
    Monitor_addValue(u"num", number, 1.5, 3);
    Monitor_addValue(u"state", text, 0.25, 4);
    const std::vector<std::string> records = finish();
    ASSERT_EQ(records.size(), 2u);
    // %f is the system's formatter's: the shortest text of the number.
    const std::string numberText = kyString::formatString("%f", 2.0).getString();
    EXPECT_EQ(numberText, "2");
    EXPECT_EQ(monitorFields(records[0]), (std::vector<std::string>{"logv", "num", "3", numberText, "1.500", "x"}));
    EXPECT_EQ(monitorFields(records[1]), (std::vector<std::string>{"logd", "state", "4", "busy", "0.250", "x"}));
}

TEST_F(kyBridgeMonitorFile, TimeMinusOneIsTheSecondsSinceInstallation)
{
    // Installed again here, so that the monitor's clock starts after before.
    const double before = kyTime::systemSeconds();
    const std::u16string url = u16(m_file.path().string().c_str());
    Monitor_install(url.c_str());
    Held number(DynamicType_create_num(1.0));
    Monitor_addValue(u"t", number, -1.0, 0);
    // Read after the value was written, and counted from before the installation, so the monitor's
    // own elapsed time cannot be larger.
    const double upper = kyTime::systemSeconds() - before;
    const std::vector<std::string> records = finish();
    ASSERT_EQ(records.size(), 1u);
    const std::vector<std::string> fields = monitorFields(records[0]);
    ASSERT_EQ(fields.size(), 6u);
    const std::string& time = fields[4];
    // The point and three digits make four characters: in "0.012" the size is 5 and the point is
    // at 1.
    ASSERT_EQ(time.size() - time.find('.'), 4u) << time << " has three decimals";
    EXPECT_GE(std::stod(time), 0.0);
    // Rounding to three decimals can raise the written time by up to half a millisecond, hence the
    // extra 0.0005.
    EXPECT_LE(std::stod(time), upper + 0.0005);
}

TEST_F(kyBridgeMonitorFile, UninstallStopsAllWriting)
{
    Monitor_enter(u"before");
    Monitor_install(nullptr);
    Held number(DynamicType_create_num(1.0));
    Monitor_enter(u"after");
    Monitor_leave(u"after");
    Monitor_addValue(u"after", number, 1.0, 1);
    // Only the record from before the removal is there: 10 characters and the zero byte.
    EXPECT_EQ(monitorFileBytes(m_file), std::string("ent before\0", 11));
    // Removing a monitor when none is installed changes nothing.
    Monitor_install(nullptr);
}

TEST(kyBridgeMonitor, AURLThatDoesNotOpenInstallsAMonitorThatWritesNothing)
{
    // The directory does not exist, so the file cannot be opened. The calls below must still run
    // through, and the last check shows that the directory was not created either.
    Monitor_install(u"/nonexistent-directory-of-the-monitor-test/monitor.log");
    Monitor_enter(u"draw");
    Held number(DynamicType_create_num(1.0));
    Monitor_addValue(u"n", number, -1.0, 0);
    Monitor_install(nullptr);
    EXPECT_FALSE(std::filesystem::exists("/nonexistent-directory-of-the-monitor-test"));
}

TEST(kyBridgeMonitor, UdpListenerReceivesOneDatagramPerRecord)
{
    // The listener prints its port, then one line per datagram (as hex) until
    // it has three or waits more than ten seconds.
    TempFile script("listen.py");
    // Binding to port 0 lets the system pick a free port. The script prints it only after binding,
    // so once the test has read that line, datagrams can already be received. Each print is
    // flushed, because output to a pipe would otherwise wait in Python's buffer.
    script.write("import socket, sys\n"
                 "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                 "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                 "s.bind(('127.0.0.1', 0))\n"
                 "s.settimeout(10)\n"
                 "print(s.getsockname()[1], flush=True)\n"
                 "for i in range(3):\n"
                 "    print(s.recv(65536).hex(), flush=True)\n");
    FILE* listener = ::popen(("python3 '" + script.path().string() + "'").c_str(), "r");
    ASSERT_NE(listener, nullptr);
    char line[4096];
    ASSERT_NE(std::fgets(line, sizeof(line), listener), nullptr);
    // Cuts off the line break, which would otherwise become part of the URL.
    const std::string port = std::string(line).substr(0, std::string(line).find('\n'));

    const std::u16string url = u16(("udp:127.0.0.1:" + port).c_str());
    Monitor_install(url.c_str());
    Held number(DynamicType_create_num(2.0));
    Monitor_enter(u"draw");
    Monitor_addValue(u"num", number, 1.5, 3);
    Monitor_leave(u"draw");
    Monitor_install(nullptr);

    std::vector<std::string> datagrams;
    // Ends when the script closes its output, either after the third datagram or when its receive
    // times out, so a lost datagram fails the comparison below and does not hang the test.
    while (std::fgets(line, sizeof(line), listener))
        datagrams.push_back(std::string(line).substr(0, std::string(line).find('\n')));
    ::pclose(listener);
    // Writes text the way Python's hex() does, in lower case with the high half of each byte
    // first: 'e' is 0x65 and becomes "65". The "00" added at the end is the record's closing zero
    // byte.
    auto hex = [](const std::string& text) {
        static const char digits[] = "0123456789abcdef";
        std::string out;
        for (unsigned char c : text) {
            out += digits[c >> 4];
            out += digits[c & 15];
        }
        return out + "00";
    };
    // Three records must arrive as three datagrams, in the order of the calls and each with its
    // own zero byte.
    EXPECT_EQ(datagrams, (std::vector<std::string>{hex("ent draw"), hex("logv,num,3,2,1.500,x"),
                                                   hex("lea draw")}));
}

TEST(kyBridgeMonitor, RecordsStayWholeWhileThreadsRaceReinstallation)
{
    TempFile file("race.log");
    const std::u16string url = u16(file.path().string().c_str());
    // Appending, so that every reinstallation adds to the same file.
    const std::u16string appendURL = url + u"?append=yes";
    Monitor_install(appendURL.c_str());
    std::atomic<bool> done{false};
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([&done, t] {
            // Gives names from section-of-thread-0 to section-of-thread-3, the form the Python
            // script below accepts.
            const std::u16string name = u"section-of-thread-" + std::u16string(1, static_cast<char16_t>(u'0' + t));
            while (!done.load()) {
                Monitor_enter(name.c_str());
                Monitor_leave(name.c_str());
            }
        });
    }
    // Replaces the monitor a thousand times while the callers write. The flag is set only after
    // the last replacement, so the callers keep going through all of them.
    std::thread installer([&] {
        for (int i = 0; i < 1000; ++i)
            Monitor_install(appendURL.c_str());
        done.store(true);
    });
    // The installer is joined first, because the callers run until it has set the flag.
    installer.join();
    for (std::thread& caller : callers)
        caller.join();
    // Closes the file, so that all records are in it before Python reads it.
    Monitor_install(nullptr);

    // An independent reader: Python splits the file at zero bytes and
    // prints every piece that is not a whole record.
    TempFile script("split.py");
    // The last zero byte is cut off before splitting, since it would leave an empty piece that
    // counts as bad. A file that does not end in a zero byte trips the assertion, and the script
    // then exits with a status other than 0.
    script.write("import re, sys\n"
                 "data = open(sys.argv[1], 'rb').read()\n"
                 "assert data.endswith(b'\\0'), 'the file ends inside a record'\n"
                 "pieces = data[:-1].split(b'\\0')\n"
                 "bad = [p for p in pieces if not re.fullmatch(rb'(ent|lea) section-of-thread-[0-3]', p)]\n"
                 "print(len(pieces), len(bad))\n");
    int status = 0;
    const std::string out =
        runCommand("python3 '" + script.path().string() + "' '" + file.path().string() + "'", status);
    ASSERT_EQ(status, 0) << out;
    std::istringstream counts(out);
    // Starting bad at -1 keeps output that stops before the second number from passing as "no bad
    // records".
    long records = 0, bad = -1;
    counts >> records >> bad;
    // Without this check, a run in which nothing was written could pass as having no broken
    // records.
    EXPECT_GT(records, 0);
    EXPECT_EQ(bad, 0);
}

} // namespace
