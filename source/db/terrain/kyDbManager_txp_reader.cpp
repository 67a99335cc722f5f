/*
 * Reads a TerraPage archive as a stream of tokens and fills the tables of m_archive from it.
 * readArchive checks the leading number and runs readTokens over the header block; readTokens
 * frames a token, dispatch hands it to a handler, and the loop skips what the handler left unread.
 * m_tokenEnd holds the value that m_adapter->length(), the bytes still unread, will have at the
 * token's end, and requireBytes tests file counts against it before memory is allocated.
 * m_currentMaterial, m_currentTexture, m_lastNode and m_currentParent carry context between
 * tokens. Header levels must precede the tile table, and the paging tree is built last.
 */
#include "kyDbManager_txp_reader.h"

#include "kyDbFlags.h"
#include "implementation/kyDbLittleEndian.h"
#include "kyDbModelFiles.h"
#include "kyDynamicLoader.h"
#include "kyGroup.h"
#include "kyMaterial.h"
#include "kyMessage.h"
#include "kyNode.h"
#include "kySerializeAdapter.h"
#include "kySerializeBinary.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

constexpr unsigned long long FLAGTXP_QUIET = KY_DB_FLAG_QUIET;
constexpr unsigned long long FLAGTXP_NO_PROGRESS = KY_DB_FLAG_NO_PROGRESS;
constexpr unsigned long long FLAGTXP_NO_NAMES = 1ull << 33;

constexpr unsigned int TXP_MAGIC = 9480372;

/// Nested token streams (tile headers, material entries) go at most this
/// deep, so that a file cannot run the reader out of stack.
constexpr unsigned int TXP_MAX_NESTING = 64;

/// Runs its function when the scope ends, also when a token's handler throws.
template <class F>
class TxpAtExit
{
public:
    explicit TxpAtExit(F function) : m_function(function) {}
    // The function must not throw: an exception leaving a destructor ends the program.
    ~TxpAtExit() { m_function(); }
    TxpAtExit(const TxpAtExit&) = delete;
    TxpAtExit& operator=(const TxpAtExit&) = delete;

private:
    F m_function;
};

using TxpBadToken = kyTxpBadToken;

/// True when name, put after a directory, would leave it: a ".." segment
/// (backslashes count as separators).
bool txpClimbsOut(const kyString& name)
{
    // Whole segments are compared, so "a/../b" and "..\x" are caught while "a..b" and "..." pass.
    // The loop also runs for start equal to the size, which tests the empty segment after a
    // trailing slash, and then ends.
    std::string text = name.getString();
    std::replace(text.begin(), text.end(), '\\', '/');
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('/', start);
        if (end == std::string::npos)
            end = text.size();
        if (text.compare(start, end - start, "..") == 0)
            return true;
        start = end + 1;
    }
    return false;
}

} // namespace

bool kyTxpNameLeavesFolder(const kyString& name)
{
    return txpClimbsOut(name);
}

// The flags are taken once, as 0 for a null adapter; readArchive does its own null check before it
// touches the stream.
kyDbManager_txp_reader::kyDbManager_txp_reader(kySerializeAdapter* adapter, kyTxpInfo* archive)
    : m_adapter(adapter), m_flags(adapter ? adapter->getAdapterFlags() : 0), m_archive(archive)
{
}

kyDbManager_txp_reader::~kyDbManager_txp_reader()
{
    // Groups are still on the stack when the stream had more pushes than pops. The stack holds
    // plain pointers with a counted reference, so these must be given back by hand.
    for (kyGroup* group : m_parentStack)
        if (group)
            group->unref();
    m_parentStack.clear();
    m_currentParent = nullptr;
    m_lastNode = nullptr;
    m_tileRoot = nullptr;
}

void kyDbManager_txp_reader::setTileRoot(kyGroup* root)
{
    // The root serves twice: new nodes go under it from the start, and pop falls back to it when
    // the stack is empty.
    m_tileRoot = root;
    m_currentParent = root;
}

void kyDbManager_txp_reader::setLastNode(kyNode* node)
{
    m_lastNode = node;
}

// --- Values -------------------------------------------------------------------------------

unsigned char kyDbManager_txp_reader::readU8() { return kyDbReadLittle<unsigned char>(m_adapter); }
unsigned short kyDbManager_txp_reader::readU16() { return kyDbReadLittle<unsigned short>(m_adapter); }
unsigned int kyDbManager_txp_reader::readU32() { return kyDbReadLittle<unsigned int>(m_adapter); }
unsigned long long kyDbManager_txp_reader::readU64() { return kyDbReadLittle<unsigned long long>(m_adapter); }
int kyDbManager_txp_reader::readI32() { return kyDbReadLittle<int>(m_adapter); }
float kyDbManager_txp_reader::readFloat() { return kyDbReadLittle<float>(m_adapter); }
double kyDbManager_txp_reader::readDouble() { return kyDbReadLittle<double>(m_adapter); }

