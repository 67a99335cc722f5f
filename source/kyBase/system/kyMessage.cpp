// The message hub: threshold, receivers, the message lock, the translator
// hooks and the built-in console receiver.
//
// Every delivery holds the message lock (a kyReadWriteMutex) for reading, so
// messages from many threads are filtered, formatted and delivered at once,
// and a receiver may emit messages itself (the read lock is granted again).
// Changing receivers, threshold or translator takes the lock for writing and
// so waits until no thread is delivering.
#include "kyMessage.h"

#include "implementation/kyMemoryTracking.h"
#include "implementation/kyMessageDelivery.h"
#include "kyBodyGuard.h"
#include "kyError.h"
#include "kyList.h"
#include "kyMemory.h"
#include "kyMutex.h"
#include "kyReadWriteMutex.h"
#include "platform/kyPlatformDebugOutput.h"
#include "platform/kyPlatformPrompt.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The hub is built before, and destroyed after, the library's other statics
// (only the memory statics come earlier), so that their constructors and
// destructors can report.
#define KY_MESSAGE_STATIC __attribute__((init_priority(102)))

constexpr kyMessageLevel LEVEL_MASK = 0xf07f;
constexpr unsigned int HEAD_SIZE = 1024;

bool passesThreshold(kyMessageLevel level, kyMessageLevel threshold)
{
    if (level < (threshold & LEVEL_MASK))
        return false;
    if ((level & KY_MESSAGE_INTERNAL) && !(threshold & KY_MESSAGE_INTERNAL))
        return false;
    return true;
}

struct MessageState
{
    kyReadWriteMutex lock;
    /// Non-owning, in order of registration; guarded by the lock.
    kyList<kyMessageReceiverInterface> receivers;
    std::atomic<kyMessageLevel> threshold{KY_MESSAGE_NOTICE};
    /// Set until the first addMessageReceiver or the lazy insertion of the
    /// console receiver; never set again. While it is set the list is empty.
    std::atomic<bool> defaultPending{true};
    std::atomic<kyMessageTranslatorInterface*> translator{nullptr};
    std::atomic<kyAssertPromptFunction> prompt{nullptr};
    kyMutex insertionLock;
    kyMutex consoleLock;
    const kyString defaultSender{"TolvaneSDK"};
    /// Declared last, so that it is cleared first at unload.
    kyMemoryCheck alive;
};

MessageState s_state KY_MESSAGE_STATIC;

/// The built-in receiver: each message as one console line, sender and
/// level tag first, and assert-level messages as a prompt.
class DefaultMessageReceiver : public kyMessageReceiverInterface, public kyMemoryCheck
{
public:
    void onMessage(const kyString& sender, kyMessageLevel level, const char* text) override;

private:
    static void assertPrompt(const char* text);
};

DefaultMessageReceiver s_defaultReceiver KY_MESSAGE_STATIC;

const char* tagFor(kyMessageLevel level)
{
    const bool internal = (level & KY_MESSAGE_INTERNAL) != 0;
    switch (level & LEVEL_MASK) {
    case 0x1000: return internal ? " Internal Memory::" : " Memory::";
    case 0x1001: return internal ? " Internal Perf::" : " Perf::";
    case 0x2000: return internal ? " Internal Debug::" : " Debug::";
    case 0x3000: return internal ? " Internal Notice::" : " Notice::";
    case 0x4000: return internal ? " Internal Warning::" : " Warning::";
    case 0x5000: return internal ? " Internal Fatal::" : " Fatal::";
    case 0x6000: return internal ? " Internal Assert::" : " Assert::";
    case 0x7000: return internal ? " Internal Always::" : " Always::";
    default: return internal ? " Internal::" : "::";
    }
}

/// A text of the "TolvaneSDK" domain, translated when a translator is installed.
kyString systemText(const char* text)
{
    return kyMessage::translate(s_state.defaultSender, kyString(text));
}

void DefaultMessageReceiver::onMessage(const kyString& sender, kyMessageLevel level, const char* text)
{
    if (!isValidMemory())
        return;
    // The head: the sender (at most 1,023 characters), then the tag, cut so
    // that the head stays within 1,023 characters.
    char head[HEAD_SIZE];
    std::size_t used = std::min<std::size_t>(sender.length(), HEAD_SIZE - 1);
    std::memcpy(head, sender.getString(), used);
    const char* tag = tagFor(level);
    kyString translatedTag;
    if (std::strcmp(tag, "::") != 0 && kyMessage::getMessageTranslator()) {
        translatedTag = systemText(tag);
        tag = translatedTag.getString();
    }
    const std::size_t tagLength = std::min(std::strlen(tag), HEAD_SIZE - 1 - used);
    std::memcpy(head + used, tag, tagLength);
    used += tagLength;
    head[used] = 0;

    if (kyPlatformGetDebugOutput()) {
        std::string line(head, used);
        line += text ? text : "";
        line += '\n';
        kyPlatformDebugOutput(line.c_str());
    }
    {
        // The leading carriage return overwrites a progress display line.
        kyBodyGuard guard(s_state.consoleLock);
        std::fputc('\r', stdout);
        std::fputs(head, stdout);
        if (text) {
            std::fputs(text, stdout);
            std::fputc('\n', stdout);
        }
        std::fflush(stdout);
    }
    if ((level & 0xf000) == KY_MESSAGE_ASSERT)
        assertPrompt(text);
}

