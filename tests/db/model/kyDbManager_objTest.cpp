/*
 * Checks the OBJ loader by writing small model, material and image files to a temporary folder,
 * loading them through the registered manager and inspecting the scene that comes back. Table rows
 * and hand-written models pin down faces, errors, groups, materials, textures and progress. Larger
 * scenes are reduced to triangle counts per colour and bounds, then compared with what Assimp and
 * tinyobjloader read from the same file. The last part loads each text twice, once with the normal
 * reader and once with a subclass that sends every line through the grammar, and requires the two
 * traces to be equal. The manager is static and has to be registered before a load by file name,
 * while the folder belongs to a single test.
 */
#include "kyDbProgressCapture.h"

#include "kyDbFlags.h"
#include "kyDbManager.h"
#include "kyDbManager_obj.h"
#include "kyDbManager_obj_reader.h"
#include "kyDbTestScene.h"
#include "kyDynamicType.h"
#include "kyGeometry.h"
#include "kyImageLibrary.h"
#include "kyImageManager.h"
#include "kyMaterial.h"
#include "kyMessageCapture.h"
#include "kyNodeDbInfo.h"
#include "kySerializeAdapter.h"
#include "kySerializeAdapterFile.h"
#include "kyState.h"
#include "kyTestSupport.h"
#include "kyTexture.h"

#include <assimp/cimport.h>
#include <assimp/scene.h>
#include <gtest/gtest.h>
#include <tiny_obj_loader.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// The default flags of load() and loadText(). A test that wants progress reports has to pass 0
// instead.
constexpr unsigned long long kObjBare = KY_DB_FLAG_NO_PROGRESS;
// Passing flags replaces the default, so this one is combined with kObjBare by the test that uses
// it.
constexpr unsigned long long kObjPhong = 0x800000000ull;

/// A folder of OBJ, MTL and image files written by each test, and the OBJ
/// manager registered for the suite.
class kyDbManager_objTest : public ::testing::Test
{
protected:
    // GoogleTest runs this once for each suite, and the parameterised fixtures below derive from
    // this class, so each of those suites makes and registers a manager of its own in the same
    // static pointer. The reference taken here belongs to the suite and is given back in
    // TearDownTestSuite.
    static void SetUpTestSuite()
    {
        kyInitializeImageManagers();
        s_objManager = new kyDbManager_obj();
        s_objManager->ref();
        kyDbManager::registerManager(s_objManager);
    }
    // The reverse order of the set-up: the manager leaves the registry while the suite still holds
    // its reference, and the image managers go last.
    static void TearDownTestSuite()
    {
        kyDbManager::unregisterManager(s_objManager);
        s_objManager->unref();
        kyUninitializeImageManagers();
    }
    void SetUp() override
    {
        // mkdtemp writes the final name over the X characters, so the pattern has to be a writable
        // array and not a string literal.
        char pattern[] = "/tmp/kyObjTestXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_folder = pattern;
    }
    void TearDown() override
    {
        // The image cache outlives a single test, so it is emptied along with the folder whose
        // files it was filled from.
        kyImageManager::clearCachedImages(true);
        std::filesystem::remove_all(m_folder);
    }

