#ifndef KYSPATIALDATA_H
#define KYSPATIALDATA_H

#include <cmath>

/// A cell-subdivided spatial container of items with a position and a
/// half-extent: a tree of cubic cells, each with J x J x J child slots,
/// keeping the items that do not fit wholly into one child. The owner gives
/// the frame (origin, child size of the root), the divisions J and the split
/// threshold when it creates the container; the frame grows when an item
/// falls outside it. Takes no lock: its owner guards it.
///
/// Insertion grows the frame until the item's box fits (p + e below the
/// root's maximum corner, p - e not below its origin): each step makes the
/// child size J times larger, moves the origin down by (J - 1) div 2 (or, for
/// an item below the origin, J div 2) old root sizes and puts the old root
/// into that middle slot of a new root. The item then descends while its box
/// falls into one slot of the current cell on all three axes and the cell
/// holds at least the split threshold of items; a slot met empty gets a new
/// cell, which takes the item. Cells are never removed while the container
/// lives.
///
/// Walks (the box query and walk) visit cells depth first: a cell's items in
/// insertion order, then its occupied children in ascending slot order. A
/// cell refused by the cell test is skipped with everything below it.
template <class T>
class kySpatialData
{
public:
    struct _item;

    /// One item: the payload (held by value), its position and half-extent.
    struct Item
    {
        T m_payload;
        double m_position[3];
        double m_halfExtent[3];
        Item* m_next;
        Item* m_previous;
        _item* m_cell;
    };

    /// One cell: its items (in insertion order), its table of J x J x J child
    /// cells (allocated when first needed), the parent, the next occupied
    /// slot of the parent's table (0 ends the chain: slot 0 is always first),
    /// the corners, the table size and the first and last occupied slot.
    struct _item
    {
        Item* m_firstItem = nullptr;
        Item* m_lastItem = nullptr;
        _item** m_children = nullptr;
        _item* m_parent = nullptr;
        unsigned int m_nextSibling = 0;
        double m_max[3] = {0, 0, 0};
        double m_min[3] = {0, 0, 0};
        unsigned int m_tableSize = 0;
        unsigned int m_firstSlot = 0;
        unsigned int m_lastSlot = 0;
        unsigned int m_itemCount = 0;

        _item() = default;
        _item(const _item&) = delete;
        _item& operator=(const _item&) = delete;
        ~_item()
        {
            for (unsigned int i = 0; m_children && i < m_tableSize; ++i)
                delete m_children[i];
            delete[] m_children;
            while (m_firstItem) {
                Item* next = m_firstItem->m_next;
                delete m_firstItem;
                m_firstItem = next;
            }
        }
        /// The child in slot, or null.
        _item* child(unsigned int slot) const { return m_children && slot < m_tableSize ? m_children[slot] : nullptr; }
        /// The first occupied child, or null.
        _item* firstChild() const { return child(m_firstSlot); }
    };

    /// A child size of 0 on an axis counts as 1.
    kySpatialData(const double origin[3], const double childSize[3], unsigned int divisions, unsigned int threshold)
        : m_root(nullptr), m_divisions(divisions ? divisions : 1), m_threshold(threshold), m_count(0)
    {
        for (int i = 0; i < 3; ++i) {
            m_origin[i] = origin[i];
            m_childSize[i] = childSize[i] != 0.0 ? childSize[i] : 1.0;
        }
    }
    /// Frees every cell with its children, tables and items (payloads released).
    ~kySpatialData() { delete m_root; }
    kySpatialData(const kySpatialData&) = delete;
    kySpatialData& operator=(const kySpatialData&) = delete;

    unsigned int getItemCount() const { return m_count; }
    unsigned int getDivisions() const { return m_divisions; }
    unsigned int getSplitThreshold() const { return m_threshold; }
    const double* getOrigin() const { return m_origin; }
    const double* getChildSize() const { return m_childSize; }
    const _item* getRoot() const { return m_root; }

