#include "kyDbManager_flt.h"

kyDbManager_flt::~kyDbManager_flt() = default;

kyString kyDbManager_flt::getExtensions() const
{
    return kyString("flt");
}

unsigned int kyDbManager_flt::getVersion(const kyString& /*extension*/) const
{
    return 1;
}