unsigned int kyDbManager_txp_reader::bytesLeftInToken()
{
    // With 1000 bytes unread and a content of 200, m_tokenEnd is 800; after 50 more bytes length()
    // is 950 and 150 are left. A content longer than the stream makes m_tokenEnd negative, so the
    // result is capped at what the stream still has.
    const long long available = m_adapter->length();
    const long long left = available - m_tokenEnd;
    if (left <= 0)
        return 0;
    return static_cast<unsigned int>(std::min(left, available));
}

void kyDbManager_txp_reader::warnFaulty()
{
    if (!(m_flags & FLAGTXP_QUIET))
        kyMessage::message(KY_MESSAGE_WARNING, "Faulty DB or unknown format in '%s'", m_adapter->getName());
}

void kyDbManager_txp_reader::requireBytes(unsigned long long count, unsigned long long entrySize)
{
    // Dividing the bytes left, instead of multiplying the count, keeps a huge count from
    // overflowing. With 100 bytes left and entries of 8, a count of 12 passes and 13 throws. The
    // exception unwinds to the nearest readTokens loop, which gives up that token and goes on
    // behind it.
    const unsigned long long left = bytesLeftInToken();
    if (entrySize != 0 && count > left / entrySize) {
        warnFaulty();
        throw TxpBadToken();
    }
}

kyString kyDbManager_txp_reader::readCountedString()
{
    const unsigned int length = readU32();
    requireBytes(length, 1);
    // The extra byte keeps the buffer non-empty for a length of 0, so the text pointer below is
    // valid.
    if (m_skipBuffer.size() < static_cast<size_t>(length) + 1)
        m_skipBuffer.resize(static_cast<size_t>(length) + 1);
    if (length && m_adapter->read(m_skipBuffer.data(), length) != length)
        kySerializeBinaryReadFailed(m_adapter, length);
    // kyString takes its length as an unsigned short, so the length is reduced to that range:
    // 70000 keeps 4464 bytes. The full length has been read from the stream by then, so the
    // position is right even when the text is cut.
    const unsigned int kept = length % 65536;
    // The text ends at its first zero byte, as a C string would.
    const char* text = reinterpret_cast<const char*>(m_skipBuffer.data());
    const unsigned int shown = static_cast<unsigned int>(strnlen(text, kept));
    return kyString(text, static_cast<unsigned short>(shown));
}

void kyDbManager_txp_reader::skip(unsigned long long n)
{
    while (n > 0) {
        // Reading in pieces keeps the shared buffer from growing to the size of the skipped
        // content. A read of 0 bytes means the stream is at its end, and the skip stops there
        // without an error.
        const unsigned int piece = static_cast<unsigned int>(std::min<unsigned long long>(n, 65536));
        if (m_skipBuffer.size() < piece)
            m_skipBuffer.resize(piece);
        const unsigned int got = m_adapter->read(m_skipBuffer.data(), piece);
        if (got == 0)
            return;
        n -= got;
    }
}

void kyDbManager_txp_reader::readNodeName(kyNode* node)
{
    // The name is an optional tail of the token. When names are switched off its bytes stay
    // unread, and the token loop skips them.
    if ((m_flags & FLAGTXP_NO_NAMES) || bytesLeftInToken() == 0)
        return;
    const kyString name = readCountedString();
    if (node)
        node->setName(name);
}

// --- The token loop -----------------------------------------------------------------------

void kyDbManager_txp_reader::readTokens(unsigned int length)
{
    // A block longer than the stream is reported but still read, so that the tokens present are
    // used.
    if (m_adapter->length() < length)
        warnFaulty();
    // The loop below reads a token before it tests the length, so an empty block has to leave
    // here.
    if (length == 0)
        return;
    // The depth is counted per thread and not per call chain argument, because the recursion runs
    // through dispatch and the material handlers. The guard object lowers it again when an
    // exception passes through.
    static thread_local unsigned int depth = 0;
    if (depth >= TXP_MAX_NESTING) {
        warnFaulty();
        throw TxpBadToken();
    }
    struct Depth {
        Depth() { ++depth; }
        ~Depth() { --depth; }
    } nested;

    // This block may lie inside another token, whose end must be valid again after each token of
    // this block, as the outer handler may go on reading.
    const long long outerEnd = m_tokenEnd;
    unsigned long long sum = 0;
    while (true) {
        const unsigned int token = readU16();
        unsigned int content = 0;
        // Push and pop have no length field and take 2 bytes; other tokens have a head of 6. The
        // sum counts declared sizes, not bytes read: a push, a token with 20 bytes of content and
        // a pop make 2 + 26 + 2 = 30.
        if (token == 100 || token == 101) {
            sum += 2;
        } else {
            content = readU32();
            sum += 6;
        }
        const long long before = m_adapter->length();
        m_tokenEnd = before - static_cast<long long>(content);
        bool bad = false;
        try {
            dispatch(token, content);
        } catch (const TxpBadToken&) {
            // A bad token costs its own content and no more: the bytes it left are skipped below
            // and the loop carries on with the next token.
            bad = true;
        } catch (...) {
            m_tokenEnd = outerEnd;
            throw;
        }
        m_tokenEnd = outerEnd;
        // length() falls as bytes are read, so the difference is what the handler consumed. A
        // handler may read less than the content, for example when it meets a newer or unknown
        // layout, and the next token is still found.
        const long long consumed = before - static_cast<long long>(m_adapter->length());
        const long long remaining = static_cast<long long>(content) - consumed;
        if (remaining < 0) {
            // The position is already past the token: no sound way on in
            // this stream.
            if (!bad)
                warnFaulty();
            return;
        }
        if (remaining > 0)
            skip(static_cast<unsigned long long>(remaining));
        sum += content;
        if (sum >= length)
            break;
    }
}

