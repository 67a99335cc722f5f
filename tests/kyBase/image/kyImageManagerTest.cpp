/*
 * Tests how kyImageManager picks a format manager for loading or saving, caches loaded images and
 * reports failures, using small managers that read and write real files in a temporary directory.
 * Each TestManager appends its call to one shared list and then succeeds, fails or throws as told,
 * so a test can check both the result and the order in which managers were tried. Registry, cache
 * and call list are process-wide state, so the fixture empties them before and after each test.
 * Version choice and format derivation are table driven; the other tests are written out step by
 * step. Message captures check the wording of reports and that quiet loads stay silent.
 */
#include "kyError.h"
#include "kyFileTestSupport.h"
#include "kyImage.h"
#include "kyImageManager.h"
#include "kyMessageCapture.h"
#include "kyRefPointer.h"
#include "kySerializeAdapter.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

/// What a test manager does when asked to load or save.
enum class ManagerAct { Succeed, Fail, FailWithError, ThrowBase, ThrowOther };

/// The calls of the test managers, in order ("name:load" / "name:save").
std::vector<std::string>& managerCalls()
{
    // The list is built on first use and shared by all test managers. A test that checks a second
    // round of calls has to clear it first, or the earlier entries are counted too.
    static std::vector<std::string> s_calls;
    return s_calls;
}

/// A format manager over real files: a successful load makes an image named
/// after the manager whose pixels are the file's bytes; a successful save
/// writes the image's name.
class TestManager : public kyImageManager
{
public:
    // The same act drives both load and save. canSave is only what the manager answers when asked:
    // saveImage does not look at it, so a manager created with false still writes if it is called.
    TestManager(const char* name, const char* extensions, unsigned int version, ManagerAct act = ManagerAct::Succeed,
                bool canSave = true)
        : m_name(name), m_extensions(extensions), m_version(version), m_act(act), m_canSave(canSave)
    {
    }

    kyImage* loadImage(kySerializeAdapter* adapter) override
    {
        // Recorded before acting, so managers that fail or throw show up in the call list as well.
        managerCalls().push_back(m_name + ":load");
        m_lastAdapterURL = kyTestSupport::text(adapter->getURL());
        if (!act(adapter))
            return nullptr;
        // The image carries the manager's name so that a test can tell which manager produced it.
        // No reference is taken here; the cache or the caller's kyRefPointer has to hold it.
        kyImage* image = new kyImage(kyString(m_name.c_str()));
        std::vector<unsigned char> bytes;
        // The loop relies on length() shrinking with each read(), so it counts the bytes still
        // left. A file holding "pixels" gives six rounds and an array of 6 bytes; an empty file
        // gives none.
        while (adapter->length() != 0)
            bytes.push_back(adapter->read());
        image->setArray(bytes.data(), static_cast<unsigned int>(bytes.size()));
        return image;
    }
    bool saveImage(kyImage* image, kySerializeAdapter* adapter) override
    {
        managerCalls().push_back(m_name + ":save");
        if (!act(adapter))
            return false;
        const kyString& name = image->getName();
        // Writes just the characters, without a terminating zero, so an image named "payload"
        // makes a file of 7 bytes.
        adapter->write(reinterpret_cast<const unsigned char*>(name.getString()), name.length());
        return true;
    }
    kyString getExtensions() override { return kyString(m_extensions.c_str()); }
    unsigned int getVersion(const kyString&) override { return m_version; }
    bool canSave() override { return m_canSave; }

    std::string m_lastAdapterURL;

private:
    // Returns whether the caller should go on with its work. The two throwing acts leave through
    // the exception instead, so the caller's code after the check does not run.
    bool act(kySerializeAdapter* adapter)
    {
        switch (m_act) {
        case ManagerAct::Succeed:
            return true;
        case ManagerAct::Fail:
            return false;
        case ManagerAct::FailWithError:
            // Leaves a text on the adapter besides failing; it comes back in the "Adapter error:"
            // report once no candidate is left.
            adapter->setError(kyString("bad data"));
            return false;
        case ManagerAct::ThrowBase:
            // The text of this error is expected in the report, as "Error (broken header) when
            // loading image ..." or the same with "saving".
            throw kyWarningError("broken header");
        case ManagerAct::ThrowOther:
            // A plain int carries no text, so the load can only report a general "Fatal Exception"
            // for it.
            throw 42;
        }
        // Reached only if m_act holds none of the listed values; it gives the function a result on
        // that path too.
        return false;
    }

    std::string m_name;
    std::string m_extensions;
    unsigned int m_version;
    ManagerAct m_act;
    bool m_canSave;
};

