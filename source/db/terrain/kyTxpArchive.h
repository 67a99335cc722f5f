#ifndef KYTXPARCHIVE_H
#define KYTXPARCHIVE_H

#include "kyChunkPool.h"
#include "kyCompareInterface.h"
#include "kyDbExport.h"
#include "kyMaterial.h"
#include "kyMutex.h"
#include "kyRefDict.h"
#include "kyRefPointer.h"
#include "kyReference.h"
#include "kyRoiDependancyInterface.h"
#include "kyState.h"
#include "kyString.h"
#include "kyTexture.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

class kyNode;
class kyRoi;
class kyRoiNode;
class kyTxpInfo;

/// Where a tile lies in the shared tile files of an archive: file number and
/// byte offset. 0xFFFFFFFF in either says that no tile is there.
struct kyTxpTileOffset {
    static constexpr unsigned int ABSENT = 0xFFFFFFFFu;
    unsigned int file = ABSENT;
    unsigned int offset = ABSENT;
    bool isAbsent() const { return file == ABSENT || offset == ABSENT; }
};

/// Records of one archive are shared, never copied, by kyRefPointer copies,
/// and counted atomically: the registries hand them to loader threads.
#define KY_TXP_SHARED_RECORD \
    bool useDeepCopy() const override { return false; } \
    void ref() override { atomicRef(); } \
    void unref() override { atomicUnref(); } \
    unsigned int unrefNoDelete() override { return atomicUnrefNoDelete(); } \
    bool checkDelete() override { return atomicCheckDelete(); } \
    unsigned int getRef() const override { return atomicGetRef(); }

/// A grid of values addressed (x, y); x runs fastest. Reading outside it
/// answers a default value, so a grid smaller than a level's tile count
/// reads as "nothing there".
template <class T>
class kyTxpGrid
{
public:
    void resize(int sizeX, int sizeY)
    {
        // A grid without rows or without columns holds nothing at all.
        const bool empty = sizeX <= 0 || sizeY <= 0;
        m_x = empty ? 0 : sizeX;
        m_y = empty ? 0 : sizeY;
        m_items.assign(static_cast<size_t>(m_x) * static_cast<size_t>(m_y), T());
    }
    int sizeX() const { return m_x; }
    int sizeY() const { return m_y; }
    bool contains(long long x, long long y) const { return x >= 0 && y >= 0 && x < m_x && y < m_y; }
    /// The value at (x, y), or a default value outside the grid. Answered by
    /// reference: a copied kyRefPointer would clone a node that asks for deep copies.
    const T& get(long long x, long long y) const { return contains(x, y) ? m_items[index(x, y)] : none(); }
    T* at(long long x, long long y) { return contains(x, y) ? &m_items[index(x, y)] : nullptr; }
    /// Row y's sizeX() values, or null outside the grid.
    const T* row(long long y) const { return contains(0, y) ? &m_items[index(0, y)] : nullptr; }
    void set(long long x, long long y, const T& value)
    {
        if (contains(x, y))
            m_items[index(x, y)] = value;
    }
    void clear() { resize(0, 0); }

private:
    size_t index(long long x, long long y) const { return static_cast<size_t>(y) * m_x + static_cast<size_t>(x); }
    /// Apart from get: a value inside the grid is answered without the
    /// static's guard.
    static const T& none()
    {
        static const T value{};
        return value;
    }
    int m_x = 0;
    int m_y = 0;
    std::vector<T> m_items;
};

/// One level of detail of an archive's header: the tile grid, its range and
/// tile size, where its tiles lie (from the tile table) and its elevations.
struct kyTxpLodInfo {
    int tilesX = 0;
    int tilesY = 0;
    double range = 0.0;
    double tileSizeX = 0.0;
    double tileSizeY = 0.0;
    /// Filled by the tile table; empty (every tile unset) until then.
    kyTxpGrid<kyTxpTileOffset> tileOffsets;
    float highestElevation = 0.0f;
    float lowestElevation = 0.0f;
};

/// An entry of an archive's material tables: the lighting material, the
/// texture it names and the texture modes. The texture object is made when a
/// tile first draws with the material.
class KYDB_EXPORT kyTxpMaterial : public kyReference
{
public:
    kyTxpMaterial();
    KY_TXP_SHARED_RECORD
    ~kyTxpMaterial() override;

