#include "kyDbManager_pfb.h"

kyDbManager_pfb::~kyDbManager_pfb() = default;

kyString kyDbManager_pfb::getExtensions() const
{
    return kyString("pfb");
}

unsigned int kyDbManager_pfb::getVersion(const kyString& /*extension*/) const
{
    return 1;
}
