#ifndef KYGROUP_H
#define KYGROUP_H

#include "kyGraphExport.h"
#include "kyNode.h"
#include "kyRefList.h"

/// The child list of a group: counted references with a sort key each (set
/// only by sorted insertion, 0 otherwise), plus the positional insertion and
/// reordering a group needs.
class KYGRAPH_EXPORT kyNodeList : public kyRefList<kyNode>
{
public:
    kyNodeList() = default;
    kyNodeList(const kyNodeList& other) = default;
    kyNodeList& operator=(const kyNodeList& other) = default;
    /// Inserts node before the entry at index (appends past the end).
    void insertAt(unsigned int index, kyNode* node);
    /// Relinks the entries in the order of links (which holds every link of
    /// the list once) and sets their sort keys to 0; no reference changes.
    void relink(const std::vector<Node*>& links);
};

/// The node that has children. It holds them in order by counted reference,
/// keeps each child's parent list in step (one parent entry per child
/// entry), marks itself dirty up the parent chain whenever its children
/// change, and computes its bounding sphere from its children in the update
/// pass. No locking of its own: structural changes of a graph that other
/// threads traverse are made under the edit hold of kyNodeLock.
///
/// Besides the list, the group keeps its children in a contiguous array of
/// pointers in list order (the first two in the group itself), changed in
/// step with the list by every operation of the group; the traversal,
/// getNode and the searches read the array, so that walking the children
/// loads no list entry. The list is changed only through the group.
class KYGRAPH_EXPORT kyGroup : public kyNode
{
    KY_DECLARE_TYPE()
public:
    typedef kyListNode<kyNode> Node;

    explicit kyGroup(const kyString& name = kyString()) : kyNode(name) {}
    /// The node part, then each child entry with its key, the child cloned
    /// when its useDeepCopy is true, else shared; the copy is dirty.
    kyGroup(const kyGroup& other);
    /// The node part; the children are replaced by other's (shared).
    kyGroup& operator=(const kyGroup& other);
    /// Each child forgets this group, then the references go.
    ~kyGroup() override;

    kyReference* clone() const override;
    /// The node's, then every child's.
    void setCopyMode(const kyCopyMode& mode) override;
    /// The node's lines, then "%sChildren count:%ld".
    void debugOutput(kyString base, kyString indent, kyDebugFlags flags) override;
    /// With flag 0x01: every child's lines as a tree.
    void debugOutputTraverse(kyString base, kyString indent, kyDebugFlags flags) override;
    bool isGroupNode() const override { return true; }
    /// Own name, then the children (one level, or depth first when
    /// recursive); a name "head:rest" whose head is this group's name
    /// searches the children for rest.
    kyNode* find(const kyString& name, bool recursive) override;
    /// The sphere from the children's spheres.
    void updateNode() override;
    /// Dirty (or forced) children first, then this group.
    void updateNodeData(bool force) override;
    /// Union of the children's extents; false without children or as soon
    /// as a child answers false.
    bool getVisibilityExtent(kyVec3& min, kyVec3& max) const override;
    /// Own mark or any child's. Ends on cycles.
    bool hasDirtySaveData() const override;
    /// Own save, then every child's with the empty URL; the first false
    /// stops. Ends on cycles.
    bool saveDirtyData(kyString url) override;

    /// The node record, a uint32 child count, then each child as a shared
    /// object frame (a child met before on the adapter becomes a back
    /// reference). With adapter flag bit 34 the count is 0 and no child follows.
    void write(kySerializeAdapter* adapter) override;
    /// Drops every child, reads the node record and (unless adapter flag bit
    /// 31 is set) the count and the child frames; frames that are no node
    /// are skipped, and so is a back reference to a group still being read
    /// (it would put that group into its own subtree) unless a recursive
    /// group (isRecursiveGroup) lies on that cycle. Reading stops at the
    /// end of the data whatever the count says. Groups nested deeper than getMaxReadDepth() set the adapter's
    /// error "Group records nested deeper than %d" and read no children.
    void read(kySerializeAdapter* adapter) override;
    unsigned int getDataSize(kySerializeAdapter* adapter) const override;
    /// 4096 nested group records on one reading thread.
    static unsigned int getMaxReadDepth();

