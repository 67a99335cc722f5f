/*
 * Drives modules, event receivers and object attributes through the bridge's C functions, as a
 * host would. An event goes from Module_sendEvent, or from a native sender, to a subscribed
 * receiver and on to the one registered event callback, which gets ten value handles.
 * ModuleEventLog registers that callback and keeps the handles it saw, so a test can examine
 * values, reference counts and thread identifiers after the send returns. The slow callback
 * instead blocks on atomic flags to show how removal and a running call interact. The plug-in
 * tests load kyBridgeTestModule by name inside a ModuleEnvironment.
 */
#include "kyBridgeModule.h"

#include "kyBridgeDynamicType.h"
#include "kyBridgeDynamicTypeKinds.h"
#include "kyBridgeObject.h"
#include "kyBridgeTestSupport.h"
#include "kyMessageCapture.h"
#include "kyModuleTestSupport.h"
#include "kyObject.h"
#include "kyTestSupport.h"
#include "kyThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using kyBridgeTestSupport::Held;
using kyBridgeTestSupport::utf8;

/// What the event callback saw, one entry per call.
struct ModuleEventSeen
{
    kyBridgeHandle receiver;
    kyBridgeHandle sender;
    unsigned long long id;
    // Type names read during the call; types[i] belongs to handles[i].
    std::vector<std::string> types;
    std::vector<kyBridgeHandle> handles;
    // Identifier of the thread the callback ran on, to compare with the sending thread.
    unsigned int thread;
};

// Points at the events of the living ModuleEventLog and is null otherwise, so only one log may
// exist at a time. No lock guards it: the tests read the events after the send has returned.
std::vector<ModuleEventSeen>* g_moduleEvents = nullptr;

void moduleEventCallback(kyBridgeHandle receiver, kyBridgeHandle sender, unsigned long long id, kyBridgeHandle a0,
                         kyBridgeHandle a1, kyBridgeHandle a2, kyBridgeHandle a3, kyBridgeHandle a4,
                         kyBridgeHandle a5, kyBridgeHandle a6, kyBridgeHandle a7, kyBridgeHandle a8,
                         kyBridgeHandle a9)
{
    ModuleEventSeen seen{receiver, sender, id, {}, {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9}, kyThread::getThreadID()};
    for (kyBridgeHandle handle : seen.handles) {
        seen.types.push_back(utf8(DynamicType_getDynamicType(handle)));
        // The host owns the handles: it takes and releases them.
        Reference_ref(handle);
    }
    if (g_moduleEvents)
        g_moduleEvents->push_back(seen);
}

/// Sets the event callback for the test and collects what it sees; releases
/// the handles the callback kept and removes the callback at the end.
class ModuleEventLog
{
public:
    ModuleEventLog()
    {
        // The target is set before the callback, so even the first event finds a list to go into.
        g_moduleEvents = &m_events;
        DynamicEventReceiver_SetCallback_OnEvent(&moduleEventCallback);
    }
    ~ModuleEventLog()
    {
        // The callback goes first, so no later event can reach the list. The kept handles are
        // released last, which makes them invalid for use once the log has ended.
        DynamicEventReceiver_SetCallback_OnEvent(nullptr);
        g_moduleEvents = nullptr;
        for (const ModuleEventSeen& seen : m_events)
            for (kyBridgeHandle handle : seen.handles)
                Reference_unref(handle);
    }
    const std::vector<ModuleEventSeen>& events() const { return m_events; }

private:
    std::vector<ModuleEventSeen> m_events;
};

