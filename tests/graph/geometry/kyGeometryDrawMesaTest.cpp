/*
 * Draws small geometries through the Mesa driver and checks the result by reading pixels, buffer
 * contents and object names back. The fixture puts the driver in a plain state, creates a fresh
 * context for each test and drains that context's queued names before dropping it. The image tests
 * pass both the geometry's own drawing and a glBegin/glEnd reference through the same clear, draw
 * and read step, then demand identical bytes. Other tests look at the layout of the array buffer,
 * at how many released names go per frame, and at two threads drawing shared geometry in separate
 * contexts.
 */
#include "kyActiveRenderContext_EGL.h"
#include "kyContext.h"
#include "kyGraphicsFormat.h"
#include "kyGeometry.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyGraphicsEngine.h"
#include "kyRefIdStorage.h"
#include "kyRenderAction.h"
#include "kyTraverseAction.h"

#include "geometry/kyGeometryTestSupport.h"
#include "kyMesaGraphicsEngine.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <thread>
#include <string>
#include <vector>

namespace {

using kyGeometryTestSupport::array;

// Side of the square viewport in pixels. A full read is 16 * 16 * 4 = 1024 bytes, and the worker
// threads ask for contexts of the same size.
constexpr int kMesaSize = 16;

// Answers yes to the render question alone, so that preTraverseAction treats the traversal as
// drawing.
class MesaDrawAction : public kyTraverseAction
{
public:
    bool isTransformTraverser() override { return false; }
    bool isRenderTraverser() override { return true; }
    bool isIntersectorTraverser() override { return false; }
};

// The ways of drawing that drawOurs can select. The numeric value is what SCOPED_TRACE prints, so
// a failure traced with 2 belongs to MESA_IMMEDIATE.
enum MesaPath { MESA_CLIENT, MESA_BUFFERS, MESA_IMMEDIATE, MESA_LIST };

/// Geometry drawn on the driver, compared pixel for pixel with the same
/// arrays sent by the test's own immediate-mode calls.
class kyGeometryDrawOnMesa : public kyTestSupport::MesaEngineTest
{
protected:
    void SetUp() override
    {
        kyTestSupport::MesaEngineTest::SetUp();
        // The base may skip or fail, and a return here leaves m_ready false, which keeps TearDown
        // from making driver calls or touching the null m_context.
        if (IsSkipped() || HasFatalFailure())
            return;
        m_ready = true;
        // A plain drawing state, whatever earlier tests left.
        const auto disable = gl<void (*)(unsigned int)>("glDisable");
        for (unsigned int cap : {0x0B71u, 0x0B50u, 0x0DE1u, 0x0BE2u, 0x0B44u, 0x0BC0u, 0x0B90u, 0x0C11u})
            disable(cap);
        // With both matrices at identity the coordinates reach the viewport unchanged: x = -0.9
        // lands at (-0.9 + 1) / 2 * 16 = 0.8 pixels and x = 0.9 at 15.2.
        for (unsigned int mode : {0x1701u, 0x1700u}) {
            gl<void (*)(unsigned int)>("glMatrixMode")(mode);
            gl<void (*)()>("glLoadIdentity")();
        }
        gl<void (*)(int, int, int, int)>("glViewport")(0, 0, kMesaSize, kMesaSize);
        gl<void (*)(unsigned int, unsigned int)>("glPolygonMode")(0x0408, 0x1B02);
        // The flag is static and drawOurs overwrites it, so the value found here is kept for
        // TearDown to put back.
        m_vertexArray = kyGraphicsEngine::s_vertex_array;
        m_context = new kyContext();
    }
    void TearDown() override
    {
        // Skipped when SetUp stopped early; the base TearDown below runs in both cases.
        if (m_ready) {
            kyGraphicsEngine::s_vertex_array = m_vertexArray;
            // The names the geometry queued go back to the driver.
            kyRenderAction render;
            // One reset deletes a limited number of names, so it is repeated until both storages
            // are empty. This has to come before m_context is cleared, since the storages belong
            // to the context.
            while (!m_context->getBufferStorage()->isEmpty() || !m_context->getDisplayListStorage()->isEmpty())
                render.reset(m_context.get(), true);
            // Nothing the next test draws may read this test's arrays.
            m_context = nullptr;
            const auto disableArray = gl<void (*)(unsigned int)>("glDisableClientState");
            const auto clientUnit = gl<void (*)(unsigned int)>("glClientActiveTexture");
            // The array disabled here belongs to the currently selected client texture unit, so
            // each of the eight units is selected in turn. The first unit is selected again
            // afterwards.
            for (unsigned int unit = 0; unit < 8; ++unit) {
                clientUnit(0x84C0 + unit);
                disableArray(0x8078);
            }
            clientUnit(0x84C0);
            for (unsigned int array : {0x8074u, 0x8075u, 0x8076u, 0x8079u})
                disableArray(array);
            // Name 0 unbinds. With a buffer still bound, the driver would take later client array
            // pointers as offsets into that buffer.
            gl<void (*)(unsigned int, unsigned int)>("glBindBuffer")(0x8892, 0);
            gl<void (*)(unsigned int, unsigned int)>("glBindBuffer")(0x8893, 0);
        }
        kyTestSupport::MesaEngineTest::TearDown();
    }

