/*
 * Simplifies a scene graph by sharing equal states, dropping empty or redundant nodes, moving
 * transforms into geometry and merging siblings. optimize drives optimizeNode, which handles the
 * children first, then hands groups to optimizeGroup and mergeSiblings, and may run again on a
 * node that was rebuilt. A step returns the node that stands for its input, or null when nothing
 * is left, and the caller has to put that result in the old node's place. The known states, the
 * exclusions and the last reported percentage are members shared by the whole recursion.
 */
#include "kyNodeOptimizer.h"

#include "kyAttach.h"
#include "kyBillboard.h"
#include "kyCompileGroup.h"
#include "kyCrossboard.h"
#include "kyDynamicLoader.h"
#include "kyFrameTransform.h"
#include "kyGeometry.h"
#include "kyGraphicsEngine.h"
#include "kyGroup.h"
#include "kyMaterial.h"
#include "kyMatrixFunctions.h"
#include "kyMessage.h"
#include "kyNode.h"
#include "kyOrigin.h"
#include "kyPortal.h"
#include "kyProgress.h"
#include "kyRefNode.h"
#include "kyResourceGroup.h"
#include "kyRoi.h"
#include "kyRoiNode.h"
#include "kyState.h"
#include "kySwitch.h"
#include "kyTexEnv.h"
#include "kyTexGen.h"
#include "kyTexture.h"
#include "kyTransform.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// True only when the node's own type is T, not a type derived from it. The collapse of plain
// groups and transforms relies on this, since a subclass may carry behaviour that would be lost
// with the node.
template <class T> bool nodeOptIsExact(const kyNode* node)
{
    return node && node->getType() == T::getClassType();
}

template <class T> bool nodeOptIsA(const kyNode* node)
{
    return node && node->isOfType(T::getClassType());
}

bool nodeOptModeOn(const kyState* state, unsigned int mode)
{
    return state->getMode(mode) == KY_STATE_ON;
}

bool nodeOptHasNodeID(const kyNode* node)
{
    unsigned int id = 0;
    return node->getNodeID(id);
}

/// The parent has a state, the child has one, and they differ.
bool nodeOptConflicts(const kyNode* parent, const kyNode* child)
{
    // Pointers are compared, not values. optimizeState has by then given equal states one shared
    // object, excluded nodes aside, so different pointers normally mean different contents.
    return parent->getState() && child->getState() && parent->getState() != child->getState();
}

/// Lets s share r's material, texture environment, coordinate generation and
/// texture of unit 0 where the two are different objects of equal value.
void nodeOptShareAttributes(kyState* r, kyState* s)
{
    kyMaterial* rm = r->getMaterial();
    kyMaterial* sm = s->getMaterial();
    if (rm && sm && rm != sm && *rm == *sm)
        s->setMaterial(rm);
    kyTexEnv* re = r->getTexEnv(0);
    kyTexEnv* se = s->getTexEnv(0);
    if (re && se && re != se && *re == *se)
        s->setTexEnv(re, 0);
    kyTexGen* rg = r->getTexGen(0);
    kyTexGen* sg = s->getTexGen(0);
    if (rg && sg && rg != sg && *rg == *sg)
        s->setTexGen(rg, 0);
    kyTexture* rt = r->getTexture(0);
    kyTexture* st = s->getTexture(0);
    if (rt && st && rt != st && *rt == *st)
        s->setTexture(rt, 0);
}

/// Hands result back unreferenced once keep (which may hold it) lets go; a
/// node nobody else holds is deleted with keep, result survives.
kyNode* nodeOptLetGo(kyNode*& keep, kyNode* result)
{
    // The result is referenced before keep lets go, because both may be the same node or the
    // result may hang below keep. If they are the same node with a count of 1, the count goes to
    // 2, back to 1 and then to 0 without a delete.
    if (result)
        result->ref();
    if (keep)
        keep->unref();
    keep = nullptr;
    if (result)
        result->unrefNoDelete();
    return result;
}

/// Replaces group by its child c: c keeps a reference while group is
/// released (deleted when nothing else holds it) and takes group's name when
/// its own is empty. dropChildren empties group first.
kyNode* nodeOptReplaceByChild(kyGroup* group, kyNode* c, bool dropChildren)
{
    c->ref();
    if (c->getName().isEmpty())
        c->setName(group->getName());
    if (dropChildren)
        group->removeAllNodes(true);
    group->checkDelete();
    c->unrefNoDelete();
    return c;
}

/// The single-child collapse of a plain group (or an inactive transform):
/// the group itself when its state keeps it, else the child.
kyNode* nodeOptCollapseSingle(kyGroup* group, bool dropChildren)
{
    kyNode* c = group->getNode(0);
    // A child with one parent can take over the group's state. A child shared with other parents
    // cannot, as the change would show under them too, so the group then goes only if it has no
    // state or the very same one.
    if (c->getNumberOfParents() == 1) {
        if (nodeOptConflicts(group, c))
            return group;
        if (group->getState())
            c->setState(group->getState());
    } else if (group->getState() && group->getState() != c->getState()) {
        return group;
    }
    return nodeOptReplaceByChild(group, c, dropChildren);
}

} // namespace

kyNodeOptimizer::kyNodeOptimizer() = default;

kyNodeOptimizer::~kyNodeOptimizer() = default;

