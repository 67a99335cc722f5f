/*
 * Exercises kyKeyDatabase against real hive files, with the kyPlatformRegistry functions as a
 * second view of what is stored. Three environment variables name the hive files: they are set at
 * load, set again by the global test environment, and moved to a numbered directory before each
 * fixture test, so values never carry over between those tests. The registry switch, the default
 * key header and the environment cache are process-wide instead; the fixture restores the first
 * two, while the cache has to be avoided with new names or switched off by argument. The groups
 * run from raw hive storage through the cache and the combined user and global lookup to the
 * mapping of keys to element paths.
 */
#include "kyKeyDatabase.h"

#include "platform/kyPlatformRegistry.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Every hive of this test program lives in a temporary directory: the
// variables are set before any test runs, so no test ever reaches the real
// user's or machine's keys.

/// A directory of this process's own; the key store creates it with the
/// first write, so processes that write nothing leave nothing behind.
std::string makeHiveDirectory()
{
    // An unset and an empty TMPDIR are treated alike, since an empty one would put the directory
    // at the root of the file system.
    const char* base = std::getenv("TMPDIR");
    // The process id keeps test programs that run side by side out of each other's hives.
    return std::string(base && *base ? base : "/tmp") + "/kyKeyDatabaseTest." + std::to_string(::getpid());
}

const std::string& hiveDirectory()
{
    // Computed once and then kept. The first call comes while the statics below are initialised,
    // so a child forked by a test inherits its parent's path instead of building one from its own
    // process id.
    static const std::string directory = makeHiveDirectory();
    return directory;
}

struct HiveEnvironment : ::testing::Environment
{
    void SetUp() override { pointHivesAt(hiveDirectory() + "/default"); }
    void TearDown() override
    {
        // With the error_code overload a failed removal does not throw, and a directory that was
        // never created counts as nothing to remove.
        std::error_code error;
        std::filesystem::remove_all(hiveDirectory(), error);
    }
    // Only changes the three variables, replacing earlier values; it creates no directory and no
    // file. A fixture test calls it again to move all three hives together.
    static void pointHivesAt(const std::string& directory)
    {
        ::setenv(KY_REGISTRY_USER_HIVE_VARIABLE, (directory + "/user.reg").c_str(), 1);
        ::setenv(KY_REGISTRY_MACHINE_HIVE_VARIABLE, (directory + "/machine.reg").c_str(), 1);
        ::setenv(KY_REGISTRY_CLASSES_HIVE_VARIABLE, (directory + "/classes.reg").c_str(), 1);
    }
};

// Set at load as well, so that static initialisers of other tests are covered too.
const bool s_hivesSet = (HiveEnvironment::pointHivesAt(hiveDirectory() + "/default"), true);
::testing::Environment* const s_hiveEnvironment = ::testing::AddGlobalTestEnvironment(new HiveEnvironment);

// The default key header the library starts with. Keys without a path are stored under it, so the
// tests use it both to find such values and to put the setting back.
const char* HEADER = "software/Brenmark/TolvaneSDK";

/// Fresh hives for each test, and the settings restored afterwards. The
/// environment cache lives for the whole process, so each test uses
/// variable names of its own.
class kyKeyDatabaseFixture : public ::testing::Test
{
protected:
    // Gives the test three hives that do not exist yet. Derived fixtures that override this must
    // call it, or they go on using the hives of the test before.
    void SetUp() override
    {
        // Counts over the whole process, so the directories are t1, t2 and so on, and a test that
        // is repeated gets a new one as well.
        static int counter = 0;
        m_directory = hiveDirectory() + "/t" + std::to_string(++counter);
        HiveEnvironment::pointHivesAt(m_directory);
    }
    void TearDown() override
    {
        // TearDown also runs after a failed ASSERT has left the test body early, so a test may
        // switch the registry off or change the header without restoring it itself.
        kyKeyDatabase::enableSystemRegistry(1);
        kyKeyDatabase::setDefaultKeyHeader(HEADER);
    }
    std::string userHive() const { return m_directory + "/user.reg"; }

