/*
 * Checks the parts of a program that need no GL context: the choice of manager by script, error
 * reports, fallbacks, parameters, bindings, the registries by name, and loading a script from a
 * file. Setting a script is the central step, as it clears earlier errors and asks the registered
 * managers who takes it. Parameters and bindings count their changes per context, and the tests
 * read those counters. Much of this state is static, so the fixture registers the managers before
 * each test and clears the statics after it. The last test runs in a child process because it
 * empties the library's registries for good.
 */
#include "kyCleanupReference.h"
#include "kyContext.h"
#include "kyGFXProgram.h"
#include "kyGFXProgramManager.h"
#include "kyGFXProgramManager_GLSL_1.h"
#include "kyGFXProgramManager_VFP_1.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyGraphicsEngine.h"
#include "kyFileTestSupport.h"
#include "kyGraphicsRecorder.h"
#include "kyMessageCapture.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

/// A manager that accepts scripts starting with its prefix and records
/// the calls it gets; activation answers as told.
class ProgramTestManager : public kyGFXProgramManager
{
public:
    // The prefix is kept as a pointer, so it must outlive the manager; the tests pass literals.
    // The version goes to the base class and decides between managers that accept the same script.
    ProgramTestManager(const char* prefix, unsigned int version) : kyGFXProgramManager(version), m_prefix(prefix) {}
    bool isManagerFor(kyGFXProgram* program) override
    {
        // Compares only as many characters as the prefix has: "test" accepts "test a", and "void"
        // leaves "float x;" to others.
        return std::strncmp(program->getProgramScript().getString(), m_prefix, std::strlen(m_prefix)) == 0;
    }
    // Counts the call before answering, so a refusal is counted as well.
    bool activate(kyContext*, kyGFXProgram*, kyGFXProgramType) override
    {
        ++m_activations;
        return m_answer;
    }
    bool deactivate(kyContext*, kyGFXProgram*, kyGFXProgramType) override
    {
        ++m_deactivations;
        return m_answer;
    }
    int m_activations = 0;
    int m_deactivations = 0;
    // Shared by activate and deactivate, so a test turns both to refusal at once.
    bool m_answer = true;

protected:
    void registerManager() override {}

private:
    const char* m_prefix;
};

/// Managers and the program statics put back after every test.
class kyGFXProgramBasics : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Both have version 100, as RegistrationMessageOnce shows; test managers use versions
        // below or above it to lose or win.
        kyGFXProgramManager::registerManager(new kyGFXProgramManager_GLSL_1());
        kyGFXProgramManager::registerManager(new kyGFXProgramManager_VFP_1());
    }
    void TearDown() override
    {
        // Some tests have already unregistered the managers, in which case this call finds none
        // left.
        kyGFXProgramManager::unregisterManagers();
        kyGFXProgram::clearPrograms();
        kyGFXProgram::clearGlobalParameters();
    }
};

struct ManagerChoiceRow : kyTestSupport::NamedRow
{
    // When it is empty, the error quotes the beginning of the script in place of a name.
    const char* programName;
    const char* script;
    // Null where no manager takes the script; the test then expects an error.
    const char* manager;
    // The full text of the error, or empty where a manager is found.
    const char* error;
};

