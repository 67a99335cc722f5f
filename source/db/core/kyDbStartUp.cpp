// The database library's start-up and shut-down (kyInitializeDbManagers,
// kyUninitializeDbManagers, declared in kyDbLibrary.h): the object factories
// of the scene classes, the image library's managers, one database manager
// per scene format and the "res:" cache, installed in one fixed order.

#include "kyDbLibrary.h"

#include "kyAttach.h"
#include "kyBezier.h"
#include "kyBillboard.h"
#include "kyCompileGroup.h"
#include "kyCrossVolume.h"
#include "kyCrossboard.h"
#include "kyDbManager.h"
#include "kyDbManagerResource.h"
#include "kyDbManager_3ds.h"
#include "kyDbManager_dae.h"
#include "kyDbManager_flt.h"
#include "kyDbManager_kyd.h"
#include "kyDbManager_kyl.h"
#include "kyDbManager_kyx.h"
#include "kyDbManager_obj.h"
#include "kyDbManager_pfb.h"
#include "kyDbManager_sba.h"
#include "kyDbManager_tpt.h"
#include "kyDbManager_txp.h"
#include "kyDbManager_wrl.h"
#include "kyDbManager_xfr.h"
#include "kyDbManager_zzd.h"
#include "kyDummyBoundary.h"
#include "kyFaceboard.h"
#include "kyForceTraverse.h"
#include "kyFrame.h"
#include "kyFrameKey.h"
#include "kyGFXBuiltinPrograms.h"
#include "kyGeometrySphere.h"
#include "kyGeometryTube.h"
#include "kyGeometryVolume.h"
#include "kyImageManager_sis.h"
#include "kyImpostor.h"
#include "kyLineOfSight.h"
#include "kyLod.h"
#include "kyRecursive.h"
#include "kyRefNode.h"
#include "kyRefractor.h"
#include "kySwitch.h"
#include "kyText.h"
#include "kyViewPlane.h"
#include "kyDynamicLoader.h"
#include "kyEnvironment.h"
#include "kyFrameTransform.h"
#include "kyGFXProgram.h"
#include "kyGeometry.h"
#include "kyGeometryAxis.h"
#include "kyParticlePointEmitter.h"
#include "kyParticleSpace.h"
#include "kyParticleSystemSmoke.h"
#include "kySkyBox.h"
#include "kySkyLayer.h"
#include "kyGroup.h"
#include "kyImage.h"
#include "kyImageLibrary.h"
#include "kyLight.h"
#include "kyLoadDependancyGroup.h"
#include "kyMaterial.h"
#include "kyMessage.h"
#include "kyNode.h"
#include "kyNodeGuidDict.h"
#include "kyRefImage.h"
#include "kyRefPointer.h"
#include "kyResourceGroup.h"
#include "kyRoi.h"
#include "kyRoiGenericDependancyCounter.h"
#include "kyRoiQuadDependancyCounter.h"
#include "kyScene.h"
#include "kySimpleImageStream.h"
#include "kyState.h"
#include "kyTexEnv.h"
#include "kyTexGen.h"
#include "kyTexture.h"
#include "kyTransform.h"
#include "kyTransformBase.h"
#include "kyVertexAttributeList.h"
#include "kyVideo.h"

#include <mutex>

