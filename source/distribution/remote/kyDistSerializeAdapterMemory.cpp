#include "kyDistSerializeAdapterMemory.h"

#include <algorithm>
#include <cstring>

KY_DEFINE_TYPE(kyDistSerializeAdapterMemory, kySerializeAdapterMemory);

namespace {

constexpr unsigned int kFragmentSize = kyDistSerializeMemoryData::SIZE;

} // namespace

kyDistSerializeAdapterMemory::kyDistSerializeAdapterMemory()
    : kySerializeAdapterMemory(nullptr, 0), m_store(nullptr), m_fragmentIndex(0), m_current(nullptr),
      m_node(nullptr), m_headerSize(0)
{
}

kyDistSerializeAdapterMemory::~kyDistSerializeAdapterMemory()
{
}

void kyDistSerializeAdapterMemory::setHeaderSize(unsigned int size)
{
    m_headerSize = std::min(size, kFragmentSize - 1);
}

void kyDistSerializeAdapterMemory::fail(const char* text)
{
    setError(kyString(text));
}

kyDistSerializeAdapterMemory::Node* kyDistSerializeAdapterMemory::nextNode(Node* node)
{
    Node* next = node ? node->m_next : nullptr;
    return next && next->m_item ? next : nullptr;
}

// Inline: every setStore settles the fragment it leaves.
inline void kyDistSerializeAdapterMemory::syncWritten()
{
    if (!m_writeOpen)
        return;
    const unsigned int offset = getCurrentPos();
    if (offset > m_current->getUsedLength() && offset > m_writeStart)
        m_current->setUsedLength(offset);
}

void kyDistSerializeAdapterMemory::setInlineWrites(bool on)
{
    syncWritten();
    m_inlineWrites = on;
    if (!on && m_writeOpen) {
        m_writeOpen = false;
        unsigned char* data = m_current->getData();
        setDirectWindow(getDirectCursor(), data + m_current->getUsedLength(), data);
    }
}

void kyDistSerializeAdapterMemory::setError(const kyString& text)
{
    if (!text.isEmpty())
        m_errorNoted.store(true, std::memory_order_relaxed);
    kySerializeAdapterMemory::setError(text);
}

// Inline: setStore enters a fragment this way twice a message.
inline void kyDistSerializeAdapterMemory::select(Node* node, unsigned int index, unsigned int offset)
{
    syncWritten();
    m_writeOpen = false;
    m_node = node;
    m_current = node ? node->m_item : nullptr;
    m_fragmentIndex = index;
    if (!m_current) {
        setBlock(nullptr, 0, 0);
        return;
    }
    unsigned char* data = m_current->getData();
    setBlock(data, m_current->getCapacity(), offset);
    // Reads are served inline up to the used length. With inline writes on,
    // writes are too, up to the capacity, so that the first write of a
    // message (its prefix) makes no call; otherwise they reach write_imp,
    // which keeps the used length. Only writes move the cursor past the
    // used length, from where it stands now (a fragment kept for reuse
    // stands at 0 used bytes, behind the gap): syncWritten counts the bytes
    // from there, so a fragment merely stood in keeps its length.
    const unsigned int used = m_current->getUsedLength();
    m_writeOpen = m_inlineWrites;
    m_writeStart = getCurrentPos();
    setDirectWindow(getDirectCursor(), data + used, m_writeOpen ? data + m_current->getCapacity() : data);
}

void kyDistSerializeAdapterMemory::appendFragment()
{
    kyDistSerializeMemoryData* fragment = new kyDistSerializeMemoryData;
    fragment->setUsedLength(m_headerSize);
    m_store->append(fragment);
    select(m_store->getLastNode(), m_store->getSize() - 1, m_headerSize);
}

void kyDistSerializeAdapterMemory::setStore(kyRefList<kyDistSerializeMemoryData>* list)
{
    m_store = list;
    clearPushBack();
    // The error text is taken under the adapter's lock: only when one was
    // set (the engines set a store twice per message).
    if (m_errorNoted.load(std::memory_order_relaxed)) {
        kySerializeAdapterMemory::setError(kyString());
        m_errorNoted.store(false, std::memory_order_relaxed);
    }
    if (!list) {
        select(nullptr, 0, 0);
        return;
    }
    if (list->isEmpty()) {
        appendFragment();
        return;
    }
    Node* first = list->getFirstNode();
    select(first->m_item ? first : nullptr, 0, m_headerSize);
}

unsigned int kyDistSerializeAdapterMemory::getPosition() const
{
    return m_current ? m_fragmentIndex * kFragmentSize + getCurrentPos() : 0;
}

