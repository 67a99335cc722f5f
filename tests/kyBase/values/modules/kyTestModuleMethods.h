#ifndef KYTESTMODULEMETHODS_H
#define KYTESTMODULEMETHODS_H

// A module with a small method table for the module tests' libraries:
//   Test, mytest  never called by a self-test (names not starting with "test")
//   testA    returns "Test OK"
//   testB    returns "Test FAIL" (ends a self-test run)
//   testC    counts its calls and returns "Test OK"
//   callsC   the number of testC calls
//   loads    the number of load events received
//   add      a0 + a1 (numbers, checked)
//   name     the module's class name
//   unloadAllOnEvent  makes its unload event call kyModule::unLoadModules

#include "kyModule.h"

class kyTestModuleMethods : public kyModule
{
public:
    enum : unsigned long long { TEST_A = 1, TEST_B, TEST_C, TEST_UPPER, MY_TEST, CALLS_C, LOADS, ADD, NAME, UNLOAD_ALL };

    unsigned long long getMethodIID(const kyString& name) override
    {
        for (const Row& row : s_rows)
            if (name == kyString(row.name))
                return row.id;
        return KY_NO_METHOD_IID;
    }
    kyArray<kyDynamicMethodID> queryAllMethodIID() override
    {
        kyArray<kyDynamicMethodID> methods(sizeof(s_rows) / sizeof(s_rows[0]));
        unsigned int i = 0;
        for (const Row& row : s_rows) {
            methods[i].m_methodIID = row.id;
            methods[i].m_methodName = row.name;
            ++i;
        }
        methods[7].m_argumentTypes[0] = "num";
        methods[7].m_argumentTypes[1] = "num";
        return methods;
    }
    kyDynamicType invokeMethod(unsigned long long id, const kyDynamicType& a0, const kyDynamicType& a1,
                               const kyDynamicType& a2, const kyDynamicType& a3, const kyDynamicType& a4,
                               const kyDynamicType& a5, const kyDynamicType& a6, const kyDynamicType& a7,
                               const kyDynamicType& a8, const kyDynamicType& a9) override
    {
        switch (id) {
        case TEST_A:
            return kyDynamicTypeTestOK();
        case TEST_B:
            return kyDynamicTypeTestFAIL();
        case TEST_C:
            ++m_callsC;
            return kyDynamicTypeTestOK();
        case TEST_UPPER:
        case MY_TEST:
            return kyDynamicTypeTestFAIL();
        case CALLS_C:
            return kyDynamicType(static_cast<double>(m_callsC));
        case LOADS:
            return kyDynamicType(static_cast<double>(m_loads));
        case ADD: {
            kyDynamicTypeError check = kyCheckDynamicArgumentList("num", "num", "", "", "", "", "", "", "", "", a0, a1,
                                                                  a2, a3, a4, a5, a6, a7, a8, a9);
            if (!KY_SUCCESS(check))
                return check;
            return kyDynamicType(a0.getNumber() + a1.getNumber());
        }
        case NAME:
            return kyDynamicType(getClassName());
        case UNLOAD_ALL:
            m_unloadAllOnEvent = true;
            return kyDynamicTypeOK();
        default:
            return kyDynamicTypeError("Not implemented");
        }
    }
    using kyModule::invokeMethod;

    void onEvent(kyModuleEvent event) override
    {
        if (event == KY_MODULE_EVENT_LOAD)
            ++m_loads;
        if (event == KY_MODULE_EVENT_UNLOAD && m_unloadAllOnEvent)
            kyModule::unLoadModules();
    }

private:
    struct Row
    {
        const char* name;
        unsigned long long id;
    };
    static constexpr Row s_rows[] = {{"Test", TEST_UPPER}, {"mytest", MY_TEST}, {"testA", TEST_A},
                                     {"testB", TEST_B},    {"testC", TEST_C},   {"callsC", CALLS_C},
                                     {"loads", LOADS},    {"add", ADD},       {"name", NAME},
                                     {"unloadAllOnEvent", UNLOAD_ALL}};

    unsigned int m_callsC = 0;
    unsigned int m_loads = 0;
    bool m_unloadAllOnEvent = false;
};

#endif
