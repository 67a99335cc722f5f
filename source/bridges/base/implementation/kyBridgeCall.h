#ifndef KYBRIDGECALL_H
#define KYBRIDGECALL_H

// The exception guard of the bridge exports. A C++ exception must not unwind
// into the managed host (its runtime would end the process), so every export
// runs its body through kyBridgeCall: a kyBaseError or a standard exception
// (out of memory among them) is reported at fatal level as
// "<export>: <error text>" and the export returns its neutral result
// (nothing, 0, false, null). The bodies are inlined; no cost on the normal path.

#include "kyError.h"

#include <exception>

/// Reports the error that ended exportName.
void kyBridgeReportError(const char* exportName, const kyBaseError& error);
void kyBridgeReportError(const char* exportName, const std::exception& error);

/// Runs body and returns its result, or neutral after reporting an error.
template <class R, class F>
inline R kyBridgeCall(const char* exportName, R neutral, F&& body)
{
    try {
        return body();
    } catch (const kyBaseError& error) {
        kyBridgeReportError(exportName, error);
    } catch (const std::exception& error) {
        kyBridgeReportError(exportName, error);
    }
    return neutral;
}

/// The same for an export without a result.
template <class F>
inline void kyBridgeCallVoid(const char* exportName, F&& body)
{
    try {
        body();
    } catch (const kyBaseError& error) {
        kyBridgeReportError(exportName, error);
    } catch (const std::exception& error) {
        kyBridgeReportError(exportName, error);
    }
}

#endif
