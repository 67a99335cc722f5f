/*
 * Tests packages that carry a module's files for one or more platforms: building and updating
 * them, unpacking them into a cache folder and loading the module from there. Packages come from a
 * Python script run as a child process, from kyModule::updateModulePackage or from bytes written
 * by hand, and reach kyModule::loadModulePackage through a URL adapter. The fixture sets an empty
 * search path and a fresh cache folder before a test and clears the environment keys after it,
 * because the loader reads them at run time. Results are judged by the files in the cache, by the
 * captured messages and by a separate decoder of the package format.
 */
#include "kyModule.h"

#include "kyCompress.h"
#include "kyFileTestSupport.h"
#include "kyMessageCapture.h"
#include "kyModuleTestSupport.h"
#include "kySerializeAdapter.h"
#include "kySerializeAdapterMemory.h"
#include "kySerializeURLFactory.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The two names belong together: the module name with "lib" in front and ".so" behind is the
// library's file name. An entry stored under another file name would be unpacked, but a load by
// module name would not find it.
const char* const kPackedModule = "kyTestModulePacked";
const char* const kPackedLibrary = "libkyTestModulePacked.so";

/// One entry of a package as the test reads it back.
struct PackageTestEntry
{
    // The platform tag, such as "win64" or "linux64". The loader unpacks just the entries whose
    // tag matches the running platform, while this reader returns them all.
    std::string platform;
    std::string name;
    std::vector<unsigned char> data;
};

/// The module name and entries of the package file at path, decoded here
/// with the library's block decoder and a parser of the test's own.
bool packageTestRead(const std::string& path, std::string& module, std::vector<PackageTestEntry>& entries)
{
    const std::vector<unsigned char> raw = kyReadWholeFile(path);
    // The block decoder takes a kyArray and not a std::vector, so the bytes are copied across here
    // and back again after decoding.
    kyArray<unsigned char> block(static_cast<unsigned int>(raw.size()));
    for (std::size_t i = 0; i < raw.size(); ++i)
        block[static_cast<unsigned int>(i)] = raw[i];
    kyArray<unsigned char> content;
    if (!kyUnCompress(block, content))
        return false;
    std::vector<unsigned char> bytes;
    for (unsigned int i = 0; i < content.getSize(); ++i)
        bytes.push_back(content[i]);
    std::size_t at = 0;
    // Reads a number stored seven bits to a byte, lowest bits first, where a set high bit means
    // that another byte follows. The bytes 0xAC 0x02 give 44 + (2 << 7) = 300. It returns false
    // when the data ends before a byte with a clear high bit.
    auto varint = [&](unsigned long long& value) {
        value = 0;
        for (int shift = 0; at < bytes.size(); shift += 7) {
            const unsigned char byte = bytes[at++];
            value |= static_cast<unsigned long long>(byte & 0x7f) << shift;
            if (!(byte & 0x80))
                return true;
        }
        return false;
    };
    // Reads a zero-terminated string and steps over the zero. The result is true only if a zero
    // was found; after a failure the position may lie past the end, so the callers return at once.
    auto text = [&](std::string& value) {
        value.clear();
        while (at < bytes.size() && bytes[at])
            value += static_cast<char>(bytes[at++]);
        return at++ < bytes.size();
    };
    unsigned long long magic = 0;
    // The magic is stored as a varint too. It is 38 bits long and so takes six bytes, since five
    // would hold only 35 bits. The module name follows directly.
    if (!varint(magic) || magic != 0x2DF0A8F320ull || !text(module))
        return false;
    // Cleared so that a caller can pass the same vector twice, as the update test does. A faulty
    // header returns before this and leaves the old entries in place.
    entries.clear();
    while (at < bytes.size()) {
        PackageTestEntry entry;
        unsigned long long size = 0;
        // The order matters: the remaining length is computed only after the three reads
        // succeeded, when the position is known to lie within the data and the unsigned
        // subtraction can't wrap.
        if (!text(entry.platform) || !text(entry.name) || !varint(size) || size > bytes.size() - at)
            return false;
        entry.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                          bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
        // The size check above keeps the position at or before the end, so a well-formed package
        // ends the loop exactly at its last byte.
        at += size;
        entries.push_back(entry);
    }
    return true;
}

