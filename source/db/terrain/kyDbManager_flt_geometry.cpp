// The drawable records of an OpenFlight database: faces with their vertex
// lists and texture layers, the vertex palette, meshes with their local
// vertex pools and primitives, the finishing of a level at its pop, and the
// external references that load other databases.
#include "kyDbManager_flt_reader.h"

#include "kyDbModelFiles.h"

#include "kyBillboard.h"
#include "kyDynamicLoader.h"
#include "kyDynamicType.h"
#include "kyError.h"
#include "kyGeometry.h"
#include "kyGeometryOptimizer.h"
#include "kyGroup.h"
#include "kyMessage.h"
#include "kyNodeDbInfo.h"
#include "kyNodeOptimizer.h"
#include "kySerializeAdapter.h"
#include "kySerializeBinary.h"

#include <bit>
#include <cstring>
#include <string>

namespace {

// Bits tested in m_flags: the first and the last five steer how faces and loaded references are
// finished, the paged one how references are loaded.
constexpr unsigned long long FLTGEO_DEFAULT_MATERIAL = 1ull << 15;
constexpr unsigned long long FLTGEO_PAGED_REFERENCES = 1ull << 13;
constexpr unsigned long long FLTGEO_INDEXED = 1ull << 18;
constexpr unsigned long long FLTGEO_DISPLAY_LISTS = 1ull << 19;
constexpr unsigned long long FLTGEO_BUFFER_OBJECTS = 1ull << 20;
constexpr unsigned long long FLTGEO_BUFFER_RELEASE = 1ull << 24;
constexpr unsigned long long FLTGEO_OPTIMIZE_REFERENCES = 1ull << 27;

/// An offset of the vertex palette at which no vertex record began.
constexpr unsigned int FLTGEO_NO_VERTEX = 0xFFFFFFFFu;

// Turns the file's z-up axes into the scene's y-up ones: (1, 2, 3) becomes (1, 3, -2). Normals
// must take the same turn, or lighting would no longer match the surface.
kyVec3 fltGeoPosition(double x, double y, double z)
{
    return kyVec3(static_cast<float>(x), static_cast<float>(z), -static_cast<float>(y));
}

// Null for a null node as well as for another type, so callers can pass lastNode unchecked.
kyGeometry* fltGeoAsGeometry(kyNode* node)
{
    return node && node->isOfType(kyGeometry::getClassType()) ? static_cast<kyGeometry*>(node) : nullptr;
}

/// Big-endian values from a byte buffer whose size the caller checked.
class FltGeoBytes
{
public:
    // Keeps only the pointer: the buffer must outlive the reader and stay unresized while it is in
    // use. No read checks the end.
    explicit FltGeoBytes(const unsigned char* data) : m_data(data) {}
    unsigned int u32()
    {
        const unsigned char* p = m_data + m_at;
        m_at += 4;
        return (static_cast<unsigned int>(p[0]) << 24) | (static_cast<unsigned int>(p[1]) << 16) |
               (static_cast<unsigned int>(p[2]) << 8) | p[3];
    }
    unsigned int u16()
    {
        const unsigned char* p = m_data + m_at;
        m_at += 2;
        return (static_cast<unsigned int>(p[0]) << 8) | p[1];
    }
    unsigned int u8() { return m_data[m_at++]; }
    float f32() { return std::bit_cast<float>(u32()); }
    double f64()
    {
        // The high word is read in a statement of its own, because the operands of | have no fixed
        // evaluation order and both reads move m_at.
        const unsigned long long high = u32();
        return std::bit_cast<double>((high << 32) | u32());
    }

private:
    const unsigned char* m_data;
    size_t m_at = 0;
};

/// Bytes of one local pool vertex for an attribute mask.
unsigned long long fltGeoPoolVertexSize(unsigned int mask)
{
    // Sums the attributes present: a mask of 0x98000000 has a position (24), a normal (12) and
    // layer 0 coordinates (8), so 44 bytes. The 64-bit result keeps the caller's product with a
    // 32-bit count from wrapping.
    unsigned long long size = 0;
    if (mask & 0x80000000u)
        size += 24;
    if (mask & 0x40000000u)
        size += 4;
    if (mask & 0x20000000u)
        size += 4;
    if (mask & 0x10000000u)
        size += 12;
    // Layer 0 is bit 27 and layer 7 is bit 20.
    for (unsigned int layer = 0; layer < 8; ++layer)
        if (mask & (0x08000000u >> layer))
            size += 8;
    return size;
}

} // namespace

// --- Faces --------------------------------------------------------------------------------

