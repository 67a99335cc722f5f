#ifndef KYSERIALPORT_H
#define KYSERIALPORT_H

#include "kyEvent.h"
#include "kySerializeAdapter.h"

struct kyPlatformSerialPort;

/// The last error a serial port recorded.
enum kySerialPortError : unsigned int {
    KY_SERIAL_PORT_ERROR_NONE = 0,
    /// Only as an argument of setSerialPortError: take the system's last error.
    KY_SERIAL_PORT_ERROR_FROM_SYSTEM = 1,
    /// No such port (the system reported "file not found").
    KY_SERIAL_PORT_ERROR_NOT_FOUND = 2,
    /// The system reported invalid data.
    KY_SERIAL_PORT_ERROR_INVALID_DATA = 3,
    /// The operation was aborted: a read ended by the port's destruction.
    KY_SERIAL_PORT_ERROR_ABORTED = 4,
    /// Any other system error.
    KY_SERIAL_PORT_ERROR_OTHER = 8,
};

/// Parity of a serial line.
enum kyParity : unsigned int {
    KY_PARITY_NONE = 0,
    KY_PARITY_ODD = 1,
    KY_PARITY_EVEN = 2,
    KY_PARITY_MARK = 3,
    KY_PARITY_SPACE = 4,
};

/// Stop bits of a serial line.
enum kyStopBits : unsigned int {
    KY_STOPBITS_ONE = 0,
    KY_STOPBITS_ONE_AND_HALF = 1,
    KY_STOPBITS_TWO = 2,
};

/// A serialize adapter over a serial port, so that devices on a serial line
/// are read and written like files and sockets. It is made with the port's
/// device name (a path such as "/dev/ttyS0"), opened with the line settings,
/// and then read and written; it is not reachable through URLs.
///
/// Reads are synchronous and bounded by time-outs: with the ones open sets, a
/// read returns once 50 ms pass without a further byte after the first, or
/// at the latest after 10 ms per byte asked for plus 50 ms, with what came.
/// Writes may take up to 10 ms per byte plus 50 ms.
///
/// Failures are recorded only as the serial port error: the adapter's error
/// text is never set, so hasError stays false. Before open (and after a
/// failed one) reads return 0, length is 0, and writes and flush do nothing,
/// all without recording anything.
///
/// One thread at a time reads and writes, except that destroying the port
/// ends a read pending on another thread (it returns 0 and records
/// KY_SERIAL_PORT_ERROR_ABORTED), and the destructor waits until that read
/// has left before the port goes.
class KYBASE_EXPORT kySerialPort : public kySerializeAdapter
{
    KY_DECLARE_TYPE()

public:
    /// A closed port for the device name; error 0. Nothing is opened.
    explicit kySerialPort(const kyString& name);
    /// Ends a pending read, waits until it has left, closes the port.
    ~kySerialPort() override;

    /// Opens the device named by the adapter's name for reading and writing
    /// (closing a device the port had open first), then sets the queue sizes,
    /// the line and the time-outs (50, 50). False as soon as a step fails
    /// (the error recorded; the device stays open after a failed setting).
    bool open(unsigned int baudRate, unsigned char byteSize, kyParity parity, kyStopBits stopBits,
              unsigned int inQueueSize, unsigned int outQueueSize);
    /// Driver queue sizes: accepted and ignored (the system sizes its queues itself).
    bool setBufferSizes(unsigned int inQueueSize, unsigned int outQueueSize);
    /// Sets speed, data bits (5 to 8), parity and stop bits; leaves the other
    /// settings. One and a half stop bits exist only with 5 data bits.
    bool setComParameters(unsigned int baudRate, unsigned char byteSize, kyParity parity, kyStopBits stopBits);
    /// Read: gap between bytes readTimeout ms, whole read 10 ms per byte +
    /// readTimeout; write: 10 ms per byte + writeTimeout.
    bool setComTimeout(unsigned int readTimeout, unsigned int writeTimeout);
    /// The setters above return false without recording anything while the
    /// port is not open, record the error and return false when the device
    /// refuses, and return true otherwise.

    /// Whether a device is open.
    bool isOpen() const { return m_port != nullptr; }

    kySerialPortError getSerialPortError() const { return m_serialPortError; }
    bool hasSerialPortError() const { return m_serialPortError != KY_SERIAL_PORT_ERROR_NONE; }
    void clearSerialPortError() { m_serialPortError = KY_SERIAL_PORT_ERROR_NONE; }
    /// With KY_SERIAL_PORT_ERROR_FROM_SYSTEM records the system's last error
    /// (kyGetLastSysError: "not found" 2, "invalid data" 3, "aborted" 4,
    /// anything else 8); any other value leaves the recorded error unchanged.
    void setSerialPortError(kySerialPortError error);
    /// The serial port error for a system error code as kyGetLastSysError
    /// gives them (errno values, or platform codes above 10000).
    static kySerialPortError errorFromSystem(int code);

    /// Discards what was received and not read and what was written and not
    /// yet sent (it does not wait for output to go out); failures are recorded.
    void flush() override;

private:
    kySerialPort(const kySerialPort&) = delete;
    kySerialPort& operator=(const kySerialPort&) = delete;

    /// The count read, fewer than len when the time-outs pass; on failure
    /// the error is recorded and what came before it is kept.
    unsigned int read_imp(unsigned char* data, unsigned int len) override;
    /// A one-byte read: the byte, or 0 when none came.
    unsigned char read_imp() override;
    /// Records the error when the device fails or takes fewer than len bytes.
    void write_imp(const unsigned char* data, unsigned int len) override;
    void write_imp(unsigned char value) override;
    /// The bytes received and not yet read.
    unsigned int length_imp() override;

    /// Ends a pending read, waits until it has left and closes the device.
    void closePort();
    void recordSystemError(int code);

    kyPlatformSerialPort* m_port;
    kySerialPortError m_serialPortError;
    /// Its lock guards m_port and m_readers; fired when the last reader leaves.
    kyEvent m_readerGate;
    /// Threads inside a read.
    unsigned int m_readers;
};

#endif
