/*
 * Forwards the queue operations to kyPlatformMessageQueue, which holds the queued messages and the
 * window registrations, so nothing is stored here. A loop takes a message with peekMessage, passes
 * it to translateMessage and then to dispatchMessage. The public and the platform message structs
 * are converted field by field in both directions.
 */
#include "kyMessageQueue.h"

#include "platform/kyPlatformMessageQueue.h"

void kyMessageQueue::postQuitMessage(int exitCode)
{
    // The null window makes this a thread message. The exit code travels in wparam, widened with
    // its sign: -1 arrives as 0xFFFFFFFFFFFFFFFF.
    kyPlatformMessageQueue::post(nullptr, KY_WM_QUIT, static_cast<unsigned long long>(exitCode), 0);
}

bool kyMessageQueue::postMessage(void* window, unsigned int message, unsigned long long wParam, long long lParam)
{
    return kyPlatformMessageQueue::post(window, message, wParam, lParam);
}

bool kyMessageQueue::postThreadMessage(unsigned int threadID, unsigned int message, unsigned long long wParam,
                                       long long lParam)
{
    return kyPlatformMessageQueue::postToThread(threadID, message, wParam, lParam);
}

bool kyMessageQueue::peekMessage(kyWindowMessage& message)
{
    kyPlatformMessage taken;
    // On an empty queue message stays unwritten, so callers must test the result before reading
    // it.
    if (!kyPlatformMessageQueue::peek(taken))
        return false;
    message = kyWindowMessage{taken.window, taken.message, taken.wParam, taken.lParam};
    return true;
}

unsigned int kyMessageQueue::getPendingCount()
{
    return kyPlatformMessageQueue::pending();
}

void kyMessageQueue::translateMessage(const kyWindowMessage& /*message*/) {}

long long kyMessageQueue::dispatchMessage(const kyWindowMessage& message)
{
    return kyPlatformMessageQueue::dispatch(
        kyPlatformMessage{message.window, message.message, message.wParam, message.lParam});
}

void kyMessageQueue::registerWindow(void* window, kyWindowProcedure procedure)
{
    kyPlatformMessageQueue::registerWindow(window, procedure);
}

void kyMessageQueue::unregisterWindow(void* window)
{
    kyPlatformMessageQueue::unregisterWindow(window);
}
