#include "kyPurlCommand.h"

#include "kyBatchManager.h"
#include "kyByteTestSupport.h"
#include "kyPipe.h"
#include "kyPipePeerProcess.h"
#include "kySerializeAdapterQueue.h"
#include "kySocket.h"
#include "kySocketAddress.h"
#include "kyTestSupport.h"
#include "kyTime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

/// A named queue: the receivers' texts carry the adapter's name.
class PurlStream : public kyTestSupport::ByteStream
{
public:
    explicit PurlStream(const kyTestSupport::Bytes& bytes = kyTestSupport::Bytes()) : ByteStream(bytes)
    {
        setName(kyString("q"));
    }
    bool isActive() const override { return m_active; }
    bool m_active = true;
};

kyTestSupport::Bytes purlHeader(unsigned int command, unsigned int length, unsigned int version = 203)
{
    kyTestSupport::Bytes bytes = {0xCF, 0xDE, 0xF1, 0x76, 0x69, 0xFA, 0xB3, 0x9F};
    for (unsigned int value : {version, command, length})
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<unsigned char>(value >> shift));
    return bytes;
}

kyTestSupport::Bytes purlConcat(kyTestSupport::Bytes a, const kyTestSupport::Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

kyTestSupport::Bytes purlText(const std::string& s)
{
    return kyTestSupport::Bytes(s.begin(), s.end());
}

/// A TCP port on which nothing listens right now.
unsigned short purlFreePort()
{
    kySocket probe;
    probe.create(KY_SOCKET_FAMILY_INET, KY_SOCKET_TYPE_STREAM);
    probe.bind(kySocketAddress(kyHostAddress(127, 0, 0, 1), 0));
    return probe.getBindAddress().getPort();
}

/// Two direct pipes connected over 127.0.0.1.
struct PurlDirectPair
{
    kyRefPointer<kyPipe> server{new kyPipe()};
    kyRefPointer<kyPipe> client{new kyPipe()};
    bool connected = false;

    PurlDirectPair()
    {
        const unsigned short port = purlFreePort();
        std::atomic<bool> accepted{false};
        std::thread listen([&] { accepted = server->createPipe(port, 50); });
        const bool opened = client->openPipe(kyString("127.0.0.1"), port, 50, kyString());
        listen.join();
        connected = opened && accepted;
        server->setName(kyString("srv"));
        client->setName(kyString("cli"));
    }
    void send(const kyTestSupport::Bytes& bytes)
    {
        client->writePipe(bytes.data(), static_cast<unsigned int>(bytes.size()));
    }
};

// --- Frames on the wire ---------------------------------------------------------------------

TEST(kyPurlCommand, AnEmptyFrameIsTheTwentyByteHeader)
{
    PurlStream out;
    kySendPurlCommand(&out, KY_PURL_COMMAND_OK, 0, nullptr);
    EXPECT_EQ(purlHeader(4, 0), out.rest());
    // The length counts the raw data the caller sends next.
    kySendPurlCommand(&out, static_cast<kyPurlCommand>(0x01020304), 77, nullptr);
    EXPECT_EQ(purlHeader(0x01020304, 77), out.rest());
}

TEST(kyPurlCommand, ARequestForATxtIsThirtyFiveBytes)
{
    kyPurlCommandRequestFile request(kyString("a.txt"), 1, kyString());
    EXPECT_EQ(15u, request.getDataSize(nullptr));
    PurlStream out;
    kySendPurlCommand(&out, KY_PURL_COMMAND_REQUEST_FILE, 0, &request);
    const kyTestSupport::Bytes record = {'a', '.', 't', 'x', 't', 0, 0, 0, 0, 0, 0, 0, 0, 1, 0};
    EXPECT_EQ(purlConcat(purlHeader(0, 15), record), out.rest());
}

TEST(kyPurlCommand, RecordsReadBackWhatTheyWroteAndPushBack)
{
    kyPurlCommandError error(0x5000, kyString("no"), kyString("TolvaneSDK"), 2);
    EXPECT_EQ(2u + 10u + 10u, error.getDataSize(nullptr));
    PurlStream stream(kyTestSupport::written(error));
    EXPECT_EQ(error.getDataSize(nullptr), stream.length());
    kyPurlCommandError back;
    back.read(&stream);
    EXPECT_EQ(0x5000u, back.m_level);
    EXPECT_EQ("no", kyTestSupport::text(back.m_text));
    EXPECT_EQ("TolvaneSDK", kyTestSupport::text(back.m_sender));
    EXPECT_EQ(2u, back.m_error);
    back.pushBack(&stream);
    kyPurlCommandError again;
    again.read(&stream);
    EXPECT_EQ("TolvaneSDK", kyTestSupport::text(again.m_sender));
    EXPECT_EQ(2u, again.m_error);

    // Short data: numbers keep their value, strings take what is there.
    PurlStream cut(kyTestSupport::Bytes{'u', 'r', 'l', 0, 0, 0});
    kyPurlCommandSaveFile save;
    save.m_adapterFlags = 7;
    save.read(&cut);
    EXPECT_EQ("url", kyTestSupport::text(save.m_url));
    EXPECT_EQ(7u, save.m_adapterFlags);
}

TEST(kyPurlCommand, ARecordBeyondTheAssemblyBufferIsSentWhole)
{
    const std::string url(600, 'u');
    kyPurlCommandRequestFile request(kyString(url.c_str()), 0x8, kyString("pw"));
    PurlStream out;
    kySendPurlCommand(&out, KY_PURL_COMMAND_REQUEST_FILE, 0, &request);
    EXPECT_EQ(20u + 612u, out.length());
    kyPurlCommand command = KY_PURL_COMMAND_OK;
    unsigned int length = 0;
    ASSERT_TRUE(kyReceivePurlCommand(&out, &command, &length, 0, nullptr));
    EXPECT_EQ(612u, length);
    kyPurlCommandRequestFile back;
    ASSERT_TRUE(kyReceivePurlPayload(&out, &back, 0, nullptr, length));
    EXPECT_EQ(url, kyTestSupport::text(back.m_url));
    EXPECT_EQ("pw", kyTestSupport::text(back.m_password));
    EXPECT_EQ(0u, out.length());
}

// --- Receiving -----------------------------------------------------------------------------

TEST(kyPurlCommand, GarbageBeforeTheSyncWordIsSkipped)
{
    PurlStream in(purlConcat(kyTestSupport::Bytes{0xCF, 0x00, 0xDE}, purlHeader(5, 9)));
    kyPurlCommand command = KY_PURL_COMMAND_OK;
    unsigned int length = 0;
    ASSERT_TRUE(kyReceivePurlCommand(&in, &command, &length, 0, nullptr));
    EXPECT_EQ(KY_PURL_COMMAND_REQUEST_SAVE_FILE, command);
    EXPECT_EQ(9u, length);
    EXPECT_EQ(0u, in.length());
}

TEST(kyPurlCommand, AWrongVersionFailsAndTheNextCallGoesOnAfterIt)
{
    PurlStream in(purlConcat(purlHeader(1, 2, 202), purlHeader(4, 0)));
    kyString error;
    kyPurlCommand command = KY_PURL_COMMAND_ERROR;
    unsigned int length = 0;
    EXPECT_FALSE(kyReceivePurlCommand(&in, &command, &length, 0, &error));
    EXPECT_EQ("Wrong version (202) when expected (203) in purl command for pipe 'q'", kyTestSupport::text(error));
    // The command and length of the bad frame are searched over.
    ASSERT_TRUE(kyReceivePurlCommand(&in, &command, &length, 0, &error));
    EXPECT_EQ(KY_PURL_COMMAND_OK, command);
}

struct PurlFailureCase : kyTestSupport::NamedRow
{
    bool active;
    const char* adapterError;
    const char* expected;
};

const PurlFailureCase kPurlFailureCases[] = {
    {{"Timeout"}, true, "", "Timeout in purl connection pipe 'q'"},
    {{"Closed"}, false, "", "Pipe 'q' is closed"},
    {{"AdapterError"}, false, "broken", "Pipe 'q' has error 'broken'"},
};

class kyPurlCommandFailures : public ::testing::TestWithParam<PurlFailureCase>
{
};

TEST_P(kyPurlCommandFailures, AreReportedByEveryReceiver)
{
    const PurlFailureCase& row = GetParam();
    auto prepared = [&](const kyTestSupport::Bytes& bytes) {
        PurlStream* stream = new PurlStream(bytes);
        stream->m_active = row.active;
        if (*row.adapterError)
            stream->setError(kyString(row.adapterError));
        return stream;
    };
    kyString error;
    kyRefPointer<PurlStream> header(prepared(kyTestSupport::Bytes{0xCF, 0xDE}));
    EXPECT_FALSE(kyReceivePurlCommand(header.get(), nullptr, nullptr, 1, &error));
    EXPECT_EQ(row.expected, kyTestSupport::text(error));
    // Without a text the call fails all the same.
    EXPECT_FALSE(kyReceivePurlCommand(header.get(), nullptr, nullptr, 1, nullptr));

    error.clear();
    kyPurlCommandRequestSaveFile record;
    kyRefPointer<PurlStream> partial(prepared(purlText("no-terminator")));
    EXPECT_FALSE(kyReceivePurlPayload(partial.get(), &record, 1, &error));
    EXPECT_EQ(row.expected, kyTestSupport::text(error));

    error.clear();
    kyRefPointer<PurlStream> shortData(prepared(purlText("abc")));
    PurlStream to;
    EXPECT_FALSE(kyReceivePurlPayload(shortData.get(), &to, 5, 1, &error, nullptr));
    EXPECT_EQ(row.expected, kyTestSupport::text(error));
    EXPECT_EQ(3u, to.length());
}

INSTANTIATE_TEST_SUITE_P(kyPurlCommand, kyPurlCommandFailures, ::testing::ValuesIn(kPurlFailureCases),
                         kyTestSupport::RowName());

TEST(kyPurlCommand, TheCopyFormTakesExactlyItsSize)
{
    PurlStream from(kyTestSupport::Bytes(25, 0x41));
    PurlStream to;
    EXPECT_TRUE(kyReceivePurlPayload(&from, &to, 0, 0, nullptr, nullptr));
    EXPECT_EQ(25u, from.length());
    EXPECT_EQ(0u, to.length());
    EXPECT_TRUE(kyReceivePurlPayload(&from, &to, 10, 0, nullptr, nullptr));
    EXPECT_EQ(15u, from.length());
    EXPECT_EQ(10u, to.length());
    EXPECT_FALSE(kyReceivePurlPayload(nullptr, &to, 0, 0, nullptr, nullptr));
}

// --- Over a connection ----------------------------------------------------------------------

TEST(kyPurlCommandPipe, ARecordSplitOverSegmentsIsReadWhole)
{
    PurlDirectPair pair;
    ASSERT_TRUE(pair.connected);
    kyPurlCommandRequestFile request(kyString("models/long-name.kyd"), 1, kyString("secret"));
    const kyTestSupport::Bytes record = kyTestSupport::written(request);
    std::thread writer([&] {
        pair.send(kyTestSupport::Bytes(record.begin(), record.begin() + 7));
        // The reader polls meanwhile and must not take the cut URL.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        pair.send(kyTestSupport::Bytes(record.begin() + 7, record.end()));
    });
    kyPurlCommandRequestFile back;
    kyString error;
    const bool read = kyReceivePurlPayload(pair.server.get(), &back, 30, &error,
                                           static_cast<unsigned int>(record.size()));
    writer.join();
    ASSERT_TRUE(read) << kyTestSupport::text(error);
    EXPECT_EQ("models/long-name.kyd", kyTestSupport::text(back.m_url));
    EXPECT_EQ(1u, back.m_adapterFlags);
    EXPECT_EQ("secret", kyTestSupport::text(back.m_password));
}

TEST(kyPurlCommandPipe, APeerSilentMidDataTimesOutAlthoughChunksArrived)
{
    PurlDirectPair pair;
    ASSERT_TRUE(pair.connected);
    std::thread writer([&] {
        // Each gap is shorter than the time-out, their sum is not.
        for (int i = 0; i < 3; ++i) {
            pair.send(kyTestSupport::Bytes(4, static_cast<unsigned char>('a' + i)));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    PurlStream to;
    kyString error;
    const bool copied = kyReceivePurlPayload(pair.server.get(), &to, 20, 3, &error, nullptr);
    writer.join();
    EXPECT_FALSE(copied);
    EXPECT_EQ("Timeout in purl connection pipe 'srv'", kyTestSupport::text(error));
    EXPECT_EQ(12u, to.length());
}

TEST(kyPurlCommandPipe, QueuedFormsWriteTheSameBytesOnABatchThread)
{
    PurlDirectPair pair;
    ASSERT_TRUE(pair.connected);
    kyRefPointer<kyBatchManager> manager(new kyBatchManager(1));
    kyPurlCommandRequestSaveFile record(kyString("x"));
    kySendPurlCommand(manager.get(), pair.client.get(), KY_PURL_COMMAND_SAVE_FILE, 3, &record);
    PurlStream payload(purlText("xyz"));
    kySendPurlPayload(manager.get(), pair.client.get(), &payload);
    EXPECT_EQ(0u, payload.length());
    kySendPurlError(manager.get(), pair.client.get(), kyString("bad"), KY_SERIALIZE_ADAPTER_ERROR_GENERAL, 0x2000,
                    kyString("S"), false);

    kyPurlCommand command = KY_PURL_COMMAND_OK;
    unsigned int length = 0;
    kyString error;
    ASSERT_TRUE(kyReceivePurlCommand(pair.server.get(), &command, &length, 50, &error)) << kyTestSupport::text(error);
    EXPECT_EQ(KY_PURL_COMMAND_SAVE_FILE, command);
    EXPECT_EQ(2u + 3u, length);
    kyPurlCommandRequestSaveFile back;
    ASSERT_TRUE(kyReceivePurlPayload(pair.server.get(), &back, 50, &error, length));
    EXPECT_EQ("x", kyTestSupport::text(back.m_url));
    PurlStream data;
    ASSERT_TRUE(kyReceivePurlPayload(pair.server.get(), &data, 3, 50, &error, nullptr));
    EXPECT_EQ(purlText("xyz"), data.rest());
    ASSERT_TRUE(kyReceivePurlCommand(pair.server.get(), &command, &length, 50, &error));
    EXPECT_EQ(KY_PURL_COMMAND_ERROR, command);
    kyPurlCommandError failure;
    ASSERT_TRUE(kyReceivePurlPayload(pair.server.get(), &failure, 50, &error, length));
    EXPECT_EQ("bad", kyTestSupport::text(failure.m_text));
    EXPECT_EQ(8u, failure.m_error);
}

// --- A Python end written from the frame tables ----------------------------------------------

TEST(kyPurlCommandPython, IsServedByOurPipeURLServerFunctions)
{
    // Python answers as a server: our client sends a request and a save.
    PipePeerProcess peer({"python3", KY_PURL_PYTHON_PEER, "server"}, true);
    ASSERT_TRUE(peer.started());
    std::string rest;
    ASSERT_EQ("listening", peer.readWord(&rest));
    kyRefPointer<kyPipe> pipe(new kyPipe());
    ASSERT_TRUE(pipe->openPipe(kyString("127.0.0.1"), static_cast<unsigned short>(std::stoi(rest)), 50, kyString()));
    pipe->setName(kyString("py"));

    kyPurlCommandRequestFile request(kyString("dir/file.bin"), 9, kyString());
    kySendPurlCommand(pipe.get(), KY_PURL_COMMAND_REQUEST_FILE, 0, &request);
    kyPurlCommand command = KY_PURL_COMMAND_ERROR;
    unsigned int length = 0;
    kyString error;
    ASSERT_TRUE(kyReceivePurlCommand(pipe.get(), &command, &length, 50, &error)) << kyTestSupport::text(error);
    ASSERT_EQ(KY_PURL_COMMAND_FILE_DATA, command);
    PurlStream content;
    ASSERT_TRUE(kyReceivePurlPayload(pipe.get(), &content, length, 50, &error, nullptr));
    EXPECT_EQ(purlText("content of dir/file.bin flags 9"), content.rest());

    kyPurlCommandSaveFile save(kyString("out.bin"), 0, kyString("pw"));
    kySendPurlCommand(pipe.get(), KY_PURL_COMMAND_SAVE_FILE, 5, &save);
    PurlStream data(purlText("hello"));
    kySendPurlPayload(pipe.get(), &data);
    ASSERT_TRUE(kyReceivePurlCommand(pipe.get(), &command, &length, 50, &error)) << kyTestSupport::text(error);
    EXPECT_EQ(KY_PURL_COMMAND_OK, command);
    EXPECT_EQ("saved", peer.readWord(&rest));
    EXPECT_EQ("out.bin pw hello", rest);

    kySendPurlCommand(pipe.get(), static_cast<kyPurlCommand>(9), 0, nullptr);
    ASSERT_TRUE(kyReceivePurlCommand(pipe.get(), &command, &length, 50, &error));
    ASSERT_EQ(KY_PURL_COMMAND_ERROR, command);
    kyPurlCommandError failure;
    ASSERT_TRUE(kyReceivePurlPayload(pipe.get(), &failure, 50, &error, length));
    EXPECT_EQ("unknown 9", kyTestSupport::text(failure.m_text));
    EXPECT_EQ(8u, failure.m_error);
    pipe->disconnect(false);
    EXPECT_EQ(0, peer.wait());
}

/// With KY_FUZZ_SEED_DIR set, leaves purl streams (every record, raw data,
/// junk before a frame, a wrong version) as seeds of the purl frame fuzz target.
TEST(kyPurlCommand, FuzzSeeds)
{
    const std::string folder = kyTestSupport::fuzzSeedFolder();
    if (folder.empty())
        GTEST_SKIP() << "KY_FUZZ_SEED_DIR is not set";
    auto frame = [](kyPurlCommand command, kySerializeData* record, const kyTestSupport::Bytes& raw) {
        PurlStream out;
        kySendPurlCommand(&out, command, static_cast<unsigned int>(raw.size()), record);
        return purlConcat(out.rest(), raw);
    };
    kyPurlCommandRequestFile load(kyString("a.txt"), 1, kyString());
    kyPurlCommandSaveFile save(kyString("out/b.bin"), 8, kyString("pw"));
    kyPurlCommandRequestSaveFile ask(kyString("out/b.bin"));
    kyPurlCommandError refusal(0x5000, kyString("Not allowed to save 'out/b.bin'"), kyString("TolvaneSDK"), 3);
    const std::string longURL(600, 'u');
    kyPurlCommandRequestFile longLoad(kyString(longURL.c_str()), 0, kyString());
    const kyTestSupport::Bytes content = purlText("hello");
    kyTestSupport::writeFuzzSeeds(
        folder, {
                    {"request_file", frame(KY_PURL_COMMAND_REQUEST_FILE, &load, {})},
                    {"save_file", purlConcat(frame(KY_PURL_COMMAND_SAVE_FILE, &save, content),
                                             frame(KY_PURL_COMMAND_OK, nullptr, {}))},
                    {"request_save", frame(KY_PURL_COMMAND_REQUEST_SAVE_FILE, &ask, {})},
                    {"error", frame(KY_PURL_COMMAND_ERROR, &refusal, {})},
                    {"file_data", frame(KY_PURL_COMMAND_FILE_DATA, nullptr, content)},
                    {"long_url", frame(KY_PURL_COMMAND_REQUEST_FILE, &longLoad, {})},
                    {"junk_and_wrong_version",
                     purlConcat(purlConcat(kyTestSupport::Bytes{0xCF, 0x00, 0xDE}, purlHeader(1, 2, 202)),
                                frame(KY_PURL_COMMAND_REQUEST_SAVE_FILE, &ask, {}))},
                });
}

} // namespace
