#ifndef KYDBMANAGER_FLT_READER_H
#define KYDBMANAGER_FLT_READER_H

#include "kyDbExport.h"
#include "kyFlightStateKey.h"
#include "kyGeometry.h"
#include "kyImage.h"
#include "kyMaterial.h"
#include "kyMessage.h"
#include "kyProgress.h"
#include "kyRefPointer.h"
#include "kyState.h"
#include "kyString.h"
#include "kyTexture.h"
#include "kyVec.h"

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class kyGroup;
class kyNode;
class kySerializeAdapter;

/// One reference to a shared object, for the reader's tables. Unlike
/// kyRefPointer, copying it shares the object: kyRefPointer's copy clones
/// objects whose copy mode asks for deep copies (states, textures,
/// geometries), which a table growing or a cache entry must never do.
template <class T>
class FltShared
{
public:
    FltShared() = default;
    FltShared(T* object) : m_object(object)
    {
        if (m_object)
            m_object->ref();
    }
    FltShared(const FltShared& other) : FltShared(other.m_object) {}
    FltShared(FltShared&& other) noexcept : m_object(other.m_object) { other.m_object = nullptr; }
    ~FltShared()
    {
        if (m_object)
            m_object->unref();
    }
    FltShared& operator=(FltShared other) noexcept
    {
        std::swap(m_object, other.m_object);
        return *this;
    }
    T* get() const { return m_object; }
    T* operator->() const { return m_object; }

private:
    T* m_object = nullptr;
};

/// A packed OpenFlight colour (alpha, blue, green, red from the high byte
/// down) as red, green, blue, alpha from 0 to 1.
inline kyVec4 fltPackedColor(unsigned int c)
{
    return kyVec4(static_cast<float>(c & 0xFF) / 255.0f, static_cast<float>((c >> 8) & 0xFF) / 255.0f,
                  static_cast<float>((c >> 16) & 0xFF) / 255.0f, static_cast<float>(c >> 24) / 255.0f);
}

/// One vertex of an OpenFlight vertex palette, in scene axes.
struct FlightVertex {
    kyVec3 position;
    kyVec3 normal;
    kyVec2 texCoord;
    kyVec4 color{1, 1, 1, 1};
    bool hasNormal = false;
    bool hasTexCoord = false;
    bool hasColor = false;
};

/// One entry of a material palette.
struct FlightMaterial {
    float ambient[3] = {0, 0, 0};
    float diffuse[3] = {0, 0, 0};
    float specular[3] = {0, 0, 0};
    float emissive[3] = {0, 0, 0};
    float shininess = 0;
    float alpha = 1;
    /// False for an index that no palette record defined.
    bool defined = false;
};

/// One entry of a texture palette: the file name, and the image and texture
/// made the first time a state uses it.
struct FlightTexture {
    kyString name;
    FltShared<kyImage> image;
    FltShared<kyTexture> texture;
    /// The ".attr" file's format type and environment type.
    int fileFormat = 0;
    int environment = 0;
};

/// The nodes made for the external references of one load, by the name as
/// written: shared by the load's reader and all its nested readers, so that
/// each file is read once.
typedef std::unordered_map<std::string, FltShared<kyNode>> FlightExternalReferences;

/// The state of one OpenFlight load, made by kyDbManager_flt::loadDB and
/// destroyed when the load ends. readDatabase walks the big-endian records
/// once, without seeking; push and pop records shape the tree, hierarchy
/// records make its groups, levels of detail, switches and transforms, and
/// the header becomes database information on the root.
///
/// Palettes give colours, materials, textures and mappings; faces with
/// their vertex lists and meshes with their pools and primitives become
/// geometries that get shared states when their level closes; external
/// references load other files once per load (or become dynamic loaders).
/// A stream that ends inside a value throws kyFatalError; the reader
/// releases what it built as the exception passes.
class KYDB_EXPORT kyDbManager_flt_reader : public kyProgressInterface
{
public:
    /// references: the dictionary of the load, shared with nested readers;
    /// null gives the reader one of its own.
    explicit kyDbManager_flt_reader(kySerializeAdapter* adapter, FlightExternalReferences* references = nullptr);
    ~kyDbManager_flt_reader() override;

