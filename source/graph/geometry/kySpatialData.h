#ifndef KYSPATIALDATA_H
#define KYSPATIALDATA_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
/// groupItems() lays every item out once more in one contiguous tree of
/// boxes (each item with its rank in the walk order above), which the
/// grouped walk prunes with the caller's box test while it still visits the
/// accepted items in walk order, and walkAlong() goes through front to back
/// along a line. Any insertion or removal drops the grouping.
template <class T>
class kySpatialData
{
public:
    struct _item;

    /// One item: the payload (held by value), its position and half-extent.
    struct Item
    {
        /// The payload made from args, unlinked, in cell; each field
        /// written once (no clearing of the whole item first).
        template <class... Args>
        Item(_item* cell, const double p[3], const double e[3], Args&&... args)
            : m_payload(std::forward<Args>(args)...), m_position{p[0], p[1], p[2]}, m_halfExtent{e[0], e[1], e[2]},
              m_next(nullptr), m_previous(nullptr), m_cell(cell), m_slot(0)
        {
        }

        T m_payload;
        double m_position[3];
        double m_halfExtent[3];
        Item* m_next;
        Item* m_previous;
        _item* m_cell;
        /// Its entry in the cell's box array.
        unsigned int m_slot;
    };

    /// A copy of an item's box in floats rounded outwards (so it holds the
    /// item's box), for box queries that touch no item they do not accept;
    /// a removed item leaves an entry with a null item until the array is
    /// compacted.
    struct _box
    {
        float m_min[3];
        float m_max[3];
        Item* m_item;
    };

    /// One cell: its items (in insertion order), its table of J x J x J child
    /// cells (allocated when first needed), the parent, the next occupied
    /// slot of the parent's table (0 ends the chain: slot 0 is always first),
    /// the corners, the table size and the first and last occupied slot.
    struct _item
    {
        Item* m_firstItem = nullptr;
        Item* m_lastItem = nullptr;
        /// The items' boxes in insertion order (see _box) and how many
        /// entries are left by removed items.
        std::vector<_box> m_boxes;
        unsigned int m_deadBoxes = 0;
        _item** m_children = nullptr;
        _item* m_parent = nullptr;
        unsigned int m_nextSibling = 0;
        double m_max[3] = {0, 0, 0};
        double m_min[3] = {0, 0, 0};
        /// The size of one child slot on each axis, (max - min) / J, kept
        /// from the cell's making (the corners never change).
        double m_slotSize[3] = {0, 0, 0};
        unsigned int m_tableSize = 0;
        unsigned int m_firstSlot = 0;
        unsigned int m_lastSlot = 0;
        unsigned int m_itemCount = 0;

        _item() = default;
        _item(const _item&) = delete;
        _item& operator=(const _item&) = delete;
        /// Its items are released by the container first (see releaseItems).
        ~_item()
        {
            for (unsigned int i = 0; m_children && i < m_tableSize; ++i)
                delete m_children[i];
            delete[] m_children;
        }
        /// The child in slot, or null.
        _item* child(unsigned int slot) const { return m_children && slot < m_tableSize ? m_children[slot] : nullptr; }
        /// The first occupied child, or null.
        _item* firstChild() const { return child(m_firstSlot); }
    };

    /// The grouped form: a binary tree of boxes over all items, nodes and
    /// entries each in one array. A node with m_count not 0 is a leaf over
    /// m_count entries from m_first; any other has its two children at
    /// m_first and m_first + 1. Boxes are stored as floats rounded outwards
    /// and widened by a margin of 1e-7 of their coordinates (plus 1e-7), so
    /// they hold every item box below them with room for rounding.
    struct _groups
    {
        struct Node
        {
            float m_min[3];
            float m_max[3];
            unsigned int m_first;
            unsigned int m_count;
        };
        /// An item with its rank in the walk order and a copy of its box.
        struct Entry
        {
            float m_min[3];
            float m_max[3];
            unsigned int m_rank;
            const Item* m_item;
        };
        std::vector<Node> m_nodes;
        std::vector<Entry> m_entries;
    };

    /// A child size of 0 on an axis counts as 1.
    kySpatialData(const double origin[3], const double childSize[3], unsigned int divisions, unsigned int threshold)
        : m_root(nullptr), m_divisions(divisions ? divisions : 1), m_threshold(threshold), m_count(0)
    {
        for (int i = 0; i < 3; ++i) {
            m_origin[i] = origin[i];
            m_childSize[i] = childSize[i] != 0.0 ? childSize[i] : 1.0;
        }
        updateFrameMax();
    }
    /// Frees every cell with its children, tables and items (payloads released).
    ~kySpatialData()
    {
        delete m_groups;
        releaseItems(m_root);
        delete m_root;
        for (void* chunk : m_itemChunks)
            ::operator delete(chunk);
    }
    kySpatialData(const kySpatialData&) = delete;
    kySpatialData& operator=(const kySpatialData&) = delete;

