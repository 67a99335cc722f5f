// Invariants of stripping and expanding on real meshes (assimp's sample
// models) and on generated grids and closed spheres: the same triangles with
// the same corners come back, closed meshes stay closed, written strips never
// cost more than the list, and meshoptimizer reads our strips as the same
// triangles. Eight threads optimizing at once leave the pools consistent.

#include "kyGeometry.h"
#include "kyGeometryOptimizer.h"
#include "kyRecycledTriOptimData.h"
#include "kyTriangle.h"
#include "kyVertexList.h"

#include "kyOptimizerTestSupport.h"

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <gtest/gtest.h>
#include <meshoptimizer.h>

#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using kyOptimizerTest::triangles;

/// The first triangle mesh of an assimp model as a non-indexed triangle
/// list with its normals per vertex (when it has them) and weights made
/// from the position, so that weights must follow their corners.
kyRefPointer<kyGeometry> invariantModel(const std::string& path)
{
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(path, aiProcess_Triangulate | aiProcess_SortByPType);
    if (!scene)
        return nullptr;
    kyRefPointer<kyGeometry> g = new kyGeometry(kyString(path.c_str()));
    std::vector<kyVec3> positions, normals;
    for (unsigned int m = 0; m < scene->mNumMeshes; ++m) {
        const aiMesh* mesh = scene->mMeshes[m];
        for (unsigned int f = 0; f < mesh->mNumFaces; ++f) {
            if (mesh->mFaces[f].mNumIndices != 3)
                continue;
            for (unsigned int k = 0; k < 3; ++k) {
                const unsigned int v = mesh->mFaces[f].mIndices[k];
                positions.push_back(kyVec3(mesh->mVertices[v].x, mesh->mVertices[v].y, mesh->mVertices[v].z));
                normals.push_back(mesh->HasNormals()
                                      ? kyVec3(mesh->mNormals[v].x, mesh->mNormals[v].y, mesh->mNormals[v].z)
                                      : kyVec3(0, 0, 1));
            }
        }
    }
    const unsigned int count = static_cast<unsigned int>(positions.size());
    kyArray<kyVec3> coordinates(count), normalArray(count);
    kyArray<kyWeight> weights(count);
    for (unsigned int i = 0; i < count; ++i) {
        coordinates[i] = positions[i];
        normalArray[i] = normals[i];
        weights[i] = kyWeight(positions[i].x, positions[i].y);
    }
    g->setGeoPrimType(KY_PRIM_TRIS);
    g->setCoordinateArray(coordinates);
    g->setNormalArray(normalArray);
    g->setNormalBind(KY_BIND_PER_VERTEX);
    g->setWeightArray(weights);
    return g;
}

/// Our strips in index form (positions numbered in order of appearance,
/// strips separated by a restart index), read back by meshoptimizer.
std::vector<kyOptimizerTest::Triangle> invariantUnstripified(const kyGeometry& g)
{
    std::map<std::array<float, 3>, unsigned int> numbers;
    std::vector<std::array<float, 3>> points;
    std::vector<unsigned int> strip;
    unsigned int k = 0;
    for (unsigned int p = 0; p < g.getPrimLengthArray().getSize(); ++p) {
        if (p)
            strip.push_back(~0u);
        for (unsigned int l = 0; l < g.getPrimLengthArray().get(p); ++l, ++k) {
            const kyVec3 v = g.getCoordinateArray().get(k);
            const std::array<float, 3> key{v.x, v.y, v.z};
            const auto found = numbers.emplace(key, static_cast<unsigned int>(points.size()));
            if (found.second)
                points.push_back(key);
            strip.push_back(found.first->second);
        }
    }
    std::vector<unsigned int> list(meshopt_unstripifyBound(strip.size()));
    list.resize(meshopt_unstripify(list.data(), strip.data(), strip.size(), ~0u));
    std::vector<kyOptimizerTest::Triangle> out;
    for (std::size_t t = 0; t + 3 <= list.size(); t += 3) {
        kyOptimizerTest::Triangle tri;
        for (unsigned int c = 0; c < 3; ++c)
            tri[c].position = points[list[t + c]];
        out.push_back(kyOptimizerTest::canonical(tri));
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        return std::tie(a[0], a[1], a[2]) < std::tie(b[0], b[1], b[2]);
    });
    return out;
}