/// A manager that keeps the base's load and save.
class BareManager : public kyImageManager
{
public:
    // Extension and version both appear in the messages that are checked for this manager: 'bare'
    // and version 3.
    kyString getExtensions() override { return kyString("bare"); }
    unsigned int getVersion(const kyString&) override { return 3; }
    bool canSave() override { return true; }
};

/// A format text never used before in this process, for the once-per-format warning.
std::string freshImageFormat()
{
    // The count lives as long as the process, like the memory of formats already warned about. The
    // first call gives "fmt1", the next "fmt2", so repeated tests in one run do not meet a used
    // format.
    static std::atomic<unsigned int> s_counter{0};
    return "fmt" + std::to_string(++s_counter);
}

/// Each test starts with an empty registry and cache and leaves them so.
class kyImageManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Clears what an earlier test in the same process may have left. Passing false drops
        // cached images even if somebody still holds them.
        kyImageManager::unregisterManagers();
        kyImageManager::clearCachedImages(false);
        managerCalls().clear();
    }
    void TearDown() override
    {
        kyImageManager::unregisterManagers();
        kyImageManager::clearCachedImages(false);
        managerCalls().clear();
        // Done after the registry has let go, so this gives back the last reference the fixture
        // knows of. Unregistering later would leave registry entries to managers the test has
        // already given up.
        for (TestManager* manager : m_managers)
            manager->unref();
    }

    /// Registers a manager and keeps it (by a reference) for the test.
    TestManager* add(TestManager* manager)
    {
        // Taken before registering, so the manager outlives its registry entries and a test can
        // still read its reference count after unregistering it.
        manager->ref();
        m_managers.push_back(manager);
        kyImageManager::registerManager(manager);
        return manager;
    }
    // Creates a file below the test's own directory and returns its full path. The default
    // contents are 6 bytes long, which is the array size the version tests expect.
    std::string file(const std::string& name, const std::string& contents = "pixels")
    {
        const std::string path = m_dir / name;
        // Names such as "a/tex.png" need their directory first; for a plain name the parent is the
        // temporary directory itself.
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        kyWriteWholeFile(path, std::vector<unsigned char>(contents.begin(), contents.end()));
        return path;
    }

    // GoogleTest builds a new fixture object for each test, so each one gets its own directory.
    // The cache ignores directories, though, which is why it has to be cleared separately.
    kyTempDirectory m_dir;
    // Holds one counted reference per entry, taken in add() and released in TearDown().
    std::vector<TestManager*> m_managers;
};

// --- Version choice ---------------------------------------------------------------------------

struct ImageManagerVersionCase : kyTestSupport::NamedRow
{
    struct Spec
    {
        const char* name;
        unsigned int version;
        ManagerAct act;
    };
    // Registered in this order, which matters when versions are equal.
    std::vector<Spec> managers;
    // 0 asks for the best available version; another value asks for exactly that version.
    unsigned int requested;
    // The managers expected to be called, in order; a manager missing here must not be touched.
    std::vector<std::string> calls;
    const char* loadedBy; // null: no image
};

// With request 0 the search goes from the highest version to strictly lower ones: after a2 fails,
// b2 has the same version 2 and is passed over, and c1 is next. An exact match is the only one
// tried, so its failure gives null even if others would succeed. Versions 999999 and 1000000 are
// left out of the search with request 0 and can be reached only by asking for them. The first
// inner braces of a row fill the NamedRow base.
const ImageManagerVersionCase kImageManagerVersionCases[] = {
    {{"HighestFirst"}, {{"v1", 1, ManagerAct::Succeed}, {"v2", 2, ManagerAct::Succeed}}, 0, {"v2:load"}, "v2"},
    {{"FallsBackToLower"},
     {{"v2", 2, ManagerAct::Fail}, {"v1", 1, ManagerAct::Succeed}},
     0,
     {"v2:load", "v1:load"},
     "v1"},
    {{"ExactDecidesAloneEvenWhenNull"},
     {{"v2", 2, ManagerAct::Succeed}, {"v1", 1, ManagerAct::Fail}},
     1,
     {"v1:load"},
     nullptr},
    {{"FirstOfEqualVersionsOnly"},
     {{"a2", 2, ManagerAct::Fail}, {"b2", 2, ManagerAct::Succeed}, {"c1", 1, ManagerAct::Succeed}},
     0,
     {"a2:load", "c1:load"},
     "c1"},
    {{"ThrowingCandidateGivesWayToLower"},
     {{"v3", 3, ManagerAct::ThrowBase}, {"v1", 1, ManagerAct::Succeed}},
     0,
     {"v3:load", "v1:load"},
     "v1"},
    {{"ThrowingExactMatchGivesNull"},
     {{"v3", 3, ManagerAct::Succeed}, {"v2", 2, ManagerAct::ThrowOther}},
     2,
     {"v2:load"},
     nullptr},
    {{"HugeVersionsOnlyByExactMatch"},
     {{"big", 999999, ManagerAct::Succeed}, {"bigger", 1000000, ManagerAct::Succeed}, {"v1", 1, ManagerAct::Fail}},
     0,
     {"v1:load"},
     nullptr},
    {{"HugeVersionRequestedExactly"},
     {{"big", 999999, ManagerAct::Succeed}, {"v1", 1, ManagerAct::Succeed}},
     999999,
     {"big:load"},
     "big"},
};

