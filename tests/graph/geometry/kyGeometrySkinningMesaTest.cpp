/*
 * Draws a weighted tube through the engine's traversal and requires the pixels read back to equal
 * a reference image exactly. The reference blends the same points on the CPU with the bones'
 * current matrices and sends them in immediate mode, so both images come from the same GL context
 * and state. One test repeats this over three drawing setups and three bend angles on the
 * fixture's context. The other shares one tube between two scenes drawn at once by two threads,
 * each with its own GL context.
 */
#include "kyActiveRenderContext_EGL.h"
#include "kyContext.h"
#include "kyCoordinateInterpolator.h"
#include "kyGeometry.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyGraphicsEngine.h"
#include "kyGraphicsFormat.h"
#include "kyRefIdStorage.h"
#include "kyRenderAction.h"
#include "kyTransform.h"
#include "kyTransformBase.h"
#include "kyTraverseAction.h"
#include "kyVertexBufferInfo.h"

#include "kyMesaGraphicsEngine.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

// The size of the tests' headless surface.
constexpr int kSkinMesaSize = 16;

/// Keeps the transform stack and draws at once (no render stages), so the
/// geometry draws in the coordinates of the viewport.
class SkinMesaAction : public kyTraverseAction
{
public:
    bool isTransformTraverser() override { return true; }
    bool isRenderTraverser() override { return true; }
    bool isIntersectorTraverser() override { return false; }
};

/// A tube along x from -0.8 to 0.8 (radius 0.25, eight sides, seven rings):
/// rings left of the middle follow bone 1, right of it bone 2, the middle
/// ring half each.
kyGeometry* skinMesaTube()
{
    constexpr unsigned int rings = 7;
    constexpr unsigned int sides = 8;
    kyArray<kyVec3> points(rings * sides);
    kyArray<kyWeight> weights(rings * sides);
    for (unsigned int r = 0; r < rings; ++r)
        for (unsigned int s = 0; s < sides; ++s) {
            // Dividing the float by sides keeps the fraction: s = 2 gives a of about 1.571, so
            // that point has y near 0 and z near 0.25.
            const float a = 6.2831853f * static_cast<float>(s) / sides;
            points[r * sides + s] =
                kyVec3(-0.8f + 1.6f * static_cast<float>(r) / (rings - 1), 0.25f * std::cos(a), 0.25f * std::sin(a));
            kyArray<kyWeightValue>& values = weights[r * sides + s].getValues();
            // Integer division puts the middle at ring 3, where x is 0: rings 0 to 2 take bone 1
            // and rings 4 to 6 take bone 2. The indices 1 and 2 must match the base IDs set in
            // SkinMesaScene.
            if (r < rings / 2) {
                values.setSize(1);
                values[0] = kyWeightValue(1.0f, 1);
            } else if (r > rings / 2) {
                values.setSize(1);
                values[0] = kyWeightValue(1.0f, 2);
            } else {
                values.setSize(2);
                values[0] = kyWeightValue(0.5f, 1);
                values[1] = kyWeightValue(0.5f, 2);
            }
        }
    // Six gaps between rings, eight quads in each and two triangles per quad make 6 * 6 * 8 = 288
    // indices; the loops below fill exactly that many.
    kyArray<unsigned int> indices(6 * (rings - 1) * sides);
    unsigned int k = 0;
    for (unsigned int r = 0; r + 1 < rings; ++r)
        for (unsigned int s = 0; s < sides; ++s) {
            // The modulo closes the tube: for r = 0 and s = 7, a is 7 and b wraps to 0, giving the
            // triangles 7, 0, 8 and 7, 8, 15.
            const unsigned int a = r * sides + s, b = r * sides + (s + 1) % sides;
            for (unsigned int i : {a, b, b + sides, a, b + sides, a + sides})
                indices[k++] = i;
        }
    kyGeometry* tube = new kyGeometry("tube");
    tube->setGeoPrimType(KY_PRIM_TRIS);
    tube->setCoordinateArray(points);
    tube->setIndexArray(indices);
    tube->setWeightArray(weights);
    return tube;
}

