#include "kyAttach.h"
#include "kyBezier.h"
#include "kyBillboard.h"
#include "kyCompileGroup.h"
#include "kyCrossVolume.h"
#include "kyCrossboard.h"
#include "kyDummyBoundary.h"
#include "kyDynamicLoader.h"
#include "kyEnvironment.h"
#include "kyFaceboard.h"
#include "kyForceTraverse.h"
#include "kyFrame.h"
#include "kyFrameKey.h"
#include "kyFrameTransform.h"
#include "kyGFXProgram.h"
#include "kyGeometrySphere.h"
#include "kyGeometryTube.h"
#include "kyGeometryVolume.h"
#include "kyImpostor.h"
#include "kyLight.h"
#include "kyLineOfSight.h"
#include "kyLoadDependancyGroup.h"
#include "kyLod.h"
#include "kyMaterial.h"
#include "kyNodeGuidDict.h"
#include "kyParticlePointEmitter.h"
#include "kyParticleSpace.h"
#include "kyParticleSystemSmoke.h"
#include "kyRecursive.h"
#include "kyRefImage.h"
#include "kyRefNode.h"
#include "kyRefractor.h"
#include "kyResourceGroup.h"
#include "kyRoi.h"
#include "kyRoiGenericDependancyCounter.h"
#include "kyRoiQuadDependancyCounter.h"
#include "kySkyBox.h"
#include "kySkyLayer.h"
#include "kyState.h"
#include "kySwitch.h"
#include "kyTexEnv.h"
#include "kyTexGen.h"
#include "kyTexture.h"
#include "kyText.h"
#include "kyTransform.h"
#include "kyTransformBase.h"
#include "kyViewPlane.h"
#include "kyDbLibrary.h"
#include "kyDbManager.h"
#include "kyDbManagerResource.h"
#include "kyDbManager_kyd.h"
#include "kyFileTestSupport.h"
#include "kyGeometry.h"
#include "kyGeometryAxis.h"
#include "kyGraphLibrary.h"
#include "kyGroup.h"
#include "kyImage.h"
#include "kyImageLibrary.h"
#include "kyImageManager.h"
#include "kyMessageCapture.h"
#include "kyRefPointer.h"
#include "kyScene.h"
#include "kySimpleImageStream.h"
#include "kyTestSupport.h"
#include "kyVertexAttributeList.h"
#include "kyVideo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace {

/// The lines the start-up logs from its managers' part on, the image
/// library's own block before them.
const std::vector<std::string> kDbStartUpLines = {
    "--- Registered Db Managers ---------------",
    "Registered '3ds' DataBase Manager version 3.",
    "Registered 'flt' DataBase Manager version 1560.",
    "Registered Tolvane3D 'kyd' Db Manager version 16.",
    "Registered Tolvane3D 'zzd' Db Manager version 16.",
    "Registered Tolvane3D 'kyx' Db Manager version 1.",
    "Registered Tolvane3D 'kyl' Db Manager version 1.",
    "Registered Tolvane3D 'xml' Db Manager version 1.",
    "Registered 'pfb' DataBase Manager version 26.",
    "Registered 'wrl' DataBase Manager version 1.",
    "Registered 'txp' DataBase Manager version 200.",
    "Registered 'tpt' DataBase Manager version 200.",
    "Registered 'tpf' DataBase Manager version 200.",
    "Registered 'dae' DataBase Manager version 141.",
    "Registered 'xfr' DataBase Manager version 93.",
    "Registered 'obj' DataBase Manager version 100.",
    "Registered 'sba' DataBase Manager version 100.",
    "Registered 'res' DataBase Manager version 1.",
    "------------------------------------------",
};

const std::string kDbStartUpExtensions = " *.3ds *.flt *.kyd *.zzd *.kyx *.kyl *.xml *.pfb *.wrl *.txp *.tpt *.tpf *.dae *.xfr *.obj *.sba *.res";