    std::string path(const std::string& name) const { return m_folder + "/" + name; }
    void write(const std::string& name, const std::string& text) const
    {
        // Names may hold folders, as in "sub/one.mtl", so the parent is made first. An existing
        // folder is not an error.
        std::filesystem::create_directories(std::filesystem::path(path(name)).parent_path());
        // Binary mode keeps "\r\n" and lone carriage returns exactly as the tests spell them. The
        // unnamed stream is closed at the end of the statement, so the text is on disk before a
        // load starts.
        std::ofstream(path(name), std::ios::binary) << text;
    }
    // Makes a 4x4 red image with ImageMagick's convert, which must be on the path. The name is put
    // in single quotes for the shell, so "wall(2).png" works, but a name with a single quote in it
    // would not. A failed ASSERT leaves this helper only; the calling test goes on.
    void image(const std::string& name) const
    {
        std::filesystem::create_directories(std::filesystem::path(path(name)).parent_path());
        const std::string command = "convert -size 4x4 xc:red '" + path(name) + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    // Goes through the static loadDB, so the registered manager has to be found for the file and
    // is not called directly. A failed load gives an empty pointer, which is why the tests assert
    // on get() before they use the root.
    kyRefPointer<kyNode> load(const std::string& name, unsigned long long flags = kObjBare) const
    {
        return kyRefPointer<kyNode>(
            kyDbManager::loadDB(kyString(path(name).c_str()), kyString(), flags, 0, kyString(), nullptr));
    }
    kyRefPointer<kyNode> loadText(const std::string& text, unsigned long long flags = kObjBare) const
    {
        // Each call overwrites the same file, so a test may load several texts in turn. The fixed
        // name also becomes the name of the root node.
        write("scene.obj", text);
        return load("scene.obj", flags);
    }

    std::string m_folder;
    static kyDbManager* s_objManager;
};

kyDbManager* kyDbManager_objTest::s_objManager = nullptr;

// Reads the status that the load left on the root node. The tests expect 0 after a load with
// nothing lost and 2 when textures could not be found.
double objStatus(kyNode* node)
{
    return kyGetNodeDbInfo(node, kyString("Dbi-Status")).getNumber();
}

/// The triangles a geometry draws, whatever form the optimizer chose.
unsigned int objTriangles(const kyGeometry* geometry)
{
    // With an index array the corners drawn are its entries. Without one, each coordinate is a
    // corner of its own.
    const unsigned int corners = geometry->getIndexArray().getSize() ? geometry->getIndexArray().getSize()
                                                                    : geometry->getCoordinateArray().getSize();
    const int type = geometry->getGeoPrimType();
    if (type == KY_PRIM_TRIS)
        return corners / 3;
    // Two triangles per quad: 8 corners make 8 / 4 * 2 = 4.
    if (type == KY_PRIM_QUADS)
        return corners / 4 * 2;
    // Other types are counted from their primitive lengths, n corners giving n - 2 triangles, so
    // lengths 4 and 5 add 2 + 3 = 5. Lengths of 2 or less must be caught before the subtraction,
    // because the values are unsigned and would wrap round to a huge count.
    unsigned int triangles = 0;
    const kyArray<unsigned int>& lengths = geometry->getPrimLengthArray();
    for (unsigned int i = 0; i < lengths.getSize(); ++i)
        triangles += lengths.get(i) > 2 ? lengths.get(i) - 2 : 0;
    return triangles;
}

// Compares exactly, without a tolerance. The points asked for are values such as 0, 1 and 5 that a
// float holds exactly, so parsing must not change them at all.
bool objHasPoint(const kyGeometry* geometry, float x, float y, float z)
{
    const kyArray<kyVec3>& points = geometry->getCoordinateArray();
    for (unsigned int i = 0; i < points.getSize(); ++i)
        if (points.get(i).x == x && points.get(i).y == y && points.get(i).z == z)
            return true;
    return false;
}

// --- Element lines and faces ---------------------------------------------------------

struct ObjFaceCase : kyTestSupport::NamedRow
{
    // The whole OBJ file, written as it stands.
    const char* text;
    unsigned int triangles; // drawn by the one geometry
    int normalBind;         // unused
    bool texCoords;         // texture coordinates on unit 0
    // Looked at only when triangles is not 0, since the test returns before this check for a row
    // that draws nothing.
    std::vector<float> point; // x, y, z of a corner that must be there
};

// The corners of a unit square as vertices 1 to 4. Tests put it in front of their own lines, so
// their faces can use these indices directly.
const char* const kObjFourVertices = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n";

// Negative indices count back from the vertices read so far: with four read, -3 is 4 + 1 - 3 =
// vertex 2, and the first vertex (9, 9, 9) stays out of the face. "QuadAndPentagon" draws 2 + 3 =
// 5 triangles and also shows "face" read like "f". In "BadIndexSkipsFace" vertex 4 exists only
// after the faces, so "f 1 2 4" is skipped, and with three vertices read -4 comes to 0, which
// names nothing.
const ObjFaceCase kObjFaceCases[] = {
    {{"BareIndices"}, "v 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl m\nf 1 2 3\n", 1, 0, false, {0, 0, 0}},
    {{"FullCorners"},
     "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nvn 0 0 1\nusemtl m\nf 1/1/1 2/2/1 3/3/1\n",
     1, 0, true,
     {0, 0, 0}},
    {{"VertexAndNormal"}, "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nusemtl m\nf 1//1 2//1 3//1\n", 1, 0, false, {0, 0, 0}},
    {{"NegativeIndices"}, "v 9 9 9\nv 1 0 0\nv 1 1 0\nv 0 1 0\nusemtl m\nf -3 -2 -1\n", 1, 0, false, {1, 0, 0}},
    {{"FourthNumberIsW"}, "v 0 0 0 2\nv 1 0 0 2\nv 0 1 0 2\nusemtl m\nf 1 2 3\n", 1, 0, false, {0, 0, 0}},
    {{"QuadAndPentagon"}, "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv -1 0.5 0\nusemtl m\nf 1 2 3 4\nface 1 2 3 4 5\n", 5, 0, false, {0, 0, 0}},
    {{"ThirdCornerNotANumber"}, "v 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl m\nf 1 2 x\n", 0, 0, false, {0, 0, 0}},
    {{"FacesBeforeUsemtl"}, "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nf 3 2 1\n", 2, 0, false, {0, 0, 0}},
    {{"ParameterVerticesSkipped"}, "vp 5 5\nv 0 0 0\nvp 1\nv 1 0 0\nv 0 1 0\nusemtl m\nf 1 2 3\n", 1, 0, false, {0, 0, 0}},
    {{"CarriageReturns"}, "v 0 0 0\r\nv 1 0 0\r\nv 0 1 0\r\nusemtl m\r\nf 1 2 3\r\n", 1, 0, false, {0, 0, 0}},
    // Corners that name nothing read (index 0, past the end, a later
    // vertex) skip their face; the other faces stay.
    {{"BadIndexSkipsFace"}, "v 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl m\nf 0 1 2\nf 1 2 4\nf -4 1 2\nf 1 2 3\nv 5 5 5\n", 1, 0, false, {0, 0, 0}},
    // Normals on some corners only: generated normals for all; texture
    // coordinates on some: (0, 0) for the others.
    {{"PartialNormalsAndTexCoords"},
     "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nvt 0.5 0.5\nusemtl m\nf 1/1/1 2 3\n",
     1, 0, true,
     {0, 0, 0}},
};

// A fixture of its own, because value parameters need WithParamInterface; the folder and the
// manager come from the base.
class kyDbManager_objFaces : public kyDbManager_objTest, public ::testing::WithParamInterface<ObjFaceCase>
{
};

TEST_P(kyDbManager_objFaces, BuildsPolygonsWithPerCornerCopies)
{
    const ObjFaceCase& c = GetParam();
    kyMessageCapture quiet(KY_MESSAGE_FATAL);
    kyRefPointer<kyNode> root = loadText(c.text);
    ASSERT_TRUE(root.get());
    const std::vector<kyGeometry*> geometries = kyDbTestScene::geometries(root.get());
    // Each row must end in exactly one geometry, even the row whose only face cannot be read and
    // the row that has no "usemtl" line.
    ASSERT_EQ(geometries.size(), 1u);
    kyGeometry* geometry = geometries[0];
    EXPECT_EQ(objTriangles(geometry), c.triangles);
    // An empty geometry has no normals or corners to look at, so the remaining checks would fail
    // for no good reason.
    if (c.triangles == 0)
        return;
    // Normals: as written or generated, never missing.
    EXPECT_NE(geometry->getNormalBind(), KY_BIND_NONE);
    EXPECT_GT(geometry->getNormalArray().getSize(), 0u);
    if (c.texCoords) {
        ASSERT_GE(geometry->getTextureUnits(), 1u);
        // One texture coordinate for each coordinate, including corners written without one. In
        // "PartialNormalsAndTexCoords" the bare corners 2 and 3 still need an entry, or the arrays
        // would no longer run in step.
        EXPECT_EQ(geometry->getTexCoordinateArray(0).getSize(), geometry->getCoordinateArray().getSize());
        EXPECT_EQ(geometry->getTexBind(0), KY_BIND_PER_VERTEX);
    } else {
        // Either form counts as having no texture coordinates. The unit count is tested first, so
        // that unit 0 is asked for only when there is one.
        EXPECT_TRUE(geometry->getTextureUnits() == 0 || geometry->getTexCoordinateArray(0).getSize() == 0);
    }
    EXPECT_TRUE(objHasPoint(geometry, c.point[0], c.point[1], c.point[2]));
    EXPECT_EQ(objStatus(root.get()), 0.0);
}

INSTANTIATE_TEST_SUITE_P(kyDbManager_obj, kyDbManager_objFaces, ::testing::ValuesIn(kObjFaceCases),
                         kyTestSupport::RowName());

TEST_F(kyDbManager_objTest, KeepsNormalsAndTexCoordsAsWrittenPerCorner)
{
    // The first face has full corners and the second has bare ones, both in one geometry. Vertices
    // 1 and 3 are used by both faces with different texture coordinates, so they cannot be shared
    // and six corners remain.
    kyRefPointer<kyNode> root = loadText(std::string(kObjFourVertices) +
                                         "vt 0.25 0.75\nvt 0.5 0.5\nvn 0 0 2\nvn 0 2 0\nusemtl m\n"
                                         "f 1/2/2 2/1/1 3/2/2\nf 1 3 4\n");
    ASSERT_TRUE(root.get());
    kyGeometry* geometry = kyDbTestScene::geometries(root.get()).at(0);
    EXPECT_EQ(objTriangles(geometry), 2u);
    // The bare face after the full one: texture coordinates (0, 0) for its
    // corners, generated normals (unit length) for all.
    const kyArray<kyVec2>& uv = geometry->getTexCoordinateArray(0);
    ASSERT_EQ(uv.getSize(), geometry->getCoordinateArray().getSize());
    // Counting the pairs leaves the order of the corners open. The full face uses the second "vt"
    // twice and the first one once, and the three bare corners give (0, 0), hence 2, 1 and 3.
    std::multiset<std::pair<float, float>> pairs;
    for (unsigned int i = 0; i < uv.getSize(); ++i)
        pairs.insert({uv.get(i).x, uv.get(i).y});
    EXPECT_EQ(pairs.count({0.5f, 0.5f}), 2u);
    EXPECT_EQ(pairs.count({0.25f, 0.75f}), 1u);
    EXPECT_EQ(pairs.count({0.0f, 0.0f}), 3u);
    // The file's normals have length 2, so a length of 1 shows that generated ones took their
    // place throughout the geometry.
    for (unsigned int i = 0; i < geometry->getNormalArray().getSize(); ++i)
        EXPECT_NEAR(geometry->getNormalArray().get(i).length(), 1.0f, 1e-4f);

    // Normals of every corner as written, not normalised.
    root = loadText(std::string(kObjFourVertices) + "vn 0 0 2\nvn 0 2 0\nusemtl m\nf 1//1 2//2 3//1\n");
    geometry = kyDbTestScene::geometries(root.get()).at(0);
    // Here each corner names a normal, so none are generated and the file's own values must come
    // through.
    ASSERT_EQ(geometry->getNormalBind(), KY_BIND_PER_VERTEX);
    bool sawLong = false;
    // Corner 2 uses "vn 0 2 0". Had the loader normalised it, y would be 1.
    for (unsigned int i = 0; i < geometry->getNormalArray().getSize(); ++i)
        sawLong = sawLong || geometry->getNormalArray().get(i).y == 2.0f;
    EXPECT_TRUE(sawLong);
}

// Statements longer than the parser's token history (50,000 characters):
// the engine gives a statement's text back to try the later commands, so a
// long statement must neither lose its text nor fail the load.
TEST_F(kyDbManager_objTest, StatementsLongerThanTheTokenHistoryLoad)
{
    // A star of 4,000 full corners (radius 1 and 0.5 in turn, so that no
    // corner is dropped as lying on a line): its face line is about 60,000
    // characters.
    constexpr unsigned int corners = 4000;
    std::string polygon;
    for (unsigned int i = 0; i < corners; ++i) {
        // The product is a double before the division, so the angle does not suffer from integer
        // division. Corner 0 lies at angle 0 with radius 1, which is the point (1, 0, 0) looked
        // for at the end.
        const double angle = 6.283185307179586 * i / corners;
        const double radius = i % 2 ? 0.5 : 1.0;
        polygon += "v " + std::to_string(radius * std::cos(angle)) + " " + std::to_string(radius * std::sin(angle)) +
                   " 0\nvt 0.5 0.5\nvn 0 0 1\n";
    }
    polygon += "usemtl m\nf";
    // Each vertex has its own "vt" and "vn" line, so one number serves for all three parts of a
    // corner, as in "17/17/17".
    for (unsigned int i = 1; i <= corners; ++i)
        polygon += " " + std::to_string(i) + "/" + std::to_string(i) + "/" + std::to_string(i);
    polygon += "\n";
    const std::string longComment = "#" + std::string(70000, 'c') + "\n";
    const std::string longBlanks = std::string(70000, ' ');
    const std::string triangle = "usemtl m\nf 1 2 3\n";
    // Each row holds one overlong statement of a different kind: a face, a comment, blanks inside
    // a face, and an unknown command. The star is a single polygon, so it must draw 4000 - 2 =
    // 3998 triangles; the others draw their one triangle as if the long part were not there.
    const struct
    {
        const char* name;
        std::string text;
        unsigned int triangles;
    } cases[] = {
        {"LongFace", polygon, corners - 2},
        {"LongComment", "v 0 0 0\n" + longComment + "v 1 0 0\nv 0 1 0\n" + triangle, 1},
        {"LongBlanksBetweenCorners", "v 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl m\nf 1" + longBlanks + "2 3\n", 1},
        {"LongUnknownStatement", "v 0 0 0\nv 1 0 0\nv 0 1 0\no" + std::string(70000, 'x') + "\n" + triangle, 1},
    };
    for (const auto& c : cases) {
        kyRefPointer<kyNode> root = loadText(c.text);
        ASSERT_TRUE(root.get()) << c.name;
        const std::vector<kyGeometry*> geometries = kyDbTestScene::geometries(root.get());
        ASSERT_EQ(geometries.size(), 1u) << c.name;
        EXPECT_EQ(objTriangles(geometries[0]), c.triangles) << c.name;
        // (1, 0, 0) occurs in each of the four texts, as the star's first corner or as vertex 2 of
        // the small triangle.
        EXPECT_TRUE(objHasPoint(geometries[0], 1.0f, 0.0f, 0.0f)) << c.name;
    }
}

struct ObjErrorCase : kyTestSupport::NamedRow
{
    // One faulty line with its line feed, since the test puts a good vertex line right after it.
    const char* text;
    const char* error;
};

// The message names the first value that is missing: "v 1 2" has x and y, so it is z that is
// reported, while "v" with no numbers reports x.
const ObjErrorCase kObjErrorCases[] = {
    {{"VertexTwoNumbers"}, "v 1 2\n", "Missing 'z' value in v command"},
    {{"VertexNoNumber"}, "v \n", "Missing 'x' value in v command"},
    {{"TexCoordOneNumber"}, "vt 1\n", "Missing 'v' value in vt command"},
    {{"NormalTwoNumbers"}, "vn 1 2\n", "Missing 'nz' value in vn command"},
};

class kyDbManager_objErrors : public kyDbManager_objTest, public ::testing::WithParamInterface<ObjErrorCase>
{
};

TEST_P(kyDbManager_objErrors, EndsTheLoadWithTheTextOnTheAdapter)
{
    const ObjErrorCase& c = GetParam();
    // The faulty line stands between good ones, so the test would notice a loader that skipped it
    // and carried on.
    write("bad.obj", std::string("# first\nv 0 0 0\n") + c.text + "v 1 1 1\n");
    // The adapter is opened here and not inside load(), because the error text is left on it and
    // has to be read after the load has failed.
    kyRefPointer<kySerializeAdapter> adapter(
        kySerializeAdapter::getURLAdapter(kyString(path("bad.obj").c_str()), KY_SERIALIZE_INPUT, kObjBare));
    ASSERT_TRUE(adapter.get());
    kyRefPointer<kyNode> root(s_objManager->loadDB(adapter.get()));
    // No partial scene: the vertex read before the fault does not lead to a root.
    EXPECT_EQ(root.get(), nullptr);
    EXPECT_EQ(kyTestSupport::text(adapter->getError()), c.error);
}

INSTANTIATE_TEST_SUITE_P(kyDbManager_obj, kyDbManager_objErrors, ::testing::ValuesIn(kObjErrorCases),
                         kyTestSupport::RowName());

// An empty file, or one with only comments and statements that build nothing, is a valid model and
// not an error. It still gives a root, named after the file, with status 0.
TEST_F(kyDbManager_objTest, EmptyAndCommentOnlyStreamsGiveAChildlessRoot)
{
    for (const char* text : {"", "# only a comment\no object\nl 1 2\nmg 1\nvp 0.5\n\n   \n"}) {
        kyRefPointer<kyNode> root = loadText(text);
        ASSERT_TRUE(root.get()) << text;
        EXPECT_EQ(kyTestSupport::text(root->getName()), "scene.obj");
        EXPECT_EQ(kyDbTestScene::asGroup(root.get())->getNumberOfNodes(), 0u);
        EXPECT_EQ(objStatus(root.get()), 0.0);
    }
    EXPECT_EQ(s_objManager->getVersion(kyString("anything")), 100u);
    EXPECT_EQ(kyTestSupport::text(s_objManager->getExtensions()), "obj");
}

// --- Groups ----------------------------------------------------------------------------

TEST_F(kyDbManager_objTest, GroupLinesNestAndReuseGroupsByName)
{
    // "g a b" puts b inside a, and the first face goes to b. "g a" finds the same a again, so its
    // geometry becomes a's second child and no second a appears. A bare "g" returns to the root,
    // and "gx" makes no group, so both of their geometries lie directly below the root. The "s"
    // lines add no node, and the dot in "Part.001" stays part of the name.
    kyRefPointer<kyNode> root = loadText(std::string(kObjFourVertices) +
                                         "g a b\nusemtl m\nf 1 2 3\n"
                                         "g a\nusemtl m\nf 1 2 3\n"
                                         "g\nusemtl m\nf 1 2 3\n"
                                         "gx\nusemtl m\nf 1 2 3\n"
                                         "s off\ns 1\ng Part.001\nusemtl m\nf 1 2 3\n");
    ASSERT_TRUE(root.get());
    kyGroup* top = kyDbTestScene::asGroup(root.get());
    // a, the geometries of "g" and "gx" (root), Part.001.
    ASSERT_EQ(top->getNumberOfNodes(), 4u);
    kyGroup* a = kyDbTestScene::asGroup(top->getNode(0));
    ASSERT_TRUE(a);
    EXPECT_EQ(kyTestSupport::text(a->getName()), "a");
    ASSERT_EQ(a->getNumberOfNodes(), 2u);
    kyGroup* b = kyDbTestScene::asGroup(a->getNode(0));
    ASSERT_TRUE(b);
    EXPECT_EQ(kyTestSupport::text(b->getName()), "b");
    EXPECT_EQ(kyDbTestScene::geometries(b).size(), 1u);
    // The geometry of the second "g a", placed after b because children keep the order of the
    // file.
    EXPECT_TRUE(a->getNode(1)->isOfType(kyGeometry::getClassType()));
    EXPECT_TRUE(top->getNode(1)->isOfType(kyGeometry::getClassType()));
    EXPECT_TRUE(top->getNode(2)->isOfType(kyGeometry::getClassType()));
    ASSERT_TRUE(kyDbTestScene::asGroup(top->getNode(3)));
    EXPECT_EQ(kyTestSupport::text(top->getNode(3)->getName()), "Part.001");
}

// --- Materials -------------------------------------------------------------------------

TEST_F(kyDbManager_objTest, MaterialsColourTheirGeometries)
{
    // The first material sets each kind of value the checks below read back. "Material.001"
    // appears again at the end with another colour, to show which of two definitions counts.
    write("m.mtl", "# materials\nnewmtl Material.001\nKd 0.5 0.25 0.75\nNs 96\nd 0.5\nTr 0.5\nillum 2\n"
                   "Ka 0.1 0.2 0.3\nKs 1 1 1\nKe 0 0.5 0\n"
                   "newmtl Material.002\nKd 0.8 0.1 0.1\n"
                   "newmtl Material.001\nKd 0 1 0\n");
    kyRefPointer<kyNode> root = loadText(std::string("mtllib m.mtl\n") + kObjFourVertices +
                                         "usemtl Material.001\nf 1 2 3\n"
                                         "usemtl Material.002\nf 1 2 3\n"
                                         "usemtl unknown\nf 1 2 3\n"
                                         "usemtl Material.001\nusemtl Material.002\n");
    ASSERT_TRUE(root.get());
    const std::vector<kyGeometry*> geometries = kyDbTestScene::geometries(root.get());
    // Each "usemtl" line starts a geometry, even with an unknown name or without any faces after
    // it, so five lines give five.
    ASSERT_EQ(geometries.size(), 5u);
    struct Expect
    {
        float r, g, b;
        bool state;
    };
    // The third row is for the unknown name: white, and no state with a material.
    const Expect expected[] = {{0.5f, 0.25f, 0.75f, true}, {0.8f, 0.1f, 0.1f, true}, {1, 1, 1, false}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const kyArray<kyVec4>& colours = geometries[i]->getColorArray();
        // One colour for the whole geometry, taken from the diffuse colour of its material, and
        // not one for each corner.
        ASSERT_EQ(colours.getSize(), 1u);
        EXPECT_EQ(geometries[i]->getColorBind(), KY_BIND_OVERALL);
        EXPECT_FLOAT_EQ(colours.get(0).x, expected[i].r);
        EXPECT_FLOAT_EQ(colours.get(0).y, expected[i].g);
        EXPECT_FLOAT_EQ(colours.get(0).z, expected[i].b);
        EXPECT_FLOAT_EQ(colours.get(0).w, 1.0f);
        EXPECT_EQ(geometries[i]->getState() != nullptr && geometries[i]->getState()->getMaterial() != nullptr,
                  expected[i].state);
    }
    // The first definition of a name twice defined is the one in use.
    kyMaterial* first = geometries[0]->getState()->getMaterial();
    EXPECT_FLOAT_EQ(first->getShininess(), 96.0f);
    EXPECT_FLOAT_EQ(first->getAmbient().getBlue(), 0.3f);
    EXPECT_FLOAT_EQ(first->getSpecular().getRed(), 1.0f);
    EXPECT_FLOAT_EQ(first->getEmission().getGreen(), 0.5f);
    // The file gives both "d 0.5" and "Tr 0.5", yet the diffuse alpha stays 1, as does the fourth
    // component of the geometry's colour.
    EXPECT_FLOAT_EQ(first->getDiffuse().getAlpha(), 1.0f);
    // Two "usemtl" lines in a row: an empty geometry.
    EXPECT_EQ(geometries[3]->getCoordinateArray().getSize(), 0u);
    EXPECT_EQ(geometries[4]->getCoordinateArray().getSize(), 0u);
}

// Both names stand on one "mtllib" line and are looked for in "sub", where the model is, not in
// the folder above it.
TEST_F(kyDbManager_objTest, MaterialFilesAreReadInOrderBesideTheModel)
{
    // The second file redefines nothing but continues the last material:
    // statements before its first "newmtl" go to the previous file's last.
    write("sub/one.mtl", "newmtl red\nKd 1 0 0\n");
    write("sub/two.mtl", "Ns 12\nnewmtl blue\nKd 0 0 1\n");
    // The "Kd" line in the model itself comes before there is a material, and the load must pass
    // over it. Red must stay red and take its shininess of 12 from the start of the second file.
    write("sub/model.obj", std::string("Kd 0 1 0\nmtllib one.mtl two.mtl\n") + kObjFourVertices +
                               "usemtl red\nf 1 2 3\nusemtl blue\nf 1 2 3\n");
    kyRefPointer<kyNode> root = load("sub/model.obj");
    ASSERT_TRUE(root.get());
    const std::vector<kyGeometry*> geometries = kyDbTestScene::geometries(root.get());
    ASSERT_EQ(geometries.size(), 2u);
    EXPECT_FLOAT_EQ(geometries[0]->getColorArray().get(0).x, 1.0f);
    EXPECT_FLOAT_EQ(geometries[0]->getState()->getMaterial()->getShininess(), 12.0f);
    EXPECT_FLOAT_EQ(geometries[1]->getColorArray().get(0).z, 1.0f);
}

// The file outside the model's folder makes "m" blue, the one inside makes it red, so the colour
// of the geometry tells which of the two was read.
TEST_F(kyDbManager_objTest, MaterialFileNamesStayInTheModelFolder)
{
    write("outside.mtl", "newmtl m\nKd 0 0 1\n");
    write("in/Lib.MTL", "newmtl m\nKd 1 0 0\n");
    write("in/a.obj", std::string("mtllib ../outside.mtl\nmtllib mem:0,100\n") + kObjFourVertices +
                          "usemtl m\nf 1 2 3\n");
    // With the backslashes turned, the first name again leads to the folder above "in". The second
    // differs from "Lib.MTL" on disk only in case.
    write("in/b.obj", std::string("mtllib sub\\..\\..\\outside.mtl\nmtllib lib.mtl\n") + kObjFourVertices +
                          "usemtl m\nf 1 2 3\n");
    kyMessageCapture quiet(KY_MESSAGE_FATAL);
    kyRefPointer<kyNode> root = load("in/a.obj");
    ASSERT_TRUE(root.get());
    // No state at all: neither name in a.obj supplied a material "m", so the geometry is treated
    // like one with an unknown material.
    EXPECT_EQ(kyDbTestScene::geometries(root.get()).at(0)->getState(), nullptr);
    // Backslashes as "/", then a match without regard to case.
    root = load("in/b.obj");
    ASSERT_TRUE(root.get());
    // Red, so x is 1. The blue material from outside would give 0.
    EXPECT_FLOAT_EQ(kyDbTestScene::geometries(root.get()).at(0)->getColorArray().get(0).x, 1.0f);
}

TEST_F(kyDbManager_objTest, TexturesAreFoundBesideTheMaterialFile)
{
    // The parentheses check that a texture name is taken as written, to the end of the name.
    image("mat/tex/wall(2).png");
    image("mat/spec.png");
    // The names are relative to "mat", where the material file lies, although the model is one
    // folder higher. The second material names a path that does not exist, and its image must be
    // found by the bare file name beside the material file.
    write("mat/lib.mtl", "newmtl rel\nmap_Kd tex/wall(2).png\nmap_Ks spec.png\n"
                         "newmtl abs\nmap_Kd /no/such/place/spec.png\n"
                         "newmtl lost\nmap_Kd gone.png\nmap_Ks gone_too.png\n");
    write("model.obj", std::string("mtllib mat/lib.mtl\n") + kObjFourVertices +
                           "usemtl rel\nf 1 2 3\nusemtl abs\nf 1 2 3\nusemtl lost\nf 1 2 3\n");
    kyMessageCapture messages(kyMessageLevel(KY_MESSAGE_WARNING | KY_MESSAGE_INTERNAL));
    kyRefPointer<kyNode> root = load("model.obj");
    ASSERT_TRUE(root.get());
    // The load succeeds even though the third material's images are missing; the status on the
    // root is how a caller learns of it.
    EXPECT_EQ(objStatus(root.get()), 2.0);
    const std::vector<kyGeometry*> geometries = kyDbTestScene::geometries(root.get());
    ASSERT_EQ(geometries.size(), 3u);
    kyState* rel = geometries[0]->getState();
    ASSERT_TRUE(rel && rel->getTexture(0));
    EXPECT_TRUE(rel->getTexture(0)->getImage());
    EXPECT_EQ(rel->getTexture(0)->getWrapS(), 0x2901u);
    EXPECT_EQ(rel->getTexture(0)->getMinFilter(), 0x2703u);
    EXPECT_EQ(rel->getTexture(0)->getMagFilter(), 0x2601u);
    // The diffuse map is on unit 0 and the specular map on unit 2, so the state must have room for
    // at least three units.
    ASSERT_GE(rel->getNumberOfTextures(), 3u);
    EXPECT_TRUE(rel->getTexture(2));
    kyState* abs = geometries[1]->getState();
    ASSERT_TRUE(abs && abs->getTexture(0));
    // The material keeps its state when its images are missing; only the texture is left out.
    EXPECT_EQ(geometries[2]->getState()->getTexture(0), nullptr);
    // One warning: the missing diffuse texture, naming the material file.
    std::vector<std::string> warnings;
    // The capture also takes messages of other levels, so only warnings and above are picked out.
    // Two maps are missing, but the specular one must not add a second warning.
    for (const kyMessageCapture::Line& line : messages.lines())
        if (line.level >= KY_MESSAGE_WARNING)
            warnings.push_back(line.text);
    ASSERT_EQ(warnings.size(), 1u) << messages.text();
    EXPECT_NE(warnings[0].find("Missing texture 'gone.png' when reading OBJ file 'lib.mtl'"), std::string::npos)
        << warnings[0];
}

TEST_F(kyDbManager_objTest, PhongFlagGivesEachMaterialItsOwnState)
{
    image("d.png");
    write("p.mtl", "newmtl one\nmap_Kd d.png\nmap_Ks d.png\nnewmtl two\nKd 1 1 0\n");
    write("p.obj", std::string("mtllib p.mtl\n") + kObjFourVertices + "usemtl one\nf 1 2 3\nusemtl two\nf 1 2 3\n");
    // The flags argument replaces the default, so kObjBare is given again to keep progress off.
    kyRefPointer<kyNode> root = load("p.obj", kObjBare | kObjPhong);
    ASSERT_TRUE(root.get());
    const std::vector<kyGeometry*> geometries = kyDbTestScene::geometries(root.get());
    ASSERT_EQ(geometries.size(), 2u);
    kyState* one = geometries[0]->getState();
    kyState* two = geometries[1]->getState();
    ASSERT_TRUE(one && two);
    // The two states must be different objects, or a change made for one material would show on
    // the other.
    EXPECT_NE(one, two);
    EXPECT_TRUE(one->getTexture(0));
    // Unit 2 holds the specular map. The same image file serves both maps of this material, and
    // each unit must still be filled.
    EXPECT_TRUE(one->getTexture(2));
}

// Reading a material file moves the reader to another stream for a while. Its line count, column
// and adapter must afterwards be those of the model again, or later errors would point to the
// wrong place.
TEST_F(kyDbManager_objTest, LineAndColumnContinueAfterAMaterialFile)
{
    write("l.mtl", "newmtl a\nKd 1 1 1\n\n\n\n\n\n\n");
    write("l.obj", "# one\nmtllib l.mtl\nv 0 0 0\n  ");
    kyRefPointer<kySerializeAdapter> adapter(
        kySerializeAdapter::getURLAdapter(kyString(path("l.obj").c_str()), KY_SERIALIZE_INPUT, kObjBare));
    ASSERT_TRUE(adapter.get());
    // The reader is used directly, because a load through the manager gives no access to its
    // position.
    kyDbManager_obj_reader reader(adapter.get());
    ASSERT_EQ(reader.parseRule(kyString("main")), KY_PARSE_OK);
    // Lines count from 0: the model has three line feeds, and the two blanks after the last one
    // make column 2. The material file has more line feeds than that, so adding them in would be
    // noticed.
    EXPECT_EQ(reader.getLine(), 3u);
    EXPECT_EQ(reader.getColumn(), 2u);
    EXPECT_EQ(reader.getAdapter(), adapter.get());
}

// --- Progress --------------------------------------------------------------------------

TEST_F(kyDbManager_objTest, ProgressRisesToOneHundredUnlessSwitchedOff)
{
    std::string text = "mtllib none.mtl\nusemtl m\n";
    // A grid of 151 x 151 = 22801 vertices and 150 x 150 = 22500 quads, long enough for the load
    // to report more than ten times.
    const int side = 150;
    for (int y = 0; y <= side; ++y)
        for (int x = 0; x <= side; ++x)
            text += "v " + std::to_string(x) + " " + std::to_string(y) + " 0\n";
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            // Index of the quad's first corner, counted from 1 in rows of side + 1 vertices. For x
            // = y = 0 the face is 1 2 153 152, which goes round the cell instead of crossing it.
            const int a = y * (side + 1) + x + 1;
            text += "f " + std::to_string(a) + " " + std::to_string(a + 1) + " " + std::to_string(a + side + 2) +
                    " " + std::to_string(a + side + 1) + "\n";
        }
    write("big.obj", text);
    {
        // In a block of its own, so that this capture has ended before the second one starts.
        kyDbProgressCapture progress;
        kyRefPointer<kyNode> root = load("big.obj", 0);
        ASSERT_TRUE(root.get());
        EXPECT_EQ(kyDbTestScene::geometries(root.get()).at(0)->getPrimLengthArray().getSize() > 0, true);
        ASSERT_GT(progress.reports.size(), 10u);
        // Starts below 0 so that a first report of 0 passes. Equal values in a row are allowed, a
        // fall is not.
        int last = -1;
        for (const auto& report : progress.reports) {
            EXPECT_GE(report.first, last);
            last = report.first;
            EXPECT_EQ(report.second, "Loading OBJ file:" + path("big.obj"));
        }
        EXPECT_EQ(last, 100);
    }
    kyDbProgressCapture progress;
    EXPECT_TRUE(load("big.obj", kObjBare).get());
    // The same file loaded with the no-progress flag must not report even the final 100.
    EXPECT_TRUE(progress.reports.empty());
}

