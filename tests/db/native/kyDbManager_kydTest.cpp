#include "kyDbNativeTestSupport.h"
#include "kyDbProgressCapture.h"

#include "kyDynamicType.h"
#include "kyMessageCapture.h"
#include "kyNodeDbInfo.h"
#include "kyProgress.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace kyDbNativeTestSupport;

constexpr unsigned long long kKydQuiet = KY_DB_FLAG_NO_PROGRESS;
/// Loads whose scene is written again: without the database info, which would be written too.
constexpr unsigned long long kKydBare = KY_DB_FLAG_NO_PROGRESS | KY_DB_FLAG_NO_DB_INFO;

/// A temporary folder and the kyd and zzd managers for each test.
class kyDbManager_kydTest : public ::testing::Test
{
protected:
    std::string path(const std::string& name) const { return m_directory / name; }

    bool save(kyNode* node, const std::string& url, const char* password = "",
              unsigned long long flags = kKydQuiet)
    {
        return kyDbManager::saveDB(node, kyString(url.c_str()), kyString(), flags, 0, kyString(password));
    }
    kyRefPointer<kyNode> load(const std::string& url, const char* password = "", unsigned long long flags = kKydQuiet)
    {
        return kyRefPointer<kyNode>(
            kyDbManager::loadDB(kyString(url.c_str()), kyString(), flags, 0, kyString(password)));
    }

    kyTempDirectory m_directory;
    NativeManagers m_managers;
};

/// The versions the "version" option asks for and the version written.
struct KydVersionCase : kyTestSupport::NamedRow
{
    const char* option;
    unsigned int written;
};

const KydVersionCase kKydVersionCases[] = {
    {{"None"}, "", 16},     {{"One"}, "?version=1", 1},     {{"Five"}, "?version=5", 5},
    {{"Eleven"}, "?version=11", 11}, {{"Fifteen"}, "?version=15", 15}, {{"Sixteen"}, "?version=16", 16},
    {{"Zero"}, "?version=0", 16},   {{"Twenty"}, "?version=20", 16}, {{"Text"}, "?version=new", 16},
    {{"Negative"}, "?version=-3", 16},
};

class kyDbManager_kydVersion : public kyDbManager_kydTest, public ::testing::WithParamInterface<KydVersionCase>
{
};

// The scene saved at a version, as kyd and as zzd, loads back into a scene
// that the writer writes again byte for byte at that version.
TEST_P(kyDbManager_kydVersion, RoundTripsAsKydAndZzd)
{
    const KydVersionCase& c = GetParam();
    kyRefPointer<kyGroup> scene = sampleScene();
    const std::string kyd = path("scene.kyd");
    ASSERT_TRUE(save(scene.get(), kyd + c.option));
    const std::vector<unsigned char> original = kyReadWholeFile(kyd);
    const KydHeader header = readKydHeader(original);
    ASSERT_TRUE(header.valid);
    EXPECT_EQ(header.version, c.written);
    EXPECT_TRUE(header.key.empty());

    kyRefPointer<kyNode> fromKyd = load(kyd, "", kKydBare);
    ASSERT_TRUE(fromKyd.valid());
    EXPECT_EQ(fromKyd->getRef(), 1u);
    ASSERT_TRUE(save(fromKyd.get(), path("again.kyd") + c.option));
    EXPECT_EQ(kydBody(kyReadWholeFile(path("again.kyd"))), kydBody(original));

    const std::string zzd = path("scene.zzd");
    ASSERT_TRUE(save(scene.get(), zzd + c.option));
    EXPECT_NE(kyReadWholeFile(zzd), original);
    kyRefPointer<kyNode> fromZzd = load(zzd, "", kKydBare);
    ASSERT_TRUE(fromZzd.valid());
    kyRemoveNodeDbInfo(fromZzd.get(), kyString("DbI-Type"));
    ASSERT_TRUE(save(fromZzd.get(), path("fromzzd.kyd") + c.option));
    EXPECT_EQ(kydBody(kyReadWholeFile(path("fromzzd.kyd"))), kydBody(original));
}