/// The classes whose prototypes the start-up registers.
std::vector<const kyType*> dbStartUpTypes()
{
    return {kyImage::getClassType(), kyVideo::getClassType(), kyRefImage::getClassType(), kyNode::getClassType(),
            kyGroup::getClassType(), kyDummyBoundary::getClassType(), kyResourceGroup::getClassType(),
            kyTransform::getClassType(), kyTransformBase::getClassType(), kyRotor::getClassType(),
            kyBillboard::getClassType(), kyScene::getClassType(), kyLod::getClassType(), kySwitch::getClassType(),
            kyFrame::getClassType(), kyFrameKey::getClassType(), kyFrameTransform::getClassType(),
            kyEnvironment::getClassType(), kyLight::getClassType(), kyTexture::getClassType(),
            kySimpleImageStream::getClassType(), kyTexEnv::getClassType(), kyTexGen::getClassType(),
            kyText::getClassType(), kyState::getClassType(), kyMaterial::getClassType(), kyRoi::getClassType(),
            kyRoiNode::getClassType(), kyRoiGenericDependancyCounter::getClassType(),
            kyRoiQuadDependancyCounter::getClassType(), kyLoadDependancyGroup::getClassType(),
            kyGFXProgram::getClassType(), kyRefNode::getClassType(), kyAttach::getClassType(),
            kyGeometry::getClassType(), kyGeometryVolume::getClassType(), kyGeometrySphere::getClassType(),
            kyGeometryTube::getClassType(), kyGeometryAxis::getClassType(), kyLineOfSight::getClassType(),
            kyViewPlane::getClassType(), kySkyBox::getClassType(), kySkyLayer::getClassType(),
            kyBezier::getClassType(), kyRefractor::getClassType(), kyRecursive::getClassType(),
            kyDynamicLoader::getClassType(), kyImpostor::getClassType(), kyCompileGroup::getClassType(),
            kyForceTraverse::getClassType(), kyCrossboard::getClassType(), kyCrossVolume::getClassType(),
            kyFaceboard::getClassType(), kyNodeGuidDict::getClassType(),
            kyParticleSystemSmoke::getClassType(), kyParticlePointEmitter::getClassType(),
            kyParticleSpace::getClassType(), kyVertexAttributeListTemplate<kyXY<short>>::getClassType(),
            kyVertexAttributeListTemplate<unsigned int>::getClassType(),
            kyVertexAttributeListTemplate<int>::getClassType(), kyVertexAttributeListTemplate<short>::getClassType(),
            kyVertexAttributeListTemplate<float>::getClassType(),
            kyVertexAttributeListTemplate<double>::getClassType(),
            kyVertexAttributeListTemplate<kyVec2_<float>>::getClassType(),
            kyVertexAttributeListTemplate<kyVec3_<float>>::getClassType(),
            kyVertexAttributeListTemplate<kyVec4_<float>>::getClassType()};
}

/// The start-up's classes, one per factory key, the first of each: the
/// names of the kyVec2 and kyVec4 lists give one key, and the factory keeps
/// the first registration (a list type's record may also exist in this
/// program and in the library under one name).
std::vector<const kyType*> dbStartUpKeys()
{
    std::vector<const kyType*> types;
    for (const kyType* type : dbStartUpTypes()) {
        const unsigned int key = kyObject::getFactoryKey(type);
        if (std::none_of(types.begin(), types.end(),
                         [key](const kyType* t) { return kyObject::getFactoryKey(t) == key; }))
            types.push_back(type);
    }
    return types;
}

/// The start-up's lines from its opening line on (the image block before
/// it is the image library's).
std::vector<std::string> dbStartUpLog(const kyMessageCapture& capture)
{
    std::vector<std::string> lines;
    bool open = false;
    for (const auto& line : capture.lines()) {
        open = open || line.text == kDbStartUpLines.front();
        if (open)
            lines.push_back(line.text);
    }
    return lines;
}

