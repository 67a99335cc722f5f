#ifndef KYDICT_H
#define KYDICT_H

#include "kyCompareInterface.h"
#include "kyList.h"

#include <cstdint>

template <class K, class T> class kyDict;
template <class K, class T> class kyDictIterator;

/// One dictionary entry: a copy of the key, the item and the key's hash
/// (computed once when the entry is made), in that order. Entries come from
/// the language's operator new.
template <class K, class T>
class kyDictEntry
{
public:
    kyDictEntry(const K& key, T* item, unsigned int hash) : m_key(key), m_item(item), m_hash(hash) {}

    const K& getKey() const { return m_key; }
    T* getItem() const { return m_item; }
    unsigned int getHash() const { return m_hash; }

    K m_key;
    T* m_item;
    unsigned int m_hash;
};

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

    kyDictList() : m_owner(nullptr) {}
    /// A copy belongs to no dictionary; its entries are new entries.
    kyDictList(const kyDictList& source) : Base(), m_owner(nullptr) { this->copyFrom(source); }
    /// The list copy algorithm; the owner stays this bucket's own.
    kyDictList& operator=(const kyDictList& source)
    {
        this->copyFrom(source);
        return *this;
    }
    /// Clears here, where this class's hooks still run.
    ~kyDictList() override { this->clear(); }

    /// The hooks already dispose of every entry, so this is clear(): deleting
    /// the entries again would free them twice (or free pooled ones).
    void clearAndDelete() override { this->clear(); }
    void onInsert(Entry* entry) override;
    void onRemove(Entry* entry) override;
    Entry* copyItem(Entry* entry) override;

    kyDict<K, T>* getOwner() const { return m_owner; }
    void setOwner(kyDict<K, T>* owner) { m_owner = owner; }

private:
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
/// grows the table to 4 x hash size + 3 buckets (10 -> 43 -> 175 -> 703).
/// Keys hash and compare through kyDictKeyTraits<K> (kyCompareInterface.h).
/// No operation locks, and find writes the last-found cache: owners that
/// share a dictionary between threads lock around every call.
template <class K, class T>
class kyDict
{
public:
    typedef kyDictEntry<K, T> Entry;
    typedef kyDictList<K, T> Bucket;
    typedef kyDictKeyTraits<K> Traits;

