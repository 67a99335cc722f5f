#ifndef KYDICT_H
#define KYDICT_H

#include "kyCompareInterface.h"
#include "kyList.h"
#include "implementation/kyDictIndex.h"
#include "implementation/kyDictStorage.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <typeinfo>

template <class K, class T> class kyDict;
template <class K, class T> class kyDictIterator;

/// One dictionary entry: a copy of the key, the item and the key's hash
/// (computed once when the entry is made), in that order. Entries come from
/// the language's operator new; those a dictionary makes itself share one
/// block with the bucket node that links them (kyDictEntryBlock), carved
/// from memory the dictionary allocates for many blocks at a time.
template <class K, class T>
class kyDictEntry
{
public:
    kyDictEntry(const K& key, T* item, unsigned int hash)
        : m_key(key), m_item(item), m_hash(hash), m_inBlock(0), m_keyShared(0)
    {
    }
    /// Takes the key over (a text key then keeps its buffer instead of copying it).
    kyDictEntry(K&& key, T* item, unsigned int hash)
        : m_key(static_cast<K&&>(key)), m_item(item), m_hash(hash), m_inBlock(0), m_keyShared(0)
    {
    }

    const K& getKey() const { return m_key; }
    T* getItem() const { return m_item; }
    unsigned int getHash() const { return m_hash; }

    /// Frees an entry however it was allocated.
    static void destroy(kyDictEntry* entry);

    K m_key;
    T* m_item;
    unsigned int m_hash;
    /// 1 when the entry is the first part of a kyDictEntryBlock of its own
    /// allocation, 2 when that block was carved from its dictionary's block
    /// chunks (it fills padding, so entries keep their size).
    unsigned char m_inBlock;
    /// Read only in the first entry under a key of a dictionary with a lookup
    /// index: 0 when no other entry is under the key, 1 when one may be (also
    /// padding). Removing the first entry then looks for the next one only
    /// when there may be one.
    unsigned char m_keyShared;
};

template <class K, class T>
void kyDictEntry<K, T>::destroy(kyDictEntry* entry)
{
    if (entry && entry->m_inBlock == 2)
        static_cast<kyDictEntryBlock<K, T>*>(entry)->~kyDictEntryBlock(); // the memory returns with the chunks
    else if (entry && entry->m_inBlock)
        delete static_cast<kyDictEntryBlock<K, T>*>(entry);
    else
        delete entry;
}

/// The system's hash dictionary from keys K to pointers to T.
/// Entries are chained in buckets (bucket = hash mod hash size) kept in
/// ascending hash order; entries with equal hashes keep their entry order.
/// One key may be entered more than once: find(key, previous) steps through
/// every item entered under it. The dictionary remembers the entry last
/// found or entered, so a repeated lookup costs one hash and one comparison;
/// switch no cache on where many keys interleave or lookups must not write.
/// With automatic growth on, entering while count >= 2 x hash size first
/// grows the table to 4 x hash size + 3 buckets (10 -> 43 -> 175 -> 703);
/// growth relinks the existing entries and nodes, allocating only the new
/// bucket table. Keys hash and compare through kyDictKeyTraits<K>
/// (kyCompareInterface.h).
///
/// From INDEX_THRESHOLD entries on, a lookup index (kyDictIndex) spares the
/// bucket walks where they grow long; the buckets, their order and every
/// result stay those of the walk. It holds, for each key, the first entry
/// under it, found by a second, well-spread hash of the key
/// (kyDictLookupTraits<K>). Two kinds of dictionary have one: those whose
/// key type's own hash collides often (kyString: a walk then compares key
/// after key), and those without automatic growth, whose buckets grow long.
/// In the latter it also holds the last node of each run of equal hashes,
/// so that entering the hash of an existing run links in place without a
/// walk.
///
/// No operation locks, and find writes the last-found cache: owners that
/// share a dictionary between threads lock around every call.
///
/// The storage machinery (entry blocks and their chunks, the buckets, the
/// chain walks of growth and clear) is in implementation/kyDictStorage.h,
/// the lookup index in implementation/kyDictIndex.h.
template <class K, class T>
class kyDict
{
public:
    typedef kyDictEntry<K, T> Entry;
    typedef kyDictList<K, T> Bucket;
    typedef kyDictKeyTraits<K> Traits;
    typedef kyDictLookupTraits<K> Lookup;

    /// The entry count from which look-ups go through the lookup index.
    static constexpr unsigned int INDEX_THRESHOLD = 8;