INSTANTIATE_TEST_SUITE_P(kyDbManager_kyd, kyDbManager_kydVersion, ::testing::ValuesIn(kKydVersionCases),
                         kyTestSupport::RowName());

TEST_F(kyDbManager_kydTest, HeaderFieldsAreThoseOfTheFormat)
{
    kyRefPointer<kyGroup> scene = sampleScene();
    ASSERT_TRUE(save(scene.get(), path("scene.kyd")));
    const KydHeader header = readKydHeader(kyReadWholeFile(path("scene.kyd")));
    ASSERT_TRUE(header.valid);
    EXPECT_EQ(header.magic, 0x1A62644B44536B79ull);
    EXPECT_EQ(header.text, "kySDK scene database");
    // "YYYY-MM-DD hh:mm:ss"
    ASSERT_EQ(header.time.size(), 19u) << header.time;
    EXPECT_EQ(header.time[4], '-');
    EXPECT_EQ(header.time[13], ':');
    EXPECT_TRUE(header.modules.empty());
}

// A file of a later version and a file of another format are refused with
// their texts, set as the adapter's error and sent as warnings.
TEST_F(kyDbManager_kydTest, LaterVersionAndWrongMagicAreRefused)
{
    kyRefPointer<kyGroup> scene = sampleScene();
    ASSERT_TRUE(save(scene.get(), path("scene.kyd")));
    std::vector<unsigned char> bytes = kyReadWholeFile(path("scene.kyd"));

    std::vector<unsigned char> later = bytes;
    later[8] = 17;
    kyWriteWholeFile(path("later.kyd"), later);
    std::vector<unsigned char> other = bytes;
    other[0] ^= 0xFF;
    kyWriteWholeFile(path("other.kyd"), other);

    kyMessageCapture capture(KY_MESSAGE_NOTICE);
    EXPECT_FALSE(load(path("later.kyd")).valid());
    EXPECT_FALSE(load(path("other.kyd")).valid());
    EXPECT_EQ(capture.linesWith("File version in '").size(), 1u);
    ASSERT_EQ(capture.linesWith("is later than current Tolvane3D loader").size(), 1u);
    EXPECT_NE(capture.linesWith("later.kyd' is later than current Tolvane3D loader").size(), 0u);
    EXPECT_NE(capture.linesWith("other.kyd' is not a Tolvane3D file (.kyd) or wrong version (MAGIC)").size(), 0u);
}

TEST_F(kyDbManager_kydTest, DatabaseInfoNamesTheFormat)
{
    kyRefPointer<kyGroup> scene = sampleScene();
    ASSERT_TRUE(save(scene.get(), path("scene.kyd")));
    ASSERT_TRUE(save(scene.get(), path("scene.zzd")));

    kyRefPointer<kyNode> kyd = load(path("scene.kyd"));
    ASSERT_TRUE(kyd.valid());
    EXPECT_EQ(std::string(kyGetNodeDbInfo(kyd.get(), kyString("DbI-Type")).getString().getString()), "kyd");
    kyRefPointer<kyNode> plain = load(path("scene.kyd"), "", kKydQuiet | KY_DB_FLAG_NO_DB_INFO);
    ASSERT_TRUE(plain.valid());
    EXPECT_FALSE(kyHasNodeDbInfo(plain.get(), kyString("DbI-Type")));

    kyRefPointer<kyNode> zzd = load(path("scene.zzd"), "", kKydQuiet | KY_DB_FLAG_NO_DB_INFO);
    ASSERT_TRUE(zzd.valid());
    EXPECT_EQ(std::string(kyGetNodeDbInfo(zzd.get(), kyString("DbI-Type")).getString().getString()), "zzd");
}