    // Stores a value below kyKeyDatabase, so a test can pick the registry type and the exact
    // bytes, even malformed ones. It returns void because ASSERT_TRUE needs that; a failure leaves
    // only this helper, and the calling test goes on.
    static void setRaw(unsigned int hive, const char* path, const char* name, unsigned int type,
                       std::vector<unsigned char> data)
    {
        ASSERT_TRUE(kyPlatformRegistrySet(hive, path, name, type, data.data(), data.size()));
    }

    // Set by SetUp and used by userHive(). The directory exists only after the first successful
    // write to one of the hives.
    std::string m_directory;
};

/// A variable name for one run of a test: the environment cache keeps what it
/// read for the whole process, so a test run again in the same process
/// (--gtest_repeat) needs a name it has not used before.
std::string freshVariable(const char* name)
{
    // One counter serves all names: if the first call asks for KYTEST_CACHE it gets
    // KYTEST_CACHE_1, and the next call gets suffix 2 whatever name it passes.
    static int runs = 0;
    return std::string(name) + "_" + std::to_string(++runs);
}

// Checks values that no code here sets beforehand, so any test that changes one of them has to
// restore it. It needs no hives of its own and therefore does without the fixture.
TEST(kyKeyDatabase, FreshLibrarySettings)
{
    EXPECT_EQ(kyTestSupport::text(kyKeyDatabase::getDefaultKeyHeader()), HEADER);
    EXPECT_EQ(kyTestSupport::text(kyKeyDatabase::getDefaultRegistry()), "/usr/local/tolvanesdk/tolvanesdk.reg");
    EXPECT_EQ(kyTestSupport::text(kyKeyDatabase::getLocalRegistryURL()), "");
    EXPECT_EQ(kyKeyDatabase::isSystemRegistryEnabled(), 1);
}

// --- The hive store ----------------------------------------------------------------

struct TypedValueCase : kyTestSupport::NamedRow
{
    // The type and data go into the hive unchanged through setRaw; text is what getRegKey must
    // make of them.
    unsigned int type;
    std::vector<unsigned char> data;
    const char* text;
};

// Strings are stored as two-byte units, low byte first. {'a',0,'b',0,0,0} is three units and the
// last is dropped, giving "ab"; without a terminator the last unit is dropped all the same, so
// {'a',0,'b',0} gives "a". Four 0xff bytes as a DWORD read as unsigned 4294967295, eight as a
// QWORD read as signed -1, and 0x2a is 42.
const TypedValueCase kTypedValueCases[] = {
    {"StringDropsTerminator", KY_REG_SZ, {'a', 0, 'b', 0, 0, 0}, "ab"},
    {"ExpandStringNotExpanded", KY_REG_EXPAND_SZ, {'%', 0, 'X', 0, '%', 0, 0, 0}, "%X%"},
    {"StringWithoutTerminatorLosesLastUnit", KY_REG_SZ, {'a', 0, 'b', 0}, "a"},
    {"StringTooShort", KY_REG_SZ, {'a'}, ""},
    {"Binary", KY_REG_BINARY, {'x', 'y', 'z'}, "xyz"},
    {"DwordUnsigned", KY_REG_DWORD, {0xff, 0xff, 0xff, 0xff}, "4294967295"},
    {"DwordSmall", KY_REG_DWORD, {0x2a, 0, 0, 0}, "42"},
    {"QwordSigned", KY_REG_QWORD, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, "-1"},
    {"MultiStringEmpty", KY_REG_MULTI_SZ, {'a', 0, 0, 0, 0, 0}, ""},
    {"NoneEmpty", KY_REG_NONE, {1, 2}, ""},
};

// Joins the per-test hives of the fixture with a table row as parameter, so each row starts from
// an empty store.
class kyKeyDatabaseTypedValue : public kyKeyDatabaseFixture, public ::testing::WithParamInterface<TypedValueCase>
{
};

TEST_P(kyKeyDatabaseTypedValue, ReadsAsText)
{
    const TypedValueCase& row = GetParam();
    setRaw(KY_PLATFORM_HIVE_USER, "software\\Typed", "v", row.type, row.data);
    // Existence is independent of the text: the rows that read as "" must still be reported as
    // present.
    EXPECT_TRUE(kyKeyDatabase::existRegKey(KY_REGKEY_USER, "software/Typed", "v"));
    EXPECT_EQ(kyTestSupport::text(kyKeyDatabase::getRegKey(KY_REGKEY_USER, "software/Typed", "v")), row.text);
}

