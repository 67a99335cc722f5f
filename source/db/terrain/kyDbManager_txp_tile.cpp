// The tile side of the TerraPage reader: tile files, their nodes, geometry,
// states and textures.

#include "kyDbManager_txp_reader.h"

#include "kyAttach.h"
#include "kyAttribute_DBSize.h"
#include "kyBillboard.h"
#include "kyBodyGuard.h"
#include "kyDbFlags.h"
#include "kyDynamicLoader.h"
#include "kyDynamicTypeCustom.h"
#include "kyGeometry.h"
#include "kyGroup.h"
#include "kyImage.h"
#include "kyImageManager.h"
#include "kyImageManager_dds.h"
#include "kyLod.h"
#include "kyMessage.h"
#include "kyNodeDbInfo.h"
#include "kyRoi.h"
#include "kyRoiNode.h"
#include "kySerializeAdapter.h"
#include "kyTexEnv.h"
#include "kyTexture.h"
#include "kyTransform.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// Names only help with debugging, so this bit makes readTile and readChildTile leave the
// "x_y_level" names off their nodes.
constexpr unsigned long long FLAGTILE_NO_NAMES = 1ull << 33;
constexpr unsigned long long FLAGTILE_MIPMAPS = 0x1000;
constexpr unsigned long long FLAGTILE_DISPLAY_LIST = 0x80000;
constexpr unsigned long long FLAGTILE_BUFFERS = 0x100000;
constexpr unsigned long long FLAGTILE_LUMINANCE = 0x200000;
constexpr unsigned long long FLAGTILE_GPU_COMPRESS = 0x400000;
constexpr unsigned long long FLAGTILE_DISPOSE = 0x800000;
// Looked at only together with FLAGTILE_BUFFERS, where it picks buffer type 2 instead of 1.
constexpr unsigned long long FLAGTILE_BUFFER_TYPE_2 = 0x1000000;
// Has an effect only together with FLAGTILE_LUMINANCE: it is the argument of the alpha test that
// chooses between the two grey image types.
constexpr unsigned long long FLAGTILE_ALPHA_COPY = 0x2000000;

/// Scene frame from the file's Z-up frame.
kyVec3 txpYUp(double x, double y, double z)
{
    // The file's up axis becomes y, and its y axis runs along negative z: (10, 20, 3) becomes (10,
    // 3, -20). The values stay doubles until this point and are narrowed last.
    return kyVec3(static_cast<float>(x), static_cast<float>(z), static_cast<float>(-y));
}

/// The scene's primitive type of a file value; 0 for a value without one.
int txpPrimType(unsigned int value)
{
    // The position in the table is the file value, so the order of the entries must not change;
    // value 7 gives KY_PRIM_TRIS.
    static const int types[] = {KY_PRIM_POINTS, KY_PRIM_LINE_STRIPS, KY_PRIM_LINE_LOOPS, KY_PRIM_LINES,
                                KY_PRIM_POLYS,  KY_PRIM_TRI_STRIPS,  KY_PRIM_TRI_FANS,   KY_PRIM_TRIS,
                                KY_PRIM_QUAD_STRIPS, KY_PRIM_QUADS};
    return value < sizeof(types) / sizeof(types[0]) ? types[value] : 0;
}

/// The binding a count of values gets for a geometry of vertices and primitives.
kyGeoAttribBinding txpBinding(size_t count, size_t vertices, size_t primitives)
{
    // The order of the tests settles ties: four values for four vertices in four primitives bind
    // per vertex, and one value for a single primitive binds per primitive rather than overall.
    if (count == vertices)
        return KY_BIND_PER_VERTEX;
    if (count == primitives)
        return KY_BIND_PER_PRIM;
    if (count == 1)
        return KY_BIND_OVERALL;
    // No count fits. The callers then keep the array they have set but leave the geometry's
    // binding as it was.
    return KY_BIND_NONE;
}

/// Two values taken as equal: an absolute difference below 1e-4 (as a float)
/// or a relative one below 1 %.
bool txpNear(double p, double q)
{
    const double difference = std::fabs(p - q);
    if (difference < static_cast<double>(9.9999997e-5f))
        return true;
    // Away from zero the larger magnitude sets the scale: 1000 and 1005 differ by 5, and 5 / 1005
    // is about 0.005, so they count as equal. 0 and 0.5 give a ratio of 1 and do not.
    const double larger = std::max(std::fabs(p), std::fabs(q));
    return larger > 0.0 && difference / larger < 0.01;
}

// Makes a new texture environment for modes 1 and 2, which the caller hands straight to a state.
// Every other mode gives null, and the caller then leaves that unit's environment unset.
kyTexEnv* txpTexEnv(unsigned char mode)
{
    if (mode != 1 && mode != 2)
        return nullptr;
    kyTexEnv* env = new kyTexEnv();
    // 1 blend, 2 modulate.
    env->setMode(mode == 1 ? 0xBE2u : 0x2100u);
    return env;
}

/// Reads count bytes from adapter into image's array; false when the file
/// does not hold them (nothing is allocated then).
bool txpReadPixels(kySerializeAdapter* adapter, kyImage* image, unsigned long long count)
{
    // The upper limit keeps the casts to 32 bits below from cutting the count. Comparing with the
    // adapter's remaining length before allocating means that a wrong size in a texture record
    // cannot cause a huge allocation.
    if (count == 0 || count > 0xFFFFFFFFull || adapter->length() < count)
        return false;
    kyImage::PixelArray& pixels = image->setArrayUninitialised(static_cast<unsigned int>(count));
    // The remaining length is only a forecast, so a read that still comes up short also counts as
    // failure.
    return adapter->read(reinterpret_cast<unsigned char*>(pixels.getData()), static_cast<unsigned int>(count)) ==
           count;
}

} // namespace

// --- Texture files ------------------------------------------------------------------------

