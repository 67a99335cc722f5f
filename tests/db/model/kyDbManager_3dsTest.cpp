#include "kyDbProgressCapture.h"

#include "kyDbFlags.h"
#include "kyDbManager.h"
#include "kyDbManagerSuite.h"
#include "kyDbManager_3ds.h"
#include "kyDbManager_BaseTransform.h"
#include "kyDynamicType.h"
#include "kyFrame.h"
#include "kyFrameTransform.h"
#include "kyHeadlessGL.h"
#include "kyPPMPicture.h"
#include "kyGeometry.h"
#include "kyImage.h"
#include "kyImageLibrary.h"
#include "kyImageManager.h"
#include "kyMaterial.h"
#include "kyMessageCapture.h"
#include "kyNodeDbInfo.h"
#include "kyState.h"
#include "kyTestSupport.h"
#include "kyTexEnv.h"
#include "kyTexture.h"
#include "kyTransform.h"

#include <assimp/cimport.h>
#include <assimp/scene.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr unsigned long long k3dsBare = KY_DB_FLAG_NO_PROGRESS;
/// Geometry exactly as built: no averaged normals, no optimizer.
constexpr unsigned long long k3dsRaw = KY_DB_FLAG_NO_PROGRESS | (1ull << 38) | (1ull << 39);

/// The scenes of chunk3ds.py (written by the build), the image managers and
/// the 3ds manager.
class kyDbManager_3dsTest : public kyDbManagerSuite<kyDbManager_3ds>
{
protected:
    static std::string scene(const std::string& name) { return s_scenes + "/" + name; }
    static kyRefPointer<kyNode> load(const std::string& url, unsigned long long flags = k3dsBare,
                                     kyReference* associated = nullptr)
    {
        return kyRefPointer<kyNode>(
            kyDbManager::loadDB(kyString(url.c_str()), kyString(), flags, 0, kyString(), associated));
    }
    static kyRefPointer<kyNode> loadScene(const std::string& name, unsigned long long flags = k3dsBare,
                                          kyReference* associated = nullptr)
    {
        return load(scene(name), flags, associated);
    }

    static inline const std::string s_scenes = KY_3DS_SCENES;
};


/// Every geometry below node, depth first, with the given name (any when empty).
void collectGeometries(kyNode* node, const std::string& name, std::vector<kyGeometry*>& found)
{
    if (!node)
        return;
    if (node->isOfType(kyGeometry::getClassType())) {
        if (name.empty() || name == node->getName().getString())
            found.push_back(static_cast<kyGeometry*>(node));
        return;
    }
    if (node->isOfType(kyGroup::getClassType())) {
        kyGroup* group = static_cast<kyGroup*>(node);
        for (unsigned int i = 0; i < group->getNumberOfNodes(); ++i)
            collectGeometries(group->getNode(i), name, found);
    }
}

std::vector<kyGeometry*> geometriesOf(kyNode* node, const std::string& name = std::string())
{
    std::vector<kyGeometry*> found;
    collectGeometries(node, name, found);
    return found;
}

kyGroup* asGroup(kyNode* node)
{
    return node && node->isOfType(kyGroup::getClassType()) ? static_cast<kyGroup*>(node) : nullptr;
}

/// Triangles of a geometry with three distinct corners: lists (all of
/// them), strips and fans, indexed or not.
unsigned long long trianglesOf(const kyGeometry* geometry)
{
    const unsigned int corners = geometry->getIndexArray().getSize() ? geometry->getIndexArray().getSize()
                                                                    : geometry->getCoordinateArray().getSize();
    const int type = geometry->getGeoPrimType();
    if (type == KY_PRIM_TRIS)
        return corners / 3;
    if (type < KY_PRIM_TRI_STRIPS || type > KY_PRIM_FLAT_TRI_FANS)
        return 0;
    // Strips joined into one carry degenerate triangles: only those with
    // three distinct corners count.
    const kyArray<unsigned int>& lengths = geometry->getPrimLengthArray();
    const kyArray<unsigned int>& indices = geometry->getIndexArray();
    const kyArray<kyVec3>& points = geometry->getCoordinateArray();
    const auto corner = [&](unsigned int k) { return points.get(indices.getSize() ? indices.get(k) : k); };
    unsigned long long triangles = 0;
    unsigned int start = 0;
    for (unsigned int i = 0; i < lengths.getSize(); start += lengths.get(i), ++i)
        for (unsigned int k = 2; k < lengths.get(i); ++k) {
            const unsigned int c = type >= KY_PRIM_TRI_FANS ? start : start + k - 2;
            if (!(corner(c) == corner(start + k - 1)) && !(corner(c) == corner(start + k)) &&
                !(corner(start + k - 1) == corner(start + k)))
                ++triangles;
        }
    return triangles;
}

