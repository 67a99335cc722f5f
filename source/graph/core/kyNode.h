#ifndef KYNODE_H
#define KYNODE_H

#include "kyBoundary.h"
#include "kyCullMask.h"
#include "kyDebugInterface.h"
#include "kyGraphExport.h"
#include "kyGraphFwd.h"
#include "kyIntersectMask.h"
#include "kyList.h"
#include "kyNameInterface.h"
#include "kyNodeActionProvider.h"
#include "kyRefPointer.h"
#include "kyState.h"
#include "kyUpdateID.h"

/// Base of everything that stands in the scene graph: a bounding sphere,
/// node-action attachments and user data, a name, the masks, an optional
/// render state, the groups that hold it (not counted), a node ID, a state ID
/// and two update flags (bit 0 dirty, bit 1 update enabled).
///
/// Invariant: a dirty node has dirty ancestors along all its parent lists.
/// The update pass (updateNodeData) runs over dirty subtrees only, children
/// before their groups.
///
/// Node IDs: one process-wide registry (a recursive mutex) maps 32-bit IDs
/// to nodes and back; event 15 tells a node its ID changed, was lost to
/// another node, or was removed. Handlers run under the registry's mutex and
/// may call the registry again.
///
/// Locking: the graph is changed under the edit hold of kyNodeLock and
/// traversed under the render hold; the node itself locks only in
/// setStateID. Reference counts are atomic (see kyNodeActionProvider).
class KYGRAPH_EXPORT kyNode : public kyBoundary,
                              public kyNodeActionProvider,
                              public kyNameInterface,
                              public kyDebugInterface,
                              public kyIntersectMask,
                              public kyUpdateIDInterface,
                              public kyCullMask
{
    KY_DECLARE_TYPE()
public:
    enum : unsigned char { NODE_DIRTY = 0x01, NODE_UPDATE_ENABLED = 0x02 };

private:
    /// Set once the node took an ID: its destructor then meets the registry
    /// under its mutex even when another thread has taken the ID meanwhile
    /// (and may still be telling the node so).
    static constexpr unsigned char NODE_ID_USED = 0x04;

public:

    /// Out of line (its parent list's class needs kyGroup complete); its
    /// bases' constructors are inline in it.
    explicit kyNode(const kyString& name = kyString());
    /// Sphere with its flags, attachments, user data, name, masks and state
    /// ID; the state cloned when its useDeepCopy is true, else shared. The
    /// copy has no parents, no node ID, and is dirty with update enabled.
    kyNode(const kyNode& other);
    /// Sphere, attachments (replaced), user data, name, masks, update flags,
    /// state (shared) and state ID; the node ID and the parents stay.
    kyNode& operator=(const kyNode& other);
    /// Leaves the ID registry (event 15), forgets its parents, releases the
    /// state and every attachment.
    ~kyNode() override;

    kyReference* clone() const override;
    /// Stores the mode and passes it on to the state.
    void setCopyMode(const kyCopyMode& mode) override;
    /// True unless the copy mode is 0xFFFFFFFF.
    bool useDeepCopy() const override { return getCopyMode() != 0xFFFFFFFFu; }
    /// Prepares the node for deletion on another thread: a registered state
    /// is dropped; a state only this node holds gets releaseRefs (false stops
    /// here with false); a shared one is dropped. Then all attachments go; true.
    bool releaseRefs() override;
    /// The type, name and tags line, then by flags: 0x02 radius and centre,
    /// 0x10 the state, 0x08 the user data, 0x20 the attachments.
    void debugOutput(kyString base, kyString indent, kyDebugFlags flags) override;
    /// "Name:<name>\n" for a named node, "(S)" with a state, "(U)" with user
    /// data; stripped of white space at both ends.
    kyString nodeInfo() override;

    // --- Record -----------------------------------------------------------------
    /// Drops the unsaved-change mark, then writes (little-endian): the object
    /// part, the sphere, the name and a 0 byte, cull mask, intersect mask,
    /// node ID, state ID and, only without a state ID, the state as one
    /// shared object frame (the null frame without state).
    void write(kySerializeAdapter* adapter) override;
    /// Reads the record back, each field only when its bytes are there:
    /// a missing cull mask reads 0, a missing intersect mask all bits. With
    /// adapter flag bit 31 it stops after the name. A node ID is taken as
    /// registerNodeID takes it; a state ID is looked up in the state
    /// registry, otherwise the frame that follows gives the state (anything
    /// but a kyState leaves the node without one).
    void read(kySerializeAdapter* adapter) override;
    /// The bytes write produces.
    unsigned int getDataSize(kySerializeAdapter* adapter) const override;

    /// Called by every traversal on entering the node (after its state is
    /// current); a node that draws itself does so here, only when
    /// action->isRenderTraverser(). When and with what it draws depends on
    /// useActionStage.
    virtual void preTraverseAction(kyTraverseAction* action, kyContext* context);
    /// Called on leaving the node (after a group's children).
    virtual void postTraverseAction(kyTraverseAction* action, kyContext* context);
    /// The render stage that draws the node. -1 here (immediate,
    /// KY_ACTION_STAGE_IMMEDIATE): the render action calls preTraverseAction
    /// at once, in the middle of the traversal, and nothing of the node's
    /// transform, state or lights has been sent to the graphics library
    /// yet, so the node is drawn at the scene's origin (without the
    /// transforms above it), without its material or other state and
    /// without the lights, clip planes and fog of its environments. To be
    /// drawn with them, either return a stage (kyState::useActionStage
    /// (context) answers the one the state asks for, 3 for an opaque state):
    /// the action records the node and its stage sends transform, state and
    /// lights before it calls preTraverseAction; or stay immediate and call
    /// kyRenderAction::activateTraversalState(context) at the start of
    /// preTraverseAction. See kyRenderAction.
    virtual kyActionStage useActionStage(kyTraverseAction* action, kyContext* context);
    virtual bool isGroupNode() const { return false; }
    /// Keeps the state ID when state is registered under it; otherwise (for
    /// a non-null state) the state ID becomes none. Null keeps the ID.
    virtual void setState(kyState* state);
    /// True asks graph optimizers to keep the state on this node.
    virtual bool retainState() const { return false; }
    /// This node when its name is name; the flag matters to groups.
    virtual kyNode* find(const kyString& name, bool recursive);
    /// Recomputes derived data; nothing here.
    virtual void updateNode();
    /// The update pass: nothing for a clean node unless forced; otherwise
    /// event 11, updateNode (when forced or enabled), event 12, clean.
    virtual void updateNodeData(bool force);
    virtual bool getVisibilityExtent(kyVec3& min, kyVec3& max) const;
    /// Marks the root-most nodes above this one (or this one, without
    /// parents) as changed since they were loaded.
    virtual void setDirtySaveData(bool dirty);
    virtual bool hasDirtySaveData() const;
    /// Writes a marked node back through kyDbManager::saveDB to url or, when
    /// url is empty, to the node's name when that names a local file (no
    /// scheme but "file:", no ".." segment); otherwise false with a warning.
    /// A failed save puts the mark back. True when there was nothing to save.
    virtual bool saveDirtyData(kyString url);

    // --- State ------------------------------------------------------------------
    kyState* getState() const { return m_state.get(); }
    /// setState with state, or with a new default state when state is null.
    void initializeState(kyState* state = nullptr);
    /// Stores id, then under the edit hold takes the state registered under
    /// it (none drops the current state).
    void setStateID(unsigned int id);
    bool getStateID(unsigned int& out) const;
    bool hasStateID() const { return m_stateID != KY_NO_ID; }

    // --- Parents ----------------------------------------------------------------
    unsigned int getNumberOfParents() const { return m_parents.getSize(); }
    const kyList<kyGroup>& getParentGroupList() const { return m_parents; }
    /// kyGroup::removeNode(this) on every parent.
    void removeFromParents();
    /// True when group stands anywhere above this node. Ends on cycles.
    bool isHierarchicalChildOf(kyGroup* group) const;
    /// True when this node or a node up its first-parent chain has more than
    /// one parent. Ends on cycles.
    bool isShared() const;

    // --- Update flags -----------------------------------------------------------
    /// true marks this node and, up to the first dirty ones, its ancestors;
    /// false cleans this node only.
    void setDirtyNodeData(bool dirty);
    bool hasDirtyNodeData() const { return (m_nodeFlags & NODE_DIRTY) != 0; }
    void enableNodeDataUpdate(bool on);
    bool doUpdateNodeData() const { return (m_nodeFlags & NODE_UPDATE_ENABLED) != 0; }

    // --- Node IDs ---------------------------------------------------------------
    /// False for 0xFFFFFFFF, true (nothing changes) for the node's own ID.
    /// Takes id; a node holding it loses it (event 15 to it, result false);
    /// a node whose ID changed gets event 15.
    bool registerNodeID(unsigned int id);
    /// False when the node has no registered ID; else removes it (event 15).
    bool unregisterNodeID();
    bool getNodeID(unsigned int& out) const;
    static kyNode* findNode(unsigned int id);
    static unsigned int getMaxUsedNodeID();
    static void preAllocateNodeID(unsigned int id);
    /// With clear: every node loses its ID without an event, the registry is
    /// emptied and the highest used ID becomes 0.
    static void clearAllNodeID(bool clear);

protected:
    friend class kyGroup;
    void addParentGroup(kyGroup* group) { m_parents.append(group); }
    void removeParentGroup(kyGroup* group) { m_parents.remove(group); }
    /// The save of this node alone (the mark and the write).
    bool saveOwnDirtyData(const kyString& url);
    bool hasOwnDirtySaveData() const;

private:
    kyRefPointer<kyState> m_state;
    kyList<kyGroup> m_parents;
    unsigned int m_nodeID;
    unsigned int m_stateID;
    unsigned char m_nodeFlags;
};

#endif
