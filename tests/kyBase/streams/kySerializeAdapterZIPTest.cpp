/*
 * Checks a ZIP serialize adapter against outside tools: archives made by zip and Python are read
 * through the adapter and compared with what unzip gives, and archives the adapter writes are
 * handed to unzip and Python for inspection. The shared fixture builds three archives once in a
 * temporary directory, and the tests open them through file adapters, memory blocks or queues, the
 * queues standing for parents that cannot seek. Damage and rewriting happen on copies or on newly
 * named files, so the three archives stay as built for the tests that follow. The fixture needs a
 * shell with zip, unzip and python3; the plain tests at the end make their own small inputs.
 */
#include "kySerializeAdapterZIP.h"

#include "kyByteTestSupport.h"
#include "kyFileTestSupport.h"
#include "kyMessageCapture.h"
#include "kySerializeAdapterMemory.h"
#include "kySerializeAdapterQueue.h"
#include "kySerializeAdapterRandomAccess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>
#include <memory>
#include <string>
#include <vector>

namespace {

/// Holds a reference the way callers do (null allowed).
template <class T>
struct ZipHeld
{
    explicit ZipHeld(T* a) : adapter(a)
    {
        if (adapter)
            adapter->ref();
    }
    // A copied holder would call unref() in its destructor without a ref() of its own, so copying
    // is ruled out.
    ZipHeld(const ZipHeld&) = delete;
    // Locals are destroyed in reverse order of declaration: a zip holder declared after its
    // parent's holder lets go first, and the parent can still be drained or inspected afterwards.
    ~ZipHeld()
    {
        if (adapter)
            adapter->unref();
    }
    T* operator->() const { return adapter; }
    T* adapter;
};

/// Runs a shell command and returns what it wrote to its standard output;
/// ok receives whether it exited with 0.
kyTestSupport::Bytes zipRunCommand(const std::string& command, bool* ok = nullptr)
{
    // Stays empty when the pipe cannot be opened, so an empty result alone says nothing: a command
    // that printed nothing gives the same. Callers that care have to look at ok.
    kyTestSupport::Bytes output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        if (ok)
            *ok = false;
        return output;
    }
    // The output is taken in blocks, since its size is not known beforehand. The 300,000 bytes of
    // big.bin arrive as four full blocks of 65,536 and one of 37,856; the next fread returns 0 and
    // ends the loop.
    unsigned char buffer[65536];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) != 0)
        output.insert(output.end(), buffer, buffer + got);
    // pclose waits for the shell to end and returns its wait status, which is 0 just when it
    // exited normally with 0. Reading to the end first keeps the command from being cut off while
    // it still writes.
    const int status = ::pclose(pipe);
    if (ok)
        *ok = status == 0;
    return output;
}

// Built from the iterator range rather than from a C string, so zero bytes and the final newline
// survive. That is why the expected Python listings below end in \n.
std::string zipText(const kyTestSupport::Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

/// The system's Python (quick to start), else the first on the path.
std::string zipPython()
{
    return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

// Single quotes keep the shell from splitting a path at blanks or expanding characters such as $
// and *.
std::string zipQuoted(const std::string& path)
{
    return "'" + path + "'";
}

// Returns the factory's pointer without holding it; the caller puts it in a ZipHeld or passes it
// to a ZIP adapter as its parent.
kySerializeAdapter* zipOpenFile(const std::string& path, kySerializeAction action = KY_SERIALIZE_INPUT)
{
    return kySerializeAdapter::getURLAdapter(kyString(("file:" + path).c_str()), action);
}

// FIFO order matters: the archive has to come out in the order it was written. As with
// zipOpenFile, the new adapter is returned without a reference taken.
kySerializeAdapterQueue* zipQueueOf(const kyTestSupport::Bytes& bytes)
{
    kySerializeAdapterQueue* queue = new kySerializeAdapterQueue(KY_QUEUE_FIFO);
    queue->write(bytes.data(), static_cast<unsigned int>(bytes.size()));
    return queue;
}

/// Replaces the first occurrence of what in bytes; false when it is not there.
bool zipPatch(kyTestSupport::Bytes& bytes, const kyTestSupport::Bytes& what, const kyTestSupport::Bytes& with)
{
    // The bound is written as a sum because bytes.size() - what.size() would wrap around when
    // bytes is the shorter one. As it stands, such input runs the loop zero times and gives false.
    for (std::size_t i = 0; i + what.size() <= bytes.size(); ++i) {
        if (std::equal(what.begin(), what.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i))) {
            // Overwrites in place and never resizes, so the offsets recorded inside an archive
            // keep pointing at the right places. The replacement should be as long as the text it
            // replaces; a longer one would run over the bytes behind it.
            std::copy(with.begin(), with.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i));
            return true;
        }
    }
    return false;
}

