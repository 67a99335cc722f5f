// The unique-string table and kyString's interning members.
#include "kyUniqueString.h"

#include "kyArray.h"
#include "kyCleanupReference.h"
#include "kyDict.h"
#include "kyError.h"
#include "kyMutex.h"

#include <atomic>
#include <cstring>

namespace {

/// One table entry: the text with its terminator (size 0: the identifier is
/// free) and the hash handed to strings that bind to it. An entry keeps its
/// text until the whole table is torn down.
class kyUniqueStringData
{
public:
    kyUniqueStringData() : m_hash(0) {}

    bool isFree() const { return m_text.getSize() == 0; }
    const char* text() const { return m_text.getSize() ? &m_text.get(0) : nullptr; }
    unsigned short length() const { return static_cast<unsigned short>(m_text.getSize() - 1); }

    kyArray<char> m_text;
    unsigned int m_hash;
};

constexpr unsigned int UNIQUE_TABLE_SIZE = 65535;
constexpr unsigned int FIRST_EXCHANGED_ID = 500;

/// The table: all three created lazily, and all touched only under the table
/// mutex (the mutex pointer itself is read without it).
std::atomic<kyMutex*> s_tableMutex{nullptr};
kyArray<kyUniqueStringData>* s_entries = nullptr;
kyDict<kyString, kyUniqueStringData>* s_index = nullptr;
/// Hints for the free-identifier searches: every entry below them is bound.
/// Entries are never unbound one by one, so the hints only move up.
unsigned int s_firstFreeHint = 0;
unsigned int s_exchangedFreeHint = FIRST_EXCHANGED_ID - 1;

/// The table mutex, created on first use; concurrent first calls create one
/// mutex, under a static creation lock that is never destroyed.
kyMutex& tableMutex()
{
    kyMutex* mutex = s_tableMutex.load(std::memory_order_acquire);
    if (!mutex) {
        static kyMutex* creationLock = new kyMutex();
        kyBodyGuard guard(*creationLock);
        mutex = s_tableMutex.load(std::memory_order_relaxed);
        if (!mutex) {
            mutex = new kyMutex(true);
            s_tableMutex.store(mutex, std::memory_order_release);
        }
    }
    return *mutex;
}

kyArray<kyUniqueStringData>& entries()
{
    if (!s_entries)
        s_entries = new kyArray<kyUniqueStringData>(UNIQUE_TABLE_SIZE);
    return *s_entries;
}

kyDict<kyString, kyUniqueStringData>& index()
{
    if (!s_index)
        s_index = new kyDict<kyString, kyUniqueStringData>(10, true);
    return *s_index;
}

/// Index of the first free entry at or after the hint; the hint moves past
/// the bound entries it passes. UNIQUE_TABLE_SIZE when none is free.
unsigned int firstFree(unsigned int& hint)
{
    kyArray<kyUniqueStringData>& table = entries();
    while (hint < UNIQUE_TABLE_SIZE && !table.get(hint).isFree())
        ++hint;
    return hint;
}

/// Tears the table down when the base library's level-0 cleanup references
/// are released or the library unloads.
class kyUniqueStringDataCleaner : public kyReference
{
public:
    ~kyUniqueStringDataCleaner() override { kyUniqueString::cleanAllUniqueId(); }
};

kyCleanupReference s_uniqueStringCleaner(new kyUniqueStringDataCleaner, 0);

} // namespace