// Judges by the state alone, and no state counts as opaque. A transparency other than 1 decides at
// once; otherwise blending must be on, and then the action stage, if active, decides before the
// alpha function is looked at.
bool kyNodeOptimizer::isTransparentState(const kyState* state)
{
    if (!state)
        return false;
    if (state->getTransparency() != 1.0f)
        return true;
    if (!nodeOptModeOn(state, KY_STATE_BLENDING))
        return false;
    if (nodeOptModeOn(state, KY_STATE_ACTION_STAGE)) {
        const unsigned int stage = static_cast<unsigned int>(state->getActionStage());
        return stage == 18 || stage == 15 || stage == 8 || stage == 1 || stage == 6;
    }
    if (!nodeOptModeOn(state, KY_STATE_ALPHA_FUNC))
        return true;
    kyAlphaFuncFactor function = 0;
    float reference = 0.0f;
    state->getAlphaFunc(function, reference);
    // A blended state counts as opaque only for functions 0x204 and 0x206 with a reference of at
    // least 0.5: 0x204 with 0.5 gives false, 0x204 with 0.3 gives true, and another function gives
    // true whatever the reference.
    return (function != 0x204 && function != 0x206) || reference < 0.5f;
}

// The name is only stored here. optimize looks it up in the graph it is given and forgets it at
// the end of that run, so names have to be set again for the next one.
void kyNodeOptimizer::exclude(const kyString& name)
{
    m_excludeNames.push_back(name);
}

void kyNodeOptimizer::exclude(kyNode* node)
{
    // The hold keeps the node alive while it is a key, so its address cannot be reused by a new
    // node that would then pass for excluded.
    if (node && !m_excludedNodes.count(node))
        m_excludedNodes.emplace(node, Hold(node));
}

unsigned char kyNodeOptimizer::isExcluded(kyNode* node, kyNodeOptimizeLevel level)
{
    if (!node)
        return 0;
    if (level & KY_NODE_OPTIMIZE_EXCLUDE_TAGGED) {
        const kyString& name = node->getName();
        const char* text = name.getString();
        // The tag has to span the whole name: "[S2]" is excluded, "Door[S2]" is not. The length
        // test protects the access to the last character when the name is empty.
        const size_t length = std::strlen(text);
        if (length > 0 && text[0] == '[' && text[length - 1] == ']')
            return 1;
    }
    return m_excludedNodes.count(node) ? 1 : 0;
}

void kyNodeOptimizer::addCompileCandidate(const kyString& name)
{
    m_compileCandidates.insert(name.getString());
}

void kyNodeOptimizer::removeCompileCandidate(const kyString& name)
{
    m_compileCandidates.erase(name.getString());
}

unsigned char kyNodeOptimizer::isCompileCandidate(const kyString& name)
{
    if (m_compileCandidates.empty())
        return 0;
    return m_compileCandidates.count(name.getString()) ? 1 : 0;
}

void kyNodeOptimizer::reportProgress(unsigned char percent)
{
    if (percent == m_lastProgress)
        return;
    m_lastProgress = percent;
    const kyString text = kyMessage::translate("TolvaneSDK", "Optimizing Scene Graph");
    kyProgress::progress(percent, text.getString());
}

// Releases the containers with plain pointers before the one that holds the representatives.
// optimize does not call this, so states from one run are still shared with the next and stay
// alive until they are cleared here or the optimizer is destroyed.
void kyNodeOptimizer::clearStateOptims()
{
    m_replacedStates.clear();
    m_representativeOrder.clear();
    m_representatives.clear();
}

// Maps the node's state to the first equal one seen. A representative stays, a state replaced
// earlier is swapped by lookup, and only a new state is compared with the representatives one by
// one, so the cost grows with the number of distinct states.
void kyNodeOptimizer::optimizeState(kyNode* node)
{
    kyState* state = node ? node->getState() : nullptr;
    if (!state || m_representatives.count(state))
        return;
    const auto replaced = m_replacedStates.find(state);
    if (replaced != m_replacedStates.end()) {
        node->setState(replaced->second.second);
        return;
    }
    for (kyState* representative : m_representativeOrder) {
        // Runs even when the two states turn out to differ, so different states with equal
        // materials or textures still end up with one shared object for them.
        nodeOptShareAttributes(representative, state);
        if (*representative == *state) {
            // The replaced state is held first, so that the node letting go
            // of it cannot free it while it is a key.
            m_replacedStates.emplace(state, std::make_pair(Hold(state), representative));
            node->setState(representative);
            return;
        }
    }
    m_representatives.emplace(state, Hold(state));
    m_representativeOrder.push_back(state);
}

// Returns the root that replaces node, without a reference for the caller. The root itself may be
// collapsed and deleted on the way, so a caller without a hold of its own must go on with the
// result and not with node.
kyNode* kyNodeOptimizer::optimize(kyNode* node, kyNodeOptimizeLevel level)
{
    if (!node)
        return nullptr;
    // 101 lies outside the range of percentages, so the first report differs from it and gets
    // through.
    m_lastProgress = 101;
    for (const kyString& name : m_excludeNames)
        exclude(node->find(name, true));
    // mergeSiblings measures distances between boundary centres, so these have to be current
    // before the pass. The same flag switches off both this update and that distance test.
    if (!(level & KY_NODE_OPTIMIZE_NO_BOUNDARY_UPDATE))
        node->updateNodeData(false);
    kyNode* result = optimizeNode(node, level, 0, false, 0.0f, 100.0f);
    if (result && !(level & KY_NODE_OPTIMIZE_NO_BOUNDARY_UPDATE)) {
        result->updateNodeData(false);
        markSharedBoundaries(result);
    }
    if (!(level & KY_NODE_OPTIMIZE_NO_PROGRESS) && m_lastProgress != 100)
        reportProgress(100);
    // The exclusions go; the result survives even when only they held it.
    if (result)
        result->ref();
    m_excludeNames.clear();
    m_excludedNodes.clear();
    if (result)
        result->unrefNoDelete();
    return result;
}

