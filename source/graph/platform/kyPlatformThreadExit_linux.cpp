/*
 * Rethrows the exception in flight to sort it by type, letting only forced unwinding escape.
 */
#include "platform/kyPlatformThreadExit.h"

#include <cxxabi.h>

void kyPlatformGraphRethrowCancellation()
{
    try {
        throw;
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
    }
}
