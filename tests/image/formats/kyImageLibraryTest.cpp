/*
 * Tests the image library as a whole: its version check, the library reference it hands out, and
 * the registering of its image managers. The registry and the image cache behind kyImageManager
 * are shared by the whole process, so a test that touches them first declares an
 * ImageLibraryCleanup, which undoes registrations and clears the cache when the test returns. The
 * manager tests go through initialise, use and uninitialise in that order and read the results
 * from the extension string, the captured messages and the cache lookups.
 */
#include "kyImageLibrary.h"

#include "kyFileTestSupport.h"
#include "kyImage.h"
#include "kyImageManager.h"
#include "kyImageManager_bmp.h"
#include "kyImageManager_pfi.h"
#include "kyLibReference.h"
#include "kyLibraryTestSupport.h"
#include "kyMessageCapture.h"
#include "kyRefPointer.h"
#include "kySerializeAdapterQueue.h"
#include "kyTestSupport.h"
#include "kyVersion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each row asks for a version against the current 2.10.6, whose number is 2 * 10000 + 10 * 100 + 6
// = 21006. The fifth column holds the text for a later requirement and the sixth the text for an
// older one; where the numbers are equal both are null.
const kyTestSupport::LibraryVersionCase kImageVersionCases[] = {
    {"Same", 2, 10, 6, nullptr, nullptr},
    // 2 * 10000 + 9 * 100 + 106 is the current number too.
    {"SameNumberOtherParts", 2, 9, 106, nullptr, nullptr},
    {"OlderPatch", 2, 10, 5, nullptr, "Current 'image' library version (2,10,6) is newer than required version (2,10,5)"},
    {"LaterPatch", 2, 10, 7, "Required 'image' library version (2,10,7) is later than current version (2,10,6)",
     nullptr},
    {"LaterMajor", 3, 0, 0, "Required 'image' library version (3,0,0) is later than current version (2,10,6)",
     nullptr},
};

class kyImageLibraryVersion : public ::testing::TestWithParam<kyTestSupport::LibraryVersionCase>
{
};

TEST_P(kyImageLibraryVersion, Outcome)
{
    kyTestSupport::expectLibraryVersionOutcome(kyCheckLibraryVersion_image, GetParam());
}

INSTANTIATE_TEST_SUITE_P(kyImageLibrary, kyImageLibraryVersion, ::testing::ValuesIn(kImageVersionCases),
                         kyTestSupport::RowName());

TEST(kyImageLibrary, ReferencePinsTheImageLibraryItself)
{
    kyRefPointer<kyLibReference> reference(kyGetLibReference_image());
    kyTestSupport::expectReferencePinsLibrary(reference.get(), reinterpret_cast<const void*>(&kyInitializeImageManagers),
                                              "libkyImage64.so");
    kyRefPointer<kyLibReference> base(kyGetLibReference_base());
    // The image library is a shared object of its own, so its handle must differ from the base
    // library's.
    EXPECT_NE(base->getHandle(), reference->getHandle());
}

/// Unregisters at the end of a test whatever it left registered or cached.
struct ImageLibraryCleanup
{
    // Declared as the first local of a test, this is destroyed last, after the test's own pointers
    // are released, and it also runs when an ASSERT returns early.
    ~ImageLibraryCleanup()
    {
        kyUninitializeImageManagers();
        kyImageManager::unregisterManagers();
        kyImageManager::clearCachedImages(false);
    }
};