unsigned char kyNodeOptimizer::subOptimize(kyNode* node, kyNodeOptimizeLevel level)
{
    if (!node)
        return 0;
    struct Place
    {
        kyGroup* parent;
        unsigned int index;
    };
    // The parents and the slots are noted before the node is detached, because detaching it
    // empties the list that is read here. The holds keep the parents alive for as long as their
    // plain pointers are used.
    std::vector<Place> places;
    std::vector<Hold> parentHolds;
    for (auto* link = node->getParentGroupList().getFirstNode(); link; link = link->m_next) {
        places.push_back({link->m_item, link->m_item->getNodeIndex(node)});
        parentHolds.emplace_back(link->m_item);
    }
    // Detaching may drop the last reference to the node. Holding it also keeps its address from
    // being reused, which the comparison of result with node below depends on.
    kyNode* keep = node;
    keep->ref();
    node->removeFromParents();
    kyNode* result = optimize(node, level);
    if (result)
        result->ref();
    for (const Place& place : places) {
        // A parent whose children's order carries meaning (a switch value,
        // a range per level) gets the result, or an empty stand-in, at the
        // node's own place, so that no other child takes over its slot.
        const bool ordered = place.parent->isChildOrderDependant();
        if (!result) {
            if (ordered)
                place.parent->addNode(new kyNode(kyString()), static_cast<int>(place.index));
            continue;
        }
        place.parent->addNode(result, ordered ? static_cast<int>(place.index) : -1);
    }
    const unsigned char changed = result != node ? 1 : 0;
    keep->unref();
    if (result)
        result->unref();
    return result ? changed : 1;
}

void kyNodeOptimizer::markSharedBoundaries(kyNode* node)
{
    if (!node || !node->isGroupNode())
        return;
    kyGroup* group = static_cast<kyGroup*>(node);
    const float tolerance = 2.3841858e-6f;
    for (unsigned int i = 0; i < group->getNumberOfNodes(); ++i) {
        kyNode* child = group->getNode(i);
        markSharedBoundaries(child);
        const kyVec3& c = child->getBoundaryCenter();
        const kyVec3& g = group->getBoundaryCenter();
        // The flag is set on the child itself, so a child with several parents is left out: its
        // sphere may match this group and not another. Centres may differ by the tolerance on each
        // axis, but the radii must be equal exactly, and a radius of zero does not count.
        if (child->getBoundaryRadius() > 0.0f && child->getNumberOfParents() == 1 &&
            std::fabs(c.x - g.x) <= tolerance && std::fabs(c.y - g.y) <= tolerance &&
            std::fabs(c.z - g.z) <= tolerance && child->getBoundaryRadius() == group->getBoundaryRadius())
            child->setForceLocalIncludeBoundary(true);
    }
}