    /// The root (a transform named after the adapter) with a reference count
    /// of 0, or null after "Faulty DB or unknown format in '%s'" for a record
    /// shorter than its header or one whose handler read past its end.
    kyNode* readDatabase();

    /// The header record: revision, units, corners, projection, ellipsoid.
    void readHeader();
    /// A comment of length payload bytes; false when a "CHAIN:" command
    /// loaded another database (the caller stops reading this one).
    bool readComment(unsigned int length);
    void readGroup();
    void readObject();
    void readLevelOfDetail();
    void readSwitch(unsigned int length);
    void readDegreeOfFreedom();
    void readMatrix();

    // Palettes and states.
    void readColorPalette();
    void readOldMaterialPalette();
    void readMaterialPalette();
    void readTexturePalette();
    void readTextureMappingPalette();
    /// The colour of a colour index: palette entry index >> 7 times the
    /// intensity (index & 0x7F) / 127, alpha included; white beyond the
    /// palette.
    kyVec4 lookupColor(unsigned int index) const;
    /// Gives geometry the shared state of currentKey, building it once.
    void applyState(kyGeometry* geometry);

    // Faces, vertices and meshes.
    void readFace();
    void readVertexPalette();
    void readVertex(unsigned int opcode, unsigned int length);
    void readVertexList(unsigned int count);
    void readMultitexture();
    void readUVList(unsigned int length);
    void readMesh();
    void readLocalVertexPool(unsigned int length);
    void decodeLocalVertexPool();
    void readMeshPrimitive(unsigned int length);
    void buildMeshPrimitive();

    // External references.
    void readExternalReference();

    /// Chains load at most this many files inside one another.
    static constexpr unsigned int MAX_CHAIN_DEPTH = 16;

private:
    kyDbManager_flt_reader(const kyDbManager_flt_reader&) = delete;
    kyDbManager_flt_reader& operator=(const kyDbManager_flt_reader&) = delete;

    unsigned char readU8();
    unsigned short readU16();
    short readI16();
    unsigned int readU32();
    int readI32();
    float readFloat();
    double readDouble();
    /// A fixed text field of size bytes, up to its first zero byte.
    kyString readText(unsigned int size);
    /// Reads and drops n bytes through scratch.
    void discard(unsigned long long n);
    void reportProgress();
    void push();
    void pop();
    void readContinuation(unsigned int length);
    /// Reads length bytes of the record onto the end of recordBuffer.
    void bufferRecord(unsigned int length);
    void readLongId(unsigned int length);
    /// Adds node at the end of the current parent; it becomes lastNode.
    void addPrimary(kyNode* node);
    /// The node name of a record identifier, unless names are turned off.
    bool useNames() const;
    /// A warning of this reader's own, unless the load is quiet.
    template <class... Arguments>
    void warn(const char* format, const Arguments&... args)
    {
        if (!(m_flags & 1u))
            kyMessage::message(KY_MESSAGE_WARNING, format, args...);
    }
    /// Stores a "LatPos" value of latitude, longitude and height 0.
    void setPosition(const char* name, double latitude, double longitude);
    /// The first step of a pop: builds a waiting mesh primitive, or finishes
    /// the face geometry whose level closes.
    void finishLevel(kyGeometry* face, const FlightStateKey& key);
    /// Normals, optimization, drawing options and state of a face geometry.
    void finishFace(kyGeometry* geometry, const FlightStateKey& key);
    /// The texture of a texture palette entry for a state, loading its image
    /// and making its texture on first use; null when the image is missing.
    kyTexture* textureFor(FlightTexture& entry, kyGeometry* geometry, unsigned int unit, bool base);
    /// An adapter on a file that the database names: the name when
    /// absolute, beside this file, then its last component beside this file.
    kySerializeAdapter* openNamed(const kyString& name, unsigned long long flags, bool lastComponent);
    /// True when this thread is reading the file of url in this load.
    static bool isOpenFile(const kyString& url);
    /// How many OpenFlight files this thread is reading inside one another.
    static size_t openFileDepth();
    /// The URL of a name as the three tries of openNamed would make it.
    kyString namedURL(const kyString& name) const;

