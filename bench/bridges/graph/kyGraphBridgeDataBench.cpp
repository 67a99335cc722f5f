// The graph bridge's data exports against plain work on the same data:
// - strip conversion of 10^6 strip indices (500 strips of 2000 over a grid
//   of 1001 x 501 vertices) through Geometry_getVertexData against
//   meshoptimizer's meshopt_unstripify of the same strips joined by its
//   restart index, each into a buffer kept between iterations;
// - Texture_getMipMapImageArray of a 2048 x 2048 RGBA texture with its
//   mip-map chain (made before timing) against memcpy of the same bytes into
//   a buffer of their size.
// The ratios (ours over the peer's) print when the run ends.
#include "kyBenchRatioReporter.h"
#include "kyBridgeGeometry.h"
#include "kyBridgeReference.h"
#include "kyBridgeTexture.h"
#include "kyGeometry.h"
#include "kyImage.h"
#include "kyTexture.h"

#include <benchmark/benchmark.h>
#include <meshoptimizer.h>

#include <cstring>
#include <vector>

namespace {

const unsigned int columns = 1000;
const unsigned int strips = 500;

/// Row r of the grid as one strip: (r, c) and (r + 1, c) alternating.
std::vector<unsigned int> stripIndices()
{
    std::vector<unsigned int> indices;
    for (unsigned int r = 0; r < strips; ++r)
        for (unsigned int c = 0; c < columns; ++c) {
            indices.push_back(r * columns + c);
            indices.push_back((r + 1) * columns + c);
        }
    return indices;
}

void BM_kyGraphBridge_Unstripify1M(benchmark::State& state)
{
    const std::vector<unsigned int> indices = stripIndices();
    kyBridgeHandle handle = Geometry_create(nullptr);
    Reference_ref(handle);
    kyGeometry* g = dynamic_cast<kyGeometry*>(handle);
    kyArray<kyVec3> coordinates((strips + 1) * columns);
    kyArray<unsigned int> index(static_cast<unsigned int>(indices.size()));
    for (unsigned int i = 0; i < index.getSize(); ++i)
        index[i] = indices[i];
    kyArray<unsigned int> lengths(strips);
    for (unsigned int s = 0; s < strips; ++s)
        lengths[s] = 2 * columns;
    g->setCoordinateArray(coordinates);
    g->setIndexArray(index);
    g->setPrimLengthArray(lengths);
    g->setGeoPrimType(KY_PRIM_TRI_STRIPS);
    for (auto _ : state) {
        int vertexCount = 0;
        float* vertices = nullptr;
        unsigned int count = 0;
        unsigned int* out = nullptr;
        Geometry_getVertexData(handle, &vertexCount, &vertices, &count, &out);
        benchmark::DoNotOptimize(out);
        if (count != strips * (2 * columns - 2) * 3)
            state.SkipWithError("wrong index count");
    }
    Reference_unref(handle);
}
BENCHMARK(BM_kyGraphBridge_Unstripify1M)->Unit(benchmark::kMillisecond);

void BM_meshoptimizer_Unstripify1M(benchmark::State& state)
{
    const std::vector<unsigned int> indices = stripIndices();
    std::vector<unsigned int> joined;
    for (unsigned int s = 0; s < strips; ++s) {
        if (s)
            joined.push_back(~0u);
        joined.insert(joined.end(), indices.begin() + s * 2 * columns, indices.begin() + (s + 1) * 2 * columns);
    }
    std::vector<unsigned int> out(meshopt_unstripifyBound(joined.size()));
    for (auto _ : state) {
        const std::size_t count = meshopt_unstripify(out.data(), joined.data(), joined.size(), ~0u);
        benchmark::DoNotOptimize(out.data());
        if (count != strips * (2 * columns - 2) * 3)
            state.SkipWithError("wrong index count");
    }
}
BENCHMARK(BM_meshoptimizer_Unstripify1M)->Unit(benchmark::kMillisecond);

/// A 2048 x 2048 RGBA texture with its mip-map chain.
kyBridgeHandle bigTexture()
{
    kyBridgeHandle handle = Texture_create();
    Reference_ref(handle);
    kyImage* image = kyImage::createImage(KY_IMAGE_TYPE_RGBA_8, kyString("big"));
    image->setSize(2048, 2048, 1);
    std::vector<unsigned char> pixels(2048u * 2048u * 4u);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<unsigned char>(i * 2654435761u >> 24);
    image->setArray(pixels.data(), static_cast<unsigned int>(pixels.size()));
    kyTexture* texture = dynamic_cast<kyTexture*>(handle);
    texture->setImage(image);
    texture->createMipMaps(false, true);
    return handle;
}

void BM_kyGraphBridge_MipMapImageArray2048(benchmark::State& state)
{
    kyBridgeHandle texture = bigTexture();
    unsigned int size = 0;
    for (auto _ : state) {
        unsigned char* data = nullptr;
        int format, type, components, width, height, depth;
        Texture_getMipMapImageArray(texture, 1, 0, &size, &data, &format, &type, &components, &width, &height,
                                    &depth);
        benchmark::DoNotOptimize(data);
    }
    state.SetBytesProcessed(static_cast<long long>(state.iterations()) * size);
    Reference_unref(texture);
}
BENCHMARK(BM_kyGraphBridge_MipMapImageArray2048)->Unit(benchmark::kMillisecond);

void BM_memcpy_MipMapImageArray2048(benchmark::State& state)
{
    kyBridgeHandle handle = bigTexture();
    kyTexture* texture = dynamic_cast<kyTexture*>(handle);
    std::vector<kyImage*> images{texture->getImage()};
    kyListIterator<kyImage> it(texture->getMipMaps());
    for (kyImage* level = it.iterate(); level; level = it.iterate())
        images.push_back(level);
    std::size_t total = 0;
    for (kyImage* image : images)
        total += image->getArray().getSize();
    std::vector<unsigned char> out(total);
    for (auto _ : state) {
        std::size_t offset = 0;
        for (kyImage* image : images) {
            std::memcpy(out.data() + offset, image->getArray().getData(), image->getArray().getSize());
            offset += image->getArray().getSize();
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<long long>(state.iterations() * total));
    Reference_unref(handle);
}
BENCHMARK(BM_memcpy_MipMapImageArray2048)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return kyBenchRatioMain(argc, argv, "kyGraphBridge");
}