/// The same triangles with positions only.
std::vector<kyOptimizerTest::Triangle> invariantPositionsOnly(std::vector<kyOptimizerTest::Triangle> tris)
{
    for (auto& t : tris) {
        for (auto& c : t)
            c = kyOptimizerTest::Corner{c.position, {}, {}, {}, {}};
        t = kyOptimizerTest::canonical(t);
    }
    std::sort(tris.begin(), tris.end(), [](const auto& a, const auto& b) {
        return std::tie(a[0], a[1], a[2]) < std::tie(b[0], b[1], b[2]);
    });
    return tris;
}

/// Strips, then the strips expanded again: the triangles are those of the
/// input every time; strips cost no more than the list; a closed input stays
/// closed; meshoptimizer reads the strips alike.
void invariantCheck(kyGeometry& g, const char* what, bool expectClosed)
{
    const auto input = triangles(g);
    const unsigned int listCoordinates = g.getCoordinateArray().getSize();
    ASSERT_FALSE(input.empty()) << what;
    if (expectClosed) {
        ASSERT_TRUE(kyOptimizerTest::closed(input)) << what << ": fixture not closed";
    }

    g.optimize(KY_GEO_OPTIMIZE_KEEP_EDGES);
    EXPECT_EQ(triangles(g), input) << what << ": stripping changed the triangles";
    if (g.getGeoPrimType() == KY_PRIM_TRI_STRIPS) {
        const unsigned int strips = g.getPrimLengthArray().getSize();
        EXPECT_LE(16ull * g.getCoordinateArray().getSize() + 36ull * strips, 16ull * listCoordinates) << what;
        EXPECT_EQ(invariantUnstripified(g), invariantPositionsOnly(input)) << what << ": meshoptimizer disagrees";
    }
    if (expectClosed) {
        EXPECT_TRUE(kyOptimizerTest::closed(triangles(g))) << what;
    }

    g.optimize(KY_GEO_OPTIMIZE_TRIANGLES);
    EXPECT_EQ(g.getGeoPrimType(), KY_PRIM_TRIS) << what;
    EXPECT_EQ(g.getCoordinateArray().getSize() % 3, 0u) << what;
    EXPECT_EQ(triangles(g), input) << what << ": expansion changed the triangles";
    if (g.getWeightArray().getSize()) {
        EXPECT_EQ(g.getWeightArray().getSize(), g.getCoordinateArray().getSize()) << what;
    }
    if (expectClosed) {
        EXPECT_TRUE(kyOptimizerTest::closed(triangles(g))) << what;
    }
}

TEST(kyStripInvariants, SampleModels)
{
    const char* models[] = {"/usr/share/assimp/models/OBJ/spider.obj", "/usr/share/assimp/models/OBJ/box.obj",
                            "/usr/share/assimp/models/OBJ/WusonOBJ.obj",
                            "/usr/share/assimp/models/STL/sphereWithHole.stl"};
    for (const char* model : models) {
        if (!std::filesystem::exists(model)) {
            ADD_FAILURE() << "missing sample mesh " << model << " (assimp-testmodels)";
            continue;
        }
        kyRefPointer<kyGeometry> g = invariantModel(model);
        ASSERT_TRUE(g.valid()) << model;
        invariantCheck(*g, model, false);
    }
}

TEST(kyStripInvariants, GridsWithEveryAttribute)
{
    for (unsigned int n : {1u, 2u, 5u, 40u}) {
        kyRefPointer<kyGeometry> g = kyOptimizerTest::grid(n);
        invariantCheck(*g, ("grid " + std::to_string(n)).c_str(), false);
    }
}

