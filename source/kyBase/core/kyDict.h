#ifndef KYDICT_H
#define KYDICT_H

#include "kyCompareInterface.h"
#include "kyDictIndex.h"
#include "kyList.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <typeinfo>

template <class K, class T> class kyDict;
template <class K, class T> class kyDictIterator;
template <class K, class T> class kyDictEntryBlock;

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

/// An entry and the bucket node that links it, in one block: a dictionary
/// that enters a key makes one block, not two allocations (the block has an
/// allocation of its own, or is carved from the dictionary's block chunks).
/// The node serves only this entry; it is never recycled or freed apart from
/// it. While the dictionary has its lookup index, the block also knows the
/// node linked before its own (null: first in its bucket), so that removing
/// the entry needs no walk from the front of the bucket.
template <class K, class T>
class kyDictEntryBlock : public kyDictEntry<K, T>
{
public:
    kyDictEntryBlock(const K& key, T* item, unsigned int hash)
        : kyDictEntry<K, T>(key, item, hash), m_node(), m_previous(nullptr)
    {
        this->m_inBlock = 1;
    }

    kyListNode<kyDictEntry<K, T>> m_node;
    kyListNode<kyDictEntry<K, T>>* m_previous;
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

/// A dictionary bucket: a kyList of entries whose sort values are the
/// entries' hashes, plus the dictionary that owns it. Its hooks hand every
/// entry to the owner's onInsert/onRemove; a removed entry then goes to the
/// owner's entry pool (when it recycles entries) or is deleted. A bucket
/// without owner deletes removed entries and copies entries as new entries
/// with the same key, item and hash.
template <class K, class T>
class kyDictList : public kyList<kyDictEntry<K, T>>
{
public:
    typedef kyDictEntry<K, T> Entry;
    typedef kyList<Entry> Base;
    typedef typename Base::Node Node;

    kyDictList() : m_owner(nullptr) {}
    /// A bucket of owner, with the owner's node-recycling flag.
    kyDictList(kyDict<K, T>* owner, bool recycleNodes) : m_owner(owner) { this->setNodeRecycling(recycleNodes); }
    /// A copy belongs to no dictionary; its entries are new entries.
    kyDictList(const kyDictList& source) : Base(), m_owner(nullptr) { this->copyFrom(source); }
    /// The list copy algorithm; the owner stays this bucket's own.
    kyDictList& operator=(const kyDictList& source)
    {
        this->copyFrom(source);
        return *this;
    }
    /// Clears here, where this class's hooks still run.
    ~kyDictList() override { kyDictList::clear(); }

    /// Every entry passes onRemove, first to last. A node that shares its
    /// entry's allocation goes with the entry; the others are recycled or freed.
    void clear() override
    {
        clearNodes<false>([] {});
    }
    /// The hooks already dispose of every entry, so this is clear(): deleting
    /// the entries again would free them twice (or free pooled ones).
    void clearAndDelete() override { clear(); }
    void onInsert(Entry* entry) override;
    void onRemove(Entry* entry) override;
    Entry* copyItem(Entry* entry) override;

    kyDict<K, T>* getOwner() const { return m_owner; }
    void setOwner(kyDict<K, T>* owner) { m_owner = owner; }

private:
    friend class kyDict<K, T>;

