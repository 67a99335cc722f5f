/*
 * Decodes fixed-layout binary records made of 32-bit words, in either byte order, into plain
 * fields. The shared read asks the concrete record for its size, fetches that many bytes in one go
 * and hands them to that record's decode, which picks words by index. Byte order and format
 * version come from m_bigEndian and m_version, so both must be set before read is called. A decode
 * does no bounds check of its own: its highest word has to lie within what getDataSize returns.
 */
#include "kyPfbRecords.h"

#include "kyRecords3ds.h"

#include <cstring>
#include <vector>

kyPfbRecord::~kyPfbRecord() = default;

void kyPfbRecord::read(kySerializeAdapter* adapter)
{
    const unsigned int size = getDataSize(adapter);
    unsigned char small[256];
    std::vector<unsigned char> large;
    unsigned char* bytes = small;
    // A record of exactly 256 bytes still fits the stack buffer; only a larger one allocates. The
    // vector is declared outside this block because bytes points into it until decode returns.
    if (size > sizeof(small)) {
        large.resize(size);
        bytes = large.data();
    }
    kyRead3dsBytes(adapter, bytes, size, 4);
    decode(bytes);
}

void kyPfbRecord::write(kySerializeAdapter* /*adapter*/) {}

void kyPfbRecord::pushBack(kySerializeAdapter* /*adapter*/) {}

// Index i counts words, not bytes. The bytes 00 00 01 02 give 258 when bigEndian is set and
// 33619968 when it is not, whatever the host's order. The casts come before the shifts because a
// byte of 0x80 or more shifted by 24 would overflow a signed int.
unsigned int kyPfbRecord::word(const unsigned char* bytes, unsigned int i, bool bigEndian)
{
    const unsigned char* p = bytes + 4 * i;
    if (bigEndian)
        return (static_cast<unsigned int>(p[0]) << 24) | (static_cast<unsigned int>(p[1]) << 16) |
               (static_cast<unsigned int>(p[2]) << 8) | p[3];
    return (static_cast<unsigned int>(p[3]) << 24) | (static_cast<unsigned int>(p[2]) << 16) |
           (static_cast<unsigned int>(p[1]) << 8) | p[0];
}

int kyPfbRecord::signedWord(const unsigned char* bytes, unsigned int i, bool bigEndian)
{
    return static_cast<int>(word(bytes, i, bigEndian));
}

float kyPfbRecord::floatWord(const unsigned char* bytes, unsigned int i, bool bigEndian)
{
    const unsigned int bits = word(bytes, i, bigEndian);
    float value;
    // Copies the bit pattern rather than converting the number: 0x3F800000 becomes 1.0, not
    // 1065353216.
    std::memcpy(&value, &bits, 4);
    return value;
}

// --- Small records ---------------------------------------------------------------------------

kySerializeVec3_Pfb::~kySerializeVec3_Pfb() = default;

unsigned int kySerializeVec3_Pfb::getDataSize(kySerializeAdapter* /*adapter*/) const { return 12; }

void kySerializeVec3_Pfb::decode(const unsigned char* bytes)
{
    x = floatWord(bytes, 0, m_bigEndian);
    y = floatWord(bytes, 1, m_bigEndian);
    z = floatWord(bytes, 2, m_bigEndian);
}

kySerializeMatrix4_Pfb::~kySerializeMatrix4_Pfb() = default;

unsigned int kySerializeMatrix4_Pfb::getDataSize(kySerializeAdapter* /*adapter*/) const { return 64; }

void kySerializeMatrix4_Pfb::decode(const unsigned char* bytes)
{
    for (unsigned int i = 0; i < 16; ++i)
        m[i] = floatWord(bytes, i, m_bigEndian);
}

kyPfBox::~kyPfBox() = default;

unsigned int kyPfBox::getDataSize(kySerializeAdapter* /*adapter*/) const { return 24; }

