#ifndef KYFONTINFO_H
#define KYFONTINFO_H

#include "kyGraphExport.h"
#include "kyString.h"

/// The description of a font: face, character count, size and style flags.
/// After rasterising, face is the realised face (lower-cased), width the
/// average character width and rowHeight the full line height.
///
/// Two descriptions are equal when face, characters, size and every flag are
/// equal and the widths are equal or either is 0 (any width); rowHeight is
/// not compared. The hash is the face's string hash.
class KYGRAPH_EXPORT kyFontInfo
{
public:
    /// rowHeight starts equal to size.
    kyFontInfo(const kyString& face = kyString("courier"), unsigned short characters = 256, int size = 11,
               int width = 0, unsigned char italic = 0, unsigned char bold = 0, unsigned char underline = 0,
               unsigned char strikeOut = 0, unsigned char smooth = 0);

    bool operator==(const kyFontInfo& other) const;
    bool operator!=(const kyFontInfo& other) const { return !(*this == other); }
    unsigned int hash() const { return face.hash(); }

    kyString face;
    unsigned short characters;
    int size;
    int width;
    int rowHeight;
    unsigned char italic;
    unsigned char bold;
    unsigned char underline;
    unsigned char strikeOut;
    unsigned char smooth;
};

#endif
