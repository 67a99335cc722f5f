#include "kyDbLibrary.h"
#include "kyDbManager.h"
#include "kyFileTestSupport.h"
#include "kyGroup.h"
#include "kyImage.h"
#include "kyGraphLibrary.h"
#include "kyImageLibrary.h"
#include "kyImageManager.h"
#include "kyMessageCapture.h"
#include "kyModule.h"
#include "kyRefPointer.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

/// The plug-in library copied under name into folder.
kyString kyxPlugIn(const kyTempDirectory& folder, const char* name)
{
    const std::filesystem::path target = folder / name;
    std::filesystem::copy_file(KY_KYX_PLUGIN, target);
    return kyString(target.c_str());
}

kyNode* kyxLoad(const kyString& url, unsigned long long flags = KY_DB_FLAG_NO_PROGRESS)
{
    return kyDbManager::loadDB(url, kyString(), flags, 0, kyString());
}

/// The database managers installed for each test, taken down after it.
class kyDbKyx : public ::testing::Test
{
protected:
    kyDbKyx() : m_imageFactory(kyObject::getFactoryCount(kyObject::getFactoryKey(kyImage::getClassType())) > 0)
    {
        kyDbManager::unregisterManagers();
        kyInitializeDbManagers();
    }
    ~kyDbKyx() override
    {
        kyUninitializeDbManagers();
        kyUninitializeImageManagers();
        kyRegisterGraphFactoryObjects();
        if (m_imageFactory)
            kyImageManager::registerImageFactoryObjects();
    }

    bool m_imageFactory;
    kyTempDirectory m_folder;
};

// A plug-in's group arrives through loadDB with the request's flags; the
// module stays loaded, and a second URL of the same key in another folder
// (where no file exists) reaches the same module.
TEST_F(kyDbKyx, PlugInDeliversItsSceneAndStaysLoaded)
{
    const unsigned long long flags = KY_DB_FLAG_NO_PROGRESS | KY_DB_FLAG_INDEX_GEOMETRY | (1ull << 52);
    kyRefPointer<kyNode> scene(kyxLoad(kyxPlugIn(m_folder, "sceneA.kyx"), flags));
    ASSERT_TRUE(scene.valid());
    EXPECT_EQ(kyTestSupport::text(scene->getName()), "flags=" + std::to_string(flags));
    EXPECT_TRUE(kyModule::isModuleLoaded(kyString("sceneA")));

    std::filesystem::create_directory(m_folder / "other");
    const std::filesystem::path elsewhere = std::filesystem::path(m_folder / "other") / "sceneA.v2.kyx";
    std::ofstream(elsewhere) << "not a library";
    kyRefPointer<kyNode> again(kyxLoad(kyString(elsewhere.c_str())));
    ASSERT_TRUE(again.valid());
    EXPECT_NE(again.get(), scene.get());
    kyModule::getModule(kyString("sceneA"))->unLoad();
}

// Without a node: an error value gives one warning with its text, a state
// or nothing gives null quietly; each time the module is unloaded.
TEST_F(kyDbKyx, NoSceneUnloadsTheModule)
{
    {
        kyMessageCapture capture(KY_MESSAGE_WARNING);
        EXPECT_EQ(kyxLoad(kyxPlugIn(m_folder, "errorA.kyx")), nullptr);
        EXPECT_EQ(capture.linesWith("plug-in failed").size(), 1u) << capture.text();
        EXPECT_EQ(capture.size(), 1u) << capture.text();
    }
    for (const char* name : {"stateA.kyx", "emptyA.kyx"}) {
        kyMessageCapture capture(KY_MESSAGE_WARNING);
        EXPECT_EQ(kyxLoad(kyxPlugIn(m_folder, name)), nullptr) << name;
        EXPECT_EQ(capture.size(), 0u) << capture.text();
    }
    for (const char* key : {"errorA", "stateA", "emptyA"})
        EXPECT_FALSE(kyModule::isModuleLoaded(kyString(key))) << key;
}

// A kyx URL that is not a local file maps no code.
TEST_F(kyDbKyx, RefusesNonLocalModules)
{
    const std::string bytes = "kyx";
    const kyString url(("mem:" + std::to_string(reinterpret_cast<std::uintptr_t>(bytes.data())) + "," +
                        std::to_string(bytes.size()) + "?format=kyx")
                           .c_str());
    kyMessageCapture capture(KY_MESSAGE_WARNING);
    EXPECT_EQ(kyxLoad(url), nullptr);
    EXPECT_EQ(capture.linesWith("is not a local file").size(), 1u) << capture.text();
}

// wrl has no reader: one line at 0x5000; saving to kyx or wrl writes nothing.
TEST_F(kyDbKyx, WrlAndKyxWriteNothing)
{
    const std::filesystem::path wrl = m_folder / "world.wrl";
    std::ofstream(wrl) << "#VRML V2.0 utf8\n";
    {
        kyMessageCapture capture(KY_MESSAGE_WARNING);
        EXPECT_EQ(kyxLoad(kyString(wrl.c_str())), nullptr);
        ASSERT_EQ(capture.size(), 1u) << capture.text();
        EXPECT_EQ(static_cast<unsigned int>(capture.lines().front().level), 0x5000u);
        EXPECT_EQ(capture.lines().front().text, "Load DataBase not yet implemented for 'wrl' DataBase Manager version 1.");
    }
    kyRefPointer<kyGroup> scene(new kyGroup(kyString("scene")));
    for (const char* name : {"out.kyx", "out.wrl"}) {
        EXPECT_FALSE(kyDbManager::saveDB(scene.get(), kyString((m_folder / name).c_str()), kyString(),
                                         KY_DB_FLAG_QUIET, 0, kyString()));
        EXPECT_FALSE(std::filesystem::exists(m_folder / name)) << name;
    }
}

} // namespace