// --- Real files against Assimp's importer and tinyobjloader --------------------------

/// Triangles per diffuse colour (polygons of n corners count n - 2) and the
/// bounds of the corners drawn.
struct ObjSummary
{
    // Keyed by the text of objColourKey, so the materials' names and the way faces are split into
    // geometries do not matter.
    std::map<std::string, unsigned int> triangles;
    // The bounds start inside out, so the first point added sets both ends.
    float low[3] = {1e30f, 1e30f, 1e30f};
    float high[3] = {-1e30f, -1e30f, -1e30f};
    void add(float x, float y, float z)
    {
        const float p[3] = {x, y, z};
        for (int k = 0; k < 3; ++k) {
            low[k] = std::min(low[k], p[k]);
            high[k] = std::max(high[k], p[k]);
        }
    }
};

// Rounds to three decimals, so small differences in how the libraries convert numbers do not make
// separate keys: 0.25 becomes "0.250" with each reader. Colours that differ only beyond that fall
// under one key.
std::string objColourKey(float r, float g, float b)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.3f %.3f %.3f", r, g, b);
    return text;
}

ObjSummary objOurSummary(kyNode* root, std::set<std::string>& groupNames)
{
    ObjSummary summary;
    // Several geometries may share a colour, so the counts are added up. Reading entry 0 requires
    // that each geometry has a colour.
    for (kyGeometry* geometry : kyDbTestScene::geometries(root)) {
        const kyVec4& colour = geometry->getColorArray().get(0);
        summary.triangles[objColourKey(colour.x, colour.y, colour.z)] += objTriangles(geometry);
        const kyArray<kyVec3>& points = geometry->getCoordinateArray();
        for (unsigned int i = 0; i < points.getSize(); ++i)
            summary.add(points.get(i).x, points.get(i).y, points.get(i).z);
    }
    // Walks the tree with a list of open nodes in place of recursion. The order of the visits does
    // not matter, since the names go into a set.
    std::vector<kyNode*> open{root};
    while (!open.empty()) {
        kyNode* node = open.back();
        open.pop_back();
        if (kyGroup* group = kyDbTestScene::asGroup(node)) {
            // The root is left out because it carries the name of the file, not of a group.
            if (node != root)
                groupNames.insert(node->getName().getString());
            for (unsigned int i = 0; i < group->getNumberOfNodes(); ++i)
                open.push_back(group->getNode(i));
        }
    }
    return summary;
}

