#ifndef KYMESSAGE_H
#define KYMESSAGE_H

#include "kyArgument.h"
#include "kyBaseExport.h"
#include "kyMessageReceiverInterface.h"
#include "kyMessageTranslatorInterface.h"
#include "kyString.h"

#include <atomic>
#include <cstddef>

/// Message levels: a class in bits 12-15, a sub-level in bits 0-6 and option
/// bits. The mask 0xf07f keeps class and sub-level.
enum : kyMessageLevel {
    KY_MESSAGE_MEMORY = 0x1000,
    KY_MESSAGE_PERFORMANCE = 0x1001,
    KY_MESSAGE_DEBUG = 0x2000,
    KY_MESSAGE_NOTICE = 0x3000,
    KY_MESSAGE_WARNING = 0x4000,
    KY_MESSAGE_FATAL = 0x5000,
    KY_MESSAGE_ASSERT = 0x6000,
    KY_MESSAGE_ALWAYS = 0x7000,
    /// The format is never passed to the translator.
    KY_MESSAGE_NO_TRANSLATION = 0x200,
    /// The format is delivered unchanged; the arguments are ignored.
    KY_MESSAGE_NO_FORMAT = 0x400,
    /// An internal message: it passes only when the threshold carries 0x800 too.
    KY_MESSAGE_INTERNAL = 0x800,
};

namespace kyMessageImplementation {
struct kyMessageGate;
}

/// The answers of the assert prompt, in the order of its buttons.
enum kyAssertAnswer { KY_ASSERT_ABORT = 3, KY_ASSERT_RETRY = 4, KY_ASSERT_IGNORE = 5 };

/// Shows the assert prompt: a caption and a body, and returns the answer.
typedef kyAssertAnswer (*kyAssertPromptFunction)(const kyString& caption, const kyString& body);

/// The process-wide message hub. A message passes when its level reaches the
/// threshold masked with 0xf07f (and, when it carries 0x800, the threshold
/// carries 0x800 too); levels from 0x3000 up without 0x200 are translated,
/// the text is formatted unless the level carries 0x400, and every registered
/// receiver gets it, on the emitting thread, under the message lock held for
/// reading. Until a program adds a receiver, a built-in receiver writes each
/// message to the console and turns assert-level messages into a prompt.
class KYBASE_EXPORT kyMessage
{
public:
    /// A message with up to 16 arguments (each one converted to kyArgument).
    /// The threshold test runs inline: a message that cannot pass costs one
    /// load and one comparison, and its arguments are not even built.
    template <class... Arguments>
    static void message(const kyString& sender, kyMessageLevel level, const char* format, const Arguments&... args)
    {
        if (mayPass(level)) [[unlikely]]
            forward(sender, level, format, args...);
    }
    template <class... Arguments>
    static void message(const kyString& sender, kyMessageLevel level, const char16_t* format,
                        const Arguments&... args)
    {
        if (mayPass(level)) [[unlikely]]
            forward(sender, level, format, args...);
    }
    /// From the sender "TolvaneSDK".
    template <class... Arguments>
    static void message(kyMessageLevel level, const char* format, const Arguments&... args)
    {
        if (mayPass(level)) [[unlikely]]
            forward(nullptr, level, format, args...);
    }
    template <class... Arguments>
    static void message(kyMessageLevel level, const char16_t* format, const Arguments&... args)
    {
        if (mayPass(level)) [[unlikely]]
            forward(nullptr, level, format, args...);
    }

    /// Appends a receiver (the first one a program adds replaces the console
    /// receiver; a receiver already registered is not added twice). A null
    /// receiver hides every receiver registered after it.
    static void addMessageReceiver(kyMessageReceiverInterface* receiver);
    /// Removes the first registration of receiver; nothing when absent.
    static void removeMessageReceiver(kyMessageReceiverInterface* receiver);
    /// The built-in console receiver, registered or not.
    static kyMessageReceiverInterface* getDefaultMessageReceiver();

    /// Sets the threshold; a value above 0x7000 leaves it unchanged.
    static void setMessageLevel(kyMessageLevel level);
    static kyMessageLevel getMessageLevel();
    /// Whether a message of this level passes the current threshold.
    static bool passes(kyMessageLevel level);

    /// Takes the message lock exclusively: no thread is inside delivery until
    /// unLock. Not from inside a receiver.
    static void waitLock();
    static void unLock();

    /// The installed translator's text for sender and text (asked at level
    /// 0x7000), or the text itself when none is installed.
    static kyString translate(const kyString& sender, const kyString& text);
    /// Passes a translation to the installed translator; nothing without one.
    static void setTranslation(const kyString& sender, const kyString& language, const kyString& text,
                               const kyString& translation);
    /// Installs a translator; null uninstalls it and empties the default
    /// translator's dictionaries (its next use reads the language file again).
    static void setMessageTranslator(kyMessageTranslatorInterface* translator);
    static kyMessageTranslatorInterface* getMessageTranslator();
    /// The built-in kyDefaultMessageTranslator, installed or not.
    static kyMessageTranslatorInterface* getDefaultMessageTranslator();

    /// The console receiver's debugger line: off by default; when on, every
    /// line it writes is also written to standard error.
    static void setDebugOutput(bool on);
    static bool getDebugOutput();

    /// Replaces the assert prompt (null restores the platform prompt, which
    /// asks on a terminal and otherwise answers Ignore); returns the previous
    /// function, null for the platform prompt.
    static kyAssertPromptFunction setAssertPrompt(kyAssertPromptFunction prompt);

private:
    friend struct kyMessageImplementation::kyMessageGate;

    /// Whether a message of this level may pass: false only when it surely
    /// does not (the threshold stops it, or the hub is gone). The gate of
    /// internal levels is separate, so a level known at compile time costs
    /// one load.
    static bool mayPass(kyMessageLevel level)
    {
        return level >= s_gate[(level & KY_MESSAGE_INTERNAL) ? 1 : 0].load(std::memory_order_relaxed);
    }

    template <class Sender, class Format, class... Arguments>
    static void forward(const Sender& sender, kyMessageLevel level, const Format* format, const Arguments&... args)
    {
        static_assert(sizeof...(Arguments) <= 16, "a message takes at most 16 arguments");
        if constexpr (sizeof...(Arguments) == 0) {
            deliver(toSender(sender), level, format, nullptr, 0);
        } else {
            const kyArgument values[] = {args...};
            deliver(toSender(sender), level, format, values, sizeof...(Arguments));
        }
    }
    static const kyString* toSender(const kyString& sender) { return &sender; }
    static const kyString* toSender(std::nullptr_t) { return nullptr; }

    /// Delivery after the inline test; a null sender is "TolvaneSDK".
    static void deliver(const kyString* sender, kyMessageLevel level, const char* format, const kyArgument* args,
                        unsigned int count);
    static void deliver(const kyString* sender, kyMessageLevel level, const char16_t* format, const kyArgument* args,
                        unsigned int count);

    /// The lowest level that may pass, for levels without and with the
    /// internal flag: kept by the hub from the threshold, the pending console
    /// receiver and the hub's lifetime.
    static std::atomic<kyMessageLevel> s_gate[2];
};

#endif
