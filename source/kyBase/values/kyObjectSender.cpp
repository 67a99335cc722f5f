/*
 * Packs one object per call into a framed, checksummed message and writes it to an output adapter.
 * The object runs through a compressing encoder into a memory queue, because the head in front of
 * the payload needs its length and checksum first. Head and payload are then joined in one buffer.
 * Queue, encoder and buffer are reused from call to call.
 */
#include "kyObjectSender.h"

#include "implementation/kyObjectEndpointRecord.h"
#include "kyCompress.h"
#include "kyObject.h"
#include "kySerializeAdapter.h"
#include "kySerializeAdapterCompress.h"
#include "kySerializeAdapterQueue.h"

#include <cstring>

namespace {

constexpr unsigned int SENDER_PAYLOAD_CHUNK = 100;
/// Start mark, checksum, length and end mark.
constexpr unsigned int FRAME_FIXED_BYTES = 8 + 8 + 4 + 8;

// Returns the position after the written bytes, so calls can be chained. The value 0x0102 in 4
// bytes becomes 00 00 01 02.
unsigned char* putBigEndian(unsigned char* out, unsigned long long value, unsigned int bytes)
{
    for (unsigned int i = 0; i < bytes; ++i)
        out[i] = static_cast<unsigned char>(value >> (8 * (bytes - 1 - i)));
    return out + bytes;
}

} // namespace

kyObjectSender::kyObjectSender(const kyString& name, kySerializeAdapter* adapter)
    : m_output(adapter), m_payload(new kySerializeAdapterQueue(KY_QUEUE_FIFO, SENDER_PAYLOAD_CHUNK)), m_encoder(),
      m_name(name), m_url(), m_frame()
{
    m_encoder = new kySerializeAdapterCompress(m_payload.get());
    if (adapter)
        m_url = adapter->getURL();
}

kyObjectSender::~kyObjectSender() = default;

bool kyObjectSender::openURL(const kyString& url)
{
    m_url = url;
    m_output = kySerializeAdapter::getURLAdapter(url, KY_SERIALIZE_OUTPUT, 0, kyString(), nullptr, nullptr);
    return m_output.valid();
}

// The receiver recomputes this sum with the same function, so both sides must change together. For
// 20 bytes, two groups are summed and bytes 16 to 19 are left out; below 8 bytes the sum is 0.
unsigned long long kyObjectSender::frameChecksum(const unsigned char* data, unsigned int length)
{
    unsigned long long sum = 0;
    const unsigned int groups = length / 8;
    for (unsigned int g = 0; g < groups; ++g) {
        const unsigned char* p = data + 8ull * g;
        unsigned long long value = 0;
        for (unsigned int i = 8; i-- > 0;)
            value = (value << 8) | p[i];
        sum += value;
    }
    return sum;
}

bool kyObjectSender::sendObject(kyObject* object)
{
    if (!object || !m_output.valid())
        return false;
    // A new object stream for every frame: the payload's identifiers start at 0.
    m_payload->clear();
    m_encoder->clearSharedRefs();
    try {
        kyObject::writeObject(object, m_encoder.get(), 0, kyString(), true);
        // What the encoder still holds has to reach m_payload before its length is taken.
        m_encoder->flush();
    } catch (...) {
        // Bytes of the failed object must not lead the next frame.
        m_encoder = new kySerializeAdapterCompress(m_payload.get());
        // Cleared after the encoder is replaced, so anything the old one might write while going
        // away is discarded too.
        m_payload->clear();
        throw;
    }
    const unsigned int length = m_payload->length();
    // Points into the queue, which must stay untouched until the copy below is done.
    const unsigned char* payload = m_payload->getAddress();

    // The whole frame in one write, so that a datagram transport carries it whole.
    const unsigned long long size = FRAME_FIXED_BYTES + m_name.length() + 1ull + length;
    // setSize and write take 32-bit sizes. A 3-character name and 100 payload bytes give 28 + 3 +
    // 1 + 100 = 132.
    if (size > 0xFFFFFFFFull)
        return false;
    m_frame.setSize(static_cast<unsigned int>(size));
    unsigned char* out = m_frame.getData();
    out = putBigEndian(out, KY_OBJECT_FRAME_START_MARK, 8);
    std::memcpy(out, m_name.getString(), m_name.length());
    out += m_name.length();
    *out++ = 0;
    out = putBigEndian(out, frameChecksum(payload, length), 8);
    out = putBigEndian(out, length, 4);
    out = putBigEndian(out, KY_OBJECT_FRAME_END_MARK, 8);
    if (length)
        std::memcpy(out, payload, length);
    m_output->write(m_frame.getData(), static_cast<unsigned int>(size));
    m_payload->clear();
    return true;
}

void kyObjectSender::write(kySerializeAdapter* adapter)
{
    kyObjectEndpointWrite(adapter, m_name, m_url);
}

void kyObjectSender::read(kySerializeAdapter* adapter)
{
    kyObjectEndpointRead(adapter, m_name, m_url);
    // The result is not passed on; after a failed open, sendObject returns false.
    openURL(m_url);
}

unsigned int kyObjectSender::getDataSize(kySerializeAdapter* /*adapter*/) const
{
    return kyObjectEndpointSize(m_name, m_url);
}