void kyDbManager_flt_reader::readFace()
{
    // Fields come in stream order, so values without a use are still read to keep the later ones
    // aligned.
    const kyString name = readText(8);
    readU32();
    readI16();
    const unsigned int drawType = readU8();
    const unsigned int textureWhite = readU8();
    const unsigned int colorNameIndex = readU16();
    readU16();
    readU8();
    const unsigned int templateMode = readU8();
    readI16();
    const short texture = readI16();
    const short material = readI16();
    const short surfaceCode = readI16();
    const short featureId = readI16();
    readI32();
    const unsigned int transparency = readU16();
    readU8();
    readU8();
    const unsigned int flags = readU32();
    const unsigned int lightMode = readU8();
    discard(7);
    const unsigned int packed = readU32();
    readU32();
    short mapping = -1;
    unsigned int colorIndex = colorNameIndex;
    // Older revisions end before these fields: they keep mapping -1 and use the colour name index
    // as the colour index.
    if (formatRevision >= 1421) {
        mapping = readI16();
        readI16();
        colorIndex = readU32();
        readU32();
    }
    if (formatRevision >= 1600)
        readI16();

    kyRefPointer<kyGeometry> geo(new kyGeometry(useNames() ? name : kyString()));
    // Light mode 0 is one colour unlit, 1 vertex colours unlit, 2 one colour lit, 3 vertex colours
    // lit.
    const bool faceColor = lightMode == 0 || lightMode == 2;
    const bool lit = lightMode >= 2;
    if (lit)
        geo->setNormalBind(KY_BIND_PER_VERTEX);
    // The white flag wins over the packed colour flag; with neither set, the palette entry at
    // colorIndex is used.
    kyVec4 color = fltPackedColor(packed);
    if (flags & 0x40000000u)
        color = kyVec4(1, 1, 1, 1);
    else if (!(flags & 0x10000000u))
        color = lookupColor(colorIndex);
    // Transparency runs against alpha: 0 gives 1.0, 65535 gives 0.0, and 16384 gives about 0.75.
    color.w = static_cast<float>(65535 - transparency) / 65535.0f;
    kyArray<kyVec4> colors(1);
    // The single colour is stored even when vertex colours are wanted: readVertexList falls back
    // to it when no listed vertex has a colour of its own.
    colors[0] = color;
    geo->setColorArray(colors);
    geo->setColorBind(faceColor ? KY_BIND_OVERALL : KY_BIND_PER_VERTEX);

    if (templateMode == 2 || templateMode == 4) {
        kyBillboard* billboard = new kyBillboard();
        billboard->setType(templateMode == 2 ? KY_BILLBOARD_AXIS : KY_BILLBOARD_POINT);
        billboard->addNode(geo.get());
        currentParent->addNode(billboard);
    } else {
        currentParent->addNode(geo.get());
    }
    // The geometry is remembered, not a billboard around it, since the vertex list, multitexture
    // and UV records that follow look for a geometry here.
    lastNode = geo.get();

    // The state is only noted here. finishFace applies it when the level closes, after the texture
    // layers have been read. The old layers are cleared so that they don't carry over from the
    // previous face.
    FlightStateKey& key = geometry.currentKey;
    key.texture = texture;
    key.material = material;
    key.color[0] = color.x;
    key.color[1] = color.y;
    key.color[2] = color.z;
    key.color[3] = color.w;
    key.drawType = static_cast<unsigned char>(drawType);
    key.faceColor = faceColor;
    key.lit = lit;
    key.subfaceLevel = subfaceLevel;
    key.textureWhite = static_cast<unsigned short>(textureWhite);
    key.transparency = static_cast<unsigned short>(transparency);
    key.mapping = mapping;
    key.layers.clear();

    // Other draw types set nothing here, and readVertexList turns a type still at KY_PRIM_NONE
    // into polygons. The hidden flag is tested last so that it overrides a line type.
    if (drawType == 2)
        geo->setGeoPrimType(KY_PRIM_LINE_LOOPS);
    else if (drawType == 3 || drawType == 4)
        geo->setGeoPrimType(KY_PRIM_LINE_STRIPS);
    if (flags & 0x04000000u)
        geo->setGeoPrimType(KY_PRIM_HIDDEN);
    if (surfaceCode != 0)
        kySetNodeDbInfo(geo.get(), kyString("DbI-DFAD-SMC"), kyDynamicType(static_cast<double>(surfaceCode)));
    if (featureId != 0)
        kySetNodeDbInfo(geo.get(), kyString("DbI-DFAD-FID"), kyDynamicType(static_cast<double>(featureId)));
}

// --- Vertices -----------------------------------------------------------------------------

