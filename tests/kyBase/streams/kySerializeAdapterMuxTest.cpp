#include "kySerializeAdapterMux.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(kySerializeAdapterMux, BlockedReaderGetsBytesInOrderAndThirdReadWaitsForTheNextWrite)
{
    kySerializeAdapterMux mux;
    std::mutex gotLock;
    std::string got;
    kyTestSupport::Signal started, received;
    std::thread reader([&] {
        started.raise();
        for (int i = 0; i < 3; ++i) {
            const unsigned char value = mux.read();
            {
                std::lock_guard<std::mutex> lock(gotLock);
                got.push_back(static_cast<char>(value));
            }
            received.raise();
        }
    });
    ASSERT_TRUE(started.waitFor());
    mux.write('A');
    mux.write('B');
    ASSERT_TRUE(received.waitFor(2));
    // The third read has nothing to take: it goes on waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(received.count(), 2);
    mux.write('C');
    ASSERT_TRUE(received.waitFor(3));
    reader.join();
    EXPECT_EQ(got, "ABC");
}

TEST(kySerializeAdapterMux, ReportsDataWhileActiveAndNoneOnceShutDown)
{
    kySerializeAdapterMux mux;
    EXPECT_TRUE(mux.getActive());
    EXPECT_EQ(mux.length(), 983040u);
    EXPECT_TRUE(mux.hasData(1));

    mux.write('x');
    mux.write('y');
    mux.shutdown();
    EXPECT_FALSE(mux.getActive());
    EXPECT_EQ(mux.length(), 0u);
    EXPECT_FALSE(mux.hasData(1));
    // What was queued stays readable, then reads end at once.
    unsigned char block[4] = {};
    EXPECT_EQ(mux.read(block, 4), 2u);
    EXPECT_EQ(block[0], 'x');
    EXPECT_EQ(block[1], 'y');
    EXPECT_EQ(mux.read(), 0);
}

TEST(kySerializeAdapterMux, ByteReadsTakeTheQueueAheadInOrder)
{
    kySerializeAdapterMux mux;
    mux.write(reinterpret_cast<const unsigned char*>("abc"), 3);
    EXPECT_EQ(mux.read(), 'a');
    // Bytes written after the queue was taken ahead come after it; a byte
    // the reader gives back comes first.
    mux.write(reinterpret_cast<const unsigned char*>("de"), 2);
    EXPECT_EQ(mux.read(), 'b');
    mux.pushBack('b');
    std::string got;
    for (int i = 0; i < 4; ++i)
        got += static_cast<char>(mux.read());
    EXPECT_EQ(got, "bcde");

    // What was taken ahead stays readable after shutdown, then reads end.
    mux.write(reinterpret_cast<const unsigned char*>("xyz"), 3);
    EXPECT_EQ(mux.read(), 'x');
    mux.shutdown();
    EXPECT_EQ(mux.read(), 'y');
    EXPECT_EQ(mux.read(), 'z');
    EXPECT_EQ(mux.read(), 0);
}

TEST(kySerializeAdapterMux, BytesTakenAheadAreScannedInPlaceAndReadInOrder)
{
    kySerializeAdapterMux mux;
    unsigned int count = 0;
    EXPECT_EQ(mux.peekDirectBytes(count), nullptr);
    mux.write(reinterpret_cast<const unsigned char*>("abcdef"), 6);
    EXPECT_EQ(mux.read(), 'a');
    // The rest was taken ahead: a scanner sees it in place.
    const unsigned char* bytes = mux.peekDirectBytes(count);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), count), "bcdef");
    mux.skipDirectBytes(2);
    EXPECT_EQ(mux.length(), 983040u + 3u);
    EXPECT_TRUE(mux.hasData(3));
    // A block read takes what was taken ahead first, then the queue.
    mux.write(reinterpret_cast<const unsigned char*>("gh"), 2);
    unsigned char block[5] = {};
    EXPECT_EQ(mux.read(block, 5), 5u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block), 5), "defgh");
    // A byte given back hides the window until it is read again.
    mux.write(reinterpret_cast<const unsigned char*>("xyz"), 3);
    EXPECT_EQ(mux.read(), 'x');
    mux.pushBack('x');
    EXPECT_EQ(mux.peekDirectBytes(count), nullptr);
    EXPECT_EQ(mux.read(), 'x');
    ASSERT_NE(mux.peekDirectBytes(count), nullptr);
    EXPECT_EQ(count, 2u);
    // Once closed, only what was taken ahead counts; flush drops it.
    mux.shutdown();
    EXPECT_EQ(mux.length(), 2u);
    mux.flush();
    EXPECT_EQ(mux.length(), 0u);
    EXPECT_FALSE(mux.hasData(1));
    EXPECT_EQ(mux.read(), 0);
}

