/*
 * Turns a pfb stream into a scene graph and hands back its node 0 as the root. loadDB checks the
 * header, settles the byte order and walks the tables; an accepted record goes into the slot of
 * its own index in a member table, where later records look it up by number. References resolve
 * while the referring record is read, so images must precede textures, lists and states must
 * precede geometry sets, and geometry sets must precede nodes. Child nodes are the exception:
 * readNode stores their indices and linkNodes joins them after the walk. The byte counter m_read
 * lets the walk find the next table after a dropped or unhandled one. The methods share the
 * tables, so loadDB holds the mutex for the whole load and empties them at its end.
 */
#include "kyDbManager_pfb.h"

#include "kyDbModelFiles.h"
#include "kyPfbRecords.h"

#include "kyBillboard.h"
#include "kyBodyGuard.h"
#include "kyDynamicType.h"
#include "kyFrame.h"
#include "kyGFXBuiltinPrograms.h"
#include "kyGeometry.h"
#include "kyGeometryOptimizer.h"
#include "kyGroup.h"
#include "kyImage.h"
#include "kyImageManager.h"
#include "kyLayer.h"
#include "kyLod.h"
#include "kyMaterial.h"
#include "kyMatrix.h"
#include "kyMessage.h"
#include "kyNodeDbInfo.h"
#include "kyProgress.h"
#include "kySerializeAdapter.h"
#include "kySerializeBinary.h"
#include "kyState.h"
#include "kySwitch.h"
#include "kyTexEnv.h"
#include "kyTexture.h"
#include "kyTransform.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The load flag bits that the reader honours.
constexpr unsigned long long FLAGPFB_NO_PROGRESS = 1ull << 3;
constexpr unsigned long long FLAGPFB_MIPMAPS = 1ull << 12;
constexpr unsigned long long FLAGPFB_INDEXED = 1ull << 18;
constexpr unsigned long long FLAGPFB_DISPLAY_LISTS = 1ull << 19;
constexpr unsigned long long FLAGPFB_BUFFER_OBJECTS = 1ull << 20;
// Masked out of the flags that readTexture hands to the image loader and converter, so this bit
// has no effect on textures read here.
constexpr unsigned long long FLAGPFB_LUMINANCE = 1ull << 21;
constexpr unsigned long long FLAGPFB_COMPRESS = 1ull << 22;
constexpr unsigned long long FLAGPFB_DISPOSE = 1ull << 23;
// Consulted only when FLAGPFB_BUFFER_OBJECTS is set as well; alone it changes nothing.
constexpr unsigned long long FLAGPFB_BUFFER_STATIC_RELEASE = 1ull << 24;
// Turns the flat primitive types into their plain counterparts in readGeoSet, which also bypasses
// the per-vertex expansion of their colours and normals.
constexpr unsigned long long FLAGPFB_UNFLAT = 1ull << 32;
constexpr unsigned long long FLAGPFB_PHONG = 1ull << 35;
constexpr unsigned long long FLAGPFB_NO_DB_INFO = 1ull << 40;

// A file with a higher version draws a warning and is still read; the record layouts depend on the
// file's own version, not on this number.
constexpr unsigned int PFB_VERSION = 26;
// The chunk given to the tables. pfbSlot divides by it when it rounds a capacity up, so it must
// not be zero.
constexpr unsigned int PFB_TABLE_GROWTH = 100;
// The list tables start a load at this size, so records with an index below it are stored without
// growing the table.
constexpr unsigned int PFB_LIST_ENTRIES = 10000;
/// Levels below the root that linking allows.
constexpr unsigned int PFB_MAX_DEPTH = 1000;

// Position is the table type number in the file, so the order must stay as it is. The names serve
// messages only; reading is decided by the switch in loadDB.
const char* const kPfbTableNames[43] = {
    "Material", "Texture", "TexEnv", "GeoState", "Length List", "Vertex List", "Color List", "Normal List",
    "TexCoord List", "Index List", "GeoSet", "User Data", "Node", "Other List", "Morph", "LOD State", "Fog",
    "Tex Gen", "Light Model", "Light", "Color Table", "Light Point State", "Highlight", "Light Source",
    "Frustum", "Font", "String", "Image", "Custom", "TexLOD", "ASD Data", "Queue", "ImageTile", "ImageCache",
    "Flux", "Engine", "User Func", "User Data Slot Name", "User Data List", "Flux Sync Group Name", "Shader",
    "IBR Texture", "islApperance"};

// Position is the node type number that readNode switches on. The bound in nodeTypeName has to
// follow the length of this array.
const char* const kPfbNodeNames[16] = {"LightPoint", "Text",   "Geode", "Billboard", "LightSource", "Group",
                                       "SCS",        "DCS",    "Partition", "Scene", "Switch", "LOD",
                                       "Sequence",   "Layer",  "Morph", "ASD"};

/// A record that does not fit its data: the table walk drops it and skips the
/// rest of its table.
struct PfbInvalidRecord {
    // Points at a string literal at the throw sites here, so nothing has to be freed and the text
    // outlives the unwinding.
    const char* reason;
};

/// Empties the working tables however a load ends.
template <class F>
class PfbAtExit
{
public:
    // Takes the callable by value; whatever it captures by reference or through this must outlive
    // the guard. Copying is disabled because a second copy would run the clean-up twice.
    explicit PfbAtExit(F f) : m_f(f) {}
    ~PfbAtExit() { m_f(); }
    PfbAtExit(const PfbAtExit&) = delete;
    PfbAtExit& operator=(const PfbAtExit&) = delete;

private:
    F m_f;
};

/// A default name: prefix and the record's index as "%f" formats it
/// ("PfbGeoSet 3.000000"), as the other readers name unnamed objects.
kyString pfbIndexName(const char* prefix, unsigned int index)
{
    // Large enough for the longest result: the 12 characters of "PfbMaterial " and a ten-digit
    // index with its six decimals come to 29.
    char text[64];
    std::snprintf(text, sizeof(text), "%s%f", prefix, static_cast<double>(index));
    return kyString(text);
}

/// The file's (x, y, z), z up, in the scene's y-up frame.
kyVec3 pfbAxis(float x, float y, float z) { return kyVec3(x, z, -y); }

/// Entry i of a table, or an empty value when i names no entry: an index
/// from the file never grows a table.
template <class T>
const T& pfbEntry(const kyDynamicArray<T>& table, int i)
{
    // Returned by reference, so it has to outlive the call; static gives one shared empty value
    // per element type.
    static const T empty{};
    // The sign is tested before the cast, since -1 as unsigned would be 4294967295. Callers can
    // therefore pass a file's -1 or a wild number and get an empty list or a null pointer.
    if (i < 0 || static_cast<unsigned int>(i) >= table.getSize())
        return empty;
    return table.get(static_cast<unsigned int>(i));
}

/// Hands an entry over to a grown table without copying what it holds.
template <class U>
void pfbMove(kyArray<U>& to, kyArray<U>& from)
{
    // The new table's element is empty, so the swap leaves the old table with empty entries to
    // destroy.
    to.swap(from);
}
template <class U>
void pfbMove(kyRefPointer<U>& to, kyRefPointer<U>& from)
{
    // Clearing the source at once keeps the reference count the same as before the move.
    to = from;
    from = nullptr;
}

/// Entry i of a table, written by the record of index i; grows the table.
/// The capacity at least doubles, in whole steps of the table's chunk, and
/// the entries move over: a table of n records costs O(n), not n / 100
/// copies of every list.
template <class T>
T& pfbSlot(kyDynamicArray<T>& table, unsigned int i)
{
    // With a chunk of 100 and a capacity of 100, index 100 asks for max(200, 101) and gets 200,
    // while index 250 asks for max(200, 251), which rounds up to 300. Growth replaces the storage,
    // so a reference obtained earlier from the same table is no longer valid after this.
    if (i >= table.getCapacity()) {
        const unsigned int chunk = table.getChunk();
        unsigned long long capacity = std::max<unsigned long long>(2ull * table.getCapacity(), i + 1ull);
        capacity = (capacity + chunk - 1) / chunk * chunk;
        kyDynamicArray<T> grown(chunk);
        // The cap keeps the 64-bit capacity within unsigned int when it is narrowed.
        grown.setCapacity(static_cast<unsigned int>(std::min<unsigned long long>(capacity, 0xFFFFFF00ull)));
        grown.setSize(table.getSize());
        for (unsigned int k = 0; k < table.getSize(); ++k)
            pfbMove(grown.get(k), table.get(k));
        table.swap(grown);
    }
    // Indices skipped on the way up become empty entries, which pfbEntry then reports just like
    // missing ones.
    if (i >= table.getSize())
        table.setSize(i + 1);
    return table.get(i);
}

