/*
 * Compares font descriptions and starts rowHeight at size until another value is stored.
 */
#include "kyFontInfo.h"

kyFontInfo::kyFontInfo(const kyString& face, unsigned short characters, int size, int width, unsigned char italic,
                       unsigned char bold, unsigned char underline, unsigned char strikeOut, unsigned char smooth)
    : face(face), characters(characters), size(size), width(width), rowHeight(size), italic(italic), bold(bold),
      underline(underline), strikeOut(strikeOut), smooth(smooth)
{
}

bool kyFontInfo::operator==(const kyFontInfo& other) const
{
    // A width of 0 matches any width, so equality is not transitive: 0 equals both 7 and 9, yet 7
    // differs from 9.
    return face == other.face && characters == other.characters && (width == other.width || width == 0 || other.width == 0) &&
           size == other.size && italic == other.italic && strikeOut == other.strikeOut && bold == other.bold &&
           underline == other.underline && smooth == other.smooth;
}