/// A URL manager for "kytestnet:" that serves one package from memory, as
/// a download would arrive.
class PackageTestNet : public kySerializeURLManagerInterface
{
public:
    // Ignores its arguments and makes a new adapter on every call, so that a second load reads the
    // package from its start again. The bytes must be filled in before the first call.
    kySerializeAdapter* getURLAdapter(const kyString&, kySerializeAction, unsigned long long, const kyString&,
                                      kyString*, kySerializeAdapterError*) override
    {
        kySerializeAdapter* adapter =
            new kySerializeAdapterMemory(bytes.data(), static_cast<unsigned int>(bytes.size()));
        adapter->setURLBase("kytestnet:");
        adapter->setDefaultPath("//host/");
        adapter->setName("module.pkg");
        return adapter;
    }
    std::vector<unsigned char> bytes;
};

/// Package tests run with TOLVANE_CACHE_PATH at an empty folder and no
/// search path, so that a module can only come from what was unpacked.
class kyModulePackages : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The fixture's members are constructed before SetUp runs, so the empty path set here
        // replaces any path m_environment put in place.
        kyTestSupport::ModuleEnvironment::setSearchPath("");
        std::filesystem::create_directory(m_dir / "cache");
        setKey("TOLVANE_CACHE_PATH", m_dir / "cache");
    }
    void TearDown() override
    {
        // An empty value counts as unset. Clearing the digest list as well keeps a digest allowed
        // by one test from letting a download through in the next.
        setKey("TOLVANE_CACHE_PATH", "");
        setKey("TOLVANE_MODULE_PACKAGE_SHA256", "");
    }
    static void setKey(const char* name, const std::string& value)
    {
        kySetEnvironmentVariable(kyString(name), kyString(value.c_str()));
    }

    /// Runs the package script with these arguments; true when it succeeded.
    bool makePackage(const std::string& out, const std::string& module, const std::vector<std::string>& entries)
    {
        // Each argument gets its own double quotes so that paths with spaces, and even an empty
        // module name, stay single arguments. KY_MAKE_MODULE_PACKAGE must be a string literal,
        // because it is joined to its neighbours by the compiler.
        std::string command = "python3 \"" KY_MAKE_MODULE_PACKAGE "\" \"" + out + "\" \"" + module + "\"";
        for (const std::string& entry : entries)
            command += " \"" + entry + "\"";
        // Starts as a failure code. A true result from exec says only that the program ran, so a
        // script that ended with an error shows up in the exit code alone.
        unsigned int code = 1;
        return kyModule::exec(command.c_str(), true, true, &code) && code == 0;
    }
    std::string builtLibrary() const { return kyTestSupport::moduleDir() + "/" + kPackedLibrary; }
    std::string platformEntry(const std::string& name, const std::string& file) const
    {
        // Builds "platform,name,file", the form the package script takes. A caller may append a
        // comma and a size, which then replaces the file's own length in the package.
        return std::string(kyModule::getPackagePlatform().getString()) + "," + name + "," + file;
    }
    kyModule* loadFile(const std::string& path)
    {
        // The new adapter is handed straight to the loader, and the tests use the returned module
        // without releasing it.
        return kyModule::loadModulePackage(kySerializeAdapter::getURLAdapter(path.c_str(), KY_SERIALIZE_INPUT));
    }
    std::vector<std::string> cacheFiles() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_dir / "cache"))
            names.push_back(entry.path().filename().string());
        // A directory is listed in no fixed order, so the names are sorted to compare them.
        // Folders are listed as well, and a leftover temporary file would make the comparisons
        // fail.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Declared before m_environment and therefore destroyed after it, so the folder with the
    // unpacked libraries is still there while the module environment is taken down.
    kyTempDirectory m_dir;
    kyTestSupport::ModuleEnvironment m_environment;
};

