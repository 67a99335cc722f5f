// kyi: the system's own image file (see kyImageManager_kyi.h).
#include "kyImageManager_kyi.h"

#include "kyImage.h"
#include "kyImageVersion.h"
#include "kyMessage.h"
#include "kyObject.h"
#include "kyProgress.h"
#include "kyRefInstanceDictionary.h"
#include "kyRefPointer.h"
#include "kySerializeAdapterEncoder.h"
#include "kySerializeBinary.h"
#include "kySerializePasswordKey.h"
#include "kySerializeString.h"
#include "kyTime.h"

namespace {

// Writes and reads one image as a plain header followed by an object stream. saveImage and
// loadImage handle the header fields in the same order, so a change to one needs the same change
// in the other. With a password, the object part goes through an encoder wrapped around the
// adapter, while the header stays readable without it. Both empty the adapter's shared-instance
// array after the object and release the adapter as their last use of it.
const kyMessageLevel kKyiRegistrationLevel = 0x2800;
const char* const kKyiCopyright = "kySDK image file. Copyright the kySDK authors.";

/// The shared-instance array emptied (its references released), its growth
/// step kept.
void kyiEmptyInstances(kySerializeAdapter* adapter)
{
    // The old entries move into the local array and are released when it goes out of scope.
    kyRefInstanceArray& array = adapter->getRefInstanceArray();
    kyRefInstanceArray fresh;
    fresh.setChunk(array.getChunk());
    array.swap(fresh);
}

/// The shared-instance array emptied and growing by chunk entries.
void kyiPrepareInstances(kySerializeAdapter* adapter, unsigned int chunk)
{
    kyRefInstanceArray fresh;
    fresh.setChunk(chunk);
    adapter->getRefInstanceArray().swap(fresh);
}

// The prefix ends with an opening quote. Only the prefix is translated, so the lookup text does
// not vary with the adapter's name; the name and closing quote are added afterwards.
kyString kyiProgressText(const char* prefix, kySerializeAdapter* adapter)
{
    return kyMessage::translate(kyString("TolvaneSDK"), kyString(prefix)) + adapter->getName() + "'";
}

std::uint64_t kyiWriterId()
{
    // The library and its version: the same for every save of this build.
    static const std::uint64_t id =
        kySerializePasswordKey::verifier(kyImageManager_kyi::MAGIC, kyString("kyImage64 " KY_IMAGE_VERSION_TEXT));
    return id;
}

kyString kyiReadText(kySerializeAdapter* adapter)
{
    kySerializeString text;
    text.read(adapter);
    return static_cast<const kyString&>(text);
}

// checkDelete may delete the adapter, so the message takes its name first and callers return at
// once.
kyImage* kyiRefuse(kySerializeAdapter* adapter, const char* format)
{
    kyMessage::message(KY_MESSAGE_WARNING, format, adapter->getName());
    adapter->checkDelete();
    return nullptr;
}

} // namespace

KY_DEFINE_TYPE(kyImageManager_kyi, kyImageManager);

kyImageManager_kyi::kyImageManager_kyi() = default;

kyImageManager_kyi::~kyImageManager_kyi() = default;

void kyImageManager_kyi::registerManager(const kyString& extension)
{
    kyMessage::message(kKyiRegistrationLevel, "Registered '%s' Tolvane3D Image Manager version %ld.", extension,
                       static_cast<long>(getVersion(extension)));
}