    /// An empty dictionary with hashSize buckets (none when 0: the first
    /// enter then makes 3, growth on or off). Recycle entries, no cache and
    /// bucket node recycling start off.
    explicit kyDict(unsigned int hashSize = 10, bool autoGrow = true)
        : m_hashSize(hashSize), m_count(0), m_lastFound(nullptr), m_buckets(nullptr), m_tableSize(0),
          m_bucketNodeRecycling(0), m_pool(), m_recycleEntries(0), m_autoGrow(autoGrow ? 1 : 0), m_noCache(0),
          m_rehashing(0), m_tableInline(0), m_foreignNodes(0), m_quietMovesType(&typeid(kyDict)), m_indexOn(0), m_runsIndexed(0), m_indexChanges(0), m_blocks()
    {
        m_pool.setNodeRecycling(true);
        setHashSize(hashSize);
    }
    /// Same table size, order and hashes; entries pass copyEntry and onInsert.
    /// Recycle entries, automatic growth and no cache start off.
    kyDict(const kyDict& source) : kyDict(0, false) { copyFrom(source); }
    /// The copy algorithm; this dictionary keeps its own recycle-entries,
    /// growth and no-cache flags.
    kyDict& operator=(const kyDict& source)
    {
        copyFrom(source);
        return *this;
    }
    /// Clears (a subclass that owns its items clears in its own destructor,
    /// where its hooks still run), deletes the pooled entries and the buckets.
    virtual ~kyDict()
    {
        if (holdsOnlyCarvedBlocks())
            dropCarvedEntries();
        kyDict::clear();
        while (!m_pool.isEmpty())
            destroyEntry(m_pool.removeFirst());
        deleteBuckets();
        m_blocks.release();
    }

    /// Adds an entry for key; a key already present gets one more entry.
    void enter(const K& key, T* item) { enterHashed(key, item, Traits::hash(key), 0); }
    /// enter(), taking the key over: the entry keeps it instead of a copy.
    /// Everything else (place, order, hooks) is that of enter().
    void enter(K&& key, T* item)
    {
        const unsigned int hash = Traits::hash(key);
        enterHashed(static_cast<K&&>(key), item, hash, 0);
    }

    /// find(key), and when that finds nothing, enter(key, make()): the item
    /// found or the one entered. make() runs only when the key is entered;
    /// should entering fail, the exception leaves the made item to the
    /// caller. Last found, the entry order and the hooks are those of find
    /// followed by enter; the key's hashes are computed once for both.
    template <class Make>
    T* findOrEnter(const K& key, Make&& make)
    {
        const unsigned int hash = Traits::hash(key);
        std::uint64_t lookupHash = 0;
        if (m_indexOn && m_count != 0 && !lastFoundHolds(key, hash)) {
            // One probe of the index answers both: the key's first entry, or
            // the empty slot where the new entry's record goes. The entry
            // fills that slot unless the index changed meanwhile (make() or
            // a hook may change the dictionary, entering may grow the index).
            lookupHash = keyHash(key, hash);
            void** first = m_index.slot(lookupHash, [&key, hash](void* stored) {
                const Entry* entry = static_cast<const Entry*>(stored);
                return entry->m_hash == hash && Traits::equal(entry->m_key, key);
            });
            if (!*first) {
                const unsigned int changes = m_indexChanges;
                T* item = make();
                enterHashed(key, item, hash, lookupHash, first, changes);
                return item;
            }
            Entry* entry = static_cast<Entry*>(*first);
            if (entry->m_item) {
                if (!m_noCache)
                    m_lastFound = entry;
                return entry->m_item;
            }
            // A first entry with a null item: find's walk passes over it.
        }
        if (T* found = findHashed(key, hash, nullptr, lookupHash))
            return found;
        T* item = make();
        enterHashed(key, item, hash, lookupHash);
        return item;
    }

private:
    /// Whether last found is an entry under key (of stored hash `hash`):
    /// find then answers with its item without a search.
    bool lastFoundHolds(const K& key, unsigned int hash) const
    {
        return m_lastFound && m_lastFound->m_hash == hash && Traits::equal(m_lastFound->m_key, key);
    }

