#ifndef KYFONT_H
#define KYFONT_H

#include "kyArray.h"
#include "kyFontInfo.h"
#include "kyGlyphInfo.h"
#include "kyGraphExport.h"
#include "kyMutex.h"
#include "kyNameInterface.h"
#include "kyObject.h"
#include "kyRefPointer.h"
#include "kyVec.h"

class kyContext;
class kyImage;
class kyTexture;

/// A bitmap font: one RGBA texture atlas with a glyph for every character
/// code below info.characters (white colour, coverage in alpha, each glyph
/// bottom row first in a cell of maximum-advance x line-height pixels), and
/// the glyph table.
///
/// A font is rasterised from its description when constructed with
/// rasterise true, or filled from a font record by read. The process-wide
/// dictionary (getFont, setFont, clearFontDictionary) shares one font per
/// description and fills itself on the first looking-up getFont with the
/// built-in fonts and those of the font file named by the key
/// "TOLVANE_FONTS" (default "fonts.kyf").
///
/// The name is "<face>-<size>-<B|*>-<I|*>-<U|*>" of the requested
/// description, so it keeps the requested face when another one was realised.
/// A description whose atlas would exceed 16384 pixels a side is not
/// rasterised (glyph table of zeros, no texture) with the warning "Font %s
/// not rasterised: an atlas of %.0f x %.0f pixels is too large".
/// The reference count is guarded by the font's own lock: a font may be
/// shared by threads. Drawing is not locked; fonts are read-only once made.
///
/// Record (big-endian): name, face (bytes and a 0 byte each), characters
/// (16-bit), size, rowHeight, width (32-bit), italic, bold, underline,
/// strikeOut, smooth (a byte each), glyph count (16-bit), the glyphs (eight
/// floats x, y, width, height, stepX, stepY, offsetX, offsetY), baseOffset
/// (float), textureWidth, textureHeight (32-bit), then the texture image as
/// an object chunk (a 32-bit 0 without texture). read takes each field only
/// while the data holds it, and never sizes the glyph table beyond what the
/// bytes left can hold: a record cut short ends where it is cut.
class KYGRAPH_EXPORT kyFont : public kyObject, public kyNameInterface
{
    KY_DECLARE_TYPE()
public:
    /// Copies info and sets the name; with rasterise builds glyphs and
    /// texture, else stays empty until read.
    explicit kyFont(const kyFontInfo& info = kyFontInfo(), bool rasterise = true);
    /// Name, glyphs, info, texture size and base offset; a new reference
    /// lock; the texture cloned when it asks for a deep copy, else shared.
    kyFont(const kyFont& other);
    ~kyFont() override;

    kyReference* clone() const override;
    /// True unless bit 7 of the copy mode is set.
    bool useDeepCopy() const override;
    void ref() override;
    void unref() override;
    unsigned int unrefNoDelete() override;
    bool checkDelete() override;
    unsigned int getRef() const override;

    /// Queues character c with its pen at (x, y, z), glyph pixels times
    /// scale; nothing for a character beyond the glyph table. Between
    /// beginRenderText and endRenderText only. The queued glyphs are drawn
    /// by flushRenderText or endRenderText in the colour current then: a
    /// caller that changes the colour within a run flushes first.
    virtual void renderChar(kyContext* context, unsigned short c, const float& x, const float& y, const float& z,
                            const float& scale);
    /// Binds the texture on unit 0 and starts an empty run (one client
    /// vertex array per thread). The caller sets the colour first.
    virtual void beginRenderText(kyContext* context);
    /// Draws the run's queued glyphs with one DrawArrays and empties the queue.
    void flushRenderText(kyContext* context);
    /// Draws what is queued and releases the texture unit.
    virtual void endRenderText(kyContext* context);

    void write(kySerializeAdapter* adapter) override;
    void read(kySerializeAdapter* adapter) override;
    /// The bytes write produces on adapter (records the image on it).
    unsigned int getDataSize(kySerializeAdapter* adapter = nullptr) const override;

    /// The dictionary's font for info. With lookUp: installs the built-in
    /// and file fonts when the dictionary is empty, then returns the first
    /// entry equal to info. Not found, or lookUp false: rasterises a new
    /// font and enters it under its realised description and, when that
    /// differs, under info too. The dictionary owns the font; callers that
    /// keep it take their own reference. Never null.
    static kyFont* getFont(const kyFontInfo& info = kyFontInfo(), bool lookUp = true);
    /// Enters font under info, replacing the first entry equal to info.
    static void setFont(const kyFontInfo& info, kyFont* font);
    /// Empties the dictionary (the next looking-up getFont installs again).
    static void clearFontDictionary();
    /// The number of entries in the dictionary.
    static unsigned int getFontDictionarySize();

    /// The file of the built-in set, beside the shared library: the records
    /// of the eight built-in fonts, compressed, written once at build time
    /// by writeBuiltInFonts. The dictionary's first look-up reads it and
    /// rasterises only the fonts it lacks (or all of them without it).
    static constexpr const char* BUILT_IN_FONT_FILE = "kyGraphFonts.kyf";
    /// Rasterises the eight built-in fonts from the faces the system offers
    /// and writes their records to adapter, in their order (the caller
    /// compresses and flushes); the number of fonts written.
    static unsigned int writeBuiltInFonts(kySerializeAdapter* adapter);
    /// Draws text (bytes, line feed starts a new line one row height x size
    /// lower) in white with the default font at position, glyphs scaled by size.
    static void displayDefaultText(kyContext* context, const char* text, const kyVec3_<float>& position, float size);

    const kyFontInfo& getFontInfo() const { return m_info; }
    float getRowHeight() const { return static_cast<float>(m_info.rowHeight); }
    float getBaseOffset() const { return m_baseOffset; }
    unsigned short getCharacterCount() const { return static_cast<unsigned short>(m_glyphs.getSize()); }
    const kyArray<kyGlyphInfo>& getGlyphs() const { return m_glyphs; }
    unsigned int getTextureWidth() const { return m_textureWidth; }
    unsigned int getTextureHeight() const { return m_textureHeight; }
    /// (width, height) of the glyph; (0, 0) beyond the table.
    kyVec2_<float> getSize(unsigned short c) const;
    /// (stepX, stepY) of the glyph; (0, 0) beyond the table.
    kyVec2_<float> getStep(unsigned short c) const;
    kyTexture* getFontTexture() const { return m_texture.get(); }
    void setFontTexture(kyTexture* texture);
    /// The image is compressed on upload and released after it.
    void disposeImageData();

private:
    /// Enters the built-in fonts, then those of the font file.
    static void installDefaults();
    void rasterise();
    /// The texture over image with the filters of the font's smoothness.
    void makeTexture(kyImage* image);

    kyRefPointer<kyTexture> m_texture;
    kyArray<kyGlyphInfo> m_glyphs;
    kyFontInfo m_info;
    unsigned int m_textureWidth;
    unsigned int m_textureHeight;
    float m_baseOffset;
    kyMutex m_refLock;
};

#endif