/// The blend the test computes: each vertex through the bones' matrices by
/// its weights (all weights here sum to 1).
std::vector<kyVec3> skinMesaBlend(const kyGeometry& tube, const kyMatrix4& bone1, const kyMatrix4& bone2)
{
    std::vector<kyVec3> blended;
    for (unsigned int v = 0; v < tube.getCoordinateArray().getSize(); ++v) {
        const kyVec3& p = tube.getCoordinateArray().get(v);
        const kyArray<kyWeightValue>& values = tube.getWeightArray().get(v).getValues();
        kyVec3 acc;
        // Index 1 selects bone1 and every other index falls to bone2, so weights may use only 1
        // and 2. A point p of the middle ring becomes half of bone1 * p plus half of bone2 * p.
        for (unsigned int j = 0; j < values.getSize(); ++j)
            acc += (values.get(j).getIndex() == 1 ? bone1 : bone2) * p * values.get(j).getWeight();
        blended.push_back(acc);
    }
    return blended;
}

// Fixture that puts GL into a known state and gives each test a fresh kyContext, then empties that
// context again before the base class tears down.
class kyGeometrySkinningOnMesa : public kyTestSupport::MesaEngineTest
{
protected:
    void SetUp() override
    {
        kyTestSupport::MesaEngineTest::SetUp();
        // A skipped or failed base setup returns before m_ready is set, which keeps TearDown from
        // making GL calls or touching a null m_context.
        if (IsSkipped() || HasFatalFailure())
            return;
        m_ready = true;
        plainState();
        m_context = new kyContext();
    }
    void TearDown() override
    {
        if (m_ready) {
            kyRenderAction render;
            // Repeats the reset until both storages report empty. This has to come before
            // m_context is cleared, because the storages are reached through it.
            while (!m_context->getBufferStorage()->isEmpty() || !m_context->getDisplayListStorage()->isEmpty())
                render.reset(m_context.get(), true);
            m_context = nullptr;
            // Client state and buffer bindings belong to the GL context, so they would otherwise
            // carry over into whatever uses that context next.
            gl<void (*)(unsigned int)>("glDisableClientState")(0x8074);
            gl<void (*)(unsigned int, unsigned int)>("glBindBuffer")(0x8892, 0);
            gl<void (*)(unsigned int, unsigned int)>("glBindBuffer")(0x8893, 0);
        }
        kyTestSupport::MesaEngineTest::TearDown();
    }

    /// Identity matrices, no lighting, texturing, depth or culling, the
    /// viewport of the test.
    static void plainState()
    {
        const auto disable = gl<void (*)(unsigned int)>("glDisable");
        for (unsigned int cap : {0x0B71u, 0x0B50u, 0x0DE1u, 0x0BE2u, 0x0B44u, 0x0BC0u, 0x0B90u, 0x0C11u})
            disable(cap);
        for (unsigned int mode : {0x1701u, 0x1700u}) {
            gl<void (*)(unsigned int)>("glMatrixMode")(mode);
            gl<void (*)()>("glLoadIdentity")();
        }
        gl<void (*)(int, int, int, int)>("glViewport")(0, 0, kSkinMesaSize, kSkinMesaSize);
        gl<void (*)(unsigned int, unsigned int)>("glPolygonMode")(0x0408, 0x1B02);
        gl<void (*)(float, float, float, float)>("glColor4f")(1, 1, 1, 1);
    }

    // Clears, runs draw, and returns the surface as four bytes per pixel, 16 * 16 * 4 = 1024 in
    // all. Reference and engine images both pass through here, so they differ only in what draw
    // does. A GL context must be current on the calling thread.
    template <class Draw>
    static std::vector<unsigned char> clearAndRead(const Draw& draw)
    {
        gl<void (*)(float, float, float, float)>("glClearColor")(0, 0, 0, 1);
        gl<void (*)(unsigned int)>("glClear")(0x4100);
        draw();
        std::vector<unsigned char> pixels(kSkinMesaSize * kSkinMesaSize * 4);
        gl<void (*)()>("glFinish")();
        gl<void (*)(int, int, int, int, unsigned int, unsigned int, void*)>("glReadPixels")(
            0, 0, kSkinMesaSize, kSkinMesaSize, 0x1908, 0x1401, pixels.data());
        return pixels;
    }

