/*
 * Passes the handler to pthread_atfork as its child-side callback.
 */
#include "platform/kyPlatformForkChild.h"

#include <pthread.h>

void kyPlatformGraphOnForkChild(void (*handler)())
{
    pthread_atfork(nullptr, nullptr, handler);
}
