#ifndef KYSTRINGLIMIT_H
#define KYSTRINGLIMIT_H

// The error of a kyString operation whose result would pass the 65,535-byte
// limit, shared by the string's storage and its operations.

#include "kyError.h"

namespace kyStringLimit {

[[noreturn]] inline void throwTooMany()
{
    kyExceptionThrows::kyThrowFatal("Too many characters in kyString");
}

} // namespace kyStringLimit

#endif
