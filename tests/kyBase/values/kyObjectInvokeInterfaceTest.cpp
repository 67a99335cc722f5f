/*
 * Checks how a method call on a kyObject reaches the interfaces registered for its class and for
 * the classes above it. Each test builds table-driven interfaces with fixed answers, registers
 * them for InvokeA or InvokeB, calls through an object or the static instance functions, and
 * compares the answer, the recorded arguments or a log of who was asked. Registrations are shared
 * state that outlives a test body, so the fixture removes them afterwards. The tests hold counted
 * pointers to their interfaces, which lets them read recorded fields and reference counts after a
 * call.
 */
#include "kyObject.h"
#include "kyObjectInvokeInterface.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// An empty value for argument slots a test leaves unused, needed where a call has to spell out its
// slots up to a9.
const kyDynamicType objectInvokeVoid;

// Together with InvokeB this forms a two-step class chain, so one interface can sit at the derived
// class and another at its ancestor.
class InvokeA : public kyObject
{
    KY_DECLARE_TYPE()
};
kyType InvokeA::s_type(&kyObject::s_type, "InvokeA");

class InvokeB : public InvokeA
{
    KY_DECLARE_TYPE()
};
// The parent record given here makes InvokeA the ancestor whose interfaces an InvokeB object falls
// back to.
kyType InvokeB::s_type(&InvokeA::s_type, "InvokeB");

/// Knows the methods of its table by name; each answers a fixed value and
/// records the instance and the arguments it saw.
class TableInterface : public kyObjectInvokeInterface
{
public:
    struct Method
    {
        // Held as a bare pointer, so the text must outlive the table; the tests pass string
        // literals.
        const char* name;
        unsigned long long id;
        // May itself be an error value, which is how a test makes a method decline a call or fail
        // it.
        kyDynamicType answer;
    };
    // The log is borrowed and may be null; when given, it must outlive the interface's last call.
    // Several interfaces can share one log, and the label then tells their entries apart.
    explicit TableInterface(std::vector<Method> methods, std::vector<std::string>* log = nullptr,
                            const char* label = "")
        : m_methods(std::move(methods)), m_log(log), m_label(label)
    {
    }
    using kyObjectInvokeInterface::invokeMethod;
    unsigned long long getMethodIID(const kyString& name) override
    {
        for (const Method& m : m_methods)
            if (name == m.name)
                return m.id;
        // A name outside the table is reported by this reserved id, not by an error value.
        return KY_NO_METHOD_IID;
    }
    bool supportMethod(unsigned long long id) override
    {
        for (const Method& m : m_methods)
            if (m.id == id)
                return true;
        return false;
    }
    // The cast matches %d, so ids have to fit an int. Label "first" and id 2 give "first:2".
    kyString getDescription(unsigned long long id) override { return kyString::formatString("%s:%d", m_label, static_cast<int>(id)); }
    kyArray<kyDynamicMethodID> queryAllMethodIID() override
    {
        kyArray<kyDynamicMethodID> all(static_cast<unsigned int>(m_methods.size()));
        for (unsigned int i = 0; i < all.getSize(); ++i) {
            all[i].m_methodIID = m_methods[i].id;
            all[i].m_methodName = m_methods[i].name;
        }
        return all;
    }
    // Slot a0 carries the object the call was made on, so the caller's first value arrives in a1
    // and its ninth in a9. The slots between are ignored.
    kyDynamicType invokeMethod(unsigned long long id, const kyDynamicType& a0, const kyDynamicType& a1,
                               const kyDynamicType&, const kyDynamicType&, const kyDynamicType&,
                               const kyDynamicType&, const kyDynamicType&, const kyDynamicType&,
                               const kyDynamicType&, const kyDynamicType& a9) override
    {
        // Logged before the table is searched, so an interface that declines the call still shows
        // up as asked.
        if (m_log)
            m_log->push_back(m_label);
        // Takes no reference, so this pointer is good for comparing addresses but not for use
        // after the object is gone.
        instanceSeen = a0.getReference();
        firstArgument = a1;
        lastArgument = a9;
        for (const Method& m : m_methods)
            if (m.id == id)
                return m.answer;
        // An id outside the table gives the same error that a declining table entry uses, so the
        // call can move on to the next interface.
        return kyDynamicTypeError(kyDynTextNotImplemented);
    }

    kyReference* instanceSeen = nullptr;
    kyDynamicType firstArgument;
    kyDynamicType lastArgument;

private:
    std::vector<Method> m_methods;
    std::vector<std::string>* m_log;
    const char* m_label;
};