    /// The triangles of tube over the given positions, in immediate mode.
    static std::vector<unsigned char> drawReference(const kyGeometry& tube, const std::vector<kyVec3>& positions)
    {
        return clearAndRead([&] {
            // Sets the colour again because an engine traversal may have run since plainState.
            gl<void (*)(float, float, float, float)>("glColor4f")(1, 1, 1, 1);
            gl<void (*)(unsigned int)>("glBegin")(0x0004);
            // Expects positions to hold one entry per tube vertex, in vertex order. The address of
            // x stands for three consecutive floats.
            for (unsigned int i = 0; i < tube.getIndexArray().getSize(); ++i)
                gl<void (*)(const float*)>("glVertex3fv")(&positions[tube.getIndexArray().get(i)].x);
            gl<void (*)()>("glEnd")();
        });
    }

    // Counts pixels with a nonzero first byte, stepping four bytes at a time. White drawing over a
    // black clear makes that byte enough to tell drawn from empty.
    static unsigned int lit(const std::vector<unsigned char>& pixels)
    {
        unsigned int count = 0;
        for (size_t i = 0; i < pixels.size(); i += 4)
            count += pixels[i] ? 1 : 0;
        return count;
    }

    // True only once SetUp has got past the base class's checks; TearDown relies on it.
    bool m_ready = false;
    kyRefPointer<kyContext> m_context;
};

/// A block of two bones (bone 1 still, bone 2 turning) with the tube after them.
struct SkinMesaScene
{
    // Both bones are added ahead of the tube so that a traversal in child order meets them before
    // it draws the geometry they deform.
    SkinMesaScene(kyGeometry* tube)
    {
        root = new kyTransformBase;
        root->setNumberOfBases(2);
        still = new kyTransform;
        still->setBaseID(1);
        turning = new kyTransform;
        turning->setBaseID(2);
        root->addNode(still);
        root->addNode(turning);
        root->addNode(tube);
    }
    kyRefPointer<kyTransformBase> root;
    // Plain pointers into the tree under root, to be used only while the scene exists.
    kyTransform* still;
    kyTransform* turning;
};

// SKIN_BUFFERS binds the tube to buffers, SKIN_LIST turns its display list on, and SKIN_CLIENT
// asks for neither.
enum SkinMesaPath { SKIN_CLIENT, SKIN_BUFFERS, SKIN_LIST };

// Each path gets a new tube and scene, and the same tube is then bent in steps, so buffers or
// lists built for one angle must be refreshed for the next. The expected image is recomputed from
// the scene's own matrices at every angle.
TEST_F(kyGeometrySkinningOnMesa, ABentTubeDrawsWhereTheBlendSays)
{
    for (const SkinMesaPath path : {SKIN_CLIENT, SKIN_BUFFERS, SKIN_LIST}) {
        SCOPED_TRACE(static_cast<int>(path));
        kyGeometry* tube = skinMesaTube();
        SkinMesaScene scene(tube);
        if (path == SKIN_BUFFERS)
            tube->setBind(true, KY_VBO_STATIC);
        tube->useDisplayList(path == SKIN_LIST);
        SkinMesaAction action;
        std::vector<unsigned char> straight;
        // Zero must stay first, since the later angles are compared with the image stored in
        // straight.
        for (const float angle : {0.0f, 40.0f, 80.0f}) {
            SCOPED_TRACE(angle);
            scene.turning->setHPR(angle, 0, angle * 0.25f);
            const std::vector<unsigned char> expected =
                drawReference(*tube, skinMesaBlend(*tube, scene.still->getTransform(), scene.turning->getTransform()));
            std::vector<unsigned char> ours;
            // The first frame after a move builds buffers and lists; the second draws from them.
            for (int frame = 0; frame < 2; ++frame) {
                m_context->resetFrame();
                ours = clearAndRead([&] {
                    m_context->resetTraversalIndex(&action);
                    action.traverse(scene.root.get(), m_context.get());
                });
            }
            // Guards against two blank images counting as a match.
            EXPECT_GT(lit(expected), 20u);
            EXPECT_TRUE(ours == expected) << "lit " << lit(ours) << " against " << lit(expected);
            // The bend shows: every turned frame differs from the straight one.
            if (angle == 0.0f)
                straight = ours;
            else
                EXPECT_FALSE(ours == straight);
            // The tube was bound with KY_VBO_STATIC, yet its vertex buffer is expected to report
            // dynamic usage, as skinning rewrites the positions whenever a bone moves.
            if (path == SKIN_BUFFERS) {
                const kyVertexBufferBindInfo* record =
                    tube->getVertexBufferInfo()->m_records.find(m_context->getContextID());
                ASSERT_NE(record, nullptr);
                ASSERT_NE(record->m_vertexBuffer, 0u);
                int usage = 0;
                gl<void (*)(unsigned int, unsigned int)>("glBindBuffer")(0x8892, record->m_vertexBuffer);
                gl<void (*)(unsigned int, unsigned int, int*)>("glGetBufferParameteriv")(0x8892, 0x8765, &usage);
                gl<void (*)(unsigned int, unsigned int)>("glBindBuffer")(0x8892, 0);
                // The raw glBindBuffer calls bypass kyContext, so its record of the bound array
                // buffer is set to match the actual binding.
                m_context->setBoundArrayBuffer(0);
                EXPECT_EQ(usage, 0x88E8); // GL_DYNAMIC_DRAW
            }
        }
    }
}

