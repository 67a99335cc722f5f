/*
 * Tests the module registry through its whole life: loading libraries by name or path, registering
 * in-process modules, calling their methods by class or module name, running self-tests and
 * unloading, and also starting child processes and splitting command lines. InProcessModule stands
 * in for a library where a test needs its own methods, and it counts calls and events. The
 * registry owns what is registered, so a test that looks at a module after its unload holds a
 * kyRefPointer of its own. An unloaded library stays mapped until the next load or an explicit
 * clean-up. The threaded tests set calls by name against unloading and registering from another
 * thread.
 */
#include "kyModule.h"

#include "implementation/kyCommandLine.h"
#include "kyDynamicTypeArray.h"
#include "kyError.h"
#include "kyFileTestSupport.h"
#include "kyMessageCapture.h"
#include "kyModuleTestSupport.h"
#include "kyProgress.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The file name under which the library of "kyTestModuleGood" appears among the mapped files; the
// tests use it to see whether the library is really gone.
const char* const kGoodLibrary = "libkyTestModuleGood.so";

/// An in-process module whose methods are functions given by the test; it
/// counts its registry events.
class InProcessModule : public kyModule
{
public:
    // A method sees the first two of the ten call arguments; invokeMethod drops the others.
    typedef std::function<kyDynamicType(const kyDynamicType&, const kyDynamicType&)> Method;

    // The position in m_names becomes the method's ID, so the order of the add calls is also the
    // order in which a self-test runs the methods. There is no lock here: add everything before
    // another thread can reach the module.
    void add(const std::string& name, Method method)
    {
        m_names.push_back(name);
        m_methods[name] = std::move(method);
    }
    unsigned long long getMethodIID(const kyString& name) override
    {
        // The first method added has ID 0, which is a valid ID, so an unknown name needs the
        // separate value KY_NO_METHOD_IID.
        for (std::size_t i = 0; i < m_names.size(); ++i)
            if (m_names[i] == name.getString())
                return i;
        return KY_NO_METHOD_IID;
    }
    kyArray<kyDynamicMethodID> queryAllMethodIID() override
    {
        kyArray<kyDynamicMethodID> methods(static_cast<unsigned int>(m_names.size()));
        for (std::size_t i = 0; i < m_names.size(); ++i) {
            // Uses the same index as getMethodIID, so an ID taken from this list can be passed
            // straight to invokeMethod.
            methods[static_cast<unsigned int>(i)].m_methodIID = i;
            methods[static_cast<unsigned int>(i)].m_methodName = m_names[i].c_str();
        }
        return methods;
    }
    // Overriding this overload hides the other invokeMethod overloads of the base class, and the
    // using declaration after it makes them visible again.
    kyDynamicType invokeMethod(unsigned long long id, const kyDynamicType& a0, const kyDynamicType& a1,
                               const kyDynamicType&, const kyDynamicType&, const kyDynamicType&, const kyDynamicType&,
                               const kyDynamicType&, const kyDynamicType&, const kyDynamicType&,
                               const kyDynamicType&) override
    {
        if (id >= m_names.size())
            return kyDynamicTypeError("Not implemented");
        // Counted before the method runs, so a method that throws or unloads its own module is
        // counted too.
        ++calls[m_names[id]];
        return m_methods[m_names[id]](a0, a1);
    }
    using kyModule::invokeMethod;
    // The conditional picks one of the two counters and the increment applies to it. Whatever is
    // not a load event counts as an unload.
    void onEvent(kyModuleEvent event) override { ++(event == KY_MODULE_EVENT_LOAD ? loads : unloads); }

    std::map<std::string, int> calls;
    int loads = 0;
    int unloads = 0;

private:
    std::vector<std::string> m_names;
    std::map<std::string, Method> m_methods;
};

kyDynamicType moduleTestConstant(double value)
{
    return kyDynamicType(value);
}

std::string moduleErrorText(const kyDynamicType& value)
{
    // A value that is no error gives a fixed text instead of being converted, so a failed
    // comparison shows readably that the call succeeded unexpectedly.
    return value.is(kyDynTagError) ? kyDynamicTypeError(value).getError().getString() : "<not an error>";
}

/// The progress reports of the test's thread while it lives.
class ModuleProgressRecorder : public kyProgressInterface
{
public:
    // Installs itself and keeps the interface that was there before, which the destructor puts
    // back. Recorders that overlap must therefore end in reverse order.
    ModuleProgressRecorder() : m_previous(kyProgress::setProgressInterface(this)) {}
    ~ModuleProgressRecorder() override { kyProgress::setProgressInterface(m_previous); }
    void onProgress(unsigned char percentage, const char* text) override
    {
        // The percentage is an unsigned char, and to_string turns it into digits where appending
        // it would add a character. A report reads "20 AUTOTEST of Module checks".
        reports.push_back(std::to_string(percentage) + " " + (text ? text : ""));
    }
    std::vector<std::string> reports;

private:
    kyProgressInterface* m_previous;
};

/// Module tests start and end with an empty registry and TOLVANE_PATH at the
/// test module libraries.
class kyModuleRegistry : public ::testing::Test
{
protected:
    /// A new in-process module registered under name and className.
    InProcessModule* registerModule(const char* name, const char* className, bool deliver = true)
    {
        // The registry takes over the new object, so the returned pointer is good only while the
        // module stays registered, unless the test holds a reference. With deliver false the load
        // event waits until the module is first looked up.
        InProcessModule* module = new InProcessModule;
        kyModule::registerModuleInstance(module, name, className, deliver);
        return module;
    }

    kyTestSupport::ModuleEnvironment m_environment;
    // In place for every test of the fixture, so the progress of a self-test run ends up in its
    // reports.
    ModuleProgressRecorder m_progress;
};

