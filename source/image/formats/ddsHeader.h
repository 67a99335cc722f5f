#ifndef DDSHEADER_H
#define DDSHEADER_H

// The records of a DirectDraw Surface file after its 4-byte magic: the
// 124-byte header with the 32-byte pixel format inside it. Every field is a
// little-endian kySerializeBinary value, read and written in file order; a
// read that runs out of data fails as kySerializeBinary does ("Failed to read
// kySerializeBinary (%d) bytes" as the adapter's error and a kyFatalError).
// The records cannot be given back to a stream: pushBack throws a
// kyFatalError naming the record.

#include "kyImageExport.h"
#include "kySerializeBinary.h"

/// The pixel format (32 bytes): size, flags, FourCC, bits per pixel of the
/// uncompressed layouts and the four channel masks.
class KYIMAGE_EXPORT ddsPixelFormat : public kySerializeData
{
public:
    /// Flag bits: alpha pixels present, FourCC valid, uncompressed RGB.
    static constexpr unsigned int FLAG_ALPHA_PIXELS = 0x1;
    static constexpr unsigned int FLAG_FOURCC = 0x4;
    static constexpr unsigned int FLAG_RGB = 0x40;
    /// "DXT1", "DXT3", "DXT5" read as little-endian 32-bit numbers.
    static constexpr unsigned int FOURCC_DXT1 = 0x31545844;
    static constexpr unsigned int FOURCC_DXT3 = 0x33545844;
    static constexpr unsigned int FOURCC_DXT5 = 0x35545844;

    ddsPixelFormat();
    void write(kySerializeAdapter* adapter) override;
    void read(kySerializeAdapter* adapter) override;
    /// Throws the kyFatalError "pushBack not supported in ddsPixelFormat class".
    void pushBack(kySerializeAdapter* adapter) override;
    /// 32
    unsigned int getDataSize(kySerializeAdapter* adapter) const override;

    kySerializeBinary<unsigned int> m_size;
    kySerializeBinary<unsigned int> m_flags;
    kySerializeBinary<unsigned int> m_fourCC;
    kySerializeBinary<unsigned int> m_rgbBitCount;
    kySerializeBinary<unsigned int> m_redMask;
    kySerializeBinary<unsigned int> m_greenMask;
    kySerializeBinary<unsigned int> m_blueMask;
    kySerializeBinary<unsigned int> m_alphaMask;
};

/// The header (124 bytes): size, flags, height, width, pitch or linear
/// size, depth, mipmap count (levels including the top one), reserved words,
/// the pixel format, four caps words and a reserved word. Only height,
/// width, mipmap count and the pixel format decide anything when reading.
class KYIMAGE_EXPORT ddsHeader : public kySerializeData
{
public:
    /// The magic before the header: "DDS " read as a little-endian 32-bit number.
    static constexpr unsigned int MAGIC = 0x20534444;

    ddsHeader();
    void write(kySerializeAdapter* adapter) override;
    void read(kySerializeAdapter* adapter) override;
    /// Throws the kyFatalError "pushBack not supported in ddsHeader class".
    void pushBack(kySerializeAdapter* adapter) override;
    /// 124
    unsigned int getDataSize(kySerializeAdapter* adapter) const override;

    kySerializeBinary<unsigned int> m_size;
    kySerializeBinary<unsigned int> m_flags;
    kySerializeBinary<unsigned int> m_height;
    kySerializeBinary<unsigned int> m_width;
    kySerializeBinary<unsigned int> m_pitchOrLinearSize;
    kySerializeBinary<unsigned int> m_depth;
    kySerializeBinary<unsigned int> m_mipMapCount;
    kySerializeBinary<unsigned int> m_reserved1[3];
    kySerializeBinary<unsigned long long> m_reserved2[4];
    ddsPixelFormat m_pixelFormat;
    kySerializeBinary<unsigned int> m_caps1;
    kySerializeBinary<unsigned int> m_caps2;
    kySerializeBinary<unsigned int> m_caps3;
    kySerializeBinary<unsigned int> m_caps4;
    kySerializeBinary<unsigned int> m_reserved3;
};

#endif
