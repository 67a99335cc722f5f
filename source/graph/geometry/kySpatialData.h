#ifndef KYSPATIALDATA_H
#define KYSPATIALDATA_H

/// A cell-subdivided spatial container of items with a position and a
/// half-extent: a tree of cubic cells, each with J x J x J child slots,
/// keeping the items that do not fit wholly into one child. The owner gives
/// the frame (origin, child size of the root), the divisions J and the split
/// threshold when it creates the container; the frame grows when an item
/// falls outside it. Takes no lock: its owner guards it.
///
/// This form holds the structure, its ownership and its destruction; the
/// insertion, queries and removal come with the ray tests that fill it.
template <class T>
class kySpatialData
{
public:
    /// One item: the payload (held by value), its position and half-extent.
    struct Item
    {
        T m_payload;
        double m_position[3];
        double m_halfExtent[3];
        Item* m_next;
    };

    /// One cell: its items (in insertion order), its table of J x J x J child
    /// cells (allocated when first needed), the parent, the next occupied
    /// slot of the parent's table (0 ends the chain), the corners, the table
    /// size and the first and last occupied slot.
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

private:
    _item* m_root;
    double m_origin[3];
    double m_childSize[3];
    unsigned int m_divisions;
    unsigned int m_threshold;
    unsigned int m_count;
};

#endif
