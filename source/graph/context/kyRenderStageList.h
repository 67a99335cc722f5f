#ifndef KYRENDERSTAGELIST_H
#define KYRENDERSTAGELIST_H

#include "kyDynamicArray.h"
#include "kyGraphExport.h"
#include "kyGraphFwd.h"

/// What a render stage keeps of a recorded node: the node (not referenced,
/// except in compiled stages) and the indices of the state, transforms,
/// lights, clip planes and fog in force when it was recorded. Plain data
/// (value-initialise it with {}), so that reserving storage touches no
/// memory.
struct kyRenderStageRecord
{
    kyNode* m_node;
    unsigned int m_stateIndex;
    unsigned int m_transformIndex;
    unsigned int m_transformPathValue;
    unsigned int m_transformBaseIndex;
    unsigned int m_lightStateIndex;
    unsigned int m_clipStateIndex;
    unsigned int m_fogStateIndex;
};

/// The sorted multimap of one render stage: a double key to stage records,
/// kept in two arrays (tree items and chains of further records of an equal
/// key) so that recording a node never allocates once the storage is there.
/// The tree is not rebalanced; an insertion starts at the item inserted last
/// and climbs only as far as the key lies outside a subtree's bounds, which
/// makes runs of equal or neighbouring keys cheap. Walks are iterative, so a
/// degenerate tree of any depth is safe.
///
/// Iteration runs from the greatest key to the smallest (reversed: the
/// smallest first); a tree item's own record comes before its chain, which
/// keeps recording order; removed items and entries are skipped.
class KYGRAPH_EXPORT kyRenderStageList
{
public:
    static constexpr unsigned int RESERVED = 3000;
    static constexpr int NONE = -1;

    /// No storage until the first record, which takes room for RESERVED
    /// items in one step (a context holds 22 lists, most of them unused).
    kyRenderStageList();

    /// Sets both arrays to room for RESERVED items at once; beyond it the
    /// storage doubles.
    void reserve();
    /// Counts to 0; the storage stays.
    void clear();
    /// Tree items + chain items - removed items is 0.
    bool isEmpty() const { return m_treeCount + m_chainCount == m_removedCount; }
    /// Records not marked removed.
    unsigned int getSize() const { return m_treeCount + m_chainCount - m_removedCount; }
    unsigned int getTreeCapacity() const { return m_tree.getCapacity(); }
    unsigned int getChainCapacity() const { return m_chain.getCapacity(); }

    void insert(double key, const kyRenderStageRecord& record);

    /// Calls visit(record) for every record in order (see the class notes);
    /// visit may change the record or mark it removed through markRemoved.
    template <class Visit>
    void forEach(bool reversed, Visit&& visit)
    {
        int item = m_treeCount ? extreme(0, reversed) : NONE;
        while (item != NONE) {
            TreeItem& tree = m_tree.getData()[item];
            if (!(tree.m_flags & REMOVED))
                visit(tree.m_record, Handle{item, NONE});
            for (int chain = tree.m_chainHead; chain != NONE;) {
                ChainItem& entry = m_chain.getData()[chain];
                if (!entry.m_removed)
                    visit(entry.m_record, Handle{item, chain});
                chain = entry.m_next;
            }
            item = next(item, reversed);
        }
    }

    /// Where forEach found a record (for markRemoved).
    struct Handle
    {
        int m_item;
        int m_chain;
    };
    /// Marks the record of handle removed (once).
    void markRemoved(const Handle& handle);
    unsigned int getRemovedCount() const { return m_removedCount; }

private:
    static constexpr unsigned char REMOVED = 0x01;
    static constexpr unsigned char LOWER_VALID = 0x02;
    static constexpr unsigned char UPPER_VALID = 0x04;

    struct TreeItem
    {
        double m_key;
        double m_lower;
        double m_upper;
        int m_chainHead;
        int m_chainTail;
        int m_greater;
        int m_smaller;
        int m_parent;
        kyRenderStageRecord m_record;
        unsigned char m_flags;
    };
    struct ChainItem
    {
        int m_next;
        kyRenderStageRecord m_record;
        unsigned char m_removed;
    };

    /// The greatest (reversed: smallest) item of the subtree at item.
    int extreme(int item, bool reversed) const;
    /// The item after item in iteration order, NONE at the end.
    int next(int item, bool reversed) const;
    bool withinBounds(const TreeItem& item, double key) const;
    int appendTreeItem(double key, const kyRenderStageRecord& record, int parent, bool greater);
    template <class T>
    static void makeRoom(kyDynamicArray<T>& array, unsigned int count);

    kyDynamicArray<TreeItem> m_tree;
    kyDynamicArray<ChainItem> m_chain;
    int m_cursor;
    unsigned int m_treeCount;
    unsigned int m_chainCount;
    unsigned int m_removedCount;
};

#endif
