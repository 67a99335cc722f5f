// The font record: kyFont::write, read and getDataSize (big-endian).

#include "kyFont.h"

#include "kyImage.h"
#include "kyTexture.h"

#include "implementation/kyFontStream.h"

namespace {

constexpr bool kFontRecordBigEndian = true;

/// The glyph's eight floats in record order: x and y first.
void fontRecordPutGlyph(kySerializeAdapter* adapter, const kyGlyphInfo& g)
{
    // This order differs from the constructor of kyGlyphInfo, which takes width and height first;
    // fontRecordTakeGlyph must list the members in the same order.
    for (float v : {g.x, g.y, g.width, g.height, g.stepX, g.stepY, g.offsetX, g.offsetY})
        kyFontStream::put(adapter, v, kFontRecordBigEndian);
}

void fontRecordTakeGlyph(kySerializeAdapter* adapter, kyGlyphInfo& g)
{
    for (float* v : {&g.x, &g.y, &g.width, &g.height, &g.stepX, &g.stepY, &g.offsetX, &g.offsetY})
        kyFontStream::take(adapter, *v, kFontRecordBigEndian);
}

} // namespace

void kyFont::write(kySerializeAdapter* adapter)
{
    kyNameInterface::write(adapter);
    kyFontStream::putString(adapter, m_info.face);
    kyFontStream::put(adapter, m_info.characters, kFontRecordBigEndian);
    kyFontStream::put(adapter, m_info.size, kFontRecordBigEndian);
    // rowHeight goes before width here, while kySerializeFontInfo puts width first, so the two
    // layouts cannot be read by each other's reader.
    kyFontStream::put(adapter, m_info.rowHeight, kFontRecordBigEndian);
    kyFontStream::put(adapter, m_info.width, kFontRecordBigEndian);
    for (unsigned char flag : {m_info.italic, m_info.bold, m_info.underline, m_info.strikeOut, m_info.smooth})
        adapter->write(static_cast<unsigned char>(flag ? 1 : 0));
    // The count field is 16 bits wide, so glyphs past 65535 are left out rather than letting the
    // count wrap.
    const unsigned short count = static_cast<unsigned short>(m_glyphs.getSize() < 0xFFFFu ? m_glyphs.getSize() : 0xFFFFu);
    kyFontStream::put(adapter, count, kFontRecordBigEndian);
    for (unsigned int i = 0; i < count; ++i)
        fontRecordPutGlyph(adapter, m_glyphs.get(i));
    kyFontStream::put(adapter, m_baseOffset, kFontRecordBigEndian);
    kyFontStream::put(adapter, m_textureWidth, kFontRecordBigEndian);
    kyFontStream::put(adapter, m_textureHeight, kFontRecordBigEndian);
    kyObject::writeObject(m_texture ? m_texture->getImage() : nullptr, adapter, 0, kyString(), false);
}

// Each field only while the data holds it; the glyph table never grows
// beyond the whole glyphs the bytes left can hold (a cut table ends the record).
void kyFont::read(kySerializeAdapter* adapter)
{
    if (adapter->length() >= 1)
        kyNameInterface::read(adapter);
    if (adapter->length() >= 1)
        m_info.face = kyFontStream::takeString(adapter);
    kyFontStream::take(adapter, m_info.characters, kFontRecordBigEndian);
    kyFontStream::take(adapter, m_info.size, kFontRecordBigEndian);
    kyFontStream::take(adapter, m_info.rowHeight, kFontRecordBigEndian);
    kyFontStream::take(adapter, m_info.width, kFontRecordBigEndian);
    for (unsigned char* flag : {&m_info.italic, &m_info.bold, &m_info.underline, &m_info.strikeOut, &m_info.smooth})
        kyFontStream::take(adapter, *flag, kFontRecordBigEndian);
    unsigned short count = 0;
    kyFontStream::take(adapter, count, kFontRecordBigEndian);
    // A glyph takes 32 bytes, eight 4-byte floats. A count of 100 with 330 bytes left gives whole
    // = 10, so ten glyphs are read and the record counts as cut.
    const unsigned int whole = adapter->length() / 32u;
    const bool cut = count > whole;
    m_glyphs.setSize(cut ? whole : count);
    for (unsigned int i = 0; i < m_glyphs.getSize(); ++i)
        fontRecordTakeGlyph(adapter, m_glyphs[i]);
    // The few bytes after a cut table belong to a broken glyph and must not be taken for the base
    // offset; offset, texture sizes and texture keep their values.
    if (cut)
        return;
    kyFontStream::take(adapter, m_baseOffset, kFontRecordBigEndian);
    kyFontStream::take(adapter, m_textureWidth, kFontRecordBigEndian);
    kyFontStream::take(adapter, m_textureHeight, kFontRecordBigEndian);
    // Dropped before the image is looked at, so each early return below leaves the font without a
    // texture instead of with the old one.
    m_texture = nullptr;
    // The image chunk is read only when its head is whole and its size fits
    // the data: the object stream takes a cut chunk for a corrupt stream.
    unsigned int key = 0, size = 0;
    if (!kyFontStream::take(adapter, key, kFontRecordBigEndian) || key == 0)
        return;
    if (!kyFontStream::take(adapter, size, kFontRecordBigEndian)) {
        // The key was already consumed; putting it back leaves the cut chunk in the adapter as it
        // was found.
        kyFontStream::pushBack(adapter, key, kFontRecordBigEndian);
        return;
    }
    // Size goes back before key because the last bytes pushed are the first read, and readObject
    // expects the key in front.
    kyFontStream::pushBack(adapter, size, kFontRecordBigEndian);
    kyFontStream::pushBack(adapter, key, kFontRecordBigEndian);
    // The length is taken after the push back, so it counts the eight bytes of key and size too.
    if (size < 12u || size > adapter->length())
        return;
    kyObject* object = kyObject::readObject(adapter, 0, kyString(), true);
    if (object && object->isOfType(kyImage::getClassType()))
        makeTexture(static_cast<kyImage*>(object));
}

unsigned int kyFont::getDataSize(kySerializeAdapter* adapter) const
{
    // The same limit as in write, so the size agrees with the glyphs really written.
    const unsigned int count = m_glyphs.getSize() < 0xFFFFu ? m_glyphs.getSize() : 0xFFFFu;
    // The 1 is the 0 byte after the face. The 33 are characters (2), size, rowHeight and width
    // (12), flags (5), glyph count (2), and base offset and texture sizes (12).
    return kyNameInterface::getDataSize(adapter) + m_info.face.length() + 1u + 33u + 32u * count +
           kyObject::getChunkSize(m_texture ? m_texture->getImage() : nullptr, adapter);
}
