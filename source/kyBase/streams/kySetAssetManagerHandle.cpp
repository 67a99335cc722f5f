/*
 * Ignores both handles, null or not, and reports success.
 */
#include "kySetAssetManagerHandle.h"

bool kySetAssetManagerHandle(void* /*assetManager*/, void* /*context*/)
{
    return true;
}
