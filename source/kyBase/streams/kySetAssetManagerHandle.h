#ifndef KYSETASSETMANAGERHANDLE_H
#define KYSETASSETMANAGERHANDLE_H

#include "kyBaseExport.h"

/// Hands the platform's asset-manager handles to the stream layer, on
/// platforms whose packaged files are read through such a manager. Files on
/// this platform are plain files: the handles are not kept and the answer
/// is always true.
KYBASE_EXPORT bool kySetAssetManagerHandle(void* assetManager, void* context);

#endif