kyImage* kyTxpLoadTextureFile(const kyString& directory, kyTxpTexture* texture, unsigned int fileNumber,
                              unsigned int offset)
{
    // An empty side would give an image without pixels, so it is refused before a file is opened.
    if (!texture || texture->width == 0 || texture->height == 0)
        return nullptr;
    kyImageType type;
    // Stays 0 for the uncompressed types, which is how the code below tells rows of pixels from
    // compressed blocks.
    unsigned int blockBytes = 0;
    switch (texture->imageType) {
    case 0: type = KY_IMAGE_TYPE_RGB_8; break;
    case 1: type = KY_IMAGE_TYPE_RGBA_8; break;
    case 2: type = KY_IMAGE_TYPE_LUMINANCE_8; break;
    case 3: type = KY_IMAGE_TYPE_LUMINANCE_ALPHA_8; break;
    // A DXT1 block of 4 by 4 texels takes 8 bytes; DXT3 and DXT5 blocks take 16, because they
    // store alpha separately.
    case 9: type = KY_IMAGE_TYPE_RGB_DXT1; blockBytes = 8; break;
    case 10: type = KY_IMAGE_TYPE_RGBA_DXT3; blockBytes = 16; break;
    case 11: type = KY_IMAGE_TYPE_RGBA_DXT5; blockBytes = 16; break;
    default: return nullptr;
    }
    // The byte offset travels in the URL, so the adapter starts at the texture itself. Offset 4096
    // in file 3 gives "cache:4096,-1," followed by the directory and "texFile_3.txf".
    char prefix[48];
    std::snprintf(prefix, sizeof(prefix), "cache:%u,-1,", offset);
    char name[48];
    std::snprintf(name, sizeof(name), "texFile_%u.txf", fileNumber);
    kyRefPointer<kySerializeAdapter> file(kySerializeAdapter::getURLAdapter(
        kyString(prefix) + directory + kyString(name), KY_SERIALIZE_INPUT,
        KY_ADAPTER_FLAG_QUIET | KY_ADAPTER_FLAG_NO_RAW_ADDRESS, kyString()));
    if (!file)
        return nullptr;

    // Local copies, because the loop over the mip levels halves them while the texture record must
    // keep its base size.
    unsigned int width = texture->width;
    unsigned int height = texture->height;
    // The reference held here frees the image on the early returns below.
    kyRefPointer<kyImage> image(kyImage::createImage(type));
    image->setSize(width, height, 1);
    if (blockBytes == 0) {
        // Rows of the base level only; RGB rows are padded to 4 bytes.
        const unsigned long long bytes = static_cast<unsigned long long>(image->getRowSize(width)) * height;
        if (!txpReadPixels(file.get(), image.get(), bytes))
            return nullptr;
    } else {
        unsigned int levels = 0;
        // Number of levels below the base: 256 by 64 gives log2(256) = 8, which ends at 1 by 1.
        // The added 0.1 keeps a logarithm that comes out just under a whole number from being cut
        // to the level before.
        if (texture->mipmap)
            levels = static_cast<unsigned int>(std::log2(static_cast<float>(std::max(width, height))) + 0.1f);
        auto blocks = [&](unsigned int w, unsigned int h) {
            // Sides are rounded up to whole blocks: 10 by 6 texels make 3 * 2 = 6 blocks, or 48
            // bytes in DXT1. Widening before the addition keeps a side near the 32-bit limit from
            // wrapping to a small size.
            return (static_cast<unsigned long long>(w) + 3) / 4 * ((static_cast<unsigned long long>(h) + 3) / 4) *
                   blockBytes;
        };
        if (!txpReadPixels(file.get(), image.get(), blocks(width, height)))
            return nullptr;
        // DXT1 data may hold transparent texels without the type saying so, so the base level's
        // blocks are searched. This has to happen before the loop, which reads the outcome from
        // the base image's component count.
        if (type == KY_IMAGE_TYPE_RGB_DXT1 &&
            kyImageManager_dds::hasTransparentDxt1Texel(*image)) {
            image->setComponents(4);
            image->setFormat(KY_IMAGE_FORMAT_RGBA_S3TC_DXT1);
        }
        for (unsigned int level = 1; level <= levels; ++level) {
            // Each side stops at 1 on its own, so 8 by 2 goes on as 4 by 1, 2 by 1 and 1 by 1. The
            // levels lie one after another in the file, so each read continues where the last one
            // ended.
            width = std::max(1u, width / 2);
            height = std::max(1u, height / 2);
            kyRefPointer<kyImage> sub(kyImage::createImage(type));
            sub->setSize(width, height, 1);
            // A level the file does not hold ends the chain.
            if (!txpReadPixels(file.get(), sub.get(), blocks(width, height)))
                break;
            // Every level must have the same format as the base, whose texels alone decided about
            // transparency.
            if (image->getComponents() == 4 && type == KY_IMAGE_TYPE_RGB_DXT1) {
                sub->setComponents(4);
                sub->setFormat(KY_IMAGE_FORMAT_RGBA_S3TC_DXT1);
            }
            image->addSubImage(sub.get(), -1);
        }
    }
    // Hands the image out with a reference count of 0. The extra reference keeps it alive while
    // the local pointer lets go, and unrefNoDelete takes that reference back without destroying
    // the image. The caller must take its own reference.
    kyImage* result = image.get();
    result->ref();
    image = nullptr;
    result->unrefNoDelete();
    return result;
}

// --- Tiles --------------------------------------------------------------------------------

kyNode* kyDbManager_txp_reader::readTile()
{
    if (!m_adapter || !m_archive)
        return nullptr;
    // The adapter's length is what remains to be read; at this point that is the whole tile, and
    // readTokens uses it as the amount to consume.
    m_totalSize = m_adapter->length();
    // The adapter's URL is put together again from its parts, because the registry knows tiles by
    // URL. A tile is found only if it was registered under exactly this string.
    const kyString key = m_adapter->getURLBase() + m_adapter->getDefaultPath() + m_adapter->getName();
    {
        // The registry lock covers the lookup alone. Afterwards m_tile holds a reference, so the
        // tile outlives a removal from the registry.
        kyBodyGuard guard(kyTxpRegistry::tileLock());
        m_tile = kyTxpRegistry::tiles().find(key);
    }
    if (!m_tile)
        return nullptr;
    // One read of a tile at a time: its local materials and state cache are the read's.
    const std::lock_guard<std::mutex> tileGuard(m_tile->readLock);
    kyTptInfo* tile = m_tile.get();
    {
        kyBodyGuard cacheGuard(m_archive->cacheLock);
        // One empty slot for each archive material. The cache is for states of tile-local
        // materials, indexed by local number, and applyGeometryState enlarges it when a number
        // lies beyond the end.
        tile->stateCache.assign(m_archive->materials.size(), kyRefPointer<kyState>());
    }

    kyRefPointer<kyGroup> group(new kyGroup());
    if (!(m_flags & FLAGTILE_NO_NAMES)) {
        char name[64];
        std::snprintf(name, sizeof(name), "%d_%d_%d", static_cast<int>(tile->x), static_cast<int>(tile->y),
                      static_cast<int>(tile->level));
        group->setName(kyString(name));
    }
    // Stores the tile's ground rectangle in the scene frame. Negating y swaps its ends, so the far
    // edge comes first: centre (150, 50) with sides of 100 gives x from 100 to 200 and z from -100
    // to 0.
    kySetNodeDbInfo(group.get(), kyString("DbI-SZ"),
                    kyDynamicTypeCustom<kyAttribute_DBSize>(kyAttribute_DBSize(
                        tile->centreX - tile->tileSizeX / 2, 0.0, -(tile->tileSizeY / 2 + tile->centreY),
                        tile->centreX + tile->tileSizeX / 2, 0.0, -(tile->centreY - tile->tileSizeY / 2))));
    // The root must be in place before any token is read, since readTileToken skips tile tokens
    // while there is no tile root.
    setTileRoot(group.get());
    m_lastNode = group.get();

    // Clears what belongs to this read alone, after success and after an exception alike. The
    // parent stack holds plain pointers with one counted reference each, so these must be released
    // by hand. States and textures in use live on through the geometries that refer to them.
    auto finish = [&]() {
        for (kyGroup* saved : m_parentStack)
            if (saved)
                saved->unref();
        m_parentStack.clear();
        m_currentParent = nullptr;
        m_lastNode = nullptr;
        m_tileRoot = nullptr;
        tile->stateCache.clear();
        tile->localMaterials.clear();
        tile->currentLocalMaterial = nullptr;
    };
    try {
        // Token ends are measured in bytes remaining, so 0 means that the outermost stream reaches
        // to the end of the tile.
        m_tokenEnd = 0;
        readTokens(m_totalSize);
    } catch (...) {
        // Without this, an aborted load would leave its local materials and saved parents behind
        // on objects that outlive the read.
        finish();
        throw;
    }
    finish();
    kyImageManager::clearCachedImages(true);
    // Runs on the finished graph, since a state may move up only when all the children of a group
    // are known.
    kyTxpHoistStates(group.get());

    // The same hand-over as in kyTxpLoadTextureFile: the group leaves with a reference count of 0,
    // and the caller must take a reference.
    kyGroup* result = group.get();
    result->ref();
    group = nullptr;
    result->unrefNoDelete();
    return result;
}