    kyRefPointer<kyMaterial> material;
    kyRefPointer<kyTexture> texture;
    float baseColour[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    int textureIndex = -1;
    /// 1 blend, 2 modulate, other values: no texture environment.
    unsigned char envMode = 3;
    unsigned char minFilter = 1;
    unsigned char magFilter = 1;
    bool wrapS = false;
    bool wrapT = false;
    /// 1 front faces culled, 2 both faces drawn, other values: the default.
    unsigned char cullMode = 0;
};

/// An entry of an archive's texture table: the file (or place in a texture
/// file) that holds the image, and its layout.
class KYDB_EXPORT kyTxpTexture : public kyReference
{
public:
    kyTxpTexture();
    KY_TXP_SHARED_RECORD
    ~kyTxpTexture() override;

    kyString name;
    unsigned char mipmap = 0;
    /// 0 separate image file, 1 archive texture file, 3 tile-local texture file.
    unsigned char storage = 0;
    unsigned char imageType = 0;
    unsigned int width = 0;
    unsigned int height = 0;
    unsigned int fileNumber = 0;
    unsigned int fileOffset = 0;
};

/// A tile's local material: an archive material and, for tile-local
/// textures, where each texture level lies. Filled by the tile reader.
class KYDB_EXPORT kyTxpLocalMaterial : public kyReference
{
public:
    kyTxpLocalMaterial();
    KY_TXP_SHARED_RECORD
    ~kyTxpLocalMaterial() override;

    int materialTable = 0;
    int material = 0;
    std::vector<unsigned int> textureFileNumbers;
    std::vector<unsigned int> textureOffsets;
    kyRefPointer<kyTexture> texture;
};

/// The placement of one tile of an archive, registered under the tile's URL
/// while the archive lives. A paging tree's records are cut from the chunks
/// of its region nodes (kyChunkPool). No class derives from it: calls on a
/// record's pointer reach its own functions without the virtual table, and
/// its making and release are a few stores (no out-of-line base or member
/// constructors).
class KYDB_EXPORT kyTptInfo final : public kyReference, public kyPooledMemory
{
public:
    using kyPooledMemory::operator new;
    using kyPooledMemory::operator delete;

    kyTptInfo() = default;
    /// Where a paging tree's tile lies: what create writes into its new record.
    struct Placement {
        unsigned int x;
        unsigned int y;
        unsigned int level;
        double centreX;
        double centreY;
        double tileSizeX;
        double tileSizeY;
        kyRoiNode* regionNode;
        const kyTxpInfo* archive;
    };
    /// Not copied: a copy would point at the URL text in the other's block.
    kyTptInfo(const kyTptInfo&) = delete;
    kyTptInfo& operator=(const kyTptInfo&) = delete;
    KY_TXP_SHARED_RECORD
    ~kyTptInfo() override
    {
        if (m_urlCopied)
            delete[] m_urlText;
    }

    /// A record whose URL (its key in the tile registry) lies in the record's
    /// own block, after it: one allocation for both.
    static kyTptInfo* create(const char* url, unsigned short length);
    /// create with the tile's placement: each field is written once (a
    /// paging tree makes a record for each of its tiles).
    /// Inline: a block, the URL's bytes and the fields' stores.
    static kyTptInfo* create(const char* url, unsigned short length, const Placement& placement)
    {
        // The text follows the record in its block; the record's operator
        // delete gives back the block it starts (a pool's when one is
        // installed). The constructor throws nothing.
        void* block = kyChunkPool::allocateObject(sizeof(kyTptInfo) + length + 1ull);
        char* text = static_cast<char*>(block) + sizeof(kyTptInfo);
        std::memcpy(text, url, length);
        text[length] = 0;
        return new (block) kyTptInfo(placement, text, length);
    }
    /// The URL the tile registry holds the record under (the URL of create
    /// until the record is entered), not changed while it is entered: a
    /// record is under one URL at a time.
    const char* getURLText() const { return m_urlText; }
    unsigned short getURLLength() const { return m_urlLength; }

