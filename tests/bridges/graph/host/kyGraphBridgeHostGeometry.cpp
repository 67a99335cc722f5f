// The native side of the C# host's geometry, texture and intersector cases:
// the bridge hands out arrays but has no setters for them, so the host gives
// its geometries and textures their data through these plain C functions.
// DXT1 images are compressed by libsquish; the decoded reference comes from
// the base library's own decoder on a copy.
#include "kyGeometry.h"
#include "kyGroup.h"
#include "kyImage.h"
#include "kyTexture.h"
#include "kyTransform.h"

#include <squish.h>

#include <cstring>
#include <vector>

// C linkage keeps the plain function name for the host to look up, and default visibility exports
// it even when the library is built with hidden symbols.
#define HOST_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Reads a flat list of N floats per element: with N = 3, component 1 of element 2 is values[7]. A
// count of zero or less gives an empty array and values is not read, so it may then be null.
template <class V, unsigned int N>
kyArray<V> arrayOf(const float* values, int count)
{
    kyArray<V> array(count > 0 ? static_cast<unsigned int>(count) : 0u);
    for (unsigned int i = 0; i < array.getSize(); ++i)
        for (unsigned int k = 0; k < N; ++k)
            array[i][k] = values[N * i + k];
    return array;
}

kyArray<unsigned int> indicesOf(const unsigned int* values, int count)
{
    kyArray<unsigned int> array(count > 0 ? static_cast<unsigned int>(count) : 0u);
    for (unsigned int i = 0; i < array.getSize(); ++i)
        array[i] = values[i];
    return array;
}

} // namespace

HOST_EXPORT void HostGeometry_set(kyReference* handle, int primType, const float* coordinates, int vertexCount,
                                  const unsigned int* indices, int indexCount, const unsigned int* lengths,
                                  int lengthCount, const float* texCoords)
{
    kyGeometry* g = dynamic_cast<kyGeometry*>(handle);
    g->setCoordinateArray(arrayOf<kyVec3, 3>(coordinates, vertexCount));
    g->setIndexArray(indicesOf(indices, indexCount));
    g->setPrimLengthArray(indicesOf(lengths, lengthCount));
    // Texture coordinates are optional. They have no count of their own: there must be one pair
    // per vertex, vertexCount pairs in all, and they go to unit 0.
    if (texCoords) {
        g->setTexCoordinateArray(arrayOf<kyVec2, 2>(texCoords, vertexCount), 0);
        g->setTexBind(KY_BIND_PER_VERTEX, 0);
    }
    g->setGeoPrimType(static_cast<kyGeoPrimType>(primType));
}

// Puts node under a scaled and moved transform inside a new group. No reference to the group is
// taken here before it is returned.
HOST_EXPORT kyReference* HostGeometry_placed(kyReference* node, float scale, float x, float y, float z)
{
    kyGroup* group = new kyGroup;
    kyTransform* move = new kyTransform;
    move->setScale(scale);
    move->setTranslation(x, y, z);
    move->addNode(dynamic_cast<kyNode*>(node));
    group->addNode(move);
    return group;
}

// rgba is always width * height * 4 plain bytes; dxt1 only decides whether they are compressed
// before the image gets them.
HOST_EXPORT void HostGeometry_setImage(kyReference* texture, int width, int height, const unsigned char* rgba,
                                       int dxt1)
{
    kyImage* image = kyImage::createImage(dxt1 ? KY_IMAGE_TYPE_RGB_DXT1 : KY_IMAGE_TYPE_RGBA_8, kyString("host"));
    image->setSize(static_cast<unsigned int>(width), static_cast<unsigned int>(height), 1);
    if (dxt1) {
        // The size is rounded up to whole 4 x 4 blocks: 5 x 5 pixels need four blocks, 32 bytes.
        std::vector<unsigned char> blocks(squish::GetStorageRequirements(width, height, squish::kDxt1));
        squish::CompressImage(rgba, width, height, blocks.data(), squish::kDxt1);
        image->setArray(blocks.data(), static_cast<unsigned int>(blocks.size()));
    } else {
        image->setArray(rgba, static_cast<unsigned int>(width * height * 4));
    }
    dynamic_cast<kyTexture*>(texture)->setImage(image);
}

HOST_EXPORT int HostGeometry_decodedCopy(kyReference* texture, unsigned char* room, int roomSize, int* format)
{
    // Decoding happens in place, so it is done on a clone and the texture keeps its compressed
    // image for the export.
    kyRefPointer<kyImage> copy(static_cast<kyImage*>(dynamic_cast<kyTexture*>(texture)->getImage()->clone()));
    if (!copy->uncompress())
        return -1;
    // The full size is returned even when it does not fit: with room for 100 bytes and a result of
    // 512, nothing is copied and 512 comes back. A failed decode gives -1 and leaves format
    // unwritten.
    const int size = static_cast<int>(copy->getArray().getSize());
    if (size <= roomSize)
        std::memcpy(room, copy->getArray().getData(), static_cast<std::size_t>(size));
    *format = static_cast<int>(copy->getFormat());
    return size;
}

// Reads the chain the texture holds now and does not build one, so the answer is 0 before a chain
// exists. The base image is not counted.
HOST_EXPORT int HostGeometry_mipMapSizes(kyReference* texture, unsigned int* sizes, int room)
{
    kyListIterator<kyImage> it(dynamic_cast<kyTexture*>(texture)->getMipMaps());
    int n = 0;
    // n goes on counting past room: six levels with room for four fill four sizes and return 6.
    for (kyImage* level = it.iterate(); level; level = it.iterate(), ++n)
        if (n < room)
            sizes[n] = level->getArray().getSize();
    return n;
}