double dbStatus(kyNode* node)
{
    return kyGetNodeDbInfo(node, kyString("Dbi-Status")).getNumber();
}

void expectVec(const kyVec3& v, float x, float y, float z)
{
    EXPECT_NEAR(v.x, x, 1e-5f);
    EXPECT_NEAR(v.y, y, 1e-5f);
    EXPECT_NEAR(v.z, z, 1e-5f);
}

// --- Reading a scene ---------------------------------------------------------------------

TEST_F(kyDbManager_3dsTest, MainChunkAloneIsAnEmptyRoot)
{
    kyRefPointer<kyNode> root = loadScene("main6.3ds");
    ASSERT_TRUE(root.get());
    EXPECT_EQ(root->getRef(), 1u);
    ASSERT_TRUE(asGroup(root.get()));
    EXPECT_EQ(asGroup(root.get())->getNumberOfNodes(), 0u);
    EXPECT_STREQ(kyGetNodeDbInfo(root.get(), kyString("DbI-Type")).getString().getString(), "3ds");
    EXPECT_TRUE(kyHasNodeDbInfo(root.get(), kyString("Dbi-Status")));
    EXPECT_EQ(dbStatus(root.get()), 0.0);
    EXPECT_STREQ(root->getName().getString(), "main6.3ds");
}

TEST_F(kyDbManager_3dsTest, RefusedStreamsAnswerNull)
{
    {
        kyMessageCapture capture(KY_MESSAGE_DEBUG);
        EXPECT_FALSE(loadScene("short.3ds").get());
        EXPECT_EQ(capture.linesWith("Failed to read kySerializeBinary (4) bytes").size(), 1u) << capture.text();
    }
    {
        kyMessageCapture capture(KY_MESSAGE_DEBUG);
        EXPECT_FALSE(loadScene("version2.3ds").get());
        const std::vector<std::string> lines = capture.linesWith("version<3");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], "Can't read this 3D Studio ( version<3 ) file 'version2.3ds' !");
    }
    {
        // Not a 3ds stream: null without a message of the reader.
        kyMessageCapture capture(KY_MESSAGE_DEBUG);
        EXPECT_FALSE(load(scene("wood.png") + "?format=3ds").get());
        EXPECT_TRUE(capture.linesWith("3D Studio").empty());
    }
    EXPECT_TRUE(loadScene("version9.3ds").get());
}

// The walk goes by the stream, not by declared extents: chunks after a main
// chunk that declares only itself, an object after an unknown chunk whose
// length is too short to hold its own header, an object before a chunk that
// declares nearly 4 GB, and an object after chunks nested 20,000 deep.
TEST_F(kyDbManager_3dsTest, WalkFollowsTheStream)
{
    for (const char* name : {"beyond.3ds", "unknownshort.3ds", "hugeskip.3ds", "deep.3ds"}) {
        SCOPED_TRACE(name);
        kyRefPointer<kyNode> root = loadScene(name, k3dsRaw);
        ASSERT_TRUE(root.get());
        EXPECT_EQ(geometriesOf(root.get(), "tri").size(), 1u);
    }
}

struct FlagCase : kyTestSupport::NamedRow
{
    unsigned long long flags;
    bool frameRoot;
    bool dbType;
};

const FlagCase kFlagCases[] = {
    {{"Plain"}, k3dsBare, false, true},
    {{"NoDbInfo"}, k3dsBare | KY_DB_FLAG_NO_DB_INFO, false, false},
    // Frame animation without keyframer nodes: a plain transform root.
    {{"FrameAnimation"}, k3dsBare | 0x800, false, true},
};

class kyDbManager_3dsFlags : public kyDbManager_3dsTest, public ::testing::WithParamInterface<FlagCase>
{
};

TEST_P(kyDbManager_3dsFlags, RootAndInfo)
{
    const FlagCase& c = GetParam();
    kyRefPointer<kyNode> root = loadScene("triangle.3ds", c.flags);
    ASSERT_TRUE(root.get());
    EXPECT_EQ(root->isOfType(kyFrame::getClassType()), c.frameRoot);
    EXPECT_TRUE(root->isOfType(kyTransform::getClassType()));
    EXPECT_EQ(kyHasNodeDbInfo(root.get(), kyString("DbI-Type")), c.dbType);
    EXPECT_EQ(dbStatus(root.get()), 0.0);
    ASSERT_EQ(asGroup(root.get())->getNumberOfNodes(), 1u);
    EXPECT_STREQ(asGroup(root.get())->getNode(0)->getName().getString(), "3dsGeo");
}