ObjSummary objAssimpSummary(const std::string& file)
{
    ObjSummary summary;
    // Flags of 0 ask for no post-processing, so polygons keep their corners and are counted by the
    // same n - 2 rule as ours.
    const aiScene* scene = aiImportFile(file.c_str(), 0);
    // EXPECT and an explicit return, because ASSERT can be used only in functions that return
    // nothing.
    EXPECT_TRUE(scene) << aiGetErrorString();
    if (!scene)
        return summary;
    for (unsigned int m = 0; m < scene->mNumMeshes; ++m) {
        const aiMesh* mesh = scene->mMeshes[m];
        // White stays in place when the material gives no diffuse colour, which matches the white
        // of our geometries without a material.
        aiColor4D diffuse(1, 1, 1, 1);
        aiGetMaterialColor(scene->mMaterials[mesh->mMaterialIndex], AI_MATKEY_COLOR_DIFFUSE, &diffuse);
        // A map keeps references to its entries valid, so the count can go on through the
        // reference while the corners are added.
        unsigned int& triangles = summary.triangles[objColourKey(diffuse.r, diffuse.g, diffuse.b)];
        for (unsigned int f = 0; f < mesh->mNumFaces; ++f) {
            // A polygon of 5 indices adds 3.
            triangles += mesh->mFaces[f].mNumIndices - 2;
            for (unsigned int i = 0; i < mesh->mFaces[f].mNumIndices; ++i) {
                const aiVector3D& v = mesh->mVertices[mesh->mFaces[f].mIndices[i]];
                summary.add(v.x, v.y, v.z);
            }
        }
    }
    // The scene belongs to Assimp and must go back to it; the summary has copied what it needs by
    // then.
    aiReleaseImport(scene);
    return summary;
}

