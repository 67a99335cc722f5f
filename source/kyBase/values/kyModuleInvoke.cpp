// Calls into registered modules by class, class:method and module name, the
// modules' self-test runs, and starting processes.

#include "kyModule.h"

#include "implementation/kyCommandLine.h"
#include "implementation/kyModuleRegistry.h"
#include "platform/kyPlatformProcess.h"
#include "platform/kyPlatformThreadControl.h"

#include "kyBodyGuard.h"
#include "kyDynamicArray.h"
#include "kyDynamicTypeArray.h"
#include "kyError.h"
#include "kyMessage.h"
#include "kyProgress.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace {

const kyString& moduleAutoTestSender()
{
    static const kyString* s_sender = new kyString("AUTOTEST");
    return *s_sender;
}

kyDynamicTypeError moduleNotFound(const kyString& name)
{
    return kyDynamicTypeError(kyString::formatString("Module (%s) not found !", name));
}

kyDynamicTypeError moduleClassNotFound(const kyString& name)
{
    return kyDynamicTypeError(kyString::formatString("Class (%s) not found !", name));
}

} // namespace

kyDynamicType kyModule::invokeClassMethod(const kyString& classMethod, KY_DYNAMIC_ARGUMENTS_DEF)
{
    const std::string text(classMethod.getString());
    const std::size_t colon = text.find(':');
    if (colon != std::string::npos && colon > 0 && colon + 1 < text.size()) {
        const kyString className(text.substr(0, colon).c_str());
        const kyString method(text.substr(colon + 1).c_str());
        return invokeClassMethodSpec(className, method, a0, a1, a2, a3, a4, a5, a6, a7, a8, a9);
    }
    return kyDynamicTypeError(kyString::formatString("Class method syntax error in %s!", classMethod));
}

kyDynamicType kyModule::invokeClassMethodSpec(const kyString& className, const kyString& method,
                                              KY_DYNAMIC_ARGUMENTS_DEF)
{
    kyModuleRegistry& r = kyModuleRegistryGet();
    kyBodyGuard guard(r.lock);
    if (className == kyString("*")) {
        // Held for the walk: a method may change the registry.
        std::vector<kyRefPointer<kyModule>> modules;
        kyDictIterator<kyString, kyModule> walk(r.classes);
        while (auto* entry = walk.next())
            modules.emplace_back(entry->getItem());
        kyDynamicArray<kyDynamicType> results(10);
        for (kyRefPointer<kyModule>& module : modules) {
            const unsigned long long id = module->getMethodIID(method);
            if (id == KY_NO_METHOD_IID)
                continue;
            results[results.getSize()] = module->invokeMethod(id, a0, a1, a2, a3, a4, a5, a6, a7, a8, a9);
        }
        return kyDynamicTypeArray(results);
    }
    kyModule* module = r.classes.find(className);
    if (!module)
        return moduleClassNotFound(className);
    kyRefPointer<kyModule> hold(module);
    return module->invokeMethod(method, a0, a1, a2, a3, a4, a5, a6, a7, a8, a9);
}

kyDynamicType kyModule::invokeClassStringParamsMethod(const kyString& className, const kyString& method,
                                                      const kyString& arguments)
{
    kyModuleRegistry& r = kyModuleRegistryGet();
    kyBodyGuard guard(r.lock);
    kyModule* module = r.classes.find(className);
    if (!module)
        return moduleClassNotFound(className);
    kyRefPointer<kyModule> hold(module);
    return module->invokeStringParamsMethod(method, arguments);
}

kyDynamicType kyModule::invokeModuleMethod(const kyString& moduleName, const kyString& method,
                                           KY_DYNAMIC_ARGUMENTS_DEF)
{
    kyModuleRegistry& r = kyModuleRegistryGet();
    kyRefPointer<kyModule> module;
    {
        // The module found last: its reference is taken while it is known
        // to be registered (see kyModuleRegistry::lastInvoked).
        const std::lock_guard<kyModuleRegistry::LastInvokedLock> hold(r.lastInvokedLock);
        if (r.lastInvoked && r.lastInvokedName == moduleName)
            module = r.lastInvoked;
    }
    if (!module.valid()) {
        kyBodyGuard guard(r.lock);
        if (kyModule* found = kyModuleFindRegistered(moduleName)) {
            module = found;
            r.rememberLastInvoked(found, moduleName);
        } else {
            module = getModule(moduleName, false);
        }
    }
    if (!module.valid())
        return moduleNotFound(moduleName);
    // Called without the module lock.
    return module->invokeMethod(method, a0, a1, a2, a3, a4, a5, a6, a7, a8, a9);
}

kyDynamicType kyModule::invokeModuleStringParamsMethod(const kyString& moduleName, const kyString& method,
                                                       const kyString& arguments)
{
    kyBodyGuard guard(kyModuleRegistryGet().lock);
    kyRefPointer<kyModule> module(getModule(moduleName, false));
    if (!module.valid())
        return moduleNotFound(moduleName);
    return module->invokeStringParamsMethod(method, arguments);
}

