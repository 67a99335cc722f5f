#include "kyDbManager_txp.h"

kyDbManager_txp::~kyDbManager_txp() = default;

kyString kyDbManager_txp::getExtensions() const
{
    return kyString("txp");
}

unsigned int kyDbManager_txp::getVersion(const kyString& /*extension*/) const
{
    return 1;
}