// The GLSL manager takes scripts that don't begin with two bangs, so one bang or blanks in front
// still count as GLSL. The assembly manager takes only the two 1.0 headers, which leaves
// "!!ARBvp1.1" to nobody. Unnamed programs are reported with the first ten characters and dots:
// "!!NVfp4.0 and more" gives "!!NVfp4.0 ...", the tenth being the blank.
const ManagerChoiceRow kManagerChoiceCases[] = {
    {{"PlainGLSL"}, "p", "void main() {}", "kyGFXProgramManager_GLSL_1", ""},
    {{"EmptyScript"}, "p", "", "kyGFXProgramManager_GLSL_1", ""},
    {{"SingleBang"}, "p", "!ARBvp1.0", "kyGFXProgramManager_GLSL_1", ""},
    {{"BlanksBeforeBangs"}, "", " \n!!ARBvp1.0", "kyGFXProgramManager_GLSL_1", ""},
    {{"AssemblyVertex"}, "p", "!!ARBvp1.0\nEND", "kyGFXProgramManager_VFP_1", ""},
    {{"AssemblyFragment"}, "p", "!!ARBfp1.0", "kyGFXProgramManager_VFP_1", ""},
    {{"AssemblyOtherVersion"}, "p", "!!ARBvp1.1", nullptr, "No valid GFXProgram manager for script 'p'"},
    {{"OtherBangsNamed"}, "water", "!!VP2.0 stuff", nullptr, "No valid GFXProgram manager for script 'water'"},
    {{"OtherBangsUnnamed"}, "", "!!NVfp4.0 and more", nullptr,
     "No valid GFXProgram manager for script '!!NVfp4.0 ...'"},
    {{"ShortUnnamed"}, "", "!!x", nullptr, "No valid GFXProgram manager for script '!!x...'"},
};

class kyGFXProgramManagerChoice : public kyGFXProgramBasics,
                                  public ::testing::WithParamInterface<ManagerChoiceRow>
{
};

TEST_P(kyGFXProgramManagerChoice, ScriptPicksTheManagerOrReports)
{
    const ManagerChoiceRow& row = GetParam();
    // Must exist before the script is set, since the error is reported during that call.
    kyMessageCapture capture(static_cast<kyMessageLevel>(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL));
    kyRefPointer<kyGFXProgram> program = new kyGFXProgram(row.programName);
    program->setProgramScript(row.script);
    EXPECT_EQ(std::string(program->getError().getString()), row.error);
    if (row.manager) {
        ASSERT_NE(program->getCurrentManager(), nullptr);
        EXPECT_STREQ(program->getCurrentManager()->getType()->getName(), row.manager);
        // Asking for the error level "none" is true exactly when nothing has been reported.
        EXPECT_TRUE(program->hasError(KY_GFX_PROGRAM_ERROR_NONE));
        EXPECT_NE(program->getManagerData(), nullptr);
        EXPECT_EQ(program->getErrorLine(), 0);
    } else {
        EXPECT_EQ(program->getCurrentManager(), nullptr);
        EXPECT_TRUE(program->hasError(KY_GFX_PROGRAM_ERROR_ERROR));
        EXPECT_EQ(program->getErrorLine(), -1);
        // A name adds " [water]" to the report, an unnamed program adds nothing. No manager
        // appears in the text because none was chosen.
        const std::string suffix = *row.programName ? std::string(" [") + row.programName + "]" : "";
        ASSERT_EQ(capture.linesWith("GFX Program").size(), 1u);
        EXPECT_EQ(capture.linesWith("GFX Program")[0], "GFX Program" + suffix + " Error:" + row.error);
    }
}

INSTANTIATE_TEST_SUITE_P(kyGFXProgram, kyGFXProgramManagerChoice, ::testing::ValuesIn(kManagerChoiceCases),
                         kyTestSupport::RowName());

TEST_F(kyGFXProgramBasics, UnnamedReportSkipsLeadingBlanks)
{
    // With the managers in place the GLSL one would accept this script, because the blanks come
    // before the bangs. Only without them is there a report to look at.
    kyGFXProgramManager::unregisterManagers();
    kyGFXProgram program;
    program.setProgramScript(" \n\t\r!!NVfp4.0 and more");
    EXPECT_EQ(program.getCurrentManager(), nullptr);
    // The four blanks in front are skipped before the ten characters are counted.
    EXPECT_EQ(std::string(program.getError().getString()), "No valid GFXProgram manager for script '!!NVfp4.0 ...'");
}

