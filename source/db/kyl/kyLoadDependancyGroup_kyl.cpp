/*
 * Reads the load-dependency group's element by the reading shared among plain groups, supplying
 * only the type and a maker function.
 */
#include "kyLoadDependancyGroup_kyl.h"

#include "kyLoadDependancyGroup.h"

namespace {

kyReference* kylMakeLoadDependancyGroup()
{
    return new kyLoadDependancyGroup();
}

} // namespace

kyParseResult kyLoadDependancyGroup_kyl::read(kyXmlSax& sax, kyRefPointer<kyReference>& object)
{
    return readPlain(sax, object, kyLoadDependancyGroup::getClassType(), &kylMakeLoadDependancyGroup);
}
