#include "kyPipeURLServer.h"

#include "kyByteTestSupport.h"
#include "kyFileTestSupport.h"
#include "kyMessageCapture.h"
#include "kyPipePeerProcess.h"
#include "kyPurlCommand.h"
#include "kySerializeAdapterQueue.h"
#include "kySocket.h"
#include "kySocketAddress.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

/// One answer of the server as the client reads it.
struct UrlServerAnswer
{
    int command = -1;
    std::string data;
    unsigned int code = 0;
    unsigned int level = 0;
    std::string text;
    std::string sender;
};

UrlServerAnswer urlServerAnswer(kyPipe& pipe)
{
    UrlServerAnswer answer;
    kyPurlCommand command = KY_PURL_COMMAND_OK;
    unsigned int length = 0;
    kyString error;
    if (!kyReceivePurlCommand(&pipe, &command, &length, 50, &error)) {
        answer.text = kyTestSupport::text(error);
        return answer;
    }
    answer.command = static_cast<int>(command);
    if (command == KY_PURL_COMMAND_FILE_DATA) {
        kySerializeAdapterQueue content(KY_QUEUE_FIFO, length + 1);
        if (kyReceivePurlPayload(&pipe, &content, length, 50, &error, nullptr))
            answer.data = kyTestSupport::readText(content);
    } else if (command == KY_PURL_COMMAND_ERROR) {
        kyPurlCommandError record;
        kyReceivePurlPayload(&pipe, &record, 50, &error, length);
        answer.code = record.m_error;
        answer.level = record.m_level;
        answer.text = kyTestSupport::text(record.m_text);
        answer.sender = kyTestSupport::text(record.m_sender);
    }
    return answer;
}

kyTestSupport::Bytes urlServerFrame(kyPurlCommand command, kySerializeData* record, const std::string& data = "")
{
    kySerializeAdapterQueue frame(KY_QUEUE_FIFO, 64);
    kySendPurlCommand(&frame, command, static_cast<unsigned int>(data.size()), record);
    frame.write(reinterpret_cast<const unsigned char*>(data.data()), static_cast<unsigned int>(data.size()));
    return kyTestSupport::drain(frame);
}

kyTestSupport::Bytes urlServerRequest(const std::string& url, unsigned long long flags = 1)
{
    kyPurlCommandRequestFile request(pipeText(url), flags, kyString());
    return urlServerFrame(KY_PURL_COMMAND_REQUEST_FILE, &request);
}

void urlServerSend(kyPipe& pipe, const kyTestSupport::Bytes& bytes)
{
    pipe.writePipe(bytes.data(), static_cast<unsigned int>(bytes.size()));
}

/// A pipe URL server under a fresh name, serving a temporary directory that
/// is the working directory while the test runs:
///   data.bin ("top"), data/a.bin ("alpha"), and ../outside.bin beside it.
class kyPipeURLServerService : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_previous = std::filesystem::current_path();
        std::filesystem::create_directories(m_scratch / "root");
        m_root = m_scratch / "root";
        std::filesystem::create_directories(m_root + "/data");
        kyWriteWholeFile(m_root + "/data.bin", {'t', 'o', 'p'});
        kyWriteWholeFile(m_root + "/data/a.bin", {'a', 'l', 'p', 'h', 'a'});
        kyWriteWholeFile(m_scratch / "outside.bin", {'o', 'u', 't'});
        std::filesystem::create_directory_symlink(m_scratch.path(), m_root + "/link");
        std::filesystem::current_path(m_root);
        m_name = pipeTestName("urlServer");
        server = new kyPipeURLServer(pipeText(m_name), kyString("nic=127.0.0.1"));
        server->run(false);
    }
    void TearDown() override
    {
        client = nullptr;
        server = nullptr;
        std::filesystem::current_path(m_previous);
    }

    /// A client of this process connected to the server (null when not).
    kyRefPointer<kyPipe> connect(unsigned int retry = 30)
    {
        kyRefPointer<kyPipe> pipe(new kyPipe());
        if (!pipe->connect(pipeText(m_name), false, KY_PIPE_CONNECTION_BROADCAST, retry, kyString("nic=127.0.0.1")))
            return kyRefPointer<kyPipe>();
        return pipe;
    }
    UrlServerAnswer request(const std::string& url)
    {
        if (!client.valid())
            client = connect();
        if (!client.valid())
            return UrlServerAnswer();
        urlServerSend(*client, urlServerRequest(url));
        return urlServerAnswer(*client);
    }

    kyTempDirectory m_scratch;
    std::string m_root;
    std::string m_name;
    std::filesystem::path m_previous;
    kyMessageCapture m_messages;
    kyRefPointer<kyPipeURLServer> server;
    kyRefPointer<kyPipe> client;
};