TEST_F(kyGFXProgramBasics, HighestVersionWinsAndALaterOneTakesATie)
{
    // One version below and two above the 100 of the GLSL manager, which accepts the same script.
    kyRefPointer<ProgramTestManager> low = new ProgramTestManager("void", 50);
    kyRefPointer<ProgramTestManager> high = new ProgramTestManager("void", 200);
    kyRefPointer<ProgramTestManager> tie = new ProgramTestManager("void", 200);
    kyGFXProgramManager::registerManager(low.get());
    kyGFXProgramManager::registerManager(high.get());
    // Registering a manager again must not disturb the choice.
    kyGFXProgramManager::registerManager(high.get());
    kyGFXProgram program("p");
    program.setProgramScript("void main() {}");
    EXPECT_EQ(program.getCurrentManager(), high.get());
    kyGFXProgramManager::registerManager(tie.get());
    // The choice is made when a script is set, so the program keeps its old manager until the same
    // script is set once more.
    program.setProgramScript("void main() {}");
    EXPECT_EQ(program.getCurrentManager(), tie.get());
    // Doesn't begin with the prefix of the test managers, so the GLSL manager gets it despite its
    // lower version.
    program.setProgramScript("float x;");
    EXPECT_NE(dynamic_cast<kyGFXProgramManager_GLSL_1*>(program.getCurrentManager()), nullptr);
}

TEST_F(kyGFXProgramBasics, RegistrationMessageOnce)
{
    kyGFXProgramManager::unregisterManagers();
    kyMessageCapture capture(static_cast<kyMessageLevel>(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL));
    kyRefPointer<kyGFXProgramManager> glsl = new kyGFXProgramManager_GLSL_1();
    kyRefPointer<kyGFXProgramManager> assembly = new kyGFXProgramManager_VFP_1();
    kyGFXProgramManager::registerManager(glsl.get());
    kyGFXProgramManager::registerManager(glsl.get());
    kyGFXProgramManager::registerManager(assembly.get());
    // Three registrations give two lines, since the repeated one is silent.
    const std::vector<std::string> lines = capture.linesWith("Registered");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Registered 'GLSL' GFX Program Manager version 100.");
    EXPECT_EQ(lines[1], "Registered 'ARB FP & VP' GFX Program Manager version 100.");
}

TEST_F(kyGFXProgramBasics, ErrorsAccumulateWithSuffixAndLine)
{
    kyMessageCapture capture(static_cast<kyMessageLevel>(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL));
    kyGFXProgram program("named");
    program.setProgramScript("void main() {}");
    // An empty text is no error: the level stays at none, and no line is logged for it.
    program.setError("", KY_GFX_PROGRAM_ERROR_ERROR, 4);
    EXPECT_TRUE(program.hasError(KY_GFX_PROGRAM_ERROR_NONE));
    program.setError("first", KY_GFX_PROGRAM_ERROR_WARNING, 3);
    // The text is appended to the earlier one, while level and line are those of the latest
    // report.
    program.setError(" second", KY_GFX_PROGRAM_ERROR_ERROR, -1);
    EXPECT_EQ(std::string(program.getError().getString()), "first second");
    EXPECT_EQ(program.getErrorLine(), -1);
    const std::vector<std::string> lines = capture.linesWith("GFX Program");
    ASSERT_EQ(lines.size(), 2u);
    // The line is named only when there is one; the report with -1 ends after its text.
    EXPECT_EQ(lines[0], "GFX Program (kyGFXProgramManager_GLSL_1) [named] Warning:first at line 3");
    EXPECT_EQ(lines[1], "GFX Program (kyGFXProgramManager_GLSL_1) [named] Error:first second");
    // Setting the very same script again is enough to clear the errors.
    program.setProgramScript("void main() {}");
    EXPECT_TRUE(program.getError().isEmpty());
}

