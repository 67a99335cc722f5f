// The message hub: threshold, receivers, the message lock, the translator
// hooks and the built-in console receiver.
//
// Every delivery holds the message lock for reading, so messages from many
// threads are filtered, formatted and delivered at once, and a receiver may
// emit messages itself (the read lock is granted again). Changing receivers,
// threshold or translator takes the lock for writing and so waits until no
// thread is delivering. The lock is a kyReadWriteMutex with a fast way in for
// readers while no writer is about (see MessageLock).
#include "kyMessage.h"

#include "implementation/kyMemoryTracking.h"
#include "implementation/kyMessageDelivery.h"
#include "implementation/kyMessageFormat.h"
#include "implementation/kyThreadMarks.h"
#include "kyBodyGuard.h"
#include "kyError.h"
#include "kyEvent.h"
#include "kyList.h"
#include "kyMemory.h"
#include "kyMutex.h"
#include "kyReadWriteMutex.h"
#include "platform/kyPlatformDebugOutput.h"
#include "platform/kyPlatformPrompt.h"
#include "platform/kyPlatformThread.h"

#include <algorithm>
#include <atomic>
#include <climits>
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

/// The inline gate of kyMessage::message: set to "everything may pass" at
/// load (the console receiver is still to be inserted, which any message
/// does), then kept from the threshold, and closed at unload.
void setGate(kyMessageLevel plain, kyMessageLevel internal);

// ---------------------------------------------------------------------------
// Per-thread state of the hub: the text buffer and the reader slot.

struct MessageReaderSlot;

struct MessageThreadState
{
    /// The thread's text buffer (malloc storage), kept between deliveries so
    /// that a warm delivery allocates nothing. A message sent while it is in
    /// use (by a receiver, or by the formatter's own warnings) gets a buffer
    /// of its own for that message.
    char* text;
    unsigned int textCapacity;
    /// The thread's slot in the message lock, attached on its first read.
    MessageReaderSlot* slot;
    /// Read holds of the message lock on this thread; only the outermost one
    /// takes the lock.
    unsigned int readDepth;
    /// The outermost read hold went through the reader/writer lock.
    bool slowRead;
    /// Set once the thread's clean-up ran: nothing is kept any more.
    bool reaped;
    /// The clean-up is registered.
    bool armed;
};

__attribute__((tls_model("initial-exec"))) thread_local MessageThreadState t_messageThread = {nullptr, 0, nullptr, 0, false, false,
                                                                                 false};

/// One thread's mark in the message lock: non-zero while the thread reads
/// through the fast way in. Slots are never freed; a slot whose thread ended
/// is taken by the next new thread.
struct MessageReaderSlot
{
    std::atomic<unsigned int> active{0};
    std::atomic<bool> taken{true};
    MessageReaderSlot* next = nullptr;
};

/// Gives the thread's buffer and slot back when the thread ends.
struct MessageThreadReaper
{
    void arm() {}
    ~MessageThreadReaper();
};

thread_local MessageThreadReaper t_messageReaper;

void armMessageReaper()
{
    if (!t_messageThread.armed) {
        t_messageThread.armed = true;
        t_messageReaper.arm();
    }
}

/// The message lock. Writers (receiver and threshold changes, waitLock) and,
/// while a writer holds or waits, readers use the reader/writer lock. Other
/// readers come in the fast way: each thread marks its own slot and checks
/// that no writer is about; a writer announces itself, makes sure every
/// thread has seen that (a process-wide barrier, or full fences on both
/// sides where the system has none), then waits until the marked slots are
/// cleared. So a delivery touches no shared cache line for its lock, and
/// a reader still never waits behind a writer that merely waits.
class MessageLock
{
public:
    MessageLock() = default;

    void lockRead()
    {
        MessageThreadState& t = t_messageThread;
        if (t.readDepth != 0) {
            // Nested (a receiver's own message): the outer hold covers it.
            ++t.readDepth;
            return;
        }
        MessageReaderSlot* slot = t.slot ? t.slot : attachSlot();
        if (slot) {
            slot->active.store(1, std::memory_order_relaxed);
            readerFence();
            if (m_writers.load(std::memory_order_acquire) == 0) {
                t.readDepth = 1;
                t.slowRead = false;
                return;
            }
            slot->active.store(0, std::memory_order_release);
            readerFence();
            wakeWriter();
        }
        // A writer is about (possibly this very thread): queue behind it.
        m_lock.waitLockRead();
        t.readDepth = 1;
        t.slowRead = true;
    }