// Joins the cleaning fixture with the table row as parameter, so the registry is empty before each
// row registers its managers.
class kyImageManagerVersion : public kyImageManagerTest,
                              public ::testing::WithParamInterface<ImageManagerVersionCase>
{
};

// Runs one table row: registers its managers for the extension "ver", loads one file and compares
// the calls made and the name of the resulting image.
TEST_P(kyImageManagerVersion, TriesManagersInVersionOrder)
{
    const ImageManagerVersionCase& row = GetParam();
    for (const ImageManagerVersionCase::Spec& spec : row.managers)
        add(new TestManager(spec.name, "ver", spec.version, spec.act));
    const std::string path = file("a.ver");
    kyMessageCapture capture(KY_MESSAGE_NOTICE | KY_MESSAGE_INTERNAL);
    // The cache is bypassed, so the returned image belongs to nobody yet and the result comes from
    // the managers alone.
    kyImage* image = kyImageManager::loadImage(kyString(path.c_str()), kyString(), KY_IMAGE_LOAD_NO_CACHE,
                                               row.requested);
    // Takes ownership at once, so the image is released even if an assertion below ends the test
    // early. For the rows without an image it holds null.
    kyRefPointer<kyImage> hold(image);
    EXPECT_EQ(managerCalls(), row.calls);
    if (row.loadedBy) {
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(kyTestSupport::text(image->getName()), row.loadedBy);
        EXPECT_EQ(image->getArray().getSize(), 6u);
    } else {
        EXPECT_EQ(image, nullptr);
    }
    // A reader was registered for "ver" in each row, so even a load where all of them fail must
    // not be reported as a missing reader.
    EXPECT_TRUE(capture.linesWith("No registered reader").empty());
}

INSTANTIATE_TEST_SUITE_P(kyImageManager, kyImageManagerVersion, ::testing::ValuesIn(kImageManagerVersionCases),
                         kyTestSupport::RowName());

// The first candidate fails silently and the second sets a text on the adapter. That text is
// reported once, after both were tried, and only if the load is not quiet.
TEST_F(kyImageManagerTest, ExhaustedCandidatesReportTheAdapterError)
{
    add(new TestManager("v2", "ver", 2, ManagerAct::Fail));
    add(new TestManager("v1", "ver", 1, ManagerAct::FailWithError));
    const std::string path = file("a.ver");
    {
        kyMessageCapture capture(KY_MESSAGE_NOTICE | KY_MESSAGE_INTERNAL);
        EXPECT_EQ(kyImageManager::loadImage(kyString(path.c_str())), nullptr);
        EXPECT_EQ(capture.linesWith("Adapter error:"),
                  std::vector<std::string>{"Adapter error:'bad data' for 'ver' DB format"});
        // A tried candidate ends the call: no search for converted copies.
        EXPECT_TRUE(capture.linesWith("Looking for converted image").empty());
    }
    // Without this the two calls of the first load would be counted again below.
    managerCalls().clear();
    kyMessageCapture quiet(KY_MESSAGE_NOTICE | KY_MESSAGE_INTERNAL);
    EXPECT_EQ(kyImageManager::loadImage(kyString(path.c_str()), kyString(), KY_IMAGE_LOAD_QUIET), nullptr);
    // Both managers run again: the failed load left nothing in the cache, and quiet silences the
    // report but not the attempts.
    EXPECT_EQ(managerCalls().size(), 2u);
    EXPECT_TRUE(quiet.linesWith("Adapter error:").empty());
}

