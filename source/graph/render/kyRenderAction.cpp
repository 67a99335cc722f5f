/*
 * Draws a node tree in two phases. The traversal pushes states, culls against the camera and
 * either runs a node's hooks at once or records the node, with the context's current indices, in
 * the list of its stage. Then the stages are drawn in ascending order, and each record's indices
 * are activated again before its node's hooks run. Both phases share the context, whose stage
 * lists reset must empty before a new traversal. The last functions rework recorded stages for
 * compiled use: they rebase matrices, count node references and merge geometry.
 */
#include "kyRenderAction.h"

#include "kyCamera.h"
#include "kyContext.h"
#include "kyDebugDraw.h"
#include "kyEnvironment.h"
#include "kyGFXProgramManager.h"
#include "kyGeometry.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyGraphicsEngine.h"
#include "kyGroup.h"
#include "kyNode.h"
#include "kyPerformanceSection.h"
#include "kyRefIdStorage.h"
#include "kyRenderStageList.h"
#include "kyState.h"
#include "kyStateAttribute.h"
#include "kyTime.h"
#include "kyTransform.h"
#include "kyTransformBase.h"
#include "implementation/kyRenderConstants.h"

#include <cmath>
#include <cstdint>

KY_DEFINE_TYPE(kyRenderAction, kyTraverseAction);