// Drops the capacity along with the size, so that the lists of a large file do not stay with the
// manager between loads.
template <class T>
void pfbEmpty(kyDynamicArray<T>& table)
{
    table.setSize(0);
    table.setCapacity(0);
}

// Maps the file's binding numbers 0 to 3. readGeoSet rejects other numbers beforehand, so the
// default branch stands for 0 there.
kyGeoAttribBinding pfbBinding(int binding)
{
    switch (binding) {
    case 1: return KY_BIND_PER_VERTEX;
    case 2: return KY_BIND_PER_PRIM;
    case 3: return KY_BIND_OVERALL;
    default: return KY_BIND_NONE;
    }
}

// Maps the file's primitive types 1 to 11 to geometry types. Any other number gives -1, and
// readGeoSet then leaves the type the geometry was constructed with.
int pfbPrimType(int fileType)
{
    static const int map[12] = {-1, KY_PRIM_TRI_STRIPS, KY_PRIM_TRIS,     KY_PRIM_POINTS,  KY_PRIM_LINES,
                                KY_PRIM_LINE_STRIPS,     KY_PRIM_FLAT_LINE_STRIPS, KY_PRIM_QUADS,
                                KY_PRIM_FLAT_TRI_STRIPS, KY_PRIM_POLYS,     KY_PRIM_TRI_FANS, KY_PRIM_FLAT_TRI_FANS};
    return fileType >= 1 && fileType <= 11 ? map[fileType] : -1;
}

/// The array of a geometry attribute filled from a list, through an index
/// list when one is named. Answers true when it went through indices.
template <class T>
bool pfbFill(kyArray<T>& out, const kyArray<T>& list, int indexListIndex,
             const kyDynamicArray<kyArray<unsigned short>>& indexLists)
{
    // Only -1 means "no index list". Another number without an entry counts as a named but empty
    // list, so the attribute ends up empty and the answer is still true.
    if (indexListIndex != -1) {
        const kyArray<unsigned short>& indices = pfbEntry(indexLists, indexListIndex);
        const unsigned int n = indices.getSize();
        // All indices are checked before the output is touched, so the copy below needs no test of
        // its own. Indices 2, 0 over the list a, b, c give c, a; an index of 3 there rejects the
        // record.
        for (unsigned int k = 0; k < n; ++k)
            if (indices.get(k) >= list.getSize())
                throw PfbInvalidRecord{"an index past its list"};
        out.setSizeUninitialised(n);
        for (unsigned int k = 0; k < n; ++k)
            out[k] = list.get(indices.get(k));
        return true;
    }
    out = list;
    return false;
}

/// Resizes array to n, keeping the leading elements and zeroing new ones.
template <class T>
void pfbResize(kyArray<T>& array, unsigned int n)
{
    // Most useful as an early way out: arrays that already match the vertex count are neither
    // allocated nor copied again.
    if (array.getSize() == n)
        return;
    kyArray<T> resized(n);
    const unsigned int keep = std::min(n, array.getSize());
    for (unsigned int k = 0; k < keep; ++k)
        resized[k] = array.get(k);
    array.swap(resized);
}

/// The per-primitive values of a flat primitive repeated per vertex: each
/// primitive of length n gets `lead` copies of its first value, then its next
/// n - lead values.
template <class T>
void pfbExpandFlat(kyArray<T>& array, const kyArray<unsigned int>& lengths, unsigned int lead)
{
    // Summed in 64 bits and then narrowed. readGeoSet has already refused lengths that add up to
    // more than the number of coordinates, so the narrowing loses nothing.
    unsigned long long total = 0;
    for (unsigned int p = 0; p < lengths.getSize(); ++p)
        total += lengths.get(p);
    kyArray<T> expanded(static_cast<unsigned int>(total));
    unsigned int from = 0, to = 0;
    const unsigned int stored = array.getSize();
    for (unsigned int p = 0; p < lengths.getSize(); ++p) {
        const unsigned int n = lengths.get(p);
        // A primitive of length n uses n - lead + 1 stored values. With lead 3 and lengths 5 and
        // 4, the values a, b, c, d, e become a a a b c and d d d e. Values missing at the end are
        // filled with T().
        const T first = from < stored ? array.get(from) : T();
        ++from;
        // Writes lead entries whatever n is, so a primitive shorter than lead would run past the
        // array. The caller rejects such lengths first.
        for (unsigned int k = 0; k < lead; ++k)
            expanded[to++] = first;
        for (unsigned int k = lead; k < n; ++k) {
            expanded[to++] = from < stored ? array.get(from) : T();
            ++from;
        }
    }
    array.swap(expanded);
}

} // namespace

// Gives each table the same growth chunk; the tables hold nothing until loadDB sizes them.
kyDbManager_pfb::kyDbManager_pfb()
    : m_vertexLists(PFB_TABLE_GROWTH), m_normalLists(PFB_TABLE_GROWTH), m_colorLists(PFB_TABLE_GROWTH),
      m_indexLists(PFB_TABLE_GROWTH), m_texCoordLists(PFB_TABLE_GROWTH), m_lengthLists(PFB_TABLE_GROWTH),
      m_materials(PFB_TABLE_GROWTH), m_texEnvs(PFB_TABLE_GROWTH), m_textures(PFB_TABLE_GROWTH),
      m_geometries(PFB_TABLE_GROWTH), m_nodes(PFB_TABLE_GROWTH), m_states(PFB_TABLE_GROWTH),
      m_images(PFB_TABLE_GROWTH), m_childLists(PFB_TABLE_GROWTH), m_mutex(true)
{
}

kyDbManager_pfb::~kyDbManager_pfb() = default;

kyString kyDbManager_pfb::getExtensions() const
{
    return kyString("pfb");
}

unsigned int kyDbManager_pfb::getVersion(const kyString& /*extension*/) const
{
    return PFB_VERSION;
}

// Gives a name for messages and an empty string for a type past the list, so a type word straight
// from the file can be passed in.
const char* kyDbManager_pfb::tableName(unsigned int type)
{
    return type < 43 ? kPfbTableNames[type] : "";
}

const char* kyDbManager_pfb::nodeTypeName(unsigned int type)
{
    return type < 16 ? kPfbNodeNames[type] : "";
}

// --- Values -------------------------------------------------------------------------------

void kyDbManager_pfb::readBytes(unsigned char* bytes, unsigned int n)
{
    if (m_adapter->read(bytes, n) != n)
        kySerializeBinaryReadFailed(m_adapter, 4);
    m_read += n;
}

// Uses the byte order held in m_bigEndian. loadDB sets that to true before reading the magic
// number and corrects it right after, so no other word may be read in between.
unsigned int kyDbManager_pfb::readU32()
{
    unsigned char bytes[4];
    readBytes(bytes, 4);
    return kyPfbRecord::word(bytes, 0, m_bigEndian);
}

int kyDbManager_pfb::readI32()
{
    return static_cast<int>(readU32());
}

float kyDbManager_pfb::readF32()
{
    const unsigned int bits = readU32();
    float value;
    // Copies the bit pattern; a pointer cast from the integer to float would break the aliasing
    // rules.
    std::memcpy(&value, &bits, 4);
    return value;
}

void kyDbManager_pfb::skip(unsigned long long n)
{
    // Reads in pieces of at most 4096 bytes and throws the data away, so it needs no seeking and a
    // huge count costs no memory. Going through readBytes also counts the skipped bytes in m_read.
    unsigned char scratch[4096];
    while (n > 0) {
        const unsigned int piece = static_cast<unsigned int>(std::min<unsigned long long>(n, sizeof(scratch)));
        readBytes(scratch, piece);
        n -= piece;
    }
}

