/*
 * Implements a byte stream over a serial device by passing the adapter's block hooks on to the
 * platform's serial calls. A successful open stores the device handle in m_port, and reading,
 * writing, length and flush test that handle before they touch the device. A read registers itself
 * in m_readers under the gate's lock but waits for bytes outside it, which lets closePort come in
 * from another thread, abort the read and wait for it to leave. Failing platform calls end in
 * recordSystemError, which keeps the mapped error for the caller.
 */
#include "kySerialPort.h"

#include "kyError.h"
#include "platform/kyPlatformSerial.h"

#include <cerrno>

KY_DEFINE_TYPE(kySerialPort, kySerializeAdapter);

namespace {

/// Longest single wait of closePort for a reader to leave; the abort wakes
/// it at once, the time-out only guards against a lost wake-up.
const unsigned int SERIAL_PORT_CLOSE_WAIT_MS = 100;

} // namespace

kySerialPort::kySerialPort(const kyString& name)
    : kySerializeAdapter(name), m_port(nullptr), m_serialPortError(KY_SERIAL_PORT_ERROR_NONE), m_readerGate(),
      m_readers(0)
{
}

kySerialPort::~kySerialPort()
{
    // Has to run in this body: the gate that closePort waits on is a member and is destroyed right
    // after it.
    closePort();
}

kySerialPortError kySerialPort::errorFromSystem(int code)
{
    switch (code) {
    case ENOENT: return KY_SERIAL_PORT_ERROR_NOT_FOUND;
    case ECANCELED: return KY_SERIAL_PORT_ERROR_ABORTED;
    default: return KY_SERIAL_PORT_ERROR_OTHER;
    }
}

void kySerialPort::recordSystemError(int code)
{
    // The system's last error tells the same, for setSerialPortError.
    kySetLastSysError(code);
    m_serialPortError = errorFromSystem(code);
}

void kySerialPort::setSerialPortError(kySerialPortError error)
{
    if (error == KY_SERIAL_PORT_ERROR_FROM_SYSTEM)
        m_serialPortError = errorFromSystem(kyGetLastSysError());
}

void kySerialPort::closePort()
{
    m_readerGate.waitLock();
    kyPlatformSerialPort* port = m_port;
    if (port) {
        // Readers see no port from now on; one inside a read is aborted and
        // leaves, and only then does the device go.
        m_port = nullptr;
        // Comes before the wait, which would otherwise last until the pending read ran into its
        // own time-outs.
        kyPlatformSerialAbort(port);
        // The count is tested again after each wait, so a time-out or an early wake-up only
        // repeats the loop.
        while (m_readers != 0)
            m_readerGate.waitAndLock(SERIAL_PORT_CLOSE_WAIT_MS, true);
        kyPlatformSerialClose(port);
    }
    m_readerGate.unLock();
}

bool kySerialPort::open(unsigned int baudRate, unsigned char byteSize, kyParity parity, kyStopBits stopBits,
                        unsigned int inQueueSize, unsigned int outQueueSize)
{
    // Without this, the assignment to m_port below would lose the handle of a device that is still
    // open. With no port it does nothing.
    closePort();
    int error = 0;
    kyPlatformSerialPort* port = kyPlatformSerialOpen(getName().getString(), error);
    if (!port) {
        recordSystemError(error);
        return false;
    }
    m_readerGate.waitLock();
    m_port = port;
    m_readerGate.unLock();
    // The steps stop at the first failure, but m_port is already set, so isOpen can be true after
    // open returned false.
    return setBufferSizes(inQueueSize, outQueueSize) && setComParameters(baudRate, byteSize, parity, stopBits) &&
           setComTimeout(50, 50);
}

bool kySerialPort::setBufferSizes(unsigned int, unsigned int)
{
    return m_port != nullptr;
}

