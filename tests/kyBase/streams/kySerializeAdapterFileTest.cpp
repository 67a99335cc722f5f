/*
 * Drives the file stream adapter against real files, mostly in temporary directories, and checks
 * lengths, positions, error texts and the bytes on disk. Written bytes gather in memory and reach
 * the file on flush, at a size limit, on a seek or reset, or when the last reference goes, so
 * tests flush or end the holder's scope before comparing files. For a reader length() counts the
 * bytes left; for a writer it counts the output including buffered bytes. Some tests mix in other
 * writers on the same path, and one checks that old contents survive a failed replacement.
 */
#include "kySerializeAdapterFile.h"

#include "kyError.h"
#include "kyFileTestSupport.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

/// Adapters are reference counted: hold them the way callers do.
struct AdapterHolder
{
    // Takes the one reference that the destructor gives back; when that is the last, the adapter
    // goes away and a writer puts out its buffered bytes. The helpers below return a fresh
    // temporary, which C++17 builds in place, so each ref meets one unref.
    explicit AdapterHolder(kySerializeAdapterFile* a) : adapter(a) { adapter->ref(); }
    ~AdapterHolder() { adapter->unref(); }
    kySerializeAdapterFile* operator->() const { return adapter; }
    kySerializeAdapterFile* adapter;
};

AdapterHolder openRead(const std::string& path)
{
    return AdapterHolder(new kySerializeAdapterFile(kyString(path.c_str()), KY_SERIALIZE_INPUT, false,
                                                    KY_ADAPTER_FLAG_NO_PATH_SEARCH));
}

// Without append an existing file is emptied as soon as it is opened; with append its bytes stay
// and count towards length().
AdapterHolder openWrite(const std::string& path, bool append)
{
    return AdapterHolder(new kySerializeAdapterFile(kyString(path.c_str()), KY_SERIALIZE_OUTPUT, append, 0));
}

TEST(kySerializeAdapterFile, ByteWiseCopyOfSeveralMegabytes)
{
    kyTempDirectory dir;
    const std::string source = dir / "source.bin";
    const std::string copy = dir / "copy.bin";
    kyWriteWholeFile(source, kyPatternBytes(2500000));
    {
        AdapterHolder in = openRead(source);
        AdapterHolder out = openWrite(copy, false);
        ASSERT_FALSE(in->hasError());
        EXPECT_EQ(in->length(), 2500000u);
        out->write(in->read());
        // The length is what is left to read, so it must fall by one for a byte taken, however
        // much the buffer has read ahead.
        EXPECT_EQ(in->length(), 2499999u);
        while (in->length() != 0)
            out->write(in->read());
        EXPECT_FALSE(in->hasError());
        // Counts the bytes still in the buffer together with those already in the file.
        EXPECT_EQ(out->length(), 2500000u);
        out->flush();
        EXPECT_FALSE(out->hasError());
    }
    EXPECT_TRUE(kyCmpEqual(source, copy));
}

TEST(kySerializeAdapterFile, OneLargeBlockReadGoesStraightToTheCaller)
{
    kyTempDirectory dir;
    const std::string path = dir / "big.bin";
    const std::vector<unsigned char> bytes = kyPatternBytes(3000000, 7);
    kyWriteWholeFile(path, bytes);
    AdapterHolder in = openRead(path);
    std::vector<unsigned char> buffer(bytes.size());
    // A single call must deliver all 3,000,000 bytes, not just one buffer load.
    EXPECT_EQ(in->read(buffer.data(), static_cast<unsigned int>(buffer.size())), 3000000u);
    EXPECT_EQ(in->length(), 0u);
    EXPECT_EQ(buffer, bytes);
}