void kyDbManager_txp_reader::dispatch(unsigned int token, unsigned int length)
{
    // Handlers may stop early or ignore their token, since readTokens skips the rest. Values are
    // read into locals first and stored only if a material is being read, so material tokens
    // outside a table change nothing.
    switch (token) {
    case 100: push(); break;
    case 101: pop(); break;
    case 200: readHeader(); break;
    case 300: readMaterialTable(); break;
    case 301: readShortMaterialTable(); break;
    case 401: readMaterialColours(); break;
    case 404:
        {
            const unsigned int value = readU32();
            if (m_currentMaterial)
                m_currentMaterial->cullMode = static_cast<unsigned char>(value & 3);
        }
        break;
    case 407: readMaterialTextures(); break;
    case 501:
        {
            const unsigned int value = readU32();
            if (m_currentMaterial)
                m_currentMaterial->envMode = static_cast<unsigned char>(value & 7);
        }
        break;
    case 502:
        {
            const unsigned int minFilter = readU32();
            const unsigned int magFilter = readU32();
            if (m_currentMaterial) {
                m_currentMaterial->minFilter = static_cast<unsigned char>(minFilter & 7);
                m_currentMaterial->magFilter = static_cast<unsigned char>(magFilter & 7);
            }
        }
        break;
    case 503:
        {
            const unsigned int s = readU32();
            const unsigned int t = readU32();
            if (m_currentMaterial) {
                m_currentMaterial->wrapS = s != 0;
                m_currentMaterial->wrapT = t != 0;
            }
        }
        break;
    case 402: case 406: case 1003: readU32(); break;
    case 403: readDouble(); readDouble(); break;
    case 405: readU32(); readDouble(); readDouble(); break;
    case 504: readDouble(); readDouble(); readDouble(); break;
    // These tokens are known but not used. Listing them keeps them out of the default case, which
    // would warn.
    case 408: case 409: case 701: case 1100: case 1160: case 1310: case 1320: case 1330: break;
    case 600: readTextureTable(); break;
    case 601: readFullTextureTable(); break;
    // The returned loader is not needed here; m_lastNode already refers to it.
    case 700: readModelEntry(length); break;
    case 800: readModelTable(); break;
    case 902: readTileTable(); break;
    // The content is itself a token stream, so this is where the nesting limit counts.
    case 1000: readTokens(length); break;
    case 1001: case 1002:
        {
            const int count = readI32();
            if (count > 0) {
                requireBytes(static_cast<unsigned int>(count), 4);
                for (int i = 0; i < count; ++i)
                    readI32();
            }
        }
        break;
    case 1200: readCountedTable(1201); break;
    case 1300: readCountedTable(1301); break;
    default:
        // Tokens of tile geometry are tried last, and the warning is left for those that
        // readTileToken does not take either.
        if (readTileToken(token, length))
            break;
        if (!(m_flags & FLAGTXP_QUIET))
            kyMessage::message(KY_MESSAGE_WARNING | KY_MESSAGE_INTERNAL, "Unimplemented nodetype %d was read in '%s'",
                               static_cast<int>(token), m_adapter->getName());
        break;
    }
}

void kyDbManager_txp_reader::push()
{
    // The parent is saved even when it is null or stays the same, so that the matching pop finds
    // its entry. The parent changes only if the node read last is a group; children of another
    // kind of node go to the current parent.
    kyGroup* saved = m_currentParent.get();
    if (saved)
        saved->ref();
    m_parentStack.push_back(saved);
    if (m_lastNode && m_lastNode->isGroupNode())
        m_currentParent = static_cast<kyGroup*>(m_lastNode.get());
}