void kyDbManager_flt_reader::readVertexPalette()
{
    readU32();
    // The table and the offset map grow with the vertex records that follow,
    // not with the length the record claims.
    geometry.vertexTable.clear();
    geometry.offsetToVertex.clear();
    geometry.vertexCount = 0;
    // Vertex lists name vertices by byte offset in the palette, and the first vertex record is
    // taken to begin at offset 8.
    geometry.paletteOffset = 8;
}

void kyDbManager_flt_reader::readVertex(unsigned int opcode, unsigned int length)
{
    FlightVertex vertex;
    const unsigned int colorNameIndex = readU16();
    const unsigned int flags = readU16();
    const double x = readDouble();
    const double y = readDouble();
    const double z = readDouble();
    vertex.position = fltGeoPosition(x, y, z);
    // Opcodes 69 and 70 carry a normal, 70 and 71 texture coordinates, so 70 has both. The fields
    // follow one another in this order.
    if (opcode == 69 || opcode == 70) {
        const float i = readFloat();
        const float j = readFloat();
        const float k = readFloat();
        vertex.normal = kyVec3(i, k, -j);
        vertex.hasNormal = true;
    }
    if (opcode == 70 || opcode == 71) {
        const float u = readFloat();
        const float v = readFloat();
        vertex.texCoord = kyVec2(u, v);
        vertex.hasTexCoord = true;
    }
    const unsigned int packed = readU32();
    // Revisions up to 1420 have no separate index field; reading one would take bytes that belong
    // to whatever follows.
    const unsigned int colorIndex = formatRevision > 1420 ? readU32() : colorNameIndex;
    // A vertex without a colour is white, and hasColor stays false so that it doesn't by itself
    // switch a face to vertex colours.
    if (flags & 0x2000u) {
        vertex.hasColor = false;
        vertex.color = kyVec4(1, 1, 1, 1);
    } else {
        vertex.hasColor = true;
        vertex.color = (flags & 0x1000u) ? fltPackedColor(packed) : lookupColor(colorIndex);
    }

    // The map is indexed by byte offset and holds a table index. With records of length 40 the
    // vertices 0, 1 and 2 sit at offsets 8, 48 and 88; the entries between them stay
    // FLTGEO_NO_VERTEX.
    const unsigned int index = geometry.vertexCount++;
    const unsigned int offset = geometry.paletteOffset;
    if (geometry.offsetToVertex.size() <= offset)
        geometry.offsetToVertex.resize(static_cast<size_t>(offset) + 1, FLTGEO_NO_VERTEX);
    geometry.offsetToVertex[offset] = index;
    geometry.paletteOffset = offset + length;
    geometry.vertexTable.push_back(vertex);
}

void kyDbManager_flt_reader::readVertexList(unsigned int count)
{
    // After a failed external reference there is no node to fill, and the offsets are left unread.
    if (!lastNode)
        return;
    std::vector<unsigned int> indices;
    indices.reserve(count);
    unsigned int missing = 0;
    bool anyColor = false, anyNormal = false, anyTexCoord = false;
    for (unsigned int i = 0; i < count; ++i) {
        const unsigned int offset = readU32();
        // An offset past the map and one inside a record both end up as FLTGEO_NO_VERTEX, so
        // neither reaches vertexTable.
        const unsigned int index =
            offset < geometry.offsetToVertex.size() ? geometry.offsetToVertex[offset] : FLTGEO_NO_VERTEX;
        if (index == FLTGEO_NO_VERTEX) {
            ++missing;
            continue;
        }
        FlightVertex& vertex = geometry.vertexTable[index];
        // This changes the shared palette entry, not a copy. Alpha from the colour palette is
        // dropped here; the face's transparency travels in its state key.
        vertex.color.w = 1.0f;
        anyColor = anyColor || vertex.hasColor;
        anyNormal = anyNormal || vertex.hasNormal;
        anyTexCoord = anyTexCoord || vertex.hasTexCoord;
        indices.push_back(index);
    }
    if (missing)
        warn("Vertex list offsets at which no vertex began were dropped (%u) in '%s'", missing, adapter->getName());
    kyGeometry* geo = fltGeoAsGeometry(lastNode);
    if (!geo)
        return;
    const auto n = static_cast<unsigned int>(indices.size());
    // Vertex colours need both a face that asked for them and at least one coloured vertex.
    // Uncoloured vertices among coloured ones then contribute white.
    const bool perVertexColors = anyColor && geo->getColorBind() == KY_BIND_PER_VERTEX;
    if (geo->getGeoPrimType() == KY_PRIM_NONE)
        geo->setGeoPrimType(KY_PRIM_POLYS);
    // One primitive over the vertices that were kept. The length is n, not count, so it agrees
    // with the arrays when offsets were dropped.
    kyArray<unsigned int> lengths(1);
    lengths[0] = n;
    geo->setPrimLengthArray(lengths);
    kyArray<kyVec3> coords(n);
    for (unsigned int i = 0; i < n; ++i)
        coords[i] = geometry.vertexTable[indices[i]].position;
    geo->setCoordinateArray(coords);
    // One vertex with a normal is enough to give the face a normal array; vertices without one
    // contribute their initial value. Texture coordinates below work alike.
    if (anyNormal) {
        kyArray<kyVec3> normals(n);
        for (unsigned int i = 0; i < n; ++i)
            normals[i] = geometry.vertexTable[indices[i]].normal;
        geo->setNormalArray(normals);
        geo->setNormalBind(KY_BIND_PER_VERTEX);
    }
    if (anyTexCoord) {
        kyArray<kyVec2> texCoords(n);
        for (unsigned int i = 0; i < n; ++i)
            texCoords[i] = geometry.vertexTable[indices[i]].texCoord;
        geo->setTexCoordinateArray(texCoords, 0);
        geo->setTexBind(KY_BIND_PER_VERTEX, 0);
    }
    if (perVertexColors) {
        kyArray<kyVec4> colors(n);
        for (unsigned int i = 0; i < n; ++i)
            colors[i] = geometry.vertexTable[indices[i]].color;
        geo->setColorArray(colors);
        geo->setColorBind(KY_BIND_PER_VERTEX);
    } else {
        // Returns to the one colour readFace stored, which would be too short for a per-vertex
        // binding.
        geo->setColorBind(KY_BIND_OVERALL);
    }
}