// Right, wrong and missing passwords; a plain file read with a password; the
// protected records keep their version-gated fields.
TEST_F(kyDbManager_kydTest, PasswordProtectsTheSceneAndKeepsItsVersion)
{
    kyRefPointer<kyGroup> scene = sampleScene();
    for (const char* extension : {"kyd", "zzd"}) {
        SCOPED_TRACE(extension);
        const std::string plainFile = path(std::string("plain.") + extension);
        const std::string secretFile = path(std::string("secret.") + extension);
        ASSERT_TRUE(save(scene.get(), plainFile + "?version=11"));
        ASSERT_TRUE(save(scene.get(), secretFile + "?version=11", "s\x01" "cret"));

        kyMessageCapture capture(KY_MESSAGE_NOTICE);
        EXPECT_FALSE(load(secretFile).valid());
        EXPECT_FALSE(load(secretFile, "other").valid());
        EXPECT_EQ(capture.linesWith("Bad Password for '").size(), 2u);

        kyRefPointer<kyNode> opened = load(secretFile, "s\x01" "cret", kKydBare);
        ASSERT_TRUE(opened.valid());
        kyRemoveNodeDbInfo(opened.get(), kyString("DbI-Type"));
        EXPECT_TRUE(load(plainFile, "any password").valid());

        // What was behind the password writes again as the plain version-11 file.
        ASSERT_TRUE(save(opened.get(), path("check.kyd") + "?version=11"));
        ASSERT_TRUE(save(scene.get(), path("plain11.kyd") + "?version=11"));
        EXPECT_EQ(kydBody(kyReadWholeFile(path("check.kyd"))), kydBody(kyReadWholeFile(path("plain11.kyd"))));
    }
    // The key field shows nothing of the password.
    const KydHeader header = readKydHeader(kyReadWholeFile(path("secret.kyd")));
    EXPECT_EQ(header.key.size(), 33u);
    EXPECT_EQ(header.key.find("cret"), std::string::npos);
}

TEST_F(kyDbManager_kydTest, ModuleListIsWrittenAndMissingModulesAreReported)
{
    kyRefPointer<kyGroup> scene = sampleScene();
    kyDbManager_kyd::registerModuleDependency(kyString("kyDbTestAbsentModule"));
    kyDbManager_kyd::registerModuleDependency(kyString("../kyDbTestEscape"));
    kyDbManager_kyd::registerModuleDependency(kyString("kyDbTestAbsentModule"));
    const bool saved = save(scene.get(), path("modules.kyd"));
    kyDbManager_kyd::clearModuleDependencies();
    ASSERT_TRUE(saved);

    const KydHeader header = readKydHeader(kyReadWholeFile(path("modules.kyd")));
    ASSERT_TRUE(header.valid);
    ASSERT_EQ(header.modules.size(), 2u);

    kyMessageCapture capture(KY_MESSAGE_NOTICE);
    kyRefPointer<kyNode> loaded = load(path("modules.kyd"));
    EXPECT_TRUE(loaded.valid());
    EXPECT_TRUE(kyDbManager_kyd::hasModuleDependency(kyString("kyDbTestAbsentModule")));
    // A name with a path in it is not loaded and not registered.
    EXPECT_FALSE(kyDbManager_kyd::hasModuleDependency(kyString("../kyDbTestEscape")));
    EXPECT_EQ(capture.linesWith("Module name '../kyDbTestEscape' in '").size(), 1u);
    EXPECT_NE(capture.text().find("kyDbTestAbsentModule64"), std::string::npos) << capture.text();

    kyDbManager_kyd::unregisterModuleDependency(kyString("kyDbTestAbsentModule"));
    EXPECT_FALSE(kyDbManager_kyd::hasModuleDependency(kyString("kyDbTestAbsentModule")));
}

