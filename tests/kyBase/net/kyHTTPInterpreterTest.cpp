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

/// Replaces two field rules the base never matches: each is tried where the
/// header groups try it, on every line no earlier rule took.
class ReplacingHttpInterpreter : public kyHTTPInterpreter
{
public:
    ~ReplacingHttpInterpreter() override { quitAndWait(); }
    kyParseResult parseWWWAuthenticate() override
    {
        ++wwwTries;
        return KY_PARSE_NO_MATCH;
    }
    kyParseResult parseExpires() override
    {
        if (!checkMethod("Expires:"))
            return KY_PARSE_NO_MATCH;
        while (hasData()) {
            const unsigned short c = getNextToken(0);
            if (c == 13 && getNextToken(0) == 10)
                return KY_PARSE_OK;
            expires += static_cast<char>(c);
        }
        return KY_PARSE_ERROR;
    }

    int wwwTries = 0;
    std::string expires;
};

/// The same, its class saying which header rules it replaces: the header
/// lines go straight to the rules that can take them.
class DeclaringHttpInterpreter : public ReplacingHttpInterpreter
{
public:
    unsigned int getReplacedHeaderRules() const override { return replacedHeaderRules(this); }
};

/// A subclass of the declaring class, replacing one more rule without
/// saying so.
class ReplacingBelowDeclaringHttpInterpreter : public DeclaringHttpInterpreter
{
public:
    kyParseResult parseLastModified() override
    {
        ++lastModifiedTries;
        return KY_PARSE_NO_MATCH;
    }

    int lastModifiedTries = 0;
};

template <class Interpreter>
void expectReplacedRulesTried(Interpreter& interpreter)
{
    httpPush(interpreter, "GET /a HTTP/1.1\r\nHost: x\r\nConnection: close\r\nExpires: Thu\r\n"
                          "Content-Length: 0\r\nUser-Agent: t\r\n\r\n");
    EXPECT_EQ(interpreter.parseRule(interpreter.getStartRuleName()), KY_PARSE_OK);
    // Host, Expires, Content-Length, User-Agent and the empty line ending
    // the headers reach the response rules; Connection is a general rule.
    EXPECT_EQ(interpreter.wwwTries, 5);
    EXPECT_EQ(interpreter.expires, " Thu");
}

TEST(kyHTTPInterpreter, ReplacedFieldRulesAreTriedInTheirPlace)
{
    // Not started: the test thread runs the cycle.
    kyRefPointer<ReplacingHttpInterpreter> ordered(new ReplacingHttpInterpreter);
    EXPECT_EQ(ordered->getReplacedHeaderRules(), kyHTTPMessageParser::kAllHeaderRules);
    expectReplacedRulesTried(*ordered);

    kyRefPointer<DeclaringHttpInterpreter> declaring(new DeclaringHttpInterpreter);
    EXPECT_EQ(declaring->getReplacedHeaderRules(),
              kyHTTPMessageParser::kWWWAuthenticateRule | kyHTTPMessageParser::kExpiresRule);
    expectReplacedRulesTried(*declaring);

    // Its class does not say: every rule is tried in order, the one it
    // replaces among them.
    kyRefPointer<ReplacingBelowDeclaringHttpInterpreter> below(new ReplacingBelowDeclaringHttpInterpreter);
    EXPECT_EQ(below->getReplacedHeaderRules(), kyHTTPMessageParser::kAllHeaderRules);
    expectReplacedRulesTried(*below);
    // The last-modified rule comes after the length rule and before the
    // extension rule: Host, User-Agent and the empty line reach it.
    EXPECT_EQ(below->lastModifiedTries, 3);

    kyRefPointer<kyHTTPInterpreter> plain(new kyHTTPInterpreter);
    EXPECT_EQ(plain->getReplacedHeaderRules(), 0u);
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