kyDynamicType kyModule::invokeAutoTest()
{
    kyModuleRegistry& r = kyModuleRegistryGet();
    kyBodyGuard guard(r.lock);
    std::vector<kyRefPointer<kyModule>> modules;
    {
        kyDictIterator<kyString, kyModule> walk(r.modules);
        while (auto* entry = walk.next())
            modules.emplace_back(entry->getItem());
    }
    kyDynamicType result = kyDynamicTypeTestOK();
    for (kyRefPointer<kyModule>& module : modules)
        if (invokeModuleAutoTest(module.get()) != kyDynamicTypeTestOK())
            result = kyDynamicTypeTestFAIL();
    return result;
}

kyDynamicType kyModule::invokeModuleAutoTest(const kyString& moduleName)
{
    kyBodyGuard guard(kyModuleRegistryGet().lock);
    kyRefPointer<kyModule> module(getModule(moduleName, false));
    if (!module.valid())
        return moduleNotFound(moduleName);
    return invokeModuleAutoTest(module.get());
}

kyDynamicType kyModule::invokeModuleAutoTest(kyModule* module)
{
    if (!module)
        return moduleNotFound(kyString());
    const kyString& sender = moduleAutoTestSender();
    const kyString moduleName = module->getModuleName();
    kyMessage::message(sender, KY_MESSAGE_NOTICE, "------------------ AUTOTEST of %s -------------------",
                       moduleName);
    kyArray<kyDynamicMethodID> methods = module->queryAllMethodIID();
    const unsigned int count = methods.getSize();
    kyMessage::message(sender, KY_MESSAGE_DEBUG, "  Module has %d registered methods", count);
    const kyString progressText = kyString::formatString("AUTOTEST of Module %s", moduleName);
    bool passed = true;
    for (unsigned int i = 0; i < count; ++i) {
        const kyDynamicMethodID& method = methods[i];
        kyProgress::progress(static_cast<unsigned char>(i * 100.0 / count), progressText.getString());
        kyMessage::message(sender, KY_MESSAGE_DEBUG, "  -----------------------------------------------------------");
        kyMessage::message(sender, KY_MESSAGE_DEBUG, "  Method Name    : %s", method.m_methodName);
        kyMessage::message(sender, KY_MESSAGE_DEBUG, "  Method ID      : %d", method.m_methodIID);
        kyMessage::message(sender, KY_MESSAGE_DEBUG, "  Method RAW     : 0x%x",
                           static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(method.m_directMethod)));
        const kyString* t = method.m_argumentTypes;
        kyMessage::message(sender, KY_MESSAGE_DEBUG, "  Method Arg Chk : %s,%s,%s,%s,%s,%s,%s,%s,%s,%s", t[0], t[1],
                           t[2], t[3], t[4], t[5], t[6], t[7], t[8], t[9]);
        if (method.m_methodName.left(4) != kyString("test") || method.m_methodName.length() < 4)
            continue;
        const kyDynamicType& v = kyDynamicTypeVoidValue();
        try {
            const kyDynamicType result = module->invokeMethod(method.m_methodIID, v, v, v, v, v, v, v, v, v, v);
            if (result == kyDynamicTypeTestOK()) {
                kyMessage::message(sender, KY_MESSAGE_NOTICE, "  Method '%s' TESTED OK !", method.m_methodName);
            } else if (result == kyDynamicTypeTestFAIL()) {
                kyMessage::message(sender, KY_MESSAGE_NOTICE, "  Method '%s' FAILED with EXIT !", method.m_methodName);
                passed = false;
                break;
            } else if (result.is(kyDynTagError)) {
                kyMessage::message(sender, KY_MESSAGE_WARNING, "  Method '%s' FAILED - %s", method.m_methodName,
                                   kyDynamicTypeError(result).getError());
                passed = false;
            } else {
                kyMessage::message(sender, KY_MESSAGE_WARNING, "  Method '%s' FAILED - UNDEFINED RESULT",
                                   method.m_methodName);
                passed = false;
            }
        } catch (const kyBaseError& error) {
            kyMessage::message(sender, KY_MESSAGE_WARNING, "  KY EXCEPTION in Method '%s' - %s", method.m_methodName,
                               error.getErrorString());
            passed = false;
        } catch (...) {
            kyPlatformRethrowCancellation();
            kyMessage::message(sender, KY_MESSAGE_WARNING, "  FATAL EXCEPTION in Method '%s'", method.m_methodName);
            passed = false;
        }
    }
    return passed ? kyDynamicTypeTestOK() : kyDynamicTypeTestFAIL();
}

bool kyModule::exec(const kyString& commandLine, bool wait, bool /*noWindow*/, unsigned int* exitCode)
{
    const std::vector<std::string> arguments = kySplitCommandLine(commandLine.getString());
    return kyPlatformStartProcess(arguments, wait, exitCode);
}