void kyTxpHoistStates(kyGroup* group)
{
    if (!group)
        return;
    const unsigned int count = group->getNumberOfNodes();
    if (count == 1) {
        kyNode* child = group->getNode(0);
        const kyVec3& a = child->getBoundaryCenter();
        const kyVec3& b = group->getBoundaryCenter();
        // The centres may differ by rounding on each axis, while the radii must match exactly.
        const float limit = 2.3841858e-6f;
        // A child with further parents is left alone, because the setting sits on the child and
        // would also apply under those parents.
        if (child->getNumberOfParents() == 1 && std::fabs(a[0] - b[0]) < limit && std::fabs(a[1] - b[1]) < limit &&
            std::fabs(a[2] - b[2]) < limit && child->getBoundaryRadius() == group->getBoundaryRadius())
            child->setForceLocalIncludeBoundary(true);
    }
    // Children come first, so a state can climb several levels in one call: what the grandchildren
    // share reaches the child here and may reach this group below.
    for (unsigned int i = 0; i < count; ++i) {
        kyNode* child = group->getNode(i);
        if (child && child->isOfType(kyGroup::getClassType()))
            kyTxpHoistStates(static_cast<kyGroup*>(child));
    }
    // A group with a state of its own must not have it replaced, and an empty group has nothing to
    // share.
    if (group->getState() || count == 0 || group->isExactType(kyAttach::getClassType()))
        return;
    // States are compared by address, not by content. That works because applyGeometryState gives
    // the geometries of one single material the same cached state object.
    kyState* shared = group->getNode(0)->getState();
    if (!shared)
        return;
    // All children are checked before anything changes, so a mismatch leaves the group as it was.
    // A child with a second parent rules the move out, as it would lose its state under that
    // parent too.
    for (unsigned int i = 0; i < count; ++i) {
        kyNode* child = group->getNode(i);
        if (child->getNumberOfParents() != 1 || child->getState() != shared)
            return;
    }
    // Keeps the state alive while it changes from the children to the group.
    kyRefPointer<kyState> keep(shared);
    group->setState(shared);
    for (unsigned int i = 0; i < count; ++i)
        group->getNode(i)->setState(nullptr);
}

// The answer says whether the token is a tile token, not whether it was used: in an archive's
// header block such tokens give true and stay unread. The first switch sorts the tokens, the
// second one handles them.
bool kyDbManager_txp_reader::readTileToken(unsigned int token, unsigned int length)
{
    switch (token) {
    case 1005: case 2001: case 2002: case 2003: case 2005: case 3000: case 4000: case 5000:
    case 3001: case 3002: case 3003: case 3004: case 3005: case 3006: case 3007: case 3008: case 3009:
        break;
    default:
        return false;
    }
    // In an archive's header block there is no tile to add to.
    if (!m_tile || !m_tileRoot)
        return true;
    // Only geometry parts, 3001 to 3009, reach the default case, because the first switch has
    // already turned away unknown tokens. They normally arrive nested, while readGeometry walks
    // the content of a 3000 token.
    switch (token) {
    case 1005: readLocalMaterials(); break;
    case 2001: readGroupNode(); break;
    case 2002: readBillboardNode(); break;
    case 2003: readLodNode(); break;
    case 2005: readModelReference(); break;
    case 3000: readGeometry(length); break;
    case 4000: readAttachNode(); break;
    case 5000: readChildTile(); break;
    default: readGeometryPart(token); break;
    }
    return true;
}

// --- Local materials ----------------------------------------------------------------------

void kyDbManager_txp_reader::readLocalMaterials()
{
    kyTptInfo* tile = m_tile.get();
    // Read as signed, so a negative count empties the table just as 0 does instead of turning into
    // a huge number.
    const int count = readI32();
    if (count <= 0) {
        tile->localMaterials.clear();
        return;
    }
    // Each entry is framed by at least its token and length.
    requireBytes(static_cast<unsigned int>(count), 6);
    // Starts with null slots. If the table breaks off early, the remaining slots stay null and
    // resolveMaterial answers -1 for them.
    tile->localMaterials.assign(static_cast<size_t>(count), kyRefPointer<kyTxpLocalMaterial>());
    for (int i = 0; i < count; ++i) {
        kyRefPointer<kyTxpLocalMaterial> local(new kyTxpLocalMaterial());
        tile->currentLocalMaterial = local;
        tile->localMaterials[static_cast<size_t>(i)] = local;
        const unsigned int token = readU16();
        const unsigned int length = readU32();
        // An entry of another kind ends the table without a warning; the entries read before it
        // stay usable.
        if (token != 1004)
            return;
        requireBytes(length, 1);
        // The adapter's length counts down as bytes are read, so the difference from this value is
        // what the entry has consumed.
        const long long before = m_adapter->length();
        readLocalMaterialEntry(local.get(), length);
        const long long consumed = before - static_cast<long long>(m_adapter->length());
        // The fixed fields are read whatever length the entry states. An entry of length 20 still
        // consumes 40 bytes and so has run into what follows, which makes the rest of the table
        // unusable.
        if (consumed > static_cast<long long>(length)) {
            warnFaulty();
            throw kyTxpBadToken();
        }
        // Brings the stream to the entry's stated end, so fields appended to an entry do not shift
        // the next one: length 60 with one extra pair uses 52 bytes and skips 8.
        skip(static_cast<unsigned long long>(length - consumed));
    }
}

