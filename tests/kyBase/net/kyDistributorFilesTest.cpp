/*
 * Checks how a distributor node exchanges files with its server. The tests hand file records
 * straight to the node's onFileInfo and onFileData, or open "remote:" URLs through
 * kySerializeAdapter::getURLAdapter, and then look at the frames caught on a captured connection,
 * at the files on disk and at the logged messages. Frames leave the node through a queue, so that
 * queue has to be flushed before captured frames are counted. Opening a remote URL for input
 * blocks until an answer arrives, which is why those reads run on a thread while the test plays
 * the server.
 */
#include "kyDistributor.h"

#include "kyCompress.h"
#include "kyDistributorTestSupport.h"
#include "kyFileTestSupport.h"
#include "kyKeyDatabase.h"
#include "kyMessageCapture.h"
#include "kyModuleTestSupport.h"
#include "kyTestSupport.h"
#include "kyTime.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

class kyDistributorFiles : public ::testing::Test
{
protected:
    // The service directory is a subdirectory of the temporary one, so a name that climbs one
    // level up still lands where a test can look for it. The connection is in place before the URL
    // manager is registered.
    void SetUp() override
    {
        m_service = m_directory / "service";
        std::filesystem::create_directories(m_service);
        m_node = new kyTestSupport::DistributorProbe(m_service);
        m_connection = new kyTestSupport::DistributorCapture;
        m_node->setConnection(m_connection.get());
        m_node->registerURLManager();
    }
    // The URL manager is unregistered while the node still exists. The flush comes after the
    // node's reference is dropped but before m_connection goes, so frames still queued have
    // somewhere to be written.
    void TearDown() override
    {
        m_node->unregisterURLManager();
        m_node = nullptr;
        kyFlushDistributorCommands(20000);
    }

    // Describes a file as a server would announce it: the CRC is taken over the given content,
    // starting from 0, whatever the service directory holds under that name.
    kyDistributorCommandFileInfo info(const char* url, const std::vector<unsigned char>& content,
                                      unsigned char inServiceDirectory = 0)
    {
        kyDistributorCommandFileInfo record;
        record.url = url;
        record.crc = kyCRC32(0, content.data(), static_cast<unsigned int>(content.size()));
        record.inServiceDirectory = inServiceDirectory;
        return record;
    }
    // Builds the answer to a file request. With storeToFile 1 the node writes the bytes to disk;
    // with 0 they go to a reader of the "remote:" URL.
    static kyDistributorCommandFileData data(const char* url, const std::vector<unsigned char>& content,
                                             unsigned char storeToFile, const char* error = "")
    {
        kyDistributorCommandFileData record;
        record.url = url;
        record.error = error;
        record.data.setSize(static_cast<unsigned int>(content.size()));
        for (size_t i = 0; i < content.size(); ++i)
            record.data[static_cast<unsigned int>(i)] = content[i];
        record.storeToFile = storeToFile;
        return record;
    }
    // Flushes first, since a request still in the queue would be missed. The flush is checked with
    // EXPECT because ASSERT cannot be used in a function that returns a value.
    std::vector<kyDistributorCommandFileRequest> requests()
    {
        EXPECT_TRUE(kyFlushDistributorCommands(20000));
        std::vector<kyDistributorCommandFileRequest> out;
        for (const auto& frame : m_connection->framesOf(KY_DISTRIBUTOR_FILE_REQUEST))
            out.push_back(kyTestSupport::distributorReadRecord<kyDistributorCommandFileRequest>(frame));
        return out;
    }

    // Must stay declared before m_hives, whose initializer takes the path from it; it is also
    // destroyed after the hives for the same reason.
    kyTempDirectory m_directory;
    kyTestSupport::DistributorHives m_hives{m_directory.path()};
    std::string m_service;
    kyRefPointer<kyTestSupport::DistributorProbe> m_node;
    kyRefPointer<kyTestSupport::DistributorCapture> m_connection;
};