    /// enter() for a key of stored hash `hash` and, unless 0, lookup hash
    /// lookupHash. Key is const K& or K: an rvalue key moves into the entry
    /// once it has been hashed. With firstSlot given: the empty index slot
    /// of the key as a probe found it when m_indexChanges was `changes`;
    /// still the key's slot when the index has not changed since.
    template <class Key>
    void enterHashed(Key&& key, T* item, const unsigned int hash, std::uint64_t lookupHash,
                     void** firstSlot = nullptr, unsigned int changes = 0)
    {
        // In a large dictionary the bucket and the key's index slot are cache
        // misses: they are fetched while the entry is made. The key and its
        // copy in the entry have the same lookup hash.
        unsigned int index = m_tableSize != 0 ? hash % m_tableSize : 0;
        if (m_tableSize != 0)
            __builtin_prefetch(&m_buckets[index].m_last);
        const bool lookupKnown = m_indexOn != 0;
        if (lookupKnown) {
            if (lookupHash == 0)
                lookupHash = keyHash(key, hash);
            m_index.prefetch(lookupHash);
        }
        Entry* entry = createEntry(static_cast<Key&&>(key), item, hash);
        if (!entry->m_inBlock)
            m_foreignNodes = 1; // its bucket node is allocated apart
        Bucket* bucket = nullptr;
        typename Bucket::Node* node = nullptr;
        try {
            // A table of 0 buckets takes the first growth step (4 x 0 + 3) whether
            // growth is on or not: the bucket choice must never divide by zero.
            if (m_tableSize == 0 ||
                (m_autoGrow && static_cast<std::uint64_t>(m_count) >= 2 * static_cast<std::uint64_t>(m_hashSize))) {
                std::uint64_t grown = 4 * static_cast<std::uint64_t>(m_hashSize) + 3;
                if (grown > 0xffffffffu)
                    grown = 0xffffffffu;
                if (grown != m_tableSize) {
                    m_hashSize = static_cast<unsigned int>(grown);
                    rehash(m_hashSize);
                    index = hash % m_tableSize;
                }
            }
            bucket = &m_buckets[index];
            if (bucket->m_last)
                __builtin_prefetch(bucket->m_last); // read by the sorted placing below
            // Room in the index first: once the entry is linked nothing may fail.
            if (m_indexOn && m_index.reserve(2))
                ++m_indexChanges;
            node = bucket->nodeFor(entry);
            try {
                onInsert(entry, entry->m_item);
            } catch (...) {
                bucket->dropNode(node);
                throw;
            }
        } catch (...) {
            destroyEntry(entry); // not linked: the allocation or hook that failed left the dictionary as it was
            m_hashSize = m_tableSize;
            throw;
        }
        // The key's slot from findOrEnter's probe, when nothing since (the
        // growth above, make(), the hook) changed the index.
        if (firstSlot && (m_indexChanges != changes || !m_indexOn))
            firstSlot = nullptr;
        // The place: after the last node of this hash's run when the index
        // knows it, else after every node of lower or equal hash.
        if (!lookupKnown && m_indexOn)
            lookupHash = keyHash(entry->m_key, hash); // the hook switched the index on
        void** run = nullptr;
        void** first = nullptr;
        const auto sameAsEntry = [entry](void* stored) { return sameKey(static_cast<Entry*>(stored), entry); };
        typename Bucket::Node* previous;
        if (m_runsIndexed) {
            run = m_index.slot(runHash(hash), [hash](void* tail) { return tailHash(tail) == hash; });
            if (*run) {
                previous = static_cast<typename Bucket::Node*>(*run);
            } else {
                // A new hash: the runs before its place are skipped through their indexed ends.
                previous = bucket->sortedPlaceByRuns(node->m_sortValue, [this](typename Bucket::Node* first) {
                    const unsigned int runValue = first->m_item->m_hash;
                    void* tail = m_index.find(runHash(runValue), [runValue](void* stored) { return tailHash(stored) == runValue; });
                    return tail ? static_cast<typename Bucket::Node*>(tail) : first;
                });
            }
        } else {
            // The key's index slot first (linking leaves the index alone): its
            // probe overlaps the fetch of the bucket's last node.
            if (m_indexOn)
                first = firstSlot ? firstSlot : m_index.slot(lookupHash, sameAsEntry);
            previous = bucket->sortedPlace(node->m_sortValue);
        }
        bucket->linkAfter(previous, node);
        const bool equalHash = previous && previous->m_sortValue == node->m_sortValue;
        if (equalHash)
            m_lastFound = nullptr;
        else if (!m_noCache)
            m_lastFound = entry;
        ++m_count;
        if (m_indexOn) {
            if (run) {
                if (*run)
                    *run = node;
                else
                    m_index.fill(run, runHash(hash), node);
            }
            // A probed slot stays the key's unless the run's record just filled it.
            if (!first && firstSlot != run)
                first = firstSlot;
            if (!first)
                first = m_index.slot(lookupHash, sameAsEntry);
            indexFirst(first, lookupHash, entry);
            ++m_indexChanges;
        } else if (wantsIndex()) {
            buildIndex();
        }
    }

public:
    /// With previous null: the item of the first entry under key (entries with
    /// a null item are passed over). With previous given: the item of the
    /// entry under key that follows the one holding previous. Null when there
    /// is none.
    T* find(const K& key, T* previous = nullptr)
    {
        if (m_count == 0 || m_tableSize == 0)
            return nullptr;
        std::uint64_t lookupHash = 0;
        return findHashed(key, Traits::hash(key), previous, lookupHash);
    }

private:
    /// find() for a key of stored hash `hash`; lookupHash receives the key's
    /// lookup hash when the index is asked (else it keeps its value).
    T* findHashed(const K& key, const unsigned int hash, T* previous, std::uint64_t& lookupHash)
    {
        if (m_count == 0 || m_tableSize == 0)
            return nullptr;
        if (!previous && lastFoundHolds(key, hash))
            return m_lastFound->m_item;
        if (!previous && m_indexOn) {
            // The first entry under the key answers, unless its item is null:
            // then the walk below passes over it as before.
            lookupHash = keyHash(key, hash);
            Entry* first = indexedFirst(key, hash, lookupHash);
            if (!first)
                return nullptr;
            if (first->m_item) {
                if (!m_noCache)
                    m_lastFound = first;
                return first->m_item;
            }
        }
        T* previousMatch = nullptr;
        for (typename Bucket::Node* node = m_buckets[hash % m_tableSize].getFirstNode(); node && node->m_item;
             node = node->m_next) {
            Entry* entry = node->m_item;
            if (entry->m_hash != hash) {
                if (entry->m_hash > hash)
                    break; // ascending hashes: no match further on
                continue;
            }
            if (!Traits::equal(entry->m_key, key))
                continue;
            if (previousMatch == previous && entry->m_item != previous) {
                if (!previous && !m_noCache)
                    m_lastFound = entry;
                return entry->m_item;
            }
            previousMatch = entry->m_item;
        }
        return nullptr;
    }

public:
    /// Removes the first entry (in bucket order) under key holding item, or
    /// holding anything when item is null, and returns its item; null,
    /// changing nothing, when no entry matches.
    T* remove(const K& key, T* item = nullptr)
    {
        if (m_count == 0 || m_tableSize == 0)
            return nullptr;
        const unsigned int hash = Traits::hash(key);
        Bucket& bucket = m_buckets[hash % m_tableSize];
        typename Bucket::Node* previous = nullptr;
        typename Bucket::Node* node = bucket.getFirstNode();
        typename Bucket::Node* target = nullptr;
        std::uint64_t lookupHash = 0;
        Entry* first = nullptr;
        if (m_indexOn) {
            // The index gives the first entry under the key; no entry before
            // it in the bucket is under the key, so the search starts there.
            lookupHash = keyHash(key, hash);
            first = indexedFirst(key, hash, lookupHash);
            if (!first)
                return nullptr;
            if (first->m_inBlock) {
                // Its block knows the node before it: no walk when it holds the item.
                kyDictEntryBlock<K, T>* block = static_cast<kyDictEntryBlock<K, T>*>(first);
                if (!item || first->m_item == item) {
                    target = &block->m_node;
                    previous = block->m_previous;
                } else {
                    previous = &block->m_node;
                    node = previous->m_next;
                }
            }
        }
        if (!target) {
            for (; node && node->m_item; previous = node, node = node->m_next) {
                Entry* entry = node->m_item;
                if (entry->m_hash != hash) {
                    if (entry->m_hash > hash)
                        break;
                    continue;
                }
                if ((item && entry->m_item != item) || !Traits::equal(entry->m_key, key))
                    continue;
                target = node;
                break;
            }
            if (!target)
                return nullptr;
        }
        Entry* entry = target->m_item;
        if (entry == m_lastFound)
            m_lastFound = nullptr;
        if (m_indexOn)
            unindex(previous, target, lookupHash, entry == first);
        T* removed = entry->m_item;
        // Passes the entry to onRemove and then to the pool or delete.
        bucket.unlink(previous, target);
        --m_count;
        return removed;
    }

