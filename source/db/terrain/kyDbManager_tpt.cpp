#include "kyDbManager_tpt.h"

kyDbManager_tpt::~kyDbManager_tpt() = default;

kyString kyDbManager_tpt::getExtensions() const
{
    return kyString("tpt:tpf");
}

unsigned int kyDbManager_tpt::getVersion(const kyString& /*extension*/) const
{
    return 1;
}
