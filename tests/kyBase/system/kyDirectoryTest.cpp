#include "kyDirectory.h"

#include "kyFile.h"
#include "kyFileTestSupport.h"
#include "kyKeyDatabase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <string>
#include <vector>

namespace {

/// Runs with TOLVANE_PATH set (through the key database's environment
/// cache, the registry switched off so nothing is written back) and the
/// working directory moved into an empty directory.
class kyDirectorySearch : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_previous = std::filesystem::current_path();
        std::filesystem::create_directory(m_dir / "work");
        std::filesystem::current_path(m_dir / "work");
        kyKeyDatabase::enableSystemRegistry(0);
    }
    void TearDown() override
    {
        setSearchPath("");
        kyKeyDatabase::enableSystemRegistry(1);
        std::filesystem::current_path(m_previous);
    }
    void setSearchPath(const std::string& value)
    {
        kySetEnvironmentVariable(kyString("TOLVANE_PATH"), kyString(value.c_str()));
        kyDirectory::refreshSearchPath();
    }
    std::string resolve(const std::string& name)
    {
        return kyDirectory::getExtendedFileName(kyString(name.c_str())).getString();
    }
    void makeFile(const std::string& relative, const std::vector<unsigned char>& bytes = {1})
    {
        const std::filesystem::path path = m_dir / relative;
        std::filesystem::create_directories(path.parent_path());
        kyWriteWholeFile(path.string(), bytes);
    }

    kyTempDirectory m_dir;
    std::filesystem::path m_previous;
};

TEST_F(kyDirectorySearch, SearchPathOrder)
{
    makeFile("b/model.txt");
    makeFile("a/both.txt");
    makeFile("b/both.txt");
    setSearchPath((m_dir / "a") + "; " + (m_dir / "b") + " ");
    EXPECT_EQ(resolve("FILE:data/model.txt"), (m_dir / "b") + "/model.txt");
    EXPECT_EQ(resolve("data/both.txt"), (m_dir / "a") + "/both.txt");
    EXPECT_EQ(resolve("file:nowhere.txt"), "nowhere.txt");
}

TEST_F(kyDirectorySearch, CommaSeparatorAndTrailingSlash)
{
    makeFile("y/z.txt");
    setSearchPath((m_dir / "x") + "," + (m_dir / "y") + "/");
    EXPECT_EQ(resolve("deep/dir/z.txt"), (m_dir / "y") + "/z.txt");
    EXPECT_EQ(resolve("dir\\z.txt"), (m_dir / "y") + "/z.txt");
}

TEST_F(kyDirectorySearch, NameThatOpensIsKept)
{
    makeFile("work/here.txt");
    makeFile("a/here.txt");
    setSearchPath(m_dir / "a");
    EXPECT_EQ(resolve("here.txt"), "here.txt");
    EXPECT_EQ(resolve("./here.txt"), "./here.txt");
    const std::string absolute = (m_dir / "work") + "/here.txt";
    EXPECT_EQ(resolve("file:" + absolute), absolute);
    // The bare name in the working directory comes before the search path.
    EXPECT_EQ(resolve("elsewhere/here.txt"), "here.txt");
}

TEST_F(kyDirectorySearch, KeyReferencesAreExpandedFirst)
{
    makeFile("keyed/k.txt");
    setSearchPath("");
    kySetEnvironmentVariable(kyString("KYDIRECTORYTEST_ROOT"), kyString(m_dir.path().c_str()));
    EXPECT_EQ(resolve("file:$(KYDIRECTORYTEST_ROOT)/keyed/k.txt"), m_dir.path() + "/keyed/k.txt");
}

TEST_F(kyDirectorySearch, KeyFileFoundOnThePathReadBeforeAndInsideItsLoad)
{
    // A key file named relative to the search path is found through it while
    // the key database holds its lock, and reading the path asks the key
    // database: the path is read first inside a load, then first outside
    // one (the thread sanitizer build checks that the two locks are never
    // taken in both orders).
    const std::string keys = "<TolvaneSDK><KYDIRECTORYTEST_KEY>kept</KYDIRECTORYTEST_KEY></TolvaneSDK>";
    makeFile("a/keys.xml", std::vector<unsigned char>(keys.begin(), keys.end()));
    makeFile("a/found.txt");
    setSearchPath(m_dir / "a");
    ASSERT_TRUE(kyKeyDatabase::setLocalRegistry("data/keys.xml"));
    EXPECT_EQ(kyKeyDatabase::getLocalRegistryURL().getString(), std::string("data/keys.xml"));
    EXPECT_EQ(kyKeyDatabase::getUserKey(kyString("KYDIRECTORYTEST_KEY")).getString(), std::string("kept"));
    kyDirectory::refreshSearchPath();
    EXPECT_EQ(resolve("data/found.txt"), (m_dir / "a") + "/found.txt");
    EXPECT_TRUE(kyKeyDatabase::setLocalRegistry(""));
}

TEST_F(kyDirectorySearch, SpecialNames)
{
    setSearchPath("");
    EXPECT_EQ(resolve(""), "");
    EXPECT_EQ(resolve("missing/dir/"), "__empty_file_name__");
    EXPECT_EQ(resolve("missing/file.txt"), "file.txt");
    const std::string registry = kyKeyDatabase::getDefaultRegistry().getString();
    EXPECT_EQ(resolve(registry), registry);
}

