/*
 * Tests an adapter that adds seeking to any other adapter by working on an in-memory copy of the
 * source's bytes. Reads, writes and seeks touch only that copy; if it was modified, it goes back
 * to the source through writeBack or when the adapter is destroyed. Many tests therefore hold the
 * adapter in an inner scope and look at the queue or file only after that scope ends. The same
 * adapter is also opened through URLs with the "rand:" prefix, which wrap an inner URL.
 */
#include "kySerializeAdapterRandomAccess.h"

#include "kyByteTestSupport.h"
#include "kyFileTestSupport.h"
#include "kyMessageCapture.h"
#include "kySerializeAdapterFile.h"
#include "kySerializeAdapterMemory.h"
#include "kySerializeAdapterQueue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

/// Holds a reference the way callers do (null allowed).
template <class T>
struct RandomHeld
{
    // Adds one reference, which release gives back. The end of a holder's scope is thus the point
    // where the adapter can be destroyed and write its copy back.
    explicit RandomHeld(T* a) : adapter(a)
    {
        if (adapter)
            adapter->ref();
    }
    ~RandomHeld() { release(); }
    void release()
    {
        if (adapter)
            adapter->unref();
        // Clearing the pointer makes a second release, such as the one from the destructor, do
        // nothing.
        adapter = nullptr;
    }
    T* operator->() const { return adapter; }
    T* adapter;
};

// Returns the new queue without taking a reference; the callers pass it straight to a RandomHeld.
kySerializeAdapterQueue* randomQueueOf(const kyTestSupport::Bytes& bytes)
{
    kySerializeAdapterQueue* queue = new kySerializeAdapterQueue(KY_QUEUE_FIFO);
    queue->write(bytes.data(), static_cast<unsigned int>(bytes.size()));
    return queue;
}

// Expects the full count; the random access adapter meets this even past its end by delivering
// zeros.
kyTestSupport::Bytes randomReadBlock(kySerializeAdapter& adapter, unsigned int count)
{
    kyTestSupport::Bytes bytes(count);
    EXPECT_EQ(adapter.read(bytes.data(), count), count);
    return bytes;
}

kySerializeAdapter* randomOpenURL(const std::string& url, kySerializeAction action)
{
    return kySerializeAdapter::getURLAdapter(kyString(url.c_str()), action);
}

