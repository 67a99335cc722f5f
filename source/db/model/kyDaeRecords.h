#ifndef KYDAERECORDS_H
#define KYDAERECORDS_H

// The records of a COLLADA document as the reader keeps them between reading
// and building: one small reference-counted record per recognised element,
// filed by id in the reader's libraries or linked to the record that owns
// it. References between records are texts (ids without their leading '#')
// and are resolved when the scene is built.

#include "kyDbExport.h"
#include "kyDynamicArray.h"
#include "kyRefDict.h"
#include "kyRefList.h"
#include "kyRefPointer.h"
#include "kyReference.h"
#include "kyString.h"
#include "kyType.h"

class kyGroup;
class kyImage;
class kyState;
class kyTexEnv;
class kyTexture;

/// Dictionaries of records keyed by id, sid or semantic, 10 buckets.
template <class T>
class kyDaeDict : public kyRefDict<kyString, T>
{
public:
    kyDaeDict() : kyRefDict<kyString, T>(10) {}
};

/// <asset>: the up axis (0 X_UP, 1 Y_UP, 2 Z_UP) and the unit in metres.
class KYDB_EXPORT kyDaeAsset : public kyReference
{
    KY_DECLARE_TYPE()
public:
    ~kyDaeAsset() override;
    int upAxis = 1;
    float meter = 1.0f;
};

/// <translate>: the first three numbers of its text.
class KYDB_EXPORT kyDaeTranslate : public kyReference
{
    KY_DECLARE_TYPE()
public:
    ~kyDaeTranslate() override;
    float x = 0.0f, y = 0.0f, z = 0.0f;
};

/// <instance_geometry>: url without leading '#'.
class KYDB_EXPORT kyDaeInstanceGeometry : public kyReference
{
    KY_DECLARE_TYPE()
public:
    ~kyDaeInstanceGeometry() override;
    kyString sid, name, url;
};

/// <node>: its child nodes, translates and geometry instances in order.
class KYDB_EXPORT kyDaeNode : public kyReference
{
    KY_DECLARE_TYPE()
public:
    ~kyDaeNode() override;
    kyString id, name;
    kyRefList<kyReference> contents;
};

/// <visual_scene>: its top-level nodes in order.
class KYDB_EXPORT kyDaeScene : public kyReference
{
    KY_DECLARE_TYPE()
public:
    ~kyDaeScene() override;
    kyString id, name;
    kyRefList<kyDaeNode> nodes;
};

/// <input>: source without leading '#', offset 0 when absent.
class KYDB_EXPORT kyDaeInput : public kyReference
{
    KY_DECLARE_TYPE()
public:
    ~kyDaeInput() override;
    kyString semantic, source;
    int offset = 0;
};

/// <source> of a mesh (run-time type "kyDaeMeshSource"): the numbers of its
/// <float_array> and the count and stride of its <accessor>.
class KYDB_EXPORT kyDaeSource : public kyReference
{
    KY_DECLARE_TYPE()
public:
    ~kyDaeSource() override;
    kyString id;
    kyDynamicArray<float> values;
    int count = 0;
    int stride = 0;
};

/// <vertices>: inputs by semantic.
class KYDB_EXPORT kyDaeVertices : public kyReference
{
    KY_DECLARE_TYPE()
public:
    ~kyDaeVertices() override;
    kyString id;
    kyDaeDict<kyDaeInput> inputs;
};

/// <triangles>: material symbol, triangle count, inputs by semantic and the
/// indices of its <p>.
class KYDB_EXPORT kyDaeTriangles : public kyReference
{
    KY_DECLARE_TYPE()
public:
    ~kyDaeTriangles() override;
    kyString material;
    int count = 0;
    kyString name;
    kyDaeDict<kyDaeInput> inputs;
    kyDynamicArray<long long> indices;
};

/// <polylist> (run-time type "kyDaePolygons"): a set read as a triangle set
/// is, whose <vcount> gives the corner count of each polygon.
class KYDB_EXPORT kyDaePolygons : public kyDaeTriangles
{
    KY_DECLARE_TYPE()
public:
    ~kyDaePolygons() override;
    kyDynamicArray<long long> vcounts;
};