bool kyDistSerializeAdapterMemory::setPosition(unsigned int position)
{
    syncWritten();
    if (!m_current) {
        fail("Memory Adapter has no store");
        return false;
    }
    const unsigned int index = position / kFragmentSize;
    const unsigned int offset = std::max(position % kFragmentSize, m_headerSize);
    Node* node = m_node;
    if (index != m_fragmentIndex) {
        node = m_store->getFirstNode();
        for (unsigned int i = 0; node && node->m_item && i < index; ++i)
            node = node->m_next;
        if (node && !node->m_item)
            node = nullptr;
    }
    if (!node) {
        // The end of a full last fragment falls on the start of a fragment
        // that does not exist: the adapter stands at the end of the data.
        Node* last = m_store->getLastNode();
        if (index == m_store->getSize() && offset == m_headerSize && last && last->m_item &&
            last->m_item->getUsedLength() == kFragmentSize) {
            select(last, index - 1, kFragmentSize);
            return !hasError();
        }
        fail("Memory Adapter moved beyond end");
        return false;
    }
    // The first payload byte of a fragment is a place to stand even when a
    // peer sent the fragment without payload (shorter than the gap).
    if (offset > node->m_item->getUsedLength() && offset != m_headerSize) {
        fail("Memory Adapter moved beyond end");
        return false;
    }
    if (node == m_node)
        setDirectCursor(getBlock() + offset);
    else
        select(node, index, offset);
    return !hasError();
}

void kyDistSerializeAdapterMemory::flush()
{
    kySerializeAdapter::flush();
}

unsigned long long kyDistSerializeAdapterMemory::seek(long long offset, kyOriginPos origin)
{
    // The bytes written inline count before the cursor leaves them.
    syncWritten();
    return kySerializeAdapterMemory::seek(offset, origin);
}

void kyDistSerializeAdapterMemory::move(int delta)
{
    syncWritten();
    kySerializeAdapterMemory::move(delta);
}

bool kyDistSerializeAdapterMemory::prepareWrite()
{
    if (!m_current) {
        fail("Memory Adapter has no store");
        return false;
    }
    if (getCurrentPos() < m_current->getCapacity())
        return true;
    if (Node* next = nextNode(m_node))
        select(next, m_fragmentIndex + 1, m_headerSize);
    else
        appendFragment();
    return true;
}

void kyDistSerializeAdapterMemory::noteWritten()
{
    const unsigned int offset = getCurrentPos();
    if (offset > m_current->getUsedLength())
        m_current->setUsedLength(offset);
    unsigned char* data = m_current->getData();
    // With inline writes on, the window takes the next writes up to the
    // fragment's capacity; syncWritten counts them.
    m_writeOpen = m_inlineWrites;
    m_writeStart = 0;
    setDirectWindow(getDirectCursor(), data + m_current->getUsedLength(),
                    m_inlineWrites ? data + m_current->getCapacity() : data);
}

void kyDistSerializeAdapterMemory::write_imp(unsigned char value)
{
    if (!prepareWrite())
        return;
    unsigned char* cursor = getDirectCursor();
    *cursor = value;
    setDirectCursor(cursor + 1);
    noteWritten();
}

void kyDistSerializeAdapterMemory::write_imp(const unsigned char* data, unsigned int len)
{
    if (!data)
        return;
    // What fits in the current fragment goes in one copy; the rest continues
    // behind the next fragment's gap.
    while (len) {
        if (!prepareWrite())
            return;
        const unsigned int n = std::min(len, m_current->getCapacity() - getCurrentPos());
        unsigned char* cursor = getDirectCursor();
        std::memcpy(cursor, data, n);
        setDirectCursor(cursor + n);
        noteWritten();
        data += n;
        len -= n;
    }
}

unsigned int kyDistSerializeAdapterMemory::readableHere() const
{
    const unsigned int used = m_current->getUsedLength();
    const unsigned int offset = getCurrentPos();
    return used > offset ? used - offset : 0;
}

bool kyDistSerializeAdapterMemory::prepareRead()
{
    if (!m_current)
        return false;
    syncWritten();
    while (readableHere() == 0) {
        Node* next = nextNode(m_node);
        if (!next)
            return false;
        select(next, m_fragmentIndex + 1, m_headerSize);
    }
    return true;
}

unsigned char kyDistSerializeAdapterMemory::read_imp()
{
    if (!m_current) {
        fail("Memory Adapter has no store");
        return 0;
    }
    if (!prepareRead()) {
        fail("Memory Adapter read beyond end");
        return 0;
    }
    unsigned char* cursor = getDirectCursor();
    setDirectCursor(cursor + 1);
    return *cursor;
}

unsigned int kyDistSerializeAdapterMemory::read_imp(unsigned char* data, unsigned int len)
{
    if (len && !m_current) {
        fail("Memory Adapter has no store");
        return 0;
    }
    unsigned int count = 0;
    while (count < len) {
        if (!prepareRead()) {
            fail("Memory Adapter read beyond end");
            break;
        }
        const unsigned int n = std::min(len - count, readableHere());
        unsigned char* cursor = getDirectCursor();
        if (data)
            std::memcpy(data + count, cursor, n);
        setDirectCursor(cursor + n);
        count += n;
    }
    return count;
}

unsigned int kyDistSerializeAdapterMemory::length_imp()
{
    if (!m_current)
        return 0;
    syncWritten();
    unsigned long long total = readableHere();
    for (Node* node = nextNode(m_node); node; node = nextNode(node)) {
        const unsigned int used = node->m_item->getUsedLength();
        if (used > m_headerSize)
            total += used - m_headerSize;
    }
    return static_cast<unsigned int>(std::min<unsigned long long>(total, 0xFFFFFFFFull));
}

bool kyDistSerializeAdapterMemory::hasData_imp()
{
    return length_imp() != 0;
}
