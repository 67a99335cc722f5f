/*
 * Answers the wrl extension and version queries; loading and saving stay inherited.
 */
#include "kyDbManager_wrl.h"

kyDbManager_wrl::~kyDbManager_wrl() = default;

kyString kyDbManager_wrl::getExtensions() const
{
    return kyString("wrl");
}

unsigned int kyDbManager_wrl::getVersion(const kyString& /*extension*/) const
{
    return 1;
}