// Version 2 throws first, then version 1, so the messages come in that order. Each exception ends
// only its own candidate's attempt.
TEST_F(kyImageManagerTest, ManagerExceptionsAreReportedAndSetOnTheAdapter)
{
    add(new TestManager("thrower", "exc", 2, ManagerAct::ThrowBase));
    add(new TestManager("other", "exc", 1, ManagerAct::ThrowOther));
    const std::string path = file("e.exc");
    kyMessageCapture capture(KY_MESSAGE_NOTICE | KY_MESSAGE_INTERNAL);
    EXPECT_EQ(kyImageManager::loadImage(kyString(path.c_str())), nullptr);
    // The last exception's text is the adapter's error at the end.
    EXPECT_EQ(capture.linesWith("when loading image"),
              (std::vector<std::string>{
                  "Error (broken header) when loading image " + path, "Fatal Exception when loading image " + path,
                  "Adapter error:'Fatal Exception when loading image " + path + "' for 'exc' DB format"}));

    kyMessageCapture quiet(KY_MESSAGE_NOTICE | KY_MESSAGE_INTERNAL);
    EXPECT_EQ(kyImageManager::loadImage(kyString(path.c_str()), kyString(), KY_IMAGE_LOAD_QUIET), nullptr);
    // Checks that nothing at all was captured, so exceptions are silenced along with the adapter
    // error.
    EXPECT_EQ(quiet.size(), 0u) << quiet.text();
}

// The format "*" matches managers regardless of their extensions. They are asked in registration
// order, and neither a failure nor an exception stops the search before the third one succeeds.
TEST_F(kyImageManagerTest, StarFormatTriesEveryManagerWithoutReaderWarning)
{
    add(new TestManager("first", "one", 1, ManagerAct::Fail));
    add(new TestManager("second", "two", 1, ManagerAct::ThrowOther));
    add(new TestManager("third", "three", 1, ManagerAct::Succeed));
    const std::string path = file("any.unknown");
    kyMessageCapture capture(KY_MESSAGE_NOTICE | KY_MESSAGE_INTERNAL);
    kyRefPointer<kyImage> image(kyImageManager::loadImage(kyString(path.c_str()), kyString("*"),
                                                          KY_IMAGE_LOAD_NO_CACHE));
    ASSERT_NE(image.get(), nullptr);
    EXPECT_EQ(kyTestSupport::text(image->getName()), "third");
    EXPECT_EQ(managerCalls(), (std::vector<std::string>{"first:load", "second:load", "third:load"}));
    EXPECT_TRUE(capture.linesWith("No registered reader").empty());
}

// --- Format derivation ------------------------------------------------------------------------

struct ImageManagerFormatCase : kyTestSupport::NamedRow
{
    // The name as passed to the load, with an optional "?name=value" part.
    const char* url;
    // The expected format; empty if the name gives none.
    const char* format;
};

// An extension is lower-cased, but a format option is used exactly as written, so "img.PNG" gives
// "png" while "?format=PNG" gives "PNG". Only the last dot of the file name counts: "img.tar.Gz"
// gives "gz", and the dot in "/data/a.b/img" belongs to a directory and gives nothing.
const ImageManagerFormatCase kImageManagerFormatCases[] = {
    {{"ExtensionLowerCased"}, "img.PNG", "png"},
    {{"OptionReplacesExtensionAsWritten"}, "img.dat?format=PNG", "PNG"},
    {{"OptionWithoutExtension"}, "img?format=png", "png"},
    {{"EmptyOptionKeepsExtension"}, "img.tga?format=", "tga"},
    {{"LastDotOfTheFileName"}, "/data/a.b/img.tar.Gz", "gz"},
    {{"DotInDirectoryOnly"}, "/data/a.b/img", ""},
    {{"SchemeAndPath"}, "file:/tmp/x.bmp?o=1", "bmp"},
};

class kyImageManagerFormat : public ::testing::TestWithParam<ImageManagerFormatCase>
{
};

// Works on the text alone: no file has to exist and no manager has to be registered, so the
// cleaning fixture is not needed.
TEST_P(kyImageManagerFormat, DerivesTheFormatFromTheURL)
{
    EXPECT_EQ(kyTestSupport::text(kyImageManager::deriveFormat(kyString(GetParam().url))), GetParam().format);
}

INSTANTIATE_TEST_SUITE_P(kyImageManager, kyImageManagerFormat, ::testing::ValuesIn(kImageManagerFormatCases),
                         kyTestSupport::RowName());

// Managers are matched by format with regard to case, so "png" and "PNG" are two different readers
// here. The option reaches the upper one; the lower-cased extension of img.PNG reaches the other.
TEST_F(kyImageManagerTest, LoadUsesTheDerivedFormatWithItsOptionAsWritten)
{
    add(new TestManager("lower", "png", 1));
    add(new TestManager("upper", "PNG", 1));
    const std::string dat = file("img.dat");
    const std::string upper = file("img.PNG");
    // The file on disk is img.dat; the option is part of the name only and must not keep the file
    // from being opened.
    kyRefPointer<kyImage> a(kyImageManager::loadImage(kyString((dat + "?format=PNG").c_str()), kyString(),
                                                      KY_IMAGE_LOAD_NO_CACHE));
    kyRefPointer<kyImage> b(kyImageManager::loadImage(kyString(upper.c_str()), kyString(), KY_IMAGE_LOAD_NO_CACHE));
    ASSERT_NE(a.get(), nullptr);
    ASSERT_NE(b.get(), nullptr);
    EXPECT_EQ(kyTestSupport::text(a->getName()), "upper");
    EXPECT_EQ(kyTestSupport::text(b->getName()), "lower");
}