TEST_F(kyGFXProgramBasics, FallbackChainServesActivation)
{
    kyRefPointer<ProgramTestManager> manager = new ProgramTestManager("test", 500);
    kyGFXProgramManager::registerManager(manager.get());
    kyRefPointer<kyContext> context = new kyContext();
    kyRefPointer<kyGFXProgram> broken = new kyGFXProgram("broken");
    kyRefPointer<kyGFXProgram> middle = new kyGFXProgram("middle");
    kyRefPointer<kyGFXProgram> last = new kyGFXProgram("last");
    broken->setProgramScript("test a");
    middle->setProgramScript("test b");
    last->setProgramScript("test c");
    // A program can't be its own fallback, which would make activation go round in a circle; the
    // call leaves it with none.
    broken->setFallbackProgram(broken.get());
    EXPECT_EQ(broken->getFallbackProgram(), nullptr);

    broken->setError("bad", KY_GFX_PROGRAM_ERROR_ERROR, -1);
    // With an error and no fallback the answer is false, and the manager is not even asked.
    EXPECT_FALSE(broken->activate(context.get(), KY_GFX_VERTEX_PROGRAM));
    EXPECT_EQ(manager->m_activations, 0);

    broken->setFallbackProgram(middle.get());
    middle->setFallbackProgram(last.get());
    // Now two programs in a row have errors, so the request has to pass through both to reach the
    // last one.
    middle->setError("also bad", KY_GFX_PROGRAM_ERROR_ERROR, -1);
    EXPECT_TRUE(broken->activate(context.get(), KY_GFX_VERTEX_PROGRAM));
    EXPECT_EQ(manager->m_activations, 1);  // only the last one reached the manager

    // A warning keeps activation with the manager but sends deactivation
    // to the fallback.
    kyRefPointer<kyGFXProgram> warned = new kyGFXProgram("warned");
    warned->setProgramScript("test d");
    warned->setError("careful", KY_GFX_PROGRAM_ERROR_WARNING, -1);
    warned->setFallbackProgram(last.get());
    // The count starts over so that the checks below see only the calls for the program with the
    // warning.
    manager->m_activations = 0;
    EXPECT_TRUE(warned->activate(context.get(), KY_GFX_VERTEX_PROGRAM));
    EXPECT_TRUE(warned->deactivate(context.get(), KY_GFX_VERTEX_PROGRAM));
    EXPECT_EQ(manager->m_activations, 1);
    EXPECT_EQ(manager->m_deactivations, 1);
    warned->setFallbackProgram(nullptr);
    // With the fallback gone there is nobody to deactivate through, so the answer is false
    // although the manager would say yes.
    EXPECT_FALSE(warned->deactivate(context.get(), KY_GFX_VERTEX_PROGRAM));

    // A manager that refuses hands over to the fallback as well.
    manager->m_answer = false;
    kyRefPointer<kyGFXProgram> refused = new kyGFXProgram("refused");
    refused->setProgramScript("test e");
    // This program has no fallback, so the manager's refusal is the final answer.
    EXPECT_FALSE(refused->activate(context.get(), KY_GFX_VERTEX_PROGRAM));
}

TEST_F(kyGFXProgramBasics, EqualValuesLeaveVersionsAlone)
{
    kyGFXProgram program("p");
    // Each context has counters of its own. They start at 0, and a changed parameter raises those
    // of contexts 0 and 2 alike.
    kyParameterUpdateInfo& info = program.getLocalUpdateInfo(2);
    EXPECT_EQ(program.getLocalUpdateInfo(0).m_contextSerialNumber, 65535u);
    EXPECT_EQ(info.m_version, 0u);
    program.setLocalParameter("colour", kyVec4(1, 2, 3, 4));
    EXPECT_EQ(program.getLocalUpdateInfo(2).m_version, 1u);
    EXPECT_EQ(program.getLocalUpdateInfo(0).m_version, 1u);
    // Setting an equal value is no change, so a context that compares versions has nothing to send
    // again.
    program.setLocalParameter("colour", kyVec4(1, 2, 3, 4));
    EXPECT_EQ(program.getLocalUpdateInfo(2).m_version, 1u);
    program.setLocalParameter("colour", kyVec4(1, 2, 3, 5));
    EXPECT_EQ(program.getLocalUpdateInfo(2).m_version, 2u);

    // Integer storage: 2.0 equals the stored 2, 2.5 does not (compared as
    // float) and is stored as 2 again.
    program.setLocalParameter("count", 2.0f, true);
    const unsigned int before = program.getLocalUpdateInfo(2).m_version;
    program.setLocalParameter("count", 2.0f, true);
    EXPECT_EQ(program.getLocalUpdateInfo(2).m_version, before);
    program.setLocalParameter("count", 2.5f, true);
    EXPECT_EQ(program.getLocalUpdateInfo(2).m_version, before + 1);
    const kyGFXProgramParameter* count = program.getLocalParameter("count", KY_GFX_PARAMETER_INT);
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->m_values.get(0).i, 2);

    // Name and index, value type: separate parameters.
    program.setLocalParameter(7u, kyVec4(0, 0, 0, 1));
    program.setLocalParameter("colour", kyVec3(1, 2, 3));
    // Four in all: "colour" as vec4 and as vec3, "count" as an integer, and index 7.
    EXPECT_EQ(program.getLocalParameterList().getSize(), 4u);
    EXPECT_EQ(program.getLocalParameter(7u, KY_GFX_PARAMETER_VEC4)->m_indexed, 1);
    // The index exists but with another type, which counts as not found.
    EXPECT_EQ(program.getLocalParameter(7u, KY_GFX_PARAMETER_VEC3), nullptr);
    // The last argument creates the missing parameter, where the call above returns null.
    EXPECT_EQ(program.getLocalParameter(8u, KY_GFX_PARAMETER_VEC3, true)->m_index, 8u);
}

