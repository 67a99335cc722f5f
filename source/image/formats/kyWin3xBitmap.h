#ifndef KYWIN3XBITMAP_H
#define KYWIN3XBITMAP_H

// The records of a Windows 3.x bitmap file, each a serializable value whose
// fields are little-endian kySerializeBinary values, read and written in the
// order of the file. pushBack gives the fields back last first, so that the
// next read yields the record again. A read that runs out of data fails as
// kySerializeBinary does ("Failed to read kySerializeBinary (%d) bytes" as
// the adapter's error and a kyFatalError).

#include "kyArray.h"
#include "kyDynamicArray.h"
#include "kyImageExport.h"
#include "kySerializeBinary.h"

/// The 14-byte file header: "BM", file size, two reserved words, offset of
/// the pixel data from the start of the file.
class KYIMAGE_EXPORT kyWin3xBitmapHeader : public kySerializeData
{
public:
    /// The signature "BM" read as a little-endian 16-bit number.
    static constexpr unsigned short TYPE_BM = 0x4D42;

    kyWin3xBitmapHeader();
    void write(kySerializeAdapter* adapter) override;
    void read(kySerializeAdapter* adapter) override;
    void pushBack(kySerializeAdapter* adapter) override;
    /// 14
    unsigned int getDataSize(kySerializeAdapter* adapter) const override;

    kySerializeBinary<unsigned short> m_type;
    kySerializeBinary<unsigned int> m_fileSize;
    kySerializeBinary<unsigned short> m_reserved1;
    kySerializeBinary<unsigned short> m_reserved2;
    kySerializeBinary<unsigned int> m_dataOffset;
};

/// The 40-byte information header. Width and height are unsigned as the
/// fields are read; a reader decides what a height with the top bit set means.
class KYIMAGE_EXPORT kyWin3xBitmapInfoHeader : public kySerializeData
{
public:
    /// The header size this record has.
    static constexpr unsigned int SIZE = 40;
    /// Compression values: none, and run-length encoded 8-bit indices.
    static constexpr unsigned int COMPRESSION_NONE = 0;
    static constexpr unsigned int COMPRESSION_RLE8 = 1;

    kyWin3xBitmapInfoHeader();
    void write(kySerializeAdapter* adapter) override;
    void read(kySerializeAdapter* adapter) override;
    void pushBack(kySerializeAdapter* adapter) override;
    /// 40
    unsigned int getDataSize(kySerializeAdapter* adapter) const override;

    kySerializeBinary<unsigned int> m_headerSize;
    kySerializeBinary<unsigned int> m_width;
    kySerializeBinary<unsigned int> m_height;
    kySerializeBinary<unsigned short> m_planes;
    kySerializeBinary<unsigned short> m_bitsPerPixel;
    kySerializeBinary<unsigned int> m_compression;
    kySerializeBinary<unsigned int> m_imageSize;
    kySerializeBinary<unsigned int> m_horizontalResolution;
    kySerializeBinary<unsigned int> m_verticalResolution;
    kySerializeBinary<unsigned int> m_coloursUsed;
    kySerializeBinary<unsigned int> m_importantColours;
};

/// One palette entry: blue, green, red and a reserved byte.
class KYIMAGE_EXPORT kyWin3xPaletteEntry : public kySerializeData
{
public:
    kyWin3xPaletteEntry();
    void write(kySerializeAdapter* adapter) override;
    void read(kySerializeAdapter* adapter) override;
    void pushBack(kySerializeAdapter* adapter) override;
    /// 4
    unsigned int getDataSize(kySerializeAdapter* adapter) const override;

    kySerializeBinary<unsigned char> m_blue;
    kySerializeBinary<unsigned char> m_green;
    kySerializeBinary<unsigned char> m_red;
    kySerializeBinary<unsigned char> m_reserved;
};

/// The palette: as many entries as setSize asked for, read and written in
/// order, pushed back last first.
class KYIMAGE_EXPORT kyWin3xPalette : public kySerializeData
{
public:
    void setSize(unsigned int entries) { m_entries.setSize(entries); }
    unsigned int getSize() const { return m_entries.getSize(); }
    kyWin3xPaletteEntry& operator[](unsigned int index) { return m_entries[index]; }

    void write(kySerializeAdapter* adapter) override;
    void read(kySerializeAdapter* adapter) override;
    void pushBack(kySerializeAdapter* adapter) override;
    /// 4 per entry.
    unsigned int getDataSize(kySerializeAdapter* adapter) const override;

private:
    kyArray<kyWin3xPaletteEntry> m_entries;
};

/// The pixel bytes as one array. read takes every byte the adapter still
/// holds; write writes the array; the serialized size is its length.
class KYIMAGE_EXPORT kyWin3xData : public kySerializeData
{
public:
    kyWin3xData();
    kyDynamicArray<unsigned char>& getBytes() { return m_bytes; }
    const kyDynamicArray<unsigned char>& getBytes() const { return m_bytes; }

    void write(kySerializeAdapter* adapter) override;
    void read(kySerializeAdapter* adapter) override;
    void pushBack(kySerializeAdapter* adapter) override;
    unsigned int getDataSize(kySerializeAdapter* adapter) const override;

private:
    kyDynamicArray<unsigned char> m_bytes;
};

#endif