INSTANTIATE_TEST_SUITE_P(kyDbManager_3ds, kyDbManager_3dsFlags, ::testing::ValuesIn(kFlagCases),
                         kyTestSupport::RowName());

TEST_F(kyDbManager_3dsTest, ProgressRisesToOneHundredUnlessSwitchedOff)
{
    {
        kyDbProgressCapture progress;
        ASSERT_TRUE(loadScene("big.3ds", 0).get());
        std::set<int> seen;
        for (std::size_t i = 0; i < progress.reports.size(); ++i) {
            seen.insert(progress.reports[i].first);
            if (i > 0)
                EXPECT_GE(progress.reports[i].first, progress.reports[i - 1].first);
        }
        EXPECT_GT(seen.size(), 20u);
        ASSERT_FALSE(progress.reports.empty());
        EXPECT_EQ(progress.reports.back().first, 100);
        EXPECT_EQ(progress.reports.back().second, "Loading 3D Studio DB 'big.3ds'");
    }
    kyDbProgressCapture progress;
    ASSERT_TRUE(loadScene("big.3ds", KY_DB_FLAG_NO_PROGRESS).get());
    EXPECT_TRUE(progress.reports.empty());
}

TEST_F(kyDbManager_3dsTest, IndicesBeyondTheirArraysEndTheLoad)
{
    for (const char* name : {"badindex.3ds", "badgroup.3ds"}) {
        kyMessageCapture capture(KY_MESSAGE_DEBUG);
        EXPECT_FALSE(loadScene(name).get()) << name;
        EXPECT_EQ(capture.linesWith("index out of bounds").size(), 1u) << capture.text();
    }
}

// --- Materials ---------------------------------------------------------------------------

/// The state of the geometry that holds triangle slot 0 of a material group.
kyState* stateOf(const std::vector<kyGeometry*>& geometries, unsigned int index)
{
    return index < geometries.size() ? geometries[index]->getState() : nullptr;
}

TEST_F(kyDbManager_3dsTest, MaterialChunksSetColoursShininessAndTransparency)
{
    kyRefPointer<kyNode> root = loadScene("materials.3ds", k3dsRaw);
    ASSERT_TRUE(root.get());
    // Groups in file order: orange, glass, registers, nowhere, padded; the
    // empty group makes nothing.
    const std::vector<kyGeometry*> g = geometriesOf(root.get(), "obj");
    ASSERT_EQ(g.size(), 5u);

    kyMaterial* orange = stateOf(g, 0)->getMaterial();
    ASSERT_TRUE(orange);
    // 0x0012 after 0x0011 in the same chunk wins.
    EXPECT_EQ(orange->getAmbient(), kyRGBA(0.0f, 1.0f, 0.0f, 1.0f));
    EXPECT_EQ(orange->getDiffuse(), kyRGBA(1.0f, 128.0f / 255.0f, 0.0f, 1.0f));
    EXPECT_FLOAT_EQ(orange->getShininess(), 64.0f);
    EXPECT_NE(stateOf(g, 0)->getMode(KY_STATE_BLENDING), KY_STATE_ON);
    EXPECT_EQ(stateOf(g, 0)->getMode(KY_STATE_MATERIAL), KY_STATE_ON);

    kyState* glass = stateOf(g, 1);
    // Shininess 0 made the specular white black (transparency then set its alpha).
    const kyRGBA& specular = glass->getMaterial()->getSpecular();
    EXPECT_EQ(specular.getRed() + specular.getGreen() + specular.getBlue(), 0.0f);
    EXPECT_EQ(glass->getMode(KY_STATE_BLENDING), KY_STATE_ON);
    kyStateBlendFactor source = 0, destination = 0;
    glass->getBlendFunction(source, destination);
    EXPECT_EQ(source, 0x302u);
    EXPECT_EQ(destination, 0x303u);
    EXPECT_EQ(glass->getFrontPolygonMode(), 0u);
    EXPECT_EQ(glass->getBackPolygonMode(), 0u);
    // The geometry's colour is the diffuse colour with the material's alpha.
    ASSERT_EQ(g[1]->getColorArray().getSize(), 1u);
    EXPECT_NEAR(g[1]->getColorArray().get(0).w, 0.6f, 1e-6f);
    EXPECT_NEAR(g[1]->getColorArray().get(0).z, 0.75f, 1e-6f);

    // Registers: the colour read last (glass's white specular); an empty
    // transparency counts as 0; two-sided draws back faces filled.
    kyState* registers = stateOf(g, 2);
    EXPECT_EQ(registers->getMaterial()->getDiffuse(), kyRGBA(1.0f, 1.0f, 1.0f, 1.0f));
    EXPECT_NE(registers->getMode(KY_STATE_BLENDING), KY_STATE_ON);
    EXPECT_EQ(registers->getMode(KY_STATE_POLYGON_MODE), KY_STATE_ON);

    // A group naming no material: a random colour and no state.
    EXPECT_FALSE(stateOf(g, 3));

    // The bytes after a material's name were skipped, not read as chunks.
    ASSERT_TRUE(stateOf(g, 4));
    EXPECT_EQ(stateOf(g, 4)->getMaterial()->getDiffuse(), kyRGBA(0.0f, 0.0f, 1.0f, 1.0f));
}

