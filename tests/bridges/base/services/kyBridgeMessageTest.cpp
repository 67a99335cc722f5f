/*
 * Sends messages into the bridge and checks what a host gets back through its C callback. Text
 * enters as UTF-16 through Message_message, or as a native format string through
 * kyMessage::message, and hostMessageCallback copies what arrives into one list behind a mutex.
 * Tests then look their message up by a piece of its text. Each test opens a HostMessageScope
 * before it sets a callback, because the scope empties the shared list and its end unregisters
 * whatever callback is still set.
 */
#include "kyBridgeMessage.h"

#include "kyBridgeTestSupport.h"
#include "kyMessage.h"
#include "kyMessageCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct HostMessage
{
    std::string sender;
    int level;
    std::string text;
};

std::mutex g_hostMessagesLock;
std::vector<HostMessage> g_hostMessages;

// Copies both strings into the list, so an entry stays readable after the call returns. Both
// pointers must be non-null, since each one initialises a std::string.
void hostMessageCallback(const char* sender, int level, const char* text)
{
    std::lock_guard<std::mutex> guard(g_hostMessagesLock);
    g_hostMessages.push_back({sender, level, text});
}

// Raises the level by one before passing the message on, so the stored entry shows which of the
// two callbacks received it.
void otherHostMessageCallback(const char* sender, int level, const char* text)
{
    hostMessageCallback(sender, level + 1, text);
}

/// The messages the host callback got with text containing part.
std::vector<HostMessage> hostMessagesWith(const std::string& part)
{
    std::lock_guard<std::mutex> guard(g_hostMessagesLock);
    // Matches are copied out, so a test can read them after the lock is released.
    std::vector<HostMessage> found;
    for (const HostMessage& message : g_hostMessages)
        if (message.text.find(part) != std::string::npos)
            found.push_back(message);
    return found;
}

/// Keeps the threshold (and the console receiver quiet) for the test, and
/// removes the host callback at the end.
class HostMessageScope
{
public:
    HostMessageScope() : m_capture(KY_MESSAGE_DEBUG)
    {
        std::lock_guard<std::mutex> guard(g_hostMessagesLock);
        g_hostMessages.clear();
    }
    // The body runs before m_capture is destroyed, so the callback is gone by the time the capture
    // ends.
    ~HostMessageScope() { Message_SetCallback(nullptr); }

private:
    kyMessageCapture m_capture;
};

TEST(kyBridgeMessage, HostTextArrivesAsUtf8WithItsPercentSigns)
{
    HostMessageScope scope;
    Message_SetCallback(&hostMessageCallback);
    // No arguments follow the text, so its %s and %d must come through as plain characters.
    Message_message(u"h\u00F6st", KY_MESSAGE_WARNING, u"100% gr\u00FC\u00DFe %s %d \U0001F600");
    const std::vector<HostMessage> got = hostMessagesWith("100%");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].sender, "h\xC3\xB6st");
    EXPECT_EQ(got[0].level, KY_MESSAGE_WARNING);
    // The literal is split after \x9F because a hex escape takes in each hex digit that follows,
    // and the next letter, e, is one.
    EXPECT_EQ(got[0].text, "100% gr\xC3\xBC\xC3\x9F" "e %s %d \xF0\x9F\x98\x80");
}

TEST(kyBridgeMessage, ThresholdHoldsBackLowerLevels)
{
    HostMessageScope scope;
    Message_SetCallback(&hostMessageCallback);
    Message_setMessageLevel(KY_MESSAGE_WARNING);
    Message_message(u"host", KY_MESSAGE_NOTICE, u"below the threshold");
    // The message that does arrive shows that the callback works, so the empty result for the
    // other one is due to the threshold.
    Message_message(u"host", KY_MESSAGE_FATAL, u"above the threshold");
    EXPECT_TRUE(hostMessagesWith("below the threshold").empty());
    EXPECT_EQ(hostMessagesWith("above the threshold").size(), 1u);
}

TEST(kyBridgeMessage, OneReceiverWhileACallbackIsSet)
{
    HostMessageScope scope;
    Message_SetCallback(&hostMessageCallback);
    Message_SetCallback(&otherHostMessageCallback);
    Message_message(u"host", KY_MESSAGE_WARNING, u"one receiver");
    // One receiver: the message arrives once, through the newer callback.
    const std::vector<HostMessage> got = hostMessagesWith("one receiver");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].level, KY_MESSAGE_WARNING + 1);
    Message_SetCallback(nullptr);
    Message_message(u"host", KY_MESSAGE_WARNING, u"after removal");
    EXPECT_TRUE(hostMessagesWith("after removal").empty());
    // Removing again is harmless.
    Message_SetCallback(nullptr);
}

// Stores nothing, so the emitting threads neither fill the list nor wait for its mutex.
void quietHostMessageCallback(const char*, int, const char*) {}

TEST(kyBridgeMessage, RemovingTheCallbackWhileThreadsEmitReturns)
{
    HostMessageScope scope;
    // Each emitter stops at its own bound too, so that a slow machine keeps
    // the run short; the removal comes while all eight are emitting.
    for (int round = 0; round < 5; ++round) {
        Message_SetCallback(&quietHostMessageCallback);
        std::atomic<bool> stop{false};
        std::atomic<int> started{0};
        std::vector<std::thread> emitters;
        for (int i = 0; i < 8; ++i) {
            emitters.emplace_back([&] {
                ++started;
                for (int n = 0; n < 2000 && !stop; ++n)
                    kyMessage::message(KY_MESSAGE_WARNING, "emitted %d", n);
            });
        }
        // Each emitter counts itself before its first message, so the removal below comes after
        // all of them have begun.
        while (started < 8)
            std::this_thread::yield();
        // Returning from this call is what the test checks: a deadlock with the emitters would
        // hang it here. The stop flag is set only afterwards, so it cannot end the emitting early.
        Message_SetCallback(nullptr);
        stop = true;
        for (std::thread& emitter : emitters)
            emitter.join();
    }
}

} // namespace