    unsigned int x = 0;
    unsigned int y = 0;
    double centreX = 0.0;
    double centreY = 0.0;
    unsigned int level = 0;
    double tileSizeX = 0.0;
    double tileSizeY = 0.0;
    std::vector<kyRefPointer<kyTxpLocalMaterial>> localMaterials;
    std::vector<kyRefPointer<kyState>> stateCache;
    kyRefPointer<kyTxpLocalMaterial> currentLocalMaterial;
    /// The tile's node in the paging tree (not referenced: the tree owns it).
    kyRoiNode* regionNode = nullptr;
    /// The archive that entered the record into the tile registry (compared,
    /// never followed): the archive's cleaner removes the entries it made.
    const kyTxpInfo* archive = nullptr;
    /// Held across a read of the tile: its local materials and state cache
    /// belong to one read at a time. A plain mutex: made and destroyed with
    /// no call (a paging tree makes a record for each of its tiles, and
    /// reads of one tile never nest).
    std::mutex readLock;

private:
    friend class kyTxpTileTable;
    kyTptInfo(const Placement& placement, const char* text, unsigned short length) noexcept
        : x(placement.x), y(placement.y), centreX(placement.centreX), centreY(placement.centreY),
          level(placement.level), tileSizeX(placement.tileSizeX), tileSizeY(placement.tileSizeY),
          regionNode(placement.regionNode), archive(placement.archive), m_urlText(text), m_urlLength(length)
    {
    }
    /// Makes the record's URL length bytes at text: its own text after the
    /// record when that is it, else a copy of its own.
    void setURL(const char* text, unsigned short length);
    /// Lets go of the tile registry's reference (the caller holds the tile
    /// registry lock). A record the registry alone holds goes at once: none
    /// can take a reference to it but through the registry, under that lock,
    /// so its count needs no atomic step.
    void releaseEntry()
    {
        if (atomicGetRef() == 1) [[likely]] {
            m_count = 0;
            delete this;
        } else {
            atomicUnref();
        }
    }
    /// Takes the tile registry's reference: for a record nobody else holds
    /// yet (a paging tree's new record) as a plain store.
    void takeEntry()
    {
        if (atomicGetRef() == 0)
            m_count = 1;
        else
            atomicRef();
    }

    /// The URL: the empty text, the text after the record (create) or a
    /// copy of the record's own (m_urlCopied, setURL).
    const char* m_urlText = "";
    unsigned short m_urlLength = 0;
    bool m_urlCopied = false;
};

/// The tile registry's hash of a URL: the text's 8-byte words are taken from
/// its end backwards, then the bytes before them, and the length last. The
/// words of a constant tail of length bytes are thus the same in every URL
/// that ends with it: a writer of many such URLs hashes the tail's words once
/// (words) and each URL's text before them alone (finish).
struct kyTxpUrlHash
{
    static constexpr std::uint64_t START = 0x6a09e667f3bcc909ull;
    static constexpr std::uint64_t MULTIPLIER = 0x9e3779b97f4a7c15ull;
    /// h after the count whole words that end at end, the last one first.
    static std::uint64_t words(std::uint64_t h, const char* end, size_t count)
    {
        for (; count != 0; --count) {
            end -= 8;
            std::uint64_t word;
            std::memcpy(&word, end, 8);
            h = (h ^ word) * MULTIPLIER;
            h ^= h >> 32;
        }
        return h;
    }
    /// The hash of a URL of length bytes at text, given h after its last
    /// length / 8 whole words.
    static std::uint64_t finish(std::uint64_t h, const char* text, unsigned short length)
    {
        // The bytes before the words (fewer than 8) as one word: read with
        // the word after them and masked when the text has one.
        const unsigned int left = length % 8u;
        if (left != 0) {
            std::uint64_t word = 0;
            if (length >= 8) {
                std::memcpy(&word, text, 8);
                word &= ~0ull >> (64 - 8 * left);
            } else {
                std::memcpy(&word, text, left);
            }
            h = (h ^ word) * MULTIPLIER;
        }
        return kyDictMixHash(h ^ (static_cast<std::uint64_t>(length) << 48 | length));
    }
    /// The hash of length bytes at text.
    static std::uint64_t of(const char* text, unsigned short length)
    {
        return finish(words(START, text + length, length / 8u), text, length);
    }
};

/// The tile registry's table: URL -> placement record, each record holding
/// one reference. The slots (the URL's hash and the record) lie in one array,
/// found by linear probing; the URL text is the record's own
/// (kyTptInfo::getURLText), so an entry costs no allocation of its own. No
/// operation locks: the tile registry lock is held around every call.
class KYDB_EXPORT kyTxpTileTable
{
public:
    kyTxpTileTable() = default;
    kyTxpTileTable(const kyTxpTileTable&) = delete;
    kyTxpTileTable& operator=(const kyTxpTileTable&) = delete;
    ~kyTxpTileTable();