TEST(kySerializeAdapterFile, BlockReadsInPiecesMatchTheFile)
{
    kyTempDirectory dir;
    const std::string path = dir / "pieces.bin";
    const std::vector<unsigned char> bytes = kyPatternBytes(2345678, 3);
    kyWriteWholeFile(path, bytes);

    // A small read fills the buffer with the whole (short) file.
    const std::string small = dir / "small.bin";
    kyWriteWholeFile(small, kyPatternBytes(25));
    AdapterHolder tiny = openRead(small);
    unsigned char ten[10];
    EXPECT_EQ(tiny->read(ten, 10), 10u);
    // 25 - 10: bytes read ahead into the buffer still count as unread.
    EXPECT_EQ(tiny->length(), 15u);

    // Mixed sizes across chunk borders, the last one asking past the end.
    AdapterHolder in = openRead(path);
    std::vector<unsigned char> got;
    // The first three reads take 1,000,007 bytes; the fourth asks for 1,500,000 and gets the
    // remaining 1,345,671, and the last two get 0.
    const unsigned int sizes[] = {1, 999999, 7, 1500000, 65536, 1000000};
    for (unsigned int size : sizes) {
        std::vector<unsigned char> buffer(size);
        const unsigned int n = in->read(buffer.data(), size);
        got.insert(got.end(), buffer.begin(), buffer.begin() + n);
    }
    EXPECT_EQ(got, bytes);
    EXPECT_EQ(in->length(), 0u);
}

TEST(kySerializeAdapterFile, AppendKeepsAndTruncateEmpties)
{
    kyTempDirectory dir;
    const std::string path = dir / "out.bin";
    const std::string expected = dir / "expected.bin";
    const std::vector<unsigned char> first = kyPatternBytes(1500, 1);
    const std::vector<unsigned char> second = kyPatternBytes(2500, 2);
    kyWriteWholeFile(path, first);

    {
        AdapterHolder out = openWrite(path, true);
        EXPECT_EQ(out->length(), 1500u);
        EXPECT_TRUE(out->canSeek());
        out->write(second.data(), static_cast<unsigned int>(second.size()));
        EXPECT_EQ(out->length(), 4000u);
    }
    std::vector<unsigned char> both = first;
    both.insert(both.end(), second.begin(), second.end());
    kyWriteWholeFile(expected, both);
    EXPECT_TRUE(kyCmpEqual(path, expected));

    {
        AdapterHolder out = openWrite(path, false);
        EXPECT_EQ(out->length(), 0u);
        // Reports false although seek() itself works on such a stream, as
        // SeekWhileWritingWithoutAppend shows.
        EXPECT_FALSE(out->canSeek());
        // No flush here: the closing brace drops the last reference, which writes the 2500 bytes
        // before the comparison.
        out->write(second.data(), static_cast<unsigned int>(second.size()));
    }
    kyWriteWholeFile(expected, second);
    EXPECT_TRUE(kyCmpEqual(path, expected));
}

TEST(kySerializeAdapterFile, SeekFromTheEndWhileReading)
{
    kyTempDirectory dir;
    const std::string path = dir / "seek.bin";
    const std::vector<unsigned char> bytes = kyPatternBytes(1000);
    kyWriteWholeFile(path, bytes);
    AdapterHolder in = openRead(path);
    in->read(); // fills the buffer: the seek must account for it
    EXPECT_EQ(in->seek(0, KY_ORIGIN_END), 1000u);
    EXPECT_EQ(in->length(), 0u);
    EXPECT_EQ(in->seek(-10, KY_ORIGIN_END), 990u);
    EXPECT_EQ(in->length(), 10u);
    unsigned char tail[10];
    EXPECT_EQ(in->read(tail, 10), 10u);
    EXPECT_EQ(std::vector<unsigned char>(tail, tail + 10), std::vector<unsigned char>(bytes.end() - 10, bytes.end()));

    EXPECT_EQ(in->seek(100, KY_ORIGIN_START), 100u);
    in->read(tail, 5);
    // Relative to the byte the caller has reached, 105, and not to where the file stands after
    // filling the buffer: 105 - 5 = 100.
    EXPECT_EQ(in->seek(-5, KY_ORIGIN_CURRENT), 100u);
    EXPECT_EQ(in->read(), bytes[100]);
    // 1000 - 2000 lies before the start; the result is 0 and not a wrapped unsigned number.
    EXPECT_EQ(in->seek(-2000, KY_ORIGIN_END), 0u);
}