// Called before memory is sized by a number from the file, so that a false count is refused before
// the allocation. The upper bound comes first because hasData takes an unsigned int: 2147483647
// colours of 16 bytes are over 34 thousand million bytes, which would wrap in the cast.
void kyDbManager_pfb::requireBytes(unsigned long long n, const char* what)
{
    if (n > 0xFFFFFFFFull || !m_adapter->hasData(static_cast<unsigned int>(n)))
        throw PfbInvalidRecord{what};
}

// A length of -1 means the record has no name: the answer is false and name keeps the default the
// caller put there. A length of 0 is a real, empty name and replaces that default.
bool kyDbManager_pfb::readName(int length, kyString& name)
{
    if (length == -1)
        return false;
    if (length < 0)
        throw PfbInvalidRecord{"a negative name length"};
    requireBytes(static_cast<unsigned int>(length), "a name longer than the file");
    // The extra zero byte terminates the text, as kyString receives only a pointer. A zero byte
    // inside the stored name therefore ends it early.
    std::vector<char> text(static_cast<size_t>(length) + 1, 0);
    readBytes(reinterpret_cast<unsigned char*>(text.data()), static_cast<unsigned int>(length));
    name = kyString(text.data());
    return true;
}

// Works from what the adapter still has left, so it does not depend on m_read. With 1000 bytes in
// total and 700 left it reports 30, and repeated calls at the same percentage are silent.
void kyDbManager_pfb::reportProgress()
{
    if ((m_flags & FLAGPFB_NO_PROGRESS) || m_total == 0)
        return;
    // Compared with the total before subtracting, because an unsigned difference would wrap if the
    // remaining length were the larger.
    const unsigned long long left = m_adapter->length();
    const unsigned long long done = left < m_total ? m_total - left : 0;
    const int percent = static_cast<int>(done * 100 / m_total);
    if (percent == m_lastProgress)
        return;
    m_lastProgress = percent;
    kyProgress::progress(static_cast<unsigned char>(percent), m_progressText.getString());
}

// --- The table walk -----------------------------------------------------------------------

kyNode* kyDbManager_pfb::loadDB(kySerializeAdapter* adapter)
{
    if (!adapter)
        return nullptr;
    // Declared before the clean-up object, so it is destroyed after it: the tables are emptied
    // while the mutex is still held.
    kyBodyGuard guard(m_mutex);
    // Runs on each return below and also when a read error unwinds the load, so no table keeps
    // nodes or images from a failed file.
    PfbAtExit clear([this] {
        clearTables();
        m_adapter = nullptr;
    });
    m_total = adapter->length();
    m_adapter = adapter;
    m_flags = adapter->getAdapterFlags();
    // The magic number has to be read in a known order. Read as big-endian, a big-endian file
    // shows 0xDB0ACE00 and a little-endian one the same bytes reversed, 0x00CE0ADB, which is how
    // the order is detected below.
    m_bigEndian = true;
    m_read = 0;
    m_lastProgress = -1;
    clearTables();

    if (!adapter->hasData(4)) {
        kyMessage::message(KY_MESSAGE_FATAL, "Empty Pfb file %s", adapter->getName());
        return nullptr;
    }
    const unsigned int magic = readU32();
    // Both byte orders of the encoded variant are recognised, so that such a file gets its own
    // message and not the one about an invalid magic number.
    if (magic == 0xDB0ACE01u || magic == 0x01CE0ADBu) {
        kyMessage::message(KY_MESSAGE_FATAL, "Can not read encoded Pfb file %s", adapter->getName());
        return nullptr;
    }
    if (magic == 0x00CE0ADBu) {
        m_bigEndian = false;
    } else if (magic != 0xDB0ACE00u) {
        kyMessage::message(KY_MESSAGE_FATAL, "Invalid magic number in Pfb file %s", adapter->getName());
        return nullptr;
    }
    m_fileVersion = readU32();
    if (m_fileVersion > PFB_VERSION)
        kyMessage::message(KY_MESSAGE_WARNING, "Version number (%d) in Pfb file '%s' is higher than current version (%d)",
                           static_cast<int>(m_fileVersion), adapter->getName(), static_cast<int>(PFB_VERSION));
    // The third header word is read only to move past it.
    readU32();
    const unsigned int headerSize = readU32();
    // Magic, version, the third word and this size make up the 16 bytes already read. A smaller
    // value would wrap in the unsigned subtraction below and skip nearly four gigabytes.
    if (headerSize < 16) {
        kyMessage::message(KY_MESSAGE_FATAL, "Invalid header size in Pfb file %s", adapter->getName());
        return nullptr;
    }
    skip(headerSize - 16);

    // Each of the six list tables gets its entries up front; the object tables grow through
    // pfbSlot as their records arrive.
    for (auto* lists : {&m_vertexLists, &m_normalLists})
        lists->setSize(PFB_LIST_ENTRIES);
    m_colorLists.setSize(PFB_LIST_ENTRIES);
    m_indexLists.setSize(PFB_LIST_ENTRIES);
    m_texCoordLists.setSize(PFB_LIST_ENTRIES);
    m_lengthLists.setSize(PFB_LIST_ENTRIES);
    m_progressText = kyDbModelFiles::progressText("Loading Pfb DB '", adapter);

    while (adapter->hasData(1)) {
        const unsigned int type = readU32();
        const int count = readI32();
        const int byteLength = readI32();
        // Taken after the three words of the table header, so byteLength is compared with the
        // bytes of the records alone.
        const unsigned long long start = m_read;
        bool dropped = false;
        // Lists 4 to 9 go to readList through the default branch below; 11 and the other types
        // skip the loop and are passed over by their byte length.
        const bool known = type <= 10 || type == 12 || type == 27;
        // Lives outside the try block because the handler reports which record failed. It is also
        // the slot number: records carry no index of their own, their position in the table is the
        // index. A negative count reads no records.
        int index = 0;
        try {
            for (; known && index < count; ++index) {
                // The byte counts the readers return are not used here; the walk relies on m_read.
                switch (type) {
                case 0: readMaterial(index); break;
                case 1: readTexture(index); break;
                case 2: readTexEnv(index); break;
                case 3: readGeoState(index); break;
                case 10: readGeoSet(index); break;
                case 12: readNode(index); break;
                case 27: readImage(index); break;
                default: readList(type, index); break;
                }
                reportProgress();
            }
        } catch (const PfbInvalidRecord& invalid) {
            kyMessage::message(KY_MESSAGE_WARNING, "Invalid %s record %d in Pfb file %s: %s", tableName(type), index,
                               adapter->getName(), invalid.reason);
            dropped = true;
        }
        if (!known && type < 43)
            kyMessage::message(KY_MESSAGE_DEBUG, "Pfb node type '%s' not implemented yet", tableName(type));
        const unsigned long long consumed = m_read - start;
        // Covers unhandled tables, dropped records and tables with trailing bytes alike. For
        // example, a byte length of 500 with 120 consumed skips 380 and lands on the next table
        // header.
        if (byteLength >= 0 && static_cast<unsigned long long>(byteLength) > consumed) {
            skip(static_cast<unsigned long long>(byteLength) - consumed);
        } else if (dropped && (byteLength < 0 || static_cast<unsigned long long>(byteLength) < consumed)) {
            // The rest of the table cannot be found again: the stream ends here.
            kySerializeBinaryReadFailed(adapter, 4);
        }
    }

    // Has to wait until here, because a node may name children that come later in the node table.
    linkNodes();
    if (!(m_flags & FLAGPFB_NO_PROGRESS))
        kyProgress::progress(100, m_progressText.getString());
    // Holds its own reference, which keeps the root alive while the tables are emptied below. A
    // missing or dropped node 0 gives a null result even if other nodes were read.
    kyRefPointer<kyNode> root = pfbEntry(m_nodes, 0);
    if (!root)
        return nullptr;
    if (!(m_flags & FLAGPFB_NO_DB_INFO))
        kySetNodeDbInfo(root.get(), kyString("DbI-Type"), kyDynamicType(kyString("pfb")));
    // Must come before the handover. If the node table still held its reference, the clean-up at
    // scope exit would release it after unrefNoDelete and destroy the node being returned.
    clearTables();
    kyNode* result = root.get();
    // The extra reference carries the node over the release of root, and unrefNoDelete then takes
    // it back without destroying the node. The caller gets a node on which this method holds no
    // reference.
    result->ref();
    root = nullptr;
    result->unrefNoDelete();
    return result;
}