/// The textures of the state of a geometry.
kyTexture* textureOf(kyGeometry* geometry, unsigned int unit)
{
    kyState* state = geometry ? geometry->getState() : nullptr;
    return state && unit < state->getNumberOfTextures() ? state->getTexture(unit) : nullptr;
}

TEST_F(kyDbManager_3dsTest, TextureMapsMakeStatesAndShareTexturesPerFile)
{
    kyMessageCapture capture(kyMessageLevel(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL));
    kyRefPointer<kyNode> root = loadScene("textures.3ds", k3dsRaw);
    ASSERT_TRUE(root.get());
    const std::vector<kyGeometry*> a = geometriesOf(root.get(), "a");
    const std::vector<kyGeometry*> b = geometriesOf(root.get(), "b");
    ASSERT_EQ(a.size(), 4u);
    ASSERT_EQ(b.size(), 1u);

    // wood: texture map (u scale 2) and self-illumination map on two units.
    kyState* wood = a[0]->getState();
    ASSERT_TRUE(wood);
    ASSERT_EQ(wood->getNumberOfTextures(), 2u);
    EXPECT_EQ(a[0]->getTextureUnits(), 2u);
    ASSERT_TRUE(wood->getTexEnv(0) && wood->getTexEnv(1));
    EXPECT_EQ(wood->getTexEnv(0)->getMode(), 0x2101u);
    EXPECT_EQ(wood->getTexEnv(1)->getMode(), 0x2100u);
    // u scaled to 2 repeats in S only: the variant, made once and shared.
    EXPECT_EQ(wood->getTexture(0)->getWrapS(), 0x2901u);
    EXPECT_EQ(wood->getTexture(0)->getWrapT(), 0x812Fu);
    EXPECT_EQ(b[0]->getState(), wood);
    const kyArray<kyVec2>& coordinates = a[0]->getTexCoordinateArray(1);
    ASSERT_EQ(coordinates.getSize(), 3u);
    EXPECT_FLOAT_EQ(coordinates.get(1).x, 2.0f);

    // plain: the same file's texture, clamped.
    kyTexture* plain = textureOf(a[1], 0);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->getWrapS(), 0x812Fu);
    EXPECT_NE(plain, wood->getTexture(0));
    EXPECT_EQ(plain->getImage(), wood->getTexture(0)->getImage());

    // gone: no texture; the root tells and the message names the file.
    EXPECT_FALSE(textureOf(a[2], 0));
    EXPECT_EQ(dbStatus(root.get()), 2.0);
    EXPECT_EQ(capture.linesWith("Couldn't load 'missing.png' as texture!").size(), 1u) << capture.text();

    // glowonly: two units but no texture map, so no coordinates.
    EXPECT_EQ(a[3]->getState()->getNumberOfTextures(), 2u);
    EXPECT_EQ(a[3]->getTexBind(0), KY_BIND_NONE);

    // A second load shares the cached image but makes textures of its own.
    kyRefPointer<kyNode> again = loadScene("textures.3ds", k3dsRaw | KY_DB_FLAG_QUIET);
    const std::vector<kyGeometry*> a2 = geometriesOf(again.get(), "a");
    ASSERT_EQ(a2.size(), 4u);
    ASSERT_TRUE(textureOf(a2[1], 0));
    EXPECT_NE(textureOf(a2[1], 0), plain);
    EXPECT_EQ(textureOf(a2[1], 0)->getImage(), plain->getImage());
}