TEST_F(kyPipeURLServerService, ByDefaultServesRelativeURLsOnly)
{
    const UrlServerAnswer refused = request("file:data.bin");
    EXPECT_EQ(KY_PURL_COMMAND_ERROR, refused.command);
    EXPECT_EQ(2u, refused.code);
    EXPECT_EQ(0x5000u, refused.level);
    EXPECT_EQ("Not authorized to load 'file:data.bin'", refused.text);
    EXPECT_EQ("TolvaneSDK", refused.sender);
    // Reported here too, once the answer has gone out.
    EXPECT_TRUE(kyTestSupport::eventually(
        [&] { return m_messages.linesWith("Not authorized to load 'file:data.bin'").size() == 1; }));

    const UrlServerAnswer served = request("data/a.bin");
    EXPECT_EQ(KY_PURL_COMMAND_FILE_DATA, served.command);
    EXPECT_EQ("alpha", served.data);
    const UrlServerAnswer missing = request("data/none.bin");
    EXPECT_EQ(KY_PURL_COMMAND_ERROR, missing.command);
    EXPECT_NE(0u, missing.code);
}

TEST_F(kyPipeURLServerService, AllowedSchemesAreServedAndRawMemoryNever)
{
    server->setAllowAbsoluteURL(true);
    server->setAllowedURLBases(kyString("null:file:"));
    EXPECT_EQ("top", request("file:" + m_root + "/data.bin").data);
    const UrlServerAnswer other = request("dummy:4");
    EXPECT_EQ(2u, other.code);
    EXPECT_EQ("Not authorized to load 'dummy:4'", other.text);
    // A listed scheme is matched whole: the tail of "file:" is no scheme of its own.
    EXPECT_EQ(2u, request("le:data.bin").code);

    // Even when listed, the raw-address schemes do not open for a client.
    server->setAllowedURLBases(kyString("mem:"));
    const UrlServerAnswer memory = request("mem:4096,4");
    EXPECT_EQ(KY_PURL_COMMAND_ERROR, memory.command);
    EXPECT_EQ(2u, memory.code);
    EXPECT_EQ("Raw address URL refused 'mem:4096,4'", memory.text);
    EXPECT_EQ(2u, request("file:" + m_root + "/data.bin").code);
}

struct UrlServerRuleCase : kyTestSupport::NamedRow
{
    const char* url;
    bool backstep;
    bool registry;
    bool absolute;
    /// The content when served, else empty (refused with code 2).
    const char* content;
};

const UrlServerRuleCase kUrlServerRuleCases[] = {
    {{"BackstepRefused"}, "data/../data/a.bin", false, false, false, ""},
    {{"BackstepAllowedInside"}, "data/../data/a.bin", true, false, false, "alpha"},
    {{"BackstepAllowedOutside"}, "../outside.bin", true, false, false, ""},
    {{"BackstepInTheName"}, "..", false, false, false, ""},
    {{"BackstepInTheOptions"}, "data/a.bin?x=..", false, false, false, ""},
    {{"KeyReferenceRefused"}, "$(HOME)/a.bin", false, false, false, ""},
    {{"KeyReferenceInTheName"}, "data/$(HOME)", false, false, false, ""},
    {{"LeadingSlashIsAbsolute"}, "/etc/hostname", false, false, false, ""},
    {{"SymbolicLinkOutOfTheRoot"}, "link/outside.bin", false, false, false, ""},
    {{"SymbolicLinkEvenWithEveryPermission"}, "link/outside.bin", true, true, true, ""},
    {{"PlainRelative"}, "data.bin", false, false, false, "top"},
    {{"BackslashesAreSlashes"}, "data\\a.bin", false, false, false, "alpha"},
};

class kyPipeURLServerRules : public kyPipeURLServerService,
                             public ::testing::WithParamInterface<UrlServerRuleCase>
{
};

TEST_P(kyPipeURLServerRules, DecideWhatIsServed)
{
    const UrlServerRuleCase& row = GetParam();
    server->setAllowBackstepURL(row.backstep);
    server->setAllowRegistryURL(row.registry);
    server->setAllowAbsoluteURL(row.absolute);
    const UrlServerAnswer answer = request(row.url);
    if (*row.content) {
        EXPECT_EQ(KY_PURL_COMMAND_FILE_DATA, answer.command) << answer.text;
        EXPECT_EQ(row.content, answer.data);
    } else {
        EXPECT_EQ(KY_PURL_COMMAND_ERROR, answer.command);
        EXPECT_EQ(2u, answer.code);
        EXPECT_EQ(std::string("Not authorized to load '") + row.url + "'", answer.text);
    }
}