void kyDbManager_flt_reader::readMultitexture()
{
    const unsigned int mask = readU32();
    if (!fltGeoAsGeometry(lastNode) || !(mask & 0xFE000000u))
        return;
    std::vector<FlightMultitexture>& layers = geometry.currentKey.layers;
    layers.clear();
    // Bits 31 down to 25 stand for the extra layers, and the record holds an entry only for a set
    // bit. Entries are packed: bits 31 and 29 give layers[0] and layers[1], matching the way
    // readUVList numbers its units.
    for (unsigned int bit = 31; bit >= 25; --bit) {
        if (!(mask & (1u << bit)))
            continue;
        FlightMultitexture layer;
        layer.texture = static_cast<short>(readU16());
        readU16();
        layer.mapping = readI16();
        readU16();
        layers.push_back(layer);
    }
}

void kyDbManager_flt_reader::readUVList(unsigned int length)
{
    const unsigned int mask = readU32();
    // One unit is added for the base texture, whose coordinates came with the vertices. A mask of
    // 0xC0000000 gives 3 units.
    const auto units = static_cast<unsigned int>(std::popcount(mask & 0xFE000000u)) + 1;
    kyGeometry* geo = fltGeoAsGeometry(lastNode);
    if (!geo || units <= 1)
        return;
    // Unit 0 is kept aside and set again after the unit count changes, so the base coordinates
    // don't depend on what the change does to the arrays.
    const kyArray<kyVec2> unit0 = geo->getTexCoordinateArray(0);
    const kyGeoAttribBinding bind0 = geo->getTexBind(0);
    geo->setTextureUnits(units);
    geo->setTexCoordinateArray(unit0, 0);
    geo->setTexBind(bind0, 0);
    // The vertex count follows from the record length: 68 bytes with 3 units leave 64 bytes at 16
    // per vertex, so 4 vertices. A partial vertex at the end is ignored.
    const unsigned int n = length >= 4 ? (length - 4) / (8 * (units - 1)) : 0;
    std::vector<kyArray<kyVec2>> layers(units);
    for (unsigned int k = 1; k < units; ++k)
        layers[k].setSize(n);
    // Coordinates are interleaved, with the extra layers of one vertex together, so the vertex
    // loop must be the outer one. Entry 0 of layers stays empty to let k be the unit number.
    for (unsigned int j = 0; j < n; ++j)
        for (unsigned int k = 1; k < units; ++k) {
            const float u = readFloat();
            const float v = readFloat();
            layers[k][j] = kyVec2(u, v);
        }
    for (unsigned int k = 1; k < units; ++k) {
        geo->setTexCoordinateArray(layers[k], k);
        geo->setTexBind(KY_BIND_PER_VERTEX, k);
    }
}

// --- Finishing a level --------------------------------------------------------------------

