/*
 * Turns flt databases into scene graphs and checks the result: colours, shared states, faces,
 * textures, meshes, external references and progress reports. Tests typically load a record file
 * by name, pick nodes out of the scene by their names with a depth-first walk, and compare arrays
 * and states with expected values. A scene is reached either through the manager registry or
 * straight through a reader, which keeps the registry's own work out of the result. Image and
 * message state outlives a single load, so tests that load repeatedly clear the image cache or
 * count messages across loads. The last tests reduce a scene to triangles, textures and bounds and
 * compare these with facts taken from OpenSceneGraph's read.
 */
#include "kyDbProgressCapture.h"
#include "kyFileTestSupport.h"

#include "kyBillboard.h"
#include "kyDbFlags.h"
#include "kyDbManager.h"
#include "kyDbManagerSuite.h"
#include "kyDbManager_flt.h"
#include "kyDbManager_flt_reader.h"
#include "kyDynamicLoader.h"
#include "kyGeometry.h"
#include "kyImage.h"
#include "kyImageLibrary.h"
#include "kyImageManager.h"
#include "kyMaterial.h"
#include "kyMessageCapture.h"
#include "kyNodeDbInfo.h"
#include "kySerializeAdapter.h"
#include "kyState.h"
#include "kyTexEnv.h"
#include "kyTexGen.h"
#include "kyTexture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <functional>
#include <string>
#include <vector>

namespace {

// Progress reporting is off here, and other load bits are added with |. Tests that inspect
// progress reports must pass flags without this one.
constexpr unsigned long long kFltGeoBare = KY_DB_FLAG_NO_PROGRESS;

/// The palette, face, mesh and reference files of fltRecords.py (written by
/// the build), the image managers and the flt manager.
class kyDbManager_fltGeometryTest : public kyDbManagerSuite<kyDbManager_flt>
{
protected:
    // The name may carry a folder, as in "refs/leaf.flt". The paged reference test compares this
    // string literally with a loader's URL, so the way folder and name are joined is part of what
    // is tested.
    static std::string file(const std::string& name) { return std::string(KY_FLT_RECORDS) + "/" + name; }
    // A failed load gives an empty pointer. The returned pointer owns the scene, so raw node,
    // state and texture pointers taken out of it must not be used after it is released or
    // reassigned.
    static kyRefPointer<kyNode> load(const std::string& name, unsigned long long flags = kFltGeoBare)
    {
        return kyRefPointer<kyNode>(
            kyDbManager::loadDB(kyString(file(name).c_str()), kyString(), flags, 0, kyString()));
    }

    /// The file read straight through a reader, without the registry's load.
    static kyRefPointer<kyNode> readThrough(const std::string& name)
    {
        // The reader is declared after the adapter it works on and is therefore destroyed before
        // it. The returned reference keeps the scene alive after both are gone.
        kyRefPointer<kySerializeAdapter> adapter(kySerializeAdapter::getURLAdapter(
            kyString(file(name).c_str()), KY_SERIALIZE_INPUT, kFltGeoBare, kyString()));
        // Without an adapter there is nothing to read; the empty pointer makes the caller's
        // ASSERT_TRUE(root) fail.
        if (!adapter)
            return kyRefPointer<kyNode>();
        kyDbManager_flt_reader reader(adapter.get());
        return kyRefPointer<kyNode>(reader.readDatabase());
    }

};


/// Every node below node (itself included), depth first.
void fltGeoWalk(kyNode* node, const std::function<void(kyNode*)>& visit)
{
    // A parent is visited before its children. A node with several parents is visited once for
    // each path that leads to it, so a shared leaf counts more than once. The node must not be
    // null, and the recursion ends only on a graph without cycles.
    visit(node);
    if (node->isGroupNode()) {
        kyGroup* group = static_cast<kyGroup*>(node);
        for (unsigned int i = 0; i < group->getNumberOfNodes(); ++i)
            fltGeoWalk(group->getNode(i), visit);
    }
}

kyNode* fltGeoFind(kyNode* root, const std::string& name)
{
    // The walk has no early exit, so the test on found keeps the first match in depth-first order
    // and ignores later nodes of the same name. The result is null when no node has the name.
    kyNode* found = nullptr;
    fltGeoWalk(root, [&](kyNode* node) {
        if (!found && name == node->getName().getString())
            found = node;
    });
    return found;
}

kyGeometry* fltGeoFace(kyNode* root, const std::string& name)
{
    // The check is an EXPECT because gtest's ASSERT macros need a function that returns void. The
    // type is tested again for the return value, so the cast is made only on a geometry; a missing
    // name or a node of another class gives null and a recorded failure.
    kyNode* node = fltGeoFind(root, name);
    EXPECT_TRUE(node && node->isOfType(kyGeometry::getClassType())) << name;
    return node && node->isOfType(kyGeometry::getClassType()) ? static_cast<kyGeometry*>(node) : nullptr;
}

std::vector<kyGeometry*> fltGeoGeometries(kyNode* root)
{
    // The list keeps the order of the walk, includes the root if it is a geometry itself, and
    // holds a geometry once for each path to it. The root must exist, because the walk
    // dereferences it at once.
    std::vector<kyGeometry*> found;
    fltGeoWalk(root, [&](kyNode* node) {
        if (node->isOfType(kyGeometry::getClassType()))
            found.push_back(static_cast<kyGeometry*>(node));
    });
    return found;
}

// A geometry with one overall colour keeps it in entry 0, which is why the index defaults to 0.
// With colours bound per vertex, i selects the entry.
kyVec4 fltGeoColor(kyGeometry* geometry, unsigned int i = 0) { return geometry->getColorArray().get(i); }

// The tolerance of 1e-6 absorbs float rounding but is far smaller than one step of an 8-bit
// channel (1/255 is about 0.0039), so neighbouring palette values cannot pass for each other.
void fltGeoExpectColor(const kyVec4& got, float r, float g, float b, float a)
{
    EXPECT_NEAR(got.x, r, 1e-6f);
    EXPECT_NEAR(got.y, g, 1e-6f);
    EXPECT_NEAR(got.z, b, 1e-6f);
    EXPECT_NEAR(got.w, a, 1e-6f);
}

// --- Palettes and colours -----------------------------------------------------------------

TEST_F(kyDbManager_fltGeometryTest, ColorIndicesFollowTheRevisionsPaletteSize)
{
    // A colour index packs a palette entry and an intensity: the entry is index / 128 and the
    // intensity index % 128, out of 127. For 1 * 128 + 63 = 191 that is entry 1 at 63/127, and the
    // intensity scales alpha as well. An entry past the end of the palette gives opaque white.
    struct Case {
        int revision;
        unsigned int index;
        float r, g, b, a;
    };
    // The cases sit on both sides of each palette's end: revision 1400 has 100 entries, so 99 is
    // the last; 1420 has 512, so 511 is the last; 1570 has 1024, so 1023 is the last.
    const Case cases[] = {
        {1400, 100 * 128, 1, 1, 1, 1},            // 100 colours: entry 100 is beyond
        {1400, 99 * 128 + 127, 0, 0, 0, 0},       // the last of 100, an empty one
        {1400, 5 * 128, 0, 0, 0, 0},              // transparent black: colour 5 times 0
        {1400, 1 * 128 + 63, 0, 63.0f / 127, 0, 63.0f / 127},
        {1420, 511 * 128 + 127, 1.0f / 255, 2.0f / 255, 3.0f / 255, 1},
        {1420, 512 * 128, 1, 1, 1, 1},
        {1570, 1023 * 128 + 127, 4.0f / 255, 5.0f / 255, 6.0f / 255, 1},
        {1570, 4 * 128 + 127, 10.0f / 255, 20.0f / 255, 30.0f / 255, 40.0f / 255},
        {1570, 1024 * 128, 1, 1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.revision) + " " + std::to_string(c.index));
        kyRefPointer<kySerializeAdapter> adapter(kySerializeAdapter::getURLAdapter(
            kyString(file("colors_" + std::to_string(c.revision) + ".flt").c_str()), KY_SERIALIZE_INPUT,
            kFltGeoBare, kyString()));
        ASSERT_TRUE(adapter);
        // The lookup uses what this reader took from its own file, so readDatabase has to run
        // before lookupColor, and the reader has to be alive when it is asked. That is why the
        // fixture's load cannot serve here.
        kyDbManager_flt_reader reader(adapter.get());
        kyRefPointer<kyNode> root(reader.readDatabase());
        ASSERT_TRUE(root);
        fltGeoExpectColor(reader.lookupColor(c.index), c.r, c.g, c.b, c.a);
    }
}