TEST(kyBridgeModule, SentEventReachesTheSubscribedReceiverWithCopies)
{
    ModuleEventLog log;
    Held module(Module_create());
    Held receiver(DynamicEventReceiver_create());
    // Subscription works with this native pointer and not with the receiver's handle; the same
    // pointer is needed again to unsubscribe.
    kyDynamicEventNotifyInterface* listener = DynamicEventReceiver_getNativeInterface(receiver);
    ASSERT_NE(listener, nullptr);
    Module_addSubscriber(module, listener);
    Held a(DynamicType_create_num(1.5));
    Held b(DynamicType_create_str(u"b\u00E4"));
    Held c(DynamicType_create_num(3.0));
    Module_sendEvent(module, 7, a, b, c, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    // The event is already recorded when Module_sendEvent returns, because delivery happens on the
    // calling thread; the thread check below confirms it.
    ASSERT_EQ(log.events().size(), 1u);
    const ModuleEventSeen& seen = log.events()[0];
    EXPECT_EQ(seen.receiver, receiver.get());
    EXPECT_EQ(seen.sender, module.get());
    EXPECT_EQ(seen.id, 7u);
    EXPECT_EQ(seen.thread, kyThread::getThreadID());
    EXPECT_EQ(DynamicType_getNumber(seen.handles[0]), 1.5);
    EXPECT_EQ(utf8(DynamicType_getString(seen.handles[1])), "b\xC3\xA4");
    EXPECT_EQ(DynamicType_getNumber(seen.handles[2]), 3.0);
    // Each received handle is compared with all three sent ones, so a handle passed straight
    // through would fail even if it arrived in another position.
    for (int i = 0; i < 3; ++i) {
        EXPECT_NE(seen.handles[i], a.get());
        EXPECT_NE(seen.handles[i], b.get());
        EXPECT_NE(seen.handles[i], c.get());
        // The callback took one use, so a count of 1 means the bridge keeps none of its own after
        // the call.
        EXPECT_EQ(Reference_getRef(seen.handles[i]), 1u) << "only the host's use";
    }
    // The seven null arguments reach the host as handles to void values, not as null handles.
    for (int i = 3; i < 10; ++i)
        EXPECT_EQ(seen.types[i], "void") << i;

    // After removal the next event reaches nobody.
    Module_removeSubscriber(module, listener);
    Module_sendEvent(module, 8, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                     nullptr);
    EXPECT_EQ(log.events().size(), 1u);
}

TEST(kyBridgeModule, WithoutCallbackNoValueHandleIsMade)
{
    // A "ref" value holds a use of its object, so every copy the bridge
    // keeps or hands out shows in the object's count.
    Held object(Object_create());
    Held value(DynamicType_create_reference(object));
    // Taken after the value is made, so the baseline already includes the use held by that value.
    const unsigned int uses = Reference_getRef(object);
    Held module(Module_create());
    Held receiver(DynamicEventReceiver_create());
    Module_addSubscriber(module, DynamicEventReceiver_getNativeInterface(receiver));
    // The receiver is subscribed but no callback is set. The unchanged count afterwards shows that
    // no copy of the value stays behind.
    Module_sendEvent(module, 1, value, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(Reference_getRef(object), uses);
    {
        // The same event with a callback leaves one copy of the value in the log, which adds one
        // use of the object. When this block ends, the log releases the copy and the count falls
        // back to the baseline.
        ModuleEventLog log;
        Module_sendEvent(module, 1, value, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr);
        ASSERT_EQ(log.events().size(), 1u);
        EXPECT_EQ(Reference_getRef(object), uses + 1) << "the handle the host keeps";
    }
    EXPECT_EQ(Reference_getRef(object), uses);
}

TEST(kyBridgeModule, SenderWithoutOwnerReferenceDoesNotReachTheHost)
{
    ModuleEventLog log;
    Held receiver(DynamicEventReceiver_create());
    // A sender built directly on the stack, without a module handle that could be given to the
    // host as the sender. The receiver is subscribed and the callback is set, yet the event does
    // not reach the host.
    kyDynamicEventInterface bare;
    bare.addSubscriber(DynamicEventReceiver_getNativeInterface(receiver));
    bare.sendEvent(3, kyDynamicType(1.0));
    EXPECT_TRUE(log.events().empty());
    // Unsubscribes while the sender and the receiver both still exist.
    bare.removeSubscriber(DynamicEventReceiver_getNativeInterface(receiver));
}

TEST(kyBridgeModule, NullInterfacesAndForeignHandlesAreIgnored)
{
    ModuleEventLog log;
    Held module(Module_create());
    Module_addSubscriber(module, nullptr);
    Module_removeSubscriber(module, nullptr);
    Module_sendEvent(module, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                     nullptr);
    EXPECT_TRUE(log.events().empty());
    EXPECT_EQ(DynamicEventReceiver_getNativeInterface(nullptr), nullptr);

    // Capturing starts only here, so the null calls above add nothing to the line counts checked
    // at the end.
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    // A live handle of the wrong kind: the receiver lookup and the method call must both refuse
    // it, returning null and logging one line each.
    Held value(DynamicType_create_num(1.0));
    EXPECT_EQ(DynamicEventReceiver_getNativeInterface(value), nullptr);
    EXPECT_EQ(Module_invokeMethod(value, u"voids", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr),
              nullptr);
    Module_sendEvent(nullptr, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                     nullptr);
    EXPECT_EQ(capture.linesWith("DynamicEventReceiver_getNativeInterface: invalid event receiver handle").size(), 1u);
    EXPECT_EQ(capture.linesWith("Module_invokeMethod: invalid module handle").size(), 1u);
    EXPECT_EQ(capture.linesWith("Module_sendEvent: invalid module handle").size(), 1u);
}

TEST(kyBridgeModule, DestroyedReceiverHearsNothingMore)
{
    ModuleEventLog log;
    Held module(Module_create());
    // Held as a raw handle, so the test itself decides when the last use goes. The Reference_ref
    // below takes that use.
    kyBridgeHandle receiver = DynamicEventReceiver_create();
    Reference_ref(receiver);
    Module_addSubscriber(module, DynamicEventReceiver_getNativeInterface(receiver));
    Module_sendEvent(module, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                     nullptr);
    ASSERT_EQ(log.events().size(), 1u);
    // Drops the only use the test took, while the subscription is still in place. The second event
    // must then find no receiver, which leaves the log at one entry.
    Reference_unref(receiver);
    Module_sendEvent(module, 2, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                     nullptr);
    EXPECT_EQ(log.events().size(), 1u);
}

// These three form a handshake between the slow callback and its test: entered tells the test that
// a call is running, release lets that call go on, and the counter shows that it finished.
std::atomic<int> g_moduleSlowCalls{0};
std::atomic<bool> g_moduleSlowEntered{false};
std::atomic<bool> g_moduleSlowRelease{false};

void moduleSlowCallback(kyBridgeHandle, kyBridgeHandle, unsigned long long, kyBridgeHandle a0, kyBridgeHandle a1,
                        kyBridgeHandle a2, kyBridgeHandle a3, kyBridgeHandle a4, kyBridgeHandle a5, kyBridgeHandle a6,
                        kyBridgeHandle a7, kyBridgeHandle a8, kyBridgeHandle a9)
{
    g_moduleSlowEntered = true;
    while (!g_moduleSlowRelease)
        std::this_thread::yield();
    // Counted only after the release, so the number stands for calls that got past the wait.
    ++g_moduleSlowCalls;
    // Unlike moduleEventCallback, this keeps nothing: the use taken on each handle is given back
    // at once.
    for (kyBridgeHandle handle : {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9}) {
        Reference_ref(handle);
        Reference_unref(handle);
    }
}

TEST(kyBridgeModule, SettingTheCallbackWaitsForARunningCall)
{
    Held module(Module_create());
    Held receiver(DynamicEventReceiver_create());
    Module_addSubscriber(module, DynamicEventReceiver_getNativeInterface(receiver));
    // The flags are globals, so they are reset before the callback is set. A release left over
    // from an earlier run would let the call through without waiting.
    g_moduleSlowCalls = 0;
    g_moduleSlowEntered = false;
    g_moduleSlowRelease = false;
    DynamicEventReceiver_SetCallback_OnEvent(&moduleSlowCallback);
    // Sending needs its own thread: the callback blocks until the test releases it, and on the
    // test's thread that would never happen.
    std::thread sender([&] {
        Module_sendEvent(module, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr);
    });
    // The removal may start only once the callback is running, otherwise there would be no call
    // for it to wait for.
    while (!g_moduleSlowEntered)
        std::this_thread::yield();
    std::atomic<bool> removed{false};
    std::thread remover([&] {
        DynamicEventReceiver_SetCallback_OnEvent(nullptr);
        removed = true;
    });
    // The removal cannot finish while the call runs.
    for (int i = 0; i < 1000 && !removed; ++i)
        std::this_thread::yield();
    // An EXPECT and not an ASSERT: returning here would destroy two threads that are not yet
    // joined, which ends the program.
    EXPECT_FALSE(removed);
    // Lets the callback finish. The sender and the waiting removal can then both return, so the
    // joins come after this line.
    g_moduleSlowRelease = true;
    remover.join();
    sender.join();
    EXPECT_EQ(g_moduleSlowCalls, 1);
}

TEST(kyBridgeModule, PlugInLoadsByNameAndTakesTenVoidArguments)
{
    kyTestSupport::ModuleEnvironment environment;
    kyBridgeHandle module = Module_getModule(u"kyBridgeTestModule");
    ASSERT_NE(module, nullptr);
    // Asking again for the same name gives the same handle, so the module is loaded once and
    // shared.
    EXPECT_EQ(Module_getModule(u"kyBridgeTestModule"), module);
    // The method counts the arguments that are void values. All ten are null here, so the answer
    // is 10.
    Held voids(Module_invokeMethod(module, u"voids", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr));
    EXPECT_EQ(DynamicType_getNumber(voids), 10.0);
    Held number(DynamicType_create_num(2.0));
    // Filling the first and the last place leaves eight voids, which also shows that both ends of
    // the argument list reach the module.
    Held nine(Module_invokeMethod(module, u"voids", number, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, number));
    EXPECT_EQ(DynamicType_getNumber(nine), 8.0);
    Held viaName(Module_invokeModuleMethod(u"kyBridgeTestModule", u"voids"));
    EXPECT_EQ(DynamicType_getNumber(viaName), 10.0);

    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    EXPECT_EQ(Module_getModule(u"kyBridgeNoSuchModule"), nullptr);
    // The text is matched only up to the opening bracket, so what follows it may vary.
    EXPECT_EQ(capture.linesWith("Couldn't load module kyBridgeNoSuchModule (").size(), 1u);
    // The two calls fail differently: looking up an unknown module gives null, while invoking a
    // method on it gives a handle to an error value.
    Held missing(Module_invokeModuleMethod(u"kyBridgeNoSuchModule", u"voids"));
    EXPECT_EQ(utf8(DynamicType_getDynamicType(missing)), "error");
}

TEST(kyBridgeModule, EventFromAModuleThreadArrivesOnThatThread)
{
    kyTestSupport::ModuleEnvironment environment;
    ModuleEventLog log;
    kyBridgeHandle module = Module_getModule(u"kyBridgeTestModule");
    ASSERT_NE(module, nullptr);
    Held receiver(DynamicEventReceiver_create());
    Module_addSubscriber(module, DynamicEventReceiver_getNativeInterface(receiver));
    Held id(DynamicType_create_num(42.0));
    Held text(DynamicType_create_str(u"from a thread"));
    // The module's method joins its sending thread before it returns, so the event is in the log
    // by the next line and needs no lock. The result is that thread's identifier, carried as a
    // number.
    Held thread(Module_invokeMethod(module, u"sendFromThread", id, text, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr));
    ASSERT_EQ(log.events().size(), 1u);
    EXPECT_EQ(log.events()[0].id, 42u);
    EXPECT_EQ(log.events()[0].sender, module);
    EXPECT_EQ(log.events()[0].thread, static_cast<unsigned int>(DynamicType_getNumber(thread)));
    // Together with the check above, this shows that the bridge calls back on the sending thread
    // and does not move the event to the test's thread.
    EXPECT_NE(log.events()[0].thread, kyThread::getThreadID());
    // The first argument is the text: the method uses the 42 as the event's id and does not pass
    // it on as a value.
    EXPECT_EQ(utf8(DynamicType_getString(log.events()[0].handles[0])), "from a thread");
    // The module came from Module_getModule and not from a Held, so the subscription is taken back
    // by hand before the receiver goes away.
    Module_removeSubscriber(module, DynamicEventReceiver_getNativeInterface(receiver));
}

/// User data that is no attribute container.
class ObjectPlainUserData : public kyUserData
{
public:
    // The class has no state, so a fresh object is a full clone.
    kyReference* clone() const override { return new ObjectPlainUserData(); }
    void write(kySerializeAdapter*) override {}
    void read(kySerializeAdapter*) override {}
    void pushBack(kySerializeAdapter*) override {}
    unsigned int getDataSize(kySerializeAdapter*) const override { return 0; }
};

TEST(kyBridgeObject, AttributesAndTheThreeAnswersOfGet)
{
    Held object(Object_create());
    Held none(Object_getAttribute(object, u"data", u"a"));
    // Nothing has been stored under "data" yet, so the answer is an error value, while the
    // has-query below simply says 0.
    EXPECT_EQ(utf8(DynamicTypeError_getError(none)), "No userdata container");
    EXPECT_EQ(Object_hasAttribute(object, u"data", u"a"), 0);

    Held value(DynamicType_create_str(u"v\u00E4"));
    // Creates the container on first use; afterwards the attribute can be found and read.
    Object_setAttribute(object, u"data", u"a", value);
    EXPECT_EQ(Object_hasAttribute(object, u"data", u"a"), 1);
    Held got(Object_getAttribute(object, u"data", u"a"));
    // Reading returns a new handle with the same content, not the handle that was stored.
    EXPECT_NE(got.get(), value.get());
    EXPECT_EQ(utf8(DynamicType_getString(got)), "v\xC3\xA4");
    // An attribute the container lacks: a void value.
    Held lacking(Object_getAttribute(object, u"data", u"b"));
    EXPECT_EQ(utf8(DynamicType_getDynamicType(lacking)), "void");
    // A stored "Value not set" error is the attribute's value.
    Held notSet(DynamicTypeError_create(u"Value not set"));
    // Attribute b was void a moment ago. Once an error value is stored there, the same query must
    // return that error, so a missing attribute and a stored error stay distinct.
    Object_setAttribute(object, u"data", u"b", notSet);
    Held stored(Object_getAttribute(object, u"data", u"b"));
    EXPECT_EQ(utf8(DynamicTypeError_getError(stored)), "Value not set");

    // Added through the native object, to put something under the name "plain" that is not an
    // attribute container. Reading from it gives a different error than a name with nothing behind
    // it.
    static_cast<kyObject*>(object.get())->addUserData("plain", new ObjectPlainUserData());
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    Held faulty(Object_getAttribute(object, u"plain", u"a"));
    EXPECT_EQ(utf8(DynamicTypeError_getError(faulty)), "Faulty userdata container");
}

} // namespace
