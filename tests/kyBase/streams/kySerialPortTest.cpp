/*
 * Drives kySerialPort against a pseudo-terminal instead of real hardware. The fixture opens a
 * master and slave pair; the port opens the slave by its path, while the test sends and receives
 * on the master and reads the line settings back through its own slave descriptor. The tests cover
 * the line settings, reading and writing with time-outs, a port that was not opened or cannot be,
 * the two separate error records, and closing the device by destruction or by a second open.
 */
#include "kyError.h"
#include "kySerialPort.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

/// A pseudo-terminal pair: the port opens the slave end by its path, the
/// test plays the device on the master end.
class kySerialPortPty : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char name[256] = {};
        // A fatal failure in SetUp keeps the test body from running, so the tests can rely on
        // m_path and both descriptors.
        ASSERT_EQ(::openpty(&m_master, &m_slave, name, nullptr, nullptr), 0) << "openpty failed";
        m_path = name;
    }
    // Runs after a failed SetUp as well, where the descriptors may still be -1.
    void TearDown() override
    {
        if (m_master >= 0)
            ::close(m_master);
        if (m_slave >= 0)
            ::close(m_slave);
    }

    // ASSERT_EQ needs a function that returns void, and its failure leaves this helper but not the
    // calling test.
    void deviceSends(const std::string& bytes)
    {
        ASSERT_EQ(::write(m_master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    /// Reads count bytes the port sent, waiting up to 5 s for each piece.
    std::string deviceReceives(std::size_t count)
    {
        std::string got;
        struct pollfd master = {m_master, POLLIN, 0};
        // The bytes may arrive in several pieces, so they are gathered until count is reached. A
        // time-out or a failed read ends the loop early, and the caller's comparison then sees a
        // short string.
        while (got.size() < count && ::poll(&master, 1, 5000) == 1) {
            char buffer[256];
            const ssize_t n = ::read(m_master, buffer, sizeof(buffer));
            if (n <= 0)
                break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }
    // m_slave and the port's own descriptor refer to the same terminal, so settings made by the
    // port can be read here.
    struct termios lineSettings() const
    {
        struct termios settings = {};
        ::tcgetattr(m_slave, &settings);
        return settings;
    }

    // -1 stands for a descriptor that is not open.
    int m_master = -1;
    int m_slave = -1;
    std::string m_path;
};

// The directory iterator holds a descriptor of its own while it counts, so the number is useful
// for comparing two calls, not as an exact total.
unsigned int kySerialPortOpenDescriptors()
{
    unsigned int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}

TEST_F(kySerialPortPty, OpenSetsTheLineAsAsked)
{
    kySerialPort port(kyString(m_path.c_str()));
    ASSERT_TRUE(port.open(9600, 8, KY_PARITY_NONE, KY_STOPBITS_ONE, 4096, 4096));
    EXPECT_TRUE(port.isOpen());
    EXPECT_FALSE(port.hasSerialPortError());
    const struct termios line = lineSettings();
    EXPECT_EQ(::cfgetospeed(&line), static_cast<speed_t>(B9600));
    EXPECT_EQ(::cfgetispeed(&line), static_cast<speed_t>(B9600));
    EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    // CMSPAR is included because it turns a parity bit into mark or space parity.
    EXPECT_EQ(line.c_cflag & (PARENB | PARODD | CMSPAR), 0u);
    EXPECT_EQ(line.c_cflag & CSTOPB, 0u);
    // A raw line: no echo, no line editing, no translation of input or output.
    EXPECT_EQ(line.c_lflag & (ECHO | ICANON | ISIG), 0u);
    EXPECT_EQ(line.c_iflag & (ICRNL | IXON), 0u);
    EXPECT_EQ(line.c_oflag & OPOST, 0u);
}

struct SerialPortLineCase : kyTestSupport::NamedRow
{
    unsigned char byteSize;
    kyParity parity;
    kyStopBits stopBits;
    bool accepted;
    tcflag_t flags; // CSIZE, parity and stop bits of the line when accepted
};

// CMSPAR with PARODD means mark parity, without it space parity. termios has no flag for one and a
// half stop bits: CSTOPB stands for it with five data bits, and with eight the request is refused.
// Refused rows leave flags at 0, which the test does not read.
const SerialPortLineCase kSerialPortLineCases[] = {
    {{"Odd"}, 8, KY_PARITY_ODD, KY_STOPBITS_ONE, true, CS8 | PARENB | PARODD},
    {{"Even"}, 7, KY_PARITY_EVEN, KY_STOPBITS_ONE, true, CS7 | PARENB},
    {{"Mark"}, 7, KY_PARITY_MARK, KY_STOPBITS_ONE, true, CS7 | PARENB | CMSPAR | PARODD},
    {{"Space"}, 8, KY_PARITY_SPACE, KY_STOPBITS_ONE, true, CS8 | PARENB | CMSPAR},
    {{"TwoStopBits"}, 6, KY_PARITY_NONE, KY_STOPBITS_TWO, true, CS6 | CSTOPB},
    {{"OneAndHalfWithFiveBits"}, 5, KY_PARITY_NONE, KY_STOPBITS_ONE_AND_HALF, true, CS5 | CSTOPB},
    {{"OneAndHalfWithEightBits"}, 8, KY_PARITY_NONE, KY_STOPBITS_ONE_AND_HALF, false, 0},
    {{"NineDataBits"}, 9, KY_PARITY_NONE, KY_STOPBITS_ONE, false, 0},
    {{"UnknownParity"}, 8, static_cast<kyParity>(5), KY_STOPBITS_ONE, false, 0},
};

// The pseudo-terminal fixture already derives from ::testing::Test, so the parameter is added
// through WithParamInterface rather than TestWithParam.
class kySerialPortLine : public kySerialPortPty, public ::testing::WithParamInterface<SerialPortLineCase>
{
};

TEST_P(kySerialPortLine, SetsOrRefusesTheLineSettings)
{
    const SerialPortLineCase& row = GetParam();
    kySerialPort port(kyString(m_path.c_str()));
    const bool opened = port.open(19200, row.byteSize, row.parity, row.stopBits, 0, 0);
    EXPECT_EQ(opened, row.accepted);
    EXPECT_TRUE(port.isOpen()); // a refused setting leaves the device open
    const struct termios line = lineSettings();
    if (row.accepted) {
        EXPECT_FALSE(port.hasSerialPortError());
        // A pseudo-terminal keeps the stop bits and the parity kind, but
        // always reads as 8 data bits without a parity bit.
        const tcflag_t kept = PARODD | CMSPAR | CSTOPB;
        // For the Odd row this compares PARODD alone, since CS8 and PARENB are masked out; for
        // Mark it compares PARODD and CMSPAR.
        EXPECT_EQ(line.c_cflag & kept, row.flags & kept);
        EXPECT_EQ(::cfgetospeed(&line), static_cast<speed_t>(B19200));
    } else {
        // A refused setting shows in the serial port error, while the general error stays clear.
        EXPECT_EQ(port.getSerialPortError(), KY_SERIAL_PORT_ERROR_OTHER);
        EXPECT_FALSE(port.hasError());
    }
}

INSTANTIATE_TEST_SUITE_P(kySerialPort, kySerialPortLine, ::testing::ValuesIn(kSerialPortLineCases),
                         kyTestSupport::RowName());

// termios names a fixed set of speeds, and 12345 is not among them.
TEST_F(kySerialPortPty, UnknownSpeedIsRefused)
{
    kySerialPort port(kyString(m_path.c_str()));
    EXPECT_FALSE(port.open(12345, 8, KY_PARITY_NONE, KY_STOPBITS_ONE, 0, 0));
    EXPECT_EQ(port.getSerialPortError(), KY_SERIAL_PORT_ERROR_OTHER);
}

TEST_F(kySerialPortPty, BytesPassBothWaysUnchanged)
{
    kySerialPort port(kyString(m_path.c_str()));
    ASSERT_TRUE(port.open(115200, 8, KY_PARITY_NONE, KY_STOPBITS_ONE, 4096, 4096));
    // Bytes that a terminal in its usual mode would change or act on: carriage return and line
    // feed, interrupt (0x03), XON (0x11) and erase (0x7f). The length 8 is given explicitly.
    const std::string sent("ab\r\n\x03\x11\x7f\xff", 8);
    deviceSends(sent);
    unsigned char got[8] = {};
    ASSERT_EQ(port.read(got, 8), 8u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(got), 8), sent);

    port.write(reinterpret_cast<const unsigned char*>(sent.data()), 8);
    port.write('!');
    // Nine bytes are the eight and the single one. Output processing would turn the line feed into
    // two bytes and break the match.
    EXPECT_EQ(deviceReceives(9), sent + "!");
    EXPECT_FALSE(port.hasSerialPortError());
}

TEST_F(kySerialPortPty, ReadEndsAfterTheGapWithWhatCame)
{
    kySerialPort port(kyString(m_path.c_str()));
    ASSERT_TRUE(port.open(9600, 8, KY_PARITY_NONE, KY_STOPBITS_ONE, 4096, 4096));
    deviceSends("xyz");
    unsigned char got[10] = {};
    // Ten bytes are asked for and three come; the pause after the third ends the read, which
    // returns the count so far and records no error.
    EXPECT_EQ(port.read(got, 10), 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(got), 3), "xyz");
    // Nothing at all: the whole read's time-out ends it.
    EXPECT_EQ(port.read(got, 2), 0u);
    EXPECT_EQ(port.read(), 0);
    EXPECT_FALSE(port.hasSerialPortError());
}

TEST_F(kySerialPortPty, LengthCountsWaitingBytesAndFlushDiscardsThem)
{
    kySerialPort port(kyString(m_path.c_str()));
    ASSERT_TRUE(port.open(9600, 8, KY_PARITY_NONE, KY_STOPBITS_ONE, 4096, 4096));
    deviceSends("12345");
    // The write on the master can return before the bytes are readable at the slave, so the count
    // is awaited and not checked once.
    ASSERT_TRUE(kyTestSupport::eventually([&] { return port.length() == 5; }));
    EXPECT_EQ(port.read(), '1');
    EXPECT_EQ(port.length(), 4u);
    port.flush();
    EXPECT_EQ(port.length(), 0u);
    EXPECT_FALSE(port.hasSerialPortError());
}

// The constructor does not open the device. Until open is called, reads give 0, writes and flush
// have no effect, and the setters return false without recording an error.
TEST(kySerialPort, BeforeOpenEverythingDoesNothing)
{
    kySerialPort port(kyString("/dev/null"));
    unsigned char got[4] = {};
    EXPECT_FALSE(port.isOpen());
    EXPECT_EQ(port.length(), 0u);
    EXPECT_EQ(port.read(got, 4), 0u);
    EXPECT_EQ(port.read(), 0);
    port.write(got, 4);
    port.write('x');
    port.flush();
    EXPECT_FALSE(port.setBufferSizes(1, 1));
    EXPECT_FALSE(port.setComParameters(9600, 8, KY_PARITY_NONE, KY_STOPBITS_ONE));
    EXPECT_FALSE(port.setComTimeout(50, 50));
    EXPECT_FALSE(port.hasSerialPortError());
    EXPECT_FALSE(port.hasError());
}

TEST(kySerialPort, MissingDeviceRecordsNotFoundOnly)
{
    kySerialPort port(kyString("/dev/kySerialPortTest-no-such-device"));
    EXPECT_FALSE(port.open(9600, 8, KY_PARITY_NONE, KY_STOPBITS_ONE, 4096, 4096));
    EXPECT_FALSE(port.isOpen());
    // The missing device is recorded as a serial port error; the general error and its text stay
    // empty.
    EXPECT_EQ(port.getSerialPortError(), KY_SERIAL_PORT_ERROR_NOT_FOUND);
    EXPECT_FALSE(port.hasError());
    EXPECT_EQ(port.getError(), kyString());
}

TEST(kySerialPort, NotATerminalIsAnOtherError)
{
    // /dev/null exists and can be opened, but it has no terminal settings, so the result is other
    // and not "not found".
    kySerialPort port(kyString("/dev/null"));
    EXPECT_FALSE(port.open(9600, 8, KY_PARITY_NONE, KY_STOPBITS_ONE, 4096, 4096));
    EXPECT_EQ(port.getSerialPortError(), KY_SERIAL_PORT_ERROR_OTHER);
}

TEST(kySerialPort, SetSerialPortErrorTakesOnlyTheSystemsError)
{
    kySerialPort port(kyString("/dev/kySerialPortTest-no-such-device"));
    port.setSerialPortError(KY_SERIAL_PORT_ERROR_ABORTED);
    EXPECT_EQ(port.getSerialPortError(), KY_SERIAL_PORT_ERROR_NONE);

    // On a fresh thread, whose last platform error is still none.
    std::thread([&port] {
        // The error is set on the same thread that then asks for it. The join below makes the
        // result visible to the checks that follow.
        kySetLastSysError(ECANCELED);
        port.setSerialPortError(KY_SERIAL_PORT_ERROR_FROM_SYSTEM);
    }).join();
    EXPECT_EQ(port.getSerialPortError(), KY_SERIAL_PORT_ERROR_ABORTED);
    // Naming an error directly neither sets one, as seen above, nor replaces the one recorded.
    port.setSerialPortError(KY_SERIAL_PORT_ERROR_OTHER);
    EXPECT_EQ(port.getSerialPortError(), KY_SERIAL_PORT_ERROR_ABORTED);
    EXPECT_TRUE(port.hasSerialPortError());

    port.clearSerialPortError();
    EXPECT_EQ(port.getSerialPortError(), KY_SERIAL_PORT_ERROR_NONE);
    EXPECT_FALSE(port.hasSerialPortError());

    EXPECT_EQ(kySerialPort::errorFromSystem(ENOENT), KY_SERIAL_PORT_ERROR_NOT_FOUND);
    EXPECT_EQ(kySerialPort::errorFromSystem(ECANCELED), KY_SERIAL_PORT_ERROR_ABORTED);
    EXPECT_EQ(kySerialPort::errorFromSystem(EIO), KY_SERIAL_PORT_ERROR_OTHER);
    EXPECT_EQ(kySerialPort::errorFromSystem(10013), KY_SERIAL_PORT_ERROR_OTHER);
}

TEST_F(kySerialPortPty, DestroyingThePortEndsAPendingRead)
{
    // Created with new because the last unref deletes the port; the ref below is the one the test
    // gives up later.
    kySerialPort* port = new kySerialPort(kyString(m_path.c_str()));
    port->ref();
    ASSERT_TRUE(port->open(9600, 8, KY_PARITY_NONE, KY_STOPBITS_ONE, 4096, 4096));
    kyTestSupport::Signal started, done;
    // Starts at 1, so that the final 0 must come from the read.
    unsigned int count = 1;
    std::thread reader([&] {
        static unsigned char buffer[100000];
        started.raise();
        // 10 ms per byte: this read would wait for 1,000 s.
        count = port->read(buffer, sizeof(buffer));
        done.raise();
    });
    ASSERT_TRUE(started.waitFor());
    // started is raised just before the call to read, so it does not show that the read is already
    // waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // let the read block
    // Drops the test's reference while the reader is inside read; the destructor has to wake it
    // and let it return 0.
    port->unref();
    EXPECT_TRUE(done.waitFor());
    // The thread uses count, port and the signals by reference, so it must end before count is
    // checked and the locals go.
    reader.join();
    EXPECT_EQ(count, 0u);
}

TEST_F(kySerialPortPty, OpenOnAnOpenPortClosesTheOldDevice)
{
    kySerialPort port(kyString(m_path.c_str()));
    ASSERT_TRUE(port.open(9600, 8, KY_PARITY_NONE, KY_STOPBITS_ONE, 4096, 4096));
    // Counted with the port already open. If the second open kept the old descriptor, the count
    // would be one higher.
    const unsigned int descriptors = kySerialPortOpenDescriptors();
    ASSERT_TRUE(port.open(9600, 8, KY_PARITY_NONE, KY_STOPBITS_ONE, 4096, 4096));
    EXPECT_EQ(kySerialPortOpenDescriptors(), descriptors);
    deviceSends("q");
    EXPECT_EQ(port.read(), 'q');
}

} // namespace