TEST(kySerializeAdapterFile, SeekWhileWritingWithoutAppend)
{
    kyTempDirectory dir;
    const std::string path = dir / "patch.bin";
    const std::string expected = dir / "expected.bin";
    AdapterHolder out = openWrite(path, false);
    const std::vector<unsigned char> body = kyPatternBytes(100);
    out->write(body.data(), 100);
    // Beyond the end: refused, but the buffered bytes were flushed.
    EXPECT_EQ(out->seek(200, KY_ORIGIN_START), 0u);
    EXPECT_EQ(kyReadWholeFile(path).size(), 100u);
    // Within: the next bytes overwrite there, then writing resumes at the end.
    EXPECT_EQ(out->seek(10, KY_ORIGIN_START), 10u);
    const unsigned char patch[] = {'P', 'Q', 'R'};
    out->write(patch, 3);
    // This flush puts the three bytes at 10 to 12 and then moves the stream back to the end, so
    // 'Z' lands at 100 and the file has 101 bytes.
    out->flush();
    out->write('Z');
    out->flush();
    EXPECT_FALSE(out->hasError());

    std::vector<unsigned char> want = body;
    want[10] = 'P';
    want[11] = 'Q';
    want[12] = 'R';
    want.push_back('Z');
    kyWriteWholeFile(expected, want);
    EXPECT_TRUE(kyCmpEqual(path, expected));
}

TEST(kySerializeAdapterFile, AFlushEndsAtTheEndOfWhatAnotherWriterAdded)
{
    // After each flush the stream stands at the file's end as it is then,
    // including bytes another writer appended meanwhile, not at the end
    // this stream wrote last.
    kyTempDirectory dir;
    const std::string path = dir / "shared.log";
    AdapterHolder out = openWrite(path, false);
    const std::string first = "first line\n";
    out->write(reinterpret_cast<const unsigned char*>(first.data()), static_cast<unsigned int>(first.size()));
    out->flush();
    // A refused seek returns 0 as well, so it is the text compared at the end that proves the move
    // took place.
    EXPECT_EQ(out->seek(0, KY_ORIGIN_START), 0u);
    // Stays in the buffer while the other writers append, so the flush below overwrites byte 0 and
    // then has to find an end that has moved.
    out->write('F');
    for (const char* other : {"other writer\n", "and more\n"}) {
        std::FILE* file = std::fopen(path.c_str(), "ab");
        ASSERT_NE(file, nullptr);
        std::fputs(other, file);
        std::fclose(file);
    }
    out->flush();
    const std::string second = "second line\n";
    out->write(reinterpret_cast<const unsigned char*>(second.data()), static_cast<unsigned int>(second.size()));
    out->flush();
    EXPECT_FALSE(out->hasError());
    const std::vector<unsigned char> bytes = kyReadWholeFile(path);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "First line\nother writer\nand more\nsecond line\n");
}

TEST(kySerializeAdapterFile, FlushesFollowWhatOtherWritersAddBetweenThem)
{
    // Bytes other writers add between two flushes stay, and the next flush
    // follows them: an appending writer, one that writes at the end it found
    // by a seek, and a second stream on the same file.
    kyTempDirectory dir;
    const std::string path = dir / "shared.log";
    AdapterHolder out = openWrite(path, false);
    // Each call ends with a flush, so the order of the calls is the order of the lines expected in
    // the file.
    const auto put = [](const AdapterHolder& stream, const std::string& text) {
        stream->write(reinterpret_cast<const unsigned char*>(text.data()), static_cast<unsigned int>(text.size()));
        stream->flush();
    };
    put(out, "one\n");
    {
        std::FILE* file = std::fopen(path.c_str(), "ab");
        ASSERT_NE(file, nullptr);
        std::fputs("appended by another\n", file);
        std::fclose(file);
    }
    put(out, "two\n");
    {
        // Opened for update, not for append: this writer lands at the end only because it seeks
        // there itself.
        std::FILE* file = std::fopen(path.c_str(), "r+b");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(std::fseek(file, 0, SEEK_END), 0);
        std::fputs("written at the end by another\n", file);
        std::fclose(file);
    }
    put(out, "three\n");
    // Opened while out is still open, so neither stream can rely on the end it remembers from its
    // own last flush.
    AdapterHolder second = openWrite(path, true);
    put(second, "second stream\n");
    put(out, "four\n");
    put(second, "second stream again\n");
    put(out, "five\n");
    EXPECT_FALSE(out->hasError());
    EXPECT_FALSE(second->hasError());
    const std::vector<unsigned char> bytes = kyReadWholeFile(path);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
              "one\nappended by another\ntwo\nwritten at the end by another\nthree\n"
              "second stream\nfour\nsecond stream again\nfive\n");
}

