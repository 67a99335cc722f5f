/*
 * Gives a host access to a texture's image, filters and mip-map switch, and copies its pixel bytes
 * into one contiguous block. The small exports resolve the handle and forward to kyTexture,
 * passing enums as plain integers. Texture_getMipMapImageArray does the real work: it decompresses
 * if asked, makes sure a mip-map chain exists, adds up the bytes, then copies the base image and
 * its levels into the calling thread's result buffer. Steps that can change the image come before
 * the reads of its size and format.
 */
#include "kyBridgeTexture.h"

#include "implementation/ThreadResultBuffer.h"
#include "implementation/kyBridgeCall.h"
#include "implementation/kyBridgeHandles.h"
#include "kyImage.h"
#include "kyList.h"
#include "kyTexture.h"

#include <cstring>

namespace {

// Null when the handle is not a texture; callers test for it before touching the object.
kyTexture* bridgeTexture(kyBridgeHandle handle, const char* exportName)
{
    return kyBridgeObject<kyTexture>(handle, exportName, "texture");
}

// Lets the host pass null for outputs it does not need.
template <class T>
void put(T* room, T value)
{
    if (room)
        *room = value;
}

} // namespace

kyBridgeHandle Texture_create()
{
    return kyBridgeCall(__func__, kyBridgeHandle(nullptr),
                        []() -> kyBridgeHandle { return kyBridgeHandleOf(new kyTexture()); });
}

int Texture_hasImage(kyBridgeHandle texture)
{
    return kyBridgeCall(__func__, 0, [&, exportName = __func__] {
        kyTexture* t = bridgeTexture(texture, exportName);
        return t && t->getImage() ? 1 : 0;
    });
}

kyBridgeHandle Texture_getImage(kyBridgeHandle texture)
{
    return kyBridgeCall(__func__, kyBridgeHandle(nullptr), [&, exportName = __func__]() -> kyBridgeHandle {
        kyTexture* t = bridgeTexture(texture, exportName);
        // The image still belongs to the texture and no reference is added, so the handle is good
        // only while something else keeps the image alive.
        kyImage* image = t ? t->getImage() : nullptr;
        return image ? kyBridgeHandleOf(image) : nullptr;
    });
}

int Texture_getMagFilter(kyBridgeHandle texture)
{
    return kyBridgeCall(__func__, 0, [&, exportName = __func__] {
        kyTexture* t = bridgeTexture(texture, exportName);
        return t ? static_cast<int>(t->getMagFilter()) : 0;
    });
}

void Texture_setMagFilter(kyBridgeHandle texture, int filter)
{
    kyBridgeCallVoid(__func__, [&, exportName = __func__] {
        // The integer must be the number of a kyTextureMagFilter value, the same number
        // Texture_getMagFilter returns.
        if (kyTexture* t = bridgeTexture(texture, exportName))
            t->setMagFilter(static_cast<kyTextureMagFilter>(filter));
    });
}

int Texture_getMinFilter(kyBridgeHandle texture)
{
    return kyBridgeCall(__func__, 0, [&, exportName = __func__] {
        kyTexture* t = bridgeTexture(texture, exportName);
        return t ? static_cast<int>(t->getMinFilter()) : 0;
    });
}

void Texture_setMinFilter(kyBridgeHandle texture, int filter)
{
    kyBridgeCallVoid(__func__, [&, exportName = __func__] {
        if (kyTexture* t = bridgeTexture(texture, exportName))
            t->setMinFilter(static_cast<kyTextureMinFilter>(filter));
    });
}

int Texture_getUseMipMaps(kyBridgeHandle texture)
{
    return kyBridgeCall(__func__, 0, [&, exportName = __func__] {
        kyTexture* t = bridgeTexture(texture, exportName);
        // useMipMaps without an argument reads the switch; with one, as in the setter below, it
        // changes it.
        return t && t->useMipMaps() ? 1 : 0;
    });
}

void Texture_setUseMipMaps(kyBridgeHandle texture, int flag)
{
    kyBridgeCallVoid(__func__, [&, exportName = __func__] {
        if (kyTexture* t = bridgeTexture(texture, exportName))
            t->useMipMaps(flag != 0);
    });
}

