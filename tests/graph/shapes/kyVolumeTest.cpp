/*
 * Checks the slice stacks that a volume builds for its three axes and the triangle strip it sends
 * when drawn, with a recorder in place of a GL driver. The geometry tests call setters, then
 * rebuild, then read the vertex and texture lists; the order matters because setters do not touch
 * lists already built. The drawing tests go through volumeDraw, which hooks two vertex entry
 * points, runs the volume once with a chosen model-view and returns the call names together with
 * the vertices. Sizes are half extents: size 1 spans -1 to 1.
 */
#include "kyContext.h"
#include "kyGeometryVolume.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyTraverseAction.h"

#include "kyGraphicsRecorder.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace {

class VolumeRenderAction : public kyTraverseAction
{
public:
    bool isTransformTraverser() override { return false; }
    bool isRenderTraverser() override { return true; }
    bool isIntersectorTraverser() override { return false; }
};

// The same action with the render answer turned off, for checking that the volume then sends
// nothing.
class VolumeOtherAction : public VolumeRenderAction
{
public:
    bool isRenderTraverser() override { return false; }
};

/// What the volume sends, on the recorder: the call names, and every vertex
/// with the texture coordinate before it.
struct VolumeDraw
{
    std::vector<std::string> calls;
    std::vector<std::array<float, 5>> vertices; // x, y, z, s, t
};

// Kept at namespace scope because the hooks are plain function pointers: a lambda converts to one
// only when it captures nothing, so it has to reach its output this way.
std::vector<std::array<float, 5>> s_volumeVertices;
// The latest coordinate, like GL's current texture coordinate: a vertex sent without a new one
// takes the previous value. It is not cleared between draws.
std::array<float, 2> s_volumeTexture;

VolumeDraw volumeDraw(kyGeometryVolume& volume, const kyMatrix4& modelView, kyTraverseAction* action = nullptr)
{
    kyTestSupport::GraphicsRecorder recorder;
    s_volumeVertices.clear();
    // Both replacements add the call text to the recorder themselves, so these calls keep their
    // place among the other recorded ones, while the values behind the pointers are copied at the
    // moment of the call.
    kyGraphicsAbstractionLayer::imp_kyVertex3fv = [](const float* v) {
        kyTestSupport::GraphicsRecorder::record("Vertex3fv", "ptr");
        s_volumeVertices.push_back({v[0], v[1], v[2], s_volumeTexture[0], s_volumeTexture[1]});
    };
    kyGraphicsAbstractionLayer::imp_kyTexCoord2fv = [](const float* t) {
        kyTestSupport::GraphicsRecorder::record("TexCoord2fv", "ptr");
        s_volumeTexture = {t[0], t[1]};
    };
    kyRefPointer<kyContext> context = new kyContext();
    context->getModelView() = modelView;
    VolumeRenderAction render;
    volume.preTraverseAction(action ? action : &render, context.get());
    // The vertices are copied out, so a later draw that clears the shared list leaves an earlier
    // result intact. The test that compares two views depends on this.
    return {recorder.calls(), s_volumeVertices};
}

kyMatrix4 volumeIdentity()
{
    kyMatrix4 m;
    // In sixteen consecutive elements the diagonal sits at 0, 5, 10 and 15, the multiples of 5.
    for (unsigned int i = 0; i < 16; ++i)
        m[i] = i % 5 == 0 ? 1.0f : 0.0f;
    return m;
}

/// The model-view of a viewer at (-10, 0, 0) looking towards +x.
kyMatrix4 volumeLookingAlongX()
{
    kyMatrix4 m = volumeIdentity();
    m(0, 0) = 0;
    m(0, 2) = 1;
    m(2, 0) = -1;
    m(2, 2) = 0;
    // Eye z becomes -x - 10: the viewer at x = -10 lands on 0 and the box centre on -10, which is
    // 10 units ahead.
    m(2, 3) = -10;
    return m;
}