namespace {

/// The level of the start-up's lines: debug, with the internal flag.
const kyMessageLevel kyDbStartUpLevel = KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL;

/// Whether the library is installed: set after the last registration,
/// cleared as the shut-down's last step. Start-up and shut-down hold
/// s_dbManagersLock for their whole run: the application and the graph
/// bridge may start the library from two threads, and two unguarded first
/// calls would register everything twice.
bool s_dbManagersInstalled = false;
std::mutex s_dbManagersLock;

/// One row of the factory table: the class's type record and how its
/// prototype is made. Objects the factory creates are clones of it.
struct kyDbFactoryRow
{
    kyType* (*type)();
    kyObject* (*create)();
};

template <class T>
kyObject* dbStartUpNamed()
{
    return new T(kyString());
}

template <class T>
kyObject* dbStartUpUnnamed()
{
    return new T();
}

/// A constructed scene enters the scene registry; its copy does not.
kyObject* dbStartUpScene()
{
    kyRefPointer<kyScene> scene(new kyScene(kyString()));
    return static_cast<kyObject*>(scene->clone());
}

kyObject* dbStartUpImageStream()
{
    return new kySimpleImageStream(kyString(), nullptr);
}

kyObject* dbStartUpAxis()
{
    return new kyGeometryAxis(1.0f, 1.0f, kyVec4(0.0f, 0.0f, 0.0f, 1.0f), kyString());
}

kyObject* dbStartUpSphere()
{
    return new kyGeometrySphere(10.0f, 30, kyVec4(1.0f, 1.0f, 1.0f, 1.0f), kyString());
}

kyObject* dbStartUpTube()
{
    return new kyGeometryTube(10.0f, 1.0f, 10, 10, nullptr, nullptr, 1.0f, 1.0f, kyVec4(1.0f, 1.0f, 1.0f, 1.0f),
                              kyString());
}

kyObject* dbStartUpLineOfSight()
{
    return new kyLineOfSight(kyVec3(0.0f, 0.0f, 0.0f), kyVec3(0.0f, 0.0f, 0.0f), kyVec4(1.0f, 1.0f, 1.0f, 1.0f),
                             kyString());
}

kyObject* dbStartUpViewPlane()
{
    return new kyViewPlane(-1.0f, kyVec4(1.0f, 1.0f, 1.0f, 1.0f), kyString());
}

/// The empty vertex attribute lists stand for the first list of a geometry.
template <class T>
kyObject* dbStartUpAttributeList()
{
    kyVertexAttributeListTemplate<T>* list = new kyVertexAttributeListTemplate<T>();
    list->setListIndex(1);
    return list;
}

template <class T>
constexpr kyDbFactoryRow dbNamedRow()
{
    return {&T::getClassType, &dbStartUpNamed<T>};
}

template <class T>
constexpr kyDbFactoryRow dbUnnamedRow()
{
    return {&T::getClassType, &dbStartUpUnnamed<T>};
}

template <class T>
constexpr kyDbFactoryRow dbListRow()
{
    return {&kyVertexAttributeListTemplate<T>::getClassType, &dbStartUpAttributeList<T>};
}

/// The prototypes in registration order.
/// kyTriGeometry is not among them: it answers kyGeometry's type, so streams
/// hold it as a geometry, and a prototype of it would take that factory over.
/// The cross volume and the faceboard take their places after the
/// crossboard as they come.
const kyDbFactoryRow kDbFactoryRows[] = {
    dbNamedRow<kyImage>(),
    dbNamedRow<kyVideo>(),
    dbNamedRow<kyRefImage>(),
    dbNamedRow<kyNode>(),
    dbNamedRow<kyGroup>(),
    dbNamedRow<kyDummyBoundary>(),
    dbNamedRow<kyResourceGroup>(),
    dbNamedRow<kyTransform>(),
    dbNamedRow<kyTransformBase>(),
    dbNamedRow<kyRotor>(),
    dbNamedRow<kyBillboard>(),
    {&kyScene::getClassType, &dbStartUpScene},
    dbNamedRow<kyLod>(),
    dbNamedRow<kySwitch>(),
    dbNamedRow<kyFrame>(),
    dbNamedRow<kyFrameKey>(),
    dbNamedRow<kyFrameTransform>(),
    dbNamedRow<kyEnvironment>(),
    dbNamedRow<kyLight>(),
    dbUnnamedRow<kyTexture>(),
    {&kySimpleImageStream::getClassType, &dbStartUpImageStream},
    dbUnnamedRow<kyTexEnv>(),
    dbUnnamedRow<kyTexGen>(),
    dbNamedRow<kyText>(),
    dbUnnamedRow<kyState>(),
    dbNamedRow<kyMaterial>(),
    dbNamedRow<kyRoi>(),
    dbNamedRow<kyRoiNode>(),
    dbUnnamedRow<kyRoiGenericDependancyCounter>(),
    dbUnnamedRow<kyRoiQuadDependancyCounter>(),
    dbNamedRow<kyLoadDependancyGroup>(),
    dbNamedRow<kyGFXProgram>(),
    dbNamedRow<kyRefNode>(),
    dbNamedRow<kyAttach>(),
    dbNamedRow<kyGeometry>(),
    dbNamedRow<kyGeometryVolume>(),
    {&kyGeometrySphere::getClassType, &dbStartUpSphere},
    {&kyGeometryTube::getClassType, &dbStartUpTube},
    {&kyGeometryAxis::getClassType, &dbStartUpAxis},
    {&kyLineOfSight::getClassType, &dbStartUpLineOfSight},
    {&kyViewPlane::getClassType, &dbStartUpViewPlane},
    dbNamedRow<kySkyBox>(),
    dbNamedRow<kySkyLayer>(),
    dbNamedRow<kyBezier>(),
    dbNamedRow<kyRefractor>(),
    dbNamedRow<kyRecursive>(),
    dbNamedRow<kyDynamicLoader>(),
    dbNamedRow<kyImpostor>(),
    dbNamedRow<kyCompileGroup>(),
    dbNamedRow<kyForceTraverse>(),
    dbNamedRow<kyCrossboard>(),
    dbNamedRow<kyCrossVolume>(),
    dbNamedRow<kyFaceboard>(),
    dbNamedRow<kyNodeGuidDict>(),
    dbUnnamedRow<kyParticleSystemSmoke>(),
    dbNamedRow<kyParticlePointEmitter>(),
    dbNamedRow<kyParticleSpace>(),
    dbListRow<kyXY<short>>(),
    dbListRow<unsigned int>(),
    dbListRow<int>(),
    dbListRow<short>(),
    dbListRow<float>(),
    dbListRow<double>(),
    dbListRow<kyVec2_<float>>(),
    dbListRow<kyVec3_<float>>(),
    dbListRow<kyVec4_<float>>(),
};

/// Creates one manager and hands it to the format registry, which holds it
/// from then on.
template <class Manager>
void dbStartUpRegisterManager()
{
    kyRefPointer<kyDbManager> manager(new Manager());
    kyDbManager::registerManager(manager.get());
}

} // namespace