void kyDbManager_txp_reader::readLocalMaterialEntry(kyTxpLocalMaterial* local, unsigned int length)
{
    // Table number and position within the table; resolveMaterial turns the two into one index
    // into the archive's materials.
    local->materialTable = readI32();
    local->material = readI32();
    // Six values without a use here, read so that the texture position after them is found at the
    // right place.
    for (int i = 0; i < 6; ++i)
        readI32();
    // Slot 0 is the base pair of file number and offset, the one that textureImage loads from.
    local->textureFileNumbers.assign(1, static_cast<unsigned int>(readI32()));
    local->textureOffsets.assign(1, static_cast<unsigned int>(readI32()));
    // Ten 4-byte values have been read by now, so an entry of 40 bytes has no list of further
    // pairs.
    if (length <= 40)
        return;
    const unsigned int extra = readU32();
    // K pairs must lie in the entry: the bytes read so far are 44.
    if (extra > (length - 44) / 8) {
        warnFaulty();
        throw kyTxpBadToken();
    }
    // One more than the extra count, because slot 0 is already taken: two extra pairs give three
    // slots, and the loop fills 1 and 2.
    local->textureFileNumbers.resize(static_cast<size_t>(extra) + 1);
    local->textureOffsets.resize(static_cast<size_t>(extra) + 1);
    for (unsigned int i = 1; i <= extra; ++i) {
        local->textureFileNumbers[i] = static_cast<unsigned int>(readI32());
        local->textureOffsets[i] = static_cast<unsigned int>(readI32());
    }
}

// --- Nodes --------------------------------------------------------------------------------

void kyDbManager_txp_reader::addToParent(kyNode* node)
{
    // The last node is remembered even when there is no parent to add it to, since a later child
    // tile token takes its parent's id from it.
    m_lastNode = node;
    if (m_currentParent)
        m_currentParent->addNode(node);
}

void kyDbManager_txp_reader::readGroupNode()
{
    readI32();
    const unsigned int id = readU32();
    kyRefPointer<kyGroup> group(new kyGroup());
    // Ids in the file are numbered within the archive; the base shifts them into the range of this
    // load. readAttachNode and the other node readers add the same base, so references between
    // nodes still meet.
    group->registerNodeID(m_archive->nodeIdBase + id);
    addToParent(group.get());
    // The name closes the token, so it can be read only after all the other fields.
    readNodeName(group.get());
}

void kyDbManager_txp_reader::readBillboardNode()
{
    readI32();
    const unsigned int id = readU32();
    // The two bytes here and the three doubles after the position are not used, but they must be
    // consumed in file order to reach the name.
    readU8();
    readU8();
    const double a = readDouble();
    const double b = readDouble();
    const double c = readDouble();
    readDouble();
    readDouble();
    readDouble();
    kyRefPointer<kyBillboard> billboard(new kyBillboard());
    const kyTptInfo* tile = m_tile.get();
    // The position is relative to the tile, so the tile's grid corner is added. With tile x = 2, y
    // = 1 and sides of 1000, the point (10, 20, 5) becomes (2010, 5, -1020).
    billboard->setOrigin(static_cast<float>(tile->x * tile->tileSizeX + a), static_cast<float>(c),
                         static_cast<float>(-b - tile->y * tile->tileSizeY));
    billboard->registerNodeID(m_archive->nodeIdBase + id);
    addToParent(billboard.get());
    readNodeName(billboard.get());
}

void kyDbManager_txp_reader::readLodNode()
{
    kyRefPointer<kyLod> lod(new kyLod());
    lod->setForceLocalIncludeBoundary(true);
    lod->useLevels(false);
    // The node joins the graph before its fields are read; the reference held here and the one in
    // m_lastNode both stay on the same object.
    addToParent(lod.get());
    const unsigned int id = readU32();
    lod->registerNodeID(m_archive->nodeIdBase + id);
    readI32();
    const double a = readDouble();
    const double b = readDouble();
    const double c = readDouble();
    const double switchIn = readDouble();
    const double switchOut = readDouble();
    const double width = readDouble();
    lod->setCenter(static_cast<float>(a), static_cast<float>(c), static_cast<float>(-b));
    // The file gives switch-in before switch-out, while the call takes switch-out first, so the
    // two change places here.
    lod->setLOD(0, 1, static_cast<float>(switchOut), static_cast<float>(switchIn), static_cast<float>(width), 0.0f);

    const kyTptInfo* tile = m_tile.get();
    // Masks matter only where a finer level can take over, so the LODs of the finest level get
    // none.
    if (tile->level + 1 < m_archive->levels.size()) {
        // A LOD centred one tile size away from this tile's centre belongs to the border with that
        // neighbour. For a centre x of 500 and a size of 1000, x = 1500 gives mask 2 and x = -500
        // gives 1; along y the masks are 8 and 4. The first match wins, x before y.
        unsigned int mask = 0;
        if (txpNear(tile->centreX + tile->tileSizeX, a))
            mask = 2;
        else if (txpNear(tile->centreX - tile->tileSizeX, a))
            mask = 1;
        else if (txpNear(tile->centreY + tile->tileSizeY, b))
            mask = 8;
        else if (txpNear(tile->centreY - tile->tileSizeY, b))
            mask = 4;
        if (mask) {
            // A switch-out distance of 0 marks the side that shows the finest detail, so it is
            // switched off by the mask; any other distance marks the coarser side, which is
            // switched on by it.
            if (switchOut == 0.0)
                lod->useForceDisableMask(0, mask);
            else
                lod->useForceEnableMask(0, mask);
        } else if (switchOut != 0.0) {
            lod->useForceEnableMask(0, 16);
        } else if (m_archive->version <= 2.0 + 1e-9) {
            // Later archive versions get this mask from readChildTile instead, when a child tile
            // token follows the LOD. The small margin allows for rounding in the version number.
            lod->useForceDisableMask(0, 16);
        }
    }
    readNodeName(lod.get());
}