TEST_F(kyModulePackages, ScriptPackageUnpacksThisPlatformAndLoadsFromTheCache)
{
    kyWriteWholeFile(m_dir / "readme.txt", {'h', 'i'});
    kyWriteWholeFile(m_dir / "other.dll", {1, 2, 3});
    // The win64 entry comes first, so the loader has to step over its three data bytes to reach
    // the two entries for this platform.
    ASSERT_TRUE(makePackage(m_dir / "module.pkg", kPackedModule,
                            {"win64,kyTestModulePacked.dll," + (m_dir / "other.dll"),
                             platformEntry(kPackedLibrary, builtLibrary()),
                             platformEntry("readme.txt", m_dir / "readme.txt")}));

    kyModule* module = loadFile(m_dir / "module.pkg");
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(kyTestSupport::text(module->getModuleName()), kPackedModule);
    EXPECT_EQ(kyTestSupport::text(module->getClassName()), "kyTestPackedModule");
    // The missing kyTestModulePacked.dll shows that the foreign entry was passed over. The text
    // file shows that entries other than libraries are unpacked too.
    EXPECT_EQ(cacheFiles(), (std::vector<std::string>{kPackedLibrary, "readme.txt"}));
    EXPECT_EQ(kyReadWholeFile(m_dir / (std::string("cache/") + kPackedLibrary)), kyReadWholeFile(builtLibrary()));
    // The library mapped is the one in the cache folder.
    EXPECT_EQ(kyTestSupport::mappedLibrary(kPackedLibrary), (m_dir / "cache") + "/" + kPackedLibrary);
}

TEST_F(kyModulePackages, UpdatedPackageRoundTrips)
{
    std::filesystem::create_directory(m_dir / "build");
    std::filesystem::copy_file(builtLibrary(), m_dir / (std::string("build/") + kPackedLibrary));
    const std::string package = m_dir / "module.pkg";
    // The file is given with its folder, but the entry is stored under the file name alone:
    // "build/libkyTestModulePacked.so" becomes "libkyTestModulePacked.so".
    ASSERT_TRUE(kyModule::updateModulePackage(package.c_str(), kPackedModule, kyModule::getPackagePlatform(),
                                              (m_dir / (std::string("build/") + kPackedLibrary)).c_str(), true));
    std::string module;
    std::vector<PackageTestEntry> entries;
    ASSERT_TRUE(packageTestRead(package, module, entries));
    EXPECT_EQ(module, kPackedModule);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, kPackedLibrary);

    kyModule* loaded = loadFile(package);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(kyTestSupport::text(loaded->getModuleName()), kPackedModule);
    EXPECT_EQ(cacheFiles(), (std::vector<std::string>{kPackedLibrary}));
    // Loading again while registered unpacks again and returns the same module.
    std::filesystem::remove(m_dir / (std::string("cache/") + kPackedLibrary));
    // On Linux a mapped library goes on working after its file was deleted, so the module is still
    // registered here. The load must restore the file and yet return the same pointer.
    EXPECT_EQ(loadFile(package), loaded);
    EXPECT_EQ(cacheFiles(), (std::vector<std::string>{kPackedLibrary}));
}

TEST_F(kyModulePackages, UpdatesReplaceAddAndKeepEntries)
{
    const std::string package = m_dir / "module.pkg";
    const std::string file = m_dir / "data.bin";
    kyWriteWholeFile(m_dir / "other.dll", {9});
    // Created with create false: a package that does not exist starts empty.
    kyWriteWholeFile(file, {1, 1});
    // Four updates follow that leave three entries, because the third one replaces the second.
    ASSERT_TRUE(kyModule::updateModulePackage(package.c_str(), "M", "win64", (m_dir / "other.dll").c_str(), false));
    ASSERT_TRUE(kyModule::updateModulePackage(package.c_str(), "M", "linux64", file.c_str(), false));
    kyWriteWholeFile(file, {2, 2, 2});
    // The platform and file name are those of the call before, so the data {1, 1} gives way to {2,
    // 2, 2} and the entry keeps its place at index 1.
    ASSERT_TRUE(kyModule::updateModulePackage(package.c_str(), "M", "linux64", file.c_str(), false));
    // The same file name under another platform is a separate entry and is added at the end.
    ASSERT_TRUE(kyModule::updateModulePackage(package.c_str(), "M", "linuxarm64", file.c_str(), false));

    std::string module;
    std::vector<PackageTestEntry> entries;
    ASSERT_TRUE(packageTestRead(package, module, entries));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].platform, "win64");
    EXPECT_EQ(entries[0].name, "other.dll");
    EXPECT_EQ(entries[0].data, (std::vector<unsigned char>{9}));
    EXPECT_EQ(entries[1].platform, "linux64");
    EXPECT_EQ(entries[1].name, "data.bin");
    EXPECT_EQ(entries[1].data, (std::vector<unsigned char>{2, 2, 2}));
    EXPECT_EQ(entries[2].platform, "linuxarm64");

    // create true starts over.
    ASSERT_TRUE(kyModule::updateModulePackage(package.c_str(), "M", "linux64", file.c_str(), true));
    ASSERT_TRUE(packageTestRead(package, module, entries));
    EXPECT_EQ(entries.size(), 1u);
}