// A type record of its own makes this a different interface class from TableInterface, which
// declares none and so counts as kyObjectInvokeInterface. One object type accepts one interface
// per class, so tests that register several for the same type need such subclasses.
class OtherTableInterface : public TableInterface
{
    KY_DECLARE_TYPE()
public:
    using TableInterface::TableInterface;
};
kyType OtherTableInterface::s_type(&kyObjectInvokeInterface::s_type, "OtherTableInterface");

class ThirdTableInterface : public TableInterface
{
    KY_DECLARE_TYPE()
public:
    using TableInterface::TableInterface;
};
kyType ThirdTableInterface::s_type(&kyObjectInvokeInterface::s_type, "ThirdTableInterface");

/// Removes every interface class the tests register, whatever a test left.
class kyObjectInvokeInterfaceTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // This first call covers plain TableInterface objects, whose class record is the inherited
        // one. GoogleTest runs TearDown after a failed assertion too, so an aborted test does not
        // leave its interfaces to the next one.
        kyObjectInvokeInterface::unRegisterInterface(kyObjectInvokeInterface::getClassType());
        kyObjectInvokeInterface::unRegisterInterface(OtherTableInterface::getClassType());
        kyObjectInvokeInterface::unRegisterInterface(ThirdTableInterface::getClassType());
    }
};

std::string objectInvokeErrorText(const kyDynamicType& v)
{
    // Returns a marker for ordinary values, so a call that wrongly succeeds shows up as a readable
    // mismatch.
    return v.is(kyDynTagError) ? kyTestSupport::text(kyDynamicTypeError(v).getError()) : "<not an error>";
}

TEST_F(kyObjectInvokeInterfaceTest, DerivedClassFindsAncestorMethodsAndOverridesShared)
{
    kyRefPointer<TableInterface> forA =
        new TableInterface({{"onlyA", 1, kyDynamicType("A1")}, {"both", 2, kyDynamicType("A2")}});
    // Uses the same name and id 2 as A's table, so only the answer, "A2" or "B2", tells which
    // interface replied.
    kyRefPointer<OtherTableInterface> forB = new OtherTableInterface({{"both", 2, kyDynamicType("B2")}});
    kyObjectInvokeInterface::registerInterface(InvokeA::getClassType(), forA.get());
    kyObjectInvokeInterface::registerInterface(InvokeB::getClassType(), forB.get());
    kyRefPointer<InvokeB> b = new InvokeB();
    // B's table lacks "onlyA", so the answer has to come from the interface of the ancestor.
    EXPECT_EQ(b->invokeMethod("onlyA", kyDynamicType(5.0)), kyDynamicType("A1"));
    EXPECT_EQ(forA->instanceSeen, b.get());
    EXPECT_EQ(forA->firstArgument, kyDynamicType(5.0));
    EXPECT_EQ(b->invokeMethod("both"), kyDynamicType("B2"));
    // The id route must prefer the derived class just as the name route above does.
    EXPECT_EQ(b->invokeMethod(2ull), kyDynamicType("B2"));
    EXPECT_EQ(b->getMethodIID("onlyA"), 1u);
    EXPECT_TRUE(b->supportMethod(1));
    // The label defaults to an empty text, so only the colon and the id remain.
    EXPECT_EQ(kyTestSupport::text(b->getDescription(2)), ":2");
    const kyArray<kyDynamicMethodID> all = b->queryAllMethodIID();
    ASSERT_EQ(all.getSize(), 3u); // B's first, then A's, duplicates kept
    EXPECT_EQ(kyTestSupport::text(all.get(0).m_methodName), "both");
    EXPECT_EQ(kyTestSupport::text(all.get(1).m_methodName), "onlyA");
    EXPECT_EQ(kyTestSupport::text(all.get(2).m_methodName), "both");
    // An A object does not see B's interface.
    kyRefPointer<InvokeA> a = new InvokeA();
    EXPECT_EQ(a->invokeMethod("both"), kyDynamicType("A2"));
    EXPECT_EQ(objectInvokeErrorText(a->invokeMethod("nothing")), "Not implemented");
}

