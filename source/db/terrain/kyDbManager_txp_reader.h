#ifndef KYDBMANAGER_TXP_READER_H
#define KYDBMANAGER_TXP_READER_H

#include "kyDbExport.h"
#include "kyProgress.h"
#include "kyRefPointer.h"
#include "kyString.h"
#include "kyTxpArchive.h"
#include "kyVec.h"

#include <vector>

class kyGeometry;
class kyGroup;
class kyImage;
class kyTexture;
class kyMaterial;
class kyNode;
class kySerializeAdapter;

/// The state of one TerraPage load. Archive files and tile files are token
/// streams: a 16-bit token number, a 32-bit content length and the content,
/// all little-endian. readTokens walks one stream and hands every token to
/// its handler; what a handler leaves unread is skipped, so tokens grown by
/// newer writers still read.
///
/// Nothing in the file is trusted: every count and length is checked against
/// the bytes left in its token before anything is allocated or skipped; a
/// token that fails the check is reported ("Faulty DB or unknown format in
/// '%s'") and its rest skipped. A stream that ends inside a value throws
/// kyFatalError (the serialization failure), which ends the load.
/// Thrown by a handler whose token's counts do not fit its bytes (after the
/// faulty-data warning): readTokens skips the rest of that token.
struct kyTxpBadToken {
};

/// True when name, put after a directory, would leave it (a ".." segment;
/// backslashes count as separators).
bool kyTxpNameLeavesFolder(const kyString& name);

/// A texture of an archive's texture files: "texFile_<fileNumber>.txf" in
/// directory, from byte offset on, laid out as texture says (RGB rows padded
/// to 4 bytes, RGBA, L, LA, or DXT1, DXT3 and DXT5 blocks with their mip
/// levels). A new image (reference count 0), or null when the file does not
/// open, the type has no image or the file does not hold the base level.
KYDB_EXPORT kyImage* kyTxpLoadTextureFile(const kyString& directory, kyTxpTexture* texture, unsigned int fileNumber,
                                          unsigned int offset);

/// Tidies a tile's graph: a lone child of the same bounds as its group
/// includes its own boundary, and the state that every child of a group
/// (other than a kyAttach) shares moves up onto the group.
KYDB_EXPORT void kyTxpHoistStates(kyGroup* group);

class KYDB_EXPORT kyDbManager_txp_reader : public kyProgressInterface
{
public:
    kyDbManager_txp_reader(kySerializeAdapter* adapter, kyTxpInfo* archive);
    ~kyDbManager_txp_reader() override;

    /// The archive file: magic 9480372, the header block's tokens, then the
    /// paging tree (its root with a reference count of 0), or null.
    kyNode* readArchive();
    /// The paging tree of the archive read so far; null for an archive
    /// without levels or with more tiles than kyDbManager_txp::getTileLimit.
    kyNode* buildPagingTree();
    /// Reads tokens until their framed sizes add up to length.
    void readTokens(unsigned int length);
    /// A tile file of the reader's archive: the tile's group (reference
    /// count 0) with the tile's nodes, or null when the adapter's URL names
    /// no registered tile. Reads of one tile wait for one another.
    kyNode* readTile();

    /// Bytes of the current token that its handler has not read yet.
    unsigned int bytesLeftInToken();

    /// The node being added to by the tile reader, the tile root, the last
    /// node made (exposed for the tile reader and the tests).
    kyGroup* getCurrentParent() const { return m_currentParent.get(); }
    kyNode* getLastNode() const { return m_lastNode.get(); }
    void setTileRoot(kyGroup* root);
    void setLastNode(kyNode* node);
    size_t getParentStackDepth() const { return m_parentStack.size(); }

protected:
    /// The tokens of tile files (local materials, nodes, geometry); outside
    /// a tile (in an archive's header block) they are skipped. True when
    /// token is one of them.
    virtual bool readTileToken(unsigned int token, unsigned int length);

    // Value readers (little-endian).
    unsigned char readU8();
    unsigned short readU16();
    unsigned int readU32();
    unsigned long long readU64();
    int readI32();
    float readFloat();
    double readDouble();
    /// A counted string: u32 length L (checked against the token), L bytes;
    /// the text holds the first L modulo 65536 of them.
    kyString readCountedString();
    /// Reads and drops n bytes.
    void skip(unsigned long long n);
    /// The node name that may end a node token (unless adapter flag bit 33).
    void readNodeName(kyNode* node);
    /// Ends the current token (its rest is skipped) with the faulty-data
    /// warning unless count entries of entrySize bytes fit in what is left.
    void requireBytes(unsigned long long count, unsigned long long entrySize);
    void warnFaulty();

