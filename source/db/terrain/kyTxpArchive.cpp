#include "kyTxpArchive.h"

#include "kyAttribute_CartPos.h"
#include "kyAttribute_DBSize.h"
#include "kyBodyGuard.h"
#include "kyChunkPool.h"
#include "kyDbManager_txp.h"
#include "kyDbManager_txp_reader.h"
#include "kyDynamicLoader.h"
#include "kyDynamicType.h"
#include "kyDynamicTypeCustom.h"
#include "kyMessage.h"
#include "kyNodeDbInfo.h"
#include "kyRoi.h"
#include "kyRoiNode.h"
#include "kySerializeAdapter.h"
#include "kySerializeString.h"
#include "kyStringParser.h"
#include "kyTexEnv.h"
#include "kyTime.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// --- Records ------------------------------------------------------------------------------

kyTxpMaterial::kyTxpMaterial() = default;
kyTxpMaterial::~kyTxpMaterial() = default;
kyTxpTexture::kyTxpTexture() = default;
kyTxpTexture::~kyTxpTexture() = default;
kyTxpLocalMaterial::kyTxpLocalMaterial() = default;
kyTxpLocalMaterial::~kyTxpLocalMaterial() = default;

kyTptInfo* kyTptInfo::create(const char* url, unsigned short length)
{
    // The placed form with every field at its default.
    return create(url, length, Placement{});
}

void kyTptInfo::setURL(const char* text, unsigned short length)
{
    if (text == m_urlText && length == m_urlLength)
        return;
    // Copied before the old text goes: text may lie in it.
    char* copy = new char[length + 1ull];
    std::memcpy(copy, text, length);
    copy[length] = 0;
    if (m_urlCopied)
        delete[] m_urlText;
    m_urlText = copy;
    m_urlLength = length;
    m_urlCopied = true;
}

kyTxpInfo::kyTxpInfo() = default;

namespace {

/// Whether the loader of a child tile's node goes with the paging tree and
/// is subscribed to by its parent tile's node alone: the node is held by its
/// grid slot alone; the loader is its first child, held by it alone (as its
/// child and as its loader), never bound to a loader thread (so in none of a
/// loader thread's lists), and lists parent as its one subscriber. The
/// counts come first, read with acquire: what other threads did with the
/// node and loader before they let go of them is visible. (A subscriber
/// from outside the tree that left the loader through its link, holding no
/// reference, did so before the tree's release began, or it would meet the
/// loader's destruction.) No node class counts its own way, so the counts
/// are read without a virtual call.
bool txpLoaderGoesWithTree(const kyRoiNode* childNode, const kyRoiNode* parent)
{
    if (!childNode || childNode->kyNodeActionProvider::getRef() != 1)
        return false;
    const kyDynamicLoader* loader = childNode->getLoader();
    if (!loader || loader->kyNodeActionProvider::getRef() != 2 || childNode->getFirstNode() != loader ||
        loader->getManager())
        return false;
    const kyList<kyDynamicLoaderInfoInterface>& subscribers = loader->getSubscribers();
    return subscribers.getSize() == 1 &&
           subscribers.getFirst() == static_cast<const kyDynamicLoaderInfoInterface*>(parent);
}

} // namespace

kyTxpInfo::~kyTxpInfo()
{
    // The paging tree usually goes with its archive, held by nothing but the
    // grids: its root went first, and the registries forgot the archive and
    // its tiles. A region node held by its grid slot alone, whose
    // subscriptions are all to child tiles' loaders that go with the tree
    // (txpLoaderGoesWithTree), ends them without the loaders' subscription
    // mutexes, which its destruction would otherwise take for each child: no
    // other thread reaches those loaders, by a reference or as a listed
    // subscriber, nor the node.
    for (size_t level = 0; level + 1 < regionNodes.size(); ++level) {
        const kyTxpGrid<kyRefPointer<kyRoiNode>>& grid = regionNodes[level];
        const kyTxpGrid<kyRefPointer<kyRoiNode>>& children = regionNodes[level + 1];
        const long long childColumns = children.sizeX();
        for (int y = 0; y < grid.sizeY(); ++y) {
            const kyRefPointer<kyRoiNode>* nodes = grid.row(y);
            const kyRefPointer<kyRoiNode>* const childRows[2] = {children.row(2LL * y), children.row(2LL * y + 1)};
            for (int x = 0; x < grid.sizeX(); ++x) {
                kyRoiNode* node = nodes[x].get();
                if (!node)
                    continue;
                if (node->kyNodeActionProvider::getRef() != 1)
                    continue;
                const unsigned int subscriptions = node->getSubscribedLoaders().getSize();
                if (subscriptions == 0)
                    continue;
                unsigned int ending = 0;
                for (const kyRefPointer<kyRoiNode>* row : childRows)
                    if (row)
                        for (long long cx = 2LL * x; cx < 2LL * x + 2 && cx < childColumns; ++cx)
                            ending += txpLoaderGoesWithTree(row[cx].get(), node) ? 1u : 0u;
                // Each such loader lists the node, so the node lists it: as
                // many as the node's subscriptions leave no others.
                if (ending == subscriptions)
                    node->dropUnpublished();
            }
        }
    }
}