    /// The record under url, or null.
    kyTptInfo* find(const kyString& url) const;
    /// Enters tile under url (its URL becomes url; a record entered under
    /// another URL moves) when url is new and answers true; else answers
    /// false and changes nothing.
    bool enterNew(const kyString& url, kyTptInfo* tile) { return enterNew(url.getString(), url.length(), tile); }
    /// enterNew under length bytes at url (the tile's own URL text may be given).
    bool enterNew(const char* url, unsigned short length, kyTptInfo* tile);
    /// enterNew under the tile's own URL text (kyTptInfo::create), whose
    /// kyTxpUrlHash is hash: a record new to the table is entered with no
    /// other look at its URL. Inline: a paging tree enters one for each tile.
    bool enterOwn(kyTptInfo* tile, std::uint64_t hash)
    {
        if (4 * (static_cast<size_t>(m_count) + 1) > 3 * m_slots.size())
            reserve(2 * (static_cast<size_t>(m_count) + 1));
        Slot& slot = m_slots[slotOf(tile->getURLText(), tile->getURLLength(), hash)];
        if (slot.tile)
            return false;
        tile->takeEntry();
        slot.tile = tile;
        slot.hash = hash;
        ++m_count;
        return true;
    }
    /// Puts tile under url in place of the record there (entering it when
    /// url is new; a record entered under another URL moves); the replaced
    /// record's reference goes.
    void replace(const kyString& url, kyTptInfo* tile) { replace(url.getString(), url.length(), tile); }
    void replace(const char* url, unsigned short length, kyTptInfo* tile);
    /// Removes the entry under url when it holds tile (any record when tile
    /// is null); true when one went.
    bool remove(const kyString& url, const kyTptInfo* tile = nullptr)
    {
        return remove(url.getString(), url.length(), tile);
    }
    bool remove(const char* url, unsigned short length, const kyTptInfo* tile);
    /// Removes every entry whose record passes drop; answers how many went.
    template <class Drop>
    unsigned int removeIf(Drop&& drop);
    /// Releases every record; the emptied slots stay for later entries (up
    /// to KEPT_SLOTS of them).
    void clear();
    /// Removes every entry whose record archive made, in one pass over the
    /// slots, and answers how many went; the emptied slots stay for later
    /// entries as with clear when no other entry is left. The records go
    /// once the table holds exactly the other entries.
    unsigned int removeMadeBy(const kyTxpInfo* archive);
    unsigned int getSize() const { return m_count; }
    /// Room for count entries without growing.
    void reserve(size_t count);
    /// Calls visit(record) for every entry.
    template <class Visit>
    void forEach(Visit&& visit) const
    {
        for (const Slot& slot : m_slots)
            if (slot.tile)
                visit(slot.tile);
    }

private:
    struct Slot {
        kyTptInfo* tile = nullptr;
        std::uint64_t hash = 0;
    };
    /// clear keeps up to this many slots (256 KB) for the next entries.
    static constexpr size_t KEPT_SLOTS = 16384;
    /// Whether tile is entered under a URL other than the length bytes at url.
    bool isEnteredElsewhere(const char* url, unsigned short length, const kyTptInfo* tile) const;
    /// The slot holding the URL of length bytes at url, or the empty slot where it would go.
    size_t slotOf(const char* url, unsigned short length, std::uint64_t hash) const
    {
        const size_t mask = m_slots.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot& slot = m_slots[i];
            if (!slot.tile)
                return i;
            if (slot.hash == hash && slot.tile->getURLLength() == length &&
                std::memcmp(slot.tile->getURLText(), url, length) == 0)
                return i;
        }
    }
    void grow(size_t slots);
    /// Empties slot i and moves later entries of its probe run back.
    void erase(size_t i);

    std::vector<Slot> m_slots;
    unsigned int m_count = 0;
};

template <class Drop>
unsigned int kyTxpTileTable::removeIf(Drop&& drop)
{
    unsigned int removed = 0;
    for (size_t i = 0; i < m_slots.size();) {
        kyTptInfo* tile = m_slots[i].tile;
        if (tile && drop(static_cast<const kyTptInfo*>(tile))) {
            // erase moves a later entry into slot i: it is looked at again.
            erase(i);
            tile->releaseEntry();
            ++removed;
        } else {
            ++i;
        }
    }
    return removed;
}