TEST_F(kyDbManager_fltGeometryTest, FaceColoursComeFromIndexPackedValueOrWhite)
{
    kyRefPointer<kyNode> root = load("colors_1570.flt");
    ASSERT_TRUE(root);
    // The face colour takes the transparency's alpha (opaque here).
    fltGeoExpectColor(fltGeoColor(fltGeoFace(root.get(), "c0")), 0, 0, 0, 1);
    fltGeoExpectColor(fltGeoColor(fltGeoFace(root.get(), "c1")), 0, 0, 0, 1);
    // This is the colour that entry 1023 has at full intensity in the lookup cases for the same
    // file.
    fltGeoExpectColor(fltGeoColor(fltGeoFace(root.get(), "c5")), 4.0f / 255, 5.0f / 255, 6.0f / 255, 1);
    fltGeoExpectColor(fltGeoColor(fltGeoFace(root.get(), "c6")), 1, 1, 1, 1);
    fltGeoExpectColor(fltGeoColor(fltGeoFace(root.get(), "c7")), 9.0f / 255, 8.0f / 255, 7.0f / 255, 1);
    // Before revision 1421 the colour is the 16-bit colour name index.
    kyRefPointer<kyNode> old = load("colors_1400.flt");
    ASSERT_TRUE(old);
    fltGeoExpectColor(fltGeoColor(fltGeoFace(old.get(), "c0")), 1, 1, 1, 1);
    // The index test finds the same green, 63/127, with an alpha of 63/127. On a face the
    // intensity still scales the colour, but the alpha comes from the face's transparency and is 1
    // here.
    fltGeoExpectColor(fltGeoColor(fltGeoFace(old.get(), "c3")), 0, 63.0f / 127, 0, 1);
}

TEST_F(kyDbManager_fltGeometryTest, PaletteIndicesBeyondSixteenBitsAreRefused)
{
    kyMessageCapture messages(KY_MESSAGE_NOTICE);
    kyRefPointer<kyNode> root = load("index_range.flt");
    ASSERT_TRUE(root);
    // A refused index costs only the index itself: reading goes on, and the node that follows is
    // still in the scene.
    EXPECT_TRUE(fltGeoFind(root.get(), "after"));
    // 70000 does not fit into sixteen bits, whose largest value is 65535. Cut down to sixteen bits
    // it would become 4464 and could select an unrelated palette entry.
    EXPECT_EQ(messages.linesWith("Material index 70000 out of range").size(), 1u);
    EXPECT_EQ(messages.linesWith("Texture pattern index").size(), 2u);
    EXPECT_EQ(messages.linesWith("Texture mapping index").size(), 2u);
}

// --- States -------------------------------------------------------------------------------

TEST_F(kyDbManager_fltGeometryTest, EqualKeysShareOneState)
{
    kyRefPointer<kyNode> root = load("states.flt");
    ASSERT_TRUE(root);
    // States are compared by address in this test: sharing means one and the same object, not two
    // objects with equal contents.
    kyState* same1 = fltGeoFace(root.get(), "same1")->getState();
    ASSERT_TRUE(same1);
    // Keys differing only in texture white share the state.
    EXPECT_EQ(same1, fltGeoFace(root.get(), "same2")->getState());
    // Face colour clear: the colour is not compared, but it is hashed.
    EXPECT_NE(fltGeoFace(root.get(), "clear1")->getState(), fltGeoFace(root.get(), "clear2")->getState());

    // Both keys set faceColor because the colours take part in the comparison only then; with the
    // flag clear, the differences made below would go unnoticed.
    FlightStateKey a, b;
    a.faceColor = b.faceColor = true;
    // Colours match within a tolerance: a difference of 2e-6 still counts as equal, while 1e-5
    // below does not.
    b.color[0] = a.color[0] + 2e-6f;
    EXPECT_TRUE(fltStateKeysMatch(a, b));
    b.color[0] = a.color[0] - 1e-5f;
    EXPECT_FALSE(fltStateKeysMatch(a, b));
    // Starting again from an exact copy of a leaves texture white as the only difference, so the
    // match that follows shows that this field is ignored.
    b = a;
    b.textureWhite = 1;
    EXPECT_TRUE(fltStateKeysMatch(a, b));
    // One extra texture layer is enough to tell two keys apart, even though the remaining fields
    // agree apart from the ignored texture white.
    b.layers.push_back(FlightMultitexture());
    EXPECT_FALSE(fltStateKeysMatch(a, b));
    // 100 texture + material + colour bits (1, 2, 4, 8) + layers + 101.
    FlightStateKey c;
    // Worked out: 100 * 2 for the texture, minus 1 for the material, 0 for the four zero colours,
    // 0 for the empty layers, plus 101, which makes 300. The sum is unsigned, and the -1 wraps to
    // the right result because it is added to a larger value.
    c.texture = 2;
    c.material = -1;
    c.color[0] = c.color[1] = c.color[2] = c.color[3] = 0.0f;
    EXPECT_EQ(fltStateKeyHash(c), 200u - 1u + 101u);
}

TEST_F(kyDbManager_fltGeometryTest, MaterialAlphaDecidesBlending)
{
    kyRefPointer<kyNode> root = load("states.flt");
    ASSERT_TRUE(root);
    // The alpha expected of the material decides the blending. 0.995 in the file is raised to 1
    // and drawn without blending, whereas exactly 0.99 is kept and blended. A face transparency of
    // 32768 gives 32767 / 65535, just under one half.
    struct Case {
        const char* face;
        bool material;
        float alpha;
        bool blended;
    };
    const Case cases[] = {
        {"opaque", true, 1.0f, false},                           // alpha 0.995
        {"alpha99", true, 0.99f, true},                          // exactly 0.99
        {"transp", true, (65535 - 32768) / 65535.0f, true},      // the face's transparency
        {"unlitmat", false, 0, false},                           // a material, but not lit
        {"undefmat", false, 0, false},                           // an index no palette defined
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.face);
        kyState* state = fltGeoFace(root.get(), c.face)->getState();
        ASSERT_TRUE(state);
        EXPECT_EQ(state->getMode(KY_STATE_BLENDING) == KY_STATE_ON, c.blended);
        EXPECT_EQ(state->getMode(KY_STATE_MATERIAL), c.material ? KY_STATE_ON : KY_STATE_OFF);
        // Without an active material there is no alpha to compare; the case's alpha of 0 is only a
        // filler.
        if (!c.material)
            continue;
        ASSERT_TRUE(state->getMaterial());
        EXPECT_NEAR(state->getMaterial()->getDiffuse().getAlpha(), c.alpha, 1e-6f);
    }
    // Two states (draw types differ) with equal materials share the material.
    kyState* opaque = fltGeoFace(root.get(), "opaque")->getState();
    kyState* opaque2 = fltGeoFace(root.get(), "opaque2")->getState();
    // The states have to differ first, otherwise the equal material pointers would follow
    // trivially and show nothing about sharing between states.
    EXPECT_NE(opaque, opaque2);
    EXPECT_EQ(opaque->getMaterial(), opaque2->getMaterial());
}