TEST_F(kyDbManager_kydTest, NullNodeOrAdapterWritesNothing)
{
    kyDbManager_kyd kyd;
    kyd.ref();
    EXPECT_FALSE(kyd.saveDB(nullptr, nullptr));
    EXPECT_EQ(kyd.loadDB(nullptr), nullptr);
    kyd.unrefNoDelete();
    EXPECT_FALSE(save(nullptr, path("none.kyd")));
}

// A stream cut inside its header loads nothing; one cut inside the object
// stream never crashes (what the object layer makes of the rest is its own).
TEST_F(kyDbManager_kydTest, CutFilesNeverCrash)
{
    kyRefPointer<kyGroup> scene = sampleScene();
    ASSERT_TRUE(save(scene.get(), path("scene.kyd")));
    const std::vector<unsigned char> bytes = kyReadWholeFile(path("scene.kyd"));
    const std::size_t body = readKydHeader(bytes).body;
    kyMessageCapture capture(KY_MESSAGE_FATAL);
    for (std::size_t keep : {std::size_t(0), std::size_t(5), std::size_t(12), std::size_t(40), body - 2, body + 3,
                             bytes.size() / 2, bytes.size() - 1}) {
        SCOPED_TRACE(keep);
        kyWriteWholeFile(path("cut.kyd"), std::vector<unsigned char>(bytes.begin(), bytes.begin() + keep));
        kyRefPointer<kyNode> node = load(path("cut.kyd"), "", kKydQuiet | KY_DB_FLAG_QUIET);
        if (keep < body) {
            EXPECT_FALSE(node.valid());
        }
    }
}

/// The oracle script's standard output for arguments.
std::string kydOracle(const std::string& arguments)
{
    return kyTestSupport::commandOutput("python3 " KY_KYD_ORACLE " " + arguments);
}

// A reader written from the format (Python's struct) reads our header; our
// reader takes its header in front of our object stream. (A header cut after
// the key field is followed by nothing: the reader would take an object
// stream's first word as the module count; CutFilesNeverCrash covers that.)
TEST_F(kyDbManager_kydTest, IndependentHeadersMeetOurStreams)
{
    kyRefPointer<kyGroup> scene = sampleScene();
    kyDbManager_kyd::registerModuleDependency(kyString("kyDbOracleListed"));
    const bool saved = save(scene.get(), path("ours.kyd") + "?version=9");
    kyDbManager_kyd::clearModuleDependencies();
    ASSERT_TRUE(saved);
    const KydHeader header = readKydHeader(kyReadWholeFile(path("ours.kyd")));
    EXPECT_EQ(kydOracle("read '" + path("ours.kyd") + "'"),
              "version=9 text=kySDK scene database key= modules=kyDbOracleListed body=" +
                  std::to_string(header.body) + "\n");

    {
        kydOracle(std::string("rewrap '") + path("ours.kyd") + "' '" + path("theirs.kyd") + "' 9 full");
        kyMessageCapture capture(KY_MESSAGE_FATAL);
        kyRefPointer<kyNode> node = load(path("theirs.kyd"), "", kKydBare);
        ASSERT_TRUE(node.valid());
        ASSERT_TRUE(save(node.get(), path("again.kyd") + "?version=9"));
        EXPECT_EQ(kydBody(kyReadWholeFile(path("again.kyd"))), kydBody(kyReadWholeFile(path("ours.kyd"))));
    }
    kyDbManager_kyd::clearModuleDependencies();
}

/// The zzd script's standard output for arguments.
std::string zzdOracle(const std::string& arguments)
{
    return kyTestSupport::commandOutput("python3 " KY_ZZD_ORACLE " " + arguments);
}