INSTANTIATE_TEST_SUITE_P(kyKeyDatabase, kyKeyDatabaseTypedValue, ::testing::ValuesIn(kTypedValueCases),
                         kyTestSupport::RowName());

TEST_F(kyKeyDatabaseFixture, RegKeyRoundTripKeepsNonAsciiText)
{
    // The two characters take two and three bytes in UTF-8, and the euro sign lies outside
    // Latin-1, so a store that kept one byte per character could not return this text.
    const char* value = "c:/daten/\xC3\xBC\xE2\x82\xAC"; // u-umlaut and euro sign
    EXPECT_TRUE(kyKeyDatabase::setRegKey(KY_REGKEY_GLOBAL, "software/A/B", "path", value));
    EXPECT_EQ(kyTestSupport::text(kyKeyDatabase::getRegKey(KY_REGKEY_GLOBAL, "software\\A\\B", "path")), value);
    // The store is a real registry: paths and names ignore ASCII case, the
    // key exists on the way, and the other hives do not see the value.
    EXPECT_EQ(kyTestSupport::text(kyKeyDatabase::getRegKey(KY_REGKEY_GLOBAL, "SOFTWARE/a/b", "PATH")), value);
    // Writing to software/A/B has to create the parent key software/A as well, although that key
    // holds no value.
    EXPECT_TRUE(kyPlatformRegistryKeyExists(KY_PLATFORM_HIVE_MACHINE, "software\\a"));
    // Paths are compared by whole components: "soft" is only the beginning of "software" and must
    // not be found.
    EXPECT_FALSE(kyPlatformRegistryKeyExists(KY_PLATFORM_HIVE_MACHINE, "soft"));
    EXPECT_FALSE(kyKeyDatabase::existRegKey(KY_REGKEY_USER, "software/A/B", "path"));
    EXPECT_FALSE(kyKeyDatabase::existRegKey(KY_REGKEY_CLASSES_ROOT, "software/A/B", "path"));
    // An unknown hive fails like a registry error.
    EXPECT_FALSE(kyKeyDatabase::setRegKey(static_cast<kyRegKeyHeader>(7), "software/A/B", "path", "x"));
    EXPECT_EQ(kyTestSupport::text(kyKeyDatabase::getRegKey(static_cast<kyRegKeyHeader>(7), "software/A/B", "path")),
              "");
}

TEST_F(kyKeyDatabaseFixture, RemoveRegKeyDeletesTheValueOnly)
{
    // Removing a value that was never stored reports false, which sets it apart from a successful
    // removal.
    EXPECT_FALSE(kyKeyDatabase::removeRegKey(KY_REGKEY_USER, "software/R", "v"));
    ASSERT_TRUE(kyKeyDatabase::setRegKey(KY_REGKEY_USER, "software/R", "v", "1"));
    // The value was stored as "v"; removal ignores case in the same way as reading does.
    EXPECT_TRUE(kyKeyDatabase::removeRegKey(KY_REGKEY_USER, "software/R", "V"));
    EXPECT_FALSE(kyKeyDatabase::existRegKey(KY_REGKEY_USER, "software/R", "v"));
    // The key stays even after its last value is gone.
    EXPECT_TRUE(kyPlatformRegistryKeyExists(KY_PLATFORM_HIVE_USER, "software\\R"));
    EXPECT_FALSE(kyKeyDatabase::removeRegKey(KY_REGKEY_USER, "software/R", "v"));
    EXPECT_EQ(kyTestSupport::text(kyKeyDatabase::getDefaultRegKey(KY_REGKEY_USER, "software/R", "v", "dflt")), "dflt");
}