TEST_F(kyGFXProgramBasics, GlobalParametersCountPerType)
{
    // Both counters are fetched first, so that the change below can be seen to reach one type and
    // not the other.
    kyGFXProgram::getGlobalUpdateInfo(1, KY_GFX_COMMON_PROGRAM);
    kyGFXProgram::getGlobalUpdateInfo(1, KY_GFX_FRAGMENT_PROGRAM);
    // Flags are stored as integers, 1 for true and 0 for false; the third and fourth are checked
    // below.
    const bool flags[8] = {true, false, true, false, false, false, false, true};
    kyGFXProgram::setGlobalParameter("flags", flags, KY_GFX_COMMON_PROGRAM);
    EXPECT_EQ(kyGFXProgram::getGlobalUpdateInfo(1, KY_GFX_COMMON_PROGRAM).m_version, 1u);
    EXPECT_EQ(kyGFXProgram::getGlobalUpdateInfo(1, KY_GFX_FRAGMENT_PROGRAM).m_version, 0u);
    const kyGFXProgramParameter* stored =
        kyGFXProgram::getGlobalParameter("flags", KY_GFX_PARAMETER_INT, KY_GFX_COMMON_PROGRAM);
    ASSERT_NE(stored, nullptr);
    ASSERT_EQ(stored->m_values.getSize(), 8u);
    EXPECT_EQ(stored->m_values.get(2).i, 1);
    EXPECT_EQ(stored->m_values.get(3).i, 0);
    kyGFXProgram::setGlobalParameter("flags", flags, KY_GFX_COMMON_PROGRAM);
    EXPECT_EQ(kyGFXProgram::getGlobalUpdateInfo(1, KY_GFX_COMMON_PROGRAM).m_version, 1u);
    // A type outside the known ones gives null, so callers have to check the list before using it.
    EXPECT_EQ(kyGFXProgram::getGlobalParameterList(static_cast<kyGFXProgramType>(7)), nullptr);
}

TEST_F(kyGFXProgramBasics, BindingsDriveRebuildCounts)
{
    kyGFXProgram program("p");
    program.getLocalUpdateInfo(1);
    program.bindVertexAttribute("ky_Tangent", 6);
    EXPECT_EQ(program.getLocalUpdateInfo(1).m_rebuildCount, 1u);
    // Binding the same index again changes nothing, so no rebuild is asked for.
    program.bindVertexAttribute("ky_Tangent", 6);
    EXPECT_EQ(program.getLocalUpdateInfo(1).m_rebuildCount, 1u);
    program.bindVertexAttribute("ky_Tangent", 7);
    EXPECT_EQ(program.getLocalUpdateInfo(1).m_rebuildCount, 2u);
    EXPECT_EQ(program.getVertexAttributeIndex("ky_Tangent"), 7u);
    EXPECT_EQ(program.getLocalUpdateInfo(1).m_rebuildCount, 2u);
    // Looking up an unknown name is not a mere query: it adds a binding with index 0, which raises
    // the rebuild count to 3 and the list to 2.
    EXPECT_EQ(program.getVertexAttributeIndex("unknown"), 0u);
    EXPECT_EQ(program.getLocalUpdateInfo(1).m_rebuildCount, 3u);
    EXPECT_EQ(program.getVertexAttributeIndexList().getSize(), 2u);
}

