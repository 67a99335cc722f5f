#ifndef KYDBMANAGER_OBJ_H
#define KYDBMANAGER_OBJ_H

#include "kyDbExport.h"
#include "kyDbManager.h"

/// The format manager of Wavefront object files with their MTL material
/// files: extension "obj", version 100. loadDB reads the stream with a
/// kyDbManager_obj_reader and returns the root group of the scene (reference
/// count 0) carrying "Dbi-Status" (bit value 2: a diffuse texture could not
/// be loaded), or null with the reader's error text set on the adapter.
/// Progress "Loading OBJ file:%s" (the stream's URL) goes out unless load
/// flag bit 3 is set; the load flag bit value 0x800000000 gives every
/// material its own per-pixel lighting state. There is no writer; the
/// manager holds no state between loads.
class KYDB_EXPORT kyDbManager_obj : public kyDbManager
{
public:
    kyDbManager_obj() = default;
    ~kyDbManager_obj() override;

    kyNode* loadDB(kySerializeAdapter* adapter) override;
    /// "obj".
    kyString getExtensions() const override;
    /// 100 for any extension.
    unsigned int getVersion(const kyString& extension) const override;
};

#endif