// --- Tile table ---------------------------------------------------------------------------

namespace {

/// The table's hash of a URL: well spread over all its bits (the string's own
/// hash differs little between URLs that differ in a digit).
std::uint64_t txpUrlHash(const char* url, unsigned short length)
{
    return kyTxpUrlHash::of(url, length);
}

} // namespace

kyTxpTileTable::~kyTxpTileTable()
{
    clear();
}

kyTptInfo* kyTxpTileTable::find(const kyString& url) const
{
    if (m_count == 0)
        return nullptr;
    return m_slots[slotOf(url.getString(), url.length(), txpUrlHash(url.getString(), url.length()))].tile;
}

void kyTxpTileTable::reserve(size_t count)
{
    // At most three quarters of the slots are used: with a well-spread hash
    // the probe runs stay short, and the slots of an archive of 1365 tiles
    // stay below the size whose release makes the allocator merge its free lists.
    size_t slots = 16;
    while (3 * slots < 4 * count)
        slots *= 2;
    if (slots > m_slots.size())
        grow(slots);
}

void kyTxpTileTable::grow(size_t slots)
{
    std::vector<Slot> old(slots);
    old.swap(m_slots);
    const size_t mask = m_slots.size() - 1;
    for (const Slot& slot : old) {
        if (!slot.tile)
            continue;
        size_t i = slot.hash & mask;
        while (m_slots[i].tile)
            i = (i + 1) & mask;
        m_slots[i] = slot;
    }
}

bool kyTxpTileTable::enterNew(const char* url, unsigned short length, kyTptInfo* tile)
{
    // A record given its own URL text (a paging tree's new record) can be
    // under no other URL and keeps that text: neither is looked at again.
    const bool own = url == tile->getURLText() && length == tile->getURLLength();
    if (!own && isEnteredElsewhere(url, length, tile)) {
        // A record is under one URL at a time: entered under another, it moves.
        const kyString text(url, length);
        if (find(text))
            return false;
        kyRefPointer<kyTptInfo> hold(tile);
        remove(tile->getURLText(), tile->getURLLength(), tile);
        return enterNew(text.getString(), text.length(), tile);
    }
    if (4 * (static_cast<size_t>(m_count) + 1) > 3 * m_slots.size())
        reserve(2 * (static_cast<size_t>(m_count) + 1));
    const std::uint64_t hash = txpUrlHash(url, length);
    Slot& slot = m_slots[slotOf(url, length, hash)];
    if (slot.tile)
        return false;
    tile->takeEntry();
    if (!own)
        tile->setURL(url, length);
    slot.tile = tile;
    slot.hash = hash;
    ++m_count;
    return true;
}

bool kyTxpTileTable::isEnteredElsewhere(const char* url, unsigned short length, const kyTptInfo* tile) const
{
    const bool own = url == tile->getURLText() && length == tile->getURLLength();
    return !own && tile->getURLLength() != 0 && find(kyString(tile->getURLText(), tile->getURLLength())) == tile;
}

void kyTxpTileTable::replace(const char* url, unsigned short length, kyTptInfo* tile)
{
    if (enterNew(url, length, tile))
        return;
    if (m_slots[slotOf(url, length, txpUrlHash(url, length))].tile == tile)
        return;
    // The key text may be the replaced record's own: it is copied before
    // that record goes. A record entered under another URL leaves it first.
    kyRefPointer<kyTptInfo> hold(tile);
    const kyString text(url, length);
    if (isEnteredElsewhere(url, length, tile))
        remove(tile->getURLText(), tile->getURLLength(), tile);
    Slot& slot = m_slots[slotOf(text.getString(), text.length(), txpUrlHash(text.getString(), text.length()))];
    tile->takeEntry();
    tile->setURL(text.getString(), text.length());
    kyTptInfo* old = slot.tile;
    slot.tile = tile;
    old->releaseEntry();
}

void kyTxpTileTable::erase(size_t i)
{
    // Backward-shift deletion: each later entry of the probe run that may sit
    // at the hole (its home slot is not between the hole and itself) moves into it.
    const size_t mask = m_slots.size() - 1;
    m_slots[i] = Slot();
    --m_count;
    for (size_t j = (i + 1) & mask; m_slots[j].tile; j = (j + 1) & mask) {
        const size_t home = m_slots[j].hash & mask;
        if (((j - home) & mask) >= ((j - i) & mask)) {
            m_slots[i] = m_slots[j];
            m_slots[j] = Slot();
            i = j;
        }
    }
}

bool kyTxpTileTable::remove(const char* url, unsigned short length, const kyTptInfo* tile)
{
    if (m_count == 0)
        return false;
    const size_t i = slotOf(url, length, txpUrlHash(url, length));
    kyTptInfo* found = m_slots[i].tile;
    if (!found || (tile && found != tile))
        return false;
    erase(i);
    found->releaseEntry();
    return true;
}

