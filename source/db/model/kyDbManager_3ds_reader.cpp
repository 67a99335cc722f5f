/*
 * Turns the chunks of a 3D Studio file into a scene graph in one pass. readScene takes the
 * top-level chunks and readChunks walks their contents recursively, handing each to one of three
 * handlers by id. Small value chunks leave their result in a member, and the enclosing chunk picks
 * it up once its walk is over. Meshes are built once their object is read and filed under its
 * name; keyframer nodes look them up by that name, so objects have to come first. Handlers report
 * the bytes they used to keep the stream on chunk borders.
 */
#include "kyDbManager_3ds_reader.h"

#include "implementation/kyDbLittleEndian.h"

#include "kyDbManager_3ds.h"
#include "kyDbManager_BaseTransform.h"
#include "kyDbModelFiles.h"

#include "kyDynamicType.h"
#include "kyFrame.h"
#include "kyFrameTransform.h"
#include "kyGFXBuiltinPrograms.h"
#include "kyGeometryOptimizer.h"
#include "kyImage.h"
#include "kyImageManager.h"
#include "kyMaterial.h"
#include "kyMatrixFunctions.h"
#include "kyMessage.h"
#include "kyNodeDbInfo.h"
#include "kyNodeEncoder.h"
#include "kyRandom.h"
#include "kySerializeAdapter.h"
#include "kySerializeBinary.h"
#include "kyState.h"
#include "kyTexEnv.h"
#include "kyTexture.h"
#include "kyTrace.h"
#include "kyTransform.h"
#include "kyTriGeometry.h"
#include "kyVertexGroupInfo.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_set>

namespace {

// The load flag bits that the reader honours.
constexpr unsigned long long FLAG3DS_QUIET = 1ull << 0;
constexpr unsigned long long FLAG3DS_NO_PROGRESS = 1ull << 3;
constexpr unsigned long long FLAG3DS_FRAME_ANIMATION = 1ull << 11;
constexpr unsigned long long FLAG3DS_MIPMAPS = 1ull << 12;
constexpr unsigned long long FLAG3DS_NAME_ENCODED = 1ull << 14;
constexpr unsigned long long FLAG3DS_INDEXED = 1ull << 18;
constexpr unsigned long long FLAG3DS_DISPLAY_LISTS = 1ull << 19;
constexpr unsigned long long FLAG3DS_BUFFER_OBJECTS = 1ull << 20;
constexpr unsigned long long FLAG3DS_COMPRESS = 1ull << 22;
constexpr unsigned long long FLAG3DS_DISPOSE = 1ull << 23;
constexpr unsigned long long FLAG3DS_BUFFER_STATIC_RELEASE = 1ull << 24;
constexpr unsigned long long FLAG3DS_PHONG = 1ull << 35;
constexpr unsigned long long FLAG3DS_CREATE_MIPMAPS = 1ull << 36;
constexpr unsigned long long FLAG3DS_NO_SMOOTHING = 1ull << 38;
constexpr unsigned long long FLAG3DS_NO_OPTIMIZE = 1ull << 39;
constexpr unsigned long long FLAG3DS_NO_DB_INFO = 1ull << 40;
constexpr unsigned long long FLAG3DS_NO_AUTO_ALPHA = 1ull << 41;
constexpr unsigned long long FLAG3DS_NO_IMAGES = 1ull << 42;

constexpr unsigned int WRAP3DS_REPEAT = 0x2901;
constexpr unsigned int WRAP3DS_CLAMP_TO_EDGE = 0x812F;

/// "Group " and the node id as "%f" formats it (Group 12.000000).
kyString reader3dsNodeName(unsigned int id)
{
    // The longest result fits: 6 characters of "Group ", 10 digits of 4294967295, 7 for the point
    // and decimals and the closing zero make 24.
    char text[48];
    std::snprintf(text, sizeof(text), "Group %f", static_cast<double>(id));
    return kyString(text);
}

/// What a chunk handler answers besides the bytes it read: no handler for
/// the id, or a walk of sub-chunks that consumed the chunk.
constexpr long long CHUNK3DS_UNHANDLED = -1;
constexpr long long CHUNK3DS_WALKED = -2;

/// Counts the reader's depth of chunk walks while it lives.
class Reader3dsDepth
{
public:
    // Counting in constructor and destructor keeps the depth right however a walk ends, also when
    // a short stream throws out of it.
    explicit Reader3dsDepth(unsigned int& depth) : m_depth(depth) { ++m_depth; }
    ~Reader3dsDepth() { --m_depth; }
    Reader3dsDepth(const Reader3dsDepth&) = delete;
    Reader3dsDepth& operator=(const Reader3dsDepth&) = delete;

private:
    unsigned int& m_depth;
};

} // namespace

kyDbManager_3ds_reader::kyDbManager_3ds_reader(kySerializeAdapter* adapterIn)
    : materials(10), groups(1000), nodeNames(1000), adapter(adapterIn), textures(10),
      m_flags(adapterIn ? adapterIn->getAdapterFlags() : 0)
{
}

kyDbManager_3ds_reader::~kyDbManager_3ds_reader()
{
    // Children before their groups: the dictionaries go first, the root last.
    currentNode = nullptr;
    textures.clear();
    nodeNames.clear();
    groups.clear();
    materials.clear();
    root = nullptr;
}

// --- Reading a scene ----------------------------------------------------------------------

