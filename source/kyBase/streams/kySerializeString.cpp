/*
 * Converts texts to and from their byte form on a kySerializeAdapter, as UTF-8 bytes with an
 * optional terminator byte or as UTF-16 units with a terminator unit, and sends formatted text
 * straight to an adapter. In both string types, write and pushBack emit the layout that read
 * consumes, and getDataSize has to agree with it. The 16-bit output paths share wideBytes, which
 * leaves room at the end for the caller's terminator. The narrow read collects on the stack and
 * then in a pooled buffer, while the wide read reuses one buffer per thread.
 */
#include "kySerializeString.h"

#include "kyArray.h"
#include "kySerializeBinary.h"
#include "kyThreadData.h"

#include <optional>

KY_DEFINE_TYPE(kySerializeAdapterProgressInfo, kyReference);

namespace {

/// Scratch of the 16-bit reader, one per thread.
kyDynamicArray<char16_t>& wideReadBuffer()
{
    static kyThreadData<kyDynamicArray<char16_t>> buffers;
    return buffers.getData();
}

/// UTF-16 units of text in the chosen byte order, without terminator, into bytes.
void wideBytes(const kyString& text, bool bigEndian, kyArray<unsigned char>& bytes, unsigned int extra)
{
    const unsigned short units = text.getWideStringLength();
    // The additional unit leaves room for a closing zero and gives &wide[0] an element to point at
    // when the text is empty.
    kyArray<char16_t> wide(units + 1u);
    text.getWideString(&wide[0], 1);
    // The extra bytes are left for the caller to fill: "abc" with extra 2 gives 8 bytes, of which
    // the loop sets 0 to 5.
    bytes.setSize(units * 2u + extra);
    for (unsigned int i = 0; i < units; ++i) {
        const char16_t u = wide[i];
        bytes[2 * i + (bigEndian ? 1 : 0)] = static_cast<unsigned char>(u & 0xFF);
        bytes[2 * i + (bigEndian ? 0 : 1)] = static_cast<unsigned char>(u >> 8);
    }
}

} // namespace

// --- kyCacheSerializeString -----------------------------------------------------

void kyCacheSerializeString::onInitItem(kyDynamicArray<unsigned char>& buffer) { buffer.setSize(0); }

// --- kySerializeString ----------------------------------------------------------

kySerializeString::kySerializeString(unsigned char terminator)
    : m_string(), m_terminator(terminator), m_useTerminator(true)
{
}

kySerializeString::kySerializeString(const kyString& text, unsigned char terminator)
    : m_string(text), m_terminator(terminator), m_useTerminator(true)
{
}

const kyString& kySerializeString::operator=(const kyString& text)
{
    // Replaces the text alone; the terminator and its use flag keep their values.
    m_string = text;
    return m_string;
}

void kySerializeString::format(const kyString& format, KY_ARGUMENTS_16_DEF)
{
    m_string.format(format, KY_ARGUMENTS_16_PASS);
}

bool kySerializeString::createUnique(unsigned short id)
{
    // makeUnique treats an empty text as a request for the table's text, so the old text has to go
    // first. It is lost even if makeUnique then returns false.
    m_string.clear();
    return m_string.makeUnique(id);
}

void kySerializeString::write(kySerializeAdapter* adapter)
{
    // The bytes go out unescaped, so a text containing the terminator byte reads back only up to
    // that byte.
    adapter->write(reinterpret_cast<const unsigned char*>(m_string.getString()), m_string.length());
    if (m_useTerminator)
        adapter->write(m_terminator);
}

void kySerializeString::read(kySerializeAdapter* adapter)
{
    // The usual short text is collected on the stack; only a longer one
    // moves on into a pooled buffer, whose pool takes a process-wide lock.
    constexpr unsigned int LOCAL_SIZE = 256;
    unsigned char local[LOCAL_SIZE];
    std::optional<kyCacheSerializeString> cache;
    kyDynamicArray<unsigned char>* buffer = nullptr;
    unsigned int count = 0;
    // Running out of data ends the text just as a terminator does, without setting an error.
    while (adapter->hasData(1)) {
        const unsigned char b = adapter->read();
        if (m_useTerminator && b == m_terminator)
            break;
        // Tested after the terminator, so a text of exactly MAX_LENGTH bytes followed by its
        // terminator is still read whole and without error.
        if (count == kyString::MAX_LENGTH) {
            // A text holds no more: the rest stays on the stream.
            adapter->pushBack(b);
            adapter->setError("Text longer than 65535 bytes in kySerializeString");
            break;
        }
        if (count < LOCAL_SIZE) {
            local[count++] = b;
            continue;
        }
        // Reached first with count 256, on the 257th byte: the 256 collected bytes are copied
        // over, and this byte then lands at index 256. The optional keeps the pooled buffer held
        // until the function returns.
        if (!buffer) {
            buffer = &cache.emplace().getData();
            for (unsigned int k = 0; k < LOCAL_SIZE; ++k)
                (*buffer)[k] = local[k];
        }
        (*buffer)[count++] = b;
    }
    // Neither buffer gets a closing zero, so the text is built from pointer and count. The limit
    // in the loop keeps count within unsigned short.
    if (count == 0)
        m_string.clear();
    else
        m_string = kyString(reinterpret_cast<const char*>(buffer ? &(*buffer)[0] : local),
                            static_cast<unsigned short>(count));
}

