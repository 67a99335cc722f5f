/*
 * Sits between a caller and a parent adapter and compresses what passes through. Written bytes
 * collect in m_queue until flush turns them into one block for the parent. Reading goes the other
 * way: refill gathers the parent's raw bytes in m_compressed, decodeAvailable turns whole blocks
 * into plain bytes in the same m_queue, and the read methods hand them out from m_read on. While
 * m_pendingOutput is set, the queue belongs to the writer and refill takes nothing from the
 * parent, so flush has to come before further reads from it.
 */
#include "kySerializeAdapterCompress.h"

#include "kyCompress.h"
#include "kyError.h"
#include "kyMessage.h"

#include <cstring>

using namespace kyCompressImplementation;

KY_DEFINE_TYPE(kySerializeAdapterCompress, kySerializeAdapter);

namespace {
constexpr unsigned int COMPRESS_QUEUE_CHUNK = 300;
constexpr unsigned int SCRATCH_CHUNK = 100;
/// Scratch capacity beyond which an emptied scratch gives its memory back.
constexpr unsigned int COMPRESS_SCRATCH_KEEP = 1u << 20;
} // namespace

kySerializeAdapterCompress::kySerializeAdapterCompress(kySerializeAdapter* parent)
    : m_parent(parent), m_queue(COMPRESS_QUEUE_CHUNK), m_read(0), m_compressed(SCRATCH_CHUNK), m_block(SCRATCH_CHUNK),
      m_pendingOutput(false)
{
    copyParentParts();
}

kySerializeAdapterCompress::~kySerializeAdapterCompress()
{
    // Must run while m_parent is still held: without a parent, flush returns early and the queued
    // bytes would be lost.
    flush();
    m_parent = nullptr;
}

void kySerializeAdapterCompress::copyParentParts()
{
    kySerializeAdapter* parent = m_parent.get();
    if (!parent)
        return;
    setURLBase(parent->getURLBase());
    setDefaultPath(parent->getDefaultPath());
    setName(parent->getName());
    setPassword(parent->getPassword());
    setAttributes(parent->getAttributes());
    setAdapterFlags(parent->getAdapterFlags());
}

void kySerializeAdapterCompress::setAdapter(kySerializeAdapter* parent)
{
    // Nothing is flushed here, so bytes still queued go to the new parent at the next flush. Call
    // flush first if they belong to the old one.
    m_parent = parent;
    copyParentParts();
}

void kySerializeAdapterCompress::setChunkSize(unsigned int size)
{
    kyDynamicArray<unsigned char> store(size ? size : 1);
    // Bytes before m_read are copied too, so m_read stays a valid index into the new array.
    const unsigned int count = m_queue.getSize();
    if (count) {
        store.setSize(count);
        std::memcpy(&store[0], &m_queue[0], count);
    }
    m_queue = store;
}

// --- Writing ----------------------------------------------------------------------

void kySerializeAdapterCompress::write_imp(unsigned char value)
{
    // Everything queued has been consumed, so filling restarts at the front instead of growing the
    // array behind dead bytes.
    if (m_read != 0 && m_read == m_queue.getSize()) {
        m_read = 0;
        m_queue.setSize(0);
    }
    const unsigned int size = m_queue.getSize();
    growArray(m_queue, size + 1);
    m_queue[size] = value;
    m_pendingOutput = true;
}

void kySerializeAdapterCompress::write_imp(const unsigned char* data, unsigned int len)
{
    // Set before the length test, so even an empty write keeps refill away from the parent until
    // the next flush.
    m_pendingOutput = true;
    if (len == 0 || !data)
        return;
    if (m_read != 0 && m_read == m_queue.getSize()) {
        m_read = 0;
        m_queue.setSize(0);
    }
    const unsigned int size = m_queue.getSize();
    // Compares by subtraction because size + len could wrap in 32 bits: with size 0xFFFFFFF0 there
    // is room for 15 more bytes, so a len of 16 throws.
    if (len > 0xFFFFFFFFu - size)
        kyExceptionThrows::kyThrowFatal("kySerializeAdapterCompress holds more than 4 GiB");
    growArray(m_queue, size + len);
    std::memcpy(&m_queue[size], data, len);
}

void kySerializeAdapterCompress::flush()
{
    kySerializeAdapter* parent = m_parent.get();
    if (!parent)
        return; // written bytes stay until there is a parent to take them
    const unsigned int size = m_queue.getSize();
    // Only unread bytes go out: with m_read 10 and size 50, the block covers 40 bytes. An empty
    // queue writes no block.
    if (m_pendingOutput && size > m_read) {
        m_block.setSize(0);
        appendBlock(&m_queue[m_read], size - m_read, m_block);
        m_read = 0;
        m_queue.setSize(0);
        parent->write(&m_block[0], m_block.getSize());
    }
    // Cleared even when nothing was sent, so that reads may draw on the parent again.
    m_pendingOutput = false;
    // The parent is not flushed: flush empties the in-memory adapters
    // (memory, queue, string), which would throw away the block just
    // written; buffering adapters push their output on when they are
    // flushed or destroyed themselves.
}

// --- Reading ----------------------------------------------------------------------

