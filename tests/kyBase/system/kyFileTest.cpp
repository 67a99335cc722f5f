/*
 * Checks path-based and stream-based file helpers mostly against real files in a temporary
 * directory, plus the Linux device /dev/full. Fixtures are written, and results often read back,
 * through std::filesystem and the whole-file helpers, so a fault in a helper is less likely to
 * hide itself. A stream from kyFileOpenRead or kyFileOpenWrite belongs to the test, which asserts
 * it is not null before use and ends it with kyFileClose. The tests can run in any order; the one
 * that changes the process-wide working directory puts it back.
 */
#include "kyFile.h"

#include "kyFileTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

TEST(kyFile, ExistenceAndSizeByPath)
{
    kyTempDirectory dir;
    const std::string file = dir / "a.bin";
    kyWriteWholeFile(file, kyPatternBytes(1234));

    EXPECT_TRUE(kyFileExist(kyString(file.c_str())));
    EXPECT_FALSE(kyDirExist(kyString(file.c_str())));
    EXPECT_EQ(kyFileSize(kyString(file.c_str())), 1234u);

    // kyFileExist accepts a directory too, so only kyDirExist tells the two apart.
    EXPECT_TRUE(kyFileExist(kyString(dir.path().c_str())));
    EXPECT_TRUE(kyDirExist(kyString(dir.path().c_str())));

    const std::string missing = dir / "missing";
    EXPECT_FALSE(kyFileExist(kyString(missing.c_str())));
    // A missing file reports size 0, just like an empty one; callers need kyFileExist to
    // distinguish them.
    EXPECT_EQ(kyFileSize(kyString(missing.c_str())), 0u);

    EXPECT_TRUE(kyFileDelete(kyString(file.c_str())));
    EXPECT_FALSE(kyFileExist(kyString(file.c_str())));
    EXPECT_FALSE(kyFileDelete(kyString(file.c_str())));
}

TEST(kyFile, NonAsciiNamesAreUtf8OnDisk)
{
    kyTempDirectory dir;
    // Latin-1 "\xe9" becomes UTF-8 "\xc3\xa9" on the way to the system.
    const std::string latin1 = dir / "caf\xe9.txt";
    const std::string utf8 = dir / "caf\xc3\xa9.txt";
    std::FILE* f = kyFileOpenWrite(kyString(latin1.c_str()), false);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(kyFileClose(f));
    EXPECT_TRUE(std::filesystem::exists(utf8));
    // A name that is already UTF-8 reaches the same file, so it must not be converted a second
    // time.
    EXPECT_TRUE(kyFileExist(kyString(utf8.c_str())));
}

TEST(kyFile, OpenReadGivesSizeAndStartPosition)
{
    kyTempDirectory dir;
    const std::string missing = dir / "missing";
    // The 77 is a marker: a failed open must leave the caller's size untouched.
    unsigned long long size = 77;
    EXPECT_EQ(kyFileOpenRead(kyString(missing.c_str()), &size), nullptr);
    EXPECT_EQ(size, 77u);

    // A directory is not a readable file.
    EXPECT_EQ(kyFileOpenRead(kyString(dir.path().c_str()), &size), nullptr);

    const std::string empty = dir / "empty";
    kyWriteWholeFile(empty, {});
    std::FILE* f = kyFileOpenRead(kyString(empty.c_str()), &size);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(kyFileTell(f), 0u);
    kyFileClose(f);

    const std::string data = dir / "data";
    const std::vector<unsigned char> bytes = kyPatternBytes(100);
    kyWriteWholeFile(data, bytes);
    f = kyFileOpenRead(kyString(data.c_str()), &size);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(size, 100u);
    unsigned char buffer[200];
    // Asking for more than the file holds gives a short count, here 100 of 200, not a failure.
    EXPECT_EQ(kyFileRead(f, buffer, 200), 100u);
    EXPECT_EQ(std::vector<unsigned char>(buffer, buffer + 100), bytes);
    kyFileClose(f);
}

