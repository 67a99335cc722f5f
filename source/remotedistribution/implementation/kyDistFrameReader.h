#ifndef KYDISTFRAMEREADER_H
#define KYDISTFRAMEREADER_H

// What the transports share: the sender and level of their messages, the
// 8-byte frame of the stream transports (TCP and pipe) and the reader that
// turns a byte stream back into frames:
//
//     offset  size    field
//      0      4       magic, most significant byte first
//      4      4       payload length, most significant byte first
//      8      length  payload
//
// A frame longer than the caller's buffer is handed out over several calls:
// the first returns the buffer's length, the rest waits in the remainder and
// the next calls copy it out without reading the stream. The length is
// checked against a limit before anything is allocated for it; a wrong magic
// or a length above the limit makes the frame faulty, and the transport then
// drops the connection (the bytes behind a bad header cannot be trusted to
// start the next header).

#include "kyHostAddress.h"
#include "kyMessage.h"
#include "kyString.h"

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

namespace kyDistFrame {

constexpr unsigned int HEADER_SIZE = 8;
constexpr unsigned int TCP_MAGIC = 0xBABBE1A0u;
constexpr unsigned int PIPE_MAGIC = 0x6A9919A0u;
/// The longest payload taken by default; the channel sends at most 2,048.
constexpr unsigned int DEFAULT_MAX_FRAME_LENGTH = 64u * 1024u;
/// The step of the waits inside a frame and of the transports' threads, in
/// milliseconds.
constexpr unsigned int WAIT_STEP_MS = 10;
/// The level of the transports' debug messages (debug, internal).
constexpr kyMessageLevel DEBUG_LEVEL = static_cast<kyMessageLevel>(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL);

/// The sender of the transports' messages.
inline const kyString& sender()
{
    static const kyString name("TolvaneDistribution");
    return name;
}

/// The header's two numbers, most significant byte first (put byte by
/// byte: the compiler makes each a swap and a store, where the network
/// order's swap is a call into the base library).
inline void writeHeader(unsigned char* header, unsigned int magic, unsigned int length)
{
    const unsigned int fields[2] = {magic, length};
    for (unsigned int i = 0; i < 2; ++i) {
        header[4 * i] = static_cast<unsigned char>(fields[i] >> 24);
        header[4 * i + 1] = static_cast<unsigned char>(fields[i] >> 16);
        header[4 * i + 2] = static_cast<unsigned char>(fields[i] >> 8);
        header[4 * i + 3] = static_cast<unsigned char>(fields[i]);
    }
}

inline void readHeader(const unsigned char* header, unsigned int& magic, unsigned int& length)
{
    unsigned int fields[2];
    std::memcpy(fields, header, HEADER_SIZE);
    magic = kySwapNetworkBytesL(fields[0]);
    length = kySwapNetworkBytesL(fields[1]);
}

/// What a source answers besides a byte count.
enum Status : int
{
    NOTHING = 0,
    /// The peer closed the stream.
    CLOSED = -1,
    /// The stream reported a failure.
    FAILED = -2,
    /// A wrong magic or a length above the limit.
    FAULTY = -3
};

/// The stream under a reader.
class Source
{
public:
    /// Waits up to milliseconds for bytes: 1 when some are pending, NOTHING
    /// when none came in time, CLOSED or FAILED.
    virtual int waitForBytes(unsigned int milliseconds) = 0;
    /// Reads up to size pending bytes: the count, NOTHING when none moved
    /// (the reader tries again), CLOSED or FAILED.
    virtual int readBytes(unsigned char* buffer, unsigned int size) = 0;

protected:
    ~Source() = default;
};

class Reader
{
public:
    explicit Reader(unsigned int magic) : m_magic(magic) {}

    void setMaxFrameLength(unsigned int length) { m_maxFrameLength = length; }
    unsigned int getMaxFrameLength() const { return m_maxFrameLength; }
    /// Forgets the rest of a frame (a new connection starts clean).
    void clear()
    {
        m_position = 0;
        m_remaining = 0;
    }
    bool hasRemainder() const { return m_remaining > 0; }

    /// One frame, or the next part of one: the count placed in buffer
    /// (0 for an empty frame or when no frame began within timeout
    /// milliseconds), or a negative Status. Once a header has begun, the
    /// reader waits for the rest of the frame.
    int receive(Source& source, unsigned char* buffer, unsigned int length, unsigned int timeoutMs)
    {
        if (m_remaining > 0) {
            const unsigned int count = std::min(m_remaining, length);
            if (count > 0)
                std::memcpy(buffer, m_remainder.data() + m_position, count);
            m_position += count;
            m_remaining -= count;
            return static_cast<int>(count);
        }
        unsigned char header[HEADER_SIZE];
        const int first = source.waitForBytes(timeoutMs);
        if (first <= 0)
            return first;
        // Once a header has begun, the rest of the frame is waited for.
        const int headerStatus = readFully(source, header, HEADER_SIZE);
        if (headerStatus < 0)
            return headerStatus;
        unsigned int magic = 0;
        unsigned int frameLength = 0;
        readHeader(header, magic, frameLength);
        if (magic != m_magic || frameLength > m_maxFrameLength)
            return FAULTY;
        const unsigned int direct = std::min(frameLength, length);
        const int status = readFully(source, buffer, direct);
        if (status < 0)
            return status;
        if (frameLength == direct)
            return static_cast<int>(frameLength);
        const unsigned int rest = frameLength - direct;
        if (m_remainder.size() < rest)
            m_remainder.resize(rest);
        const int restStatus = readFully(source, m_remainder.data(), rest);
        if (restStatus < 0)
            return restStatus;
        m_position = 0;
        m_remaining = rest;
        return static_cast<int>(length);
    }

private:
    static int readFully(Source& source, unsigned char* buffer, unsigned int size)
    {
        unsigned int got = 0;
        while (got < size) {
            const int ready = source.waitForBytes(WAIT_STEP_MS);
            if (ready == NOTHING)
                continue;
            if (ready < 0)
                return ready;
            const int read = source.readBytes(buffer + got, size - got);
            if (read < 0)
                return read;
            if (read == 0)
                std::this_thread::yield();
            got += static_cast<unsigned int>(read);
        }
        return 0;
    }

    unsigned int m_magic;
    unsigned int m_maxFrameLength = DEFAULT_MAX_FRAME_LENGTH;
    /// Grows to the longest rest so far, never shrinks.
    std::vector<unsigned char> m_remainder;
    unsigned int m_position = 0;
    unsigned int m_remaining = 0;
};

} // namespace kyDistFrame

#endif