void kyDbManager_txp_reader::readModelReference()
{
    const int index = readI32();
    double values[16];
    for (double& value : values)
        value = readDouble();
    kyRefPointer<kyNode> model;
    // An index outside the model table counts as an empty slot: nothing is added and m_lastNode
    // keeps its value.
    if (index >= 0 && static_cast<size_t>(index) < m_archive->models.size())
        model = m_archive->models[static_cast<size_t>(index)].get();
    // An empty model slot has nothing to place.
    if (!model)
        return;
    if (model->isOfType(kyDynamicLoader::getClassType()))
        static_cast<kyDynamicLoader*>(model.get())->setLoadState(1);

    // Rows of the Z-up matrix into the Y-up frame.
    static const int elements[16] = {0, 2, 1, 3, 8, 10, 9, 11, 4, 6, 5, 7, 12, 14, 13, 15};
    // Value i goes to elements[i] with signs[i]. The sign is negative where exactly one of row and
    // column is the file's y axis; where both are, the two negations cancel. A translation of (10,
    // 20, 3) in values 12 to 14 ends up as 10, 3, -20 in elements 12 to 14.
    static const float signs[16] = {1, -1, 1, 1, -1, 1, -1, -1, 1, -1, 1, 1, 1, -1, 1, 1};
    kyMatrix4 matrix;
    for (int i = 0; i < 16; ++i)
        matrix[elements[i]] = signs[i] * static_cast<float>(values[i]);
    // The model belongs to the archive and may be placed many times, so each reference gets its
    // own transform above the shared model.
    kyRefPointer<kyTransform> transform(new kyTransform());
    transform->setTransform(matrix);
    transform->addNode(model.get());
    addToParent(transform.get());
}

void kyDbManager_txp_reader::readAttachNode()
{
    readI32();
    const unsigned int id = readU32();
    kyRefPointer<kyAttach> attach(new kyAttach());
    attach->registerNodeID(m_archive->nodeIdBase + id);
    // Set by hand because the node does not go through addToParent: an attach node belongs
    // directly under the tile root, whatever parent is current.
    m_lastNode = attach.get();
    m_tileRoot->addNode(attach.get());
    const unsigned int parent = readU32();
    // Shifted by the same base as the ids the other node readers register; without it the id would
    // not match the node it names.
    attach->setAttachID(m_archive->nodeIdBase + parent);
    readU32();
    readNodeName(attach.get());
}

void kyDbManager_txp_reader::readChildTile()
{
    kyTxpInfo* archive = m_archive.get();
    const unsigned int level = readU32();
    const unsigned int x = readU32();
    const unsigned int y = readU32();
    const unsigned int fileNumber = readU32();
    const unsigned int offset = readU32();
    const float lowest = readFloat();
    const float highest = readFloat();

    // Held to the end of the method, because the level tables and region nodes belong to the
    // archive and are shared by the reads of all its tiles. The locks are taken in the order tile
    // readLock, cacheLock, registry lock; taking them in another order elsewhere could deadlock.
    kyBodyGuard cacheGuard(archive->cacheLock);
    if (level >= archive->levels.size())
        return;
    kyTxpLodInfo& lod = archive->levels[level];
    // Levels the tile table did not list get their grid from the header's
    // tile counts (bounded when the paging tree was built).
    if (lod.tileOffsets.sizeX() == 0 && lod.tileOffsets.sizeY() == 0)
        lod.tileOffsets.resize(lod.tilesX, lod.tilesY);
    // Coordinates outside the level's grid find no entry and leave the table unchanged.
    if (kyTxpTileOffset* entry = lod.tileOffsets.at(x, y)) {
        entry->file = fileNumber;
        entry->offset = offset;
    }
    lod.lowestElevation = lowest;
    lod.highestElevation = highest;

    // The child hangs on the node read just before this token. Without an id there is nothing to
    // attach to, but the file position recorded above is kept.
    unsigned int parentId = 0;
    if (!m_lastNode || !m_lastNode->getNodeID(parentId))
        return;
    // The child tile is now known, so the LOD before it can give way to it. This covers the
    // archives for which readLodNode sets no disabling mask.
    if (m_lastNode->isOfType(kyLod::getClassType()))
        static_cast<kyLod*>(m_lastNode.get())->useForceDisableMask(0, 16);
    // A region node already in the slot means that an earlier read placed this child, for instance
    // when the parent tile is loaded again. Adding it once more would page the same tile twice.
    if (level >= archive->regionNodes.size() || !archive->regionNodes[level].contains(x, y) ||
        archive->regionNodes[level].get(x, y))
        return;

    char prefix[48];
    std::snprintf(prefix, sizeof(prefix), "cache:%u,-1,", offset);
    char name[48];
    std::snprintf(name, sizeof(name), "tileFile_%u.tpf", fileNumber);
    // This string is both the address the loader opens and the key the tile is registered under,
    // so it must come out the same when readTile joins the adapter's URL parts.
    const kyString url = kyString(prefix) + archive->directory + kyString(name);

    kyRefPointer<kyTptInfo> child(new kyTptInfo());
    child->x = x;
    child->y = y;
    child->level = level;
    child->tileSizeX = lod.tileSizeX;
    child->tileSizeY = lod.tileSizeY;
    // The half moves from the tile's corner to its middle: x = 3 with a side of 1000 and an origin
    // of 0 gives 3500.
    child->centreX = (x + 0.5) * lod.tileSizeX + archive->origin[0];
    child->centreY = (y + 0.5) * lod.tileSizeY + archive->origin[1];

    const kyTxpLodInfo& finest = archive->levels.back();
    // A margin of one tenth of the finest level's shorter side; it separates the two region
    // distances below.
    const double z = std::min(finest.tileSizeX / 10.0, finest.tileSizeY / 10.0);
    const double diagonal = std::sqrt(lod.tileSizeX * lod.tileSizeX + lod.tileSizeY * lod.tileSizeY);

    // The tile registry lock is held while the node is added: the archive's
    // cleaner (which takes it) then cannot forget the root meanwhile.
    kyBodyGuard tileGuard(kyTxpRegistry::tileLock());
    kyRoi* root = archive->root;
    if (!root)
        return;
    // Registration comes before the region node exists, because a load that the node starts looks
    // the tile up by URL in readTile and would otherwise find nothing.
    kyTxpRegistry::registerTile(archive, url, child.get());
    // The second distance exceeds the first by one margin, so a viewer moving near the border does
    // not switch the tile back and forth. With a margin of 25, a diagonal of 1414 and a range of
    // 2000 they are 3464 and 3489.
    kyRoiNode* node = root->addRoiNode(kyVec3_<double>(child->centreX, 0.0, -child->centreY),
                                       2 * z + diagonal + lod.range, 3 * z + diagonal + lod.range, url, 0, m_flags,
                                       0.0f, 0.0f, 0.0f, 0.0f, static_cast<double>(level));
    if (!node)
        return;
    child->regionNode = node;
    if (!(m_flags & FLAGTILE_NO_NAMES)) {
        char nodeName[64];
        std::snprintf(nodeName, sizeof(nodeName), "%d_%d_%d", static_cast<int>(x), static_cast<int>(y),
                      static_cast<int>(level));
        node->setName(kyString(nodeName));
    }
    // Fills the slot tested above, so the next read of this parent does not add the child again.
    archive->regionNodes[level].set(x, y, kyRefPointer<kyRoiNode>(node));
    kyNode* first = node->getFirstNode();
    if (first && first->isOfType(kyDynamicLoader::getClassType())) {
        kyDynamicLoader* loader = static_cast<kyDynamicLoader*>(first);
        if (m_tile->regionNode)
            loader->addSubscriber(m_tile->regionNode);
        // parentId comes from a registered node and so already includes the archive's id base;
        // adding it again would miss the node.
        loader->setAttachID(parentId);
    }
    // Dependency managers link a tile to the finer level, so a tile of the finest level gets none.
    if (level + 1 < archive->levels.size() && level < archive->dependencyManagers.size())
        node->setDependacyManager(archive->dependencyManagers[level].get(x, y).get());
}

