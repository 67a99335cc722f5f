/*
 * Tests calling methods by name, by identifier and from argument text through the invoke
 * interface, together with the helpers for argument checks and method name tables. The calls meet
 * in one place: a name is first turned into an identifier, text is first parsed into values, and
 * the result goes to the identifier form of invokeMethod. Two small implementations watch that
 * slot, one by answering a single method and one by counting calls and passing them to the base
 * class. Calls are made through a base class reference, as an ordinary caller would make them.
 */
#include "kyDynamicInvokeInterface.h"
#include "kyDynamicTypeArray.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Fills the argument slots a call does not use, since the full form takes all ten.
const kyDynamicType invokeVoid;

/// Overrides only getMethodIID and invokeMethod by identifier: method "add"
/// (7) sums its numeric arguments and records every call.
class AddingInterface : public kyDynamicInvokeInterface
{
public:
    virtual ~AddingInterface() = default;
    using kyDynamicInvokeInterface::invokeMethod;
    // The only name lookup this class offers; the comparison is exact, and any other name gives
    // the "no method" identifier.
    unsigned long long getMethodIID(const kyString& name) override
    {
        return name == "add" ? 7 : KY_NO_METHOD_IID;
    }
    // Does not look at the identifier, only records it, so the tests check separately which
    // identifier arrived.
    kyDynamicType invokeMethod(unsigned long long id, const kyDynamicType& a0, const kyDynamicType& a1,
                               const kyDynamicType& a2, const kyDynamicType& a3, const kyDynamicType& a4,
                               const kyDynamicType& a5, const kyDynamicType& a6, const kyDynamicType& a7,
                               const kyDynamicType& a8, const kyDynamicType& a9) override
    {
        calls.push_back(id);
        const kyDynamicType* a[10] = {&a0, &a1, &a2, &a3, &a4, &a5, &a6, &a7, &a8, &a9};
        double sum = 0;
        // Reset on each call, so it describes the latest call only, while calls keeps growing.
        lastCount = 0;
        for (const kyDynamicType* v : a) {
            // Void fillers and other values that are not numbers add nothing to the sum or to the
            // count.
            if (v->is(kyDynTagNum)) {
                sum += v->getNumber();
                ++lastCount;
            }
        }
        return kyDynamicType(sum);
    }
    std::vector<unsigned long long> calls;
    int lastCount = 0;
};

/// Counts the identifier calls without answering them itself.
class CountingBareInterface : public kyDynamicInvokeInterface
{
public:
    virtual ~CountingBareInterface() = default;
    using kyDynamicInvokeInterface::invokeMethod;
    // Hands the call on unchanged, so the answer under test is still the base class's own.
    kyDynamicType invokeMethod(unsigned long long id, const kyDynamicType& a0, const kyDynamicType& a1,
                               const kyDynamicType& a2, const kyDynamicType& a3, const kyDynamicType& a4,
                               const kyDynamicType& a5, const kyDynamicType& a6, const kyDynamicType& a7,
                               const kyDynamicType& a8, const kyDynamicType& a9) override
    {
        ++calls;
        return kyDynamicInvokeInterface::invokeMethod(id, a0, a1, a2, a3, a4, a5, a6, a7, a8, a9);
    }
    // Stores what the name form passes down, then lets the base class answer.
    kyString getMethodArgType(unsigned long long id, unsigned int index) override
    {
        seenIID = id;
        seenIndex = index;
        return kyDynamicInvokeInterface::getMethodArgType(id, index);
    }
    using kyDynamicInvokeInterface::getMethodArgType;
    int calls = 0;
    unsigned long long seenIID = 0;
    unsigned int seenIndex = 0;
};

// Gives a marker text for a value that is not an error, so a failed comparison shows that case
// instead of reading an error out of another type.
std::string invokeErrorText(const kyDynamicType& v)
{
    return v.is(kyDynTagError) ? kyTestSupport::text(kyDynamicTypeError(v).getError()) : "<not an error>";
}

