/*
 * Draws a node's bounding sphere and its info text straight through the graphics layer, as
 * overlays in the node's own frame. Both entry points first select light state 0 and the context's
 * current transform, then place their vertices from the node's boundary centre and radius. Because
 * they bypass the usual state activation, they note several of the changed settings in the
 * context, and the text overlay ends by invalidating the active state. The helpers emit plain line
 * vertices and rely on the colour and width set by their caller.
 */
#include "kyDebugDraw.h"

#include "kyContext.h"
#include "kyEnvironment.h"
#include "kyFont.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyLod.h"
#include "kyNode.h"
#include "kyRandom.h"
#include "kyState.h"
#include "kyTransform.h"

#include "implementation/kyLightConstants.h"
#include "implementation/kyRenderConstants.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <mutex>

namespace {

using kyDebugDrawGAL = kyGraphicsAbstractionLayer;

constexpr unsigned int kDebugDrawLines = 0x0001;
constexpr unsigned int kDebugDrawLineLoop = 0x0002;
constexpr unsigned int kDebugDrawColours = 67;
// Radians between circle vertices, a fortieth of a full turn: 40 x 0.15707964 is about 6.2831855.
constexpr float kDebugDrawStep = 0.15707964f;
constexpr float kDebugDrawTwoPi = 6.2831855f;

/// The 67 sphere colours, made from the random generator once per process;
/// every component lies in [0.1, 1.0].
const std::array<kyVec3_<float>, kDebugDrawColours>& debugDrawColours()
{
    static std::array<kyVec3_<float>, kDebugDrawColours> table;
    static std::once_flag filled;
    // The first caller fills the table and concurrent callers wait for it, so no thread reads
    // half-made colours. The fill takes 201 values from the shared generator.
    std::call_once(filled, [] {
        for (kyVec3_<float>& colour : table) {
            const float r1 = static_cast<float>(kyRandom());
            const float r2 = static_cast<float>(kyRandom());
            const float r3 = static_cast<float>(kyRandom());
            // Named locals fix the order of the draws, which constructor arguments would leave
            // unspecified; the first draw becomes the third component. A draw of 0 maps to 0.1,
            // which keeps the colours off black.
            colour = kyVec3_<float>(0.9f * r3 + 0.1f, 0.9f * r2 + 0.1f, 0.9f * r1 + 0.1f);
        }
    });
    return table;
}

void debugDrawVertex(float x, float y, float z)
{
    kyDebugDrawGAL::imp_kyVertex3f(x, y, z);
}

/// The three axis segments through c of half length h, as one line set.
void debugDrawAxes(const kyVec3_<float>& c, float h)
{
    kyDebugDrawGAL::imp_kyBegin(kDebugDrawLines);
    debugDrawVertex(c.x - h, c.y, c.z);
    debugDrawVertex(c.x + h, c.y, c.z);
    debugDrawVertex(c.x, c.y - h, c.z);
    debugDrawVertex(c.x, c.y + h, c.z);
    debugDrawVertex(c.x, c.y, c.z - h);
    debugDrawVertex(c.x, c.y, c.z + h);
    kyDebugDrawGAL::imp_kyEnd();
}

/// The octahedron of radius r around c: top and bottom joined to the four
/// points of the square in the xy plane, and the square itself.
void debugDrawOctahedron(const kyVec3_<float>& c, float r)
{
    const kyVec3_<float> square[4] = {kyVec3_<float>(c.x + r, c.y, c.z), kyVec3_<float>(c.x - r, c.y, c.z),
                                      kyVec3_<float>(c.x, c.y + r, c.z), kyVec3_<float>(c.x, c.y - r, c.z)};
    kyDebugDrawGAL::imp_kyBegin(kDebugDrawLines);
    // Eight edges, from the top and then the bottom point to each corner of the square; the loop
    // after it adds the square's four sides, which makes the octahedron's 12 edges.
    for (const float z : {c.z + r, c.z - r}) {
        for (const kyVec3_<float>& p : square) {
            debugDrawVertex(c.x, c.y, z);
            debugDrawVertex(p.x, p.y, p.z);
        }
    }
    // (0, -r) to (-r, 0), (0, -r) to (r, 0), (0, r) to (-r, 0), (0, r) to (r, 0).
    for (const float y : {c.y - r, c.y + r}) {
        for (const float x : {c.x - r, c.x + r}) {
            debugDrawVertex(c.x, y, c.z);
            debugDrawVertex(x, c.y, c.z);
        }
    }
    kyDebugDrawGAL::imp_kyEnd();
}

} // namespace

