#ifndef KYPLATFORMSERIAL_H
#define KYPLATFORMSERIAL_H

/// Serial lines under kySerialPort: a terminal device opened by path for
/// reading and writing as a raw line (no echo, no line editing, no character
/// translation, eight-bit clean), synchronous reads and writes bounded by
/// time-outs, and an abort that ends a pending read from another thread.
/// Every function that can fail returns 0 on success or the errno value of
/// the failing call; an aborted read returns ECANCELED.

struct kyPlatformSerialPort;

/// Time-outs in milliseconds, kept per port. Reads: once a byte has come, a
/// gap of readInterval without the next one ends the read (0: no gap limit);
/// the whole read may take readPerByte times the bytes asked for plus
/// readConstant (both 0: no limit); readInterval of all bits set with both
/// totals 0 returns at once with what is there. Writes: writePerByte times
/// the bytes plus writeConstant (both 0: no limit).
struct kyPlatformSerialTimeouts
{
    unsigned int readInterval;
    unsigned int readPerByte;
    unsigned int readConstant;
    unsigned int writePerByte;
    unsigned int writeConstant;
};

/// Opens the device (not as the controlling terminal) and makes it a raw
/// line; the time-outs start at 0. Null on failure, with the errno in error.
kyPlatformSerialPort* kyPlatformSerialOpen(const char* path, int& error);
/// Ends every pending and later read (they return ECANCELED). Callable
/// from any thread while another one reads.
void kyPlatformSerialAbort(kyPlatformSerialPort* port);
/// Closes the device and frees the port; no read may be pending any more.
void kyPlatformSerialClose(kyPlatformSerialPort* port);

/// The control-mode bits of the line for a character size of 5 to 8 bits,
/// a parity (0 none, 1 odd, 2 even, 3 mark, 4 space) and stop bits (0 one,
/// 1 one and a half, 2 two) merged into cflag; false when the combination
/// does not exist (one and a half stop bits exist only with 5 data bits,
/// where the two-stop-bits setting gives them).
bool kyPlatformSerialLineFlags(unsigned int byteSize, unsigned int parity, unsigned int stopBits,
                               unsigned int& cflag);
/// Sets speed, character size, parity and stop bits and leaves the rest;
/// EINVAL for a speed or combination the line does not have.
int kyPlatformSerialSetLine(kyPlatformSerialPort* port, unsigned int baudRate, unsigned int byteSize,
                            unsigned int parity, unsigned int stopBits);

void kyPlatformSerialSetTimeouts(kyPlatformSerialPort* port, const kyPlatformSerialTimeouts& timeouts);
kyPlatformSerialTimeouts kyPlatformSerialGetTimeouts(const kyPlatformSerialPort* port);

/// Reads up to len bytes within the time-outs; count receives the bytes
/// stored, also when an error ends the read.
int kyPlatformSerialRead(kyPlatformSerialPort* port, unsigned char* data, unsigned int len, unsigned int& count);
/// Writes len bytes within the write time-out; count receives the bytes
/// written (fewer when the time-out passed or an error ended the write).
int kyPlatformSerialWrite(kyPlatformSerialPort* port, const unsigned char* data, unsigned int len,
                          unsigned int& count);
/// The bytes received and not yet read.
int kyPlatformSerialPending(kyPlatformSerialPort* port, unsigned int& count);
/// Discards what was received and not read and what was written and not sent.
int kyPlatformSerialPurge(kyPlatformSerialPort* port);

#endif