// --- Geometry -----------------------------------------------------------------------------

void kyDbManager_txp_reader::readGeometryPart(unsigned int token)
{
    // Reads a count and checks it against the bytes left before the caller sizes an array with it.
    // The sign is tested first, since a negative count would become a huge unsigned one.
    auto count = [&](unsigned long long entrySize) -> unsigned int {
        const int n = readI32();
        if (n < 0) {
            warnFaulty();
            throw kyTxpBadToken();
        }
        requireBytes(static_cast<unsigned int>(n), entrySize);
        return static_cast<unsigned int>(n);
    };
    switch (token) {
    case 3001:
        {
            const unsigned int type = readU32();
            // The count is checked only further down, because it sizes nothing when no lengths
            // follow.
            const int n = readI32();
            const unsigned char hasLengths = readU8();
            // A value without a scene type leaves m_primType unchanged.
            if (const int mapped = txpPrimType(type))
                m_primType = mapped;
            // Emptied before the test for lengths, so a geometry without them does not keep those
            // of the one before.
            m_primLengths.clear();
            if (!hasLengths)
                break;
            if (n < 0) {
                warnFaulty();
                throw kyTxpBadToken();
            }
            requireBytes(static_cast<unsigned int>(n), 4);
            m_primLengths.resize(static_cast<size_t>(n));
            for (unsigned int& length : m_primLengths)
                length = readU32();
        }
        break;
    case 3002:
        {
            // The position in this list is the texture unit: index 0 decides the main state, the
            // later ones add units to it.
            const unsigned int n = count(4);
            m_materialIndices.resize(n);
            for (int& index : m_materialIndices)
                index = readI32();
        }
        break;
    case 3003:
    case 3004:
    case 3005:
    case 3006:
        {
            // Vertices (3003 floats, 3004 doubles) or normals (3005, 3006,
            // after a value not used), each into the Y-up frame.
            const bool normals = token >= 3005;
            const bool doubles = token == 3004 || token == 3006;
            if (normals)
                readI32();
            std::vector<kyVec3>& target = normals ? m_normals : m_vertices;
            // Three doubles take 24 bytes, three floats 12.
            const unsigned int n = count(doubles ? 24 : 12);
            target.resize(n);
            for (kyVec3& v : target) {
                // Three separate statements, because the order in which function arguments are
                // evaluated is not fixed and the values must be read in file order.
                const double a = doubles ? readDouble() : readFloat();
                const double b = doubles ? readDouble() : readFloat();
                const double c = doubles ? readDouble() : readFloat();
                v = txpYUp(a, b, c);
            }
        }
        break;
    case 3007:
        {
            // Two unused values stand between the count and the colours, so the count lambda does
            // not fit: its size check would run before they are read.
            const int n = readI32();
            readI32();
            readI32();
            if (n < 0) {
                warnFaulty();
                throw kyTxpBadToken();
            }
            requireBytes(static_cast<unsigned int>(n), 16);
            m_colours.resize(static_cast<size_t>(n));
            for (kyVec4& colour : m_colours) {
                const float r = readFloat();
                const float g = readFloat();
                const float b = readFloat();
                const float a = readFloat();
                colour = kyVec4(r, g, b, a);
            }
        }
        break;
    case 3008:
    case 3009:
        {
            const bool doubles = token == 3009;
            readI32();
            const unsigned int n = count(doubles ? 16 : 8);
            std::vector<kyVec2> set(n);
            for (kyVec2& t : set) {
                const float s = doubles ? static_cast<float>(readDouble()) : readFloat();
                const float u = doubles ? static_cast<float>(readDouble()) : readFloat();
                t = kyVec2(s, u);
            }
            // Each of these tokens appends one set, so the order of the tokens gives the texture
            // unit.
            m_texCoords.push_back(std::move(set));
        }
        break;
    default:
        break;
    }
}

namespace {

// Copies the values into the scene's own array type. The geometry gets its own data, and the
// reader's vectors can be filled again for the next geometry.
template <class T>
kyArray<T> txpArray(const std::vector<T>& values)
{
    kyArray<T> array;
    array.setSize(static_cast<unsigned int>(values.size()));
    for (unsigned int i = 0; i < values.size(); ++i)
        array[i] = values[i];
    return array;
}

/// Reverses every fan of values (one value per vertex) but its first vertex.
template <class T>
void txpReverseFans(std::vector<T>& values, const std::vector<unsigned int>& lengths)
{
    size_t start = 0;
    for (unsigned int length : lengths) {
        // Lengths that claim more values than there are end the work; the fans before them stay
        // reversed and the rest is left as read.
        if (start + length > values.size())
            return;
        // Fewer than three vertices make no triangle, so there is no winding to turn.
        if (length < 3) {
            start += length;
            continue;
        }
        // Swaps from both ends towards the middle: vertices 0 1 2 3 4 become 0 4 3 2 1. In a fan
        // of four only 1 and 3 change places. The first vertex stays, as it is the centre of the
        // fan.
        for (unsigned int i = 1; i <= (length - 1) / 2; ++i)
            std::swap(values[start + i], values[start + length - i]);
        start += length;
    }
}

} // namespace

