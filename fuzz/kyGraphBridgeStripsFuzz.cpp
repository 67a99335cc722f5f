// libFuzzer target: the graph bridge's triangle indices of a strip or
// triangle geometry (Geometry_getVertexData), whose strip lengths and index
// array come from files the host loaded. The fuzz bytes give the primitive
// type and whether there is an index array (byte 0), the vertex count
// (byte 1), the number of strips (byte 2), each strip's length (two bytes,
// 0xFFFF standing for 2^32 - 1) and then the indices (one byte each).
// AddressSanitizer watches every read against the arrays; the result must be
// whole triangles, none degenerate, of vertex numbers the source holds, no
// more than the strips' positions can give (triangles answer their index
// array itself, or 0 to n - 1).
#include "kyBridgeGeometry.h"
#include "kyBridgeReference.h"
#include "kyFuzzSupport.h"
#include "kyGeometry.h"

#include <cstdint>
#include <set>

using kyFuzzSupport::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kyFuzzSupport::prepareOnce([] {});
    if (size < 3)
        return 0;
    const bool strips = (data[0] & 1) != 0;
    const bool withIndices = (data[0] & 2) != 0;
    const unsigned int vertexCount = data[1];
    const unsigned int stripCount = data[2];
    size_t at = 3;
    kyArray<unsigned int> lengths(stripCount);
    for (unsigned int s = 0; s < stripCount; ++s) {
        unsigned int length = 0;
        if (at + 2 <= size) {
            length = static_cast<unsigned int>(data[at] | data[at + 1] << 8);
            at += 2;
        }
        lengths[s] = length == 0xFFFFu ? 0xFFFFFFFFu : length;
    }
    kyArray<unsigned int> indices(withIndices ? static_cast<unsigned int>(size - at) : 0u);
    // An empty index array is none: the vertices are numbered 0 to n - 1.
    const bool indexed = indices.getSize() > 0;
    std::set<unsigned int> source;
    for (unsigned int i = 0; i < indices.getSize(); ++i)
        source.insert(indices[i] = data[at + i]);

    kyBridgeHandle handle = Geometry_create(nullptr);
    Reference_ref(handle);
    kyGeometry* g = dynamic_cast<kyGeometry*>(handle);
    g->setCoordinateArray(kyArray<kyVec3>(vertexCount));
    g->setIndexArray(indices);
    g->setPrimLengthArray(lengths);
    g->setGeoPrimType(strips ? KY_PRIM_TRI_STRIPS : KY_PRIM_TRIS);

    int vertices = -1;
    float* coordinates = nullptr;
    unsigned int count = 0;
    unsigned int* out = nullptr;
    const int result = Geometry_getVertexData(handle, &vertices, &coordinates, &count, &out);
    check(vertices == static_cast<int>(vertexCount));
    const unsigned int positions = indexed ? indices.getSize() : vertexCount;
    if (result) {
        // Triangles hand out their index array, or 0 to n - 1, as it is.
        check(count % 3 == 0 || !strips);
        check(strips || count == positions);
        check(count <= 3ull * positions);
        for (unsigned int t = 0; strips && t < count; t += 3)
            check(out[t] != out[t + 1] && out[t + 1] != out[t + 2] && out[t] != out[t + 2]);
        for (unsigned int i = 0; i < count; ++i)
            check(indexed ? source.count(out[i]) == 1 : out[i] < vertexCount);
    } else {
        check(count == 0);
    }
    Reference_unref(handle);
    return 0;
}