void kyDbManager_txp_reader::pop()
{
    if (m_parentStack.empty()) {
        // More pops than pushes: what follows goes on the tile root.
        m_currentParent = m_tileRoot;
        m_lastNode = m_tileRoot.get();
        return;
    }
    kyGroup* saved = m_parentStack.back();
    m_parentStack.pop_back();
    // The last node becomes the restored group as well, so a push directly after this pop enters
    // that same group again.
    m_currentParent = saved;
    m_lastNode = saved;
    // The stack's reference is dropped after both members point to the group, so that it cannot be
    // destroyed in between.
    if (saved)
        saved->unref();
}

void kyDbManager_txp_reader::readCountedTable(unsigned int entryToken)
{
    const int count = readI32();
    if (count <= 0)
        return;
    // Six bytes is the head of an entry, its token and its length, and so the least an entry can
    // take. The entries are walked and checked but nothing in them is kept.
    requireBytes(static_cast<unsigned int>(count), 6);
    for (int i = 0; i < count; ++i) {
        const unsigned int token = readU16();
        const unsigned int length = readU32();
        if (token != entryToken)
            return;
        requireBytes(length, 1);
        skip(length);
    }
}

// --- Archive header -----------------------------------------------------------------------

void kyDbManager_txp_reader::readHeader()
{
    kyTxpInfo* archive = m_archive.get();
    const int major = readI32();
    const int minor = readI32();
    // The minor number counts tenths: major 2 and minor 1 give 2.1.
    archive->version = major + minor / 10.0;
    readI32();
    readI32();
    for (double& value : archive->origin)
        value = readDouble();
    archive->southWest[0] = readDouble();
    archive->southWest[1] = readDouble();
    archive->northEast[0] = readDouble();
    archive->northEast[1] = readDouble();
    readU8();
    const int levels = readI32();
    if (levels < 0)
        return;
    // The sub-token's frame and one record of 32 bytes per level must follow.
    requireBytes(static_cast<unsigned int>(levels), 32);
    // The levels are sized before the sub-token is looked at, so with another sub-token than 201
    // they exist but keep their initial values.
    archive->levels.resize(static_cast<size_t>(levels));
    archive->numberOfLevels = static_cast<unsigned int>(levels);
    const unsigned int subToken = readU16();
    const unsigned int subLength = readU32();
    if (subToken != 201)
        return;
    const long long before = m_adapter->length();
    for (kyTxpLodInfo& level : archive->levels) {
        level.tilesX = readI32();
        level.tilesY = readI32();
        level.range = readDouble();
        level.tileSizeX = readDouble();
        level.tileSizeY = readDouble();
        level.tileOffsets.clear();
        // Both elevations stay 0 until readTileTable finds the real bounds.
        level.highestElevation = 0.0f;
        level.lowestElevation = 0.0f;
    }
    // A level record may be followed by data that is not used. With 4 levels 128 bytes are
    // consumed, and a sub-token of 136 has 8 more to skip, or the node number below would be read
    // from the wrong place.
    const long long consumed = before - static_cast<long long>(m_adapter->length());
    if (consumed < static_cast<long long>(subLength)) {
        const unsigned long long rest = static_cast<unsigned long long>(subLength - consumed);
        requireBytes(rest, 1);
        skip(rest);
    }
    const int maxNodeId = readI32();
    // Node numbers in the archive are offsets from nodeIdBase, which loadDB sets one past the
    // largest number in use: base 501 and a largest number of 200 give 701.
    kyNode::preAllocateNodeID(archive->nodeIdBase + static_cast<unsigned int>(maxNodeId));
}

// --- Material tables ----------------------------------------------------------------------

kyMaterial* kyDbManager_txp_reader::shareMaterial(kyMaterial* material)
{
    if (!material)
        return nullptr;
    // Materials are compared by value, so equal ones end up as a single object. It must be called
    // when a material is complete, and a later change to a shared material shows in all entries
    // that use it. The search is linear in the number of distinct materials.
    for (kyMaterial* kept : m_sharedMaterials)
        if (*kept == *material)
            return kept;
    m_sharedMaterials.push_back(material);
    return material;
}

void kyDbManager_txp_reader::readMaterialEntry(unsigned int length)
{
    requireBytes(length, 1);
    const long long outerEnd = m_tokenEnd;
    const long long before = m_adapter->length();
    // The entry gets its own frame, because it was not opened by the token loop: without it,
    // counts inside the entry would be tested against the end of the whole table. The outer end is
    // put back on both ways out.
    m_tokenEnd = before - static_cast<long long>(length);
    try {
        readTokens(length);
    } catch (...) {
        m_tokenEnd = outerEnd;
        throw;
    }
    m_tokenEnd = outerEnd;
    // An entry that ends before its declared length is skipped to its end, where the caller
    // expects the next head.
    const long long consumed = before - static_cast<long long>(m_adapter->length());
    if (consumed < static_cast<long long>(length))
        skip(static_cast<unsigned long long>(length - consumed));
}