/// tinyobjloader: an independent reader of positions and index resolution.
ObjSummary objTinySummary(const std::string& file, const std::string& folder)
{
    ObjSummary summary;
    tinyobj::attrib_t attrib;
    std::vector<tinyobj::shape_t> shapes;
    std::vector<tinyobj::material_t> materials;
    std::string warn, err;
    // Material files are looked for under this folder, and the slash at the end lets a file name
    // follow directly.
    const std::string base = folder + "/";
    // The final false switches off the library's triangulation. The faces then keep their own
    // corner counts, which the n - 2 rule and the test for distinct corners need.
    EXPECT_TRUE(tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &err, file.c_str(), base.c_str(), false)) << err;
    for (const tinyobj::shape_t& shape : shapes) {
        // The indices of all faces lie one after another in a flat array, so this is where the
        // current face begins: faces of 4 and 3 corners start at 0 and 4, and the next one at 7.
        std::size_t next = 0;
        for (std::size_t f = 0; f < shape.mesh.num_face_vertices.size(); ++f) {
            const unsigned int corners = shape.mesh.num_face_vertices[f];
            const int id = shape.mesh.material_ids[f];
            // A negative id means a face without a material, counted as white below.
            const float* kd = id >= 0 ? materials[static_cast<std::size_t>(id)].diffuse : nullptr;
            // Faces with fewer than three distinct corners draw nothing (the
            // optimizer drops them).
            std::set<std::vector<float>> distinct;
            for (unsigned int i = 0; i < corners; ++i) {
                const int v = shape.mesh.indices[next + i].vertex_index;
                // Positions are a flat list of floats, three to a vertex. Corners of faces that
                // draw nothing still count towards the bounds.
                summary.add(attrib.vertices[3 * v], attrib.vertices[3 * v + 1], attrib.vertices[3 * v + 2]);
                distinct.insert({attrib.vertices[3 * v], attrib.vertices[3 * v + 1], attrib.vertices[3 * v + 2]});
            }
            // Corners are compared by position, not by index, so a face such as "1 1 2" has two
            // distinct corners and adds nothing. Its colour key is not made either, which matters
            // because the maps are compared as a whole.
            if (distinct.size() >= 3)
                summary.triangles[kd ? objColourKey(kd[0], kd[1], kd[2]) : objColourKey(1, 1, 1)] += corners - 2;
            next += corners;
        }
    }
    return summary;
}