TEST_F(kyDirectorySearch, FileFoundIsHandedOverOpen)
{
    // Different contents tell which candidate the handed-over stream reads.
    makeFile("work/here.txt", {7});
    makeFile("a/both.txt", {1, 2});
    makeFile("b/both.txt", {3, 4, 5});
    makeFile("b/only.txt", {6, 6, 6, 6});
    setSearchPath((m_dir / "a") + ";" + (m_dir / "b"));
    const struct {
        std::string name;
        std::vector<unsigned char> bytes; // empty: nothing opens
    } cases[] = {
        {"here.txt", {7}},         {"elsewhere/here.txt", {7}}, {"FILE:data/both.txt", {1, 2}},
        {"x\\only.txt", {6, 6, 6, 6}}, {"missing.txt", {}},         {"missing/dir/", {}},
        {kyKeyDatabase::getDefaultRegistry().getString(), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::FILE* file = nullptr;
        unsigned long long size = 99;
        const kyString name = kyDirectory::getExtendedFileName(kyString(c.name.c_str()), &file, &size);
        // The same name as the search that closes what it opens.
        EXPECT_EQ(std::string(name.getString()), resolve(c.name));
        if (c.bytes.empty()) {
            EXPECT_EQ(file, nullptr);
            EXPECT_EQ(size, 99u);
            continue;
        }
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(size, c.bytes.size());
        std::vector<unsigned char> read(16);
        read.resize(std::fread(read.data(), 1, read.size(), file));
        EXPECT_EQ(read, c.bytes);
        EXPECT_TRUE(kyFileClose(file));
    }
}

/// The entries of one non-recursive listing, in the file system's order.
std::vector<kyDirectoryEntry> listing(const std::string& dir, bool recursive)
{
    std::vector<kyDirectoryEntry> entries;
    kyDirectoryIterator it(kyString(dir.c_str()), recursive);
    while (it.foundEntry())
        entries.push_back(it.getEntry());
    return entries;
}

std::string describe(const kyDirectoryEntry& e)
{
    return std::string(e.getPath().getString()) + "|" + e.getEntryName().getString() + (e.isDirectory() ? "/" : "");
}

TEST(kyDirectory, IteratorListsEverything)
{
    kyTempDirectory dir;
    kyWriteWholeFile(dir / "f1", {1});
    kyWriteWholeFile(dir / "f2", {1});
    std::filesystem::create_directory(dir / "d");
    kyWriteWholeFile(dir / "d/g", {1});

    std::vector<std::string> names;
    for (const kyDirectoryEntry& e : listing(dir.path(), false)) {
        EXPECT_EQ(std::string(e.getPath().getString()), dir.path());
        names.push_back(describe(e));
    }
    std::sort(names.begin(), names.end());
    const std::string p = dir.path() + "|";
    EXPECT_EQ(names, (std::vector<std::string>{p + "../", p + "./", p + "d/", p + "f1", p + "f2"}));
}

TEST(kyDirectory, RecursiveIterationOrder)
{
    kyTempDirectory dir;
    std::filesystem::create_directories(dir / "d/e");
    kyWriteWholeFile(dir / "d/e/h", {1});
    kyWriteWholeFile(dir / "d/g", {1});
    kyWriteWholeFile(dir / "f", {1});
    kyWriteWholeFile(dir / "k", {1});
    std::filesystem::create_directory_symlink(dir.path(), dir / "loop");

    // Expected: each directory, then at once its own listing (depth first),
    // built from the plain listings so that the file system's order holds.
    std::vector<std::string> expected;
    std::function<void(const std::string&)> walk = [&](const std::string& path) {
        for (const kyDirectoryEntry& e : listing(path, false)) {
            expected.push_back(describe(e));
            const std::string name = e.getEntryName().getString();
            if (e.isDirectory() && name != "." && name != ".." && name != "loop")
                walk(path + "/" + name);
        }
    };
    walk(dir.path());

    std::vector<std::string> got;
    for (const kyDirectoryEntry& e : listing(dir.path(), true))
        got.push_back(describe(e));
    EXPECT_EQ(got, expected);
    // The expectation itself reaches into both levels and lists the link.
    EXPECT_NE(std::find(got.begin(), got.end(), dir.path() + "/d|g"), got.end());
    EXPECT_NE(std::find(got.begin(), got.end(), dir.path() + "/d/e|h"), got.end());
    EXPECT_NE(std::find(got.begin(), got.end(), dir.path() + "|loop/"), got.end());
    // Top: . .. d f k loop; d: . .. e g; d/e: . .. h.
    EXPECT_EQ(got.size(), 13u);
}

TEST(kyDirectory, UnlistableDirectoryYieldsNothing)
{
    kyTempDirectory dir;
    EXPECT_TRUE(listing(dir / "missing", true).empty());
    kyWriteWholeFile(dir / "file", {1});
    EXPECT_TRUE(listing(dir / "file", false).empty());
}

TEST(kyDirectory, WorkingDirectoryAndProgram)
{
    EXPECT_EQ(std::string(kyGetCWD().getString()), std::filesystem::current_path().string());
    const std::string program = kyGetProcessName().getString();
    EXPECT_EQ(program.front(), '/');
    EXPECT_NE(program.find("kyBaseTests"), std::string::npos);
}

} // namespace