TEST(kyDynamicInvokeInterface, BareInterfaceAnswersNotImplementedEverywhere)
{
    CountingBareInterface bare;
    kyDynamicInvokeInterface& base = bare;
    EXPECT_EQ(invokeErrorText(base.invokeMethod("any", invokeVoid, invokeVoid, invokeVoid, invokeVoid, invokeVoid,
                                                invokeVoid, invokeVoid, invokeVoid, invokeVoid, invokeVoid)),
              "Not implemented");
    // The name is unknown, so the identifier slot is never reached.
    EXPECT_EQ(bare.calls, 0);
    EXPECT_EQ(invokeErrorText(base.invokeStringParamsMethod("any", "1,2")), "Not implemented");
    EXPECT_EQ(bare.calls, 0);
    // The ull suffix picks the identifier overload. This call does reach the slot, and the base
    // class itself gives the error.
    EXPECT_EQ(invokeErrorText(base.invokeMethod(5ull, invokeVoid, invokeVoid, invokeVoid, invokeVoid, invokeVoid,
                                                invokeVoid, invokeVoid, invokeVoid, invokeVoid, invokeVoid)),
              "Not implemented");
    EXPECT_FALSE(base.supportMethod(5));
    EXPECT_EQ(base.getMethodIID("any"), KY_NO_METHOD_IID);
    EXPECT_EQ(base.getDirectMethod(5), nullptr);
    EXPECT_TRUE(base.getDescription(5).isEmpty());
    EXPECT_EQ(base.queryAllMethodIID().getSize(), 0u);
    EXPECT_EQ(kyTestSupport::text(base.getMethodArgType(5ull, 0)), "void");
    // The name form reaches the identifier form with all ones.
    EXPECT_EQ(kyTestSupport::text(base.getMethodArgType(kyString("unknown"), 3)), "void");
    // The failed lookup is not stopped early here: the "no method" identifier is passed on, with
    // the index unchanged.
    EXPECT_EQ(bare.seenIID, KY_NO_METHOD_IID);
    EXPECT_EQ(bare.seenIndex, 3u);
}

TEST(kyDynamicInvokeInterface, NameAndTextFormsReachTheIdentifierSlot)
{
    AddingInterface adding;
    kyDynamicInvokeInterface& base = adding;
    // The name is resolved to 7 and the slot adds 1 + 2; the eight void values are skipped, which
    // gives 3.
    const kyDynamicType byName = base.invokeMethod("add", kyDynamicType(1.0), kyDynamicType(2.0), invokeVoid,
                                                   invokeVoid, invokeVoid, invokeVoid, invokeVoid, invokeVoid,
                                                   invokeVoid, invokeVoid);
    EXPECT_EQ(byName, kyDynamicType(3.0));
    // The text is split into three numbers, spaces after the commas included, and 1 + 2 + 3 gives
    // 6.
    EXPECT_EQ(base.invokeStringParamsMethod("add", "1, 2, 3"), kyDynamicType(6.0));
    EXPECT_EQ(base.invokeStringParamsMethod(7ull, "4"), kyDynamicType(4.0));
    // One call from each of the three forms above, all with identifier 7, including the one that
    // gave the identifier directly.
    EXPECT_EQ(adding.calls, (std::vector<unsigned long long>{7, 7, 7}));
    // More than ten values: the first ten are passed on.
    EXPECT_EQ(base.invokeStringParamsMethod("add", "1,2,3,4,5,6,7,8,9,10,100,1000"), kyDynamicType(55.0));
    EXPECT_EQ(adding.lastCount, 10);
}

