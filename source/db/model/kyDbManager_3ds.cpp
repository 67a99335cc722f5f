/*
 * Gives each load a reader of its own on the stack, so no parsing state outlives the call, and
 * keeps the process-wide base matrix that the reader asks for.
 */
#include "kyDbManager_3ds.h"

#include "kyDbManager_3ds_reader.h"
#include "kyNode.h"

namespace {

kyMatrix4_<float>& manager3dsBaseTransform()
{
    // Built on first use, so it can also be set during static initialisation.
    static kyMatrix4_<float> matrix;
    return matrix;
}

} // namespace

kyDbManager_3ds::~kyDbManager_3ds() = default;

kyNode* kyDbManager_3ds::loadDB(kySerializeAdapter* adapter)
{
    kyDbManager_3ds_reader reader(adapter);
    return reader.readScene();
}

kyString kyDbManager_3ds::getExtensions() const
{
    return kyString("3ds");
}

unsigned int kyDbManager_3ds::getVersion(const kyString& /*extension*/) const
{
    return 3;
}

void kySet3dsBaseTransform(const kyMatrix4_<float>& matrix)
{
    manager3dsBaseTransform() = matrix;
}

const kyMatrix4_<float>& kyGet3dsBaseTransform()
{
    return manager3dsBaseTransform();
}