    /// Every entry passes onRemove and goes to the pool or is deleted.
    virtual void clear()
    {
        dropIndex();
        if (m_count != 0) {
            // Each bucket is one chain of nodes scattered over the heap, so a
            // walk waits for one cache miss after another. A large table is
            // cleared window by window: the entries of the next buckets are
            // gathered first, walking several chains side by side, and the
            // clearing prefetches from that schedule a few entries ahead. The
            // schedule is only a hint: the clearing walks the chains as
            // always, whatever the hooks do to them meanwhile.
            Entry* window[CLEAR_WINDOW];
            std::size_t scheduled = 0;
            std::size_t at = 0;
            const auto ahead = [&window, &scheduled, &at] {
                if (at + CLEAR_PREFETCH_DISTANCE < scheduled) {
                    const char* entry = reinterpret_cast<const char*>(window[at + CLEAR_PREFETCH_DISTANCE]);
                    // The entry and, for the entries made here, the node that shares its allocation.
                    __builtin_prefetch(entry);
                    __builtin_prefetch(entry + sizeof(kyDictEntryBlock<K, T>) - 1);
                }
                ++at;
            };
            const bool gather = m_count >= CLEAR_SCHEDULE_THRESHOLD;
            for (unsigned int i = 0; i < m_tableSize;) {
                unsigned int end = m_tableSize;
                scheduled = 0;
                at = 0;
                if (gather) {
                    end = i;
                    scheduled = Chains::gatherEntries(m_buckets, m_tableSize, window, CLEAR_WINDOW, end);
                    if (end == i)
                        ++end; // a bucket longer than the window: cleared without schedule
                }
                for (; i < end; ++i) {
                    if (m_buckets[i].getSize() != 0 && m_buckets[i].getOwner())
                        m_buckets[i].template clearNodes<true>(ahead);
                }
            }
            m_count = 0;
        }
        m_lastFound = nullptr;
    }

    unsigned int getSize() const { return m_count; }
    bool isEmpty() const { return m_count == 0; }
    /// The number of buckets.
    unsigned int getHashSize() const { return m_hashSize; }
    /// Bucket i (i < getHashSize()); null beyond the table.
    const Bucket* getBucket(unsigned int i) const { return i < m_tableSize ? &m_buckets[i] : nullptr; }
    /// The entry most recently found or entered, or null.
    const Entry* getLastFound() const { return m_lastFound; }

    /// Recycle entries: removed entries wait in a pool and new entries come
    /// from it, so steady insert/remove cycles stop allocating entries.
    void setRecycleEntries(bool on) { m_recycleEntries = on ? 1 : 0; }
    bool getRecycleEntries() const { return m_recycleEntries != 0; }
    /// The number of entries waiting in the pool.
    unsigned int getPoolSize() const { return m_pool.getSize(); }
    void setAutoGrow(bool on)
    {
        m_autoGrow = on ? 1 : 0;
        // Whether there is an index, and whether it keeps run ends, depends on growth.
        if (wantsIndex())
            buildIndex();
        else
            dropIndex();
    }
    bool getAutoGrow() const { return m_autoGrow != 0; }
    /// No cache: lookups and insertions never set last found (switching it on forgets it).
    void setNoCache(bool on)
    {
        m_noCache = on ? 1 : 0;
        if (on)
            m_lastFound = nullptr;
    }
    bool getNoCache() const { return m_noCache != 0; }
    /// Node recycling of the buckets, given to every new bucket (and here to the present ones too).
    void setBucketNodeRecycling(bool on)
    {
        m_bucketNodeRecycling = on ? 1 : 0;
        for (unsigned int i = 0; i < m_tableSize; ++i)
            m_buckets[i].setNodeRecycling(on);
    }
    bool getBucketNodeRecycling() const { return m_bucketNodeRecycling != 0; }

protected:
    friend class kyDictList<K, T>;
    friend class kyDictIterator<K, T>;

