/*
 * Gives the platform-layer check an indented include and a multi-line macro.
 */
#ifndef KYLEAK_H
#define KYLEAK_H

#  include <dlfcn.h>
#include <atomic>

#define KY_LEAK_LOCK(m) \
    pthread_mutex_lock(m); \
    [] { return 0; }

#endif