TEST_F(kyDbManager_3dsTest, TextureFlags)
{
    {
        // Bit 42: no images, no message, nothing missing.
        kyMessageCapture capture(kyMessageLevel(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL));
        kyRefPointer<kyNode> root = loadScene("textures.3ds", k3dsRaw | (1ull << 42));
        ASSERT_TRUE(root.get());
        EXPECT_EQ(dbStatus(root.get()), 0.0);
        EXPECT_TRUE(capture.linesWith("as texture").empty());
        EXPECT_FALSE(textureOf(geometriesOf(root.get(), "a")[1], 0));
    }
    {
        // Bit 0: the missing image is still counted, without the message.
        kyMessageCapture capture(kyMessageLevel(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL));
        kyRefPointer<kyNode> root = loadScene("textures.3ds", k3dsRaw | KY_DB_FLAG_QUIET);
        EXPECT_EQ(dbStatus(root.get()), 2.0);
        EXPECT_TRUE(capture.linesWith("as texture").empty());
    }
    kyImageManager::clearCachedImages(true);
    {
        // Bit 21: luminance images.
        kyRefPointer<kyNode> root = loadScene("textures.3ds", k3dsRaw | KY_DB_FLAG_QUIET | (1ull << 21));
        kyTexture* plain = textureOf(geometriesOf(root.get(), "a")[1], 0);
        ASSERT_TRUE(plain && plain->getImage());
        EXPECT_EQ(plain->getImage()->getFormat(), KY_IMAGE_FORMAT_LUMINANCE);
        const std::string name = plain->getImage()->getName().getString();
        EXPECT_EQ(name.substr(name.size() - 9), "/wood.png");
    }
}

// Names as other systems' tools write them, looked for beside the model,
// and names that must not leave the model's folder or reach memory.
TEST_F(kyDbManager_3dsTest, TextureNamesResolveBesideTheModel)
{
    kyMessageCapture capture(kyMessageLevel(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL));
    kyRefPointer<kyNode> root = loadScene("names.3ds", KY_DB_FLAG_NO_PROGRESS);
    ASSERT_TRUE(root.get());
    EXPECT_EQ(dbStatus(root.get()), 2.0);
    const std::vector<std::string> missing = capture.linesWith("as texture!");
    ASSERT_EQ(missing.size(), 2u) << capture.text();
    EXPECT_EQ(missing[0], "Couldn't load '../outside.png' as texture!");
    EXPECT_EQ(missing[1], "Couldn't load 'mem:0,16' as texture!");
}

TEST_F(kyDbManager_3dsTest, ModelAndTexturesInsideAnArchive)
{
    const std::string url = "zip:{" + scene("models.zip") + "},models/textures.3ds";
    kyMessageCapture capture(kyMessageLevel(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL));
    kyRefPointer<kyNode> root = load(url, k3dsRaw);
    ASSERT_TRUE(root.get()) << capture.text();
    const std::vector<kyGeometry*> a = geometriesOf(root.get(), "a");
    ASSERT_EQ(a.size(), 4u);
    // "wood.png" is stored as "WOOD.png"; glow.png as written.
    ASSERT_TRUE(textureOf(a[1], 0));
    EXPECT_TRUE(textureOf(a[1], 0)->getImage());
    EXPECT_TRUE(textureOf(a[0], 1));
    EXPECT_EQ(dbStatus(root.get()), 2.0);
}

// --- Geometry ----------------------------------------------------------------------------

TEST_F(kyDbManager_3dsTest, VerticesTurnToYUpThroughTheMeshMatrix)
{
    kyRefPointer<kyNode> root = loadScene("triangle.3ds", k3dsRaw);
    const std::vector<kyGeometry*> tri = geometriesOf(root.get(), "tri");
    ASSERT_EQ(tri.size(), 1u);
    EXPECT_FALSE(tri[0]->getState());
    expectVec(tri[0]->getCoordinateArray().get(0), 1.0f, 3.0f, -2.0f);

    kyRefPointer<kyNode> mirror = loadScene("mirror.3ds", k3dsRaw);
    struct
    {
        const char* object;
        float x;
    } rows[] = {
        {"mirrored", 1.0f}, // X negated before the inverse: the unit matrix
        {"moved", -9.0f},   // origin at x 10: the inverse moves back
        {"after", -9.0f},   // no axes of its own: the matrix before it
        {"singular", 1.0f}, // no inverse: the vertices as read
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.object);
        const std::vector<kyGeometry*> g = geometriesOf(mirror.get(), row.object);
        ASSERT_EQ(g.size(), 1u);
        expectVec(g[0]->getCoordinateArray().get(0), row.x, 3.0f, -2.0f);
    }
}