// --- Cache ------------------------------------------------------------------------------------

TEST_F(kyImageManagerTest, CacheIsKeyedByTheBareFileName)
{
    add(new TestManager("m", "png", 1));
    const std::string a = file("a/tex.png", "first");
    const std::string b = file("b/tex.png", "second file");
    kyImage* first = kyImageManager::loadImage(kyString(a.c_str()));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getRef(), 1u); // the cache's reference only
    // The second path returns the first file's image, because the directory is not part of the
    // key; no manager is called for it.
    EXPECT_EQ(kyImageManager::loadImage(kyString(b.c_str())), first);
    EXPECT_EQ(managerCalls().size(), 1u);

    // Flag 0x40: two loads, two images, the cache untouched.
    kyRefPointer<kyImage> x(kyImageManager::loadImage(kyString(b.c_str()), kyString(), KY_IMAGE_LOAD_NO_CACHE));
    kyRefPointer<kyImage> y(kyImageManager::loadImage(kyString(b.c_str()), kyString(), KY_IMAGE_LOAD_NO_CACHE));
    ASSERT_NE(x.get(), nullptr);
    ASSERT_NE(y.get(), nullptr);
    EXPECT_NE(x.get(), y.get());
    EXPECT_NE(x.get(), first);
    // 11 bytes is "second file", so the uncached load did read b and not the cached image.
    EXPECT_EQ(x->getArray().getSize(), 11u);
    EXPECT_EQ(kyImageManager::findCachedImage(kyString("tex.png")), first);
}

// With true, an image survives only if somebody besides the cache holds it: used.png has two
// references and stays, unused.png has only the cache's and goes.
TEST_F(kyImageManagerTest, ClearCachedImagesKeepsImagesInUseWhenAsked)
{
    add(new TestManager("m", "png", 1));
    const std::string used = file("used.png");
    const std::string unused = file("unused.png");
    kyRefPointer<kyImage> held(kyImageManager::loadImage(kyString(used.c_str())));
    ASSERT_NE(held.get(), nullptr);
    ASSERT_NE(kyImageManager::loadImage(kyString(unused.c_str())), nullptr);

    kyImageManager::clearCachedImages(true);
    EXPECT_EQ(kyImageManager::findCachedImage(kyString("used.png")), held.get());
    EXPECT_EQ(kyImageManager::findCachedImage(kyString("unused.png")), nullptr);
    EXPECT_EQ(held->getRef(), 2u);

    // With false the cache gives up its reference in any case. The count of the held image falls
    // from 2 to 1, so the test's pointer stays valid.
    kyImageManager::clearCachedImages(false);
    EXPECT_EQ(kyImageManager::findCachedImage(kyString("used.png")), nullptr);
    EXPECT_EQ(held->getRef(), 1u);
}

// The first argument is the image to look for in the cache, the second the one to put in its
// place. The key stays, although the new image has a different name.
TEST_F(kyImageManagerTest, UpdateCachedImageReplacesUnderTheSameKey)
{
    add(new TestManager("m", "png", 1));
    const std::string path = file("swap.png");
    kyRefPointer<kyImage> old(kyImageManager::loadImage(kyString(path.c_str())));
    ASSERT_NE(old.get(), nullptr);
    kyRefPointer<kyImage> replacement(new kyImage(kyString("converted")));

    kyImageManager::updateCachedImage(replacement.get(), old.get()); // not cached: nothing happens
    EXPECT_EQ(kyImageManager::findCachedImage(kyString("swap.png")), old.get());

    // The cache's reference moves over: old falls from 2 to 1 and replacement rises from 1 to 2.
    kyImageManager::updateCachedImage(old.get(), replacement.get());
    EXPECT_EQ(kyImageManager::findCachedImage(kyString("swap.png")), replacement.get());
    EXPECT_EQ(old->getRef(), 1u);
    EXPECT_EQ(replacement->getRef(), 2u);
    // The file is still there, but the load is answered from the cache with the replacement.
    EXPECT_EQ(kyImageManager::loadImage(kyString(path.c_str())), replacement.get());

    // Replacing an image by itself keeps it alive and cached.
    kyImageManager::updateCachedImage(replacement.get(), replacement.get());
    EXPECT_EQ(kyImageManager::findCachedImage(kyString("swap.png")), replacement.get());
    EXPECT_EQ(replacement->getRef(), 2u);
}

