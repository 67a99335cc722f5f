#include "platform/kyPlatformDistWakeWord.h"

#include <cerrno>
#include <climits>
#include <ctime>

#include <algorithm>
#include <cstdint>

#include <linux/futex.h>
#include <poll.h>
#include <sys/eventfd.h>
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

int kyPlatformDistCreateWakeDescriptor()
{
    return eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

void kyPlatformDistCloseWakeDescriptor(int descriptor)
{
    if (descriptor >= 0)
        ::close(descriptor);
}

void kyPlatformDistSignalWakeDescriptor(int descriptor)
{
    const uint64_t one = 1;
    // A full counter is readable already: a failed write loses nothing.
    while (::write(descriptor, &one, sizeof(one)) < 0 && errno == EINTR) {
    }
}

int kyPlatformDistWaitWakeDescriptor(int wake, int other, long long until)
{
    pollfd fds[2] = {{wake, POLLIN, 0}, {other, POLLIN, 0}};
    const nfds_t count = other >= 0 ? 2 : 1;
    const long long left = until - kyPlatformDistMonotonicNanoseconds();
    // Rounded up, so that the wait does not end just before its time.
    const int milliseconds = left <= 0 ? 0 : static_cast<int>(std::min(left / 1000000LL + 1, static_cast<long long>(INT_MAX)));
    if (::poll(fds, count, milliseconds) <= 0)
        return 0;
    int result = 0;
    if (fds[0].revents & POLLIN) {
        uint64_t drained;
        while (::read(wake, &drained, sizeof(drained)) < 0 && errno == EINTR) {
        }
        result |= 1;
    }
    if (count == 2 && (fds[1].revents & (POLLIN | POLLERR | POLLHUP)))
        result |= 2;
    return result;
}