    /// clear(), calling ahead() before each node leaves (the dictionary's
    /// clear prefetches the nodes to come). ExactType: this bucket is a
    /// kyDictList itself (as the dictionary's own are), so its onRemove is
    /// called directly.
    template <bool ExactType, class Ahead>
    void clearNodes(Ahead&& ahead)
    {
        while (Node* node = this->m_first) {
            ahead();
            this->m_first = node->m_next;
            Entry* entry = node->m_item;
            if (!ownsNode(entry, node))
                this->releaseNode(node);
            if constexpr (ExactType)
                kyDictList::onRemove(entry);
            else
                onRemove(entry);
        }
        this->m_last = nullptr;
        this->m_count = 0;
    }
    /// Whether node is the one allocated together with entry.
    static bool ownsNode(const Entry* entry, const Node* node)
    {
        return entry && entry->m_inBlock && node == &static_cast<const kyDictEntryBlock<K, T>*>(entry)->m_node;
    }
    /// The node that links entry: its own when it has one, else a recycled or new one.
    Node* nodeFor(Entry* entry)
    {
        Node* node = entry->m_inBlock ? &static_cast<kyDictEntryBlock<K, T>*>(entry)->m_node : this->takeNode();
        node->m_sortValue = static_cast<double>(entry->m_hash);
        node->m_item = entry;
        node->m_next = nullptr;
        return node;
    }
    /// Gives back a node of nodeFor that was never linked.
    void dropNode(Node* node)
    {
        if (!ownsNode(node->m_item, node))
            this->releaseNode(node);
    }
    /// Links node after previous (first when previous is null), without hooks.
    void linkAfter(Node* previous, Node* node)
    {
        if (previous) {
            node->m_next = previous->m_next;
            previous->m_next = node;
        } else {
            node->m_next = this->m_first;
            this->m_first = node;
        }
        if (!node->m_next)
            this->m_last = node;
        if (keepsBackLinks()) {
            if (Node** back = backLink(node))
                *back = previous;
            if (node->m_next) {
                if (Node** back = backLink(node->m_next))
                    *back = node;
            }
        }
        ++this->m_count;
    }
    /// Whether the entry blocks linked here must know the node before their
    /// own: only while the owner has its lookup index, whose building sets
    /// them all.
    bool keepsBackLinks() const { return m_owner && m_owner->m_indexOn; }
    /// Where the block of node keeps the node linked before it, or null when
    /// node is not the node of an entry block.
    static Node** backLink(Node* node)
    {
        Entry* entry = node->m_item;
        if (!ownsNode(entry, node))
            return nullptr;
        return &static_cast<kyDictEntryBlock<K, T>*>(entry)->m_previous;
    }
    /// The node after which a node of sort value `value` belongs: after every
    /// node of lower or equal value (null: in front). The last node costs
    /// one comparison.
    Node* sortedPlace(double value) const
    {
        Node* previous = this->m_last;
        if (previous && value < previous->m_sortValue) {
            previous = nullptr;
            for (Node* next = this->m_first; next && !(value < next->m_sortValue); next = next->m_next)
                previous = next;
        }
        return previous;
    }
    /// sortedPlace for a value that no node holds, stepping over each run of
    /// equal values at once: tailOf(node) gives the last node of the run
    /// that node starts. A long bucket of few distinct values then costs a
    /// step per run, not per node.
    template <class TailOf>
    Node* sortedPlaceByRuns(double value, TailOf&& tailOf) const
    {
        Node* previous = this->m_last;
        if (previous && value < previous->m_sortValue) {
            previous = nullptr;
            for (Node* next = this->m_first; next && !(value < next->m_sortValue); next = previous->m_next)
                previous = next->m_next && next->m_next->m_sortValue == next->m_sortValue ? tailOf(next) : next;
        }
        return previous;
    }
    /// Unlinks node (after previous, or the first) and hands its entry to
    /// onRemove, as kyList::removeAfter does.
    void unlink(Node* previous, Node* node)
    {
        this->unlinkAfter(previous, node);
        if (node->m_next && keepsBackLinks()) {
            if (Node** back = backLink(node->m_next))
                *back = previous;
        }
        Entry* entry = node->m_item;
        if (!ownsNode(entry, node))
            this->releaseNode(node);
        --this->m_count;
        onRemove(entry);
    }
    /// Nothing linked and no free nodes: destroying the bucket would change nothing.
    bool holdsNothing() const { return !this->m_first && !this->m_free; }
    /// Unlinks every node without hooks and returns the first (the chain
    /// stays linked through m_next); the bucket is empty afterwards.
    Node* takeAll()
    {
        Node* first = this->m_first;
        this->m_first = nullptr;
        this->m_last = nullptr;
        this->m_count = 0;
        return first;
    }

    kyDict<K, T>* m_owner;
};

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
          m_rehashing(0), m_quietMovesType(&typeid(kyDict)), m_indexOn(0), m_runsIndexed(0), m_blockChunks(nullptr),
          m_spareBlocks(nullptr), m_chunkLeft(0), m_carved(0)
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
        kyDict::clear();
        while (!m_pool.isEmpty())
            destroyEntry(m_pool.removeFirst());
        deleteBuckets();
        releaseBlockChunks();
    }

    /// Adds an entry for key; a key already present gets one more entry.
    void enter(const K& key, T* item) { enterHashed(key, item, Traits::hash(key), 0); }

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
        if (T* found = findHashed(key, hash, nullptr, lookupHash))
            return found;
        T* item = make();
        enterHashed(key, item, hash, lookupHash);
        return item;
    }