    /// Hook for every item that enters (empty here).
    virtual void onInsert(Entry* /*entry*/, T* /*item*/) {}
    /// Hook for every item that leaves (empty here); the entry is pooled or deleted after it.
    virtual void onRemove(Entry* /*entry*/, T* /*item*/) {}
    /// The entry that a copy of the dictionary stores: here the same key, item and hash.
    virtual Entry* copyEntry(Entry* entry)
    {
        return entry ? createEntry(entry->m_key, entry->m_item, entry->m_hash) : nullptr;
    }

    /// A pooled entry (key assigned) when recycling entries and the pool has
    /// one, else a new entry (with its own bucket node); item and hash stored.
    /// Key is const K& or K (then moved into the entry).
    template <class Key>
    Entry* createEntry(Key&& key, T* item, unsigned int hash)
    {
        Entry* entry;
        if (m_recycleEntries && !m_pool.isEmpty()) {
            entry = m_pool.removeFirst();
            entry->m_key = static_cast<Key&&>(key);
        } else {
            void* block = m_blocks.carve();
            try {
                entry = new (block) kyDictEntryBlock<K, T>(static_cast<Key&&>(key), item, hash);
            } catch (...) {
                m_blocks.giveBack(block);
                throw;
            }
            entry->m_inBlock = 2;
        }
        entry->m_item = item;
        entry->m_hash = hash;
        return entry;
    }
    /// Replaces the bucket table by n empty buckets (the old ones clear
    /// through the hooks). Count is untouched: used only on an empty
    /// dictionary or before a copy fills it.
    void setHashSize(unsigned int n)
    {
        deleteBuckets();
        m_buckets = allocateBuckets(n);
        m_tableSize = n;
    }
    /// Moves every entry into a new table of n buckets (n > 0), each to
    /// bucket hash mod n in ascending hash order, equal hashes keeping their
    /// order: the entries and their nodes are relinked, not copied. The hooks
    /// see each item enter the new table (all of them first, in the old
    /// order) and then leave the old one, as if every entry had been copied
    /// across; should an onInsert fail, the items announced so far leave
    /// again and the old table stays. A dictionary whose hooks take no note
    /// of such moves (see m_quietMovesType) skips those calls. The caller
    /// sets the hash size.
    void rehash(unsigned int n)
    {
        Bucket* fresh = allocateBuckets(n);
        Bucket* old = m_buckets;
        const unsigned int oldSize = m_tableSize;
        const bool oldInline = m_tableInline != 0;
        const unsigned int moved = oldSize < n ? oldSize : n;
        const bool announce = typeid(*this) != *m_quietMovesType;
        m_lastFound = nullptr;
        m_rehashing = 1;
        unsigned int announced = 0;
        try {
            for (unsigned int i = 0; i < moved && announce; ++i) {
                for (typename Bucket::Node* node = old[i].getFirstNode(); node; node = node->m_next) {
                    if (Entry* entry = node->m_item) {
                        onInsert(entry, entry->m_item);
                        ++announced;
                    }
                }
            }
        } catch (...) {
            for (unsigned int i = 0; i < moved && announced != 0; ++i) {
                for (typename Bucket::Node* node = old[i].getFirstNode(); node && announced != 0; node = node->m_next) {
                    if (Entry* entry = node->m_item) {
                        announceMove(entry);
                        --announced;
                    }
                }
            }
            freeBuckets(fresh, n, false);
            m_hashSize = oldSize;
            m_rehashing = 0;
            throw;
        }
        m_buckets = fresh;
        m_tableSize = n;
        m_tableInline = 0;
        if (announce) {
            for (unsigned int i = 0; i < moved; ++i) {
                typename Bucket::Node* node = old[i].takeAll();
                while (node) {
                    typename Bucket::Node* next = node->m_next;
                    if (node->m_item)
                        announceMove(node->m_item);
                    Chains::relinkNode(node, fresh, n);
                    node = next;
                }
            }
        } else {
            Chains::relinkChains(old, moved, fresh, n);
        }
        // Runs stay whole, so the index (entries, run ends) is still right.
        // Entries beyond a smaller table (never for growth) leave with their buckets.
        freeBuckets(old, oldSize, oldInline);
        m_rehashing = 0;
    }
    /// True while rehash moves entries: the hooks then see every item enter
    /// its new place and leave its old one without really coming or going.
    bool isRehashing() const { return m_rehashing != 0; }
    /// Deletes the bucket table (each bucket clears through the hooks).
    void deleteBuckets()
    {
        dropIndex();
        freeBuckets(m_buckets, m_tableSize, m_tableInline != 0);
        m_buckets = nullptr;
        m_tableSize = 0;
        m_tableInline = 0;
        m_lastFound = nullptr;
    }
    /// Room for a first bucket table of Buckets buckets and a first chunk
    /// of Blocks entry blocks, as a member of a subclass (useInlineStorage).
    template <unsigned int Buckets, unsigned int Blocks>
    struct InlineStorage
    {
        alignas(Bucket) unsigned char table[Buckets * sizeof(Bucket)];
        alignas(kyDictEntryBlock<K, T>) unsigned char
            blocks[kyDictBlockChunks<kyDictEntryBlock<K, T>>::inlineBytes(Blocks)];
    };
    /// Makes storage, a member of the subclass, hold the bucket table (of
    /// Buckets buckets: the hash size) and the first Blocks entries of this
    /// dictionary, which has no table yet (constructed with hash size 0): a
    /// small dictionary then takes no allocation of its own for its buckets
    /// and first entries. Growth moves the entries to an allocated table
    /// and leaves that storage unused; further entries come from allocated
    /// chunks. The subclass's destructor, after clearing, calls
    /// dropInlineStorage while the storage is still there.
    template <unsigned int Buckets, unsigned int Blocks>
    void useInlineStorage(InlineStorage<Buckets, Blocks>& storage)
    {
        Bucket* buckets = reinterpret_cast<Bucket*>(storage.table);
        for (unsigned int i = 0; i < Buckets; ++i)
            new (&buckets[i]) Bucket(this, m_bucketNodeRecycling != 0);
        m_buckets = buckets;
        m_tableSize = Buckets;
        m_hashSize = Buckets;
        m_tableInline = 1;
        m_blocks.useInline(storage.blocks, Blocks);
    }
    /// Of a cleared dictionary: the pooled entries, the table and the entry
    /// chunks go, and the storage of useInlineStorage is no longer used.
    void dropInlineStorage()
    {
        while (!m_pool.isEmpty())
            destroyEntry(m_pool.removeFirst());
        deleteBuckets();
        m_blocks.release();
        m_blocks.forgetInline();
    }
    /// The copy algorithm: same table size, then every bucket assigned from
    /// the source's as a list is (cleared, its node-recycling flag taken over,
    /// each source entry passed through copyEntry and onInsert, in the same
    /// order with the same sort values); hash size and count copied, last
    /// found null.
    void copyFrom(const kyDict& source)
    {
        if (&source == this)
            return;
        dropIndex();
        if (m_tableSize != source.m_tableSize)
            setHashSize(source.m_tableSize);
        for (unsigned int i = 0; i < m_tableSize; ++i)
            copyBucket(m_buckets[i], source.m_buckets[i]);
        m_hashSize = source.m_hashSize;
        m_count = source.m_count;
        m_lastFound = nullptr;
        if (wantsIndex())
            buildIndex();
    }