void kyDbManager_flt_reader::finishFace(kyGeometry* geo, const FlightStateKey& key)
{
    // A face finished once keeps its state.
    if (geo->getState())
        return;
    // A lit face was bound to per-vertex normals before any were known; without an array that
    // binding is taken back. Normals are generated for the default material flag, or for a lit
    // face with a material: material 3 unlit gets none unless the flag is set.
    bool generate = false;
    if (geo->getNormalArray().getSize() == 0) {
        geo->setNormalBind(KY_BIND_NONE);
        generate = (m_flags & FLTGEO_DEFAULT_MATERIAL) || (key.material != -1 && key.lit);
    }
    // Normals are made between the two optimizer passes, so they are computed on the geometry the
    // first pass leaves and are present for the second. Conversion to indexed form comes after
    // both.
    kyGeometryOptimizer::optimize(geo, 0x104);
    if (generate) {
        geo->generateNormals();
        geo->averageNormals(nullptr, 0);
    }
    kyGeometryOptimizer::optimize(geo, 8);
    if (m_flags & FLTGEO_INDEXED)
        geo->convertToIndexed();
    if (m_flags & FLTGEO_DISPLAY_LISTS)
        geo->useDisplayList(true);
    if (m_flags & FLTGEO_BUFFER_OBJECTS)
        geo->setBind(true, (m_flags & FLTGEO_BUFFER_RELEASE) ? KY_VBO_STATIC_RELEASE : KY_VBO_STATIC);
    // key may be currentKey itself: copied, not moved from.
    FlightStateKey current = geometry.currentKey;
    // applyState is given no key and works from currentKey, so the face's key is put there for the
    // call and the former one restored for the faces still open.
    geometry.currentKey = key;
    applyState(geo);
    geometry.currentKey = std::move(current);
}

void kyDbManager_flt_reader::finishLevel(kyGeometry* face, const FlightStateKey& key)
{
    // Pending 4 means that a primitive is still buffered. No later primitive record will trigger
    // its building, so it is built now, while currentParent is still the mesh node.
    if (geometry.pending == 4) {
        buildMeshPrimitive();
        geometry.pending = 0;
        // The mesh node's primitives are optimized in place under it.
        kyNodeOptimizer optimizer;
        optimizer.subOptimize(currentParent, KY_NODE_OPTIMIZE_NO_PROGRESS | KY_NODE_OPTIMIZE_NO_BOUNDARY_UPDATE);
        return;
    }
    // When face A has a subface B, B is the last node and is finished with currentKey, which
    // describes it; A is finished below with the key saved for it. Without subfaces the last node
    // is the face itself and takes its own key.
    if (kyGeometry* last = fltGeoAsGeometry(lastNode))
        finishFace(last, last == face ? key : geometry.currentKey);
    // The face whose level this is, when subfaces left another node last.
    if (face && face != lastNode)
        finishFace(face, key);
}

// --- Meshes -------------------------------------------------------------------------------

void kyDbManager_flt_reader::readMesh()
{
    // A mesh becomes a group, or a billboard, and its geometries are added later by
    // buildMeshPrimitive. The fields resemble those of readFace, but the mapping and colour index
    // are read at every revision.
    const kyString name = readText(8);
    discard(8);
    readI16();
    const unsigned int drawType = readU8();
    const unsigned int textureWhite = readU8();
    discard(5);
    const unsigned int templateMode = readU8();
    readI16();
    const short texture = readI16();
    const short material = readI16();
    discard(8);
    const unsigned int transparency = readU16();
    discard(2);
    const unsigned int flags = readU32();
    const unsigned int lightMode = readU8();
    discard(7);
    const unsigned int packed = readU32();
    readU32();
    const short mapping = readI16();
    readI16();
    const unsigned int colorIndex = readU32();
    discard(6);
    if (formatRevision >= 1600)
        readI16();

    // Light modes mean the same as in readFace. Both results and the colour are kept in geometry
    // because the primitives that need them come in later records.
    geometry.meshLit = lightMode > 1;
    geometry.meshFaceColor = lightMode == 0 || lightMode == 2;
    kyVec4 color(1, 1, 1, 1);
    if (!(flags & 0x40000000u))
        color = (flags & 0x10000000u) ? fltPackedColor(packed) : lookupColor(colorIndex);
    color.w = static_cast<float>(65535 - transparency) / 65535.0f;
    geometry.meshColor[0] = color.x;
    geometry.meshColor[1] = color.y;
    geometry.meshColor[2] = color.z;
    geometry.meshColor[3] = color.w;

    kyGroup* node = nullptr;
    if (templateMode == 2 || templateMode == 4) {
        kyBillboard* billboard = new kyBillboard(name);
        billboard->setType(templateMode == 2 ? KY_BILLBOARD_AXIS : KY_BILLBOARD_POINT);
        node = billboard;
    } else {
        node = new kyGroup(name);
    }
    addPrimary(node);

    // currentKey stays in place while the primitives are built, so applyState gives them the
    // mesh's textures and material.
    FlightStateKey& key = geometry.currentKey;
    key.texture = texture;
    key.material = material;
    std::memcpy(key.color, geometry.meshColor, sizeof key.color);
    key.drawType = static_cast<unsigned char>(drawType);
    key.faceColor = geometry.meshFaceColor;
    key.lit = geometry.meshLit;
    key.subfaceLevel = subfaceLevel;
    key.textureWhite = static_cast<unsigned short>(textureWhite);
    key.transparency = static_cast<unsigned short>(transparency);
    key.mapping = mapping;
    key.layers.clear();
}

