#include "kyDbManager_obj.h"

kyDbManager_obj::~kyDbManager_obj() = default;

kyString kyDbManager_obj::getExtensions() const
{
    return kyString("obj");
}

unsigned int kyDbManager_obj::getVersion(const kyString& /*extension*/) const
{
    return 1;
}
