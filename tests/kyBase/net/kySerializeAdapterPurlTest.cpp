#include "kySerializeAdapterPurl.h"

#include "kyByteTestSupport.h"
#include "kyFileTestSupport.h"
#include "kyMessageCapture.h"
#include "kyPipePeerProcess.h"
#include "kyPipeURLServer.h"
#include "kyProgress.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

/// No messages, no progress display.
const unsigned long long kPurlQuiet = KY_ADAPTER_FLAG_QUIET | KY_ADAPTER_FLAG_NO_PROGRESS;

/// The manager registered for "purl:", asked directly: the URL factory puts
/// its own text over a manager's when no adapter comes back.
kySerializeURLManagerInterface* purlManager()
{
    return kySerializeAdapter::getURLManager(kyString("purl:"));
}

/// Collects the progress reports of the thread that installs it.
class PurlProgressSink : public kyProgressInterface
{
public:
    PurlProgressSink() : m_previous(kyProgress::setProgressInterface(this)) {}
    ~PurlProgressSink() override { kyProgress::setProgressInterface(m_previous); }

    void onProgress(unsigned char percentage, const char* text) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_reports.emplace_back(percentage, text ? text : "");
    }
    std::vector<std::pair<int, std::string>> reports() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_reports;
    }

private:
    kyProgressInterface* m_previous;
    mutable std::mutex m_mutex;
    std::vector<std::pair<int, std::string>> m_reports;
};

/// A pipe URL server in a process of its own (the peer program), serving a
/// temporary directory under a fresh name.
class kySerializeAdapterPurlRemote : public ::testing::Test
{
protected:
    void SetUp() override { m_name = pipeTestName("purl"); }

    bool serve(const std::string& permissions)
    {
        m_peer.reset(new PipePeerProcess(
            {KY_PIPE_PEER_PROGRAM, "urlserve", m_name, "nic=127.0.0.1", m_root.path(), permissions}));
        return m_peer->started() && m_peer->readWord() == "serving";
    }
    /// "purl:<name>?nic=127.0.0.1[&options],<url>"
    std::string purl(const std::string& url, const std::string& options = std::string()) const
    {
        return "purl:" + m_name + "?nic=127.0.0.1" + (options.empty() ? "" : "&" + options) + "," + url;
    }
    kySerializeAdapter* open(const std::string& url, kySerializeAction action, unsigned long long flags = 0,
                             kyString* error = nullptr, kySerializeAdapterError* type = nullptr)
    {
        return kySerializeAdapter::getURLAdapter(pipeText(url), action, flags, kyString(), error, type);
    }

    kyTempDirectory m_root;
    kyTempDirectory m_local;
    std::string m_name;
    std::unique_ptr<PipePeerProcess> m_peer;
};

std::vector<unsigned char> purlReadAll(kySerializeAdapter& adapter)
{
    std::vector<unsigned char> bytes(adapter.length());
    bytes.resize(adapter.read(bytes.data(), static_cast<unsigned int>(bytes.size())));
    return bytes;
}

TEST_F(kySerializeAdapterPurlRemote, AReadFetchesTheServedFile)
{
    ASSERT_TRUE(serve("-"));
    std::filesystem::create_directories(m_root / "models");
    kyWriteWholeFile(m_root / "models/a.kyd", kyPatternBytes(70001));
    kyRefPointer<kySerializeAdapter> adapter(open(purl("models/a.kyd"), KY_SERIALIZE_INPUT, kPurlQuiet));
    ASSERT_TRUE(adapter.valid());
    EXPECT_NE(nullptr, dynamic_cast<kySerializeAdapterPurl*>(adapter.get()));
    EXPECT_EQ(70001u, adapter->length());
    EXPECT_EQ("a.kyd", kyTestSupport::text(adapter->getName()));
    kyWriteWholeFile(m_local / "a.kyd", purlReadAll(*adapter));
    EXPECT_TRUE(kyCmpEqual(m_root / "models/a.kyd", m_local / "a.kyd"));
}

