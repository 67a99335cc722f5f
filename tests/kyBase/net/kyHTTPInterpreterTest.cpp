#include "kyHTTPInterpreter.h"

#include "kyServerTestSupport.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace {

/// Records the request path of each message (its own parseRequestURI),
/// the bodies and the outcome of every cycle.
class RecordingHttpInterpreter : public kyHTTPInterpreter
{
public:
    ~RecordingHttpInterpreter() override { quitAndWait(); }
    kyParseResult parseRequestURI() override
    {
        const unsigned int start = getTokenPos();
        const kyParseResult result = kyHTTPInterpreter::parseRequestURI();
        if (result == KY_PARSE_OK)
            getTokenText(start, getTokenPos() - start, m_path);
        return result;
    }
    std::vector<std::string> paths()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return okPaths;
    }
    std::string bodies()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return body;
    }

    std::mutex mutex;
    std::vector<std::string> okPaths;
    std::string body;
    kyTestSupport::Signal ok;
    kyTestSupport::Signal failed;

protected:
    void onOK() override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            okPaths.push_back(kyTestSupport::text(getPath()));
        }
        m_path.clear();
        ok.raise();
    }
    void onNoMatch() override { failed.raise(); }
    void onError() override { failed.raise(); }
    void onMessageBody(const unsigned char* data, unsigned int length) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        body.append(reinterpret_cast<const char*>(data), length);
    }
};

void httpPush(kyInterpreter& interpreter, const std::string& text)
{
    interpreter.push(reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())),
                     static_cast<unsigned int>(text.size()));
}

TEST(kyHTTPInterpreter, PublicMethodsStartWithGet)
{
    kyRefPointer<kyHTTPInterpreter> interpreter(new kyHTTPInterpreter);
    EXPECT_TRUE(interpreter->hasPublicMethod("GET"));
    EXPECT_FALSE(interpreter->hasPublicMethod("get"));
    EXPECT_FALSE(interpreter->hasPublicMethod("PUT"));
    interpreter->addPublicMethod("PUT");
    interpreter->addPublicMethod("PUT");
    EXPECT_TRUE(interpreter->hasPublicMethod("PUT"));
    EXPECT_EQ(kyTestSupport::text(interpreter->getErrorMessage(404)), "Not Found");
    EXPECT_EQ(interpreter->getLastContentLength(), 0u);
    EXPECT_EQ(interpreter->getMajorVersion(), 0u);
}

TEST(kyHTTPInterpreter, CheckMethodTakesOnlyAWholeName)
{
    // Not started: the test thread reads the queued bytes itself.
    kyRefPointer<kyHTTPInterpreter> interpreter(new kyHTTPInterpreter);
    httpPush(*interpreter, "GETX GET /");
    EXPECT_FALSE(interpreter->checkMethod("GET"));
    EXPECT_EQ(interpreter->getTokenPos(), 0u);
    for (int i = 0; i < 5; ++i)
        interpreter->getNextToken(1);
    EXPECT_TRUE(interpreter->checkMethod("GET"));
    EXPECT_EQ(interpreter->getTokenPos(), 8u);
    EXPECT_FALSE(interpreter->hasPublicMethod("PUT"));
}

TEST(kyHTTPInterpreter, PublicHeaderAddsItsMethods)
{
    kyRefPointer<RecordingHttpInterpreter> interpreter(new RecordingHttpInterpreter);
    ASSERT_TRUE(interpreter->run(false));
    httpPush(*interpreter, "PUT /x HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(interpreter->ok.waitFor(1));
    EXPECT_FALSE(interpreter->hasPublicMethod("PUT")); // a method outside "Public:" adds nothing
    httpPush(*interpreter, "HTTP/1.0 200 OK\r\nPublic: OPTIONS, PUT\r\n\r\n");
    ASSERT_TRUE(interpreter->ok.waitFor(2));
    EXPECT_TRUE(interpreter->hasPublicMethod("PUT"));
    EXPECT_TRUE(interpreter->hasPublicMethod("OPTIONS"));
    EXPECT_EQ(interpreter->getLastErrorCode(), 200u);
    interpreter->quit();
}

TEST(kyHTTPInterpreter, BodyIsReadAsBodyNotAsTheNextRequest)
{
    kyRefPointer<RecordingHttpInterpreter> interpreter(new RecordingHttpInterpreter);
    ASSERT_TRUE(interpreter->run(false));
    // The body looks like a request line: it must not be taken for one.
    httpPush(*interpreter, "POST /form HTTP/1.1\r\nContent-Length: 17\r\n\r\nGET /b HTTP/1.0\r\n");
    httpPush(*interpreter, "GET /next HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(interpreter->ok.waitFor(2));
    EXPECT_EQ(interpreter->paths(), (std::vector<std::string>{"/form", "/next"}));
    EXPECT_EQ(interpreter->bodies(), "GET /b HTTP/1.0\r\n");
    EXPECT_EQ(interpreter->failed.count(), 0);
    EXPECT_EQ(interpreter->getMajorVersion(), 1u);
    EXPECT_EQ(interpreter->getMinorVersion(), 1u);
    interpreter->quit();
}

TEST(kyHTTPInterpreter, MalformedMessageSkipsToTheNextLine)
{
    kyRefPointer<RecordingHttpInterpreter> interpreter(new RecordingHttpInterpreter);
    ASSERT_TRUE(interpreter->run(false));
    httpPush(*interpreter, "(garbage)\r\nGET /after HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(interpreter->ok.waitFor(1));
    EXPECT_EQ(interpreter->failed.count(), 1);
    EXPECT_EQ(interpreter->paths(), std::vector<std::string>{"/after"});
    interpreter->quit();
}

TEST(kyHTTPInterpreter, PartsLongerThanATextLeaveTheInterpreterServing)
{
    const std::string huge(70000, 'a');
    for (const std::string& request :
         {"GET /" + huge + " HTTP/1.0\r\n\r\n", "GET /x HTTP/1.0\r\nX-Long: " + huge + "\r\n\r\n",
          "GET /x HTTP/1.0\r\n" + huge + ": v\r\n\r\n"}) {
        kyRefPointer<RecordingHttpInterpreter> interpreter(new RecordingHttpInterpreter);
        ASSERT_TRUE(interpreter->run(false));
        httpPush(*interpreter, request);
        httpPush(*interpreter, "\r\nGET /after HTTP/1.0\r\n\r\n");
        ASSERT_TRUE(kyTestSupport::eventually([&] {
            const std::vector<std::string> paths = interpreter->paths();
            return !paths.empty() && paths.back() == "/after";
        }));
        interpreter->quit();
    }
}

} // namespace