namespace {
/// Debug modes of a state that draw the bounding sphere and the node info.
constexpr unsigned int kyRenderActionDebugSpheres = 0x2;
constexpr unsigned int kyRenderActionDebugNodeInfo = 0x8;

/// Names of one kind deleted per frame at most.
constexpr unsigned int kyRenderActionDeletesPerFrame = 10;

/// x * |x|: the square with the sign of x.
double kyRenderActionSignedSquare(double x)
{
    // -3 gives -9 and 3 gives 9, so a negative offset lowers a sort key built from squared
    // distances and a positive one raises it.
    return x < 0.0 ? -x * x : x * x;
}

using kyRenderActionGAL = kyGraphicsAbstractionLayer;

/// Enable or Disable of one capability.
void kyRenderActionSwitch(kyEnum cap, unsigned char on)
{
    if (on)
        kyRenderActionGAL::imp_kyEnable(cap);
    else
        kyRenderActionGAL::imp_kyDisable(cap);
}

// GL and the context's copy change together, because executeRenderStages saves and restores the
// mask from that copy.
void kyRenderActionDepthMask(kyContext* context, unsigned char on)
{
    kyRenderActionGAL::imp_kyDepthMask(on);
    context->setDepthMaskEnabled(on);
}

// The copy kept here is also what reset sends to GL at the start of a traversal.
void kyRenderActionDepthTest(kyContext* context, unsigned char on)
{
    kyRenderActionSwitch(KY_GL_DEPTH_TEST, on);
    context->setDepthTestEnabled(on);
}

void kyRenderActionBlend(kyContext* context, unsigned char on)
{
    kyRenderActionSwitch(KY_GL_BLEND, on);
    context->setBlendEnabled(on);
}

void kyRenderActionAlphaTest(kyContext* context, unsigned char on)
{
    kyRenderActionSwitch(KY_GL_ALPHA_TEST, on);
    context->setAlphaTestEnabled(on);
}

/// ColorMask with the context's colour mask.
void kyRenderActionMask(kyContext* context)
{
    kyRenderActionGAL::imp_kyColorMask(context->getColorMask(0), context->getColorMask(1), context->getColorMask(2),
                           context->getColorMask(3));
}

/// DepthFunc with the context's current depth function.
void kyRenderActionFunc(kyContext* context)
{
    kyRenderActionGAL::imp_kyDepthFunc(kyState::getCurrentDepthFunc(context));
}

/// Blending and alpha test on, blending by source alpha.
void kyRenderActionBlendAndAlphaOn(kyContext* context)
{
    kyRenderActionBlend(context, 1);
    kyRenderActionGAL::imp_kyBlendFunc(KY_GL_SRC_ALPHA, KY_GL_ONE_MINUS_SRC_ALPHA);
    kyRenderActionAlphaTest(context, 1);
}

// renderStage reads the parity for KY_ACTION_STAGE_DEFAULT and walks that list in reverse while it
// is set. An even number of toggles, as in the two-pass and four-pass stages, leaves it as it was.
void kyRenderActionToggle(kyContext* context)
{
    context->setPassParity(context->getPassParity() ? 0 : 1);
}

/// Starts half-alpha pass 1, 2 or 3: a new frame count and pass marker, and
/// the programs unbound, so that the next record binds them again and their
/// built-in uniforms ("ky_HalfAlphaStage" among them) are sent for this pass
/// even when every pass draws the same state.
void kyRenderActionHalfAlphaPass(kyContext* context, unsigned char pass)
{
    context->setFrameCounter(context->getFrameCounter() + 1);
    context->setHalfAlphaPass(pass);
    kyStateAttribute::deactivatePrograms(context);
}

/// Deletes up to 10 names of storage, the newest first, with remove (n,
/// names) called once for them all.
template <class Remove>
void kyRenderActionDeleteSome(kyRefIdStorage* storage, Remove remove)
{
    if (!storage)
        return;
    unsigned int names[kyRenderActionDeletesPerFrame];
    unsigned int count = 0;
    // The loop ends at ten names or when the storage has no more. With 23 names waiting, three
    // calls delete 10, 10 and 3, which spreads the cost over several frames.
    while (count < kyRenderActionDeletesPerFrame && storage->getID(names[count]))
        ++count;
    if (count)
        remove(static_cast<int>(count), names);
}

/// The record addNodeToRenderStage makes of node: the context's current
/// indices of state, transforms, lights, clip planes and fog.
kyRenderStageRecord kyRenderActionCurrentRecord(kyContext* context, kyNode* node)
{
    // The indices are copied, not the state itself, so the traversal may go on changing the
    // context; node may be null when the record serves only to activate state.
    kyRenderStageRecord record{};
    record.m_node = node;
    record.m_stateIndex = kyStateAttribute::getCurrentStateAttributeIndex(context);
    record.m_transformIndex = static_cast<unsigned int>(context->getTransformIndex());
    record.m_transformPathValue = context->getTransforms().m_pathValue;
    record.m_transformBaseIndex = static_cast<unsigned int>(context->getTransformBaseIndex());
    record.m_lightStateIndex = static_cast<unsigned int>(context->getLightStateIndex());
    record.m_clipStateIndex = static_cast<unsigned int>(context->getClipStateIndex());
    record.m_fogStateIndex = static_cast<unsigned int>(context->getFogStateIndex());
    return record;
}

/// Sends what record holds: the state (its programs when it changed), the
/// lights, fog and clip planes, the transform and the transform bases.
void kyRenderActionActivateRecord(kyContext* context, const kyRenderStageRecord& record)
{
    // The result tells whether the state set differs from the one sent last; it is kept because
    // the programs are bound only after lights, fog, clip planes and transforms are in place.
    const bool changed = kyStateAttribute::activateIndex(context, record.m_stateIndex);
    kyEnvironment::activateLightStateIndex(context, record.m_lightStateIndex);
    kyEnvironment::activateFogStateIndex(context, record.m_fogStateIndex);
    kyEnvironment::activateClipStateIndex(context, record.m_clipStateIndex);
    kyTransform::activateIndex(context, record.m_transformIndex);
    kyTransformBase::activateIndex(context, record.m_transformBaseIndex);
    // Programs unbound since the set was sent (a new half-alpha pass) are
    // bound again even when the set itself is unchanged.
    if ((changed || !context->getProgramsActive()) && context->getCurrentStateAttribute())
        context->getCurrentStateAttribute()->activatePrograms(context);
    context->getTransforms().m_pathValue = record.m_transformPathValue;
}
} // namespace

kyReference* kyRenderAction::clone() const
{
    return new kyRenderAction(*this);
}

void kyRenderAction::initTraversal(kyContext*) {}

// The "_cull" section opened here is closed by finishTraversal, which then draws what the
// traversal recorded.
void kyRenderAction::render(kyNode* node, kyContext* context, bool resetBuffers)
{
    kyEnterPerformanceSection("_cull");
    reset(context, resetBuffers);
    traverse(node, context);
    finishTraversal(context, resetBuffers);
}

// Traverses the children directly, so the group's own state and hooks take no part.
void kyRenderAction::renderGroup(kyGroup* group, kyContext* context, bool resetBuffers)
{
    kyEnterPerformanceSection("_cull");
    reset(context, resetBuffers);
    context->setCurrentRenderStage(-1);
    const unsigned int count = group->getNumberOfNodes();
    const double step = count ? 1.0 / count : 1.0;
    context->setSelectionPathStep(step);
    for (unsigned int i = 0; i < count; ++i) {
        // Each child gets its own selection path value: four children give a step of 0.25 and the
        // values 0, 0.25, 0.5 and 0.75. A null child is skipped but keeps its slot.
        context->setSelectionPathValue(i * step);
        if (kyNode* child = group->getNode(i))
            traverse(child, context);
    }
    finishTraversal(context, resetBuffers);
}