namespace {

kyRefPointer<kyTxpMaterial> txpNewMaterial()
{
    kyRefPointer<kyTxpMaterial> material(new kyTxpMaterial());
    // The render material is made up front, so that readMaterialColours has an object to fill.
    material->material = new kyMaterial();
    return material;
}

} // namespace

// Returns the number of entries, or -1 when there is no table to read, and replaces the archive's
// material list with that many empty ones. entrySize is the least an entry takes in the file: 2
// tables of 300 with 6 bytes need 3600 bytes to be left, which bounds the allocation by the file's
// size.
long long kyDbManager_txp_reader::readMaterialTableSize(unsigned int entrySize)
{
    kyTxpInfo* archive = m_archive.get();
    const int tables = readI32();
    const int perTable = readI32();
    archive->materialTableCount = tables;
    archive->materialsPerTable = perTable;
    if (tables <= 0 || perTable < 0)
        return -1;
    // Both factors are non-negative ints here, so the product fits in 64 bits.
    const unsigned long long total = static_cast<unsigned long long>(tables) * static_cast<unsigned long long>(perTable);
    requireBytes(total, entrySize);
    archive->materials.assign(static_cast<size_t>(total), kyRefPointer<kyTxpMaterial>());
    m_sharedMaterials.clear();
    return static_cast<long long>(total);
}

void kyDbManager_txp_reader::endMaterialTable()
{
    // With no current material, a stray material token after the table cannot alter the last
    // entry.
    m_currentMaterial = nullptr;
    m_sharedMaterials.clear();
}

void kyDbManager_txp_reader::readMaterialTable()
{
    kyTxpInfo* archive = m_archive.get();
    const long long total = readMaterialTableSize(6);
    if (total < 0)
        return;
    TxpAtExit done([this] { endMaterialTable(); });
    for (long long index = 0; index < total; ++index) {
        // This local reference keeps the entry alive even if a nested table clears
        // m_currentMaterial, and it gives the check below something to compare with.
        const kyRefPointer<kyTxpMaterial> entry = txpNewMaterial();
        m_currentMaterial = entry;
        const unsigned int token = readU16();
        const unsigned int length = readU32();
        // The entries from here on stay null, and the token loop skips the rest of the table.
        if (token != 400)
            return;
        readMaterialEntry(length);
        // A material table inside the entry replaced this one and ended it.
        if (m_currentMaterial.get() != entry.get() || archive->materials.size() != static_cast<size_t>(total)) {
            warnFaulty();
            return;
        }
        kyTxpMaterial* material = entry.get();
        // Sharing waits until the entry has been read, since the comparison needs the final
        // colours.
        material->material = shareMaterial(material->material.get());
        archive->materials[static_cast<size_t>(index)] = material;
    }
}

void kyDbManager_txp_reader::readShortMaterialTable()
{
    // The file lists the entries first, each a base index with texture indices, and the base
    // materials after them. The entries are therefore collected, the bases read, and the two
    // joined at the end. An entry with base 1 and textures 7 and 9 becomes a copy of bases[1] with
    // texture index 7.
    kyTxpInfo* archive = m_archive.get();
    // Each entry is at least its base index and its texture count.
    const long long total = readMaterialTableSize(8);
    if (total < 0)
        return;
    if (readU16() != 302)
        return;
    readU32();
    // The head of the sub-token has been read since the first check, so the count is tested again
    // before the entries are allocated.
    requireBytes(static_cast<unsigned long long>(total), 8);
    struct Entry {
        unsigned int base;
        int texture;
    };
    std::vector<Entry> entries(static_cast<size_t>(total));
    for (Entry& entry : entries) {
        entry.base = readU32();
        const unsigned int textures = readU32();
        requireBytes(textures, 4);
        // The first texture index is kept and -1 stands for none; the others are read to reach the
        // next entry.
        entry.texture = -1;
        for (unsigned int t = 0; t < textures; ++t) {
            const unsigned int index = readU32();
            if (t == 0)
                entry.texture = static_cast<int>(index);
        }
    }
    const int baseCount = readI32();
    std::vector<kyRefPointer<kyTxpMaterial>> bases;
    TxpAtExit done([this] { endMaterialTable(); });
    if (baseCount > 0) {
        requireBytes(static_cast<unsigned int>(baseCount), 6);
        for (int b = 0; b < baseCount; ++b) {
            const unsigned int token = readU16();
            const unsigned int length = readU32();
            // The bases read so far are still used; entries that refer to later ones stay empty.
            if (token != 400)
                break;
            const kyRefPointer<kyTxpMaterial> base = txpNewMaterial();
            m_currentMaterial = base;
            readMaterialEntry(length);
            // A material table inside the entry replaced this one and ended it.
            if (m_currentMaterial.get() != base.get() || archive->materials.size() != entries.size()) {
                warnFaulty();
                return;
            }
            bases.push_back(base);
        }
    }
    // Called early so that the loop below starts with an empty sharing list. The guard calls it
    // once more on leaving, which clears what the loop adds.
    endMaterialTable();
    bool faulty = false;
    for (size_t e = 0; e < entries.size(); ++e) {
        if (entries[e].base >= bases.size()) {
            // A base the list does not hold: the entry stays empty.
            faulty = true;
            continue;
        }
        const kyTxpMaterial* base = bases[entries[e].base].get();
        // Several entries may use one base with different textures, so each gets its own record.
        // The render material and texture inside are cloned only if they ask for a deep copy, and
        // otherwise shared with the base.
        kyRefPointer<kyTxpMaterial> material(new kyTxpMaterial());
        if (base->material)
            material->material = base->material->useDeepCopy()
                                     ? static_cast<kyMaterial*>(base->material->clone())
                                     : base->material.get();
        if (base->texture)
            material->texture = base->texture->useDeepCopy() ? static_cast<kyTexture*>(base->texture->clone())
                                                             : base->texture.get();
        std::copy(std::begin(base->baseColour), std::end(base->baseColour), material->baseColour);
        material->envMode = base->envMode;
        material->minFilter = base->minFilter;
        material->magFilter = base->magFilter;
        material->wrapS = base->wrapS;
        material->wrapT = base->wrapT;
        material->cullMode = base->cullMode;
        // The texture comes from the entry and not from the base, whose own index is not carried
        // over.
        material->textureIndex = entries[e].texture;
        material->material = shareMaterial(material->material.get());
        archive->materials[e] = material;
    }
    if (faulty)
        warnFaulty();
}