void kyTxpTileTable::clear()
{
    // The slots are emptied first: a record's release never meets the table half cleared.
    std::vector<Slot> old;
    old.swap(m_slots);
    m_count = 0;
    for (Slot& slot : old)
        if (kyTptInfo* tile = slot.tile) {
            slot = Slot();
            tile->releaseEntry();
        }
    // The emptied slots are kept for the next archive (an archive's open
    // and release would otherwise make and free them each time), up to a
    // size an archive of the usual tile counts needs.
    if (m_slots.empty() && old.size() <= KEPT_SLOTS)
        m_slots.swap(old);
}

unsigned int kyTxpTileTable::removeMadeBy(const kyTxpInfo* archive)
{
    // The slots are taken out and emptied as they are read; the other
    // archives' entries go back into slots of the same number, and the
    // archive's records are gathered at the front of the old slots (never
    // past the slot read) for their release.
    std::vector<Slot> old;
    old.swap(m_slots);
    m_count = 0;
    const size_t mask = old.size() - 1;
    size_t made = 0;
    for (Slot& slot : old) {
        const Slot entry = slot;
        if (!entry.tile)
            continue;
        slot = Slot();
        if (entry.tile->archive == archive) {
            old[made++].tile = entry.tile;
            continue;
        }
        if (m_slots.empty())
            m_slots.resize(old.size());
        size_t i = entry.hash & mask;
        while (m_slots[i].tile)
            i = (i + 1) & mask;
        m_slots[i] = entry;
        ++m_count;
    }
    for (size_t i = 0; i < made; ++i) {
        kyTptInfo* tile = old[i].tile;
        old[i].tile = nullptr;
        tile->releaseEntry();
    }
    // The emptied slots are kept as clear keeps them.
    if (m_slots.empty() && old.size() <= KEPT_SLOTS)
        m_slots.swap(old);
    return static_cast<unsigned int>(made);
}

// --- Registries ---------------------------------------------------------------------------

namespace {

struct TxpRegistries {
    kyMutex archiveLock;
    kyRefDict<kyString, kyTxpInfo> archives{10, true};
    kyMutex tileLock;
    kyTxpTileTable tiles;
};

TxpRegistries& txpRegistries()
{
    static TxpRegistries registries;
    return registries;
}

/// The pass counter of the dependency managers' marking passes.
std::atomic<unsigned int> txpPass{0};

} // namespace

kyRefDict<kyString, kyTxpInfo>& kyTxpRegistry::archives() { return txpRegistries().archives; }
kyMutex& kyTxpRegistry::archiveLock() { return txpRegistries().archiveLock; }
kyTxpTileTable& kyTxpRegistry::tiles() { return txpRegistries().tiles; }
kyMutex& kyTxpRegistry::tileLock() { return txpRegistries().tileLock; }

void kyTxpRegistry::registerTile(kyTxpTileTable& tiles, kyTxpInfo* archive, const char* url, unsigned short length,
                                 kyTptInfo* tile)
{
    tile->archive = archive;
    // One probe for the usual new URL.
    if (tiles.enterNew(url, length, tile)) {
        if (archive)
            archive->tileKeys.push_back(tile);
        return;
    }
    // A second record for one URL replaces the first; the URL is listed once.
    tiles.replace(url, length, tile);
}

void kyTxpRegistry::forgetTiles(kyTxpInfo* archive)
{
    txpRegistries().tiles.removeMadeBy(archive);
    archive->tileKeys.clear();
}

kyRefPointer<kyTxpInfo> kyTxpRegistry::findArchive(const kyString& directory)
{
    kyBodyGuard guard(archiveLock());
    return kyRefPointer<kyTxpInfo>(archives().find(directory));
}

kyRefPointer<kyTptInfo> kyTxpRegistry::findTile(const kyString& url)
{
    kyBodyGuard guard(tileLock());
    return kyRefPointer<kyTptInfo>(tiles().find(url));
}

void kyTxpRegistry::clear()
{
    kyBodyGuard archiveGuard(archiveLock());
    kyBodyGuard tileGuard(tileLock());
    tiles().clear();
    archives().clear();
}

// --- Dependency manager -------------------------------------------------------------------

/// The managers of one makeBlock call, made and released together; a
/// manager's references are the block's.
class kyTxpDepManager::Block : public kyReference
{
public:
    explicit Block(size_t count) : m_managers(new kyTxpDepManager[count])
    {
        for (size_t i = 0; i < count; ++i)
            m_managers[i].m_block = this;
    }
    KY_TXP_SHARED_RECORD
    ~Block() override { delete[] m_managers; }
    kyTxpDepManager* managers() const { return m_managers; }

private:
    kyTxpDepManager* m_managers;
};

kyReference* kyTxpDepManager::blockOf(size_t count, kyTxpDepManager*& managers)
{
    Block* block = new Block(count);
    managers = block->managers();
    return block;
}

kyTxpDepManager::~kyTxpDepManager() = default;

void kyTxpDepManager::ref()
{
    if (m_block)
        m_block->ref();
    else
        atomicRef();
}

void kyTxpDepManager::unref()
{
    if (m_block)
        m_block->unref();
    else
        atomicUnref();
}