void kyRenderAction::finishTraversal(kyContext* context, bool resetBuffers)
{
    kyLeavePerformanceSection();
    // Taken before the stages are drawn, so drawing is not counted. If 0.012 s have passed since
    // the frame start, with 0.002 s before the scene and 0.003 s of updates, the traversal time is
    // 0.007 s.
    if (resetBuffers)
        context->setTraversalTime(kyTime::systemSeconds() - context->getFrameStart() - context->getPreSceneTime() -
                                  context->getUpdateTime());
    kyEnterPerformanceSection("_render");
    executeRenderStages(context);
    kyLeavePerformanceSection();
}

// Must run before the traversal, because records left in the stage lists would be drawn again.
// With resetBuffers false the buffer bindings stay as they are, while the deletions and the
// clearing still happen.
void kyRenderAction::reset(kyContext* context, bool resetBuffers)
{
    if (resetBuffers) {
        // The context remembers the bound buffer, so GL is called only when something is bound.
        if (context->getBoundArrayBuffer() != 0) {
            context->setBoundArrayBuffer(0);
            kyRenderActionGAL::imp_kyBindBuffer(KY_GL_ARRAY_BUFFER, 0);
        }
        if (context->getBoundElementBuffer() != 0) {
            context->setBoundElementBuffer(0);
            kyRenderActionGAL::imp_kyBindBuffer(KY_GL_ELEMENT_ARRAY_BUFFER, 0);
        }
    }
    // GL names can be deleted only with their GL context current, so the names waiting in the
    // context's storages are deleted here, at most ten of each kind per call.
    kyRenderActionDeleteSome(context->getTextureStorage(),
                             [](int n, const unsigned int* names) { kyRenderActionGAL::imp_kyDeleteTextures(n, names); });
    kyRenderActionDeleteSome(context->getDisplayListStorage(), [](int n, const unsigned int* names) {
        for (int i = 0; i < n; ++i)
            kyRenderActionGAL::imp_kyDeleteLists(names[i], 1);
    });
    kyRenderActionDeleteSome(context->getBufferStorage(),
                             [](int n, const unsigned int* names) { kyRenderActionGAL::imp_kyDeleteBuffers(n, names); });
    kyRenderActionDeleteSome(context->getFrameBufferStorage(),
                             [](int n, const unsigned int* names) { kyRenderActionGAL::imp_kyDeleteFramebuffers(n, names); });
    kyRenderActionDeleteSome(context->getRenderBufferStorage(), [](int n, const unsigned int* names) {
        kyRenderActionGAL::imp_kyDeleteRenderbuffers(n, names);
    });
    kyGFXProgramManager::cleanUpGFXData(context);
    // Brings GL back in line with the context's copy of the depth test before anything is drawn.
    kyRenderActionSwitch(KY_GL_DEPTH_TEST, context->getDepthTestEnabled());
    for (unsigned int stage = 0; stage < kyContext::RENDER_STAGES; ++stage)
        context->getRenderStage(stage).clear();
}

bool kyRenderAction::checkBoundary(kyContext* context, kyNode* node)
{
    // Without a camera there is no frustum to test against, so the node is accepted, as is a node
    // that forces its inclusion.
    if (!context || !context->getCamera() || node->getForceIncludeBoundary())
        return true;
    return context->getCamera()->isVisible(context, node);
}

void kyRenderAction::preTraverseAction(kyNode* node, kyContext* context)
{
    // The state is pushed before the stage is chosen and the node recorded, since the sort key and
    // the record both read the context's current state.
    if (kyState* state = node->getState()) {
        kyState::push(context);
        kyState::setCurrentState(context, state);
        kyState::activateCurrentState(context);
    }
    const kyActionStage stage = node->useActionStage(this, context);
    drawDebugOverlays(node, context);
    // A node of any other stage does not run its hook now; drawRecorded calls it when the stage is
    // drawn.
    if (stage == KY_ACTION_STAGE_IMMEDIATE)
        node->preTraverseAction(this, context);
    else
        addNodeToRenderStage(context, node, stage);
}