kyNode* kyDbManager_3ds_reader::readScene()
{
    if (!adapter)
        return nullptr;
    totalLength = adapter->length();
    kyHeader3ds header;
    header.read(adapter);
    if (header.id != 0x4D4D)
        return nullptr;

    clearMesh();
    frameAnimation = (m_flags & FLAG3DS_FRAME_ANIMATION) != 0;
    status = 0;
    groups.clear();
    nodeNames.clear();
    materials.clear();
    // Every mesh goes through the base matrix, also in a file without mesh
    // matrices: it is the load's first mesh matrix.
    if (!getBaseMatrix(meshMatrix))
        meshMatrix = kyMatrix4_<float>();
    m_progressText = kyDbModelFiles::progressText("Loading 3D Studio DB '", adapter);

    const kyString rootName = adapter->getName();
    if (frameAnimation)
        root = new kyFrame(rootName);
    else
        root = new kyTransform(rootName);
    if (!(m_flags & FLAG3DS_NO_DB_INFO))
        kySetNodeDbInfo(root.get(), kyString("DbI-Type"), kyDynamicType(kyString("3ds")));
    currentNode = nullptr;

    // Each pass takes at least a header from the stream, so bad lengths cannot keep this loop
    // going for ever.
    while (adapter->hasData(1)) {
        reportProgress();
        kyHeader3ds chunk;
        chunk.read(adapter);
        if (chunk.id == 0x0002) {
            const unsigned short version = kyDbReadLittle<unsigned short>(adapter);
            if (version < 3) {
                kyMessage::message(KY_MESSAGE_FATAL, "Can't read this 3D Studio ( version<3 ) file '%s' !",
                                   adapter->getName());
                // The half-built root still belongs to the reader, whose destructor releases it.
                return nullptr;
            }
            discardRest(adapter, chunk.length, 2);
        } else if (chunk.id == 0x3D3D || chunk.id == 0xB000) {
            // A length below 6 is less than the header itself and counts as empty; the unsigned
            // subtraction would otherwise wrap to nearly 4 GiB.
            readChunks(adapter, chunk.length >= 6 ? chunk.length - 6 : 0, chunk.id);
        } else {
            discardRest(adapter, chunk.length, 0);
        }
    }

    currentNode = nullptr;
    kyGroup* result = root.get();
    // The extra reference keeps the scene alive when root lets go of it. unrefNoDelete at the end
    // takes it back without deleting, so the caller gets a node with count 0.
    result->ref();
    root = nullptr;
    if (result->getNumberOfNodes() == 0 && !groups.isEmpty()) {
        // No keyframer nodes: the objects' geometry groups are the scene.
        if (frameAnimation) {
            // There are no keys to play here, so a plain transform of the same name replaces the
            // frame root. The type note went with the old root and has to be set again.
            result->unref();
            result = new kyTransform(rootName);
            result->ref();
            if (!(m_flags & FLAG3DS_NO_DB_INFO))
                kySetNodeDbInfo(result, kyString("DbI-Type"), kyDynamicType(kyString("3ds")));
        }
        kyDictIterator<kyString, kyGroup> it(groups);
        while (kyDictEntry<kyString, kyGroup>* entry = it.next())
            result->addNode(entry->getItem());
    }
    if (!(m_flags & FLAG3DS_NO_PROGRESS))
        kyProgress::progress(100, m_progressText.getString());
    textures.clear();
    // Written even under FLAG3DS_NO_DB_INFO, which leaves out the type alone. The value is 0, or 2
    // when a texture image could not be loaded.
    kySetNodeDbInfo(result, kyString("Dbi-Status"), kyDynamicType(static_cast<double>(status)));
    result->unrefNoDelete();
    return result;
}

void kyDbManager_3ds_reader::reportProgress()
{
    // A stream of unknown length reports only its end.
    if ((m_flags & FLAG3DS_NO_PROGRESS) || totalLength == 0)
        return;
    // length() gives what is still unread: with 2000 bytes in all and 500 left, 1500 are done and
    // 75 is reported. More left than the total counts as nothing done.
    const unsigned long long left = adapter->length();
    const unsigned long long done = left < totalLength ? totalLength - left : 0;
    unsigned long long percent = done * 100 / totalLength;
    if (percent > 100)
        percent = 100;
    kyProgress::progress(static_cast<unsigned char>(percent), m_progressText.getString());
}

void kyDbManager_3ds_reader::discard(kySerializeAdapter* from, unsigned long long n)
{
    // Bounded pieces: a declared length never sizes a buffer.
    while (n > 0) {
        // At most 1 GiB at a time. A read without a target buffer skips the bytes; a short count
        // means that the stream has ended, so a huge declared length stops there.
        const unsigned int piece = n > 0x40000000ull ? 0x40000000u : static_cast<unsigned int>(n);
        const unsigned int got = from->read(nullptr, piece);
        if (got < piece)
            return;
        n -= piece;
    }
}

// Skips from the last byte a handler read to the end of its chunk. read leaves out the 6-byte
// header: length 20 with 12 bytes read leaves 20 - 18 = 2 to drop.
void kyDbManager_3ds_reader::discardRest(kySerializeAdapter* from, unsigned int length, unsigned long long read)
{
    // A handler that read past its chunk's declared end discards nothing.
    const unsigned long long used = 6ull + read;
    if (length > used)
        discard(from, length - used);
}

void kyDbManager_3ds_reader::clearMesh()
{
    meshRead = false;
    faceMaterials.clear();
    uvCoords.clear();
}

// The matrix that comes with the load wins over the process-wide one, even when it is the unit
// matrix. On false base is left untouched, so callers supply the unit matrix themselves.
bool kyDbManager_3ds_reader::getBaseMatrix(kyMatrix4_<float>& base) const
{
    bool found = false;
    if (kyGet3dsBaseTransform() != kyGetUnitMatrix()) {
        base = kyGet3dsBaseTransform();
        found = true;
    }
    kyReference* data = adapter ? adapter->getAssociatedData().get() : nullptr;
    if (data && data->isOfType(kyDbManager_BaseTransform::getClassType())) {
        base = static_cast<kyDbManager_BaseTransform*>(data)->m_matrix;
        found = true;
    }
    return found;
}

// --- The chunk walk ---------------------------------------------------------------------------

void kyDbManager_3ds_reader::readChunks(kySerializeAdapter* from, unsigned int length, unsigned int parentId)
{
    // Too deep a nesting is skipped as a whole, which bounds the recursion and still leaves the
    // stream at the end of the parent chunk.
    if (m_depth >= MAX_DEPTH) {
        discard(from, length);
        return;
    }
    Reader3dsDepth depth(m_depth);
    // Adds up the declared lengths of the children, headers included, and ends the walk when they
    // fill the parent: with length 30, children of 10 and 20 end it. A length of 0 reads nothing.
    unsigned long long consumed = 0;
    while (from->hasData(1)) {
        if (consumed >= length)
            break;
        reportProgress();
        kyHeader3ds chunk;
        chunk.read(from);
        // False means that only the header has been read, so the rest can be skipped by the
        // chunk's length.
        if (!handleChunk(from, chunk.id, chunk.length, parentId)) {
            kyTrace::NoTraceMessage("Unhandled Chunk: Key 0x%lx\n", static_cast<unsigned long>(chunk.id));
            if (chunk.length >= 6)
                discard(from, chunk.length - 6ull);
        }
        consumed += chunk.length;
    }
}

// The three handlers know different ids, so at most one acts on a chunk. After a byte count the
// bytes it left are skipped; a walked chunk is already used up and must not be skipped again.
bool kyDbManager_3ds_reader::handleChunk(kySerializeAdapter* from, unsigned short id, unsigned int length,
                                         unsigned int parentId)
{
    long long read = handleEditorChunk(from, id, length, parentId);
    if (read == CHUNK3DS_UNHANDLED)
        read = handleMaterialChunk(from, id, length, parentId);
    if (read == CHUNK3DS_UNHANDLED)
        read = handleKeyframerChunk(from, id, length, parentId);
    if (read == CHUNK3DS_UNHANDLED)
        return false;
    if (read != CHUNK3DS_WALKED)
        discardRest(from, length, static_cast<unsigned long long>(read));
    return true;
}

