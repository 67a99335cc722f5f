// A module whose scene class appears in saved scenes (loaded as
// kyDbTestScene64): loading it registers the object-stream factory of
// kyDbTestSceneNode and the module's name with the kyd module list;
// unloading it takes both away again.
#include "kyDbManager_kyd.h"
#include "kyGroup.h"
#include "kyModule.h"

/// A group of the module's own class; its records are those of a group.
class kyDbTestSceneNode : public kyGroup
{
    KY_DECLARE_TYPE()

public:
    explicit kyDbTestSceneNode(const kyString& name = kyString()) : kyGroup(name) {}
    kyDbTestSceneNode(const kyDbTestSceneNode& other) = default;
    kyReference* clone() const override { return new kyDbTestSceneNode(*this); }
};

KY_DEFINE_TYPE(kyDbTestSceneNode, kyGroup);

namespace {

/// Registers the factory and the module name at load, after the type record
/// above; removes both when the library is unloaded.
struct kyDbTestSceneRegistration
{
    kyDbTestSceneRegistration()
    {
        kyObject::registerFactoryObject(new kyDbTestSceneNode);
        kyDbManager_kyd::registerModuleDependency(kyString("kyDbTestScene"));
    }
    ~kyDbTestSceneRegistration()
    {
        kyObject::unregisterFactory(kyDbTestSceneNode::getClassType());
        kyDbManager_kyd::unregisterModuleDependency(kyString("kyDbTestScene"));
    }
};

const kyDbTestSceneRegistration s_kyDbTestSceneRegistration;

} // namespace

class kyDbTestSceneModule : public kyModule
{
};

KY_MODULE(kyDbTestSceneModule);