    /// True when node stands anywhere below this group.
    virtual bool hasSiblingNode(kyNode* node);
    /// Whether the traversal may enter child (at index); true here.
    virtual bool isTraversable(kyTraverseAction* action, kyNode* child, unsigned int index, kyContext* context);
    /// Method 0 orders the children by centre z + radius, method 1 by state
    /// (children without one first); stable; recursive sorts each child group
    /// one level down first. Fewer than 2 children or other methods: nothing.
    virtual void sortNodes(unsigned int method, bool recursive);
    /// True when the order and number of children matter.
    virtual bool isChildOrderDependant() const { return false; }
    /// True for a group that may stand in its own subtree (a recursive
    /// group): the reader accepts a back reference that closes a cycle
    /// through it, and the node deallocator destroys it whole under the edit
    /// hold.
    virtual bool isRecursiveGroup() const { return false; }

    /// Null does nothing; index negative or past the end appends, otherwise
    /// node goes before the child at index.
    void addNode(kyNode* node, int index = -1);
    /// By ascending key: before equal keys (beforeEqual) or after them.
    void addNodeSorted(kyNode* node, const double& key, bool beforeEqual);
    /// Every child of other, in order (shared).
    void addGroupNodes(const kyGroup* other);
    /// The group leaves node's parents once and is marked dirty (also for a
    /// stranger); then the entry under iterator (when it holds node; the
    /// iterator steps back so the caller's next step lands after it) or the
    /// first entry holding node goes. False for null or a stranger.
    bool removeNode(kyNode* node, kyListIterator<kyNode>* iterator = nullptr);
    void removeAllNodes(bool markDirty = true);

    unsigned int getNumberOfNodes() const { return m_children.getSize(); }
    /// Null past the end; constant time.
    kyNode* getNode(unsigned int index) const { return index < m_childCount ? m_childArray[index] : nullptr; }
    kyNode* getFirstNode() const { return m_children.getFirst(); }
    /// The position of the first entry holding node; 1000001 for a stranger.
    unsigned int getNodeIndex(kyNode* node) const;
    const kyNodeList& getNodeList() const { return m_children; }

private:
    friend class kyTraverseAction;
    /// The array's slots kept in the group itself.
    static constexpr unsigned int INLINE_CHILDREN = 2;

    void linkChild(kyNode* node);
    void unlinkAllChildren();

    // --- The child array (in step with m_children) ---------------------------
    /// Room for one more child; may throw, then nothing changed.
    void reserveChildSlot();
    /// Puts node at index (index <= count), after reserveChildSlot.
    void insertChildSlot(unsigned int index, kyNode* node);
    void eraseChildSlot(unsigned int index);
    /// Fills the array from the list (after a copy or a reordering).
    void rebuildChildArray();
    void clearChildArray() { resetChildArray(m_childInline, INLINE_CHILDREN); }
    /// Frees the storage unless it is the inline one and makes the array an
    /// empty one in storage of capacity entries.
    void resetChildArray(kyNode** storage, unsigned int capacity)
    {
        if (m_childStorage != m_childInline)
            delete[] m_childStorage;
        m_childStorage = storage;
        m_childArray = storage;
        m_childCapacity = capacity;
        m_childCount = 0;
    }
    /// The list position addNodeSorted will give a child with key.
    unsigned int sortedChildIndex(double key, bool beforeEqual) const;

    /// The first child, inside m_childStorage.
    kyNode** m_childArray = m_childInline;
    unsigned int m_childCount = 0;
    /// Slots of m_childStorage.
    unsigned int m_childCapacity = INLINE_CHILDREN;
    /// m_childInline or a block of our own.
    kyNode** m_childStorage = m_childInline;
    kyNode* m_childInline[INLINE_CHILDREN] = {};
    kyNodeList m_children;
};

#endif
