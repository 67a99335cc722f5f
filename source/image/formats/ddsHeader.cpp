/*
 * Reads and writes the fixed 124-byte DDS header and the 32-byte pixel format nested in it, field
 * by field through a serialize adapter. The order of the calls is the file layout: write and read
 * must list the same fields in the same order, and the constants in getDataSize must equal the sum
 * of the field sizes. The constructors preset the two size fields to 32 and 124, and a read
 * replaces them with what the stream holds.
 */
#include "ddsHeader.h"

#include "kyError.h"

// --- ddsPixelFormat ----------------------------------------------------------------------

ddsPixelFormat::ddsPixelFormat()
    : m_size(32u, false), m_flags(false), m_fourCC(false), m_rgbBitCount(false), m_redMask(false),
      m_greenMask(false), m_blueMask(false), m_alphaMask(false)
{
}

void ddsPixelFormat::write(kySerializeAdapter* adapter)
{
    m_size.write(adapter);
    m_flags.write(adapter);
    m_fourCC.write(adapter);
    m_rgbBitCount.write(adapter);
    m_redMask.write(adapter);
    m_greenMask.write(adapter);
    m_blueMask.write(adapter);
    m_alphaMask.write(adapter);
}

void ddsPixelFormat::read(kySerializeAdapter* adapter)
{
    m_size.read(adapter);
    m_flags.read(adapter);
    m_fourCC.read(adapter);
    m_rgbBitCount.read(adapter);
    m_redMask.read(adapter);
    m_greenMask.read(adapter);
    m_blueMask.read(adapter);
    m_alphaMask.read(adapter);
}

// A fixed record has no elements to append, so a call is reported as a fatal error.
void ddsPixelFormat::pushBack(kySerializeAdapter*)
{
    kyExceptionThrows::kyThrowFatal("pushBack not supported in ddsPixelFormat class");
}

unsigned int ddsPixelFormat::getDataSize(kySerializeAdapter*) const
{
    // Eight fields of 4 bytes each.
    return 32;
}

// --- ddsHeader ---------------------------------------------------------------------------

ddsHeader::ddsHeader()
    : m_size(124u, false), m_flags(false), m_height(false), m_width(false), m_pitchOrLinearSize(false),
      m_depth(false), m_mipMapCount(false), m_reserved1{kySerializeBinary<unsigned int>(false),
                                                       kySerializeBinary<unsigned int>(false),
                                                       kySerializeBinary<unsigned int>(false)},
      m_reserved2{kySerializeBinary<unsigned long long>(false), kySerializeBinary<unsigned long long>(false),
                  kySerializeBinary<unsigned long long>(false), kySerializeBinary<unsigned long long>(false)},
      m_caps1(false), m_caps2(false), m_caps3(false), m_caps4(false), m_reserved3(false)
{
}

void ddsHeader::write(kySerializeAdapter* adapter)
{
    m_size.write(adapter);
    m_flags.write(adapter);
    m_height.write(adapter);
    m_width.write(adapter);
    m_pitchOrLinearSize.write(adapter);
    m_depth.write(adapter);
    m_mipMapCount.write(adapter);
    // The two arrays together fill one reserved run of 44 bytes: 3 x 4 in the first and 4 x 8 in
    // the second. Both loops are needed to bring the pixel format to byte 72 of the header.
    for (auto& word : m_reserved1)
        word.write(adapter);
    for (auto& word : m_reserved2)
        word.write(adapter);
    m_pixelFormat.write(adapter);
    m_caps1.write(adapter);
    m_caps2.write(adapter);
    m_caps3.write(adapter);
    m_caps4.write(adapter);
    m_reserved3.write(adapter);
}

void ddsHeader::read(kySerializeAdapter* adapter)
{
    m_size.read(adapter);
    m_flags.read(adapter);
    m_height.read(adapter);
    m_width.read(adapter);
    m_pitchOrLinearSize.read(adapter);
    m_depth.read(adapter);
    m_mipMapCount.read(adapter);
    // The reserved words are read into members too, which moves the stream on to the pixel format
    // and lets a later write put the same values back.
    for (auto& word : m_reserved1)
        word.read(adapter);
    for (auto& word : m_reserved2)
        word.read(adapter);
    m_pixelFormat.read(adapter);
    m_caps1.read(adapter);
    m_caps2.read(adapter);
    m_caps3.read(adapter);
    m_caps4.read(adapter);
    m_reserved3.read(adapter);
}

void ddsHeader::pushBack(kySerializeAdapter*)
{
    kyExceptionThrows::kyThrowFatal("pushBack not supported in ddsHeader class");
}

unsigned int ddsHeader::getDataSize(kySerializeAdapter*) const
{
    // 28 bytes for the seven leading fields, 44 reserved, 32 for the pixel format, 16 for the four
    // caps and 4 for the last reserved word.
    return 124;
}
