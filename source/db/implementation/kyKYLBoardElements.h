#ifndef KYKYLBOARDELEMENTS_H
#define KYKYLBOARDELEMENTS_H

// The reading and writing the three board elements of the kyl format share
// (crossboard, cross volume, faceboard) and their item elements; private to
// the library.

#include "kyBasicParser.h"
#include "kyRefPointer.h"
#include "kyReference.h"
#include "kyXmlSax.h"

namespace kyKYLBoardElements {

enum class Board
{
    Crossboard,
    CrossVolume,
    Faceboard
};

/// Reads a board element: the board of that class in the holder (made when
/// it holds none), "count" checked against what the document still holds,
/// the settings the board has, each when present, then the node part.
kyParseResult readBoard(kyXmlSax& sax, kyRefPointer<kyReference>& object, Board board);
/// Writes a board's settings, its node part, for the cross volume its 48
/// texture slots, then one item per object.
void writeBoard(kyXmlSax& sax, const kyReference* object, Board board);
/// Reads an item element into the board its id names (or a board made for
/// this element alone); an index not below the count is ignored with a warning.
kyParseResult readItem(kyXmlSax& sax, kyRefPointer<kyReference>& object, Board board);
/// Reads a "kyCrossVolumeTextureData" element into the cross volume its id
/// names: the default slots first, then the slot "index" (clamped to 0..47)
/// from the eight numbers of "data".
kyParseResult readTextureData(kyXmlSax& sax, kyRefPointer<kyReference>& object);

} // namespace kyKYLBoardElements

#endif