// Used before the load, before the root is handed over and by the exit guard. Emptying tables that
// are already empty does no harm, so the repeated calls need no flag.
void kyDbManager_pfb::clearTables()
{
    pfbEmpty(m_vertexLists);
    pfbEmpty(m_normalLists);
    pfbEmpty(m_colorLists);
    pfbEmpty(m_indexLists);
    pfbEmpty(m_texCoordLists);
    pfbEmpty(m_lengthLists);
    pfbEmpty(m_materials);
    pfbEmpty(m_texEnvs);
    pfbEmpty(m_textures);
    pfbEmpty(m_geometries);
    pfbEmpty(m_nodes);
    pfbEmpty(m_states);
    pfbEmpty(m_images);
    pfbEmpty(m_childLists);
}

// --- Lists and images ---------------------------------------------------------------------

namespace {

// Decodes n elements of N floats each; element k starts at word k * N. With axis set, a triple
// goes through pfbAxis, so (1, 2, 3) becomes (1, 3, -2).
template <class T, unsigned int N>
void pfbDecodeList(kyArray<T>& list, const unsigned char* bytes, unsigned int n, bool bigEndian, bool axis)
{
    list.setSizeUninitialised(n);
    for (unsigned int k = 0; k < n; ++k) {
        float v[N];
        for (unsigned int c = 0; c < N; ++c)
            v[c] = kyPfbRecord::floatWord(bytes, k * N + c, bigEndian);
        T& out = list[k];
        // The branch is chosen at compile time because T has a constructor for only its own number
        // of components; an ordinary if would have to compile all three for each T.
        if constexpr (N == 2) {
            out = T(v[0], v[1]);
        } else if constexpr (N == 3) {
            out = axis ? pfbAxis(v[0], v[1], v[2]) : T(v[0], v[1], v[2]);
        } else {
            out = T(v[0], v[1], v[2], v[3]);
        }
    }
}

} // namespace

// Reads one list of type 4 to 9: an element count, two words that are passed over, then the packed
// elements. The type must lie in that range, as it indexes the size table without a check.
unsigned int kyDbManager_pfb::readList(unsigned int type, unsigned int index)
{
    // Bytes per element for lengths, vertices, colours, normals, texture coordinates and indices,
    // in the order of types 4 to 9.
    static const unsigned int sizes[6] = {4, 12, 16, 12, 8, 2};
    const unsigned int elementSize = sizes[type - 4];
    const int n = readI32();
    readU32();
    readU32();
    if (n < 0)
        throw PfbInvalidRecord{"a negative element count"};
    // Multiplied in 64 bits, so a large count cannot wrap to a small size and pass the check
    // below.
    const unsigned long long bytes = static_cast<unsigned long long>(n) * elementSize;
    requireBytes(bytes, "more elements than the file holds");
    std::vector<unsigned char> data(bytes);
    readBytes(data.data(), static_cast<unsigned int>(bytes));
    const unsigned int count = static_cast<unsigned int>(n);
    switch (type) {
    case 4: {
        kyArray<unsigned int>& list = pfbSlot(m_lengthLists, index);
        list.setSizeUninitialised(count);
        for (unsigned int k = 0; k < count; ++k)
            list[k] = kyPfbRecord::word(data.data(), k, m_bigEndian);
        break;
    }
    // Vertices and normals change axes together; converting only one of them would leave the
    // lighting out of step with the shape.
    case 5: pfbDecodeList<kyVec3, 3>(pfbSlot(m_vertexLists, index), data.data(), count, m_bigEndian, true); break;
    case 6: pfbDecodeList<kyVec4, 4>(pfbSlot(m_colorLists, index), data.data(), count, m_bigEndian, false); break;
    case 7: pfbDecodeList<kyVec3, 3>(pfbSlot(m_normalLists, index), data.data(), count, m_bigEndian, true); break;
    case 8: pfbDecodeList<kyVec2, 2>(pfbSlot(m_texCoordLists, index), data.data(), count, m_bigEndian, false); break;
    default: {
        kyArray<unsigned short>& list = pfbSlot(m_indexLists, index);
        list.setSizeUninitialised(count);
        for (unsigned int k = 0; k < count; ++k) {
            const unsigned char* p = data.data() + 2 * k;
            // Indices are 16 bits wide and so are put together here, not by the 32-bit word
            // helper. The bytes 01 02 give 258 in a big-endian file and 513 in a little-endian
            // one.
            list[k] = m_bigEndian ? static_cast<unsigned short>((p[0] << 8) | p[1])
                                  : static_cast<unsigned short>((p[1] << 8) | p[0]);
        }
        break;
    }
    }
    return 12 + static_cast<unsigned int>(bytes);
}

// Keeps the raw bytes only: a byte count, 16 bytes that are passed over, then the data. Width,
// height and format come from the texture record that names this image, so the size is verified in
// readTexture.
unsigned int kyDbManager_pfb::readImage(unsigned int index)
{
    const unsigned int n = readU32();
    skip(16);
    requireBytes(n, "more image bytes than the file holds");
    kyRefPointer<kyRefData<kyArray<unsigned char>>> bytes(new kyRefData<kyArray<unsigned char>>());
    bytes->setSizeUninitialised(n);
    // An empty array has no element 0 whose address could be taken.
    if (n > 0)
        readBytes(&(*bytes)[0], n);
    pfbSlot(m_images, index) = bytes;
    return 20 + n;
}

// --- Materials, texture environments, textures --------------------------------------------

unsigned int kyDbManager_pfb::readMaterial(unsigned int index)
{
    kyPfbMaterial record(m_bigEndian);
    record.read(m_adapter);
    // The record read straight from the adapter, so its size is added here; otherwise the table
    // walk would think fewer bytes were consumed and skip into the next table.
    m_read += record.getDataSize();
    kyMaterial* material = new kyMaterial(pfbIndexName("PfbMaterial ", index));
    kyRefPointer<kyMaterial> hold(material);
    material->setShininess(record.shininess);
    // One alpha serves ambient, diffuse and specular, while emission gets a fixed 1.0.
    const float a = record.alpha;
    material->setAmbient(record.ambient[0], record.ambient[1], record.ambient[2], a);
    material->setDiffuse(record.diffuse[0], record.diffuse[1], record.diffuse[2], a);
    material->setSpecular(record.specular[0], record.specular[1], record.specular[2], a);
    material->setEmission(kyRGBA(record.emission[0], record.emission[1], record.emission[2], 1.0f));
    // Modes 1 and 7 pass 0 as the first argument, modes 2 to 6 pass 1 with a mode each, and any
    // other number leaves the setting of the new material alone.
    switch (record.colorMode) {
    case 1: case 7: material->useColorAsMaterial(0, static_cast<kyColorMaterialMode>(0x1602)); break;
    case 2: material->useColorAsMaterial(1, static_cast<kyColorMaterialMode>(0x1602)); break;
    case 3: material->useColorAsMaterial(1, static_cast<kyColorMaterialMode>(0x1200)); break;
    case 4: material->useColorAsMaterial(1, static_cast<kyColorMaterialMode>(0x1201)); break;
    case 5: material->useColorAsMaterial(1, static_cast<kyColorMaterialMode>(0x1202)); break;
    case 6: material->useColorAsMaterial(1, static_cast<kyColorMaterialMode>(0x1600)); break;
    default: break;
    }
    pfbSlot(m_materials, index) = hold;
    return record.getDataSize();
}