    /// Places payload at position p with half-extent e and answers its item
    /// (for remove). An item with a coordinate that is not finite, or a
    /// negative half-extent, is refused (null): no frame could hold it.
    Item* insert(const T& payload, const double p[3], const double e[3])
    {
        for (int i = 0; i < 3; ++i)
            if (!std::isfinite(p[i]) || !std::isfinite(e[i]) || e[i] < 0.0)
                return nullptr;
        grow(p, e);
        if (!m_root)
            m_root = makeCell(nullptr, m_origin, rootSize());
        _item* cell = m_root;
        for (;;) {
            unsigned int slot = 0;
            if (!slotOf(cell, p, e, slot) || cell->m_itemCount < m_threshold)
                break;
            _item* next = cell->child(slot);
            if (next) {
                cell = next;
                continue;
            }
            cell = addChild(cell, slot);
            break;
        }
        Item* item = new Item{payload, {p[0], p[1], p[2]}, {e[0], e[1], e[2]}, nullptr, cell->m_lastItem, cell};
        if (cell->m_lastItem)
            cell->m_lastItem->m_next = item;
        else
            cell->m_firstItem = item;
        cell->m_lastItem = item;
        ++cell->m_itemCount;
        ++m_count;
        return item;
    }

    /// Unlinks item from its cell, releases its payload and decrements the
    /// count; the cells stay. Null does nothing.
    void remove(Item* item)
    {
        if (!item)
            return;
        _item* cell = item->m_cell;
        if (item->m_previous)
            item->m_previous->m_next = item->m_next;
        else
            cell->m_firstItem = item->m_next;
        if (item->m_next)
            item->m_next->m_previous = item->m_previous;
        else
            cell->m_lastItem = item->m_previous;
        --cell->m_itemCount;
        --m_count;
        delete item;
    }

    /// Visits, in walk order, the items whose boxes overlap [lo, hi]
    /// (touching counts); visit(const Item&) answers false to stop.
    template <class Visit>
    void query(const double lo[3], const double hi[3], Visit&& visit) const
    {
        walk([&](const double* min, const double* max) { return overlaps(min, max, lo, hi); },
             [&](const Item& item) {
                 double a[3];
                 double b[3];
                 for (int i = 0; i < 3; ++i) {
                     a[i] = item.m_position[i] - item.m_halfExtent[i];
                     b[i] = item.m_position[i] + item.m_halfExtent[i];
                 }
                 return overlaps(a, b, lo, hi);
             },
             visit);
    }

    /// The walk with the caller's tests: acceptCell(min, max) decides whether
    /// a cell is entered, acceptItem(const Item&) whether an item is visited;
    /// visit(const Item&) answers false to end the walk.
    template <class AcceptCell, class AcceptItem, class Visit>
    void walk(AcceptCell&& acceptCell, AcceptItem&& acceptItem, Visit&& visit) const
    {
        _item* cell = m_root;
        if (!cell || !acceptCell(cell->m_min, cell->m_max))
            return;
        for (;;) {
            for (const Item* item = cell->m_firstItem; item; item = item->m_next)
                if (acceptItem(*item) && !visit(*item))
                    return;
            _item* next = firstAccepted(cell, cell->firstChild(), acceptCell);
            // Climb until a following sibling is accepted.
            while (!next) {
                if (cell == m_root)
                    return;
                _item* parent = cell->m_parent;
                next = cell->m_nextSibling ? firstAccepted(parent, parent->child(cell->m_nextSibling), acceptCell)
                                           : nullptr;
                if (!next)
                    cell = parent;
            }
            cell = next;
        }
    }

private:
    double rootSize(int axis) const { return m_childSize[axis] * m_divisions; }
    const double* rootSize()
    {
        for (int i = 0; i < 3; ++i)
            m_rootSize[i] = rootSize(i);
        return m_rootSize;
    }

    static bool overlaps(const double* aMin, const double* aMax, const double* bMin, const double* bMax)
    {
        for (int i = 0; i < 3; ++i)
            if (aMax[i] < bMin[i] || aMin[i] > bMax[i])
                return false;
        return true;
    }

    /// The first cell from start along parent's chain that acceptCell takes.
    template <class AcceptCell>
    static _item* firstAccepted(const _item* parent, _item* start, AcceptCell& acceptCell)
    {
        for (_item* c = start; c;) {
            if (acceptCell(c->m_min, c->m_max))
                return c;
            c = c->m_nextSibling ? parent->child(c->m_nextSibling) : nullptr;
        }
        return nullptr;
    }

    static _item* makeCell(_item* parent, const double* min, const double* size)
    {
        _item* cell = new _item;
        cell->m_parent = parent;
        for (int i = 0; i < 3; ++i) {
            cell->m_min[i] = min[i];
            cell->m_max[i] = min[i] + size[i];
        }
        return cell;
    }