    unsigned int getItemCount() const { return m_count; }
    unsigned int getDivisions() const { return m_divisions; }
    unsigned int getSplitThreshold() const { return m_threshold; }
    /// The entries a cell's box array first makes room for (32 bytes each;
    /// 1 by default): an owner whose cells take many items each (a region
    /// tree's levels) saves the array's first growth steps, one whose cells
    /// hold a few items (a triangle index) keeps them small.
    void setCellBoxRoom(unsigned int entries) { m_cellBoxRoom = entries ? entries : 1; }
    unsigned int getCellBoxRoom() const { return m_cellBoxRoom; }
    const double* getOrigin() const { return m_origin; }
    const double* getChildSize() const { return m_childSize; }
    const _item* getRoot() const { return m_root; }
    /// Whether groupItems() ran since the last insertion or removal.
    bool isGrouped() const { return m_groups != nullptr; }

    /// Places payload at position p with half-extent e and answers its item
    /// (for remove). An item with a coordinate that is not finite, or a
    /// negative half-extent, is refused (null): no frame could hold it.
    Item* insert(const T& payload, const double p[3], const double e[3])
    {
        double lo[3];
        double hi[3];
        _item* cell = placeItem(p, e, lo, hi);
        return cell ? link(cell, newItem(cell, p, e, payload), lo, hi) : nullptr;
    }

    /// insert with the payload made in place from args: no copy of T is
    /// made (a counted-reference payload whose copies would clone the
    /// object refers to the object itself).
    template <class... Args>
    Item* emplace(const double p[3], const double e[3], Args&&... args)
    {
        double lo[3];
        double hi[3];
        _item* cell = placeItem(p, e, lo, hi);
        return cell ? link(cell, newItem(cell, p, e, std::forward<Args>(args)...), lo, hi) : nullptr;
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
        dropBox(cell, item);
        dropGroups();
        --cell->m_itemCount;
        --m_count;
        freeItem(item);
    }