// Optimizes node with all below it and returns its replacement. Depth 0 is the normal descent; a
// positive depth marks a repeat started by optimizeGroup and grows further down. transparent is
// inherited, so nodes below a transparent state are treated as transparent too. progress and range
// give the slice of the percentage that this subtree covers.
kyNode* kyNodeOptimizer::optimizeNode(kyNode* node, kyNodeOptimizeLevel level, unsigned int depth,
                                      bool transparent, float progress, float range)
{
    if (!node)
        return nullptr;
    kyNode* const input = node;
    // Without the skip flag an excluded node still gets its children optimized; it is left out of
    // the state sharing here and returned before the collapse steps further down.
    const bool excluded = isExcluded(node, level) != 0;
    if (excluded && (level & KY_NODE_OPTIMIZE_SKIP_EXCLUDED))
        return node;
    if (!excluded)
        optimizeState(node);
    if (!transparent)
        transparent = isTransparentState(node->getState());
    // level is a copy, so the order is kept for this node and its subtree but not for its
    // siblings. In mergeSiblings the flag limits combining to geometries that are direct
    // neighbours.
    if (kyState* state = node->getState()) {
        const unsigned int stage = static_cast<unsigned int>(state->getActionStage());
        if (nodeOptModeOn(state, KY_STATE_ACTION_STAGE) && stage != 3 && stage != 12 && stage != 11)
            level |= KY_NODE_OPTIMIZE_KEEP_ORDER;
    }

    // A candidate is not changed by the pass; a clone is optimized and put into a compile group
    // that takes the node's place. Renaming the clone, for example from "Door" to "Compiled-Door",
    // keeps the recursive call from matching the same candidate again.
    if (isCompileCandidate(node->getName())) {
        kyNode* compiled = new kyCompileGroup(kyString());
        compiled->ref();
        node->setCopyMode(0xFFFFFFFFu);
        kyNode* clone = static_cast<kyNode*>(node->clone());
        const kyString name = kyString("Compiled-") + node->getName();
        compiled->setName(name);
        clone->setName(name);
        clone->ref();
        kyNode* result = optimizeNode(clone, level, 0, transparent, progress, range);
        if (result)
            static_cast<kyGroup*>(compiled)->addNode(result);
        // The clone's reference goes only after the result was added, since the result may be the
        // clone itself or a node below it.
        clone->unref();
        compiled->unrefNoDelete();
        return compiled;
    }

    if (!(level & KY_NODE_OPTIMIZE_NO_PROGRESS))
        reportProgress(static_cast<unsigned char>(std::min(progress, 100.0f)));
    if (level & KY_NODE_OPTIMIZE_CLEAR_NAMES)
        node->setName(kyString());

    float p = progress;
    if (node->isGroupNode() && static_cast<kyGroup*>(node)->getNumberOfNodes() > 0) {
        kyGroup* group = static_cast<kyGroup*>(node);
        const unsigned int count = group->getNumberOfNodes();
        // Splits the slice evenly: a range of 100 over four children gives 25 each, so the second
        // child reports from 25 and divides its own 25 among its children.
        const float share = range / static_cast<float>(count);
        const unsigned int childDepth = depth ? depth + 1 : 0;
        // Results come back without a reference, and emptying the group below drops the old
        // parents they may still hang on. The holds carry them over until they are added again.
        std::vector<Hold> holds;
        std::vector<kyNode*> results;
        holds.reserve(count);
        results.reserve(count);
        bool changed = false;
        for (unsigned int i = 0; i < count; ++i) {
            kyNode* child = group->getNode(i);
            kyNode* result = optimizeNode(child, level, childDepth, transparent, p, depth == 0 ? share : 0.0f);
            if (result) {
                holds.emplace_back(result);
                results.push_back(result);
                changed = changed || result != child;
            } else {
                changed = true;
                // An empty node keeps the slot where order matters: if the second of three
                // children vanishes, the third stays at index 2 and does not slide to 1.
                if (group->isChildOrderDependant()) {
                    kyNode* placeholder = new kyNode(kyString());
                    holds.emplace_back(placeholder);
                    results.push_back(placeholder);
                }
            }
            p += share;
        }
        if (changed) {
            group->removeAllNodes(true);
            for (kyNode* result : results)
                group->addNode(result);
        }
    }

    // Repeated because a node may carry several entries of this name. It has to come before the
    // user data tests below and in optimizeGroup, as a node with nothing but these entries would
    // otherwise be kept.
    if (level & KY_NODE_OPTIMIZE_REMOVE_DB_INFO) {
        while (node->removeUserData("UserDataDbInfo")) {
        }
    }
    if (node->isGroupNode())
        node = optimizeGroup(static_cast<kyGroup*>(node), level, depth, transparent, p, 0.0f);
    if (!node)
        return nullptr;
    if (isExcluded(node, level))
        return node;

    // A node ID, user data or the keep flag protects a node from being dissolved here. Past this
    // test a plain node vanishes, as it has neither children nor anything to draw.
    if (!nodeOptHasNodeID(node) && !node->hasUserData() && !(level & KY_NODE_OPTIMIZE_KEEP_NODES)) {
        if (nodeOptIsExact<kyNode>(node))
            return nullptr;
        if (nodeOptIsExact<kyGroup>(node)) {
            kyGroup* group = static_cast<kyGroup*>(node);
            if (group->getNumberOfNodes() == 1)
                node = nodeOptCollapseSingle(group, false);
        } else if (nodeOptIsExact<kyTransform>(node)) {
            kyTransform* transform = static_cast<kyTransform*>(node);
            if (transform->getNumberOfNodes() == 1) {
                kyNode* c = transform->getNode(0);
                if (!transform->isActive()) {
                    node = nodeOptCollapseSingle(transform, true);
                } else if (c->getNumberOfParents() == 1 && nodeOptIsExact<kyGeometry>(c) &&
                           transform->getTransform().determinant() > 0.0f && !nodeOptConflicts(transform, c)) {
                    if (transform->getState())
                        c->setState(transform->getState());
                    // The matrix goes into the vertices for good. That is why the geometry must
                    // have no other parent, which would see it moved as well, and why the
                    // determinant must be positive: a scale of 2 on each axis gives 8 and passes,
                    // while mirroring one axis gives a negative value and would turn the faces
                    // round.
                    kyMatrix4 matrix = transform->getTransform();
                    static_cast<kyGeometry*>(c)->transform(matrix);
                    node = nodeOptReplaceByChild(transform, c, true);
                }
            } else if (!transform->isActive()) {
                // An inactive transform without exactly one child becomes a plain group by
                // assigning its group part. The transform is then emptied, so that the children do
                // not keep it as a second parent and fail the single-parent tests of later steps.
                kyGroup* group = new kyGroup(kyString());
                *group = *transform;
                group->ref();
                transform->removeAllNodes(true);
                transform->checkDelete();
                group->unrefNoDelete();
                node = group;
            }
        } else if (nodeOptIsA<kySwitch>(node)) {
            return flattenSwitch(static_cast<kySwitch*>(node), level, transparent, progress, range);
        }
    }

    if (node->isGroupNode()) {
        kyGroup* group = static_cast<kyGroup*>(node);
        kyNode* c = group->getNumberOfNodes() == 1 ? group->getNode(0) : nullptr;
        // Moves the state of an only child up to its group. The parent is handled after this node,
        // so its mergeSiblings sees the state on the group and can match it with the siblings. A
        // shared child, or one that has an ID or retains its state, is left alone.
        if (c && c->getNumberOfParents() == 1 && !c->retainState() && !nodeOptHasNodeID(c) &&
            (!group->getState() || group->getState() == c->getState())) {
            group->setState(c->getState());
            c->setState(nullptr);
        }
    }

    if (level & KY_NODE_OPTIMIZE_KEEP_NODES)
        return node;

    if (nodeOptIsExact<kyTransform>(node))
        return rewriteTransform(static_cast<kyTransform*>(node), level, depth, transparent, progress, range);
    if (nodeOptIsExact<kyFrameTransform>(node)) {
        // Without frames, or when the first and the last frame are the same, there is nothing to
        // animate, so the updates are switched off.
        kyFrameTransform* frames = static_cast<kyFrameTransform*>(node);
        if (!(frames->hasFrames() && frames->getStartFrame() != frames->getLastFrame()))
            frames->enableFrameUpdates(false);
        return node;
    }
    if (nodeOptIsA<kyGeometry>(node)) {
        kyGeometry* geometry = static_cast<kyGeometry*>(node);
        const kyGeoPrimType type = geometry->getGeoPrimType();
        // Without an active engine its capability flags are all clear: that
        // says nothing about what the engine chosen later draws (quads,
        // polygons and indices would all count as undrawable), so only the
        // arrays are checked then.
        const bool drawable = kyGraphicsEngine::hasValidEngine() ? geometry->checkValidGeometry(0) != 0
                                                                 : geometry->checkValidArrays(0) != 0;
        const bool keep = node->hasStateID() || (geometry->getCoordinateArray().getSize() > 0 &&
                                                 type != KY_PRIM_NONE && type != KY_PRIM_HIDDEN && drawable);
        if (!keep) {
            // A child that replaced the input belongs to nobody else.
            if (node != input)
                node->checkDelete();
            return nullptr;
        }
        if (level & KY_NODE_OPTIMIZE_DISPLAY_LISTS)
            geometry->useDisplayList(true);
        if (level & KY_NODE_OPTIMIZE_BUFFER_OBJECTS)
            geometry->setBind(true, KY_VBO_STATIC);
        if (level & KY_NODE_OPTIMIZE_INDEX_GEOMETRY)
            geometry->convertToIndexed();
        return node;
    }
    // A crossboard without objects draws nothing, unless its state is one
    // a later load may look up by its ID.
    if (nodeOptIsA<kyCrossboard>(node) && !node->hasStateID() &&
        static_cast<kyCrossboard*>(node)->getNumberOfObjects() == 0) {
        if (node != input)
            node->checkDelete();
        return nullptr;
    }
    return node;
}