void kyDbManager_flt_reader::readLocalVertexPool(unsigned int length)
{
    // Count and mask take 8 bytes and the rest is vertex data. A record shorter than that buffers
    // nothing, and the missing bytes show up when the pool is decoded.
    geometry.poolCount = readU32();
    geometry.poolMask = readU32();
    // The arrays are sized when the pool is decoded, once the continuation
    // records have shown how many bytes it really holds.
    recordBuffer.clear();
    bufferRecord(length >= 8 ? length - 8 : 0);
    // Pending 3 marks recordBuffer as holding an undecoded pool; the next mesh primitive record
    // decodes it before reusing the buffer.
    geometry.pending = 3;
}

void kyDbManager_flt_reader::decodeLocalVertexPool()
{
    FlightGeometryState& g = geometry;
    const unsigned int mask = g.poolMask;
    const unsigned long long size = fltGeoPoolVertexSize(mask);
    // With positions only, 100 vertices need 2400 bytes. The comparison comes before the arrays
    // are sized, so a claimed count doesn't decide the allocation by itself.
    const unsigned long long needed = size * g.poolCount;
    // A count that the buffered bytes do not hold reads past their end.
    if (needed > recordBuffer.size())
        kySerializeBinaryReadFailed(adapter, static_cast<unsigned int>(std::min<unsigned long long>(needed, 0xFFFFFFFFu)));
    // A mask without a known attribute has vertices of 0 bytes, which any buffer would satisfy.
    // The count then becomes 0, so no loop runs over a claimed count.
    const unsigned int count = size ? g.poolCount : 0;
    // Attributes missing from the mask get empty arrays, which also clears those of an earlier
    // pool. buildMeshPrimitive tests the same mask bits before it reads an array.
    g.poolPositions.assign((mask & 0x80000000u) ? count : 0, kyVec3());
    g.poolColors.assign((mask & 0x60000000u) ? count : 0, kyVec4(1, 1, 1, 1));
    g.poolNormals.assign((mask & 0x10000000u) ? count : 0, kyVec3());
    for (unsigned int layer = 0; layer < 8; ++layer)
        g.poolTexCoords[layer].assign((mask & (0x08000000u >> layer)) ? count : 0, kyVec2());
    FltGeoBytes bytes(recordBuffer.data());
    for (unsigned int i = 0; i < count; ++i) {
        // The attributes are stored in the order of the mask bits, highest first, and must be
        // consumed in that order.
        if (mask & 0x80000000u) {
            const double x = bytes.f64();
            const double y = bytes.f64();
            const double z = bytes.f64();
            g.poolPositions[i] = fltGeoPosition(x, y, z);
        }
        if (mask & 0x40000000u)
            g.poolColors[i] = lookupColor(bytes.u32());
        // With both colour bits set, both values are read to stay aligned and the packed colour
        // replaces the indexed one.
        if (mask & 0x20000000u)
            g.poolColors[i] = fltPackedColor(bytes.u32());
        if (mask & 0x10000000u) {
            const float x = bytes.f32();
            const float y = bytes.f32();
            const float z = bytes.f32();
            g.poolNormals[i] = kyVec3(x, z, -y);
        }
        for (unsigned int layer = 0; layer < 8; ++layer)
            if (mask & (0x08000000u >> layer)) {
                const float u = bytes.f32();
                const float v = bytes.f32();
                g.poolTexCoords[layer][i] = kyVec2(u, v);
            }
    }
    // Stores the count that was really decoded, the bound for the index check in
    // buildMeshPrimitive; at 0 that check rejects every index.
    g.poolCount = count;
    g.pending = 0;
}