    unsigned int m_hashSize;
    unsigned int m_count;
    Entry* m_lastFound;
    Bucket* m_buckets;
    unsigned int m_tableSize;
    unsigned char m_bucketNodeRecycling;
    kyList<Entry> m_pool;
    unsigned char m_recycleEntries;
    unsigned char m_autoGrow;
    unsigned char m_noCache;
    unsigned char m_rehashing;
    /// 1 while the bucket table is the subclass's storage (useInlineTable).
    unsigned char m_tableInline;
    /// 1 once a bucket node was allocated apart from an entry block (for an
    /// entry of its own allocation, or a copied null entry): buckets may then
    /// hold nodes, or free nodes, that only their destructors free.
    unsigned char m_foreignNodes;
    /// The most derived type whose hooks need not see growth moves: items
    /// that enter their new place and leave the old one change nothing
    /// there. kyDict's hooks are empty; kyRefDict's take one reference and
    /// release it again. A class that derives further and has hooks of its
    /// own sees every move.
    const std::type_info* m_quietMovesType;

private:
    /// A table of n empty buckets owned by this dictionary (null for 0).
    Bucket* allocateBuckets(unsigned int n)
    {
        if (n == 0)
            return nullptr;
        Bucket* buckets = static_cast<Bucket*>(kyDictTableAllocate(sizeof(Bucket) * static_cast<std::size_t>(n)));
        for (unsigned int i = 0; i < n; ++i)
            new (&buckets[i]) Bucket(this, m_bucketNodeRecycling != 0);
        return buckets;
    }
    /// Deletes a table of allocateBuckets (or, inline, of useInlineTable,
    /// whose memory stays): each bucket that holds entries or free nodes
    /// clears through the hooks; the empty ones (after growth, all of them)
    /// have nothing to release.
    static void freeBuckets(Bucket* buckets, unsigned int n, bool isInline)
    {
        if (!buckets)
            return;
        for (unsigned int i = 0; i < n; ++i) {
            if (!buckets[i].holdsNothing())
                buckets[i].~Bucket();
        }
        if (!isInline)
            kyDictTableRelease(buckets, sizeof(Bucket) * static_cast<std::size_t>(n));
    }