/// Colours, percentages, objects and meshes.
long long kyDbManager_3ds_reader::handleEditorChunk(kySerializeAdapter* from, unsigned short id, unsigned int length,
                                                    unsigned int /*parentId*/)
{
    const unsigned int inner = length >= 6 ? length - 6 : 0;
    unsigned long long read = 0;
    switch (id) {
    case 0x0010:
    case 0x0013:
    case 0x0011:
    case 0x0012:
        read = readColour(from, id);
        break;
    case 0x0030:
        // Kept as a fraction for the enclosing chunk: 75 becomes 0.75.
        percent = static_cast<float>(kyDbReadLittle<unsigned short>(from)) / 100.0f;
        read = 2;
        break;
    case 0x0100:
        kyDbReadLittle<float>(from);
        read = 4;
        break;
    case 0x3D3E:
        kyDbReadLittle<unsigned int>(from);
        read = 4;
        break;
    case 0x4000:
        readNamedObject(from, length);
        return CHUNK3DS_WALKED;
    case 0x4100:
        // Both arrays are emptied first, as a mesh need not bring a chunk for each. meshRead only
        // marks the mesh as ready; readNamedObject builds it when the whole object has been read.
        points.clear();
        faces.clear();
        readChunks(from, inner, 0);
        meshRead = true;
        return CHUNK3DS_WALKED;
    case 0x4110:
        points.read(from);
        for (unsigned int i = 0; i < points.elements.getSize(); ++i)
            points.elements[i].useCount = 0;
        read = 2ull + 12ull * points.count;
        break;
    // These ids are known but not used: read stays 0 and the contents are skipped, without the
    // trace line for unhandled chunks.
    case 0x4111:
    case 0x4165:
    case 0xA08A:
    case 0xA08C:
    case 0xA08E:
    case 0xB014:
        break;
    case 0x4120: {
        // Smoothing starts at 0 for files without a 0x4150 chunk. Sub-chunks follow the array
        // inside this chunk: with inner 182 and 10 faces, 2 + 80 bytes are used and the other 100
        // are walked.
        faces.read(from);
        for (unsigned int i = 0; i < faces.elements.getSize(); ++i)
            faces.elements[i].smoothing = 0;
        const unsigned long long used = 2ull + 8ull * faces.count;
        readChunks(from, inner > used ? static_cast<unsigned int>(inner - used) : 0, 0);
        return CHUNK3DS_WALKED;
    }
    case 0x4130: {
        kyFaceMaterialArray3ds group;
        // The name is read apart for its byte count, then the base class's read takes the count
        // and the indices: a 5-byte name and 12 indices make 5 + 2 + 24 = 31 bytes.
        read = kyRead3dsName(from, group.name);
        group.kyArrayRecord3ds<kyIndex3ds>::read(from);
        read += 2ull + 2ull * group.count;
        faceMaterials.push_back(group);
        break;
    }
    case 0x4140:
        // One pair per point: buildGeometry looks a corner up with the same index in both arrays.
        uvCoords.read(from);
        read = 2ull + 8ull * uvCoords.count;
        break;
    case 0x4150: {
        // This chunk has no count of its own and relies on the faces being read already, with one
        // 4-byte value for each.
        const unsigned int count = faces.elements.getSize();
        for (unsigned int i = 0; i < count; ++i)
            faces.elements[i].smoothing = kyDbReadLittle<unsigned int>(from);
        read = 4ull * count;
        break;
    }
    case 0x4160:
        readMeshMatrix(from);
        read = 48;
        break;
    case 0x4170:
        kyDbReadLittle<unsigned short>(from);
        kyDbReadLittle<float>(from);
        kyDbReadLittle<float>(from);
        read = 10;
        break;
    default:
        return CHUNK3DS_UNHANDLED;
    }
    return static_cast<long long>(read);
}

/// Materials and their texture maps.
long long kyDbManager_3ds_reader::handleMaterialChunk(kySerializeAdapter* from, unsigned short id,
                                                      unsigned int length, unsigned int parentId)
{
    const unsigned int inner = length >= 6 ? length - 6 : 0;
    unsigned long long read = 0;
    switch (id) {
    case 0xAFFF:
        readChunks(from, inner, 0);
        return CHUNK3DS_WALKED;
    case 0xA000:
        read = readMaterial(from);
        break;
    case 0xA010:
    case 0xA020:
    case 0xA030:
        // The walk has to come first: it fills colour, which applyMaterialColour then takes.
        readChunks(from, inner, 0);
        applyMaterialColour(id);
        return CHUNK3DS_WALKED;
    case 0xA050:
        // A transparency chunk without a percentage inside then gives 1 - 0 = 1, fully opaque,
        // instead of reusing the value of an earlier chunk.
        percent = 0.0f;
        [[fallthrough]];
    case 0xA040:
    case 0xA041:
    case 0xA052:
    case 0xA053:
    case 0xA084:
        readChunks(from, inner, 0);
        applyMaterialPercent(id);
        return CHUNK3DS_WALKED;
    case 0xA081:
        if (currentMaterial) {
            currentMaterial->twoSided = true;
            currentMaterial->state->setMode(KY_STATE_POLYGON_MODE, KY_STATE_ON);
            currentMaterial->state->setBackPolygonMode(0);
        }
        break;
    case 0xA087: {
        const float size = kyDbReadLittle<float>(from);
        if (currentMaterial)
            currentMaterial->wireSize = size;
        read = 4;
        break;
    }
    case 0xA100: {
        const unsigned short shading = kyDbReadLittle<unsigned short>(from);
        if (currentMaterial)
            currentMaterial->shading = shading;
        read = 2;
        break;
    }
    case 0xA200:
    case 0xA33D:
        // The id goes down as parentId, since both kinds of map hold the same chunks and only the
        // parent tells them apart.
        readChunks(from, inner, id);
        return CHUNK3DS_WALKED;
    case 0xA300:
        read = readMap(from, parentId);
        break;
    case 0xA351: {
        const unsigned short tiling = kyDbReadLittle<unsigned short>(from);
        if (currentMap && parentId == 0xA200)
            currentMap->tiling = tiling;
        read = 2;
        break;
    }
    case 0xA353:
    case 0xA354:
    case 0xA356:
    case 0xA358:
    case 0xA35A: {
        // currentMap is the map of the latest 0xA300 chunk, so the file name has to come before
        // these values. Blur is kept just for a 0xA200 map, scales and offsets for either kind.
        const float value = kyDbReadLittle<float>(from);
        if (currentMap) {
            if (id == 0xA353 && parentId == 0xA200)
                currentMap->blur = value;
            else if (id == 0xA354)
                currentMap->uScale = value;
            else if (id == 0xA356)
                currentMap->vScale = value;
            else if (id == 0xA358)
                currentMap->uOffset = value;
            else if (id == 0xA35A)
                currentMap->vOffset = value;
        }
        read = 4;
        break;
    }
    default:
        return CHUNK3DS_UNHANDLED;
    }
    return static_cast<long long>(read);
}

