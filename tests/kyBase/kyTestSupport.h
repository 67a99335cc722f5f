#ifndef KYTESTSUPPORT_H
#define KYTESTSUPPORT_H

// Small helpers shared by the base library's tests.
#include "kyError.h"

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace kyTestSupport {

typedef std::chrono::steady_clock Clock;

/// The text of the kyFatalError the action raises, or "<no error>".
inline std::string fatalText(const std::function<void()>& action)
{
    try {
        action();
    } catch (const kyFatalError& e) {
        return e.getErrorString().getString();
    }
    return "<no error>";
}

/// Polls until done() holds; false after 20 seconds, so that a lost wake-up
/// or a stuck lock fails the test instead of hanging it.
template <class F>
bool eventually(F done)
{
    const Clock::time_point end = Clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace kyTestSupport

#endif