INSTANTIATE_TEST_SUITE_P(kyPipeURLServer, kyPipeURLServerRules, ::testing::ValuesIn(kUrlServerRuleCases),
                         kyTestSupport::RowName());

TEST_F(kyPipeURLServerService, ARefusedSaveDropsItsContentAndTheNextRequestWorks)
{
    client = connect();
    ASSERT_TRUE(client.valid());
    // The refused content is itself a whole request frame: it must not be
    // taken for the next request.
    const kyTestSupport::Bytes inner = urlServerRequest("data/a.bin");
    kyPurlCommandSaveFile save(kyString("data/new.bin"), 0, kyString());
    urlServerSend(*client, urlServerFrame(KY_PURL_COMMAND_SAVE_FILE, &save, std::string(inner.begin(), inner.end())));
    const UrlServerAnswer refused = urlServerAnswer(*client);
    EXPECT_EQ(3u, refused.code);
    EXPECT_EQ("Not allowed to save 'data/new.bin'", refused.text);
    EXPECT_EQ("top", request("data.bin").data);
    EXPECT_FALSE(std::filesystem::exists(m_root + "/data/new.bin"));

    kyPurlCommandSaveFile outside(kyString("../escape.bin"), 0, kyString());
    server->setAllowWrite(true);
    urlServerSend(*client, urlServerFrame(KY_PURL_COMMAND_SAVE_FILE, &outside, "nothing"));
    EXPECT_EQ(2u, urlServerAnswer(*client).code);
    EXPECT_EQ("top", request("data.bin").data);
    EXPECT_FALSE(std::filesystem::exists(m_scratch / "escape.bin"));
}

