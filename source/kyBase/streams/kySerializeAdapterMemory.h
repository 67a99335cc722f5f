#ifndef KYSERIALIZEADAPTERMEMORY_H
#define KYSERIALIZEADAPTERMEMORY_H

#include "kySerializeAdapter.h"

/// Reads and writes a memory block of fixed size that somebody else owns (a
/// received packet, a mapped resource, a caller's array). Nothing is copied on
/// construction and nothing is allocated; reads and writes past the block,
/// and seeks or moves outside it, are cut short or refused and leave an error
/// text, never an exception or a message.
///
/// The block is served through the direct window, so reading or writing a
/// few bytes costs about as much as a plain pointer cursor.
class KYBASE_EXPORT kySerializeAdapterMemory : public kySerializeAdapter
{
    KY_DECLARE_TYPE()

public:
    /// An adapter over length bytes at address, positioned at 0. A null
    /// address gives an adapter without data.
    kySerializeAdapterMemory(void* address, unsigned int length);
    /// Shares the other's block (never owning it) and position.
    kySerializeAdapterMemory(const kySerializeAdapterMemory& other);
    /// Frees the block when the adapter owns it.
    ~kySerializeAdapterMemory() override;

    bool canSeek() override;
    /// Moves to offset from the origin when the target lies within the block
    /// (its end included) and returns it; otherwise sets "Memory Adapter moved
    /// outside size" and returns all ones. An unknown origin returns the position.
    unsigned long long seek(long long offset, kyOriginPos origin) override;
    /// Discards the pushed-back bytes and forgets the block's length: the
    /// adapter has no data until reset gives it a block again.
    void flush() override;

    /// Moves the position by delta; a target before the start or at or past
    /// the end is refused with an error text.
    virtual void move(int delta);

    /// With an address, the adapter serves that block from now on; in every
    /// case the position returns to 0 and the shared-instance numbering restarts.
    void reset(void* address, unsigned int length);
    unsigned char* getCurrentAddress() const { return getDirectCursor(); }
    unsigned int getCurrentPos() const { return static_cast<unsigned int>(getDirectCursor() - m_block); }
    /// Sum of all bytes of the block, whatever the position, modulo 65,536.
    unsigned short checksum() const;

protected:
    using kySerializeAdapter::read_imp;
    using kySerializeAdapter::write_imp;

    void write_imp(const unsigned char* data, unsigned int len) override;
    void write_imp(unsigned char value) override;
    unsigned int read_imp(unsigned char* data, unsigned int len) override;
    unsigned char read_imp() override;
    unsigned int length_imp() override;

    unsigned char* getBlock() const { return m_block; }
    unsigned int getBlockLength() const { return m_length; }
    /// Re-targets the adapter (for subclasses that manage their own block).
    /// Inline: subclasses that move between blocks for every message (the
    /// distribution library's fragment adapter) call it twice a message.
    void setBlock(unsigned char* block, unsigned int length, unsigned int position)
    {
        m_block = block;
        m_length = block ? length : 0;
        if (position > m_length)
            position = m_length;
        unsigned char* end = block ? block + m_length : nullptr;
        setDirectWindow(block ? block + position : nullptr, end, end);
    }

    /// When true the destructor frees the block with ky_free; subclasses that
    /// allocate their block with ky_malloc set it.
    bool m_ownsBlock;

private:
    void setErrorText(const char* text);
    unsigned int remaining() const { return m_length - getCurrentPos(); }

    unsigned char* m_block;
    unsigned int m_length;
};

#endif