    /// Visits, in walk order, the items whose boxes overlap [lo, hi]
    /// (touching counts); visit(const Item&) answers false to stop.
    template <class Visit>
    void query(const double lo[3], const double hi[3], Visit&& visit) const
    {
        auto box = [&](const double* min, const double* max) { return overlaps(min, max, lo, hi); };
        _item* cell = m_root;
        if (!cell || !box(cell->m_min, cell->m_max))
            return;
        // Each cell's items are first tested on the float copies of their
        // boxes, side by side in one array; only those that pass are read.
        for (;;) {
            for (const _box& entry : cell->m_boxes) {
                if (!entry.m_item || entry.m_min[0] > hi[0] || entry.m_max[0] < lo[0] || entry.m_min[1] > hi[1] ||
                    entry.m_max[1] < lo[1] || entry.m_min[2] > hi[2] || entry.m_max[2] < lo[2])
                    continue;
                const Item& item = *entry.m_item;
                double a[3];
                double b[3];
                for (int i = 0; i < 3; ++i) {
                    a[i] = item.m_position[i] - item.m_halfExtent[i];
                    b[i] = item.m_position[i] + item.m_halfExtent[i];
                }
                if (overlaps(a, b, lo, hi) && !visit(item))
                    return;
            }
            cell = nextCell(cell, box);
            if (!cell)
                return;
        }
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
            cell = nextCell(cell, acceptCell);
            if (!cell)
                return;
        }
    }

    /// Builds the grouped form over the items as they are now (see the class
    /// comment): the ranks follow the walk order, the tree splits at the
    /// median centre along the widest axis of the centres, leaves hold up to
    /// four entries.
    void groupItems()
    {
        dropGroups();
        if (!m_root || !m_count)
            return;
        _groups* groups = new _groups;
        groups->m_entries.reserve(m_count);
        unsigned int rank = 0;
        walk([](const double*, const double*) { return true; }, [](const Item&) { return true; },
             [&](const Item& item) {
                 typename _groups::Entry entry;
                 double lo[3];
                 double hi[3];
                 for (int i = 0; i < 3; ++i) {
                     lo[i] = item.m_position[i] - item.m_halfExtent[i];
                     hi[i] = item.m_position[i] + item.m_halfExtent[i];
                 }
                 widenedBox(lo, hi, entry.m_min, entry.m_max);
                 entry.m_rank = rank++;
                 entry.m_item = &item;
                 groups->m_entries.push_back(entry);
                 return true;
             });
        const unsigned int count = static_cast<unsigned int>(groups->m_entries.size());
        groups->m_nodes.reserve(count / 2 + 2);
        groups->m_nodes.push_back({});
        buildGroup(*groups, 0, 0, count);
        m_groups = groups;
    }

    /// The walk of walk(acceptCell, acceptItem, visit); once grouped, it
    /// tests the tree's boxes with acceptGroup(min, max) instead of the
    /// cells: acceptGroup must take every box that holds an item acceptItem
    /// would take, and every cell holding an item acceptItem takes must be
    /// one acceptCell takes. The accepted items are visited in walk order.
    template <class AcceptCell, class AcceptGroup, class AcceptItem, class Visit>
    void walk(AcceptCell&& acceptCell, AcceptGroup&& acceptGroup, AcceptItem&& acceptItem, Visit&& visit) const
    {
        const _groups* groups = m_groups;
        if (!groups) {
            walk(acceptCell, acceptItem, visit);
            return;
        }
        std::vector<std::pair<unsigned int, const Item*>> accepted;
        auto accepts = [&](const float* min, const float* max) {
            const double lo[3] = {min[0], min[1], min[2]};
            const double hi[3] = {max[0], max[1], max[2]};
            return acceptGroup(static_cast<const double*>(lo), static_cast<const double*>(hi));
        };
        unsigned int stack[64];
        unsigned int depth = 0;
        stack[depth++] = 0;
        while (depth) {
            const typename _groups::Node& node = groups->m_nodes[stack[--depth]];
            if (!accepts(node.m_min, node.m_max))
                continue;
            if (node.m_count) {
                for (unsigned int k = node.m_first; k < node.m_first + node.m_count; ++k) {
                    const typename _groups::Entry& entry = groups->m_entries[k];
                    if (accepts(entry.m_min, entry.m_max) && acceptItem(*entry.m_item))
                        accepted.emplace_back(entry.m_rank, entry.m_item);
                }
                continue;
            }
            stack[depth++] = node.m_first + 1;
            stack[depth++] = node.m_first;
        }
        std::sort(accepted.begin(), accepted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& entry : accepted)
            if (!visit(*entry.second))
                return;
    }

    /// Visits the items whose boxes the line o + t d comes near (within the
    /// grouped boxes' margin) by increasing entry parameter t of their boxes
    /// as far as the tree orders them: visit(const Item&, unsigned int rank)
    /// answers the largest entry parameter still of interest, and boxes
    /// entered beyond it are skipped (INFINITY keeps everything). rank is
    /// the item's place in the walk order. Without the grouped form every
    /// item is visited in walk order. d must not be zero.
    template <class Visit>
    void walkAlong(const double o[3], const double d[3], Visit&& visit) const
    {
        const _groups* groups = m_groups;
        if (!groups) {
            unsigned int rank = 0;
            walk([](const double*, const double*) { return true; }, [](const Item&) { return true; },
                 [&](const Item& item) {
                     visit(item, rank++);
                     return true;
                 });
            return;
        }
        _lineSlabs line;
        for (int i = 0; i < 3; ++i) {
            line.m_origin[i] = o[i];
            line.m_inverse[i] = d[i] != 0.0 ? 1.0 / d[i] : 0.0;
            line.m_flat[i] = d[i] == 0.0;
        }
        double limit = INFINITY;
        struct Pending
        {
            unsigned int m_node;
            double m_entry;
        };
        Pending stack[64];
        unsigned int depth = 0;
        double entry = 0.0;
        unsigned int at = 0;
        if (!line.enters(groups->m_nodes[0].m_min, groups->m_nodes[0].m_max, limit, entry))
            return;
        for (;;) {
            const typename _groups::Node& node = groups->m_nodes[at];
            if (node.m_count) {
                for (unsigned int k = node.m_first; k < node.m_first + node.m_count; ++k) {
                    const typename _groups::Entry& item = groups->m_entries[k];
                    if (line.enters(item.m_min, item.m_max, limit, entry))
                        limit = visit(*item.m_item, item.m_rank);
                }
            } else {
                double ta = 0.0;
                double tb = 0.0;
                const bool a = line.enters(groups->m_nodes[node.m_first].m_min,
                                           groups->m_nodes[node.m_first].m_max, limit, ta);
                const bool b = line.enters(groups->m_nodes[node.m_first + 1].m_min,
                                           groups->m_nodes[node.m_first + 1].m_max, limit, tb);
                if (a && b) {
                    // The nearer child next, the other after it.
                    const bool swap = tb < ta;
                    stack[depth++] = {swap ? node.m_first : node.m_first + 1, swap ? ta : tb};
                    at = swap ? node.m_first + 1 : node.m_first;
                    continue;
                }
                if (a || b) {
                    at = a ? node.m_first : node.m_first + 1;
                    continue;
                }
            }
            // The next pending box still entered within the limit.
            for (;;) {
                if (!depth)
                    return;
                const Pending& next = stack[--depth];
                if (next.m_entry <= limit) {
                    at = next.m_node;
                    break;
                }
            }
        }
    }

    /// The float box around [lo, hi] (lo and hi finite): box[i] is the
    /// largest float not above lo[i], box[3 + i] the smallest float not
    /// below hi[i]. The nearest float of a value (an infinity beyond the
    /// float range) moves one step of its bits when it lies below the
    /// value, up on a positive float and down on a negative one; a corner
    /// rounded down is the negation of its negation rounded up, exactly, as
    /// rounding to the nearest float is the same on both sides of zero. So
    /// a zero converted keeps the value's sign and a step from it reaches
    /// the smallest denormal on the value's side; beyond the range the
    /// infinity steps back to the largest float, and the largest float
    /// steps on to the infinity. Six lanes at once, without a branch.
    static void floatBoxOutward(const double lo[3], const double hi[3], float box[6])
    {
#if defined(__SSE2__)
        // Lanes -lo0 -lo1 -lo2 hi0 | hi1 hi2, each rounded up.
        const __m128d pair0 = _mm_set_pd(-lo[1], -lo[0]);
        const __m128d pair1 = _mm_set_pd(hi[0], -lo[2]);
        const __m128d pair2 = _mm_set_pd(hi[2], hi[1]);
        const __m128 near0 = _mm_cvtpd_ps(pair0);
        const __m128 near1 = _mm_cvtpd_ps(pair1);
        const __m128 near2 = _mm_cvtpd_ps(pair2);
        // Where the nearest float lies below its value (all bits set).
        const __m128d below0 = _mm_cmplt_pd(_mm_cvtps_pd(near0), pair0);
        const __m128d below1 = _mm_cmplt_pd(_mm_cvtps_pd(near1), pair1);
        const __m128d below2 = _mm_cmplt_pd(_mm_cvtps_pd(near2), pair2);
        const __m128i low = _mm_castps_si128(_mm_movelh_ps(near0, near1));
        const __m128i high = _mm_castps_si128(near2);
        const __m128i lowStep = _mm_castps_si128(
            _mm_shuffle_ps(_mm_castpd_ps(below0), _mm_castpd_ps(below1), _MM_SHUFFLE(2, 0, 2, 0)));
        const __m128i highStep =
            _mm_castps_si128(_mm_shuffle_ps(_mm_castpd_ps(below2), _mm_castpd_ps(below2), _MM_SHUFFLE(2, 0, 2, 0)));
        // One step up of the bits: +1 on a positive float, -1 on a negative.
        const __m128i one = _mm_set1_epi32(1);
        const __m128i lowUp =
            _mm_add_epi32(low, _mm_and_si128(_mm_or_si128(_mm_srai_epi32(low, 31), one), lowStep));
        const __m128i highUp =
            _mm_add_epi32(high, _mm_and_si128(_mm_or_si128(_mm_srai_epi32(high, 31), one), highStep));
        // The lower corners negated back: their sign bits flipped.
        const __m128i lowSigns = _mm_set_epi32(0, INT32_MIN, INT32_MIN, INT32_MIN);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(box), _mm_xor_si128(lowUp, lowSigns));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(box + 4), highUp);