void DefaultMessageReceiver::assertPrompt(const char* text)
{
    const kyString caption = systemText("TolvaneSDK Assert");
    const kyString ignoreLine = systemText("---- Press 'Ignore' to continue execution  ----");
    const kyString retryLine = systemText("---- Press 'Retry' to debug  ----");
    const kyString message(text ? text : "");
    kyString body;
    body.format("\n%s\n\n%s\n\n%s", message, ignoreLine, retryLine);
    const kyAssertPromptFunction prompt = s_state.prompt.load(std::memory_order_acquire);
    const int answer = prompt ? prompt(caption, body) : kyPlatformAssertPrompt(caption.getString(), body.getString());
    switch (answer) {
    case KY_ASSERT_ABORT:
        // The process ends here with 99. Static destructors do not run: they
        // unregister receivers under the message lock, which this thread
        // still holds for reading, and would wait for ever.
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(99);
    case KY_ASSERT_RETRY: throw kyFatalError("breakpoint", 9999, 0);
    default: break;
    }
}

/// The checks that need no lock: the hub is alive, and the message passes
/// the threshold or the console receiver still has to be inserted.
bool mayPass(kyMessageLevel level)
{
    if (!s_defaultReceiver.isValidMemory())
        return false;
    if (s_state.defaultPending.load(std::memory_order_acquire))
        return true;
    return passesThreshold(level, s_state.threshold.load(std::memory_order_relaxed));
}

/// Under the read lock: inserts the console receiver when no receiver was
/// ever added, then filters.
bool admit(kyMessageLevel level)
{
    if (s_state.defaultPending.load(std::memory_order_acquire)) {
        kyBodyGuard guard(s_state.insertionLock);
        if (s_state.defaultPending.load(std::memory_order_relaxed)) {
            kyMemoryImplementation::InternalStateScope internal;
            s_state.receivers.append(&s_defaultReceiver);
            s_state.defaultPending.store(false, std::memory_order_release);
        }
    }
    return passesThreshold(level, s_state.threshold.load(std::memory_order_relaxed));
}

/// Under the read lock: replaces the format by its translation when a
/// translator is installed and the level asks for it; false when the
/// translation is empty (the message is dropped).
bool translateFormat(const kyString& sender, kyMessageLevel level, kyString& format)
{
    kyMessageTranslatorInterface* translator = s_state.translator.load(std::memory_order_acquire);
    if (!translator || (level & KY_MESSAGE_NO_TRANSLATION) || level < KY_MESSAGE_NOTICE)
        return true;
    format = translator->translate(sender, level, format);
    return !format.isEmpty();
}

/// Under the read lock: every receiver from the head up to the first null entry.
void dispatch(const kyString& sender, kyMessageLevel level, const kyString& text)
{
    for (auto* node = s_state.receivers.getFirstNode(); node && node->m_item; node = node->m_next)
        node->m_item->onMessage(sender, level, text.getString());
}

} // namespace

// ---------------------------------------------------------------------------
// Delivery

void kyMessage::message(const kyString& sender, kyMessageLevel level, const char* format, KY_ARGUMENTS_16_DEF)
{
    if (!mayPass(level))
        return;
    kyBodyReadGuard guard(s_state.lock);
    if (!admit(level))
        return;
    kyString text(format);
    if (!translateFormat(sender, level, text))
        return;
    if (level & KY_MESSAGE_NO_FORMAT) {
        dispatch(sender, level, text);
        return;
    }
    kyString formatted;
    formatted.format(text, KY_ARGUMENTS_16_PASS);
    dispatch(sender, level, formatted);
}

void kyMessage::message(const kyString& sender, kyMessageLevel level, const char16_t* format, KY_ARGUMENTS_16_DEF)
{
    if (!mayPass(level))
        return;
    const kyString text(format);
    message(sender, level, text.getString(), KY_ARGUMENTS_16_PASS);
}

void kyMessage::message(kyMessageLevel level, const char* format, KY_ARGUMENTS_16_DEF)
{
    if (!mayPass(level))
        return;
    message(s_state.defaultSender, level, format, KY_ARGUMENTS_16_PASS);
}