/// The keyframer's segment and object nodes.
long long kyDbManager_3ds_reader::handleKeyframerChunk(kySerializeAdapter* from, unsigned short id, unsigned int length,
                                                    unsigned int /*parentId*/)
{
    const unsigned int inner = length >= 6 ? length - 6 : 0;
    unsigned long long read = 0;
    switch (id) {
    case 0xB00A: {
        kyDbReadLittle<unsigned short>(from);
        kyString name;
        read = 2ull + kyRead3dsName(from, name);
        kyDbReadLittle<unsigned short>(from);
        read += 2;
        break;
    }
    case 0xB008: {
        // startFrame picks the key that poses the still transforms in readTrack, so this chunk has
        // to come before the tracks. The end frame is included: 0 to 100 makes 101 frames.
        const unsigned int start = kyDbReadLittle<unsigned int>(from);
        const unsigned int end = kyDbReadLittle<unsigned int>(from);
        startFrame = start;
        if (frameAnimation && root.get() && root->isOfType(kyFrame::getClassType())) {
            kyFrame* frame = static_cast<kyFrame*>(root.get());
            frame->setStartFrame(start);
            frame->setNumberOfFrames(end - start + 1);
        }
        read = 8;
        break;
    }
    case 0xB009:
        kyDbReadLittle<unsigned int>(from);
        read = 4;
        break;
    case 0xB002:
        // A node without an id chunk has its place among the nodes as id:
        // the parent ids of such files count nodes in file order.
        nodeId = m_nodeOrdinal++;
        readChunks(from, inner, 0);
        return CHUNK3DS_WALKED;
    case 0xB030:
        // Replaces the ordinal given by 0xB002. It has to come before the 0xB010 chunk, where
        // readNodeHeader names and files the node by nodeId.
        nodeId = kyDbReadLittle<unsigned short>(from);
        read = 2;
        break;
    case 0xB010: {
        kyString name;
        const unsigned int nameBytes = kyRead3dsName(from, name);
        // readNodeHeader looks for the object's geometry under currentName, so it is set first. Of
        // the three 16-bit values only the last, the parent's id, is used.
        currentName = name;
        kyDbReadLittle<unsigned short>(from);
        kyDbReadLittle<unsigned short>(from);
        const unsigned short parent = kyDbReadLittle<unsigned short>(from);
        readNodeHeader(from, parent);
        read = nameBytes + 6ull;
        break;
    }
    case 0xB011: {
        kyString name;
        read = kyRead3dsName(from, name);
        readInstanceName(from, name);
        break;
    }
    case 0xB013: {
        const float x = kyDbReadLittle<float>(from);
        const float y = kyDbReadLittle<float>(from);
        const float z = kyDbReadLittle<float>(from);
        readPivot(x, y, z);
        read = 12;
        break;
    }
    case 0xB020:
    case 0xB021:
    case 0xB022:
        read = readTrack(from, id);
        break;
    default:
        return CHUNK3DS_UNHANDLED;
    }
    return static_cast<long long>(read);
}

// --- Editor chunks ----------------------------------------------------------------------------

unsigned long long kyDbManager_3ds_reader::readColour(kySerializeAdapter* from, unsigned short id)
{
    // Answers the bytes used: 12 for three floats, 3 for three bytes. Bytes are scaled to 0..1, so
    // 51 becomes 0.2.
    if (id == 0x0010 || id == 0x0013) {
        colour[0] = kyDbReadLittle<float>(from);
        colour[1] = kyDbReadLittle<float>(from);
        colour[2] = kyDbReadLittle<float>(from);
        colour[3] = 1.0f;
        return 12;
    }
    unsigned char rgb[3];
    for (unsigned char& c : rgb)
        c = kyDbReadLittle<unsigned char>(from);
    colour[0] = static_cast<float>(rgb[0]) / 255.0f;
    colour[1] = static_cast<float>(rgb[1]) / 255.0f;
    colour[2] = static_cast<float>(rgb[2]) / 255.0f;
    colour[3] = 1.0f;
    return 3;
}

// The name stays in currentName for the whole object, as it names the geometries and is the key of
// their group. An object without a mesh chunk, such as a light, builds nothing.
void kyDbManager_3ds_reader::readNamedObject(kySerializeAdapter* from, unsigned int length)
{
    const unsigned int nameBytes = kyRead3dsName(from, currentName);
    const unsigned long long used = 6ull + nameBytes;
    readChunks(from, length > used ? static_cast<unsigned int>(length - used) : 0, 0);
    if (meshRead)
        buildGeometry();
    clearMesh();
}

void kyDbManager_3ds_reader::readMeshMatrix(kySerializeAdapter* from)
{
    kyTransform3ds axes;
    axes.read(from);
    const kyVector3ds &x = axes.axis[0], &y = axes.axis[1], &z = axes.axis[2], &o = axes.axis[3];
    const float values[16] = {x.x, x.y, x.z, 0.0f, y.x, y.y, y.z, 0.0f, z.x, z.y, z.z, 0.0f, o.x, o.y, o.z, 1.0f};
    kyMatrix4_<float> m(values);
    // Its sign tells whether the three axes are mirrored; double precision helps to keep that sign
    // when the products nearly cancel.
    const double determinant = static_cast<double>(x.x) * (static_cast<double>(y.y) * z.z - static_cast<double>(y.z) * z.y) -
                               static_cast<double>(x.y) * (static_cast<double>(y.x) * z.z - static_cast<double>(y.z) * z.x) +
                               static_cast<double>(x.z) * (static_cast<double>(y.x) * z.y - static_cast<double>(y.y) * z.x);
    if (determinant < 0.0) {
        // A mirrored mesh.
        m[0] = -m[0];
        // Negating the x axis before the inversion takes the mirroring out: x (-1, 0, 0), y (0, 1,
        // 0), z (0, 0, 1) has determinant -1 and becomes the unit matrix.
        m[1] = -m[1];
        m[2] = -m[2];
    }
    // The file stores vertices already placed by these axes. The inverse takes them back into the
    // object's own space, for the keyframer node to place them.
    kyMatrix4_<float> inverse;
    const bool invertible = m.inverse(inverse);
    kyMatrix4_<float> base;
    const bool hasBase = getBaseMatrix(base);
    if (!invertible)
        // Axes without an inverse: the vertices stay as read (under the base).
        meshMatrix = hasBase ? base : kyMatrix4_<float>();
    else
        meshMatrix = hasBase ? base * inverse : inverse;
}