TEST_F(kyGFXProgramBasics, RegistryByNameAndType)
{
    kyRefPointer<kyGFXProgram> first = new kyGFXProgram("a");
    kyRefPointer<kyGFXProgram> second = new kyGFXProgram("a");
    kyGFXProgram::registerProgram("a", KY_GFX_VERTEX_PROGRAM, first.get());
    // The name is taken for this type, so the first program stays and the second gains no
    // reference.
    kyGFXProgram::registerProgram("a", KY_GFX_VERTEX_PROGRAM, second.get());
    // One reference is the test's own, the other the registry's.
    EXPECT_EQ(first->getRef(), 2u);
    EXPECT_EQ(kyGFXProgram::getProgram("a", KY_GFX_FRAGMENT_PROGRAM), nullptr);
    ASSERT_NE(kyGFXProgram::getProgram("a", KY_GFX_VERTEX_PROGRAM), nullptr);
    // Names the second program, which is not the one registered, so the entry has to stay as it
    // is.
    kyGFXProgram::unregisterProgram("a", KY_GFX_VERTEX_PROGRAM, second.get());
    EXPECT_EQ(kyGFXProgram::getProgram("a", KY_GFX_VERTEX_PROGRAM), first.get());
    EXPECT_EQ(second->getRef(), 1u);
    kyGFXProgram::registerProgram("b", KY_GFX_FRAGMENT_PROGRAM, second.get());
    // Clears the registries of all types, here "a" among the vertex and "b" among the fragment
    // programs.
    kyGFXProgram::clearPrograms();
    EXPECT_EQ(kyGFXProgram::getProgram("a", KY_GFX_VERTEX_PROGRAM), nullptr);
    EXPECT_EQ(kyGFXProgram::getProgram("b", KY_GFX_FRAGMENT_PROGRAM), nullptr);
    EXPECT_EQ(first->getRef(), 1u);
    EXPECT_EQ(second->getRef(), 1u);
}

TEST_F(kyGFXProgramBasics, GlobalScriptsCountChanges)
{
    const unsigned int start = kyGFXProgram::getGlobalProgramScriptUpdateID(KY_GFX_GEOMETRY_PROGRAM);
    // Writing to index 2 of an empty list makes it three entries long, the first two being left in
    // front.
    kyGFXProgram::setGlobalProgramScript(KY_GFX_GEOMETRY_PROGRAM, 2, "#define X 1\n");
    EXPECT_EQ(kyGFXProgram::getGlobalProgramScriptUpdateID(KY_GFX_GEOMETRY_PROGRAM), start + 1);
    // Asking for the list with true counts as a change in itself, since the caller may then alter
    // the scripts unseen.
    kyDynamicArray<kyString>& scripts = kyGFXProgram::getGlobalProgramScripts(KY_GFX_GEOMETRY_PROGRAM, true);
    EXPECT_EQ(kyGFXProgram::getGlobalProgramScriptUpdateID(KY_GFX_GEOMETRY_PROGRAM), start + 2);
    ASSERT_EQ(scripts.getSize(), 3u);
    EXPECT_EQ(std::string(scripts[2].getString()), "#define X 1\n");
    // The list is static and not cleared by TearDown, so it is emptied here for the tests that
    // follow.
    scripts.setSize(0);
}