unsigned int dbFactoryKey(const kyType* type)
{
    return kyObject::getFactoryKey(type);
}

/// Each test starts with the library not installed and nothing in the
/// format registry; at its end the library is down again, the image
/// registry empty, and the factories the graph and base libraries register
/// when loaded are back.
class kyDbStartUp : public ::testing::Test
{
protected:
    kyDbStartUp() : m_imageFactory(kyObject::getFactoryCount(dbFactoryKey(kyImage::getClassType())) > 0)
    {
        kyDbManager::unregisterManagers();
    }
    ~kyDbStartUp() override
    {
        kyUninitializeDbManagers();
        kyUninitializeImageManagers();
        kyDbManager::unregisterManagers();
        kyRegisterGraphFactoryObjects();
        if (m_imageFactory)
            kyImageManager::registerImageFactoryObjects();
    }

    bool m_imageFactory;
};

// One start-up: its lines in order, the scene formats, the "res:" cache and
// the image library's managers registered; a second call adds nothing.
TEST_F(kyDbStartUp, InstallsOnceInItsOrder)
{
    {
        kyMessageCapture capture(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL);
        kyInitializeDbManagers();
        EXPECT_EQ(dbStartUpLog(capture), kDbStartUpLines);
        // The image library's block and the stream line come before it.
        std::vector<std::string> all;
        for (const auto& line : capture.lines())
            all.push_back(line.text);
        const auto image = std::find(all.begin(), all.end(), "--- Registered Image Managers ------------");
        const auto sis = std::find(all.begin(), all.end(), "Registered 'sis' Image Manager version 1.");
        const auto db = std::find(all.begin(), all.end(), kDbStartUpLines.front());
        EXPECT_TRUE(image < sis && sis + 1 == db) << capture.text();
    }
    EXPECT_EQ(kyTestSupport::text(kyDbManager::getAllExtensions()), kDbStartUpExtensions);
    EXPECT_TRUE(kyDbManagerResource::isStarted());
    EXPECT_NE(kyTestSupport::text(kyImageManager::getAllExtensions()).find("*.png"), std::string::npos);
    EXPECT_NE(kyTestSupport::text(kyImageManager::getAllExtensions()).find("*.sis"), std::string::npos);

    kyMessageCapture again(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL);
    kyInitializeDbManagers();
    EXPECT_EQ(again.size(), 0u) << again.text();
    EXPECT_EQ(kyTestSupport::text(kyDbManager::getAllExtensions()), kDbStartUpExtensions);
}

