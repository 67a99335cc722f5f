/*
 * Refills an image from a network-style receiver while it stays in use. An arriving object enters
 * at onObject, which copies it in through assignImage and raises the content feature while holding
 * the node edit lock, so pixels and update ID change together. Streaming puts the image part
 * before the receiver part, and read has to follow the same order.
 */
#include "kySimpleImageStream.h"

#include "kyNodeLock.h"

KY_DEFINE_TYPE(kySimpleImageStream, kyImage);

kySimpleImageStream::kySimpleImageStream(const kyString& url, kySerializeAdapter* adapter)
    : kyImage(kyString()), kyObjectReceiver(url, adapter)
{
}

kySimpleImageStream::kySimpleImageStream(const kySimpleImageStream& other)
    : kyImage(other), kyObjectReceiver(other.kyObjectReceiver::getName())
{
    // The receiver base gets only the name, so the URL is opened here; a source without one leaves
    // the copy closed.
    if (!other.getURL().isEmpty())
        openURL(other.getURL());
}

kySimpleImageStream::~kySimpleImageStream()
{
    // onObject writes this image's members: the thread leaves first.
    stop(true);
}

kyReference* kySimpleImageStream::clone() const
{
    return new kySimpleImageStream(*this);
}

void kySimpleImageStream::assignImage(kyImage* source)
{
    setImageType(source->getImageType());
    setFormat(source->getFormat());
    setComponentType(source->getComponentType());
    setComponents(source->getComponents());
    setBytesPerComponent(source->getBytesPerComponent());
    setAlignment(source->getAlignment());
    setSwapBytes(source->getSwapBytes());
    setRowLength(source->getRowLength());
    setSkipRows(source->getSkipRows());
    setSkipPixels(source->getSkipPixels());
    setLSBFirst(source->getLSBFirst());
    setSize(source->getWidth(), source->getHeight(), source->getDepth());
    // The preset type again: the layout setters mark the image custom.
    setImageType(source->getImageType());
    setArray(source->getArray());
    setCreatedArray(source->hasCreatedArray());
    kyImage::setName(source->kyImage::getName());
    // The old list goes first, otherwise each arriving image would add its sub-images to those of
    // the last one. The sub-images themselves are passed on by pointer.
    removeAllSubImages();
    for (unsigned int i = 0; i < source->getNumberOfSubImages(); ++i)
        addSubImage(source->getSubImage(i));
}

void kySimpleImageStream::onObject(kyObject* object)
{
    // The type test makes the cast below valid, and ignored objects never take the lock.
    if (!object || !object->isOfType(kyImage::getClassType()))
        return;
    kyNodeLock::waitLockEdit();
    assignImage(static_cast<kyImage*>(object));
    updateID(KY_IMAGE_FEATURE_CONTENT);
    kyNodeLock::unLock();
}

void kySimpleImageStream::write(kySerializeAdapter* adapter)
{
    kyImage::write(adapter);
    kyObjectReceiver::write(adapter);
}

void kySimpleImageStream::read(kySerializeAdapter* adapter)
{
    kyImage::read(adapter);
    kyObjectReceiver::read(adapter);
}

unsigned int kySimpleImageStream::getDataSize(kySerializeAdapter* adapter) const
{
    return kyImage::getDataSize(adapter) + kyObjectReceiver::getDataSize(adapter);
}