// --- Converted copies and the missing reader ---------------------------------------------------

TEST_F(kyImageManagerTest, MissingFileWalksTheConvertedCopyChain)
{
    // The directory has a dot and the file name has none, so a search for the last dot in the
    // whole path would cut at the wrong place.
    const std::string base = m_dir / "dir.v1/x";
    // Only the directory is made, so neither the file nor one of its copies exists and the whole
    // chain is walked.
    std::filesystem::create_directories(m_dir / "dir.v1");
    {
        kyMessageCapture capture(KY_MESSAGE_NOTICE | KY_MESSAGE_INTERNAL);
        EXPECT_EQ(kyImageManager::loadImage(kyString((base + ".tif").c_str())), nullptr);
        EXPECT_EQ(capture.linesWith("Looking for converted image"),
                  (std::vector<std::string>{"Looking for converted image (" + base + ".dds)",
                                            "Looking for converted image (" + base + ".png)",
                                            "Looking for converted image (" + base + ".bmp)"}));
    }
    {
        kyMessageCapture capture(KY_MESSAGE_NOTICE | KY_MESSAGE_INTERNAL);
        EXPECT_EQ(kyImageManager::loadImage(kyString((base + ".png").c_str())), nullptr);
        EXPECT_EQ(capture.linesWith("Looking for converted image"),
                  std::vector<std::string>{"Looking for converted image (" + base + ".bmp)"});
    }
    {
        kyMessageCapture capture(KY_MESSAGE_NOTICE | KY_MESSAGE_INTERNAL);
        EXPECT_EQ(kyImageManager::loadImage(kyString((base + ".bmp").c_str())), nullptr);
        EXPECT_TRUE(capture.linesWith("Looking for converted image").empty());
    }
    {
        kyMessageCapture capture(KY_MESSAGE_NOTICE | KY_MESSAGE_INTERNAL);
        EXPECT_EQ(kyImageManager::loadImage(kyString((base + ".tif").c_str()), kyString(),
                                            KY_IMAGE_LOAD_NO_CONVERTED_COPY),
                  nullptr);
        EXPECT_TRUE(capture.linesWith("Looking for converted image").empty());
    }
    {
        // A file name without "." keeps the directory's dot.
        kyMessageCapture capture(KY_MESSAGE_NOTICE | KY_MESSAGE_INTERNAL);
        // First without the copy search, to check that a name without an extension simply gives
        // null.
        EXPECT_EQ(kyImageManager::loadImage(kyString(base.c_str()), kyString(), KY_IMAGE_LOAD_NO_CONVERTED_COPY),
                  nullptr);
        EXPECT_EQ(kyImageManager::loadImage(kyString(base.c_str())), nullptr);
        const std::vector<std::string> looked = capture.linesWith("Looking for converted image");
        ASSERT_FALSE(looked.empty());
        // The extension is appended to the full path; cutting at the directory's dot would have
        // given "dir.dds" instead.
        EXPECT_EQ(looked.front(), "Looking for converted image (" + base + ".dds)");
    }
}

// y.tga does not exist, so the search goes on to y.png, whose 9 bytes "converted" prove which file
// was read.
TEST_F(kyImageManagerTest, ConvertedCopyThatExistsIsLoaded)
{
    add(new TestManager("png", "png", 1));
    file("y.png", "converted");
    kyRefPointer<kyImage> image(kyImageManager::loadImage(kyString((m_dir / "y.tga").c_str())));
    ASSERT_NE(image.get(), nullptr);
    EXPECT_EQ(image->getArray().getSize(), 9u);
    // The copy is cached under its own name.
    EXPECT_EQ(kyImageManager::findCachedImage(kyString("y.png")), image.get());
}

