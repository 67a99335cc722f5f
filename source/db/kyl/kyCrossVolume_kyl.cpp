/*
 * Forwards the volume elements to the board code shared with the crossboard and the faceboard,
 * where Board::CrossVolume selects the variant. Writing starts from the volume alone, so the item
 * and texture handlers serve reading and leave their write empty; output from them would repeat
 * what the volume's element has written.
 */
#include "kyCrossVolume_kyl.h"

#include "implementation/kyKYLBoardElements.h"

using kyKYLBoardElements::Board;

kyParseResult kyCrossVolume_kyl::read(kyXmlSax& sax, kyRefPointer<kyReference>& object)
{
    return kyKYLBoardElements::readBoard(sax, object, Board::CrossVolume);
}

void kyCrossVolume_kyl::write(kyXmlSax& sax, const kyReference* object)
{
    kyKYLBoardElements::writeBoard(sax, object, Board::CrossVolume);
}

kyParseResult kyCrossVolumeItem_kyl::read(kyXmlSax& sax, kyRefPointer<kyReference>& object)
{
    return kyKYLBoardElements::readItem(sax, object, Board::CrossVolume);
}

void kyCrossVolumeItem_kyl::write(kyXmlSax& /*sax*/, const kyReference* /*object*/)
{
    // Written by the volume's own element.
}

kyParseResult kyCrossVolumeTextureData_kyl::read(kyXmlSax& sax, kyRefPointer<kyReference>& object)
{
    return kyKYLBoardElements::readTextureData(sax, object);
}

void kyCrossVolumeTextureData_kyl::write(kyXmlSax& /*sax*/, const kyReference* /*object*/)
{
    // Written by the volume's own element.
}