void kyRenderAction::drawDebugOverlays(kyNode* node, kyContext* context)
{
    bool sphere = false;
    bool info = false;
    if (const kyStateAttribute* state = context->getCurrentStateAttribute()) {
        if (state->isEnabled(KY_STATE_DEBUG)) {
            sphere = (state->getDebugMode() & kyRenderActionDebugSpheres) != 0;
            info = (state->getDebugMode() & kyRenderActionDebugNodeInfo) != 0;
        }
    }
    // The path value is compared as well as the node, so a node reachable through several parents
    // is marked only on the selected path. The tolerance absorbs rounding in the double values.
    if (node == context->getSelectedNode() &&
        std::fabs(context->getSelectedPath() - context->getSelectionPathValue()) < 1e-8)
        sphere = info = true;
    if (sphere)
        kyDrawBoundingSphere(node, context);
    if (info)
        kyDrawNodeInfo(node, context);
}

void kyRenderAction::postTraverseAction(kyNode* node, kyContext* context)
{
    // The stage is asked for again before the pop, under the node's own state as on the way down.
    // Both answers must agree, or the pre and post hooks would not pair up.
    if (node->useActionStage(this, context) == KY_ACTION_STAGE_IMMEDIATE)
        node->postTraverseAction(this, context);
    // Mirrors the push in preTraverseAction, so a node must not gain or lose its state while its
    // children are traversed; the stack would go out of balance.
    if (node->getState()) {
        kyState::pop(context);
        kyState::activateCurrentState(context);
    }
}

// Greater keys draw first. The depth-sorted stages use the squared eye-space distance of the
// boundary centre, which orders like the distance itself without a root, plus the signed square of
// the node's offset: distance 10 gives 96 with offset -2 and 104 with offset 2.
double kyRenderAction::getStageKey(kyContext* context, kyNode* node, kyActionStage stage)
{
    const double cap = context->getMaxTransparencySortDistance();
    const auto distance2 = [&]() -> double {
        const kyVec3_<float> p = context->getModelView() * node->getBoundaryCenter();
        return static_cast<double>(p.x * p.x + p.y * p.y + p.z * p.z);
    };
    const auto offset = [&]() -> double {
        return static_cast<double>(context->getCurrentMaxScale() * node->getBaseOffsetBoundary());
    };
    double key = 0.0;
    switch (stage) {
    case KY_ACTION_STAGE_SKY_BOX:
    case KY_ACTION_STAGE_BACK_TO_FRONT:
    case KY_ACTION_STAGE_OVERLAY:
        key = distance2() + kyRenderActionSignedSquare(offset());
        break;
    case KY_ACTION_STAGE_FRONT_TO_BACK:
        // The distance is subtracted, so nearer nodes have the greater key: distances 3 and 5
        // without an offset give -9 and -25, and the node at 3 draws first.
        key = kyRenderActionSignedSquare(offset()) - distance2();
        break;
    case KY_ACTION_STAGE_DEFAULT:
    case KY_ACTION_STAGE_ALPHA_TEST:
    case KY_ACTION_STAGE_ALPHA_FOUR_PASS:
    case KY_ACTION_STAGE_ALPHA_TWO_PASS:
    case KY_ACTION_STAGE_HALF_ALPHA: {
        // Groups nodes by texture, then by material, to save state changes. Bits 4 to 23 of the
        // texture address land in bits 20 to 39 and the same bits of the material address in bits
        // 0 to 19: 0x120 and 0x340 give 0x1200034. The 40 bits fit a double exactly, so no two
        // pairs merge by rounding.
        const std::uint64_t texture = reinterpret_cast<std::uintptr_t>(kyStateAttribute::getCurrentStateTexture(context));
        const std::uint64_t material =
            reinterpret_cast<std::uintptr_t>(kyStateAttribute::getCurrentStateMaterial(context));
        key = static_cast<double>(((texture & 0xFFFFF0u) << 16) + ((material >> 4) & 0xFFFFFu));
        break;
    }
    case KY_ACTION_STAGE_TRANSPARENT_NO_DEPTH_WRITE: {
        // The offset grows with transparency and radius. With base offset 0, transparency 0.5,
        // radius 4 and scale 2 it is 4, which adds 16 to the key, so of two nodes at one distance
        // the one with the greater product draws first.
        const double widened = (node->getBaseOffsetBoundary() + kyStateAttribute::getCurrentStateTransparency(context) *
                                                                     node->getBoundaryRadius()) *
                               context->getCurrentMaxScale();
        key = distance2() + kyRenderActionSignedSquare(widened);
        break;
    }
    case KY_ACTION_STAGE_SORTED:
    case KY_ACTION_STAGE_TRANSPARENT:
        key = distance2() + kyRenderActionSignedSquare(offset());
        break;
    default:
        break;
    }
    // Keys at or beyond the cap share it: such nodes draw in recording
    // order, before every nearer one.
    return key < cap ? key : cap;
}