    /// An empty dictionary with hashSize buckets (none when 0: the first
    /// enter then makes 3, growth on or off). Recycle entries, no cache and
    /// bucket node recycling start off.
    explicit kyDict(unsigned int hashSize = 10, bool autoGrow = true)
        : m_hashSize(hashSize), m_count(0), m_lastFound(nullptr), m_buckets(nullptr), m_tableSize(0),
          m_bucketNodeRecycling(0), m_pool(), m_recycleEntries(0), m_autoGrow(autoGrow ? 1 : 0), m_noCache(0), m_rehashing(0)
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
        m_pool.clearAndDelete();
        deleteBuckets();
    }

    /// Adds an entry for key; a key already present gets one more entry.
    void enter(const K& key, T* item)
    {
        const unsigned int hash = Traits::hash(key);
        Entry* entry = createEntry(key, item, hash);
        bool equalHash;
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
                }
            }
            equalHash = m_buckets[hash % m_tableSize].insertSorted(entry, static_cast<double>(hash));
        } catch (...) {
            delete entry; // not linked: the allocation or hook that failed left the dictionary as it was
            m_hashSize = m_tableSize;
            throw;
        }
        if (equalHash)
            m_lastFound = nullptr;
        else if (!m_noCache)
            m_lastFound = entry;
        ++m_count;
    }

    /// With previous null: the item of the first entry under key (entries with
    /// a null item are passed over). With previous given: the item of the
    /// entry under key that follows the one holding previous. Null when there
    /// is none.
    T* find(const K& key, T* previous = nullptr)
    {
        if (m_count == 0 || m_tableSize == 0)
            return nullptr;
        const unsigned int hash = Traits::hash(key);
        if (!previous && m_lastFound && m_lastFound->m_hash == hash && Traits::equal(m_lastFound->m_key, key))
            return m_lastFound->m_item;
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
        for (typename Bucket::Node* node = bucket.getFirstNode(); node && node->m_item;
             previous = node, node = node->m_next) {
            Entry* entry = node->m_item;
            if (entry->m_hash != hash) {
                if (entry->m_hash > hash)
                    break;
                continue;
            }
            if ((item && entry->m_item != item) || !Traits::equal(entry->m_key, key))
                continue;
            if (entry == m_lastFound)
                m_lastFound = nullptr;
            T* removed = entry->m_item;
            // Unlinks, passes the entry to onRemove and then to the pool or delete.
            bucket.removeAfter(previous);
            --m_count;
            return removed;
        }
        return nullptr;
    }

    /// Every entry passes onRemove and goes to the pool or is deleted.
    virtual void clear()
    {
        if (m_count != 0) {
            for (unsigned int i = 0; i < m_tableSize; ++i) {
                if (m_buckets[i].getSize() != 0 && m_buckets[i].getOwner())
                    m_buckets[i].clear();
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
    void setAutoGrow(bool on) { m_autoGrow = on ? 1 : 0; }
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
    /// one, else a new entry; item and hash stored.
    Entry* createEntry(const K& key, T* item, unsigned int hash)
    {
        Entry* entry;
        if (m_recycleEntries && !m_pool.isEmpty()) {
            entry = m_pool.removeFirst();
            entry->m_key = key;
        } else {
            entry = new Entry(key, item, hash);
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
    /// Moves every entry into a new table of n buckets (n > 0): each gets a
    /// new entry (through the pool) inserted with onInsert, then the old
    /// table is deleted, its entries leaving through onRemove. The caller
    /// sets the hash size.
    void rehash(unsigned int n)
    {
        Bucket* old = m_buckets;
        const unsigned int oldSize = m_tableSize;
        m_buckets = allocateBuckets(n);
        m_tableSize = n;
        m_lastFound = nullptr; // it points into the old table
        const unsigned int moved = oldSize < n ? oldSize : n;
        m_rehashing = 1;
        try {
            for (unsigned int i = 0; i < moved; ++i) {
                for (typename Bucket::Node* node = old[i].getFirstNode(); node; node = node->m_next) {
                    Entry* entry = node->m_item;
                    if (!entry)
                        continue;
                    Entry* moving = createEntry(entry->m_key, entry->m_item, entry->m_hash);
                    try {
                        m_buckets[moving->m_hash % n].insertSorted(moving, static_cast<double>(moving->m_hash));
                    } catch (...) {
                        delete moving;
                        throw;
                    }
                }
            }
        } catch (...) {
            // Back to the old table: the copies made so far leave through the hooks.
            delete[] m_buckets;
            m_buckets = old;
            m_tableSize = oldSize;
            m_hashSize = oldSize;
            m_rehashing = 0;
            throw;
        }
        delete[] old;
        m_rehashing = 0;
    }
    /// True while rehash moves entries: the hooks then see every item enter
    /// its new entry and leave its old one without really coming or going.
    bool isRehashing() const { return m_rehashing != 0; }
    /// Deletes the bucket table (each bucket clears through the hooks).
    void deleteBuckets()
    {
        delete[] m_buckets;
        m_buckets = nullptr;
        m_tableSize = 0;
        m_lastFound = nullptr;
    }
    /// The copy algorithm: same table size, then every bucket assigned from
    /// the source's (entries through copyEntry and onInsert, in the same order
    /// with the same sort values); hash size and count copied, last found null.
    void copyFrom(const kyDict& source)
    {
        if (&source == this)
            return;
        if (m_tableSize != source.m_tableSize)
            setHashSize(source.m_tableSize);
        for (unsigned int i = 0; i < m_tableSize; ++i)
            m_buckets[i] = source.m_buckets[i];
        m_hashSize = source.m_hashSize;
        m_count = source.m_count;
        m_lastFound = nullptr;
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

private:
    Bucket* allocateBuckets(unsigned int n)
    {
        if (n == 0)
            return nullptr;
        Bucket* buckets = new Bucket[n];
        for (unsigned int i = 0; i < n; ++i) {
            buckets[i].setOwner(this);
            buckets[i].setNodeRecycling(m_bucketNodeRecycling != 0);
        }
        return buckets;
    }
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
    }
    delete entry;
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