TEST(kySerializeAdapterFile, ResetBounds)
{
    kyTempDirectory dir;
    const std::string path = dir / "reset.bin";
    kyWriteWholeFile(path, kyPatternBytes(50));
    AdapterHolder in = openRead(path);
    EXPECT_TRUE(in->reset(20));
    EXPECT_EQ(in->length(), 30u);
    // Past the end of a file being read: nothing left, not a huge count.
    EXPECT_TRUE(in->reset(80));
    // 50 - 80 in 32-bit unsigned arithmetic would be 4,294,967,266.
    EXPECT_EQ(in->length(), 0u);

    AdapterHolder out = openWrite(path, false);
    out->write(kyPatternBytes(10).data(), 10);
    EXPECT_FALSE(out->reset(11)); // beyond the size, after the flush
    EXPECT_EQ(std::filesystem::file_size(path), 10u);
    EXPECT_TRUE(out->reset(4));
    EXPECT_EQ(out->length(), 4u);

    AdapterHolder appending = openWrite(path, true);
    EXPECT_TRUE(appending->reset(0));
}

TEST(kySerializeAdapterFile, OutputBufferLimits)
{
    kyTempDirectory dir;
    const std::string path = dir / "limits.bin";
    AdapterHolder out = openWrite(path, false);
    for (unsigned int i = 0; i < 1000000; ++i)
        out->write(static_cast<unsigned char>(i));
    // Exactly 1,000,000 buffered bytes are still allowed, so the file is empty up to here.
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    out->write('x');
    // Byte 1,000,001 pushes the full buffer out first and then waits in the emptied buffer itself.
    EXPECT_EQ(std::filesystem::file_size(path), 1000000u);

    // A large block after a flush stays whole in the buffer until the next flush.
    out->flush();
    const std::vector<unsigned char> block = kyPatternBytes(5000000);
    out->write(block.data(), static_cast<unsigned int>(block.size()));
    // The block is five times the single-byte limit yet sets off no write. The length already
    // includes it: 1,000,001 + 5,000,000.
    EXPECT_EQ(std::filesystem::file_size(path), 1000001u);
    EXPECT_EQ(out->length(), 6000001u);
    out->flush();
    EXPECT_EQ(std::filesystem::file_size(path), 6000001u);
}

TEST(kySerializeAdapterFile, ReadWriteActionIsStoredAsOutputWithAppend)
{
    kyTempDirectory dir;
    const std::string path = dir / "io.bin";
    kyWriteWholeFile(path, {1, 2, 3});
    // The append argument is false, yet the three bytes survive and the stream answers as output
    // only: asking for both directions turns into appending output.
    AdapterHolder io(new kySerializeAdapterFile(kyString(path.c_str()), KY_SERIALIZE_INPUT_OUTPUT, false, 0));
    EXPECT_FALSE(io->supportAction(KY_SERIALIZE_INPUT_OUTPUT));
    EXPECT_TRUE(io->supportAction(KY_SERIALIZE_OUTPUT));
    EXPECT_FALSE(io->supportAction(KY_SERIALIZE_INPUT));
    EXPECT_TRUE(io->canSeek());
    EXPECT_EQ(io->length(), 3u);
}

