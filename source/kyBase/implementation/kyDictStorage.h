#ifndef KYDICTSTORAGE_H
#define KYDICTSTORAGE_H

// The storage machinery of kyDict: the entry blocks and the buckets that
// link them, the chunks the blocks are carved from, and the walks that
// relink the chains when the table grows and gather them before a large
// clear. Installed with the public headers, since kyDict.h includes it;
// users meet these types only as kyDict<K, T>::Bucket and its kyList
// interface.

#include "kyList.h"

#include <cstddef>
#include <new>

template <class K, class T> class kyDict;
template <class K, class T> class kyDictEntry;
template <class Bucket> struct kyDictChains;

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
    kyDictEntryBlock(K&& key, T* item, unsigned int hash)
        : kyDictEntry<K, T>(static_cast<K&&>(key), item, hash), m_node(), m_previous(nullptr)
    {
        this->m_inBlock = 1;
    }

    kyListNode<kyDictEntry<K, T>> m_node;
    kyListNode<kyDictEntry<K, T>>* m_previous;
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
    friend struct kyDictChains<kyDictList>;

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

/// The memory of a dictionary's own entry blocks: the blocks are carved from
/// chunks, the first of BLOCK_CHUNK_FIRST blocks, each next one twice the one
/// before up to BLOCK_CHUNK_MOST: one allocation serves many entries, the
/// heap holds a few chunks instead of a block per entry, and a small
/// dictionary takes no more memory than with a block per entry. A block
/// given back waits in a spare list for the next entry; the chunks are freed
/// once no carved block is in use, or when the owner calls release (the
/// dictionary does in its destructor: the chunks have no destructor of their
/// own, so that a dictionary's construction and destruction stay as lean as
/// with the fields in the dictionary itself). A dictionary subclass may lend the
/// first chunk from its own storage (useInline): it is carved first, never
/// freed here, and serves again once every block went back.
template <class Block>
class kyDictBlockChunks
{
public:
    kyDictBlockChunks() : m_blockChunks(nullptr), m_spareBlocks(nullptr), m_inlineChunk(nullptr), m_chunkLeft(0), m_carved(0)
    {
    }
    kyDictBlockChunks(const kyDictBlockChunks&) = delete;
    kyDictBlockChunks& operator=(const kyDictBlockChunks&) = delete;

    /// The bytes of storage that hold a chunk of `blocks` blocks (aligned as a Block).
    static constexpr std::size_t inlineBytes(std::size_t blocks) { return BLOCK_CHUNK_HEADER + blocks * sizeof(Block); }
    /// Makes storage (inlineBytes(blocks) bytes, owned by the caller) the
    /// chunk carved from first, before any chunk is allocated. Only while no
    /// block is carved.
    void useInline(void* storage, std::size_t blocks)
    {
        m_inlineChunk = static_cast<BlockChunk*>(storage);
        m_inlineChunk->next = nullptr;
        m_inlineChunk->blocks = blocks;
    }
    /// Blocks in use (linked and pooled entries).
    unsigned int carvedCount() const { return m_carved; }
    /// Stops using the storage of useInline; call release() first.
    void forgetInline() { m_inlineChunk = nullptr; }