unsigned int kyTxpDepManager::unrefNoDelete()
{
    return m_block ? m_block->unrefNoDelete() : atomicUnrefNoDelete();
}

bool kyTxpDepManager::checkDelete()
{
    return m_block ? m_block->checkDelete() : atomicCheckDelete();
}

unsigned int kyTxpDepManager::getRef() const
{
    return m_block ? m_block->getRef() : atomicGetRef();
}

unsigned int kyTxpDepManager::getDependancyMask()
{
    auto counted = [](const kyTxpDepManager* m) { return m && m->getCount() != 0; };
    unsigned int mask = 0;
    if (getCount() != 0)
        mask |= 16;
    if (counted(neighbourX1))
        mask |= 2;
    if (counted(neighbourY1))
        mask |= 8;
    if (counted(neighbourYm1))
        mask |= 4;
    if (counted(neighbourXm1))
        mask |= 1;
    return mask;
}

void kyTxpDepManager::setDependancy(unsigned char on)
{
    const unsigned int pass = txpPass.fetch_add(1, std::memory_order_relaxed) + 1;
    propagate(0x1F, pass, on != 0);
}

void kyTxpDepManager::propagate(unsigned int flags, unsigned int pass, bool on)
{
    kyTxpDepManager* manager = this;
    while (manager) {
        if (manager->m_stamp.load(std::memory_order_relaxed) == pass)
            return;
        manager->m_stamp.store(pass, std::memory_order_relaxed);
        manager->m_count.fetch_add(on ? 1 : -1, std::memory_order_relaxed);
        if (flags & 32)
            return;
        if (flags & 16) {
            for (kyTxpDepManager* child :
                 {manager->childXY1, manager->childX1Y1, manager->childXY, manager->childX1Y})
                if (child)
                    child->propagate(32, pass, on);
        }
        auto mark = [&](kyTxpDepManager* child, kyTxpDepManager* kyTxpDepManager::*neighbour, unsigned int mask) {
            if (child && child->*neighbour)
                (child->*neighbour)->propagate(flags & mask, pass, on);
        };
        if (flags & 1) {
            mark(manager->childXY1, &kyTxpDepManager::neighbourXm1, 0x19);
            mark(manager->childXY, &kyTxpDepManager::neighbourXm1, 0x15);
        }
        if (flags & 2) {
            mark(manager->childX1Y1, &kyTxpDepManager::neighbourX1, 0x1A);
            mark(manager->childX1Y, &kyTxpDepManager::neighbourX1, 0x16);
        }
        if (flags & 4) {
            mark(manager->childX1Y, &kyTxpDepManager::neighbourYm1, 0x16);
            mark(manager->childXY, &kyTxpDepManager::neighbourYm1, 0x15);
        }
        if (!(flags & 8))
            return;
        mark(manager->childX1Y1, &kyTxpDepManager::neighbourY1, 0x1A);
        kyTxpDepManager* next = manager->childXY1 ? manager->childXY1->neighbourY1 : nullptr;
        flags &= 0x19;
        manager = next;
    }
}

// --- Cleaner ------------------------------------------------------------------------------

kyTxpDbCleaner::kyTxpDbCleaner(const kyString& directory, kyTxpInfo* archive)
    : m_directory(directory), m_archive(archive)
{
}

kyTxpDbCleaner::~kyTxpDbCleaner()
{
    // The archive is released after both locks: its region nodes and their
    // loaders go with it.
    kyBodyGuard archiveGuard(kyTxpRegistry::archiveLock());
    kyBodyGuard tileGuard(kyTxpRegistry::tileLock());
    if (m_archive)
        m_archive->root = nullptr;
    if (!m_archive || kyTxpRegistry::archives().find(m_directory) != m_archive.get())
        return;
    kyTxpRegistry::forgetTiles(m_archive.get());
    kyTxpRegistry::archives().remove(m_directory);
}

// --- Paging tree --------------------------------------------------------------------------

