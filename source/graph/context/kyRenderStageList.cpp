/*
 * Sorts stage records by key in an unbalanced binary tree whose links are array indices, so
 * growing the arrays leaves the links valid. insert climbs from the cursor to a subtree that can
 * hold the key, then descends to a free place or to an item of equal key, whose further records
 * form a chain. extreme and next walk the tree through the parent links without recursion or a
 * stack. Removal only marks records, and the counts, not the array sizes, say what is in use.
 */
#include "kyRenderStageList.h"

kyRenderStageList::kyRenderStageList()
    : m_tree(RESERVED), m_chain(RESERVED), m_cursor(NONE), m_treeCount(0), m_chainCount(0), m_removedCount(0)
{
}

void kyRenderStageList::reserve()
{
    if (m_tree.getCapacity() < RESERVED)
        m_tree.setCapacity(RESERVED);
    if (m_chain.getCapacity() < RESERVED)
        m_chain.setCapacity(RESERVED);
    m_tree.setChunk(RESERVED);
    m_chain.setChunk(RESERVED);
}

void kyRenderStageList::clear()
{
    // Old items stay in the arrays as leftovers; appendTreeItem and insert therefore set every
    // field of a slot they take into use.
    m_treeCount = 0;
    m_chainCount = 0;
    m_removedCount = 0;
    m_cursor = NONE;
}

template <class T>
void kyRenderStageList::makeRoom(kyDynamicArray<T>& array, unsigned int count)
{
    // Doubling keeps a frame of a million records linear; the first step
    // goes to the reserved size.
    if (count >= array.getCapacity()) {
        const unsigned int grown = array.getCapacity() * 2;
        array.setCapacity(grown > RESERVED ? grown : RESERVED);
    }
    // May move the storage: references into this array taken before the call must not be used
    // after it.
    array.setSize(count + 1);
}

// Both bounds are exclusive, because a key equal to a bound belongs to the ancestor that set it. A
// bound counts only when its flag is set; the root has neither and accepts every key.
bool kyRenderStageList::withinBounds(const TreeItem& item, double key) const
{
    if ((item.m_flags & LOWER_VALID) && !(key > item.m_lower))
        return false;
    if ((item.m_flags & UPPER_VALID) && !(key < item.m_upper))
        return false;
    return true;
}

// Sets only the link up to the parent; the caller must store the returned index in the parent's
// m_greater or m_smaller.
int kyRenderStageList::appendTreeItem(double key, const kyRenderStageRecord& record, int parent, bool greater)
{
    makeRoom(m_tree, m_treeCount);
    const int index = static_cast<int>(m_treeCount++);
    TreeItem& item = m_tree.getData()[index];
    item.m_key = key;
    item.m_chainHead = NONE;
    item.m_chainTail = NONE;
    item.m_greater = NONE;
    item.m_smaller = NONE;
    item.m_parent = parent;
    item.m_record = record;
    item.m_flags = 0;
    item.m_lower = 0.0;
    item.m_upper = 0.0;
    if (parent != NONE) {
        // The parent's bounds narrowed by the parent's key.
        const TreeItem& up = m_tree.getData()[parent];
        item.m_flags = up.m_flags & (LOWER_VALID | UPPER_VALID);
        item.m_lower = up.m_lower;
        item.m_upper = up.m_upper;
        // One bound is replaced, the other inherited. Keys 10, 5, 7 in that order: 5 gets upper
        // 10, then 7, on the greater side of 5, gets lower 5 and keeps upper 10.
        if (greater) {
            item.m_lower = up.m_key;
            item.m_flags |= LOWER_VALID;
        } else {
            item.m_upper = up.m_key;
            item.m_flags |= UPPER_VALID;
        }
    }
    return index;
}

void kyRenderStageList::insert(double key, const kyRenderStageRecord& record)
{
    if (m_treeCount == 0) {
        m_cursor = appendTreeItem(key, record, NONE, false);
        return;
    }
    // With keys 10, 5, 7 stored and the cursor on 7, key 6 lies between 5 and 10 and the descent
    // starts at 7 at once. Key 12 fails the bounds of 7 and of 5 and climbs to the root.
    int item = m_cursor == NONE ? 0 : m_cursor;
    while (m_tree.getData()[item].m_parent != NONE && !withinBounds(m_tree.getData()[item], key))
        item = m_tree.getData()[item].m_parent;
    for (;;) {
        TreeItem& here = m_tree.getData()[item];
        if (key > here.m_key) {
            if (here.m_greater == NONE) {
                const int made = appendTreeItem(key, record, item, true);
                // Indexed afresh, since appendTreeItem may have moved the array that here refers
                // to.
                m_tree.getData()[item].m_greater = made;
                m_cursor = made;
                return;
            }
            item = here.m_greater;
        } else if (key < here.m_key) {
            if (here.m_smaller == NONE) {
                const int made = appendTreeItem(key, record, item, false);
                m_tree.getData()[item].m_smaller = made;
                m_cursor = made;
                return;
            }
            item = here.m_smaller;
        } else {
            if (here.m_flags & REMOVED) {
                here.m_record = record;
                // Clears the removed mark alone; the bounds bits in the same byte must survive for
                // later climbs.
                here.m_flags &= static_cast<unsigned char>(~REMOVED);
                --m_removedCount;
            } else {
                makeRoom(m_chain, m_chainCount);
                const int index = static_cast<int>(m_chainCount++);
                ChainItem& entry = m_chain.getData()[index];
                entry.m_next = NONE;
                entry.m_record = record;
                entry.m_removed = 0;
                TreeItem& owner = m_tree.getData()[item];
                if (owner.m_chainTail == NONE)
                    owner.m_chainHead = index;
                else
                    m_chain.getData()[owner.m_chainTail].m_next = index;
                owner.m_chainTail = index;
            }
            m_cursor = item;
            return;
        }
    }
}

int kyRenderStageList::extreme(int item, bool reversed) const
{
    const TreeItem* items = m_tree.getData();
    for (;;) {
        const int child = reversed ? items[item].m_smaller : items[item].m_greater;
        if (child == NONE)
            return item;
        item = child;
    }
}

// For keys 10, 5, 7 the walk gives 10, 7, 5: from 10 down to 5 and on to its greatest, 7; from 7
// up to 5, whose greater child it is; from 5 past 10, as it is the smaller child there, to the
// end.
int kyRenderStageList::next(int item, bool reversed) const
{
    const TreeItem* items = m_tree.getData();
    // Descending order: the greatest of the smaller subtree, else the first
    // ancestor reached from its greater side (mirrored when reversed).
    const int down = reversed ? items[item].m_greater : items[item].m_smaller;
    if (down != NONE)
        return extreme(down, reversed);
    for (;;) {
        const int parent = items[item].m_parent;
        if (parent == NONE)
            return NONE;
        const int cameFrom = reversed ? items[parent].m_smaller : items[parent].m_greater;
        if (cameFrom == item)
            return parent;
        item = parent;
    }
}

// The item keeps its place, because its children and chain are reached through it. Testing the
// mark first keeps m_removedCount exact when a handle is marked twice; getSize and isEmpty
// subtract that count.
void kyRenderStageList::markRemoved(const Handle& handle)
{
    if (handle.m_chain == NONE) {
        TreeItem& item = m_tree.getData()[handle.m_item];
        if (!(item.m_flags & REMOVED)) {
            item.m_flags |= REMOVED;
            ++m_removedCount;
        }
    } else {
        ChainItem& entry = m_chain.getData()[handle.m_chain];
        if (!entry.m_removed) {
            entry.m_removed = 1;
            ++m_removedCount;
        }
    }
}
