// Inside platform/ the same includes and calls are allowed.
#include <pthread.h>
#include <unistd.h>

void kyPlatformLeak()
{
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_mutex_lock(&lock);
    pthread_mutex_unlock(&lock);
}
