/*
 * Runs an image stream against an object sender over one pipe and checks that received images
 * become the stream's own picture and reach a texture that uses it. Reception happens on another
 * thread, so the test waits on a signal raised once an object is taken, and the node lock decides
 * when the stream may change. The other tests call the stream directly, with no pipe, for objects
 * it must ignore and for its serialized form.
 */
#include "kySimpleImageStream.h"

#include "kyContext.h"
#include "kyGraphicsEngine.h"
#include "kyNodeLock.h"
#include "kyObjectSender.h"
#include "kyRefPointer.h"
#include "kySerializeAdapterMux.h"
#include "kyTexture.h"

#include "kyByteTestSupport.h"
#include "kyGraphicsRecorder.h"
#include "kyTestSupport.h"
#include "kyTextureTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <cstring>
#include <thread>
#include <vector>

namespace {

/// Tells the test each time an object was taken.
class SignallingImageStream : public kySimpleImageStream
{
public:
    using kySimpleImageStream::kySimpleImageStream;
    // Stops reception while m_taken still exists; by the time the base destructor runs, the signal
    // is gone and a late onObject could no longer raise it.
    ~SignallingImageStream() override { stop(true); }
    void onObject(kyObject* object) override
    {
        // The base takes the image first, so a test woken by the signal finds it in place.
        kySimpleImageStream::onObject(object);
        m_taken.raise();
    }
    kyTestSupport::Signal m_taken;
};

bool imageStreamSameBytes(kyImage& a, kyImage& b)
{
    // Equal sizes are required before memcmp, which keeps it within both arrays.
    return a.getArray().getSize() == b.getArray().getSize() &&
           std::memcmp(a.getArray().getData(), b.getArray().getData(), a.getArray().getSize()) == 0;
}

TEST(kySimpleImageStream, EachImageFromTheSenderReachesTheTexture)
{
    kyTestSupport::GraphicsRecorder recorder;
    kyTestSupport::useTextureNames();
    kyRefPointer<kySerializeAdapterMux> pipe = new kySerializeAdapterMux();
    kyRefPointer<SignallingImageStream> stream = new SignallingImageStream(kyString("camera"), pipe.get());
    // Shuts the pipe before the stream goes, even when an assertion leaves
    // early: the receiver waits inside the pipe until then.
    struct PipeCloser
    {
        kySerializeAdapterMux* pipe;
        ~PipeCloser() { pipe->shutdown(); }
    } closer{pipe.get()};
    kyObjectSender sender(kyString("camera"), pipe.get());
    stream->run();

    kyRefPointer<kyImage> first = kyTestSupport::textureImage(KY_IMAGE_TYPE_RGB_8, 4, 4, 1, 1);
    first->setName(kyString("frame"));
    // Read before sending, because the ID can change as soon as the image is on its way.
    const unsigned int before = stream->getUpdateID();
    ASSERT_TRUE(sender.sendObject(first.get()));
    ASSERT_TRUE(stream->m_taken.waitFor(1));
    EXPECT_EQ(stream->getWidth(), 4u);
    EXPECT_EQ(stream->getFormat(), KY_IMAGE_FORMAT_RGB);
    EXPECT_EQ(stream->getImageType(), KY_IMAGE_TYPE_RGB_8);
    EXPECT_EQ(kyTestSupport::text(stream->kyImage::getName()), "frame");
    EXPECT_TRUE(imageStreamSameBytes(*stream, *first));
    EXPECT_NE(stream->getUpdateID(), before);

    const unsigned char savedNpot = kyGraphicsEngine::s_npot_texture;
    kyGraphicsEngine::s_npot_texture = 1;
    kyRefPointer<kyContext> context = new kyContext();
    kyRefPointer<kyTexture> texture = new kyTexture();
    texture->setImage(stream.get());
    EXPECT_TRUE(texture->activate(context.get()));
    // Nothing has changed since the first activation, so there is nothing to upload; clearing the
    // recorder then leaves just the calls made from here on.
    EXPECT_FALSE(texture->activate(context.get()));
    recorder.clear();

    // While the graph is edit-locked here, the new image waits.
    kyRefPointer<kyImage> second = kyTestSupport::textureImage(KY_IMAGE_TYPE_RGB_8, 4, 4, 1, 99);
    kyNodeLock::waitLockEdit();
    EXPECT_TRUE(sender.sendObject(second.get()));
    // Gives the receiver time to get as far as the lock; the count staying at 1 shows that the
    // image is held back.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(stream->m_taken.count(), 1);
    EXPECT_TRUE(imageStreamSameBytes(*stream, *first));
    // Has to come before the wait for the second image, which cannot be taken while this thread
    // holds the lock.
    kyNodeLock::unLock();
    ASSERT_TRUE(stream->m_taken.waitFor(2));
    EXPECT_TRUE(imageStreamSameBytes(*stream, *second));

    EXPECT_TRUE(texture->activate(context.get()));
    const std::vector<std::string> calls = recorder.calls();
    // The second image has the size and format of the first, so the texture is refilled in place
    // and no new storage is allocated.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "TexSubImage2D(0xde1,0,0,0,4,4,0x1907,0x1401,ptr)"), 1);
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const std::string& call) { return call.rfind("TexImage2D", 0) == 0; }),
              0);
    kyGraphicsEngine::s_npot_texture = savedNpot;
}

TEST(kySimpleImageStream, ObjectsThatAreNoImagesAreIgnored)
{
    kyRefPointer<kySimpleImageStream> stream = new kySimpleImageStream(kyString("camera"), nullptr);
    const unsigned int before = stream->getUpdateID();
    kyRefPointer<kyObject> other = new kyObject();
    stream->onObject(other.get());
    stream->onObject(nullptr);
    EXPECT_EQ(stream->getUpdateID(), before);
    EXPECT_EQ(stream->getWidth(), 0u);
}

TEST(kySimpleImageStream, StreamFormIsTheImageThenTheReceiver)
{
    kyRefPointer<kySimpleImageStream> stream = new kySimpleImageStream(kyString("camera"), nullptr);
    kyTestSupport::ByteStream stream1;
    const unsigned int size = stream->getDataSize(&stream1);
    stream->write(&stream1);
    const kyTestSupport::Bytes bytes = stream1.rest();
    EXPECT_EQ(bytes.size(), size);
    // The receiver part: its name "camera" and an empty URL, each zero-terminated.
    const kyTestSupport::Bytes tail(bytes.end() - 8, bytes.end());
    // Six letters and two zeros make the eight bytes taken off the end.
    EXPECT_EQ(tail, (kyTestSupport::Bytes{'c', 'a', 'm', 'e', 'r', 'a', 0, 0}));
}

} // namespace
