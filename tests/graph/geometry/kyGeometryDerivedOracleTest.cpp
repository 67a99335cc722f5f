// Derived normals and tangents against assimp: its sample meshes and grids
// written here as OBJ files are imported without normals and without joining
// vertices, so every triangle has corners of its own. Our face normals plus
// averaging must equal assimp's smooth normals, and the tangents of planar
// textured grids assimp's tangent space.

#include "kyGeometry.h"
#include "kyVertexAttributeList.h"

#include "kyTestSupport.h"

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

const unsigned int kOracleFlags = aiProcess_Triangulate | aiProcess_RemoveComponent | aiProcess_SortByPType;

const aiScene* oracleImport(Assimp::Importer& importer, const std::string& path, bool keepNormals)
{
    importer.SetPropertyInteger(AI_CONFIG_PP_RVC_FLAGS, keepNormals ? 0 : static_cast<int>(aiComponent_NORMALS));
    importer.SetPropertyInteger(AI_CONFIG_PP_SBP_REMOVE, aiPrimitiveType_POINT | aiPrimitiveType_LINE);
    return importer.ReadFile(path, kOracleFlags);
}

/// The corners of a triangle mesh, triangle after triangle, as the assimp
/// vertices they use, loaded into a non-indexed triangle geometry.
std::vector<unsigned int> oracleFill(const aiMesh* mesh, kyGeometry& geometry)
{
    std::vector<unsigned int> corners;
    for (unsigned int f = 0; f < mesh->mNumFaces; ++f) {
        if (mesh->mFaces[f].mNumIndices != 3)
            continue;
        for (unsigned int k = 0; k < 3; ++k)
            corners.push_back(mesh->mFaces[f].mIndices[k]);
    }
    kyArray<kyVec3> positions(static_cast<unsigned int>(corners.size()));
    for (unsigned int i = 0; i < positions.getSize(); ++i) {
        const aiVector3D& p = mesh->mVertices[corners[i]];
        positions[i] = kyVec3(p.x, p.y, p.z);
    }
    geometry.setCoordinateArray(positions);
    geometry.setGeoPrimType(KY_PRIM_TRIS);
    return corners;
}

/// Corners where both rules see the same thing. Assimp gives a vertex one
/// face normal however many triangles use it (a triangulated quad shares
/// two), and merges positions within 1e-4 of the mesh's extent, where the
/// vector tolerance is far smaller. So a corner is compared only when every
/// corner near it sits at exactly its position and uses a vertex of one
/// triangle.
std::vector<bool> oracleComparable(const aiMesh* mesh, const std::vector<unsigned int>& corners)
{
    std::vector<unsigned int> uses(mesh->mNumVertices, 0);
    for (unsigned int v : corners)
        ++uses[v];
    std::vector<bool> comparable(corners.size(), true);
    std::vector<unsigned int> order(corners.size());
    for (unsigned int i = 0; i < order.size(); ++i)
        order[i] = i;
    const auto position = [&](unsigned int i) { return mesh->mVertices[corners[i]]; };
    std::sort(order.begin(), order.end(), [&](unsigned int a, unsigned int b) { return position(a).x < position(b).x; });
    aiVector3D low = mesh->mVertices[0], high = low;
    for (unsigned int v = 0; v < mesh->mNumVertices; ++v) {
        const aiVector3D& p = mesh->mVertices[v];
        low = aiVector3D(std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z));
        high = aiVector3D(std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z));
    }
    const float reach = (high - low).Length() * 2e-4f + 1e-5f;
    for (unsigned int i = 0; i < corners.size(); ++i)
        comparable[i] = uses[corners[i]] == 1;
    for (unsigned int a = 0; a < order.size(); ++a) {
        for (unsigned int b = a + 1; b < order.size() && position(order[b]).x - position(order[a]).x <= reach; ++b) {
            const aiVector3D pa = position(order[a]), pb = position(order[b]);
            if ((pa - pb).Length() > reach)
                continue;
            if (pa == pb && uses[corners[order[a]]] == 1 && uses[corners[order[b]]] == 1)
                continue;
            comparable[order[a]] = false;
            comparable[order[b]] = false;
        }
    }
    return comparable;
}

/// Compares our smooth normals of one mesh with assimp's; answers the
/// number of corners compared.
unsigned int oracleCompareMesh(const aiMesh* mesh, const std::string& path)
{
    kyRefPointer<kyGeometry> geometry = new kyGeometry();
    const std::vector<unsigned int> corners = oracleFill(mesh, *geometry);
    if (corners.empty())
        return 0;
    const std::vector<bool> comparable = oracleComparable(mesh, corners);
    geometry->generateNormals();
    geometry->averageNormals(nullptr, 0);
    unsigned int compared = 0;
    for (unsigned int i = 0; i < corners.size(); ++i) {
        const aiVector3D& expected = mesh->mNormals[corners[i]];
        if (!comparable[i] || std::isnan(expected.x))
            continue;
        const kyVec3& got = geometry->getNormalArray().get(i);
        ++compared;
        if (std::fabs(got.x - expected.x) > 1e-5f || std::fabs(got.y - expected.y) > 1e-5f ||
            std::fabs(got.z - expected.z) > 1e-5f) {
            ADD_FAILURE() << path << " corner " << i << ": (" << got.x << ", " << got.y << ", " << got.z
                          << ") against (" << expected.x << ", " << expected.y << ", " << expected.z << ")";
            return compared;
        }
    }
    return compared;
}