void kyInitializeDbManagers()
{
    std::lock_guard<std::mutex> lock(s_dbManagersLock);
    if (s_dbManagersInstalled)
        return;
    kyInitializeGFXProgramManagers();
    // Each prototype is registered before the next one is made.
    for (const kyDbFactoryRow& row : kDbFactoryRows)
        kyObject::registerFactoryObject(row.create());
    // The image library registers an image prototype of its own in row 1's place.
    kyInitializeImageManagers();
    {
        kyRefPointer<kyImageManager> sis(new kyImageManager_sis());
        kyImageManager::registerManager(sis.get());
    }
    kyMessage::message(kyDbStartUpLevel, "--- Registered Db Managers ---------------");
    // The scene formats in their fixed order.
    dbStartUpRegisterManager<kyDbManager_3ds>();
    dbStartUpRegisterManager<kyDbManager_flt>();
    dbStartUpRegisterManager<kyDbManager_kyd>();
    dbStartUpRegisterManager<kyDbManager_zzd>();
    dbStartUpRegisterManager<kyDbManager_kyx>();
    dbStartUpRegisterManager<kyDbManager_kyl>();
    dbStartUpRegisterManager<kyDbManager_pfb>();
    dbStartUpRegisterManager<kyDbManager_wrl>();
    dbStartUpRegisterManager<kyDbManager_txp>();
    dbStartUpRegisterManager<kyDbManager_tpt>();
    dbStartUpRegisterManager<kyDbManager_dae>();
    dbStartUpRegisterManager<kyDbManager_xfr>();
    dbStartUpRegisterManager<kyDbManager_obj>();
    dbStartUpRegisterManager<kyDbManager_sba>();
    kyDbManagerResource::startUp();
    s_dbManagersInstalled = true;
    kyMessage::message(kyDbStartUpLevel, "------------------------------------------");
}

void kyUninitializeDbManagers()
{
    std::lock_guard<std::mutex> lock(s_dbManagersLock);
    if (!s_dbManagersInstalled)
        return;
    for (const kyDbFactoryRow& row : kDbFactoryRows)
        kyObject::unregisterFactory(row.type());
    kyDbManagerResource::shutDown();
    // Managers other code registered go too.
    kyDbManager::unregisterManagers();
    kyUninitializeGFXProgramManagers();
    s_dbManagersInstalled = false;
}
