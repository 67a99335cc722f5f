#ifndef KYTRACE_H
#define KYTRACE_H

#include "kyArgument.h"
#include "kyBaseExport.h"
#include "kyString.h"

/// Ad-hoc trace lines: "[TRACE] " and the formatted text, sent as debug
/// messages at level 0x2201 (debug, not translated, sub-level 1), so they pass
/// when the threshold masked with 0xf07f is at most 0x2201. The NoTrace forms
/// take the same arguments and do nothing, so a call can be switched off by
/// its name.
class KYBASE_EXPORT kyTrace
{
public:
    /// The level of trace lines.
    static constexpr int LEVEL = 0x2201;

    /// A trace line from the sender "TolvaneSDK".
    static void TraceMessage(const char* format, KY_ARGUMENTS_16_DECL);
    static void TraceMessageSender(const kyString& sender, const char* format, KY_ARGUMENTS_16_DECL);
    static void NoTraceMessage(const char* format, KY_ARGUMENTS_16_DECL);
    static void NoTraceMessageSender(const kyString& sender, const char* format, KY_ARGUMENTS_16_DECL);
};

#endif
