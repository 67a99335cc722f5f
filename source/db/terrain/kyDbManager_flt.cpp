#include "kyDbManager_flt.h"

#include "kyDbManager_flt_reader.h"
#include "kyNode.h"

kyDbManager_flt::~kyDbManager_flt() = default;

kyNode* kyDbManager_flt::loadDB(kySerializeAdapter* adapter)
{
    kyDbManager_flt_reader reader(adapter);
    return reader.readDatabase();
}

kyString kyDbManager_flt::getExtensions() const
{
    return kyString("flt");
}

unsigned int kyDbManager_flt::getVersion(const kyString& /*extension*/) const
{
    return 1560;
}