// The file exists but no manager reads its format. The load warns once and still looks for
// converted copies; later loads of that format skip the warning.
TEST_F(kyImageManagerTest, MissingReaderIsReportedOncePerFormat)
{
    // A format used by an earlier test could already be marked as warned, and the first check
    // would then find no message.
    const std::string format = freshImageFormat();
    const std::string path = file("x." + format);
    const std::string reader = "No registered reader for '" + format + "' image format";
    {
        kyMessageCapture capture(KY_MESSAGE_NOTICE | KY_MESSAGE_INTERNAL);
        EXPECT_EQ(kyImageManager::loadImage(kyString(path.c_str())), nullptr);
        EXPECT_EQ(capture.linesWith("No registered reader"), std::vector<std::string>{reader});
        const std::vector<std::string> looked = capture.linesWith("Looking for converted image");
        ASSERT_FALSE(looked.empty());
        // The new extension replaces the unknown one, x.dds, instead of being added behind it.
        EXPECT_EQ(looked.front(), "Looking for converted image (" + (m_dir / "x.dds") + ")");
    }
    kyMessageCapture again(KY_MESSAGE_NOTICE | KY_MESSAGE_INTERNAL);
    EXPECT_EQ(kyImageManager::loadImage(kyString(path.c_str())), nullptr);
    EXPECT_TRUE(again.linesWith("No registered reader").empty());

    // Quiet marks the format as warned too.
    const std::string quietFormat = freshImageFormat();
    const std::string quietPath = file("q." + quietFormat);
    // Says nothing itself but uses up the one warning, so the normal load that follows is silent
    // about the reader too.
    EXPECT_EQ(kyImageManager::loadImage(kyString(quietPath.c_str()), kyString(), KY_IMAGE_LOAD_QUIET), nullptr);
    kyMessageCapture afterQuiet(KY_MESSAGE_NOTICE | KY_MESSAGE_INTERNAL);
    EXPECT_EQ(kyImageManager::loadImage(kyString(quietPath.c_str()), kyString(), KY_IMAGE_LOAD_NO_CONVERTED_COPY),
              nullptr);
    EXPECT_TRUE(afterQuiet.linesWith("No registered reader").empty());
}

// An empty name ends the load with its own message and null; with the quiet flag the result is the
// same without a message.
TEST_F(kyImageManagerTest, EmptyNameIsRefused)
{
    kyMessageCapture capture(KY_MESSAGE_NOTICE | KY_MESSAGE_INTERNAL);
    EXPECT_EQ(kyImageManager::loadImage(kyString()), nullptr);
    EXPECT_EQ(capture.linesWith("loadImage"), std::vector<std::string>{"Empty 'loadImage' name"});
    kyMessageCapture quiet(KY_MESSAGE_NOTICE | KY_MESSAGE_INTERNAL);
    EXPECT_EQ(kyImageManager::loadImage(kyString(), kyString(), KY_IMAGE_LOAD_QUIET), nullptr);
    EXPECT_EQ(quiet.size(), 0u);
}

// --- Saving -----------------------------------------------------------------------------------

TEST_F(kyImageManagerTest, SaveChoosesAWriterAndWritesTheFile)
{
    add(new TestManager("readonly", "sav", 5, ManagerAct::Succeed, false));
    add(new TestManager("failing", "sav", 3, ManagerAct::ThrowBase));
    add(new TestManager("writer", "sav", 2));
    kyRefPointer<kyImage> image(new kyImage(kyString("payload")));
    const std::string path = m_dir / "out.sav";
    kyMessageCapture capture(KY_MESSAGE_NOTICE | KY_MESSAGE_INTERNAL);
    EXPECT_TRUE(kyImageManager::saveImage(image.get(), kyString(path.c_str())));
    EXPECT_EQ(managerCalls(), (std::vector<std::string>{"failing:save", "writer:save"}));
    EXPECT_EQ(capture.linesWith("when saving image"),
              std::vector<std::string>{"Error (broken header) when saving image " + path});
    const std::vector<unsigned char> written = kyReadWholeFile(path);
    EXPECT_EQ(std::string(written.begin(), written.end()), "payload");

    // The exact version decides alone, and a manager that cannot save is no match.
    managerCalls().clear();
    // Version 3 exists and can save, so it is the only candidate; its exception makes the save
    // fail although version 2 would work.
    EXPECT_FALSE(kyImageManager::saveImage(image.get(), kyString(path.c_str()), kyString(), 0, 3));
    EXPECT_EQ(managerCalls(), std::vector<std::string>{"failing:save"});
    managerCalls().clear();
    // Version 5 belongs only to the manager that cannot save. It does not count as an exact match,
    // so the choice falls back to version order and ends at the writer.
    EXPECT_TRUE(kyImageManager::saveImage(image.get(), kyString(path.c_str()), kyString(), 0, 5));
    EXPECT_EQ(managerCalls(), (std::vector<std::string>{"failing:save", "writer:save"}));
}

// Unlike the reports of a load, the missing writer is reported with the quiet flag as well. The
// registered manager is never called, since it answers that it cannot save.
TEST_F(kyImageManagerTest, NoWriterIsReportedEvenWhenQuiet)
{
    add(new TestManager("readonly", "ro", 1, ManagerAct::Succeed, false));
    kyRefPointer<kyImage> image(new kyImage());
    for (unsigned long long flags : {0ull, static_cast<unsigned long long>(KY_IMAGE_LOAD_QUIET)}) {
        kyMessageCapture capture(KY_MESSAGE_NOTICE | KY_MESSAGE_INTERNAL);
        EXPECT_FALSE(kyImageManager::saveImage(image.get(), kyString((m_dir / "out.ro").c_str()), kyString(), flags));
        EXPECT_EQ(capture.linesWith("No registered writer"),
                  std::vector<std::string>{"No registered writer for 'ro' image format"});
    }
    EXPECT_TRUE(managerCalls().empty());
}

