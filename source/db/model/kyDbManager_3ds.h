#ifndef KYDBMANAGER_3DS_H
#define KYDBMANAGER_3DS_H

// 3D Studio binary models (extension "3ds"), read only. A file is a tree of
// little-endian chunks: the editor part holds materials (colours,
// shininess, transparency, texture and self-illumination maps) and named
// objects with triangle meshes (vertices, faces, material groups, smoothing
// groups, texture coordinates and local axes); the keyframer part places the
// objects in a hierarchy of nodes with position, rotation and scale keys.
// Meshes become one triangle geometry per material group, under a "3dsGeo"
// transform per object, turned from the file's Z-up to the scene's Y-up.
// Texture images are looked for beside the model. Lights, cameras and other
// maps are skipped.

#include "kyDbExport.h"
#include "kyDbManager.h"
#include "kyMatrix.h"

/// The format manager of 3D Studio models: extension "3ds", version 3.
/// loadDB reads the stream with a kyDbManager_3ds_reader (see there for the
/// load flags it honours) and answers the root with a reference count of 0,
/// or null: silently for a stream that does not begin with a main chunk,
/// with the fatal message "Can't read this 3D Studio ( version<3 ) file '%s'
/// !" for an older format. A stream that ends inside a value throws
/// kyFatalError ("Template-Failed to read kySerializeBinary (%d) bytes"), as
/// does an index beyond its array ("Template-kyArray get() index out of
/// bounds"); the static kyDbManager::loadDB reports both. The manager keeps
/// nothing between loads.
class KYDB_EXPORT kyDbManager_3ds : public kyDbManager
{
public:
    kyDbManager_3ds() = default;
    ~kyDbManager_3ds() override;

    kyNode* loadDB(kySerializeAdapter* adapter) override;
    /// "3ds".
    kyString getExtensions() const override;
    /// 3 for any extension.
    unsigned int getVersion(const kyString& extension) const override;
};

/// Sets the process-wide base matrix of later 3ds loads (the unit matrix
/// until then): while it is not the unit matrix, every mesh's vertices go
/// through it before the turn to Y-up. A kyDbManager_BaseTransform handed to
/// a load as its associated data takes its place for that load. Not locked:
/// set it while no 3ds load runs.
KYDB_EXPORT void kySet3dsBaseTransform(const kyMatrix4_<float>& matrix);
/// The process-wide base matrix that kySet3dsBaseTransform sets.
KYDB_EXPORT const kyMatrix4_<float>& kyGet3dsBaseTransform();

#endif