// Lowest byte first, the order ZIP headers use: 0xfffffff0 becomes f0 ff ff ff. The four bytes
// from at onwards must already exist.
void putLittleEndian32(kyTestSupport::Bytes& bytes, std::size_t at, unsigned int value)
{
    for (unsigned int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

/// In the first header with the signature that names text.txt, puts size
/// at sizeAt; the name's length is at nameLengthAt, the name at nameAt.
bool setUnpackedSize(kyTestSupport::Bytes& archive, const kyTestSupport::Bytes& signature, std::size_t nameLengthAt, std::size_t nameAt,
                     std::size_t sizeAt, unsigned int size)
{
    const std::string name = "text.txt";
    // Checking that the name fits is enough for the other fields too, because in both header kinds
    // the name length and the size lie before the name: 26 and 22 against 30, 28 and 24 against
    // 46.
    for (std::size_t i = 0; i + nameAt + name.size() <= archive.size(); ++i) {
        // A signature match alone is not trusted, since the same four bytes may turn up inside
        // file data or belong to another item's header. The name length and the name have to agree
        // as well.
        if (!std::equal(signature.begin(), signature.end(), archive.begin() + static_cast<std::ptrdiff_t>(i)))
            continue;
        // The length is a 16-bit little-endian field; for text.txt its bytes are 08 00, giving 8.
        // Comparing it first keeps a longer name that merely begins with text.txt from matching.
        const unsigned int length = archive[i + nameLengthAt] | (archive[i + nameLengthAt + 1] << 8);
        if (length == name.size() &&
            std::equal(name.begin(), name.end(), archive.begin() + static_cast<std::ptrdiff_t>(i + nameAt))) {
            putLittleEndian32(archive, i + sizeAt, size);
            return true;
        }
    }
    return false;
}

/// Archives made once for the whole suite by the real tools: Info-ZIP zip
/// (stored, deflated with a comment) and Python's zipfile (deflated and
/// stored entries, a comment longer than 1,000 bytes).
class kySerializeAdapterZIPArchives : public ::testing::Test
{
protected:
    // Google Test calls this once per test suite, before its first test, so the outside tools do
    // not run again for each test. Static state is therefore shared, and tests that write files
    // here use names of their own.
    static void SetUpTestSuite()
    {
        s_dir = new kyTempDirectory;
        const std::string d = s_dir->path();
        // The subdirectory has to exist before a.txt is written into it. It gives the archives an
        // item whose name contains a slash.
        std::filesystem::create_directories(d + "/dir");
        kyWriteWholeFile(d + "/dir/a.txt", {'h', 'e', 'l', 'l', 'o'});
        std::string words;
        // The phrase has 53 characters, so the loop stops after 3,774 rounds with 200,022 bytes.
        // Such repetitive text deflates well, and its words are what the damage cases look for.
        while (words.size() < 200000)
            words += "vertex normal texture scene node light camera matrix ";
        kyWriteWholeFile(d + "/text.txt", kyTestSupport::Bytes(words.begin(), words.end()));
        kyWriteWholeFile(d + "/big.bin", kyPatternBytes(300000, 11));
        // An item of 0 bytes covers the edge where a read of nothing must still succeed.
        kyWriteWholeFile(d + "/empty.txt", {});
        kyWriteWholeFile(d + "/comment.txt", kyTestSupport::Bytes{'I', 'n', 'f', 'o', ' ', 'c', 'o', 'm', 'm', 'e', 'n', 't'});

        const std::string files = "dir/a.txt text.txt big.bin empty.txt";
        // The commands change into the directory first so that items are stored under relative
        // names such as dir/a.txt. With -0 the bytes of the files appear unchanged inside
        // stored.zip, which the damage cases depend on. The Python archive mixes a stored item
        // with deflated ones and gets a comment of 1,500 digits running 0 to 9 over and over.
        const std::string commands[] = {
            "cd " + zipQuoted(d) + " && zip -q -X -0 stored.zip " + files,
            "cd " + zipQuoted(d) + " && zip -q -X -9 deflated.zip " + files + " && zip -q -z deflated.zip < comment.txt",
            "cd " + zipQuoted(d) +
                " && " + zipPython() + " -c \"import zipfile\n"
                "with zipfile.ZipFile('python.zip', 'w') as z:\n"
                "    z.write('dir/a.txt', compress_type=zipfile.ZIP_STORED)\n"
                "    for n in ('text.txt', 'big.bin', 'empty.txt'):\n"
                "        z.write(n, compress_type=zipfile.ZIP_DEFLATED)\n"
                "    z.comment = bytes((48 + i % 10) for i in range(1500))\n\"",
        };
        for (const std::string& command : commands) {
            bool ok = false;
            zipRunCommand(command, &ok);
            // A missing tool or a failed command stops the setup here, with the command in the
            // message, instead of surfacing later as a puzzling read error.
            ASSERT_TRUE(ok) << command;
        }
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        // Reset because a suite derived from this fixture runs the setup again and stores a new
        // directory in the same variable.
        s_dir = nullptr;
    }

    // Usable only between the suite's setup and teardown, as it dereferences s_dir.
    static std::string path(const std::string& name) { return *s_dir / name; }

    /// What unzip -p gives for the item.
    static kyTestSupport::Bytes unzipped(const std::string& archive, const std::string& item)
    {
        bool ok = false;
        kyTestSupport::Bytes bytes = zipRunCommand("unzip -p " + zipQuoted(path(archive)) + " " + zipQuoted(item), &ok);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a function that returns bytes.
        EXPECT_TRUE(ok) << archive << " " << item;
        return bytes;
    }

    static kyTempDirectory* s_dir;
};

kyTempDirectory* kySerializeAdapterZIPArchives::s_dir = nullptr;

const char* const s_archives[] = {"stored.zip", "deflated.zip", "python.zip"};
// The items present in each of the three archives, so each archive can be tested with each name.
const char* const s_items[] = {"dir/a.txt", "text.txt", "big.bin", "empty.txt"};

TEST_F(kySerializeAdapterZIPArchives, ItemsReadAsUnzipGivesThem)
{
    for (const char* archive : s_archives) {
        ZipHeld<kySerializeAdapter> file(zipOpenFile(path(archive)));
        ASSERT_NE(file.adapter, nullptr);
        ZipHeld<kySerializeAdapterZIP> zip(new kySerializeAdapterZIP(file.adapter, KY_SERIALIZE_INPUT));
        ASSERT_TRUE(zip->isOpen()) << zip->getError().getString();
        // One adapter serves the items in turn, so this also checks that choosing the next item
        // works after the previous one was read to its end.
        for (const char* item : s_items) {
            SCOPED_TRACE(std::string(archive) + " " + item);
            ASSERT_TRUE(zip->setCurrentItem(kyString(item))) << zip->getError().getString();
            EXPECT_STREQ(zip->getCurrentItem().getString(), item);
            const kyTestSupport::Bytes expected = unzipped(archive, item);
            // length() is what remains to be read, not a fixed size: the whole item before the
            // read, 0 after it. For empty.txt both are 0 and the read asks for 0 bytes.
            EXPECT_EQ(zip->length(), expected.size());
            kyTestSupport::Bytes got(expected.size());
            EXPECT_EQ(zip->read(got.data(), static_cast<unsigned int>(got.size())), expected.size());
            EXPECT_TRUE(got == expected);
            EXPECT_EQ(zip->length(), 0u);
        }
    }
}

TEST_F(kySerializeAdapterZIPArchives, ItemsThroughZipURLsAlsoOverAParentThatCannotSeek)
{
    // Through the URL factory.
    const std::string url = "zip:{file:" + path("deflated.zip") + "},dir/a.txt";
    ZipHeld<kySerializeAdapter> item(kySerializeAdapter::getURLAdapter(kyString(url.c_str()), KY_SERIALIZE_INPUT));
    ASSERT_NE(item.adapter, nullptr);
    EXPECT_TRUE(item->isExactType(kySerializeAdapterZIP::getClassType()));
    EXPECT_STREQ(item->getName().getString(), "dir/a.txt");
    EXPECT_EQ(item->length(), 5u);
    EXPECT_EQ(kyTestSupport::drain(*item.adapter), (kyTestSupport::Bytes{'h', 'e', 'l', 'l', 'o'}));
    // Seeking back after the item was read to its end makes it readable again from its first byte.
    EXPECT_EQ(item->seek(0, KY_ORIGIN_START), 0u);
    EXPECT_EQ(item->read(), 'h');
    // kyTestSupport::Bytes written to an item are dropped.
    item->write('x');
    item->flush();
    // Of the five bytes, one was read since the seek, leaving 4. Had the written x been kept or
    // moved the position, the count would differ.
    EXPECT_EQ(item->length(), 4u);

    // Over a stream that cannot seek: the archive bytes in a queue.
    for (const char* archive : s_archives) {
        SCOPED_TRACE(archive);
        ZipHeld<kySerializeAdapterQueue> queue(zipQueueOf(kyReadWholeFile(path(archive))));
        ZipHeld<kySerializeAdapterZIP> zip(new kySerializeAdapterZIP(queue.adapter, KY_SERIALIZE_INPUT));
        // The ZIP adapter does not sit on the queue directly: it puts a random access adapter in
        // between, and getParent() returns that one.
        EXPECT_TRUE(zip->getParent()->isExactType(kySerializeAdapterRandomAccess::getClassType()));
        ASSERT_TRUE(zip->setCurrentItem(kyString("text.txt"))) << zip->getError().getString();
        EXPECT_TRUE(kyTestSupport::drain(*zip.adapter) == unzipped(archive, "text.txt"));
    }
}

TEST_F(kySerializeAdapterZIPArchives, CommentsAreReadAndCut)
{
    {
        ZipHeld<kySerializeAdapterZIP> zip(new kySerializeAdapterZIP(zipOpenFile(path("deflated.zip")), KY_SERIALIZE_INPUT));
        EXPECT_STREQ(zip->getComment().getString(), "Info comment");
    }
    ZipHeld<kySerializeAdapterZIP> zip(new kySerializeAdapterZIP(zipOpenFile(path("python.zip")), KY_SERIALIZE_INPUT));
    // The archive's comment has 1,500 characters, but the adapter hands out just the first 1,000,
    // here the digits 0 to 9 repeated a hundred times.
    std::string expected;
    for (unsigned int i = 0; i < 1000; ++i)
        expected += static_cast<char>('0' + i % 10);
    // Built with the reported length, so a comment that is too long or holds a zero byte would
    // show up, which a C string comparison could miss.
    EXPECT_EQ(std::string(zip->getComment().getString(), zip->getComment().length()), expected);
    ZipHeld<kySerializeAdapterZIP> none(new kySerializeAdapterZIP(zipOpenFile(path("stored.zip")), KY_SERIALIZE_INPUT));
    EXPECT_EQ(none->getComment().length(), 0u);
}

/// Archives Python writes with comments of 0, 3,000 and 65,535 bytes, with
/// no items and with one: the end record lies at the archive's start or
/// further from its end than the unzip library looks.
TEST_F(kySerializeAdapterZIPArchives, ArchivesWithoutItemsOrWithTheLongestCommentOpen)
{
    const std::string d = s_dir->path();
    bool ok = false;
    // Makes six archives, comment0_0.zip to comment65535_1.zip: the first number is the comment's
    // length, the second the number of items. 65,535 is the largest length the format's 16-bit
    // field can hold.
    zipRunCommand("cd " + zipQuoted(d) + " && " + zipPython() +
                      " -c \"import zipfile\n"
                      "for n in (0, 3000, 65535):\n"
                      "    for items in (0, 1):\n"
                      "        with zipfile.ZipFile('comment%d_%d.zip' % (n, items), 'w') as z:\n"
                      "            if items:\n"
                      "                z.writestr('a.txt', 'hello')\n"
                      "            z.comment = bytes((48 + i % 10) for i in range(n))\n\"",
                  &ok);
    ASSERT_TRUE(ok);
    std::string comment;
    for (unsigned int i = 0; i < 1000; ++i)
        comment += static_cast<char>('0' + i % 10);
    for (const unsigned int length : {0u, 3000u, 65535u}) {
        for (const int items : {0, 1}) {
            const std::string name = "comment" + std::to_string(length) + "_" + std::to_string(items) + ".zip";
            SCOPED_TRACE(name);
            // Over the file, and over a stream that cannot seek.
            for (const bool queued : {false, true}) {
                // The cast gives both branches of the conditional a common pointer type; a queue
                // pointer and a base pointer would otherwise rely on an implicit conversion that
                // is easy to overlook.
                ZipHeld<kySerializeAdapterZIP> zip(new kySerializeAdapterZIP(
                    queued ? static_cast<kySerializeAdapter*>(zipQueueOf(kyReadWholeFile(path(name))))
                           : zipOpenFile(path(name)),
                    KY_SERIALIZE_INPUT));
                ASSERT_TRUE(zip->isOpen()) << zip->getError().getString();
                // substr clamps at the end of the 1,000 expected characters: length 0 gives an
                // empty text, while 3,000 and 65,535 both give the full 1,000.
                EXPECT_EQ(std::string(zip->getComment().getString(), zip->getComment().length()),
                          comment.substr(0, length));
                // An archive without items opens without error, yet choosing an item in it has to
                // fail.
                EXPECT_EQ(zip->setCurrentItem(kyString("a.txt")), items == 1);
                if (items == 1) {
                    EXPECT_EQ(kyTestSupport::drain(*zip.adapter), (kyTestSupport::Bytes{'h', 'e', 'l', 'l', 'o'}));
                }
                EXPECT_FALSE(zip->setCurrentItem(kyString("b.txt")));
            }
        }
    }
}

TEST_F(kySerializeAdapterZIPArchives, NamesAreCaseSensitive)
{
    ZipHeld<kySerializeAdapterZIP> zip(new kySerializeAdapterZIP(zipOpenFile(path("stored.zip")), KY_SERIALIZE_INPUT));
    ASSERT_TRUE(zip->setCurrentItem(kyString("dir/a.txt")));
    EXPECT_FALSE(zip->setCurrentItem(kyString("DIR/A.TXT")));
    EXPECT_TRUE(zip->hasError());
    EXPECT_EQ(std::string(zip->getError().getString()),
              "Couldn't locate DIR/A.TXT in archive file:" + path("stored.zip"));
    // The failed choice clears the current item's name although the data of the item before it
    // stays readable, so the name and the bytes served can disagree after an error.
    EXPECT_EQ(zip->getCurrentItem().length(), 0u);
    // The previous item's bytes are still served.
    EXPECT_EQ(kyTestSupport::drain(*zip.adapter), (kyTestSupport::Bytes{'h', 'e', 'l', 'l', 'o'}));

    // Through the factory, the item's error reaches the caller.
    kyMessageCapture capture;
    kyString message;
    const std::string url = "zip:{file:" + path("stored.zip") + "},DIR/A.TXT";
    // The archive itself opens, but the missing item makes the factory return null. The item's
    // error is passed on behind a prefix naming the whole URL.
    EXPECT_EQ(kySerializeAdapter::getURLAdapter(kyString(url.c_str()), KY_SERIALIZE_INPUT, 0, kyString(), &message),
              nullptr);
    EXPECT_EQ(std::string(message.getString()),
              "URL Adapter (" + url + ") Error:Couldn't locate DIR/A.TXT in archive file:" + path("stored.zip"));
}

// Names as tools of other systems write them find the stored name; the
// current item stays what it was.
TEST_F(kySerializeAdapterZIPArchives, FindsItemsWithoutRegardToCase)
{
    ZipHeld<kySerializeAdapterZIP> zip(new kySerializeAdapterZIP(zipOpenFile(path("stored.zip")), KY_SERIALIZE_INPUT));
    ASSERT_TRUE(zip->setCurrentItem(kyString("dir/a.txt")));
    EXPECT_STREQ(zip->findItemNoCase(kyString("DIR/A.TXT")).getString(), "dir/a.txt");
    EXPECT_STREQ(zip->findItemNoCase(kyString("Big.Bin")).getString(), "big.bin");
    // No match gives an empty string, and so does an empty name; callers test isEmpty() to tell.
    EXPECT_TRUE(zip->findItemNoCase(kyString("dir/b.txt")).isEmpty());
    EXPECT_TRUE(zip->findItemNoCase(kyString()).isEmpty());
    EXPECT_STREQ(zip->getCurrentItem().getString(), "dir/a.txt");
    // Reading all five bytes shows that the searches neither changed the current item nor moved
    // its read position.
    EXPECT_EQ(kyTestSupport::drain(*zip.adapter), (kyTestSupport::Bytes{'h', 'e', 'l', 'l', 'o'}));
}

/// Damaged copies of an archive: the item must fail, never pass as data.
struct DamageCase
{
    // Becomes part of the test's name, so it has to be unique and made of letters, digits or
    // underscores.
    const char* name;
    // A format with two %s, filled first with the item's name and then with the archive's name.
    const char* error;
    /// Damages the archive bytes; false when the damage could not be placed.
    bool (*damage)(kyTestSupport::Bytes& archive);
};

const DamageCase s_damageCases[] = {
    {"StoredByteFlipped", "CRC error in current file %s in archive %s",
     [](kyTestSupport::Bytes& archive) {
         // Changes v to V in the first "vertex" of the stored text. The length stays the same, so
         // the headers still fit and only the checksum over the data can reveal the change.
         return zipPatch(archive, kyTestSupport::Bytes{'v', 'e', 'r', 't', 'e', 'x'}, kyTestSupport::Bytes{'V', 'e', 'r', 't', 'e', 'x'});
     }},
    {"SizeClaimsFourGigabytes", "Couldn't read current file %s in archive %s",
     [](kyTestSupport::Bytes& archive) {
         // Both headers of text.txt claim 0xfffffff0 unpacked bytes: the
         // local one (size at 22, name at 30), the central one (24 and 46).
         return setUnpackedSize(archive, {0x50, 0x4b, 0x03, 0x04}, 26, 30, 22, 0xfffffff0u) &&
                setUnpackedSize(archive, {0x50, 0x4b, 0x01, 0x02}, 28, 46, 24, 0xfffffff0u);
     }},
};

// Google Test treats this as a suite of its own, so the inherited setup runs for it too and builds
// a separate directory with its own archives.
class kySerializeAdapterZIPDamaged : public kySerializeAdapterZIPArchives,
                                     public ::testing::WithParamInterface<DamageCase>
{
};

TEST_P(kySerializeAdapterZIPDamaged, ItemFailsWithItsError)
{
    const DamageCase& c = GetParam();
    kyTestSupport::Bytes damaged = kyReadWholeFile(path("stored.zip"));
    // Were the damage not placed, the archive would be intact and the checks below would mean
    // nothing, so the test stops here.
    ASSERT_TRUE(c.damage(damaged));
    ZipHeld<kySerializeAdapterMemory> parent(
        new kySerializeAdapterMemory(damaged.data(), static_cast<unsigned int>(damaged.size())));
    // The URL base and the name together form mem:damaged, which is how the archive appears in the
    // error text.
    parent->setURLBase(kyString("mem:"));
    parent->setName(kyString("damaged"));
    ZipHeld<kySerializeAdapterZIP> zip(new kySerializeAdapterZIP(parent.adapter, KY_SERIALIZE_INPUT));
    // Neither kind of damage keeps the archive from opening; it is noticed when the item is
    // chosen.
    ASSERT_TRUE(zip->isOpen()) << zip->getError().getString();
    EXPECT_FALSE(zip->setCurrentItem(kyString("text.txt")));
    EXPECT_EQ(std::string(zip->getError().getString()),
              std::string(kyString::formatString(kyString(c.error), kyString("text.txt"), kyString("mem:damaged"))
                              .getString()));
    // No byte of the damaged item may be offered. This differs from a name that is not found,
    // where the previous item remains readable.
    EXPECT_EQ(zip->length(), 0u);
    // The other items are unharmed.
    EXPECT_TRUE(zip->setCurrentItem(kyString("dir/a.txt")));
}

// The generator puts the case's name in place of an index, giving test names that end in
// /StoredByteFlipped rather than /0.
INSTANTIATE_TEST_SUITE_P(Cases, kySerializeAdapterZIPDamaged, ::testing::ValuesIn(s_damageCases),
                         [](const ::testing::TestParamInfo<DamageCase>& info) { return info.param.name; });

TEST_F(kySerializeAdapterZIPArchives, OutputCreatesAnArchiveWithItsComment)
{
    ZipHeld<kySerializeAdapterQueue> memory(new kySerializeAdapterQueue(KY_QUEUE_FIFO));
    {
        // The inner scope ends the zip adapter before the queue is drained: there is no explicit
        // close here, so the archive is complete only once the holder has let go.
        ZipHeld<kySerializeAdapterZIP> zip(new kySerializeAdapterZIP(memory.adapter, KY_SERIALIZE_OUTPUT));
        ASSERT_TRUE(zip->isOpen()) << zip->getError().getString();
        // Choosing an item for output reports success but adds no entry; the count of 0 names
        // printed by Python below confirms it.
        EXPECT_TRUE(zip->setCurrentItem(kyString("ignored.txt")));
        zip->setComment(kyString("made by the output test"));
    }
    const std::string made = path("made.zip");
    kyWriteWholeFile(made, kyTestSupport::drain(*memory.adapter));

    bool ok = false;
    const std::string listing = zipText(zipRunCommand("unzip -z " + zipQuoted(made), &ok));
    EXPECT_TRUE(ok);
    // unzip -z prints other lines besides the comment, so the text is searched for rather than
    // compared whole.
    EXPECT_NE(listing.find("made by the output test"), std::string::npos) << listing;
    const std::string shown =
        zipText(zipRunCommand(zipPython() + " -c \"import zipfile, sys\nz = zipfile.ZipFile(sys.argv[1])\n"
                        "print(z.comment.decode(), len(z.namelist()))\" " +
                            zipQuoted(made),
                        &ok));
    EXPECT_TRUE(ok);
    EXPECT_EQ(shown, "made by the output test 0\n");
}

TEST_F(kySerializeAdapterZIPArchives, OutputOverAnExistingArchiveKeepsItsEntries)
{
    // Nothing set: the archive is written back as it was.
    kyTestSupport::Bytes archive = kyReadWholeFile(path("deflated.zip"));
    // The adapter works on block while archive keeps the original bytes for comparison.
    kyTestSupport::Bytes block = archive;
    {
        ZipHeld<kySerializeAdapterMemory> memory(
            new kySerializeAdapterMemory(block.data(), static_cast<unsigned int>(block.size())));
        ZipHeld<kySerializeAdapterZIP> zip(new kySerializeAdapterZIP(memory.adapter, KY_SERIALIZE_OUTPUT));
        ASSERT_TRUE(zip->isOpen()) << zip->getError().getString();
        EXPECT_TRUE(zip->close());
    }
    EXPECT_TRUE(block == archive);

    // A new comment replaces the old one; the entries stay readable.
    ZipHeld<kySerializeAdapterQueue> queue(zipQueueOf(archive));
    {
        ZipHeld<kySerializeAdapterZIP> zip(new kySerializeAdapterZIP(queue.adapter, KY_SERIALIZE_OUTPUT));
        ASSERT_TRUE(zip->isOpen()) << zip->getError().getString();
        zip->setComment(kyString("second comment"));
    }
    const std::string rewritten = path("rewritten.zip");
    kyWriteWholeFile(rewritten, kyTestSupport::drain(*queue.adapter));
    bool ok = false;
    const std::string shown = zipText(zipRunCommand(
        zipPython() + " -c \"import zipfile, sys\nz = zipfile.ZipFile(sys.argv[1])\n"
        "print(z.comment.decode(), z.testzip(), sorted(z.namelist()))\" " +
            zipQuoted(rewritten),
        &ok));
    EXPECT_TRUE(ok);
    // testzip() returns None when it finds no bad entry after reading them with their checksums,
    // so this covers the entries' data and not only their names.
    EXPECT_EQ(shown, "second comment None ['big.bin', 'dir/a.txt', 'empty.txt', 'text.txt']\n");
}

/// Output over archives whose end record the zip library does not find
/// itself (no items, a comment of 65,535 bytes): they open, keep their
/// comment unless a new one is set, and keep their entries.
TEST_F(kySerializeAdapterZIPArchives, OutputOverAnArchiveWithTheLongestComment)
{
    const std::string d = s_dir->path();
    bool ok = false;
    zipRunCommand("cd " + zipQuoted(d) + " && " + zipPython() +
                      " -c \"import zipfile\n"
                      "for items in (0, 1):\n"
                      "    with zipfile.ZipFile('longest%d.zip' % items, 'w') as z:\n"
                      "        if items:\n"
                      "            z.writestr('a.txt', 'hello')\n"
                      "        z.comment = bytes((48 + i % 10) for i in range(65535))\n\"",
                  &ok);
    ASSERT_TRUE(ok);
    // Each archive goes through both ways of output, first unchanged over memory and then with a
    // new comment over a queue, with and without an entry.
    for (const int items : {0, 1}) {
        const std::string name = "longest" + std::to_string(items) + ".zip";
        SCOPED_TRACE(name);
        const kyTestSupport::Bytes archive = kyReadWholeFile(path(name));
        // Nothing set: written back as it was.
        kyTestSupport::Bytes block = archive;
        {
            ZipHeld<kySerializeAdapterMemory> memory(
                new kySerializeAdapterMemory(block.data(), static_cast<unsigned int>(block.size())));
            ZipHeld<kySerializeAdapterZIP> zip(new kySerializeAdapterZIP(memory.adapter, KY_SERIALIZE_OUTPUT));
            ASSERT_TRUE(zip->isOpen()) << zip->getError().getString();
            EXPECT_TRUE(zip->close()) << zip->getError().getString();
        }
        EXPECT_TRUE(block == archive);

        // Over a stream that cannot seek, with a new comment.
        ZipHeld<kySerializeAdapterQueue> queue(zipQueueOf(archive));
        {
            ZipHeld<kySerializeAdapterZIP> zip(new kySerializeAdapterZIP(queue.adapter, KY_SERIALIZE_OUTPUT));
            ASSERT_TRUE(zip->isOpen()) << zip->getError().getString();
            zip->setComment(kyString("second comment"));
            // Closing explicitly, rather than leaving it to the holder, makes a failed write
            // visible as a result with its error text.
            EXPECT_TRUE(zip->close()) << zip->getError().getString();
        }
        const std::string rewritten = path("rewritten" + name);
        kyWriteWholeFile(rewritten, kyTestSupport::drain(*queue.adapter));
        const std::string shown = zipText(zipRunCommand(
            zipPython() + " -c \"import zipfile, sys\nz = zipfile.ZipFile(sys.argv[1])\n"
                          "print(z.comment.decode(), z.testzip(), z.namelist())\" " +
                zipQuoted(rewritten),
            &ok));
        EXPECT_TRUE(ok);
        EXPECT_EQ(shown, items ? "second comment None ['a.txt']\n" : "second comment None []\n");
    }
}

TEST_F(kySerializeAdapterZIPArchives, ZipURLsForOutputAreRefusedAndLeaveTheArchiveAlone)
{
    kyMessageCapture capture;
    const std::string archive = path("deflated.zip");
    const kyTestSupport::Bytes before = kyReadWholeFile(archive);
    for (kySerializeAction action : {KY_SERIALIZE_OUTPUT, KY_SERIALIZE_INPUT_OUTPUT}) {
        kyString message;
        // Starts as no error, so the value checked below must have been set by the call.
        kySerializeAdapterError type = KY_SERIALIZE_ADAPTER_ERROR_NONE;
        const std::string url = "zip:{file:" + archive + "},dir/a.txt";
        EXPECT_EQ(kySerializeAdapter::getURLAdapter(kyString(url.c_str()), action, 0, kyString(), &message, &type),
                  nullptr);
        EXPECT_EQ(type, KY_SERIALIZE_ADAPTER_ERROR_ACTION_NOT_SUPPORTED);
        EXPECT_EQ(std::string(message.getString()), "Can not open '" + url + "' as output");
    }
    // Comparing the file's bytes proves that the refusal comes before the archive is opened in a
    // way that would truncate it.
    EXPECT_TRUE(kyReadWholeFile(archive) == before);
}

TEST_F(kySerializeAdapterZIPArchives, CloseReportsAFailedWriteAndTheOldArchiveStaysWhole)
{
    kyMessageCapture capture;
    // A parent file on a full disk: the archive goes out on close, which fails.
    {
        // /dev/full is a Linux device that opens normally but fails each write for lack of space.
        // Opening therefore succeeds and the error appears at close.
        ZipHeld<kySerializeAdapterZIP> zip(new kySerializeAdapterZIP(zipOpenFile("/dev/full", KY_SERIALIZE_OUTPUT),
                                                                     KY_SERIALIZE_OUTPUT));
        ASSERT_TRUE(zip->isOpen()) << zip->getError().getString();
        zip->setComment(kyString("comment"));
        EXPECT_FALSE(zip->close());
        EXPECT_STREQ(zip->getError().getString(), "Failed to close ZIP archive file:/dev/full");
    }

    // A directory of its own, so that the listings below can show whether a rewrite leaves any
    // file besides scene.zip.
    kyTempDirectory directory;
    const std::string archive = directory / "scene.zip";
    const kyTestSupport::Bytes old = kyReadWholeFile(path("deflated.zip"));
    kyWriteWholeFile(archive, old);
    // The comment alone is longer than the 1,000 bytes allowed in the first run, so the limit is
    // certain to be hit.
    const std::string comment(3000, 'c');
    const auto rewrite = [&](unsigned long long limit) {
        kySerializeAdapter* file = kySerializeAdapter::getURLAdapter(kyString(("file:" + archive).c_str()),
                                                                     KY_SERIALIZE_OUTPUT, KY_ADAPTER_FLAG_REPLACE_WHOLE);
        ZipHeld<kySerializeAdapterZIP> zip(new kySerializeAdapterZIP(file, KY_SERIALIZE_OUTPUT));
        EXPECT_TRUE(zip->isOpen()) << zip->getError().getString();
        zip->setComment(kyString(comment.c_str()));
        // The limit is set only after the adapters are open and the comment is in place, so it
        // affects what close() writes. A limit of 0 means none. The guard is declared last and so
        // is lifted first when the lambda returns, after close() has given its result.
        std::unique_ptr<kyFileSizeLimit> tight(limit ? new kyFileSizeLimit(limit) : nullptr);
        return zip->close();
    };
    // The disk takes 1,000 bytes of the new archive: close fails, the old one is left as it was.
    EXPECT_FALSE(rewrite(1000));
    EXPECT_TRUE(kyReadWholeFile(archive) == old);
    // The failed attempt must leave no partial file beside the old archive.
    EXPECT_EQ(kyDirectoryNames(directory.path()), std::vector<std::string>{"scene.zip"});
    // With room the new archive replaces it whole.
    EXPECT_TRUE(rewrite(0));
    bool ok = false;
    const std::string shown = zipText(zipRunCommand(
        zipPython() + " -c \"import zipfile, sys\nz = zipfile.ZipFile(sys.argv[1])\n"
        "print(len(z.comment), set(z.comment.decode()), z.namelist())\" " + zipQuoted(archive),
        &ok));
    EXPECT_TRUE(ok);
    // Opened for whole replacement, the old archive's entries are not carried over: the result has
    // the new comment and no names, unlike the output tests over a memory block or a queue.
    EXPECT_EQ(shown, "3000 {'c'} []\n");
    EXPECT_EQ(kyDirectoryNames(directory.path()), std::vector<std::string>{"scene.zip"});
}

TEST(kySerializeAdapterZIP, FailuresOfTheArchive)
{
    kyMessageCapture capture;
    // An archive URL that does not open: null, and nothing from the outer call.
    kyString message;
    // Starts as a general error, so finding no error afterwards shows that the call reset it.
    kySerializeAdapterError type = KY_SERIALIZE_ADAPTER_ERROR_GENERAL;
    EXPECT_EQ(kySerializeAdapter::getURLAdapter(kyString("zip:{file:no-such-archive-of-the-zip-test.zip},a.txt"),
                                                KY_SERIALIZE_INPUT, KY_ADAPTER_FLAG_QUIET, kyString(), &message, &type),
              nullptr);
    EXPECT_EQ(type, KY_SERIALIZE_ADAPTER_ERROR_NONE);
    EXPECT_EQ(message.length(), 0u);

    // A null parent is accepted by the constructor and turned into an error state; later calls
    // just return false.
    ZipHeld<kySerializeAdapterZIP> orphan(new kySerializeAdapterZIP(nullptr, KY_SERIALIZE_INPUT));
    EXPECT_STREQ(orphan->getError().getString(), "Missing parent adapter for ZIP archive");
    EXPECT_FALSE(orphan->isOpen());
    EXPECT_FALSE(orphan->setCurrentItem(kyString("a")));

    unsigned char notAnArchive[] = "this is no archive at all, just some text";
    kySerializeAdapterMemory* memory = new kySerializeAdapterMemory(notAnArchive, sizeof(notAnArchive));
    memory->setURLBase(kyString("mem:"));
    memory->setName(kyString("text"));
    ZipHeld<kySerializeAdapterZIP> wrong(new kySerializeAdapterZIP(memory, KY_SERIALIZE_INPUT));
    EXPECT_STREQ(wrong->getError().getString(), "Failed to initialize ZIP archive from adapter mem:text");
    EXPECT_FALSE(wrong->isOpen());

    // The error is set on the parent before the ZIP adapter sees it, which then repeats the
    // parent's text behind a prefix of its own.
    kySerializeAdapterMemory* broken = new kySerializeAdapterMemory(nullptr, 0);
    broken->setError(kyString("gone"));
    ZipHeld<kySerializeAdapterZIP> parentFailed(new kySerializeAdapterZIP(broken, KY_SERIALIZE_INPUT));
    EXPECT_STREQ(parentFailed->getError().getString(), "Parent archive has error:gone");

    // Output that does not fit into its parent (a memory block of 0 bytes)
    // is a failure, not a success.
    unsigned char small[1] = {};
    kySerializeAdapterMemory* tight = new kySerializeAdapterMemory(small, 0);
    ZipHeld<kySerializeAdapterZIP> full(new kySerializeAdapterZIP(tight, KY_SERIALIZE_OUTPUT));
    ASSERT_TRUE(full->isOpen()) << full->getError().getString();
    EXPECT_FALSE(full->close());
    // rfind with position 0 tests for a prefix: it can match only at the start. The rest of the
    // message is left open.
    EXPECT_EQ(std::string(full->getError().getString()).rfind("Failed to close ZIP archive", 0), 0u)
        << full->getError().getString();
}

TEST(kySerializeAdapterZIP, ObjectNumbersComeFromTheParent)
{
    ZipHeld<kySerializeAdapterQueue> queue(new kySerializeAdapterQueue(KY_QUEUE_FIFO));
    ZipHeld<kySerializeAdapterZIP> zip(new kySerializeAdapterZIP(queue.adapter, KY_SERIALIZE_OUTPUT));
    // As the queue cannot seek, this is the random access adapter placed between the two, giving
    // the chain zip, random, queue.
    kySerializeAdapter* random = zip->getParent();
    // Each adapter passes the request down to its parent, so the three calls at different levels
    // draw 0, 1 and 2 from one counter. Separate counters would give 0 each time, and objects
    // written at different levels could share a number.
    EXPECT_EQ(zip->getNewSharedInstanceID(), 0u);
    EXPECT_EQ(random->getNewSharedInstanceID(), 1u);
    // Numbered once, at the bottom of the chain.
    EXPECT_EQ(queue->getNewSharedInstanceID(), 2u);
}

} // namespace