    void unlockRead()
    {
        MessageThreadState& t = t_messageThread;
        if (--t.readDepth != 0)
            return;
        if (t.slowRead) {
            m_lock.kySemaphore::unLock();
            return;
        }
        t.slot->active.store(0, std::memory_order_release);
        readerFence();
        if (m_writers.load(std::memory_order_relaxed) != 0)
            wakeWriter();
    }

    void lockWrite()
    {
        // Only this thread can have set its own writer value, so the test is stable.
        if (m_lock.getOwnerValue() == kyReadWriteMutex::getWriterValue()) {
            m_lock.waitLockWrite();
            ++m_writeDepth;
            return;
        }
        // Announce the writer: from here on readers come in through the
        // reader/writer lock, which lets them in until the writer holds it.
        m_writers.fetch_add(1, std::memory_order_seq_cst);
        writerFence();
        {
            kyBodyGuard guard(m_drained);
            while (fastReaders())
                m_drained.waitAndLock(100, true);
        }
        m_lock.waitLockWrite();
        m_writeDepth = 1;
    }

    void unlockWrite()
    {
        if (m_lock.getOwnerValue() != kyReadWriteMutex::getWriterValue() || m_writeDepth == 0) {
            // Not this thread's write hold: one hold is given back, as the
            // reader/writer lock does for any thread.
            m_lock.kySemaphore::unLock();
            return;
        }
        if (--m_writeDepth != 0) {
            m_lock.kySemaphore::unLock();
            return;
        }
        m_lock.kySemaphore::unLock();
        m_writers.fetch_sub(1, std::memory_order_release);
    }

private:
    void readerFence() const { m_fences.frequent(); }
    void writerFence() const { m_fences.rare(); }

    bool fastReaders() const
    {
        for (MessageReaderSlot* slot = m_slots.load(std::memory_order_acquire); slot; slot = slot->next)
            if (slot->active.load(std::memory_order_acquire) != 0)
                return true;
        return false;
    }

    /// A reader that cleared its mark while a writer is about tells it.
    void wakeWriter()
    {
        kyBodyGuard guard(m_drained);
        m_drained.fire();
    }

    /// A free slot for the calling thread, or a new one; null once the
    /// thread's clean-up ran (it then reads through the reader/writer lock).
    MessageReaderSlot* attachSlot()
    {
        if (t_messageThread.reaped)
            return nullptr;
        MessageReaderSlot* slot = kyTakeThreadSlot(m_slots);
        t_messageThread.slot = slot;
        armMessageReaper();
        return slot;
    }

    kyReadWriteMutex m_lock;
    /// The writers that hold the lock or wait for it.
    std::atomic<unsigned int> m_writers{0};
    /// The write holds of the holding thread (guarded by its hold).
    unsigned int m_writeDepth = 0;
    std::atomic<MessageReaderSlot*> m_slots{nullptr};
    /// Fired by readers that leave while a writer waits.
    kyEvent m_drained;
    const kyThreadMarkFences m_fences;
};

MessageThreadReaper::~MessageThreadReaper()
{
    if (t_messageThread.text)
        std::free(t_messageThread.text);
    t_messageThread.text = nullptr;
    t_messageThread.textCapacity = 0;
    if (t_messageThread.slot)
        t_messageThread.slot->taken.store(false, std::memory_order_release);
    t_messageThread.slot = nullptr;
    t_messageThread.reaped = true;
}

/// Holds the message lock for reading for the lifetime of the guard.
class MessageReadGuard
{
public:
    explicit MessageReadGuard(MessageLock& lock) : m_lock(lock) { m_lock.lockRead(); }
    ~MessageReadGuard() { m_lock.unlockRead(); }
    MessageReadGuard(const MessageReadGuard&) = delete;
    MessageReadGuard& operator=(const MessageReadGuard&) = delete;

private:
    MessageLock& m_lock;
};