TEST_F(kyDistributorFiles, FileInfoRequestsMissingOrChangedFilesOnly)
{
    const std::vector<unsigned char> content = kyPatternBytes(3000);
    kyWriteWholeFile(m_service + "/same.bin", content);
    std::vector<unsigned char> changed = content;
    // One flipped bit leaves the length at 3000 bytes, so size alone cannot reveal the change and
    // the CRC has to.
    changed[1500] ^= 1;
    kyWriteWholeFile(m_service + "/changed.bin", changed);

    auto same = info("same.bin", content);
    auto differs = info("changed.bin", content);
    auto missing = info("sub/missing.bin", content);
    // These two fields are set only on this announcement, so the request can be checked for
    // carrying them over rather than using fixed values.
    missing.loadModule = 1;
    missing.inServiceDirectory = 1;
    EXPECT_TRUE(m_node->onFileInfo(&same));
    EXPECT_TRUE(m_node->onFileInfo(&differs));
    EXPECT_TRUE(m_node->onFileInfo(&missing));
    // Three announcements give two requests, in the order announced; the matching file gives none.
    const auto asked = requests();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(kyTestSupport::text(asked[0].url), "changed.bin");
    EXPECT_EQ(asked[0].storeToFile, 1);
    EXPECT_EQ(asked[0].inServiceDirectory, 0);
    EXPECT_EQ(kyTestSupport::text(asked[1].url), "sub/missing.bin");
    EXPECT_EQ(asked[1].storeToFile, 1);
    EXPECT_EQ(asked[1].inServiceDirectory, 1);
    EXPECT_EQ(asked[1].loadModule, 1);
    EXPECT_EQ(asked[1].flags, 0u);
}

TEST_F(kyDistributorFiles, FileDataIsStoredWithItsDirectories)
{
    kyMessageCapture capture;
    const std::vector<unsigned char> content = kyPatternBytes(5000, 7);
    auto record = data("deep/er/file.bin", content, 1);
    EXPECT_TRUE(m_node->onFileData(&record));
    EXPECT_EQ(kyReadWholeFile(m_service + "/deep/er/file.bin"), content);
    // Counted before the next store, so the single line belongs to this file.
    EXPECT_EQ(capture.linesWith("Wrote file").size(), 1u);

    // In the service directory: the URL's directory is dropped.
    auto flat = data("some/where/flat.bin", content, 1);
    flat.inServiceDirectory = 1;
    EXPECT_TRUE(m_node->onFileData(&flat));
    EXPECT_TRUE(std::filesystem::exists(m_service + "/flat.bin"));
    EXPECT_FALSE(std::filesystem::exists(m_service + "/some"));
    // Its options stay on the local path, where the file adapter reads them.
    auto withOptions = data("some/where/opt.bin?x=1", content, 1);
    withOptions.inServiceDirectory = 1;
    EXPECT_TRUE(m_node->onFileData(&withOptions));
    EXPECT_TRUE(std::filesystem::exists(m_service + "/opt.bin"));
    EXPECT_FALSE(std::filesystem::exists(m_service + "/some"));

    // An error text to be stored is a notice; nothing is written.
    auto failed = data("never.bin", content, 1, "no such file");
    EXPECT_TRUE(m_node->onFileData(&failed));
    EXPECT_FALSE(std::filesystem::exists(m_service + "/never.bin"));
    EXPECT_EQ(capture.linesWith("Error in file request no such file").size(), 1u);

    // A file that cannot be stored is reported and the node goes on.
    std::filesystem::create_directories(m_service + "/taken.bin");
    // The directory just created bears the file's own name, so the file cannot be opened for
    // writing there.
    auto blocked = data("taken.bin", content, 1);
    EXPECT_TRUE(m_node->onFileData(&blocked));
    EXPECT_EQ(capture.linesWith("Failed to store file").size(), 1u);
}

