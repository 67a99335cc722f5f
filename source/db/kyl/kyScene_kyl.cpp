/*
 * Reads and writes groups that have no attributes of their own. Each class's read only passes its
 * type and a factory function to the shared readPlain, which settles the object and runs the
 * "kyGroup" part. One write serves them all, since it needs no more than a group.
 */
#include "kyScene_kyl.h"

#include "implementation/kyKYLHandlerSupport.h"
#include "kyKYLReader.h"
#include "kyKYLWriter.h"

#include "kyAttach.h"
#include "kyEnvironment.h"
#include "kyResourceGroup.h"
#include "kyScene.h"

using namespace kyKYLHandlerSupport;

namespace {

// Each instantiation is an ordinary function, so readPlain can take it as a pointer and need not
// be a template. The new object has no owner until readPlain assigns it to the reference pointer.
template <class T>
kyReference* kylMakePlain()
{
    return new T();
}

} // namespace

kyParseResult kyPlainGroup_kyl::readPlain(kyXmlSax& sax, kyRefPointer<kyReference>& object, kyType* type,
                                          kyReference* (*make)())
{
    kyKYLReader* reader = kyKYLReader::cast(sax);
    if (!reader)
        return KY_PARSE_NO_MATCH;
    // The validity test comes first because isOfType is called through the pointer.
    if (!object.valid() || !object->isOfType(type))
        object = make();
    return reader->readNodeData("kyGroup", object);
}

void kyPlainGroup_kyl::write(kyXmlSax& sax, const kyReference* object)
{
    kyKYLWriter* writer = kyKYLWriter::cast(sax);
    if (!writer || !as<kyGroup>(object))
        return;
    writer->numberIfUserData(object);
    sax.writeCustomData("kyNode", object, false);
    writer->numberIfUserData(object);
    sax.writeCustomData("kyGroup", object, false);
}

kyParseResult kyScene_kyl::read(kyXmlSax& sax, kyRefPointer<kyReference>& object)
{
    return readPlain(sax, object, kyScene::getClassType(), &kylMakePlain<kyScene>);
}

kyParseResult kyAttach_kyl::read(kyXmlSax& sax, kyRefPointer<kyReference>& object)
{
    return readPlain(sax, object, kyAttach::getClassType(), &kylMakePlain<kyAttach>);
}

kyParseResult kyEnvironment_kyl::read(kyXmlSax& sax, kyRefPointer<kyReference>& object)
{
    return readPlain(sax, object, kyEnvironment::getClassType(), &kylMakePlain<kyEnvironment>);
}

kyParseResult kyResourceGroup_kyl::read(kyXmlSax& sax, kyRefPointer<kyReference>& object)
{
    return readPlain(sax, object, kyResourceGroup::getClassType(), &kylMakePlain<kyResourceGroup>);
}