int Texture_getMipMapImageArray(kyBridgeHandle texture, int withMipMaps, int uncompress, unsigned int* size,
                                unsigned char** data, int* format, int* componentType, int* components, int* width,
                                int* height, int* depth)
{
    return kyBridgeCall(__func__, 0, [&, exportName = __func__] {
        // A null texture answers 0 quietly here, without going through the lookup that reports bad
        // handles.
        kyTexture* t = texture ? bridgeTexture(texture, exportName) : nullptr;
        kyImage* image = t ? t->getImage() : nullptr;
        if (!image)
            return 0;
        // This works on the texture's own image, not on a copy, and so has to come before the
        // sizes and format are read. If it fails, no output has been written.
        if (uncompress && image->isCompressed() && !image->uncompress())
            return 0;
        if (withMipMaps) {
            // Where the graphics library makes mip-maps, createMipMaps(false,
            // false) leaves the list empty and sets a parameter on whatever
            // texture the calling thread has bound; a host thread has none.
            // A missing chain is therefore built in software (own sub-images
            // of matching sizes are still taken); a present one is kept.
            // Building it decodes a compressed image in place, so every size
            // is read after it.
            if (t->getMipMaps().isEmpty() && !t->createMipMaps(false, true)) {
                kyMessage::message(KY_MESSAGE_WARNING, "%s: the mip-map chain could not be built", exportName);
                return 0;
            }
        }
        // These describe the base image; the levels that follow it in the block get no sizes of
        // their own.
        put(width, static_cast<int>(image->getWidth()));
        put(height, static_cast<int>(image->getHeight()));
        put(depth, static_cast<int>(image->getDepth()));

        // The bytes the arrays hold, so that nothing is read past an array
        // whose layout promises more.
        unsigned long long total = image->getArray().getSize();
        // With a 4 x 4 base of four bytes per pixel and a list of a 2 x 2 and a 1 x 1 level, the
        // total is 64 + 16 + 4 = 84 bytes.
        if (withMipMaps) {
            kyListIterator<kyImage> it(t->getMipMaps());
            for (kyImage* level = it.iterate(); level; level = it.iterate())
                total += level->getArray().getSize();
        }
        // The sum is kept in 64 bits so that it cannot wrap before this test. Once it passes, the
        // 32-bit offset below cannot overflow either, as it adds up the same arrays.
        if (total > 0xFFFFFFFFull) {
            kyMessage::message(KY_MESSAGE_WARNING, "%s: %llu image bytes do not fit 32 bits", exportName, total);
            return 0;
        }
        // The host gets a copy, so later changes to the image do not show in it, but a later call
        // on this thread may overwrite it.
        unsigned char* out = threadResultBuffer<unsigned char>(static_cast<unsigned int>(total)).getData();
        unsigned int offset = 0;
        // Places an image directly after the previous one, with no padding; in the 84-byte example
        // the three start at 0, 64 and 80. An empty array skips memcpy, which must not be given a
        // null pointer even for zero bytes.
        auto append = [&](kyImage* from) {
            const unsigned int n = from->getArray().getSize();
            if (n)
                std::memcpy(out + offset, reinterpret_cast<const unsigned char*>(from->getArray().getData()), n);
            offset += n;
        };
        append(image);
        if (withMipMaps) {
            // The counting pass ran its iterator to the end, so the copy needs a fresh one. Both
            // passes must see the same list, so nothing between them may alter the chain.
            kyListIterator<kyImage> it(t->getMipMaps());
            for (kyImage* level = it.iterate(); level; level = it.iterate())
                append(level);
        }
        put(size, offset);
        put(data, out);
        // Read last, so that format and component type match the copied bytes even when the image
        // was decoded above.
        put(format, static_cast<int>(image->getFormat()));
        put(componentType, static_cast<int>(image->getComponentType()));
        put(components, static_cast<int>(image->getComponents()));
        // An image without bytes still has its outputs filled in, with a size of 0, but the answer
        // is 0.
        return offset ? 1 : 0;
    });
}
