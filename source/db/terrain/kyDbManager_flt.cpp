#include "kyDbManager_flt.h"

#include "kyDbManager_flt_reader.h"
#include "kyNode.h"

kyDbManager_flt::~kyDbManager_flt() = default;

kyNode* kyDbManager_flt::loadDB(kySerializeAdapter* adapter)
{
    // The external references of this load, shared with every nested
    // reader; it holds its nodes until the load ends.
    FlightExternalReferences references;
    kyDbManager_flt_reader reader(adapter, &references);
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