void kyDbManager_txp_reader::readMaterialColours()
{
    // The 16 values are, in order, the base colour (0 to 2), ambient (3 to 5), diffuse (6 to 8),
    // specular (9 to 11), emission (12 to 14) and shininess (15). The colours have no alpha in the
    // file, so it is set to 1.
    double values[16];
    for (double& value : values)
        value = readDouble();
    readU32();
    kyTxpMaterial* target = m_currentMaterial.get();
    if (!target)
        return;
    target->baseColour[0] = static_cast<float>(values[0]);
    target->baseColour[1] = static_cast<float>(values[1]);
    target->baseColour[2] = static_cast<float>(values[2]);
    target->baseColour[3] = 1.0f;
    kyMaterial* material = target->material.get();
    if (!material)
        return;
    auto f = [&](int i) { return static_cast<float>(values[i]); };
    material->setAmbient(f(3), f(4), f(5), 1.0f);
    material->setDiffuse(f(6), f(7), f(8), 1.0f);
    material->setSpecular(f(9), f(10), f(11), 1.0f);
    material->setEmission(f(12), f(13), f(14), 1.0f);
    material->setShininess(f(15));
}

void kyDbManager_txp_reader::readMaterialTextures()
{
    const unsigned int count = readU32();
    if (count == 0)
        return;
    const unsigned int index = readU32();
    // A material keeps its first texture only.
    if (m_currentMaterial)
        m_currentMaterial->textureIndex = static_cast<int>(index);
    const unsigned int token = readU16();
    const unsigned int length = readU32();
    // The record's content is again a token stream, through which tokens 501 to 503 set the
    // environment mode, filters and wrapping of the same current material.
    if (token == 500)
        readMaterialEntry(length);
    // Further entries are skipped with the rest of the token.
}

// --- Texture tables -----------------------------------------------------------------------

void kyDbManager_txp_reader::readTextureTable()
{
    kyTxpInfo* archive = m_archive.get();
    const unsigned int count = readU32();
    // An entry is at least the length field of its name and one 4-byte value, 8 bytes together.
    requireBytes(count, 8);
    archive->textures.assign(count, kyRefPointer<kyTxpTexture>());
    for (unsigned int i = 0; i < count; ++i) {
        m_currentTexture = new kyTxpTexture();
        archive->textures[i] = m_currentTexture;
        m_currentTexture->name = readCountedString();
        readU32();
    }
    m_currentTexture = nullptr;
}

void kyDbManager_txp_reader::readFullTextureTable()
{
    kyTxpInfo* archive = m_archive.get();
    const unsigned int count = readU32();
    requireBytes(count, 6);
    archive->textures.assign(count, kyRefPointer<kyTxpTexture>());
    // The guard clears the current texture on the early return and on exceptions too.
    TxpAtExit done([this] { m_currentTexture = nullptr; });
    for (unsigned int i = 0; i < count; ++i) {
        m_currentTexture = new kyTxpTexture();
        archive->textures[i] = m_currentTexture;
        const unsigned int token = readU16();
        const unsigned int length = readU32();
        if (token != 650)
            return;
        requireBytes(length, 1);
        const long long before = m_adapter->length();
        readTextureRecord(length);
        const long long consumed = before - static_cast<long long>(m_adapter->length());
        // The record has no frame of its own in m_tokenEnd, so its name is checked against the
        // whole table and may run past the record. The next head cannot be found then, and the
        // table is given up.
        if (consumed > static_cast<long long>(length)) {
            warnFaulty();
            throw TxpBadToken();
        }
        skip(static_cast<unsigned long long>(length - consumed));
    }
}