TEST(kyGeometryVolume, TenVerticesAStackForTwoSlicesEach)
{
    kyRefPointer<kyGeometryVolume> volume = new kyGeometryVolume(kyString("v"));
    EXPECT_TRUE(volume->needsRebuild());
    volume->setSize(1, 1, 1);
    volume->setSlices(2, 2, 2);
    volume->rebuild();
    for (unsigned int axis = 0; axis < 3; ++axis) {
        // Two slices of four corners make 8, and joining them into one strip repeats the last
        // corner of the first slice and the first corner of the second: 8 + 2 = 10.
        EXPECT_EQ(volume->getVertexList(axis).getSize(), 10u) << axis;
        EXPECT_EQ(volume->getTextureList(axis).getSize(), 10u) << axis;
    }
    // X slices: rows along y, strips along z; s = 1 at z = -1, 0 at z = +1;
    // t = 0 at y = -1, 1 at y = +1.
    const std::vector<std::array<float, 5>> expected = {
        {-1, -1, -1, 1, 0}, {-1, 1, -1, 1, 1}, {-1, -1, 1, 0, 0}, {-1, 1, 1, 0, 1}, {-1, 1, 1, 0, 1},
        {1, -1, -1, 1, 0},  {1, -1, -1, 1, 0}, {1, 1, -1, 1, 1},  {1, -1, 1, 0, 0},  {1, 1, 1, 0, 1}};
    // Entries 4 and 5 are the join: (-1, 1, 1) again, then (1, -1, -1) ahead of its own slice.
    // Triangles with a repeated corner have no area, so nothing is drawn between the slices.
    for (unsigned int v = 0; v < 10; ++v) {
        const kyVec3 p = volume->getVertexList(0).get(v);
        const kyVec2 t = volume->getTextureList(0).get(v);
        EXPECT_EQ((std::array<float, 5>{p.x, p.y, p.z, t.x, t.y}), expected[v]) << v;
    }
    // Y slices: s along x from p0, t = p3 at z = -1 down to p1 at z = +1.
    EXPECT_EQ(volume->getYTexMapping(0, 0, 0), kyVec2(0, 1));
    // The arguments are lattice indices in x, y, z order, and the axis decides which one picks the
    // slice. Here y index 0 is the slice, x index 1 gives s = 1 and z index 1 gives t = 0.
    EXPECT_EQ(volume->getYTexMapping(1, 0, 1), kyVec2(1, 0));
    EXPECT_EQ(volume->getZTexMapping(1, 1, 0), kyVec2(1, 1));
    EXPECT_EQ(volume->getVertexList(1).get(0), kyVec3(-1, -1, -1));
    EXPECT_EQ(volume->getVertexList(1).get(1), kyVec3(-1, -1, 1));
    EXPECT_EQ(volume->getVertexList(2).get(1), kyVec3(-1, 1, -1));
}

TEST(kyGeometryVolume, OneSliceAnAxisThroughTheCentre)
{
    kyRefPointer<kyGeometryVolume> volume = new kyGeometryVolume(kyString());
    // Three different half extents expose a mix-up of axes. With a count of one, the slice sits at
    // 0 on its own axis, yet the other axes still use both faces: the X slice has corners at y =
    // -2 and 2, z = -3 and 3.
    volume->setSize(1, 2, 3);
    volume->setSlices(1, 1, 1);
    volume->rebuild();
    const std::vector<kyVec3> x = {kyVec3(0, -2, -3), kyVec3(0, 2, -3), kyVec3(0, -2, 3), kyVec3(0, 2, 3)};
    const std::vector<kyVec3> y = {kyVec3(-1, 0, -3), kyVec3(-1, 0, 3), kyVec3(1, 0, -3), kyVec3(1, 0, 3)};
    const std::vector<kyVec3> z = {kyVec3(-1, -2, 0), kyVec3(-1, 2, 0), kyVec3(1, -2, 0), kyVec3(1, 2, 0)};
    const std::vector<kyVec3>* stacks[3] = {&x, &y, &z};
    for (unsigned int axis = 0; axis < 3; ++axis) {
        ASSERT_EQ(volume->getVertexList(axis).getSize(), 4u) << axis;
        for (unsigned int v = 0; v < 4; ++v)
            EXPECT_EQ(volume->getVertexList(axis).get(v), (*stacks[axis])[v]) << axis << " " << v;
    }
    EXPECT_EQ(volume->getXTexMapping(0, 1, 1), kyVec2(0, 1));
}