TEST_F(kyGFXProgramBasics, LoadProgramScriptReadsTheWholeStream)
{
    kyTempDirectory folder;
    const std::string script = "!!ARBfp1.0\nMOV result.color, fragment.color;\nEND\n";
    kyWriteWholeFile(folder / "a.fp", std::vector<unsigned char>(script.begin(), script.end()));
    kyRefPointer<kyGFXProgram> program = new kyGFXProgram("p");
    // Begins with a GLSL script, so that loading the assembly one also has to change the manager.
    program->setProgramScript("void main() {}");
    ASSERT_TRUE(program->loadProgramScript(kyString((folder / "a.fp").c_str())));
    EXPECT_EQ(kyTestSupport::text(program->getProgramScript()), script);
    ASSERT_NE(program->getCurrentManager(), nullptr);
    EXPECT_EQ(std::string(program->getCurrentManager()->getType()->getName()), "kyGFXProgramManager_VFP_1");

    // A URL that does not open, and a stream longer than a script can be,
    // leave the script as it was.
    EXPECT_FALSE(program->loadProgramScript(kyString((folder / "missing.fp").c_str())));
    // One character more than a string can hold, which must be refused rather than cut off.
    kyWriteWholeFile(folder / "long.vp", std::vector<unsigned char>(kyString::MAX_LENGTH + 1, 'x'));
    EXPECT_FALSE(program->loadProgramScript(kyString(("file:" + (folder / "long.vp")).c_str())));
    EXPECT_EQ(kyTestSupport::text(program->getProgramScript()), script);
    // Exactly the longest script allowed, to check the limit from the other side.
    kyWriteWholeFile(folder / "full.vp", std::vector<unsigned char>(kyString::MAX_LENGTH, 'x'));
    EXPECT_TRUE(program->loadProgramScript(kyString(("file:" + (folder / "full.vp")).c_str())));
    EXPECT_EQ(program->getProgramScript().length(), kyString::MAX_LENGTH);
}

/// A program that counts its destruction.
class ProgramTestCounted : public kyGFXProgram
{
public:
    // Keeps a reference to the counter, which therefore has to outlive the program.
    ProgramTestCounted(const char* name, std::atomic<int>& destroyed) : kyGFXProgram(name), m_destroyed(destroyed) {}
    ~ProgramTestCounted() override { ++m_destroyed; }

private:
    std::atomic<int>& m_destroyed;
};

/// The level-1 clean-up of shut-down, then the checks; returns what went wrong.
std::string programTestCleanupChecks()
{
    std::string failures;
    // Failures are collected as text because this runs in a child process, where only the exit
    // code and stderr reach the parent.
    auto check = [&failures](bool ok, const char* what) {
        if (!ok)
            failures += std::string(what) + "\n";
    };
    std::atomic<int> destroyed{0};
    kyRefPointer<kyGFXProgram> held = new kyGFXProgram("held");
    // The same program goes into the registry of each type, which adds one reference per type to
    // the one held here.
    for (unsigned int type = 0; type < KY_GFX_PROGRAM_TYPES; ++type)
        kyGFXProgram::registerProgram("held", static_cast<kyGFXProgramType>(type), held.get());
    // No pointer is kept, so the registry has the only reference and releasing it destroys the
    // program.
    kyGFXProgram::registerProgram("only", KY_GFX_FRAGMENT_PROGRAM, new ProgramTestCounted("only", destroyed));
    check(held->getRef() == 1 + KY_GFX_PROGRAM_TYPES, "one reference per registry");
    kyCleanupReference::cleanUpReferences(1);
    check(destroyed == 1, "a program only the registry held is destroyed");
    check(held->getRef() == 1, "every registry released its reference");
    for (unsigned int type = 0; type < KY_GFX_PROGRAM_TYPES; ++type)
        check(kyGFXProgram::getProgram("held", static_cast<kyGFXProgramType>(type)) == nullptr, "registry empty");
    check(kyGFXProgram::getProgram("only", KY_GFX_FRAGMENT_PROGRAM) == nullptr, "registry empty");
    return failures;
}

TEST(kyGFXProgramCleanup, RegistriesAreEmptiedAtCleanUp)
{
    // The clean-up cannot be undone, so it runs in a child started afresh:
    // the cases after this one keep the library's clean-up holder.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exit code carries the result: 0 when no failure text was collected. Leaving through
    // _Exit skips static destructors and exit handlers, which would otherwise run after the
    // library has been cleaned up. The empty pattern accepts whatever is written to stderr.
    EXPECT_EXIT(
        {
            const std::string failures = programTestCleanupChecks();
            std::fputs(failures.c_str(), stderr);
            std::_Exit(failures.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