    // Clears to opaque black, runs the callback and returns the framebuffer as four bytes per
    // pixel. Both sides of a comparison must come through here so that they start from the same
    // background, and lit() counts on that background being black. A row is 16 * 4 = 64 bytes, so
    // the default pack alignment of four adds no padding.
    std::vector<unsigned char> clearAndRead(const std::function<void()>& draw)
    {
        gl<void (*)(float, float, float, float)>("glClearColor")(0, 0, 0, 1);
        gl<void (*)(unsigned int)>("glClear")(0x4100);
        draw();
        std::vector<unsigned char> pixels(kMesaSize * kMesaSize * 4);
        gl<void (*)()>("glFinish")();
        gl<void (*)(int, int, int, int, unsigned int, unsigned int, void*)>("glReadPixels")(
            0, 0, kMesaSize, kMesaSize, 0x1908, 0x1401, pixels.data());
        return pixels;
    }

    // Draws g by the chosen path and returns the image of its second draw. The binding and display
    // list settings stay on g and s_vertex_array stays changed, so callers use a new geometry for
    // each path and TearDown restores the flag.
    std::vector<unsigned char> drawOurs(kyGeometry& g, MesaPath path)
    {
        kyGraphicsEngine::s_vertex_array = path != MESA_IMMEDIATE ? m_vertexArray : 0;
        if (path == MESA_BUFFERS)
            g.setBind(true, KY_VBO_STATIC);
        g.useDisplayList(path == MESA_LIST);
        MesaDrawAction action;
        m_context->resetFrame();
        // Buffers and lists are built in the first frame; read the second.
        clearAndRead([&] { g.preTraverseAction(&action, m_context.get()); });
        return clearAndRead([&] { g.preTraverseAction(&action, m_context.get()); });
    }

