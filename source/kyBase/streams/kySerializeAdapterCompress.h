#ifndef KYSERIALIZEADAPTERCOMPRESS_H
#define KYSERIALIZEADAPTERCOMPRESS_H

#include "kyDynamicArray.h"
#include "kyRefPointer.h"
#include "kySerializeAdapter.h"

/// A filter that compresses what is written through it and decompresses what
/// is read through it (compressed blocks of kyCompress on the parent).
///
/// Writing: bytes collect in the filter until flush (or destruction), which
/// sends them to the parent as one block in one block write. The parent is
/// not flushed (flushing an in-memory adapter empties it). Every flush with
/// data adds a block; blocks follow each other without a separator.
///
/// Reading: each read-side call (read, length, hasData) first takes what the
/// parent holds and decodes every whole block in it, appending the data to
/// what is still unread; bytes of a block that has not fully arrived wait for
/// the rest. A corrupt block is reported with the warning "Failed to
/// uncompress data in %s from %d bytes" and the bytes held for decoding are
/// dropped.
///
/// Written bytes that wait for a flush are never lost: read-side calls leave
/// them alone (and see nothing to read) until they are flushed.
///
/// Object streams through the filter share the parent's instance tables.
class KYBASE_EXPORT kySerializeAdapterCompress : public kySerializeAdapter
{
    KY_DECLARE_TYPE()

public:
    /// Takes a reference to the parent and copies its URL parts, name and flags.
    explicit kySerializeAdapterCompress(kySerializeAdapter* parent);
    /// Flushes, then releases the parent.
    ~kySerializeAdapterCompress() override;

    /// Replaces the parent; pending and unread bytes stay.
    void setAdapter(kySerializeAdapter* parent);
    kySerializeAdapter* getAdapter() const { return m_parent.get(); }
    /// Growth step of the byte store (0 is taken as 1); never changes the format.
    void setChunkSize(unsigned int size);

    /// Sends written bytes to the parent as one block.
    void flush() override;

    kyRefInstanceDictionary& getRefInstanceDictionary() override;
    kyRefInstanceArray& getRefInstanceArray() override;
    unsigned int getNewSharedInstanceID() override;
    void clearSharedRefs() override;

protected:
    using kySerializeAdapter::read_imp;
    using kySerializeAdapter::write_imp;

    void write_imp(const unsigned char* data, unsigned int len) override;
    void write_imp(unsigned char value) override;
    unsigned int read_imp(unsigned char* data, unsigned int len) override;
    /// With nothing to read raises the fatal "kyQueue:pop out of data";
    /// callers test length or hasData first.
    unsigned char read_imp() override;
    unsigned int length_imp() override;
    /// True while bytes are unread, or the parent may still deliver some.
    bool hasData_imp() override;

private:
    kySerializeAdapterCompress(const kySerializeAdapterCompress&) = delete;

    void copyParentParts();
    /// Takes what the parent holds and decodes the whole blocks in it. With
    /// wait, when nothing is unread, waits as the parent does for its next
    /// byte until a block is complete or the parent has no more data.
    void refill(bool wait);
    /// Decodes the whole blocks at the front of the bytes taken from the parent.
    void decodeAvailable();
    /// Reports and drops bytes that cannot become a block.
    void dropUndecoded();
    unsigned int unread() const { return m_pendingOutput ? 0 : m_queue.getSize() - m_read; }
    /// The parent for the instance tables; a fatal error without one.
    kySerializeAdapter& parentForTables();

    kyRefPointer<kySerializeAdapter> m_parent;
    /// Written bytes not yet flushed, or decoded bytes not yet read, from the
    /// read position to the end of the array.
    kyDynamicArray<unsigned char> m_queue;
    unsigned int m_read;
    /// Bytes taken from the parent and not yet decoded (an unfinished block).
    kyDynamicArray<unsigned char> m_compressed;
    /// The block being sent by flush.
    kyDynamicArray<unsigned char> m_block;
    bool m_pendingOutput;
};

#endif