// Reads a fixed record of 28 bytes: the mode, a word that is passed over, four colour floats and
// another such word. A mode outside 1 to 3 keeps what the kyTexEnv constructor chose.
unsigned int kyDbManager_pfb::readTexEnv(unsigned int index)
{
    kyRefPointer<kyTexEnv> env(new kyTexEnv());
    const int mode = readI32();
    if (mode == 1)
        env->setMode(0x2100);
    else if (mode == 2)
        env->setMode(0x0BE2);
    else if (mode == 3)
        env->setMode(0x2101);
    readU32();
    float colour[4];
    for (float& c : colour)
        c = readF32();
    env->setBlendColor(colour[0], colour[1], colour[2], colour[3]);
    readU32();
    pfbSlot(m_texEnvs, index) = env;
    return 28;
}

unsigned int kyDbManager_pfb::readTexture(unsigned int index)
{
    const unsigned long long start = m_read;
    // Default for a record without a name; readName overwrites it only when a name is stored.
    kyString name = pfbIndexName("PfbTexture", index);
    readName(readI32(), name);
    kyPfbTexture record(m_fileVersion, m_bigEndian);
    record.read(m_adapter);
    m_read += record.getDataSize();

    kyRefPointer<kyImage> image;
    // An embedded image is tried first. If it is missing, has an unsupported component count or
    // its size does not match, image stays null and the name is tried as a file below.
    if (record.internalImage != -1) {
        static const int types[5] = {-1, 2, 4, 0, 1};
        // The component count 1 to 4 selects the image type through the table; other counts give
        // -1 and fail the test below.
        const int type = record.components >= 1 && record.components <= 4 ? types[record.components] : -1;
        const kyRefData<kyArray<unsigned char>>* bytes = pfbEntry(m_images, record.internalImage).get();
        if (type >= 0 && bytes && record.width > 0 && record.height > 0) {
            kyRefPointer<kyImage> internal(kyImage::createImage(static_cast<kyImageType>(type)));
            // The size is compared before any pixel storage is made for it:
            // the unpadded size first, so that the padded one cannot overflow.
            const unsigned long long unpadded = static_cast<unsigned long long>(record.width) *
                                                static_cast<unsigned long long>(record.height) *
                                                static_cast<unsigned long long>(record.components);
            if (internal && unpadded <= bytes->getSize()) {
                const unsigned int width = static_cast<unsigned int>(record.width);
                const unsigned int height = static_cast<unsigned int>(record.height);
                // An exact match is required, including any padding the image class adds, because
                // setArray takes the stored bytes as they are. A 64 by 64 image with 3 components
                // needs at least 12288 bytes to get this far.
                if (internal->getArraySize(width, height, 1) == bytes->getSize()) {
                    internal->setSize(width, height, 1);
                    internal->setArray(bytes->getSize() ? &bytes->get(0) : nullptr, bytes->getSize());
                    image = internal;
                }
            }
        }
        if (!image)
            kyMessage::message(KY_MESSAGE_WARNING, "Unknown format of internal image '%s'.", name);
    }
    if (!image) {
        // Beside the pfb file when relative; never a raw memory address.
        image = kyDbModelFiles::loadImage(m_adapter, name, m_flags & ~FLAGPFB_LUMINANCE);
        if (!image) {
            kyMessage::message(KY_MESSAGE_WARNING, "Can not load texture image '%s'.", name);
            // The slot is still written, so later textures keep their own numbers and a state
            // naming this one gets null. The whole record has been consumed by now, and the next
            // one starts in the right place.
            pfbSlot(m_textures, index) = nullptr;
            return static_cast<unsigned int>(m_read - start);
        }
    } else {
        image = kyDbModelFiles::convertImage(image.get(), m_flags & ~FLAGPFB_LUMINANCE);
    }

    kyRefPointer<kyTexture> texture(new kyTexture());
    if (m_flags & FLAGPFB_COMPRESS)
        texture->compressImageOnGPU(true);
    if (m_flags & FLAGPFB_DISPOSE)
        texture->disposeImage(true);
    texture->setImage(image.get(), false);
    // Entry 1 is the S direction and entry 2 the T direction; entry 0 is not consulted. Values
    // other than 1 to 3 leave the wrap mode of the new texture as it is.
    for (unsigned int k = 1; k < 3; ++k) {
        kyTextureWrapMode wrap;
        if (record.wrap[k] == 1)
            wrap = static_cast<kyTextureWrapMode>(0x2901);
        else if (record.wrap[k] == 2 || record.wrap[k] == 3)
            wrap = static_cast<kyTextureWrapMode>(0x812F);
        else
            continue;
        if (k == 1)
            texture->setWrapS(wrap);
        else
            texture->setWrapT(wrap);
    }
    texture->setMinFilter(static_cast<kyTextureMinFilter>(0x2601));
    texture->setMagFilter(static_cast<kyTextureMagFilter>(0x2601));
    // Mipmaps are used when the record lists more than one level or the caller asks for them. The
    // minification filter set just above is then replaced.
    if (record.levels > 1 || (m_flags & FLAGPFB_MIPMAPS)) {
        texture->useMipMaps(true);
        texture->setMinFilter(static_cast<kyTextureMinFilter>(0x2703));
    }
    pfbSlot(m_textures, index) = texture;
    return static_cast<unsigned int>(m_read - start);
}

// --- Geometry states ----------------------------------------------------------------------