bool kySerialPort::setComParameters(unsigned int baudRate, unsigned char byteSize, kyParity parity,
                                    kyStopBits stopBits)
{
    if (!m_port)
        return false;
    const int error = kyPlatformSerialSetLine(m_port, baudRate, byteSize, parity, stopBits);
    if (error != 0) {
        recordSystemError(error);
        return false;
    }
    return true;
}

bool kySerialPort::setComTimeout(unsigned int readTimeout, unsigned int writeTimeout)
{
    if (!m_port)
        return false;
    // Starts from the current values and replaces the five below. With open's 50, a read of 20
    // bytes is bounded by 20 * 10 + 50 = 250 ms.
    kyPlatformSerialTimeouts timeouts = kyPlatformSerialGetTimeouts(m_port);
    timeouts.readInterval = readTimeout;
    timeouts.readPerByte = 10;
    timeouts.readConstant = readTimeout;
    timeouts.writePerByte = 10;
    timeouts.writeConstant = writeTimeout;
    kyPlatformSerialSetTimeouts(m_port, timeouts);
    return true;
}

unsigned int kySerialPort::read_imp(unsigned char* data, unsigned int len)
{
    if (len == 0)
        return 0;
    // Taking the handle and counting the reader under one lock keeps the local copy valid:
    // closePort may null m_port meanwhile, but closes the device only once the count is 0.
    m_readerGate.waitLock();
    kyPlatformSerialPort* port = m_port;
    if (port)
        ++m_readers;
    m_readerGate.unLock();
    if (!port)
        return 0;

    unsigned int count = 0;
    unsigned char skipped[256];
    int error = 0;
    if (data) {
        error = kyPlatformSerialRead(port, data, len, count);
    } else {
        // Skipping: read into a scratch buffer piece by piece.
        while (count < len && error == 0) {
            // A skip of 600 bytes asks for 256, 256 and then 88.
            const unsigned int want = len - count < sizeof(skipped) ? len - count : sizeof(skipped);
            unsigned int got = 0;
            error = kyPlatformSerialRead(port, skipped, want, got);
            count += got;
            // A short piece means the time-outs passed or the read failed; going on would wait
            // through them again.
            if (got < want)
                break;
        }
    }
    // Recorded while this reader still counts, because once m_readers drops a waiting closePort
    // may go on and the object may be destroyed.
    if (error != 0)
        recordSystemError(error);

    m_readerGate.waitLock();
    --m_readers;
    // Fired under the lock: closePort cannot free the gate before this
    // reader has let go of it.
    if (m_readers == 0)
        m_readerGate.fire();
    m_readerGate.unLock();
    return count;
}

unsigned char kySerialPort::read_imp()
{
    unsigned char value = 0;
    // A received zero byte and no byte at all both give 0; the block read tells them apart by its
    // count.
    return read_imp(&value, 1) == 1 ? value : 0;
}

void kySerialPort::write_imp(const unsigned char* data, unsigned int len)
{
    // Writers are not counted in m_readers, so closePort does not wait for them; a write must not
    // overlap with closing.
    if (!m_port || !data || len == 0)
        return;
    unsigned int count = 0;
    const int error = kyPlatformSerialWrite(m_port, data, len, count);
    if (error != 0)
        recordSystemError(error);
}

void kySerialPort::write_imp(unsigned char value)
{
    write_imp(&value, 1);
}

unsigned int kySerialPort::length_imp()
{
    if (!m_port)
        return 0;
    unsigned int count = 0;
    const int error = kyPlatformSerialPending(m_port, count);
    if (error != 0) {
        recordSystemError(error);
        // After a failure, length() reports just the pushed-back bytes.
        return 0;
    }
    return count;
}

void kySerialPort::flush()
{
    // Without a port this returns before the base flush, so pushed-back bytes stay readable.
    if (!m_port)
        return;
    // Bytes pushed back were received and not read as well.
    kySerializeAdapter::flush();
    const int error = kyPlatformSerialPurge(m_port);
    if (error != 0)
        recordSystemError(error);
}