unsigned int kyDbManager_3ds_reader::readMaterial(kySerializeAdapter* from)
{
    kyString name;
    const unsigned int nameBytes = kyRead3dsName(from, name);
    // The record is filed before its properties are known; the chunks that follow fill it in
    // through currentMaterial. A face group finds it later by the same name.
    kyRefPointer<kyMaterial3ds> material(new kyMaterial3ds());
    material->material = new kyMaterial(name);
    if (m_flags & FLAG3DS_PHONG)
        material->state = kyGetBuiltInState_Phong();
    else
        material->state = new kyState();
    material->state->setMaterial(material->material.get());
    material->state->setMode(KY_STATE_MATERIAL, KY_STATE_ON);
    materials.enter(name, material.get());
    currentMaterial = material.get();
    return nameBytes;
}

void kyDbManager_3ds_reader::applyMaterialColour(unsigned short id)
{
    if (!currentMaterial)
        return;
    kyMaterial* material = currentMaterial->material.get();
    const float a = currentMaterial->alpha;
    if (id == 0xA010) {
        material->setAmbient(colour[0], colour[1], colour[2], a);
    } else if (id == 0xA020) {
        material->setDiffuse(colour[0], colour[1], colour[2], a);
    } else if (currentMaterial->shininess != 0.0f) {
        // The specular colour is scaled by the strength: 0.5 and 0.8 give 0.4. With a shininess of
        // 0 it is not set at all, which keeps the black that applyMaterialPercent put there.
        const float s = currentMaterial->shininessStrength;
        material->setSpecular(s * colour[0], s * colour[1], s * colour[2], a);
    }
}

void kyDbManager_3ds_reader::applyMaterialPercent(unsigned short id)
{
    // The file gives transparency, the material wants opacity: 30 per cent is 0.3 and becomes an
    // alpha of 0.7.
    if (id == 0xA050)
        percent = 1.0f - percent;
    if (!currentMaterial)
        return;
    kyMaterial* material = currentMaterial->material.get();
    kyState* state = currentMaterial->state.get();
    switch (id) {
    case 0xA040:
        currentMaterial->shininess = percent;
        // Scales to OpenGL's exponent range, whose upper end is 128: 0.25 gives 32. No shininess
        // means no highlight, hence the black specular colour below.
        material->setShininess(percent * 128.0f);
        if (percent == 0.0f)
            material->setSpecular(0.0f, 0.0f, 0.0f, 1.0f);
        break;
    case 0xA041: {
        currentMaterial->shininessStrength = percent;
        // Reaches a specular colour that was set before this strength was known, by scaling it in
        // place.
        kyRGBA specular = material->getSpecular();
        specular.mul(percent);
        material->setSpecular(specular);
        break;
    }
    case 0xA050:
        currentMaterial->alpha = percent;
        if (percent != 1.0f) {
            state->setMode(KY_STATE_BLENDING, KY_STATE_ON);
            state->setBlendFunction(0x302, 0x303);
            state->setSeparateFrontAndBackRender(1);
            state->setMode(KY_STATE_POLYGON_MODE, KY_STATE_ON);
            state->setBackPolygonMode(0);
            state->setFrontPolygonMode(0);
            material->setMaterialAlpha(percent);
        }
        break;
    case 0xA052:
        currentMaterial->transparencyFalloff = percent;
        break;
    case 0xA053:
        currentMaterial->reflectionBlur = percent;
        break;
    case 0xA084:
        currentMaterial->selfIllumination = percent;
        break;
    default:
        break;
    }
}

unsigned long long kyDbManager_3ds_reader::readMap(kySerializeAdapter* from, unsigned int parentId)
{
    kyString fileName;
    const unsigned int nameBytes = kyRead3dsName(from, fileName);
    // The local reference ends with this call while currentMap goes on naming the record, so one
    // of the branches below has to take it over.
    kyRefPointer<kyMap3ds> map(new kyMap3ds());
    currentMap = map.get();
    if (currentMaterial && parentId == 0xA200)
        currentMaterial->textureMap = map.get();
    else if (currentMaterial && parentId == 0xA33D)
        currentMaterial->selfIlluminationMap = map.get();
    else
        // Attached to nothing, but the map's property chunks still name it.
        m_looseMaps.push_back(map);
    loadMapTexture(map.get(), fileName, parentId);
    return nameBytes;
}

