#ifndef KYVERTEXATTRIBUTEMANAGER_H
#define KYVERTEXATTRIBUTEMANAGER_H

#include "kyArray.h"
#include "kyGraphExport.h"
#include "kyRefList.h"
#include "kyRefPointer.h"
#include "kyVertexAttributeList.h"

class kySerializeAdapter;

/// The generic vertex attribute lists of one geometry, kept in ascending
/// order of list index with one list per index, and three summary flags:
/// whether some held list is bound overall, per primitive or per vertex.
///
/// The flags are recomputed whenever a list is added or removed through the
/// holder; a later setBind or setListIndex on a held list is not seen (nor
/// re-sorted) until the next insert or remove. Reading a record takes the
/// flags as stored and appends the lists in stream order.
///
/// Drawing protocol: activateOverall() before the primitives, then
/// activatePerPrim(j) before primitive j (strip kinds only), deactivate()
/// after them. No locks: one thread at a time changes or walks a holder.
class KYGRAPH_EXPORT kyVertexAttributeManager
{
public:
    kyVertexAttributeManager();
    /// The lists copied by their copy rule (a list answering useDeepCopy,
    /// the default, is cloned; any other is shared), and the three flags.
    kyVertexAttributeManager(const kyVertexAttributeManager& other);
    kyVertexAttributeManager& operator=(const kyVertexAttributeManager& other);
    /// Releases every list.
    virtual ~kyVertexAttributeManager();

    /// Null is ignored. Otherwise list takes one reference: it replaces a
    /// held list of the same list index in its place (which is released),
    /// else goes before the first list of a greater index (at the end when
    /// there is none). Then updateBindingInfo().
    void insert(kyVertexAttributeList* list);
    /// Unlinks and releases the first item holding exactly list (nothing
    /// when it is not held); then updateBindingInfo() in either case.
    void remove(kyVertexAttributeList* list);
    /// Releases every list, then updateBindingInfo().
    void removeAll();
    /// Clears the flags, then sets the flag of each held list's binding
    /// (other binding values set nothing).
    void updateBindingInfo();

    /// True while a list is held.
    bool isActive() const { return !m_lists.isEmpty(); }
    bool hasOverallBinding() const { return m_hasOverallBinding != 0; }
    bool hasPrimBinding() const { return m_hasPrimBinding != 0; }
    bool hasVertexBinding() const { return m_hasVertexBinding != 0; }
    unsigned int getNumberOfLists() const { return m_lists.getSize(); }

    /// The first held list of that list index, or an empty pointer.
    kyRefPointer<kyVertexAttributeList> getVertexAttributeList(unsigned int index) const;
    /// Every held list, in holder order.
    kyArray<kyRefPointer<kyVertexAttributeList>> getVertexAttributeLists() const;

    /// Nothing unless a list is bound overall or per vertex; otherwise, in
    /// holder order, activateIndex(0) on each overall list and activate() on
    /// each per-vertex list.
    void activateOverall();
    /// Nothing unless a list is bound per primitive; otherwise
    /// activateIndex(n) on each per-primitive list.
    void activatePerPrim(unsigned int n);
    /// Nothing unless a list is bound per vertex; otherwise deactivate() on
    /// each per-vertex list.
    void deactivate();

    /// Record: the three flag bytes, a little-endian 32-bit list count, then
    /// one object chunk per list in holder order (shared instances: a list
    /// already in the stream becomes a back reference).
    void write(kySerializeAdapter* adapter);
    /// Each flag byte when data remains, stored as it is; with more than 3
    /// bytes left the count and that many objects, each attribute list among
    /// them appended (sort value 0), anything else skipped. Lists held before
    /// stay. False when the record ended early (a flag or the count missing,
    /// or a count the data cannot hold).
    bool read(kySerializeAdapter* adapter);
    /// 7 and the chunk sizes of the lists (recorded on adapter, as the
    /// object stream sizes chunks).
    unsigned int getDataSize(kySerializeAdapter* adapter) const;

private:
    kyRefList<kyVertexAttributeList> m_lists;
    unsigned char m_hasOverallBinding;
    unsigned char m_hasPrimBinding;
    unsigned char m_hasVertexBinding;
};

#endif