TEST_F(kyDbManager_fltGeometryTest, SubfacesGetPolygonOffsetAndTheirFaceIsFinishedAtItsOwnPop)
{
    kyRefPointer<kyNode> root = load("states.flt");
    ASSERT_TRUE(root);
    // Factor and units carry the same value, -2 for one subface and -4 for the other. Negative
    // offsets pull a polygon towards the viewer in the depth test, so a subface lying in the plane
    // of the face beneath it wins over that face, and the two subfaces stay apart as well.
    const struct {
        const char* face;
        float offset;
    } cases[] = {{"sub1", -2.0f}, {"sub2", -4.0f}};
    for (const auto& c : cases) {
        kyState* state = fltGeoFace(root.get(), c.face)->getState();
        ASSERT_TRUE(state);
        EXPECT_EQ(state->getMode(KY_STATE_POLYGON_OFFSET), KY_STATE_ON);
        EXPECT_EQ(state->getOwnAttribute().m_polygonOffsetMode, 0x8037u);
        EXPECT_EQ(state->getOwnAttribute().m_polygonOffsetFactor, c.offset);
        EXPECT_EQ(state->getOwnAttribute().m_polygonOffsetUnits, c.offset);
    }
    kyGeometry* outer = fltGeoFace(root.get(), "outer");
    ASSERT_TRUE(outer->getState());
    // The outer face is finished at its own pop, after its subfaces have been read. The offset set
    // up for them must not leak into its state.
    EXPECT_NE(outer->getState()->getMode(KY_STATE_POLYGON_OFFSET), KY_STATE_ON);
    kyState* twoSided = fltGeoFace(root.get(), "twoside")->getState();
    EXPECT_EQ(twoSided->getMode(KY_STATE_POLYGON_MODE), KY_STATE_ON);
    EXPECT_EQ(twoSided->getBackPolygonMode(), 0u);
}

TEST_F(kyDbManager_fltGeometryTest, OldMaterialPaletteLightsByTheFaceColour)
{
    kyRefPointer<kyNode> root = load("old_materials.flt");
    ASSERT_TRUE(root);
    kyState* state = fltGeoFace(root.get(), "m1")->getState();
    ASSERT_TRUE(state && state->getMaterial());
    const kyRGBA& diffuse = state->getMaterial()->getDiffuse();
    EXPECT_FLOAT_EQ(diffuse.getRed(), 0.25f);
    EXPECT_FLOAT_EQ(diffuse.getBlue(), 0.75f);
    EXPECT_FLOAT_EQ(state->getMaterial()->getShininess(), 20.0f);
    // Face colour set (light mode 2): the vertex colour drives nothing.
    EXPECT_FALSE(state->getMaterial()->useColorAsMaterial());
}

// --- Faces --------------------------------------------------------------------------------

TEST_F(kyDbManager_fltGeometryTest, LightModeDecidesFaceOrVertexColours)
{
    kyRefPointer<kyNode> root = load("faces.flt");
    ASSERT_TRUE(root);
    kyGeometry* mode0 = fltGeoFace(root.get(), "mode0");
    EXPECT_EQ(mode0->getColorBind(), KY_BIND_OVERALL);
    // The overall binding goes with exactly one colour, however many vertices the face has.
    ASSERT_EQ(mode0->getColorArray().getSize(), 1u);
    // The expected alpha is one minus the transparency: (65535 - 16384) / 65535, about 0.75.
    fltGeoExpectColor(fltGeoColor(mode0), 0, 1, 0, (65535 - 16384) / 65535.0f);
    kyGeometry* mode1 = fltGeoFace(root.get(), "mode1");
    EXPECT_EQ(mode1->getColorBind(), KY_BIND_PER_VERTEX);
    // Four is a lower bound because the face has four corners and splitting it into primitives may
    // repeat some of them.
    ASSERT_GE(mode1->getColorArray().getSize(), 4u);
    // The vertices' own colours (red, green, blue, white at alpha 128/255)
    // with alpha 1.
    float sum[3] = {0, 0, 0};
    for (unsigned int i = 0; i < mode1->getColorArray().getSize(); ++i) {
        const kyVec4 c = fltGeoColor(mode1, i);
        EXPECT_EQ(c.w, 1.0f);
        sum[0] += c.x;
        sum[1] += c.y;
        sum[2] += c.z;
    }
    // Red, green, blue and white add up to 2 in each channel: one from the pure colour and one
    // from white. Repeated corners can only raise the sums, hence the lower bound. A lost or
    // wrongly ordered channel would leave one sum short.
    EXPECT_GE(sum[0], 2.0f);
    EXPECT_GE(sum[1], 2.0f);
    EXPECT_GE(sum[2], 2.0f);
    // Transparent, unlit, no material: blended without a material.
    EXPECT_EQ(mode1->getState()->getMode(KY_STATE_BLENDING), KY_STATE_ON);
}

TEST_F(kyDbManager_fltGeometryTest, DrawTypesTemplatesAndFeatureValues)
{
    kyRefPointer<kyNode> root = load("faces.flt");
    ASSERT_TRUE(root);
    EXPECT_EQ(fltGeoFace(root.get(), "loop")->getGeoPrimType(), KY_PRIM_LINE_LOOPS);
    EXPECT_EQ(fltGeoFace(root.get(), "strip")->getGeoPrimType(), KY_PRIM_LINE_STRIPS);
    EXPECT_EQ(fltGeoFace(root.get(), "hidden")->getGeoPrimType(), KY_PRIM_HIDDEN);
    kyGeometry* point = fltGeoFace(root.get(), "point");
    // The billboard is looked for as the face's direct parent, so nothing else may be placed
    // between the two.
    kyGroup* holder = point->getParentGroupList().getFirst();
    ASSERT_TRUE(holder && holder->isOfType(kyBillboard::getClassType()));
    EXPECT_EQ(static_cast<kyBillboard*>(holder)->getBillboardType(), KY_BILLBOARD_POINT);
    EXPECT_EQ(kyGetNodeDbInfo(point, "DbI-DFAD-SMC").getNumber(), 12.0);
    // The value is read as a signed number: -3 must not arrive as a large positive one.
    EXPECT_EQ(kyGetNodeDbInfo(point, "DbI-DFAD-FID").getNumber(), -3.0);
    // The feature values belong to the geometry; the billboard around it carries none of its own,
    // so code looking for them has to ask the face.
    EXPECT_FALSE(kyHasNodeDbInfo(holder));
    kyGroup* axis = fltGeoFace(root.get(), "axis")->getParentGroupList().getFirst();
    ASSERT_TRUE(axis && axis->isOfType(kyBillboard::getClassType()));
    EXPECT_EQ(static_cast<kyBillboard*>(axis)->getBillboardType(), KY_BILLBOARD_AXIS);
    EXPECT_FALSE(kyHasNodeDbInfo(fltGeoFace(root.get(), "axis")));
}

TEST_F(kyDbManager_fltGeometryTest, VertexListsFindVerticesByPaletteOffset)
{
    kyMessageCapture messages(KY_MESSAGE_NOTICE);
    kyRefPointer<kyNode> root = load("faces.flt");
    ASSERT_TRUE(root);
    // Two lists sharing offsets get the same vertex positions.
    const kyArray<kyVec3>& a = fltGeoFace(root.get(), "shared")->getCoordinateArray();
    const kyArray<kyVec3>& b = fltGeoFace(root.get(), "shared2")->getCoordinateArray();
    ASSERT_EQ(a.getSize(), 3u);
    ASSERT_EQ(b.getSize(), 3u);
    // File (x, y, z) becomes scene (x, z, -y): the shared vertex (1, 1, 0)
    // at (1, 0, -1) in both.
    const auto holds = [](const kyArray<kyVec3>& points, const kyVec3& p) {
        // Exact comparison is sound because the coordinates are small whole numbers that floats
        // hold exactly, and a -0 produced by negating y still equals 0.
        for (unsigned int i = 0; i < points.getSize(); ++i)
            if (points.get(i).x == p.x && points.get(i).y == p.y && points.get(i).z == p.z)
                return true;
        return false;
    };
    EXPECT_TRUE(holds(a, kyVec3(1, 0, -1)));
    EXPECT_TRUE(holds(b, kyVec3(1, 0, -1)));
    // The point (0, 0, -1), file vertex (0, 1, 0), is in the second list and not in the first. The
    // lists therefore share a vertex of the palette without being the same set of points.
    EXPECT_FALSE(holds(a, kyVec3(0, 0, -1)));
    EXPECT_TRUE(holds(b, kyVec3(0, 0, -1)));
    // Offsets where no vertex began are dropped with a warning.
    EXPECT_EQ(fltGeoFace(root.get(), "badoff")->getCoordinateArray().getSize(), 3u);
    // The two bad offsets are reported together in one line with their count, while the face keeps
    // its three good corners.
    EXPECT_EQ(messages.linesWith("no vertex began were dropped (2)").size(), 1u);
}