    /// The list copy algorithm for one bucket; an entry that copyEntry makes
    /// with its own node is linked by that node.
    void copyBucket(Bucket& to, const Bucket& from)
    {
        to.clear();
        to.setNodeRecycling(from.getNodeRecycling());
        for (typename Bucket::Node* source = from.getFirstNode(); source; source = source->m_next) {
            Entry* entry = copyEntry(source->m_item);
            typename Bucket::Node* node;
            if (!entry || !entry->m_inBlock)
                m_foreignNodes = 1;
            if (entry) {
                node = to.nodeFor(entry);
                try {
                    onInsert(entry, entry->m_item);
                } catch (...) {
                    to.dropNode(node);
                    destroyEntry(entry);
                    throw;
                }
            } else {
                node = to.takeNode();
                node->m_item = nullptr;
            }
            node->m_sortValue = source->m_sortValue;
            to.linkAfter(to.getLastNode(), node);
        }
    }

    /// The node count from which clear() first gathers the nodes into a
    /// prefetch schedule (smaller tables sit in the caches anyway).
    static constexpr unsigned int CLEAR_SCHEDULE_THRESHOLD = 2048;
    /// The entries clear() gathers at a time (on the stack).
    static constexpr unsigned int CLEAR_WINDOW = 512;
    /// How many entries ahead clear() prefetches.
    static constexpr std::size_t CLEAR_PREFETCH_DISTANCE = 16;

    /// Whether the destructor may drop the entries wholesale: every entry is
    /// a block carved from the chunks, linked by its own node, with nothing
    /// to destroy, no bucket holds a node of its own and none is pooled.
    /// Here the hooks are kyDict's own, which do nothing, so clearing bucket
    /// by bucket would only hand each block back to the chunks that are
    /// freed next.
    bool holdsOnlyCarvedBlocks() const
    {
        return std::is_trivially_destructible_v<Block> && m_count != 0 && !m_foreignNodes && m_pool.isEmpty() &&
               m_blocks.carvedCount() == m_count;
    }
    /// The destructor's clearing for holdsOnlyCarvedBlocks: the table and
    /// the chunks go without a walk over the chains.
    void dropCarvedEntries()
    {
        dropIndex();
        if (m_buckets && !m_tableInline)
            kyDictTableRelease(m_buckets, sizeof(Bucket) * static_cast<std::size_t>(m_tableSize));
        m_buckets = nullptr;
        m_tableSize = 0;
        m_tableInline = 0;
        m_count = 0;
        m_lastFound = nullptr;
        m_blocks.release();
    }

    /// The hook call of an entry that leaves its old bucket while the table
    /// grows. As for entries leaving a deleted bucket table, a hook that
    /// throws here ends the program.
    void announceMove(Entry* entry) noexcept { onRemove(entry, entry->m_item); }

    // --- Lookup index ---------------------------------------------------------
    // Two kinds of records share the index: the first entry under each key
    // (odd hashes, from the key's lookup hash) and, in tables without
    // automatic growth, the last node of each run of equal stored hashes (even
    // hashes, from the stored hash).

    static std::uint64_t keyHash(const K& key, unsigned int hash) { return Lookup::hash(key, hash) | 1u; }
    static std::uint64_t runHash(unsigned int hash) { return kyDictMixHash(hash) & ~std::uint64_t(1); }
    static unsigned int tailHash(void* tail) { return static_cast<typename Bucket::Node*>(tail)->m_item->m_hash; }

    /// Whether the dictionary should have an index now (see the class comment).
    bool wantsIndex() const { return m_count >= INDEX_THRESHOLD && (Lookup::spreadsBetter || !m_autoGrow); }

    /// Whether two stored entries are under the same key, without side effects on the keys.
    static bool sameKey(const Entry* a, const Entry* b)
    {
        return a->m_hash == b->m_hash && Lookup::same(a->m_key, b->m_key);
    }

    /// Before the entry of node (linked after previous) leaves its bucket:
    /// when it is the indexed first entry under its key (indexed), the next
    /// entry under the key (further on in the same run of equal hashes), if
    /// there may be one, takes its place; when node ends its run, the node
    /// before it does, if in the same run.
    void unindex(typename Bucket::Node* previous, typename Bucket::Node* node, std::uint64_t lookupHash, bool indexed)
    {
        Entry* entry = node->m_item;
        if (indexed) {
            Entry* successor = nullptr;
            if (entry->m_keyShared) {
                for (typename Bucket::Node* next = node->m_next; next && next->m_item; next = next->m_next) {
                    if (next->m_item->m_hash != entry->m_hash)
                        break;
                    if (sameKey(next->m_item, entry)) {
                        successor = next->m_item;
                        successor->m_keyShared = 1; // more may follow
                        break;
                    }
                }
            }
            m_index.replace(lookupHash, entry, successor);
        }
        if (m_runsIndexed) {
            const bool sameRun = previous && previous->m_item && previous->m_item->m_hash == entry->m_hash;
            m_index.replace(runHash(entry->m_hash), node, sameRun ? previous : nullptr);
        }
        ++m_indexChanges;
    }