void kySerializeAdapterCompress::refill(bool wait)
{
    // Without wait this makes a single pass over what the parent reports available. With wait it
    // repeats until a decoded byte is ready or the parent delivers nothing more, since one pass
    // may bring only part of a block.
    kySerializeAdapter* parent = m_parent.get();
    if (m_pendingOutput || !parent)
        return;
    for (;;) {
        unsigned int n = parent->length();
        bool took = false;
        if (n == 0 && wait && unread() == 0 && parent->hasData(1)) {
            // Nothing to hand out yet: wait for the parent's next byte as
            // its own read does, then take whatever else it has.
            const unsigned int size = m_compressed.getSize();
            growArray(m_compressed, size + 1);
            m_compressed[size] = parent->read();
            took = true;
            n = parent->length();
        }
        if (n != 0) {
            const unsigned int size = m_compressed.getSize();
            growArray(m_compressed, size + n);
            const unsigned int got = parent->read(&m_compressed[size], n);
            // The parent may deliver fewer bytes than asked for; the unused tail must not reach
            // the decoder.
            m_compressed.setSize(size + got);
            took = took || got != 0;
        }
        if (!took)
            return;
        decodeAvailable();
        if (!wait || unread() != 0)
            return;
    }
}

void kySerializeAdapterCompress::decodeAvailable()
{
    if (m_read != 0 && m_read == m_queue.getSize()) {
        m_read = 0;
        m_queue.setSize(0);
    }
    const unsigned int size = m_compressed.getSize();
    unsigned int pos = 0;
    while (pos < size) {
        unsigned int consumed = 0;
        // The loop relies on a successful result consuming at least one byte; otherwise pos would
        // never advance.
        const kyBlockResult result = decodeBlock(&m_compressed[pos], size - pos, m_queue, consumed, true);
        if (result == KY_BLOCK_OK) {
            pos += consumed;
            continue;
        }
        if (result == KY_BLOCK_CORRUPT) {
            m_compressed.setSize(size - pos);
            if (pos)
                std::memmove(&m_compressed[0], &m_compressed[pos], size - pos);
            dropUndecoded();
            return;
        }
        break; // an unfinished block waits for the rest of its bytes
    }
    if (pos == 0)
        return;
    // Keeps the start of the unfinished block for the next refill: of 100 bytes holding blocks of
    // 40 and 35, pos ends at 75 and the last 25 move to the front.
    if (pos < size)
        std::memmove(&m_compressed[0], &m_compressed[pos], size - pos);
    m_compressed.setSize(size - pos);
    // A whole file taken at once leaves a large scratch with nothing in it:
    // give its memory back while the reader works through the data.
    if (pos == size && m_compressed.getCapacity() > COMPRESS_SCRATCH_KEEP)
        m_compressed = kyDynamicArray<unsigned char>(SCRATCH_CHUNK);
}

void kySerializeAdapterCompress::dropUndecoded()
{
    // Logs the count before it is cleared. m_queue is untouched, so blocks decoded earlier can
    // still be read.
    kyMessage::message("TolvaneSDK", 0x4000, "Failed to uncompress data in %s from %d bytes", getName(),
                       m_compressed.getSize());
    m_compressed.setSize(0);
}

unsigned char kySerializeAdapterCompress::read_imp()
{
    refill(true);
    if (unread() == 0) {
        if (!m_pendingOutput && m_compressed.getSize() != 0)
            dropUndecoded(); // the data ended inside a block
        throwFatalTemplateError("kyQueue:pop out of data");
    }
    return m_queue[m_read++];
}

unsigned int kySerializeAdapterCompress::read_imp(unsigned char* data, unsigned int len)
{
    // Waits only when the caller wants bytes and none are on hand, so the count returned may be
    // smaller than len.
    refill(len != 0 && unread() == 0);
    unsigned int count = unread();
    if (count > len)
        count = len;
    // A null data pointer skips the copy, but m_read still advances, which discards the bytes.
    if (count && data)
        std::memcpy(data, &m_queue[m_read], count);
    m_read += count;
    return count;
}

unsigned int kySerializeAdapterCompress::length_imp()
{
    // Counts decoded bytes only. Zero can also mean that a block is still incomplete, so use
    // hasData to detect the end.
    refill(false);
    return unread();
}

bool kySerializeAdapterCompress::hasData_imp()
{
    refill(false);
    if (unread() != 0)
        return true;
    if (m_pendingOutput || !m_parent.valid())
        return false;
    if (m_parent->hasData(1))
        return true;
    if (m_compressed.getSize() != 0)
        dropUndecoded(); // the data ended inside a block
    return false;
}

// --- Shared instances -------------------------------------------------------------

kySerializeAdapter& kySerializeAdapterCompress::parentForTables()
{
    // Shared instances are tracked in the parent's tables, so a missing parent is fatal here,
    // whereas flush and refill simply return.
    if (!m_parent.valid())
        kyExceptionThrows::kyThrowFatal("kySerializeAdapterCompress has no parent adapter");
    return *m_parent;
}

kyRefInstanceDictionary& kySerializeAdapterCompress::getRefInstanceDictionary()
{
    return parentForTables().getRefInstanceDictionary();
}

kyRefInstanceArray& kySerializeAdapterCompress::getRefInstanceArray()
{
    return parentForTables().getRefInstanceArray();
}

unsigned int kySerializeAdapterCompress::getNewSharedInstanceID() { return parentForTables().getNewSharedInstanceID(); }

void kySerializeAdapterCompress::clearSharedRefs() { parentForTables().clearSharedRefs(); }