// Replaces a switch by a plain group of the children that isTraversable lets through at this
// moment, and optimizes that group. The choice is final, because the other children go with the
// switch. Switches with a node ID or user data do not get here, so they stay switchable.
kyNode* kyNodeOptimizer::flattenSwitch(kySwitch* node, kyNodeOptimizeLevel level, bool transparent,
                                       float progress, float range)
{
    kyGroup* group = new kyGroup(kyString());
    kyNode* keep = group;
    keep->ref();
    group->setState(node->getState());
    for (unsigned int i = 0; i < node->getNumberOfNodes(); ++i) {
        kyNode* child = node->getNode(i);
        if (!node->isTraversable(nullptr, child, i, nullptr))
            continue;
        if (kyNode* result = optimizeNode(child, level, 0, transparent, progress, range))
            group->addNode(result);
    }
    node->checkDelete();
    return nodeOptLetGo(keep, optimizeNode(group, level, 0, transparent, progress, range));
}

// Removes one level below a transform with a single, unshared child. A plain group hands its
// children up, a nested transform is multiplied in, and a billboard takes over a pure translation;
// in other cases the transform is returned as it is.
kyNode* kyNodeOptimizer::rewriteTransform(kyTransform* transform, kyNodeOptimizeLevel level, unsigned int depth,
                                          bool transparent, float progress, float range)
{
    transform->reset(false, false);
    if (transform->getNumberOfNodes() != 1)
        return transform;
    kyNode* c = transform->getNode(0);
    if (isExcluded(c, level) || c->getNumberOfParents() != 1 || nodeOptConflicts(transform, c))
        return transform;

    kyNode* keep = nullptr;
    if (!c->hasUserData() && nodeOptIsExact<kyGroup>(c)) {
        kyGroup* child = static_cast<kyGroup*>(c);
        // Emptying the transform may drop the last reference to the child, whose nodes and state
        // are still needed, so both are held first.
        Hold childHold(child);
        Hold stateHold(child->getState());
        kyState* state = child->getState();
        transform->removeAllNodes(true);
        transform->addGroupNodes(child);
        child->removeAllNodes(true);
        if (state)
            transform->setState(state);
        keep = transform;
        keep->ref();
    } else if (!transform->hasUserData() && !c->hasUserData() && nodeOptIsExact<kyTransform>(c)) {
        kyTransform* child = static_cast<kyTransform*>(c);
        Hold childHold(child);
        kyTransform* merged = new kyTransform(kyString());
        keep = merged;
        keep->ref();
        // The parent's matrix stands on the left. Matrix products do not commute, so swapping the
        // factors would place the children elsewhere.
        merged->setTransform(transform->getTransform() * child->getTransform());
        // The scale bounds of the two levels multiply: 2 above 3 gives a limit of 6. The merged
        // transform's own bound is lowered to that when it is larger, but not raised.
        const float limit = transform->getMaxScale() * child->getMaxScale();
        if (merged->getMaxScale() > limit)
            merged->setMaxScale(limit);
        merged->addGroupNodes(child);
        merged->setState(child->getState() ? child->getState() : transform->getState());
        child->removeAllNodes(true);
        transform->removeAllNodes(true);
        transform->checkDelete();
    } else if (!transform->hasUserData() && nodeOptIsExact<kyBillboard>(c) && transform->getNumberOfParents() == 1) {
        kyVec3 t;
        // A billboard can store an offset but not a rotation or scale from above, so other
        // matrices leave the pair as it is. Offsets add up: (1, 0, 0) above (0, 2, 0) gives (1, 2,
        // 0).
        if (!kyIsPureTranslation(transform->getTransform(), t))
            return transform;
        kyBillboard* billboard = static_cast<kyBillboard*>(c);
        kyVec3 u;
        if (billboard->getTranslation(u))
            t = t + u;
        billboard->setTranslation(t);
        if (transform->getState())
            billboard->setState(transform->getState());
        keep = billboard;
        keep->ref();
        transform->removeAllNodes(true);
        transform->checkDelete();
    } else {
        return transform;
    }
    kyNode* current = keep;
    // The new node passes through optimizeNode again, since the children it gained may allow
    // further rewrites.
    return nodeOptLetGo(keep, optimizeNode(current, level, depth ? depth + 1 : 0, transparent, progress, range));
}

