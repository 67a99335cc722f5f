#ifndef KYDBMANAGER_PFB_H
#define KYDBMANAGER_PFB_H

#include "kyArray.h"
#include "kyDbExport.h"
#include "kyDbManager.h"
#include "kyDynamicArray.h"
#include "kyMutex.h"
#include "kyRefData.h"
#include "kyRefPointer.h"
#include "kyString.h"
#include "kyVec.h"

class kyGeometry;
class kyMaterial;
class kyNode;
class kyState;
class kyTexEnv;
class kyTexture;

/// The format manager of Performer binary files: extension "pfb", version 26.
/// It only reads. A file is a header (magic 0xDB0ACE00 in the file's byte
/// order, version, a word not used, the header size) followed by typed tables
/// of records; records name each other by their position in their table.
///
/// The manager keeps fourteen working tables that carry the records of one
/// load from table to table, and a mutex held for the whole of a load: pfb
/// loads from several threads wait for one another. Between loads the tables
/// are empty; the returned root has a reference count of 0.
///
/// Messages: "Empty Pfb file %s", "Can not read encoded Pfb file %s" and
/// "Invalid magic number in Pfb file %s" (fatal, null result); "Version
/// number (%d) in Pfb file '%s' is higher than current version (%d)"
/// (warning, reading goes on); "Pfb node type '%s' not implemented yet"
/// (debug, for a named table without a reader). A record that does not fit
/// its data (a count or length that is negative or larger than the bytes
/// left, a binding outside 0 to 3, an index past its list, an index list
/// without a list, a flat primitive too short) gives "Invalid %s record %d in
/// Pfb file %s: %s" (warning): the record is dropped and the rest of its table
/// skipped by the table's byte length. When that length no longer fits, and
/// for a stream that ends inside a value, the adapter's error is set and
/// kyFatalError is thrown, which the registry's load reports.
class KYDB_EXPORT kyDbManager_pfb : public kyDbManager
{
public:
    kyDbManager_pfb();
    ~kyDbManager_pfb() override;

    /// The scene of the pfb stream (reference count 0), or null.
    kyNode* loadDB(kySerializeAdapter* adapter) override;
    /// "pfb".
    kyString getExtensions() const override;
    /// 26 for any extension.
    unsigned int getVersion(const kyString& extension) const override;

    /// The mutex that a load holds from start to end.
    const kyMutex& getLoadMutex() const { return m_mutex; }

    /// The name of table type, "" past 42.
    static const char* tableName(unsigned int type);
    /// The name of node type, "" past 15.
    static const char* nodeTypeName(unsigned int type);

private:
    kyDbManager_pfb(const kyDbManager_pfb&) = delete;
    kyDbManager_pfb& operator=(const kyDbManager_pfb&) = delete;

    // The record readers: each reads record index of its table and answers
    // the bytes it consumed.
    unsigned int readList(unsigned int type, unsigned int index);
    unsigned int readImage(unsigned int index);
    unsigned int readMaterial(unsigned int index);
    unsigned int readTexEnv(unsigned int index);
    unsigned int readTexture(unsigned int index);
    unsigned int readGeoState(unsigned int index);
    unsigned int readGeoSet(unsigned int index);
    unsigned int readNode(unsigned int index);
    /// The hierarchy from the child lists, once every table is read.
    void linkNodes();
    /// Every working table back to size 0, storage freed.
    void clearTables();

    // Values of the stream in the file's byte order; each counts its bytes.
    unsigned int readU32();
    int readI32();
    float readF32();
    void readBytes(unsigned char* bytes, unsigned int n);
    void skip(unsigned long long n);
    /// A name of length L (-1: none), the text up to its first zero byte;
    /// false for -1.
    bool readName(int length, kyString& name);
    /// Refuses the record being read unless n more bytes are in the stream.
    void requireBytes(unsigned long long n, const char* what);
    void reportProgress();

    kyDynamicArray<kyArray<kyVec3>> m_vertexLists;
    kyDynamicArray<kyArray<kyVec3>> m_normalLists;
    kyDynamicArray<kyArray<kyVec4>> m_colorLists;
    kyDynamicArray<kyArray<unsigned short>> m_indexLists;
    kyDynamicArray<kyArray<kyVec2>> m_texCoordLists;
    kyDynamicArray<kyArray<unsigned int>> m_lengthLists;
    kyDynamicArray<kyRefPointer<kyMaterial>> m_materials;
    kyDynamicArray<kyRefPointer<kyTexEnv>> m_texEnvs;
    kyDynamicArray<kyRefPointer<kyTexture>> m_textures;
    kyDynamicArray<kyRefPointer<kyGeometry>> m_geometries;
    kyDynamicArray<kyRefPointer<kyNode>> m_nodes;
    kyDynamicArray<kyRefPointer<kyState>> m_states;
    kyDynamicArray<kyRefPointer<kyRefData<kyArray<unsigned char>>>> m_images;
    kyDynamicArray<kyArray<unsigned int>> m_childLists;
    unsigned int m_fileVersion = 0;
    bool m_bigEndian = true;
    kyMutex m_mutex;
    kySerializeAdapter* m_adapter = nullptr;

    // The load in progress: its flags, the bytes read so far, the progress
    // total, text and last report.
    unsigned long long m_flags = 0;
    unsigned long long m_read = 0;
    unsigned int m_total = 0;
    int m_lastProgress = -1;
    kyString m_progressText;
};

#endif
