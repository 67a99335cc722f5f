#include "kyPurlCommand.h"

#include "implementation/kySdkSender.h"
#include "kyBatchManager.h"
#include "kyPipe.h"
#include "kyProgress.h"
#include "kyRecycledBuffer.h"
#include "kySerializeAdapterMemory.h"
#include "kySerializeAdapterQueue.h"
#include "kyThread.h"
#include "kyTime.h"

#include <vector>

namespace {

// --- Field forms ------------------------------------------------------------------------

void purlPutNumber(kySerializeAdapter* adapter, unsigned long long value, unsigned int width)
{
    unsigned char bytes[8];
    for (unsigned int i = 0; i < width; ++i)
        bytes[i] = static_cast<unsigned char>(value >> (8 * (width - 1 - i)));
    adapter->write(bytes, width);
}

unsigned long long purlDecode(const unsigned char* bytes, unsigned int width)
{
    unsigned long long value = 0;
    for (unsigned int i = 0; i < width; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

/// A number is taken only when all its bytes are there; else it keeps its value.
template <class T>
void purlGetNumber(kySerializeAdapter* adapter, T& value)
{
    if (adapter->length() < sizeof(T))
        return;
    unsigned char bytes[sizeof(T)];
    if (adapter->read(bytes, sizeof(T)) == sizeof(T))
        value = static_cast<T>(purlDecode(bytes, sizeof(T)));
}

void purlPushNumber(kySerializeAdapter* adapter, unsigned long long value, unsigned int width)
{
    unsigned char bytes[8];
    for (unsigned int i = 0; i < width; ++i)
        bytes[i] = static_cast<unsigned char>(value >> (8 * (width - 1 - i)));
    adapter->pushBack(bytes, width);
}

void purlPutString(kySerializeAdapter* adapter, const kyString& text)
{
    adapter->write(reinterpret_cast<const unsigned char*>(text.getString()), text.length());
    adapter->write(static_cast<unsigned char>(0));
}

/// Bytes up to the 0 byte (dropped) or the end of the available data; a
/// string is taken only when at least one byte is there.
void purlGetString(kySerializeAdapter* adapter, kyString& text)
{
    unsigned int available = adapter->length();
    if (available == 0)
        return;
    std::vector<char> bytes;
    while (available-- > 0) {
        const unsigned char b = adapter->read();
        if (b == 0)
            break;
        if (bytes.size() == kyString::MAX_LENGTH) {
            adapter->pushBack(b);
            break;
        }
        bytes.push_back(static_cast<char>(b));
    }
    text = bytes.empty() ? kyString() : kyString(bytes.data(), static_cast<unsigned short>(bytes.size()));
}

void purlPushString(kySerializeAdapter* adapter, const kyString& text)
{
    adapter->pushBack(static_cast<unsigned char>(0));
    adapter->pushBack(reinterpret_cast<const unsigned char*>(text.getString()), text.length());
}

/// The whole size of a record laid out as fields ('s' string, digits a
/// number of that many bytes) at the front of bytes; 0 while incomplete.
unsigned int purlWholeSize(const char* layout, const unsigned char* bytes, unsigned int count)
{
    unsigned int at = 0;
    for (const char* field = layout; *field; ++field) {
        if (*field == 's') {
            while (at < count && bytes[at] != 0)
                ++at;
            if (at == count)
                return 0;
            ++at;
        } else {
            at += static_cast<unsigned int>(*field - '0');
            if (at > count)
                return 0;
        }
    }
    return at;
}

// --- Waiting ------------------------------------------------------------------------------

kyString purlAdapterName(kySerializeAdapter* adapter)
{
    return adapter->getName();
}

/// The shared failure texts; built only when errorText is given.
void purlFailText(kyString* errorText, const char* format, kySerializeAdapter* adapter)
{
    if (errorText)
        *errorText = kyString::formatString(kySdkTranslated(format), purlAdapterName(adapter));
}

void purlErrorText(kyString* errorText, kySerializeAdapter* adapter)
{
    if (errorText)
        *errorText = kyString::formatString(kySdkTranslated("Pipe '%s' has error '%s'"), purlAdapterName(adapter),
                                            adapter->getError());
}

/// One wait of the receivers: the deadline (seconds from start), how long
/// the first polls go without sleeping, and the sleep after that.
struct PurlWait
{
    double start;
    double limit;
    double spin;
    unsigned int sleepMs;
};

/// Waits until ready() holds (re-evaluated before every poll). On the way
/// fails with the adapter's error, its closing, or the time-out, in that order.
/// On a pipe with nothing to read, the pause is a wait on its connection
/// that ends as soon as bytes arrive (at most the pause's length, 10 ms in
/// the first phase), where a yield or a sleep would let them wait.
template <class Ready>
bool purlWaitUntil(kySerializeAdapter* adapter, PurlWait& wait, kyString* errorText, const Ready& ready)
{
    kyPipe* pipe = dynamic_cast<kyPipe*>(adapter);
    for (;;) {
        if (ready())
            return true;
        if (adapter->hasError()) {
            purlErrorText(errorText, adapter);
            return false;
        }
        if (!adapter->isActive()) {
            purlFailText(errorText, "Pipe '%s' is closed", adapter);
            return false;
        }
        const double passed = kyTime::systemSeconds() - wait.start;
        if (passed >= wait.limit) {
            purlFailText(errorText, "Timeout in purl connection pipe '%s'", adapter);
            return false;
        }
        const unsigned int pauseMs = passed < wait.spin ? 0 : wait.sleepMs;
        if (pipe && adapter->length() == 0) {
            const double left = (wait.limit - passed) * 1000.0;
            unsigned int waitMs = pauseMs ? pauseMs : 10;
            if (left < waitMs)
                waitMs = left > 1.0 ? static_cast<unsigned int>(left) : 1;
            if (pipe->waitForData(waitMs))
                continue;
        }
        kyThread::kyDelayFunction(pauseMs);
    }
}

bool purlWaitFor(kySerializeAdapter* adapter, PurlWait& wait, unsigned int count, kyString* errorText)
{
    return purlWaitUntil(adapter, wait, errorText, [&] { return adapter->length() >= count; });
}

/// The end check of every receiver.
bool purlFinish(kySerializeAdapter* adapter, kyString* errorText)
{
    if (adapter->hasError()) {
        purlErrorText(errorText, adapter);
        return false;
    }
    if (!adapter->isActive()) {
        purlFailText(errorText, "Pipe '%s' is closed", adapter);
        return false;
    }
    return true;
}

/// Header and record in one block: a stack buffer of the assembly size, or
/// a block of their own when the record is larger (never overrun).
void purlAssemble(kySerializeAdapter* target, kyPurlCommand command, unsigned int extraLength,
                  kySerializeData* record, kyDynamicArray<unsigned char>& out)
{
    const unsigned int recordSize = record ? record->getDataSize(target) : 0;
    kySerializeAdapterQueue assembly(KY_QUEUE_FIFO, KY_PURL_ASSEMBLY_SIZE);
    purlPutNumber(&assembly, KY_PURL_SYNC_WORD, 8);
    purlPutNumber(&assembly, KY_PURL_VERSION, 4);
    purlPutNumber(&assembly, command, 4);
    purlPutNumber(&assembly, static_cast<unsigned long long>(extraLength) + recordSize, 4);
    if (record)
        record->write(&assembly);
    assembly.getQueueData(out);
}

} // namespace

// --- Records -----------------------------------------------------------------------------------

void kyPurlCommandRequestFile::write(kySerializeAdapter* adapter)
{
    purlPutString(adapter, m_url);
    purlPutNumber(adapter, m_adapterFlags, 8);
    purlPutString(adapter, m_password);
}

void kyPurlCommandRequestFile::read(kySerializeAdapter* adapter)
{
    purlGetString(adapter, m_url);
    purlGetNumber(adapter, m_adapterFlags);
    purlGetString(adapter, m_password);
}

void kyPurlCommandRequestFile::pushBack(kySerializeAdapter* adapter)
{
    purlPushString(adapter, m_password);
    purlPushNumber(adapter, m_adapterFlags, 8);
    purlPushString(adapter, m_url);
}

unsigned int kyPurlCommandRequestFile::getDataSize(kySerializeAdapter*) const
{
    return m_url.length() + m_password.length() + 10u;
}

unsigned int kyPurlCommandRequestFile::wholeSize(const unsigned char* bytes, unsigned int count) const
{
    return purlWholeSize("s8s", bytes, count);
}

void kyPurlCommandRequestSaveFile::write(kySerializeAdapter* adapter)
{
    purlPutString(adapter, m_url);
}

void kyPurlCommandRequestSaveFile::read(kySerializeAdapter* adapter)
{
    purlGetString(adapter, m_url);
}

void kyPurlCommandRequestSaveFile::pushBack(kySerializeAdapter* adapter)
{
    purlPushString(adapter, m_url);
}

unsigned int kyPurlCommandRequestSaveFile::getDataSize(kySerializeAdapter*) const
{
    return m_url.length() + 1u;
}

unsigned int kyPurlCommandRequestSaveFile::wholeSize(const unsigned char* bytes, unsigned int count) const
{
    return purlWholeSize("s", bytes, count);
}

void kyPurlCommandError::write(kySerializeAdapter* adapter)
{
    purlPutNumber(adapter, m_level, 4);
    purlPutString(adapter, m_text);
    purlPutString(adapter, m_sender);
    purlPutNumber(adapter, m_error, 4);
}

void kyPurlCommandError::read(kySerializeAdapter* adapter)
{
    purlGetNumber(adapter, m_level);
    purlGetString(adapter, m_text);
    purlGetString(adapter, m_sender);
    purlGetNumber(adapter, m_error);
}

void kyPurlCommandError::pushBack(kySerializeAdapter* adapter)
{
    purlPushNumber(adapter, m_error, 4);
    purlPushString(adapter, m_sender);
    purlPushString(adapter, m_text);
    purlPushNumber(adapter, m_level, 4);
}

unsigned int kyPurlCommandError::getDataSize(kySerializeAdapter*) const
{
    return m_text.length() + m_sender.length() + 10u;
}

unsigned int kyPurlCommandError::wholeSize(const unsigned char* bytes, unsigned int count) const
{
    return purlWholeSize("4ss4", bytes, count);
}

// --- Sending -------------------------------------------------------------------------------------

void kySendPurlCommand(kySerializeAdapter* adapter, kyPurlCommand command, unsigned int extraLength,
                       kySerializeData* record)
{
    if (!adapter)
        return;
    kyRecycledBuffer buffer;
    purlAssemble(adapter, command, extraLength, record, buffer.getData());
    adapter->write(buffer->getData(), buffer->getSize());
}

void kySendPurlCommand(kyBatchManager* manager, kyPipe* pipe, kyPurlCommand command, unsigned int extraLength,
                       kySerializeData* record)
{
    if (!manager || !pipe)
        return;
    kyRefPointer<kyPipeWriter> writer(new kyPipeWriter);
    writer->setPipe(pipe);
    purlAssemble(pipe, command, extraLength, record, writer->getBuffer());
    manager->addWork(writer.get(), true, KY_BATCH_WORK_ROUND_ROBIN, nullptr, 0xffffffffu);
}

void kySendPurlPayload(kySerializeAdapter* to, kySerializeAdapter* from)
{
    if (!to || !from)
        return;
    const unsigned int n = from->length();
    kyRecycledBuffer buffer;
    buffer->setSizeUninitialised(n); // the read fills it; only its bytes are sent
    const unsigned int got = n ? from->read(buffer->getData(), n) : 0;
    if (got)
        to->write(buffer->getData(), got);
}

void kySendPurlPayload(kyBatchManager* manager, kyPipe* pipe, kySerializeAdapter* from)
{
    if (!manager || !pipe || !from)
        return;
    kyRefPointer<kyPipeWriter> writer(new kyPipeWriter);
    writer->setPipe(pipe);
    kyDynamicArray<unsigned char>& bytes = writer->getBuffer();
    const unsigned int n = from->length();
    bytes.setSizeUninitialised(n);
    const unsigned int got = n ? from->read(bytes.getData(), n) : 0;
    bytes.setSize(got);
    manager->addWork(writer.get(), true, KY_BATCH_WORK_ROUND_ROBIN, nullptr, 0xffffffffu);
}

void kySendPurlError(kySerializeAdapter* adapter, const kyString& text, const kySerializeAdapterError& error,
                     kyMessageLevel level, const kyString& sender, bool showMessage)
{
    kyPurlCommandError record(level, text, sender, error);
    kySendPurlCommand(adapter, KY_PURL_COMMAND_ERROR, 0, &record);
    if (showMessage)
        kyMessage::message(sender, level, text.getString());
}

void kySendPurlError(kyBatchManager* manager, kyPipe* pipe, const kyString& text,
                     const kySerializeAdapterError& error, kyMessageLevel level, const kyString& sender,
                     bool showMessage)
{
    kyPurlCommandError record(level, text, sender, error);
    kySendPurlCommand(manager, pipe, KY_PURL_COMMAND_ERROR, 0, &record);
    if (showMessage)
        kyMessage::message(sender, level, text.getString());
}

// --- Receiving ---------------------------------------------------------------------------------

bool kyReceivePurlCommand(kySerializeAdapter* adapter, kyPurlCommand* command, unsigned int* length,
                          unsigned int timeout, kyString* errorText)
{
    if (!adapter)
        return false;
    PurlWait wait{kyTime::systemSeconds(), timeout * 0.1, 0.2, 1};
    unsigned char bytes[8];
    for (;;) {
        if (!purlWaitFor(adapter, wait, 8, errorText))
            return false;
        if (adapter->read(bytes, 8) != 8)
            continue;
        if (purlDecode(bytes, 8) == KY_PURL_SYNC_WORD)
            break;
        // Lost place: the search moves on by one byte.
        adapter->pushBack(bytes + 1, 7);
    }
    if (!purlWaitFor(adapter, wait, 4, errorText) || adapter->read(bytes, 4) != 4)
        return false;
    const unsigned int version = static_cast<unsigned int>(purlDecode(bytes, 4));
    if (version != KY_PURL_VERSION) {
        if (errorText)
            *errorText = kyString::formatString(
                kySdkTranslated("Wrong version (%d) when expected (%d) in purl command for pipe '%s'"), version,
                static_cast<unsigned int>(KY_PURL_VERSION), purlAdapterName(adapter));
        return false;
    }
    if (!purlWaitFor(adapter, wait, 8, errorText) || adapter->read(bytes, 8) != 8)
        return false;
    if (command)
        *command = static_cast<kyPurlCommand>(purlDecode(bytes, 4));
    if (length)
        *length = static_cast<unsigned int>(purlDecode(bytes + 4, 4));
    return purlFinish(adapter, errorText);
}

bool kyReceivePurlPayload(kySerializeAdapter* adapter, kySerializeData* record, unsigned int timeout,
                          kyString* errorText, unsigned int frameLength)
{
    if (!adapter || !record)
        return false;
    PurlWait wait{kyTime::systemSeconds(), timeout * 0.1, 0.2, 10};
    kyPurlCommandRecord* purl = dynamic_cast<kyPurlCommandRecord*>(record);
    if (!purl) {
        if (!purlWaitUntil(adapter, wait, errorText,
                           [&] { return adapter->length() >= record->getDataSize(adapter); }))
            return false;
        record->read(adapter);
        return purlFinish(adapter, errorText);
    }

    // The bytes at hand are looked at (and pushed back) until the record is
    // whole or the frame ends; then exactly its bytes are read.
    const unsigned int lookLimit = frameLength < 3u * 65536u ? frameLength : 3u * 65536u;
    std::vector<unsigned char> look;
    unsigned int whole = 0;
    auto complete = [&]() {
        const unsigned int available = adapter->length();
        const unsigned int n = available < lookLimit ? available : lookLimit;
        look.resize(n);
        const unsigned int got = n ? adapter->read(look.data(), n) : 0;
        if (got)
            adapter->pushBack(look.data(), got);
        whole = purl->wholeSize(look.data(), got);
        if (whole == 0 && got == lookLimit)
            whole = lookLimit; // the frame ends first: the record is what it holds
        return whole != 0 || lookLimit == 0;
    };
    if (!purlWaitUntil(adapter, wait, errorText, complete))
        return false;
    look.resize(whole);
    const unsigned int got = whole ? adapter->read(look.data(), whole) : 0;
    kySerializeAdapterMemory bytes(look.data(), got);
    record->read(&bytes);
    return purlFinish(adapter, errorText);
}

bool kyReceivePurlPayload(kySerializeAdapter* from, kySerializeAdapter* to, unsigned int size, unsigned int timeout,
                          kyString* errorText, kyString* progressText)
{
    if (!from)
        return false;
    // Chunks are bounded so that a fast sender does not make one huge block.
    const unsigned int maxChunk = 4u << 20;
    unsigned int remaining = size;
    // A queue takes the bytes straight from the connection into its storage.
    kySerializeAdapterQueue* queue = dynamic_cast<kySerializeAdapterQueue*>(to);
    kyRecycledBuffer buffer;
    while (remaining > 0) {
        // A transfer in progress is polled without sleeping for 0.2 s after
        // each chunk: a 10 ms sleep whenever the socket is drained for a
        // moment would cost most of the throughput.
        PurlWait wait{kyTime::systemSeconds(), timeout * 0.1, 0.2, 10};
        if (!purlWaitFor(from, wait, 1, errorText))
            return false;
        unsigned int k = from->length();
        if (k > remaining)
            k = remaining;
        if (k > maxChunk)
            k = maxChunk;
        unsigned int got;
        if (queue) {
            got = queue->writeFrom(from, k);
        } else {
            buffer->setSizeUninitialised(k);
            got = from->read(buffer->getData(), k);
            if (got && to)
                to->write(buffer->getData(), got);
        }
        if (got == 0)
            continue;
        remaining -= got;
        if (progressText) {
            const unsigned long long done = static_cast<unsigned long long>(size - remaining) * 100u;
            kyProgress::progress(static_cast<unsigned char>(done / size), progressText->getString());
        }
    }
    return purlFinish(from, errorText);
}