TEST_F(kyModulePackages, UpdateFailuresLeaveThePackageAlone)
{
    const std::string package = m_dir / "module.pkg";
    const std::string file = m_dir / "data.bin";
    kyWriteWholeFile(file, {1});
    ASSERT_TRUE(kyModule::updateModulePackage(package.c_str(), "M", "linux64", file.c_str(), true));
    const std::vector<unsigned char> before = kyReadWholeFile(package);
    kyWriteWholeFile(m_dir / "junk.pkg", {0x05, 0x00, 1, 2, 3, 4, 5});

    // Capturing starts after the successful update, so the list compared below holds just the
    // messages of the four failing calls.
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    // The package was made for 'M' and the call passes 'N'. The message quotes the name stored in
    // the package, not the one passed.
    EXPECT_FALSE(kyModule::updateModulePackage(package.c_str(), "N", "linux64", file.c_str(), false));
    EXPECT_FALSE(
        kyModule::updateModulePackage(package.c_str(), "M", "linux64", (m_dir / "missing.bin").c_str(), false));
    EXPECT_FALSE(kyModule::updateModulePackage((m_dir / "junk.pkg").c_str(), "M", "linux64", file.c_str(), false));
    // With create true there is no old package to read, so this call gets as far as writing and
    // fails because the folder is missing.
    EXPECT_FALSE(
        kyModule::updateModulePackage((m_dir / "no/such/dir.pkg").c_str(), "M", "linux64", file.c_str(), true));
    std::vector<std::string> texts;
    for (const kyMessageCapture::Line& line : capture.lines())
        texts.push_back(line.text);
    // Each failing call must leave exactly one message, in the order of the calls.
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "Wrong module name 'M' in module package '" + package + "'",
                         "Module '" + (m_dir / "missing.bin") + "' can't be updated in package '" + package + "'",
                         "Module package '" + (m_dir / "junk.pkg") + "' has faulty format",
                         "Can't create Module package '" + (m_dir / "no/such/dir.pkg") + "'"}));
    EXPECT_EQ(kyReadWholeFile(package), before);
}

TEST_F(kyModulePackages, PackageWithoutEntriesLoadsWhatTheCacheHolds)
{
    ASSERT_TRUE(makePackage(m_dir / "empty.pkg", kPackedModule, {}));
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    // The package only names the module and brings no files. With an empty cache and no search
    // path there is nothing to load, and the same package succeeds once the library has been
    // copied into the cache.
    EXPECT_EQ(loadFile(m_dir / "empty.pkg"), nullptr);
    EXPECT_EQ(capture.linesWith("Couldn't load module kyTestModulePacked").size(), 1u);
    std::filesystem::copy_file(builtLibrary(), m_dir / (std::string("cache/") + kPackedLibrary));
    kyModule* module = loadFile(m_dir / "empty.pkg");
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(cacheFiles(), (std::vector<std::string>{kPackedLibrary}));

    // The smallest package: the magic and a one-character name (8 bytes).
    ASSERT_TRUE(makePackage(m_dir / "tiny.pkg", "x", {}));
    capture.clear();
    EXPECT_EQ(loadFile(m_dir / "tiny.pkg"), nullptr);
    // Six bytes of magic, the letter and its closing zero make eight. The package must pass the
    // format check and fail only later, because no library for "x" exists.
    EXPECT_EQ(capture.linesWith("has faulty format").size(), 0u);
    EXPECT_EQ(capture.linesWith("Couldn't load module x").size(), 1u);
}

// As NamedRow is a base class, each row starts with an inner pair of braces for the base part,
// which supplies the test's name.
struct PackageRejectRow : kyTestSupport::NamedRow
{
    const char* module;
    const char* entryName;
    const char* size; ///< declared size, empty for the file's own
    // Only a part of the expected message, looked up with find, because the full text also names
    // the package.
    const char* warning;
};

