#ifndef KYDISTSERIALIZEADAPTERMEMORY_H
#define KYDISTSERIALIZEADAPTERMEMORY_H

#include "kyDistSerializeMemoryData.h"
#include "kyDistributionExport.h"
#include "kyRefList.h"
#include "kySerializeAdapterMemory.h"

#include <atomic>

/// The byte stream over a remote message's fragment list: it writes a
/// payload across the 1,024-byte fragments and reads it back, keeping a gap
/// of the header size free at the start of every fragment for the channel's
/// protocol header, so that the base library's serialize wrappers
/// (kySerializeBinary big-endian, kySerializeString with terminator 0) write
/// and read payloads split over several fragments.
///
/// Positions are raw: fragment index x 1,024 + offset within the fragment,
/// the gaps included. The adapter stays pointed at the current fragment's
/// buffer (the memory adapter's block).
///
/// - setStore on an empty list starts a write: a first fragment is appended
///   and the adapter stands at the header size. Writing fills each fragment
///   to its capacity (1,024 bytes for the fragments it appends), then goes
///   on in the next one, appended when there is none, behind its gap.
/// - setStore on a non-empty list starts a read at the first fragment's
///   payload. Reads take the bytes from the header size up to each
///   fragment's used length and step over the next fragment's gap. A read
///   past the last fragment's used length stops there: the byte read gives
///   0, a block read returns the count it read, and the adapter's error is
///   "Memory Adapter read beyond end". hasData and length count exactly the
///   bytes left, so kySerializeString stops cleanly at the end of data.
///
/// Failures set the adapter's error text (never an exception or a message):
/// "Memory Adapter has no store" for a read, write or setPosition without a
/// store, "Memory Adapter moved beyond end" for setPosition past the data.
/// setStore clears the error. Nothing is locked: one thread at a time.
class KYDISTRIBUTION_EXPORT kyDistSerializeAdapterMemory : public kySerializeAdapterMemory
{
    KY_DECLARE_TYPE()

public:
    /// No store, header size 0.
    kyDistSerializeAdapterMemory();
    ~kyDistSerializeAdapterMemory() override;

    /// The gap kept free at the start of every fragment (the channel's
    /// protocol header size, 29). At most 1,023, so that a fragment always
    /// holds a payload byte; a larger size is taken as 1,023.
    void setHeaderSize(unsigned int size);
    unsigned int getHeaderSize() const { return m_headerSize; }

    /// Attaches list (not owned; the previous store is left as it is, its
    /// last fragment's used length brought up to date) and rewinds: an
    /// empty list starts a write, a non-empty one a read, both at position
    /// header size. Pushed-back bytes and the error are dropped. Null
    /// detaches the adapter.
    void setStore(kyRefList<kyDistSerializeMemoryData>* list);
    kyRefList<kyDistSerializeMemoryData>* getStore() const { return m_store; }

    /// The raw position (0 without a store).
    unsigned int getPosition() const;
    /// Moves to a raw position that getPosition returned: within the current
    /// fragment by the difference, else to that fragment. A position inside
    /// a fragment's header gap stands for that fragment's first payload byte
    /// (so the position at the end of a full fragment, which falls on the
    /// next fragment's start, continues behind the next gap; that place is
    /// taken even in a fragment without payload). A position beyond a
    /// fragment's used bytes, or in a fragment the store does not have, is
    /// refused: the adapter keeps its place and its error is set.
    /// True when the adapter has no error afterwards.
    bool setPosition(unsigned int position);

    /// The index of the current fragment within the store.
    unsigned int getFragmentIndex() const { return m_fragmentIndex; }

    /// Lets short writes into the current fragment's free room go inline
    /// (the direct window, no call) from the moment the adapter stands in
    /// the fragment (setStore, setPosition, stepping into the next
    /// fragment); off by default. The fragment's used length then
    /// follows such writes when the adapter next moves, reads, seeks,
    /// measures or leaves the fragment (setStore, setPosition, a read or
    /// write that crosses into another fragment), not at each write: an
    /// owner that turns this on reads the used lengths of the fragments it
    /// wrote only after setStore (null detaches and brings them up to date).
    void setInlineWrites(bool on);
    bool getInlineWrites() const { return m_inlineWrites; }

    /// The error as the base keeps it; a set error is noted here too, so
    /// that the checks of an adapter without one (setStore, hasError) make
    /// no call.
    void setError(const kyString& text) override;
    bool hasError() const override
    {
        return m_errorNoted.load(std::memory_order_relaxed) && kySerializeAdapterMemory::hasError();
    }

    /// Discards pushed-back bytes only: the adapter keeps its store and place.
    void flush() override;
    unsigned long long seek(long long offset, kyOriginPos origin) override;
    void move(int delta) override;

protected:
    using kySerializeAdapterMemory::read_imp;
    using kySerializeAdapterMemory::write_imp;

    void write_imp(const unsigned char* data, unsigned int len) override;
    void write_imp(unsigned char value) override;
    unsigned int read_imp(unsigned char* data, unsigned int len) override;
    unsigned char read_imp() override;
    /// The payload bytes left: the rest of the current fragment and every
    /// later fragment's bytes behind its gap.
    unsigned int length_imp() override;
    bool hasData_imp() override;

private:
    typedef kyRefList<kyDistSerializeMemoryData>::Node Node;

    kyDistSerializeAdapterMemory(const kyDistSerializeAdapterMemory&) = delete;
    kyDistSerializeAdapterMemory& operator=(const kyDistSerializeAdapterMemory&) = delete;

    /// The node after node whose fragment exists; null at the end of the
    /// store (a null entry ends it too).
    static Node* nextNode(Node* node);
    /// Points the adapter at node's buffer at offset.
    void select(Node* node, unsigned int index, unsigned int offset);
    /// Appends a new fragment, makes it current and skips its gap.
    void appendFragment();
    /// Before a write: the current fragment when it has room, else the next
    /// one (appended when the store has none). False without a store.
    bool prepareWrite();
    /// Before a read: steps over exhausted fragments and their gaps; false
    /// when no byte is left.
    bool prepareRead();
    /// Bytes of the current fragment readable now.
    unsigned int readableHere() const;
    /// Records the bytes written up to the cursor in the used length and
    /// opens the direct window for reads up to it.
    void noteWritten();
    /// With inline writes open in the current fragment, raises its used
    /// length to the cursor (the window's writes since the last update).
    void syncWritten();
    void fail(const char* text);

    kyRefList<kyDistSerializeMemoryData>* m_store;
    unsigned int m_fragmentIndex;
    kyDistSerializeMemoryData* m_current;
    Node* m_node;
    unsigned int m_headerSize;
    bool m_inlineWrites = false;
    /// Whether the window serves writes in the current fragment now.
    bool m_writeOpen = false;
    /// The offset the window opened at: syncWritten counts the cursor past
    /// it, and past the used length, as written.
    unsigned int m_writeStart = 0;
    /// Whether setError was given a text since setStore last cleared it.
    /// Written on the adapter's thread, read by hasError on any.
    std::atomic<bool> m_errorNoted{false};
};

#endif