void kyDbManager_flt_reader::readMeshPrimitive(unsigned int length)
{
    // The pool and the primitives share recordBuffer, so what it still holds is turned into pool
    // arrays or a geometry before the buffer is cleared below.
    if (geometry.pending == 3)
        decodeLocalVertexPool();
    else if (geometry.pending == 4)
        buildMeshPrimitive();
    // buildMeshPrimitive leaves pending as it was, also when it drops a primitive, so it is reset
    // here.
    geometry.pending = 0;
    geometry.primitiveType = readU16();
    geometry.primitiveIndexSize = readU16();
    geometry.primitiveVertexCount = readU32();
    recordBuffer.clear();
    // The type, index size and vertex count took 8 bytes; the remainder is the start of the index
    // list, which continuation records may extend.
    bufferRecord(length >= 8 ? length - 8 : 0);
    geometry.pending = 4;
}

void kyDbManager_flt_reader::buildMeshPrimitive()
{
    FlightGeometryState& g = geometry;
    const unsigned int indexSize = g.primitiveIndexSize;
    // Only this primitive is lost; the pool and the primitives after it are still used.
    if (indexSize != 1 && indexSize != 2 && indexSize != 4) {
        warn("Mesh primitive with index size %u was dropped in '%s'", indexSize, adapter->getName());
        return;
    }
    const unsigned int n = g.primitiveVertexCount;
    // The product is formed in 64 bits: 0x40000000 indices of 4 bytes would wrap to 0 in 32 bits
    // and pass the test.
    const unsigned long long needed = static_cast<unsigned long long>(n) * indexSize;
    if (needed > recordBuffer.size())
        kySerializeBinaryReadFailed(adapter, static_cast<unsigned int>(std::min<unsigned long long>(needed, 0xFFFFFFFFu)));
    std::vector<unsigned int> indices(n);
    FltGeoBytes bytes(recordBuffer.data());
    for (unsigned int& index : indices) {
        index = indexSize == 1 ? bytes.u8() : (indexSize == 2 ? bytes.u16() : bytes.u32());
        // The gathering below indexes the pool arrays without a check and relies on this one.
        if (index >= g.poolCount)
            throwFatalTemplateError("kyArray [] index out of bounds");
    }

    kyRefPointer<kyGeometry> geo(new kyGeometry());
    // An unknown type leaves the geometry's initial primitive type in place.
    switch (g.primitiveType) {
    case 1: geo->setGeoPrimType(KY_PRIM_TRI_STRIPS); break;
    case 2: geo->setGeoPrimType(KY_PRIM_TRI_FANS); break;
    case 3: geo->setGeoPrimType(KY_PRIM_QUAD_STRIPS); break;
    case 4: geo->setGeoPrimType(KY_PRIM_POLYS); break;
    default: break;
    }
    kyArray<unsigned int> lengths(1);
    lengths[0] = n;
    geo->setPrimLengthArray(lengths);
    // The mesh colour is set first as the fallback; vertex colours replace it when the pool has
    // them and the mesh isn't drawn in one colour.
    kyArray<kyVec4> meshColor(1);
    meshColor[0] = kyVec4(g.meshColor[0], g.meshColor[1], g.meshColor[2], g.meshColor[3]);
    geo->setColorArray(meshColor);
    geo->setColorBind(KY_BIND_OVERALL);
    const unsigned int mask = g.poolMask;
    // Resolves the indices into a flat array: indices 0, 1, 2, 2, 1, 3 give six entries, with pool
    // vertices 1 and 2 repeated.
    const auto gather = [&indices, n](const auto& pool, auto& array) {
        array.setSize(n);
        for (unsigned int j = 0; j < n; ++j)
            array[j] = pool[indices[j]];
    };
    if (mask & 0x80000000u) {
        kyArray<kyVec3> coords;
        gather(g.poolPositions, coords);
        geo->setCoordinateArray(coords);
    }
    if ((mask & 0x60000000u) && !g.meshFaceColor) {
        kyArray<kyVec4> colors;
        gather(g.poolColors, colors);
        geo->setColorArray(colors);
        geo->setColorBind(KY_BIND_PER_VERTEX);
    }
    if (mask & 0x10000000u) {
        kyArray<kyVec3> normals;
        gather(g.poolNormals, normals);
        geo->setNormalArray(normals);
        geo->setNormalBind(KY_BIND_PER_VERTEX);
    }
    // The highest layer present decides the number of units, so gaps keep their place: layers 0
    // and 2 need 3 units, and unit 1 gets no coordinates here.
    unsigned int units = 0;
    for (unsigned int layer = 0; layer < 8; ++layer)
        if (mask & (0x08000000u >> layer))
            units = layer + 1;
    if (units > geo->getTextureUnits())
        geo->setTextureUnits(units);
    for (unsigned int layer = 0; layer < 8; ++layer) {
        if (!(mask & (0x08000000u >> layer)))
            continue;
        kyArray<kyVec2> texCoords;
        gather(g.poolTexCoords[layer], texCoords);
        geo->setTexCoordinateArray(texCoords, layer);
        geo->setTexBind(KY_BIND_PER_VERTEX, layer);
    }
    applyState(geo.get());
    currentParent->addNode(geo.get());
}

