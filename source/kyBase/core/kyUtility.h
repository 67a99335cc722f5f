#ifndef KYUTILITY_H
#define KYUTILITY_H

#include "kyBaseExport.h"
#include "kyBaseFwd.h"

/// Sound selector of kyBeep.
enum kyBeepType : int {
    KY_BEEP_SIMPLE = 0,
    KY_BEEP_INFORMATION = 1,
    KY_BEEP_WARNING = 2,
    KY_BEEP_ERROR = 3,
    KY_BEEP_QUESTION = 4,
    KY_BEEP_DEFAULT = 5,
};

/// True when address is exactly count dot-separated decimal fields of 0..255
/// in canonical form: "0" or 1..255 without leading zeros, sign or spaces.
/// With count 0 only the empty text is valid.
KYBASE_EXPORT bool kyIsValidIpAddress(const kyString& address, unsigned int count);

/// Connects the standard streams to the console (terminal) the process was
/// started from and makes output unbuffered; false when there is none.
KYBASE_EXPORT bool kyAttachConsole();

/// Plays a system sound; any value outside 1..5 is the simple beep. Where
/// only a terminal bell exists, every type rings it.
KYBASE_EXPORT void kyBeep(kyBeepType type);

#endif