    /// Memory for one Block: a spare block, else the next of the newest chunk, else a new chunk's first.
    void* carve()
    {
        void* block = m_spareBlocks;
        if (block) {
            m_spareBlocks = *static_cast<void**>(block);
        } else {
            if (m_chunkLeft == 0) {
                BlockChunk* chunk = m_inlineChunk;
                if (m_blockChunks || !chunk) {
                    std::size_t blocks = BLOCK_CHUNK_FIRST;
                    if (m_blockChunks)
                        blocks = m_blockChunks->blocks < BLOCK_CHUNK_MOST ? 2 * m_blockChunks->blocks : BLOCK_CHUNK_MOST;
                    chunk = static_cast<BlockChunk*>(::operator new(BLOCK_CHUNK_HEADER + blocks * sizeof(Block)));
                    chunk->blocks = blocks;
                }
                chunk->next = m_blockChunks;
                m_blockChunks = chunk;
                m_chunkLeft = static_cast<unsigned int>(chunk->blocks);
            }
            block = reinterpret_cast<char*>(m_blockChunks) + BLOCK_CHUNK_HEADER +
                    (m_blockChunks->blocks - m_chunkLeft) * sizeof(Block);
            --m_chunkLeft;
        }
        ++m_carved;
        return block;
    }
    /// Takes back the memory of a carved block (its entry destroyed or never made).
    void giveBack(void* block)
    {
        *static_cast<void**>(block) = m_spareBlocks;
        m_spareBlocks = block;
        if (--m_carved == 0)
            release();
    }
    /// Frees every chunk (the lent one stays for the next carve); no carved
    /// block may be in use any more.
    void release()
    {
        while (BlockChunk* chunk = m_blockChunks) {
            m_blockChunks = chunk->next;
            if (chunk != m_inlineChunk)
                ::operator delete(chunk);
        }
        m_spareBlocks = nullptr;
        m_chunkLeft = 0;
        m_carved = 0;
    }

private:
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

    BlockChunk* m_blockChunks;
    void* m_spareBlocks;
    /// The chunk of useInline, or null.
    BlockChunk* m_inlineChunk;
    unsigned int m_chunkLeft;
    /// Blocks in use (entries, pooled ones included: at most one per entry a dictionary can count).
    unsigned int m_carved;
};

/// The walks over whole bucket chains of a dictionary's table (Bucket: a
/// kyDictList). Each walks several chains side by side, so that the cache
/// misses of their nodes overlap instead of following one another.
template <class Bucket>
struct kyDictChains
{
    typedef typename Bucket::Node Node;
    typedef typename Bucket::Entry Entry;

    /// The chains walked side by side by relinkChains and gatherEntries.
    static constexpr unsigned int CHAIN_LANES = 8;
    /// How many nodes growth reaches before it links the first of them.
    static constexpr unsigned int RELINK_DELAY = 8;

    /// Links node into its bucket of fresh (n buckets) after every node of
    /// lower or equal hash; a node without entry is not carried over.
    static void relinkNode(Node* node, Bucket* fresh, unsigned int n)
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
    static Node* takeNextChain(Bucket* old, unsigned int& next, unsigned int moved)
    {
        while (next < moved) {
            if (Node* first = old[next++].takeAll())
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
        Node* lanes[CHAIN_LANES];
        unsigned int next = 0;
        unsigned int active = 0;
        for (Node*& lane : lanes) {
            lane = takeNextChain(old, next, moved);
            if (lane) {
                __builtin_prefetch(lane);
                ++active;
            }
        }
        Node* delayed[RELINK_DELAY];
        unsigned int oldest = 0;
        unsigned int waiting = 0;
        while (active != 0) {
            for (Node*& lane : lanes) {
                Node* node = lane;
                if (!node)
                    continue;
                Node* following = node->m_next;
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

    /// The entries of the buckets that a dictionary's clear() empties (those
    /// with entries and an owner) of the table `buckets` (tableSize buckets)
    /// from bucket `bucket` on, in bucket and chain order, into schedule, as
    /// many whole buckets as its capacity places hold, walking CHAIN_LANES
    /// chains side by side. Returns the places filled; `bucket` becomes the
    /// first bucket not gathered.
    static std::size_t gatherEntries(const Bucket* buckets, unsigned int tableSize, Entry** schedule,
                                     std::size_t capacity, unsigned int& bucket)
    {
        struct Lane
        {
            Node* node;
            std::size_t at;
            std::size_t end;
        };
        Lane lanes[CHAIN_LANES];
        std::size_t placed = 0;
        bool full = false;
        // The next chain to lane, or false when no bucket is left that fits.
        const auto claim = [buckets, tableSize, &bucket, &placed, &full, capacity](Lane& lane) {
            for (; !full && bucket < tableSize; ++bucket) {
                const Bucket& next = buckets[bucket];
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
                Node* node = lane.node;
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
};

#endif