TEST_F(kyDistributorFiles, ReceivedModulesLoadOnlyWhenTheLocalKeySaysSo)
{
    kyTestSupport::ModuleEnvironment modules;
    const std::vector<unsigned char> library =
        kyReadWholeFile(kyTestSupport::moduleDir() + "/libkyDistributorTestWork64.so");
    // An empty library would still be stored and would not be mapped, so the first half of the
    // test would pass without proving anything.
    ASSERT_FALSE(library.empty());
    auto record = data("received.so", library, 1);
    record.loadModule = 1;
    // The record asks for loading, but without the local key the node stores the file and goes no
    // further.
    EXPECT_TRUE(m_node->onFileData(&record));
    EXPECT_TRUE(std::filesystem::exists(m_service + "/received.so"));
    EXPECT_FALSE(kyTestSupport::isMapped("received.so"));

    // The key lives in the test's own hive.
    kyKeyDatabase::enableSystemRegistry(1);
    kyKeyDatabase::setUserKey("distributor/files/load_modules", "yes", kyString(), 0);
    // The very same record is handed over again, so the key is the only thing that differs from
    // the first pass.
    EXPECT_TRUE(m_node->onFileData(&record));
    EXPECT_TRUE(kyTestSupport::isMapped("received.so"));
    // Key and loaded modules are taken away again so that neither lasts beyond this test.
    kyKeyDatabase::removeUserKey("distributor/files/load_modules");
    kyModule::unLoadModules();
}

TEST_F(kyDistributorFiles, NamesOutsideTheServiceDirectoryAreRefused)
{
    kyMessageCapture capture;
    const std::vector<unsigned char> content = {1, 2, 3};
    // The names cover climbing out directly, climbing out after a harmless step, an absolute path,
    // a scheme, a drive letter and a backslash. In "a/../../escape.bin" the first ".." cancels "a"
    // and the second leaves the directory.
    for (const char* url : {"../escape.bin", "a/../../escape.bin", "/tmp/escape.bin", "file:escape.bin",
                            "c:escape.bin", "\\escape.bin"}) {
        auto record = data(url, content, 1);
        EXPECT_TRUE(m_node->onFileData(&record)) << url;
        auto announce = info(url, content);
        EXPECT_TRUE(m_node->onFileInfo(&announce)) << url;
        // One line comes from the data and one from the announcement, hence 2. The message prefix
        // directly before the name keeps "../escape.bin" from also matching the line for
        // "a/../../escape.bin".
        EXPECT_EQ(capture.linesWith(std::string("Refused file url:") + url).size(), 2u) << url;
    }
    // One level above the service directory is m_directory itself, so this is where both climbing
    // names would have ended up.
    EXPECT_FALSE(std::filesystem::exists(m_directory / "escape.bin"));
    EXPECT_TRUE(requests().empty());
}

TEST_F(kyDistributorFiles, RemoteReadGetsTheAnsweredBytes)
{
    const std::vector<unsigned char> content = kyPatternBytes(70000, 3);
    kyRefPointer<kySerializeAdapter> got;
    // The call returns only once an answer is there, so it needs its own thread. The test reads
    // got only after join, which makes the unguarded variable sound to share.
    std::thread reader([&] { got = kySerializeAdapter::getURLAdapter("remote:dir/data.bin", KY_SERIALIZE_INPUT, 0x40); });
    ASSERT_TRUE(m_connection->waitFor(KY_DISTRIBUTOR_FILE_REQUEST, 1));
    const auto asked = requests();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(kyTestSupport::text(asked[0].url), "dir/data.bin");
    // The flags given to getURLAdapter travel in the request unchanged, and storeToFile 0 marks it
    // as a read rather than a file to keep.
    EXPECT_EQ(asked[0].flags, 0x40u);
    EXPECT_EQ(asked[0].storeToFile, 0);
    auto answer = data("dir/data.bin", content, 0);
    EXPECT_TRUE(m_node->onFileData(&answer));
    reader.join();
    ASSERT_TRUE(got.valid());
    std::vector<unsigned char> bytes(content.size());
    // A single read is expected to give all 70000 bytes, so the answer's data reaches the reader
    // whole.
    EXPECT_EQ(got->read(bytes.data(), static_cast<unsigned int>(bytes.size())), content.size());
    EXPECT_EQ(bytes, content);
}