void kyRenderAction::addNodeToRenderStage(kyContext* context, kyNode* node, kyActionStage stage)
{
    // A stage outside the context's lists is dropped without a message, and the node is then not
    // drawn. The sign is tested first because the cast would turn a negative stage into a large
    // number.
    if (stage < 0 || static_cast<unsigned int>(stage) >= kyContext::RENDER_STAGES)
        return;
    context->getRenderStage(static_cast<unsigned int>(stage))
        .insert(getStageKey(context, node, stage), kyRenderActionCurrentRecord(context, node));
}

void kyRenderAction::activateTraversalState(kyContext* context)
{
    // Sends the traversal's current indices by the same route as a recorded node; the node is null
    // because nothing is drawn here.
    kyRenderActionActivateRecord(context, kyRenderActionCurrentRecord(context, nullptr));
}

// Runs both hooks back to back with no children between them, because the children were traversed
// earlier and have records of their own where they are deferred.
void kyRenderAction::drawRecorded(kyNode* node, kyContext* context)
{
    node->preTraverseAction(this, context);
    node->postTraverseAction(this, context);
}

void kyRenderAction::renderStage(kyContext* context, kyActionStage stage)
{
    kyRenderStageList& list = context->getRenderStage(static_cast<unsigned int>(stage));
    const bool reversed = stage == KY_ACTION_STAGE_DEFAULT && context->getPassParity();
    list.forEach(reversed, [&](kyRenderStageRecord& record, const kyRenderStageList::Handle&) {
        kyNode* node = record.m_node;
        // Read once, so that one answer decides on all three actions around the draw even if an
        // action changes the node's list.
        const bool fire = node->hasActiveActions();
        if (fire)
            node->action(KY_NODE_ACTION_PRE_STAGE_STATE, context, this);
        // Comes after the pre-state action and before the pre-render one, so the latter runs with
        // the record's state already active.
        kyRenderActionActivateRecord(context, record);
        if (fire)
            node->action(KY_NODE_ACTION_PRE_STAGE_RENDER, context, this);

        // Draws the node once per texture unit, with the state sent again for each.
        if (stage == KY_ACTION_STAGE_TEXTURE_PASSES) {
            for (unsigned int unit = 0; unit < kyGraphicsEngine::s_numberOfTextureUnits; ++unit) {
                context->setTexturePassUnit(unit);
                // The index -2 matches no recorded set, so the next activateIndex sends the set
                // although its index has not changed. It is written again after the call so that
                // the following activation does the same.
                context->setActiveStateIndex(-2);
                kyStateAttribute::activateIndex(context, record.m_stateIndex);
                context->setActiveStateIndex(-2);
                if (unit == 0)
                    kyRenderActionBlend(context, 1);
                drawRecorded(node, context);
                if (unit == 0)
                    kyRenderActionBlend(context, 0);
            }
            context->setTexturePassUnit(0);
        } else if (kyStateAttribute::getActiveSeparation(context)) {
            // Draws two-sided geometry in two steps: culling front faces leaves the back faces,
            // which are drawn first, and the front faces are then blended over them.
            kyRenderActionGAL::imp_kyEnable(KY_GL_CULL_FACE);
            kyRenderActionGAL::imp_kyCullFace(KY_GL_FRONT);
            drawRecorded(node, context);
            kyRenderActionGAL::imp_kyCullFace(KY_GL_BACK);
            drawRecorded(node, context);
            // Returns to the context's cull mode, where 0 means that culling was off.
            if (context->getCullFaceMode() != 0)
                kyRenderActionGAL::imp_kyCullFace(context->getCullFaceMode());
            else
                kyRenderActionGAL::imp_kyDisable(KY_GL_CULL_FACE);
        } else {
            drawRecorded(node, context);
        }
        if (fire)
            node->action(KY_NODE_ACTION_POST_STAGE_RENDER, context, this);
    });
}

// One walk over the stage's records. The list is not emptied by it, which lets the multi-pass
// stages draw the same records again under other GL settings.
void kyRenderAction::drawStagePass(kyContext* context, kyActionStage stage)
{
    renderStage(context, stage);
}