// The rows cover separators of either system, "..", an empty entry name, and a module name with a
// slash or a dot. The last row declares 1000 bytes where only the four payload bytes follow.
const PackageRejectRow kPackageRejectCases[] = {
    {{"SlashInEntry"}, "kyTestModulePacked", "sub/evil.so", "", "has an unsafe entry name 'sub/evil.so'"},
    {{"BackslashInEntry"}, "kyTestModulePacked", "sub\\evil.so", "", "has an unsafe entry name 'sub\\evil.so'"},
    {{"DotsInEntry"}, "kyTestModulePacked", "..", "", "has an unsafe entry name '..'"},
    {{"EmptyEntryName"}, "kyTestModulePacked", "", "", "has an unsafe entry name ''"},
    {{"ModuleNameWithSlash"}, "../kyTestModulePacked", "evil.so", "", "has an unsafe module name"},
    {{"ModuleNameWithDot"}, "kyTestModulePacked.so", "evil.so", "", "has an unsafe module name"},
    {{"EntryLargerThanTheRest"}, "kyTestModulePacked", "evil.so", "1000", "has a truncated entry 'evil.so'"},
};

class kyModulePackageRejects : public kyModulePackages, public ::testing::WithParamInterface<PackageRejectRow>
{
};

TEST_P(kyModulePackageRejects, BeforeAnyFileIsWritten)
{
    const PackageRejectRow& row = GetParam();
    kyWriteWholeFile(m_dir / "payload", {1, 2, 3, 4});
    std::string bad = platformEntry(row.entryName, m_dir / "payload");
    if (*row.size)
        bad += std::string(",") + row.size;
    // A good entry first: it must not be written either.
    ASSERT_TRUE(makePackage(m_dir / "bad.pkg", row.module, {platformEntry("good.txt", m_dir / "payload"), bad}));
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    EXPECT_EQ(loadFile(m_dir / "bad.pkg"), nullptr);
    // One message and no more: the loader stops at the first problem it finds.
    ASSERT_EQ(capture.size(), 1u);
    EXPECT_NE(capture.lines()[0].text.find(row.warning), std::string::npos) << capture.lines()[0].text;
    // The listing would also show a folder such as cache/sub, so neither the good entry nor any
    // part of the bad one was written.
    EXPECT_TRUE(cacheFiles().empty());
    EXPECT_FALSE(std::filesystem::exists(m_dir / "sub"));
}

INSTANTIATE_TEST_SUITE_P(kyModule, kyModulePackageRejects, ::testing::ValuesIn(kPackageRejectCases),
                         kyTestSupport::RowName());

TEST_F(kyModulePackages, FaultyPackagesAreRefused)
{
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    // A missing adapter must be reported and answered with null instead of being used. This call
    // gives the first of the four warnings below.
    EXPECT_EQ(kyModule::loadModulePackage(nullptr), nullptr);
    // Six content bytes; a wrong magic; a block that is not zlib data.
    kyWriteWholeFile(m_dir / "short.pkg", {0x06, 0x00, 0xA0, 0xE6, 0xA3, 0x85, 0xDF, 0x05});
    kyWriteWholeFile(m_dir / "magic.pkg", {0x08, 0x00, 0xA0, 0xE6, 0xA3, 0x85, 0xDF, 0x06, 'x', 0});
    kyWriteWholeFile(m_dir / "corrupt.pkg", {0x20, 0x01, 0x78, 0x9c, 0xff, 0xff, 0xff});
    EXPECT_EQ(loadFile(m_dir / "short.pkg"), nullptr);
    EXPECT_EQ(loadFile(m_dir / "magic.pkg"), nullptr);
    EXPECT_EQ(loadFile(m_dir / "corrupt.pkg"), nullptr);
    std::vector<std::string> texts;
    for (const kyMessageCapture::Line& line : capture.lines())
        if (line.level == KY_MESSAGE_WARNING)
            texts.push_back(line.text);
    // For these local files the message shows just the adapter's name, 'short.pkg', and not the
    // whole path.
    EXPECT_EQ(texts, (std::vector<std::string>{"Can't load Module package (No adapter)",
                                               "Adapter module package 'short.pkg' has faulty format",
                                               "Adapter module package 'magic.pkg' has faulty format",
                                               "Adapter module package 'corrupt.pkg' has faulty format"}));
}

