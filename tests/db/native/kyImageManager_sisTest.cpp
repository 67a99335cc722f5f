#include "kyImageManager_sis.h"

#include "kyFileTestSupport.h"
#include "kyImage.h"
#include "kyImageManager.h"
#include "kyNodeLock.h"
#include "kyObjectSender.h"
#include "kyRefPointer.h"
#include "kySerializeAdapter.h"
#include "kyState.h"
#include "kyTextureTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

/// Waits (bounded) until done answers true.
template <class Done>
bool sisWaitUntil(Done done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

/// What the image shows, read under the render lock as a render thread
/// does (the receiver replaces it under the edit lock).
struct kySisView
{
    unsigned int width, height, updateID;
    kyImageType type;
};

kySisView sisView(kyImage* image)
{
    kyNodeLock::waitLockRender();
    const kySisView view{image->getWidth(), image->getHeight(), image->getUpdateID(), image->getImageType()};
    kyNodeLock::unLock();
    return view;
}

/// The sis manager registered for each test, removed after it.
class kyImageManagerSis : public ::testing::Test
{
protected:
    kyImageManagerSis() : m_manager(new kyImageManager_sis()) { kyImageManager::registerManager(m_manager.get()); }
    ~kyImageManagerSis() override { kyImageManager::unregisterManager(m_manager.get()); }

    kyRefPointer<kyImageManager> m_manager;
    kyTempDirectory m_folder;
};

// A stream loaded on an empty file has no pixels; once the file holds the
// sender's frames, the image shows the last image sent under its channel:
// a state on the channel and an image of another channel change nothing.
TEST_F(kyImageManagerSis, StreamShowsTheLastImageOfItsChannel)
{
    const std::filesystem::path file = m_folder / "frames.bin";
    std::ofstream(file).close();
    const kyString url((file.string() + "?format=sis&channel=cam").c_str());
    kyRefPointer<kyImage> image(kyImageManager::loadImage(url, kyString(), KY_IMAGE_LOAD_NO_CACHE));
    ASSERT_TRUE(image.valid());
    EXPECT_EQ(sisView(image.get()).width, 0u);

    // The frames go to a file beside it, which then replaces the empty one:
    // the receiver reads it when it opens the URL again.
    const std::filesystem::path written = m_folder / "frames.new";
    {
        kyObjectSender cam(kyString("cam"));
        kyObjectSender other(kyString("dog"));
        ASSERT_TRUE(cam.openURL(kyString(written.c_str())));
        kyRefPointer<kyImage> small(kyTestSupport::textureImage(KY_IMAGE_TYPE_RGB_8, 2, 2, 1, 1));
        kyRefPointer<kyImage> last(kyTestSupport::textureImage(KY_IMAGE_TYPE_RGBA_8, 8, 4, 1, 2));
        kyRefPointer<kyImage> foreign(kyTestSupport::textureImage(KY_IMAGE_TYPE_RGB_8, 6, 6, 1, 3));
        kyRefPointer<kyState> state(new kyState());
        ASSERT_TRUE(cam.sendObject(small.get()));
        ASSERT_TRUE(cam.sendObject(last.get()));
        ASSERT_TRUE(cam.sendObject(state.get()));
        // The other channel's frame goes into the same file.
        kyRefPointer<kySerializeAdapter> output(cam.getAdapter());
        kyObjectSender into(kyString("dog"), output.get());
        ASSERT_TRUE(into.sendObject(foreign.get()));
    }
    std::filesystem::rename(written, file);
    ASSERT_TRUE(sisWaitUntil([&] { return sisView(image.get()).width == 8u; }));
    const unsigned int seen = sisView(image.get()).updateID;
    // While the render lock is held, no replacement lands.
    kyNodeLock::waitLockRender();
    const unsigned int before = image->getUpdateID();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const unsigned int held = image->getUpdateID();
    kyNodeLock::unLock();
    EXPECT_EQ(held, before);
    // Another full pass over the file (the receiver reopens it at its end):
    // each frame of the pass replaces the image in turn, so the pass's
    // earlier frame may show for a moment before its last one lands.
    kySisView view{};
    ASSERT_TRUE(sisWaitUntil([&] {
        view = sisView(image.get());
        return view.updateID != seen && view.width == 8u;
    }));
    EXPECT_EQ(view.width, 8u);
    EXPECT_EQ(view.height, 4u);
    EXPECT_EQ(view.type, KY_IMAGE_TYPE_RGBA_8);
    // Releasing the image stops its receiver (the fixture's end would hang otherwise).
}

// Saving through sis is refused.
TEST_F(kyImageManagerSis, CannotSave)
{
    EXPECT_FALSE(m_manager->canSave());
    EXPECT_EQ(m_manager->getVersion(kyString("sis")), 1u);
}

} // namespace