    kySerializeAdapter* m_adapter = nullptr;
    unsigned long long m_flags = 0;
    unsigned int m_totalSize = 0;
    kyRefPointer<kyTxpInfo> m_archive;
    kyRefPointer<kyTptInfo> m_tile;
    kyRefPointer<kyGroup> m_currentParent;
    kyRefPointer<kyNode> m_lastNode;
    kyRefPointer<kyGroup> m_tileRoot;
    /// The parents saved by push tokens, newest last; each holds one reference.
    std::vector<kyGroup*> m_parentStack;
    kyRefPointer<kyTxpMaterial> m_currentMaterial;
    kyRefPointer<kyTxpTexture> m_currentTexture;

private:
    kyDbManager_txp_reader(const kyDbManager_txp_reader&) = delete;
    kyDbManager_txp_reader& operator=(const kyDbManager_txp_reader&) = delete;

    void dispatch(unsigned int token, unsigned int length);
    void push();
    void pop();
    void readHeader();
    /// A material table's counts into the archive and its entries sized
    /// (entrySize bytes at least each); the entry count, or -1 when the table
    /// is ignored.
    long long readMaterialTableSize(unsigned int entrySize);
    /// Forgets the current material and the table's kept lighting materials.
    void endMaterialTable();
    void readMaterialTable();
    void readShortMaterialTable();
    /// A material entry (token 400) of length bytes into a new current material.
    void readMaterialEntry(unsigned int length);
    void readMaterialColours();
    void readMaterialTextures();
    void readTextureTable();
    void readFullTextureTable();
    void readTextureRecord(unsigned int length);
    void readModelTable();
    /// A model entry of length bytes; the loader it made, or null.
    kyNode* readModelEntry(unsigned int length);
    void readTileTable();
    /// Pairs of 4-byte values a tile-table read takes at once.
    static constexpr size_t TXP_TABLE_RUN = 256;
    /// Reads the next min(left, TXP_TABLE_RUN) pairs of 4-byte values into
    /// pairs (room for TXP_TABLE_RUN) and answers how many; a short read
    /// fails as a value's would.
    size_t readTablePairs(unsigned int* pairs, unsigned long long left);
    void readCountedTable(unsigned int entryToken);
    /// The project side file's values on root.
    void readSideFile(kyNode* root);
    /// The lighting material equal to material among those kept for the
    /// table being read (material itself when it is new).
    kyMaterial* shareMaterial(kyMaterial* material);

    // Tile tokens (kyDbManager_txp_tile.cpp).
    void readLocalMaterials();
    void readLocalMaterialEntry(kyTxpLocalMaterial* local, unsigned int length);
    void readGroupNode();
    void readBillboardNode();
    void readLodNode();
    void readModelReference();
    void readAttachNode();
    void readChildTile();
    void readGeometry(unsigned int length);
    void readGeometryPart(unsigned int token);
    /// Gives geometry the state of its materials (none without a material):
    /// states are made once per material and cached.
    void applyGeometryState(kyGeometry* geometry);
    /// The archive entry of material index v (-1 when there is none); local
    /// set for a tile-local material, whose number goes to localIndex.
    long long resolveMaterial(int v, bool& local, unsigned int& localIndex);
    /// The image of an archive texture (or of a tile-local texture).
    kyImage* textureImage(kyTxpTexture* texture, kyTxpLocalMaterial* local);
    /// A texture over image (converted to luminance with adapter flag bit 21).
    kyRefPointer<kyTexture> makeTexture(kyImage* image);
    void applyFilters(const kyTxpMaterial* material, kyTexture* texture);
    void addToParent(kyNode* node);

    // The geometry arrays of one read, reused across its geometries.
    int m_primType = 0;
    std::vector<unsigned int> m_primLengths;
    std::vector<int> m_materialIndices;
    std::vector<kyVec3> m_vertices;
    std::vector<kyVec3> m_normals;
    std::vector<kyVec4> m_colours;
    std::vector<std::vector<kyVec2>> m_texCoords;

    /// The adapter's remaining length at which the token being handled ends.
    long long m_tokenEnd = 0;
    std::vector<unsigned char> m_skipBuffer;
    /// The lighting materials kept for the table being read (held by its entries).
    std::vector<kyMaterial*> m_sharedMaterials;
};

#endif