void kyDbManager_txp_reader::readGeometry(unsigned int length)
{
    // These parts are optional in a geometry, so they are cleared before the nested tokens are
    // read; otherwise one geometry would take over the normals or materials of the last.
    m_normals.clear();
    m_colours.clear();
    m_texCoords.clear();
    m_materialIndices.clear();
    readTokens(length);

    const size_t vertexCount = m_vertices.size();
    // Reversing the vertices turns the winding of the fans. Each array with one value per vertex
    // must be turned in the same way, or its values would end up on the wrong vertices; arrays of
    // other sizes are not in vertex order and stay as they are.
    if (m_primType == KY_PRIM_TRI_FANS) {
        txpReverseFans(m_vertices, m_primLengths);
        if (m_normals.size() == vertexCount)
            txpReverseFans(m_normals, m_primLengths);
        if (m_colours.size() == vertexCount)
            txpReverseFans(m_colours, m_primLengths);
        for (std::vector<kyVec2>& set : m_texCoords)
            if (set.size() == vertexCount)
                txpReverseFans(set, m_primLengths);
    }

    kyRefPointer<kyGeometry> geometry(new kyGeometry());
    geometry->setForceLocalIncludeBoundary(true);
    geometry->setGeoPrimType(static_cast<kyGeoPrimType>(m_primType));
    geometry->setCoordinateArray(txpArray(m_vertices));
    geometry->setPrimLengthArray(txpArray(m_primLengths));
    // Zero when the geometry came without lengths, so a per-primitive binding is possible only
    // with them.
    const size_t primitives = m_primLengths.size();
    if (!m_normals.empty()) {
        geometry->setNormalArray(txpArray(m_normals));
        const kyGeoAttribBinding binding = txpBinding(m_normals.size(), vertexCount, primitives);
        if (binding != KY_BIND_NONE)
            geometry->setNormalBind(binding);
    }
    if (!m_colours.empty()) {
        geometry->setColorArray(txpArray(m_colours));
        const kyGeoAttribBinding binding = txpBinding(m_colours.size(), vertexCount, primitives);
        if (binding != KY_BIND_NONE)
            geometry->setColorBind(binding);
    }
    if (!m_texCoords.empty()) {
        // The number of units is set first, because the loop then fills the arrays by unit number.
        geometry->setTextureUnits(static_cast<unsigned int>(m_texCoords.size()));
        for (unsigned int unit = 0; unit < m_texCoords.size(); ++unit) {
            geometry->setTexCoordinateArray(txpArray(m_texCoords[unit]), unit);
            const kyGeoAttribBinding binding = txpBinding(m_texCoords[unit].size(), vertexCount, primitives);
            if (binding != KY_BIND_NONE)
                geometry->setTexBind(binding, unit);
        }
    }
    applyGeometryState(geometry.get());
    if (m_flags & FLAGTILE_DISPLAY_LIST)
        geometry->useDisplayList(true);
    if (m_flags & FLAGTILE_BUFFERS)
        geometry->setBind(true, static_cast<kyVertexBufferType>((m_flags & FLAGTILE_BUFFER_TYPE_2) ? 2 : 1));
    addToParent(geometry.get());
}

long long kyDbManager_txp_reader::resolveMaterial(int v, bool& local, unsigned int& localIndex)
{
    const kyTxpInfo* archive = m_archive.get();
    local = v < 0;
    if (!local)
        return v;
    // Negative indices count local materials from -1 downwards: -1 is local 0 and -2 is local 1.
    localIndex = static_cast<unsigned int>(~v);
    const std::vector<kyRefPointer<kyTxpLocalMaterial>>& locals = m_tile->localMaterials;
    if (localIndex >= locals.size() || !locals[localIndex])
        return -1;
    const kyTxpLocalMaterial* entry = locals[localIndex].get();
    // With 100 materials per table, table 2 and material 5 give entry 205. The result is not
    // checked against the archive's size here; callers must do that before using it.
    return static_cast<long long>(entry->materialTable) * archive->materialsPerTable + entry->material;
}

kyImage* kyDbManager_txp_reader::textureImage(kyTxpTexture* texture, kyTxpLocalMaterial* local)
{
    const kyTxpInfo* archive = m_archive.get();
    switch (texture->storage) {
    case 0:
        {
            // Names are data: they stay inside the archive's folder and never
            // name raw memory.
            const std::string name = texture->name.getString();
            if (name.empty() || kyTxpNameLeavesFolder(texture->name) || name.find(':') != std::string::npos)
                return nullptr;
            return kyImageManager::loadImage(archive->directory + texture->name, kyString(),
                                             m_flags | 0x40 | KY_ADAPTER_FLAG_NO_RAW_ADDRESS, 0, kyString(),
                                             nullptr);
        }
    case 1:
        // Storage 1: the texture record itself knows the file and the offset of its pixels.
        return kyTxpLoadTextureFile(archive->directory, texture, texture->fileNumber, texture->fileOffset);
    case 3:
        // Storage 3: the record describes only size and type, and the tile's local material says
        // where the pixels lie. An archive material has no such position, so it gets no image.
        if (!local || local->textureFileNumbers.empty())
            return nullptr;
        return kyTxpLoadTextureFile(archive->directory, texture, local->textureFileNumbers[0],
                                    local->textureOffsets[0]);
    default:
        return nullptr;
    }
}

// Builds a texture with one option per adapter flag. The image passed in is not altered: a grey
// version is made as a new image, so the caller can still examine the original.
kyRefPointer<kyTexture> kyDbManager_txp_reader::makeTexture(kyImage* image)
{
    kyRefPointer<kyImage> source(image);
    // 0x1909 is OpenGL's luminance format; an image already in it needs no conversion.
    if ((m_flags & FLAGTILE_LUMINANCE) && image->getFormat() != 0x1909) {
        // An alpha channel is kept only when it carries something, which saves half the size for
        // opaque images.
        const bool alpha = image->hasSignificantAlpha((m_flags & FLAGTILE_ALPHA_COPY) != 0);
        kyRefPointer<kyImage> grey(
            kyImage::createImage(alpha ? KY_IMAGE_TYPE_LUMINANCE_ALPHA_8 : KY_IMAGE_TYPE_LUMINANCE_8));
        grey->copyFrom(image, 0x8421, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f);
        source = grey.get();
    }
    kyRefPointer<kyTexture> texture(new kyTexture());
    if (m_flags & FLAGTILE_GPU_COMPRESS)
        texture->compressImageOnGPU(true);
    if (m_flags & FLAGTILE_DISPOSE)
        texture->disposeImage(true);
    texture->setImage(source.get());
    return texture;
}

void kyDbManager_txp_reader::applyFilters(const kyTxpMaterial* material, kyTexture* texture)
{
    switch (material->minFilter) {
    case 0: case 6: texture->setMinFilter(0x2600); break;
    case 1: texture->setMinFilter(0x2601); break;
    // All the mipmapped filters are treated alike: linear between and within levels (0x2703) when
    // the adapter asks for mipmaps, plain linear (0x2601) otherwise, since a mipmap filter without
    // levels would leave the texture incomplete in OpenGL.
    case 2: case 3: case 4: case 5:
        if (m_flags & FLAGTILE_MIPMAPS) {
            texture->setMinFilter(0x2703);
            texture->useMipMaps(true);
        } else {
            texture->setMinFilter(0x2601);
        }
        break;
    default: break;
    }
    switch (material->magFilter) {
    case 0: case 6: texture->setMagFilter(0x2600); break;
    case 1: case 2: case 3: case 4: case 5: texture->setMagFilter(0x2601); break;
    default: break;
    }
    // A non-zero value asks for repeating (0x2901); zero leaves the texture's own wrap mode in
    // place.
    if (material->wrapS)
        texture->setWrapS(0x2901);
    if (material->wrapT)
        texture->setWrapT(0x2901);
}

