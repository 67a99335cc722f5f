// The graph bridge's start-up against the base bridge's pair of the same
// names: each looked up on its own library handle, as a host names the
// library in each declaration. One process per case (ISOLATED): each starts
// and stops the whole system.
#include "kyDynamicLoaderManager.h"
#include "kyMessageCapture.h"
#include "kySystemLibrary.h"
#include "kyUdpPortLock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <string>

namespace {

/// A symbol of a library this process already holds.
template <class F>
F lookUp(const char* library, const char* name)
{
    void* handle = dlopen(library, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(handle, nullptr) << library;
    F function = handle ? reinterpret_cast<F>(dlsym(handle, name)) : nullptr;
    EXPECT_NE(function, nullptr) << library << " " << name;
    if (handle)
        dlclose(handle);
    return function;
}

class kyGraphBridgePlatform : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // OpenAL Soft without a sound device: its null output.
        setenv("ALSOFT_DRIVERS", "null", 0);
        initialize = lookUp<int (*)()>("libkyGraphBridge64.so", "Platform_initialize");
        uninitialize = lookUp<int (*)(int, int)>("libkyGraphBridge64.so", "Platform_uninitialize");
        level = lookUp<int (*)()>("libkyGraphBridge64.so", "Initialize_kyGraphBridge");
        baseInitialize = lookUp<int (*)()>("libkyBaseBridge64.so", "Platform_initialize");
        baseUninitialize = lookUp<int (*)()>("libkyBaseBridge64.so", "Platform_uninitialize");
        ASSERT_TRUE(initialize && uninitialize && level && baseInitialize && baseUninitialize);
    }
    void TearDown() override { kyShutDownTolvane(true, false); }

    // Starting the system sends the platform's start-up line to the UDP port
    // the base bridge's platform test counts it on.
    kyUdpLoggerPortLock portLock;
    int (*initialize)() = nullptr;
    int (*uninitialize)(int, int) = nullptr;
    int (*level)() = nullptr;
    int (*baseInitialize)() = nullptr;
    int (*baseUninitialize)() = nullptr;
};

} // namespace

TEST_F(kyGraphBridgePlatform, TwoInitialisesStartTheSystemOnceAndTheSecondUninitialiseStopsIt)
{
    EXPECT_EQ(level(), 2);
    EXPECT_EQ(level(), 2);
    // Before any initialise: 1, and nothing happens.
    EXPECT_EQ(uninitialize(1, 1), 1);
    EXPECT_EQ(kyGetTolvaneUseCount(), 0);

    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    EXPECT_EQ(initialize(), 1);
    EXPECT_EQ(initialize(), 1);
    EXPECT_EQ(kyGetTolvaneUseCount(), 1);
    EXPECT_EQ(capture.linesWith("Initialize Tolvane3D Managed Platform").size(), 2u);
    EXPECT_EQ(capture.linesWith("Initialize Tolvane3D Managed Platform - All Set").size(), 1u);
    EXPECT_EQ(capture.linesWith("TolvaneBase").size(), 0u);
    // Every active loader thread runs.
    EXPECT_TRUE(kyDynamicLoaderManager::isManagerRunning(0));

    EXPECT_EQ(uninitialize(0, 0), 1);
    EXPECT_EQ(kyGetTolvaneUseCount(), 1);
    EXPECT_EQ(uninitialize(0, 0), 1);
    EXPECT_EQ(kyGetTolvaneUseCount(), 0);
    EXPECT_EQ(uninitialize(0, 0), 1);
    EXPECT_EQ(kyGetTolvaneUseCount(), 0);
}

TEST_F(kyGraphBridgePlatform, TheTwoBridgesKeepTwoCounts)
{
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    EXPECT_EQ(baseInitialize(), 1);
    EXPECT_EQ(capture.linesWith("Initialize TolvaneBase Managed Platform").size(), 1u);
    EXPECT_EQ(kyGetTolvaneUseCount(), 0); // the base bridge starts no system
    EXPECT_EQ(initialize(), 1);
    EXPECT_EQ(kyGetTolvaneUseCount(), 1);
    EXPECT_EQ(capture.linesWith("Initialize Tolvane3D Managed Platform - All Set").size(), 1u);
    // The base bridge's last uninitialise leaves the graph bridge's count.
    EXPECT_EQ(baseUninitialize(), 1);
    EXPECT_EQ(kyGetTolvaneUseCount(), 1);
    EXPECT_EQ(initialize(), 1);
    EXPECT_EQ(uninitialize(0, 0), 1);
    EXPECT_EQ(kyGetTolvaneUseCount(), 1);
    // Forced: the system stops even while another user of it remains.
    kyStartUpTolvane();
    EXPECT_EQ(kyGetTolvaneUseCount(), 2);
    EXPECT_EQ(uninitialize(1, 0), 1);
    EXPECT_EQ(kyGetTolvaneUseCount(), 0);
}
