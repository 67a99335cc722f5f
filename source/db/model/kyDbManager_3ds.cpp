#include "kyDbManager_3ds.h"

kyDbManager_3ds::~kyDbManager_3ds() = default;

kyString kyDbManager_3ds::getExtensions() const
{
    return kyString("3ds");
}

unsigned int kyDbManager_3ds::getVersion(const kyString& /*extension*/) const
{
    return 1;
}