TEST_F(kyDistributorFiles, AnErrorAnswerGivesNullAtOnce)
{
    kyRefPointer<kySerializeAdapter> got;
    double waited = 0.0;
    std::thread reader([&] {
        got = kySerializeAdapter::getURLAdapter("remote:absent.bin", KY_SERIALIZE_INPUT, KY_ADAPTER_FLAG_QUIET);
        // Taken on the reader's thread as soon as the call returns, and compared with the time
        // just before the answer was given. A gap below 5 seconds shows that the answer woke the
        // reader, not a long wait running out.
        waited = kyTime::systemSeconds();
    });
    ASSERT_TRUE(m_connection->waitFor(KY_DISTRIBUTOR_FILE_REQUEST, 1));
    const double answered = kyTime::systemSeconds();
    auto answer = data("absent.bin", {}, 0, "not found");
    EXPECT_TRUE(m_node->onFileData(&answer));
    reader.join();
    EXPECT_FALSE(got.valid());
    EXPECT_LT(waited - answered, 5.0);
}

TEST_F(kyDistributorFiles, TwoReadersOfOneURLEachTakeOneAnswer)
{
    kyRefPointer<kySerializeAdapter> first;
    kyRefPointer<kySerializeAdapter> second;
    kyTestSupport::Signal done;
    std::thread a([&] {
        first = kySerializeAdapter::getURLAdapter("remote:shared.bin", KY_SERIALIZE_INPUT);
        done.raise();
    });
    std::thread b([&] {
        second = kySerializeAdapter::getURLAdapter("remote:shared.bin", KY_SERIALIZE_INPUT);
        done.raise();
    });
    // Both requests must be out before the first answer is given, so that two readers are really
    // competing for it.
    ASSERT_TRUE(m_connection->waitFor(KY_DISTRIBUTOR_FILE_REQUEST, 2));
    auto answer = data("shared.bin", {1, 2, 3}, 0);
    EXPECT_TRUE(m_node->onFileData(&answer));
    // One reader takes it; the other waits on for the next answer.
    ASSERT_TRUE(done.waitFor(1));
    EXPECT_EQ(done.count(), 1);
    auto again = data("shared.bin", {4, 5}, 0);
    EXPECT_TRUE(m_node->onFileData(&again));
    a.join();
    b.join();
    ASSERT_TRUE(first.valid());
    ASSERT_TRUE(second.valid());
    // Which thread gets which answer is open, so only the sum is checked. Lengths 3 and 2 give 5;
    // the first answer taken twice would give 6, the second twice 4.
    EXPECT_EQ(first->length() + second->length(), 5u);
}