    void ensureTable(_item* cell)
    {
        if (!cell->m_children) {
            cell->m_tableSize = m_divisions * m_divisions * m_divisions;
            cell->m_children = new _item*[cell->m_tableSize]();
        }
    }

    /// One growth step with the old root going into slot (offset, offset, offset).
    void growStep(unsigned int offset)
    {
        double oldSize[3];
        for (int i = 0; i < 3; ++i) {
            oldSize[i] = rootSize(i);
            m_childSize[i] = oldSize[i];
            m_origin[i] -= offset * oldSize[i];
        }
        _item* root = makeCell(nullptr, m_origin, rootSize());
        if (m_root) {
            ensureTable(root);
            const unsigned int slot = offset * m_divisions * m_divisions + offset * m_divisions + offset;
            root->m_children[slot] = m_root;
            root->m_firstSlot = root->m_lastSlot = slot;
            m_root->m_parent = root;
            m_root->m_nextSibling = 0;
        }
        m_root = root;
    }

    void grow(const double p[3], const double e[3])
    {
        for (;;) {
            bool above = false;
            bool below = false;
            for (int i = 0; i < 3; ++i) {
                above = above || p[i] + e[i] >= m_origin[i] + rootSize(i);
                below = below || m_origin[i] > p[i] - e[i];
            }
            if (above)
                growStep((m_divisions - 1) / 2);
            else if (below)
                growStep(m_divisions / 2);
            else
                return;
        }
    }

    /// The slot of cell both corners of the item's box fall into, when they
    /// fall into one on every axis.
    bool slotOf(const _item* cell, const double p[3], const double e[3], unsigned int& slot) const
    {
        unsigned int index[3];
        for (int i = 0; i < 3; ++i) {
            const double size = (cell->m_max[i] - cell->m_min[i]) / m_divisions;
            if (!(size > 0.0))
                return false;
            const double lo = (p[i] - e[i] - cell->m_min[i]) / size;
            const double hi = (p[i] + e[i] - cell->m_min[i]) / size;
            if (lo < 0.0 || hi >= m_divisions)
                return false;
            const unsigned int a = static_cast<unsigned int>(lo);
            if (a != static_cast<unsigned int>(hi))
                return false;
            index[i] = a;
        }
        slot = index[0] * m_divisions * m_divisions + index[1] * m_divisions + index[2];
        return true;
    }

    /// A new cell in the empty slot of cell, linked into its chain in
    /// ascending slot order.
    _item* addChild(_item* cell, unsigned int slot)
    {
        ensureTable(cell);
        const unsigned int j = m_divisions;
        const unsigned int ix = slot / (j * j);
        const unsigned int iy = (slot / j) % j;
        const unsigned int iz = slot % j;
        const unsigned int idx[3] = {ix, iy, iz};
        double min[3];
        double size[3];
        for (int i = 0; i < 3; ++i) {
            size[i] = (cell->m_max[i] - cell->m_min[i]) / j;
            min[i] = cell->m_min[i] + idx[i] * size[i];
        }
        _item* child = makeCell(cell, min, size);
        cell->m_children[slot] = child;
        _item* first = cell->firstChild();
        if (first == child || !first) {
            // The only child, or the table was empty before.
            cell->m_firstSlot = cell->m_lastSlot = slot;
        } else if (slot < cell->m_firstSlot) {
            child->m_nextSibling = cell->m_firstSlot;
            cell->m_firstSlot = slot;
        } else {
            // After the last occupied slot below it.
            unsigned int at = cell->m_firstSlot;
            for (;;) {
                _item* c = cell->m_children[at];
                if (!c->m_nextSibling || c->m_nextSibling > slot) {
                    child->m_nextSibling = c->m_nextSibling;
                    c->m_nextSibling = slot;
                    break;
                }
                at = c->m_nextSibling;
            }
            if (slot > cell->m_lastSlot)
                cell->m_lastSlot = slot;
        }
        return child;
    }

    _item* m_root;
    double m_origin[3];
    double m_childSize[3];
    unsigned int m_divisions;
    unsigned int m_threshold;
    unsigned int m_count;
    double m_rootSize[3] = {0, 0, 0};
};

#endif
