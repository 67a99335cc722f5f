/*
 * Hands a host the vertex, index, normal, colour and texture-coordinate arrays of a geometry as
 * raw pointers. An export resolves its handle through bridgeGeometry, and handOut then turns a
 * stored array into a count and a pointer into the geometry's own memory. Triangle indices take a
 * longer path in triangleIndices, which passes on the stored index array, numbers unindexed
 * vertices, or converts strips into the calling thread's result buffer. That buffer is the state
 * shared between calls, so computed indices have to be used or copied before the thread asks for
 * vertex data again.
 */
#include "kyBridgeGeometry.h"

#include "implementation/ThreadResultBuffer.h"
#include "implementation/TriangleStrips.h"
#include "implementation/kyBridgeCall.h"
#include "implementation/kyBridgeHandles.h"
#include "implementation/kyBridgeText.h"
#include "kyGeometry.h"

#include <type_traits>

namespace {

// handOut casts a pointer to the first vector to float*, which works only while the vectors carry
// no padding: element i of a kyVec3 array has to start at float 3 * i.
static_assert(sizeof(kyVec2) == 2 * sizeof(float) && sizeof(kyVec3) == 3 * sizeof(float) &&
                  sizeof(kyVec4) == 4 * sizeof(float) && std::is_standard_layout_v<kyVec3>,
              "the host reads the vectors as packed floats");

// Gives null for a handle that does not resolve to a kyGeometry, so callers test the result before
// using it.
kyGeometry* bridgeGeometry(kyBridgeHandle handle, const char* exportName)
{
    return kyBridgeObject<kyGeometry>(handle, exportName, "geometry");
}

/// count and storage of array (a writable access); true when not empty.
template <class V>
int handOut(kyArray<V>& array, int* count, float** data)
{
    // The count is in vectors, not floats: four normals give a count of 4 and twelve readable
    // floats.
    const unsigned int size = array.getSize();
    if (count)
        *count = static_cast<int>(size);
    // Element 0 does not exist in an empty array, so the size is tested before the address is
    // taken.
    if (data)
        *data = size ? reinterpret_cast<float*>(&array[0]) : nullptr;
    return size ? 1 : 0;
}

// Either output may be null when the host does not want it; the other is still written.
void writeIndices(unsigned int* indexCount, unsigned int** indices, unsigned int count, unsigned int* data)
{
    if (indexCount)
        *indexCount = count;
    if (indices)
        *indices = data;
}

/// The triangle indices of a triangle or strip geometry (see the export).
int triangleIndices(kyGeometry& geometry, const char* exportName, unsigned int vertexCount, unsigned int* indexCount,
                    unsigned int** indices)
{
    kyArray<unsigned int>& index = geometry.getIndexArray(false);
    if (geometry.getGeoPrimType() == KY_PRIM_TRIS) {
        // A stored index array goes out as it is, without a copy, so the host sees the geometry's
        // own memory.
        if (index.getSize()) {
            writeIndices(indexCount, indices, index.getSize(), &index[0]);
            return 1;
        }
        if (!vertexCount) {
            writeIndices(indexCount, indices, 0, nullptr);
            return 0;
        }
        // Unindexed triangles use the vertices in order: six vertices give 0 1 2 3 4 5, which is
        // two triangles.
        unsigned int* out = threadResultBuffer<unsigned int>(vertexCount).getData();
        for (unsigned int i = 0; i < vertexCount; ++i)
            out[i] = i;
        writeIndices(indexCount, indices, vertexCount, out);
        return 1;
    }

    // The one caller lets through triangles and strips alone, so from here on the geometry is a
    // strip.
    const kyArray<unsigned int>& lengthArray = geometry.getPrimLengthArray();
    const unsigned int strips = lengthArray.getSize();
    const unsigned int* lengths = strips ? &lengthArray.get(0) : nullptr;
    // A null index pointer with the vertex count as size stands for the implicit numbering 0 to n
    // - 1.
    const TriangleStripSource source{index.getSize() ? &index[0] : nullptr,
                                     index.getSize() ? index.getSize() : vertexCount};
    // The count comes from the strip lengths and the source size, before index values are looked
    // at, so it cannot leave out degenerate triangles. A strip of 5 makes three triangles, hence 9
    // indices.
    const unsigned long long count = triangleStripIndexCount(lengths, strips, source.size);
    // Checked in 64 bits before the cast below; 4294967298 indices would otherwise shrink to 2 and
    // the buffer would be far too small.
    if (count > 0xFFFFFFFFull) {
        kyMessage::message(KY_MESSAGE_WARNING, "%s: %llu strip indices do not fit 32 bits", exportName, count);
        writeIndices(indexCount, indices, 0, nullptr);
        return 0;
    }
    if (!count) {
        writeIndices(indexCount, indices, 0, nullptr);
        return 0;
    }
    unsigned int* out = threadResultBuffer<unsigned int>(static_cast<unsigned int>(count)).getData();
    // The host is told what the conversion wrote, not the size reserved: if one of the three
    // triangles of a 5-long strip is degenerate, that is 6 rather than 9.
    writeIndices(indexCount, indices, convertTriangleStrips(source, lengths, strips, out), out);
    return 1;
}

} // namespace