void kyRenderAction::executeRenderStages(kyContext* context)
{
    for (kyActionStage stage = 0; stage < static_cast<kyActionStage>(kyContext::RENDER_STAGES); ++stage) {
        if (context->getRenderStage(static_cast<unsigned int>(stage)).isEmpty())
            continue;
        // The depth settings are saved for each stage and put back after the switch, so that one
        // stage's choices do not reach the next.
        const unsigned char savedDepthMask = context->getDepthMaskEnabled();
        const kyEnum savedDepthFunction = kyState::getCurrentDepthFunc(context);
        const unsigned char savedDepthTest = context->getDepthTestEnabled();
        context->setCurrentRenderStage(stage);
        // Marks drawing outside the half-alpha passes; KY_ACTION_STAGE_HALF_ALPHA sets 1 to 3
        // itself.
        context->setHalfAlphaPass(0);

        switch (stage) {
        case KY_ACTION_STAGE_SKY_BOX:
        case KY_ACTION_STAGE_OVERLAY:
            // Without depth test or depth writes, only the drawing order decides what covers what,
            // and the depth buffer is left as it was.
            kyRenderActionDepthMask(context, 0);
            kyRenderActionDepthTest(context, 0);
            kyRenderActionMask(context);
            kyRenderActionFunc(context);
            drawStagePass(context, stage);
            break;
        case KY_ACTION_STAGE_TRANSPARENT_NO_DEPTH_WRITE:
            kyRenderActionAlphaTest(context, 0);
            // Surfaces here are still tested against the depth buffer but do not write to it, so
            // they cannot hide one another.
            kyRenderActionDepthMask(context, 0);
            kyRenderActionMask(context);
            kyRenderActionFunc(context);
            drawStagePass(context, stage);
            break;
        case KY_ACTION_STAGE_ALPHA_FOUR_PASS:
            // Pass 1 draws fully opaque fragments with depth, pass 2 blends the rest without
            // depth, pass 3 writes only depth for alpha above 0.05, and pass 4 blends the rest
            // again. A fragment with alpha 0.5 fails pass 1, blends in pass 2, writes depth in
            // pass 3 and blends once more in pass 4 if it is the nearest.
            kyRenderActionDepthMask(context, 1);
            kyRenderActionGAL::imp_kyAlphaFunc(KY_GL_EQUAL, 1.0f);
            kyRenderActionBlendAndAlphaOn(context);
            // Later passes draw the same surfaces at the same depth, so equality has to pass; with
            // KY_GL_LESS, pass 4 would lose every fragment whose depth pass 3 had just written.
            kyState::setCurrentDepthFunc(context, KY_GL_LEQUAL);
            kyRenderActionGAL::imp_kyDepthFunc(KY_GL_LEQUAL);
            kyRenderActionMask(context);
            drawStagePass(context, stage);
            kyRenderActionToggle(context);
            kyRenderActionDepthMask(context, 0);
            kyRenderActionGAL::imp_kyAlphaFunc(KY_GL_LESS, 1.0f);
            kyRenderActionBlendAndAlphaOn(context);
            drawStagePass(context, stage);
            kyRenderActionToggle(context);
            kyRenderActionDepthMask(context, 1);
            kyRenderActionGAL::imp_kyAlphaFunc(KY_GL_GREATER, 0.05f);
            kyRenderActionBlendAndAlphaOn(context);
            // Goes straight to GL and leaves the context's colour mask alone, so that
            // kyRenderActionMask can bring it back for pass 4.
            kyRenderActionGAL::imp_kyColorMask(0, 0, 0, 0);
            drawStagePass(context, stage);
            kyRenderActionToggle(context);
            kyRenderActionDepthMask(context, 0);
            kyRenderActionGAL::imp_kyAlphaFunc(KY_GL_LESS, 1.0f);
            kyRenderActionBlendAndAlphaOn(context);
            kyRenderActionMask(context);
            drawStagePass(context, stage);
            kyRenderActionToggle(context);
            kyRenderActionFunc(context);
            kyRenderActionBlend(context, 0);
            kyRenderActionAlphaTest(context, 0);
            break;
        case KY_ACTION_STAGE_ALPHA_TWO_PASS:
            // The two alpha tests split the fragments at 0.95, so each passes exactly one: 0.97 is
            // drawn first and writes depth, while 0.95 and below are blended afterwards without
            // writing it.
            kyRenderActionDepthMask(context, 1);
            kyRenderActionBlendAndAlphaOn(context);
            kyRenderActionGAL::imp_kyAlphaFunc(KY_GL_GREATER, 0.95f);
            kyRenderActionFunc(context);
            kyRenderActionMask(context);
            drawStagePass(context, stage);
            kyRenderActionToggle(context);
            kyRenderActionDepthMask(context, 0);
            kyRenderActionBlendAndAlphaOn(context);
            kyRenderActionGAL::imp_kyAlphaFunc(KY_GL_LEQUAL, 0.95f);
            drawStagePass(context, stage);
            kyRenderActionToggle(context);
            kyRenderActionBlend(context, 0);
            kyRenderActionAlphaTest(context, 0);
            break;
        case KY_ACTION_STAGE_HALF_ALPHA:
            // Each pass has its own marker and alpha test: above 0 without depth writes, above 0.5
            // with them, and up to 0.5 without them. Alpha 0.7 passes the first and second tests,
            // alpha 0.3 the first and third. The marker must be set before the draw, since the
            // programs take it up when they are bound again.
            kyRenderActionHalfAlphaPass(context, 1);
            kyRenderActionDepthMask(context, 0);
            kyRenderActionBlendAndAlphaOn(context);
            kyRenderActionGAL::imp_kyAlphaFunc(KY_GL_GREATER, 0.0f);
            kyRenderActionFunc(context);
            kyRenderActionMask(context);
            drawStagePass(context, stage);
            kyRenderActionToggle(context);
            kyRenderActionHalfAlphaPass(context, 2);
            kyRenderActionDepthMask(context, 1);
            kyRenderActionGAL::imp_kyAlphaFunc(KY_GL_GREATER, 0.5f);
            drawStagePass(context, stage);
            kyRenderActionToggle(context);
            kyRenderActionHalfAlphaPass(context, 3);
            kyRenderActionDepthMask(context, 0);
            kyRenderActionGAL::imp_kyAlphaFunc(KY_GL_LEQUAL, 0.5f);
            drawStagePass(context, stage);
            kyRenderActionToggle(context);
            break;
        case KY_ACTION_STAGE_SKY_LAYER:
            kyRenderActionDepthMask(context, 0);
            kyRenderActionMask(context);
            kyRenderActionFunc(context);
            drawStagePass(context, stage);
            break;
        case KY_ACTION_STAGE_DEPTH_CLAMP: {
            // Depth clamping keeps geometry beyond the far plane from being clipped, which an
            // infinite far plane does not need. The choice is held in a local so that the disable
            // matches the enable.
            const bool clamp = !context->getInfiniteFarPlane() && kyGraphicsEngine::s_depth_clamp;
            if (clamp)
                kyRenderActionGAL::imp_kyEnable(KY_GL_DEPTH_CLAMP_NV);
            kyRenderActionFunc(context);
            kyRenderActionMask(context);
            drawStagePass(context, stage);
            if (clamp)
                kyRenderActionGAL::imp_kyDisable(KY_GL_DEPTH_CLAMP_NV);
            break;
        }
        case KY_ACTION_STAGE_TRANSPARENT:
            // Needs no depth or blend switches of its own, and unlike the default branch it leaves
            // the pass parity alone.
            kyRenderActionMask(context);
            kyRenderActionFunc(context);
            drawStagePass(context, stage);
            break;
        default:
            kyRenderActionFunc(context);
            kyRenderActionMask(context);
            drawStagePass(context, stage);
            // One toggle after a single pass, so each stage drawn through this branch changes the
            // direction in which the next KY_ACTION_STAGE_DEFAULT list is walked.
            kyRenderActionToggle(context);
            break;
        }

        kyRenderActionMask(context);
        kyRenderActionDepthMask(context, savedDepthMask);
        // The function is set in the context and in GL, because later calls of kyRenderActionFunc
        // send the context's value.
        kyState::setCurrentDepthFunc(context, savedDepthFunction);
        kyRenderActionGAL::imp_kyDepthFunc(savedDepthFunction);
        kyRenderActionDepthTest(context, savedDepthTest);
    }
}