void kyDrawBoundingSphere(kyNode* node, kyContext* context)
{
    if (!node || !context)
        return;
    const std::array<kyVec3_<float>, kDebugDrawColours>& table = debugDrawColours();
    kyEnvironment::activateLightStateIndex(context, 0);
    kyTransform::activateIndex(context, static_cast<unsigned int>(context->getTransformIndex()));
    const kyVec3_<float> c = node->getBoundaryCenter();
    const float r = node->getBoundaryRadius();

    // The low 32 bits of the address are enough to pick a colour: 0x1000 is 4096, and 4096 mod 67
    // is 9. As 67 is odd, the power-of-two alignment of addresses does not confine nodes to a few
    // entries.
    const auto address = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(node));
    const kyVec3_<float>& colour = table[address % kDebugDrawColours];
    kyDebugDrawGAL::imp_kyColor4f(colour.x, colour.y, colour.z, 1.0f);
    kyDebugDrawGAL::imp_kyLineWidth(2.0f);
    // Keeps the context's record in step with the width just sent directly.
    context->setLineWidth(2.0f);

    // One circle per coordinate plane: xy, then yz, then xz. The line loop joins the last vertex
    // to the first, so the start point is not repeated.
    for (int loop = 0; loop < 3; ++loop) {
        kyDebugDrawGAL::imp_kyBegin(kDebugDrawLineLoop);
        for (float a = 0.0f; a < kDebugDrawTwoPi; a += kDebugDrawStep) {
            const float s = r * std::sin(a);
            const float k = r * std::cos(a);
            if (loop == 0)
                debugDrawVertex(c.x + k, c.y + s, c.z);
            else if (loop == 1)
                debugDrawVertex(c.x, c.y + s, c.z + k);
            else
                debugDrawVertex(c.x + s, c.y, c.z + k);
        }
        kyDebugDrawGAL::imp_kyEnd();
    }
    debugDrawAxes(c, r * 0.5f);

    // The transform test comes first, so a node that passes it never reaches the level-of-detail
    // branch. The octahedron keeps the table colour; only the level-of-detail axes switch to red.
    if (node->isOfType(kyTransform::getClassType())) {
        debugDrawOctahedron(c, r);
    } else if (node->isOfType(kyLod::getClassType())) {
        const kyLod* lod = static_cast<const kyLod*>(node);
        kyDebugDrawGAL::imp_kyColor4f(1.0f, 0.0f, 0.0f, 1.0f);
        debugDrawAxes(lod->getUseBoundaryCenter() ? c : lod->getCenter(), r / 5.0f);
    }
}

void kyDrawNodeInfo(kyNode* node, kyContext* context)
{
    if (!node || !context)
        return;
    const kyString text = node->nodeInfo();
    // Leaves before any graphics state is touched, so a node without text costs no invalidation.
    if (text.isEmpty())
        return;
    kyEnvironment::activateLightStateIndex(context, 0);
    if (!context->getBlendEnabled()) {
        kyDebugDrawGAL::imp_kyEnable(KY_GL_BLEND);
        context->setBlendEnabled(1);
        kyDebugDrawGAL::imp_kyDepthFunc(KY_GL_LEQUAL);
        kyState::setCurrentDepthFunc(context, KY_GL_LEQUAL);
    }
    kyDebugDrawGAL::imp_kyBlendFunc(KY_GL_SRC_ALPHA, KY_GL_ONE_MINUS_SRC_ALPHA);
    kyDebugDrawGAL::imp_kyEnable(KY_GL_ALPHA_TEST);
    context->setAlphaTestEnabled(1);
    // Drops fragments with zero alpha, so the empty parts of a blended shape do not write depth.
    kyDebugDrawGAL::imp_kyAlphaFunc(KY_GL_GREATER, 0.0f);
    kyDebugDrawGAL::imp_kyPolygonMode(KY_GL_FRONT_AND_BACK, KY_GL_FILL);
    kyDebugDrawGAL::imp_kyDisable(KY_GL_CULL_FACE);
    kyTransform::activateIndex(context, static_cast<unsigned int>(context->getTransformIndex()));

    // Starts at 1 because text without a line break is still one line; "a\nb" counts 2.
    unsigned int lines = 1;
    const char* bytes = text.getString();
    for (const char* p = bytes; *p; ++p)
        lines += *p == '\n' ? 1u : 0u;
    const float n = static_cast<float>(lines);
    const kyVec3_<float> c = node->getBoundaryCenter();
    const float r = node->getBoundaryRadius();
    // With r = 110 and n = 2, s is 110 / 110 = 1 and d is 10 + 77.78 = 87.78. Since s x n is r /
    // 55 for any n, d stays about 0.8 r however many lines there are.
    const float s = r / (n * 55.0f);
    const float d = 5.0f * s * n + r * 0.70710677f;

    kyDebugDrawGAL::imp_kyColor4f(1.0f, 1.0f, 1.0f, 0.3f);
    kyDebugDrawGAL::imp_kyBegin(kDebugDrawLines);
    debugDrawVertex(c.x, c.y, c.z);
    // The leader stops 11 text units below the text's anchor; in the example above it ends 76.78
    // above the centre.
    debugDrawVertex(c.x + d, c.y + d - 11.0f * s, c.z);
    kyDebugDrawGAL::imp_kyEnd();
    kyFont::displayDefaultText(context, bytes, kyVec3_<float>(c.x + d, c.y + d, c.z), s);
    // Blending, alpha test, culling and polygon mode were set here: the next
    // state activation sends its own again.
    kyState::invalidateActiveState(context);
}
