// The database library's start-up and shut-down (kyInitializeDbManagers,
// kyUninitializeDbManagers, declared in kyDbLibrary.h): the object factories
// of the scene classes, the image library's managers, one database manager
// per scene format and the "res:" cache, installed in one fixed order.

#include "kyDbLibrary.h"

#include "kyBezier.h"
#include "kyDbManager.h"
#include "kyDbManagerResource.h"
#include "kyDbManager_kyd.h"
#include "kyDbManager_kyl.h"
#include "kyDbManager_zzd.h"
#include "kyDummyBoundary.h"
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

namespace {

/// The level of the start-up's lines: debug, with the internal flag.
const kyMessageLevel kyDbStartUpLevel = KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL;

/// Whether the library is installed: set after the last registration,
/// cleared as the shut-down's last step. Start-up and shut-down run on one
/// thread (the registries guard their own tables).
bool s_dbManagersInstalled = false;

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

/// The prototypes in registration order. The scene classes of later work
/// take their places as they come (billboards, levels of detail, switches,
/// frames, texts, regions of interest, reference and attach nodes, the shape
/// geometries, sky and view planes, refractors, recursive groups,
/// impostors, compile groups, the facing boards, particles).
/// kyTriGeometry is not among them: it answers kyGeometry's type, so streams
/// hold it as a geometry, and a prototype of it would take that factory over.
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
    {&kyScene::getClassType, &dbStartUpScene},
    dbNamedRow<kyFrameTransform>(),
    dbNamedRow<kyEnvironment>(),
    dbNamedRow<kyLight>(),
    dbUnnamedRow<kyTexture>(),
    {&kySimpleImageStream::getClassType, &dbStartUpImageStream},
    dbUnnamedRow<kyTexEnv>(),
    dbUnnamedRow<kyTexGen>(),
    dbUnnamedRow<kyState>(),
    dbNamedRow<kyMaterial>(),
    dbNamedRow<kyGFXProgram>(),
    dbNamedRow<kyGeometry>(),
    {&kyGeometryAxis::getClassType, &dbStartUpAxis},
    // The sky box and sky layer.
    dbNamedRow<kySkyBox>(),
    dbNamedRow<kySkyLayer>(),
    dbNamedRow<kyBezier>(),
    dbNamedRow<kyNodeGuidDict>(),
    dbNamedRow<kyDynamicLoader>(),
    // Region-of-interest paging and load dependencies.
    dbNamedRow<kyRoi>(),
    dbNamedRow<kyRoiNode>(),
    dbUnnamedRow<kyRoiGenericDependancyCounter>(),
    dbUnnamedRow<kyRoiQuadDependancyCounter>(),
    dbNamedRow<kyLoadDependancyGroup>(),
    // Particle emitters, spaces and the smoke system.
    dbNamedRow<kyParticlePointEmitter>(),
    dbNamedRow<kyParticleSpace>(),
    dbUnnamedRow<kyParticleSystemSmoke>(),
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
    if (s_dbManagersInstalled)
        return;
    // Each prototype is registered before the next one is made.
    for (const kyDbFactoryRow& row : kDbFactoryRows)
        kyObject::registerFactoryObject(row.create());
    // The image library registers an image prototype of its own in row 1's place.
    kyInitializeImageManagers();
    kyMessage::message(kyDbStartUpLevel, "--- Registered Db Managers ---------------");
    // The scene formats in their fixed order; the managers of later work
    // take their places around these (3ds, flt before kyd; kyx between zzd
    // and kyl; pfb, wrl, txp, tpt, dae, xfr, obj, sba after kyl).
    dbStartUpRegisterManager<kyDbManager_kyd>();
    dbStartUpRegisterManager<kyDbManager_zzd>();
    dbStartUpRegisterManager<kyDbManager_kyl>();
    kyDbManagerResource::startUp();
    s_dbManagersInstalled = true;
    kyMessage::message(kyDbStartUpLevel, "------------------------------------------");
}

void kyUninitializeDbManagers()
{
    if (!s_dbManagersInstalled)
        return;
    for (const kyDbFactoryRow& row : kDbFactoryRows)
        kyObject::unregisterFactory(row.type());
    kyDbManagerResource::shutDown();
    // Managers other code registered go too.
    kyDbManager::unregisterManagers();
    s_dbManagersInstalled = false;
}