TEST_F(kyDbManager_fltGeometryTest, NormalsAreGeneratedForLitFacesWithAMaterial)
{
    struct Case {
        const char* face;
        unsigned long long flags;
        bool normals;
    };
    // The unlit face appears twice, without and with bit 15, so the flag is the only difference
    // between getting no normals and getting them.
    const Case cases[] = {
        {"litmat", kFltGeoBare, true},
        {"unlit", kFltGeoBare, false},
        {"litnomat", kFltGeoBare, false},
        {"given", kFltGeoBare, true},
        {"unlit", kFltGeoBare | (1ull << 15), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.face) + (c.flags & (1ull << 15) ? " bit 15" : ""));
        kyRefPointer<kyNode> root = load("normals.flt", c.flags);
        ASSERT_TRUE(root);
        kyGeometry* face = fltGeoFace(root.get(), c.face);
        // Array and binding are checked together: normals without a binding would not be used, and
        // a binding without normals would point at nothing.
        EXPECT_EQ(face->getNormalArray().getSize() != 0, c.normals);
        EXPECT_EQ(face->getNormalBind() != KY_BIND_NONE, c.normals);
        // A file normal (0, 0, 1) turns into (0, 1, 0) by the same axis change as the points. The
        // absolute value leaves open which side the normal faces.
        if (c.normals) {
            // The square lies in the file's xy plane: up is the scene's y.
            EXPECT_NEAR(std::fabs(face->getNormalArray().get(0).y), 1.0f, 1e-5f);
        }
    }
    // Bit 15 gives unlit faces the default material.
    kyRefPointer<kyNode> root = load("normals.flt", kFltGeoBare | (1ull << 15));
    kyMaterial* material = fltGeoFace(root.get(), "unlit")->getState()->getMaterial();
    ASSERT_TRUE(material);
    EXPECT_FLOAT_EQ(material->getDiffuse().getRed(), 0.9f);
}

TEST_F(kyDbManager_fltGeometryTest, UVListAndMultitextureAddLayers)
{
    kyRefPointer<kyNode> root = load("layers.flt");
    ASSERT_TRUE(root);
    kyGeometry* face = fltGeoFace(root.get(), "uv");
    ASSERT_EQ(face->getTextureUnits(), 3u);
    for (unsigned int unit = 0; unit < 3; ++unit)
        EXPECT_EQ(face->getTexBind(unit), KY_BIND_PER_VERTEX) << unit;
    // Unit 0 keeps the vertex list's coordinates; units 1 and 2 the list's.
    const kyArray<kyVec2>& unit0 = face->getTexCoordinateArray(0);
    const kyArray<kyVec2>& unit1 = face->getTexCoordinateArray(1);
    const kyArray<kyVec2>& unit2 = face->getTexCoordinateArray(2);
    // Equal sizes come first because the loop below runs over unit 0 and reads the other two units
    // with the same index, which must mean the same vertex in all three.
    ASSERT_EQ(unit1.getSize(), unit0.getSize());
    ASSERT_EQ(unit2.getSize(), unit0.getSize());
    bool found = false;
    for (unsigned int i = 0; i < unit0.getSize(); ++i) {
        EXPECT_EQ(unit1.get(i).y, 0.5f);
        EXPECT_EQ(unit2.get(i).x, 0.25f);
        // Unit 1 holds (s, 0.5) and unit 2 holds (0.25, s) with the same s for a vertex. Comparing
        // the two ties both layers to one vertex, so a different vertex order in one unit, or
        // swapped u and v, shows up.
        EXPECT_EQ(unit1.get(i).x, unit2.get(i).y);
        // Unit 0 must still contain the corner (1, 1), which neither of the other units can hold
        // because each has one component fixed to 0.5 or 0.25.
        found = found || (unit0.get(i).x == 1.0f && unit0.get(i).y == 1.0f);
    }
    EXPECT_TRUE(found);
    // Mapping 0 and layer 2's mapping 1 are spherical: sphere maps on units 0
    // and 2, none on unit 1.
    kyState* state = face->getState();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->getMode(KY_STATE_TEXGEN), KY_STATE_ON);
    ASSERT_TRUE(state->getTexGen(0));
    EXPECT_EQ(state->getTexGen(0)->getNumberOfParams(), 2u);
    EXPECT_EQ(state->getTexGen(0)->getParam(0).m_parameterName, 0x2500);
    EXPECT_FALSE(state->getTexGen(1));
    EXPECT_TRUE(state->getTexGen(2));
    // A face without a level of its own is finished by its parent's pop,
    // with its layers.
    kyState* nopush = fltGeoFace(root.get(), "nopush")->getState();
    ASSERT_TRUE(nopush);
    EXPECT_TRUE(nopush->getTexGen(1));
    // A multitexture record after a mesh changes nothing.
    std::vector<kyGeometry*> meshGeometries = fltGeoGeometries(fltGeoFind(root.get(), "mesh"));
    ASSERT_EQ(meshGeometries.size(), 1u);
    EXPECT_EQ(meshGeometries[0]->getState()->getNumberOfTexGen(), 0u);
    EXPECT_EQ(meshGeometries[0]->getState()->getNumberOfTextures(), 0u);
}

// --- Textures -----------------------------------------------------------------------------

TEST_F(kyDbManager_fltGeometryTest, TexturesTakeWrapsAndEnvironmentsFromAttrFiles)
{
    kyMessageCapture messages(static_cast<kyMessageLevel>(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL));
    kyRefPointer<kyNode> root = load("textures/textured.flt");
    ASSERT_TRUE(root);
    constexpr unsigned int R = 0x2901, C = 0x812F, M = 0x8370;
    struct Case {
        const char* face;
        unsigned int wrapS, wrapT;
        int environment;
    };
    // Without an attr file each direction is decided separately: coordinates within 0 to 1 give C,
    // others R. With one, the wrap values 0, 1 and 4 give R, C and M directly, while 3 defers to
    // field 9, where 4 gives M and 0 gives R.
    const Case cases[] = {
        {"auto", C, R, 0x2100},   // no ".attr": automatic, u inside 0 to 1, v outside
        {"auto2", C, R, 0x2100},  // the same texture, as the first geometry left it
        {"mirror", M, M, 0x1E01}, // 4, and 3 with field 9 = 4; replace
        {"fixed", R, C, 0x2101},  // 0 and 1; decal
        {"both", R, R, 0x0BE2},   // 3 with field 9 = 0; blend
        {"mixed", C, R, 0x2100},  // a directory part and another case, found beside the file
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.face);
        kyState* state = fltGeoFace(root.get(), c.face)->getState();
        ASSERT_TRUE(state);
        kyTexture* texture = state->getTexture(0);
        ASSERT_TRUE(texture);
        EXPECT_EQ(state->getMode(KY_STATE_TEXTURE), KY_STATE_ON);
        EXPECT_EQ(texture->getWrapS(), c.wrapS);
        EXPECT_EQ(texture->getWrapT(), c.wrapT);
        ASSERT_TRUE(state->getTexEnv(0));
        EXPECT_EQ(static_cast<int>(state->getTexEnv(0)->getMode()), c.environment);
    }
    EXPECT_EQ(fltGeoFace(root.get(), "auto")->getState()->getTexture(0),
              fltGeoFace(root.get(), "auto2")->getState()->getTexture(0));
    // "../plain.rgb" never leaves the folder: its last component beside the file.
    kyTexture* up = fltGeoFace(root.get(), "up")->getState()->getTexture(0);
    ASSERT_TRUE(up);
    // Equal image pointers show that the climbing name ended at the very image which "auto" uses,
    // and not at a second copy or a file in the parent folder.
    EXPECT_EQ(up->getImage(), fltGeoFace(root.get(), "auto")->getState()->getTexture(0)->getImage());
    // Missing, raw memory, no palette entry.
    for (const char* face : {"none", "mem", "nopal"}) {
        SCOPED_TRACE(face);
        kyState* state = fltGeoFace(root.get(), face)->getState();
        ASSERT_TRUE(state);
        EXPECT_FALSE(state->getTexture(0));
    }
    EXPECT_EQ(kyGetNodeDbInfo(root.get(), "Dbi-Status").getNumber(), 2.0);
    EXPECT_EQ(messages.linesWith("Couldn't load 'none.rgb' as texture!").size(), 1u);
}

