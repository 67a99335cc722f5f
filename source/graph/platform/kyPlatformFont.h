#ifndef KYPLATFORMFONT_H
#define KYPLATFORMFONT_H

// The font rasteriser the fonts are built with: a face chosen by the
// system's font matcher for a description, its metrics and one coverage
// bitmap per character. Character codes 128 to 255 are taken as
// Windows-1252, so stored text keeps the glyphs it was written for; every
// other code is Unicode.

/// The font-wide metrics in whole pixels and the realised face name
/// (lower-cased family, at most 99 characters).
struct kyPlatformFontMetrics
{
    int height = 0;
    int ascent = 0;
    int descent = 0;
    int averageWidth = 0;
    int maxWidth = 0;
    char face[100] = {0};
};

/// One rasterised character. bits points into the rasteriser's own buffer
/// and stays valid until the next call on the same rasteriser: rows of pitch
/// bytes, top row first; with mono one bit a pixel (most significant bit
/// first), else one grey byte (0-255) a pixel. left/top place the box's top
/// left corner relative to the pen (top upward positive).
struct kyPlatformFontGlyph
{
    int width = 0;
    int rows = 0;
    int pitch = 0;
    int left = 0;
    int top = 0;
    int advanceX = 0;
    int advanceY = 0;
    bool mono = false;
    const unsigned char* bits = nullptr;
};

struct kyPlatformFontFace;

/// A face for the description at pixel size size (the character height);
/// null when no face can be opened at all. bold and italic pick the matching
/// style; smooth chooses grey coverage, else the 1-bit mode.
kyPlatformFontFace* kyPlatformFontOpen(const char* face, int size, bool bold, bool italic, bool smooth);
void kyPlatformFontClose(kyPlatformFontFace* face);
void kyPlatformFontGetMetrics(kyPlatformFontFace* face, kyPlatformFontMetrics& metrics);
/// Rasterises code; false when the face cannot produce it.
bool kyPlatformFontGetGlyph(kyPlatformFontFace* face, unsigned int code, kyPlatformFontGlyph& glyph);
/// The file the matcher chooses for the description (empty when none); the
/// same choice kyPlatformFontOpen makes. Writes at most size bytes with the 0.
bool kyPlatformFontMatchFile(const char* face, bool bold, bool italic, char* path, unsigned int size);

/// The folder of the shared library that holds this code, with its closing
/// "/" (the built-in font set is installed beside it); false when the loader
/// cannot name it. Writes at most size bytes with the 0.
bool kyPlatformFontLibraryFolder(char* path, unsigned int size);

#endif
