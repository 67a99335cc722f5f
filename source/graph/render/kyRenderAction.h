#ifndef KYRENDERACTION_H
#define KYRENDERACTION_H

#include "kyGraphExport.h"
#include "kyGraphFwd.h"
#include "kyMatrix.h"
#include "kyTraverseAction.h"

/// The render stages a node's useActionStage chooses. -1, the default of
/// kyNode, draws the node at once during the traversal, without its
/// transform, state or lights (see kyRenderAction); 0 to 21 record it, and
/// its stage draws it after the traversal with all of them.
enum : kyActionStage {
    KY_ACTION_STAGE_IMMEDIATE = -1,
    KY_ACTION_STAGE_SKY_BOX = 0,
    KY_ACTION_STAGE_FRONT_TO_BACK = 1,
    KY_ACTION_STAGE_PLAIN_2 = 2,
    KY_ACTION_STAGE_DEFAULT = 3,
    KY_ACTION_STAGE_ALPHA_TEST = 4,
    KY_ACTION_STAGE_TEXTURE_PASSES = 5,
    KY_ACTION_STAGE_IBR = 6,
    KY_ACTION_STAGE_PLAIN_7 = 7,
    KY_ACTION_STAGE_BACK_TO_FRONT = 8,
    KY_ACTION_STAGE_PLAIN_9 = 9,
    KY_ACTION_STAGE_TRANSPARENT_NO_DEPTH_WRITE = 10,
    KY_ACTION_STAGE_ALPHA_FOUR_PASS = 11,
    KY_ACTION_STAGE_ALPHA_TWO_PASS = 12,
    KY_ACTION_STAGE_HALF_ALPHA = 13,
    KY_ACTION_STAGE_PLAIN_14 = 14,
    KY_ACTION_STAGE_SORTED = 15,
    KY_ACTION_STAGE_SKY_LAYER = 16,
    KY_ACTION_STAGE_DEPTH_CLAMP = 17,
    KY_ACTION_STAGE_TRANSPARENT = 18,
    KY_ACTION_STAGE_PLAIN_19 = 19,
    KY_ACTION_STAGE_OVERLAY = 20,
    KY_ACTION_STAGE_PLAIN_21 = 21,
};

/// The traversal that draws a scene: culls every node against the context's
/// camera, applies each node's state, and draws the node at once or records
/// it into one of the context's 22 render stages with the indices of the
/// state, lights, clip planes, fog and transforms in force; afterwards it
/// executes the non-empty stages in order 0 to 21, each with its depth,
/// blending and alpha-test set-up and its passes, drawing a stage's nodes in
/// the order of its sort key (distance for the transparent stages, texture
/// and material for state grouping). Once per frame it also deletes a few
/// of the graphics objects queued in the context (10 of each kind).
///
/// What a node that draws itself gets. During the traversal the action
/// culls the node, makes its state current and records it, and the
/// transforms and environments above it have put their matrix, lights,
/// clip planes and fog into the context; none of this is sent to the
/// graphics library yet. Then:
/// - A recorded node (useActionStage answers a stage 0 to 21) is drawn when
///   its stage executes, after the traversal: the action first sends the
///   recorded state (material, textures, modes, programs), the lights, fog
///   and clip planes of its environments and its transform, then calls the
///   node's preTraverseAction and postTraverseAction. kyState::useActionStage
///   (context) answers the stage the node's state asks for (3 for an opaque
///   state, 18 for a transparent one).
/// - An immediate node (stage -1, KY_ACTION_STAGE_IMMEDIATE, what kyNode
///   answers) is drawn at once: its preTraverseAction runs in the middle of
///   the traversal, where the graphics library still holds the camera's
///   view matrix and the state sent last (at the start of a frame the
///   default state: no lighting, no material). So it is drawn without the
///   transforms above it, without its material or any other state, and
///   without the lights, clip planes and fog of its environments: a plain
///   shape comes out in its vertex colour at the scene's origin. To be
///   drawn with them, it calls activateTraversalState(context) first in its
///   preTraverseAction.
/// Either way preTraverseAction is called by other traversals too: a node
/// draws only when action->isRenderTraverser().
///
/// No members: everything it records lives in the context, so one action
/// may serve several contexts (one thread each, with the node render lock
/// held).
class KYGRAPH_EXPORT kyRenderAction : public kyTraverseAction
{
    KY_DECLARE_TYPE()
public:
    kyRenderAction() = default;
    kyReference* clone() const override;