void kyDbManager_3ds_reader::loadMapTexture(kyMap3ds* map, const kyString& fileName, unsigned int parentId)
{
    if (m_flags & FLAG3DS_NO_IMAGES)
        return;
    map->image = kyDbModelFiles::loadImage(adapter, fileName, m_flags);
    if (!map->image.get()) {
        // A missing image does not end the load: the bit is noted for "Dbi-Status" and the
        // material goes on without this texture. FLAG3DS_QUIET silences the message but not the
        // bit.
        status |= 2;
        if (!(m_flags & FLAG3DS_QUIET))
            kyMessage::message(static_cast<kyMessageLevel>(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL),
                               "Couldn't load '%s' as texture!", fileName);
        return;
    }
    // Maps with the same file name share one texture, so what is set on it here holds for all
    // their materials. repeatState copies it for that reason before changing the wrap modes.
    kyTexture* texture = textures.find(fileName);
    if (!texture) {
        texture = new kyTexture();
        textures.enter(fileName, texture);
        texture->setImage(map->image.get(), (m_flags & FLAG3DS_NO_AUTO_ALPHA) != 0);
        if (m_flags & FLAG3DS_COMPRESS)
            texture->compressImageOnGPU(true);
        if (m_flags & FLAG3DS_DISPOSE)
            texture->disposeImage(true);
        // The texture may hold another image than the one it was given. The map then follows it,
        // so that the alpha test below looks at the image in use.
        if (texture->getImage() != map->image.get()) {
            kyImageManager::updateCachedImage(map->image.get(), texture->getImage());
            map->image = texture->getImage();
        }
        texture->setWrapS(WRAP3DS_CLAMP_TO_EDGE);
        texture->setWrapT(WRAP3DS_CLAMP_TO_EDGE);
        if (m_flags & FLAG3DS_MIPMAPS) {
            texture->useMipMaps(true);
            texture->setMinFilter(0x2703);
            if (m_flags & FLAG3DS_CREATE_MIPMAPS)
                texture->createMipMaps(true, true);
        }
    }
    map->texture = texture;
    if (!currentMaterial)
        return;
    kyState* state = currentMaterial->state.get();
    if (parentId == 0xA200) {
        kyTexEnv* env = new kyTexEnv();
        env->setMode(0x2100);
        map->texEnv = env;
        state->setTexture(texture, 0);
        state->setMode(KY_STATE_TEXTURE, KY_STATE_ON);
        state->setTexEnv(env, 0);
        state->setMode(KY_STATE_TEXENV, KY_STATE_ON);
        kyImage* image = map->image.get();
        if (image && image->hasAlphaComponent() && !(m_flags & FLAG3DS_NO_AUTO_ALPHA))
            state->setBestAlphaTextureSettings(image, m_flags);
    } else if (parentId == 0xA33D) {
        // The second map goes to unit 1, so both counts are raised to 2 before anything is set
        // there. buildGeometry reads the texture count again to give the geometry as many texture
        // units.
        state->setNumberOfTextures(2);
        state->setNumberOfTexEnv(2);
        state->setTexture(texture, 1);
        state->setMode(KY_STATE_TEXTURE, KY_STATE_ON);
        kyTexEnv* env = new kyTexEnv();
        env->setMode(0x2100);
        map->texEnv = env;
        state->setTexEnv(env, 1);
        kyTexEnv* decal = new kyTexEnv();
        decal->setMode(0x2101);
        state->setTexEnv(decal, 0);
        state->setMode(KY_STATE_TEXENV, KY_STATE_ON);
    }
}

// --- Geometry ---------------------------------------------------------------------------------

kyVec3 kyDbManager_3ds_reader::transformVertex(unsigned int index) const
{
    // get() throws for an index beyond the array, so a face with a bad corner ends the load. With
    // the unit matrix the point (1, 2, 3) comes out as (1, 3, -2).
    const kyVector3ds& p = points.elements.get(index);
    const float* m = meshMatrix.m;
    float x = m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12];
    float y = m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13];
    float z = m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14];
    const float w = m[3] * p.x + m[7] * p.y + m[11] * p.z + m[15];
    // With a last row of 0, 0, 0, 1 w is exactly 1 and the division is saved; a projective base
    // matrix needs it.
    if (w != 1.0f) {
        const float f = 1.0f / w;
        x *= f;
        y *= f;
        z *= f;
    }
    // The file is Z-up, the scene Y-up.
    return kyVec3(x, z, -y);
}

// Finds or makes the material's variant with a repeating texture, built on first need and kept in
// the record. At least one flag must be true, since no repeat at all would land in the T variant.
// Null when the material has no texture on unit 0.
kyState* kyDbManager_3ds_reader::repeatState(kyMaterial3ds* material, bool repeatS, bool repeatT)
{
    kyRefPointer<kyState>& variant =
        repeatS && repeatT ? material->stateRepeatST : (repeatS ? material->stateRepeatS : material->stateRepeatT);
    if (!variant.get() && material->state.get() && material->state->getTexture(0)) {
        // Both are copied: the state also serves geometries that stay clamped, and the texture is
        // shared with other materials.
        kyState* copy = new kyState(*material->state);
        kyTexture* texture = new kyTexture(*material->state->getTexture(0));
        texture->setWrapS(repeatS ? WRAP3DS_REPEAT : WRAP3DS_CLAMP_TO_EDGE);
        texture->setWrapT(repeatT ? WRAP3DS_REPEAT : WRAP3DS_CLAMP_TO_EDGE);
        copy->setTexture(texture, 0);
        variant = copy;
    }
    return variant.get();
}

void kyDbManager_3ds_reader::buildGeometry()
{
    const unsigned int faceCount = faces.elements.getSize();
    // Without faces no group is filed under the object's name, and a keyframer node of that name
    // gets a transform without geometry.
    if (faceCount == 0)
        return;
    const bool smoothing = !(m_flags & FLAG3DS_NO_SMOOTHING);
    if (smoothing) {
        for (unsigned int i = 0; i < faceCount; ++i) {
            const kyFace3ds& f = faces.elements.get(i);
            ++points.elements[f.a].useCount;
            ++points.elements[f.b].useCount;
            ++points.elements[f.c].useCount;
        }
    }
    const auto randomColour = []() {
        // Three statements fix the order of the draws; as constructor arguments they would be made
        // in an order that the language leaves open.
        const float blue = static_cast<float>(kyRandom());
        const float green = static_cast<float>(kyRandom());
        const float red = static_cast<float>(kyRandom());
        return kyVec4(red, green, blue, 1.0f);
    };

    // Without material groups the object is one geometry in a random colour, with no state and no
    // texture coordinates.
    if (faceMaterials.empty()) {
        kyRefPointer<kyTriGeometry> geometry(new kyTriGeometry(currentName));
        geometry->setSize(faceCount);
        geometry->setColor(randomColour());
        // One entry for each corner, three a face: face 4 fills 12, 13 and 14 with its smoothing
        // groups for averageNormals.
        kyVertexGroupInfo info(smoothing ? 3 * faceCount : 0);
        for (unsigned int l = 0; l < faceCount; ++l) {
            const kyFace3ds& f = faces.elements.get(l);
            geometry->setTri(l, transformVertex(f.a), transformVertex(f.b), transformVertex(f.c));
            if (smoothing)
                info[3 * l] = info[3 * l + 1] = info[3 * l + 2] = static_cast<int>(f.smoothing);
        }
        finishGeometry(geometry.get(), smoothing ? &info : nullptr);
        return;
    }

    // Each non-empty group becomes a geometry of its own: l numbers its triangles from 0, while
    // the group's indices pick the faces. A face that no group lists is not built.
    for (const kyFaceMaterialArray3ds& group : faceMaterials) {
        const unsigned int count = group.elements.getSize();
        if (count == 0)
            continue;
        kyRefPointer<kyTriGeometry> geometry(new kyTriGeometry(currentName));
        geometry->setSize(count);
        geometry->setColor(randomColour());
        // A group may name a material that the file does not define; it then keeps the random
        // colour and gets no state.
        kyMaterial3ds* material = materials.find(group.name);
        kyMap3ds* map = nullptr;
        if (material) {
            geometry->setState(material->state.get());
            const kyRGBA& diffuse = material->material->getDiffuse();
            geometry->setColor(kyVec4(diffuse.getRed(), diffuse.getGreen(), diffuse.getBlue(), material->alpha));
            const unsigned int units = material->state->getNumberOfTextures();
            if (units > 1)
                geometry->setTextureUnits(units);
            map = material->textureMap.get();
        }
        const bool textured = map && uvCoords.elements.getSize() != 0;
        const unsigned int units = textured ? geometry->getTextureUnits() : 0;
        bool repeatS = false, repeatT = false;
        kyVertexGroupInfo info(smoothing ? 3 * count : 0);
        for (unsigned int l = 0; l < count; ++l) {
            const kyFace3ds& f = faces.elements.get(group.elements.get(l).index);
            geometry->setTri(l, transformVertex(f.a), transformVertex(f.b), transformVertex(f.c));
            if (smoothing)
                info[3 * l] = info[3 * l + 1] = info[3 * l + 2] = static_cast<int>(f.smoothing);
            if (!textured)
                continue;
            kyVec2 t[3];
            const unsigned short corners[3] = {f.a, f.b, f.c};
            for (unsigned int k = 0; k < 3; ++k) {
                const kyUVCoord3ds& uv = uvCoords.elements.get(corners[k]);
                // The map's scale is applied before the range test: u 0.6 with scale 2 is 1.2 and
                // needs repeating. One corner outside 0..1 is enough for the whole geometry, while
                // exactly 0 and 1 still clamp.
                t[k] = kyVec2(uv.u * map->uScale, uv.v * map->vScale);
                repeatS = repeatS || t[k].x > 1.0f || t[k].x < 0.0f;
                repeatT = repeatT || t[k].y > 1.0f || t[k].y < 0.0f;
            }
            // Each unit gets the same coordinates, so a second map follows the scale of the first.
            for (unsigned int unit = 0; unit < units; ++unit)
                geometry->setTexCord(l, t[0], t[1], t[2], unit);
        }
        // Known only after the last face, so the state set above is replaced here. If there is no
        // texture to copy, the material's own state stays.
        if ((repeatS || repeatT) && material && map)
            if (kyState* variant = repeatState(material, repeatS, repeatT))
                geometry->setState(variant);
        finishGeometry(geometry.get(), smoothing ? &info : nullptr);
    }
}