TEST_F(kyDbManager_3dsTest, BaseTransformsReachEveryMesh)
{
    kyMatrix4_<float> scale;
    scale[0] = 2.0f;
    kyRefPointer<kyReference> base(new kyDbManager_BaseTransform(scale));
    // Without axes chunks (the base is the first mesh matrix) and with them.
    kyRefPointer<kyNode> plain = loadScene("triangle.3ds", k3dsRaw, base.get());
    expectVec(geometriesOf(plain.get(), "tri")[0]->getCoordinateArray().get(0), 2.0f, 3.0f, -2.0f);
    kyRefPointer<kyNode> moved = loadScene("mirror.3ds", k3dsRaw, base.get());
    expectVec(geometriesOf(moved.get(), "moved")[0]->getCoordinateArray().get(0), -18.0f, 3.0f, -2.0f);

    // The process-wide one, until it is the unit matrix again.
    kySet3dsBaseTransform(scale);
    kyRefPointer<kyNode> global = loadScene("triangle.3ds", k3dsRaw);
    kySet3dsBaseTransform(kyMatrix4_<float>());
    expectVec(geometriesOf(global.get(), "tri")[0]->getCoordinateArray().get(0), 2.0f, 3.0f, -2.0f);
}

TEST_F(kyDbManager_3dsTest, ObjectsOfOneNameShareTheirGeometryGroup)
{
    kyRefPointer<kyNode> root = loadScene("twoobjects.3ds", k3dsRaw);
    kyGroup* group = asGroup(root.get());
    ASSERT_EQ(group->getNumberOfNodes(), 2u);
    std::vector<unsigned int> counts;
    for (unsigned int i = 0; i < 2; ++i) {
        EXPECT_STREQ(group->getNode(i)->getName().getString(), "3dsGeo");
        counts.push_back(asGroup(group->getNode(i))->getNumberOfNodes());
    }
    EXPECT_EQ(counts[0] + counts[1], 3u);
    EXPECT_EQ(geometriesOf(root.get(), "same").size(), 2u);
}

TEST_F(kyDbManager_3dsTest, SmoothingAndOptimizingFlags)
{
    // Averaged normals and the optimizer keep every triangle.
    for (unsigned long long flags : {k3dsBare, k3dsBare | (1ull << 38), k3dsBare | (1ull << 39),
                                     k3dsBare | (1ull << 18)}) {
        kyRefPointer<kyNode> root = loadScene("materials.3ds", flags);
        ASSERT_TRUE(root.get());
        unsigned long long triangles = 0;
        for (kyGeometry* g : geometriesOf(root.get(), "obj"))
            triangles += trianglesOf(g);
        EXPECT_EQ(triangles, 6u) << flags;
    }
}

// --- Keyframer ---------------------------------------------------------------------------

kyTransform* childNamed(kyGroup* group, const std::string& name, unsigned int skip = 0)
{
    for (unsigned int i = 0; group && i < group->getNumberOfNodes(); ++i)
        if (name == group->getNode(i)->getName().getString() && skip-- == 0)
            return group->getNode(i)->isOfType(kyTransform::getClassType())
                       ? static_cast<kyTransform*>(group->getNode(i))
                       : nullptr;
    return nullptr;
}

TEST_F(kyDbManager_3dsTest, KeyframerNodesPlaceCopiesOfObjects)
{
    kyMessageCapture capture(kyMessageLevel(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL));
    kyRefPointer<kyNode> loaded = loadScene("keyframer.3ds", k3dsRaw);
    kyGroup* root = asGroup(loaded.get());
    ASSERT_TRUE(root);
    // Group 0, the dummy Group 1 twice (node 3 reuses it), spin.
    ASSERT_EQ(root->getNumberOfNodes(), 4u);
    kyTransform* first = childNamed(root, "Group 0.000000");
    ASSERT_TRUE(first);
    kyTransform* copy = childNamed(first, "3dsGeo");
    ASSERT_TRUE(copy);
    kyVec3 v;
    ASSERT_TRUE(copy->getTranslation(v));
    expectVec(v, -1.0f, -3.0f, 2.0f);
    ASSERT_TRUE(first->getTranslation(v));
    expectVec(v, 1.0f, 3.0f, -2.0f);
    ASSERT_TRUE(first->getScale(v));
    expectVec(v, 1.0f, 3.0f, 2.0f);

    kyTransform* dummy = childNamed(root, "Group 1.000000");
    ASSERT_TRUE(dummy);
    EXPECT_EQ(childNamed(root, "Group 1.000000", 1), dummy);
    // The second copy of box under the dummy, renamed by its instance name.
    kyTransform* second = childNamed(dummy, "second");
    ASSERT_TRUE(second);
    kyTransform* secondCopy = childNamed(second, "3dsGeo");
    ASSERT_TRUE(secondCopy);
    EXPECT_NE(secondCopy, copy);
    EXPECT_EQ(geometriesOf(secondCopy).size(), 1u);
    EXPECT_EQ(geometriesOf(secondCopy)[0], geometriesOf(copy)[0]);
    // Node 5 would put the dummy below its own child: refused.
    EXPECT_EQ(second->getNumberOfNodes(), 1u);
    EXPECT_EQ(capture.linesWith("would hold itself").size(), 1u) << capture.text();

    // A rotation of pi/2 about the file's Z, after a key with two spline
    // floats: 90 degrees about (0, -1, 0), which turns X to Z.
    kyTransform* spin = childNamed(root, "Group 6.000000");
    ASSERT_TRUE(spin);
    const kyVec3 turned = spin->getTransform() * kyVec3(1.0f, 0.0f, 0.0f);
    expectVec(turned, 0.0f, 0.0f, 1.0f);
}