/// <mesh>: its vertices, sources by id and primitive sets in order; the
/// "mesh" group once built.
class KYDB_EXPORT kyDaeMesh : public kyReference
{
    KY_DECLARE_TYPE()
public:
    kyDaeMesh();
    ~kyDaeMesh() override;
    kyRefPointer<kyDaeVertices> vertices;
    kyDaeDict<kyDaeSource> sources;
    kyRefList<kyReference> primitives;
    kyRefPointer<kyGroup> meshGroup;
};

/// <geometry>: its mesh, its own asset and the group built for it.
class KYDB_EXPORT kyDaeGeometry : public kyReference
{
    KY_DECLARE_TYPE()
public:
    kyDaeGeometry();
    ~kyDaeGeometry() override;
    kyString id, name;
    kyRefPointer<kyReference> mesh;
    kyRefPointer<kyDaeAsset> asset;
    kyRefPointer<kyGroup> group;
};

/// <image>: the file name or URL of its <init_from>.
class KYDB_EXPORT kyDaeImage : public kyReference
{
    KY_DECLARE_TYPE()
public:
    ~kyDaeImage() override;
    kyString id, name, initFrom;
};

/// <instance_effect>: url without leading '#'.
class KYDB_EXPORT kyDaeInstanceEffect : public kyReference
{
    KY_DECLARE_TYPE()
public:
    ~kyDaeInstanceEffect() override;
    kyString url;
};

/// The texture objects built for a material.
class KYDB_EXPORT kyDaeMap : public kyReference
{
    KY_DECLARE_TYPE()
public:
    kyDaeMap();
    ~kyDaeMap() override;
    kyRefPointer<kyImage> image;
    kyRefPointer<kyTexture> texture;
    kyRefPointer<kyTexEnv> texEnv;
};

/// <material>: its instanced effect; the state and map built on first use.
class KYDB_EXPORT kyDaeMaterial : public kyReference
{
    KY_DECLARE_TYPE()
public:
    kyDaeMaterial();
    ~kyDaeMaterial() override;
    kyString id, name;
    kyRefPointer<kyDaeInstanceEffect> instanceEffect;
    kyRefPointer<kyDaeMap> map;
    kyRefPointer<kyState> state;
};

/// <newparam> of a profile: a surface (kind 0, init_from an image id) or a
/// sampler (kind 1, source the sid of a surface).
class KYDB_EXPORT kyDaeNewparam : public kyReference
{
    KY_DECLARE_TYPE()
public:
    ~kyDaeNewparam() override;
    kyString sid;
    int kind = 0;
    kyString surfaceType, initFrom, samplerSource;
};

/// <texture> of a diffuse colour: the sid of a sampler newparam.
class KYDB_EXPORT kyDaeTexture : public kyReference
{
    KY_DECLARE_TYPE()
public:
    ~kyDaeTexture() override;
    kyString texture, texcoord;
};

/// <technique> of <profile_COMMON>: its diffuse texture under "DIFFUSE".
class KYDB_EXPORT kyDaeTechnique : public kyReference
{
    KY_DECLARE_TYPE()
public:
    ~kyDaeTechnique() override;
    kyString id;
    kyDaeDict<kyDaeTexture> textures;
};

/// <profile_COMMON>: its newparams by sid and its technique under "COMMON".
class KYDB_EXPORT kyDaeProfile : public kyReference
{
    KY_DECLARE_TYPE()
public:
    ~kyDaeProfile() override;
    kyString name;
    kyDaeDict<kyDaeNewparam> newparams;
    kyDaeDict<kyDaeTechnique> techniques;
};

/// <effect>: its profiles by name.
class KYDB_EXPORT kyDaeEffect : public kyReference
{
    KY_DECLARE_TYPE()
public:
    ~kyDaeEffect() override;
    kyString id;
    kyDaeDict<kyDaeProfile> profiles;
};

#endif
