#include "kyDbManager_sba.h"

kyDbManager_sba::~kyDbManager_sba() = default;

kyString kyDbManager_sba::getExtensions() const
{
    return kyString("sba");
}

unsigned int kyDbManager_sba::getVersion(const kyString& /*extension*/) const
{
    return 1;
}