/// What an archive file holds, registered under the archive's directory
/// (see kyDbManager_txp) while its paging tree's root lives.
class KYDB_EXPORT kyTxpInfo : public kyReference
{
public:
    kyTxpInfo();
    KY_TXP_SHARED_RECORD
    ~kyTxpInfo() override;

    unsigned int numberOfLevels = 0;
    int materialTableCount = 0;
    int materialsPerTable = 0;
    double origin[3] = {0.0, 0.0, 0.0};
    double southWest[2] = {0.0, 0.0};
    double northEast[2] = {0.0, 0.0};
    std::vector<kyTxpLodInfo> levels;
    unsigned int tileTableLevelCount = 0;
    kyString directory;
    std::vector<kyRefPointer<kyTxpMaterial>> materials;
    std::vector<kyRefPointer<kyTxpTexture>> textures;
    std::vector<kyRefPointer<kyNode>> models;
    std::vector<kyRefPointer<kyState>> stateCache;
    bool hasTileOffsets = false;
    unsigned int nodeIdBase = 0;
    double version = 1.0;
    /// The paging tree's root; it holds the archive's cleaner, not the archive.
    kyRoi* root = nullptr;
    std::vector<kyTxpGrid<kyRefPointer<kyRoiNode>>> regionNodes;
    std::vector<kyTxpGrid<kyRefPointer<kyRoiDependancyInterface>>> dependencyManagers;
    /// The records this archive entered into the tile registry under URLs
    /// new to it, one for each (changed under the tile registry lock;
    /// compared, never followed: the registry holds the records). The URL
    /// text is held by the record (the registry's key) and the tile's loader alone.
    std::vector<const kyTptInfo*> tileKeys;
    /// Guards what tile reads fill lazily (state cache slots, material
    /// textures, tile-offset grids, level elevations, region-node slots).
    /// Taken after the archive registry lock and before the tile registry lock.
    kyMutex cacheLock;
};

/// The dependency manager of a tile that has finer tiles: while any of its
/// children loads, it and the finer tiles along and across its edges carry a
/// count, and each region node publishes a mask of its own and its
/// neighbours' counts. The links are plain pointers; the archive's grids
/// hold the references.
class KYDB_EXPORT kyTxpDepManager : public kyRoiDependancyInterface
{
public:
    kyTxpDepManager() = default;
    /// A manager made alone counts its own references; one of makeBlock's
    /// counts those of its block, which releases all its managers at once.
    bool useDeepCopy() const override { return false; }
    void ref() override;
    void unref() override;
    unsigned int unrefNoDelete() override;
    bool checkDelete() override;
    unsigned int getRef() const override;
    ~kyTxpDepManager() override;

    /// Calls place(i, manager) for count managers made in one block (one
    /// allocation for all), which lives while any of them is referenced:
    /// place must take a reference to each (an unreferenced block goes).
    template <class Place>
    static void makeBlock(size_t count, Place&& place);

    /// 16 for a count of its own, plus 2, 8, 4, 1 for a neighbour x+1, y+1,
    /// y-1, x-1 with a count.
    unsigned int getDependancyMask() override;
    /// One marking pass: +1 for on, -1 for off, over this tile and the finer
    /// tiles along and across its edges (each at most once).
    void setDependancy(unsigned char on) override;
    /// Marks this manager and the tiles flags reach (1 x-1, 2 x+1, 4 y-1,
    /// 8 y+1 edges, 16 the children, 32 this one only) in pass.
    void propagate(unsigned int flags, unsigned int pass, bool on);

    int getCount() const { return m_count.load(std::memory_order_relaxed); }

    kyTxpDepManager* parent = nullptr;
    kyTxpDepManager* childX1Y1 = nullptr;
    kyTxpDepManager* childX1Y = nullptr;
    kyTxpDepManager* childXY1 = nullptr;
    kyTxpDepManager* childXY = nullptr;
    kyTxpDepManager* neighbourY1 = nullptr;
    kyTxpDepManager* neighbourX1 = nullptr;
    kyTxpDepManager* neighbourYm1 = nullptr;
    kyTxpDepManager* neighbourXm1 = nullptr;

private:
    class Block;
    /// A block's references go through the block of makeBlock (in blockHold).
    static kyReference* blockOf(size_t count, kyTxpDepManager*& managers);

