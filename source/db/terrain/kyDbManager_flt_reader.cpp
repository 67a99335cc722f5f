/*
 * Turns an OpenFlight stream into a scene graph under one transform named after the adapter.
 * readDatabase takes the records in file order, picks a reader method by opcode, then skips what
 * that method left unread. New hierarchy nodes go under currentParent and become lastNode, which
 * later matrix, comment and long name records act on; push and pop records move currentParent down
 * and up. Pivot points and matrices change from Z up to Y up on the way. A list of open URLs, kept
 * per thread, stops chained files from loading each other without end.
 */
#include "kyDbManager_flt_reader.h"

#include "kyAttribute_LatPos.h"
#include "kyDbModelFiles.h"

#include "kyDbManager.h"
#include "kyDynamicType.h"
#include "kyDynamicTypeCustom.h"
#include "kyFrame.h"
#include "kyGeometry.h"
#include "kyGroup.h"
#include "kyLod.h"
#include "kyMatrix.h"
#include "kyMessage.h"
#include "kyNodeDbInfo.h"
#include "kySerializeAdapter.h"
#include "kySerializeBinary.h"
#include "kySwitch.h"
#include "kyTransform.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>

namespace {

// The load flag bits that the reader honours.
constexpr unsigned long long FLAGFLT_QUIET = 1ull << 0;
constexpr unsigned long long FLAGFLT_NO_PROGRESS = 1ull << 3;
constexpr unsigned long long FLAGFLT_START_FRAMES = 1ull << 11;
// Ends the loop after a header record, so a file that begins with its header yields a root with
// database info and no children.
constexpr unsigned long long FLAGFLT_HEADER_ONLY = 1ull << 31;
constexpr unsigned long long FLAGFLT_NO_NAMES = 1ull << 33;
constexpr unsigned long long FLAGFLT_NO_DB_INFO = 1ull << 40;

/// Push records nest at most this deep; a deeper file is refused, so that
/// no later walk of the tree can run out of stack.
constexpr size_t FLT_MAX_NESTING = 1000;

/// The URLs of the OpenFlight files being read on this thread, outermost
/// first: a chain to one of them would never end.
thread_local std::vector<std::string> fltOpenFiles;

// Keeps one URL on the list for as long as the object lives. It cannot be copied, because a second
// destructor would take an outer file's entry off the list.
class FltOpenFile
{
public:
    explicit FltOpenFile(const kyString& url) { fltOpenFiles.emplace_back(url.getString()); }
    ~FltOpenFile() { fltOpenFiles.pop_back(); }
    FltOpenFile(const FltOpenFile&) = delete;
    FltOpenFile& operator=(const FltOpenFile&) = delete;
};

/// Opcodes skipped without a message: records this reader does not use.
bool fltSilentOpcode(unsigned int opcode)
{
    // Affects the warning only: the record loop skips the payload of an unhandled opcode whether
    // or not it is listed here.
    switch (opcode) {
    case 55: case 60: case 61: case 62: case 74: case 76: case 78: case 79: case 80: case 81: case 82:
    case 83: case 94: case 100: case 102: case 105: case 108: case 109: case 111: case 114: case 124:
    case 128: case 129: case 130:
        return true;
    default:
        return false;
    }
}

struct FltVec {
    float x, y, z;
};

FltVec fltSub(const FltVec& a, const FltVec& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float fltDot(const FltVec& a, const FltVec& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
FltVec fltCross(const FltVec& a, const FltVec& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
FltVec fltNormalized(const FltVec& a)
{
    // A zero vector comes back as zero instead of being divided by its length, which would fill
    // the axes built from it with NaN.
    const float length = std::sqrt(fltDot(a, a));
    if (length == 0.0f)
        return {0, 0, 0};
    return {a.x / length, a.y / length, a.z / length};
}

/// True when text begins with a URL scheme ("name:") or with "/".
bool fltAbsoluteName(const std::string& text)
{
    if (!text.empty() && (text[0] == '/' || text[0] == '\\'))
        return true;
    // The part before the first colon must be non-empty and hold only letters, digits, '+', '-' or
    // '.'. So "file:a.flt" and "C:a.flt" count as absolute, while ":a.flt" and "my dir:a.flt" do
    // not. A leading backslash was already accepted above.
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    for (size_t i = 0; i < colon; ++i) {
        const char c = text[i];
        // The cast matters: std::isalnum is undefined for negative values, which a plain char can
        // hold for bytes above 127.
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return false;
    }
    return true;
}

} // namespace

// A null adapter is accepted and gives flags of 0; readDatabase then returns null. Without a
// caller's reference table the reader uses its own, so externalReferences is never null after
// construction.
kyDbManager_flt_reader::kyDbManager_flt_reader(kySerializeAdapter* adapterIn, FlightExternalReferences* references)
    : adapter(adapterIn), m_flags(adapterIn ? adapterIn->getAdapterFlags() : 0), stateCache(200),
      externalReferences(references ? references : &m_ownReferences)
{
}

kyDbManager_flt_reader::~kyDbManager_flt_reader()
{
    // The stack holds plain pointers with a reference taken by push, so they have to be given back
    // by hand, here while root still holds the tree.
    clearParentStack();
    faceStack.clear();
    lastNode = nullptr;
    currentParent = nullptr;
    root = nullptr;
}

// --- Values -------------------------------------------------------------------------------

namespace {

template <class T>
T fltValue(kySerializeAdapter* adapter)
{
    kySerializeBinary<T> field(T(), true);
    field.read(adapter);
    return field.m_value;
}

} // namespace

unsigned char kyDbManager_flt_reader::readU8() { return fltValue<unsigned char>(adapter); }
unsigned short kyDbManager_flt_reader::readU16() { return fltValue<unsigned short>(adapter); }
short kyDbManager_flt_reader::readI16() { return fltValue<short>(adapter); }
unsigned int kyDbManager_flt_reader::readU32() { return fltValue<unsigned int>(adapter); }
int kyDbManager_flt_reader::readI32() { return fltValue<int>(adapter); }
float kyDbManager_flt_reader::readFloat() { return fltValue<float>(adapter); }
double kyDbManager_flt_reader::readDouble() { return fltValue<double>(adapter); }

kyString kyDbManager_flt_reader::readText(unsigned int size)
{
    // Room for the text and its closing zero, rounded up to a multiple of 100: a size of 8 gives
    // 100 bytes, and a size of 100 gives 200. The buffer only grows here, so later calls reuse it.
    if (scratch.size() < size + 1)
        scratch.resize((size + 1 + 99) / 100 * 100);
    if (adapter->read(scratch.data(), size) != size)
        kySerializeBinaryReadFailed(adapter, size);
    // The returned string ends at the first zero byte, which drops the padding of fixed-width
    // fields. The raw bytes stay in scratch until the next read into it, and readComment relies on
    // that.
    scratch[size] = 0;
    return kyString(reinterpret_cast<const char*>(scratch.data()));
}

void kyDbManager_flt_reader::discard(unsigned long long n)
{
    // The scratch buffer grows to hold what one record can ask for (records
    // are at most 65535 bytes), then is reused.
    while (n > 0) {
        const unsigned int piece = static_cast<unsigned int>(std::min<unsigned long long>(n, 65536));
        if (scratch.size() < piece)
            scratch.resize((piece + 99) / 100 * 100);
        // A short read only lowers n and the loop goes on. A read of nothing ends it, so a last
        // record cut off by the end of the data cannot loop forever.
        const unsigned int got = adapter->read(scratch.data(), piece);
        if (got == 0)
            return;
        n -= got;
    }
}

void kyDbManager_flt_reader::reportProgress()
{
    if ((m_flags & FLAGFLT_NO_PROGRESS) || totalLength == 0)
        return;
    const unsigned long long left = adapter->length();
    // adapter->length() is used as the number of bytes still to come. With a total of 2000 and 500
    // left, done is 1500 and the percentage 75. The comparison keeps the unsigned subtraction from
    // wrapping.
    const unsigned long long done = left < totalLength ? totalLength - left : 0;
    const unsigned int percent = static_cast<unsigned int>((done * 100 / totalLength) & 0xFF);
    // Called once for each record, so a report goes out only when the whole percentage has
    // changed.
    if (percent == m_lastProgress)
        return;
    m_lastProgress = percent;
    kyProgress::progress(static_cast<unsigned char>(percent), m_progressText.getString());
}

// --- The record loop ----------------------------------------------------------------------

kyNode* kyDbManager_flt_reader::readDatabase()
{
    if (!adapter)
        return nullptr;
    // Tested before this file joins the list, so the size counts only the files further out that
    // are still being read.
    if (fltOpenFiles.size() > MAX_CHAIN_DEPTH)
        return nullptr;
    // Stays in scope until the function returns, so nested loads see this file as open and both
    // the normal and the faulty exit take it off again.
    FltOpenFile open(adapter->getURL());
    totalLength = adapter->length();
    status = 0;
    m_progressText = kyDbModelFiles::progressText("Loading OpenFlight DB '", adapter);

    root = new kyTransform(adapter->getName());
    // Starting with the root as both last node and parent lets the first records attach to it, and
    // a push straight after the header simply keeps it as the parent.
    lastNode = root.get();
    currentParent = root.get();

    bool reading = true;
    while (reading && adapter->hasData(1)) {
        reportProgress();
        const unsigned int opcode = readU16();
        const unsigned int length = readU16();
        // The stored length includes the 4 bytes of opcode and length. It is signed so that a
        // length of 2 gives -2 and is refused, instead of wrapping to a huge count.
        const long long payload = static_cast<long long>(length) - 4;
        bool faulty = payload < 0;
        if (!faulty) {
            const unsigned int before = adapter->length();
            switch (opcode) {
            case 1:
                readHeader();
                m_headerRead = true;
                // Only the loop condition changes: the rest of this record is still skipped and
                // the root goes through the normal finish below.
                if (m_flags & FLAGFLT_HEADER_ONLY)
                    reading = false;
                break;
            case 2: readGroup(); break;
            case 4: readObject(); break;
            case 10: case 21:
                if (parentStack.size() >= FLT_MAX_NESTING)
                    faulty = true;
                else
                    push();
                break;
            case 11: case 22: pop(); break;
            case 14: readDegreeOfFreedom(); break;
            case 19: ++subfaceLevel; break;
            case 20:
                // More pops than pushes leave the level at 0.
                if (subfaceLevel > 0)
                    --subfaceLevel;
                break;
            case 23: readContinuation(static_cast<unsigned int>(payload)); break;
            case 31:
                // False means that a chained database was attached in place of the rest of this
                // file.
                if (!readComment(static_cast<unsigned int>(payload)))
                    reading = false;
                break;
            case 33: readLongId(static_cast<unsigned int>(payload)); break;
            case 49: readMatrix(); break;
            case 73: readLevelOfDetail(); break;
            case 96: readSwitch(static_cast<unsigned int>(payload)); break;
            case 5: readFace(); break;
            case 32: readColorPalette(); break;
            case 52: readMultitexture(); break;
            case 53: readUVList(static_cast<unsigned int>(payload)); break;
            case 63: readExternalReference(); break;
            case 64: readTexturePalette(); break;
            case 66: readOldMaterialPalette(); break;
            case 67: readVertexPalette(); break;
            // Passes the whole record length, its 4 header bytes included, while the other methods
            // that take a size get the payload.
            case 68: case 69: case 70: case 71: readVertex(opcode, length); break;
            // Passes a count of whole 4-byte entries, not bytes; up to 3 odd bytes at the end are
            // skipped below.
            case 72: readVertexList(static_cast<unsigned int>(payload / 4)); break;
            case 84: readMesh(); break;
            case 85: readLocalVertexPool(static_cast<unsigned int>(payload)); break;
            case 86: readMeshPrimitive(static_cast<unsigned int>(payload)); break;
            case 112: readTextureMappingPalette(); break;
            case 113: readMaterialPalette(); break;
            default:
                if (!fltSilentOpcode(opcode) && !(m_flags & FLAGFLT_QUIET))
                    kyMessage::message(KY_MESSAGE_WARNING, "Unimplemented nodetype %d was read in '%s'",
                                       static_cast<unsigned short>(opcode), adapter->getName());
                break;
            }
            // Measures what the method really read by how far the remaining length fell. With a
            // payload of 44 and 40 bytes read, 4 are skipped, which is why methods may return
            // early. With a payload of 36 and 40 read, the method ran into the next record, so the
            // file counts as faulty.
            const long long consumed = static_cast<long long>(before) - adapter->length();
            const long long rest = payload - consumed;
            if (rest < 0)
                faulty = true;
            else if (!faulty)
                discard(static_cast<unsigned long long>(rest));
        }
        // A fault gives up the whole load: the nodes built so far are released with the root and
        // the caller gets null, not a partial scene.
        if (faulty) {
            kyMessage::message(KY_MESSAGE_WARNING, "Faulty DB or unknown format in '%s'", adapter->getName());
            clearParentStack();
            faceStack.clear();
            lastNode = nullptr;
            currentParent = nullptr;
            root = nullptr;
            return nullptr;
        }
    }

    if (!(m_flags & FLAGFLT_NO_PROGRESS))
        kyProgress::progress(100, m_progressText.getString());
    clearParentStack();
    faceStack.clear();
    kyGroup* result = root.get();
    // Keeps the tree alive while root lets go of it. unrefNoDelete then takes this reference back
    // without deleting the node, so the caller receives it with no reference held by the reader
    // and has to take its own.
    result->ref();
    root = nullptr;
    lastNode = nullptr;
    currentParent = nullptr;
    result->unrefNoDelete();
    // Has to wait for the finished tree, since the frame count of a sequence is its number of
    // children.
    if (m_flags & FLAGFLT_START_FRAMES)
        kyStartFrameSequences(result);
    kySetNodeDbInfo(result, kyString("Dbi-Status"), kyDynamicType(static_cast<double>(status)));
    return result;
}

bool kyDbManager_flt_reader::isOpenFile(const kyString& url)
{
    const std::string text = url.getString() ? url.getString() : "";
    return std::find(fltOpenFiles.begin(), fltOpenFiles.end(), text) != fltOpenFiles.end();
}

size_t kyDbManager_flt_reader::openFileDepth()
{
    return fltOpenFiles.size();
}

void kyDbManager_flt_reader::clearParentStack()
{
    // Gives back the one reference that push took for each entry; clearing the vector alone would
    // leak the groups.
    for (kyGroup* group : parentStack)
        group->unref();
    parentStack.clear();
}

void kyDbManager_flt_reader::push()
{
    // The old parent goes on the stack even when the level below turns out to belong to a face.
    // parentStack and faceStack thus grow together, and one pop takes one entry from each.
    currentParent->ref();
    parentStack.push_back(currentParent);
    // A face's level: kept so that the face's own pop finishes it, even when
    // subfaces in between leave another node as the last one.
    FlightOpenFace open;
    if (lastNode && lastNode->isOfType(kyGeometry::getClassType())) {
        open.face = static_cast<kyGeometry*>(lastNode);
        open.key = geometry.currentKey;
    }
    faceStack.push_back(std::move(open));
    // Only a group becomes the new parent. After a face, currentParent stays as it was, so nodes
    // in that level become siblings of the face.
    if (lastNode && lastNode->isGroupNode())
        currentParent = static_cast<kyGroup*>(lastNode);
}

void kyDbManager_flt_reader::pop()
{
    FlightOpenFace open;
    if (!faceStack.empty()) {
        open = std::move(faceStack.back());
        faceStack.pop_back();
    }
    // Runs before the parent is restored, so currentParent is still that of the level being
    // closed. The face is null when the level was not opened by geometry.
    finishLevel(open.face.get(), open.key);
    if (parentStack.empty()) {
        // A pop without its push: what follows goes on the root.
        warn("Pop level without a push level in '%s'", adapter->getName());
        currentParent = root.get();
        lastNode = root.get();
        return;
    }
    currentParent = parentStack.back();
    // The last node is now the outer parent, not the group whose level just closed. With group A
    // under the root, the pop that ends A's level makes the root both parent and last node, so a
    // comment that follows goes on the root.
    lastNode = currentParent;
    parentStack.pop_back();
    // The parent stays referenced by its own parent, a transform wrapping
    // it, or the reader's root.
    currentParent->unref();
}

void kyDbManager_flt_reader::bufferRecord(unsigned int length)
{
    // Appends instead of replacing, so several continuation records in a row join into one run of
    // bytes.
    const size_t old = recordBuffer.size();
    recordBuffer.resize(old + length);
    if (length && adapter->read(recordBuffer.data() + old, length) != length)
        kySerializeBinaryReadFailed(adapter, length);
}

void kyDbManager_flt_reader::readContinuation(unsigned int length)
{
    bufferRecord(length);
}

void kyDbManager_flt_reader::readLongId(unsigned int length)
{
    const kyString text = readText(length);
    // Replaces the short name, which came from a field of 8 bytes.
    if (lastNode)
        lastNode->setName(text);
}

void kyDbManager_flt_reader::addPrimary(kyNode* node)
{
    // Hands the new node to its parent. Callers use this last, once the node is set up, and the
    // records that follow find it through lastNode.
    currentParent->addNode(node);
    lastNode = node;
}

bool kyDbManager_flt_reader::useNames() const
{
    return !(m_flags & FLAGFLT_NO_NAMES);
}

// --- Header and comments ------------------------------------------------------------------

void kyDbManager_flt_reader::setPosition(const char* name, double latitude, double longitude)
{
    kySetNodeDbInfo(root.get(), kyString(name),
                    kyDynamicTypeCustom<kyAttribute_LatPos>(kyAttribute_LatPos(latitude, longitude, 0.0)));
}

void kyDbManager_flt_reader::readHeader()
{
    kyNode* target = root.get();
    // The fields come in file order, so the unused ones must be read too, or each later field
    // would start at the wrong byte.
    readText(8);
    formatRevision = readU32();
    if (!(m_flags & FLAGFLT_NO_DB_INFO)) {
        kySetNodeDbInfo(target, kyString("DbI-Type"), kyDynamicType("flt"));
        kySetNodeDbInfo(target, kyString("DbI-Version"), kyDynamicType(static_cast<double>(formatRevision)));
    }
    readU32();    // edit revision
    readText(32); // date and time
    for (int i = 0; i < 5; ++i)
        readU16();
    const unsigned int units = readU8();
    static const struct { unsigned int code; double scale; } scales[] = {
        {0, 1.0}, {1, 1000.0}, {4, 0.3048}, {5, 0.0254}, {8, 1852.0}};
    // An unlisted unit code stores no scale at all; code 4, for example, stores 0.3048.
    for (const auto& entry : scales)
        if (entry.code == units)
            kySetNodeDbInfo(target, kyString("DbI-MeterScale"), kyDynamicType(entry.scale));
    readU8();  // texture white
    readU32(); // flags
    static const char* const positions[3] = {"DbI-Database SWpos", "DbI-Database NEpos", "DbI-Database Origin"};
    for (const char* name : positions) {
        const int latitude = readI32();
        const int longitude = readI32();
        const auto degrees = [](int value) {
            // The integer is a fraction of a full turn in steps of 1/2^30: 268435456 is 2^28,
            // which gives 0.25 and so 90 degrees.
            const float unit = static_cast<float>(value) * (1.0f / 1073741824.0f);
            return static_cast<double>(unit) * 360.0;
        };
        setPosition(name, degrees(latitude), degrees(longitude));
    }
    const unsigned int projection = readU32();
    static const char* const projections[5] = {"Flat Earth", "Trapezoidal", "Sphere", "Lambert", "UTM"};
    if (projection < 5)
        kySetNodeDbInfo(target, kyString("DbI-Projection"), kyDynamicType(projections[projection]));
    if (formatRevision <= 1300)
        return;
    // Offsets count from the start of the record, its 4 header bytes included: 96 bytes are behind
    // us here, and the next field used begins at 184. The later skip from 236 to 260 works the
    // same way.
    discard(184 - 96);
    if (formatRevision < 1510)
        return;
    readU32();
    // Newer revisions repeat the three positions as doubles in degrees, so they are set again
    // under the same names without the scaling above.
    for (const char* name : positions) {
        const double latitude = readDouble();
        const double longitude = readDouble();
        setPosition(name, latitude, longitude);
    }
    discard(260 - 236);
    if (formatRevision < 1540)
        return;
    discard(8);
    const unsigned int ellipsoid = readU32();
    static const char* const ellipsoids[5] = {"WGS 1984", "WGS 1972", "Bessel 1841", "Clarke 1866", "NAD 1927"};
    if (ellipsoid < 5)
        kySetNodeDbInfo(target, kyString("DbI-Ellipsoid"), kyDynamicType(ellipsoids[ellipsoid]));
    readU16();
    readU16();
}

bool kyDbManager_flt_reader::readComment(unsigned int length)
{
    readText(length);
    // The text up to its first zero byte, as a C string reads it.
    const std::string text(reinterpret_cast<const char*>(scratch.data()));
    // Upper case makes "chain:" match in any spelling. A text shorter than 6 characters gives a
    // shorter head that cannot match, so the substr(6) below stays within the text.
    std::string head = text.substr(0, 6);
    std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::toupper(c); });
    if (head == "CHAIN:" && currentParent) {
        const kyString name = kyString(text.substr(6).c_str()).stripWhiteSpace();
        const std::string written = name.getString();
        // An absolute name is used as it stands; a relative one stays in
        // this file's folder. Neither opens raw memory.
        const kyString url = fltAbsoluteName(written) ? name : kyDbModelFiles::resolveName(adapter, name);
        const std::string target = url.getString();
        if (!target.empty()) {
            bool open = false;
            // Compares both the resolved and the written form, since an open file may be listed
            // under either.
            for (const std::string& file : fltOpenFiles)
                open = open || file == target || file == written;
            if (open) {
                warn("Chained database '%s' is already being read in '%s'",
                                   url, adapter->getName());
            } else if (fltOpenFiles.size() >= MAX_CHAIN_DEPTH) {
                warn("Chained database '%s' nests too deep in '%s'", url,
                                   adapter->getName());
            } else {
                // The chained file inherits this load's flags, but does not report progress of its
                // own and may not use raw memory addresses.
                const unsigned long long flags =
                    m_flags | FLAGFLT_NO_PROGRESS | KY_ADAPTER_FLAG_NO_RAW_ADDRESS;
                kyNode* chained = kyDbManager::loadDB(url, kyString(), flags, 0, kyString());
                if (chained) {
                    // Returning false stops the record loop. If the load gives null, the code goes
                    // on instead: the chain text is stored as an ordinary comment and this file is
                    // read to its end.
                    currentParent->addNode(chained);
                    return false;
                }
            }
        }
    }
    if (lastNode) {
        kySetNodeDbInfo(lastNode, kyString("Text Comment"), kyDynamicType(text.c_str()));
        // The search is case-sensitive and finds the phrase anywhere in the comment.
        if (text.find("SHADOW GENERATOR") != std::string::npos)
            kySetNodeDbInfo(lastNode, kyString("GenShad"), kyDynamicType(1.0));
    }
    return true;
}

// --- Hierarchy records --------------------------------------------------------------------

void kyDbManager_flt_reader::readGroup()
{
    const kyString name = readText(8);
    readI16();
    readI16();
    const unsigned int flags = readU32();
    kyGroup* group = nullptr;
    // Either bit makes the group a frame sequence, and 0x20000000 also makes it swing: 0x40000000
    // alone gives a sequence without swing. The select-per-frame setting is what
    // kyStartFrameSequences later looks for.
    if (flags & 0x60000000u) {
        kyFrame* frame = new kyFrame();
        frame->setSelectChildPerFrame(true);
        if (flags & 0x20000000u)
            frame->setFrameType(KY_FRAME_TYPE_SWING);
        group = frame;
    } else {
        group = new kyGroup();
    }
    if (useNames())
        group->setName(name);
    addPrimary(group);
}

void kyDbManager_flt_reader::readObject()
{
    const kyString name = readText(8);
    kyGroup* group = new kyGroup();
    if (useNames())
        group->setName(name);
    addPrimary(group);
}

void kyDbManager_flt_reader::readLevelOfDetail()
{
    const kyString name = readText(8);
    readU32();
    const double switchIn = readDouble();
    const double switchOut = readDouble();
    readI16();
    readI16();
    readU32();
    const double x = readDouble();
    const double y = readDouble();
    const double z = readDouble();
    const double transition = readDouble();
    kyLod* lod = new kyLod();
    if (useNames())
        lod->setName(name);
    lod->useLevels(false);
    // Z up becomes Y up by taking (x, z, -y), so a center of (1, 2, 3) in the file becomes (1, 3,
    // -2).
    lod->setCenter(static_cast<float>(x), static_cast<float>(z), static_cast<float>(-y));
    // Switch-out goes first because OpenFlight's switch-in distance is the farther of the two.
    lod->setLOD(0, 1, static_cast<float>(switchOut), static_cast<float>(switchIn), static_cast<float>(transition),
                0.0f);
    addPrimary(lod);
}

void kyDbManager_flt_reader::readSwitch(unsigned int length)
{
    const kyString name = readText(8);
    readU32();
    const unsigned int current = readU32();
    const unsigned int words = readU32();
    unsigned int masks = readU32();
    // The mask table is what the record holds: whole masks that fit in the
    // payload after the 24 bytes read so far.
    const unsigned long long room = length > 24 ? (length - 24) / 4 : 0;
    // Cuts the mask count to what the record can hold. With a length of 40 there is room for 4
    // words, so 5 masks of 2 words become 2 masks. Zero words must be handled first to avoid
    // dividing by zero, and the 64-bit product cannot overflow.
    if (words == 0)
        masks = 0;
    else if (static_cast<unsigned long long>(masks) * words > room)
        masks = static_cast<unsigned int>(room / words);
    kySwitch* node = new kySwitch();
    // Owns the node while the masks are read, until addPrimary gives it a parent.
    kyRefPointer<kySwitch> hold(node);
    if (useNames())
        node->setName(name);
    node->setSwitchVal(current);
    node->setMaskWordCount(words);
    node->useBitActivation(true);
    node->useMaskValues(true);
    for (unsigned int m = 0; m < masks; ++m)
        for (unsigned int w = 0; w < words; ++w)
            node->setMaskValue(m, readU32(), w);
    addPrimary(node);
}

void kyDbManager_flt_reader::readDegreeOfFreedom()
{
    const kyString name = readText(8);
    readU32();
    FltVec points[3];
    for (FltVec& point : points) {
        const double x = readDouble();
        const double y = readDouble();
        const double z = readDouble();
        point = {static_cast<float>(x), static_cast<float>(z), static_cast<float>(-y)};
    }
    const FltVec& origin = points[0];
    // The first point is the origin, the second lies along the X axis and the third fixes the
    // plane of X and Y. All three are already in Y-up coordinates.
    const FltVec axisX = fltNormalized(fltSub(points[1], origin));
    const FltVec plane = fltNormalized(fltSub(points[2], origin));
    // Takes out the part of the third direction that runs along X, leaving a right angle. For X =
    // (1, 0, 0) and plane = (0.6, 0.8, 0), along is 0.6 and the rest, (0, 0.8, 0), normalizes to
    // (0, 1, 0).
    const float along = fltDot(plane, axisX);
    const FltVec axisY =
        fltNormalized({plane.x - axisX.x * along, plane.y - axisX.y * along, plane.z - axisX.z * along});
    const FltVec axisZ = fltCross(axisX, axisY);
    // X cross Z is minus Y, so the transform receives the file's axes as X, Z, -Y, the same change
    // of axes as for points. With X = (1, 0, 0) and Z = (0, 0, 1) this gives (0, -1, 0).
    const FltVec third = fltCross(axisX, axisZ);
    kyTransform* transform = new kyTransform(name);
    transform->setOrigin(origin.x, origin.y, origin.z, true);
    transform->setBaseAxis(kyVec3(axisX.x, axisX.y, axisX.z), kyVec3(axisZ.x, axisZ.y, axisZ.z),
                           kyVec3(third.x, third.y, third.z), true);
    addPrimary(transform);
}

void kyDbManager_flt_reader::readMatrix()
{
    float m[16];
    for (float& value : m)
        value = readFloat();
    // Applies the change of axes to both rows and columns: the second and third swap places, and
    // the old second changes sign. A translation of (1, 2, 3) in m[12] to m[14] becomes (1, 3,
    // -2), as for points.
    const float scene[16] = {m[0],  m[2],  -m[1],  m[3],  m[8],  m[10], -m[9],  m[11],
                             -m[4], -m[6], m[5],   -m[7], m[12], m[14], -m[13], m[15]};
    if (!lastNode)
        return;
    kyGroup* holder = nullptr;
    // True just after a push into a group or after a pop: the node is then the parent itself, so
    // it has to be wrapped one level further up. The root has no parent, so its matrix is reported
    // and ignored.
    if (lastNode == currentParent) {
        holder = currentParent->getParentGroupList().getFirst();
        if (!holder) {
            warn("Matrix on the root was ignored in '%s'", adapter->getName());
            return;
        }
    } else {
        holder = currentParent;
    }
    // The node is wrapped only where it is a child of the holder: a second
    // matrix for the same node finds it inside the first one's transform.
    bool child = false;
    for (unsigned int i = 0, n = holder->getNumberOfNodes(); i < n && !child; ++i)
        child = holder->getNode(i) == lastNode;
    if (!child)
        return;
    kyRefPointer<kyTransform> transform(new kyTransform());
    transform->setTransform(kyMatrix4(scene));
    // The transform must take the node before the holder drops it, or the node could lose its last
    // reference and be deleted.
    transform->addNode(lastNode);
    holder->removeNode(lastNode);
    holder->addNode(transform.get());
}

// --- After the load -----------------------------------------------------------------------

void kyStartFrameSequences(kyNode* node)
{
    // Depth first, children in order, without recursion.
    std::vector<kyNode*> todo;
    if (node)
        todo.push_back(node);
    while (!todo.empty()) {
        kyNode* current = todo.back();
        todo.pop_back();
        if (kyFrame* frame = dynamic_cast<kyFrame*>(current)) {
            // Skips frame nodes that do not pick one child per frame. The others show each child
            // for 0.1 seconds, so five children make a sequence of half a second.
            if (frame->getSelectChildPerFrame()) {
                frame->setFrameDuration(0.1f);
                frame->setNumberOfFrames(frame->getNumberOfNodes());
                frame->startFrameCounter(0.0);
            }
        }
        if (current->isGroupNode()) {
            kyGroup* group = static_cast<kyGroup*>(current);
            // Pushes the children last to first, so that the first one is popped next. Testing
            // before the decrement lets the unsigned index stop cleanly at 0, even for a group
            // without children.
            for (unsigned int i = group->getNumberOfNodes(); i-- > 0;)
                todo.push_back(group->getNode(i));
        }
    }
}