// The same tube hangs under two scenes bent by 60 and -60 degrees. If one thread drew with
// positions skinned for the other, its image would bend the wrong way and miss its reference.
TEST_F(kyGeometrySkinningOnMesa, TwoRenderThreadsUnderTwoPathsEachDrawTheirOwnShape)
{
    kyRefPointer<kyGeometry> tube(skinMesaTube());
    SkinMesaScene left(tube.get());
    SkinMesaScene right(tube.get());
    left.turning->setHPR(60, 0, 0);
    right.turning->setHPR(-60, 0, 0);
    // The main thread gives up its GL context while the workers run and takes it back after the
    // joins, because TearDown makes GL calls.
    kyTestSupport::HeadlessGL::instance().release();
    // Both workers update these counters, and the main thread checks them after joining. Each
    // thread adds at most 1 to failed and at most 6 to wrong, one per frame.
    std::atomic<int> failed{0};
    std::atomic<int> wrong{0};
    const auto render = [&](SkinMesaScene* scene) {
        kyRefPointer<kyContext> context = new kyContext();
        kyRefPointer<kyActiveRenderContext_EGL> factory(new kyActiveRenderContext_EGL);
        kyRefPointer<kyGraphicsFormat> format(new kyGraphicsFormat);
        format->setRGBBits(8, 8, 8);
        format->setAlphaBits(8);
        // The surface's width and height travel in pointer-typed parameters, hence the casts from
        // integer to pointer.
        kyRefPointer<kyActiveRenderContext> platform(
            factory->create(context.get(), format.get(), nullptr, nullptr, nullptr,
                            reinterpret_cast<void*>(std::uintptr_t(kSkinMesaSize)),
                            reinterpret_cast<void*>(std::uintptr_t(kSkinMesaSize))));
        if (!platform.valid() || !platform->pushCurrentContext(context.get())) {
            ++failed;
            return;
        }
        // GL state belongs to a context, so what SetUp did on the main one does not reach this new
        // one. It must follow pushCurrentContext.
        plainState();
        const std::vector<unsigned char> expected = drawReference(
            *tube, skinMesaBlend(*tube, scene->still->getTransform(), scene->turning->getTransform()));
        SkinMesaAction action;
        // Several frames per thread give the two traversals room to overlap, and repeat the check
        // on frames that may reuse earlier results.
        for (int frame = 0; frame < 6; ++frame) {
            context->resetFrame();
            const std::vector<unsigned char> ours = clearAndRead([&] {
                context->resetTraversalIndex(&action);
                action.traverse(scene->root.get(), context.get());
            });
            if (ours != expected || lit(expected) < 20)
                ++wrong;
        }
        platform->popCurrentContext();
    };
    std::thread first(render, &left);
    std::thread second(render, &right);
    // Joining comes before the locals captured by reference go out of scope and before the
    // counters are read.
    first.join();
    second.join();
    ASSERT_TRUE(kyTestSupport::HeadlessGL::instance().makeCurrent());
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