/// Holds the message lock for writing for the lifetime of the guard.
class MessageWriteGuard
{
public:
    explicit MessageWriteGuard(MessageLock& lock) : m_lock(lock) { m_lock.lockWrite(); }
    ~MessageWriteGuard() { m_lock.unlockWrite(); }
    MessageWriteGuard(const MessageWriteGuard&) = delete;
    MessageWriteGuard& operator=(const MessageWriteGuard&) = delete;

private:
    MessageLock& m_lock;
};

struct MessageState
{
    MessageLock lock;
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
    /// The translators' current language; written under the message lock
    /// for writing and the language lock, filled from the configuration
    /// under the language lock alone (readers may hold the message lock for
    /// reading already, so the fill cannot wait for the write lock).
    kyString currentLanguage;
    kyMutex languageLock;
    const kyString defaultSender{"TolvaneSDK"};
    /// Declared last, so that it is cleared first at unload.
    kyMemoryCheck alive;
};

MessageState s_state KY_MESSAGE_STATIC;

/// The configuration's reader of the language (setLanguageSource). Constant
/// initialised, so that an installation made while other files of the
/// library are initialised is never overwritten.
constinit std::atomic<kyMessageImplementation::LanguageSource> s_languageSource{nullptr};

/// The built-in receiver: each message as one console line, sender and
/// level tag first, and assert-level messages as a prompt.
class DefaultMessageReceiver : public kyMessageReceiverInterface, public kyMemoryCheck
{
public:
    /// From here on every message vanishes without leaving the caller.
    ~DefaultMessageReceiver() override { setGate(INT_MAX, INT_MAX); }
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

/// The gate for the current threshold once the console receiver question is
/// settled. Called where the threshold or the pending flag changes: under
/// the message lock for writing, or under the read lock and the insertion
/// lock (no writer then), so the updates never race each other.
void updateGate()
{
    if (!s_defaultReceiver.isValidMemory()) {
        setGate(INT_MAX, INT_MAX);
        return;
    }
    if (s_state.defaultPending.load(std::memory_order_relaxed)) {
        setGate(INT_MIN, INT_MIN);
        return;
    }
    const kyMessageLevel threshold = s_state.threshold.load(std::memory_order_relaxed);
    const kyMessageLevel floor = threshold & LEVEL_MASK;
    setGate(floor, (threshold & KY_MESSAGE_INTERNAL) ? floor : INT_MAX);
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
            updateGate();
        }
    }
    return passesThreshold(level, s_state.threshold.load(std::memory_order_relaxed));
}

/// Under the read lock: every receiver from the head up to the first null entry.
void dispatch(const kyString& sender, kyMessageLevel level, const char* text)
{
    for (auto* node = s_state.receivers.getFirstNode(); node && node->m_item; node = node->m_next)
        node->m_item->onMessage(sender, level, text);
}

/// The length a kyString made from text would have: up to its zero byte, at
/// most 65,535 bytes; false in cut when the text goes on behind that.
unsigned int messageTextLength(const char* text, bool& cut)
{
    cut = false;
    if (!text)
        return 0;
    const void* end = std::memchr(text, 0, kyString::MAX_LENGTH);
    if (end)
        return static_cast<unsigned int>(static_cast<const char*>(end) - text);
    cut = text[kyString::MAX_LENGTH] != 0;
    return kyString::MAX_LENGTH;
}

/// The thread's buffer for the length of one delivery.
class MessageTextLease
{
public:
    MessageTextLease()
    {
        m_buffer.adopt(t_messageThread.text, t_messageThread.textCapacity);
        t_messageThread.text = nullptr;
        t_messageThread.textCapacity = 0;
    }
    ~MessageTextLease()
    {
        // A nested delivery may have handed a buffer back meanwhile: the
        // larger one is kept, the other freed.
        if (t_messageThread.reaped || t_messageThread.textCapacity >= m_buffer.capacity())
            return; // the lease's buffer frees its storage
        if (t_messageThread.text)
            std::free(t_messageThread.text);
        t_messageThread.text = m_buffer.release(t_messageThread.textCapacity);
        armMessageReaper();
    }
    MessageTextLease(const MessageTextLease&) = delete;
    MessageTextLease& operator=(const MessageTextLease&) = delete;