TEST_F(kyKeyDatabaseFixture, DisabledRegistryRefusesEverything)
{
    // Written while the registry is on, so the refusals below come from the switch and not from a
    // missing value. Reading "kept" at the end also proves that the refused removal changed
    // nothing.
    ASSERT_TRUE(kyKeyDatabase::setRegKey(KY_REGKEY_USER, "software/D", "v", "kept"));
    kyKeyDatabase::enableSystemRegistry(0);
    EXPECT_FALSE(kyKeyDatabase::setRegKey(KY_REGKEY_USER, "software/D", "w", "x"));
    EXPECT_FALSE(kyKeyDatabase::removeRegKey(KY_REGKEY_USER, "software/D", "v"));
    EXPECT_EQ(kyTestSupport::text(kyKeyDatabase::getRegKey(KY_REGKEY_USER, "software/D", "v")), "");
    EXPECT_FALSE(kyKeyDatabase::existRegKey(KY_REGKEY_USER, "software/D", "v"));
    // Writes of keys then change only the environment cache.
    kyKeyDatabase::setUserKey("KYTEST_DISABLED", "cached");
    EXPECT_EQ(kyTestSupport::text(kyGetEnvironmentVariable("KYTEST_DISABLED")), "cached");
    kyKeyDatabase::enableSystemRegistry(1);
    EXPECT_EQ(kyTestSupport::text(kyKeyDatabase::getRegKey(KY_REGKEY_USER, "software/D", "v")), "kept");
    // A key without a path would have been stored under the default header. Its absence there
    // shows that setUserKey reached the cache only and that nothing was written later, when the
    // registry came back on.
    EXPECT_FALSE(kyKeyDatabase::existRegKey(KY_REGKEY_USER, HEADER, "KYTEST_DISABLED"));
}

TEST_F(kyKeyDatabaseFixture, UserHiveIsPrivateToItsOwner)
{
    ASSERT_TRUE(kyKeyDatabase::setRegKey(KY_REGKEY_USER, "software/P", "v", "secret"));
    struct stat info;
    ASSERT_EQ(::stat(userHive().c_str(), &info), 0);
    // The mask leaves out the file type bits that st_mode also carries. 0600 means read and write
    // for the owner and nothing for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // No temporary file is left beside the hive.
    for (const auto& entry : std::filesystem::directory_iterator(m_directory))
        EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos) << entry.path();
}

