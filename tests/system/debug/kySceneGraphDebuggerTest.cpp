// The scene-graph debugger against tool modules built in the test tree that
// log their loads, unloads and the method calls they receive.
#include "kyModule.h"
#include "kyScene.h"
#include "kySceneGraphDebugger.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Runs the scene-graph debugger once against an empty directory and once against the tools of the
// test tree, and compares the lines the tools log with the exact lines expected. The fixture names
// the log file through KY_DEBUG_TOOL_LOG, and the tests choose where modules are looked for
// through TOLVANE_PATH. Reading the log also deletes it, so a check sees just what was logged
// since the previous one, and the order of the steps within a test matters.
class kyDebuggerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_log = "/tmp/kyDebuggerTest_" + std::to_string(::getpid()) + ".log";
        std::remove(m_log.c_str());
        setenv("KY_DEBUG_TOOL_LOG", m_log.c_str(), 1);
    }
    void TearDown() override
    {
        std::remove(m_log.c_str());
        unsetenv("KY_DEBUG_TOOL_LOG");
        unsetenv("TOLVANE_PATH");
        kyModule::unLoadModules();
    }
    /// The lines logged since the last call.
    std::vector<std::string> logged()
    {
        std::vector<std::string> lines;
        std::ifstream in(m_log);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        // Relies on the tools opening the log by name again for later lines; one that held it open
        // would go on writing to the deleted file.
        std::remove(m_log.c_str());
        return lines;
    }
    std::string m_log;
};

using Lines = std::vector<std::string>;

TEST_F(kyDebuggerTest, WithoutTheToolModulesEveryCallDoesNothing)
{
    const std::string empty = "/tmp/kyDebuggerTest_empty_" + std::to_string(::getpid());
    ASSERT_EQ(std::system(("mkdir -p " + empty).c_str()), 0);
    setenv("TOLVANE_PATH", empty.c_str(), 1);
    const unsigned int before = kyModule::getLoadedModuleNames().getSize();
    {
        // The inner scope ends the debugger before the count is taken, so its destructor is held
        // to loading nothing too.
        kyRefPointer<kyScene> scene(new kyScene("scene"));
        kySceneGraphDebugger debugger;
        debugger.setScene(scene.get());
        debugger.showHierarchy();
        debugger.showInfo();
        debugger.showProperty();
        debugger.showResource();
        debugger.showViewer();
        debugger.refresh();
        debugger.updateScene();
    }
    EXPECT_EQ(kyModule::getLoadedModuleNames().getSize(), before);
    EXPECT_TRUE(logged().empty());
    ::rmdir(empty.c_str());
}

TEST_F(kyDebuggerTest, CallsReachTheToolsByMethodIdAndShowsReloadTheirWindow)
{
    setenv("TOLVANE_PATH", KY_DEBUG_TOOL_DIR, 1);
    kyRefPointer<kyScene> scene(new kyScene("scene"));
    char address[32];
    // The kyReference base can lie at another address than the kyScene itself, so the pointer is
    // cast to the base before it is printed.
    std::snprintf(address, sizeof(address), "%p", static_cast<void*>(static_cast<kyReference*>(scene.get())));
    {
        kySceneGraphDebugger debugger;
        // Refresh and update never load a module, even a present one.
        debugger.refresh();
        debugger.updateScene();
        EXPECT_TRUE(logged().empty());
        EXPECT_FALSE(kyModule::isModuleLoaded("qrxDebugTool64"));

        debugger.setScene(scene.get());
        const Lines set = logged();
        ASSERT_EQ(set.size(), 2u);
        EXPECT_EQ(set[0], "qrxDebugTool64 load");
        // A call is logged as module name, method id and arguments; the 14 characters of the name
        // plus " 0 " make the 17 compared.
        EXPECT_EQ(set[1].substr(0, 17), "qrxDebugTool64 0 ");
        EXPECT_NE(set[1].find(address), std::string::npos) << set[1];

        debugger.showHierarchy();
        debugger.showHierarchy();
        EXPECT_EQ(logged(), (Lines{"qrxHierarchy64 load", "qrxHierarchy64 unload", "qrxHierarchy64 load"}));

        debugger.showViewer();
        const Lines viewer = logged();
        ASSERT_EQ(viewer.size(), 2u);
        EXPECT_EQ(viewer[0], "qrxViewer64 load");
        EXPECT_EQ(viewer[1].substr(0, 14), "qrxViewer64 0 ");
        EXPECT_EQ(viewer[1].substr(viewer[1].rfind(' ')), " 0") << viewer[1];

        debugger.refresh();
        debugger.updateScene();
        const Lines calls = logged();
        ASSERT_EQ(calls.size(), 3u);
        EXPECT_EQ(calls[0].substr(0, 14), "qrxViewer64 1 ");
        EXPECT_EQ(calls[1].substr(0, 17), "qrxDebugTool64 1 ");
        EXPECT_EQ(calls[2].substr(0, 17), "qrxDebugTool64 2 ");

        debugger.showInfo();
        debugger.showProperty();
        debugger.showResource();
        EXPECT_EQ(logged(), (Lines{"qrxInfo64 load", "qrxProperty64 load", "qrxResource64 load"}));
    }
    // The destructor unloads in an order of its own, neither the load order nor its reverse: the
    // debug tool, loaded first, goes last, yet the resource tool, loaded last, goes just before
    // it.
    EXPECT_EQ(logged(), (Lines{"qrxViewer64 unload", "qrxInfo64 unload", "qrxProperty64 unload",
                               "qrxHierarchy64 unload", "qrxResource64 unload", "qrxDebugTool64 unload"}));
    EXPECT_FALSE(kyModule::isModuleLoaded("qrxDebugTool64"));
}

} // namespace