// Does the last steps for a geometry, in an order that matters. The normals come first because
// info is laid out by triangle and need not fit once optimizing or indexing has rearranged the
// corners. node must be a kyGeometry, as the cast is unchecked; a null info leaves out the
// averaging.
void kyDbManager_3ds_reader::finishGeometry(kyNode* node, kyVertexGroupInfo* info)
{
    kyRefPointer<kyNode> result(node);
    kyGeometry* geometry = static_cast<kyGeometry*>(node);
    if (info)
        geometry->averageNormals(info, 0);
    if (!(m_flags & FLAG3DS_NO_OPTIMIZE))
        kyGeometryOptimizer::optimize(geometry, 0x104);
    if (m_flags & FLAG3DS_INDEXED)
        geometry->convertToIndexed();
    if (m_flags & FLAG3DS_DISPLAY_LISTS)
        geometry->useDisplayList(true);
    if (m_flags & FLAG3DS_BUFFER_OBJECTS)
        geometry->setBind(true, (m_flags & FLAG3DS_BUFFER_STATIC_RELEASE) ? KY_VBO_STATIC_RELEASE : KY_VBO_STATIC);
    if (m_flags & FLAG3DS_NAME_ENCODED) {
        if (kyNode* encoded = kyNodeEncoder::createNameEcodedNode(currentName, geometry, adapter))
            result = encoded;
    }
    // The first geometry of an object makes its group and the others join it. The name "3dsGeo"
    // marks it: readNodeHeader copies groups of that name and readPivot shifts them.
    kyGroup* group = groups.find(currentName);
    if (!group) {
        kyTransform* made = new kyTransform(kyString("3dsGeo"));
        made->setCopyMode(3);
        groups.enter(currentName, made);
        group = made;
    }
    group->addNode(result.get());
}

// --- Keyframer chunks -------------------------------------------------------------------------

kyTransform* kyDbManager_3ds_reader::makeNodeTransform()
{
    // readTrack stores keys only in a kyFrameTransform. Either kind is named by currentName, which
    // callers set to the node's name first.
    if (frameAnimation) {
        kyFrameTransform* transform = new kyFrameTransform(currentName);
        transform->setAccumulativeRotations(true);
        return transform;
    }
    return new kyTransform(currentName);
}

// True when node is group itself or one of its ancestors, in which case adding node under group
// would close a cycle. A node may have several parents, so the search keeps a list of pending ones
// and visits each once.
bool kyDbManager_3ds_reader::isWithin(kyNode* node, kyGroup* group)
{
    // Up from group through all its parents: is node among them?
    std::vector<kyNode*> pending{group};
    std::unordered_set<kyNode*> seen;
    while (!pending.empty()) {
        kyNode* current = pending.back();
        pending.pop_back();
        if (current == node)
            return true;
        if (!seen.insert(current).second)
            continue;
        kyListIterator<kyGroup> it(current->getParentGroupList());
        while (kyGroup* parent = it.iterate())
            pending.push_back(parent);
    }
    return false;
}