TEST_F(kyModulePackages, UnsetCachePathMeansAPrivateFolderOfTheUser)
{
    setKey("TOLVANE_CACHE_PATH", "");
    const char* previous = std::getenv("XDG_CACHE_HOME");
    // Copied because a later setenv may change the storage getenv pointed into. After this,
    // previous is only tested for null, which tells an unset variable from an empty one.
    const std::string saved = previous ? previous : "";
    ::setenv("XDG_CACHE_HOME", (m_dir / "xdg").c_str(), 1);
    const std::string expected = (m_dir / "xdg") + "/TolvaneSDK/modules";
    // The test never creates the xdg folder, so asking for the path must also create it with its
    // parents; the stat below relies on that.
    EXPECT_EQ(kyTestSupport::text(kyModule::getPackageCachePath()), expected);
    struct stat info;
    ASSERT_EQ(::stat(expected.c_str(), &info), 0);
    // The mask keeps the nine permission bits, and 0700 gives access to the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    ASSERT_TRUE(makePackage(m_dir / "module.pkg", kPackedModule, {platformEntry(kPackedLibrary, builtLibrary())}));
    EXPECT_NE(loadFile(m_dir / "module.pkg"), nullptr);
    EXPECT_TRUE(std::filesystem::exists(expected + "/" + kPackedLibrary));
    // If the empty key were used as a folder as it stands, the library would land in the root
    // directory.
    EXPECT_FALSE(std::filesystem::exists(std::string("/") + kPackedLibrary));
    if (previous)
        ::setenv("XDG_CACHE_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_CACHE_HOME");
}

TEST_F(kyModulePackages, DownloadedPackageNeedsItsDigestAllowed)
{
    ASSERT_TRUE(makePackage(m_dir / "module.pkg", kPackedModule, {platformEntry(kPackedLibrary, builtLibrary())}));
    unsigned int code = 1;
    // A shell is needed for the output redirection. The outer double quotes keep its script one
    // argument, and the single quotes protect the paths inside it.
    ASSERT_TRUE(kyModule::exec(("sh -c \"sha256sum '" + (m_dir / "module.pkg") + "' > '" + (m_dir / "digest") + "'\"")
                                   .c_str(),
                               true, true, &code));
    std::ifstream digestFile(m_dir / "digest");
    std::string digest;
    // The tool prints the digest and then the file name, and reading one word takes just the
    // digest. SHA-256 has 256 bits, which makes 64 hex digits.
    digestFile >> digest;
    ASSERT_EQ(digest.size(), 64u);

    kyRefPointer<PackageTestNet> net(new PackageTestNet);
    net->bytes = kyReadWholeFile(m_dir / "module.pkg");
    kySerializeAdapter::registerURLManager("kytestnet:", net.get());
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    auto load = [] {
        return kyModule::loadModulePackage(kySerializeAdapter::getURLAdapter("kytestnet://host/module.pkg",
                                                                             KY_SERIALIZE_INPUT));
    };
    EXPECT_EQ(load(), nullptr);
    ASSERT_EQ(capture.size(), 1u);
    EXPECT_EQ(capture.lines()[0].text, "Module package 'kytestnet://host/module.pkg' is not trusted (SHA-256 " +
                                           digest + " is not in TOLVANE_MODULE_PACKAGE_SHA256)");
    EXPECT_TRUE(cacheFiles().empty());

    std::string upper = digest;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The list holds a value that doesn't match, a separator with a space and the digest in
    // capitals, so the load succeeds only if entries are split, trimmed and compared without
    // regard to case.
    setKey("TOLVANE_MODULE_PACKAGE_SHA256", "0000; " + upper);
    EXPECT_NE(load(), nullptr);
    EXPECT_EQ(cacheFiles(), (std::vector<std::string>{kPackedLibrary}));
    // Taken out while net still holds the manager, so the registration doesn't outlive the object.
    kySerializeAdapter::unregisterURLManager("kytestnet:", net.get());
}

TEST_F(kyModulePackages, PackageInsideALocalZipArchiveLoads)
{
    ASSERT_TRUE(makePackage(m_dir / "module.pkg", kPackedModule, {platformEntry(kPackedLibrary, builtLibrary())}));
    unsigned int code = 1;
    // Changing into the folder first makes zip store the bare name module.pkg, which is the name
    // the URL asks for after the braces.
    ASSERT_TRUE(kyModule::exec(("sh -c \"cd '" + m_dir.path() + "' && zip -q bundle.zip module.pkg\"").c_str(), true,
                               true, &code));
    ASSERT_EQ(code, 0u);
    const std::string url = "zip:{" + (m_dir / "bundle.zip") + "},module.pkg";
    // The test allows no digest, so a package inside a local archive has to be treated like a
    // local file and not like a download.
    kyModule* module = kyModule::loadModulePackage(kySerializeAdapter::getURLAdapter(url.c_str(), KY_SERIALIZE_INPUT));
    EXPECT_NE(module, nullptr);
}

} // namespace
