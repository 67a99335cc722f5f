/*
 * Moves the parts of a Windows bitmap file between memory and a kySerializeAdapter: two fixed
 * headers, a palette and the pixel bytes. Each record hands the adapter on to its fields in file
 * order, and pushBack walks them in reverse so the stream ends up as it was before the read. No
 * record checks a value or looks at another one, so the caller chooses the order of the records
 * and sizes the palette before reading it. The pixel data have no length of their own and run to
 * the end of the stream, so they must be read last.
 */
#include "kyWin3xBitmap.h"

// --- kyWin3xBitmapHeader -----------------------------------------------------------------

kyWin3xBitmapHeader::kyWin3xBitmapHeader()
    : m_type(false), m_fileSize(false), m_reserved1(false), m_reserved2(false), m_dataOffset(false)
{
}

// Writes the fields as they stand: file size and data offset are not computed here, so the caller
// sets them first.
void kyWin3xBitmapHeader::write(kySerializeAdapter* adapter)
{
    m_type.write(adapter);
    m_fileSize.write(adapter);
    m_reserved1.write(adapter);
    m_reserved2.write(adapter);
    m_dataOffset.write(adapter);
}

void kyWin3xBitmapHeader::read(kySerializeAdapter* adapter)
{
    m_type.read(adapter);
    m_fileSize.read(adapter);
    m_reserved1.read(adapter);
    m_reserved2.read(adapter);
    m_dataOffset.read(adapter);
}

// The order must mirror read exactly: the last bytes taken are the first returned.
void kyWin3xBitmapHeader::pushBack(kySerializeAdapter* adapter)
{
    m_dataOffset.pushBack(adapter);
    m_reserved2.pushBack(adapter);
    m_reserved1.pushBack(adapter);
    m_fileSize.pushBack(adapter);
    m_type.pushBack(adapter);
}

// Sum of the field widths, 2 + 4 + 2 + 2 + 4, independent of the stream.
unsigned int kyWin3xBitmapHeader::getDataSize(kySerializeAdapter*) const
{
    return 14;
}

// --- kyWin3xBitmapInfoHeader -------------------------------------------------------------

kyWin3xBitmapInfoHeader::kyWin3xBitmapInfoHeader()
    : m_headerSize(SIZE, false), m_width(false), m_height(false), m_planes(false), m_bitsPerPixel(false),
      m_compression(false), m_imageSize(false), m_horizontalResolution(false), m_verticalResolution(false),
      m_coloursUsed(false), m_importantColours(false)
{
}

void kyWin3xBitmapInfoHeader::write(kySerializeAdapter* adapter)
{
    m_headerSize.write(adapter);
    m_width.write(adapter);
    m_height.write(adapter);
    m_planes.write(adapter);
    m_bitsPerPixel.write(adapter);
    m_compression.write(adapter);
    m_imageSize.write(adapter);
    m_horizontalResolution.write(adapter);
    m_verticalResolution.write(adapter);
    m_coloursUsed.write(adapter);
    m_importantColours.write(adapter);
}

// Takes 40 bytes whatever m_headerSize turns out to be; the value read replaces the SIZE set by
// the constructor.
void kyWin3xBitmapInfoHeader::read(kySerializeAdapter* adapter)
{
    m_headerSize.read(adapter);
    m_width.read(adapter);
    m_height.read(adapter);
    m_planes.read(adapter);
    m_bitsPerPixel.read(adapter);
    m_compression.read(adapter);
    m_imageSize.read(adapter);
    m_horizontalResolution.read(adapter);
    m_verticalResolution.read(adapter);
    m_coloursUsed.read(adapter);
    m_importantColours.read(adapter);
}

void kyWin3xBitmapInfoHeader::pushBack(kySerializeAdapter* adapter)
{
    m_importantColours.pushBack(adapter);
    m_coloursUsed.pushBack(adapter);
    m_verticalResolution.pushBack(adapter);
    m_horizontalResolution.pushBack(adapter);
    m_imageSize.pushBack(adapter);
    m_compression.pushBack(adapter);
    m_bitsPerPixel.pushBack(adapter);
    m_planes.pushBack(adapter);
    m_height.pushBack(adapter);
    m_width.pushBack(adapter);
    m_headerSize.pushBack(adapter);
}

// Nine 32-bit fields and two 16-bit ones: 36 + 4 = 40. This stays 40 even when m_headerSize holds
// another number.
unsigned int kyWin3xBitmapInfoHeader::getDataSize(kySerializeAdapter*) const
{
    return SIZE;
}