kyNode* kyNodeOptimizer::optimizeGroup(kyGroup* group, kyNodeOptimizeLevel level, unsigned int depth,
                                       bool transparent, float progress, float range)
{
    // These types and those derived from them are returned at once. Their children were already
    // optimized by the caller, but they are neither regrouped nor merged, and such a group stays
    // even when it is empty.
    if (nodeOptIsA<kyDynamicLoader>(group) || nodeOptIsA<kyAttach>(group) || nodeOptIsA<kyResourceGroup>(group) ||
        nodeOptIsA<kyOrigin>(group) || nodeOptIsA<kyCompileGroup>(group) || nodeOptIsA<kyRoi>(group) ||
        nodeOptIsA<kyRefNode>(group))
        return group;
    const bool excluded = isExcluded(group, level) != 0;

    const unsigned int count = group->getNumberOfNodes();
    if (count > 0 && !nodeOptIsExact<kyPortal>(group)) {
        // The distinct child states in order of first appearance.
        std::vector<kyState*> states;
        kyState* first = group->getNode(0)->getState();
        bool agree = true;
        bool forbid = false;
        for (unsigned int i = 0; i < count; ++i) {
            kyNode* child = group->getNode(i);
            kyState* state = child->getState();
            if (std::find(states.begin(), states.end(), state) == states.end())
                states.push_back(state);
            // Two separate questions are answered here: agree allows moving one common state up to
            // the group, while forbid blocks the regrouping below as soon as a child hangs on more
            // than this group. A missing state counts as a state of its own.
            const unsigned int parents = child->getNumberOfParents();
            if (parents > 1 || child->retainState() || state != first)
                agree = false;
            if (parents != 1)
                forbid = true;
        }
        if (!group->getState() && agree) {
            // The children lose their state in the next steps, so its transparency is noted first;
            // mergeSiblings would otherwise combine them as opaque geometry.
            if (isTransparentState(first))
                transparent = true;
            group->setState(first);
            states.clear();
            for (unsigned int i = 0; i < count; ++i)
                group->getNode(i)->setState(nullptr);
        }
        // Sorts the children into one subgroup per state when there are more than three children
        // for each state on average. Two states need at least seven children: 6 < 7 holds, 6 < 6
        // does not. Groups with a meaningful child order are left out, as sorting would change it.
        if (!group->isChildOrderDependant() && !forbid && states.size() > 1 && 3 * states.size() < count) {
            std::vector<kyGroup*> subgroups;
            std::vector<Hold> holds;
            for (size_t s = 0; s < states.size(); ++s) {
                subgroups.push_back(new kyGroup(kyString()));
                holds.emplace_back(subgroups.back());
            }
            for (unsigned int i = 0; i < count; ++i) {
                kyNode* child = group->getNode(i);
                const size_t s = std::find(states.begin(), states.end(), child->getState()) - states.begin();
                subgroups[s]->addNode(child);
            }
            // The subgroups already refer to the children here, so emptying the group does not
            // free them, and afterwards each child has one parent again. The pass that follows can
            // then lift the common state into each subgroup.
            group->removeAllNodes(true);
            for (kyGroup* subgroup : subgroups)
                group->addNode(subgroup);
            return optimizeNode(group, level, depth, transparent, progress, range);
        }
    }

    if (level & KY_NODE_OPTIMIZE_KEEP_NODES)
        return group;
    if (group->getNumberOfNodes() == 0) {
        const bool based = nodeOptIsA<kyTransform>(group) && static_cast<kyTransform*>(group)->getBaseID() != 0;
        if (excluded || group->hasUserData() || based || group->hasStateID())
            return group;
        return nullptr;
    }

    if (!(level & KY_NODE_OPTIMIZE_NO_TRANSFORM_PUSH) && !excluded && nodeOptIsExact<kyTransform>(group)) {
        kyTransform* transform = static_cast<kyTransform*>(group);
        // The matrix can move into the children only if each of them is an unshared plain
        // geometry. A single child of another kind would lose its placement when the transform is
        // reset.
        bool geometryOnly = true;
        for (unsigned int i = 0; i < transform->getNumberOfNodes() && geometryOnly; ++i) {
            const kyNode* child = transform->getNode(i);
            geometryOnly = child->getNumberOfParents() == 1 && nodeOptIsExact<kyGeometry>(child);
        }
        if (geometryOnly && transform->isActive() && transform->getTransform().determinant() > 0.0f &&
            transform->getBaseID() == 0) {
            for (unsigned int i = 0; i < transform->getNumberOfNodes(); ++i) {
                kyMatrix4 matrix = transform->getTransform();
                static_cast<kyGeometry*>(transform->getNode(i))->transform(matrix);
            }
            // Has to follow the loop: the matrix is read there for each child, and leaving it
            // active afterwards would apply it twice.
            transform->reset(true, false);
        }
    }

    const bool changed = mergeSiblings(group, level, transparent);

    if (isTransparentState(group->getState()))
        transparent = true;
    // Merging can create new neighbours and single children, so the pass repeats on this group
    // until no group merges or the limit is reached. With a limit of 3, depths 0, 1 and 2 may
    // repeat and depth 3 returns. The range is 0 because the progress of this subtree is already
    // used up.
    if (changed && depth < m_maxRecursionDepth)
        return optimizeNode(group, level, depth + 1, transparent, progress, 0.0f);
    return group;
}

