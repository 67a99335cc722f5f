/*
 * Checks that node methods can be called by name or by ID through the dynamic invoke interfaces. A
 * call goes either through a node, which finds the method while the interfaces are registered, or
 * straight to an interface table with the node as argument 0. Results come back as dynamic values
 * whose error text the tests compare. Registration is shared by all nodes, so the fixture sets it
 * up before a test and removes it afterwards. The last test calls methods from several threads
 * while the table is being changed.
 */
#include "kyContext.h"
#include "kyDynamicType.h"
#include "kyMessageCapture.h"
#include "kyNodeInterfaces.h"
#include "kyNodeInvokeInterface.h"
#include "kyObjectInvokeInterface.h"
#include "kyRefPointer.h"
#include "kySwitch.h"
#include "kySwitchInvokeInterface.h"
#include "kyTestSupport.h"
#include "kyTransform.h"
#include "kyTransformInvokeInterface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace {

/// The text of an error (or "OK") value.
std::string invokeText(const kyDynamicType& value)
{
    return kyDynamicTypeError(value).getError().getString();
}

/// Registers the node interfaces for a test and removes them after it.
class kyNodeInterfaces : public ::testing::Test
{
protected:
    void SetUp() override { kyRegisterNodeInterfaces(); }
    void TearDown() override { kyUnregisterNodeInterfaces(); }
};

// Does without the fixture, because the test counts the registration messages itself and must
// control each register and unregister call.
TEST(kyNodeInterfacesRegistration, SecondCallsAreSilent)
{
    kyMessageCapture capture(KY_MESSAGE_NOTICE);
    kyUnregisterNodeInterfaces();
    kyRegisterNodeInterfaces();
    kyRegisterNodeInterfaces();
    kyRefPointer<kySwitch> node(new kySwitch("s"));
    EXPECT_EQ(invokeText(node->invokeMethod("setSwitchVal", 3.0)), "OK");
    kyUnregisterNodeInterfaces();
    kyUnregisterNodeInterfaces();
    EXPECT_EQ(capture.linesWith("Register Dynamic Node Interfaces").size(), 1u);
    EXPECT_EQ(capture.linesWith("Unregister Dynamic Node Interfaces").size(), 1u);
    // The node was created while the interfaces were registered, yet the method is gone now: it is
    // looked up at each call, not fixed at creation. The refused call leaves the value at 3.
    EXPECT_EQ(invokeText(node->invokeMethod("setSwitchVal", 4.0)), "Not implemented");
    EXPECT_EQ(node->getSwitchVal(), 3u);
}

TEST_F(kyNodeInterfaces, DebugDumpsWithAllFlagsOrTheGivenOnes)
{
    kyRefPointer<kyGroup> group(new kyGroup("g"));
    {
        // Each capture has its own scope, so the second dump is searched without the lines of the
        // first.
        kyMessageCapture capture(KY_MESSAGE_DEBUG);
        EXPECT_EQ(invokeText(group->invokeMethod("debug")), "OK");
        EXPECT_EQ(capture.linesWith("Radius").size(), 1u);
    }
    {
        kyMessageCapture capture(KY_MESSAGE_DEBUG);
        // Explicit flags of 0 drop the radius line, but the child count is still printed; leaving
        // the argument out turns everything on.
        EXPECT_EQ(invokeText(group->invokeMethod("debug", 0.0)), "OK");
        EXPECT_TRUE(capture.linesWith("Radius").empty());
        EXPECT_EQ(capture.linesWith("Children count").size(), 1u);
    }
}