TEST(kySerializeAdapterFile, MissingFileAndEmptyName)
{
    kyTempDirectory dir;
    AdapterHolder missing = openRead(dir / "missing.kyd");
    EXPECT_TRUE(missing->hasError());
    const std::string text = missing->getError().getString();
    EXPECT_EQ(text.rfind("Could not open '", 0), 0u) << text;
    EXPECT_NE(text.find("missing.kyd' for reading ("), std::string::npos) << text;
    // The text in the brackets is the reason the system gave, which may differ between systems, so
    // only the closing bracket is checked.
    EXPECT_EQ(text.back(), ')');
    EXPECT_EQ(missing->getErrorType(), KY_SERIALIZE_ADAPTER_ERROR_NOT_CREATED);

    AdapterHolder nowhere = openWrite(dir / "no/such/dir/x.bin", false);
    EXPECT_TRUE(nowhere->hasError());
    EXPECT_NE(std::string(nowhere->getError().getString()).find("' for writing ("), std::string::npos);
    // The type tells the two cases apart: a missing input gives NOT_CREATED, an output that cannot
    // be opened gives GENERAL.
    EXPECT_EQ(nowhere->getErrorType(), KY_SERIALIZE_ADAPTER_ERROR_GENERAL);

    // No name means no file and no error, just a stream with nothing in it; a single-byte read
    // then ends in the same fatal error as on an empty queue.
    AdapterHolder empty(new kySerializeAdapterFile(kyString(), KY_SERIALIZE_INPUT, false, 0));
    EXPECT_FALSE(empty->hasError());
    EXPECT_EQ(empty->length(), 0u);
    EXPECT_EQ(empty->seek(0, KY_ORIGIN_START), 0u);
    EXPECT_EQ(kyTestSupport::fatalText([&] { empty->read(); }), "Template-kyQueue:pop out of data");
}

TEST(kySerializeAdapterFile, WrongDirectionIsAWarning)
{
    kyTempDirectory dir;
    const std::string path = dir / "dir.bin";
    kyWriteWholeFile(path, {1, 2, 3});
    AdapterHolder in = openRead(path);
    EXPECT_THROW(in->write('x'), kyWarningError);
    const unsigned char two[] = {1, 2};
    EXPECT_THROW(in->write(two, 2), kyWarningError);

    AdapterHolder out = openWrite(dir / "out.bin", false);
    EXPECT_THROW(out->read(), kyWarningError);
    unsigned char buffer[4];
    // Unlike the single-byte read, a block read has a count to return, so it answers 0 and does
    // not throw.
    EXPECT_EQ(out->read(buffer, 4), 0u);
}

TEST(kySerializeAdapterFile, ReadingPastTheEnd)
{
    kyTempDirectory dir;
    const std::string path = dir / "short.bin";
    kyWriteWholeFile(path, {9});
    AdapterHolder in = openRead(path);
    EXPECT_EQ(in->read(), 9);
    EXPECT_EQ(kyTestSupport::fatalText([&] { in->read(); }), "Template-kyQueue:pop out of data");
    unsigned char buffer[4];
    EXPECT_EQ(in->read(buffer, 4), 0u);

    // The file shrinks under the adapter: the bytes promised are not there.
    const std::string shrinking = dir / "shrinking.bin";
    kyWriteWholeFile(shrinking, kyPatternBytes(3000000));
    AdapterHolder gone = openRead(shrinking);
    EXPECT_EQ(gone->seek(2000000, KY_ORIGIN_START), 2000000u);
    // Nothing was read before, so the four bytes must come from the file, which now ends a million
    // bytes short of the position.
    std::filesystem::resize_file(shrinking, 1000000);
    EXPECT_EQ(gone->read(buffer, 4), 0u);
    EXPECT_STREQ(gone->getError().getString(), "File read beyond end");
}