void objExpectSame(const ObjSummary& ours, const ObjSummary& theirs, const char* who)
{
    SCOPED_TRACE(who);
    // Compares keys as well as counts, so a colour that only one reader knows is a difference,
    // even with a count of 0.
    EXPECT_EQ(ours.triangles, theirs.triangles);
    for (int k = 0; k < 3; ++k) {
        EXPECT_FLOAT_EQ(ours.low[k], theirs.low[k]);
        EXPECT_FLOAT_EQ(ours.high[k], theirs.high[k]);
    }
}

TEST_F(kyDbManager_objTest, GeneratedAndExportedScenesMatchAssimpAndTinyobjloader)
{
    // The path of the generator script comes from the build as a macro. It needs python3 and
    // writes generated.obj and what belongs to it into the test's folder.
    const std::string command = "python3 '" + std::string(KY_OBJ_GENERATOR) + "' '" + m_folder + "' 7";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // The same scene written by Assimp's OBJ exporter (one object per mesh).
    const std::string exporter =
        "cd '" + m_folder + "' && assimp export generated.obj exported.obj > /dev/null 2>&1";
    // Needs the assimp command-line tool; without it the test fails here, it is not skipped.
    ASSERT_EQ(std::system(exporter.c_str()), 0);
    kyMessageCapture quiet(KY_MESSAGE_FATAL);
    for (const char* name : {"generated.obj", "exported.obj"}) {
        SCOPED_TRACE(name);
        kyRefPointer<kyNode> root = load(name);
        ASSERT_TRUE(root.get());
        std::set<std::string> groupNames;
        const ObjSummary ours = objOurSummary(root.get(), groupNames);
        // Guards against an empty comparison: at least three colours must be present before the
        // summaries are set against each other.
        EXPECT_GT(ours.triangles.size(), 2u);
        objExpectSame(ours, objAssimpSummary(path(name)), "Assimp");
        objExpectSame(ours, objTinySummary(path(name), m_folder), "tinyobjloader");
        // The group names are known for the generated file only, so these checks do not apply to
        // the exported one.
        if (std::string(name) == "generated.obj") {
            // Nested groups by name, each made once; every texture found.
            EXPECT_EQ(groupNames, (std::set<std::string>{"root_a", "child_b", "root_c", "grand_c"}));
            EXPECT_EQ(objStatus(root.get()), 0.0);
        }
    }
}

/// Assimp's sample OBJ models (Debian assimp-testmodels): the triangles and
/// bounds that tinyobjloader reads, whatever the materials.
TEST_F(kyDbManager_objTest, SampleModelsMatchTinyobjloader)
{
    kyMessageCapture quiet(KY_MESSAGE_FATAL);
    for (const char* file : {"/usr/share/assimp/models/OBJ/spider.obj", "/usr/share/assimp/models/OBJ/box.obj",
                             "/usr/share/assimp/models/OBJ/WusonOBJ.obj"}) {
        SCOPED_TRACE(file);
        // Leaves the whole test at the first file that is missing, not just this turn of the loop.
        if (!std::filesystem::exists(file))
            GTEST_SKIP() << "assimp-testmodels not installed";
        // Calls loadDB itself, because load() would put the test's folder in front of the absolute
        // path.
        kyRefPointer<kyNode> root(kyDbManager::loadDB(kyString(file), kyString(), kObjBare, 0, kyString(), nullptr));
        ASSERT_TRUE(root.get());
        std::set<std::string> groupNames;
        const ObjSummary ours = objOurSummary(root.get(), groupNames);
        const ObjSummary theirs = objTinySummary(file, std::filesystem::path(file).parent_path().string());
        // Adds up the triangles of all colours before comparing, so that differences in how
        // materials are read play no part here.
        unsigned int ourTriangles = 0, theirTriangles = 0;
        for (const auto& entry : ours.triangles)
            ourTriangles += entry.second;
        for (const auto& entry : theirs.triangles)
            theirTriangles += entry.second;
        EXPECT_EQ(ourTriangles, theirTriangles);
        for (int k = 0; k < 3; ++k) {
            EXPECT_FLOAT_EQ(ours.low[k], theirs.low[k]);
            EXPECT_FLOAT_EQ(ours.high[k], theirs.high[k]);
        }
    }
}

// --- Lines read straight from the window against the grammar ------------------------

/// The reader with every line read through the grammar: a class of its own
/// takes no line straight from the read window.
class kyObjGrammarReader : public kyDbManager_obj_reader
{
public:
    using kyDbManager_obj_reader::kyDbManager_obj_reader;
};

// Writes the bit pattern as a number, so values that compare equal or print alike still differ: 0
// gives 0 and -0 gives 2147483648. memcpy is the defined way to look at the bits of a float.
void objBits(std::string& out, float value)
{
    unsigned int bits;
    std::memcpy(&bits, &value, sizeof(bits));
    out += ' ' + std::to_string(bits);
}