// Makes the node of a keyframer entry and puts it under its parent. The parent is found from id to
// name to group, so it has to come earlier in the file; for an id not filed yet no node is made.
void kyDbManager_3ds_reader::readNodeHeader(kySerializeAdapter* from, unsigned short parentId)
{
    kyGroup* parent = nullptr;
    if (parentId == 0xFFFF) {
        parent = root.get();
    } else if (kyRefData<kyString, kyReference>* name = nodeNames.find(parentId)) {
        parent = groups.find(*name);
    }
    if (!parent)
        return;

    // Three cases follow: nothing filed under the name, a geometry group, or a node made before,
    // which is used again as it is.
    kyRefPointer<kyGroup> node(groups.find(currentName));
    if (!node.get()) {
        // A dummy node, or an object without geometry.
        currentName = reader3dsNodeName(nodeId);
        node = makeNodeTransform();
        groups.enter(currentName, node.get());
    } else if (node->getName() == "3dsGeo") {
        // The object's geometry, copied for this node.
        node->setCopyMode(static_cast<kyCopyMode>(-1));
        kyRefPointer<kyNode> copy(static_cast<kyNode*>(node->clone()));
        copy->setName(kyString("3dsGeo"));
        if ((m_flags & FLAG3DS_NAME_ENCODED) && !currentName.isEmpty()) {
            kyGroup* copyGroup = static_cast<kyGroup*>(copy.get());
            kyNode* first = copyGroup->getFirstNode();
            // A name beginning with '#' asks for weights on the first geometry, and its second
            // character picks the axis: "#z" gives 2, "#y" gives 1, anything else 0.
            if (currentName.isFirst('#') && first && first->isOfType(kyGeometry::getClassType())) {
                const char second = currentName.length() > 1 ? currentName.getString()[1] : 0;
                const unsigned int axis = second == 'z' ? 2 : (second == 'y' ? 1 : 0);
                static_cast<kyGeometry*>(first)->generateWeights(1.0f, axis, KY_WEIGHT_METHOD_FALLING, 1, 1.0f);
            }
            // The encoder's answer replaces the copy, but it has to be a group; otherwise the node
            // is made without geometry.
            kyNode* encoded = kyNodeEncoder::createNameEcodedNode(currentName, copy.get(), from);
            if (encoded && encoded->isOfType(kyGroup::getClassType()))
                copy = encoded;
            else
                copy = nullptr;
        }
        // The node is filed under a name made from its id, so it does not replace the geometry
        // group under the object's name.
        currentName = reader3dsNodeName(nodeId);
        node = makeNodeTransform();
        if (copy.get())
            node->addNode(copy.get());
        groups.enter(currentName, node.get());
    }
    // A group never goes below itself: a crafted file would make a cycle.
    if (isWithin(node.get(), parent)) {
        kyMessage::message(KY_MESSAGE_WARNING, "3D Studio node '%s' in '%s' would hold itself: not placed",
                           currentName, adapter->getName());
    } else {
        parent->addNode(node.get());
    }
    // Set even for a node that was not placed, so that the pivot and track chunks after it do not
    // change another node.
    currentNode = node.get();
    // Children look their parent up through this entry. It holds the key in groups, which a later
    // readInstanceName does not change.
    nodeNames.enter(nodeId, new kyRefData<kyString, kyReference>(currentName));
}

// Renames the node. Under FLAG3DS_NAME_ENCODED the encoder's node takes its place below the
// parent, while currentNode still names the one from readNodeHeader, which later tracks go on to
// set.
void kyDbManager_3ds_reader::readInstanceName(kySerializeAdapter* from, const kyString& name)
{
    if (!currentNode.get())
        return;
    currentNode->setName(name);
    if (!(m_flags & FLAG3DS_NAME_ENCODED))
        return;
    kyGroup* parent = currentNode->getParentGroupList().getFirst();
    if (!parent)
        return;
    kyRefPointer<kyNode> keep(currentNode.get());
    parent->removeNode(currentNode.get());
    kyNode* encoded = kyNodeEncoder::createNameEcodedNode(name, currentNode.get(), from);
    if (encoded && !isWithin(encoded, parent))
        parent->addNode(encoded);
}

void kyDbManager_3ds_reader::readPivot(float x, float y, float z)
{
    if (!currentNode.get())
        return;
    // Only the node's own geometry is shifted, so that it turns about the pivot; child nodes stay.
    // The pivot is turned to Y-up and negated: (1, 2, 3) gives (-1, -3, 2).
    for (unsigned int i = 0; kyNode* child = currentNode->getNode(i); ++i)
        if (child->getName() == "3dsGeo" && child->isOfType(kyTransform::getClassType()))
            static_cast<kyTransform*>(child)->setTranslation(-x, -z, y);
}

// Reads a position, rotation or scale track by id. The bytes are read and counted even when there
// is no node to hold the keys, so the stream stays in step.
unsigned long long kyDbManager_3ds_reader::readTrack(kySerializeAdapter* from, unsigned short id)
{
    for (unsigned int i = 0; i < 5; ++i)
        kyDbReadLittle<unsigned short>(from);
    const unsigned int keys = kyDbReadLittle<unsigned int>(from);
    unsigned long long read = 14;
    kyTransform* transform = currentNode.get() && currentNode->isOfType(kyTransform::getClassType())
                                 ? static_cast<kyTransform*>(currentNode.get())
                                 : nullptr;
    kyFrameTransform* animated = frameAnimation && currentNode.get() &&
                                         currentNode->isOfType(kyFrameTransform::getClassType())
                                     ? static_cast<kyFrameTransform*>(currentNode.get())
                                     : nullptr;
    for (unsigned int k = 0; k < keys; ++k) {
        const unsigned int frame = kyDbReadLittle<unsigned int>(from);
        const unsigned short spline = kyDbReadLittle<unsigned short>(from);
        read += 6;
        // Each of the low six bits that is set announces one more float before the key's value.
        // Flags 0x05 mean two floats, so a position key takes 6 + 8 + 12 = 26 bytes.
        for (unsigned int bit = 0; bit < 6; ++bit) {
            if (spline & (1u << bit)) {
                kyDbReadLittle<float>(from);
                read += 4;
            }
        }
        if (id == 0xB021) {
            const float angle = kyDbReadLittle<float>(from);
            const float x = kyDbReadLittle<float>(from);
            const float y = kyDbReadLittle<float>(from);
            const float z = kyDbReadLittle<float>(from);
            read += 16;
            // The file has radians, so a quarter turn of 1.5708 becomes 90. The axis is turned to
            // Y-up as (x, z, -y) and then negated, which reverses the sense of the turn.
            const float degrees = static_cast<float>(static_cast<double>(angle * 180.0f) / M_PI);
            const kyVec3 axis(-x, -z, y);
            if (animated)
                animated->setFrameRotation(frame, axis, degrees);
            // The resting pose takes just the key at the segment's start frame; without such a key
            // this track leaves it as it was.
            if (transform && frame == startFrame)
                transform->setRotation(axis, degrees);
            continue;
        }
        const float x = kyDbReadLittle<float>(from);
        const float y = kyDbReadLittle<float>(from);
        const float z = kyDbReadLittle<float>(from);
        read += 12;
        // Positions turn to Y-up like vertices. Scales swap y and z without a sign, as a factor
        // has no direction: (1, 2, 3) becomes (1, 3, 2).
        if (id == 0xB020) {
            if (animated)
                animated->setFrameTranslation(frame, x, z, -y);
            if (transform && frame == startFrame)
                transform->setTranslation(x, z, -y);
        } else {
            if (animated)
                animated->setFrameScale(frame, x, z, y);
            if (transform && frame == startFrame)
                transform->setScale(x, z, y);
        }
    }
    // The rotation keys are accumulative, each building on those before, so they are worked out
    // only when all are in.
    if (id == 0xB021 && animated)
        animated->calculateRotations();
    return read;
}