// --- kyWin3xPaletteEntry -----------------------------------------------------------------

kyWin3xPaletteEntry::kyWin3xPaletteEntry() : m_blue(false), m_green(false), m_red(false), m_reserved(false) {}

void kyWin3xPaletteEntry::write(kySerializeAdapter* adapter)
{
    m_blue.write(adapter);
    m_green.write(adapter);
    m_red.write(adapter);
    m_reserved.write(adapter);
}

void kyWin3xPaletteEntry::read(kySerializeAdapter* adapter)
{
    m_blue.read(adapter);
    m_green.read(adapter);
    m_red.read(adapter);
    m_reserved.read(adapter);
}

void kyWin3xPaletteEntry::pushBack(kySerializeAdapter* adapter)
{
    m_reserved.pushBack(adapter);
    m_red.pushBack(adapter);
    m_green.pushBack(adapter);
    m_blue.pushBack(adapter);
}

unsigned int kyWin3xPaletteEntry::getDataSize(kySerializeAdapter*) const
{
    return 4;
}

// --- kyWin3xPalette ----------------------------------------------------------------------

void kyWin3xPalette::write(kySerializeAdapter* adapter)
{
    for (unsigned int i = 0; i < m_entries.getSize(); ++i)
        m_entries[i].write(adapter);
}

// The entry count comes from setSize, not from the stream; with no entries nothing is consumed.
void kyWin3xPalette::read(kySerializeAdapter* adapter)
{
    for (unsigned int i = 0; i < m_entries.getSize(); ++i)
        m_entries[i].read(adapter);
}

void kyWin3xPalette::pushBack(kySerializeAdapter* adapter)
{
    // The index runs one ahead because an unsigned counter cannot drop below 0 to end the loop.
    for (unsigned int i = m_entries.getSize(); i > 0; --i)
        m_entries[i - 1].pushBack(adapter);
}

unsigned int kyWin3xPalette::getDataSize(kySerializeAdapter*) const
{
    return 4 * m_entries.getSize();
}

// --- kyWin3xData -------------------------------------------------------------------------

kyWin3xData::kyWin3xData() : m_bytes(4096) {}

void kyWin3xData::write(kySerializeAdapter* adapter)
{
    if (m_bytes.getSize())
        adapter->write(m_bytes.getData(), m_bytes.getSize());
}

// Replaces the earlier contents, collecting the stream in pieces as long as the adapter reports
// data.
void kyWin3xData::read(kySerializeAdapter* adapter)
{
    m_bytes.setSize(0);
    for (;;) {
        unsigned int want = adapter->length();
        // A length of 0 is not yet taken as the end; hasData decides that. If the length is still
        // 0 afterwards, a single byte is requested.
        if (want == 0) {
            if (!adapter->hasData(1))
                break;
            want = adapter->length() ? adapter->length() : 1;
        }
        const unsigned int used = m_bytes.getSize();
        // Beyond 4 GiB a byte array cannot count: the rest stays unread.
        if (want > 0xFFFFFFFFu - used)
            want = 0xFFFFFFFFu - used;
        // Reached with 0 only when the array already holds 0xFFFFFFFF bytes.
        if (want == 0)
            break;
        // Grows to the larger of double the capacity and the size needed: from 4096 with 4096
        // used, 100 more bytes give 8192, while 10000 more give 14096. A doubling beyond 32 bits
        // falls back to the size needed.
        if (used + want > m_bytes.getCapacity()) {
            const unsigned long long doubled = 2ull * m_bytes.getCapacity();
            const unsigned long long needed = static_cast<unsigned long long>(used) + want;
            m_bytes.setCapacity(static_cast<unsigned int>(needed > doubled ? needed : doubled > 0xFFFFFFFFull ? needed : doubled));
        }
        // The bytes land beyond the current size but within the capacity; the size then counts
        // only what arrived.
        const unsigned int got = adapter->read(m_bytes.getData() + used, want);
        m_bytes.setSize(used + got);
        // Without this exit, an adapter that reports data but delivers none would keep the loop
        // running.
        if (got == 0)
            break;
    }
}

void kyWin3xData::pushBack(kySerializeAdapter* adapter)
{
    if (m_bytes.getSize())
        adapter->pushBack(m_bytes.getData(), m_bytes.getSize());
}

unsigned int kyWin3xData::getDataSize(kySerializeAdapter*) const
{
    return m_bytes.getSize();
}
