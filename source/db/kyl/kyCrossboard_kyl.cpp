/*
 * Binds the crossboard and its items to the shared board code by passing Board::Crossboard, which
 * must be the same in read, write and item read. The handlers keep no state of their own.
 */
#include "kyCrossboard_kyl.h"

#include "implementation/kyKYLBoardElements.h"

using kyKYLBoardElements::Board;

kyParseResult kyCrossboard_kyl::read(kyXmlSax& sax, kyRefPointer<kyReference>& object)
{
    return kyKYLBoardElements::readBoard(sax, object, Board::Crossboard);
}

void kyCrossboard_kyl::write(kyXmlSax& sax, const kyReference* object)
{
    kyKYLBoardElements::writeBoard(sax, object, Board::Crossboard);
}

kyParseResult kyCrossboardItem_kyl::read(kyXmlSax& sax, kyRefPointer<kyReference>& object)
{
    return kyKYLBoardElements::readItem(sax, object, Board::Crossboard);
}

void kyCrossboardItem_kyl::write(kyXmlSax& /*sax*/, const kyReference* /*object*/)
{
    // Written by the board's own element.
}