TEST_F(kyModuleRegistry, LoadsALibraryByNameAndRegistersItOnce)
{
    // The load message carries the internal flag besides the debug level, so the capture has to
    // ask for both.
    kyMessageCapture capture(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL);
    kyModule* module = kyModule::getModule("kyTestModuleGood");
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(kyTestSupport::text(module->getModuleName()), "kyTestModuleGood");
    EXPECT_EQ(kyTestSupport::text(module->getClassName()), "kyTestGoodModule");
    // Both references belong to the registry: a module that is also held by a test drops to one
    // when it is unloaded.
    EXPECT_EQ(module->getRef(), 2u);
    EXPECT_EQ(module->getType(), kyModule::getClassType());
    EXPECT_EQ(module->getBaseClassReference(), static_cast<kyReference*>(module));
    EXPECT_TRUE(kyModule::isModuleLoaded("kyTestModuleGood"));
    EXPECT_TRUE(kyModule::isClassLoaded("kyTestGoodModule"));
    EXPECT_EQ(kyModule::getClass("kyTestGoodModule"), module);
    EXPECT_EQ(module->invokeMethod("loads", kyDynamicTypeVoidValue(), kyDynamicTypeVoidValue(),
                                   kyDynamicTypeVoidValue(), kyDynamicTypeVoidValue(), kyDynamicTypeVoidValue(),
                                   kyDynamicTypeVoidValue(), kyDynamicTypeVoidValue(), kyDynamicTypeVoidValue(),
                                   kyDynamicTypeVoidValue(), kyDynamicTypeVoidValue()),
              moduleTestConstant(1));
    ASSERT_EQ(capture.size(), 1u);
    EXPECT_EQ(capture.lines()[0].level, KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL);
    EXPECT_EQ(capture.lines()[0].text, "Loaded module 'kyTestModuleGood' with module class 'kyTestGoodModule'");

    // The library's instance pointer was taken over.
    ASSERT_NE(module->getLibReference(), nullptr);
    // The library exports a reference pointer named after its class, and loading moves the
    // instance out of it. That is why it is empty here and why the same library can't supply a
    // second instance.
    auto* instance = static_cast<kyRefPointer<kyModule>*>(
        ::dlsym(module->getLibReference()->getHandle(), "kymoduleinstance_kyTestGoodModule"));
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->get(), nullptr);

    // Found again by name, by dir/name and by file name: no second load, no message.
    capture.clear();
    const std::string dir = kyTestSupport::moduleDir();
    EXPECT_EQ(kyModule::getModule((dir + "/kyTestModuleGood").c_str()), module);
    EXPECT_EQ(kyModule::getModule((dir + "/kyTestModuleGood.so").c_str()), module);
    EXPECT_EQ(kyModule::getModule("kyTestModuleGood"), module);
    EXPECT_EQ(capture.size(), 0u);
    // getModule reduces a name to its bare form before searching, but isModuleLoaded compares it
    // as given, so the name with ".so" is not found here.
    EXPECT_FALSE(kyModule::isModuleLoaded("kyTestModuleGood.so"));
    // Looking a module up returns a plain pointer and adds no reference.
    EXPECT_EQ(module->getRef(), 2u);
    kyArray<kyString> names = kyModule::getLoadedModuleNames();
    ASSERT_EQ(names.getSize(), 1u);
    EXPECT_EQ(kyTestSupport::text(names[0]), "kyTestModuleGood");
}

TEST_F(kyModuleRegistry, LoadsByDirAndNameUnderTheNormalisedName)
{
    kyTestSupport::ModuleEnvironment::setSearchPath("");
    // With the search path empty the bare name leads nowhere, which shows that the next call
    // succeeds through the folder in its name.
    EXPECT_EQ(kyModule::getModule("kyTestModuleGood", true), nullptr);
    kyModule* module = kyModule::getModule((kyTestSupport::moduleDir() + "/kyTestModuleGood").c_str());
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(kyTestSupport::text(module->getModuleName()), "kyTestModuleGood");
    // The search path is still empty, so the answer comes from the module registered under its
    // bare name.
    EXPECT_TRUE(kyModule::existModule("kyTestModuleGood"));
    EXPECT_FALSE(kyModule::existModule("kyTestModuleMissing"));
}

TEST_F(kyModuleRegistry, LoadsByDirAndNameFromFoldersWithDotsAndSpaces)
{
    kyTempDirectory temp;
    // Names are cut at their first dot, so the folder has to be split off before that. Cutting the
    // whole path would leave it ending in "my".
    const std::string dir = temp / "my.app dir/.cache";
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(kyTestSupport::moduleDir() + "/libkyTestModuleGood.so", dir + "/libkyTestModuleGood.so");
    kyTestSupport::ModuleEnvironment::setSearchPath("");
    kyModule* module = kyModule::getModule((dir + "/kyTestModuleGood").c_str());
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(kyTestSupport::text(module->getModuleName()), "kyTestModuleGood");
    // The same library also exists in the build folder, so the mapped path is compared to prove
    // that the copy was loaded.
    EXPECT_EQ(kyTestSupport::mappedLibrary("libkyTestModuleGood.so"), dir + "/libkyTestModuleGood.so");
}

TEST_F(kyModuleRegistry, UnloadedModuleKeepsItsLibraryMappedUntilTheDelayedRelease)
{
    kyModule* module = kyModule::getModule("kyTestModuleGood");
    ASSERT_NE(module, nullptr);
    // Read before the unload, because the module may be gone afterwards. From then on the pointer
    // is only compared.
    kyLibReference* library = module->getLibReference();
    module->unLoad();
    EXPECT_FALSE(kyModule::isModuleLoaded("kyTestModuleGood"));
    EXPECT_FALSE(kyModule::isClassLoaded("kyTestGoodModule"));
    EXPECT_EQ(kyLibReference::getDelayedLibReference(), library);
    EXPECT_TRUE(kyTestSupport::isMapped(kGoodLibrary));

    // Finding a registered module leaves the parked library alone.
    registerModule("inproc", "InProc");
    EXPECT_NE(kyModule::getModule("inproc"), nullptr);
    EXPECT_TRUE(kyTestSupport::isMapped(kGoodLibrary));

    // Only this call lets go of the parked library, and the mapping disappears with it.
    kyLibReference::cleanUpDelayedLibReference();
    EXPECT_FALSE(kyTestSupport::isMapped(kGoodLibrary));

    // Loading it again works and gives a fresh instance.
    kyModule* again = kyModule::getModule("kyTestModuleGood");
    // The library's data starts afresh once it was unmapped, so there is an instance to take over
    // again. Had it stayed mapped, its instance pointer would still be empty.
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->getRef(), 2u);
}

TEST_F(kyModuleRegistry, NextLoadReleasesTheParkedLibrary)
{
    kyModule::getModule("kyTestModuleGood")->unLoad();
    ASSERT_TRUE(kyTestSupport::isMapped(kGoodLibrary));
    // Loading a different library lets go of the parked one, so an unloaded library doesn't stay
    // mapped past the next load.
    EXPECT_EQ(kyModule::getModule("kyTestModulePacked")->getRef(), 2u);
    EXPECT_FALSE(kyTestSupport::isMapped(kGoodLibrary));
}