TEST(kyStripInvariants, ClosedSpheresStayClosed)
{
    for (auto [rings, segments] : {std::pair{2u, 3u}, std::pair{3u, 4u}, std::pair{16u, 24u}}) {
        kyRefPointer<kyGeometry> g = kyOptimizerTest::sphere(rings, segments);
        invariantCheck(*g, ("sphere " + std::to_string(rings) + "x" + std::to_string(segments)).c_str(), true);
    }
}

TEST(kyStripInvariants, BackwardGrowthOpensWithARepeatedVertex)
{
    // Some strip of a sphere grows backward by an odd count: it opens with a
    // degenerate triangle (its first and third vertex the same) so that the
    // real triangles keep their winding, which the check above confirms.
    kyRefPointer<kyGeometry> g = kyOptimizerTest::sphere(16, 24);
    g->optimize(0);
    ASSERT_EQ(g->getGeoPrimType(), KY_PRIM_TRI_STRIPS);
    unsigned int opened = 0, k = 0;
    for (unsigned int p = 0; p < g->getPrimLengthArray().getSize(); ++p) {
        const unsigned int length = g->getPrimLengthArray().get(p);
        if (length >= 3 && g->getCoordinateArray().get(k) == g->getCoordinateArray().get(k + 2))
            ++opened;
        k += length;
    }
    EXPECT_GT(opened, 0u);
}

TEST(kyStripInvariants, WeightedFansAndStripsKeepOneWeightPerVertex)
{
    kyRefPointer<kyGeometry> g = new kyGeometry(kyString("fans"));
    kyArray<kyVec3> coordinates(7);
    kyArray<kyWeight> weights(7);
    for (unsigned int i = 0; i < 7; ++i) {
        coordinates[i] = i == 0 ? kyVec3(0, 0, 0) : kyVec3(std::cos(static_cast<float>(i)), std::sin(static_cast<float>(i)), 0);
        weights[i] = kyWeight(static_cast<float>(i));
    }
    kyArray<unsigned int> lengths(2);
    lengths[0] = 5;
    lengths[1] = 2; // too short for a triangle
    coordinates.setSize(7);
    g->setGeoPrimType(KY_PRIM_TRI_FANS);
    g->setCoordinateArray(coordinates);
    g->setWeightArray(weights);
    g->setPrimLengthArray(lengths);
    const auto input = triangles(*g);
    g->optimize(KY_GEO_OPTIMIZE_TRIANGLES);
    ASSERT_EQ(g->getCoordinateArray().getSize(), 9u);
    EXPECT_EQ(g->getWeightArray().getSize(), 9u);
    EXPECT_EQ(triangles(*g), input);
}