TEST_F(kyKeyDatabaseFixture, DamagedHiveReadsEmptyAndIsNotOverwritten)
{
    ASSERT_TRUE(kyKeyDatabase::setRegKey(KY_REGKEY_USER, "software/X", "v", "value"));
    std::vector<char> bytes;
    {
        // The inner scope closes the file before it is opened again for writing below.
        std::ifstream in(userHive(), std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Makes sure that there is something to cut: end() - 3 is only valid when the vector has at
    // least three bytes.
    ASSERT_GT(bytes.size(), 20u);
    // Cut the file inside the last value.
    std::vector<char> damaged(bytes.begin(), bytes.end() - 3);
    {
        // The stream must be closed at the end of this scope, since until then the bytes may sit
        // in its buffer and the key store would read a different file.
        std::ofstream out(userHive(), std::ios::binary | std::ios::trunc);
        out.write(damaged.data(), static_cast<std::streamsize>(damaged.size()));
    }
    EXPECT_FALSE(kyKeyDatabase::existRegKey(KY_REGKEY_USER, "software/X", "v"));
    // A write has to fail here. If the store took the unreadable hive for an empty one, it would
    // save the new value and lose whatever could still be recovered from the old bytes.
    EXPECT_FALSE(kyKeyDatabase::setRegKey(KY_REGKEY_USER, "software/X", "w", "new"));
    std::ifstream in(userHive(), std::ios::binary);
    // The extra parentheses around the first argument keep this line from being parsed as a
    // function declaration.
    std::vector<char> after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(after, damaged);
}

TEST_F(kyKeyDatabaseFixture, TwoProcessesWritingOneHiveLoseNothing)
{
    const int perProcess = 40;
    // Both processes go on from here with the same hive variables and run the same loop against
    // one file. The names differ by prefix, child0 to child39 and parent0 to parent39, so all 80
    // values must survive.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    const char* who = child == 0 ? "child" : "parent";
    bool allWritten = true;
    for (int i = 0; i < perProcess; ++i) {
        std::string name = std::string(who) + std::to_string(i);
        // The call stands to the left of && so that it is made on each pass, even after an earlier
        // write has failed.
        allWritten = kyKeyDatabase::setRegKey(KY_REGKEY_USER, "software/Race", name.c_str(), name.c_str()) &&
                     allWritten;
    }
    // The child must not return into the test runner, where it would go on with the remaining
    // tests. _exit also skips exit handlers and the flushing of output buffers copied from the
    // parent.
    if (child == 0)
        ::_exit(allWritten ? 0 : 1);
    int status = 0;
    // Waiting first makes sure that the child has finished its writes before the parent reads them
    // back.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Checked before WEXITSTATUS, which has a meaning only for a process that ended normally and
    // not by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(allWritten);
    // The parent reads both sets. A writer that saved an outdated copy of the hive would show up
    // as missing values of the other process.
    for (const char* prefix : {"child", "parent"}) {
        for (int i = 0; i < perProcess; ++i) {
            std::string name = std::string(prefix) + std::to_string(i);
            EXPECT_EQ(kyTestSupport::text(kyKeyDatabase::getRegKey(KY_REGKEY_USER, "software/Race", name.c_str())),
                      name);
        }
    }
}

TEST_F(kyKeyDatabaseFixture, ThreadsWritingOneHiveLoseNothing)
{
    std::vector<std::thread> threads;
    // Four threads with fifteen names each, t0v0 to t3v14, give 60 different values in one key, so
    // no write may replace another.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 15; ++i) {
                std::string name = "t" + std::to_string(t) + "v" + std::to_string(i);
                // The last argument 0 leaves the environment cache out, here and in the read
                // below. Otherwise a value could be answered from the cache although it was lost
                // from the hive.
                kyKeyDatabase::setGlobalKey(("software/Threads/" + name).c_str(), name.c_str(), kyString(), 0);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < 4; ++t) {
        for (int i = 0; i < 15; ++i) {
            std::string name = "t" + std::to_string(t) + "v" + std::to_string(i);
            EXPECT_EQ(
                kyTestSupport::text(kyKeyDatabase::getGlobalKey(("software/Threads/" + name).c_str(), kyString(), 0)),
                name);
        }
    }
}

// --- The environment cache -----------------------------------------------------------

TEST_F(kyKeyDatabaseFixture, EnvironmentCacheKeepsFirstValueUntilSet)
{
    const std::string variable = freshVariable("KYTEST_CACHE");
    const kyString name(variable.c_str());
    // Reads the variable while it is unset. This has to come first, because the next step relies
    // on the miss not having been remembered.
    EXPECT_EQ(kyTestSupport::text(kyGetEnvironmentVariable(name)), "");
    ::setenv(variable.c_str(), "abc", 1);
    // An unset variable was not cached, so the new value is seen.
    EXPECT_EQ(kyTestSupport::text(kyGetEnvironmentVariable(name)), "abc");
    ::setenv(variable.c_str(), "changed", 1);
    // The process environment now says "changed", but the value from the first successful read is
    // still returned.
    EXPECT_EQ(kyTestSupport::text(kyGetEnvironmentVariable(name)), "abc");
    kySetEnvironmentVariable(name, "def");
    EXPECT_EQ(kyTestSupport::text(kyGetEnvironmentVariable(name)), "def");
    // kySetEnvironmentVariable changes the cache alone, so getenv still returns what setenv stored
    // last.
    EXPECT_STREQ(::getenv(variable.c_str()), "changed");
    ::unsetenv(variable.c_str());
    EXPECT_EQ(kyTestSupport::text(kyGetEnvironmentVariable("")), "");
}

// --- User and global keys --------------------------------------------------------------

TEST_F(kyKeyDatabaseFixture, EnvironmentHitIsWrittenBackUnderTheDefaultHeader)
{
    ::setenv("KYTEST_PATH", "c:/data", 1);
    EXPECT_EQ(kyTestSupport::text(kyKeyDatabase::getUserKey("KYTEST_PATH")), "c:/data");
    // The path is spelled out with back slashes to show where a key without a path ends up: under
    // the default header in the user hive.
    EXPECT_EQ(
        kyTestSupport::text(kyKeyDatabase::getRegKey(KY_REGKEY_USER, "software\\Brenmark\\TolvaneSDK", "KYTEST_PATH")),
        "c:/data");
    // A key with a path consults the variable named like its value name, and
    // the write-back goes under the default header, not under the path.
    ::setenv("kytest_url", "http://h", 1);
    EXPECT_EQ(kyTestSupport::text(kyKeyDatabase::getUserKey("distributor/communication/kytest_url")), "http://h");
    EXPECT_EQ(kyTestSupport::text(kyKeyDatabase::getRegKey(KY_REGKEY_USER, HEADER, "kytest_url")), "http://h");
    EXPECT_FALSE(kyKeyDatabase::existRegKey(KY_REGKEY_USER, "distributor/communication", "kytest_url"));
    // getGlobalKey writes back into the machine-wide hive.
    ::setenv("KYTEST_GLOBALENV", "g", 1);
    EXPECT_EQ(kyTestSupport::text(kyKeyDatabase::getGlobalKey("KYTEST_GLOBALENV")), "g");
    EXPECT_EQ(kyTestSupport::text(kyKeyDatabase::getRegKey(KY_REGKEY_GLOBAL, HEADER, "KYTEST_GLOBALENV")), "g");
    ::unsetenv("KYTEST_PATH");
    ::unsetenv("kytest_url");
    ::unsetenv("KYTEST_GLOBALENV");
}

TEST_F(kyKeyDatabaseFixture, LookupOrderEnvironmentUserGlobal)
{
    // A new name matters here: a value cached by an earlier run would win over both hives from the
    // first lookup on.
    const std::string variable = freshVariable("kytest_order");
    const kyString key(("a/b/" + variable).c_str());
    const kyString backSlashed(("a\\b\\" + variable).c_str());
    // The final 0 keeps "global" out of the environment cache; cached, it would hide the user
    // value and the variable set later.
    kyKeyDatabase::setGlobalKey(key, "global", kyString(), 0);
    EXPECT_EQ(kyTestSupport::text(kyKeyDatabase::getUserKey(key)), "global");
    // With the third argument 1 the lookup ends at the user hive, which has no such value yet, so
    // the global one is not returned.
    EXPECT_EQ(kyTestSupport::text(kyKeyDatabase::getUserKey(key, kyString(), 1)), "");
    // Back slashes address the same value.
    kyKeyDatabase::setUserKey(backSlashed, "user", kyString(), 0);
    EXPECT_EQ(kyTestSupport::text(kyKeyDatabase::getUserKey(key)), "user");
    // The user value hides the global one only for getUserKey; getGlobalKey does not look into the
    // user hive.
    EXPECT_EQ(kyTestSupport::text(kyKeyDatabase::getGlobalKey(key)), "global");
    ::setenv(variable.c_str(), "env", 1);
    // The earlier misses were not cached, so the variable set just now is found and comes before
    // both stored values.
    EXPECT_EQ(kyTestSupport::text(kyKeyDatabase::getUserKey(backSlashed)), "env");
    ::unsetenv(variable.c_str());
}

TEST_F(kyKeyDatabaseFixture, ExistenceTestCountsTheEnvironmentEvenWhenLookupDoesNot)
{
    // With the environment off for the lookup, a variable of the value's name
    // still makes the user test answer true, so the global key is not read.
    ::setenv("KYTEST_SHADOW", "env", 1);
    kyKeyDatabase::setGlobalKey("KYTEST_SHADOW", "global", kyString(), 0);
    // The third argument 0 permits the global hive and the fourth turns the environment off. The
    // existence test still sees the variable and settles on the user hive, where nothing is
    // stored, hence the empty text.
    EXPECT_EQ(kyTestSupport::text(kyKeyDatabase::getUserKey("KYTEST_SHADOW", kyString(), 0, 0)), "");
    EXPECT_TRUE(kyKeyDatabase::existUserKey("KYTEST_SHADOW", kyString(), 1, 1));
    EXPECT_TRUE(kyKeyDatabase::existUserKey("KYTEST_SHADOW", kyString(), 0, 0));
    // The global value was there all along, which proves that the empty answer above came from the
    // choice of hive.
    EXPECT_EQ(kyTestSupport::text(kyKeyDatabase::getGlobalKey("KYTEST_SHADOW", kyString(), 0)), "global");
    ::unsetenv("KYTEST_SHADOW");
}

TEST_F(kyKeyDatabaseFixture, PasswordScramblesNameAndValue)
{
    kyString password("sesame");
    kyKeyDatabase::setUserKey("app/kytest_secret", "top value", password, 0);
    // The same password must be passed for reading, since it is needed to find the scrambled name
    // as well as to restore the value.
    EXPECT_EQ(kyTestSupport::text(kyKeyDatabase::getUserKey("app/kytest_secret", password)), "top value");
    EXPECT_TRUE(kyKeyDatabase::existUserKey("app/kytest_secret", password));
    // Neither the plain name nor the plain value is stored.
    EXPECT_FALSE(kyKeyDatabase::existUserKey("app/kytest_secret"));
    EXPECT_EQ(kyTestSupport::text(kyKeyDatabase::getUserKey("app/kytest_secret")), "");
    kyString storedName("kytest_secret");
    // Builds the stored name the way the key database does, from the password's hash. Only the
    // value name is scrambled; the path "app" stays readable.
    storedName.scramble(password.hash());
    // getRegKey takes no password and returns the text as stored, so it must be present but differ
    // from the plain value.
    kyString stored = kyKeyDatabase::getRegKey(KY_REGKEY_USER, "app", storedName);
    EXPECT_FALSE(stored.isEmpty());
    EXPECT_NE(kyTestSupport::text(stored), "top value");
}

TEST_F(kyKeyDatabaseFixture, DefaultValueOnlyForMissingKeys)
{
    EXPECT_EQ(kyTestSupport::text(kyKeyDatabase::getDefaultUserKey("app/kytest_missing", "dflt")), "dflt");
    EXPECT_EQ(kyTestSupport::text(kyKeyDatabase::getDefaultGlobalKey("app/kytest_missing", "dflt")), "dflt");
    // A stored empty string counts as an existing key. The default stands in for a missing key,
    // not for an empty value.
    kyKeyDatabase::setUserKey("app/kytest_empty", "", kyString(), 0);
    EXPECT_EQ(kyTestSupport::text(kyKeyDatabase::getDefaultUserKey("app/kytest_empty", "dflt")), "");
}

TEST_F(kyKeyDatabaseFixture, SetWithEnvironmentUpdatesTheCacheOnly)
{
    // Without the final 0 the value goes to the user hive and to the cache, where it is filed
    // under the value name "kytest_setenv" without the path "app".
    kyKeyDatabase::setUserKey("app/kytest_setenv", "v1");
    EXPECT_EQ(kyTestSupport::text(kyGetEnvironmentVariable("kytest_setenv")), "v1");
    EXPECT_EQ(::getenv("kytest_setenv"), nullptr);
    EXPECT_EQ(kyTestSupport::text(kyKeyDatabase::getRegKey(KY_REGKEY_USER, "app", "kytest_setenv")), "v1");
}

TEST_F(kyKeyDatabaseFixture, RemovedUserKeyStaysRemoved)
{
    ::setenv("KYTEST_GONE", "old", 1);
    EXPECT_EQ(kyTestSupport::text(kyKeyDatabase::getUserKey("KYTEST_GONE")), "old"); // cached and written back
    kyKeyDatabase::setGlobalKey("KYTEST_GONE", "global", kyString(), 0);
    EXPECT_TRUE(kyKeyDatabase::removeUserKey("KYTEST_GONE"));
    EXPECT_EQ(::getenv("KYTEST_GONE"), nullptr);
    // Neither the cache nor the write-back brings it back.
    EXPECT_FALSE(kyKeyDatabase::existUserKey("KYTEST_GONE"));
    // This lookup would fall back to the global hive, so the empty answer shows that the removal
    // also deleted the global value set above.
    EXPECT_EQ(kyTestSupport::text(kyKeyDatabase::getUserKey("KYTEST_GONE")), "");
    // Nothing is left in the environment or in either hive, so a second removal has nothing to
    // report.
    EXPECT_FALSE(kyKeyDatabase::removeUserKey("KYTEST_GONE"));
}

TEST_F(kyKeyDatabaseFixture, RemoveOfEnvironmentOnlyKeys)
{
    ::setenv("KYTEST_ENVONLY", "x", 1);
    // A key known only from the environment counts as removed, yet the global removal leaves the
    // process variable alone; the user removal below unsets it.
    EXPECT_TRUE(kyKeyDatabase::removeGlobalKey("KYTEST_ENVONLY"));
    EXPECT_STREQ(::getenv("KYTEST_ENVONLY"), "x");
    EXPECT_TRUE(kyKeyDatabase::removeUserKey("KYTEST_ENVONLY", kyString(), 1));
    EXPECT_EQ(::getenv("KYTEST_ENVONLY"), nullptr);
    // A user-only removal leaves the global key.
    kyKeyDatabase::setGlobalKey("app/kytest_keepglobal", "g", kyString(), 0);
    kyKeyDatabase::setUserKey("app/kytest_keepglobal", "u", kyString(), 0);
    // The third argument 1 limits the removal to the user's side. The lookup that follows then
    // falls through to the global "g".
    EXPECT_TRUE(kyKeyDatabase::removeUserKey("app/kytest_keepglobal", kyString(), 1));
    EXPECT_EQ(kyTestSupport::text(kyKeyDatabase::getUserKey("app/kytest_keepglobal")), "g");
}

// --- The local key file ------------------------------------------------------------------

TEST_F(kyKeyDatabaseFixture, LocalRegistryEmptyUrlUnloads)
{
    // Unloading succeeds even when no local registry is loaded.
    EXPECT_TRUE(kyKeyDatabase::setLocalRegistry(""));
    EXPECT_EQ(kyTestSupport::text(kyKeyDatabase::getLocalRegistryURL()), "");
    EXPECT_FALSE(kyKeyDatabase::setLocalRegistry("file:/nonexistent/keys.xml"));
    // The failed load must not leave its URL behind as if that file were in use.
    EXPECT_EQ(kyTestSupport::text(kyKeyDatabase::getLocalRegistryURL()), "");
}

// header becomes the default key header, path and value name the key, and item is the element path
// expected for them.
struct ItemPathCase : kyTestSupport::NamedRow
{
    const char* header;
    const char* path;
    const char* value;
    const char* item;
};

// With the usual header the leading software/Brenmark is dropped in any case and with either
// slash, leaving TolvaneSDK. The cut needs no slash after it, so software/BrenmarkX becomes X.
// With the header software/Other, a path equal to it vanishes completely, while
// software/Brenmark/TolvaneSDK is kept in full.
const ItemPathCase kItemPathCases[] = {
    {"DefaultHeader", HEADER, HEADER, "TOLVANE_PATH", "//TolvaneSDK/TOLVANE_PATH/"},
    {"HeaderIgnoresCase", HEADER, "SOFTWARE/BRENMARK/TolvaneSDK", "TOLVANE_PATH",
        "//TolvaneSDK/TOLVANE_PATH/"},
    {"BackSlashes", HEADER, "software\\Brenmark\\TolvaneSDK", "x", "//TolvaneSDK/x/"},
    {"OtherPath", HEADER, "software/Other/App", "x", "//software/Other/App/x/"},
    {"OtherHeaderOwnPath", "software/Other", "software/Other", "TOLVANE_PATH", "//TOLVANE_PATH/"},
    {"OtherHeaderDefaultPath", "software/Other", HEADER, "x",
        "//software/Brenmark/TolvaneSDK/x/"},
    {"NoSlashNeededAfterHeader", HEADER, "software/BrenmarkX", "x", "//X/x/"},
};

class kyKeyDatabaseItemPath : public kyKeyDatabaseFixture, public ::testing::WithParamInterface<ItemPathCase>
{
};

TEST_P(kyKeyDatabaseItemPath, MapsKeyToElements)
{
    const ItemPathCase& row = GetParam();
    // Changes a process-wide setting; the fixture's TearDown puts the usual header back after each
    // row.
    kyKeyDatabase::setDefaultKeyHeader(row.header);
    EXPECT_EQ(kyTestSupport::text(kyKeyDatabase::getLocalItemPath(row.path, row.value)), row.item);
}

INSTANTIATE_TEST_SUITE_P(kyKeyDatabase, kyKeyDatabaseItemPath, ::testing::ValuesIn(kItemPathCases),
                         kyTestSupport::RowName());

} // namespace