#else
        for (int i = 0; i < 6; ++i) {
            const double value = i < 3 ? -lo[i] : hi[i - 3];
            const float f = static_cast<float>(value);
            std::uint32_t bits;
            std::memcpy(&bits, &f, sizeof(bits));
            if (static_cast<double>(f) < value)
                bits += (bits >> 31) != 0 ? ~0u : 1u;
            std::memcpy(&box[i], &bits, sizeof(bits));
            if (i < 3)
                box[i] = -box[i];
        }
#endif
    }

private:
    /// A line prepared for slab tests of the grouped boxes: an axis it runs
    /// along (flat) asks only whether the origin lies between the planes.
    struct _lineSlabs
    {
        double m_origin[3];
        double m_inverse[3];
        bool m_flat[3];

        /// Whether the line meets the box entering no later than limit; the
        /// entry parameter goes to entry.
        bool enters(const float* min, const float* max, double limit, double& entry) const
        {
            double t0 = -INFINITY;
            double t1 = INFINITY;
            for (int i = 0; i < 3; ++i) {
                if (m_flat[i]) {
                    if (m_origin[i] < min[i] || m_origin[i] > max[i])
                        return false;
                    continue;
                }
                double a = (min[i] - m_origin[i]) * m_inverse[i];
                double b = (max[i] - m_origin[i]) * m_inverse[i];
                if (a > b)
                    std::swap(a, b);
                t0 = a > t0 ? a : t0;
                t1 = b < t1 ? b : t1;
            }
            entry = t0;
            return t0 <= t1 && t0 <= limit;
        }
    };

    void dropGroups()
    {
        delete m_groups;
        m_groups = nullptr;
    }

    /// The box [lo, hi] widened by the grouped form's margin and rounded
    /// outwards to floats (infinite beyond the float range).
    static void widenedBox(const double* lo, const double* hi, float* min, float* max)
    {
        constexpr double top = std::numeric_limits<float>::max();
        for (int i = 0; i < 3; ++i) {
            const double margin = 1e-7 * (std::fabs(lo[i]) + std::fabs(hi[i]) + 1.0);
            const double a = lo[i] - margin;
            const double b = hi[i] + margin;
            float fa = a < -top ? -INFINITY : a > top ? std::numeric_limits<float>::max() : static_cast<float>(a);
            float fb = b > top ? INFINITY : b < -top ? std::numeric_limits<float>::lowest() : static_cast<float>(b);
            if (static_cast<double>(fa) > a)
                fa = std::nextafter(fa, -INFINITY);
            if (static_cast<double>(fb) < b)
                fb = std::nextafter(fb, INFINITY);
            min[i] = fa;
            max[i] = fb;
        }
    }

    /// Twice the centre of an entry's box on axis (0 for a box without one).
    static float centreOf(const typename _groups::Entry& entry, int axis)
    {
        const float c = entry.m_min[axis] + entry.m_max[axis];
        return std::isnan(c) ? 0.0f : c;
    }

    /// Fills node at over entries [first, first + count) and, for more than
    /// four, appends its two children and fills them. The depth stays below
    /// 33 (halving from 2^32 entries), within the walks' stacks.
    static void buildGroup(_groups& groups, unsigned int at, unsigned int first, unsigned int count)
    {
        typename _groups::Node node;
        float cmin[3];
        float cmax[3];
        for (int i = 0; i < 3; ++i) {
            node.m_min[i] = cmin[i] = INFINITY;
            node.m_max[i] = cmax[i] = -INFINITY;
        }
        for (unsigned int k = first; k < first + count; ++k) {
            const typename _groups::Entry& entry = groups.m_entries[k];
            for (int i = 0; i < 3; ++i) {
                node.m_min[i] = std::min(node.m_min[i], entry.m_min[i]);
                node.m_max[i] = std::max(node.m_max[i], entry.m_max[i]);
                const float centre = centreOf(entry, i);
                cmin[i] = std::min(cmin[i], centre);
                cmax[i] = std::max(cmax[i], centre);
            }
        }
        node.m_first = first;
        node.m_count = count;
        if (count > 4) {
            int axis = 0;
            for (int i = 1; i < 3; ++i)
                if (cmax[i] - cmin[i] > cmax[axis] - cmin[axis])
                    axis = i;
            const unsigned int half = count / 2;
            auto begin = groups.m_entries.begin() + first;
            std::nth_element(begin, begin + half, begin + count, [axis](const auto& a, const auto& b) {
                return centreOf(a, axis) < centreOf(b, axis);
            });
            const unsigned int children = static_cast<unsigned int>(groups.m_nodes.size());
            groups.m_nodes.push_back({});
            groups.m_nodes.push_back({});
            node.m_first = children;
            node.m_count = 0;
            buildGroup(groups, children, first, half);
            buildGroup(groups, children + 1, first + half, count - half);
        }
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
    /// slots) that acceptCell takes.
    template <class AcceptCell>
    static _item* firstAccepted(const _item* parent, unsigned int slot, AcceptCell& acceptCell)
    {
        for (_item* c = parent->child(slot); c;) {
            if (acceptCell(c->m_min, c->m_max))
                return c;
            c = c->m_nextSibling ? parent->child(c->m_nextSibling) : nullptr;
        }
        return nullptr;
    }

    static _item* makeCell(_item* parent, const double* min, const double* size, unsigned int divisions)
    {
        _item* cell = new _item;
        cell->m_parent = parent;
        for (int i = 0; i < 3; ++i) {
            cell->m_min[i] = min[i];
            cell->m_max[i] = min[i] + size[i];
            cell->m_slotSize[i] = (cell->m_max[i] - cell->m_min[i]) / divisions;
        }
        return cell;
    }

    /// Items live in chunks of ITEM_CHUNK slots that the container keeps
    /// until it goes; a removed item's slot is used again. A region tree or
    /// a triangle index makes its items in large numbers: one allocation per
    /// chunk instead of one per item.
    static constexpr std::size_t ITEM_CHUNK = 64;
    union ItemSlot
    {
        ItemSlot* m_nextFree;
        alignas(Item) unsigned char m_storage[sizeof(Item)];
    };

    /// A new item in cell made from the payload's arguments.
    template <class... Args>
    Item* newItem(_item* cell, const double p[3], const double e[3], Args&&... args)
    {
        if (!m_freeItems) {
            ItemSlot* chunk = static_cast<ItemSlot*>(::operator new(ITEM_CHUNK * sizeof(ItemSlot)));
            try {
                m_itemChunks.push_back(chunk);
            } catch (...) {
                ::operator delete(chunk);
                throw;
            }
            for (std::size_t i = ITEM_CHUNK; i > 0; --i) {
                chunk[i - 1].m_nextFree = m_freeItems;
                m_freeItems = &chunk[i - 1];
            }
        }
        ItemSlot* slot = m_freeItems;
        m_freeItems = slot->m_nextFree;
        try {
            return new (slot->m_storage) Item(cell, p, e, std::forward<Args>(args)...);
        } catch (...) {
            slot->m_nextFree = m_freeItems;
            m_freeItems = slot;
            throw;
        }
    }

    /// Releases item's payload and keeps its slot for the next item.
    void freeItem(Item* item)
    {
        item->~Item();
        ItemSlot* slot = reinterpret_cast<ItemSlot*>(item);
        slot->m_nextFree = m_freeItems;
        m_freeItems = slot;
    }

    /// Releases the items of cell and of every cell below it (the cells stay).
    void releaseItems(_item* cell)
    {
        if (!cell)
            return;
        for (unsigned int i = 0; cell->m_children && i < cell->m_tableSize; ++i)
            releaseItems(cell->m_children[i]);
        while (Item* item = cell->m_firstItem) {
            cell->m_firstItem = item->m_next;
            freeItem(item);
        }
        cell->m_lastItem = nullptr;
    }

    void ensureTable(_item* cell)
    {
        if (!cell->m_children) {
            cell->m_tableSize = m_divisions * m_divisions * m_divisions;
            cell->m_children = new _item*[cell->m_tableSize]();
        }
    }

    /// The cell an item at p with half-extent e goes into, after the frame
    /// has grown around it; null for a box no frame could hold. lo and hi
    /// receive the box's corners, p - e and p + e, computed once for every
    /// test here and for link.
    _item* placeItem(const double p[3], const double e[3], double lo[3], double hi[3])
    {
        // The corners in locals first: the tests below then read no array
        // that the stores to lo and hi might change.
        const double l[3] = {p[0] - e[0], p[1] - e[1], p[2] - e[2]};
        const double h[3] = {p[0] + e[0], p[1] + e[1], p[2] + e[2]};
        for (int i = 0; i < 3; ++i) {
            lo[i] = l[i];
            hi[i] = h[i];
        }
        // Items entered together often fall into the cell of the one before
        // (a paging tree's neighbouring tiles): see holdsWithMargin. Such a
        // box lies inside the frame, so the frame does not grow, and its
        // corners lie between finite bounds, so p and e are finite (an
        // infinite or NaN p or e makes a corner infinite or NaN); e's sign
        // is tested on its own. A box across one of the cell's inner slot
        // boundaries by the margin fits into none of its slots (see
        // m_hintCuts): it stays in the cell without the slot test.
        _item* cell = m_lastCell;
        if (cell && e[0] >= 0.0 && e[1] >= 0.0 && e[2] >= 0.0 && holdsWithMargin(l, h) && crossesHintCut(l, h))
            return cell;
        return placeSlowly(p, e, lo, hi);
    }

    /// placeItem for a box that does not stay in the hint cell at once: the
    /// descent from the hint cell when the box lies well inside it, else
    /// from its nearest enclosing cell that does (what holdsWithMargin says
    /// of the hint cell holds for every cell), else from the root after the
    /// frame has grown around the box.
    [[gnu::noinline]] _item* placeSlowly(const double p[3], const double e[3], const double lo[3],
                                         const double hi[3])
    {
        if (m_lastCell && e[0] >= 0.0 && e[1] >= 0.0 && e[2] >= 0.0) {
            if (holdsWithMargin(lo, hi))
                return descend(m_lastCell, lo, hi);
            const double m = m_hintMargin;
            for (_item* cell = m_lastCell->m_parent; cell; cell = cell->m_parent) {
                if (lo[0] >= cell->m_min[0] + m && hi[0] <= cell->m_max[0] - m && lo[1] >= cell->m_min[1] + m &&
                    hi[1] <= cell->m_max[1] - m && lo[2] >= cell->m_min[2] + m && hi[2] <= cell->m_max[2] - m)
                    return descend(cell, lo, hi);
            }
        }
        for (int i = 0; i < 3; ++i)
            if (!std::isfinite(p[i]) || !std::isfinite(e[i]) || e[i] < 0.0)
                return nullptr;
        grow(lo, hi);
        if (!m_root)
            m_root = makeCell(nullptr, m_origin, rootSize(), m_divisions);
        return descend(m_root, lo, hi);
    }

    /// The descent of the box [lo, hi] from cell: while the cell holds the
    /// split threshold of items and the box falls into one of its slots, on
    /// into that slot's cell (a new one for an empty slot, which takes the
    /// item). The cell reached becomes the placing hint.
    _item* descend(_item* cell, const double lo[3], const double hi[3])
    {
        for (;;) {
            unsigned int slot = 0;
            if (cell->m_itemCount < m_threshold || !slotOf(cell, lo, hi, slot))
                break;
            _item* next = cell->child(slot);
            if (next) {
                cell = next;
                continue;
            }
            cell = addChild(cell, slot);
            break;
        }
        if (cell != m_lastCell && m_threshold == 0) {
            m_lastCell = cell;
            updateHint();
        }
        return cell;
    }

    /// Whether the box [lo, hi] lies inside the hint cell by more than
    /// m_hintMargin on every axis, so that the descent from the root would
    /// reach it: every cell on the way there holds it in one of its slots,
    /// and the box is farther inside that slot than the rounding of any
    /// corner or slot test on the way (a few units in the last place of the
    /// frame's largest coordinate a level; the margin is 2^-40 of it). Only
    /// without a split threshold, where the cells' item counts never stop a
    /// descent.
    bool holdsWithMargin(const double lo[3], const double hi[3]) const
    {
        return lo[0] >= m_hintMin[0] && hi[0] <= m_hintMax[0] && lo[1] >= m_hintMin[1] && hi[1] <= m_hintMax[1] &&
               lo[2] >= m_hintMin[2] && hi[2] <= m_hintMax[2];
    }

    /// Whether the box [lo, hi] reaches across one of the hint cell's cuts
    /// on some axis (below its lower and above its upper bound).
    bool crossesHintCut(const double lo[3], const double hi[3]) const
    {
        for (int i = 0; i < 3; ++i)
            for (unsigned int k = 0; k < MAX_HINT_CUTS; ++k)
                if (lo[i] < m_hintCuts[i][k][0] && hi[i] > m_hintCuts[i][k][1])
                    return true;
        return false;
    }

    /// The hint cell's bounds for holdsWithMargin and its cuts, after the
    /// hint cell or the margin changed.
    void updateHint()
    {
        const _item* cell = m_lastCell;
        if (!cell)
            return;
        const double m = m_hintMargin;
        constexpr double infinity = std::numeric_limits<double>::infinity();
        for (int i = 0; i < 3; ++i) {
            m_hintMin[i] = cell->m_min[i] + m;
            m_hintMax[i] = cell->m_max[i] - m;
            for (unsigned int k = 0; k < MAX_HINT_CUTS; ++k) {
                const double cut = cell->m_min[i] + (k + 1) * cell->m_slotSize[i];
                // A cut J does not have is one no box crosses.
                const bool real = k + 1 < m_divisions;
                m_hintCuts[i][k][0] = real ? cut - m : -infinity;
                m_hintCuts[i][k][1] = real ? cut + m : infinity;
            }
        }
    }

    /// Appends item, whose box is [lo, hi], to the list of its cell.
    Item* link(_item* cell, Item* item, const double lo[3], const double hi[3])
    {
        item->m_previous = cell->m_lastItem;
        if (cell->m_lastItem)
            cell->m_lastItem->m_next = item;
        else
            cell->m_firstItem = item;
        cell->m_lastItem = item;
        _box entry;
        float box[6];
        floatBoxOutward(lo, hi, box);
        std::memcpy(entry.m_min, box, sizeof(entry.m_min));
        std::memcpy(entry.m_max, box + 3, sizeof(entry.m_max));
        entry.m_item = item;
        std::vector<_box>& boxes = cell->m_boxes;
        item->m_slot = static_cast<unsigned int>(boxes.size());
        if (boxes.size() == boxes.capacity())
            boxes.reserve(std::max<std::size_t>(m_cellBoxRoom, 2 * boxes.size()));
        boxes.push_back(entry);
        if (m_groups)
            dropGroups();
        ++cell->m_itemCount;
        ++m_count;
        return item;
    }

    /// Clears item's entry in its cell's box array; once removed items
    /// leave more than half the entries, the array closes up (in order).
    static void dropBox(_item* cell, Item* item)
    {
        std::vector<_box>& boxes = cell->m_boxes;
        boxes[item->m_slot].m_item = nullptr;
        if (++cell->m_deadBoxes * 2 <= boxes.size())
            return;
        std::size_t kept = 0;
        for (const _box& entry : boxes) {
            if (!entry.m_item)
                continue;
            entry.m_item->m_slot = static_cast<unsigned int>(kept);
            boxes[kept++] = entry;
        }
        boxes.resize(kept);
        cell->m_deadBoxes = 0;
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
        updateFrameMax();
        _item* root = makeCell(nullptr, m_origin, rootSize(), m_divisions);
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

    /// The frame's maximum corner, origin + root size, and the placing
    /// hint's margin, after the frame changed.
    void updateFrameMax()
    {
        double reach = 0.0;
        for (int i = 0; i < 3; ++i) {
            m_frameMax[i] = m_origin[i] + rootSize(i);
            reach = std::max(reach, std::max(std::fabs(m_origin[i]), std::fabs(m_frameMax[i])));
        }
        m_hintMargin = std::ldexp(reach, -40);
        updateHint();
    }

    /// Grows the frame until it holds the box [lo, hi] (lo not below the
    /// origin, hi below the frame's maximum corner).
    void grow(const double lo[3], const double hi[3])
    {
        for (;;) {
            bool above = false;
            bool below = false;
            for (int i = 0; i < 3; ++i) {
                above = above || hi[i] >= m_frameMax[i];
                below = below || m_origin[i] > lo[i];
            }
            if (above)
                growStep((m_divisions - 1) / 2);
            else if (below)
                growStep(m_divisions / 2);
            else
                return;
        }
    }

    /// The slot of cell both corners of the item's box [lo, hi] fall into,
    /// when they fall into one on every axis.
    bool slotOf(const _item* cell, const double lo[3], const double hi[3], unsigned int& slot) const
    {
        unsigned int index[3];
        const double j = m_divisions;
        for (int i = 0; i < 3; ++i) {
            const double size = cell->m_slotSize[i];
            if (!(size > 0.0))
                return false;
            const double a = (lo[i] - cell->m_min[i]) / size;
            const double b = (hi[i] - cell->m_min[i]) / size;
            if (a < 0.0 || b >= j)
                return false;
            const unsigned int k = static_cast<unsigned int>(a);
            if (k != static_cast<unsigned int>(b))
                return false;
            index[i] = k;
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
            size[i] = cell->m_slotSize[i];
            min[i] = cell->m_min[i] + idx[i] * size[i];
        }
        _item* child = makeCell(cell, min, size, j);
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
    unsigned int m_cellBoxRoom = 1;
    double m_rootSize[3] = {0, 0, 0};
    /// m_origin + the root size on each axis (see updateFrameMax).
    double m_frameMax[3] = {0, 0, 0};
    _groups* m_groups = nullptr;
    /// The cell the last item went into (cells stay while the container
    /// lives; none with a split threshold) and the margin a box keeps inside
    /// it to start there.
    _item* m_lastCell = nullptr;
    double m_hintMargin = 0.0;
    /// The hint cell's corners moved inwards by the margin, and its first
    /// inner slot boundaries on each axis (min + k slot sizes, k = 1, 2 as
    /// far as J has them; (-inf, inf) for the others), each as the pair
    /// (boundary - margin, boundary + margin). A box with lo below and hi above such a pair fits into none
    /// of the cell's slots: the slot test's quotients (lo - min) / size and
    /// (hi - min) / size, rounded by far less than the margin over the slot
    /// size (both corners lie in the frame, the quotients below J), fall on
    /// both sides of k, so their integer parts differ.
    static constexpr unsigned int MAX_HINT_CUTS = 2;
    double m_hintMin[3] = {0, 0, 0};
    double m_hintMax[3] = {0, 0, 0};
    double m_hintCuts[3][MAX_HINT_CUTS][2] = {};
    /// The item chunks and the free slots in them (see newItem).
    std::vector<void*> m_itemChunks;
    ItemSlot* m_freeItems = nullptr;
};

#endif