// Compares the children in pairs a and b, with a before b, and folds one into the other where
// state and user data agree. The result is true only when a plain group took in a sibling;
// combined geometries and portals are not reported, as the scan goes on with them in place.
bool kyNodeOptimizer::mergeSiblings(kyGroup* group, kyNodeOptimizeLevel level, bool transparent)
{
    unsigned int groups = 0;
    unsigned int geometries = 0;
    unsigned int portals = 0;
    unsigned int stated = 0;
    for (unsigned int i = 0; i < group->getNumberOfNodes(); ++i) {
        const kyNode* child = group->getNode(i);
        groups += nodeOptIsA<kyGroup>(child) ? 1 : 0;
        geometries += nodeOptIsExact<kyGeometry>(child) ? 1 : 0;
        portals += nodeOptIsExact<kyPortal>(child) ? 1 : 0;
        stated += child->getState() ? 1 : 0;
    }
    // Stops at zero, because an unsigned counter would wrap round to a huge value and keep the
    // loop condition true.
    const auto drop = [](unsigned int& counter) {
        if (counter)
            --counter;
    };
    const unsigned char optimize = (level & KY_NODE_OPTIMIZE_NO_GEOMETRY_OPTIMIZE) ? 0 : 1;
    const bool ordered = group->isChildOrderDependant();
    bool changed = false;
    unsigned int combinations = 0;
    // The geometry that last took in another one and still awaits combineFinalGeometry. That call
    // is made when a different geometry starts to combine, or after the loop.
    kyGeometry* lastCombined = nullptr;
    // A group merge ends both inner loops so that the counters are tested again, and these values
    // let the scan go on where it was. If slot 1 takes in slot 3 of five, the former slot 4 has
    // moved to 3 and the pair 1 and 3 comes next.
    unsigned int resumeA = 0;
    unsigned int resumeB = 0;
    bool resumeBSet = false;

    while (combinations < m_maxCombinations && (groups >= 2 || geometries >= 2 || portals >= 2 || stated >= 2)) {
        bool restart = false;
        for (unsigned int ai = resumeA; ai < group->getNumberOfNodes() && combinations < m_maxCombinations && !restart;
             ++ai) {
            kyNode* a = group->getNode(ai);
            unsigned int bi = resumeBSet ? resumeB : ai + 1;
            resumeBSet = false;
            if (nodeOptIsA<kyRoiNode>(a) || isExcluded(a, level))
                continue;
            if (group->getState() && a->getState())
                nodeOptShareAttributes(group->getState(), a->getState());
            while (bi < group->getNumberOfNodes() && combinations < m_maxCombinations) {
                kyNode* b = group->getNode(bi);
                // Counts each pair looked at, merged or not, which bounds the work on wide groups:
                // 100 children already form 4950 pairs.
                ++combinations;
                if (isExcluded(b, level) || b->getState() != a->getState() || !a->hasSameUserData(b) || ordered) {
                    ++bi;
                    continue;
                }
                const bool aGroup = nodeOptIsExact<kyGroup>(a);
                const bool bGroup = nodeOptIsExact<kyGroup>(b);
                if (aGroup && bGroup) {
                    // If a lay below b, taking over b's children would put a, or a group above it,
                    // below a itself and close a cycle.
                    if (b->getNumberOfParents() == 1 && !a->isHierarchicalChildOf(static_cast<kyGroup*>(b))) {
                        static_cast<kyGroup*>(a)->addGroupNodes(static_cast<kyGroup*>(b));
                        if (b->getState())
                            drop(stated);
                        group->removeNode(b);
                        drop(groups);
                        changed = restart = true;
                        resumeA = ai;
                        resumeB = bi < group->getNumberOfNodes() ? bi : ai + 1;
                        resumeBSet = true;
                        break;
                    }
                    ++bi;
                    continue;
                }
                if (aGroup && b->getState()) {
                    if (b->getNumberOfParents() == 1 &&
                        !(b->isGroupNode() && a->isHierarchicalChildOf(static_cast<kyGroup*>(b)))) {
                        Hold bHold(b);
                        static_cast<kyGroup*>(a)->addNode(b);
                        // Both carry the same state object, as tested above, so b gets it from the
                        // group and can give up its own.
                        b->setState(nullptr);
                        group->removeNode(b);
                        drop(groups);
                        drop(stated);
                        changed = restart = true;
                        resumeA = ai;
                        resumeB = bi < group->getNumberOfNodes() ? bi : ai + 1;
                        resumeBSet = true;
                        break;
                    }
                    ++bi;
                    continue;
                }
                if (!aGroup && bGroup && a->getState()) {
                    const bool below = a->isGroupNode() && b->isHierarchicalChildOf(static_cast<kyGroup*>(a));
                    if (a->getNumberOfParents() == 1 && !below) {
                        Hold aHold(a);
                        static_cast<kyGroup*>(b)->addNode(a);
                        a->setState(nullptr);
                        group->removeNode(a);
                        drop(groups);
                        drop(stated);
                        changed = restart = true;
                        // Slot ai now holds the sibling that followed a, so the scan resumes at
                        // the same index with a fresh b.
                        resumeA = ai;
                        break;
                    }
                    ++bi;
                    continue;
                }
                if (!transparent && nodeOptIsExact<kyGeometry>(a) && nodeOptIsExact<kyGeometry>(b) &&
                    !(level & KY_NODE_OPTIMIZE_NO_GEOMETRY_COMBINE)) {
                    kyGeometry* ga = static_cast<kyGeometry*>(a);
                    kyGeometry* gb = static_cast<kyGeometry*>(b);
                    // Blending depends on the drawing order, which combining would fix, so a
                    // transparent a is not combined with later siblings. The geometry in
                    // lastCombined has passed this test before.
                    if (ga != lastCombined && isTransparentState(ga->getState()))
                        break;
                    // With the order kept, only the direct neighbour may join. Once slot 1 has
                    // joined slot 0, the next sibling moves to slot 1 and may join too; if slot 1
                    // refuses, slot 2 cannot overtake it.
                    if ((level & KY_NODE_OPTIMIZE_KEEP_ORDER) && bi != ai + 1) {
                        ++bi;
                        continue;
                    }
                    if (!(level & KY_NODE_OPTIMIZE_NO_BOUNDARY_UPDATE)) {
                        const kyVec3& ca = ga->getBoundaryCenter();
                        const kyVec3& cb = gb->getBoundaryCenter();
                        const double dx = double(cb.x) - ca.x;
                        const double dy = double(cb.y) - ca.y;
                        const double dz = double(cb.z) - ca.z;
                        // Keeps distant geometries apart by comparing squares, which saves the
                        // root. With a radius of 10 and a maximum of 50 the limit is 50: centres
                        // 40 apart give 1600 against 2500 and may combine, while 60 apart give
                        // 3600 and do not.
                        const double limit = std::max(double(ga->getBoundaryRadius()), double(m_maxCombineRadius));
                        if (dx * dx + dy * dy + dz * dz > limit * limit) {
                            ++bi;
                            continue;
                        }
                    }
                    if (ga->combineGeometry(gb, optimize)) {
                        if (lastCombined && lastCombined != ga)
                            lastCombined->combineFinalGeometry(optimize);
                        if (gb->getState())
                            drop(stated);
                        group->removeNode(gb);
                        drop(geometries);
                        lastCombined = ga;
                        // bi stays as it is, because removing gb has moved the next sibling into
                        // its slot.
                        continue;
                    }
                    ++bi;
                    continue;
                }
                if (nodeOptIsExact<kyPortal>(a) && nodeOptIsExact<kyPortal>(b) &&
                    static_cast<kyPortal*>(a)->getMaskGeometry() == static_cast<kyPortal*>(b)->getMaskGeometry()) {
                    // Portals with the same mask object become one that holds the children of
                    // both; a different mask would show them through another opening.
                    static_cast<kyGroup*>(a)->addGroupNodes(static_cast<kyGroup*>(b));
                    if (b->getState())
                        drop(stated);
                    group->removeNode(b);
                    drop(portals);
                    continue;
                }
                ++bi;
            }
        }
        // A scan that ends without a restart has run to its end or used up the pair limit, so
        // another round would bring nothing new.
        if (!restart)
            break;
    }
    if (lastCombined)
        lastCombined->combineFinalGeometry(optimize);
    return changed;
}

// Translates three database flags into optimizer levels and ignores the other bits: 0xC0000
// contains 0x40000 and 0x80000 and so gives indexed geometry with display lists.
kyNodeOptimizeLevel getNodeOptimizerFlagsFromDbFlags(const unsigned long long& flags)
{
    kyNodeOptimizeLevel level = 0;
    if (flags & 0x40000ull)
        level |= KY_NODE_OPTIMIZE_INDEX_GEOMETRY;
    if (flags & 0x80000ull)
        level |= KY_NODE_OPTIMIZE_DISPLAY_LISTS;
    if (flags & 0x100000ull)
        level |= KY_NODE_OPTIMIZE_BUFFER_OBJECTS;
    return level;
}