TEST_F(kyPipeURLServerService, SavesCreateTheirDirectoriesAndRequestSavesWriteNothing)
{
    server->setAllowWrite(true);
    client = connect();
    ASSERT_TRUE(client.valid());
    kyPurlCommandRequestSaveFile ask(kyString("data/later.bin"));
    urlServerSend(*client, urlServerFrame(KY_PURL_COMMAND_REQUEST_SAVE_FILE, &ask));
    EXPECT_EQ(KY_PURL_COMMAND_OK, urlServerAnswer(*client).command);
    EXPECT_FALSE(std::filesystem::exists(m_root + "/data/later.bin"));

    kyPurlCommandSaveFile save(kyString("new\\deeper/out.bin"), 0, kyString());
    urlServerSend(*client, urlServerFrame(KY_PURL_COMMAND_SAVE_FILE, &save, "0123456789"));
    EXPECT_EQ(KY_PURL_COMMAND_OK, urlServerAnswer(*client).command);
    EXPECT_EQ(kyTestSupport::Bytes({'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}),
              kyReadWholeFile(m_root + "/new/deeper/out.bin"));

    // Through a link that leads out: refused before any directory is made.
    kyPurlCommandSaveFile escape(kyString("link/made/x.bin"), 0, kyString());
    urlServerSend(*client, urlServerFrame(KY_PURL_COMMAND_SAVE_FILE, &escape, "x"));
    EXPECT_EQ(2u, urlServerAnswer(*client).code);
    EXPECT_FALSE(std::filesystem::exists(m_scratch / "made"));
}

TEST_F(kyPipeURLServerService, AnUnknownCommandIsAnswered)
{
    client = connect();
    ASSERT_TRUE(client.valid());
    urlServerSend(*client, urlServerFrame(static_cast<kyPurlCommand>(9), nullptr));
    const UrlServerAnswer answer = urlServerAnswer(*client);
    EXPECT_EQ(KY_PURL_COMMAND_ERROR, answer.command);
    EXPECT_EQ(8u, answer.code);
    EXPECT_EQ("PipeURLServer: Unknown command (9)", answer.text);
}

TEST_F(kyPipeURLServerService, URLsAsLongAsATextCanHoldAreAnsweredAndServingGoesOn)
{
    // A URL that fills a whole text and one whose options do: the answer
    // quotes them cut, and the server (and the process) carries on.
    const std::string longName(65534, 'a');
    const std::string longOptions = "data/a.bin?x=" + std::string(65534 - 13, 'b');
    for (const std::string& url : {longName, longOptions}) {
        client = nullptr;
        const UrlServerAnswer answer = request(url);
        EXPECT_TRUE(answer.command == KY_PURL_COMMAND_ERROR || answer.command == KY_PURL_COMMAND_FILE_DATA)
            << answer.command << " " << answer.text;
        EXPECT_LT(answer.text.size(), 2000u);
        client = nullptr;
        EXPECT_EQ("alpha", request("data/a.bin").data);
    }
    // A refused one is quoted by its first 1,024 bytes.
    client = nullptr;
    const std::string backstep = "../" + longName.substr(3);
    EXPECT_EQ("Not authorized to load '" + backstep.substr(0, 1024) + "...'", request(backstep).text);
}

TEST_F(kyPipeURLServerService, RequestsCutAnywhereAreServedInArrivalOrder)
{
    client = connect();
    ASSERT_TRUE(client.valid());
    const kyTestSupport::Bytes first = urlServerRequest("data.bin");
    const kyTestSupport::Bytes second = urlServerRequest("data/a.bin");
    // The first request and the start of the second arrive together; the
    // rest of the second only after the first was answered.
    kyTestSupport::Bytes together = first;
    together.insert(together.end(), second.begin(), second.begin() + 25);
    urlServerSend(*client, together);
    EXPECT_EQ("top", urlServerAnswer(*client).data);
    urlServerSend(*client, kyTestSupport::Bytes(second.begin() + 25, second.end()));
    EXPECT_EQ("alpha", urlServerAnswer(*client).data);

    // Two whole requests in one write: two answers.
    kyTestSupport::Bytes both = second;
    both.insert(both.end(), first.begin(), first.end());
    urlServerSend(*client, both);
    EXPECT_EQ("alpha", urlServerAnswer(*client).data);
    EXPECT_EQ("top", urlServerAnswer(*client).data);
}

TEST_F(kyPipeURLServerService, AdmitsOnlyListedPipeIdsComparedWhole)
{
    kyRefPointer<kyPipe> listed(new kyPipe());
    kyRefPointer<kyPipe> extended(new kyPipe());
    const std::string id = kyTestSupport::text(listed->getPipeID());
    // A listed id that merely starts with the client's id does not admit it.
    const std::string extendedID = kyTestSupport::text(extended->getPipeID());
    server->setAllowedGUID(pipeText("{00000000-0000-0000-0000-000000000000}; " + id + ", " + extendedID + "x"));
    EXPECT_FALSE(extended->connect(pipeText(m_name), false, KY_PIPE_CONNECTION_BROADCAST, 5, kyString("nic=127.0.0.1")));
    EXPECT_TRUE(listed->connect(pipeText(m_name), false, KY_PIPE_CONNECTION_BROADCAST, 30, kyString("nic=127.0.0.1")));
    urlServerSend(*listed, urlServerRequest("data.bin"));
    EXPECT_EQ("top", urlServerAnswer(*listed).data);
}

TEST_F(kyPipeURLServerService, IsServerToAPythonClientOverADirectPipe)
{
    // The service runs on a direct pipe's notifications; Python speaks the
    // frame tables on the other end.
    kySocket probe;
    probe.create(KY_SOCKET_FAMILY_INET, KY_SOCKET_TYPE_STREAM);
    probe.bind(kySocketAddress(kyHostAddress(127, 0, 0, 1), 0));
    const unsigned short port = probe.getBindAddress().getPort();
    probe.close(false);
    kyRefPointer<kyPipe> pipe(new kyPipe());
    std::atomic<bool> accepted{false};
    std::thread listen([&] { accepted = pipe->createPipe(port, 100); });
    PipePeerProcess peer({"python3", KY_PURL_PYTHON_PEER, "client", std::to_string(port), "data/a.bin"}, true);
    listen.join();
    ASSERT_TRUE(accepted);
    server->subscribe(pipe.get());
    pipe->run(false);
    std::string rest;
    EXPECT_EQ("data", peer.readWord(&rest));
    EXPECT_EQ("5 alpha", rest);
    EXPECT_EQ("error", peer.readWord(&rest));
    EXPECT_EQ("3 Not allowed to save 'data/a.bin'", rest);
    EXPECT_EQ("error", peer.readWord(&rest));
    EXPECT_EQ("8 PipeURLServer: Unknown command (9)", rest);
    EXPECT_EQ(0, peer.wait());
    server->unsubscribe(pipe.get());
    pipe->updateSubscriptions();
}

} // namespace
