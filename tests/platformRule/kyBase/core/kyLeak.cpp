// Fixture of the platform-layer check: each marked line is an offence.
#include "kyLeak.h"
#include "platform/kyPlatformMutex.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <pthread.h>
#include <sys/stat.h>
#include <cxxabi.h>
// #include <unistd.h> in a comment is not an offence
/* #include <dlfcn.h> neither */

namespace {
pthread_mutex_t s_lock = PTHREAD_MUTEX_INITIALIZER;
}

void leak(kyNativeMutex& mutex, Adapter& adapter)
{
    pthread_mutex_lock(&s_lock);
    kyPlatformMutexLock(mutex);
    adapter.sysconf(1);
    adapter->syscall(2);
    const long id = ::syscall(186);
    timespec now;
    clock_gettime (CLOCK_MONOTONIC, &now); // a call with a blank before its parenthesis
    kyPlatformMutexUnlock(mutex); // not pthread_mutex_unlock(&s_lock)
    (void)id;
}