    /// The indexed first entry under key (stored hash `hash`, lookup hash
    /// lookupHash), or null when no entry is under the key.
    Entry* indexedFirst(const K& key, unsigned int hash, std::uint64_t lookupHash)
    {
        return static_cast<Entry*>(m_index.find(lookupHash, [&key, hash](void* stored) {
            const Entry* entry = static_cast<const Entry*>(stored);
            return entry->m_hash == hash && Traits::equal(entry->m_key, key);
        }));
    }
    /// Fills the key's slot `first` of the index with entry, a new entry
    /// under its key, unless an entry under the key is there already: that
    /// one then learns that its key is shared.
    void indexFirst(void** first, std::uint64_t lookupHash, Entry* entry)
    {
        if (*first) {
            static_cast<Entry*>(*first)->m_keyShared = 1;
        } else {
            entry->m_keyShared = 0;
            m_index.fill(first, lookupHash, entry);
        }
    }

    /// Indexes every linked entry, walking the buckets in their order so
    /// that the first entry under each key is the one indexed; each entry
    /// block learns the node before its own. Without memory for it the
    /// dictionary goes on walking buckets.
    void buildIndex()
    {
        dropIndex();
        const bool runs = !m_autoGrow;
        try {
            m_index.reserve(runs ? 2 * m_count : m_count);
            for (unsigned int i = 0; i < m_tableSize; ++i) {
                typename Bucket::Node* previous = nullptr;
                for (typename Bucket::Node* node = m_buckets[i].getFirstNode(); node && node->m_item;
                     previous = node, node = node->m_next) {
                    Entry* entry = node->m_item;
                    if (typename Bucket::Node** back = Bucket::backLink(node))
                        *back = previous;
                    m_index.reserve(2);
                    void** first = m_index.slot(keyHash(entry->m_key, entry->m_hash), [entry](void* stored) {
                        return sameKey(static_cast<Entry*>(stored), entry);
                    });
                    indexFirst(first, keyHash(entry->m_key, entry->m_hash), entry);
                    if (runs && !(node->m_next && node->m_next->m_item && node->m_next->m_item->m_hash == entry->m_hash)) {
                        const unsigned int hash = entry->m_hash;
                        void** run = m_index.slot(runHash(hash), [hash](void* tail) { return tailHash(tail) == hash; });
                        if (*run)
                            *run = node;
                        else
                            m_index.fill(run, runHash(hash), node);
                    }
                }
            }
        } catch (...) {
            m_index.release();
            return;
        }
        m_indexOn = 1;
        m_runsIndexed = runs ? 1 : 0;
    }

    void dropIndex()
    {
        m_indexOn = 0;
        m_runsIndexed = 0;
        m_index.release();
        ++m_indexChanges;
    }

    unsigned char m_indexOn;
    unsigned char m_runsIndexed;
    /// Counts the changes to the index (records filled, replaced or removed,
    /// growth, rebuilding): a slot that a probe returned stays valid while
    /// the count is the same.
    unsigned int m_indexChanges;
    kyDictIndex m_index;

    // --- Entry blocks -----------------------------------------------------------
    // The blocks of the entries made here come from the dictionary's own
    // chunks (kyDictBlockChunks).

    typedef kyDictEntryBlock<K, T> Block;
    /// The walks over whole chains (growth, clear).
    typedef kyDictChains<Bucket> Chains;

    /// Entry::destroy, with the block of a carved entry going back to the spare list.
    void destroyEntry(Entry* entry)
    {
        if (entry && entry->m_inBlock == 2) {
            static_cast<Block*>(entry)->~Block();
            m_blocks.giveBack(entry);
        } else {
            Entry::destroy(entry);
        }
    }

    kyDictBlockChunks<Block> m_blocks;
};

/// Walks the entries of one dictionary: bucket by bucket in index order and,
/// inside a bucket, in ascending hash order. The dictionary must not change
/// during the walk.
template <class K, class T>
class kyDictIterator
{
public:
    typedef kyDictEntry<K, T> Entry;

    explicit kyDictIterator(const kyDict<K, T>& dict) : kyDictIterator(&dict) {}
    explicit kyDictIterator(const kyDict<K, T>* dict) : m_iterator(), m_dict(dict), m_bucket(0), m_returned(0)
    {
        reset();
    }

    /// The next entry; null when the dictionary is empty or all its entries
    /// have been returned.
    Entry* next()
    {
        if (!m_dict || m_dict->m_count == 0 || m_returned >= m_dict->m_count)
            return nullptr;
        for (;;) {
            if (m_bucket >= m_dict->m_tableSize)
                return nullptr;
            if (Entry* entry = m_iterator.iterate()) {
                ++m_returned;
                return entry;
            }
            do {
                ++m_bucket;
            } while (m_bucket < m_dict->m_tableSize && m_dict->m_buckets[m_bucket].getSize() == 0);
            if (m_bucket >= m_dict->m_tableSize)
                return nullptr;
            m_iterator.setList(&m_dict->m_buckets[m_bucket]);
        }
    }
    /// Back before the first entry.
    void reset()
    {
        m_bucket = 0;
        m_returned = 0;
        if (m_dict && m_dict->m_tableSize)
            m_iterator.setList(&m_dict->m_buckets[0]);
        else
            m_iterator.setList(nullptr);
    }
    /// The number of entries returned so far.
    unsigned int getReturned() const { return m_returned; }

private:
    kyListIterator<Entry> m_iterator;
    const kyDict<K, T>* m_dict;
    unsigned long long m_bucket;
    unsigned int m_returned;
};

#endif
