/*
 * Runs scripted scenarios against an input provider and compares the text they leave behind with
 * an expected string. A scenario attaches logging interfaces to the provider, triggers events, and
 * may detach, attach or delete participants in the middle of a walk over the attached interfaces.
 * The interfaces append what they hear to the log owned by the scene, so one string shows who was
 * reached, in which order, and who was left out. Scenarios add key results and list sizes to the
 * same string. A last test checks the type and the default key answer of a plain interface.
 */
#include "kyInputAction.h"
#include "kyInputInterface.h"
#include "kyInputProvider.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

/// An interface that writes every callback into a shared log as
/// "<name>:<event>" and may run a script inside its mouse-move callback.
class LoggingInterface : public kyInputInterface
{
public:
    // The log is kept by reference and has to outlive the interface. With consumeKeys left false,
    // onKey lets the key go on to the next interface.
    LoggingInterface(const char* name, std::string& log, bool consumeKeys = false)
        : m_name(name), m_log(log), m_consumeKeys(consumeKeys)
    {
    }

    bool onKey(kyKeyValue key, kyKeyState state, const kyXY<int>&, const kyXY<int>&, kyTypeInterface*) override
    {
        // State is logged as its number, so key 100 with KY_KEY_RELEASED reads "key100/2"; pressed
        // shows as 1 and repeated as 4.
        write("key" + std::to_string(key) + "/" + std::to_string(state));
        return m_consumeKeys;
    }
    void onMouseMove(const kyXY<int>& position, const kyXY<int>&, kyTypeInterface*) override
    {
        write("move" + std::to_string(position.x));
        // Runs after the write, so the move is in the log even when the script detaches this
        // interface or deletes the provider.
        if (onMove)
            onMove();
    }
    void onMouseWheel(const int& delta, const kyXY<int>&, const kyXY<int>&, kyTypeInterface*) override
    {
        write("wheel" + std::to_string(delta));
    }
    void onKeyEvaluation() override { write("evaluate"); }
    void onKeyFocus(bool focus, kyTypeInterface*) override { write(focus ? "focus" : "blur"); }
    void onPlatformEvent(const unsigned int& message, const unsigned int&, const unsigned int&,
                         kyTypeInterface*) override
    {
        write("platform" + std::to_string(message));
    }

    std::function<void()> onMove;

private:
    // The separating space is left out only while the log is empty, so a log that begins with an
    // event has no leading space.
    void write(const std::string& event) { m_log += (m_log.empty() ? "" : " ") + m_name + ":" + event; }

    std::string m_name;
    std::string& m_log;
    bool m_consumeKeys;
};

/// The action of the tests: logs its source.
class LoggingAction : public kyInputAction
{
public:
    // Bound to the press of key 97 alone; the other states of that key and other keys are what the
    // scenario uses to show it being passed over.
    LoggingAction(std::string& log) : kyInputAction(kyKeyValue(97), KY_KEY_PRESSED), m_log(log) {}
    // Adds no name and no separating space, unlike LoggingInterface, so the expected text fits an
    // action that fires first on an empty log.
    void onAction(kyTypeInterface* source) override { m_log += source ? "action(source)" : "action(null)"; }

private:
    std::string& m_log;
};

/// A source for the events: any type interface.
class ProviderTestSource : public kyTypeInterface
{
public:
    kyType* getType() const override { return kyInputInterface::getClassType(); }
};

const kyXY<int> kProviderAt{5, 6};
const kyXY<int> kProviderCentred{-1, 2};

/// What a scenario has to hand: a provider on the heap (a scenario may
/// delete it), two logging interfaces and the log.
struct ProviderScene
{
    // Declaration order matters: members are destroyed in reverse, so the interfaces go first,
    // while the provider they may be attached to still exists, and the log they refer to goes
    // last.
    std::string log;
    std::unique_ptr<kyInputProvider> provider = std::make_unique<kyInputProvider>();
    std::unique_ptr<LoggingInterface> a = std::make_unique<LoggingInterface>("a", log);
    std::unique_ptr<LoggingInterface> b = std::make_unique<LoggingInterface>("b", log);

    void move(int x = 1) { provider->triggerOnMouseMove(kyXY<int>{x, 0}, kProviderCentred, nullptr); }
    // Returns the outcome instead of logging it. In "s.log += s.key(...)" the callbacks append
    // during the call, and the suffix lands behind them, as in "a:key100/2 =consumed".
    std::string key(int key, kyKeyState state)
    {
        ProviderTestSource source;
        const bool consumed = provider->triggerOnKey(kyKeyValue(key), state, kProviderAt, kProviderCentred, &source);
        return consumed ? " =consumed" : " =passed";
    }
    // Triggers the other five events in a fixed order, which the expected strings repeat.
    void allButKeys()
    {
        move();
        provider->triggerOnMouseWheel(-2, kProviderAt, kProviderCentred, nullptr);
        provider->triggerKeyFocus(false, nullptr);
        provider->triggerKeyEvaluation();
        provider->triggerOnPlatformEvent(15, 0, 0, nullptr);
    }
    /// "a=1 b=0 p=1": the sizes of both sides' lists.
    std::string sizes() const
    {
        // A deleted participant counts as 0, the same as one with an empty list, so the scenarios
        // can ask for sizes after a reset.
        return " a=" + std::to_string(a ? a->getInputProviders().getSize() : 0) +
               " b=" + std::to_string(b ? b->getInputProviders().getSize() : 0) +
               " p=" + std::to_string(provider ? provider->getInputInterfaces().getSize() : 0);
    }
};