TEST(kySerializeAdapterFile, LengthLeavesTheReadWindowWhereItWas)
{
    // A reader reporting progress asks the length between reads: the bytes
    // it took from the window stay there to be given back, and the length
    // counts every byte not yet read, pushed-back ones and later chunks
    // included.
    kyTempDirectory dir;
    const std::string path = dir / "window.bin";
    // 1000 bytes more than one chunk, so the loop below has to carry on past a chunk border.
    const std::vector<unsigned char> bytes = kyPatternBytes(kySerializeAdapterFile::CHUNK_SIZE + 1000, 3);
    kyWriteWholeFile(path, bytes);
    AdapterHolder in = openRead(path);
    for (unsigned int i = 0; i < 10; ++i)
        ASSERT_EQ(in->read(), bytes[i]);
    EXPECT_EQ(in->length(), bytes.size() - 10);
    unsigned int behind = 0;
    const unsigned char* taken = in->peekDirectBehind(behind);
    ASSERT_NE(taken, nullptr);
    ASSERT_EQ(behind, 9u); // the first byte came through the medium, which placed the window
    EXPECT_EQ(std::vector<unsigned char>(taken, taken + behind),
              std::vector<unsigned char>(bytes.begin() + 1, bytes.begin() + 10));
    // Gives back 4 of the 9 bytes: the position goes from 10 to 6.
    in->unskipDirectBytes(4);
    EXPECT_EQ(in->length(), bytes.size() - 6);
    // Puts byte 5 in front of the window's bytes, so the loop below starts at 5.
    in->pushBack(bytes[5]);
    EXPECT_EQ(in->length(), bytes.size() - 5);
    unsigned int wrong = 0;
    for (std::size_t at = 5; at < bytes.size(); ++at) {
        if (at % 65536 == 0)
            EXPECT_EQ(in->length(), bytes.size() - at) << at;
        // Mismatches are summed, so a shifted stream gives one failure and not one for each byte.
        wrong += in->read() != bytes[at];
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(in->length(), 0u);
    EXPECT_FALSE(in->hasError());
}

TEST(kySerializeAdapterFile, SeekModeReadsSingleBytesFromTheFile)
{
    kyTempDirectory dir;
    const std::string path = dir / "seekmode.bin";
    const std::vector<unsigned char> bytes = kyPatternBytes(5000);
    kyWriteWholeFile(path, bytes);
    AdapterHolder in = openRead(path);
    in->setSeekMode(true);
    EXPECT_FALSE(in->readLargeChunks());
    // The order jumps both ways and takes in both ends of the file; at 4999 the length left is
    // 5000 - 4999 - 1 = 0.
    for (unsigned int at : {4000u, 17u, 4999u, 0u}) {
        EXPECT_EQ(in->seek(at, KY_ORIGIN_START), at);
        EXPECT_EQ(in->read(), bytes[at]);
        EXPECT_EQ(in->length(), 5000u - at - 1);
    }
}

TEST(kySerializeAdapterFile, WriteFailuresSetTheError)
{
    // Disk full.
    AdapterHolder full = openWrite("/dev/full", false);
    ASSERT_FALSE(full->hasError());
    const std::vector<unsigned char> bytes = kyPatternBytes(10000);
    full->write(bytes.data(), static_cast<unsigned int>(bytes.size()));
    // 10,000 bytes are below the buffer limit, so no write has been tried yet.
    EXPECT_FALSE(full->hasError());
    full->flush();
    EXPECT_TRUE(full->hasError());
    EXPECT_EQ(std::string(full->getError().getString()).rfind("Could not write to file '/dev/full' (", 0), 0u);
    EXPECT_EQ(full->getErrorType(), KY_SERIALIZE_ADAPTER_ERROR_GENERAL);

    // The buffer limit flushes on its own: the error shows without a flush call.
    AdapterHolder full2 = openWrite("/dev/full", false);
    // One byte more than the limit, so the last write call is the one that meets the full device.
    for (unsigned int i = 0; i < 1000001; ++i)
        full2->write(static_cast<unsigned char>(i));
    EXPECT_TRUE(full2->hasError());
}

TEST(kySerializeAdapterFile, ReplacingOutputKeepsTheOldFileUntilTheNewOneIsWhole)
{
    kyTempDirectory directory;
    const std::string target = directory / "scene.bin";
    const std::vector<unsigned char> old = kyPatternBytes(3000, 4);
    const std::vector<unsigned char> fresh = kyPatternBytes(5000, 9);
    kyWriteWholeFile(target, old);
    std::filesystem::permissions(target, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                             std::filesystem::perms::group_read);
    const auto replacing = [&](bool throughURL) {
        const unsigned long long flags = KY_ADAPTER_FLAG_REPLACE_WHOLE;
        kySerializeAdapter* made =
            throughURL ? kySerializeAdapter::getURLAdapter(kyString(("file:" + target).c_str()), KY_SERIALIZE_OUTPUT,
                                                           flags)
                       : new kySerializeAdapterFile(kyString(target.c_str()), KY_SERIALIZE_OUTPUT, false, flags);
        // The cast relies on a file: URL giving a kySerializeAdapterFile, the same type the other
        // branch constructs directly.
        return AdapterHolder(static_cast<kySerializeAdapterFile*>(made));
    };
    for (bool throughURL : {false, true}) {
        // A write that fails (the file may not grow beyond 4,000 bytes):
        // close says so, the old file stays whole and no other file is left.
        {
            AdapterHolder out = replacing(throughURL);
            ASSERT_FALSE(out->hasError()) << out->getError().getString();
            out->write(fresh.data(), static_cast<unsigned int>(fresh.size()));
            // The new bytes must not show under the target's name before close.
            EXPECT_EQ(kyReadWholeFile(target), old);
            // Set after the write call and destroyed before out, since locals go in reverse order.
            // The 5000 bytes meet the limit of 4000 inside close, and releasing the adapter
            // afterwards must not put the new contents in place either.
            kyFileSizeLimit limit(4000);
            EXPECT_FALSE(out->close());
            EXPECT_EQ(std::string(out->getError().getString()), "Could not write to file '" + target + "' (File too large)");
            // The failure sticks: a second close must not report success.
            EXPECT_FALSE(out->close());
        }
        EXPECT_EQ(kyReadWholeFile(target), old);
        // The target is the only name left, so whatever held the new bytes is gone.
        EXPECT_EQ(kyDirectoryNames(directory.path()), std::vector<std::string>{"scene.bin"});
    }
    // Complete: the new contents take the old file's place and its mode.
    {
        AdapterHolder out = replacing(true);
        out->write(fresh.data(), static_cast<unsigned int>(fresh.size()));
        EXPECT_EQ(kyReadWholeFile(target), old);
        EXPECT_TRUE(out->close());
    }
    EXPECT_EQ(kyReadWholeFile(target), fresh);
    // This is the mode set on the old file at the top, not the default for a new one.
    EXPECT_EQ(std::filesystem::status(target).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write | std::filesystem::perms::group_read);
    EXPECT_EQ(kyDirectoryNames(directory.path()), std::vector<std::string>{"scene.bin"});

    // Without the flag the file is truncated at once, as before.
    {
        AdapterHolder plain = openWrite(target, false);
        EXPECT_TRUE(kyReadWholeFile(target).empty());
    }
}

TEST(kySerializeAdapterFile, LengthSaturatesBeyondFourGiB)
{
    kyTempDirectory dir;
    const std::string path = dir / "sparse.bin";
    // 5,368,709,123 bytes, made by resizing so that the test writes no data; a file system with
    // sparse files needs hardly any space for it.
    const unsigned long long size = (5ull << 30) + 3;
    kyWriteWholeFile(path, {});
    std::filesystem::resize_file(path, size);
    AdapterHolder in = openRead(path);
    // The 32-bit length stops at its largest value. Plain truncation would give 1,073,741,827, a
    // believable but wrong number.
    EXPECT_EQ(in->length(), 0xffffffffu);
    EXPECT_EQ(in->length64(), size);
    EXPECT_EQ(in->seek(-3, KY_ORIGIN_END), size - 3);
    EXPECT_EQ(in->length(), 3u);
    // 4 << 30 is 2 to the 32nd, which would become 0 in 32 bits; length64 below shows that the
    // position was kept whole.
    EXPECT_EQ(in->seek(4ull << 30, KY_ORIGIN_START), 4ull << 30);
    EXPECT_EQ(in->length64(), (1ull << 30) + 3);
}

TEST(kySerializeAdapterFile, BuffersComeFromThePool)
{
    typedef kyRecycleData_kyBase<kyQueue<unsigned char>> Pool;
    kyTempDirectory dir;
    const std::string path = dir / "pool.bin";
    kyWriteWholeFile(path, kyPatternBytes(10));
    {
        AdapterHolder in = openRead(path);
        in->read();
    }
    // At least one and not exactly one, because earlier tests in the same process may have left
    // buffers there.
    EXPECT_GE(Pool::getStorageCount(), 1u);
    kySerializeAdapterFile::cleanUpLargeFiles();
    EXPECT_EQ(Pool::getStorageCount(), 0u);
    // Cleaning up empties the pool but leaves it switched on for the next adapter.
    EXPECT_TRUE(Pool::isEnabled());
}

} // namespace