bool kyImageManager_kyi::saveImage(kyImage* image, kySerializeAdapter* adapter)
{
    if (!image || !adapter)
        return false;
    kySerializeBinary<std::uint64_t>(MAGIC, true).write(adapter);
    kySerializeBinary<std::uint32_t>(VERSION, true).write(adapter);
    adapter->setAdapterVersion(VERSION);
    kySerializeString(kyString(kKyiCopyright)).write(adapter);
    kySerializeString(kyTime::now(false).asString(kyString("%4d-%02d-%02d %02d:%02d:%02d"))).write(adapter);
    kySerializeBinary<std::uint64_t>(kyiWriterId(), true).write(adapter);

    const kyString password = adapter->getPassword();
    // Written to the bare adapter before the encoder exists, so that loading can check the
    // password before it decodes anything.
    kySerializeString(kySerializePasswordKey::makeKeyField(password)).write(adapter);
    kyRefPointer<kySerializeAdapter> encoder;
    if (!password.isEmpty()) {
        encoder = new kySerializeAdapterEncoder(adapter, password.hash());
        encoder->setAdapterVersion(VERSION);
    }
    kySerializeAdapter* stream = encoder ? encoder.get() : adapter;

    const kyString text = kyiProgressText("Saving Tolvane3D Image '", adapter);
    // This hold keeps the count above zero while the instance array drops its references;
    // unrefNoDelete then takes it back without deleting an image that came with count 0.
    image->ref();
    const unsigned int size = kyObject::getChunkSize(image, stream);
    kyObject::writeObject(image, stream, size, text, true);
    kyiEmptyInstances(adapter);
    image->unrefNoDelete();
    kyProgress::progress(100, text.getString());
    // Releasing the encoder hands its hold on the adapter back; without one
    // the adapter is released the same way.
    if (encoder)
        encoder = nullptr;
    else
        adapter->checkDelete();
    return true;
}

kyImage* kyImageManager_kyi::loadImage(kySerializeAdapter* adapter)
{
    if (!adapter)
        return nullptr;
    kySerializeBinary<std::uint64_t> magic(true);
    magic.read(adapter);
    if (magic.m_value != MAGIC)
        return kyiRefuse(adapter, "Adapter URL '%s' is not a valid Tolvane3D file (.kyi)");
    kySerializeBinary<std::uint32_t> version(true);
    version.read(adapter);
    if (version.m_value > VERSION)
        return kyiRefuse(adapter, "File version in '%s' is later than current Tolvane3D loader");
    // The file's own version is set, not VERSION, so a version 0 file is read as version 0.
    adapter->setAdapterVersion(version.m_value);
    kyiPrepareInstances(adapter, 1000);

    // The result is dropped, but the read is needed to move the adapter to the next field.
    kyiReadText(adapter); // copyright
    kyiReadText(adapter); // save time
    kySerializeBinary<std::uint64_t> writer(true);
    // Read only to pass over it: the id is not compared, so files from other builds load too.
    writer.read(adapter);
    const kyString key = kyiReadText(adapter);

    kyRefPointer<kySerializeAdapter> encoder;
    // The key field alone decides: when it is empty, the adapter's password is not looked at and
    // the objects are read directly.
    if (!key.isEmpty()) {
        if (!kySerializePasswordKey::checkKeyField(key, adapter->getPassword()))
            return kyiRefuse(adapter, "Bad password for Tolvane3D image '%s'");
        encoder = new kySerializeAdapterEncoder(adapter, adapter->getPassword().hash());
        encoder->setAdapterVersion(version.m_value);
    }
    kySerializeAdapter* stream = encoder ? encoder.get() : adapter;
    auto release = [&]() {
        if (encoder)
            encoder = nullptr;
        else
            adapter->checkDelete();
    };

    const kyString text = kyiProgressText("Loading Tolvane3D Image '", adapter);
    kyObject* object = nullptr;
    try {
        object = kyObject::readObject(stream, stream->length(), text, true);
    } catch (...) {
        kyiEmptyInstances(adapter);
        kyProgress::progress(100, text.getString());
        release();
        throw;
    }
    kyImage* image = nullptr;
    // A null object without a stream error gives null with no warning.
    if (object && object->isOfType(kyImage::getClassType()) && !stream->hasError())
        image = static_cast<kyImage*>(object);
    else if (object || stream->hasError())
        kyMessage::message(KY_MESSAGE_WARNING, "Adapter URL '%s' holds no Tolvane3D image", adapter->getName());
    // The encoder is dropped before returning, so its error is copied to the adapter, unless that
    // already has one.
    if (stream != adapter && stream->hasError() && !adapter->hasError())
        adapter->setError(stream->getError());
    // The instance array held the image: leave it with the count it had.
    if (image)
        image->ref();
    kyiEmptyInstances(adapter);
    if (image)
        image->unrefNoDelete();
    kyProgress::progress(100, text.getString());
    // Must stay after every other use of the adapter, which may be deleted here.
    release();
    return image;
}

kyString kyImageManager_kyi::getExtensions()
{
    return kyString("kyi");
}

unsigned int kyImageManager_kyi::getVersion(const kyString&)
{
    return VERSION;
}

bool kyImageManager_kyi::canSave()
{
    return true;
}