TEST(kyFile, OpenWriteAppendVersusTruncate)
{
    kyTempDirectory dir;
    const std::string path = dir / "w.bin";
    const unsigned char abc[] = {'a', 'b', 'c'};
    const unsigned char xy[] = {'x', 'y'};

    // Append creates a missing file.
    std::FILE* f = kyFileOpenWrite(kyString(path.c_str()), true);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(kyFileWrite(f, abc, 3), 3u);
    EXPECT_TRUE(kyFileClose(f));

    // Append keeps the contents and writes at the end even after a seek.
    f = kyFileOpenWrite(kyString(path.c_str()), true);
    ASSERT_NE(f, nullptr);
    // The seek itself succeeds, yet the next write lands after "abc", giving "abcxy" rather than
    // "xyc".
    EXPECT_TRUE(kyFileSeek(f, 0, KY_ORIGIN_START));
    EXPECT_EQ(kyFileWrite(f, xy, 2), 2u);
    EXPECT_TRUE(kyFileClose(f));
    EXPECT_EQ(kyReadWholeFile(path), (std::vector<unsigned char>{'a', 'b', 'c', 'x', 'y'}));

    // Without append the file is truncated.
    f = kyFileOpenWrite(kyString(path.c_str()), false);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(kyFileWrite(f, xy, 2), 2u);
    EXPECT_TRUE(kyFileClose(f));
    EXPECT_EQ(kyReadWholeFile(path), (std::vector<unsigned char>{'x', 'y'}));
}

TEST(kyFile, StreamSizeKeepsThePosition)
{
    kyTempDirectory dir;
    const std::string path = dir / "s.bin";
    kyWriteWholeFile(path, kyPatternBytes(500));
    std::FILE* f = kyFileOpenRead(kyString(path.c_str()));
    ASSERT_NE(f, nullptr);
    // Moves off the start first, because a size query that seeks to the end and forgets to return
    // would go unnoticed at some positions. From the end, 500 - 10 gives 490, and 5 further on
    // gives 495.
    EXPECT_TRUE(kyFileReset(f, 123));
    EXPECT_EQ(kyFileSize(f), 500u);
    EXPECT_EQ(kyFileTell(f), 123u);
    EXPECT_TRUE(kyFileSeek(f, -10, KY_ORIGIN_END));
    EXPECT_EQ(kyFileTell(f), 490u);
    EXPECT_TRUE(kyFileSeek(f, 5, KY_ORIGIN_CURRENT));
    EXPECT_EQ(kyFileTell(f), 495u);
    // The target would lie before the start of the file, so the seek is refused.
    EXPECT_FALSE(kyFileSeek(f, -1000, KY_ORIGIN_START));
    kyFileClose(f);
}

TEST(kyFile, SizesAndOffsetsBeyondFourGiB)
{
    kyTempDirectory dir;
    const std::string path = dir / "sparse.bin";
    // Cut to 32 bits this size would read as 1 GiB + 3, so a narrow type anywhere on the way shows
    // up as a wrong number.
    const unsigned long long size = (5ull << 30) + 3; // 5 GiB + 3, sparse
    kyWriteWholeFile(path, {});
    std::filesystem::resize_file(path, size);
    {
        // One marker byte beyond 4 GiB.
        std::fstream io(path, std::ios::in | std::ios::out | std::ios::binary);
        // An offset cut to 32 bits would be 7, where the file holds a zero byte instead of 'Z'.
        io.seekp(static_cast<std::streamoff>((4ull << 30) + 7));
        io.put('Z');
    }

    // The fstream was closed at the end of its block, so the marker is written out before the file
    // is opened again.
    EXPECT_EQ(kyFileSize(kyString(path.c_str())), size);
    unsigned long long opened = 0;
    std::FILE* f = kyFileOpenRead(kyString(path.c_str()), &opened);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(opened, size);
    EXPECT_EQ(kyFileSize(f), size);
    EXPECT_TRUE(kyFileReset(f, static_cast<long long>((4ull << 30) + 7)));
    EXPECT_EQ(kyFileTell(f), (4ull << 30) + 7);
    unsigned char c = 0;
    EXPECT_EQ(kyFileRead(f, &c, 1), 1u);
    EXPECT_EQ(c, 'Z');
    EXPECT_TRUE(kyFileSeek(f, -1, KY_ORIGIN_END));
    EXPECT_EQ(kyFileTell(f), size - 1);
    kyFileClose(f);
}