    std::atomic<int> m_count{0};
    std::atomic<unsigned int> m_stamp{0};
    kyReference* m_block = nullptr;
};

template <class Place>
void kyTxpDepManager::makeBlock(size_t count, Place&& place)
{
    if (count == 0)
        return;
    kyTxpDepManager* managers = nullptr;
    // The block is held until every manager is placed.
    kyRefPointer<kyReference> hold(blockOf(count, managers));
    for (size_t i = 0; i < count; ++i)
        place(i, &managers[i]);
}

/// Held by a paging tree's root (attribute "cleaner" of user data "txp"):
/// when the root goes, forgets its archive and the archive's tiles.
class KYDB_EXPORT kyTxpDbCleaner : public kyReference
{
public:
    kyTxpDbCleaner(const kyString& directory, kyTxpInfo* archive);
    KY_TXP_SHARED_RECORD
    /// Takes the archive registry lock, then the tile registry lock, and
    /// removes the archive's entry and exactly the tile URLs it registered;
    /// nothing when the folder's entry is another archive (a later load of
    /// the folder, made while this root went, already forgot this one).
    ~kyTxpDbCleaner() override;
    const kyString& getDirectory() const { return m_directory; }

private:
    kyString m_directory;
    kyRefPointer<kyTxpInfo> m_archive;
};

/// The process-wide registries shared by the archive and tile readers.
/// Whenever both locks are held, the archive lock is taken first.
class KYDB_EXPORT kyTxpRegistry
{
public:
    /// Archive directory -> archive.
    static kyRefDict<kyString, kyTxpInfo>& archives();
    static kyMutex& archiveLock();
    /// Tile URL -> placement record.
    static kyTxpTileTable& tiles();
    static kyMutex& tileLock();
    /// Enters tile, made by archive, under url, and lists it with archive
    /// when url is new (tile lock held by the caller). A second record for
    /// one URL replaces the first.
    static void registerTile(kyTxpInfo* archive, const kyString& url, kyTptInfo* tile)
    {
        registerTile(archive, url.getString(), url.length(), tile);
    }
    /// registerTile under the tile's own URL (kyTptInfo::create).
    static void registerTile(kyTxpInfo* archive, kyTptInfo* tile)
    {
        registerTile(tiles(), archive, tile->getURLText(), tile->getURLLength(), tile);
    }
    /// registerTile under the tile's own URL into the registry's table tiles
    /// (tiles()): a caller entering many records fetches it once.
    static void registerTile(kyTxpTileTable& tiles, kyTxpInfo* archive, kyTptInfo* tile)
    {
        registerTile(tiles, archive, tile->getURLText(), tile->getURLLength(), tile);
    }
    static void registerTile(kyTxpInfo* archive, const char* url, unsigned short length, kyTptInfo* tile)
    {
        registerTile(tiles(), archive, url, length, tile);
    }
    static void registerTile(kyTxpTileTable& tiles, kyTxpInfo* archive, const char* url, unsigned short length,
                             kyTptInfo* tile);
    /// registerTile under the tile's own URL, whose kyTxpUrlHash the caller
    /// worked out while writing it. A record without references yet is held
    /// by the registry alone once entered. Inline, for a paging tree's tiles.
    static void registerTile(kyTxpTileTable& tiles, kyTxpInfo* archive, kyTptInfo* tile, std::uint64_t hash)
    {
        tile->archive = archive;
        if (!tiles.enterOwn(tile, hash)) [[unlikely]] {
            // A second record for one URL replaces the first; the URL is listed once.
            tiles.replace(tile->getURLText(), tile->getURLLength(), tile);
            return;
        }
        if (archive)
            archive->tileKeys.push_back(tile);
    }
    /// Removes exactly the registry entries whose records archive made and
    /// empties its list (tile lock held by the caller), in one pass over the
    /// registry's slots (kyTxpTileTable::removeMadeBy).
    static void forgetTiles(kyTxpInfo* archive);
    /// The archive registered for directory with one reference taken under
    /// the archive lock, or null.
    static kyRefPointer<kyTxpInfo> findArchive(const kyString& directory);
    /// The tile registered for url (reference taken under the tile lock), or null.
    static kyRefPointer<kyTptInfo> findTile(const kyString& url);
    /// Forgets every archive and tile (both locks, in order).
    static void clear();
};

#endif
