#ifndef KYDAEREADER_H
#define KYDAEREADER_H

// The reader of one COLLADA load: an XML SAX reader whose callbacks turn the
// recognised elements into the records of kyDaeRecords.h, and which builds
// the scene graph from them when the document's <instance_visual_scene> is
// read.

#include "kyDaeRecords.h"
#include "kyDbExport.h"
#include "kyDynamicArray.h"
#include "kyMatrix.h"
#include "kyParserFunction.h"
#include "kyRefPointer.h"
#include "kyXmlSax.h"

#include <deque>
#include <memory>
#include <vector>

class kyDaeReader;
class kyGroup;
class kyImage;
class kySerializeAdapter;

/// The number-list scanner of a COLLADA reader: it takes over the XML
/// reader's input inside a "float_array", "p" or "vcount" element and reads
/// white-space separated numbers straight from it, without building a text
/// of the whole content. A number is written as xs:float is (an optional
/// sign, digits with an optional ".", an optional exponent; no "INF" or
/// "NaN"), an index as an optionally signed integer; a list ends before the first
/// character that cannot begin a number, which is left to the XML reader.
class KYDB_EXPORT kyDaeReaderParser : public kyParserFunction<kyDaeReaderParser, kyBasicParser>
{
public:
    explicit kyDaeReaderParser(kyDaeReader* owner);
    ~kyDaeReaderParser() override;

    /// Reads a list of 32-bit floats into target, replacing its contents.
    /// KY_PARSE_ERROR (error text "Malformed number '%s'") for a run of
    /// number characters that is no number; target is then unchanged.
    kyParseResult parseFloatList(kyDynamicArray<float>& target);
    /// The same for signed 64-bit integers (no "." nor exponent).
    kyParseResult parseIntegerList(kyDynamicArray<long long>& target);
    /// parseFloatList for float, parseIntegerList for long long.
    template <class T>
    kyParseResult parseList(kyDynamicArray<T>& target);

private:
    /// The next number's characters (at most 63) into text; false at a
    /// character that cannot begin one (nothing consumed).
    bool scanNumber(char* text, unsigned int& length, bool integer);
    kyDaeReader* m_owner;
};

/// The SAX reader and scene builder of one COLLADA load (see kyDbManager_dae).
///
/// Elements are known by 41 names, each with a code (elementCode); the
/// reader keeps the code of the current element and of its parent, a stack
/// of the enclosing codes and a stack of the open <node> records. A
/// <technique> with a "profile" attribute is an application's technique:
/// its attributes and all of its contents are skipped.
///
/// Building turns a visual scene into one kyTransform per node (placed by
/// its translations only; <rotate>, <scale> and <matrix> are not read), one
/// shared kyGroup per instanced geometry holding a "mesh" group with one
/// kyGeometry per primitive set (triangles: type 6; polylist: type 12 with
/// the <vcount> lengths), and one kyState per material. Points go through
/// the base matrix: the caller's kyDbManager_BaseTransform, else the up axis
/// of the document's (or the geometry's own) <asset>; normals through the
/// inverse transpose of its 3 x 3 part, renormalised.
///
/// Load flags read: bit 27 (0x8000000) optimizes every geometry (level 4),
/// bit 38 (0x4000000000) leaves normals out; texture images load with bit 3
/// added.
class KYDB_EXPORT kyDaeReader : public kyXmlSax
{
    KY_DECLARE_TYPE()

public:
    /// Element codes.
    enum Element : int {
        E_UNKNOWN = 0, E_DOCUMENT = 1, E_COLLADA = 2, E_EXTRA = 3, E_ASSET = 4, E_VERSION = 5,
        E_PROFILE_COMMON = 6, E_LIBRARY_IMAGES = 7, E_LIBRARY_MATERIALS = 8, E_LIBRARY_EFFECTS = 9,
        E_LIBRARY_GEOMETRIES = 10, E_LIBRARY_VISUAL_SCENES = 11, E_VISUAL_SCENE = 12, E_NODE = 13,
        E_INSTANCE_VISUAL_SCENE = 14, E_INSTANCE_GEOMETRY = 15, E_GEOMETRY = 16, E_MESH = 17, E_SOURCE = 18,
        E_FLOAT_ARRAY = 19, E_ACCESSOR = 20, E_VERTICES = 21, E_INPUT = 22, E_TRIANGLES = 23, E_POLYLIST = 24,
        E_VCOUNT = 25, E_P = 26, E_IMAGE = 27, E_INIT_FROM = 28, E_MATERIAL = 29, E_INSTANCE_EFFECT = 30,
        E_EFFECT = 31, E_NEWPARAM = 32, E_SURFACE = 33, E_SAMPLER2D = 34, E_TECHNIQUE = 35, E_TEXTURE = 36,
        E_DIFFUSE = 37, E_TRANSLATE = 38, E_SCALE = 39, E_ROTATE = 40, E_UNIT = 41, E_UP_AXIS = 42,
    };

    explicit kyDaeReader(kySerializeAdapter* adapter);
    ~kyDaeReader() override;
    kyDaeReader(const kyDaeReader&) = delete;
    kyDaeReader& operator=(const kyDaeReader&) = delete;