// The factories hand out clones of the start-up's prototypes; after the
// shut-down they know none of those classes, while the image managers stay.
TEST_F(kyDbStartUp, FactoriesCloneThePrototypesUntilShutDown)
{
    kyInitializeDbManagers();
    {
        kyRefPointer<kyObject> axis(kyObject::createFactoryObject(dbFactoryKey(kyGeometryAxis::getClassType())));
        ASSERT_TRUE(axis.valid());
        ASSERT_EQ(axis->getType(), kyGeometryAxis::getClassType());
        const kyGeometryAxis* drawn = static_cast<const kyGeometryAxis*>(axis.get());
        EXPECT_EQ(drawn->getSize(), 1.0f);
        EXPECT_EQ(drawn->getStep(), 1.0f);
        EXPECT_EQ(drawn->getColorArray().get(0), kyVec4(0.0f, 0.0f, 0.0f, 1.0f));

        kyRefPointer<kyObject> list(kyObject::createFactoryObject(
            dbFactoryKey(kyVertexAttributeListTemplate<double>::getClassType())));
        ASSERT_TRUE(list.valid());
        EXPECT_EQ(static_cast<kyVertexAttributeList*>(list.get())->getListIndex(), 1u);

        for (const kyType* type : dbStartUpKeys()) {
            kyRefPointer<kyObject> made(kyObject::createFactoryObject(dbFactoryKey(type)));
            ASSERT_TRUE(made.valid()) << type->getName();
            // By name: a template's type record may exist once per library.
            EXPECT_STREQ(made->getType()->getName(), type->getName());
        }
        kyRefPointer<kyObject> sphere(kyObject::createFactoryObject(dbFactoryKey(kyGeometrySphere::getClassType())));
        // Radius 10 with 30 vertices around: 15 bands of 2 * 31 vertices, the pole at y 10.
        const kyArray<kyVec3>& points = static_cast<kyGeometrySphere*>(sphere.get())->getCoordinateArray();
        ASSERT_EQ(points.getSize(), 930u);
        EXPECT_EQ(points.get(0).y, 10.0f);
    }

    kyUninitializeDbManagers();
    kyMessageCapture capture(KY_MESSAGE_WARNING);
    for (const kyType* type : dbStartUpKeys()) {
        EXPECT_EQ(kyObject::createFactoryObject(dbFactoryKey(type)), nullptr) << type->getName();
        EXPECT_EQ(capture.linesWith("Factory Object Id '" + std::to_string(dbFactoryKey(type)) + "' not registered")
                      .size(),
                  1u)
            << type->getName() << capture.text();
    }
    EXPECT_EQ(kyTestSupport::text(kyDbManager::getAllExtensions()), "");
    EXPECT_FALSE(kyDbManagerResource::isStarted());
    EXPECT_NE(kyTestSupport::text(kyImageManager::getAllExtensions()).find("*.png"), std::string::npos);
    EXPECT_NE(kyTestSupport::text(kyImageManager::getAllExtensions()).find("*.sis"), std::string::npos);
}

// Two threads starting the library at once register everything once.
TEST_F(kyDbStartUp, ConcurrentStartUpsInstallOnce)
{
    kyMessageCapture capture(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL);
    std::thread other([] { kyInitializeDbManagers(); });
    kyInitializeDbManagers();
    other.join();
    EXPECT_EQ(capture.linesWith("--- Registered Db Managers").size(), 1u);
    EXPECT_EQ(kyTestSupport::text(kyDbManager::getAllExtensions()), kDbStartUpExtensions);
}

// A shut-down before any start-up touches nothing; a start-up after a
// shut-down logs and registers as the first one did, and its managers read
// and write scenes with nothing registered by hand.
TEST_F(kyDbStartUp, ShutDownOnlyUndoesAStartUpAndStartsAgain)
{
    {
        kyRefPointer<kyDbManager> own(new kyDbManager_kyd());
        kyDbManager::registerManager(own.get());
        kyUninitializeDbManagers();
        EXPECT_EQ(kyTestSupport::text(kyDbManager::getAllExtensions()), " *.kyd");
        kyDbManager::unregisterManagers();
    }
    std::vector<std::string> first;
    {
        kyMessageCapture capture(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL);
        kyInitializeDbManagers();
        first = dbStartUpLog(capture);
    }
    kyUninitializeDbManagers();
    {
        kyMessageCapture capture(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL);
        kyInitializeDbManagers();
        EXPECT_EQ(dbStartUpLog(capture), first);
    }
    EXPECT_EQ(kyTestSupport::text(kyDbManager::getAllExtensions()), kDbStartUpExtensions);

    kyTempDirectory folder;
    kyRefPointer<kyGroup> scene = new kyGroup(kyString("scene"));
    scene->addNode(new kyGroup(kyString("child")));
    for (const char* name : {"scene.kyd", "scene.zzd"}) {
        const kyString url((folder / name).c_str());
        ASSERT_TRUE(kyDbManager::saveDB(scene.get(), url, kyString(), KY_DB_FLAG_NO_PROGRESS, 0, kyString()));
        kyRefPointer<kyNode> loaded(
            kyDbManager::loadDB(url, kyString(), KY_DB_FLAG_NO_PROGRESS, 0, kyString()));
        ASSERT_TRUE(loaded.valid()) << name;
        EXPECT_EQ(kyTestSupport::text(loaded->getName()), "scene");
    }
}

} // namespace