void kyDbManager_txp_reader::applyGeometryState(kyGeometry* geometry)
{
    // Without a material index the geometry has no state.
    if (m_materialIndices.empty())
        return;
    kyTxpInfo* archive = m_archive.get();
    kyTptInfo* tile = m_tile.get();
    bool local = false;
    unsigned int localIndex = 0;
    const long long entry = resolveMaterial(m_materialIndices[0], local, localIndex);
    // Guards the archive's materials, textures and state cache against other tile reads. It stays
    // locked while an image loads, so two tiles cannot build the state of one material twice.
    kyBodyGuard cacheGuard(archive->cacheLock);
    if (entry < 0 || static_cast<unsigned long long>(entry) >= archive->materials.size() || !archive->materials[entry])
        return;
    kyTxpMaterial* material = archive->materials[static_cast<size_t>(entry)].get();
    kyTxpLocalMaterial* localMaterial = local ? tile->localMaterials[localIndex].get() : nullptr;
    // Local states are kept by local number in the tile's cache, which lasts for one read. They
    // cannot go under the archive entry, because two local materials may share an entry and still
    // have different pixels. Archive states outlive the tile.
    std::vector<kyRefPointer<kyState>>& cache = local ? tile->stateCache : archive->stateCache;
    const size_t slot = local ? localIndex : static_cast<size_t>(entry);
    if (slot >= cache.size()) {
        // Grown by moving the held states over: a copied pointer would clone them.
        std::vector<kyRefPointer<kyState>> grown(slot + 1);
        for (size_t i = 0; i < cache.size(); ++i)
            grown[i] = cache[i].get();
        cache.swap(grown);
    }

    auto textureOf = [&](kyTxpMaterial* m) -> kyTxpTexture* {
        // A material without a texture, or with an index outside the table, still gets its
        // colours.
        if (m->textureIndex < 0 || static_cast<size_t>(m->textureIndex) >= archive->textures.size())
            return nullptr;
        return archive->textures[static_cast<size_t>(m->textureIndex)].get();
    };

    // Records hold states and textures by assignment: a copied pointer would
    // clone them.
    if (!cache[slot]) {
        kyRefPointer<kyState> state(new kyState());
        // Cached even if the texture fails to load below, so later geometries of this material do
        // not try the load again.
        cache[slot] = state.get();
        state->setMaterial(material->material.get());
        state->setMode(KY_STATE_MATERIAL, KY_STATE_ON);
        if (material->cullMode == 1) {
            state->setMode(KY_STATE_POLYGON_MODE, KY_STATE_ON);
            state->setFrontPolygonMode(3);
            state->setBackPolygonMode(0);
        } else if (material->cullMode == 2) {
            state->setMode(KY_STATE_POLYGON_MODE, KY_STATE_ON);
            state->setFrontPolygonMode(0);
            state->setBackPolygonMode(0);
        }
        if (kyTxpTexture* texture = textureOf(material)) {
            kyRefPointer<kyImage> image(textureImage(texture, localMaterial));
            if (image) {
                kyRefPointer<kyTexture> made = makeTexture(image.get());
                state->setTexture(made.get(), 0);
                state->setMode(KY_STATE_TEXTURE, KY_STATE_ON);
                // Uses the loaded image rather than the texture's, which may have been converted
                // to grey.
                state->setBestAlphaTextureSettings(image.get(), m_flags);
                // Remembered beside the state, so a geometry that uses this material in a further
                // unit can take the finished texture.
                if (localMaterial)
                    localMaterial->texture = made.get();
                else
                    material->texture = made.get();
                applyFilters(material, made.get());
            }
        }
        if (kyTexEnv* env = txpTexEnv(material->envMode)) {
            state->setTexEnv(env, 0);
            state->setMode(KY_STATE_TEXENV, KY_STATE_ON);
        }
    }
    kyState* state = cache[slot].get();
    // The common case shares the cached state object itself, which is what lets kyTxpHoistStates
    // recognise equal states.
    if (m_materialIndices.size() < 2) {
        geometry->setState(state);
        return;
    }

    // Multi-texturing: a shallow copy of the cached state takes the further units.
    state->setCopyMode(static_cast<kyCopyMode>(-1));
    // Further units must not be set on the cached state, or every geometry with the same first
    // material would show them.
    kyRefPointer<kyState> copy(static_cast<kyState*>(state->clone()));
    // The unit number follows the position in the list even when a material is skipped, so the
    // textures after a gap still match their coordinate sets.
    for (unsigned int unit = 1; unit < m_materialIndices.size(); ++unit) {
        bool unitLocal = false;
        unsigned int unitLocalIndex = 0;
        const long long unitEntry = resolveMaterial(m_materialIndices[unit], unitLocal, unitLocalIndex);
        if (unitEntry < 0 || static_cast<unsigned long long>(unitEntry) >= archive->materials.size() ||
            !archive->materials[unitEntry])
            continue;
        kyTxpMaterial* unitMaterial = archive->materials[static_cast<size_t>(unitEntry)].get();
        kyTxpLocalMaterial* unitLocalMaterial = unitLocal ? tile->localMaterials[unitLocalIndex].get() : nullptr;
        if (kyTxpTexture* texture = textureOf(unitMaterial)) {
            // A reference to the material's own pointer, so the assignment below stores a newly
            // made texture for later geometries.
            kyRefPointer<kyTexture>& cached = unitLocalMaterial ? unitLocalMaterial->texture : unitMaterial->texture;
            if (cached) {
                copy->setTexture(cached.get(), unit);
                copy->setMode(KY_STATE_TEXTURE, KY_STATE_ON);
            } else {
                kyRefPointer<kyImage> image(textureImage(texture, unitLocalMaterial));
                if (image) {
                    kyRefPointer<kyTexture> made = makeTexture(image.get());
                    copy->setTexture(made.get(), unit);
                    copy->setMode(KY_STATE_TEXTURE, KY_STATE_ON);
                    // Needed only for a new texture; a remembered one had its filters applied when
                    // it was made.
                    applyFilters(unitMaterial, made.get());
                    cached = made.get();
                }
            }
        }
        // Set per unit whether or not a texture was found for it.
        if (kyTexEnv* env = txpTexEnv(unitMaterial->envMode)) {
            copy->setTexEnv(env, unit);
            copy->setMode(KY_STATE_TEXENV, KY_STATE_ON);
        }
    }
    geometry->setState(copy.get());
}