unsigned int kyDbManager_pfb::readGeoState(unsigned int index)
{
    const int w = readI32();
    if (w < 1)
        throw PfbInvalidRecord{"a word count below 1"};
    const unsigned long long listBytes = 4ull * static_cast<unsigned int>(w) - 4;
    // The 4 added here cover the closing word, so the later reads of this record stay within the
    // stream.
    requireBytes(listBytes + 4, "more words than the file holds");
    kyRefPointer<kyState> state((m_flags & FLAGPFB_PHONG) ? kyGetBuiltInState_Phong() : new kyState());
    pfbSlot(m_states, index) = state;

    unsigned long long left = listBytes;
    // From file version 19 on, several attributes carry four values where older files have one,
    // and attribute 27 carries 64 where they have 16. A wrong width would make the following
    // values be read as identifiers.
    const bool wide = m_fileVersion >= 19;
    // Function and reference arrive as separate attributes in either order, but setAlphaFunc takes
    // both. The last value of each is kept so that setting one does not undo the other.
    kyAlphaFuncFactor alphaFunction = 0x207;
    float alphaReference = 0.0f;
    // Values of an attribute that would run past the list end it.
    auto fits = [&left](unsigned long long words) { return left >= 4 * words; };
    // Does not check the remaining length itself; a caller has to ask fits first, or left would
    // wrap below zero.
    auto word = [this, &left]() {
        left -= 4;
        return readI32();
    };
    auto drop = [this, &left](unsigned long long words) {
        skip(4 * words);
        left -= 4 * words;
    };
    // A break inside the switch leaves only the switch, so this flag is what ends the loop when an
    // attribute does not fit.
    bool open = true;
    while (open && left >= 4) {
        const int id = word();
        int v = 0;
        switch (id) {
        case 1: case 4: case 8: case 15: case 16:
            if (!fits(1)) {
                open = false;
                break;
            }
            v = word();
            // Value 1 changes nothing and 3 selects only an action stage. Other values turn
            // blending on, and 4 adds an action stage to it.
            if (id == 1) {
                if (v == 3) {
                    state->setMode(KY_STATE_ACTION_STAGE, KY_STATE_ON);
                    state->setActionStage(12);
                } else if (v != 1) {
                    state->setMode(KY_STATE_BLENDING, KY_STATE_ON);
                    state->setBlendFunction(0x302, 0x303);
                    if (v == 4) {
                        state->setMode(KY_STATE_ACTION_STAGE, KY_STATE_ON);
                        state->setActionStage(16);
                    }
                }
            } else if (id == 4) {
                // Value 1 switches the test off; 2 to 9 map to 0x200 to 0x207, so 6 gives 0x204.
                // The reference seen so far, or 0, goes along with it.
                if (v == 1) {
                    state->setMode(KY_STATE_ALPHA_FUNC, KY_STATE_OFF);
                } else if (v >= 2 && v <= 9) {
                    alphaFunction = 0x200 + static_cast<unsigned int>(v - 2);
                    state->setAlphaFunc(alphaFunction, alphaReference);
                    state->setMode(KY_STATE_ALPHA_FUNC, KY_STATE_ON);
                }
            } else if (id == 8) {
                // Value 2 passes 0 for the front and 3 for the back, value 3 the reverse, and
                // value 4 passes 3 for both.
                if (v >= 2 && v <= 4) {
                    state->setFrontPolygonMode(v == 2 ? 0 : 3);
                    state->setBackPolygonMode(v == 3 ? 0 : 3);
                    state->setMode(KY_STATE_POLYGON_MODE, KY_STATE_ON);
                }
            } else if (id == 15) {
                // A number without an entry passes null here, as do the texture and environment
                // lookups below.
                state->setMaterial(pfbEntry(m_materials, v).get());
                state->setMode(KY_STATE_MATERIAL, KY_STATE_ON);
            } else {
                state->setBackMaterial(pfbEntry(m_materials, v).get());
                state->setMode(KY_STATE_MATERIAL, KY_STATE_ON);
            }
            break;
        case 2:
            if (fits(4))
                drop(4);
            else
                open = false;
            break;
        // These attributes are not applied, but their values must be consumed, or the next one
        // would be taken for an identifier.
        case 5: case 7: case 9: case 10: case 11: case 12: case 19: case 20: case 22: case 23: case 24:
            if (fits(1))
                drop(1);
            else
                open = false;
            break;
        case 6: case 13: case 25: case 26: case 28: case 29:
            if (fits(wide ? 4 : 1))
                drop(wide ? 4 : 1);
            else
                open = false;
            break;
        case 14:
            if (!fits(1)) {
                open = false;
                break;
            }
            // Done by hand because the value is read as a float and so does not pass through
            // word().
            left -= 4;
            alphaReference = std::clamp(readF32(), 0.0f, 1.0f);
            state->setAlphaFunc(alphaFunction, alphaReference);
            break;
        case 17: case 18:
            if (!fits(wide ? 4 : 1)) {
                open = false;
                break;
            }
            // Only the first value is used, for texture unit 0; the other three of the wide form
            // are passed over.
            v = word();
            if (wide)
                drop(3);
            if (id == 17) {
                state->setTexture(pfbEntry(m_textures, v).get(), 0);
                state->setMode(KY_STATE_TEXTURE, KY_STATE_ON);
            } else {
                state->setTexEnv(pfbEntry(m_texEnvs, v).get(), 0);
                state->setMode(KY_STATE_TEXENV, KY_STATE_ON);
            }
            break;
        case 21: {
            if (!fits(1)) {
                open = false;
                break;
            }
            // This attribute brings its own value count. A negative one is tested before the cast,
            // which would turn it into a huge number.
            const int n = word();
            if (n < 0 || !fits(static_cast<unsigned int>(n)))
                open = false;
            else
                drop(static_cast<unsigned int>(n));
            break;
        }
        case 27:
            if (fits(wide ? 64 : 16))
                drop(wide ? 64 : 16);
            else
                open = false;
            break;
        default:
            // 3 and unknown identifiers end the list.
            open = false;
            break;
        }
    }
    // Moves to the end of the attribute list however the loop ended. left starts as a multiple of
    // 4 and drops in whole words, so the division leaves no remainder.
    drop(left / 4);
    readU32();
    // Done after the whole list because blending and texture may be set in either order. The
    // texture can be null even with its mode on, when its image could not be loaded.
    if (state->getMode(KY_STATE_BLENDING) == KY_STATE_ON && state->getMode(KY_STATE_TEXTURE) == KY_STATE_ON) {
        kyTexture* texture = state->getTexture(0);
        if (texture && texture->getImage())
            state->setBestAlphaTextureSettings(texture->getImage(), m_flags);
    }
    return 4 * static_cast<unsigned int>(w) + 4;
}

// --- Geometry sets ------------------------------------------------------------------------

unsigned int kyDbManager_pfb::readGeoSet(unsigned int index)
{
    kyPfbGeoSet record(m_fileVersion, m_bigEndian);
    record.read(m_adapter);
    m_read += record.getDataSize();

    for (const kyPfbGeoSet::AttributeRefs& refs : record.attributes) {
        if (refs.binding < 0 || refs.binding > 3)
            throw PfbInvalidRecord{"a binding outside 0 to 3"};
        if (refs.indexList != -1 && refs.list == -1)
            throw PfbInvalidRecord{"an index list without a list"};
    }

    kyRefPointer<kyGeometry> geometry(
        new kyGeometry(pfbIndexName("PfbGeoSet ", index)));

    int fileType = record.primitiveType;
    // Changed before the type is mapped and before the test for flat types below, so both see the
    // plain type.
    if (m_flags & FLAGPFB_UNFLAT) {
        if (fileType == 6)
            fileType = 5;
        else if (fileType == 8)
            fileType = 1;
        else if (fileType == 11)
            fileType = 10;
    }
    const int primType = pfbPrimType(fileType);
    if (primType >= 0)
        geometry->setGeoPrimType(static_cast<kyGeoPrimType>(primType));

    unsigned long long lengthSum = 0;
    // Copies the primitive lengths and adds them up in 64 bits, so many large values cannot wrap
    // to a sum that passes the check further down.
    if (record.lengthList != -1) {
        const kyArray<unsigned int>& lengths = pfbEntry(m_lengthLists, record.lengthList);
        kyArray<unsigned int>& out = geometry->getPrimLengthArray(true);
        out = lengths;
        for (unsigned int p = 0; p < lengths.getSize(); ++p)
            lengthSum += lengths.get(p);
    }

    bool indexed = false;
    const kyPfbGeoSet::AttributeRefs& coords = record.attributes[kyPfbGeoSet::COORDINATES];
    kyArray<kyVec3>& coordinates = geometry->getCoordinateArray(true);
    if (coords.list != -1)
        indexed = pfbFill(coordinates, pfbEntry(m_vertexLists, coords.list), coords.indexList, m_indexLists);
    // Lengths never ask for more vertices than the record holds.
    if (lengthSum > coordinates.getSize())
        throw PfbInvalidRecord{"primitive lengths past the vertices"};
    // The lengths decide when they are present: 4 and 3 over ten coordinates use 7 vertices and
    // the last three are cut. Without lengths, or when they sum to 0, all coordinates count.
    const unsigned int vertexCount = lengthSum != 0 ? static_cast<unsigned int>(lengthSum) : coordinates.getSize();
    if (lengthSum != 0)
        pfbResize(coordinates, vertexCount);

    const kyPfbGeoSet::AttributeRefs& colorRefs = record.attributes[kyPfbGeoSet::COLORS];
    // The binding is set even when no list is named. With a per-vertex binding, the resize further
    // down then supplies zeroed values.
    geometry->setColorBind(pfbBinding(colorRefs.binding));
    if (colorRefs.list != -1)
        indexed = pfbFill(geometry->getColorArray(true), pfbEntry(m_colorLists, colorRefs.list), colorRefs.indexList,
                          m_indexLists);
    const kyPfbGeoSet::AttributeRefs& normalRefs = record.attributes[kyPfbGeoSet::NORMALS];
    geometry->setNormalBind(pfbBinding(normalRefs.binding));
    if (normalRefs.list != -1)
        indexed = pfbFill(geometry->getNormalArray(true), pfbEntry(m_normalLists, normalRefs.list),
                          normalRefs.indexList, m_indexLists);
    const kyPfbGeoSet::AttributeRefs& texRefs = record.attributes[kyPfbGeoSet::TEXCOORDS];
    geometry->setTexBind(pfbBinding(texRefs.binding), 0);
    if (texRefs.list != -1)
        indexed = pfbFill(geometry->getTexCoordinateArray(0, true), pfbEntry(m_texCoordLists, texRefs.list),
                          texRefs.indexList, m_indexLists);

    // Flat primitives: one normal or colour per triangle (per segment for
    // line strips), repeated here for every vertex.
    if (fileType == 6 || fileType == 8 || fileType == 11) {
        // The number of vertices that complete the first segment or triangle. They share its
        // value, and each vertex after them brings the next one.
        const unsigned int lead = fileType == 6 ? 2 : 3;
        // A copy, so the single length put in for a set without lengths is used for the expansion
        // only and is not stored in the geometry.
        kyArray<unsigned int> lengths = geometry->getPrimLengthArray();
        if (lengths.getSize() == 0) {
            lengths.setSize(1);
            lengths[0] = coordinates.getSize();
        }
        // pfbExpandFlat relies on this minimum. A flat set with neither lengths nor coordinates
        // gets a length of 0 and is rejected here as well.
        for (unsigned int p = 0; p < lengths.getSize(); ++p)
            if (lengths.get(p) < lead)
                throw PfbInvalidRecord{"a flat primitive too short"};
        if (geometry->getNormalBind() == KY_BIND_PER_VERTEX)
            pfbExpandFlat(geometry->getNormalArray(true), lengths, lead);
        if (geometry->getColorBind() == KY_BIND_PER_VERTEX)
            pfbExpandFlat(geometry->getColorArray(true), lengths, lead);
    }
    // After any expansion, per-vertex arrays are brought to the length of the coordinates, so a
    // short list in the file cannot leave vertices without a value. Other bindings keep their own
    // lengths.
    if (geometry->getColorBind() == KY_BIND_PER_VERTEX)
        pfbResize(geometry->getColorArray(true), vertexCount);
    if (geometry->getNormalBind() == KY_BIND_PER_VERTEX)
        pfbResize(geometry->getNormalArray(true), vertexCount);
    if (geometry->getTexBind(0) == KY_BIND_PER_VERTEX)
        pfbResize(geometry->getTexCoordinateArray(0, true), vertexCount);

    // A stored width or point size of 0 means that the geometry keeps its own default.
    if (record.lineWidth != 0.0f)
        geometry->setLineWidth(record.lineWidth);
    if (record.pointSize != 0.0f)
        geometry->setPointSize(record.pointSize);
    kyGeometryOptimizer::optimize(geometry.get(), 0x104);
    if ((m_flags & FLAGPFB_INDEXED) || indexed)
        geometry->convertToIndexed();
    if (m_flags & FLAGPFB_DISPLAY_LISTS)
        geometry->useDisplayList(true);
    if (m_flags & FLAGPFB_BUFFER_OBJECTS)
        geometry->setBind(true, (m_flags & FLAGPFB_BUFFER_STATIC_RELEASE) ? KY_VBO_STATIC_RELEASE : KY_VBO_STATIC);
    // The state table must already have been read; a state number without an entry passes null.
    if (record.state != -1)
        geometry->setState(pfbEntry(m_states, record.state).get());
    else if (record.globalState != -1)
        kyMessage::message(KY_MESSAGE_WARNING, "Global GeoSet table not handled in file %s", m_adapter->getName());
    pfbSlot(m_geometries, index) = geometry;
    return record.getDataSize();
}