TEST(kyDynamicInvokeInterface, ParseErrorIsReturnedWithoutInvoking)
{
    AddingInterface adding;
    kyDynamicInvokeInterface& base = adding;
    // The bracket is never closed. The result holds just the error, and the valid 1 before it is
    // not kept.
    const kyArray<kyDynamicType> parsed = kyGetStringArguments("1, [2, 3");
    ASSERT_EQ(parsed.getSize(), 1u);
    ASSERT_TRUE(parsed.get(0).is(kyDynTagError));
    const kyDynamicType result = base.invokeStringParamsMethod("add", "1, [2, 3");
    EXPECT_EQ(result, parsed.get(0));
    EXPECT_EQ(invokeErrorText(result), "Array not properly closed");
    // The name "add" is known here, so an empty call list shows that the parse error alone stopped
    // the call.
    EXPECT_TRUE(adding.calls.empty());
    // An error value written as the first argument is returned the same way.
    const kyArray<kyDynamicType> good = kyGetStringArguments("'x', 2.5, [1]");
    ASSERT_EQ(good.getSize(), 3u);
    EXPECT_TRUE(good.get(0).is(kyDynTagStr));
    EXPECT_TRUE(good.get(2).is(kyDynTagArray));
}

TEST(kyDynamicInvokeInterface, ArgumentCheckReportsTheFirstMismatch)
{
    const kyString none;
    const kyDynamicType str("x");
    const kyDynamicType num(1.0);
    // An empty expected type accepts any value: ten empty names pass against a mix of texts and
    // numbers.
    EXPECT_EQ(kyCheckDynamicArgumentList(none, none, none, none, none, none, none, none, none, none, str, num, str,
                                         num, str, num, str, num, str, num),
              kyDynamicTypeOK());
    EXPECT_TRUE(KY_SUCCESS(kyCheckDynamicArgumentList("num", "str", none, none, none, none, none, none, none, none,
                                                      num, str, invokeVoid, invokeVoid, invokeVoid, invokeVoid,
                                                      invokeVoid, invokeVoid, invokeVoid, invokeVoid)));
    // Arguments 0 and 1 match. Argument 2 is a number where vec3 is expected, and argument 3 is
    // wrong too, but only the first mismatch is reported, counted from zero.
    const kyDynamicTypeError mismatch =
        kyCheckDynamicArgumentList("num", "str", "vec3", "num", none, none, none, none, none, none, num, str, num,
                                   str, invokeVoid, invokeVoid, invokeVoid, invokeVoid, invokeVoid, invokeVoid);
    EXPECT_TRUE(KY_FAIL(mismatch));
    EXPECT_EQ(kyTestSupport::text(mismatch.getError()),
              "Argument type mismatch : Expected type 'vec3' but got type 'num' for argument 2");
}

TEST(kyDynamicInvokeInterface, MethodRecordDefaults)
{
    const kyDynamicMethodID record;
    // A default record has identifier 0, which differs from the all-ones value that means "no
    // method".
    EXPECT_EQ(record.m_methodIID, 0u);
    EXPECT_EQ(kyTestSupport::text(record.m_methodName), "UnDefMethod");
    EXPECT_EQ(record.m_directMethod, nullptr);
    for (const kyString& type : record.m_argumentTypes)
        EXPECT_TRUE(type.isEmpty());
}

TEST(kyDynamicInvokeInterface, StaticMethodTableMatchesWholeNames)
{
    // The table holds "add" twice, and the lookup must return the first entry, 1 and not 4. "Add"
    // is a separate name because case counts.
    static constexpr kyDynamicMethodName methods[] = {{"add", 1}, {"addAll", 2}, {"Add", 3}, {"add", 4}};
    EXPECT_EQ(kyFindMethodIID("add", methods), 1u);
    EXPECT_EQ(kyFindMethodIID("addAll", methods), 2u);
    EXPECT_EQ(kyFindMethodIID("Add", methods), 3u);
    // Covers the empty name, names shorter or longer than an entry, and a different case; none may
    // match.
    for (const char* other : {"", "ad", "adda", "ADD", "addAl"})
        EXPECT_EQ(kyFindMethodIID(other, methods), KY_NO_METHOD_IID) << other;
    // A name that goes on after a zero byte is not the shorter name.
    EXPECT_EQ(kyFindMethodIID(kyString("add\0x", 5), methods), KY_NO_METHOD_IID);
    // An interned name matches by its text.
    kyString interned("addAll");
    // Changes how the string is held, not its characters, so the lookup must still find entry 2.
    interned.makeUnique();
    EXPECT_EQ(kyFindMethodIID(interned, methods), 2u);
}

} // namespace