// A zzd file is the kyd stream in the compression adapter's block: Python's
// zlib unpacks ours into the kyd writer's bytes and packs them back into the
// same bytes; our reader takes the blocks it packs, deflated or stored.
TEST_F(kyDbManager_kydTest, ZzdIsTheKydStreamInABlockPythonsZlibReads)
{
    kyRefPointer<kyGroup> scene = sampleScene();
    ASSERT_TRUE(save(scene.get(), path("scene.zzd")));
    ASSERT_TRUE(save(scene.get(), path("scene.kyd")));
    EXPECT_EQ(zzdOracle("unpack '" + path("scene.zzd") + "' '" + path("unpacked.kyd") + "'"),
              "blocks=1 methods=1\n");
    const std::vector<unsigned char> kyd = kyReadWholeFile(path("scene.kyd"));
    const std::vector<unsigned char> unpacked = kyReadWholeFile(path("unpacked.kyd"));
    const KydHeader ours = readKydHeader(kyd);
    const KydHeader inside = readKydHeader(unpacked);
    ASSERT_TRUE(inside.valid);
    EXPECT_EQ(inside.magic, ours.magic);
    EXPECT_EQ(inside.version, ours.version);
    EXPECT_EQ(inside.text, ours.text);
    EXPECT_EQ(inside.writer, ours.writer);
    EXPECT_EQ(inside.key, ours.key);
    EXPECT_EQ(inside.modules, ours.modules);
    EXPECT_EQ(kydBody(unpacked), kydBody(kyd));
    EXPECT_TRUE(load(path("unpacked.kyd")).valid());

    zzdOracle("pack '" + path("unpacked.kyd") + "' '" + path("repacked.zzd") + "'");
    EXPECT_EQ(kyReadWholeFile(path("repacked.zzd")), kyReadWholeFile(path("scene.zzd")));

    for (const char* command : {"pack", "store"}) {
        SCOPED_TRACE(command);
        zzdOracle(std::string(command) + " '" + path("scene.kyd") + "' '" + path("theirs.zzd") + "'");
        kyRefPointer<kyNode> node = load(path("theirs.zzd"), "", kKydBare);
        ASSERT_TRUE(node.valid());
        kyRemoveNodeDbInfo(node.get(), kyString("DbI-Type"));
        ASSERT_TRUE(save(node.get(), path("again.kyd")));
        EXPECT_EQ(kydBody(kyReadWholeFile(path("again.kyd"))), kydBody(kyd));
    }
}

/// The scene program's output (and warnings) with TOLVANE_PATH at folder.
std::string sceneProgram(const std::string& folder, const std::string& arguments)
{
    return kyTestSupport::commandOutput("TOLVANE_PATH='" + folder + "' '" KY_DB_SCENE_PROGRAM "' " + arguments +
                                        " 2>&1");
}

// A module built here registers its name and its scene class when loaded;
// every file saved then lists it. A fresh process loads it before the
// objects, whose factory it brings; without it on the path the module is
// reported, a scene without its class still read, one with it refused.
TEST_F(kyDbManager_kydTest, ListedModuleLoadsBeforeTheObjectsInAFreshProcess)
{
    const std::string saved = sceneProgram(KY_DB_MODULE_DIR, "save '" + m_directory.path() + "'");
    ASSERT_NE(saved.find("saved\n"), std::string::npos) << saved;
    const std::vector<std::string> listed = {"kyDbTestScene"};
    EXPECT_EQ(readKydHeader(kyReadWholeFile(path("custom.kyd"))).modules, listed);
    EXPECT_EQ(readKydHeader(kyReadWholeFile(path("plain.kyd"))).modules, listed);

    const std::string loaded = sceneProgram(KY_DB_MODULE_DIR, "load '" + path("custom.kyd") + "'");
    EXPECT_NE(loaded.find("module before=0 after=1\n"), std::string::npos) << loaded;
    EXPECT_NE(loaded.find("child plain kyGroup\n"), std::string::npos) << loaded;
    EXPECT_NE(loaded.find("child custom kyDbTestSceneNode\n"), std::string::npos) << loaded;
    EXPECT_EQ(loaded.find("warning:"), std::string::npos) << loaded;

    kyTempDirectory empty;
    const std::string missing = sceneProgram(empty.path(), "load '" + path("plain.kyd") + "'");
    EXPECT_NE(missing.find("warning: Couldn't load module kyDbTestScene64"), std::string::npos) << missing;
    EXPECT_NE(missing.find("module before=0 after=0\nchild plain kyGroup\n"), std::string::npos) << missing;

    const std::string refused = sceneProgram(empty.path(), "load '" + path("custom.kyd") + "'");
    EXPECT_NE(refused.find("Unknown Factory"), std::string::npos) << refused;
    EXPECT_NE(refused.find("no scene\n"), std::string::npos) << refused;
}