TEST(kyFile, WriteFailuresAreReported)
{
    // Disk full: the device takes nothing.
    std::FILE* full = kyFileOpenWrite(kyString("/dev/full"), false);
    ASSERT_NE(full, nullptr);
    const std::vector<unsigned char> bytes = kyPatternBytes(100000);
    // The count is not checked, since stdio may accept bytes into its buffer; the error is certain
    // to show only once they are flushed.
    kyFileWrite(full, bytes.data(), bytes.size());
    EXPECT_FALSE(kyFileFlush(full));
    EXPECT_FALSE(kyFileClose(full));

    // A descriptor that no longer writes: replaced by a read-only one.
    kyTempDirectory dir;
    const std::string path = dir / "w.bin";
    std::FILE* f = kyFileOpenWrite(kyString(path.c_str()), false);
    ASSERT_NE(f, nullptr);
    const int readOnly = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(readOnly, 0);
    // dup2 puts the read-only descriptor under the stream's own number, so the stream still takes
    // the 10 bytes into its buffer and fails when flushing them.
    ASSERT_GE(::dup2(readOnly, ::fileno(f)), 0);
    ::close(readOnly);
    kyFileWrite(f, bytes.data(), 10);
    EXPECT_FALSE(kyFileFlush(f));
    EXPECT_FALSE(kyFileClose(f));
}

// A single letter before the colon is a drive and still counts as a directory path, while a longer
// prefix such as "file" does not. A digit is no drive letter, and an empty prefix or no colon at
// all leaves a plain path.
TEST(kyFile, IsDirURL)
{
    EXPECT_TRUE(kyIsDirURL(kyString("c:/x")));
    EXPECT_TRUE(kyIsDirURL(kyString("C:/x")));
    EXPECT_TRUE(kyIsDirURL(kyString("/usr/x")));
    EXPECT_TRUE(kyIsDirURL(kyString("name.txt")));
    EXPECT_TRUE(kyIsDirURL(kyString(":x")));
    EXPECT_FALSE(kyIsDirURL(kyString("file:a.kyd")));
    EXPECT_FALSE(kyIsDirURL(kyString("ftp://host/a")));
    EXPECT_FALSE(kyIsDirURL(kyString("1:x")));
}

TEST(kyFile, MakeDirCreatesTheChain)
{
    kyTempDirectory dir;
    std::filesystem::create_directory(dir / "a");

    // Absolute path, only "a" exists.
    const std::string chain = dir / "a/b/c";
    EXPECT_TRUE(kyMakeDir(kyString(chain.c_str())));
    EXPECT_TRUE(std::filesystem::is_directory(chain));

    // Backslashes and a trailing separator, doubled separators.
    const std::string back = dir.path() + "\\x\\\\y\\";
    EXPECT_TRUE(kyMakeDir(kyString(back.c_str())));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "x/y"));

    // An existing directory is fine.
    EXPECT_TRUE(kyMakeDir(kyString(chain.c_str())));

    // A component that is a file stops the walk; what was made stays.
    kyWriteWholeFile(dir / "a/file", {1});
    // The walk makes "n", steps back through ".." and then meets "file", so "n" remains although
    // the call fails.
    EXPECT_FALSE(kyMakeDir(kyString((dir / "a/n/../file/d").c_str())));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "a/n"));
    EXPECT_FALSE(kyMakeDir(kyString((dir / "a/file/d").c_str())));
    EXPECT_FALSE(kyMakeDir(kyString()));
}

TEST(kyFile, MakeDirRelativeToTheWorkingDirectory)
{
    kyTempDirectory dir;
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    // The result is kept and checked later, so that the working directory is restored before any
    // expectation runs and before the temporary directory goes out of scope.
    const bool made = kyMakeDir(kyString("r/s"));
    std::filesystem::current_path(previous);
    EXPECT_TRUE(made);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "r/s"));
}

} // namespace
