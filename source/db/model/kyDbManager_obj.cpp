/*
 * Gives each load a reader on the stack, whose scene outlives it because readScene lets go of the
 * root without deleting it.
 */
#include "kyDbManager_obj.h"

#include "kyDbManager_obj_reader.h"
#include "kyNode.h"

kyDbManager_obj::~kyDbManager_obj() = default;

kyNode* kyDbManager_obj::loadDB(kySerializeAdapter* adapter)
{
    if (!adapter)
        return nullptr;
    kyDbManager_obj_reader reader(adapter);
    return reader.readScene();
}

kyString kyDbManager_obj::getExtensions() const
{
    return kyString("obj");
}

unsigned int kyDbManager_obj::getVersion(const kyString& /*extension*/) const
{
    return 100;
}