TEST_F(kyDbManager_3dsTest, FrameAnimationMakesAKeyframedHierarchy)
{
    kyRefPointer<kyNode> loaded = loadScene("keyframer.3ds", k3dsRaw | 0x800);
    ASSERT_TRUE(loaded.get() && loaded->isOfType(kyFrame::getClassType()));
    kyFrame* frame = static_cast<kyFrame*>(loaded.get());
    EXPECT_EQ(frame->getStartFrame(), 10u);
    EXPECT_EQ(frame->getNumberOfFrames(), 41u);
    kyTransform* first = childNamed(frame, "Group 0.000000");
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isOfType(kyFrameTransform::getClassType()));
}

// The example renders a textured cube that Assimp exported: the sky around
// it, and the red and blue squares of its checker texture on the front face.
TEST_F(kyDbManager_3dsTest, ExampleRendersAnExportedTexturedCube)
{
    kyTestSupport::HeadlessGL& gl = kyTestSupport::HeadlessGL::instance();
    if (!gl.displayOpened()) {
        if (kyTestSupport::HeadlessGL::required())
            FAIL() << gl.failure() << " (KY_TEST_REQUIRE_GL is set)";
        GTEST_SKIP() << gl.failure();
    }
    const std::string folder = scene("real");
    ASSERT_EQ(std::system(("cd " + folder + " && assimp export scene.obj picture.3ds >/dev/null 2>&1").c_str()), 0);
    const std::string png = folder + "/picture.png", ppm = folder + "/picture.ppm";
    const std::string command = std::string("LSAN_OPTIONS=suppressions=\"") + KY_FONTCONFIG_LSAN + "\" \"" +
                                KY_MODEL_EXAMPLE + "\" \"" + folder + "/picture.3ds\" \"" + png + "\" 160 120 >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    ASSERT_EQ(std::system(("/usr/bin/convert \"" + png + "\" \"ppm:" + ppm + "\"").c_str()), 0);
    kyTestSupport::PPMPicture picture;
    ASSERT_TRUE(kyTestSupport::readPPM(ppm, picture));
    ASSERT_EQ(picture.width, 160);
    // The sky: the background colour (0.15, 0.2, 0.3).
    EXPECT_NEAR(picture.at(3, 3)[0], 38, 2);
    EXPECT_NEAR(picture.at(3, 3)[2], 76, 2);
    // The cube's front face: red and blue squares of the texture, modulated
    // by the material's diffuse (0.8, 0.6, 0.4), so the blue ones are dark.
    int red = 0, blue = 0;
    for (int y = 50; y < 100; ++y)
        for (int x = 55; x < 105; ++x) {
            const unsigned char* p = picture.at(x, y);
            red += p[0] > 120 && p[1] < 60 && p[2] < 60 ? 1 : 0;
            blue += p[2] > 50 && p[0] < 25 && p[1] < 25 ? 1 : 0;
        }
    EXPECT_GT(red, 100);
    EXPECT_GT(blue, 100);
}

// --- Files of other tools ------------------------------------------------------------------

/// What both readers agree on: triangles, named objects, materials and the
/// bounds of all vertices in scene (Y-up) coordinates.
struct SceneFacts
{
    unsigned int triangles = 0;
    std::set<std::string> objects;
    std::set<std::string> materials;
    kyVec3 low{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
               std::numeric_limits<float>::max()};
    kyVec3 high{-std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                -std::numeric_limits<float>::max()};

    void add(const kyVec3& p)
    {
        low = kyVec3(std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z));
        high = kyVec3(std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z));
    }
};

