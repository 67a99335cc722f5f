/*
 * Defines the run-time type object of each COLLADA record class, and the constructors and
 * destructors that the header only declares. A type object is tied to that of its base class and
 * carries the name given here, which for one class differs from the C++ name. The records have no
 * logic of their own: they are plain fields, filled while the document is read and resolved when
 * the scene is built.
 */
#include "kyDaeRecords.h"

#include "kyGroup.h"
#include "kyImage.h"
#include "kyState.h"
#include "kyTexEnv.h"
#include "kyTexture.h"

kyType kyDaeAsset::s_type(&kyReference::s_type, "kyDaeAsset");
kyType kyDaeTranslate::s_type(&kyReference::s_type, "kyDaeTranslate");
kyType kyDaeInstanceGeometry::s_type(&kyReference::s_type, "kyDaeInstanceGeometry");
kyType kyDaeNode::s_type(&kyReference::s_type, "kyDaeNode");
kyType kyDaeScene::s_type(&kyReference::s_type, "kyDaeScene");
kyType kyDaeInput::s_type(&kyReference::s_type, "kyDaeInput");
kyType kyDaeSource::s_type(&kyReference::s_type, "kyDaeMeshSource");
kyType kyDaeVertices::s_type(&kyReference::s_type, "kyDaeVertices");
kyType kyDaeTriangles::s_type(&kyReference::s_type, "kyDaeTriangles");
// A polygon set also counts as a kyDaeTriangles, since that type is its base; code that tells the
// two apart must test for kyDaePolygons.
kyType kyDaePolygons::s_type(&kyDaeTriangles::s_type, "kyDaePolygons");
kyType kyDaeMesh::s_type(&kyReference::s_type, "kyDaeMesh");
kyType kyDaeGeometry::s_type(&kyReference::s_type, "kyDaeGeometry");
kyType kyDaeImage::s_type(&kyReference::s_type, "kyDaeImage");
kyType kyDaeInstanceEffect::s_type(&kyReference::s_type, "kyDaeInstanceEffect");
kyType kyDaeMap::s_type(&kyReference::s_type, "kyDaeMap");
kyType kyDaeMaterial::s_type(&kyReference::s_type, "kyDaeMaterial");
kyType kyDaeNewparam::s_type(&kyReference::s_type, "kyDaeNewparam");
kyType kyDaeTexture::s_type(&kyReference::s_type, "kyDaeTexture");
kyType kyDaeTechnique::s_type(&kyReference::s_type, "kyDaeTechnique");
kyType kyDaeProfile::s_type(&kyReference::s_type, "kyDaeProfile");
kyType kyDaeEffect::s_type(&kyReference::s_type, "kyDaeEffect");

kyDaeAsset::~kyDaeAsset() = default;
kyDaeTranslate::~kyDaeTranslate() = default;
kyDaeInstanceGeometry::~kyDaeInstanceGeometry() = default;
kyDaeNode::~kyDaeNode() = default;
kyDaeScene::~kyDaeScene() = default;
kyDaeInput::~kyDaeInput() = default;
kyDaeSource::~kyDaeSource() = default;
kyDaeVertices::~kyDaeVertices() = default;
kyDaeTriangles::~kyDaeTriangles() = default;
kyDaePolygons::~kyDaePolygons() = default;
// Out of line because the header only forward-declares kyGroup and the other scene classes: a
// constructor may have to destroy its kyRefPointer members, which needs the complete types
// included here.
kyDaeMesh::kyDaeMesh() = default;
kyDaeMesh::~kyDaeMesh() = default;
kyDaeGeometry::kyDaeGeometry() = default;
kyDaeGeometry::~kyDaeGeometry() = default;
kyDaeImage::~kyDaeImage() = default;
kyDaeInstanceEffect::~kyDaeInstanceEffect() = default;
kyDaeMap::kyDaeMap() = default;
kyDaeMap::~kyDaeMap() = default;
kyDaeMaterial::kyDaeMaterial() = default;
kyDaeMaterial::~kyDaeMaterial() = default;
kyDaeNewparam::~kyDaeNewparam() = default;
kyDaeTexture::~kyDaeTexture() = default;
kyDaeTechnique::~kyDaeTechnique() = default;
kyDaeProfile::~kyDaeProfile() = default;
kyDaeEffect::~kyDaeEffect() = default;
