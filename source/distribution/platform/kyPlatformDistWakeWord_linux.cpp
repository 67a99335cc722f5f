#include "platform/kyPlatformDistWakeWord.h"

#include <cerrno>
#include <climits>
#include <ctime>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

// Private futexes: the words never live in shared memory.
static_assert(sizeof(std::atomic<unsigned int>) == sizeof(unsigned int) && std::atomic<unsigned int>::is_always_lock_free,
              "a wake word must be a plain 32-bit word for the futex calls");

namespace {

inline unsigned int* wordAddress(const std::atomic<unsigned int>& word)
{
    return reinterpret_cast<unsigned int*>(const_cast<std::atomic<unsigned int>*>(&word));
}

} // namespace

long long kyPlatformDistMonotonicNanoseconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

bool kyPlatformDistWaitOnWord(const std::atomic<unsigned int>& word, unsigned int expected, long long until)
{
    if (until < 0) {
        ::syscall(SYS_futex, wordAddress(word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
        return true;
    }
    // The bitset form takes an absolute time on the monotonic clock, so a
    // wait woken early and resumed keeps its original limit.
    timespec limit;
    limit.tv_sec = static_cast<time_t>(until / 1000000000LL);
    limit.tv_nsec = static_cast<long>(until % 1000000000LL);
    const long result = ::syscall(SYS_futex, wordAddress(word), FUTEX_WAIT_BITSET_PRIVATE, expected, &limit, nullptr,
                                  FUTEX_BITSET_MATCH_ANY);
    return !(result == -1 && errno == ETIMEDOUT);
}

void kyPlatformDistWakeAllOnWord(const std::atomic<unsigned int>& word)
{
    ::syscall(SYS_futex, wordAddress(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}