TEST(kyImageLibrary, InitialiseRegistersEveryManagerOnceBetweenTheBanners)
{
    ImageLibraryCleanup cleanup;
    // The registration lines are internal debug messages.
    kyMessageCapture capture(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL);
    // Before any initialise, uninitialise leaves the registry alone.
    kyRefPointer<kyImageManager_pfi> own(new kyImageManager_pfi);
    // The test's own 'pfi' manager goes in ahead of the library's, so it shows which registrations
    // uninitialise touches.
    kyImageManager::registerManager(own.get());
    // Drops whatever registering that manager printed, so the capture later holds the lines of the
    // initialise alone.
    capture.clear();
    kyUninitializeImageManagers();
    EXPECT_EQ(kyImageManager::getAllExtensions(), kyString(" *.pfi"));

    kyInitializeImageManagers();
    const std::vector<std::string> expected = {
        "--- Registered Image Managers ------------",
        "Registered 'kyi' Tolvane3D Image Manager version 1.",
        "Registered 'bmp' Image Manager version 200.",
        "Registered 'rgb' Image Manager version 1.",
        "Registered 'rgba' Image Manager version 1.",
        "Registered 'int' Image Manager version 1.",
        "Registered 'inta' Image Manager version 1.",
        "Registered 'pfi' Image Manager version 1.",
        "Registered 'png' Image Manager version 200.",
        "Registered 'dds' Image Manager version 1.",
        "Registered 'ibg' Image Manager version 1.",
        "Registered 'cmv' Image Manager version 1.",
        "Registered 'raw' Image Manager version 1.",
        "Registered 'mat' Image Manager version 1.",
        "Registered 'ktx' Image Manager version 1.",
        "------------------------------------------",
    };
    std::vector<std::string> texts;
    for (const kyMessageCapture::Line& line : capture.lines()) {
        texts.push_back(line.text);
        EXPECT_EQ(line.level, 0x2800u) << line.text;
    }
    EXPECT_EQ(texts, expected);
    // The fourteen library managers follow the test's own, so 'pfi' stands here twice: the
    // registry keeps both managers for one extension.
    const kyString extensions(" *.pfi *.kyi *.bmp *.rgb *.rgba *.int *.inta *.pfi *.png *.dds *.ibg *.cmv *.raw *.mat *.ktx");
    EXPECT_EQ(kyImageManager::getAllExtensions(), extensions);

    // A second initialise is silent and registers nothing.
    capture.clear();
    kyInitializeImageManagers();
    EXPECT_EQ(capture.size(), 0u) << capture.text();
    EXPECT_EQ(kyImageManager::getAllExtensions(), extensions);

    // Uninitialise empties the registry, the test's own manager too, and a
    // later initialise registers fresh managers.
    kyUninitializeImageManagers();
    EXPECT_EQ(kyImageManager::getAllExtensions(), kyString(""));
    // A count of one means the registry has let go of the manager and only this pointer still
    // holds it.
    EXPECT_EQ(own->getRef(), 1u);
    capture.clear();
    kyInitializeImageManagers();
    EXPECT_EQ(capture.size(), expected.size()) << capture.text();
}

/// A 2 x 2 BMP file written by the manager's own writer.
void imageLibraryWriteBmp(const std::string& path)
{
    kyRefPointer<kyImage> image(kyImage::createImage(KY_IMAGE_TYPE_RGB_8, kyString("two")));
    image->setSize(2, 2, 1);
    image->createArray(true);
    kyRefPointer<kySerializeAdapterQueue> out(new kySerializeAdapterQueue(KY_QUEUE_FIFO));
    kyImageManager_bmp manager;
    // ASSERT_TRUE returns from this helper alone; the calling test goes on and fails when it finds
    // no image to load.
    ASSERT_TRUE(manager.saveImage(image.get(), out.get()));
    std::vector<unsigned char> bytes(out->length());
    out->read(bytes.data(), static_cast<unsigned int>(bytes.size()));
    kyWriteWholeFile(path, bytes);
}

TEST(kyImageLibrary, RegisteredManagersLoadAndUninitialiseKeepsOnlyImagesHeldElsewhere)
{
    ImageLibraryCleanup cleanup;
    kyTempDirectory folder;
    ASSERT_FALSE(folder.path().empty());
    imageLibraryWriteBmp(folder / "kept.bmp");
    imageLibraryWriteBmp(folder / "dropped.bmp");
    kyInitializeImageManagers();

    kyRefPointer<kyImage> kept(kyImageManager::loadImage(kyString((folder / "kept.bmp").c_str())));
    ASSERT_TRUE(kept.valid());
    EXPECT_EQ(kept->getWidth(), 2u);
    // The returned pointer is not kept in a reference pointer, so the cache alone holds this
    // image, while kept.bmp has a second holder in the test.
    ASSERT_NE(kyImageManager::loadImage(kyString((folder / "dropped.bmp").c_str())), nullptr);
    ASSERT_NE(kyImageManager::findCachedImage(kyString((folder / "dropped.bmp").c_str())), nullptr);

    // The registry chooses no BMP writer: the manager answers canSave false.
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    EXPECT_FALSE(kyImageManager::saveImage(kept.get(), kyString((folder / "out.bmp").c_str())));
    EXPECT_EQ(capture.linesWith("No registered writer for 'bmp' image format").size(), 1u) << capture.text();

    kyUninitializeImageManagers();
    EXPECT_EQ(kyImageManager::findCachedImage(kyString((folder / "kept.bmp").c_str())), kept.get());
    EXPECT_EQ(kyImageManager::findCachedImage(kyString((folder / "dropped.bmp").c_str())), nullptr);
}

} // namespace