// --- Nodes --------------------------------------------------------------------------------

namespace {

/// The fixed part of a node record after its type word: reads refuse to run
/// past its end, which drops the node.
struct PfbNodeFields {
    long long left;
    bool overrun = false;
    // Claims words before they are read. On failure left is not reduced: with 8 bytes left,
    // take(3) fails and the 8 bytes are skipped later, which keeps the stream aligned. overrun
    // then makes all further claims fail too. Negative counts from the file are refused in the
    // same way.
    bool take(long long words)
    {
        if (overrun || words < 0 || left < 4 * words) {
            overrun = true;
            return false;
        }
        left -= 4 * words;
        return true;
    }
};

} // namespace

// Reads a word count, a type word, the fixed part, the name and an optional extra block. The
// fields depend on the type, but the end of the fixed part is known from the count, so unsupported
// nodes are passed over too.
unsigned int kyDbManager_pfb::readNode(unsigned int index)
{
    const unsigned long long start = m_read;
    const int w = readI32();
    const unsigned int typeWord = readU32();
    if (w < 1)
        throw PfbInvalidRecord{"a word count below 1"};
    requireBytes(4ull * static_cast<unsigned int>(w) - 4, "more words than the file holds");
    // One bit of the type word announces an extra block after the name, and the low 24 bits are
    // the type: 0x0100000B is type 11 with such a block.
    const bool extra = (typeWord & 0x01000000u) != 0;
    const unsigned int type = typeWord & 0x00FFFFFFu;
    // The word count includes the type word, which has been read, hence the 4 bytes less.
    PfbNodeFields fields{4ll * w - 4};

    kyRefPointer<kyNode> node;
    const char* defaultName = "";
    int count = 0;
    std::vector<kyBillboard*> billboards;
    switch (type) {
    case 2:
        node = new kyGroup();
        defaultName = "Pfb Geode";
        if (fields.take(1))
            count = readI32();
        break;
    case 3: {
        kyGroup* group = new kyGroup();
        node = group;
        defaultName = "Pfb Billboard";
        if (!fields.take(1))
            break;
        count = readI32();
        // Here -2 stands for a record with one word in place of the positions, and no billboards
        // are made. Other negative counts fail in take.
        if (count == -2) {
            if (fields.take(1))
                readU32();
        } else if (fields.take(3ll * count)) {
            // Creates one billboard per position in order; the geometry numbers read after the
            // switch are matched to them by position.
            for (int k = 0; k < count; ++k) {
                const float x = readF32(), y = readF32(), z = readF32();
                kyBillboard* billboard = new kyBillboard();
                billboard->setTranslation(pfbAxis(x, y, z));
                group->addNode(billboard, -1);
                billboards.push_back(billboard);
            }
        }
        if (!fields.take(4))
            break;
        const int mode = readI32();
        const float x = readF32(), y = readF32(), z = readF32();
        // Axis and mode are stored once per record and apply to all of its billboards, so this has
        // to follow their creation.
        for (kyBillboard* billboard : billboards) {
            billboard->setAxis(pfbAxis(x, y, z));
            if (mode == 0)
                billboard->setType(KY_BILLBOARD_AXIS);
            else if (mode == 1)
                billboard->setType(KY_BILLBOARD_POINT);
        }
        break;
    }
    case 5:
        node = new kyGroup();
        defaultName = "Pfb Group";
        break;
    case 6: case 7: {
        kyTransform* transform = new kyTransform();
        node = transform;
        defaultName = "Pfb Transform";
        // Type 7 has one word more than type 6 in front of the matrix.
        if (type == 7 && fields.take(1))
            readU32();
        if (!fields.take(16))
            break;
        kySerializeMatrix4_Pfb record(m_bigEndian);
        record.read(m_adapter);
        m_read += record.getDataSize();
        const float* m = record.m;
        // Rows and columns 1 and 2 swap; an element changes sign when
        // exactly one of its new row and column is 2.
        const float e[16] = {m[0],  m[2],  -m[1], m[3],  m[8],  m[10], -m[9],  m[11],
                             -m[4], -m[6], m[5],  -m[7], m[12], m[14], -m[13], m[15]};
        kyMatrix4 matrix;
        std::memcpy(matrix.m, e, sizeof(e));
        transform->setTransform(matrix);
        break;
    }
    case 9:
        node = new kyGroup();
        defaultName = "Pfb Scene";
        if (fields.take(2))
            skip(8);
        break;
    case 10: {
        kySwitch* group = new kySwitch();
        node = group;
        defaultName = "Pfb Switch";
        if (fields.take(1))
            group->setSwitchVal(readU32());
        // This word exists only from file version 11 on. Reading it in an older file would take
        // the child count for it.
        if (m_fileVersion >= 11 && fields.take(1))
            readU32();
        break;
    }
    case 11: {
        kyLod* lod = new kyLod();
        node = lod;
        defaultName = "Pfb LOD";
        if (!fields.take(1))
            break;
        const int n = readI32();
        // n + 1 ranges, n + 1 fades, three centre values and two words that are passed over: 11
        // words for n = 2. Claiming them first also bounds the size of the vectors below by the
        // record's real length.
        if (n < 0 || !fields.take(2ll * n + 2 + 3 + 2))
            break;
        std::vector<float> ranges(static_cast<size_t>(n) + 1), fades(static_cast<size_t>(n) + 1);
        for (float& r : ranges)
            r = readF32();
        for (float& t : fades)
            t = readF32();
        // Neighbouring children share a limit: ranges 0, 50, 200 show child 0 from 0 to 50 and
        // child 1 from 50 to 200.
        for (int j = 0; j < n; ++j)
            lod->setLOD(static_cast<unsigned int>(j), 1, ranges[j], ranges[j + 1], 0.0f, 0.0f);
        // Fade j belongs to child j - 1, so the first one is not used. A value of exactly 1.0
        // leaves the child's fade distance untouched.
        for (int j = 1; j <= n; ++j)
            if (fades[j] != 1.0f)
                lod->setFadeDistance(static_cast<unsigned int>(j - 1), fades[j], fades[j]);
        const float x = readF32(), y = readF32(), z = readF32();
        lod->setCenter(pfbAxis(x, y, z));
        skip(8);
        break;
    }
    case 12: {
        kyFrame* frame = new kyFrame();
        node = frame;
        defaultName = "Pfb Sequence";
        if (!fields.take(1))
            break;
        const int n = readI32();
        // n durations, three words that are passed over, the speed factor and two more such words.
        // The claim precedes setNumberOfFrames, so a false n cannot size the frame table.
        if (n < 0 || !fields.take(static_cast<long long>(n) + 3 + 1 + 2))
            break;
        frame->setNumberOfFrames(static_cast<unsigned int>(n));
        for (int j = 0; j < n; ++j)
            frame->setFrameDuration(static_cast<unsigned int>(j), readF32() * 10.0f);
        skip(12);
        frame->setSpeedFactor(readF32());
        skip(8);
        frame->startFrameCounter(0.0);
        frame->setSelectChildPerFrame(true);
        break;
    }
    case 13:
        node = new kyLayer();
        defaultName = "Pfb Layer";
        if (fields.take(3))
            skip(12);
        break;
    default:
        // No node is made for these types, and the slot further down is stored as null. Types of
        // 16 and more have no name and get no message.
        if (type < 16)
            kyMessage::message(KY_MESSAGE_DEBUG, "Pf node type '%s' not implemented yet", nodeTypeName(type));
        break;
    }

    kyArray<unsigned int> children;
    if (node && node->isOfType(kyGroup::getClassType())) {
        kyGroup* group = static_cast<kyGroup*>(node.get());
        // Geometries can be attached at once because their table is complete by now, while child
        // nodes may still be unread and are only noted.
        if (type == 2 || type == 3) {
            // Geometry-set indices in the place of the child list.
            if (count > 0 && fields.take(count)) {
                for (int k = 0; k < count; ++k) {
                    kyGeometry* geometry = pfbEntry(m_geometries, readI32()).get();
                    if (!geometry)
                        continue;
                    if (type == 2)
                        group->addNode(geometry, -1);
                    else if (static_cast<size_t>(k) < billboards.size())
                        billboards[static_cast<size_t>(k)]->addNode(geometry, -1);
                }
            } else if (count < -2 || (count == -1) || (count == -2 && type == 2)) {
                fields.overrun = true;
            }
        } else if (fields.take(1)) {
            const int c = readI32();
            if (c > 0 && fields.take(c)) {
                children.setSizeUninitialised(static_cast<unsigned int>(c));
                for (int k = 0; k < c; ++k)
                    children[static_cast<unsigned int>(k)] = readU32();
            } else if (c < 0) {
                fields.overrun = true;
            }
        }
    }
    // Brings the stream to the name whatever was read of the fixed part, including for types
    // without a node and for overrun fields.
    if (fields.left > 0)
        skip(static_cast<unsigned long long>(fields.left));

    kyString name(defaultName);
    readName(readI32(), name);
    if (extra) {
        const int m = readI32();
        if (m < 0)
            throw PfbInvalidRecord{"a negative word count"};
        requireBytes(4ull * static_cast<unsigned int>(m), "more words than the file holds");
        skip(4ull * static_cast<unsigned int>(m));
    }
    // Checked only after the whole record has been consumed. The next node can thus be read as
    // usual, unlike with PfbInvalidRecord, which gives up the rest of the table.
    if (fields.overrun && node) {
        kyMessage::message(KY_MESSAGE_WARNING, "Invalid %s record %d in Pfb file %s: %s", tableName(12),
                           static_cast<int>(index), m_adapter->getName(), "fields past its word count");
        node = nullptr;
    }
    if (node)
        node->setName(name);
    // Written even when the node is null, since children and the root are found by number. The
    // child list goes to the same index, and linkNodes pairs the two.
    pfbSlot(m_nodes, index) = node;
    kyArray<unsigned int>& list = pfbSlot(m_childLists, index);
    if (node)
        list.swap(children);
    else
        list.setSize(0);
    return static_cast<unsigned int>(m_read - start);
}

