#include "kyDbManager_xfr.h"

kyDbManager_xfr::~kyDbManager_xfr() = default;

kyString kyDbManager_xfr::getExtensions() const
{
    return kyString("xfr");
}

unsigned int kyDbManager_xfr::getVersion(const kyString& /*extension*/) const
{
    return 1;
}
