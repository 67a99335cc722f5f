#include "kyDbManager_dae.h"

kyDbManager_dae::~kyDbManager_dae() = default;

kyString kyDbManager_dae::getExtensions() const
{
    return kyString("dae");
}

unsigned int kyDbManager_dae::getVersion(const kyString& /*extension*/) const
{
    return 1;
}