namespace {

constexpr unsigned long long FLAGTXP_TREE_NO_NAMES = 1ull << 33;

/// The most bytes txpDigits writes.
constexpr size_t TXP_DIGITS_ROOM = 20;

/// Writes the decimal digits of value at out, which has TXP_DIGITS_ROOM bytes
/// of room; answers the end (the paging tree formats one URL and one name per
/// tile; printf-style formatting was a tenth of an open).
char* txpDigits(char* out, long long value)
{
    return std::to_chars(out, out + TXP_DIGITS_ROOM, value).ptr;
}

/// Appends the decimal digits of value.
void txpAppend(std::string& out, long long value)
{
    char digits[TXP_DIGITS_ROOM];
    out.append(digits, txpDigits(digits, value));
}

/// Copies text to out; answers the end.
char* txpCopy(char* out, const std::string& text)
{
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

/// The length of the text from start to end, cut at the longest text a
/// kyString holds as the measuring constructor does.
unsigned short txpLength(const char* start, const char* end)
{
    return static_cast<unsigned short>(std::min<size_t>(static_cast<size_t>(end - start), kyString::MAX_LENGTH));
}

/// A text written in place a tile at a time after a head that stays at its
/// front (no test of room a piece: room is made once a level or tile file).
class TxpTextBuffer
{
public:
    explicit TxpTextBuffer(const std::string& head) : m_bytes(head.begin(), head.end()), m_head(head.size()) {}
    /// Makes room for at least extra bytes after the head.
    void roomAfterHead(size_t extra)
    {
        if (m_bytes.size() < m_head + extra)
            m_bytes.resize(m_head + extra);
    }
    char* afterHead() { return m_bytes.data() + m_head; }
    const char* data() const { return m_bytes.data(); }

private:
    std::vector<char> m_bytes;
    size_t m_head;
};

/// Strips carriage returns from both ends.
std::string txpStripCR(std::string text)
{
    while (!text.empty() && text.back() == '\r')
        text.pop_back();
    size_t start = 0;
    while (start < text.size() && text[start] == '\r')
        ++start;
    return text.substr(start);
}

} // namespace

namespace {

/// The paging tree's root. Its references are counted under the tile
/// registry lock, and the last one clears the archive's root under that lock
/// before the root is deleted: a second load of the folder and the child
/// references of tile reads read the archive's root under the same lock, so
/// neither reaches a root that is going away.
class TxpRoot : public kyRoi
{
public:
    TxpRoot(const kyString& name, kyTxpInfo* archive) : kyRoi(name), m_archive(archive) {}

    /// Regions enter without the ROI's mutex for the scope's lifetime: the
    /// paging tree's build, before anything publishes the root.
    class Unpublished
    {
    public:
        explicit Unpublished(TxpRoot* root) : m_root(root) { m_root->setUnpublished(true); }
        ~Unpublished() { m_root->setUnpublished(false); }
        Unpublished(const Unpublished&) = delete;
        Unpublished& operator=(const Unpublished&) = delete;

    private:
        TxpRoot* m_root;
    };

    void ref() override { lockedRef(kyTxpRegistry::tileLock()); }
    void unref() override
    {
        {
            kyBodyGuard guard(kyTxpRegistry::tileLock());
            if (lockedUnrefNoDelete(kyTxpRegistry::tileLock()) != 0)
                return;
            forget();
        }
        delete this;
    }
    unsigned int unrefNoDelete() override { return lockedUnrefNoDelete(kyTxpRegistry::tileLock()); }
    bool checkDelete() override
    {
        {
            kyBodyGuard guard(kyTxpRegistry::tileLock());
            if (m_count != 0)
                return false;
            forget();
        }
        delete this;
        return true;
    }
    unsigned int getRef() const override { return lockedGetRef(kyTxpRegistry::tileLock()); }

private:
    /// Tile lock held, last reference gone.
    void forget()
    {
        if (m_archive->root == this)
            m_archive->root = nullptr;
    }