    /// The arrays through glBegin/glEnd: per-vertex colours, the primitive
    /// lengths of strip kinds or the fixed vertex count of the others.
    std::vector<unsigned char> drawReference(const kyGeometry& g, unsigned int mode, unsigned int perPrimitive,
                                             bool flat, bool asList = false)
    {
        const auto begin = gl<void (*)(unsigned int)>("glBegin");
        const auto end = gl<void (*)()>("glEnd");
        const auto colour = gl<void (*)(const float*)>("glColor4fv");
        const auto vertex = gl<void (*)(const float*)>("glVertex3fv");
        const auto shade = gl<void (*)(unsigned int)>("glShadeModel");
        const auto newList = gl<void (*)(unsigned int, unsigned int)>("glNewList");
        const auto endList = gl<void (*)()>("glEndList");
        const auto genLists = gl<unsigned int (*)(int)>("glGenLists");
        // Zero stands for "no list". glGenLists also returns 0 when it fails, in which case the
        // calls below go straight to the driver.
        const unsigned int list = asList ? genLists(1) : 0;
        const std::vector<unsigned char> pixels = clearAndRead([&] {
            gl<void (*)(float)>("glPointSize")(g.getPointSize());
            gl<void (*)(float)>("glLineWidth")(g.getLineWidth());
            if (flat)
                shade(0x1D00);
            const unsigned int n = g.getCoordinateArray().getSize();
            std::vector<unsigned int> lengths;
            // Rounds down to whole primitives, which share one glBegin/glEnd pair. With nine
            // vertices, lines and quads use 8 of them while points and triangles use all 9.
            if (perPrimitive)
                lengths.assign(1, n / perPrimitive * perPrimitive);
            else
                for (unsigned int i = 0; i < g.getPrimLengthArray().getSize(); ++i)
                    lengths.push_back(g.getPrimLengthArray().get(i));
            unsigned int first = 0;
            // Point size, line width and shade model are set before recording starts, so the list
            // holds nothing but the glBegin/glEnd blocks.
            if (list)
                newList(list, 0x1300);
            for (const unsigned int length : lengths) {
                begin(mode);
                // The vertices of successive primitives lie end to end: lengths 4 and 5 cover 0 to
                // 3 and then 4 to 8.
                for (unsigned int v = first; v < first + length; ++v) {
                    // The colour must be sent first, because glVertex takes the colour current at
                    // that moment. Passing the address of x relies on the components being
                    // adjacent floats.
                    colour(&g.getColorArray().get(v).x);
                    vertex(&g.getCoordinateArray().get(v).x);
                }
                end();
                first += length;
            }
            if (list) {
                endList();
                gl<void (*)(unsigned int)>("glCallList")(list);
            }
            // Sets the shade model again after a flat draw, so that flat shading does not leak
            // into later images.
            shade(0x1D01);
        });
        if (list)
            gl<void (*)(unsigned int, int)>("glDeleteLists")(list, 1);
        return pixels;
    }

    // Counts pixels with a nonzero red, green or blue byte. Alpha is ignored because the clear
    // already sets it: 0, 0, 0, 255 counts as unlit.
    static unsigned int lit(const std::vector<unsigned char>& pixels)
    {
        unsigned int count = 0;
        for (size_t i = 0; i < pixels.size(); i += 4)
            count += (pixels[i] | pixels[i + 1] | pixels[i + 2]) ? 1 : 0;
        return count;
    }