    kyMessageImplementation::kyMessageTextBuffer& buffer() { return m_buffer; }

private:
    kyMessageImplementation::kyMessageTextBuffer m_buffer;
};

/// Under the read lock: formats length bytes of format (unless the level
/// asks for none) and hands the text to the receivers. The text is the one
/// kyString::format makes; texts that are 7-bit throughout are written
/// straight into the thread's buffer.
void formatAndDispatch(const kyString& sender, kyMessageLevel level, const char* format, unsigned int length,
                       const kyArgument* const* args)
{
    {
        MessageTextLease lease;
        if (kyMessageImplementation::formatSevenBit(lease.buffer(), format, length, args)) {
            dispatch(sender, level, lease.buffer().text());
            return;
        }
    }
    const kyString formatText(format, static_cast<unsigned short>(length));
    kyString formatted;
    formatted.format(formatText, *args[0], *args[1], *args[2], *args[3], *args[4], *args[5], *args[6], *args[7],
                     *args[8], *args[9], *args[10], *args[11], *args[12], *args[13], *args[14], *args[15]);
    dispatch(sender, level, formatted.getString());
}

} // namespace

// ---------------------------------------------------------------------------
// Delivery

constinit std::atomic<kyMessageLevel> kyMessage::s_gate[2] = {INT_MIN, INT_MIN};

struct kyMessageImplementation::kyMessageGate
{
    static void set(kyMessageLevel plain, kyMessageLevel internal)
    {
        kyMessage::s_gate[0].store(plain, std::memory_order_relaxed);
        kyMessage::s_gate[1].store(internal, std::memory_order_relaxed);
    }
};

namespace {

void setGate(kyMessageLevel plain, kyMessageLevel internal)
{
    kyMessageImplementation::kyMessageGate::set(plain, internal);
}

} // namespace

void kyMessage::deliver(const kyString* sender, kyMessageLevel level, const char* format, const kyArgument* args,
                        unsigned int count)
{
    if (!s_defaultReceiver.isValidMemory())
        return;
    const kyString& from = sender ? *sender : s_state.defaultSender;
    MessageReadGuard guard(s_state.lock);
    if (!admit(level))
        return;
    const kyArgument none;
    const kyArgument* list[16];
    for (unsigned int k = 0; k < 16; ++k)
        list[k] = k < count ? &args[k] : &none;

    kyMessageTranslatorInterface* translator = s_state.translator.load(std::memory_order_acquire);
    if (translator && !(level & KY_MESSAGE_NO_TRANSLATION) && level >= KY_MESSAGE_NOTICE) {
        // The translation replaces the format; an empty one drops the message.
        const kyString text = translator->translate(from, level, kyString(format));
        if (text.isEmpty())
            return;
        if (level & KY_MESSAGE_NO_FORMAT)
            dispatch(from, level, text.getString());
        else
            formatAndDispatch(from, level, text.getString(), text.length(), list);
        return;
    }
    // The caller's text itself, as long as a kyString made from it would be.
    bool cut;
    const unsigned int length = messageTextLength(format, cut);
    if (level & KY_MESSAGE_NO_FORMAT) {
        if (cut)
            dispatch(from, level, kyString(format).getString());
        else
            dispatch(from, level, format ? format : "");
        return;
    }
    formatAndDispatch(from, level, format ? format : "", length, list);
}

void kyMessage::deliver(const kyString* sender, kyMessageLevel level, const char16_t* format, const kyArgument* args,
                        unsigned int count)
{
    if (!s_defaultReceiver.isValidMemory())
        return;
    const kyString text(format);
    deliver(sender, level, text.getString(), args, count);
}

void kyMessageImplementation::deliverText(const kyString& sender, kyMessageLevel level, const kyString& text)
{
    if (!kyMessage::passes(level) && !s_state.defaultPending.load(std::memory_order_acquire))
        return;
    if (!s_defaultReceiver.isValidMemory())
        return;
    MessageReadGuard guard(s_state.lock);
    if (!admit(level))
        return;
    kyMessageTranslatorInterface* translator = s_state.translator.load(std::memory_order_acquire);
    if (translator && !(level & KY_MESSAGE_NO_TRANSLATION) && level >= KY_MESSAGE_NOTICE) {
        const kyString translated = translator->translate(sender, level, text);
        if (!translated.isEmpty())
            dispatch(sender, level, translated.getString());
        return;
    }
    dispatch(sender, level, text.getString());
}