    void initTraversal(kyContext* context) override;
    bool isTransformTraverser() override { return true; }
    bool isRenderTraverser() override { return true; }
    bool isIntersectorTraverser() override { return false; }
    bool useNodeActions() override { return true; }

    /// reset, the traversal of node (section "_cull"), the traversal time
    /// when resetBuffers, then executeRenderStages (section "_render").
    void render(kyNode* node, kyContext* context, bool resetBuffers);
    /// As render for each child of group on its own (the group itself, and
    /// its state, are not traversed), each with its selection path value.
    void renderGroup(kyGroup* group, kyContext* context, bool resetBuffers);
    /// Starts a frame of the action: buffer bindings back to 0 (with
    /// resetBuffers), up to 10 queued names of each kind deleted (the newest
    /// first), the programs' per-context clean-up, the depth test as the
    /// context caches it, the stage lists emptied.
    void reset(kyContext* context, bool resetBuffers);
    /// Every non-empty stage from 0 to 21 with its set-up and passes; the
    /// depth mask, depth function and depth test are restored after each.
    void executeRenderStages(kyContext* context);
    /// Replays and draws the records of one stage with the set-up in force.
    void renderStage(kyContext* context, kyActionStage stage);
    /// Records node into stage with the context's current indices, under the
    /// stage's sort key.
    void addNodeToRenderStage(kyContext* context, kyNode* node, kyActionStage stage);

    /// The sort key addNodeToRenderStage gives node in stage now.
    static double getStageKey(kyContext* context, kyNode* node, kyActionStage stage);
    /// For an immediate node, called in its preTraverseAction before it
    /// draws: sends what the traversal has recorded for it so far, as its
    /// render stage would (the state with its programs, the lights, fog and
    /// clip planes, the transform and the transform bases). What it sends
    /// stays in force for the nodes drawn after it.
    static void activateTraversalState(kyContext* context);

    /// Re-bases the recorded matrices on matrix once per context (the
    /// context's compiled flag).
    static void convertToCompiledStages(const kyMatrix4_<float>& matrix, kyContext* context);
    /// References (releases) the node of every record of all stages, so that
    /// compiled stages keep their nodes alive.
    static void addReferenceToCompiledStages(kyContext* context);
    static void releaseReferenceToCompiledStages(kyContext* context);
    /// Merges the geometry of referenced compiled stages: every geometry
    /// record is replaced by a clone taken through its matrix relative to
    /// matrix 0 (its transform index becomes 0), and consecutive clones of
    /// one state (index or equal attributes) and equal light, clip and fog
    /// indices are combined into the first of their run (kyGeometry::
    /// combineGeometry with convert, finished by combineFinalGeometry with
    /// optimize); merged records are marked removed. The stages are walked
    /// 0 to 21, each in its default order. Nothing happens when matrix 0 has
    /// no inverse; an empty matrix array first gets an identity matrix. Each
    /// record's reference (addReferenceToCompiledStages) moves from the old
    /// node to its clone; records whose transform index lies outside the
    /// matrices are left as they are.
    static void expandMatrixGeometry(kyContext* context);

protected:
    /// True without a context or camera and for force-included spheres;
    /// otherwise the camera's isVisible.
    bool checkBoundary(kyContext* context, kyNode* node) override;
    /// Applies the node's state, then draws it now (stage -1) or records it.
    void preTraverseAction(kyNode* node, kyContext* context) override;
    /// The node's own post action for an immediate node, then its state
    /// popped.
    void postTraverseAction(kyNode* node, kyContext* context) override;

private:
    /// The end of render and renderGroup: leaves the "_cull" section, keeps
    /// the traversal time (when resetBuffers), then executeRenderStages in
    /// the "_render" section.
    void finishTraversal(kyContext* context, bool resetBuffers);
    /// One draw of a recorded node: its pre- then post-traverse action.
    void drawRecorded(kyNode* node, kyContext* context);
    /// The debug overlays of node before it is drawn: its bounding sphere
    /// when the current state has the debug flag and debug mode 0x2, its
    /// node info with mode 0x8, both for the context's selected node on the
    /// selected path.
    void drawDebugOverlays(kyNode* node, kyContext* context);
    /// Draws the stage (reversed for stage 3 on odd passes).
    void drawStagePass(kyContext* context, kyActionStage stage);
};

#endif