void kyDbManager_txp_reader::readTextureRecord(unsigned int length)
{
    kyTxpTexture* texture = m_currentTexture.get();
    const long long before = m_adapter->length();
    texture->name = readCountedString();
    // The name's size is taken from the bytes consumed, less its 4-byte length field, because the
    // string itself may have been cut at a zero byte.
    const unsigned long long nameLength = static_cast<unsigned long long>(before - m_adapter->length()) - 4;
    readU32();
    texture->storage = readU8();
    texture->imageType = readU8();
    texture->width = readU32();
    texture->height = readU32();
    texture->fileNumber = readU32();
    texture->fileOffset = readU32();
    texture->mipmap = static_cast<unsigned char>(readU32() & 0xFF);
    // The fixed part is 30 bytes: the name's length field and six other 4-byte values make 28, and
    // the two single bytes 2. A 5-byte name thus needs 35; a record of 40 has the optional 5
    // bytes, which are read and dropped.
    if (nameLength + 30 < length) {
        readU32();
        readU8();
    }
}

// --- Models -------------------------------------------------------------------------------

void kyDbManager_txp_reader::readModelTable()
{
    kyTxpInfo* archive = m_archive.get();
    const unsigned int count = readU32();
    requireBytes(count, 6);
    archive->models.assign(count, kyRefPointer<kyNode>());
    for (unsigned int i = 0; i < count; ++i) {
        const unsigned int token = readU16();
        const unsigned int length = readU32();
        requireBytes(length, 1);
        const long long before = m_adapter->length();
        kyRefPointer<kyNode> loader;
        if (token == 700)
            loader = readModelEntry(length);
        const long long consumed = before - static_cast<long long>(m_adapter->length());
        if (consumed > static_cast<long long>(length)) {
            warnFaulty();
            throw TxpBadToken();
        }
        // A loader is stored only if its entry was read to exactly its declared length. Otherwise
        // the slot stays null, so tiles that refer to models by index keep their numbering, and
        // the rest is skipped.
        if (consumed == static_cast<long long>(length))
            archive->models[i] = loader;
        else
            skip(static_cast<unsigned long long>(length - consumed));
    }
}

kyNode* kyDbManager_txp_reader::readModelEntry(unsigned int length)
{
    const int kind = readI32();
    // Kind 0 yields no node; a name is read only if the entry is long enough to hold more than its
    // fixed values.
    if (kind == 0) {
        if (length > 20)
            readCountedString();
        return nullptr;
    }
    const long long before = m_adapter->length();
    const kyString name = readCountedString();
    const long long nameLength = before - static_cast<long long>(m_adapter->length()) - 4;
    // The 8 stands for the kind and the name's length field. With a 10-byte name, a length of 30
    // leaves 12 bytes, an 8-byte value and the last 4-byte one; a length of 22 leaves 4, and the
    // 8-byte value is absent.
    if (static_cast<long long>(length) - nameLength - 8 > 4)
        readU64();
    readU32();
    if (name.isEmpty() || txpClimbsOut(name)) {
        // The model would be read from outside the archive's folder.
        if (!(m_flags & FLAGTXP_QUIET))
            kyMessage::message(KY_MESSAGE_WARNING, "Model '%s' lies outside the TerraPage folder in '%s'", name,
                               m_adapter->getName());
        return nullptr;
    }
    kyDynamicLoader* loader = new kyDynamicLoader();
    m_lastNode = loader;
    // Nothing is loaded here: the node holds the URL, made of the archive's directory and the
    // checked name, and the model is read when the loader runs.
    loader->setNodeURL(m_archive->directory + name);
    // Names are data: the loader never opens raw memory addresses.
    loader->setLoadFlags(m_flags | KY_DB_FLAG_NO_PROGRESS | KY_ADAPTER_FLAG_NO_RAW_ADDRESS);
    loader->setOptimizerFlags(0x150);
    loader->useOptimizer(true);
    loader->setLoadPriority(1.0);
    loader->setClearForceLocalInclude(true);
    return loader;
}

// --- Tile table ---------------------------------------------------------------------------

size_t kyDbManager_txp_reader::readTablePairs(unsigned int* pairs, unsigned long long left)
{
    // The caller's buffer must hold 2 * TXP_TABLE_RUN values. The result is the number of pairs
    // read, which the caller adds to its count; the final run may be shorter.
    const size_t run = static_cast<size_t>(std::min<unsigned long long>(left, TXP_TABLE_RUN));
    const unsigned int bytes = static_cast<unsigned int>(run * 2 * sizeof(unsigned int));
    if (m_adapter->read(reinterpret_cast<unsigned char*>(pairs), bytes) != bytes)
        kySerializeBinaryReadFailed(m_adapter, sizeof(unsigned int));
    return run;
}

