#ifndef KYDBMANAGER_3DS_READER_H
#define KYDBMANAGER_3DS_READER_H

#include "kyMaterial3ds.h"
#include "kyMatrix.h"
#include "kyProgress.h"
#include "kyRecords3ds.h"
#include "kyRefData.h"
#include "kyRefDict.h"
#include "kyRefPointer.h"
#include "kyString.h"
#include "kyVec.h"

#include <vector>

class kyGroup;
class kyNode;
class kySerializeAdapter;
class kyTexture;
class kyTransform;
class kyState;
class kyVertexGroupInfo;

/// The state of one 3D Studio load, made by kyDbManager_3ds::loadDB and
/// destroyed when the load ends. readScene walks the stream once, without
/// seeking: the editor chunks fill materials and meshes, each object's mesh
/// becomes triangle geometries under its "3dsGeo" group, and the keyframer
/// chunks place copies of those groups under transforms. A stream that ends
/// inside a value, or an index beyond its array, throws kyFatalError; the
/// reader releases what it built as the exception passes.
class kyDbManager_3ds_reader : public kyProgressInterface
{
public:
    explicit kyDbManager_3ds_reader(kySerializeAdapter* adapter);
    ~kyDbManager_3ds_reader() override;

    /// The root of the scene with a reference count of 0, or null: for a
    /// stream that does not begin with a main chunk (no message), or a file
    /// of format version below 3 (a fatal message).
    kyNode* readScene();
    /// Walks length bytes of sub-chunks; parentId is the id of the map
    /// chunk whose data is walked, else 0.
    void readChunks(kySerializeAdapter* adapter, unsigned int length, unsigned int parentId);
    /// Empties the mesh of the current object (not its points and faces).
    void clearMesh();
    /// Turns the current object's mesh into triangle geometries.
    void buildGeometry();

    /// Chunks nest at most this deep; deeper ones are skipped whole, so a
    /// file cannot run the walk out of stack.
    static constexpr unsigned int MAX_DEPTH = 64;

private:
    kyDbManager_3ds_reader(const kyDbManager_3ds_reader&) = delete;
    kyDbManager_3ds_reader& operator=(const kyDbManager_3ds_reader&) = delete;

    /// Reads and drops n bytes in bounded pieces.
    void discard(kySerializeAdapter* adapter, unsigned long long n);
    /// The rest of a chunk of that length after read bytes of its data.
    void discardRest(kySerializeAdapter* adapter, unsigned int length, unsigned long long read);
    void reportProgress();
    /// One chunk whose header was read; answers false for an id without a
    /// handler.
    bool handleChunk(kySerializeAdapter* adapter, unsigned short id, unsigned int length, unsigned int parentId);
    /// The handlers of one part of the format: the bytes of the chunk's data
    /// read, or one of two negative answers (no handler here; sub-chunks
    /// walked, nothing left to discard).
    long long handleEditorChunk(kySerializeAdapter* adapter, unsigned short id, unsigned int length,
                                unsigned int parentId);
    long long handleMaterialChunk(kySerializeAdapter* adapter, unsigned short id, unsigned int length,
                                  unsigned int parentId);
    long long handleKeyframerChunk(kySerializeAdapter* adapter, unsigned short id, unsigned int length,
                                   unsigned int parentId);

    // Editor chunks.
    unsigned long long readColour(kySerializeAdapter* adapter, unsigned short id);
    void readNamedObject(kySerializeAdapter* adapter, unsigned int length);
    void readMeshMatrix(kySerializeAdapter* adapter);
    /// Answers the bytes of the name read.
    unsigned int readMaterial(kySerializeAdapter* adapter);
    void applyMaterialColour(unsigned short id);
    void applyMaterialPercent(unsigned short id);
    unsigned long long readMap(kySerializeAdapter* adapter, unsigned int parentId);
    void loadMapTexture(kyMap3ds* map, const kyString& fileName, unsigned int parentId);
    /// The base matrix of this load: the per-load one, else the process-wide
    /// one when it is not the unit matrix; false when neither applies.
    bool getBaseMatrix(kyMatrix4_<float>& base) const;

    // Geometry.
    kyVec3 transformVertex(unsigned int index) const;
    void finishGeometry(kyNode* geometry, kyVertexGroupInfo* groups);
    kyState* repeatState(kyMaterial3ds* material, bool repeatS, bool repeatT);

    // Keyframer chunks.
    void readNodeHeader(kySerializeAdapter* adapter, unsigned short parentId);
    void readInstanceName(kySerializeAdapter* adapter, const kyString& name);
    void readPivot(float x, float y, float z);
    unsigned long long readTrack(kySerializeAdapter* adapter, unsigned short id);
    kyTransform* makeNodeTransform();
    /// True when group is node or lies below it.
    static bool isWithin(kyNode* node, kyGroup* group);

public:
    // The reader state, as the chunk handlers share it.
    std::vector<kyFaceMaterialArray3ds> faceMaterials;
    kyRefDict<kyString, kyMaterial3ds> materials;
    kyPointArray3ds points;
    kyFaceArray3ds faces;
    kyUVCoordArray3ds uvCoords;
    bool frameAnimation = false;
    unsigned int status = 0;
    kyRefDict<kyString, kyGroup> groups;
    kyRefDict<unsigned int, kyRefData<kyString, kyReference>> nodeNames;
    bool meshRead = false;
    unsigned int startFrame = 0;
    kyString currentName;
    unsigned int nodeId = 0;
    kyRefPointer<kyGroup> currentNode;
    kyRefPointer<kyGroup> root;
    kyMatrix4_<float> meshMatrix;
    kyMaterial3ds* currentMaterial = nullptr;
    float colour[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float percent = 0.0f;
    kyMap3ds* currentMap = nullptr;
    unsigned int totalLength = 0;
    kySerializeAdapter* adapter;
    kyRefDict<kyString, kyTexture> textures;

private:
    unsigned long long m_flags;
    unsigned int m_depth = 0;
    /// Object nodes met so far: the id of a node without an id chunk.
    unsigned int m_nodeOrdinal = 0;
    /// Maps that no material holds, kept while the map chunks name them.
    std::vector<kyRefPointer<kyMap3ds>> m_looseMaps;
    kyString m_progressText;
};

#endif
