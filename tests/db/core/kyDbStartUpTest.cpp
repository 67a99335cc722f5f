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

#include <string>
#include <vector>

namespace {

/// The lines the start-up logs from its managers' part on, the image
/// library's own block before them.
const std::vector<std::string> kDbStartUpLines = {
    "--- Registered Db Managers ---------------",
    "Registered Tolvane3D 'kyd' Db Manager version 16.",
    "Registered Tolvane3D 'zzd' Db Manager version 16.",
    "Registered Tolvane3D 'kyl' Db Manager version 1.",
    "Registered Tolvane3D 'xml' Db Manager version 1.",
    "Registered 'res' DataBase Manager version 1.",
    "------------------------------------------",
};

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
        // The image library's block comes first.
        ASSERT_FALSE(capture.linesWith("--- Registered Image Managers").empty());
        EXPECT_EQ(capture.lines().front().text, "--- Registered Image Managers ------------");
    }
    EXPECT_EQ(kyTestSupport::text(kyDbManager::getAllExtensions()), " *.kyd *.zzd *.kyl *.xml *.res");
    EXPECT_TRUE(kyDbManagerResource::isStarted());
    EXPECT_NE(kyTestSupport::text(kyImageManager::getAllExtensions()).find("*.png"), std::string::npos);

    kyMessageCapture again(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL);
    kyInitializeDbManagers();
    EXPECT_EQ(again.size(), 0u) << again.text();
    EXPECT_EQ(kyTestSupport::text(kyDbManager::getAllExtensions()), " *.kyd *.zzd *.kyl *.xml *.res");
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

        for (const kyType* type : {kyImage::getClassType(), kyVideo::getClassType(), kyScene::getClassType(),
                                   kySimpleImageStream::getClassType(), kyGeometry::getClassType()}) {
            kyRefPointer<kyObject> made(kyObject::createFactoryObject(dbFactoryKey(type)));
            ASSERT_TRUE(made.valid()) << type->getName();
            EXPECT_EQ(made->getType(), type);
        }
    }

    kyUninitializeDbManagers();
    kyMessageCapture capture(KY_MESSAGE_WARNING);
    for (const kyType* type : {kyGeometryAxis::getClassType(), kyGroup::getClassType(), kyImage::getClassType(),
                               kyVertexAttributeListTemplate<kyVec4_<float>>::getClassType()}) {
        EXPECT_EQ(kyObject::createFactoryObject(dbFactoryKey(type)), nullptr) << type->getName();
        EXPECT_EQ(capture.linesWith("Factory Object Id '" + std::to_string(dbFactoryKey(type)) + "' not registered")
                      .size(),
                  1u)
            << type->getName() << capture.text();
    }
    EXPECT_EQ(kyTestSupport::text(kyDbManager::getAllExtensions()), "");
    EXPECT_FALSE(kyDbManagerResource::isStarted());
    EXPECT_NE(kyTestSupport::text(kyImageManager::getAllExtensions()).find("*.png"), std::string::npos);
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
    EXPECT_EQ(kyTestSupport::text(kyDbManager::getAllExtensions()), " *.kyd *.zzd *.kyl *.xml *.res");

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