// A name without an extension gives no format, so managers are asked in registration order until
// one succeeds. Both answer false to canSave and are called all the same.
TEST_F(kyImageManagerTest, SaveWithoutFormatAsksEveryManager)
{
    add(new TestManager("first", "aa", 1, ManagerAct::Fail, false));
    add(new TestManager("second", "bb", 1, ManagerAct::Succeed, false));
    kyRefPointer<kyImage> image(new kyImage(kyString("x")));
    kyMessageCapture capture(KY_MESSAGE_NOTICE | KY_MESSAGE_INTERNAL);
    EXPECT_TRUE(kyImageManager::saveImage(image.get(), kyString((m_dir / "noext").c_str())));
    EXPECT_EQ(managerCalls(), (std::vector<std::string>{"first:save", "second:save"}));
    EXPECT_TRUE(capture.linesWith("No registered writer").empty());
}

// --- Registry ---------------------------------------------------------------------------------

TEST_F(kyImageManagerTest, RegistryEntriesPerExtension)
{
    // One registration makes an entry for each extension in the colon-separated list, here two;
    // registering again below adds two more, as duplicates are kept.
    TestManager* twin = add(new TestManager("twin", "aa:bb", 7));
    kyImageManager::registerManager(twin);
    // A null manager is ignored and adds no entry, as the list below shows.
    kyImageManager::registerManager(nullptr);
    EXPECT_EQ(kyTestSupport::text(kyImageManager::getAllExtensions()), " *.aa *.bb *.aa *.bb");
    EXPECT_EQ(twin->getRef(), 5u); // four entries and the test's pointer
    // Version 0 accepts any version, another value must match exactly: 7 finds the manager, 6 does
    // not. An unknown extension gives null even with 0.
    EXPECT_EQ(twin->getImageManager(kyString("bb"), 0), twin);
    EXPECT_EQ(twin->getImageManager(kyString("bb"), 7), twin);
    EXPECT_EQ(twin->getImageManager(kyString("bb"), 6), nullptr);
    EXPECT_EQ(twin->getImageManager(kyString("cc"), 0), nullptr);

    // One call removes all four entries and their references, which leaves only the one taken by
    // add().
    kyImageManager::unregisterManager(twin);
    EXPECT_EQ(kyTestSupport::text(kyImageManager::getAllExtensions()), "");
    EXPECT_EQ(twin->getRef(), 1u);
}

// Listens at debug level, where the registration message is expected, and checks that the base
// class answers a load or save by naming the manager and its version.
TEST_F(kyImageManagerTest, RegistrationAndBaseSlotsReport)
{
    kyMessageCapture capture(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL);
    // Held by a local pointer because add() takes only TestManager; the registry's own reference
    // is dropped in TearDown().
    kyRefPointer<kyImageManager> bare(new BareManager());
    kyImageManager::registerManager(bare.get());
    EXPECT_EQ(capture.linesWith("Registered"), std::vector<std::string>{"Registered 'bare' Image Manager version 3."});

    const std::string path = file("b.bare");
    EXPECT_EQ(kyImageManager::loadImage(kyString(path.c_str())), nullptr);
    EXPECT_EQ(capture.linesWith("not yet implemented"),
              std::vector<std::string>{"Load Image not yet implemented for 'bare' Image Manager version 3."});
    kyRefPointer<kyImage> image(new kyImage());
    EXPECT_FALSE(kyImageManager::saveImage(image.get(), kyString((m_dir / "c.bare").c_str())));
    EXPECT_EQ(capture.linesWith("Save Image"),
              std::vector<std::string>{"Save Image not yet implemented for 'bare' Image Manager version 3."});
}

TEST_F(kyImageManagerTest, ImagePrototypeIsRegisteredWithTheObjectFactory)
{
    // Registered when the library loads; registering again replaces it.
    for (int round = 0; round < 2; ++round) {
        kyRefPointer<kyObject> made(kyObject::createFactoryObject(kyObject::getFactoryKey(kyImage::getClassType())));
        ASSERT_NE(made.get(), nullptr);
        EXPECT_EQ(made->getType(), kyImage::getClassType());
        // Registers again after the check, so the second round creates its object from the
        // replaced prototype.
        kyImageManager::registerImageFactoryObjects();
    }
}

} // namespace