kyBridgeHandle Geometry_create(kyBridgeText name)
{
    return kyBridgeCall(__func__, kyBridgeHandle(nullptr),
                        [&]() -> kyBridgeHandle { return kyBridgeHandleOf(new kyGeometry(kyBridgeFromHost(name))); });
}

int Geometry_getVertexData(kyBridgeHandle geometry, int* vertexCount, float** vertices, unsigned int* indexCount,
                           unsigned int** indices)
{
    // The name is captured outside the lambda because __func__ inside its body would name the
    // lambda's call operator instead of the export.
    return kyBridgeCall(__func__, 0, [&, exportName = __func__] {
        kyGeometry* g = bridgeGeometry(geometry, exportName);
        if (!g)
            return 0;
        kyArray<kyVec3>& coordinates = g->getCoordinateArray(false);
        handOut(coordinates, vertexCount, vertices);
        const kyGeoPrimType type = g->getGeoPrimType();
        if (type != KY_PRIM_TRIS && type != KY_PRIM_TRI_STRIPS)
            return 1;
        return triangleIndices(*g, exportName, coordinates.getSize(), indexCount, indices);
    });
}

int Geometry_getNormalData(kyBridgeHandle geometry, int* count, float** normals)
{
    return kyBridgeCall(__func__, 0, [&, exportName = __func__] {
        kyGeometry* g = bridgeGeometry(geometry, exportName);
        return g ? handOut(g->getNormalArray(false), count, normals) : 0;
    });
}

int Geometry_getColorData(kyBridgeHandle geometry, int* count, float** colors)
{
    return kyBridgeCall(__func__, 0, [&, exportName = __func__] {
        kyGeometry* g = bridgeGeometry(geometry, exportName);
        return g ? handOut(g->getColorArray(false), count, colors) : 0;
    });
}

int Geometry_getTextureUnits(kyBridgeHandle geometry)
{
    return kyBridgeCall(__func__, 0, [&, exportName = __func__] {
        kyGeometry* g = bridgeGeometry(geometry, exportName);
        return g ? static_cast<int>(g->getTextureUnits()) : 0;
    });
}

int Geometry_getTexCoordData(kyBridgeHandle geometry, int* count, float** texCoords, int unit)
{
    return kyBridgeCall(__func__, 0, [&, exportName = __func__] {
        kyGeometry* g = bridgeGeometry(geometry, exportName);
        if (!g)
            return 0;
        // A unit the geometry lacks is an empty array, not the array's
        // out-of-bounds error (a host's -1 or 8 is an ordinary question).
        if (unit < 0 || static_cast<unsigned int>(unit) >= g->getTextureUnits()) {
            // The local array may go out of scope here, since handOut gives a null pointer for an
            // empty array and nothing refers to it afterwards.
            kyArray<kyVec2> none;
            return handOut(none, count, texCoords);
        }
        return handOut(g->getTexCoordinateArrays(false)[static_cast<unsigned int>(unit)], count, texCoords);
    });
}