    kyRefPointer<kyTxpInfo> m_archive;
};

} // namespace

kyNode* kyDbManager_txp_reader::buildPagingTree()
{
    kyTxpInfo* archive = m_archive.get();
    const unsigned int levelCount = static_cast<unsigned int>(archive->levels.size());
    if (levelCount == 0) {
        // Without levels there is no tile to page.
        warnFaulty();
        return nullptr;
    }
    const unsigned int pagedLevels =
        archive->version >= 2.1 - 1e-9 ? std::min(archive->tileTableLevelCount, levelCount) : levelCount;

    // Every level gets its grids (managers for all but the finest): the
    // header's tile counts are bounded before anything is made.
    unsigned long long tileTotal = 0;
    for (const kyTxpLodInfo& level : archive->levels)
        tileTotal += static_cast<unsigned long long>(std::max(level.tilesX, 0)) * std::max(level.tilesY, 0);
    if (tileTotal > kyDbManager_txp::getTileLimit()) {
        if (!(m_flags & KY_DB_FLAG_QUIET))
            kyMessage::message(KY_MESSAGE_WARNING, "TerraPage archive '%s' has more than %d tiles",
                               m_adapter->getName(), static_cast<int>(kyDbManager_txp::getTileLimit()));
        return nullptr;
    }

    TxpRoot* const txpRoot = new TxpRoot(archive->directory, archive);
    kyRefPointer<kyRoi> root(txpRoot);
    {
        kyBodyGuard tileGuard(kyTxpRegistry::tileLock());
        archive->root = root.get();
    }
    root->setAttribute(kyString("txp"), kyString("cleaner"),
                       kyDynamicType(static_cast<const kyReference*>(new kyTxpDbCleaner(archive->directory, archive))));

    double lowest = archive->levels[0].lowestElevation;
    double highest = archive->levels[0].highestElevation;
    {
        kyBodyGuard tileGuard(kyTxpRegistry::tileLock());
        archive->regionNodes.assign(levelCount, kyTxpGrid<kyRefPointer<kyRoiNode>>());
        archive->dependencyManagers.assign(levelCount - 1, kyTxpGrid<kyRefPointer<kyRoiDependancyInterface>>());
        for (unsigned int h = 0; h < levelCount; ++h) {
            const kyTxpLodInfo& level = archive->levels[h];
            lowest = std::min<double>(lowest, level.lowestElevation);
            highest = std::max<double>(highest, level.highestElevation);
            archive->regionNodes[h].resize(level.tilesX, level.tilesY);
            if (h + 1 < levelCount) {
                kyTxpGrid<kyRefPointer<kyRoiDependancyInterface>>& managers = archive->dependencyManagers[h];
                managers.resize(level.tilesX, level.tilesY);
                // A level's managers in one block, stored straight into their
                // slots (x fastest): no counted temporaries.
                const size_t sizeX = static_cast<size_t>(managers.sizeX());
                kyTxpDepManager::makeBlock(sizeX * static_cast<size_t>(managers.sizeY()),
                                           [&](size_t i, kyTxpDepManager* manager) {
                                               *managers.at(static_cast<long long>(i % sizeX),
                                                            static_cast<long long>(i / sizeX)) = manager;
                                           });
            }
        }
        const kyTxpLodInfo& finest = archive->levels[levelCount - 1];
        const double m = std::min(finest.tileSizeX / 5.0, finest.tileSizeY / 5.0);
        double maxRange = 0.0;
        const std::string directory = archive->directory.getString();
        // The URLs' only parts not written here come from the directory: when
        // it holds no backslash nor zero byte, neither does any URL.
        const bool plainURLs = directory.find_first_of(std::string_view("\\\0", 2)) == std::string::npos;
        const unsigned long long loadFlags = m_flags | KY_DB_FLAG_NO_PROGRESS;

        // The constant parts of a level's URLs and names, made once a level
        // (a tile file's part once a file): ",-1,<directory>tileFile_<file>.tpf",
        // "<directory>tile_" and "_<L>.tpt", "_<L>". A URL is written after its
        // head ("cache:" or "<directory>tile_"), a name in a local array.
        std::string fileTail;
        long long fileTailNumber = -1;
        // The registry's hash of the URLs' constant tail (the tile file's or
        // the level's): its whole words, counted from the URL's end, are
        // hashed once, and each URL's text before them as it is written.
        std::uint64_t tailHash = kyTxpUrlHash::START;
        size_t tailWords = 0;
        auto hashTail = [&](const std::string& tail) {
            tailWords = tail.size() / 8;
            tailHash = kyTxpUrlHash::words(kyTxpUrlHash::START, tail.data() + tail.size(), tailWords);
        };
        TxpTextBuffer url(archive->hasTileOffsets ? std::string("cache:") : directory + "tile_");
        std::string levelTail;
        std::string nameTail;
        char name[3 * TXP_DIGITS_ROOM + 2];
        // Every region node's purge timer starts at the build's one clock reading.
        const double now = kyTime::systemSeconds();
        // The region nodes and their loaders are cut from chunks in the order
        // they are made: each still goes at its own last reference, and a
        // chunk is given back once nothing in it is alive.
        kyChunkPool pool;
        kyChunkPool::Scope poolScope(&pool);
        // Until this block ends (the tile lock is given back, also when it
        // throws) no other thread reaches the root: see the subscriptions below.
        TxpRoot::Unpublished unpublished(txpRoot);
        archive->tileKeys.reserve(archive->tileKeys.size() + static_cast<size_t>(tileTotal));
        kyTxpTileTable& tileTable = kyTxpRegistry::tiles();
        tileTable.reserve(tileTable.getSize() + static_cast<size_t>(tileTotal));
        // Each new node's loader (its first child), kept for the child
        // subscriptions: they then need not reach into the nodes again.
        std::vector<kyTxpGrid<kyDynamicLoader*>> loaders(pagedLevels);
        // Each child tile's loader reports to its parent tile's region node.
        // A parent's loaders are listed row by row (x fastest): a pair of
        // children along x is subscribed once both are made (the tiles are
        // made column by column), while the first is still in the cache.
        // Without the loaders' subscription mutexes: until this block ends no
        // other thread reaches the tree's nodes. The archive is new and is
        // found only through the archive registry, whose lock loadDB holds
        // across the whole read; its root is read only under that lock or
        // the tile lock, and its tiles enter the tile registry (where tile
        // reads and findTile find them) under the tile lock held here. The
        // tree is published when the tile lock is given back (tile reads
        // then reach region nodes) and when loadDB answers the root.
        // A pair's parent node is looked up once for both.
        auto subscribeMade = [&](unsigned int L, int x, int y) {
            if (L == 0)
                return;
            const bool pair = x % 2 == 1;
            if (!pair && x + 1 < loaders[L].sizeX())
                return;
            kyRoiNode* parent = archive->regionNodes[L - 1].get(x / 2, y / 2).get();
            if (!parent)
                return;
            if (pair)
                if (kyDynamicLoader* left = loaders[L].get(x - 1, y))
                    parent->subscribeUnpublished(left);
            if (kyDynamicLoader* loader = loaders[L].get(x, y))
                parent->subscribeUnpublished(loader);
        };
        for (unsigned int L = 0; L < pagedLevels; ++L) {
            const kyTxpLodInfo& level = archive->levels[L];
            const kyTxpGrid<kyRefPointer<kyRoiNode>>& slots = archive->regionNodes[L];
            loaders[L].resize(slots.sizeX(), slots.sizeY());
            nameTail.assign(1, '_');
            txpAppend(nameTail, L);
            levelTail = nameTail;
            levelTail += ".tpt";
            if (!archive->hasTileOffsets)
                hashTail(levelTail);
            url.roomAfterHead(2 * TXP_DIGITS_ROOM + 1 + levelTail.size());
            // A level's distances (the same for all its tiles).
            const double diagonal = std::sqrt(level.tileSizeX * level.tileSizeX + level.tileSizeY * level.tileSizeY);
            const double loadDistance = 2 * m + diagonal + level.range;
            const double purgeDistance = 3 * m + diagonal + level.range;
            for (int x = 0; x < slots.sizeX(); ++x) {
                // A column's "<x>_", the head of its tiles' names and, without
                // tile offsets, of the URLs' part after the head: written once.
                char* const nameAfterX = txpDigits(name, x);
                *nameAfterX = '_';
                char* urlAfterX = nullptr;
                if (!archive->hasTileOffsets) {
                    urlAfterX = txpDigits(url.afterHead(), x);
                    *urlAfterX++ = '_';
                }
                for (int y = 0; y < slots.sizeY(); ++y) {
                    // "cache:<offset>,-1,<directory>tileFile_<file>.tpf" or
                    // "<directory>tile_<x>_<y>_<L>.tpt".
                    char* urlEnd;
                    if (archive->hasTileOffsets) {
                        const kyTxpTileOffset entry = level.tileOffsets.get(x, y);
                        if (entry.isAbsent()) {
                            archive->regionNodes[L].set(x, y, kyRefPointer<kyRoiNode>());
                            subscribeMade(L, x, y);
                            continue;
                        }
                        if (fileTailNumber != entry.file) {
                            fileTail = ",-1,";
                            fileTail += directory;
                            fileTail += "tileFile_";
                            txpAppend(fileTail, entry.file);
                            fileTail += ".tpf";
                            fileTailNumber = entry.file;
                            hashTail(fileTail);
                            url.roomAfterHead(TXP_DIGITS_ROOM + fileTail.size());
                        }
                        urlEnd = txpCopy(txpDigits(url.afterHead(), entry.offset), fileTail);
                    } else {
                        urlEnd = txpCopy(txpDigits(urlAfterX, y), levelTail);
                    }
                    const unsigned short urlLength = txpLength(url.data(), urlEnd);
                    const double centreX = (x + 0.5) * level.tileSizeX + archive->origin[0];
                    const double centreY = (y + 0.5) * level.tileSizeY + archive->origin[1];

                    maxRange = std::max(maxRange, level.range);
                    kyRoiNode* node = root->addRoiNode(kyVec3_<double>(centreX, 0.0, -centreY),
                                                       loadDistance, purgeDistance,
                                                       kyString(), 0, loadFlags, 0.0f, 0.0f, 0.0f, 0.0f,
                                                       static_cast<double>(L), new kyRoiNode(kyString(), now));
                    {
                        // The record holds the URL's text in its own block as
                        // the registry's key. It is made complete and entered
                        // at once: the registry's reference is its first, and
                        // nothing between its making and its entry throws.
                        kyTptInfo* const tile = kyTptInfo::create(
                            url.data(), urlLength,
                            kyTptInfo::Placement{static_cast<unsigned int>(x), static_cast<unsigned int>(y), L,
                                                 centreX, centreY, level.tileSizeX, level.tileSizeY, node,
                                                 archive});
                        // A URL cut at the longest text a string holds has lost its tail.
                        const size_t tailBytes = 8 * tailWords;
                        const std::uint64_t hash =
                            url.data() + urlLength == urlEnd
                                ? kyTxpUrlHash::finish(kyTxpUrlHash::words(tailHash, urlEnd - tailBytes,
                                                                           (urlLength - tailBytes) / 8),
                                                       url.data(), urlLength)
                                : kyTxpUrlHash::of(url.data(), urlLength);
                        kyTxpRegistry::registerTile(tileTable, archive, tile, hash);
                    }
                    // The new region's loader (also its first child). Its URL
                    // goes straight into the loader's pooled URL, which keeps
                    // the text in its own block.
                    kyDynamicLoader* const loader = node->getLoader();
                    if (plainURLs)
                        loader->setPlainNodeURL(url.data(), urlLength);
                    else
                        loader->setNodeURL(url.data(), urlLength);
                    if (!(m_flags & FLAGTXP_TREE_NO_NAMES)) {
                        char* const nameEnd = txpCopy(txpDigits(nameAfterX + 1, y), nameTail);
                        // Straight into the name's pooled holder, which keeps
                        // the text in its own block.
                        node->setName(name, static_cast<unsigned short>(nameEnd - name));
                    }
                    *archive->regionNodes[L].at(x, y) = node;
                    if (L + 1 < levelCount)
                        node->setDependacyManager(archive->dependencyManagers[L].get(x, y).get());
                    loaders[L].set(x, y, loader);
                    subscribeMade(L, x, y);
                }
            }
        }
        root->setMinimumCheckDistance(m);
        root->setPurgeDelayTime(5.0);
        root->useDistanceValues(1, 0, 1);

        // Neighbour and child links; a finer grid smaller than twice the
        // coarser one leaves the missing children unlinked.
        auto managerAt = [&](unsigned int L, long long x, long long y) -> kyTxpDepManager* {
            return static_cast<kyTxpDepManager*>(archive->dependencyManagers[L].get(x, y).get());
        };
        for (unsigned int L = 0; L + 1 < levelCount; ++L) {
            const kyTxpGrid<kyRefPointer<kyRoiDependancyInterface>>& managers = archive->dependencyManagers[L];
            for (int y = 0; y < managers.sizeY(); ++y)
                for (int x = 0; x < managers.sizeX(); ++x) {
                    kyTxpDepManager* d = managerAt(L, x, y);
                    if (!d)
                        continue;
                    d->neighbourX1 = managerAt(L, x + 1LL, y);
                    d->neighbourXm1 = managerAt(L, x - 1LL, y);
                    d->neighbourY1 = managerAt(L, x, y + 1LL);
                    d->neighbourYm1 = managerAt(L, x, y - 1LL);
                    if (L + 2 < levelCount) {
                        const long long cx = 2LL * x;
                        const long long cy = 2LL * y;
                        d->childXY = managerAt(L + 1, cx, cy);
                        d->childX1Y = managerAt(L + 1, cx + 1, cy);
                        d->childXY1 = managerAt(L + 1, cx, cy + 1);
                        d->childX1Y1 = managerAt(L + 1, cx + 1, cy + 1);
                        for (kyTxpDepManager* child : {d->childXY, d->childX1Y, d->childXY1, d->childX1Y1})
                            if (child)
                                child->parent = d;
                    }
                }
        }
        kySetNodeDbInfo(root.get(), kyString("DbI-LR"), kyDynamicType(maxRange));
    }

    kyRefPointer<kyState> state(new kyState());
    state->setTexEnv(new kyTexEnv(), 0);
    state->setMode(KY_STATE_TEXENV, KY_STATE_ON);
    root->setState(state.get());

    readSideFile(root.get());

    kySetNodeDbInfo(root.get(), kyString("DbI-SZ"),
                    kyDynamicTypeCustom<kyAttribute_DBSize>(kyAttribute_DBSize(
                        archive->southWest[0], lowest, -archive->northEast[1], archive->northEast[0], highest,
                        -archive->southWest[1])));
    kySetNodeDbInfo(root.get(), kyString("DbI-Database SWpos"),
                    kyDynamicTypeCustom<kyAttribute_CartPos>(
                        kyAttribute_CartPos(archive->southWest[0], archive->southWest[1], lowest)));
    kySetNodeDbInfo(root.get(), kyString("DbI-Database NEpos"),
                    kyDynamicTypeCustom<kyAttribute_CartPos>(
                        kyAttribute_CartPos(archive->northEast[0], archive->northEast[1], lowest)));
    if (!(m_flags & KY_DB_FLAG_NO_DB_INFO))
        kySetNodeDbInfo(root.get(), kyString("DbI-Type"), kyDynamicType("txp"));

    kyRoi* result = root.get();
    result->ref();
    root = nullptr;
    result->unrefNoDelete();
    return result;
}

void kyDbManager_txp_reader::readSideFile(kyNode* root)
{
    const kyString url = m_archive->directory + "projInfo.txt";
    kyRefPointer<kySerializeAdapter> side(kySerializeAdapter::getURLAdapter(
        url, KY_SERIALIZE_INPUT, KY_ADAPTER_FLAG_QUIET | KY_ADAPTER_FLAG_NO_RAW_ADDRESS, kyString()));
    if (!side)
        return;
    double offset[3] = {0.0, 0.0, 0.0};
    while (side->hasData(1)) {
        kySerializeString line(10);
        line.read(side.get());
        unsigned char ok = 0;
        kyArray<kyString> parts = parse(kyString("%p=%e"), line.m_string, &ok);
        if (!ok || parts.getSize() < 2)
            continue;
        const std::string key = parts[0].getString();
        const kyString value(txpStripCR(parts[1].getString()).c_str());
        if (key == "csm") {
            kySetNodeDbInfo(root, kyString("DbI-Projection"), kyDynamicType(value));
        } else if (key == "selectorId") {
            kySetNodeDbInfo(root, kyString("DbI-Ellipsoid"), kyDynamicType(value));
        } else if (key == "txpOffsetX" || key == "txpOffsetY" || key == "txpOffsetZ") {
            unsigned char number = 0;
            kyArray<kyString> numbers = parse(kyString("%n"), value, &number, ',');
            if (number && numbers.getSize() > 0)
                offset[key[9] - 'X'] = numbers[0].real(',');
        }
    }
    kySetNodeDbInfo(root, kyString("DbI-Database Origin"),
                    kyDynamicTypeCustom<kyAttribute_CartPos>(kyAttribute_CartPos(offset[0], offset[1], offset[2])));
}