TEST(kySerializeAdapterMux, ScanningReaderAndBlockWriterAgreeOnEveryByte)
{
    // A writer thread sends blocks of varying size while the reader takes the
    // bytes in every way it can: one at a time, by scanning the window in
    // place, in blocks, and giving a byte back now and then.
    const unsigned int kTotal = 200000;
    std::vector<unsigned char> sent(kTotal);
    for (unsigned int i = 0; i < kTotal; ++i)
        sent[i] = static_cast<unsigned char>((i * 2654435761u) >> 11);
    kySerializeAdapterMux mux;
    std::thread writer([&] {
        unsigned int at = 0;
        for (unsigned int n = 1; at < kTotal; n = n * 7 % 5003 + 1) {
            const unsigned int size = std::min(n, kTotal - at);
            if (size == 1)
                mux.write(sent[at]);
            else
                mux.write(sent.data() + at, size);
            at += size;
        }
    });
    std::vector<unsigned char> got;
    got.reserve(kTotal);
    unsigned int step = 0;
    while (got.size() < kTotal) {
        const unsigned int left = kTotal - static_cast<unsigned int>(got.size());
        switch (++step % 4) {
        case 0: {
            unsigned int count = 0;
            if (const unsigned char* bytes = mux.peekDirectBytes(count)) {
                const unsigned int take = std::min(count, std::min(left, step % 97 + 1));
                got.insert(got.end(), bytes, bytes + take);
                mux.skipDirectBytes(take);
                break;
            }
            got.push_back(mux.read());
            break;
        }
        case 1: {
            unsigned char block[300];
            const unsigned int want = std::min(left, step % 300 + 1);
            ASSERT_EQ(mux.read(block, want), want);
            got.insert(got.end(), block, block + want);
            break;
        }
        case 2: {
            const unsigned char value = mux.read();
            if (step % 3 == 0) {
                mux.pushBack(value);
                break;
            }
            got.push_back(value);
            break;
        }
        default: got.push_back(mux.read()); break;
        }
    }
    writer.join();
    EXPECT_TRUE(got == sent);
    mux.shutdown();
    EXPECT_EQ(mux.read(), 0);
}

TEST(kySerializeAdapterMux, ClearedActiveFlagEndsAWaitingReadWithoutAWrite)
{
    kySerializeAdapterMux mux;
    kyTestSupport::Signal started, done;
    unsigned char value = 0xff;
    std::thread reader([&] {
        started.raise();
        value = mux.read();
        done.raise();
    });
    ASSERT_TRUE(started.waitFor());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // A plain store: the reader sees it when its current wait runs out.
    mux.setActive(false);
    EXPECT_TRUE(done.waitFor());
    reader.join();
    EXPECT_EQ(value, 0);
    EXPECT_EQ(mux.length(), 0u);

    mux.setActive(true);
    EXPECT_EQ(mux.length(), 983040u);
}

TEST(kySerializeAdapterMux, BlockReadWhileActiveWaitsForEveryByte)
{
    kySerializeAdapterMux mux;
    unsigned char block[5] = {};
    unsigned int count = 0;
    kyTestSupport::Signal done;
    std::thread reader([&] {
        count = mux.read(block, 5);
        done.raise();
    });
    mux.write(reinterpret_cast<const unsigned char*>("abc"), 3);
    mux.write('d');
    mux.write('e');
    ASSERT_TRUE(done.waitFor());
    reader.join();
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block), 5), "abcde");
}

TEST(kySerializeAdapterMux, DestroyedWhileAReaderWaitsTheReaderGetsZero)
{
    kySerializeAdapterMux* mux = new kySerializeAdapterMux();
    mux->ref();
    kyTestSupport::Signal started, done;
    unsigned char value = 0xff;
    std::thread reader([&] {
        started.raise();
        value = mux->read();
        done.raise();
    });
    ASSERT_TRUE(started.waitFor());
    // Give the reader time to block inside the read.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    mux->unref(); // the last reference: the destructor wakes the reader and waits for it
    EXPECT_TRUE(done.waitFor());
    reader.join();
    EXPECT_EQ(value, 0);
}

TEST(kySerializeAdapterMux, SeveralWritersKeepEachWritersOrderAndBlocksWhole)
{
    // Each writer writes blocks of kBlock equal bytes: writer w, block n has
    // the value w * 64 + n % 64. The reader sees every block whole and each
    // writer's blocks in order.
    const int kWriters = 4;
    const int kBlocks = 500;
    const unsigned int kBlock = 16;
    kySerializeAdapterMux mux;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&mux, w] {
            unsigned char block[kBlock];
            for (int n = 0; n < kBlocks; ++n) {
                std::memset(block, w * 64 + n % 64, kBlock);
                mux.write(block, kBlock);
            }
        });
    }
    int next[kWriters] = {};
    bool whole = true, ordered = true;
    for (int b = 0; b < kWriters * kBlocks; ++b) {
        unsigned char block[kBlock];
        ASSERT_EQ(mux.read(block, kBlock), kBlock);
        for (unsigned int i = 1; i < kBlock; ++i)
            whole = whole && block[i] == block[0];
        const int w = block[0] / 64;
        ordered = ordered && block[0] % 64 == next[w] % 64;
        ++next[w];
    }
    for (std::thread& t : writers)
        t.join();
    EXPECT_TRUE(whole);
    EXPECT_TRUE(ordered);
    for (int w = 0; w < kWriters; ++w)
        EXPECT_EQ(next[w], kBlocks);
}

TEST(kySerializeAdapterMux, SingleByteWritersFromSeveralThreadsLoseNothing)
{
    const int kWriters = 3;
    const int kBytes = 2000;
    kySerializeAdapterMux mux;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&mux, w] {
            for (int n = 0; n < kBytes; ++n)
                mux.write(static_cast<unsigned char>(w * 64 + n % 64));
        });
    int next[kWriters] = {};
    bool ordered = true;
    for (int i = 0; i < kWriters * kBytes; ++i) {
        const unsigned char value = mux.read();
        const int w = value / 64;
        ASSERT_LT(w, kWriters);
        ordered = ordered && value % 64 == next[w] % 64;
        ++next[w];
    }
    for (std::thread& t : writers)
        t.join();
    EXPECT_TRUE(ordered);
    mux.shutdown();
    EXPECT_EQ(mux.read(), 0); // nothing left over
}

} // namespace