TEST_F(kyObjectInvokeInterfaceTest, NotImplementedAndChainPassOnOtherErrorsStop)
{
    std::vector<std::string> log;
    // For "m" this table declines with the "Not implemented" error, the second declines with a
    // chain value, and the ancestor answers 9.0. For "stop" the first table fails outright, while
    // the other two would answer "late" if they were asked.
    kyRefPointer<TableInterface> first = new TableInterface(
        {{"m", 1, kyDynamicTypeError(kyDynTextNotImplemented)}, {"stop", 2, kyDynamicTypeError("bad input")}}, &log,
        "first");
    kyRefPointer<OtherTableInterface> second =
        new OtherTableInterface({{"m", 1, kyDynamicTypeChain()}, {"stop", 2, kyDynamicType("late")}}, &log, "second");
    kyRefPointer<ThirdTableInterface> ancestor =
        new ThirdTableInterface({{"m", 1, kyDynamicType(9.0)}, {"stop", 2, kyDynamicType("late")}}, &log, "ancestor");
    // Both interfaces belong to InvokeB, and the log below shows they are asked in the order
    // registered, before the ancestor's.
    kyObjectInvokeInterface::registerInterface(InvokeB::getClassType(), first.get());
    kyObjectInvokeInterface::registerInterface(InvokeB::getClassType(), second.get());
    kyObjectInvokeInterface::registerInterface(InvokeA::getClassType(), ancestor.get());
    kyRefPointer<InvokeB> b = new InvokeB();
    EXPECT_EQ(b->invokeMethod("m"), kyDynamicType(9.0));
    EXPECT_EQ(log, (std::vector<std::string>{"first", "second", "ancestor"}));
    log.clear();
    // Any other error counts as the final answer: "late" would mean the call had gone on past it.
    EXPECT_EQ(objectInvokeErrorText(b->invokeMethod(2ull)), "bad input");
    EXPECT_EQ(log, (std::vector<std::string>{"first"}));
    // Nobody answers: "Not implemented".
    kyObjectInvokeInterface::unRegisterInterface(ThirdTableInterface::getClassType());
    // With the ancestor gone, the last interface asked returns the chain value, yet the caller
    // sees the ordinary error and not that internal marker.
    EXPECT_EQ(objectInvokeErrorText(b->invokeMethod("m")), "Not implemented");
}

TEST_F(kyObjectInvokeInterfaceTest, RegistrationAndRemovalByInterfaceClass)
{
    kyRefPointer<TableInterface> one = new TableInterface({{"m", 1, kyDynamicType("one")}});
    kyRefPointer<TableInterface> sameClass = new TableInterface({{"m", 1, kyDynamicType("same")}});
    kyRefPointer<OtherTableInterface> other = new OtherTableInterface({{"n", 2, kyDynamicType("other")}});
    // A null type or a null interface is ignored; the count of 1 below is the test's own pointer.
    kyObjectInvokeInterface::registerInterface(nullptr, one.get());
    kyObjectInvokeInterface::registerInterface(InvokeA::getClassType(), nullptr);
    EXPECT_EQ(one->getRef(), 1u);
    kyObjectInvokeInterface::registerInterface(InvokeA::getClassType(), one.get());
    // The registry holds a reference of its own, so a registered interface stays alive without the
    // test's pointer.
    EXPECT_EQ(one->getRef(), 2u);
    // A second interface of the same class for the same type is refused.
    kyObjectInvokeInterface::registerInterface(InvokeA::getClassType(), sameClass.get());
    // A count still at 1 shows the refused interface was not kept anywhere.
    EXPECT_EQ(sameClass->getRef(), 1u);
    kyObjectInvokeInterface::registerInterface(InvokeA::getClassType(), other.get());
    kyObjectInvokeInterface::registerInterface(InvokeB::getClassType(), other.get());
    // One for the test's pointer and one for each of the two object types, 3 in all.
    EXPECT_EQ(other->getRef(), 3u);
    kyRefPointer<InvokeA> a = new InvokeA();
    EXPECT_EQ(a->invokeMethod("m"), kyDynamicType("one"));
    EXPECT_EQ(a->invokeMethod("n"), kyDynamicType("other"));
    // An object class's record removes nothing.
    kyObjectInvokeInterface::unRegisterInterface(InvokeA::getClassType());
    EXPECT_EQ(a->invokeMethod("n"), kyDynamicType("other"));
    // The interface class removes its interfaces for every object type.
    kyObjectInvokeInterface::unRegisterInterface(OtherTableInterface::getClassType());
    // Both registrations went in one call, taking the count from 3 back to 1.
    EXPECT_EQ(other->getRef(), 1u);
    EXPECT_EQ(objectInvokeErrorText(a->invokeMethod("n")), "Not implemented");
    EXPECT_EQ(a->invokeMethod("m"), kyDynamicType("one"));
}