// Uses its own stack in place of recursion, so a long chain of nodes in the file cannot exhaust
// the call stack.
void kyDbManager_pfb::linkNodes()
{
    // Children are added in table order during a depth-first walk of the
    // child lists. A link that would make a node its own ancestor is refused
    // (a cycle makes traversals endless), and so is one that would nest the
    // scene deeper than PFB_MAX_DEPTH levels (walks of the scene recurse).
    const unsigned int n = m_nodes.getSize();
    std::vector<unsigned char> mark(n, 0);   // 0 new, 1 on the walk, 2 done
    std::vector<unsigned int> height(n, 0); // levels below a done node
    struct Frame {
        unsigned int node;
        unsigned int next;
        unsigned int height;
    };
    std::vector<Frame> walk;
    // Starts from each node not yet visited, so nodes that node 0 does not reach are linked too. A
    // node finished here can still be attached to a parent visited later.
    for (unsigned int first = 0; first < n; ++first) {
        if (mark[first])
            continue;
        mark[first] = 1;
        walk.push_back({first, 0, 0});
        while (!walk.empty()) {
            Frame& top = walk.back();
            kyNode* parent = m_nodes.get(top.node).get();
            const kyArray<unsigned int>* list =
                top.node < m_childLists.getSize() ? &m_childLists.get(top.node) : nullptr;
            // Ends a node that has no children left, is null or cannot hold children. Its height
            // is final at this point and is passed up to the parent on the stack.
            if (!parent || !parent->isOfType(kyGroup::getClassType()) || !list || top.next >= list->getSize()) {
                // Copied because pop_back destroys the frame that top refers to.
                const Frame done = top;
                mark[done.node] = 2;
                height[done.node] = done.height;
                walk.pop_back();
                if (!walk.empty())
                    walk.back().height = std::max(walk.back().height, done.height + 1);
                continue;
            }
            // Advances before any of the refusals below, so a refused or missing child is passed
            // over and not tried again.
            const unsigned int child = list->get(top.next++);
            kyNode* childNode = child < n ? m_nodes.get(child).get() : nullptr;
            if (!childNode)
                continue;
            // A mark of 1 means the child is still on the stack, so it is the parent itself or one
            // of its ancestors.
            if (mark[child] == 1) {
                kyMessage::message(KY_MESSAGE_WARNING, "Node %d of Pfb file %s would be its own ancestor",
                                   static_cast<int>(child), m_adapter->getName());
                continue;
            }
            // The stack size is the level the child would get, and a finished child brings its own
            // subtree along: three nodes on the stack and a child of height 2 reach level 5.
            // Unvisited children are checked as their own links are made.
            const size_t depth = walk.size() + (mark[child] == 2 ? height[child] : 0);
            if (depth > PFB_MAX_DEPTH) {
                kyMessage::message(KY_MESSAGE_WARNING, "Node %d of Pfb file %s would nest deeper than %d levels",
                                   static_cast<int>(child), m_adapter->getName(), static_cast<int>(PFB_MAX_DEPTH));
                continue;
            }
            static_cast<kyGroup*>(parent)->addNode(childNode, -1);
            // A finished child is attached to this parent as well but not walked again; doing so
            // would add its children a second time.
            if (mark[child] == 2) {
                top.height = std::max(top.height, height[child] + 1);
            } else {
                mark[child] = 1;
                // May move the stack's storage and invalidate top, so it has to remain the last
                // use of the frame in this round.
                walk.push_back({child, 0, 0});
            }
        }
    }
}