TEST(kyGeometryVolume, NoXStackZDrawnFirstWithoutJoin)
{
    kyRefPointer<kyGeometryVolume> volume = new kyGeometryVolume(kyString());
    volume->setSize(1, 1, 1);
    volume->setSlices(0, 1, 1);
    volume->setBaseColor(kyVec4(1, 0.5f, 0.25f, 0.5f));
    const VolumeDraw draw = volumeDraw(*volume, volumeIdentity());
    // The test never called rebuild: the draw does it when the lists are stale.
    EXPECT_FALSE(volume->needsRebuild());
    const std::vector<std::string> expected = {
        "Color4f(1,0.5,0.25,0.5)", "Begin(0x5)",       "Normal3f(0,0,1)", "TexCoord2fv(ptr)", "Vertex3fv(ptr)",
        "TexCoord2fv(ptr)",        "Vertex3fv(ptr)",   "TexCoord2fv(ptr)", "Vertex3fv(ptr)",  "TexCoord2fv(ptr)",
        "Vertex3fv(ptr)",          "Vertex3fv(ptr)",   "TexCoord2fv(ptr)", "Vertex3fv(ptr)",  "Normal3f(0,1,0)",
        "TexCoord2fv(ptr)",        "Vertex3fv(ptr)",   "TexCoord2fv(ptr)", "Vertex3fv(ptr)",  "TexCoord2fv(ptr)",
        "Vertex3fv(ptr)",          "TexCoord2fv(ptr)", "Vertex3fv(ptr)",   "End()"};
    // After four pairs of coordinate and vertex for the Z slice, a lone Vertex3fv repeats its last
    // corner. The first Y corner follows under the Z normal and comes again after Normal3f(0,1,0),
    // so the normal changes only among triangles without area.
    EXPECT_EQ(draw.calls, expected);
    // The join repeats the last Z vertex and the first Y vertex.
    ASSERT_EQ(draw.vertices.size(), 10u);
    EXPECT_EQ(draw.vertices[4][0], draw.vertices[3][0]);
    EXPECT_EQ(draw.vertices[5], draw.vertices[6]);

    // Other traversals draw nothing.
    VolumeOtherAction other;
    EXPECT_TRUE(volumeDraw(*volume, volumeIdentity(), &other).calls.empty());
    // Nothing to draw: the strip opens and closes.
    kyRefPointer<kyGeometryVolume> empty = new kyGeometryVolume(kyString());
    EXPECT_EQ(volumeDraw(*empty, volumeIdentity()).calls,
              std::vector<std::string>({"Color4f(1,1,1,1)", "Begin(0x5)", "End()"}));
}

TEST(kyGeometryVolume, XStackReversedForAViewerLookingTowardsPlusX)
{
    kyRefPointer<kyGeometryVolume> volume = new kyGeometryVolume(kyString());
    volume->setSize(1, 1, 1);
    volume->setSlices(3, 0, 0);
    const VolumeDraw along = volumeDraw(*volume, volumeLookingAlongX());
    // 3 slices * 4 corners + 2 joins * 2 repeats = 16.
    ASSERT_EQ(along.vertices.size(), 16u);
    EXPECT_EQ(along.calls[2], "Normal3f(-1,0,0)");
    // Looking towards +x, the slice at x = 1 is the farthest and has to be sent first for
    // back-to-front blending; the normal turns to face the viewer on the -x side.
    EXPECT_EQ(along.vertices.front()[0], 1.0f);
    EXPECT_EQ(along.vertices.back()[0], -1.0f);
    // Looking down -z from the identity view, d.x is 0: first to last, +1.
    const VolumeDraw plain = volumeDraw(*volume, volumeIdentity());
    EXPECT_EQ(plain.calls[2], "Normal3f(1,0,0)");
    EXPECT_EQ(plain.vertices.front()[0], -1.0f);
    EXPECT_EQ(plain.vertices.back()[0], 1.0f);
    // The whole list is reversed, joins and texture coordinates included: vertex 0 of one view
    // equals vertex 15 of the other.
    for (unsigned int v = 0; v < 16; ++v)
        EXPECT_EQ(along.vertices[v], plain.vertices[15 - v]) << v;
}

