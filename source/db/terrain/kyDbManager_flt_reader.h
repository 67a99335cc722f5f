#ifndef KYDBMANAGER_FLT_READER_H
#define KYDBMANAGER_FLT_READER_H

#include "kyDbExport.h"
#include "kyFlightStateKey.h"
#include "kyProgress.h"
#include "kyRefPointer.h"
#include "kyString.h"
#include "kyVec.h"

#include <cstdint>
#include <vector>

class kyGroup;
class kyNode;
class kySerializeAdapter;

/// The state of one OpenFlight load, made by kyDbManager_flt::loadDB and
/// destroyed when the load ends. readDatabase walks the big-endian records
/// once, without seeking; push and pop records shape the tree, hierarchy
/// records make its groups, levels of detail, switches and transforms, and
/// the header becomes database information on the root.
///
/// Palette, face, vertex, mesh and external-reference records are skipped
/// whole for now; the palette and pool members below are their state.
/// A stream that ends inside a value throws kyFatalError; the reader
/// releases what it built as the exception passes.
class KYDB_EXPORT kyDbManager_flt_reader : public kyProgressInterface
{
public:
    explicit kyDbManager_flt_reader(kySerializeAdapter* adapter);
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
    void readLongId(unsigned int length);
    /// Adds node at the end of the current parent; it becomes lastNode.
    void addPrimary(kyNode* node);
    /// The node name of a record identifier, unless names are turned off.
    bool useNames() const;
    /// A warning of this reader's own, unless the load is quiet.
    template <class... Arguments>
    void warn(const char* format, const Arguments&... args);
    /// Stores a "LatPos" value of latitude, longitude and height 0.
    void setPosition(const char* name, double latitude, double longitude);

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
        unsigned int vertexCount = 0;
        unsigned int paletteOffset = 0;
        std::vector<unsigned int> offsetToVertex;
        std::vector<kyVec4_<float>> colorPalette;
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
    /// Raw data of the waiting pool or primitive; continuation records
    /// append to it.
    std::vector<unsigned char> recordBuffer;
    std::vector<unsigned char> scratch;
};

/// Starts every frame sequence below node (a frame that shows one child per
/// frame): 0.1 s a frame, one frame per child, counting from 0.
KYDB_EXPORT void kyStartFrameSequences(kyNode* node);

#endif