TEST_F(kyDbManager_fltGeometryTest, AutomaticWrapIsDecidedByTheFirstGeometry)
{
    kyRefPointer<kyNode> root = load("textures/inside_first.flt");
    ASSERT_TRUE(root);
    kyTexture* texture = fltGeoFace(root.get(), "outside")->getState()->getTexture(0);
    ASSERT_TRUE(texture);
    // One texture object can hold only one pair of wraps. The inside face is read first and
    // chooses clamping for both directions, and this stays although the later face goes beyond 0
    // to 1; the second face does not get a texture of its own.
    EXPECT_EQ(texture, fltGeoFace(root.get(), "inside")->getState()->getTexture(0));
    EXPECT_EQ(texture->getWrapS(), 0x812Fu);
    EXPECT_EQ(texture->getWrapT(), 0x812Fu);
}

TEST_F(kyDbManager_fltGeometryTest, LoadFlagsForTextures)
{
    // Bit 42: no base texture, the rest of the state stays.
    kyRefPointer<kyNode> root = load("textures/textured.flt", kFltGeoBare | (1ull << 42));
    ASSERT_TRUE(root);
    for (kyGeometry* geometry : fltGeoGeometries(root.get()))
        EXPECT_FALSE(geometry->getState()->getTexture(0)) << geometry->getName().getString();
    // Textures left out on request do not count as missing: the same file gives a status of 2 when
    // it is loaded without this bit.
    EXPECT_EQ(kyGetNodeDbInfo(root.get(), "Dbi-Status").getNumber(), 0.0);
    // Cached images are kept beyond the scene. Without clearing them, the next load could get an
    // image prepared under other flags, and the flag under test would seem to do nothing.
    kyImageManager::clearCachedImages(true);
    // Bit 21: luminance images.
    root = load("textures/textured.flt", kFltGeoBare | (1ull << 21));
    ASSERT_TRUE(root);
    kyTexture* texture = fltGeoFace(root.get(), "fixed")->getState()->getTexture(0);
    ASSERT_TRUE(texture && texture->getImage());
    EXPECT_EQ(static_cast<unsigned int>(texture->getImage()->getFormat()), 0x1909u);
    kyImageManager::clearCachedImages(true);
    // Bit 30: an RGBA image whose alpha is all opaque becomes RGB.
    for (const bool drop : {false, true}) {
        // Assigning root releases the previous scene, so the texture pointer is fetched anew from
        // the new scene in each round. The first round, without the bit, shows that the image is
        // RGBA to begin with.
        root = load("textures/opaque_rgba.flt", kFltGeoBare | (drop ? (1ull << 30) : 0));
        ASSERT_TRUE(root);
        texture = fltGeoFace(root.get(), "o")->getState()->getTexture(0);
        ASSERT_TRUE(texture && texture->getImage());
        EXPECT_EQ(texture->getImage()->getImageType(), drop ? KY_IMAGE_TYPE_RGB_8 : KY_IMAGE_TYPE_RGBA_8);
        kyImageManager::clearCachedImages(true);
    }
}