bool kyString::makeUnique(unsigned short id)
{
    for (;;) {
        if (m_uniqueID != 0)
            return true;
        const kyMutex& mutex = tableMutex();
        mutex.waitLock();
        kyArray<kyUniqueStringData>& table = entries();
        if (m_length == 0) {
            if (id == 0) {
                mutex.unLock();
                return false;
            }
            const kyUniqueStringData& entry = table.get(id - 1u);
            if (!entry.isFree()) {
                adoptShared(entry.text(), entry.length(), id, entry.m_hash);
                mutex.unLock();
                return true;
            }
            mutex.unLock();
            // Formatting happens outside the table lock.
            format("Unique(%d)", static_cast<int>(id));
            continue;
        }

        kyDict<kyString, kyUniqueStringData>& dict = index();
        kyUniqueStringData* entry = dict.find(*this);
        if (entry) {
            const unsigned short boundID = static_cast<unsigned short>(entry - &table.get(0) + 1);
            if (id != 0 && id != boundID) {
                mutex.unLock();
                kyExceptionThrows::kyThrowFatal("Bad unique string (\"%s\":%d). String already used with ID (\"%s\":%d)",
                                                *this, static_cast<int>(id), *this, static_cast<int>(boundID));
            }
        } else {
            unsigned int slot = id == 0 ? firstFree(s_firstFreeHint) : id - 1u;
            if (slot >= UNIQUE_TABLE_SIZE)
                slot = UNIQUE_TABLE_SIZE - 1; // all bound: the last entry, which raises the error below
            kyUniqueStringData& candidate = table[slot];
            if (!candidate.isFree()) {
                const kyString boundText(candidate.text(), candidate.length());
                const int slotID = static_cast<int>(slot + 1);
                mutex.unLock();
                kyExceptionThrows::kyThrowFatal("Bad unique string (\"%s\":%d). ID already used with string (\"%s\":%d)",
                                                *this, slotID, boundText, slotID);
            }
            // The index key is a private copy of the text.
            dict.enter(kyString(getString(), m_length), &candidate);
            candidate.m_text.setSize(m_length + 1u);
            std::memcpy(&candidate.m_text[0], getString(), m_length + 1u);
            candidate.m_hash = hash();
            entry = &candidate;
        }
        const unsigned short boundID = static_cast<unsigned short>(entry - &table.get(0) + 1);
        mutex.unLock();
        adoptShared(entry->text(), entry->length(), boundID, entry->m_hash);
        return true;
    }
}

bool kyString::checkUnique()
{
    if (m_uniqueID != 0)
        return true;
    if (m_length == 0)
        return false;
    const kyMutex& mutex = tableMutex();
    kyBodyGuard guard(mutex);
    if (!s_entries || !s_index)
        return false;
    const kyUniqueStringData* entry = s_index->find(*this);
    if (!entry)
        return false;
    const unsigned short boundID = static_cast<unsigned short>(entry - &s_entries->get(0) + 1);
    // Bound text is never written again, so binding needs no further locking.
    adoptShared(entry->text(), entry->length(), boundID, entry->m_hash);
    return true;
}

kyUniqueString::kyUniqueString(const kyString& text, unsigned short id) : kyString(text)
{
    makeUnique(id);
}

kyUniqueString::kyUniqueString(unsigned short id) : kyString()
{
    makeUnique(id);
}

kyUniqueString::~kyUniqueString() = default;

bool kyUniqueString::isFreeId(unsigned short id)
{
    if (id == 0)
        return true;
    kyBodyGuard guard(tableMutex());
    return !s_entries || s_entries->get(id - 1u).isFree();
}

unsigned short kyUniqueString::getNextFreeId()
{
    kyBodyGuard guard(tableMutex());
    if (!s_entries)
        return FIRST_EXCHANGED_ID;
    const unsigned int slot = firstFree(s_exchangedFreeHint);
    return slot < UNIQUE_TABLE_SIZE ? static_cast<unsigned short>(slot + 1) : 0;
}

void kyUniqueString::cleanAllUniqueId()
{
    kyMutex* mutex = s_tableMutex.load(std::memory_order_acquire);
    if (!mutex)
        return;
    mutex->waitLock();
    delete s_entries;
    s_entries = nullptr;
    delete s_index;
    s_index = nullptr;
    s_firstFreeHint = 0;
    s_exchangedFreeHint = FIRST_EXCHANGED_ID - 1;
    mutex->unLock();
    s_tableMutex.store(nullptr, std::memory_order_release);
    delete mutex;
}