void kyPfBox::decode(const unsigned char* bytes)
{
    kySerializeVec3_Pfb* corners[2] = {&minimum, &maximum};
    for (unsigned int k = 0; k < 2; ++k) {
        corners[k]->x = floatWord(bytes, 3 * k, m_bigEndian);
        corners[k]->y = floatWord(bytes, 3 * k + 1, m_bigEndian);
        corners[k]->z = floatWord(bytes, 3 * k + 2, m_bigEndian);
    }
}

// --- Material and texture ----------------------------------------------------------------------

kyPfbMaterial::~kyPfbMaterial() = default;

unsigned int kyPfbMaterial::getDataSize(kySerializeAdapter* /*adapter*/) const { return 72; }

void kyPfbMaterial::decode(const unsigned char* bytes)
{
    alpha = floatWord(bytes, 1, m_bigEndian);
    shininess = floatWord(bytes, 2, m_bigEndian);
    // Each colour is three consecutive words, so c = 2 reads words 5, 8, 11 and 14. Words 0 and 15
    // are skipped.
    for (unsigned int c = 0; c < 3; ++c) {
        ambient[c] = floatWord(bytes, 3 + c, m_bigEndian);
        diffuse[c] = floatWord(bytes, 6 + c, m_bigEndian);
        specular[c] = floatWord(bytes, 9 + c, m_bigEndian);
        emission[c] = floatWord(bytes, 12 + c, m_bigEndian);
    }
    colorMode = signedWord(bytes, 16, m_bigEndian);
}

kyPfbTexture::~kyPfbTexture() = default;

unsigned int kyPfbTexture::getDataSize(kySerializeAdapter* /*adapter*/) const
{
    // Gives 224, 228 from version 6 and 232 from version 20. The highest word decoded, 54, ends at
    // byte 220, so every version holds it.
    return 224 + (m_version >= 6 ? 4 : 0) + (m_version >= 20 ? 4 : 0);
}

void kyPfbTexture::decode(const unsigned char* bytes)
{
    // Words 0 to 8 are not used; the wrap words follow.
    for (unsigned int i = 0; i < 3; ++i)
        wrap[i] = signedWord(bytes, 9 + i, m_bigEndian);
    internalImage = signedWord(bytes, 46, m_bigEndian);
    components = signedWord(bytes, 47, m_bigEndian);
    width = signedWord(bytes, 48, m_bigEndian);
    height = signedWord(bytes, 49, m_bigEndian);
    levels = signedWord(bytes, 54, m_bigEndian);
}

// --- Geometry set ------------------------------------------------------------------------------

kyPfbGeoSet::~kyPfbGeoSet() = default;

unsigned int kyPfbGeoSet::getDataSize(kySerializeAdapter* /*adapter*/) const
{
    // The additions accumulate: version 8 gives 132 + 24 + 4 = 160 and version 26 gives 200.
    // Decode stays within the first 132 bytes, so its word indices hold for every version.
    return 132 + (m_version >= 5 ? 24 : 0) + (m_version >= 8 ? 4 : 0) + (m_version >= 19 ? 36 : 0) +
           (m_version >= 26 ? 4 : 0);
}

void kyPfbGeoSet::decode(const unsigned char* bytes)
{
    primitiveType = signedWord(bytes, 0, m_bigEndian);
    lengthList = signedWord(bytes, 2, m_bigEndian);
    // Three words per attribute: a = 3 reads words 12, 13 and 14.
    for (unsigned int a = 0; a < 4; ++a) {
        attributes[a].binding = signedWord(bytes, 3 + 3 * a, m_bigEndian);
        attributes[a].list = signedWord(bytes, 4 + 3 * a, m_bigEndian);
        attributes[a].indexList = signedWord(bytes, 5 + 3 * a, m_bigEndian);
    }
    state = signedWord(bytes, 18, m_bigEndian);
    globalState = signedWord(bytes, 19, m_bigEndian);
    lineWidth = floatWord(bytes, 20, m_bigEndian);
    pointSize = floatWord(bytes, 21, m_bigEndian);
    // The box starts at word 26 and decodes with its own byte-order flag, which must agree with
    // this record's.
    box.decode(bytes + 26 * 4);
}