TEST_F(kyDbManager_fltGeometryTest, LoadFlagsForGeometriesAndTextures)
{
    // The predicate must fail on a plain load and hold on a flagged one. Checking both sides ties
    // the property to the flag rather than to a default, so a new case needs a property that the
    // plain load lacks.
    struct Case {
        const char* what;
        unsigned long long flags;
        std::function<bool(kyGeometry*)> holds;
    };
    const Case cases[] = {
        {"bit 18 indexed", 1ull << 18, [](kyGeometry* g) { return g->getIndexArray().getSize() != 0; }},
        {"bit 19 display lists", 1ull << 19, [](kyGeometry* g) { return g->useDisplayList(); }},
        {"bit 20 buffer objects", 1ull << 20, [](kyGeometry* g) { return g->isBind(); }},
        {"bit 12 mipmaps", 1ull << 12,
         [](kyGeometry* g) {
             // The texture may be null, and the predicate then answers false instead of
             // dereferencing it.
             kyTexture* t = g->getState()->getTexture(0);
             return t && t->useMipMaps() && t->getMinFilter() == 0x2703u && t->getMagFilter() == 0x2601u;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kyRefPointer<kyNode> plain = load("textures/textured.flt");
        kyRefPointer<kyNode> flagged = load("textures/textured.flt", kFltGeoBare | c.flags);
        ASSERT_TRUE(plain && flagged);
        EXPECT_FALSE(c.holds(fltGeoFace(plain.get(), "fixed")));
        EXPECT_TRUE(c.holds(fltGeoFace(flagged.get(), "fixed")));
        kyImageManager::clearCachedImages(true);
    }
}

TEST_F(kyDbManager_fltGeometryTest, ShortAttrFileFailsTheLoad)
{
    kyMessageCapture messages(KY_MESSAGE_NOTICE);
    // An attr file that ends too early fails the whole load. This is stricter than a missing attr
    // file, which means automatic wraps, or a missing image, which only leaves the face without a
    // texture.
    EXPECT_FALSE(load("textures/short_attr.flt", kFltGeoBare | KY_DB_FLAG_QUIET));
}

// --- Meshes -------------------------------------------------------------------------------

TEST_F(kyDbManager_fltGeometryTest, MeshPrimitivesBecomeGeometriesUnderTheMesh)
{
    kyMessageCapture messages(KY_MESSAGE_NOTICE);
    kyRefPointer<kyNode> root = load("meshes.flt");
    ASSERT_TRUE(root);
    kyNode* mesh = fltGeoFind(root.get(), "mesh1");
    ASSERT_TRUE(mesh);
    std::vector<kyGeometry*> parts = fltGeoGeometries(mesh);
    ASSERT_EQ(parts.size(), 3u);
    for (kyGeometry* part : parts) {
        // Both colour bits: the RGBA colour (green) wins over the index (blue).
        ASSERT_EQ(part->getColorBind(), KY_BIND_PER_VERTEX);
        // Only the first vertex's colour is looked at; the binding checked before says that the
        // others have entries of their own.
        fltGeoExpectColor(fltGeoColor(part), 0, 1, 0, 1);
        EXPECT_EQ(part->getNormalBind(), KY_BIND_PER_VERTEX);
        ASSERT_EQ(part->getTextureUnits(), 3u);
        EXPECT_EQ(part->getTexBind(0), KY_BIND_PER_VERTEX);
        EXPECT_EQ(part->getTexBind(2), KY_BIND_PER_VERTEX);
        // The optimizer at the mesh's pop hoists the shared state to the mesh.
        EXPECT_TRUE(part->getState() || mesh->getState());
    }
    // Continuations complete the pool.
    std::vector<kyGeometry*> continued = fltGeoGeometries(fltGeoFind(root.get(), "cont"));
    ASSERT_EQ(continued.size(), 1u);
    EXPECT_EQ(continued[0]->getCoordinateArray().getSize(), 4u);
    // Face colour: one overall colour.
    std::vector<kyGeometry*> faceColored = fltGeoGeometries(fltGeoFind(root.get(), "facecol"));
    ASSERT_EQ(faceColored.size(), 1u);
    EXPECT_EQ(faceColored[0]->getColorBind(), KY_BIND_OVERALL);
    fltGeoExpectColor(fltGeoColor(faceColored[0]), 1.0f / 255, 2.0f / 255, 3.0f / 255, 1);
    // An index size of 3 drops the primitive, and the optimizer the mesh
    // left empty.
    EXPECT_FALSE(fltGeoFind(root.get(), "badsize"));
    // The bad index size costs one primitive and one message, and the rest of the file loads. An
    // index pointing outside its pool is treated more strictly and fails the load.
    EXPECT_EQ(messages.linesWith("Mesh primitive with index size 3 was dropped").size(), 1u);
    kyNode* bill = fltGeoFind(root.get(), "bill");
    ASSERT_TRUE(bill && bill->isOfType(kyBillboard::getClassType()));
}

TEST_F(kyDbManager_fltGeometryTest, MeshPrimitiveTypes)
{
    // Without the optimizer's regrouping the primitives keep their types:
    // read straight through a reader on the file.
    kyRefPointer<kyNode> root = readThrough("meshes.flt");
    ASSERT_TRUE(root);
    std::vector<int> types;
    for (kyGeometry* part : fltGeoGeometries(fltGeoFind(root.get(), "mesh1")))
        types.push_back(part->getGeoPrimType());
    // Sorting makes the order of the parts irrelevant. Since only this side is sorted, the literal
    // list below has to stand in ascending order of the constants' values.
    std::sort(types.begin(), types.end());
    EXPECT_EQ(types, (std::vector<int>{KY_PRIM_TRI_STRIPS, KY_PRIM_TRI_FANS, KY_PRIM_POLYS}));
    std::vector<kyGeometry*> continued = fltGeoGeometries(fltGeoFind(root.get(), "cont"));
    ASSERT_EQ(continued.size(), 1u);
    EXPECT_EQ(continued[0]->getGeoPrimType(), KY_PRIM_QUAD_STRIPS);
}

TEST_F(kyDbManager_fltGeometryTest, MeshPrimitivesSurviveTheOptimizerAtTheMeshsPop)
{
    // Read straight through a reader, so that only the optimization at each
    // mesh's pop acts: every primitive stays a geometry of its own type, one
    // primitive of its own vertices, with the bounds of those vertices.
    kyRefPointer<kyNode> root = readThrough("meshes.flt");
    ASSERT_TRUE(root);
    // types and vertices run in parallel: entry i of both describes one primitive, so they must
    // have equal length. For mesh1 that is a strip of 4, a fan of 4 and a polygon of 3 vertices.
    struct Case {
        const char* mesh;
        std::vector<int> types;
        std::vector<unsigned int> vertices;
    };
    const Case cases[] = {
        {"mesh1", {KY_PRIM_TRI_STRIPS, KY_PRIM_TRI_FANS, KY_PRIM_POLYS}, {4, 4, 3}},
        {"cont", {KY_PRIM_QUAD_STRIPS}, {4}},
        {"facecol", {KY_PRIM_POLYS}, {3}},
        {"bill", {KY_PRIM_POLYS}, {3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mesh);
        kyNode* mesh = fltGeoFind(root.get(), c.mesh);
        ASSERT_TRUE(mesh);
        std::vector<std::pair<int, unsigned int>> got;
        for (kyGeometry* part : fltGeoGeometries(mesh))
            got.emplace_back(part->getGeoPrimType(), part->getCoordinateArray().getSize());
        std::vector<std::pair<int, unsigned int>> expected;
        for (size_t i = 0; i < c.types.size(); ++i)
            expected.emplace_back(c.types[i], c.vertices[i]);
        // Both sides are sorted as pairs, so the table may list the primitives in any order while
        // each type stays tied to its own vertex count.
        std::sort(got.begin(), got.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(got, expected);
        // The bounds, computed now (an update without an engine also
        // validates the primitive types against the engine's clear flags).
        mesh->updateNodeData(false);
        for (kyGeometry* part : fltGeoGeometries(mesh)) {
            // A single length equal to the number of coordinates means that the part owns exactly
            // the vertices it draws: nothing merged in from a neighbour and nothing left over from
            // the pool.
            ASSERT_EQ(part->getPrimLengthArray().getSize(), 1u);
            EXPECT_EQ(part->getPrimLengthArray().get(0), part->getCoordinateArray().getSize());
            // The unit square of the pool, file (x, y, 0) at scene (x, 0, -y):
            // the vertices span it and the bound holds them.
            const kyArray<kyVec3>& coords = part->getCoordinateArray();
            // The limits start inside out, so the first vertex replaces both. A part without
            // vertices would keep these values and fail the comparison below.
            float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
            for (unsigned int i = 0; i < coords.getSize(); ++i) {
                // This undoes the axis change: scene (1, 0, -1) goes back to file (1, 1, 0).
                const float p[3] = {coords.get(i).x, -coords.get(i).z, coords.get(i).y};
                for (int k = 0; k < 3; ++k) {
                    lo[k] = std::min(lo[k], p[k]);
                    hi[k] = std::max(hi[k], p[k]);
                }
                EXPECT_LE((coords.get(i) - part->getBoundaryCenter()).length(), part->getBoundaryRadius() + 1e-5f);
            }
            EXPECT_EQ(std::vector<float>(lo, lo + 3), (std::vector<float>{0, 0, 0}));
            EXPECT_EQ(std::vector<float>(hi, hi + 3), (std::vector<float>{1, 1, 0}));
            // The unit square's half diagonal is about 0.7071, and no smaller sphere holds it;
            // three of its corners need the same radius. The bound of 0.7 therefore catches a
            // radius that was never computed.
            EXPECT_GT(part->getBoundaryRadius(), 0.7f);
        }
    }
}

TEST_F(kyDbManager_fltGeometryTest, PoolsAndIndicesBeyondTheirDataFailTheLoad)
{
    kyMessageCapture messages(KY_MESSAGE_NOTICE);
    // A pool shorter than its record promises, or an index past its end, makes the load return
    // nothing instead of a scene with damaged meshes. Both files are loaded quietly because
    // failure is the expected outcome.
    EXPECT_FALSE(load("mesh_short_pool.flt", kFltGeoBare | KY_DB_FLAG_QUIET));
    EXPECT_FALSE(load("mesh_bad_index.flt", kFltGeoBare | KY_DB_FLAG_QUIET));
}

// --- External references ------------------------------------------------------------------

TEST_F(kyDbManager_fltGeometryTest, ReferencedFilesLoadOnceAndShareTheirNode)
{
    kyDbProgressCapture progress;
    // Flags of 0 leave progress reporting on, which the checks at the end need. The capture is
    // created before the load so that it also receives the first report.
    kyRefPointer<kyNode> root = load("refs/twice.flt", 0);
    ASSERT_TRUE(root);
    kyGroup* top = static_cast<kyGroup*>(root.get());
    ASSERT_EQ(top->getNumberOfNodes(), 3u);
    kyNode* leaf = top->getNode(0);
    // Two references to one file give the same node twice in the child list. A change made through
    // one of them is therefore visible at the other.
    EXPECT_EQ(top->getNode(1), leaf);
    EXPECT_TRUE(fltGeoFind(leaf, "leafface"));
    // The nested file's reference to the same name reuses the node.
    kyNode* midg = fltGeoFind(top->getNode(2), "midg");
    ASSERT_TRUE(midg && midg->isGroupNode());
    EXPECT_EQ(static_cast<kyGroup*>(midg)->getNode(0), leaf);
    // Parents: the root twice, and the nested file's group.
    EXPECT_EQ(leaf->getParentGroupList().getSize(), 3u);
    // Nested loads report no progress.
    ASSERT_FALSE(progress.reports.empty());
    EXPECT_EQ(progress.reports.back().first, 100);
    // A report's second part is its text. Each one must name the outer file, so a report from a
    // nested load would fail here.
    for (const auto& report : progress.reports)
        EXPECT_NE(report.second.find("twice.flt"), std::string::npos) << report.second;
}

TEST_F(kyDbManager_fltGeometryTest, ReferenceNamesFallBackToTheirLastComponent)
{
    kyRefPointer<kyNode> root = load("refs/dirpart.flt");
    ASSERT_TRUE(root);
    kyGroup* top = static_cast<kyGroup*>(root.get());
    ASSERT_EQ(top->getNumberOfNodes(), 2u);
    // The face comes from the referenced file, so finding it shows that the reference was resolved
    // and read, not just represented by an empty node.
    EXPECT_TRUE(fltGeoFind(top->getNode(0), "leafface"));
    EXPECT_TRUE(fltGeoFind(top->getNode(1), "leafface"));
}

TEST_F(kyDbManager_fltGeometryTest, MissingReferencesWarnEvenWhenQuiet)
{
    for (const char* name : {"refs/missing.flt", "refs/mem.flt"}) {
        SCOPED_TRACE(name);
        // The capture is created anew for each file, so the count of one message applies to that
        // file alone.
        kyMessageCapture messages(KY_MESSAGE_NOTICE);
        kyRefPointer<kyNode> root = load(name, kFltGeoBare | KY_DB_FLAG_QUIET);
        ASSERT_TRUE(root);
        EXPECT_TRUE(fltGeoFind(root.get(), "after"));
        EXPECT_EQ(messages.linesWith("Missing external reference file").size(), 1u);
        // The node "after" is the sole child: an unresolved reference leaves no empty placeholder
        // in its parent.
        EXPECT_EQ(static_cast<kyGroup*>(root.get())->getNumberOfNodes(), 1u);
    }
}

TEST_F(kyDbManager_fltGeometryTest, SelfReferencesAndCyclesEndWithAWarning)
{
    kyMessageCapture messages(KY_MESSAGE_NOTICE);
    kyRefPointer<kyNode> self = load("refs/self.flt");
    ASSERT_TRUE(self);
    EXPECT_TRUE(fltGeoFind(self.get(), "after"));
    EXPECT_EQ(messages.linesWith("is already being read").size(), 1u);
    kyRefPointer<kyNode> cycle = load("refs/cycle_a.flt");
    ASSERT_TRUE(cycle);
    EXPECT_TRUE(fltGeoFind(cycle.get(), "b"));
    // The capture spans both loads, so the count is cumulative: one warning from the file that
    // refers to itself and one from the cycle.
    EXPECT_EQ(messages.linesWith("is already being read").size(), 2u);
}

TEST_F(kyDbManager_fltGeometryTest, PagedReferencesBecomeDynamicLoaders)
{
    kyMessageCapture messages(KY_MESSAGE_NOTICE);
    const unsigned long long flags = kFltGeoBare | (1ull << 13);
    kyRefPointer<kyNode> root = load("refs/paged.flt", flags);
    ASSERT_TRUE(root);
    kyGroup* top = static_cast<kyGroup*>(root.get());
    ASSERT_EQ(top->getNumberOfNodes(), 3u);
    // The type check has to come before the casts below. It is an ASSERT so that a child of
    // another class ends the test instead of being used as a loader.
    for (unsigned int i = 0; i < 3; ++i)
        ASSERT_TRUE(top->getNode(i)->isOfType(kyDynamicLoader::getClassType()));
    auto* leaf = static_cast<kyDynamicLoader*>(top->getNode(0));
    auto* absolute = static_cast<kyDynamicLoader*>(top->getNode(1));
    // Sharing holds for paged references too: the first and third child are one loader, so its
    // file is paged in for both places at once.
    EXPECT_EQ(top->getNode(2), leaf);
    EXPECT_EQ(std::string(leaf->getNodeURL().getString()), file("refs/leaf.flt"));
    EXPECT_EQ(std::string(absolute->getNodeURL().getString()), "/abs/where/x.flt");
    // The loader may carry further flags of its own, so only the presence of the requested ones is
    // checked. It needs them later, when it loads its file.
    EXPECT_EQ(leaf->getLoadFlags() & flags, flags);
    // The loader is still empty: with paging on, the referenced file is not read into the scene
    // during this load.
    EXPECT_TRUE(leaf->getNumberOfNodes() == 0);
    // A name climbing out of the folder is refused.
    EXPECT_EQ(messages.linesWith("Missing external reference file ../up.flt").size(), 1u);
}

TEST_F(kyDbManager_fltGeometryTest, OptimizedReferencesAreWhatIsShared)
{
    kyDbProgressCapture progress;
    // Bit 27 is passed without the no-progress flag, because the test counts the optimizer's
    // progress reports.
    kyRefPointer<kyNode> root = load("refs/twice.flt", 1ull << 27);
    ASSERT_TRUE(root);
    // The optimizer runs inside the nested loads' silence: the one
    // optimization reported is the registry's, of the whole load.
    int optimizations = 0;
    for (const auto& report : progress.reports)
        if (report.second.find("Optimizing") != std::string::npos && report.first == 100)
            ++optimizations;
    EXPECT_EQ(optimizations, 1);
    kyGroup* top = static_cast<kyGroup*>(root.get());
    ASSERT_EQ(top->getNumberOfNodes(), 3u);
    // The references still share one node after optimization, so the optimizer neither split it
    // nor replaced it in one place only.
    EXPECT_EQ(top->getNode(0), top->getNode(1));
    EXPECT_EQ(fltGeoGeometries(top->getNode(0)).size(), 1u);
}

// --- Progress ---------------------------------------------------------------------------

/// A database of about 12 MB: a vertex palette of 300,000 vertices, then
/// 2,000 faces over them.
std::vector<unsigned char> fltGeoLargeFile()
{
    std::vector<unsigned char> out;
    // Numbers are stored with the high byte first: 0x2000 becomes the bytes 0x20, 0x00. The 32-bit
    // helper writes the upper half and then the lower half through this one.
    const auto u16 = [&out](unsigned int v) {
        out.push_back(static_cast<unsigned char>(v >> 8));
        out.push_back(static_cast<unsigned char>(v));
    };
    const auto u32 = [&u16](unsigned int v) {
        u16(v >> 16);
        u16(v & 0xFFFF);
    };
    const auto zeros = [&out](size_t n) { out.insert(out.end(), n, 0); };
    // The size adds up as 276 bytes of header, 12,000,008 bytes of palette and 2,000 faces of 108
    // bytes, together 12,216,284. Nearly all of it is palette, so progress has to advance while
    // that is read and not just from face to face.
    constexpr unsigned int vertices = 300000, faces = 2000;
    u16(1);
    u16(276);
    zeros(8);
    u32(1610);
    // Sixteen bytes are written so far: type, length, eight zeros and the revision. The zeros fill
    // the record up to its stated length of 276.
    zeros(276 - 16);
    u16(67);
    u16(8);
    // The stated length covers the palette record's own 8 bytes and the vertex records after it: 8
    // + 300000 * 40 = 12,000,008.
    u32(8 + vertices * 40);
    // Each vertex record has to come to exactly 40 bytes, 8 for its start and 32 for the rest. The
    // index stays below 0x100000, so the mask for y changes nothing and each vertex gets its own
    // y, from 2 for the first to about 2.57 for the last.
    for (unsigned int i = 0; i < vertices; ++i) {
        u16(68);
        u16(40);
        u16(0);
        u16(0x2000);
        zeros(8); // x = 0
        // y: the index as a double's high word, z = 0.
        u32(0x40000000u | (i & 0xFFFFF));
        u32(0);
        zeros(16);
    }
    // A face takes 108 bytes: its record of 80, a push of 4, a vertex list of 20 and a pop of 4.
    // The lengths written into the records must agree with the bytes that follow them, or the next
    // record would be read from the wrong place.
    for (unsigned int f = 0; f < faces; ++f) {
        u16(5);
        u16(80);
        zeros(24);
        u16(0xFFFF); // no texture
        u16(0xFFFF); // no material
        zeros(48);
        u16(10);
        u16(4);
        u16(72);
        u16(20);
        // Offsets count from the start of the palette record, hence the 8. Face 1 starts at 8 + 4
        // * 40 = 168. The last face ends with vertex 7999, well within the 300,000; the other
        // vertices only add size.
        for (unsigned int k = 0; k < 4; ++k)
            u32(8 + (f * 4 + k) * 40);
        u16(11);
        u16(4);
    }
    return out;
}

TEST_F(kyDbManager_fltGeometryTest, ProgressOfALargeDatabaseRisesToOneHundred)
{
    kyTempDirectory folder;
    kyWriteWholeFile(folder / "large.flt", fltGeoLargeFile());
    kyDbProgressCapture progress;
    kyRefPointer<kyNode> root(
        kyDbManager::loadDB(kyString((folder / "large.flt").c_str()), kyString(), 0, 0, kyString()));
    ASSERT_TRUE(root);
    EXPECT_EQ(fltGeoGeometries(root.get()).size(), 2000u);
    // At least 90 reports for one load show that progress advances in small steps instead of
    // jumping from 0 to 100.
    ASSERT_GE(progress.reports.size(), 90u);
    // Starting at -1 lets the first report be 0. Equal neighbours are allowed; only a step
    // backwards fails.
    int last = -1;
    for (const auto& report : progress.reports) {
        EXPECT_GE(report.first, last);
        last = report.first;
    }
    EXPECT_EQ(progress.reports.front().first, 0);
    EXPECT_EQ(progress.reports.back().first, 100);
}

// --- Files written by OpenSceneGraph ------------------------------------------------------

/// Triangles a geometry draws, by primitive type and primitive lengths.
unsigned int fltGeoTriangles(kyGeometry* geometry)
{
    // Lists count their corners: indices, or else coordinates.
    const unsigned int corners = geometry->getIndexArray().getSize() ? geometry->getIndexArray().getSize()
                                                                    : geometry->getCoordinateArray().getSize();
    if (geometry->getGeoPrimType() == KY_PRIM_TRIS)
        return corners / 3;
    // The division comes first, so corners of an incomplete quad are ignored: 8 corners give 2
    // quads and 4 triangles, and 9 give the same.
    if (geometry->getGeoPrimType() == KY_PRIM_QUADS)
        return corners / 4 * 2;
    unsigned int triangles = 0;
    const kyArray<unsigned int>& lengths = geometry->getPrimLengthArray();
    for (unsigned int i = 0; i < lengths.getSize(); ++i) {
        const unsigned int n = lengths.get(i);
        switch (geometry->getGeoPrimType()) {
        case KY_PRIM_TRI_STRIPS: case KY_PRIM_FLAT_TRI_STRIPS: case KY_PRIM_TRI_FANS: case KY_PRIM_FLAT_TRI_FANS:
        case KY_PRIM_POLYS: case KY_PRIM_QUAD_STRIPS:
            // A strip, fan or polygon of n vertices gives n - 2 triangles, and so does a quad
            // strip: 6 vertices are 2 quads or 4 triangles. The guard is needed because n is
            // unsigned, and 1 - 2 would wrap to a huge count.
            triangles += n > 2 ? n - 2 : 0;
            break;
        // Lines, points and hidden geometry draw no triangles and add nothing.
        default: break;
        }
    }
    return triangles;
}

std::string fltGeoNumber(float value)
{
    char text[32];
    // %g gives six significant digits without trailing zeros, so 0.5 is written as "0.5". The
    // result is compared as text, so the format must stay the one used in the expected files.
    std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    return text;
}

/// Triangles, distinct base textures and the box of the vertices (file
/// axes) of a loaded scene, as fltOsgScenes.py writes them for OSG's read.
std::vector<std::string> fltGeoFacts(kyNode* root)
{
    unsigned int triangles = 0;
    // The set counts texture objects by address, so geometries sharing a texture add it once.
    // Triangles, in contrast, are summed for each path to a geometry.
    std::set<kyTexture*> textures;
    float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
    for (kyGeometry* geometry : fltGeoGeometries(root)) {
        triangles += fltGeoTriangles(geometry);
        // Texture unit 0 alone is counted, and geometries without a state or a base texture are
        // passed over.
        if (geometry->getState() && geometry->getState()->getTexture(0))
            textures.insert(geometry->getState()->getTexture(0));
        const kyArray<kyVec3>& coords = geometry->getCoordinateArray();
        for (unsigned int i = 0; i < coords.getSize(); ++i) {
            // Scene (x, y, z) is file (x, -z, y).
            const float p[3] = {coords.get(i).x, -coords.get(i).z, coords.get(i).y};
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::min(lo[k], p[k]);
                hi[k] = std::max(hi[k], p[k]);
            }
        }
    }
    std::string bounds = "bounds";
    for (float v : lo)
        bounds += " " + fltGeoNumber(v);
    for (float v : hi)
        bounds += " " + fltGeoNumber(v);
    // The order of the three lines matters, because the list is compared line by line with the
    // expected file.
    return {"triangles " + std::to_string(triangles), "textures " + std::to_string(textures.size()), bounds};
}

std::vector<std::string> fltGeoLines(const std::string& path)
{
    // A file that cannot be opened gives an empty list, just like an empty file. Callers therefore
    // check the number of entries they expect.
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

TEST_F(kyDbManager_fltGeometryTest, TexturedFilesWrittenByOsgconvReadAsOsgReadsThem)
{
    const std::string folder = KY_FLT_OSG_SCENES;
    const std::vector<std::string> scenes = fltGeoLines(folder + "/textured.txt");
    // The count guards the loop: with a missing or empty list it would run zero times and the test
    // would pass without reading a scene.
    EXPECT_EQ(scenes.size(), 2u);
    for (const std::string& scene : scenes) {
        SCOPED_TRACE(scene);
        kyRefPointer<kyNode> root(kyDbManager::loadDB(kyString((folder + "/" + scene + ".flt").c_str()), kyString(),
                                                      kFltGeoBare, 0, kyString()));
        ASSERT_TRUE(root);
        // A status of 0 goes with a load in which no texture was missing. It is checked apart from
        // the facts, which give only the number of textures found.
        EXPECT_EQ(kyGetNodeDbInfo(root.get(), "Dbi-Status").getNumber(), 0.0);
        EXPECT_EQ(fltGeoFacts(root.get()), fltGeoLines(folder + "/" + scene + ".geo"));
    }
}

TEST_F(kyDbManager_fltGeometryTest, HandBuiltRecordsReadAsOsgReadsThem)
{
    // Meshes with pools and continuations, old material palettes, revisions
    // 1400 to 1610, textures.
    const std::string folder = KY_FLT_OSG_SCENES;
    // The list holds the paths to load as they stand, unlike the bare scene names of the test
    // above. The expected facts are numbered by position, so entry 0 belongs to oracle_0.geo, and
    // reordering the list would pair files with the wrong facts.
    const std::vector<std::string> files = fltGeoLines(folder + "/oracle.txt");
    EXPECT_EQ(files.size(), 6u);
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i]);
        kyRefPointer<kyNode> root(
            kyDbManager::loadDB(kyString(files[i].c_str()), kyString(), kFltGeoBare, 0, kyString()));
        ASSERT_TRUE(root);
        EXPECT_EQ(fltGeoFacts(root.get()), fltGeoLines(folder + "/oracle_" + std::to_string(i) + ".geo"));
    }
}

} // namespace