TEST_F(kyNodeInterfaces, TransformMethodsReplaceTheComponentsTheyAreGiven)
{
    kyRefPointer<kyTransform> transform(new kyTransform("t"));
    transform->setHPR(1, 2, 3);
    EXPECT_EQ(invokeText(transform->invokeMethod("setHPR", 10.0)), "OK");
    kyVec3 hpr;
    transform->getHPR(hpr);
    EXPECT_FLOAT_EQ(hpr.x, 10.0f);
    EXPECT_FLOAT_EQ(hpr.y, 2.0f);
    EXPECT_FLOAT_EQ(hpr.z, 3.0f);

    // A vector supplies all three components at once, and the number after it is ignored.
    EXPECT_EQ(invokeText(transform->invokeMethod("setHPR", kyVec3(4, 5, 6), 7.0)), "OK");
    transform->getHPR(hpr);
    EXPECT_FLOAT_EQ(hpr.x, 4.0f);
    EXPECT_FLOAT_EQ(hpr.y, 5.0f);
    EXPECT_FLOAT_EQ(hpr.z, 6.0f);

    const unsigned long long translation = transform->getMethodIID("setTranslation");
    EXPECT_NE(translation, transform->getMethodIID("setHPR"));
    EXPECT_NE(translation, transform->getMethodIID("setScale"));
    EXPECT_NE(translation, KY_NO_METHOD_IID);
    EXPECT_EQ(invokeText(transform->invokeMethod(translation, 1.0, 2.0, 3.0)), "OK");
    kyVec3 at;
    transform->getTranslation(at);
    EXPECT_FLOAT_EQ(at.y, 2.0f);

    // A node that is no transform: "OK", nothing changes.
    kyRefPointer<kyNode> plain(new kyNode("n"));
    EXPECT_EQ(invokeText(plain->invokeMethod("setScale", 2.0)), "Not implemented");
    // The node refuses the method before it runs, so the method's own handling of a node that is
    // no transform is reached by calling a table directly.
    kyRefPointer<kyTransformInvokeInterface> table(new kyTransformInvokeInterface);
    table->addMethod(kyTransformInvokeInterface::SET_SCALE, "setScale", &kyTransformInvokeInterface::setScaleMethod);
    // Fills the argument places a direct table call has to pass but the method does not use.
    const kyDynamicType none;
    EXPECT_EQ(invokeText(table->invokeMethod("setScale", kyDynamicType(plain.get()), 2.0, none, none, none, none, none,
                                       none, none, none)),
              "OK");
}

TEST_F(kyNodeInterfaces, SwitchMethodsCheckTheirArguments)
{
    kyRefPointer<kySwitch> node(new kySwitch("s"));
    // A negative number wraps around to the unsigned range, so -1 becomes 0xFFFFFFFF. A fraction
    // is cut off, not rounded: 2.9 gives 2.
    EXPECT_EQ(invokeText(node->invokeMethod("setSwitchVal", -1.0)), "OK");
    EXPECT_EQ(node->getSwitchVal(), 0xFFFFFFFFu);
    EXPECT_EQ(invokeText(node->invokeMethod("setSwitchVal", 2.9)), "OK");
    EXPECT_EQ(node->getSwitchVal(), 2u);
    // A numeral in a string is not converted. The message counts from the node as argument 0, so
    // the first value given by the caller is argument 1.
    EXPECT_EQ(invokeText(node->invokeMethod("setSwitchVal", "3")),
              "Argument type mismatch : Expected type 'num' but got type 'str' for argument 1");
    EXPECT_EQ(node->getSwitchVal(), 2u);

    EXPECT_EQ(invokeText(node->invokeMethod("setActive", "a", 1.0)), "OK");
    EXPECT_EQ(node->getActive("a"), 1);
    EXPECT_EQ(invokeText(node->invokeMethod("setActive", "a", 0.0)), "OK");
    EXPECT_EQ(node->getActive("a"), 0);
}

TEST_F(kyNodeInterfaces, NumbersNoIntegerStandsForChangeNothing)
{
    kyRefPointer<kySwitch> node(new kySwitch("s"));
    node->setSwitchVal(5);
    // In C++ converting a double to an integer type that cannot hold it is undefined, so these
    // must be refused before any conversion. 1e19 is finite but exceeds the signed 64-bit maximum
    // of about 9.2e18.
    for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -1e300, 1e19}) {
        EXPECT_TRUE(kyDynamicTypeError(node->invokeMethod("setSwitchVal", bad)).isError()) << bad;
        EXPECT_TRUE(kyDynamicTypeError(node->invokeMethod("setActive", "a", bad)).isError()) << bad;
    }
    EXPECT_EQ(node->getSwitchVal(), 5u);
    EXPECT_EQ(node->getActive("a"), 0);
    kyRefPointer<kyGroup> group(new kyGroup("g"));
    EXPECT_TRUE(kyDynamicTypeError(group->invokeMethod("debug", std::nan(""))).isError());
}

