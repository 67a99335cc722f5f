/*
 * Measures, encodes and decodes UTF-8 sequences, offers bounded text helpers, and hands each
 * thread temporary wide-text buffers. The sequence functions check for null or out-of-range input
 * and leave the byte work to decode and encode. The buffers come from one ring table, created on
 * the first request and deleted on release, with both steps under the same creation lock.
 */
#include "kyUTF8.h"

#include "implementation/kyUTF8Decode.h"
#include "kyCleanupReference.h"
#include "kyDynamicArray.h"
#include "kyMessage.h"
#include "kyThreadData.h"

#include <atomic>
#include <cstring>

using namespace kyUTF8Implementation;

// Each limit is the largest value whose bits fit that length: 7, 11, 16, 21, 26 and 31 bits. For
// example, 0x20AC needs 3 bytes.
unsigned int kyUTF8Size(unsigned int codePoint)
{
    if (codePoint < 0x80u)
        return 1;
    if (codePoint < 0x800u)
        return 2;
    if (codePoint <= 0xFFFFu)
        return 3;
    if (codePoint <= 0x1FFFFFu)
        return 4;
    if (codePoint <= 0x3FFFFFFu)
        return 5;
    if (codePoint < 0x80000000u)
        return 6;
    kyMessage::message(KY_MESSAGE_WARNING, "Utf decoding on faulty data input");
    return 0;
}

unsigned int kyUTF8Size(const char* text)
{
    if (!text)
        return 0;
    unsigned int codePoint;
    return decode(reinterpret_cast<const unsigned char*>(text), codePoint);
}

unsigned int kyUInt32ToUTF8(char* out, unsigned int codePoint)
{
    if (codePoint >= 0x80000000u) {
        kyMessage::message(KY_MESSAGE_WARNING, "Utf decoding on faulty data input");
        return 0;
    }
    return encode(out, codePoint);
}

unsigned int kyUTF8ToULong(const char* text, unsigned char* size)
{
    unsigned int codePoint = 0;
    // A null text counts as a faulty sequence: size 0 is stored and the warning is sent.
    const unsigned int n = text ? decode(reinterpret_cast<const unsigned char*>(text), codePoint) : 0;
    if (size)
        *size = static_cast<unsigned char>(n);
    if (n == 0) {
        kyMessage::message(KY_MESSAGE_WARNING, "Utf encoding on faulty data set");
        return 0;
    }
    return codePoint;
}

void strcpy_safe(char* destination, const char* source, unsigned short size)
{
    if (size == 0 || !destination)
        return;
    // One byte is kept for the terminator: size 4 with "hello" copies "hel". The cut counts bytes,
    // so it can split a UTF-8 sequence.
    const unsigned short n = source ? strlen_safe(source, static_cast<unsigned short>(size - 1)) : 0;
    // memmove allows source and destination to overlap.
    if (n)
        std::memmove(destination, source, n);
    destination[n] = 0;
}

unsigned short strlen_safe(const char* text, unsigned short max)
{
    if (!text)
        return 0;
    const void* end = std::memchr(text, 0, max);
    return end ? static_cast<unsigned short>(static_cast<const char*>(end) - text) : max;
}

int kywcslen(const char16_t* text)
{
    if (!text)
        return 0;
    int n = 0;
    while (n < 65535 && text[n] != 0)
        ++n;
    return n;
}

// ---------------------------------------------------------------------------
// Per-thread wide-text ring

namespace {

typedef kyThreadData<kyDynamicArray<char16_t>> WideRing;

constexpr unsigned char WIDE_RING_SIZE = 10;

/// The ring of every thread, created on the first request and dropped by the
/// clean-up holder below (a later request builds a fresh one).
std::atomic<WideRing*> s_wideRing{nullptr};

/// Guards the creation of the ring table. Created on first use and never
/// destroyed, so that requests during unload still find it.
const kyMutex& wideRingCreationLock()
{
    static const kyMutex* lock = new kyMutex(false);
    return *lock;
}

WideRing& wideRing()
{
    // The acquire load pairs with the release store below, so a thread that sees the pointer also
    // sees the finished table and skips the lock.
    WideRing* ring = s_wideRing.load(std::memory_order_acquire);
    if (!ring) {
        kyBodyGuard guard(wideRingCreationLock());
        // Checked again because another thread may have created the table while this one waited
        // for the lock.
        ring = s_wideRing.load(std::memory_order_relaxed);
        if (!ring) {
            ring = new WideRing(WIDE_RING_SIZE);
            s_wideRing.store(ring, std::memory_order_release);
        }
    }
    return *ring;
}

/// Drops the wide-text buffers of every thread when the level-0 clean-up
/// references are released or the library unloads.
class WideStringDataCleanup : public kyReference
{
public:
    ~WideStringDataCleanup() override { kyReleaseWideStringRingBuffers(); }
};

kyCleanupReference s_wideStringCleanup(new WideStringDataCleanup, 0);

} // namespace

kyDynamicArray<char16_t>& kyGetWideStringRingBuffer()
{
    return wideRing().getData();
}

void kyReleaseWideStringRingBuffers()
{
    kyBodyGuard guard(wideRingCreationLock());
    // Buffers handed out earlier go with the table, so no thread may still be using one. With no
    // table this deletes null, which does nothing.
    delete s_wideRing.exchange(nullptr, std::memory_order_acq_rel);
}