// Places the recorded transforms under matrix. The compiled flag makes a second call do nothing;
// otherwise matrix would be applied twice.
void kyRenderAction::convertToCompiledStages(const kyMatrix4_<float>& matrix, kyContext* context)
{
    if (context->getCompiled())
        return;
    context->setCompiled(1);
    kyDynamicArray<kyMatrix4>& matrices = context->getTransforms().m_matrices;
    // matrix stands on the left, so it acts after the recorded transform: a recorded translation
    // by 3 under a scale of 2 takes the origin to 3 and then to 6.
    for (unsigned int i = 0; i < matrices.getSize(); ++i)
        matrices[i] = matrix * matrices[i];
    matrices.setCapacity(matrices.getSize());
}

// Takes one reference per record, so a node recorded twice is counted twice. The stages can then
// outlive the tree they were recorded from.
void kyRenderAction::addReferenceToCompiledStages(kyContext* context)
{
    for (unsigned int stage = 0; stage < kyContext::RENDER_STAGES; ++stage)
        context->getRenderStage(stage).forEach(false, [](kyRenderStageRecord& record, const kyRenderStageList::Handle&) {
            if (record.m_node)
                record.m_node->ref();
        });
}

// The counterpart of addReferenceToCompiledStages, to be called once for it and before the lists
// are cleared. Records merged away have a null node and are skipped, their reference having been
// released at the merge.
void kyRenderAction::releaseReferenceToCompiledStages(kyContext* context)
{
    for (unsigned int stage = 0; stage < kyContext::RENDER_STAGES; ++stage)
        context->getRenderStage(stage).forEach(false, [](kyRenderStageRecord& record, const kyRenderStageList::Handle&) {
            if (record.m_node)
                record.m_node->unref();
        });
}