    /// The reader itself when sax is a kyDaeReader, else null.
    static kyDaeReader* cast(kyXmlSax& sax)
    {
        return sax.isOfType(getClassType()) ? static_cast<kyDaeReader*>(&sax) : nullptr;
    }
    /// The code of an element name, 0 for a name not known.
    int elementCode(const kyString& name) const;

    bool onElementStart(const kyString& name, unsigned int level) override;
    bool onElementAttributeEnd(const kyString& name, unsigned int level) override;
    bool onElementEnd(const kyString& name, unsigned int level) override;
    bool onAttribute(const kyString& name, const kyString& value, unsigned int level) override;
    bool onCharData(const kyString& text, unsigned int level) override;
    virtual bool onElementBegin();
    virtual bool onElementFinish();

    /// The bodies of the custom-data handlers: read the list of the current
    /// element into the open source, set or polygon list. A list without its
    /// record, or a float_array whose value count differs from its "count"
    /// attribute, is read and dropped with a warning (KY_PARSE_OK); a
    /// malformed number is KY_PARSE_ERROR with the error text set.
    kyParseResult readFloatArray();
    kyParseResult readIndexList();
    kyParseResult readVcountList();

    void buildVisualScene(kyDaeScene* scene);
    void buildNode(kyDaeNode* node, kyGroup* parent, kyMatrix4_<float>& base);
    void buildGeometry(kyDaeGeometry* geometry, kyGroup* parent, kyMatrix4_<float>& base);
    void buildMaterialState(kyDaeMaterial* material);

    /// The up-axis matrix of an asset.
    static kyMatrix4_<float> upAxisMatrix(const kyDaeAsset* asset);

    // The model of the document.
    kyRefPointer<kyGroup> root;
    kyDaeDict<kyDaeGeometry> geometries;
    kyDaeDict<kyDaeImage> images;
    kyDaeDict<kyDaeMaterial> materials;
    kyDaeDict<kyDaeEffect> effects;
    kyDaeDict<kyDaeScene> visualScenes;
    kyRefPointer<kyDaeAsset> documentAsset;
    kyRefPointer<kyDaeAsset> currentAsset;
    kyRefPointer<kyDaeScene> currentVisualScene;
    kyRefPointer<kyDaeNode> currentNode;
    kyRefPointer<kyDaeNode> parentNode;
    kyRefPointer<kyDaeGeometry> currentGeometry;
    kyRefPointer<kyDaeTriangles> currentTriangles;
    kyRefPointer<kyDaeMesh> currentMesh;
    kyRefPointer<kyDaeVertices> currentVertices;
    kyRefPointer<kyDaeSource> currentSource;
    kyRefPointer<kyDaeInput> currentInput;
    kyRefPointer<kyDaeImage> currentImage;
    kyRefPointer<kyDaeMaterial> currentMaterial;
    kyRefPointer<kyDaeEffect> currentEffect;
    kyRefPointer<kyDaeNewparam> currentNewparam;
    kyRefPointer<kyDaeTexture> currentTexture;
    kyRefPointer<kyDaeProfile> currentProfile;
    kyRefPointer<kyDaeTechnique> currentTechnique;
    kyRefPointer<kyDaeInstanceEffect> currentInstanceEffect;
    kyRefPointer<kyDaeInstanceGeometry> currentInstanceGeometry;
    kyRefPointer<kyDaeTranslate> currentTranslate;
    kyRefPointer<kyDaePolygons> currentPolygons;
    std::unique_ptr<kyDaeReaderParser> numberParser;
    kyRefPointer<kySerializeAdapter> adapter;

    // The SAX state.
    int currentElement = E_DOCUMENT;
    int parentElement = E_UNKNOWN;
    std::vector<int> elementStack;
    /// Entries are made in place (a copied kyRefPointer would clone).
    std::deque<kyRefPointer<kyDaeNode>> nodeStack;
    int skipDepth = 0;
    /// Dbi-Status of the result: bit 1 (2) when a texture image could not be
    /// loaded.
    int status = 0;

private:
    /// One primitive set of a mesh into a geometry under the mesh group.
    void buildPrimitives(kyDaeTriangles* set, kyDaeMesh* mesh, kyGroup* meshGroup, const kyMatrix4_<float>& base);
    /// The image that an <init_from> names, tried as written (or beside the
    /// document) and then by its bare file name beside the document.
    kyImage* loadImage(const kyString& name);
    /// Reads the current element's list into values; false when there is
    /// nothing to store: an error or a skipped technique (result says), or
    /// no record to hold it (warned once a load, result OK).
    template <class T>
    bool takeList(kyDynamicArray<T>& values, bool hasRecord, bool& warned, const char* outside,
                  kyParseResult& result);
    /// Runs a list reading on numberParser over this reader's input.
    template <class Read>
    kyParseResult readList(Read read);
    /// Whether the caller gave a base transform; its matrix into base.
    bool callerBase(kyMatrix4_<float>& base) const;

    unsigned long long m_flags = 0;
    /// Lists outside their records are reported once a load (a <polygons>
    /// set, which this reader does not read, has one <p> per polygon).
    bool m_warnedFloatArray = false;
    bool m_warnedIndexList = false;
    bool m_warnedVcount = false;
};

#endif