TEST_F(kyObjectInvokeInterfaceTest, ArgumentsTextAndTheLastSlot)
{
    kyRefPointer<TableInterface> forA = new TableInterface({{"m", 1, kyDynamicType("done")}});
    kyObjectInvokeInterface::registerInterface(InvokeA::getClassType(), forA.get());
    kyRefPointer<InvokeA> a = new InvokeA();
    // The object itself fills the first of the ten slots, so nine are left for the caller, and a
    // value in the caller's a9 has nowhere to go. It is reported, not dropped.
    EXPECT_EQ(objectInvokeErrorText(a->invokeMethod("m", objectInvokeVoid, objectInvokeVoid, objectInvokeVoid,
                                                    objectInvokeVoid, objectInvokeVoid, objectInvokeVoid,
                                                    objectInvokeVoid, objectInvokeVoid, objectInvokeVoid,
                                                    kyDynamicType(1.0))),
              "Parameter a9 can not be used in object invoke");
    // The same limit on the id route, with slightly different wording, so the text tells which
    // route refused.
    EXPECT_EQ(objectInvokeErrorText(a->invokeMethod(1ull, objectInvokeVoid, objectInvokeVoid, objectInvokeVoid,
                                                    objectInvokeVoid, objectInvokeVoid, objectInvokeVoid,
                                                    objectInvokeVoid, objectInvokeVoid, objectInvokeVoid,
                                                    kyDynamicType(1.0))),
              "Parameter a9 can not be used in object instance invoke");
    // Nine values reach the method, the ninth as its last argument; ten fail.
    EXPECT_EQ(a->invokeStringParamsMethod("m", "1,2,3,4,5,6,7,8,9"), kyDynamicType("done"));
    EXPECT_EQ(forA->firstArgument, kyDynamicType(1.0));
    EXPECT_EQ(forA->lastArgument, kyDynamicType(9.0));
    EXPECT_EQ(objectInvokeErrorText(a->invokeStringParamsMethod("m", "1,2,3,4,5,6,7,8,9,10")),
              "Parameter a9 can not be used in object instance invoke");
    EXPECT_EQ(objectInvokeErrorText(a->invokeStringParamsMethod("unknown", "1")), "Not implemented");
    // When the text does not parse, the parser's first element is the error, and that is returned
    // in place of a call with the 1 already read.
    EXPECT_EQ(a->invokeStringParamsMethod("m", "1, [2"), kyGetStringArguments("1, [2").get(0));
    EXPECT_EQ(objectInvokeErrorText(a->invokeStringParamsMethod("m", "1, [2")), "Array not properly closed");
}

TEST_F(kyObjectInvokeInterfaceTest, NullInstanceAndUnreferencedInstance)
{
    // The static form takes the object as a parameter, so null can reach it, and it answers with
    // an error value.
    EXPECT_EQ(objectInvokeErrorText(kyObjectInvokeInterface::instanceInvokeMethod(
                  nullptr, "m", objectInvokeVoid, objectInvokeVoid, objectInvokeVoid, objectInvokeVoid,
                  objectInvokeVoid, objectInvokeVoid, objectInvokeVoid, objectInvokeVoid, objectInvokeVoid,
                  objectInvokeVoid)),
              "No instance value");
    // The queries have no error value to return, so null gives each one's neutral result: no id,
    // false, empty text, null or an empty array.
    EXPECT_EQ(kyObjectInvokeInterface::instanceGetMethodIID(nullptr, "m"), KY_NO_METHOD_IID);
    EXPECT_FALSE(kyObjectInvokeInterface::instanceSupportMethod(nullptr, 1));
    EXPECT_TRUE(kyObjectInvokeInterface::instanceGetDescription(nullptr, 1).isEmpty());
    EXPECT_EQ(kyObjectInvokeInterface::instanceGetDirectMethod(nullptr, 1), nullptr);
    EXPECT_EQ(kyObjectInvokeInterface::instanceQueryAllMethodIID(nullptr).getSize(), 0u);
    InvokeA plain; // no interfaces for its classes
    EXPECT_EQ(plain.queryAllMethodIID().getSize(), 0u);

    kyRefPointer<TableInterface> forA = new TableInterface({{"m", 1, kyDynamicType("done")}});
    kyObjectInvokeInterface::registerInterface(InvokeA::getClassType(), forA.get());
    // Count 0 before and after: the call must not delete the object.
    InvokeA* loose = new InvokeA();
    EXPECT_EQ(loose->invokeMethod("m"), kyDynamicType("done"));
    EXPECT_EQ(loose->getRef(), 0u);
    // No counted pointer ever owned the object, so the test frees it by hand.
    delete loose;
}

} // namespace
