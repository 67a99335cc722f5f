#ifndef KYMATERIAL3DS_H
#define KYMATERIAL3DS_H

#include "kyDbExport.h"
#include "kyRefPointer.h"
#include "kyReference.h"

class kyImage;
class kyMaterial;
class kyState;
class kyTexEnv;
class kyTexture;

/// A texture map of a 3D Studio material: its image, tiling and blur, the
/// scale and offset of its coordinates, and the texture and environment made
/// for it. Only the scales reach the geometry; the rest is kept as read.
class KYDB_EXPORT kyMap3ds : public kyReference
{
public:
    kyMap3ds();
    ~kyMap3ds() override;

    kyRefPointer<kyImage> image;
    unsigned short tiling = 0;
    float blur = 0.0f;
    float vScale = 1.0f;
    float uScale = 1.0f;
    float vOffset = 0.0f;
    float uOffset = 0.0f;
    kyRefPointer<kyTexture> texture;
    kyRefPointer<kyTexEnv> texEnv;
};

/// A material of a 3D Studio file as its chunks describe it, with the render
/// material and state made from it. The three repeat variants of the state
/// are made on first use by geometries whose texture coordinates leave 0 to
/// 1 (S only, T only, both), and shared by the later ones.
class KYDB_EXPORT kyMaterial3ds : public kyReference
{
public:
    kyMaterial3ds();
    ~kyMaterial3ds() override;

    float shininess = 0.5f;
    float shininessStrength = 1.0f;
    float alpha = 1.0f;
    float transparencyFalloff = 0.0f;
    float reflectionBlur = 0.0f;
    float selfIllumination = 0.0f;
    unsigned short shading = 2;
    float wireSize = 1.0f;
    kyRefPointer<kyMaterial> material;
    kyRefPointer<kyMap3ds> textureMap;
    kyRefPointer<kyMap3ds> selfIlluminationMap;
    kyRefPointer<kyState> state;
    kyRefPointer<kyState> stateRepeatS;
    kyRefPointer<kyState> stateRepeatT;
    kyRefPointer<kyState> stateRepeatST;
    bool twoSided = false;
};

#endif