TEST_F(kyNodeInterfaces, TableQueries)
{
    kyRefPointer<kySwitchInvokeInterface> switches(new kySwitchInvokeInterface);
    EXPECT_EQ(switches->getMethodArgType("setSwitchVal", 0), kyString("ref"));
    EXPECT_EQ(switches->getMethodArgType("setSwitchVal", 1), kyString("num"));
    // A place after the last declared argument yields an empty string, an index past 9 yields a
    // message and an unknown method yields "void".
    EXPECT_EQ(switches->getMethodArgType("setSwitchVal", 2), kyString(""));
    EXPECT_EQ(switches->getMethodArgType("setSwitchVal", 10), kyString("Index out of range (0-9)"));
    EXPECT_EQ(switches->getMethodArgType("nothing", 0), kyString("void"));
    EXPECT_FALSE(switches->supportMethod(KY_NO_METHOD_IID));
    EXPECT_TRUE(switches->supportMethod(kySwitchInvokeInterface::SET_ACTIVE));
    const kyArray<kyDynamicMethodID> all = switches->queryAllMethodIID();
    ASSERT_EQ(all.getSize(), 2u);
    EXPECT_EQ(all.get(0).m_argumentTypes[0], kyString("ref"));

    kyRefPointer<kyTransformInvokeInterface> transforms(new kyTransformInvokeInterface);
    // Adding a method records no argument types, so all ten places read "void" here, unlike the
    // switch table above, which already has them after construction.
    transforms->addMethod(kyTransformInvokeInterface::SET_HPR, "setHPR", &kyTransformInvokeInterface::setHPRMethod);
    for (unsigned int i = 0; i < 10; ++i)
        EXPECT_EQ(transforms->getMethodArgType("setHPR", i), kyString("void"));
    // A present ID is not replaced unless asked.
    EXPECT_FALSE(transforms->addMethod(kyTransformInvokeInterface::SET_HPR, "other",
                                       &kyTransformInvokeInterface::setScaleMethod));
    EXPECT_EQ(transforms->getMethodIID("setHPR"), kyTransformInvokeInterface::SET_HPR);
    EXPECT_TRUE(transforms->addMethod(kyTransformInvokeInterface::SET_HPR, "other",
                                      &kyTransformInvokeInterface::setScaleMethod, true));
    EXPECT_EQ(transforms->getMethodIID("other"), kyTransformInvokeInterface::SET_HPR);
}

TEST_F(kyNodeInterfaces, MethodsRunOnSeveralThreadsWhileTheTableChanges)
{
    kyRefPointer<kySwitchInvokeInterface> table(new kySwitchInvokeInterface);
    // One node per thread, so the threads share nothing but the table and each final value belongs
    // to a single writer.
    std::vector<kyRefPointer<kySwitch>> nodes;
    for (int i = 0; i < 4; ++i)
        nodes.push_back(new kySwitch("s"));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while earlier threads are already
        // running.
        threads.emplace_back([&, t] {
            const kyDynamicType none;
            const kyDynamicType self(nodes[t].get());
            for (int i = 0; i < 300; ++i)
                table->invokeMethod("setSwitchVal", self, static_cast<double>(i), none, none, none, none, none, none,
                                    none, none);
        });
    }
    // Replaces the very entry the threads are calling and adds 300 new IDs, 100 to 399, so lookups
    // run while the table is both rewritten and growing.
    for (int i = 0; i < 300; ++i) {
        table->addMethod(kySwitchInvokeInterface::SET_SWITCH_VAL, "setSwitchVal",
                         &kySwitchInvokeInterface::setSwitchValMethod, true);
        table->setMethodArgTypes(kySwitchInvokeInterface::SET_SWITCH_VAL, "ref", "num");
        table->addMethod(100 + i, "extra", &kySwitchInvokeInterface::setActiveMethod);
    }
    for (std::thread& thread : threads)
        thread.join();
    // 299 is the last value each thread sets, so a final call that failed during a table change
    // would show here. The threads are joined first, so the values are settled.
    for (const kyRefPointer<kySwitch>& node : nodes)
        EXPECT_EQ(node->getSwitchVal(), 299u);
}

} // namespace