TEST(kyGeometryVolume, OffsetsMoveVerticesOnlyAfterARebuild)
{
    kyRefPointer<kyGeometryVolume> volume = new kyGeometryVolume(kyString());
    volume->setSize(1, 1, 1);
    volume->setSlices(2, 2, 2);
    volume->setUseXOffsets(true);
    volume->rebuild();
    EXPECT_EQ(volume->getVertexList(0).get(0), kyVec3(-1, -1, -1));
    // Writing an offset neither moves built vertices nor marks them stale, so a caller has to
    // trigger the rebuild.
    volume->setXOffset(0, 0, 0.25f);
    EXPECT_EQ(volume->getXOffset(0, 0), 0.25f);
    EXPECT_FALSE(volume->needsRebuild());
    EXPECT_EQ(volume->getVertexList(0).get(0), kyVec3(-1, -1, -1));
    // The size is unchanged, yet setting it marks the lists stale, which is enough to bring the
    // new offset in.
    volume->setSize(1, 1, 1);
    EXPECT_TRUE(volume->needsRebuild());
    volume->rebuild();
    // Every lattice point with y index 0 and z index 0 moves along x.
    EXPECT_EQ(volume->getVertexList(0).get(0), kyVec3(-0.75f, -1, -1));
    // Entry 5 is the first corner of the second slice: 1 + 0.25 = 1.25. The Y stack below shares
    // the lattice, so its corners at z = -1 shift too, while its vertex 1 has z index 1 and stays.
    EXPECT_EQ(volume->getVertexList(0).get(5), kyVec3(1.25f, -1, -1));
    EXPECT_EQ(volume->getVertexList(1).get(0), kyVec3(-0.75f, -1, -1));
    EXPECT_EQ(volume->getVertexList(1).get(1), kyVec3(-1, -1, 1));
    EXPECT_EQ(volume->getVertexList(1).get(2), kyVec3(1.25f, -1, -1));

    // Outside the table, or with the flag off, offsets read 0 and setting
    // them does nothing.
    EXPECT_EQ(volume->getXOffset(2, 0), 0.0f);
    volume->setXOffset(5, 5, 1.0f);
    // The flags are separate for each axis: having X offsets on does not open the Y table.
    volume->setYOffset(0, 0, 1.0f);
    EXPECT_EQ(volume->getYOffset(0, 0), 0.0f);
    volume->setUseXOffsets(false);
    EXPECT_EQ(volume->getXOffset(0, 0), 0.0f);
}

TEST(kyGeometryVolume, TextureRectanglesPerSlice)
{
    kyRefPointer<kyGeometryVolume> volume = new kyGeometryVolume(kyString());
    volume->setSize(1, 1, 1);
    volume->setSlices(2, 3, 2);
    // Has no effect yet, because the table exists only once the flag is on: enable first, then
    // set.
    volume->setXTexMapping(1, kyVec2(0.5f, 0.5f), kyVec2(1, 1));
    EXPECT_EQ(volume->getXTexMapping(1, 0, 0), kyVec2(1, 0)); // no table yet: default rectangle
    volume->setUseXTexMapping(true);
    volume->setXTexMapping(1, kyVec2(0.5f, 0.25f), kyVec2(1, 0.75f));
    EXPECT_EQ(volume->getXTexMapping(1, 0, 0), kyVec2(1, 0.25f));
    EXPECT_EQ(volume->getXTexMapping(1, 2, 1), kyVec2(0.5f, 0.75f));
    // The middle of three y points: t = 0.25 + (0.75 - 0.25) * 1 / 2 = 0.5. s runs against z, from
    // 1 at the first z index to 0.5 at the last.
    EXPECT_EQ(volume->getXTexMapping(1, 1, 1), kyVec2(0.5f, 0.5f));
    // Slice 0 was never set: the table's own zeros; past the table the
    // default rectangle.
    EXPECT_EQ(volume->getXTexMapping(0, 2, 0), kyVec2(0, 0));
    EXPECT_EQ(volume->getXTexMapping(7, 2, 0), kyVec2(1, 1));
}

TEST(kyGeometryVolume, ClonesShareTheTables)
{
    kyRefPointer<kyGeometryVolume> volume = new kyGeometryVolume(kyString("source"));
    volume->setSlices(2, 2, 2);
    volume->setUseZOffsets(true);
    volume->setUseYTexMapping(true);
    volume->rebuild();
    kyRefPointer<kyReference> copy(volume->clone());
    kyGeometryVolume* clone = dynamic_cast<kyGeometryVolume*>(copy.get());
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->getVertexList(0).getSize(), 10u);
    // Writes pass in both directions, so a clone is not independent: changing an offset or a
    // rectangle on one node changes what the other reads.
    volume->setZOffset(1, 1, 0.5f);
    EXPECT_EQ(clone->getZOffset(1, 1), 0.5f);
    clone->setYTexMapping(0, kyVec2(0.25f, 0.25f), kyVec2(0.75f, 0.75f));
    // On Y slices t falls as z rises, so z index 0 reads the upper value 0.75, while x index 0
    // reads s = 0.25.
    EXPECT_EQ(volume->getYTexMapping(0, 0, 0), kyVec2(0.25f, 0.75f));
}

TEST(kyGeometryVolume, SphereAroundTheBox)
{
    kyRefPointer<kyGeometryVolume> volume = new kyGeometryVolume(kyString());
    volume->setSize(1, 2, 2);
    volume->updateNode();
    EXPECT_EQ(volume->getBoundaryCenter(), kyVec3(0, 0, 0));
    // Half the box diagonal: sqrt(1 + 4 + 4) = 3.
    EXPECT_FLOAT_EQ(volume->getBoundaryRadius(), 3.0f);
    EXPECT_EQ(volume->getBoundaryMode(), 0);
}

} // namespace
