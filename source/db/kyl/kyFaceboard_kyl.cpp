/*
 * Routes the faceboard and its items to the shared board code with Board::Faceboard as the
 * selector. Items are read one element at a time but written by writeBoard, hence the empty item
 * write.
 */
#include "kyFaceboard_kyl.h"

#include "implementation/kyKYLBoardElements.h"

using kyKYLBoardElements::Board;

kyParseResult kyFaceboard_kyl::read(kyXmlSax& sax, kyRefPointer<kyReference>& object)
{
    return kyKYLBoardElements::readBoard(sax, object, Board::Faceboard);
}

void kyFaceboard_kyl::write(kyXmlSax& sax, const kyReference* object)
{
    kyKYLBoardElements::writeBoard(sax, object, Board::Faceboard);
}

kyParseResult kyFaceboardItem_kyl::read(kyXmlSax& sax, kyRefPointer<kyReference>& object)
{
    return kyKYLBoardElements::readItem(sax, object, Board::Faceboard);
}

void kyFaceboardItem_kyl::write(kyXmlSax& /*sax*/, const kyReference* /*object*/)
{
    // Written by the faceboard's own element.
}