TEST_F(kyDistributorFiles, RemoteWritesSendTheirBytesWhenReleased)
{
    const std::vector<unsigned char> content = kyPatternBytes(250000, 9);
    {
        kyRefPointer<kySerializeAdapter> out(kySerializeAdapter::getURLAdapter("remote:out/w.bin", KY_SERIALIZE_OUTPUT, 5));
        ASSERT_TRUE(out.valid());
        out->write(content.data(), 100000);
        out->write(content.data() + 100000, static_cast<unsigned int>(content.size() - 100000));
        // After two writes, of 100000 and 150000 bytes, even a flushed queue has sent nothing: the
        // bytes are held until the adapter is released at the end of this block.
        EXPECT_TRUE(kyFlushDistributorCommands(20000));
        EXPECT_TRUE(m_connection->frames().empty());
    }
    {
        // Opened and released without a write: a file of no bytes is still sent, as a frame of its
        // own.
        kyRefPointer<kySerializeAdapter> empty(kySerializeAdapter::getURLAdapter("remote:empty.bin", KY_SERIALIZE_OUTPUT));
        ASSERT_TRUE(empty.valid());
    }
    ASSERT_TRUE(kyFlushDistributorCommands(20000));
    const auto frames = m_connection->framesOf(KY_DISTRIBUTOR_FILE_DATA);
    ASSERT_EQ(frames.size(), 2u);
    auto written = kyTestSupport::distributorReadRecord<kyDistributorCommandFileData>(frames[0]);
    EXPECT_EQ(kyTestSupport::text(written.url), "out/w.bin");
    EXPECT_EQ(written.flags, 5u);
    EXPECT_EQ(written.storeToFile, 1);
    EXPECT_EQ(written.inServiceDirectory, 0);
    // Has to be an ASSERT, since the comparison below takes the address of the first element and
    // reads content.size() bytes from there.
    ASSERT_EQ(written.data.getSize(), content.size());
    EXPECT_TRUE(std::equal(content.begin(), content.end(), &written.data[0]));
    const auto none = kyTestSupport::distributorReadRecord<kyDistributorCommandFileData>(frames[1]);
    EXPECT_EQ(kyTestSupport::text(none.url), "empty.bin");
    EXPECT_EQ(none.data.getSize(), 0u);
    // The payload is exactly as long as the record computes for itself, so empty data leaves no
    // stray bytes behind.
    EXPECT_EQ(frames[1].payload.size(), none.getDataSize(nullptr));
}

TEST_F(kyDistributorFiles, WithoutConnectionNothingOpensAndWritesAreLostLoudly)
{
    kyMessageCapture capture;
    kyRefPointer<kySerializeAdapter> out(kySerializeAdapter::getURLAdapter("remote:late.bin", KY_SERIALIZE_OUTPUT));
    ASSERT_TRUE(out.valid());
    out->write(reinterpret_cast<const unsigned char*>("abc"), 3);
    // The connection was good when the adapter was opened and fails before the release, which is
    // when the bytes would be sent. The loss can therefore only be logged.
    m_connection->setActive(false);
    out = nullptr;
    EXPECT_EQ(capture.linesWith("Remote file late.bin not sent: no connection").size(), 1u);

    // With no connection at all, opening itself gives null, for reading and for writing alike.
    m_node->setConnection(nullptr);
    EXPECT_EQ(kySerializeAdapter::getURLAdapter("remote:x.bin", KY_SERIALIZE_INPUT, KY_ADAPTER_FLAG_QUIET), nullptr);
    EXPECT_EQ(kySerializeAdapter::getURLAdapter("remote:x.bin", KY_SERIALIZE_OUTPUT, KY_ADAPTER_FLAG_QUIET), nullptr);
}

TEST_F(kyDistributorFiles, PendingFilesNobodyTakesExpire)
{
    // No reader has asked for this one, so the node keeps it as pending.
    auto unasked = data("stale.bin", {1}, 0);
    EXPECT_TRUE(m_node->onFileData(&unasked));
    // A negative lifetime puts even a file received this instant past its limit, so the test need
    // not wait.
    m_node->setPendingFileLifetime(-1.0);
    m_node->expirePendingFiles();
    // Expired: a reader now waits for a fresh answer instead of the stale one.
    kyRefPointer<kySerializeAdapter> got;
    std::thread reader([&] { got = kySerializeAdapter::getURLAdapter("remote:stale.bin", KY_SERIALIZE_INPUT); });
    ASSERT_TRUE(m_connection->waitFor(KY_DISTRIBUTOR_FILE_REQUEST, 1));
    // Set back before the fresh answer arrives; otherwise that one too could expire before the
    // reader takes it.
    m_node->setPendingFileLifetime(60.0);
    auto fresh = data("stale.bin", {2, 2}, 0);
    EXPECT_TRUE(m_node->onFileData(&fresh));
    reader.join();
    ASSERT_TRUE(got.valid());
    // The stale answer had one byte and the fresh one has two, so the length tells which of them
    // was read.
    EXPECT_EQ(got->length(), 2u);
}

} // namespace