TEST(kySerializeAdapterRandomAccess, SeeksAndReadsOverAStreamThatCannotSeek)
{
    // Declared outside the inner scope so that the source outlives the adapter and can be
    // inspected afterwards.
    RandomHeld<kySerializeAdapterQueue> source(randomQueueOf({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    {
        RandomHeld<kySerializeAdapterRandomAccess> random(new kySerializeAdapterRandomAccess(source.adapter));
        EXPECT_TRUE(random->canSeek());
        EXPECT_EQ(random->length(), 10u);
        EXPECT_EQ(random->seek(8, KY_ORIGIN_START), 8u);
        EXPECT_EQ(randomReadBlock(*random.adapter, 2), (kyTestSupport::Bytes{8, 9}));
        // length counts from the current position to the end, so it is 10 at the start and 0 after
        // the last byte.
        EXPECT_EQ(random->length(), 0u);

        // Counted from the end: 10 - 7 = 3.
        EXPECT_EQ(random->seek(-7, KY_ORIGIN_END), 3u);
        EXPECT_EQ(random->read(), 3);
        // The read moved the position to 4, so two further is 6.
        EXPECT_EQ(random->seek(2, KY_ORIGIN_CURRENT), 6u);
        EXPECT_EQ(random->read(), 6);
        // Before the start is refused and moves nothing.
        EXPECT_EQ(random->seek(-1, KY_ORIGIN_START), ~0ull);
        // The position was 7 before the refused seek, and reading 7 here shows that it stayed
        // there.
        EXPECT_EQ(random->read(), 7);

        // Reading past the end delivers zero bytes and extends the copy.
        EXPECT_EQ(random->seek(12, KY_ORIGIN_START), 12u);
        EXPECT_EQ(randomReadBlock(*random.adapter, 3), (kyTestSupport::Bytes{0, 0, 0}));
        // Three bytes read from position 12 extend the copy from 10 to 15. This growth does not
        // count as a modification, so it causes no write-back.
        EXPECT_EQ(random->getSize(), 15u);
        EXPECT_FALSE(random->isModified());
    }
    // Nothing was written: nothing went back to the source.
    EXPECT_EQ(source->length(), 0u);
}

TEST(kySerializeAdapterRandomAccess, TakesPushedBackBytesFirstAndWritesTheWholeCopyBack)
{
    RandomHeld<kySerializeAdapterQueue> source(randomQueueOf({'c', 'd', 'e'}));
    const unsigned char pushed[] = {'a', 'b'};
    source->pushBack(pushed, 2);
    {
        RandomHeld<kySerializeAdapterRandomAccess> random(new kySerializeAdapterRandomAccess(source.adapter));
        // The two pushed-back bytes and the three queued ones form one copy, "abcde".
        EXPECT_EQ(random->getSize(), 5u);
        EXPECT_EQ(random->read(), 'a');
        random->write('B'); // the first write marks the copy
        EXPECT_TRUE(random->isModified());
        random->write('C'); // later ones may go through the direct window
        // The two writes replaced 'b' and 'c' in place, so the end is still at 5. The tail written
        // there extends the copy to 7.
        EXPECT_EQ(random->seek(0, KY_ORIGIN_END), 5u);
        const unsigned char tail[] = {'f', 'g'};
        random->write(tail, 2);
        EXPECT_EQ(random->seek(0, KY_ORIGIN_START), 0u);
        EXPECT_EQ(kyTestSupport::drain(*random.adapter), (kyTestSupport::Bytes{'a', 'B', 'C', 'd', 'e', 'f', 'g'}));
    }
    // The queue was emptied when the copy was taken, so it now holds the seven new bytes and none
    // of the old ones.
    EXPECT_EQ(kyTestSupport::drain(*source.adapter), (kyTestSupport::Bytes{'a', 'B', 'C', 'd', 'e', 'f', 'g'}));
}

TEST(kySerializeAdapterRandomAccess, ObjectNumbersComeFromTheSource)
{
    RandomHeld<kySerializeAdapterQueue> source(randomQueueOf({1}));
    RandomHeld<kySerializeAdapterRandomAccess> random(new kySerializeAdapterRandomAccess(source.adapter));
    // Both adapters draw from one counter: the numbers run 0, 1, 2 whichever is asked, and
    // clearing through the copy restarts the source at 0.
    EXPECT_EQ(random->getNewSharedInstanceID(), 0u);
    EXPECT_EQ(source->getNewSharedInstanceID(), 1u);
    EXPECT_EQ(random->getNewSharedInstanceID(), 2u);
    random->clearSharedRefs();
    EXPECT_EQ(source->getNewSharedInstanceID(), 0u);
}

TEST(kySerializeAdapterRandomAccess, RandURLWritesANewFileAtAnyPosition)
{
    kyTempDirectory dir;
    const std::string path = dir / "new.bin";
    {
        RandomHeld<kySerializeAdapter> random(randomOpenURL("rand:file:" + path, KY_SERIALIZE_OUTPUT));
        ASSERT_NE(random.adapter, nullptr);
        EXPECT_TRUE(random->isExactType(kySerializeAdapterRandomAccess::getClassType()));
        EXPECT_STREQ(random->getURLBase().getString(), "rand:");
        // Seeking past the end of an empty copy is allowed. Writing there fills the gap with
        // zeros, so the file gets 100 zeros and 4 bytes.
        EXPECT_EQ(random->seek(100, KY_ORIGIN_START), 100u);
        const unsigned char bytes[] = {1, 2, 3, 4};
        random->write(bytes, 4);
    }
    kyTestSupport::Bytes expected(100, 0);
    expected.insert(expected.end(), {1, 2, 3, 4});
    EXPECT_EQ(kyReadWholeFile(path), expected);
}

TEST(kySerializeAdapterRandomAccess, RandURLForReadingAndWritingReplacesTheFileContent)
{
    kyTempDirectory dir;
    const std::string path = dir / "old.bin";
    kyWriteWholeFile(path, {'a', 'b', 'c', 'd', 'e'});
    {
        RandomHeld<kySerializeAdapter> random(randomOpenURL("rand:file:" + path, KY_SERIALIZE_INPUT_OUTPUT));
        ASSERT_NE(random.adapter, nullptr);
        EXPECT_EQ(random->length(), 5u);
        EXPECT_EQ(randomReadBlock(*random.adapter, 2), (kyTestSupport::Bytes{'a', 'b'}));
        // After two bytes read the position is 2, so this replaces 'c' and does not insert.
        random->write('X');
        EXPECT_EQ(random->seek(0, KY_ORIGIN_END), 5u);
        random->write('f');
        // The file is rewritten only when the adapter goes.
        EXPECT_EQ(kyReadWholeFile(path), (kyTestSupport::Bytes{'a', 'b', 'c', 'd', 'e'}));
    }
    EXPECT_EQ(kyReadWholeFile(path), (kyTestSupport::Bytes{'a', 'b', 'X', 'd', 'e', 'f'}));

    // Opened and left unchanged, the file stays as it was.
    {
        RandomHeld<kySerializeAdapter> random(randomOpenURL("rand:file:" + path, KY_SERIALIZE_INPUT_OUTPUT));
        ASSERT_NE(random.adapter, nullptr);
        // Reading everything leaves the copy unmodified, so destroying the adapter does not
        // rewrite the file.
        EXPECT_EQ(kyTestSupport::drain(*random.adapter).size(), 6u);
    }
    EXPECT_EQ(kyReadWholeFile(path).size(), 6u);

    // A file that does not exist yet starts empty and is created.
    const std::string fresh = dir / "fresh.bin";
    {
        RandomHeld<kySerializeAdapter> random(randomOpenURL("rand:file:" + fresh, KY_SERIALIZE_INPUT_OUTPUT));
        ASSERT_NE(random.adapter, nullptr);
        // The missing file is accepted as an empty source; the file appears when the modified copy
        // is written back.
        EXPECT_EQ(random->length(), 0u);
        random->write('z');
    }
    EXPECT_EQ(kyReadWholeFile(fresh), (kyTestSupport::Bytes{'z'}));
}

TEST(kySerializeAdapterRandomAccess, AFailedWriteBackIsReported)
{
    kyMessageCapture capture;
    kyTempDirectory dir;
    {
        // The directory of the write-back target does not exist.
        RandomHeld<kySerializeAdapter> random(
            randomOpenURL("rand:file:" + dir.path() + "/missing/x.bin", KY_SERIALIZE_INPUT_OUTPUT));
        ASSERT_NE(random.adapter, nullptr);
        random->write('q');
        // The cast relies on "rand:" URLs producing exactly this type, which the new-file test
        // checks.
        kySerializeAdapterRandomAccess* copy = static_cast<kySerializeAdapterRandomAccess*>(random.adapter);
        EXPECT_FALSE(copy->writeBack());
        // rfind with position 0 matches only at the start, so this tests the beginning of the
        // message and leaves the rest open.
        EXPECT_EQ(std::string(copy->getError().getString()).rfind("URL Adapter (file:" + dir.path(), 0), 0u)
            << copy->getError().getString();
        // Even a failed write-back resets the modified mark. The following write sets it again, so
        // that the destructor makes its own attempt.
        EXPECT_FALSE(copy->isModified());
        random->write('r');
        // Drops the messages so far, so that the single line counted below can only come from
        // destroying the adapter.
        capture.clear();
    }
    ASSERT_EQ(capture.linesWith("Random access write-back failed").size(), 1u) << capture.text();

    // A queue takes the copy once; a second write-back cannot replace it.
    RandomHeld<kySerializeAdapterQueue> queue(randomQueueOf({1, 2}));
    RandomHeld<kySerializeAdapterRandomAccess> twice(new kySerializeAdapterRandomAccess(queue.adapter));
    twice->write('x');
    EXPECT_TRUE(twice->writeBack());
    // The position is 1, so this changes the 2 in the copy. The queue keeps 'x' and 2 because the
    // second write-back is refused.
    twice->write('y');
    EXPECT_FALSE(twice->writeBack());
    EXPECT_STREQ(twice->getError().getString(), "Random access source cannot be written again");
    EXPECT_EQ(kyTestSupport::drain(*queue.adapter), (kyTestSupport::Bytes{'x', 2}));

    // Without any source the bytes have nowhere to go.
    RandomHeld<kySerializeAdapterRandomAccess> orphan(new kySerializeAdapterRandomAccess(nullptr));
    EXPECT_EQ(orphan->length(), 0u);
    // With nothing modified there is nothing to write, so this succeeds even without a source;
    // only after the write does it fail.
    EXPECT_TRUE(orphan->writeBack());
    orphan->write('x');
    EXPECT_FALSE(orphan->writeBack());
    EXPECT_STREQ(orphan->getError().getString(), "Random access data has no source to write back to");
}

TEST(kySerializeAdapterRandomAccess, ChangesToAReadOnlySourceStayInTheCopy)
{
    kyMessageCapture capture;
    kyTempDirectory dir;
    const std::string path = dir / "read-only.bin";
    kyWriteWholeFile(path, {1, 2});
    {
        RandomHeld<kySerializeAdapter> random(randomOpenURL("rand:file:" + path, KY_SERIALIZE_INPUT));
        ASSERT_NE(random.adapter, nullptr);
        // Writing to the copy works although the URL was opened for input only; the change can be
        // read back but does not reach the file.
        random->write('x');
        EXPECT_EQ(random->seek(0, KY_ORIGIN_START), 0u);
        EXPECT_EQ(random->read(), 'x');
    }
    EXPECT_EQ(kyReadWholeFile(path), (kyTestSupport::Bytes{1, 2}));
    // Discarding the change is expected for such a source, so no message may be logged either.
    EXPECT_EQ(capture.size(), 0u) << capture.text();

    // A file written back twice holds the latest copy once.
    const std::string out = dir / "twice.bin";
    {
        RandomHeld<kySerializeAdapter> random(randomOpenURL("rand:file:" + out, KY_SERIALIZE_OUTPUT));
        ASSERT_NE(random.adapter, nullptr);
        random->write('a');
        // The first write-back stores "a" and leaves the position behind it. Destruction then
        // replaces the file with the whole copy "ab"; appending would give "aab".
        EXPECT_TRUE(static_cast<kySerializeAdapterRandomAccess*>(random.adapter)->writeBack());
        random->write('b');
    }
    EXPECT_EQ(kyReadWholeFile(out), (kyTestSupport::Bytes{'a', 'b'}));
}

TEST(kySerializeAdapterRandomAccess, RandURLWhoseInnerURLDoesNotOpen)
{
    kyMessageCapture capture;
    RandomHeld<kySerializeAdapter> random(randomOpenURL("rand:file:no-such-file-of-the-random-test.bin", KY_SERIALIZE_INPUT));
    // An adapter is returned even though the inner URL failed, so callers must look at getSource
    // to notice; the copy is simply empty.
    ASSERT_NE(random.adapter, nullptr);
    EXPECT_EQ(static_cast<kySerializeAdapterRandomAccess*>(random.adapter)->getSource(), nullptr);
    EXPECT_EQ(random->length(), 0u);
    // The inner failure was reported by the inner call.
    EXPECT_EQ(capture.linesWith("no-such-file-of-the-random-test.bin").size(), 1u);
}

} // namespace