// ---------------------------------------------------------------------------
// Receivers

void kyMessage::addMessageReceiver(kyMessageReceiverInterface* receiver)
{
    if (!s_state.alive.isValidMemory())
        return;
    MessageWriteGuard guard(s_state.lock);
    s_state.receivers.remove(&s_defaultReceiver);
    if (!s_state.receivers.contains(receiver))
        s_state.receivers.append(receiver);
    s_state.defaultPending.store(false, std::memory_order_release);
    updateGate();
}

void kyMessage::removeMessageReceiver(kyMessageReceiverInterface* receiver)
{
    if (!s_state.alive.isValidMemory())
        return;
    MessageWriteGuard guard(s_state.lock);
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
    MessageWriteGuard guard(s_state.lock);
    s_state.threshold.store(level, std::memory_order_relaxed);
    updateGate();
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
        s_state.lock.lockWrite();
}

void kyMessage::unLock()
{
    if (s_state.alive.isValidMemory())
        s_state.lock.unlockWrite();
}

// ---------------------------------------------------------------------------
// Translator hooks

kyString kyMessage::translate(const kyString& sender, const kyString& text)
{
    if (!s_state.alive.isValidMemory() || !s_state.translator.load(std::memory_order_acquire))
        return text;
    MessageReadGuard guard(s_state.lock);
    kyMessageTranslatorInterface* translator = s_state.translator.load(std::memory_order_acquire);
    return translator ? translator->translate(sender, KY_MESSAGE_ALWAYS, text) : text;
}

void kyMessage::setTranslation(const kyString& sender, const kyString& language, const kyString& text,
                               const kyString& translation)
{
    if (!s_state.alive.isValidMemory())
        return;
    MessageWriteGuard guard(s_state.lock);
    if (kyMessageTranslatorInterface* translator = s_state.translator.load(std::memory_order_acquire))
        translator->setTranslation(sender, language, text, translation);
}

void kyMessage::setMessageTranslator(kyMessageTranslatorInterface* translator)
{
    if (!s_state.alive.isValidMemory())
        return;
    MessageWriteGuard guard(s_state.lock);
    s_state.translator.store(translator, std::memory_order_release);
    if (!translator)
        kyMessageImplementation::clearDefaultTranslator();
}

kyMessageTranslatorInterface* kyMessage::getMessageTranslator()
{
    return s_state.translator.load(std::memory_order_acquire);
}

void kyMessageImplementation::uninstallTranslator(kyMessageTranslatorInterface* translator)
{
    if (!s_state.alive.isValidMemory())
        return;
    MessageWriteGuard guard(s_state.lock);
    kyMessageTranslatorInterface* expected = translator;
    if (s_state.translator.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel))
        kyMessageImplementation::clearDefaultTranslator();
}

kyString kyMessageImplementation::currentLanguage()
{
    if (!s_state.alive.isValidMemory())
        return kyString("eng");
    MessageReadGuard guard(s_state.lock);
    {
        kyBodyGuard language(s_state.languageLock);
        if (!s_state.currentLanguage.isEmpty())
            return s_state.currentLanguage;
    }
    // No reader yet (only while the library loads): the default, not kept.
    const kyMessageImplementation::LanguageSource source = s_languageSource.load(std::memory_order_acquire);
    if (!source)
        return kyString("eng");
    // The configuration is read without the language lock: reading it may
    // report, and a report may be translated, which asks for the language again.
    kyString configured = source();
    if (configured.isEmpty())
        configured = "eng";
    kyBodyGuard language(s_state.languageLock);
    if (s_state.currentLanguage.isEmpty())
        s_state.currentLanguage = configured;
    return s_state.currentLanguage;
}

void kyMessageImplementation::setLanguageSource(LanguageSource source)
{
    s_languageSource.store(source, std::memory_order_release);
}

void kyMessageImplementation::setCurrentLanguage(const kyString& language)
{
    if (!s_state.alive.isValidMemory())
        return;
    MessageWriteGuard guard(s_state.lock);
    kyBodyGuard lock(s_state.languageLock);
    s_state.currentLanguage = language;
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