TEST(kyStripInvariants, EightThreadsLeaveThePoolsConsistent)
{
    std::vector<std::thread> threads;
    std::vector<int> failures(8, 0);
    for (unsigned int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &failures] {
            for (unsigned int round = 0; round < 6; ++round) {
                kyRefPointer<kyGeometry> g = kyOptimizerTest::grid(6 + t, static_cast<float>(round));
                const auto input = triangles(*g);
                g->optimize(round % 2 ? KY_GEO_OPTIMIZE_KEEP_EDGES : KY_GEO_OPTIMIZE_INDEXED);
                g->convertToNonIndexed();
                if (triangles(*g) != input)
                    ++failures[t];
                g->optimize(KY_GEO_OPTIMIZE_TRIANGLES);
                if (triangles(*g) != input)
                    ++failures[t];
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (unsigned int t = 0; t < 8; ++t)
        EXPECT_EQ(failures[t], 0) << "thread " << t;
    EXPECT_LE(kyRecycledTriOptimData::getStorageCount(), 8u);
    kyRecycledTriOptimData::clearStorage();
    kyVertexList::clearStorage();
    EXPECT_EQ(kyMemBaseAlloc_kyTriangle::getAllocator().getBlocksInUse(), 0u);
    EXPECT_EQ(kyMemBaseAlloc_kyVertex::getAllocator().getBlocksInUse(), 0u);
    EXPECT_EQ(kyMemBaseAlloc_kyTriangle::getAllocator().getFreeCount(), kyMemBaseAlloc_kyTriangle::BLOCK_COUNT);
    EXPECT_EQ(kyMemBaseAlloc_kyVertex::getAllocator().getFreeCount(), kyMemBaseAlloc_kyVertex::BLOCK_COUNT);
}

// A run gives its triangles and strip vertices back when it ends, not when
// its pooled data is next taken: a pooled item that kept the last mesh would
// push the next mesh's triangles past the block pool.
TEST(kyStripInvariants, PooledDataHoldsNoTrianglesBetweenRuns)
{
    kyRecycledTriOptimData::clearStorage();
    kyVertexList::clearStorage();
    kyRefPointer<kyGeometry> g = kyOptimizerTest::grid(8, 0.0f);
    g->optimize(KY_GEO_OPTIMIZE_KEEP_EDGES);
    ASSERT_EQ(g->getGeoPrimType(), KY_PRIM_TRI_STRIPS);
    EXPECT_EQ(kyRecycledTriOptimData::getStorageCount(), 1u);
    EXPECT_EQ(kyMemBaseAlloc_kyTriangle::getAllocator().getBlocksInUse(), 0u);
    EXPECT_EQ(kyMemBaseAlloc_kyVertex::getAllocator().getBlocksInUse(), 0u);
    kyRecycledTriOptimData::clearStorage();
    kyVertexList::clearStorage();
}

template <class V>
bool invariantSameArray(const kyArray<V>& a, const kyArray<V>& b)
{
    if (a.getSize() != b.getSize())
        return false;
    for (unsigned int i = 0; i < a.getSize(); ++i) {
        if (!(a.get(i) == b.get(i)))
            return false;
    }
    return true;
}

// Pooled run data keeps its triangle array between runs: a mesh stripped on
// data that a larger mesh used before (whose flat-normal run rewrote its
// corners) comes out exactly as on fresh data.
TEST(kyStripInvariants, ReusedRunDataStripsLikeFreshData)
{
    const kyGeoOptimizeLevel level = KY_GEO_OPTIMIZE_KEEP_EDGES;
    kyRecycledTriOptimData::clearStorage();
    kyRecycledTriOptimData::setEnabled(false);
    kyRefPointer<kyGeometry> fresh = kyOptimizerTest::grid(7, 0.5f);
    fresh->optimize(level);
    kyRecycledTriOptimData::setEnabled(true);

    kyRefPointer<kyGeometry> larger = kyOptimizerTest::sphere(12, 16);
    larger->optimize(KY_GEO_OPTIMIZE_KEEP_EDGES | KY_GEO_OPTIMIZE_FLAT_NORMALS);
    kyRefPointer<kyGeometry> reused = kyOptimizerTest::grid(7, 0.5f);
    reused->optimize(level);
    EXPECT_EQ(kyRecycledTriOptimData::getStorageCount(), 1u);

    ASSERT_EQ(reused->getGeoPrimType(), KY_PRIM_TRI_STRIPS);
    EXPECT_TRUE(invariantSameArray(reused->getPrimLengthArray(), fresh->getPrimLengthArray()));
    EXPECT_TRUE(invariantSameArray(reused->getCoordinateArray(), fresh->getCoordinateArray()));
    EXPECT_TRUE(invariantSameArray(reused->getNormalArray(), fresh->getNormalArray()));
    EXPECT_TRUE(invariantSameArray(reused->getColorArray(), fresh->getColorArray()));
    EXPECT_TRUE(invariantSameArray(reused->getTexCoordinateArray(0), fresh->getTexCoordinateArray(0)));
    EXPECT_EQ(reused->getNormalBind(), fresh->getNormalBind());
    EXPECT_EQ(reused->getColorBind(), fresh->getColorBind());
    EXPECT_EQ(reused->getTexBind(0), fresh->getTexBind(0));
    kyRecycledTriOptimData::clearStorage();
    kyVertexList::clearStorage();
}

} // namespace