void kyMessage::message(kyMessageLevel level, const char16_t* format, KY_ARGUMENTS_16_DEF)
{
    if (!mayPass(level))
        return;
    const kyString text(format);
    message(s_state.defaultSender, level, text.getString(), KY_ARGUMENTS_16_PASS);
}

void kyMessageImplementation::deliverText(const kyString& sender, kyMessageLevel level, const kyString& text)
{
    if (!mayPass(level))
        return;
    kyBodyReadGuard guard(s_state.lock);
    if (!admit(level))
        return;
    kyString translated(text);
    if (!translateFormat(sender, level, translated))
        return;
    dispatch(sender, level, translated);
}

// ---------------------------------------------------------------------------
// Receivers

void kyMessage::addMessageReceiver(kyMessageReceiverInterface* receiver)
{
    if (!s_state.alive.isValidMemory())
        return;
    kyBodyWriteGuard guard(s_state.lock);
    s_state.receivers.remove(&s_defaultReceiver);
    if (!s_state.receivers.contains(receiver))
        s_state.receivers.append(receiver);
    s_state.defaultPending.store(false, std::memory_order_release);
}

void kyMessage::removeMessageReceiver(kyMessageReceiverInterface* receiver)
{
    if (!s_state.alive.isValidMemory())
        return;
    kyBodyWriteGuard guard(s_state.lock);
    s_state.receivers.remove(receiver);
}

kyMessageReceiverInterface* kyMessage::getDefaultMessageReceiver()
{
    return &s_defaultReceiver;
}

kyMessageReceiverInterface::~kyMessageReceiverInterface()
{
    kyMessage::removeMessageReceiver(this);
}

// ---------------------------------------------------------------------------
// Threshold and lock

void kyMessage::setMessageLevel(kyMessageLevel level)
{
    if (level > KY_MESSAGE_ALWAYS || !s_state.alive.isValidMemory())
        return;
    kyBodyWriteGuard guard(s_state.lock);
    s_state.threshold.store(level, std::memory_order_relaxed);
}

kyMessageLevel kyMessage::getMessageLevel()
{
    return s_state.threshold.load(std::memory_order_relaxed);
}

bool kyMessage::passes(kyMessageLevel level)
{
    return s_defaultReceiver.isValidMemory() &&
           passesThreshold(level, s_state.threshold.load(std::memory_order_relaxed));
}

void kyMessage::waitLock()
{
    if (s_state.alive.isValidMemory())
        s_state.lock.waitLockWrite();
}

void kyMessage::unLock()
{
    if (s_state.alive.isValidMemory())
        s_state.lock.kySemaphore::unLock();
}

// ---------------------------------------------------------------------------
// Translator hooks

kyString kyMessage::translate(const kyString& sender, const kyString& text)
{
    if (!s_state.alive.isValidMemory() || !s_state.translator.load(std::memory_order_acquire))
        return text;
    kyBodyReadGuard guard(s_state.lock);
    kyMessageTranslatorInterface* translator = s_state.translator.load(std::memory_order_acquire);
    return translator ? translator->translate(sender, KY_MESSAGE_ALWAYS, text) : text;
}

void kyMessage::setTranslation(const kyString& sender, const kyString& language, const kyString& text,
                               const kyString& translation)
{
    if (!s_state.alive.isValidMemory())
        return;
    kyBodyWriteGuard guard(s_state.lock);
    if (kyMessageTranslatorInterface* translator = s_state.translator.load(std::memory_order_acquire))
        translator->setTranslation(sender, language, text, translation);
}

void kyMessage::setMessageTranslator(kyMessageTranslatorInterface* translator)
{
    if (!s_state.alive.isValidMemory())
        return;
    kyBodyWriteGuard guard(s_state.lock);
    s_state.translator.store(translator, std::memory_order_release);
}

kyMessageTranslatorInterface* kyMessage::getMessageTranslator()
{
    return s_state.translator.load(std::memory_order_acquire);
}

void kyMessageImplementation::uninstallTranslator(kyMessageTranslatorInterface* translator)
{
    if (!s_state.alive.isValidMemory())
        return;
    kyBodyWriteGuard guard(s_state.lock);
    kyMessageTranslatorInterface* expected = translator;
    s_state.translator.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
}

// ---------------------------------------------------------------------------
// Platform sinks

void kyMessage::setDebugOutput(bool on)
{
    kyPlatformSetDebugOutput(on);
}

bool kyMessage::getDebugOutput()
{
    return kyPlatformGetDebugOutput();
}

kyAssertPromptFunction kyMessage::setAssertPrompt(kyAssertPromptFunction prompt)
{
    return s_state.prompt.exchange(prompt, std::memory_order_acq_rel);
}