    kySerializeAdapter* adapter = nullptr;
    unsigned long long m_flags = 0;
    unsigned int totalLength = 0;
    unsigned int status = 0;
    kyRefPointer<kyGroup> root;
    kyNode* lastNode = nullptr;
    kyGroup* currentParent = nullptr;
    unsigned int formatRevision = 0;
    /// The parents saved by push records, newest last; each holds one
    /// reference of the reader.
    std::vector<kyGroup*> parentStack;
    void clearParentStack();
    int subfaceLevel = 0;
    bool m_headerRead = false;
    unsigned int m_lastProgress = 110;
    kyString m_progressText;

    /// The state of the palette, vertex and mesh records: the vertex table,
    /// the colour palette, the local vertex pool and the waiting mesh
    /// primitive. Filled by those records' handlers.
    struct FlightGeometryState {
        /// Vertex records read so far; the table and the offset map grow
        /// with them, never ahead of the data.
        std::vector<FlightVertex> vertexTable;
        unsigned int vertexCount = 0;
        unsigned int paletteOffset = 0;
        /// Vertex index by palette byte offset; NO_VERTEX where no vertex
        /// record began.
        std::vector<unsigned int> offsetToVertex;
        std::vector<kyVec4_<float>> colorPalette;
        std::vector<FlightMaterial> materialTable;
        std::vector<FlightTexture> texturePalette;
        std::vector<int> mappingTypes;
        FlightStateKey currentKey;
        unsigned int poolCount = 0;
        unsigned int poolMask = 0;
        std::vector<kyVec3_<float>> poolPositions;
        std::vector<kyVec4_<float>> poolColors;
        std::vector<kyVec3_<float>> poolNormals;
        std::vector<kyVec2_<float>> poolTexCoords[8];
        unsigned short primitiveType = 0;
        unsigned short primitiveIndexSize = 0;
        unsigned int primitiveVertexCount = 0;
        bool meshLit = false;
        bool meshFaceColor = false;
        float meshColor[4] = {0, 0, 0, 0};
        /// Waiting mesh data: 0 none, 3 a local vertex pool, 4 a mesh primitive.
        unsigned int pending = 0;
    };
    FlightGeometryState geometry;
    /// The state cache: 200 buckets by fltStateKeyHash, never rehashed.
    std::vector<std::vector<std::pair<FlightStateKey, FltShared<kyState>>>> stateCache;
    /// Equal materials shared, by their cache key.
    std::map<int, std::vector<FltShared<kyMaterial>>> materialCache;
    /// The faces whose levels are open, one entry per push (null where the
    /// push followed no face), with their keys: a face holding subfaces is
    /// finished at its own pop.
    struct FlightOpenFace {
        FltShared<kyGeometry> face;
        FlightStateKey key;
    };
    std::vector<FlightOpenFace> faceStack;
    FlightExternalReferences* externalReferences = nullptr;
    FlightExternalReferences m_ownReferences;
    /// Raw data of the waiting pool or primitive; continuation records
    /// append to it.
    std::vector<unsigned char> recordBuffer;
    std::vector<unsigned char> scratch;
};

/// Starts every frame sequence below node (a frame that shows one child per
/// frame): 0.1 s a frame, one frame per child, counting from 0.
KYDB_EXPORT void kyStartFrameSequences(kyNode* node);

#endif