void kySerializeString::pushBack(kySerializeAdapter* adapter)
{
    // What is pushed back last is read first, so the terminator goes before the text: for "abc"
    // the next reads give 61 62 63 00.
    if (m_useTerminator)
        adapter->pushBack(m_terminator);
    adapter->pushBack(reinterpret_cast<const unsigned char*>(m_string.getString()), m_string.length());
}

unsigned int kySerializeString::getDataSize(kySerializeAdapter* adapter) const
{
    (void)adapter;
    return m_string.length() + (m_useTerminator ? 1u : 0u);
}

// --- kySerializeStringWide ------------------------------------------------------

kySerializeStringWide::kySerializeStringWide(unsigned short terminator, bool bigEndian)
    : m_string(), m_terminator(terminator), m_bigEndian(bigEndian)
{
}

const kyString& kySerializeStringWide::operator=(const kyString& text)
{
    m_string = text;
    return m_string;
}

void kySerializeStringWide::format(const kyString& format, KY_ARGUMENTS_16_DEF)
{
    m_string.format(format, KY_ARGUMENTS_16_PASS);
}

bool kySerializeStringWide::createUnique(unsigned short id)
{
    m_string.clear();
    return m_string.makeUnique(id);
}

void kySerializeStringWide::write(kySerializeAdapter* adapter)
{
    kyArray<unsigned char> bytes;
    wideBytes(m_string, m_bigEndian, bytes, 2);
    // Index of the terminator's two bytes, placed in the same byte order as the text: for "abc"
    // the size is 8 and end is 6.
    const unsigned int end = bytes.getSize() - 2;
    bytes[end + (m_bigEndian ? 1 : 0)] = static_cast<unsigned char>(m_terminator & 0xFF);
    bytes[end + (m_bigEndian ? 0 : 1)] = static_cast<unsigned char>(m_terminator >> 8);
    adapter->write(&bytes[0], bytes.getSize());
}

void kySerializeStringWide::read(kySerializeAdapter* adapter)
{
    kyDynamicArray<char16_t>& buffer = wideReadBuffer();
    // The buffer still holds the units of this thread's previous wide read.
    buffer.setSize(0);
    kySerializeBinary<char16_t> unit(m_bigEndian);
    unsigned int count = 0;
    // Asks for one byte rather than two, so that an odd last byte reaches unit.read and fails
    // there instead of being silently left behind.
    while (adapter->hasData(1)) {
        unit.read(adapter);
        if (unit.m_value == m_terminator)
            break;
        buffer[count++] = unit.m_value;
    }
    // The kyString constructor below gets no length and depends on this zero. It also gives
    // &buffer[0] an element when no unit was read, which yields an empty text.
    buffer[count] = 0;
    m_string = kyString(&buffer[0]);
}

void kySerializeStringWide::pushBack(kySerializeAdapter* adapter)
{
    kyArray<unsigned char> bytes;
    wideBytes(m_string, m_bigEndian, bytes, 2);
    const unsigned int end = bytes.getSize() - 2;
    bytes[end + (m_bigEndian ? 1 : 0)] = static_cast<unsigned char>(m_terminator & 0xFF);
    bytes[end + (m_bigEndian ? 0 : 1)] = static_cast<unsigned char>(m_terminator >> 8);
    // Last byte first: the next read meets the units in stream order.
    adapter->pushBack(&bytes[0], bytes.getSize());
}

unsigned int kySerializeStringWide::getDataSize(kySerializeAdapter* adapter) const
{
    (void)adapter;
    // Must match the size write builds through wideBytes: "abc" gives 2 * 3 + 2 = 8. It counts
    // UTF-16 units, not the UTF-8 bytes that length() reports.
    return 2u * static_cast<unsigned short>(m_string.getWideStringLength()) + 2u;
}

// --- kyWriteAdapterStringUtils --------------------------------------------------

void kyWriteAdapterStringUtils::writeAdapterString(kySerializeAdapter* adapter, const char* format,
                                                   KY_ARGUMENTS_16_DEF)
{
    const kyString text = kyString::formatString(kyString(format), KY_ARGUMENTS_16_PASS);
    adapter->write(reinterpret_cast<const unsigned char*>(text.getString()), text.length());
}

void kyWriteAdapterStringUtils::writeAdapterString(kySerializeAdapter* adapter, const char16_t* format,
                                                   KY_ARGUMENTS_16_DEF)
{
    const kyString text = kyString::formatString(kyString(format), KY_ARGUMENTS_16_PASS);
    adapter->write(reinterpret_cast<const unsigned char*>(text.getString()), text.length());
}

void kyWriteAdapterStringUtils::writeAdapterString(kySerializeAdapter* adapter, unsigned char bigEndian,
                                                   const char16_t* format, KY_ARGUMENTS_16_DEF)
{
    const kyString text = kyString::formatString(kyString(format), KY_ARGUMENTS_16_PASS);
    kyArray<unsigned char> bytes;
    // With extra 0 there is no room for a terminator, so an empty result leaves the array without
    // elements; the size check keeps &bytes[0] from being formed then.
    wideBytes(text, bigEndian != 0, bytes, 0);
    if (bytes.getSize())
        adapter->write(&bytes[0], bytes.getSize());
}

// --- kySerializeAdapterProgressInfo ---------------------------------------------

kySerializeAdapterProgressInfo::kySerializeAdapterProgressInfo() : m_banner(), m_totalLength(0), m_time(0.0) {}

kySerializeAdapterProgressInfo::~kySerializeAdapterProgressInfo() = default;