TEST_F(kySerializeAdapterPurlRemote, AWriteOnlyOpenSavesOnRelease)
{
    ASSERT_TRUE(serve("w"));
    kyRefPointer<kySerializeAdapter> adapter(open(purl("out/b.bin"), KY_SERIALIZE_OUTPUT, KY_ADAPTER_FLAG_QUIET));
    ASSERT_TRUE(adapter.valid());
    EXPECT_EQ(0u, adapter->length());
    adapter->write(reinterpret_cast<const unsigned char*>("0123456789"), 10);
    EXPECT_FALSE(std::filesystem::exists(m_root / "out/b.bin"));
    adapter = nullptr;
    EXPECT_EQ(kyTestSupport::Bytes({'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}),
              kyReadWholeFile(m_root / "out/b.bin"));
}

TEST_F(kySerializeAdapterPurlRemote, AHundredMegabytesGoThereAndBackUnchanged)
{
    ASSERT_TRUE(serve("w"));
    {
        const std::vector<unsigned char> block = kyPatternBytes(1u << 20, 7);
        std::ofstream big(m_root / "big.bin", std::ios::binary);
        for (int i = 0; i < 100; ++i)
            big.write(reinterpret_cast<const char*>(block.data()) + i, static_cast<std::streamsize>(block.size()) - i);
    }
    const unsigned int bigSize = 100u * (1u << 20) - 99u * 100u / 2u;
    // Answers may take long in sanitizer builds under load (a minute at most
    // here); the time-out is not what this test is about.
    kyRefPointer<kySerializeAdapter> in(open(purl("big.bin", "retry=600"), KY_SERIALIZE_INPUT, kPurlQuiet));
    ASSERT_TRUE(in.valid());
    ASSERT_EQ(bigSize, in->length());
    kyRefPointer<kySerializeAdapter> out(
        open(purl("copy.bin", "retry=600"), KY_SERIALIZE_OUTPUT, KY_ADAPTER_FLAG_QUIET));
    ASSERT_TRUE(out.valid());
    std::vector<unsigned char> block(1u << 20);
    while (in->length() != 0) {
        const unsigned int got = in->read(block.data(), static_cast<unsigned int>(block.size()));
        out->write(block.data(), got);
    }
    out->flush();
    EXPECT_FALSE(out->hasError()) << kyTestSupport::text(out->getError());
    EXPECT_TRUE(kyCmpEqual(m_root / "big.bin", m_root / "copy.bin"));
}

TEST_F(kySerializeAdapterPurlRemote, ARefusalCarriesTheServersTextAndThePipeStaysInUse)
{
    ASSERT_TRUE(serve("-"));
    kyWriteWholeFile(m_root / "ok.bin", {'o', 'k'});
    kyString error;
    kySerializeAdapterError type = KY_SERIALIZE_ADAPTER_ERROR_NONE;
    EXPECT_EQ(nullptr, open(purl("file:ok.bin"), KY_SERIALIZE_INPUT, kPurlQuiet, &error, &type));
    EXPECT_EQ(KY_SERIALIZE_ADAPTER_ERROR_NOT_AUTHORIZED, type);
    kyMessageCapture messages;
    EXPECT_EQ(nullptr, purlManager()->getURLAdapter(pipeText(purl("file:ok.bin")), KY_SERIALIZE_INPUT, 0,
                                                    kyString(), &error, &type));
    EXPECT_EQ(KY_SERIALIZE_ADAPTER_ERROR_NOT_AUTHORIZED, type);
    const std::string expected = "Could not open URL 'file:ok.bin' on purl '" + m_name +
                                 "?nic=127.0.0.1' : Error 'Not authorized to load 'file:ok.bin''";
    EXPECT_EQ(expected, kyTestSupport::text(error));
    EXPECT_EQ(1u, messages.linesWith(expected).size());
    // Writing is not admitted here either: code 3 from the request-save.
    EXPECT_EQ(nullptr, open(purl("ok.bin"), KY_SERIALIZE_OUTPUT, KY_ADAPTER_FLAG_QUIET, &error, &type));
    EXPECT_EQ(KY_SERIALIZE_ADAPTER_ERROR_ACTION_NOT_SUPPORTED, type);
    kyRefPointer<kySerializeAdapter> adapter(open(purl("ok.bin"), KY_SERIALIZE_INPUT, kPurlQuiet));
    ASSERT_TRUE(adapter.valid());
    EXPECT_EQ(2u, adapter->length());
}

struct PurlSyntaxCase : kyTestSupport::NamedRow
{
    const char* url;
    kySerializeAdapterError type;
    const char* text;
    /// Also opened through the URL factory (a connect that fails costs
    /// seconds, so once is enough for it).
    bool viaFactory;
};

const PurlSyntaxCase kPurlSyntaxCases[] = {
    {{"NoComma"}, "purl:server", KY_SERIALIZE_ADAPTER_ERROR_SYNTAX,
     "Wrong syntax in (purl:name,url) adapter arguments (purl:server)", true},
    {{"NobodyServes"}, "purl:kyPurlNobody?nic=127.0.0.1&retry=3,a.bin", KY_SERIALIZE_ADAPTER_ERROR_NOT_CONNECTED,
     "Could not connect to pipe 'kyPurlNobody?nic=127.0.0.1&retry=3,a.bin'", false},
};

class kySerializeAdapterPurlSyntax : public ::testing::TestWithParam<PurlSyntaxCase>
{
};

TEST_P(kySerializeAdapterPurlSyntax, FailuresGiveTheirCodeAndText)
{
    const PurlSyntaxCase& row = GetParam();
    kyString error;
    kySerializeAdapterError type = KY_SERIALIZE_ADAPTER_ERROR_NONE;
    kyMessageCapture messages;
    EXPECT_EQ(nullptr, purlManager()->getURLAdapter(kyString(row.url), KY_SERIALIZE_INPUT, 0, kyString(), &error,
                                                    &type));
    EXPECT_EQ(row.type, type);
    EXPECT_EQ(row.text, kyTestSupport::text(error));
    EXPECT_EQ(1u, messages.linesWith(row.text).size());
    if (!row.viaFactory)
        return;
    // Quiet, through the URL factory: the manager's code, no message.
    messages.clear();
    type = KY_SERIALIZE_ADAPTER_ERROR_NONE;
    EXPECT_EQ(nullptr, kySerializeAdapter::getURLAdapter(kyString(row.url), KY_SERIALIZE_INPUT,
                                                         KY_ADAPTER_FLAG_QUIET, kyString(), &error, &type));
    EXPECT_EQ(row.type, type);
    EXPECT_EQ(0u, messages.size());
}

INSTANTIATE_TEST_SUITE_P(kySerializeAdapterPurl, kySerializeAdapterPurlSyntax, ::testing::ValuesIn(kPurlSyntaxCases),
                         kyTestSupport::RowName());

TEST_F(kySerializeAdapterPurlRemote, AServerThatDoesNotAnswerTimesOutWithRetry)
{
    // A waiting pipe that takes the connection and never answers.
    kyRefPointer<kyPipe> silent(new kyPipe());
    std::thread wait([&] { silent->connect(pipeText(m_name), true, KY_PIPE_CONNECTION_BROADCAST, 30,
                                           kyString("nic=127.0.0.1")); });
    kySerializeAdapterError type = KY_SERIALIZE_ADAPTER_ERROR_NONE;
    EXPECT_EQ(nullptr, open(purl("a.bin", "retry=5"), KY_SERIALIZE_INPUT, KY_ADAPTER_FLAG_QUIET, nullptr, &type));
    silent->stopConnecting();
    wait.join();
    EXPECT_EQ(KY_SERIALIZE_ADAPTER_ERROR_TRANSFER, type);
}

TEST_F(kySerializeAdapterPurlRemote, OnePipePerThreadAndName)
{
    // A server of this process, so that its pipes can be counted.
    kyRefPointer<kyPipeURLServer> server(new kyPipeURLServer(pipeText(m_name), kyString("nic=127.0.0.1")));
    server->setAllowAbsoluteURL(true);
    server->run(false);
    kyWriteWholeFile(m_root / "t.bin", {'t'});
    const std::string url = purl("file:" + (m_root / "t.bin"));
    for (int i = 0; i < 2; ++i) {
        kyRefPointer<kySerializeAdapter> adapter(open(url, KY_SERIALIZE_INPUT, kPurlQuiet));
        ASSERT_TRUE(adapter.valid());
        EXPECT_EQ(1u, adapter->length());
    }
    EXPECT_EQ(1u, server->getPipeCount());
    std::thread other([&] {
        kyRefPointer<kySerializeAdapter> adapter(open(url, KY_SERIALIZE_INPUT, kPurlQuiet));
        EXPECT_TRUE(adapter.valid());
    });
    other.join();
    EXPECT_EQ(2u, server->getPipeCount());
}

TEST_F(kySerializeAdapterPurlRemote, TheNoProgressFlagSilencesTheTransfer)
{
    ASSERT_TRUE(serve("-"));
    kyWriteWholeFile(m_root / "p.bin", kyPatternBytes(3000));
    PurlProgressSink sink;
    {
        kyRefPointer<kySerializeAdapter> adapter(open(purl("p.bin"), KY_SERIALIZE_INPUT, KY_ADAPTER_FLAG_QUIET));
        ASSERT_TRUE(adapter.valid());
    }
    const auto reports = sink.reports();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(100, reports.back().first);
    EXPECT_EQ("Loading " + purl("p.bin"), reports.back().second);
    {
        kyRefPointer<kySerializeAdapter> adapter(
            open(purl("p.bin"), KY_SERIALIZE_INPUT, KY_ADAPTER_FLAG_QUIET | KY_ADAPTER_FLAG_NO_PROGRESS));
        ASSERT_TRUE(adapter.valid());
    }
    EXPECT_EQ(reports.size(), sink.reports().size());
}

TEST_F(kySerializeAdapterPurlRemote, AFailedWriteBackKeepsItsContentForTheNextFlush)
{
    ASSERT_TRUE(serve("w"));
    // The target is a directory for now: the server cannot open it.
    std::filesystem::create_directories(m_root / "target.bin");
    kyRefPointer<kySerializeAdapter> adapter(open(purl("target.bin"), KY_SERIALIZE_OUTPUT, KY_ADAPTER_FLAG_QUIET));
    ASSERT_TRUE(adapter.valid());
    adapter->write(reinterpret_cast<const unsigned char*>("keep"), 4);
    {
        kyMessageCapture messages;
        adapter->flush();
        EXPECT_EQ(1u, messages.linesWith("Failed to open 'target.bin' for write on purl:" + m_name + " Error:").size());
    }
    EXPECT_TRUE(adapter->hasError());
    EXPECT_EQ(4u, adapter->length());

    std::filesystem::remove(m_root / "target.bin");
    adapter->flush();
    EXPECT_FALSE(adapter->hasError()) << kyTestSupport::text(adapter->getError());
    EXPECT_EQ(0u, adapter->length());
    EXPECT_EQ(kyTestSupport::Bytes({'k', 'e', 'e', 'p'}), kyReadWholeFile(m_root / "target.bin"));
}

} // namespace