void ourFacts(kyNode* node, const kyMatrix4_<float>& above, SceneFacts& facts)
{
    kyMatrix4_<float> matrix = above;
    if (node->isOfType(kyTransform::getClassType()))
        matrix = above * static_cast<kyTransform*>(node)->getTransform();
    if (node->isOfType(kyGeometry::getClassType())) {
        kyGeometry* geometry = static_cast<kyGeometry*>(node);
        const kyArray<kyVec3>& points = geometry->getCoordinateArray();
        facts.triangles += static_cast<unsigned int>(trianglesOf(geometry));
        facts.objects.insert(geometry->getName().getString());
        if (geometry->getState() && geometry->getState()->getMaterial())
            facts.materials.insert(geometry->getState()->getMaterial()->getName().getString());
        for (unsigned int i = 0; i < points.getSize(); ++i)
            facts.add(matrix * points.get(i));
        return;
    }
    if (kyGroup* group = asGroup(node))
        for (unsigned int i = 0; i < group->getNumberOfNodes(); ++i)
            ourFacts(group->getNode(i), matrix, facts);
}

void assimpFacts(const aiScene* scene, const aiNode* node, const aiMatrix4x4& above, SceneFacts& facts)
{
    const aiMatrix4x4 matrix = above * node->mTransformation;
    for (unsigned int m = 0; m < node->mNumMeshes; ++m) {
        const aiMesh* mesh = scene->mMeshes[node->mMeshes[m]];
        facts.triangles += mesh->mNumFaces;
        facts.objects.insert(node->mName.C_Str());
        aiString name;
        if (scene->mMaterials[mesh->mMaterialIndex]->Get(AI_MATKEY_NAME, name) == AI_SUCCESS)
            facts.materials.insert(name.C_Str());
        for (unsigned int f = 0; f < mesh->mNumFaces; ++f)
            for (unsigned int k = 0; k < mesh->mFaces[f].mNumIndices; ++k) {
                const aiVector3D p = matrix * mesh->mVertices[mesh->mFaces[f].mIndices[k]];
                facts.add(kyVec3(p.x, p.y, p.z)); // the importer's root turns the scene Y-up
            }
    }
    for (unsigned int c = 0; c < node->mNumChildren; ++c)
        assimpFacts(scene, node->mChildren[c], matrix, facts);
}

struct ExportCase : kyTestSupport::NamedRow
{
    const char* command;
    const char* file;
};

const ExportCase kExportCases[] = {
    {{"Assimp"}, "assimp export scene.obj assimp.3ds", "assimp.3ds"},
    {{"OpenSceneGraph"}, "osgconv scene.obj osg.3ds", "osg.3ds"},
};

class kyDbManager_3dsExported : public kyDbManager_3dsTest, public ::testing::WithParamInterface<ExportCase>
{
};

// A scene exported to 3ds by another tool: our reader and Assimp's agree on
// triangles, objects, materials and bounds; OpenSceneGraph reads it too.
TEST_P(kyDbManager_3dsExported, AgreesWithAssimp)
{
    const ExportCase& c = GetParam();
    const std::string folder = scene("real");
    ASSERT_EQ(std::system(("cd " + folder + " && " + c.command + " >/dev/null 2>&1").c_str()), 0);
    const std::string file = folder + "/" + c.file;
    ASSERT_EQ(std::system(("osgconv " + file + " " + file + ".osgt >/dev/null 2>&1").c_str()), 0);

    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    kyRefPointer<kyNode> root = load(file, k3dsRaw);
    ASSERT_TRUE(root.get()) << capture.text();
    EXPECT_EQ(dbStatus(root.get()), 0.0) << capture.text();
    SceneFacts ours;
    ourFacts(root.get(), kyMatrix4_<float>(), ours);

    const aiScene* imported = aiImportFile(file.c_str(), 0);
    ASSERT_TRUE(imported) << aiGetErrorString();
    SceneFacts theirs;
    assimpFacts(imported, imported->mRootNode, aiMatrix4x4(), theirs);
    aiReleaseImport(imported);

    EXPECT_EQ(ours.triangles, 14u);
    EXPECT_EQ(ours.triangles, theirs.triangles);
    EXPECT_EQ(ours.objects.size(), theirs.objects.size());
    EXPECT_EQ(ours.materials, theirs.materials);
    for (unsigned int i = 0; i < 3; ++i) {
        EXPECT_NEAR((&ours.low.x)[i], (&theirs.low.x)[i], 1e-4f) << i;
        EXPECT_NEAR((&ours.high.x)[i], (&theirs.high.x)[i], 1e-4f) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(kyDbManager_3ds, kyDbManager_3dsExported, ::testing::ValuesIn(kExportCases),
                         kyTestSupport::RowName());

} // namespace