struct ProviderCase : kyTestSupport::NamedRow
{
    // The name that opens each row of the table initialises the NamedRow base; the scenario and
    // the expected log follow it.
    std::function<void(ProviderScene&)> scenario;
    const char* expected;
};

const ProviderCase kProviderCases[] = {
    {"NoInterfaces",
     [](ProviderScene& s) {
         s.log += s.key(97, KY_KEY_PRESSED);
         s.allButKeys();
     },
     " =passed"},
    {"AttachmentOrder",
     [](ProviderScene& s) {
         s.provider->addInputInterface(s.a.get(), false);
         s.provider->addInputInterface(s.b.get(), false);
         s.move();
     },
     "a:move1 b:move1"},
    {"AtFrontComesFirst",
     [](ProviderScene& s) {
         s.provider->addInputInterface(s.a.get(), false);
         s.provider->addInputInterface(s.b.get(), true);
         s.move();
     },
     "b:move1 a:move1"},
    {"ConsumedKeyStopsTheWalkOnly",
     [](ProviderScene& s) {
         // Replaces the default a by one that consumes keys, before anything is attached. The key
         // then stops at a, while the later events still reach b.
         s.a = std::make_unique<LoggingInterface>("a", s.log, true);
         s.provider->addInputInterface(s.a.get());
         s.provider->addInputInterface(s.b.get());
         s.log += s.key(100, KY_KEY_RELEASED);
         s.log += " |";
         s.allButKeys();
     },
     "a:key100/2 =consumed | a:move1 b:move1 a:wheel-2 b:wheel-2 a:blur b:blur a:evaluate b:evaluate a:platform15 "
     "b:platform15"},
    {"UnconsumedKeyReachesAll",
     [](ProviderScene& s) {
         s.provider->addInputInterface(s.a.get());
         s.provider->addInputInterface(s.b.get());
         s.log += s.key(4108, KY_KEY_REPEATED);
     },
     "a:key4108/4 b:key4108/4 =passed"},
    {"DoubleAttachKeepsOneEntryAndItsPlace",
     [](ProviderScene& s) {
         s.provider->addInputInterface(s.a.get());
         s.provider->addInputInterface(s.b.get());
         // Asking for the front does not move an interface that is already attached, and the null
         // attach adds nothing: the order stays a, b and p is 2.
         s.provider->addInputInterface(s.a.get(), true);
         s.provider->addInputInterface(nullptr);
         s.move();
         s.log += s.sizes();
     },
     "a:move1 b:move1 a=1 b=1 p=2"},
    {"RemovingAnUnattachedInterfaceChangesNothing",
     [](ProviderScene& s) {
         s.provider->addInputInterface(s.a.get());
         s.provider->removeInputInterface(s.b.get());
         s.provider->removeInputInterface(nullptr);
         s.move();
         s.log += s.sizes();
     },
     "a:move1 a=1 b=0 p=1"},
    {"RemovedInterfaceHearsNothing",
     [](ProviderScene& s) {
         s.provider->addInputInterface(s.a.get());
         s.provider->addInputInterface(s.b.get());
         s.provider->removeInputInterface(s.a.get());
         s.move();
         s.log += s.sizes();
     },
     "b:move1 a=0 b=1 p=1"},
    {"DeletedInterfaceLeavesItsProviders",
     [](ProviderScene& s) {
         // A second provider shows that deleting a takes it out of both lists, not just the one
         // that is triggered afterwards.
         kyInputProvider second;
         s.provider->addInputInterface(s.a.get());
         s.provider->addInputInterface(s.b.get());
         second.addInputInterface(s.a.get());
         s.a.reset();
         s.move();
         s.log += " second=" + std::to_string(second.getInputInterfaces().getSize());
         s.log += s.sizes();
     },
     "b:move1 second=0 a=0 b=1 p=1"},
    {"DeletedProviderLeavesItsInterfaces",
     [](ProviderScene& s) {
         s.provider->addInputInterface(s.a.get());
         s.provider->addInputInterface(s.b.get());
         // Here a=0 and b=0 carry the check, since both interfaces are alive and have dropped the
         // provider; p=0 only reflects the null pointer.
         s.provider.reset();
         s.log += s.sizes();
     },
     " a=0 b=0 p=0"},
    {"ActionTakesOnlyTheBoundPress",
     [](ProviderScene& s) {
         // Local to the scenario, so it is destroyed while still attached and leaves the
         // provider's list before the scene ends.
         LoggingAction action(s.log);
         s.provider->addInputInterface(&action);
         s.provider->addInputInterface(s.b.get());
         // The action consumes this press, so b logs nothing; the release, the repeat and key 98
         // pass it and reach b.
         s.log += s.key(97, KY_KEY_PRESSED);
         s.log += " |";
         s.log += s.key(97, KY_KEY_RELEASED);
         s.log += " |";
         s.log += s.key(97, KY_KEY_REPEATED);
         s.log += " |";
         s.log += s.key(98, KY_KEY_PRESSED);
     },
     "action(source) =consumed | b:key97/2 =passed | b:key97/4 =passed | b:key98/1 =passed"},
    {"InterfaceDetachingItselfDuringAWalk",
     [](ProviderScene& s) {
         s.provider->addInputInterface(s.a.get());
         s.provider->addInputInterface(s.b.get());
         // The detaching happens inside a's own callback. The walk must still go on to b, and the
         // second move finds b alone.
         s.a->onMove = [&s] { s.provider->removeInputInterface(s.a.get()); };
         s.move(1);
         s.move(2);
     },
     "a:move1 b:move1 b:move2"},
    {"InterfaceDeletingTheNextDuringAWalk",
     [](ProviderScene& s) {
         LoggingInterface c("c", s.log);
         s.provider->addInputInterface(s.a.get());
         s.provider->addInputInterface(s.b.get());
         s.provider->addInputInterface(&c);
         // Deletes b after a was called and before b's turn. The walk has to skip the dead entry
         // and still reach c, rather than call through a stale pointer.
         s.a->onMove = [&s] { s.b.reset(); };
         s.move(1);
         s.a->onMove = nullptr;
         s.move(2);
     },
     "a:move1 c:move1 a:move2 c:move2"},
    {"InterfaceAttachingAnotherDuringAWalk",
     [](ProviderScene& s) {
         s.provider->addInputInterface(s.a.get());
         // Attached at the front during the walk, b misses move 1 but precedes a in move 2.
         s.a->onMove = [&s] { s.provider->addInputInterface(s.b.get(), true); };
         s.move(1);
         s.a->onMove = nullptr;
         s.move(2);
     },
     "a:move1 b:move2 a:move2"},
    {"ManyInterfacesOneDeletedDuringAWalk",
     [](ProviderScene& s) {
         static const char* const names[] = {"i0", "i1", "i2", "i3", "i4", "i5", "i6", "i7", "i8", "i9"};
         std::vector<std::unique_ptr<LoggingInterface>> many;
         for (const char* name : names) {
             many.push_back(std::make_unique<LoggingInterface>(name, s.log));
             s.provider->addInputInterface(many.back().get());
         }
         // The first of ten interfaces deletes the last, so the removal has to be noticed far
         // ahead of the current position; i0 to i8 are still called once each.
         many[0]->onMove = [&many] { many[9].reset(); };
         s.move(1);
     },
     "i0:move1 i1:move1 i2:move1 i3:move1 i4:move1 i5:move1 i6:move1 i7:move1 i8:move1"},
    {"InterfaceDeletingTheProviderDuringAWalk",
     [](ProviderScene& s) {
         s.provider->addInputInterface(s.a.get());
         s.provider->addInputInterface(s.b.get());
         // The provider is destroyed inside its own trigger call. The walk has to end there
         // without using the provider again, so b hears nothing although it is alive.
         s.a->onMove = [&s] { s.provider.reset(); };
         s.move(1);
         s.log += s.sizes();
     },
     "a:move1 a=0 b=0 p=0"},
};

class kyInputProviderCases : public ::testing::TestWithParam<ProviderCase>
{
};

TEST_P(kyInputProviderCases, LogsWhatReachesWhom)
{
    ProviderScene scene;
    // Each row gets a fresh scene, and the whole log is compared, so an extra, missing or
    // reordered event fails the row.
    GetParam().scenario(scene);
    EXPECT_EQ(scene.log, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(kyInputProvider, kyInputProviderCases, ::testing::ValuesIn(kProviderCases),
                         kyTestSupport::RowName());

// LoggingAction does not override getType, so it answers with the type of kyInputInterface too.
// The false from the default onKey means that a plain interface lets keys pass.
TEST(kyInputInterface, AnswersItsTypeAndDefaultsDoNothing)
{
    kyInputInterface plain;
    EXPECT_EQ(plain.getType(), kyInputInterface::getClassType());
    EXPECT_STREQ(plain.getTypeName(), "kyInputInterface");
    std::string log;
    LoggingAction action(log);
    EXPECT_EQ(action.getType(), kyInputInterface::getClassType());
    EXPECT_FALSE(plain.onKey(kyKeyValue(97), KY_KEY_PRESSED, kProviderAt, kProviderCentred, nullptr));
}

} // namespace