// --- External references ------------------------------------------------------------------

namespace {

/// Installs a progress sink on the calling thread and puts the previous one
/// back when it goes, also when an exception passes.
class FltGeoProgressSwap
{
public:
    explicit FltGeoProgressSwap(kyProgressInterface* sink) : m_previous(kyProgress::setProgressInterface(sink)) {}
    ~FltGeoProgressSwap() { kyProgress::setProgressInterface(m_previous); }
    // A copy would restore the previous sink a second time, possibly while another sink is meant
    // to be active.
    FltGeoProgressSwap(const FltGeoProgressSwap&) = delete;
    FltGeoProgressSwap& operator=(const FltGeoProgressSwap&) = delete;

private:
    kyProgressInterface* m_previous;
};

} // namespace

void kyDbManager_flt_reader::readExternalReference()
{
    const kyString name = readText(200);
    // A std::string can't be built from a null pointer, so a name without text becomes the empty
    // key.
    const std::string written = name.getString() ? name.getString() : "";
    // A name seen before in this load adds the same node under another parent instead of reading
    // the file again.
    const auto known = externalReferences->find(written);
    if (known != externalReferences->end()) {
        currentParent->addNode(known->second.get());
        lastNode = known->second.get();
        return;
    }
    if (m_flags & FLTGEO_PAGED_REFERENCES) {
        // Absolute names as written; relative ones beside this file.
        const kyString url = namedURL(name);
        if (url.isEmpty()) {
            // Clearing lastNode keeps the records that follow from changing the node before the
            // reference.
            kyMessage::message(KY_MESSAGE_WARNING, "Missing external reference file %s", name);
            lastNode = nullptr;
            return;
        }
        // Only a loader node is placed here; the referenced file is not read in this call. The
        // loader is entered in the map like a loaded node, so repeated names share it.
        kyDynamicLoader* loader = new kyDynamicLoader(name);
        addPrimary(loader);
        (*externalReferences)[written] = loader;
        loader->setLoadFlags(m_flags | KY_ADAPTER_FLAG_NO_RAW_ADDRESS);
        loader->setNodeURL(url);
        return;
    }
    kyRefPointer<kySerializeAdapter> file(openNamed(name, m_flags, true));
    if (!file.get()) {
        kyMessage::message(KY_MESSAGE_WARNING, "Missing external reference file %s", name);
        lastNode = nullptr;
        return;
    }
    // A file that this load is reading already would nest without end.
    if (isOpenFile(file->getURL()) || openFileDepth() >= MAX_CHAIN_DEPTH) {
        // Reached for a file that is still open further up the chain, and also when the chain has
        // grown to MAX_CHAIN_DEPTH.
        warn("External reference %s is already being read in '%s'", name, adapter->getName());
        lastNode = nullptr;
        return;
    }
    // Declared outside the block so that the scene outlives the nested reader. The reference held
    // here also keeps it alive until a parent takes it.
    kyRefPointer<kyNode> node;
    {
        file->setAdapterFlags(m_flags | KY_ADAPTER_FLAG_NO_RAW_ADDRESS);
        // The nested reader gets the same reference map, so a name used at several depths leads to
        // one shared node.
        kyDbManager_flt_reader nested(file.get(), externalReferences);
        FltGeoProgressSwap silence(&nested);
        node = nested.readDatabase();
        file = nullptr;
        // Still inside the nested reader's silence: the optimizer's progress
        // is dropped too.
        if (node.get() && (m_flags & FLTGEO_OPTIMIZE_REFERENCES)) {
            kyNodeOptimizer optimizer;
            // The optimizer may answer another root, so its result replaces the node before it is
            // added and recorded.
            node = optimizer.optimize(node.get(), 0);
        }
    }
    if (!node.get()) {
        // A failed load isn't recorded in the map, so a later reference by the same name tries the
        // file again.
        lastNode = nullptr;
        return;
    }
    currentParent->addNode(node.get());
    lastNode = node.get();
    (*externalReferences)[written] = node.get();
}