    // Set once the base SetUp has succeeded; TearDown does its own cleanup only then.
    bool m_ready = false;
    unsigned char m_vertexArray = 0;
    kyRefPointer<kyContext> m_context;
};

// One primitive kind and how the reference has to draw it. A nonzero perPrimitive goes with empty
// lengths; zero means that the lengths divide up the vertices.
struct MesaKindRow : kyTestSupport::NamedRow
{
    kyGeoPrimType type;
    unsigned int mode;
    unsigned int perPrimitive;
    std::vector<unsigned int> lengths;
};

// The order matters, because other tests pick rows by position: 5 is Tris, 6 Quads and 7
// TriStrips. The lengths add up to the nine vertices of mesaGeometry, except for quad strips,
// which need even counts and so leave the last vertex unused.
const MesaKindRow kMesaKinds[] = {
    {{"Points"}, KY_PRIM_POINTS, 0x0, 1, {}},
    {{"Lines"}, KY_PRIM_LINES, 0x1, 2, {}},
    {{"LineStrips"}, KY_PRIM_LINE_STRIPS, 0x3, 0, {4, 5}},
    {{"FlatLineStrips"}, KY_PRIM_FLAT_LINE_STRIPS, 0x3, 0, {4, 5}},
    {{"LineLoops"}, KY_PRIM_LINE_LOOPS, 0x2, 0, {4, 5}},
    {{"Tris"}, KY_PRIM_TRIS, 0x4, 3, {}},
    {{"Quads"}, KY_PRIM_QUADS, 0x7, 4, {}},
    {{"TriStrips"}, KY_PRIM_TRI_STRIPS, 0x5, 0, {4, 5}},
    {{"FlatTriStrips"}, KY_PRIM_FLAT_TRI_STRIPS, 0x5, 0, {4, 5}},
    {{"TriFans"}, KY_PRIM_TRI_FANS, 0x6, 0, {4, 5}},
    {{"FlatTriFans"}, KY_PRIM_FLAT_TRI_FANS, 0x6, 0, {4, 5}},
    {{"Polys"}, KY_PRIM_POLYS, 0x9, 0, {4, 5}},
    {{"QuadStrips"}, KY_PRIM_QUAD_STRIPS, 0x8, 0, {4, 4}},
};

// Adds the row parameter in a class of its own, so the plain TEST_F cases can go on using the base
// fixture without one.
class kyGeometryKindsOnMesa : public kyGeometryDrawOnMesa, public ::testing::WithParamInterface<MesaKindRow>
{
};

/// Nine vertices spread over the viewport in two fans of convex shapes,
/// each with its own colour.
kyRefPointer<kyGeometry> mesaGeometry(const MesaKindRow& row)
{
    kyRefPointer<kyGeometry> g = new kyGeometry(kyString("mesa"));
    g->setGeoPrimType(row.type);
    // The first four vertices form a square at the lower left and the other five a convex pentagon
    // at the upper right, matching the lengths 4 and 5.
    g->setCoordinateArray(array({kyVec3(-0.9f, -0.9f, 0), kyVec3(-0.1f, -0.9f, 0), kyVec3(-0.1f, -0.1f, 0),
                                 kyVec3(-0.9f, -0.1f, 0), kyVec3(0.1f, 0.1f, 0), kyVec3(0.9f, 0.1f, 0),
                                 kyVec3(0.9f, 0.5f, 0), kyVec3(0.5f, 0.9f, 0), kyVec3(0.1f, 0.7f, 0)}));
    // Each colour has at least one nonzero channel among red, green and blue, so no vertex is
    // drawn in the black of the background.
    g->setColorArray(array({kyVec4(1, 0, 0, 1), kyVec4(0, 1, 0, 1), kyVec4(0, 0, 1, 1), kyVec4(1, 1, 0, 1),
                            kyVec4(0, 1, 1, 1), kyVec4(1, 0, 1, 1), kyVec4(1, 1, 1, 1), kyVec4(0.5f, 1, 0, 1),
                            kyVec4(1, 0.5f, 0, 1)}));
    g->setColorBind(KY_BIND_PER_VERTEX);
    // Kinds with a fixed vertex count have no lengths in their row, and the geometry's length
    // array is then left unset.
    if (!row.lengths.empty()) {
        kyArray<unsigned int> lengths(static_cast<unsigned int>(row.lengths.size()));
        for (unsigned int i = 0; i < lengths.getSize(); ++i)
            lengths[i] = row.lengths[i];
        g->setPrimLengthArray(lengths);
    }
    g->setPointSize(3.0f);
    return g;
}

// Draws each kind by all four paths. The geometry is rebuilt for each path because drawOurs alters
// it, and the reference reads its arrays after that drawing, which works because KY_VBO_STATIC
// keeps them.
TEST_P(kyGeometryKindsOnMesa, EveryPathDrawsWhatTheArraysSay)
{
    const MesaKindRow& row = GetParam();
    // The flat kinds have the same GL mode as their smooth counterparts, so the reference must be
    // told to switch the shade model.
    const bool flat = row.type == KY_PRIM_FLAT_LINE_STRIPS || row.type == KY_PRIM_FLAT_TRI_STRIPS ||
                      row.type == KY_PRIM_FLAT_TRI_FANS;
    for (const MesaPath path : {MESA_CLIENT, MESA_BUFFERS, MESA_IMMEDIATE, MESA_LIST}) {
        SCOPED_TRACE(static_cast<int>(path));
        kyRefPointer<kyGeometry> g = mesaGeometry(row);
        const std::vector<unsigned char> ours = drawOurs(*g, path);
        // Lists against the same calls compiled into a list of the test's own.
        const std::vector<unsigned char> reference =
            drawReference(*g, row.mode, row.perPrimitive, flat, path == MESA_LIST);
        // Two blank images would also compare equal, so the reference must show more than four lit
        // pixels.
        EXPECT_GT(lit(reference), 4u);
        EXPECT_TRUE(ours == reference) << "lit pixels " << lit(ours) << " against " << lit(reference);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, kyGeometryKindsOnMesa, ::testing::ValuesIn(kMesaKinds), kyTestSupport::RowName());

// Draws once for each buffer type, then reads both buffers back from the driver and compares them
// with bytes packed by hand.
TEST_F(kyGeometryDrawOnMesa, TheArrayBufferHoldsEachBlockWhereTheRoutinesReadIt)
{
    const auto getSubData = gl<void (*)(unsigned int, long, long, void*)>("glGetBufferSubData");
    const auto getParameter = gl<void (*)(unsigned int, unsigned int, int*)>("glGetBufferParameteriv");
    const auto bind = gl<void (*)(unsigned int, unsigned int)>("glBindBuffer");
    // The two static types expect the same driver usage value. They differ in whether the geometry
    // keeps its coordinates, which is checked at the end of the loop.
    const struct
    {
        kyVertexBufferType type;
        int usage;
    } types[] = {{KY_VBO_DYNAMIC, 0x88E8}, {KY_VBO_STATIC, 0x88E4}, {KY_VBO_STATIC_RELEASE, 0x88E4},
                 {KY_VBO_STREAM, 0x88E0}};
    for (const auto& t : types) {
        SCOPED_TRACE(static_cast<int>(t.type));
        kyRefPointer<kyGeometry> g = new kyGeometry();
        g->setGeoPrimType(KY_PRIM_TRIS);
        // Kept in locals because the expected bytes are put together after the draw, when the
        // geometry may have given up its own arrays.
        const kyArray<kyVec3> coordinates = array({kyVec3(1, 2, 3), kyVec3(4, 5, 6), kyVec3(7, 8, 9)});
        const kyArray<kyVec3> normals = array({kyVec3(0, 0, 1), kyVec3(0, 1, 0), kyVec3(1, 0, 0)});
        const kyArray<kyVec4> colours = array({kyVec4(1, 0, 0, 1), kyVec4(0, 1, 0, 1), kyVec4(0, 0, 1, 1)});
        const kyArray<kyVec2> unit0 = array({kyVec2(0, 0), kyVec2(1, 0), kyVec2(1, 1)});
        const kyArray<kyVec2> unit1 = array({kyVec2(5, 5), kyVec2(6, 6), kyVec2(7, 7)});
        const kyArray<unsigned char> edges = array({static_cast<unsigned char>(1), static_cast<unsigned char>(0),
                                                    static_cast<unsigned char>(1)});
        g->setCoordinateArray(coordinates);
        g->setNormalArray(normals);
        g->setNormalBind(KY_BIND_PER_VERTEX);
        g->setColorArray(colours);
        g->setColorBind(KY_BIND_PER_VERTEX);
        g->setTextureUnits(2);
        g->setTexCoordinateArray(unit0, 0);
        g->setTexBind(KY_BIND_PER_VERTEX, 0);
        g->setTexCoordinateArray(unit1, 1);
        g->setTexBind(KY_BIND_PER_VERTEX, 1);
        g->setEdgeArray(edges);
        // Descending indices differ from the plain vertex order, so the check below can tell that
        // the given array was stored.
        g->setIndexArray(array({2u, 1u, 0u}));
        g->setBind(true, t.type);
        MesaDrawAction action;
        g->preTraverseAction(&action, m_context.get());
        // Buffer names are recorded per context, hence the lookup by context id. The record exists
        // only after a draw in that context.
        const kyVertexBufferBindInfo* record = g->getVertexBufferInfo()->m_records.find(m_context->getContextID());
        ASSERT_NE(record, nullptr);
        ASSERT_NE(record->m_vertexBuffer, 0u);

        std::vector<unsigned char> expected;
        const auto append = [&](const void* data, size_t size) {
            const unsigned char* bytes = static_cast<const unsigned char*>(data);
            expected.insert(expected.end(), bytes, bytes + size);
        };
        // The blocks follow each other without padding. Edges start at byte 0, unit 0 at 3, unit 1
        // at 27, colours at 51, normals at 99 and coordinates at 135, for 171 bytes in total. A
        // change of order or size in the geometry's packing must be repeated here.
        append(&edges.get(0), 3);
        append(&unit0.get(0), 24);
        append(&unit1.get(0), 24);
        append(&colours.get(0), 48);
        append(&normals.get(0), 36);
        append(&coordinates.get(0), 36);
        std::vector<unsigned char> stored(expected.size());
        bind(0x8892, record->m_vertexBuffer);
        getSubData(0x8892, 0, static_cast<long>(stored.size()), stored.data());
        EXPECT_EQ(stored, expected);
        int usage = 0;
        getParameter(0x8892, 0x8765, &usage);
        EXPECT_EQ(usage, t.usage);
        unsigned int indices[3] = {0, 0, 0};
        bind(0x8893, record->m_indexBuffer);
        getSubData(0x8893, 0, 12, indices);
        EXPECT_EQ(indices[0], 2u);
        EXPECT_EQ(indices[2], 0u);
        // The test has bound buffers directly through the driver, so the context's own note of
        // what is bound may be out of date. It is overwritten before the next round draws.
        m_context->setBoundArrayBuffer(0xFFFFFFFFu);
        m_context->setBoundElementBuffer(0xFFFFFFFFu);
        // Only the releasing type empties the coordinates; the edge array keeps its three entries
        // with all four types.
        EXPECT_EQ(g->getCoordinateArray().getSize(), t.type == KY_VBO_STATIC_RELEASE ? 0u : 3u);
        EXPECT_EQ(g->getEdgeArray().getSize(), 3u);
    }
}

// The first draw fills the buffers and empties the arrays, so the second image can come only from
// the buffers. The reference needs a second geometry, since it reads arrays that g no longer has.
TEST_F(kyGeometryDrawOnMesa, ReleasedArraysStillDrawFromTheirBuffers)
{
    const MesaKindRow& row = kMesaKinds[5];
    kyRefPointer<kyGeometry> kept = mesaGeometry(row);
    const std::vector<unsigned char> reference = drawReference(*kept, row.mode, 3, false);
    kyRefPointer<kyGeometry> g = mesaGeometry(row);
    g->setBind(true, KY_VBO_STATIC_RELEASE);
    MesaDrawAction action;
    clearAndRead([&] { g->preTraverseAction(&action, m_context.get()); });
    EXPECT_EQ(g->getCoordinateArray().getSize(), 0u);
    const std::vector<unsigned char> ours = clearAndRead([&] { g->preTraverseAction(&action, m_context.get()); });
    EXPECT_GT(lit(reference), 4u);
    EXPECT_TRUE(ours == reference);
}

// Eight buffered geometries own a vertex and an index buffer each, 16 names in all, and eight more
// own one display list each. One reset takes ten buffers, leaving 6, and all 8 lists, which are
// fewer than ten; the second reset takes the remaining 6 buffers.
TEST_F(kyGeometryDrawOnMesa, ReleasedNamesAreDeletedTenAFrame)
{
    const auto isBuffer = gl<unsigned char (*)(unsigned int)>("glIsBuffer");
    const auto isList = gl<unsigned char (*)(unsigned int)>("glIsList");
    std::vector<kyRefPointer<kyGeometry>> buffered;
    std::vector<kyRefPointer<kyGeometry>> listed;
    // Copying a geometry pointer clones the geometry: no reallocation.
    buffered.reserve(8);
    listed.reserve(8);
    MesaDrawAction action;
    m_context->resetFrame();
    for (int i = 0; i < 8; ++i) {
        buffered.push_back(mesaGeometry(kMesaKinds[5]));
        // The index array gives each geometry its second buffer name, which the count of 16
        // depends on.
        buffered.back()->setIndexArray(array({0u, 1u, 2u}));
        buffered.back()->setBind(true, KY_VBO_STATIC);
        buffered.back()->preTraverseAction(&action, m_context.get());
        listed.push_back(mesaGeometry(kMesaKinds[5]));
        listed.back()->useDisplayList(true);
        listed.back()->preTraverseAction(&action, m_context.get());
    }
    // The names are copied out now because the records holding them go away with the geometries.
    std::vector<unsigned int> buffers;
    std::vector<unsigned int> lists;
    for (int i = 0; i < 8; ++i) {
        const kyVertexBufferBindInfo* record =
            buffered[i]->getVertexBufferInfo()->m_records.find(m_context->getContextID());
        ASSERT_NE(record, nullptr);
        buffers.push_back(record->m_vertexBuffer);
        buffers.push_back(record->m_indexBuffer);
        lists.push_back(listed[i]->getDisplayListRecords().find(m_context->getContextID())->getListBase());
    }
    // Proves that the names are live first; otherwise the later counts of zero would say nothing
    // about deletion.
    for (const unsigned int name : buffers)
        ASSERT_TRUE(isBuffer(name));
    for (const unsigned int name : lists)
        ASSERT_TRUE(isList(name));
    // Destroying the geometries only queues their names in the context. The driver objects remain
    // until a render action is reset.
    buffered.clear();
    listed.clear();
    EXPECT_EQ(m_context->getBufferStorage()->getSize(), 16u);
    EXPECT_EQ(m_context->getDisplayListStorage()->getSize(), 8u);
    const auto alive = [&](const std::vector<unsigned int>& names, unsigned char (*is)(unsigned int)) {
        unsigned int count = 0;
        for (const unsigned int name : names)
            count += is(name) ? 1 : 0;
        return count;
    };
    kyRenderAction render;
    render.reset(m_context.get(), true);
    EXPECT_EQ(alive(buffers, isBuffer), 6u);
    EXPECT_EQ(alive(lists, isList), 0u);
    render.reset(m_context.get(), true);
    EXPECT_EQ(alive(buffers, isBuffer), 0u);
}

// Two threads draw the same 24 geometries, each in a context of its own. No pixels are compared:
// the test checks that both threads get through all draws and that buffered geometries keep
// separate records per context.
TEST_F(kyGeometryDrawOnMesa, TwoRenderThreadsDrawSharedGeometryInTheirOwnContexts)
{
    // Shared geometry: half from buffer objects, half from client arrays.
    std::vector<kyRefPointer<kyGeometry>> shared;
    shared.reserve(24);
    for (int i = 0; i < 24; ++i) {
        // Cycles through Tris, Quads and TriStrips; the odd indices, twelve of them, use buffer
        // objects.
        shared.push_back(mesaGeometry(kMesaKinds[5 + i % 3]));
        if (i % 2)
            shared.back()->setBind(true, KY_VBO_STATIC);
    }
    // The test's thread gives up its context while the workers run and takes it back after the
    // joins, since TearDown still makes driver calls.
    kyTestSupport::HeadlessGL::instance().release();
    // Both threads update these counters, so they are atomic. Failures are counted here and
    // asserted on the test's own thread.
    std::atomic<int> drawn{0};
    std::atomic<int> failed{0};
    // Captures the geometries and counters by reference, so both threads must be joined before
    // this scope ends.
    const auto render = [&] {
        kyRefPointer<kyContext> context = new kyContext();
        kyRefPointer<kyActiveRenderContext_EGL> factory(new kyActiveRenderContext_EGL);
        kyRefPointer<kyGraphicsFormat> format(new kyGraphicsFormat);
        format->setRGBBits(8, 8, 8);
        format->setAlphaBits(8);
        format->setDepthBits(24);
        // The last two arguments carry the number 16 inside a pointer type; they are not addresses
        // and must not be dereferenced.
        kyRefPointer<kyActiveRenderContext> platform(
            factory->create(context.get(), format.get(), nullptr, nullptr, nullptr,
                            reinterpret_cast<void*>(std::uintptr_t(kMesaSize)),
                            reinterpret_cast<void*>(std::uintptr_t(kMesaSize))));
        if (!platform.valid() || !platform->pushCurrentContext(context.get())) {
            ++failed;
            return;
        }
        MesaDrawAction action;
        for (int frame = 0; frame < 4; ++frame) {
            context->resetFrame();
            // Taken by reference because copying the pointer would clone the geometry, and the
            // threads would no longer share it.
            for (auto& g : shared) {
                g->preTraverseAction(&action, context.get());
                ++drawn;
            }
        }
        // Waits for the queued drawing to complete while this thread's context is still current.
        kyGraphicsAbstractionLayer::imp_kyFinish();
        platform->popCurrentContext();
    };
    std::thread first(render);
    std::thread second(render);
    first.join();
    second.join();
    ASSERT_TRUE(kyTestSupport::HeadlessGL::instance().makeCurrent());
    EXPECT_EQ(failed.load(), 0);
    // Two threads, four frames and 24 geometries make 192 draws; a thread that failed to get its
    // context would leave the count short.
    EXPECT_EQ(drawn.load(), 2 * 4 * 24);
    // Odd indices are the buffered ones. Each needs at least two records, one for each thread's
    // context.
    for (int i = 1; i < 24; i += 2)
        EXPECT_GE(shared[i]->getVertexBufferInfo()->m_records.getSize(), 2u);
}

} // namespace