// A 100 MB scene loaded through the registry reports rising percentages
// under "Loading Tolvane3D DB '<name>'" up to 100; with
// KY_DB_FLAG_NO_PROGRESS nothing is reported.
TEST_F(kyDbManager_kydTest, LoadingReportsProgressUnlessAskedNot)
{
    // 200 geometries of 14,000 triangles: 36 bytes a triangle.
    kyRefPointer<kyGroup> scene = new kyGroup(kyString("big"));
    for (int i = 0; i < 200; ++i)
        scene->addNode(fanGeometry("part", 14000, nullptr));
    ASSERT_TRUE(save(scene.get(), path("big.kyd")));
    scene = nullptr;
    ASSERT_GE(std::filesystem::file_size(path("big.kyd")), 100u * 1000u * 1000u);

    std::vector<std::pair<int, std::string>> reports;
    {
        kyDbProgressCapture capture;
        EXPECT_TRUE(load(path("big.kyd"), "", 0).valid());
        reports = capture.reports;
    }
    // The adapter's name is the file's name without its folder.
    const std::string text = "Loading Tolvane3D DB 'big.kyd'";
    int last = -1;
    std::size_t rises = 0;
    for (const auto& report : reports) {
        EXPECT_EQ(report.second, text);
        EXPECT_GE(report.first, last);
        rises += report.first > last ? 1 : 0;
        last = report.first;
    }
    EXPECT_EQ(last, 100);
    // Reports come at most every 0.2 s: the first at the start, the last at 100.
    ASSERT_FALSE(reports.empty());
    EXPECT_LT(reports.front().first, 100);
    EXPECT_GE(rises, 2u);

    kyDbProgressCapture silent;
    EXPECT_TRUE(load(path("big.kyd")).valid());
    EXPECT_TRUE(silent.reports.empty());
}

/// With KY_FUZZ_SEED_DIR set, leaves kyd and zzd files of the sample scene
/// (plain, behind the password "seed", at version 11) as seeds of
/// kyDbNativeFuzz, each behind its selector byte.
TEST_F(kyDbManager_kydTest, FuzzSeeds)
{
    const char* folder = std::getenv("KY_FUZZ_SEED_DIR");
    if (!folder)
        GTEST_SKIP() << "KY_FUZZ_SEED_DIR is not set";
    std::filesystem::create_directories(folder);
    kyRefPointer<kyGroup> scene = sampleScene();
    struct Seed
    {
        const char* name;
        const char* url;
        const char* password;
        unsigned char selector;
    };
    const Seed seeds[] = {{"kyd", "a.kyd", "", 0},           {"kyd-seed", "b.kyd", "seed", 2},
                          {"kyd-v11", "c.kyd?version=11", "", 0}, {"zzd", "d.zzd", "", 1},
                          {"zzd-seed", "e.zzd", "seed", 3}};
    for (const Seed& seed : seeds) {
        ASSERT_TRUE(save(scene.get(), path(seed.url), seed.password));
        std::string file = seed.url;
        file = file.substr(0, file.find('?'));
        std::vector<unsigned char> bytes = kyReadWholeFile(path(file));
        bytes.insert(bytes.begin(), seed.selector);
        kyWriteWholeFile(std::string(folder) + "/" + seed.name, bytes);
    }
}

} // namespace