/// Imports path without normals, then lets assimp smooth them; answers the
/// number of corners compared over all its triangle meshes.
unsigned int oracleCompareNormals(const std::string& path)
{
    Assimp::Importer importer;
    const aiScene* scene = oracleImport(importer, path, false);
    if (!scene) {
        ADD_FAILURE() << "assimp cannot read " << path << ": " << importer.GetErrorString();
        return 0;
    }
    // The step adds normals and leaves the vertices as they are: ours are
    // computed from the same positions afterwards.
    scene = importer.ApplyPostProcessing(aiProcess_GenSmoothNormals);
    if (!scene) {
        ADD_FAILURE() << "assimp's smooth normals failed on " << path;
        return 0;
    }
    unsigned int compared = 0;
    for (unsigned int m = 0; m < scene->mNumMeshes; ++m)
        compared += oracleCompareMesh(scene->mMeshes[m], path);
    return compared;
}

/// A temporary OBJ file, removed at the end of the test.
class OracleFile
{
public:
    explicit OracleFile(const std::string& name)
        : m_path((std::filesystem::temp_directory_path() / (name + "-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".obj")).string())
    {
    }
    ~OracleFile() { std::remove(m_path.c_str()); }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

/// An n x n grid of quads as OBJ faces of their own corners (nothing
/// shared), heights from a wave, texture coordinates a linear map of x and y
/// and, for flat grids, the plane's normal.
void oracleWriteGrid(const std::string& path, unsigned int n, bool flat)
{
    std::ofstream out(path);
    out.precision(9);
    const auto height = [&](unsigned int i, unsigned int j) {
        return flat ? 0.25 * i + 0.5 * j : std::sin(0.7 * i) * std::cos(0.45 * j);
    };
    for (unsigned int j = 0; j <= n; ++j)
        for (unsigned int i = 0; i <= n; ++i) {
            out << "v " << i << " " << j << " " << height(i, j) << "\n";
            out << "vt " << 0.3 * i + 0.1 * j << " " << -0.2 * i + 0.5 * j << "\n";
        }
    out << "vn -0.25 -0.5 1\n";
    for (unsigned int j = 0; j < n; ++j)
        for (unsigned int i = 0; i < n; ++i) {
            const unsigned int a = j * (n + 1) + i + 1, b = a + 1, c = a + n + 2, d = a + n + 1;
            out << "f " << a << "/" << a << "/1 " << b << "/" << b << "/1 " << c << "/" << c << "/1\n";
            out << "f " << a << "/" << a << "/1 " << c << "/" << c << "/1 " << d << "/" << d << "/1\n";
        }
}

TEST(kyGeometryDerivedOracle, SmoothNormalsOfSampleMeshesEqualAssimps)
{
    const char* models[] = {"/usr/share/assimp/models/OBJ/spider.obj", "/usr/share/assimp/models/OBJ/box.obj",
                            "/usr/share/assimp/models/OBJ/WusonOBJ.obj", "/usr/share/assimp/models/STL/sphereWithHole.stl",
                            "/usr/share/assimp/models/STL/Spider_ascii.stl"};
    for (const char* model : models) {
        if (!std::filesystem::exists(model)) {
            ADD_FAILURE() << "missing sample mesh " << model << " (assimp-testmodels)";
            continue;
        }
        EXPECT_GT(oracleCompareNormals(model), 0u) << model;
    }
}

TEST(kyGeometryDerivedOracle, SmoothNormalsOfGeneratedGridsEqualAssimps)
{
    for (unsigned int n : {1u, 7u, 40u}) {
        OracleFile file("kyDerivedGrid");
        oracleWriteGrid(file.path(), n, false);
        // Every corner of a grid is comparable: 6 n^2 of them.
        EXPECT_EQ(oracleCompareNormals(file.path()), 6 * n * n);
    }
}

TEST(kyGeometryDerivedOracle, TangentsOfPlanarTexturedGridsEqualAssimps)
{
    OracleFile file("kyDerivedPlane");
    oracleWriteGrid(file.path(), 9, true);
    Assimp::Importer importer;
    const aiScene* scene = oracleImport(importer, file.path(), true);
    ASSERT_NE(scene, nullptr) << importer.GetErrorString();
    ASSERT_EQ(scene->mNumMeshes, 1u);
    kyRefPointer<kyGeometry> geometry = new kyGeometry();
    const std::vector<unsigned int> corners = oracleFill(scene->mMeshes[0], *geometry);
    kyArray<kyVec2> texture(static_cast<unsigned int>(corners.size()));
    for (unsigned int i = 0; i < texture.getSize(); ++i) {
        const aiVector3D& t = scene->mMeshes[0]->mTextureCoords[0][corners[i]];
        texture[i] = kyVec2(t.x, t.y);
    }
    geometry->setTexCoordinateArray(texture, 0);
    geometry->setTexBind(KY_BIND_PER_VERTEX, 0);
    ASSERT_EQ(geometry->generateTangents(0, 10), 1);
    kyRefPointer<kyVertexAttributeList> list = geometry->getVertexAttributeList(10);
    auto* tangents = dynamic_cast<kyVertexAttributeListTemplate<kyVec3>*>(list.get());
    ASSERT_NE(tangents, nullptr);

    scene = importer.ApplyPostProcessing(aiProcess_CalcTangentSpace);
    ASSERT_NE(scene, nullptr);
    ASSERT_EQ(corners.size(), 6u * 81u);
    for (unsigned int i = 0; i < corners.size(); ++i) {
        const aiVector3D& expected = scene->mMeshes[0]->mTangents[corners[i]];
        const kyVec3& got = tangents->getValues().get(i);
        ASSERT_NEAR(got.x, expected.x, 1e-5f) << "corner " << i;
        ASSERT_NEAR(got.y, expected.y, 1e-5f) << "corner " << i;
        ASSERT_NEAR(got.z, expected.z, 1e-5f) << "corner " << i;
    }
}

} // namespace