/// The whole scene below node as text: names, states (shared ones by their
/// first place), materials and every array of the geometries, bit for bit.
void objSceneText(kyNode* node, std::map<const void*, int>& states, std::string& out)
{
    out += std::string(node->getType()->getName()) + " '" + node->getName().getString() + "'";
    if (kyState* state = node->getState()) {
        // The size is taken before the insertion, so the first state gets 0, the next new one 1. A
        // state met again keeps its number, which makes sharing visible without writing addresses
        // that differ between two loads.
        const auto found = states.emplace(state, static_cast<int>(states.size()));
        out += " state " + std::to_string(found.first->second);
        if (kyMaterial* material = state->getMaterial()) {
            for (const kyRGBA* colour : {&material->getAmbient(), &material->getDiffuse(), &material->getSpecular(),
                                         &material->getEmission()})
                for (float component : {colour->getRed(), colour->getGreen(), colour->getBlue(), colour->getAlpha()})
                    objBits(out, component);
            objBits(out, material->getShininess());
        }
        out += " textures " + std::to_string(state->getNumberOfTextures());
    }
    out += '\n';
    if (node->isOfType(kyGeometry::getClassType())) {
        const kyGeometry* geometry = static_cast<kyGeometry*>(node);
        // The label in front of each array keeps the arrays apart, so a value that moves from the
        // end of one to the start of the next still changes the text.
        out += "type " + std::to_string(geometry->getGeoPrimType()) + " binds " +
               std::to_string(geometry->getNormalBind()) + ' ' + std::to_string(geometry->getColorBind()) + ' ' +
               std::to_string(geometry->getTexBind(0)) + "\ncoordinates";
        const kyArray<kyVec3>& coordinates = geometry->getCoordinateArray();
        for (unsigned int i = 0; i < coordinates.getSize(); ++i)
            for (float x : {coordinates.get(i).x, coordinates.get(i).y, coordinates.get(i).z})
                objBits(out, x);
        out += "\nnormals";
        const kyArray<kyVec3>& normals = geometry->getNormalArray();
        for (unsigned int i = 0; i < normals.getSize(); ++i)
            for (float x : {normals.get(i).x, normals.get(i).y, normals.get(i).z})
                objBits(out, x);
        out += "\ntexture coordinates";
        const kyArray<kyVec2>& texCoords = geometry->getTexCoordinateArray(0);
        for (unsigned int i = 0; i < texCoords.getSize(); ++i)
            for (float x : {texCoords.get(i).x, texCoords.get(i).y})
                objBits(out, x);
        out += "\ncolours";
        const kyArray<kyVec4>& colours = geometry->getColorArray();
        for (unsigned int i = 0; i < colours.getSize(); ++i)
            for (float x : {colours.get(i).x, colours.get(i).y, colours.get(i).z, colours.get(i).w})
                objBits(out, x);
        out += "\nlengths";
        const kyArray<unsigned int>& lengths = geometry->getPrimLengthArray();
        for (unsigned int i = 0; i < lengths.getSize(); ++i)
            out += ' ' + std::to_string(lengths.get(i));
        out += "\nindices";
        const kyArray<unsigned int>& indices = geometry->getIndexArray();
        for (unsigned int i = 0; i < indices.getSize(); ++i)
            out += ' ' + std::to_string(indices.get(i));
        out += '\n';
    }
    // Children follow their parent in order, so a change in nesting or sequence changes the text.
    // The state map is passed along, which keeps the numbering the same for the whole tree.
    if (node->isOfType(kyGroup::getClassType())) {
        kyGroup* group = static_cast<kyGroup*>(node);
        for (unsigned int i = 0; i < group->getNumberOfNodes(); ++i)
            objSceneText(group->getNode(i), states, out);
    }
}

/// Everything a load leaves: the scene, errors, messages, progress, and
/// the reader's lines, columns, position and token history.
struct ObjReadTrace
{
    // Also tells the outcome: "null" when no root came back and "thrown" when the read ended in an
    // exception.
    std::string scene;
    std::string error;
    std::string adapterError;
    std::string messages;
    std::vector<std::pair<int, std::string>> progress;
    // Line, column, token position, dropped count and history size, in this order.
    std::vector<unsigned int> counters;
    std::string history;

    // Defaulted, so a new field takes part in it at once; objExpectSameRead names the fields one
    // by one and needs a line for it.
    bool operator==(const ObjReadTrace&) const = default;
};

// Loads the file with the given reader class and records what can be observed afterwards. The
// captures are made before the adapter is opened, so messages from opening are caught too. A
// maxHistory of 0 keeps the reader's own limit, and a file that cannot be opened gives an empty
// trace.
template <class Reader>
ObjReadTrace objReadWith(const std::string& file, unsigned long long flags, unsigned int maxHistory = 0)
{
    ObjReadTrace trace;
    kyMessageCapture messages(KY_MESSAGE_DEBUG);
    kyDbProgressCapture progress;
    kyRefPointer<kySerializeAdapter> adapter(
        kySerializeAdapter::getURLAdapter(kyString(file.c_str()), KY_SERIALIZE_INPUT, flags, kyString()));
    if (!adapter.get())
        return trace;
    Reader reader(adapter.get());
    if (maxHistory)
        reader.setMaxBufferSize(maxHistory);
    kyRefPointer<kyNode> root;
    try {
        root = reader.readScene();
    } catch (...) {
        // A give-back longer than the token history is fatal to the grammar.
        trace.scene = "thrown";
    }
    // The empty branch keeps the "thrown" set above. Any other outcome arrives here with an empty
    // scene text.
    if (!trace.scene.empty()) {
    } else if (root.get()) {
        std::map<const void*, int> states;
        // The text is made while root still holds the scene, and the status goes at its end so
        // that a difference there is seen as well.
        objSceneText(root.get(), states, trace.scene);
        trace.scene += "status " + std::to_string(objStatus(root.get()));
    } else {
        trace.scene = "null";
    }
    trace.error = reader.getError().getString();
    trace.adapterError = adapter->getError().getString();
    for (const kyMessageCapture::Line& line : messages.lines())
        trace.messages += std::to_string(line.level) + ' ' + line.text + '\n';
    trace.progress = progress.reports;
    trace.counters = {reader.getLine(), reader.getColumn(), reader.getTokenPos(), reader.getDroppedCount(),
                      reader.getHistorySize()};
    kyString history;
    // What came before the dropped count is no longer held, so the history is read from there and
    // over its present size.
    reader.getTokenText(reader.getDroppedCount(), reader.getHistorySize(), history);
    trace.history = history.getString();
    return trace;
}

/// The two reads alike in every part (the scenes and histories shown only
/// when short).
void objExpectSameRead(const ObjReadTrace& plain, const ObjReadTrace& grammar)
{
    // Compares with == inside EXPECT_TRUE, because EXPECT_EQ would print both texts in full, and a
    // large scene runs to a great many characters. The length of the plain side decides whether
    // both are shown.
    EXPECT_TRUE(plain.scene == grammar.scene)
        << (plain.scene.size() < 4000 ? plain.scene + "\n---\n" + grammar.scene : std::string());
    EXPECT_EQ(plain.error, grammar.error);
    EXPECT_EQ(plain.adapterError, grammar.adapterError);
    EXPECT_EQ(plain.messages, grammar.messages);
    EXPECT_EQ(plain.progress, grammar.progress);
    EXPECT_EQ(plain.counters, grammar.counters);
    EXPECT_TRUE(plain.history == grammar.history)
        << (plain.history.size() < 4000 ? plain.history + "\n---\n" + grammar.history : std::string());
}

struct ObjPlainCase : kyTestSupport::NamedRow
{
    const char* text;
    // Whether the read is expected to end with a scene.
    bool loads;
};

// The two readers are compared with each other, so even the oddest line needs no expected values
// here, only whether the load succeeds. A new shortcut in the plain reader should get a row with
// the text that nearly fits it.
const ObjPlainCase kObjPlainCases[] = {
    // Numbers the grammar reads in forms of its own: exponents, signs,
    // points without digits, more digits than the short way converts, and
    // text right after a number.
    {{"OddNumbers"},
     "v 1e2 -2.5E-1 +3.\nv -0 -0.0 00012.5000\nv 123456789012345678901234 1.23456789012345678 "
     "0.00000000000000000000000001\nv 4294967296 -4294967296 18446744073709551616\nv 0.1 9007199254740993 "
     "-2147483649\nvn1 2 3\nvt\t0.25 0.75 0.5\nv 1 2 3 4 5 6\nv 1 2 3x\nv 1 2 3 x\nv 1 2 3 +x\nv 1 2 3 1e\n"
     "v 1 2 3\r 4\nv 0.0000000000000000000001 0.00000000000000000000001 123456789012345\n",
     true},
    // Blanks and tabs wherever the grammar allows them, comments, blank lines.
    {{"Spacing"},
     " \tv\t1  2\t 3\nv 4 5 6 \nv 7 8 9\t\nvn 0 0 1 # normal\nvt 0 1 \t\n\tf 1 2 3 \nf\t1//1  2//1\t3//1\n#c\n"
     "   \n\n\t\n# caf\xc3\xa9\nvp 1 2\no thing\n",
     true},
    // Windows line ends, carriage returns alone, no line feed at the end.
    {{"LineEnds"}, "v 0 0 0\r\nv 1 0 0\r\nv 0 1 0\r\n\r\nf 1 2 3\r\n# x\r\nf 1 2 3\r\r\nf 3 2 1\rf 1 2 3\nf 2 3 1", true},
    // Faces that begin as plain lines and turn odd part-way, index 0, lone
    // signs, indices beyond the elements read, long n-gons.
    {{"OddFaces"},
     "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nvt 0 0\nvn 0 0 1\nusemtl m\nf 1/ 2/1/ 3//\nf 1/1/1/1 2 3\nf - 1 2\n"
     "f 1 2 x\nf 1 2 3 x\nf 0 1 2\nf -1 -2 -3\nf 99999999999 1 2\nf -99999999999 1 2\nf 1/-/1 2/+/1 3/1/1\n"
     "face 1 2 3\nf1 2 3\nf\nf 1 2 3 #\nf +1 +2 +3 +4\nf 00001 2 3\n"
     "f 1 2 3 4 1 2 3 4 1 2 3 4 1 2 3 4 1 2 3 4 1 2 3 4 1 2 3 4 1 2 3 4 1 2 3 4\n",
     true},
    // Groups, smoothing and materials between plain lines.
    {{"GroupsAndMaterials"},
     "mtllib plain.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\ng a b\nusemtl red\nf 1 2 3\ns off\ng a\nusemtl none\nf 3 2 1\n"
     "g\nf 1 2 3\ns 1\nusemtl red\nf 2 3 1\n",
     true},
    // Errors of element lines, at the line's end and at the data's end.
    {{"MissingValue"}, "v 0 0 0\nv 1 2\nv 3 4 5\n", false},
    {{"MissingTexCoord"}, "v 0 0 0\nvt 0.5\n", false},
    {{"NumberWithoutDigits"}, "v 0 0 0\nvn 1 2 .5\n", false},
    {{"SignAtEnd"}, "v 0 0 0\nv 1 2 -", false},
    {{"ExponentAtEnd"}, "v 0 0 0\nv 1 2 3 1e", false},
};

