#ifndef KYSPATIALDATA_H
#define KYSPATIALDATA_H

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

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
///
/// groupItems() may sort the items of each crowded cell into a tree of
/// boxes, which the grouped walk prunes with the caller's box test; the
/// accepted items are still visited in insertion order. Insertion into or
/// removal from a cell drops that cell's grouping.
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
    struct _groups;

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
        _groups* m_groups = nullptr;

        _item() = default;
        _item(const _item&) = delete;
        _item& operator=(const _item&) = delete;
        ~_item()
        {
            for (unsigned int i = 0; m_children && i < m_tableSize; ++i)
                delete m_children[i];
            delete[] m_children;
            delete m_groups;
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

    /// A cell's items as a binary tree of boxes in pre-order: a node's left
    /// child follows it, m_right names the right one; a leaf (m_count not 0)
    /// covers m_count entries of m_items from m_first. Each entry keeps the
    /// item's place in the cell's insertion order.
    struct _groups
    {
        struct Node
        {
            double m_min[3];
            double m_max[3];
            unsigned int m_first;
            unsigned int m_count;
            unsigned int m_right;
        };
        /// An item with its place and a copy of its box, tested with the
        /// group test before the item itself is read.
        struct Entry
        {
            unsigned int m_ordinal;
            const Item* m_item;
            double m_min[3];
            double m_max[3];
        };
        std::vector<Node> m_nodes;
        std::vector<Entry> m_items;
        /// Copies of the children's corners by slot (min then max), so the
        /// walk tests a child without reading it; empty without a table.
        std::vector<double> m_childBoxes;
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
        dropGroups(cell);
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
        dropGroups(cell);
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
        walk(acceptCell, [](const double*, const double*) { return true; }, acceptItem, visit);
    }

    /// Groups the items of every cell holding at least minimum of them (see
    /// the class comment); cells with fewer keep only their list.
    void groupItems(unsigned int minimum = 16)
    {
        if (!m_root)
            return;
        std::vector<_item*> cells{m_root};
        while (!cells.empty()) {
            _item* cell = cells.back();
            cells.pop_back();
            for (_item* c = cell->firstChild(); c; c = c->m_nextSibling ? cell->child(c->m_nextSibling) : nullptr)
                cells.push_back(c);
            dropGroups(cell);
            const bool crowded = cell->m_itemCount >= minimum && cell->m_itemCount >= 2;
            if (!crowded && !cell->m_children)
                continue;
            _groups* groups = new _groups;
            cell->m_groups = groups;
            if (cell->m_children) {
                groups->m_childBoxes.assign(6 * static_cast<size_t>(cell->m_tableSize), 0.0);
                for (unsigned int slot = 0; slot < cell->m_tableSize; ++slot)
                    if (const _item* c = cell->m_children[slot])
                        for (int i = 0; i < 3; ++i) {
                            groups->m_childBoxes[6 * slot + i] = c->m_min[i];
                            groups->m_childBoxes[6 * slot + 3 + i] = c->m_max[i];
                        }
            }
            if (!crowded)
                continue;
            unsigned int ordinal = 0;
            for (const Item* item = cell->m_firstItem; item; item = item->m_next) {
                typename _groups::Entry entry{ordinal++, item, {}, {}};
                for (int i = 0; i < 3; ++i) {
                    entry.m_min[i] = item->m_position[i] - item->m_halfExtent[i];
                    entry.m_max[i] = item->m_position[i] + item->m_halfExtent[i];
                }
                groups->m_items.push_back(entry);
            }
            groups->m_nodes.reserve(2 * groups->m_items.size() / 4 + 2);
            buildGroup(*groups, 0, static_cast<unsigned int>(groups->m_items.size()));
        }
    }

    /// The walk of walk(acceptCell, acceptItem, visit), where a grouped cell
    /// tests its tree's boxes with acceptGroup(min, max) first: acceptGroup
    /// must take every box that holds an item acceptItem would take, and
    /// every item box acceptItem takes.
    template <class AcceptCell, class AcceptGroup, class AcceptItem, class Visit>
    void walk(AcceptCell&& acceptCell, AcceptGroup&& acceptGroup, AcceptItem&& acceptItem, Visit&& visit) const
    {
        _item* cell = m_root;
        if (!cell || !acceptCell(cell->m_min, cell->m_max))
            return;
        std::vector<std::pair<unsigned int, const Item*>> accepted;
        unsigned int stack[64];
        for (;;) {
            const _groups* groups = cell->m_groups;
            if (groups && !groups->m_nodes.empty()) {
                accepted.clear();
                unsigned int depth = 0;
                stack[depth++] = 0;
                while (depth) {
                    unsigned int at = stack[--depth];
                    for (;;) {
                        const typename _groups::Node& node = groups->m_nodes[at];
                        if (!acceptGroup(node.m_min, node.m_max))
                            break;
                        if (node.m_count) {
                            for (unsigned int k = node.m_first; k < node.m_first + node.m_count; ++k) {
                                const typename _groups::Entry& entry = groups->m_items[k];
                                if (acceptGroup(entry.m_min, entry.m_max) && acceptItem(*entry.m_item))
                                    accepted.emplace_back(entry.m_ordinal, entry.m_item);
                            }
                            break;
                        }
                        if (depth < 64)
                            stack[depth++] = node.m_right;
                        ++at;
                    }
                }
                std::sort(accepted.begin(), accepted.end(),
                          [](const auto& a, const auto& b) { return a.first < b.first; });
                for (const auto& entry : accepted)
                    if (!visit(*entry.second))
                        return;
            } else {
                for (const Item* item = cell->m_firstItem; item; item = item->m_next)
                    if (acceptItem(*item) && !visit(*item))
                        return;
            }
            cell = nextCell(cell, acceptCell);
            if (!cell)
                return;
        }
    }

private:
    static void dropGroups(_item* cell)
    {
        delete cell->m_groups;
        cell->m_groups = nullptr;
    }

    /// The node over entries [first, first + count), split at the median
    /// centre along the widest axis of the centres; leaves of up to four.
    /// Depth stays below 64 (halving from 2^32 entries).
    static void buildGroup(_groups& groups, unsigned int first, unsigned int count)
    {
        const unsigned int at = static_cast<unsigned int>(groups.m_nodes.size());
        groups.m_nodes.push_back({});
        typename _groups::Node node;
        double cmin[3];
        double cmax[3];
        for (int i = 0; i < 3; ++i) {
            node.m_min[i] = cmin[i] = INFINITY;
            node.m_max[i] = cmax[i] = -INFINITY;
        }
        for (unsigned int k = first; k < first + count; ++k) {
            const typename _groups::Entry& entry = groups.m_items[k];
            for (int i = 0; i < 3; ++i) {
                node.m_min[i] = std::min(node.m_min[i], entry.m_min[i]);
                node.m_max[i] = std::max(node.m_max[i], entry.m_max[i]);
                cmin[i] = std::min(cmin[i], entry.m_item->m_position[i]);
                cmax[i] = std::max(cmax[i], entry.m_item->m_position[i]);
            }
        }
        node.m_first = first;
        node.m_count = 0;
        node.m_right = 0;
        if (count <= 4) {
            node.m_count = count;
            groups.m_nodes[at] = node;
            return;
        }
        int axis = 0;
        for (int i = 1; i < 3; ++i)
            if (cmax[i] - cmin[i] > cmax[axis] - cmin[axis])
                axis = i;
        const unsigned int half = count / 2;
        auto begin = groups.m_items.begin() + first;
        std::nth_element(begin, begin + half, begin + count, [axis](const auto& a, const auto& b) {
            return a.m_min[axis] + a.m_max[axis] < b.m_min[axis] + b.m_max[axis];
        });
        buildGroup(groups, first, half);
        node.m_right = static_cast<unsigned int>(groups.m_nodes.size());
        buildGroup(groups, first + half, count - half);
        groups.m_nodes[at] = node;
    }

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

    /// The cell the walk enters after cell (its first accepted child, else
    /// climbing until a following sibling is accepted), or null at the end.
    template <class AcceptCell>
    _item* nextCell(_item* cell, AcceptCell& acceptCell) const
    {
        _item* next = cell->m_children ? firstAccepted(cell, cell->m_firstSlot, acceptCell) : nullptr;
        while (!next) {
            if (cell == m_root)
                return nullptr;
            _item* parent = cell->m_parent;
            next = cell->m_nextSibling ? firstAccepted(parent, cell->m_nextSibling, acceptCell) : nullptr;
            if (!next)
                cell = parent;
        }
        return next;
    }

    /// The first cell from slot on along parent's chain (ascending occupied
    /// slots) that acceptCell takes; a grouped parent's copies of the
    /// children's corners spare reading the children turned away.
    template <class AcceptCell>
    static _item* firstAccepted(const _item* parent, unsigned int slot, AcceptCell& acceptCell)
    {
        if (parent->m_groups && !parent->m_groups->m_childBoxes.empty()) {
            const double* boxes = parent->m_groups->m_childBoxes.data();
            for (unsigned int s = slot; s <= parent->m_lastSlot && s < parent->m_tableSize; ++s)
                if (_item* c = parent->m_children[s])
                    if (acceptCell(boxes + 6 * s, boxes + 6 * s + 3))
                        return c;
            return nullptr;
        }
        for (_item* c = parent->child(slot); c;) {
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
        dropGroups(cell);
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