void kyDbManager_txp_reader::readTileTable()
{
    kyTxpInfo* archive = m_archive.get();
    // Another value than 0 means a layout that is not read here; hasTileOffsets is left as it was
    // and the token loop skips the content.
    if (readU32() != 0)
        return;
    archive->hasTileOffsets = true;
    const unsigned int listed = readU32();
    archive->tileTableLevelCount = listed;
    requireBytes(listed, 8);
    for (unsigned int k = 0; k < listed; ++k) {
        if (k >= archive->levels.size()) {
            // More levels than the header has.
            warnFaulty();
            throw TxpBadToken();
        }
        const unsigned int sizeX = readU32();
        const unsigned int sizeY = readU32();
        // The grid takes its sizes as int, so larger values are refused before the casts below.
        if (sizeX > INT_MAX || sizeY > INT_MAX) {
            warnFaulty();
            throw TxpBadToken();
        }
        // Multiplied in 64 bits: two sizes near INT_MAX would overflow 32. A level of 64 by 64 has
        // 4096 tiles and needs 65536 bytes.
        const unsigned long long count = static_cast<unsigned long long>(sizeX) * sizeY;
        // Each tile has its address (8 bytes) and its elevations (8 bytes).
        requireBytes(count, 16);
        kyTxpLodInfo& level = archive->levels[k];
        level.tileOffsets.resize(static_cast<int>(sizeX), static_cast<int>(sizeY));
        // An empty grid has no element (0, 0) to take the address of.
        if (count == 0)
            continue;
        // Both lists are read in runs of TXP_TABLE_RUN pairs of 4-byte
        // values, not a value at a time: a paging tree's table holds a pair
        // of each kind for every tile. The grid is filled x fastest, as the
        // file lists the tiles.
        unsigned int pairs[2 * TXP_TABLE_RUN];
        // In a level 4 tiles wide, the tile at x = 1, y = 2 is offsets[9].
        kyTxpTileOffset* const offsets = level.tileOffsets.at(0, 0);
        for (unsigned long long done = 0; done < count;) {
            const size_t run = readTablePairs(pairs, count - done);
            for (size_t i = 0; i < run; ++i) {
                offsets[done + i].file = pairs[2 * i];
                offsets[done + i].offset = pairs[2 * i + 1];
            }
            done += run;
        }
        // The level's elevations span every tile's (a level bounded by the
        // last tile's pair alone would misplace the database's extent).
        for (unsigned long long done = 0; done < count;) {
            const size_t run = readTablePairs(pairs, count - done);
            for (size_t i = 0; i < run; ++i) {
                float lowest;
                float highest;
                // The pairs were read as integers; copying the bytes gives the float with the same
                // bits without breaking the aliasing rules.
                std::memcpy(&lowest, &pairs[2 * i], sizeof(float));
                std::memcpy(&highest, &pairs[2 * i + 1], sizeof(float));
                // The level's first pair sets both bounds. Starting from the 0 that readHeader
                // stored, a level between 200 and 350 would wrongly keep 0 as its lowest
                // elevation.
                if ((done == 0 && i == 0) || lowest < level.lowestElevation)
                    level.lowestElevation = lowest;
                if ((done == 0 && i == 0) || highest > level.highestElevation)
                    level.highestElevation = highest;
            }
            done += run;
        }
    }
}

// --- The archive file ---------------------------------------------------------------------

kyNode* kyDbManager_txp_reader::readArchive()
{
    if (!m_adapter || !m_archive)
        return nullptr;
    // Taken before the first read, while length() is still the size of the whole archive.
    m_totalSize = m_adapter->length();
    if (readU32() != TXP_MAGIC) {
        if (!(m_flags & FLAGTXP_QUIET))
            kyMessage::message(KY_MESSAGE_WARNING, "Wrong file type for .txp reading '%s'", m_adapter->getName());
        return nullptr;
    }
    const unsigned int headerLength = readU32();
    m_tokenEnd = static_cast<long long>(m_adapter->length()) - headerLength;
    // Bad tokens are skipped with a warning and do not show in a result, so what follows works
    // with the tables that could be read.
    readTokens(headerLength);
    // One state slot per material, so this has to wait until the material tables are complete.
    m_archive->stateCache.assign(m_archive->materials.size(), kyRefPointer<kyState>());
    if (!(m_flags & FLAGTXP_NO_PROGRESS))
        kyProgress::progress(100, kyDbModelFiles::progressText("Loading TerraPage DB '", m_adapter).getString());
    // A null result makes kyDbManager_txp::loadDB forget the archive again.
    return buildPagingTree();
}