struct ModuleFailureRow : kyTestSupport::NamedRow
{
    const char* module;
    const char* warning; ///< the whole text, or its start when it ends in "("
    const char* library; ///< must not stay mapped
};

// Three stages at which a load can fail: no library, a library without a class name, and a class
// name without an instance. In the last two the library was already open and has to be closed
// again.
const ModuleFailureRow kModuleFailureCases[] = {
    {{"Missing"}, "kyTestModuleMissing", "Couldn't load module kyTestModuleMissing (", "libkyTestModuleMissing.so"},
    {{"NoClassName"}, "kyTestModuleNoName", "Module 'kyTestModuleNoName' is not a TolvaneSDK kyModule",
     "libkyTestModuleNoName.so"},
    {{"NoInstance"},
     "kyTestModuleNoInstance",
     "Module 'kyTestModuleNoInstance' has no Module class 'kyTestNoInstanceModule'",
     "libkyTestModuleNoInstance.so"},
};

class kyModuleFailures : public kyModuleRegistry, public ::testing::WithParamInterface<ModuleFailureRow>
{
};

TEST_P(kyModuleFailures, WarnsWordForWordAndUnloads)
{
    const ModuleFailureRow& row = GetParam();
    {
        // This capture has a block of its own, so it has ended before the second one starts.
        kyMessageCapture capture(KY_MESSAGE_DEBUG);
        EXPECT_EQ(kyModule::getModule(row.module), nullptr);
        const std::vector<kyMessageCapture::Line> lines = capture.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, KY_MESSAGE_WARNING);
        const std::string wanted(row.warning);
        // The system's own error text stands between the brackets and may differ between systems,
        // so only the text around it is compared.
        if (wanted.back() == '(') {
            EXPECT_EQ(lines[0].text.substr(0, wanted.size()), wanted);
            // The wanted text ends with the opening bracket. Being more than one character longer
            // means that something stands before the closing bracket.
            EXPECT_GT(lines[0].text.size(), wanted.size() + 1);
            EXPECT_EQ(lines[0].text.back(), ')');
        } else {
            EXPECT_EQ(lines[0].text, wanted);
        }
        EXPECT_FALSE(kyTestSupport::isMapped(row.library));
        EXPECT_FALSE(kyModule::isModuleLoaded(row.module));
    }
    kyMessageCapture quiet(KY_MESSAGE_DEBUG);
    // The second argument true asks for silence: the load fails as before, but without a message.
    EXPECT_EQ(kyModule::getModule(row.module, true), nullptr);
    EXPECT_EQ(quiet.size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(kyModule, kyModuleFailures, ::testing::ValuesIn(kModuleFailureCases),
                         kyTestSupport::RowName());

TEST_F(kyModuleRegistry, SameLibraryUnderASecondNameHasNoInstanceLeft)
{
    ASSERT_NE(kyModule::getModule("kyTestModuleGood"), nullptr);
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    // The second name opens the library that is already mapped. Its class name is found, but the
    // first load has emptied its instance pointer.
    EXPECT_EQ(kyModule::getModule("kyTestModuleAlias"), nullptr);
    ASSERT_EQ(capture.size(), 1u);
    EXPECT_EQ(capture.lines()[0].text, "Module 'kyTestModuleAlias' has no instanced Module class 'kyTestGoodModule'");
    // The first load is untouched.
    EXPECT_TRUE(kyTestSupport::isMapped(kGoodLibrary));
    // The system counts how often a library is opened, so closing it for the failed name leaves
    // the first module's mapping and references as they were.
    EXPECT_EQ(kyModule::getModule("kyTestModuleGood")->getRef(), 2u);
}

TEST_F(kyModuleRegistry, PrefixGoesBeforeEveryLibraryName)
{
    kyModule::setPrefix("kyTestModule");
    // The file looked for is built from "kyTestModule" and "Good", while the module is registered
    // under the short name "Good".
    kyModule* module = kyModule::getModule("Good");
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(kyTestSupport::text(module->getModuleName()), "Good");
    EXPECT_EQ(kyTestSupport::text(module->getClassName()), "kyTestGoodModule");
}

TEST_F(kyModuleRegistry, InProcessInstanceGetsItsLoadEventOnce)
{
    // The folder part ends at the last slash or backslash, which leaves "Demo.x.y", and the first
    // dot ends the name, which leaves "Demo".
    InProcessModule* module = registerModule("a/b\\Demo.x.y", "DemoClass", false);
    EXPECT_EQ(module->loads, 0);
    EXPECT_EQ(kyTestSupport::text(module->getModuleName()), "Demo");
    EXPECT_EQ(module->getRef(), 2u);
    EXPECT_FALSE(kyModule::isModuleLoaded("Demo.dll"));
    // Here the name is reduced to "Demo" and found. This first lookup also delivers the load event
    // that registration held back.
    EXPECT_EQ(kyModule::getModule("Demo.dll"), module);
    EXPECT_EQ(module->loads, 1);
    EXPECT_EQ(kyModule::getModule("Demo"), module);
    EXPECT_EQ(module->loads, 1);
    EXPECT_EQ(module->getLibReference(), nullptr);

    // Registering again under the registered name changes nothing.
    InProcessModule* other = new InProcessModule;
    // The registration below is refused, so the registry doesn't keep this object; the reference
    // owns it and frees it at the end.
    kyRefPointer<kyModule> holdOther(other);
    kyModule::registerModuleInstance(other, "Demo", "OtherClass");
    EXPECT_FALSE(kyModule::isClassLoaded("OtherClass"));
    EXPECT_EQ(other->loads, 0);

    // Unloaded and registered again: no second load event.
    kyRefPointer<kyModule> hold(module);
    module->unLoad();
    EXPECT_EQ(module->unloads, 1);
    // The unload dropped the registry's two references, and only the test's own is left.
    EXPECT_EQ(module->getRef(), 1u);
    kyModule::registerModuleInstance(module, "Demo", "DemoClass");
    EXPECT_EQ(module->loads, 1);
}

struct ModuleListRow : kyTestSupport::NamedRow
{
    const char* list;
    unsigned int count;
    // Whether the summary warning is expected. A row can warn although every named module was
    // found, because an empty item counts as a failure.
    bool warns;
};

// A semicolon anywhere makes commas part of the names, so "a; b ,c" names "a" and "b ,c".
// Splitting ends at the first empty item: "a;;b" counts only a, and ";a;b" counts nothing.
const ModuleListRow kModuleListCases[] = {
    {{"Commas"}, "a,b,c", 3, false},
    {{"SemicolonsWin"}, "a; b ,c", 2, false},
    {{"TrailingSeparator"}, "a;b;", 2, true},
    {{"LeadingSeparatorEndsSplitting"}, ";a;b", 0, true},
    {{"DoubledSeparatorEndsSplitting"}, "a;;b", 1, true},
    {{"SpacesAround"}, "  a  ,  c ", 2, false},
    {{"UnsetKeyOfTheModuleList"}, "TOLVANE_MODULES", 0, false},
};

class kyModuleLists : public kyModuleRegistry, public ::testing::WithParamInterface<ModuleListRow>
{
};

TEST_P(kyModuleLists, SplitsAndCounts)
{
    const ModuleListRow& row = GetParam();
    registerModule("a", "A");
    // The odd name is what the second item of "a; b ,c" becomes after trimming, so that row finds
    // two modules.
    registerModule("b ,c", "BC");
    registerModule("b", "B");
    registerModule("c", "C");
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    EXPECT_EQ(kyModule::loadModules(row.list), row.count);
    const std::vector<std::string> summary =
        capture.linesWith(std::string("Some modules failed to load in ") + row.list);
    EXPECT_EQ(summary.size(), row.warns ? 1u : 0u);
    if (!row.warns) {
        EXPECT_EQ(capture.size(), 0u);
    }
    capture.clear();
    // The modules are registered already and still count, so the silent run gives the same number.
    EXPECT_EQ(kyModule::loadModules(row.list, true), row.count);
    EXPECT_EQ(capture.size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(kyModule, kyModuleLists, ::testing::ValuesIn(kModuleListCases), kyTestSupport::RowName());

TEST_F(kyModuleRegistry, LoadModulesReadsTheListFromAKey)
{
    registerModule("a", "A");
    // The text passed to loadModules is first taken as the name of a key, and the key's value is
    // then the list. One entry is in process and one comes from a library, which makes two.
    kySetEnvironmentVariable("KYTEST_MODULE_LIST", "a;kyTestModuleGood");
    EXPECT_EQ(kyModule::loadModules("KYTEST_MODULE_LIST"), 2u);
    EXPECT_TRUE(kyModule::isModuleLoaded("kyTestModuleGood"));
    kySetEnvironmentVariable("KYTEST_MODULE_LIST", "");
}

TEST_F(kyModuleRegistry, UnloadAllFromAnUnloadEventReturnsAtOnce)
{
    kyModule* library = kyModule::getModule("kyTestModuleGood");
    ASSERT_NE(library, nullptr);
    // Makes the library's module call for the unloading of all modules from within its own unload
    // event. That inner call must return at once and leave the work to the outer one.
    library->invokeMethod("unloadAllOnEvent", kyDynamicTypeVoidValue(), kyDynamicTypeVoidValue(),
                          kyDynamicTypeVoidValue(), kyDynamicTypeVoidValue(), kyDynamicTypeVoidValue(),
                          kyDynamicTypeVoidValue(), kyDynamicTypeVoidValue(), kyDynamicTypeVoidValue(),
                          kyDynamicTypeVoidValue(), kyDynamicTypeVoidValue());
    InProcessModule* first = registerModule("first", "First");
    InProcessModule* second = registerModule("second", "Second");
    // Held so that the counters can be read after the registry has let the modules go.
    kyRefPointer<kyModule> holdFirst(first);
    kyRefPointer<kyModule> holdSecond(second);

    kyModule::unLoadModules();

    // A second pass through the list by the inner call would show here as a count of two.
    EXPECT_EQ(first->unloads, 1);
    EXPECT_EQ(second->unloads, 1);
    EXPECT_EQ(kyModule::getLoadedModuleNames().getSize(), 0u);
    EXPECT_FALSE(kyModule::isClassLoaded("First"));
    EXPECT_EQ(first->getRef(), 1u);
    // The unload event ran in the library's code, so the library is only parked when unLoadModules
    // returns and goes with the clean-up below.
    EXPECT_TRUE(kyTestSupport::isMapped(kGoodLibrary));
    kyLibReference::cleanUpDelayedLibReference();
    EXPECT_FALSE(kyTestSupport::isMapped(kGoodLibrary));
}

// --- Invocation ---------------------------------------------------------------

class kyModuleInvocation : public kyModuleRegistry
{
protected:
    void SetUp() override
    {
        demo = registerModule("demo", "Demo");
        // The colon in the name checks that "Demo:a:b" is split at its first colon only, into the
        // class Demo and the method "a:b".
        demo->add("a:b", [](const kyDynamicType&, const kyDynamicType&) { return kyDynamicType("ab"); });
        demo->add("sum", [](const kyDynamicType& a, const kyDynamicType& b) {
            return kyDynamicType(a.getNumber() + b.getNumber());
        });
        demo->add("who", [](const kyDynamicType&, const kyDynamicType&) { return kyDynamicType("demo"); });
        other = registerModule("other", "Other");
        // Both modules know "who" and answer differently, which lets a test see which of them was
        // called and whether a star call reached both.
        other->add("who", [](const kyDynamicType&, const kyDynamicType&) { return kyDynamicType("other"); });
    }

    // Plain pointers into the registry's modules: after an unload they must not be used again.
    InProcessModule* demo = nullptr;
    InProcessModule* other = nullptr;
};

struct ClassMethodSyntaxRow : kyTestSupport::NamedRow
{
    const char* text;
};

const ClassMethodSyntaxRow kClassMethodSyntaxCases[] = {
    {{"NoColon"}, "Demo"},
    {{"NoClass"}, ":m"},
    {{"NoMethod"}, "Demo:"},
    {{"Empty"}, ""},
};

class kyModuleClassMethodSyntax : public kyModuleInvocation,
                                  public ::testing::WithParamInterface<ClassMethodSyntaxRow>
{
};

TEST_P(kyModuleClassMethodSyntax, IsAnError)
{
    const kyDynamicType result = kyModule::invokeClassMethod(GetParam().text);
    EXPECT_EQ(moduleErrorText(result), std::string("Class method syntax error in ") + GetParam().text + "!");
    // The text is checked before any module is called.
    EXPECT_TRUE(demo->calls.empty());
}

INSTANTIATE_TEST_SUITE_P(kyModule, kyModuleClassMethodSyntax, ::testing::ValuesIn(kClassMethodSyntaxCases),
                         kyTestSupport::RowName());

TEST_F(kyModuleInvocation, ByClassName)
{
    EXPECT_EQ(kyModule::invokeClassMethod("Demo:a:b"), kyDynamicType("ab"));
    EXPECT_EQ(kyModule::invokeClassMethod("Demo:sum", 2.0, 3.0), kyDynamicType(5.0));
    EXPECT_EQ(kyModule::invokeClassMethodSpec("Demo", "sum", 1.0, 1.0), kyDynamicType(2.0));
    EXPECT_EQ(moduleErrorText(kyModule::invokeClassMethodSpec("Nobody", "sum")), "Class (Nobody) not found !");
    EXPECT_EQ(moduleErrorText(kyModule::invokeClassMethodSpec("Demo", "unknown")), "Not implemented");
    // The text "4, 5" is split into two numeric arguments, and 4 + 5 gives 9.
    EXPECT_EQ(kyModule::invokeClassStringParamsMethod("Demo", "sum", "4, 5"), kyDynamicType(9.0));
    // In this form the star is an ordinary class name and not a call to all modules.
    EXPECT_EQ(moduleErrorText(kyModule::invokeClassStringParamsMethod("*", "who", "")), "Class (*) not found !");
    EXPECT_EQ(moduleErrorText(kyModule::invokeClassStringParamsMethod("Nobody", "sum", "1")),
              "Class (Nobody) not found !");
}

TEST_F(kyModuleInvocation, StarCallsEveryModuleThatKnowsTheMethod)
{
    const kyDynamicType all = kyModule::invokeClassMethodSpec("*", "who");
    ASSERT_TRUE(all.is(kyDynTagArray));
    kyArray<kyDynamicType> items = kyDynamicTypeArray(all).getArray();
    ASSERT_EQ(items.getSize(), 2u);
    std::vector<std::string> answers{kyTestSupport::text(items[0].getString()),
                                     kyTestSupport::text(items[1].getString())};
    // The order in which the modules answer is not part of what is tested.
    std::sort(answers.begin(), answers.end());
    EXPECT_EQ(answers, (std::vector<std::string>{"demo", "other"}));

    // When no module knows the method the result is an empty array and not an error, so callers
    // have to look at its size.
    const kyDynamicType none = kyModule::invokeClassMethodSpec("*", "nobodyKnowsThis");
    ASSERT_TRUE(none.is(kyDynTagArray));
    EXPECT_EQ(kyDynamicTypeArray(none).getArray().getSize(), 0u);
}

TEST_F(kyModuleInvocation, ByModuleNameLoadsWhenNeeded)
{
    EXPECT_EQ(kyModule::invokeModuleMethod("demo", "sum", 1.0, 2.0), kyDynamicType(3.0));
    EXPECT_EQ(kyModule::invokeModuleStringParamsMethod("demo", "sum", "1, 2"), kyDynamicType(3.0));
    // Makes sure that the call below is what loads the library.
    EXPECT_FALSE(kyModule::isModuleLoaded("kyTestModuleGood"));
    EXPECT_EQ(kyModule::invokeModuleMethod("kyTestModuleGood", "add", 1.0, 2.0), kyDynamicType(3.0));
    EXPECT_TRUE(kyModule::isModuleLoaded("kyTestModuleGood"));
    // The argument types are checked before the method runs, and arguments are counted from 0.
    EXPECT_EQ(moduleErrorText(kyModule::invokeModuleMethod("kyTestModuleGood", "add", "x", 2.0)),
              "Argument type mismatch : Expected type 'num' but got type 'str' for argument 0");
    EXPECT_EQ(kyModule::invokeModuleStringParamsMethod("kyTestModuleGood", "add", "5, 6"), kyDynamicType(11.0));

    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    EXPECT_EQ(moduleErrorText(kyModule::invokeModuleMethod("kyTestModuleMissing", "x")),
              "Module (kyTestModuleMissing) not found !");
    EXPECT_EQ(moduleErrorText(kyModule::invokeModuleStringParamsMethod("kyTestModuleMissing", "x", "")),
              "Module (kyTestModuleMissing) not found !");
    // One message for each of the two calls: a failed load is tried again every time.
    EXPECT_EQ(capture.linesWith("Couldn't load module kyTestModuleMissing").size(), 2u);
}

TEST_F(kyModuleInvocation, ByModuleNameFollowsUnloadAndRegistration)
{
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    // The repeated and alternating names go through both a repeated hit on the same module and a
    // change to another, and the form with folders must lead to the same module.
    for (const char* name : {"demo", "demo", "a/b\\demo.x", "demo"})
        EXPECT_EQ(kyModule::invokeModuleMethod(name, "who"), kyDynamicType("demo")) << name;
    EXPECT_EQ(kyModule::invokeModuleMethod("other", "who"), kyDynamicType("other"));
    EXPECT_EQ(kyModule::invokeModuleMethod("demo", "who"), kyDynamicType("demo"));

    demo->unLoad();
    // The unload must also drop the module remembered from the last call by name, or this call
    // would reach a module that is gone.
    EXPECT_EQ(moduleErrorText(kyModule::invokeModuleMethod("demo", "who")), "Module (demo) not found !");
    InProcessModule* second = registerModule("demo", "Second");
    second->add("who", [](const kyDynamicType&, const kyDynamicType&) { return kyDynamicType("second"); });
    EXPECT_EQ(kyModule::invokeModuleMethod("demo", "who"), kyDynamicType("second"));
    EXPECT_EQ(second->loads, 1);

    kyModule::unLoadModules();
    EXPECT_EQ(moduleErrorText(kyModule::invokeModuleMethod("demo", "who")), "Module (demo) not found !");
    EXPECT_EQ(moduleErrorText(kyModule::invokeModuleMethod("other", "who")), "Module (other) not found !");
}

TEST_F(kyModuleInvocation, ByModuleNameKeepsTheModuleWhileItIsUnloadedElsewhere)
{
    // One thread calls the module by name while this one unloads it and
    // registers a fresh one under the same name: every call reaches a live
    // module or finds none.
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    std::atomic<bool> done{false};
    std::atomic<int> answered{0};
    std::atomic<int> wrong{0};
    std::thread caller([&] {
        while (!done.load()) {
            const kyDynamicType result = kyModule::invokeModuleMethod("demo", "sum", 1.0, 2.0);
            if (result == kyDynamicType(3.0))
                ++answered;
            else if (moduleErrorText(result) != "Module (demo) not found !")
                ++wrong;
        }
    });
    for (int round = 0; round < 200; ++round) {
        // The lookup can't fail here, because this thread is the only one that unloads and it has
        // registered a module at the end of each round.
        kyModule::getModule("demo")->unLoad();
        // Complete before it is registered: the caller may reach it at once.
        InProcessModule* fresh = new InProcessModule;
        fresh->add("sum", [](const kyDynamicType& a, const kyDynamicType& b) {
            return kyDynamicType(a.getNumber() + b.getNumber());
        });
        kyModule::registerModuleInstance(fresh, "demo", "Demo");
    }
    done = true;
    // The other thread uses local variables of this test, so it has to end before they are read
    // for the result and before they go out of scope.
    caller.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(kyModule::invokeModuleMethod("demo", "sum", 1.0, 2.0), kyDynamicType(3.0));
}

/// A module that counts its live instances and, in "check", whether a call
/// reached it after its unload had returned to the thread that unloaded it:
/// the caller passes the last generation whose unload had returned before
/// the call began, and the method compares it with its own.
class GenerationModule : public kyModule
{
public:
    // The two counters are references to variables of the test, which must therefore outlive every
    // instance.
    GenerationModule(int generation, std::atomic<int>& live, std::atomic<int>& late)
        : m_generation(generation), m_live(live), m_late(late)
    {
        ++m_live;
    }
    ~GenerationModule() override { --m_live; }
    unsigned long long getMethodIID(const kyString& name) override
    {
        return name == kyString("check") ? 1 : KY_NO_METHOD_IID;
    }
    kyDynamicType invokeMethod(unsigned long long id, const kyDynamicType& a0, const kyDynamicType&,
                               const kyDynamicType&, const kyDynamicType&, const kyDynamicType&, const kyDynamicType&,
                               const kyDynamicType&, const kyDynamicType&, const kyDynamicType&,
                               const kyDynamicType&) override
    {
        if (id != 1)
            return kyDynamicTypeError("Not implemented");
        // For generation 3 the argument 3 means that its unload had returned before the call
        // began, so the call came too late. With the argument 2 the same call is in order.
        if (m_generation <= static_cast<int>(a0.getNumber()))
            ++m_late;
        // Stay a moment in the module now and then, so that unloads meet calls
        // in progress; the member read afterwards fails under the address
        // checker when the module went meanwhile.
        if (++m_calls % 4 == 0)
            std::this_thread::yield();
        return kyDynamicType(static_cast<double>(m_generation));
    }
    using kyModule::invokeMethod;
    // Read by the unloading thread while calls are running, hence the atomic counter. Call it only
    // before the module is unloaded.
    int calls() const { return m_calls.load(); }

private:
    const int m_generation;
    std::atomic<int> m_calls{0};
    std::atomic<int>& m_live;
    std::atomic<int>& m_late;
};

TEST_F(kyModuleInvocation, ByModuleNameRacesUnloadAndRegistrationFromManyThreads)
{
    // Four threads call a module by name, through the module found last,
    // while this one unloads it and registers the next generation: no call
    // begun after an unload returned reaches the unloaded module, every
    // call reaches a live module or finds none, and every module is
    // destroyed once nothing calls it.
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    std::atomic<int> live{0};
    std::atomic<int> late{0};
    std::atomic<int> unloaded{0};
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    GenerationModule* current = new GenerationModule(1, live, late);
    kyModule::registerModuleInstance(current, "racer", "Racer");
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i)
        callers.emplace_back([&] {
            while (!done.load()) {
                // Read before the call starts. Reading it later could blame a call that began in
                // time.
                const int before = unloaded.load();
                const kyDynamicType result =
                    kyModule::invokeModuleMethod("racer", "check", static_cast<double>(before));
                // Not finding the module is fine, as a call may fall between unload and
                // registration. Otherwise the answer must be newer than the last unload seen:
                // after 3 only generation 4 or later will do.
                if (result.is(kyDynTagError) ? moduleErrorText(result) != "Module (racer) not found !"
                                             : result.getNumber() <= before)
                    ++wrong;
            }
        });
    const int rounds = 200;
    for (int generation = 1; generation <= rounds; ++generation) {
        // Let the callers reach this generation a few times before it goes
        // (bounded: the test holds without it).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (current->calls() < 16 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        current->unLoad();
        // Stored only after unLoad returned. Storing it earlier would count calls still allowed to
        // reach the old module as late.
        unloaded.store(generation);
        current = new GenerationModule(generation + 1, live, late);
        kyModule::registerModuleInstance(current, "racer", "Racer");
        // The thread that registered the module must reach it at once: in round 1 it passes 1 and
        // gets 2 back.
        EXPECT_EQ(kyModule::invokeModuleMethod("racer", "check", static_cast<double>(generation)),
                  kyDynamicType(static_cast<double>(generation + 1)));
    }
    done = true;
    for (std::thread& caller : callers)
        caller.join();
    EXPECT_EQ(late.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
    // 201 modules were made and 200 unloaded, which leaves one. The threads are joined first
    // because a call in progress keeps its module alive.
    EXPECT_EQ(live.load(), 1);
    kyModule::unLoadModules();
    EXPECT_EQ(live.load(), 0);
}

/// An in-process module that says when it is destroyed.
class DestroyedFlagModule : public InProcessModule
{
public:
    // The flag is the test's own variable and has to outlive the module, since the destructor
    // writes to it.
    explicit DestroyedFlagModule(bool& destroyed) : m_destroyed(destroyed) {}
    ~DestroyedFlagModule() override { m_destroyed = true; }

private:
    bool& m_destroyed;
};

TEST_F(kyModuleInvocation, ByModuleNameCallThatUnloadsItsOwnModule)
{
    // The module is called through the module found last; its method calls
    // modules by name (itself among them), registers another module and
    // unloads its own: the module lives until the call ends and goes when
    // it ends.
    std::atomic<int> live{0};
    std::atomic<int> late{0};
    bool destroyed = false;
    bool aliveToTheEnd = false;
    DestroyedFlagModule* self = new DestroyedFlagModule(destroyed);
    self->add("who", [](const kyDynamicType&, const kyDynamicType&) { return kyDynamicType("self"); });
    self->add("drop", [&](const kyDynamicType&, const kyDynamicType&) {
        // This call makes "other" the module found last, so the module now running is no longer
        // the remembered one.
        const kyDynamicType inner = kyModule::invokeModuleMethod("other", "who");
        EXPECT_EQ(kyModule::invokeModuleMethod("self", "who"), kyDynamicType("self"));
        kyModule::registerModuleInstance(new GenerationModule(7, live, late), "gen", "Gen");
        kyModule::getModule("self")->unLoad();
        EXPECT_FALSE(kyModule::isModuleLoaded("self"));
        // Reading self after its unload is allowed only because the running call keeps the module
        // alive. The count of two comes from the call before "drop" and the one inside it.
        aliveToTheEnd = !destroyed && self->unloads == 1 && self->calls["who"] == 2;
        return inner;
    });
    kyModule::registerModuleInstance(self, "self", "Self");
    EXPECT_EQ(kyModule::invokeModuleMethod("self", "who"), kyDynamicType("self"));
    EXPECT_EQ(kyModule::invokeModuleMethod("self", "drop"), kyDynamicType("other"));
    EXPECT_TRUE(aliveToTheEnd);
    // The last reference went with the end of the call, so the module is destroyed by the time
    // invokeModuleMethod has returned.
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(kyModule::invokeModuleMethod("gen", "check", 0.0), kyDynamicType(7.0));
    kyModule::getModule("gen")->unLoad();
    EXPECT_EQ(live.load(), 0);
    EXPECT_EQ(late.load(), 0);
}

// --- Self-tests -----------------------------------------------------------------

/// The lines a capture holds under the sender "AUTOTEST" at or above level.
std::vector<std::string> moduleAutoTestLines(const kyMessageCapture& capture, kyMessageLevel level)
{
    // Levels are compared as numbers: asking for notices leaves out the detailed listing, and
    // asking for debug messages brings it in.
    std::vector<std::string> lines;
    for (const kyMessageCapture::Line& line : capture.lines())
        if (line.sender == "AUTOTEST" && line.level >= level)
            lines.push_back(line.text);
    return lines;
}

TEST_F(kyModuleRegistry, AutoTestStopsAtTheFirstExitAndFails)
{
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    EXPECT_EQ(kyModule::invokeModuleAutoTest("kyTestModuleGood"), kyDynamicTypeTestFAIL());
    // "testB" ends the run with its exit result, so no line for a later method follows.
    EXPECT_EQ(moduleAutoTestLines(capture, KY_MESSAGE_NOTICE),
              (std::vector<std::string>{"------------------ AUTOTEST of kyTestModuleGood -------------------",
                                        "  Method 'testA' TESTED OK !", "  Method 'testB' FAILED with EXIT !"}));
    const std::vector<std::string> all = moduleAutoTestLines(capture, KY_MESSAGE_DEBUG);
    // Ends the test before the fixed positions below are read from a list that is too short.
    ASSERT_GE(all.size(), 8u);
    EXPECT_EQ(all[1], "  Module has 10 registered methods");
    EXPECT_EQ(all[2], "  -----------------------------------------------------------");
    EXPECT_EQ(all[3], "  Method Name    : Test");
    EXPECT_EQ(all[4], "  Method ID      : 4");
    EXPECT_EQ(all[5], "  Method RAW     : 0x0");
    // Empty argument checks leave only the commas between them.
    EXPECT_EQ(all[6], "  Method Arg Chk : ,,,,,,,,,");
    // "Test" and "mytest" are listed, not called; testC never runs.
    EXPECT_EQ(kyModule::invokeModuleMethod("kyTestModuleGood", "callsC"), kyDynamicType(0.0));
    EXPECT_EQ(moduleErrorText(kyModule::invokeModuleAutoTest(kyString("kyTestModuleMissing"))),
              "Module (kyTestModuleMissing) not found !");
}

TEST_F(kyModuleRegistry, AutoTestReportsEveryFailureAndGoesOn)
{
    InProcessModule* module = registerModule("checks", "Checks");
    // The five methods fail in four different ways and then succeed. The last one shows that
    // neither an error value nor an exception ends the run.
    module->add("testError", [](const kyDynamicType&, const kyDynamicType&) { return kyDynamicTypeError("bad"); });
    module->add("testOdd", [](const kyDynamicType&, const kyDynamicType&) { return kyDynamicType(1.0); });
    // The return type has to be written out: the body only throws, so the compiler would take it
    // as void and the lambda would not fit Method.
    module->add("testThrowKy", [](const kyDynamicType&, const kyDynamicType&) -> kyDynamicType {
        throw kyWarningError("broken");
    });
    module->add("testThrowOther", [](const kyDynamicType&, const kyDynamicType&) -> kyDynamicType { throw 3; });
    module->add("testLast", [](const kyDynamicType&, const kyDynamicType&) { return kyDynamicTypeTestOK(); });

    kyMessageCapture capture(KY_MESSAGE_NOTICE);
    // The cast selects the overload that takes a module instead of a name.
    EXPECT_EQ(kyModule::invokeModuleAutoTest(static_cast<kyModule*>(module)), kyDynamicTypeTestFAIL());
    EXPECT_EQ(moduleAutoTestLines(capture, KY_MESSAGE_NOTICE),
              (std::vector<std::string>{"------------------ AUTOTEST of checks -------------------",
                                        "  Method 'testError' FAILED - bad",
                                        "  Method 'testOdd' FAILED - UNDEFINED RESULT",
                                        "  KY EXCEPTION in Method 'testThrowKy' - broken",
                                        "  FATAL EXCEPTION in Method 'testThrowOther'",
                                        "  Method 'testLast' TESTED OK !"}));
    EXPECT_EQ(module->calls["testLast"], 1);
    // Progress is reported ahead of each method as its index times 100 over the number of methods,
    // so five methods give 0, 20, 40, 60 and 80, and 100 is not reported.
    EXPECT_EQ(m_progress.reports,
              (std::vector<std::string>{"0 AUTOTEST of Module checks", "20 AUTOTEST of Module checks",
                                        "40 AUTOTEST of Module checks", "60 AUTOTEST of Module checks",
                                        "80 AUTOTEST of Module checks"}));
}

TEST_F(kyModuleRegistry, AutoTestOverAllModules)
{
    kyMessageCapture capture(KY_MESSAGE_WARNING);
    // With no module registered there is nothing to fail, and the result is OK.
    EXPECT_EQ(kyModule::invokeAutoTest(), kyDynamicTypeTestOK());

    InProcessModule* good = registerModule("good", "Good");
    good->add("testFine", [](const kyDynamicType&, const kyDynamicType&) { return kyDynamicTypeTestOK(); });
    EXPECT_EQ(kyModule::invokeAutoTest(), kyDynamicTypeTestOK());

    InProcessModule* bad = registerModule("bad", "Bad");
    bad->add("testBroken", [](const kyDynamicType&, const kyDynamicType&) { return kyDynamicTypeTestFAIL(); });
    InProcessModule* late = registerModule("late", "Late");
    late->add("testFine", [](const kyDynamicType&, const kyDynamicType&) { return kyDynamicTypeTestOK(); });
    EXPECT_EQ(kyModule::invokeAutoTest(), kyDynamicTypeTestFAIL());
    // Called in the second and third runs. That "late" was called as well shows that one failing
    // module doesn't keep the others from being tested.
    EXPECT_EQ(good->calls["testFine"], 2);
    EXPECT_EQ(bad->calls["testBroken"], 1);
    EXPECT_EQ(late->calls["testFine"], 1);
}

// --- Starting processes -------------------------------------------------------------

TEST(kyModuleExec, WaitReportsTheExitCode)
{
    // Starts with a value that no command here returns, so the check below shows that exec has
    // written the code.
    unsigned int code = 99;
    EXPECT_TRUE(kyModule::exec("sh -c \"exit 3\"", true, true, &code));
    EXPECT_EQ(code, 3u);
    EXPECT_TRUE(kyModule::exec("sh -c \"kill -9 $$\"", true, true, &code));
    // The shell kills itself with signal 9, and a death by signal is reported as 128 plus its
    // number, here 137.
    EXPECT_EQ(code, 128u + 9u);
    EXPECT_TRUE(kyModule::exec("true", true));
    // A program that can't be started makes exec fail, unlike a program that runs and returns an
    // error code.
    EXPECT_FALSE(kyModule::exec("kyNoSuchProgramAnywhere --help", true, true, &code));
    EXPECT_FALSE(kyModule::exec("   ", true));
}

/// Zombie children of this process.
int moduleZombieChildren()
{
    int zombies = 0;
    const std::string self = std::to_string(::getpid());
    std::error_code error;
    // The overload with an error code doesn't throw if the folder can't be opened; the count is
    // then 0.
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // Many entries in /proc are not processes, and a process can end while the folder is being
        // read. Both are skipped.
        if (!std::getline(stat, line))
            continue;
        // The process name stands in brackets and may itself contain spaces and brackets, so the
        // fields are counted from the last closing one. In "42 (a) b) Z 7" the state Z and the
        // parent 7 follow it.
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(line.substr(close + 2));
        std::string state, parent;
        fields >> state >> parent;
        if (state == "Z" && parent == self)
            ++zombies;
    }
    return zombies;
}

TEST(kyModuleExec, WithoutWaitReturnsAtOnceAndTheChildIsReaped)
{
    kyTempDirectory dir;
    const std::string go = dir / "go";
    const std::string done = dir / "done";
    // The child waits for a file that only appears after exec returned.
    const std::string command = "sh -c \"while [ ! -e '" + go + "' ]; do sleep 0.01; done; touch '" + done + "'\"";
    ASSERT_TRUE(kyModule::exec(command.c_str(), false));
    // The child can't have finished yet, since the file it waits for doesn't exist. That exec has
    // returned shows that it didn't wait.
    EXPECT_FALSE(std::filesystem::exists(done));
    std::ofstream(go).put('x');
    ASSERT_TRUE(kyTestSupport::eventually([&] { return std::filesystem::exists(done); }));
    // The child is collected some time after it ends, so the check is repeated for a while. It
    // counts all zombies of this process, not only this child.
    EXPECT_TRUE(kyTestSupport::eventually([] { return moduleZombieChildren() == 0; }));
}

struct CommandLineRow : kyTestSupport::NamedRow
{
    const char* line;
    std::vector<std::string> arguments;
};

// Backslashes are special only directly before a quote. An even number is halved and the quote
// opens or closes a group, so two give one backslash. With an odd number the quote itself is kept,
// so three give one backslash and a quote. Two quotes in a row inside a group stand for one.
const CommandLineRow kCommandLineCases[] = {
    {{"Plain"}, "prog a  b\tc", {"prog", "a", "b", "c"}},
    {{"QuotedGroup"}, "prog \"a b\" c", {"prog", "a b", "c"}},
    {{"QuotedProgram"}, "\"my prog\" x", {"my prog", "x"}},
    {{"ProgramKeepsBackslashes"}, "c:\\bin\\p.exe x", {"c:\\bin\\p.exe", "x"}},
    {{"EscapedQuote"}, "p a\\\"b", {"p", "a\"b"}},
    {{"EvenBackslashesBeforeQuote"}, "p \"a\\\\\" b", {"p", "a\\", "b"}},
    {{"OddBackslashesBeforeQuote"}, "p a\\\\\\\"b", {"p", "a\\\"b"}},
    {{"BackslashesElsewhere"}, "p a\\\\b", {"p", "a\\\\b"}},
    {{"EmptyQuoted"}, "p \"\" x", {"p", "", "x"}},
    {{"DoubledQuoteInsideQuotes"}, "p \"a\"\"b\"", {"p", "a\"b"}},
    {{"Empty"}, "  ", {}},
};

class kyModuleCommandLine : public ::testing::TestWithParam<CommandLineRow>
{
};

TEST_P(kyModuleCommandLine, SplitsLikeTheDesignsPlatform)
{
    EXPECT_EQ(kySplitCommandLine(GetParam().line), GetParam().arguments);
}

INSTANTIATE_TEST_SUITE_P(kyModule, kyModuleCommandLine, ::testing::ValuesIn(kCommandLineCases),
                         kyTestSupport::RowName());

} // namespace
