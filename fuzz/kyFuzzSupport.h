#ifndef KYFUZZSUPPORT_H
#define KYFUZZSUPPORT_H

// Helpers shared by the fuzz targets.
#include "kyMessageReceiverInterface.h"

#include <cstdlib>

namespace kyFuzzSupport {

/// Swallows the library's warnings so that a run stays quiet.
class Silence : public kyMessageReceiverInterface
{
public:
    void onMessage(const kyString&, kyMessageLevel, const char*) override {}
};

/// Stops the run (as a finding) when an invariant does not hold.
inline void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace kyFuzzSupport

#endif