private:
    /// enter() for a key of stored hash `hash` and, unless 0, lookup hash lookupHash.
    void enterHashed(const K& key, T* item, const unsigned int hash, std::uint64_t lookupHash)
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
        Entry* entry = createEntry(key, item, hash);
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
            if (m_indexOn)
                m_index.reserve(2);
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
                first = m_index.slot(lookupHash, sameAsEntry);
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
            if (!first)
                first = m_index.slot(lookupHash, sameAsEntry);
            indexFirst(first, lookupHash, entry);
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
        if (!previous && m_lastFound && m_lastFound->m_hash == hash && Traits::equal(m_lastFound->m_key, key))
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
                    scheduled = gatherEntries(window, CLEAR_WINDOW, end);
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
    Entry* createEntry(const K& key, T* item, unsigned int hash)
    {
        Entry* entry;
        if (m_recycleEntries && !m_pool.isEmpty()) {
            entry = m_pool.removeFirst();
            entry->m_key = key;
        } else {
            void* block = carveBlock();
            try {
                entry = new (block) kyDictEntryBlock<K, T>(key, item, hash);
            } catch (...) {
                returnBlock(block);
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
            freeBuckets(fresh, n);
            m_hashSize = oldSize;
            m_rehashing = 0;
            throw;
        }
        m_buckets = fresh;
        m_tableSize = n;
        if (announce) {
            for (unsigned int i = 0; i < moved; ++i) {
                typename Bucket::Node* node = old[i].takeAll();
                while (node) {
                    typename Bucket::Node* next = node->m_next;
                    if (node->m_item)
                        announceMove(node->m_item);
                    relinkNode(node, fresh, n);
                    node = next;
                }
            }
        } else {
            relinkChains(old, moved, fresh, n);
        }
        // Runs stay whole, so the index (entries, run ends) is still right.
        // Entries beyond a smaller table (never for growth) leave with their buckets.
        freeBuckets(old, oldSize);
        m_rehashing = 0;
    }
    /// True while rehash moves entries: the hooks then see every item enter
    /// its new place and leave its old one without really coming or going.
    bool isRehashing() const { return m_rehashing != 0; }
    /// Deletes the bucket table (each bucket clears through the hooks).
    void deleteBuckets()
    {
        dropIndex();
        freeBuckets(m_buckets, m_tableSize);
        m_buckets = nullptr;
        m_tableSize = 0;
        m_lastFound = nullptr;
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
    /// Deletes a table of allocateBuckets: each bucket that holds entries or
    /// free nodes clears through the hooks; the empty ones (after growth,
    /// all of them) have nothing to release.
    static void freeBuckets(Bucket* buckets, unsigned int n)
    {
        if (!buckets)
            return;
        for (unsigned int i = 0; i < n; ++i) {
            if (!buckets[i].holdsNothing())
                buckets[i].~Bucket();
        }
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
    /// The chains walked side by side by relinkChains and gatherEntries.
    static constexpr unsigned int CHAIN_LANES = 8;
    /// The entries clear() gathers at a time (on the stack).
    static constexpr unsigned int CLEAR_WINDOW = 512;
    /// How many nodes growth reaches before it links the first of them.
    static constexpr unsigned int RELINK_DELAY = 8;
    /// How many entries ahead clear() prefetches.
    static constexpr std::size_t CLEAR_PREFETCH_DISTANCE = 16;

    /// Links node into its bucket of fresh (n buckets) after every node of
    /// lower or equal hash; a node without entry is not carried over.
    static void relinkNode(typename Bucket::Node* node, Bucket* fresh, unsigned int n)
    {
        if (node->m_item) {
            // The sort value is the hash, exactly: the node alone tells the bucket.
            Bucket& bucket = fresh[static_cast<unsigned int>(node->m_sortValue) % n];
            bucket.linkAfter(bucket.sortedPlace(node->m_sortValue), node);
        } else {
            delete node;
        }
    }
    /// The chain of the next old bucket from `next` on that holds one (emptied), or null.
    static typename Bucket::Node* takeNextChain(Bucket* old, unsigned int& next, unsigned int moved)
    {
        while (next < moved) {
            if (typename Bucket::Node* first = old[next++].takeAll())
                return first;
        }
        return nullptr;
    }
    /// relinkNode for every node of old buckets [0, moved), walking
    /// CHAIN_LANES chains side by side so that the cache misses of their
    /// nodes overlap instead of following one another. A node is linked
    /// RELINK_DELAY nodes after it was reached, once its new bucket, fetched
    /// meanwhile, is at hand; the nodes are linked in the order reached. The
    /// new table is the one a bucket-by-bucket walk gives: each new bucket
    /// ends up in ascending hash order whatever the order of arrival, and the
    /// nodes of one hash all come from one old bucket, whose chain keeps its
    /// order.
    static void relinkChains(Bucket* old, unsigned int moved, Bucket* fresh, unsigned int n)
    {
        typename Bucket::Node* lanes[CHAIN_LANES];
        unsigned int next = 0;
        unsigned int active = 0;
        for (typename Bucket::Node*& lane : lanes) {
            lane = takeNextChain(old, next, moved);
            if (lane) {
                __builtin_prefetch(lane);
                ++active;
            }
        }
        typename Bucket::Node* delayed[RELINK_DELAY];
        unsigned int oldest = 0;
        unsigned int waiting = 0;
        while (active != 0) {
            for (typename Bucket::Node*& lane : lanes) {
                typename Bucket::Node* node = lane;
                if (!node)
                    continue;
                typename Bucket::Node* following = node->m_next;
                if (!following) {
                    following = takeNextChain(old, next, moved);
                    if (!following)
                        --active;
                }
                if (following)
                    __builtin_prefetch(following);
                lane = following;
                if (node->m_item)
                    __builtin_prefetch(&fresh[static_cast<unsigned int>(node->m_sortValue) % n].m_last);
                if (waiting == RELINK_DELAY)
                    relinkNode(delayed[oldest], fresh, n);
                else
                    ++waiting;
                delayed[oldest] = node;
                oldest = (oldest + 1) % RELINK_DELAY;
            }
        }
        for (unsigned int i = oldest + RELINK_DELAY - waiting; waiting != 0; --waiting, ++i)
            relinkNode(delayed[i % RELINK_DELAY], fresh, n);
    }

    /// The entries of the buckets that clear() empties (those with entries
    /// and an owner) from bucket `bucket` on, in bucket and chain order, into
    /// schedule, as many whole buckets as its capacity places hold, walking
    /// CHAIN_LANES chains side by side. Returns the places filled; `bucket`
    /// becomes the first bucket not gathered.
    std::size_t gatherEntries(Entry** schedule, std::size_t capacity, unsigned int& bucket) const
    {
        struct Lane
        {
            typename Bucket::Node* node;
            std::size_t at;
            std::size_t end;
        };
        Lane lanes[CHAIN_LANES];
        std::size_t placed = 0;
        bool full = false;
        // The next chain to lane, or false when no bucket is left that fits.
        const auto claim = [this, &bucket, &placed, &full, capacity](Lane& lane) {
            for (; !full && bucket < m_tableSize; ++bucket) {
                const Bucket& next = m_buckets[bucket];
                const unsigned int size = next.getSize();
                if (size == 0 || !next.getOwner())
                    continue;
                if (size > capacity - placed) {
                    full = true;
                    break;
                }
                lane.node = next.getFirstNode();
                lane.at = placed;
                placed += size;
                lane.end = placed;
                ++bucket;
                __builtin_prefetch(lane.node);
                return true;
            }
            lane.node = nullptr;
            return false;
        };
        unsigned int active = 0;
        for (Lane& lane : lanes)
            active += claim(lane) ? 1 : 0;
        while (active != 0) {
            for (Lane& lane : lanes) {
                typename Bucket::Node* node = lane.node;
                if (!node)
                    continue;
                schedule[lane.at++] = node->m_item;
                node = node->m_next;
                if (node && lane.at != lane.end) {
                    __builtin_prefetch(node);
                    lane.node = node;
                    continue;
                }
                while (lane.at != lane.end)
                    schedule[lane.at++] = nullptr; // a chain shorter than its count
                if (!claim(lane))
                    --active;
            }
        }
        return placed;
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
    }

    unsigned char m_indexOn;
    unsigned char m_runsIndexed;
    kyDictIndex m_index;

    // --- Entry blocks -----------------------------------------------------------
    // The blocks of the entries made here (kyDictEntryBlock) are carved from
    // chunks, the first of BLOCK_CHUNK_FIRST blocks, each next one twice the
    // one before up to BLOCK_CHUNK_MOST: one allocation serves many entries,
    // the heap holds a few chunks instead of a block per entry, and a small
    // dictionary takes no more memory than with a block per entry. A destroyed entry's
    // block waits in a spare list for the next entry; the chunks are freed
    // once no carved block is in use (or with the dictionary).

    typedef kyDictEntryBlock<K, T> Block;
    static constexpr unsigned int BLOCK_CHUNK_FIRST = 1;
    static constexpr unsigned int BLOCK_CHUNK_MOST = 128;
    /// A chunk starts with this header; its blocks follow.
    struct BlockChunk
    {
        BlockChunk* next;
        std::size_t blocks;
    };
    static constexpr std::size_t BLOCK_CHUNK_HEADER =
        (sizeof(BlockChunk) + alignof(Block) - 1) / alignof(Block) * alignof(Block);

    /// Memory for one Block: a spare block, else the next of the newest chunk, else a new chunk's first.
    void* carveBlock()
    {
        void* block = m_spareBlocks;
        if (block) {
            m_spareBlocks = *static_cast<void**>(block);
        } else {
            if (m_chunkLeft == 0) {
                std::size_t blocks = BLOCK_CHUNK_FIRST;
                if (m_blockChunks)
                    blocks = m_blockChunks->blocks < BLOCK_CHUNK_MOST ? 2 * m_blockChunks->blocks : BLOCK_CHUNK_MOST;
                BlockChunk* chunk =
                    static_cast<BlockChunk*>(::operator new(BLOCK_CHUNK_HEADER + blocks * sizeof(Block)));
                chunk->next = m_blockChunks;
                chunk->blocks = blocks;
                m_blockChunks = chunk;
                m_chunkLeft = blocks;
            }
            block = reinterpret_cast<char*>(m_blockChunks) + BLOCK_CHUNK_HEADER +
                    (m_blockChunks->blocks - m_chunkLeft) * sizeof(Block);
            --m_chunkLeft;
        }
        ++m_carved;
        return block;
    }
    /// Takes back the memory of a carved block (its entry destroyed or never made).
    void returnBlock(void* block)
    {
        *static_cast<void**>(block) = m_spareBlocks;
        m_spareBlocks = block;
        if (--m_carved == 0)
            releaseBlockChunks();
    }
    /// Frees every chunk; no carved block may be in use any more.
    void releaseBlockChunks()
    {
        while (BlockChunk* chunk = m_blockChunks) {
            m_blockChunks = chunk->next;
            ::operator delete(chunk);
        }
        m_spareBlocks = nullptr;
        m_chunkLeft = 0;
        m_carved = 0;
    }
    /// Entry::destroy, with the block of a carved entry going back to the spare list.
    void destroyEntry(Entry* entry)
    {
        if (entry && entry->m_inBlock == 2) {
            static_cast<Block*>(entry)->~Block();
            returnBlock(entry);
        } else {
            Entry::destroy(entry);
        }
    }

    BlockChunk* m_blockChunks;
    void* m_spareBlocks;
    std::size_t m_chunkLeft;
    std::size_t m_carved;
};

template <class K, class T>
void kyDictList<K, T>::onInsert(Entry* entry)
{
    if (m_owner && entry)
        m_owner->onInsert(entry, entry->m_item);
}

template <class K, class T>
void kyDictList<K, T>::onRemove(Entry* entry)
{
    if (!entry)
        return;
    if (m_owner) {
        m_owner->onRemove(entry, entry->m_item);
        if (m_owner->m_recycleEntries) {
            entry->m_item = nullptr;
            m_owner->m_pool.insert(entry);
            return;
        }
        m_owner->destroyEntry(entry);
        return;
    }
    Entry::destroy(entry);
}

template <class K, class T>
kyDictEntry<K, T>* kyDictList<K, T>::copyItem(Entry* entry)
{
    if (m_owner)
        return m_owner->copyEntry(entry);
    return entry ? new Entry(entry->m_key, entry->m_item, entry->m_hash) : nullptr;
}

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