class kyDbManager_objPlain : public kyDbManager_objTest, public ::testing::WithParamInterface<ObjPlainCase>
{
};

TEST_P(kyDbManager_objPlain, ReadsAsTheGrammarDoes)
{
    const ObjPlainCase& c = GetParam();
    // Written for each row, although only the row with the "mtllib" line reads it.
    write("plain.mtl", "newmtl red\nKd 1 0 0\n");
    write("scene.obj", c.text);
    // Once with progress reports and once without, since the reports are part of the trace and
    // must match too.
    for (unsigned long long flags : {0ull, kObjBare}) {
        SCOPED_TRACE(flags);
        const ObjReadTrace plain = objReadWith<kyDbManager_obj_reader>(path("scene.obj"), flags);
        const ObjReadTrace grammar = objReadWith<kyObjGrammarReader>(path("scene.obj"), flags);
        objExpectSameRead(plain, grammar);
        EXPECT_EQ(plain.scene != "null", c.loads) << plain.error;
        // A token history shorter than a line leaves every line to the grammar.
        EXPECT_TRUE(objReadWith<kyDbManager_obj_reader>(path("scene.obj"), flags, 12) ==
                    objReadWith<kyObjGrammarReader>(path("scene.obj"), flags, 12));
    }
}

INSTANTIATE_TEST_SUITE_P(kyDbManager_obj, kyDbManager_objPlain, ::testing::ValuesIn(kObjPlainCases),
                         kyTestSupport::RowName());

/// A file larger than the file adapter's read window, whose lines of many
/// lengths end the window at every kind of place: lines cut by the window's
/// end go to the grammar, the rest are read straight, with the same scene,
/// warnings, progress and history.
TEST_F(kyDbManager_objTest, LinesAcrossTheReadWindowReadAsTheGrammarDoes)
{
    std::string text;
    unsigned int vertices = 0;
    // A fixed seed makes the test repeatable. The generator relies on unsigned arithmetic wrapping
    // round, which is well defined, and next(n) gives a value from 0 to n - 1 taken from the upper
    // bits.
    unsigned int seed = 7;
    auto next = [&seed](unsigned int range) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % range;
    };
    // More than two full windows of text, so the end of a window falls inside the file at least
    // twice.
    while (text.size() < 2 * kySerializeAdapterFile::CHUNK_SIZE + 100000) {
        const unsigned int kind = next(10);
        // The first three lines are vertices whatever the number drawn. After that about four
        // lines in ten are vertices, three are faces, and the rest are texture coordinates,
        // normals and comments.
        if (kind < 4 || vertices < 3) {
            text += "v " + std::to_string(next(2000)) + "." + std::to_string(next(1000)) + " -" +
                    std::to_string(next(100)) + ".5 " + std::to_string(next(7)) + (kind == 0 ? " 1.0" : "") + "\n";
            ++vertices;
        } else if (kind < 5) {
            text += "vt 0." + std::to_string(next(1000)) + " 0." + std::to_string(next(10)) + "\r\n";
        } else if (kind < 6) {
            text += "vn 0 0 1\n";
        } else if (kind < 9) {
            text += "f";
            // Usually 3 or 4 corners; kind 8 gives 3 to 14, which spreads the line lengths.
            const unsigned int corners = 3 + next(kind == 8 ? 12 : 2);
            for (unsigned int i = 0; i < corners; ++i)
                text += " " + std::to_string(1 + next(vertices + 1));
            text += "\n";
        } else {
            text += "# " + std::string(next(40), 'c') + "\n";
        }
    }
    write("window.obj", text);
    for (unsigned long long flags : {0ull, kObjBare}) {
        const ObjReadTrace plain = objReadWith<kyDbManager_obj_reader>(path("window.obj"), flags);
        const ObjReadTrace grammar = objReadWith<kyObjGrammarReader>(path("window.obj"), flags);
        ASSERT_NE(plain.scene, "null") << plain.error;
        objExpectSameRead(plain, grammar);
        // Only the load without the no-progress flag reports, and it must end at 100 even though
        // the file was read in several windows.
        if (flags == 0) {
            ASSERT_FALSE(plain.progress.empty());
            EXPECT_EQ(plain.progress.back().first, 100);
        }
    }
}

/// Plain lines do not enter the grammar: the call levels its walk leaves
/// grow with each statement it reads as part of "main", and only the first
/// line (read before the file's window is placed) takes it here. (What keeps
/// the comparisons above from passing with the grammar on both sides.)
TEST_F(kyDbManager_objTest, PlainLinesLeaveTheGrammarUnused)
{
    write("scene.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n# end\n");
    // Takes any reader type, reads the scene and returns the call level that is left. The root is
    // released before the level is handed back, as only the number is wanted.
    auto callLevel = [](auto* reader) {
        kyRefPointer<kyNode> root(reader->readScene());
        EXPECT_TRUE(root.get());
        return reader->getCallLevel();
    };
    // A read uses up its stream, so each of the three readers gets an adapter of its own for the
    // same file.
    kyRefPointer<kySerializeAdapter> first(
        kySerializeAdapter::getURLAdapter(kyString(path("scene.obj").c_str()), KY_SERIALIZE_INPUT, kObjBare, kyString()));
    kyRefPointer<kySerializeAdapter> second(
        kySerializeAdapter::getURLAdapter(kyString(path("scene.obj").c_str()), KY_SERIALIZE_INPUT, kObjBare, kyString()));
    ASSERT_TRUE(first.get() && second.get());
    kyDbManager_obj_reader plain(first.get());
    kyObjGrammarReader grammar(second.get());
    const unsigned int plainLevel = callLevel(&plain);
    const unsigned int grammarLevel = callLevel(&grammar);
    // Strictly less: if the plain reader sent each line through the grammar, the two levels would
    // be equal and the comparisons above would prove nothing.
    EXPECT_LT(plainLevel, grammarLevel);
    // A function registered again after construction: every line goes
    // through the grammar.
    kyRefPointer<kySerializeAdapter> third(
        kySerializeAdapter::getURLAdapter(kyString(path("scene.obj").c_str()), KY_SERIALIZE_INPUT, kObjBare, kyString()));
    kyDbManager_obj_reader changed(third.get());
    // Registers the very function the reader already has. The act of registering is enough to end
    // the direct reading, so a function put in by a caller cannot be passed over.
    changed.registerFunction("vertex", &kyDbManager_obj_reader::vertex);
    EXPECT_EQ(callLevel(&changed), grammarLevel);
}

TEST_F(kyDbManager_objTest, RegistrationNamesExtensionAndVersion)
{
    // The suite's manager, registered once more (the registry keeps one
    // entry per registration) and taken out again.
    kyMessageCapture messages(kyMessageLevel(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL));
    kyDbManager::registerManager(s_objManager);
    kyDbManager::unregisterManager(s_objManager);
    kyDbManager::registerManager(s_objManager);
    // Searches the captured text instead of comparing it whole, because other messages may stand
    // beside this one. The line joins the extension "obj" with the version 100 that the manager
    // reports.
    EXPECT_NE(messages.text().find("Registered 'obj' DataBase Manager version 100."), std::string::npos)
        << messages.text();
}

} // namespace
