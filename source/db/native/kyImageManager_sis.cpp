/*
 * Turns a URL into a live image: loadImage takes the channel name from the URL's attributes,
 * builds a stream over the adapter and starts its receiver.
 */
#include "kyImageManager_sis.h"

#include "kySerializeAdapter.h"
#include "kySimpleImageStream.h"

kyImageManager_sis::~kyImageManager_sis() = default;

kyImage* kyImageManager_sis::loadImage(kySerializeAdapter* adapter)
{
    // A null adapter gives the empty channel name instead of a dereference.
    const kyString channel = kySerializeAdapter::getURLAttributeValue(
        kyString("channel"), adapter ? adapter->getAttributes() : kyString(), kyString());
    kySimpleImageStream* stream = new kySimpleImageStream(channel, adapter);
    // The receiver reads on its own thread; this call returns at once.
    stream->run(false);
    return stream;
}

kyString kyImageManager_sis::getExtensions()
{
    return kyString("sis");
}

unsigned int kyImageManager_sis::getVersion(const kyString& /*extension*/)
{
    return 1;
}

bool kyImageManager_sis::canSave()
{
    return false;
}
