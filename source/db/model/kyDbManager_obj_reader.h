#ifndef KYDBMANAGER_OBJ_READER_H
#define KYDBMANAGER_OBJ_READER_H

#include "kyDbExport.h"
#include "kyGeometry.h"
#include "kyGroup.h"
#include "kyObjFaceCorner.h"
#include "kyParserFunction.h"
#include "kyRefDict.h"
#include "kyRefPointer.h"
#include "kyState.h"
#include "kyString.h"
#include "kyVec.h"

#include <vector>

/// The reader of one OBJ load: the grammar engine instantiated on itself with
/// the OBJ grammar (start rule "main") and the MTL grammar (start rule
/// "mtl_main"), compiled for every reader, and the functions the rules call.
///
/// The scene: a root group named after the stream; groups named by "g" lines
/// (kept by name, nested in line order); one polygon geometry per "usemtl"
/// line with the material's state and its diffuse colour as overall colour.
/// Faces before the first "usemtl" go into a white geometry without state,
/// made at the first such face. Every face corner gets its own copy of its
/// position, normal and texture coordinate.
///
/// Input that does not fit: a face corner naming index 0 or an element not
/// read yet skips its face with one warning; a geometry whose corners carry
/// normals only in part gets generated normals, one whose corners carry
/// texture coordinates in part gets (0, 0) for the missing ones; material
/// statements before the first "newmtl" are ignored. Names and file names
/// run to the next blank or the line end. Files named by the model are found
/// beside it (kyDbModelFiles): never above its folder, never "mem:" or
/// "adapt:".
///
/// Lines of the plain forms that make up nearly all of a large file ("v",
/// "vn" and "vt" with plain decimal numbers, "f" with integer corners,
/// comments and blank lines) are read straight from the adapter's read
/// window and applied by the code the rule functions use, with the same
/// values, messages, progress, lines, columns and token history as the
/// grammar gives them; every other line goes to the grammar. Only for a
/// reader of exactly this class whose rule and function tables are the ones
/// its constructor set up, without tracing or timing: anything else reads
/// every line through the grammar.
///
/// One reader serves one load on one thread.
class KYDB_EXPORT kyDbManager_obj_reader : public kyParserFunction<kyDbManager_obj_reader, kyBasicParser>
{
public:
    /// A reader of the stream; with an owner, a reader of a material file
    /// whose statements fill the owner's materials.
    explicit kyDbManager_obj_reader(kySerializeAdapter* adapter, kyDbManager_obj_reader* owner = nullptr);
    virtual ~kyDbManager_obj_reader();

    /// Evaluates "main" over the stream; the root (reference count 0, its
    /// "Dbi-Status" set) or null with the error text set on the adapter.
    kyNode* readScene();

    /// The grammar text compiled for every reader.
    static const char* getGrammarText();

    // Rule functions and actions, named as the grammar calls them.
    kyParseResult comment();
    kyParseResult vertex();
    kyParseResult normal();
    kyParseResult texcoord();
    kyParseResult f_mtllib();
    kyParseResult f_newface();
    kyParseResult f_endface();
    kyParseResult f_endvert();
    kyParseResult f_v();
    kyParseResult f_vt();
    kyParseResult f_vn();
    kyParseResult f_smooth();
    kyParseResult f_newgroup();
    kyParseResult f_endgroup();
    kyParseResult f_groupname();
    kyParseResult f_mtl();
    kyParseResult f_newmtl();
    kyParseResult f_ka();
    kyParseResult f_kd();
    kyParseResult f_ks();
    kyParseResult f_ke();
    kyParseResult f_ns();
    kyParseResult f_map_kd();
    kyParseResult f_map_ks();

    /// Reports the share of the stream read when its percentage changed.
    void updateProgress();
    /// Closes the current geometry: its arrays, optimisation and normals.
    void finishGeometry();

    unsigned int getStatus() const { return status; }

private:
    /// The text from the newest mark to the current position (mark removed).
    kyString argument();
    kyParseResult readNumber(float& value);
    /// required numbers (each missing one: its text of missing, Error), then
    /// one more when optional.
    kyParseResult readElement(float* values, int required, bool optional, const char* const* missing);
    kyParseResult readColour(int which);
    kyMaterial* currentMaterial();
    kyParseResult readTexture(unsigned int unit);
    kyParseResult readMaterialFile(const kyString& name);
    void makeGeometry(kyState* state);
    /// The corner of the indices a face line gives (1-based, negative from
    /// the newest; 0 for no texture coordinate or normal) among the
    /// elements read: false when one names none (its index then -1).
    bool resolveCorner(int vertex, int texCoord, int normal, kyObjFaceCorner& corner) const;
    /// "main" (statement*) with the plain lines read by readPlainLines.
    kyParseResult readStatements();
    /// Whether readPlainLines may stand in for the grammar (see the class).
    bool plainLinesAllowed() const;
    /// Reads and applies the lines at the input's position while they have
    /// one of the plain forms, whole in the read window, up to the first
    /// other line; false, with nothing read, when the first line is not one.
    bool readPlainLines();
    /// updateProgress with left bytes of the stream unread.
    void updateProgress(unsigned int left);
    /// A face's corners added to the current geometry (made when there is none).
    void addFace(const kyObjFaceCorner* corners, std::size_t count);
    /// The warning of a face that names an element not read.
    void skipFace();

    kyDbManager_obj_reader* m_owner;
    unsigned int progressTotal = 0;
    unsigned char progressPercent = 101;
    kyString progressMessage;
    bool progressOn = true;
    unsigned long long loadFlags = 0;

    int vertexCount = 0;
    int normalCount = 0;
    int texCoordCount = 0;
    int currentVertex = 0;
    int currentNormal = 0;
    int currentTexCoord = 0;
    std::vector<kyVec4_<float>> vertices;
    std::vector<kyVec3_<float>> normals;
    std::vector<kyVec3_<float>> texCoords;
    std::vector<kyObjFaceCorner> faceCorners;
    bool faceValid = true;
    std::vector<kyString> groupNames;
    int smoothingGroup = 0;

    kyRefPointer<kyGroup> rootGroup;
    kyRefPointer<kyGroup> currentGroup;
    kyRefPointer<kyGeometry> currentGeometry;
    kyRefPointer<kyState> currentState;
    kyRefDict<kyString, kyGroup> groups;
    kyRefDict<kyString, kyState> materials;
    unsigned int status = 0;

    // The corners of the current geometry as element indices (0-based), its
    // arrays made from them when it is finished: four bytes a corner while
    // the file is read instead of the copies themselves. Normal indices are
    // kept while every corner so far has one (a part gives generated
    // normals); texture-coordinate indices from the first corner that has
    // one on, each 1-based with 0 for none (those corners get (0, 0)).
    std::vector<unsigned int> geoVertexIndices;
    std::vector<unsigned int> geoNormalIndices;
    std::vector<unsigned int> geoTexIndices;
    std::vector<unsigned int> geoLengths;
    bool geoNormalsIncomplete = false;

    /// The table changes the constructor made (plainLinesAllowed).
    unsigned int ownTableChanges = 0;
    /// A plain face line's corners while it is checked, resolved as
    /// f_endvert resolves them.
    std::vector<kyObjFaceCorner> plainFace;
};

#endif
