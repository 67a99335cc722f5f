// libFuzzer target: the image stream form as an object stream brings it.
// The input is read once as a bare kyImage form over an image that already
// has a layout, pixels and a sub-image list, and once as an object chunk
// through the factory (sub-images nest as chunks). Whatever the input, the
// reader may refuse the stream (kyBaseError from the object layer) but must
// never read past the data, and an image it fills must write back a form of
// exactly getDataSize bytes.
#include "kyError.h"
#include "kyFuzzSupport.h"
#include "kyImage.h"
#include "kyImageManager.h"
#include "kyMessage.h"
#include "kyRefPointer.h"
#include "kySerializeAdapterMemory.h"
#include "kySerializeAdapterQueue.h"

#include <cstdint>
#include <vector>

namespace {

/// Writes image and checks the bytes against getDataSize.
void imageStreamFuzzRewrite(kyImage* image)
{
    kyRefPointer<kySerializeAdapterQueue> sizing(new kySerializeAdapterQueue(KY_QUEUE_FIFO));
    const unsigned int size = image->getDataSize(sizing.get());
    kyRefPointer<kySerializeAdapterQueue> out(new kySerializeAdapterQueue(KY_QUEUE_FIFO));
    image->write(out.get());
    kyFuzzSupport::check(out->length() == size);
}

void imageStreamFuzzRun(const unsigned char* data, unsigned int size)
{
    std::vector<unsigned char> bytes(data, data + size);
    {
        kyRefPointer<kyImage> image(kyImage::createImage(KY_IMAGE_TYPE_RGBA_8));
        image->setSize(2, 2, 1);
        image->createArray(true);
        image->addSubImage(kyImage::createImage(KY_IMAGE_TYPE_RGB_8));
        kyRefPointer<kySerializeAdapterMemory> adapter(new kySerializeAdapterMemory(bytes.data(), size));
        try {
            image->read(adapter.get());
            imageStreamFuzzRewrite(image.get());
        } catch (const kyBaseError&) {
        }
    }
    {
        kyRefPointer<kySerializeAdapterMemory> adapter(new kySerializeAdapterMemory(bytes.data(), size));
        try {
            kyRefPointer<kyObject> object(kyObject::readObject(adapter.get(), 0, kyString(), true));
            if (object.get() && object->isOfType(kyImage::getClassType()))
                imageStreamFuzzRewrite(static_cast<kyImage*>(object.get()));
        } catch (const kyBaseError&) {
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static kyFuzzSupport::Silence silence;
    static bool installed = false;
    if (!installed) {
        kyMessage::addMessageReceiver(&silence);
        kyImageManager::registerImageFactoryObjects();
        installed = true;
    }
    if (size > (1u << 20))
        return 0;
    imageStreamFuzzRun(data, static_cast<unsigned int>(size));
    return 0;
}