namespace {

/// The run of geometry being merged: its host and the indices a record must
/// share to join it.
struct kyExpandRun
{
    // Not counted here: the reference held by the host's own record keeps it alive during the run.
    kyGeometry* host = nullptr;
    kyRenderStageRecord indices{};

    // Completes the host once, after its last merge; without a host it does nothing, so it may be
    // called before the first run.
    void finish()
    {
        if (host)
            host->combineFinalGeometry(1);
        host = nullptr;
    }
};

bool expandSameState(kyContext* context, unsigned int a, unsigned int b)
{
    // Different indices still match when their attribute sets compare equal, which allows merges
    // across separately recorded sets. An index outside the array matches only itself.
    if (a == b)
        return true;
    kyDynamicArray<kyStateAttribute>& attributes = context->getStateAttributes();
    return a < attributes.getSize() && b < attributes.getSize() && attributes[a] == attributes[b];
}

bool expandJoins(kyContext* context, const kyExpandRun& run, const kyRenderStageRecord& record)
{
    // The transform index is not compared, because expandMatrixGeometry has already set it to 0
    // and moved the difference into the vertices.
    return run.host && expandSameState(context, record.m_stateIndex, run.indices.m_stateIndex) &&
           record.m_lightStateIndex == run.indices.m_lightStateIndex &&
           record.m_clipStateIndex == run.indices.m_clipStateIndex &&
           record.m_fogStateIndex == run.indices.m_fogStateIndex;
}

} // namespace

// Bakes each geometry's transform into a clone, so that the geometry records share matrix 0 and
// neighbours with equal state can merge into one. The records must already hold references, as
// addReferenceToCompiledStages takes them, because each replaced node is released here.
void kyRenderAction::expandMatrixGeometry(kyContext* context)
{
    kyDynamicArray<kyMatrix4>& matrices = context->getTransforms().m_matrices;
    if (matrices.getSize() == 0) {
        matrices.setSize(1);
        matrices[0] = kyMatrix4();
    }
    kyMatrix4 inverse;
    // A first matrix without an inverse gives no common space to move the geometry into, so the
    // records stay as they are.
    if (!matrices[0].inverse(inverse))
        return;
    kyExpandRun run;
    for (unsigned int stage = 0; stage < kyContext::RENDER_STAGES; ++stage) {
        kyRenderStageList& list = context->getRenderStage(stage);
        list.forEach(false, [&](kyRenderStageRecord& record, const kyRenderStageList::Handle& handle) {
            if (!record.m_node || !record.m_node->isOfType(kyGeometry::getClassType()) ||
                record.m_transformIndex >= matrices.getSize())
                return;
            // Matrix 0 times relative gives back the record's own matrix. If matrix 0 translates
            // by 2 and the record's by 5, the vertices move by 3 and still end up at 5.
            kyMatrix4 relative = inverse * matrices[record.m_transformIndex];
            record.m_transformIndex = 0;
            // The original may still be in use in the graph, so only the clone's vertices are
            // changed. The local pointer frees a clone that has been merged into the host.
            kyRefPointer<kyGeometry> clone = static_cast<kyGeometry*>(record.m_node->clone());
            clone->transform(relative);
            if (expandJoins(context, run, record) && run.host->combineGeometry(clone.get(), 1)) {
                record.m_node->unref();
                // Cleared after the release so that releaseReferenceToCompiledStages does not
                // release the node a second time; the record itself is only marked, as the walk
                // over the list is still going on.
                record.m_node = nullptr;
                list.markRemoved(handle);
                return;
            }
            // This record cannot join, so the previous host is completed before the clone becomes
            // the new one.
            run.finish();
            record.m_node->unref();
            // The record's reference passes from the original to the clone, which keeps the later
            // release balanced and the clone alive after the local pointer is gone.
            clone->ref();
            record.m_node = clone.get();
            run.host = clone.get();
            run.indices = record;
        });
    }
    // The last run has no following record to close it.
    run.finish();
}
