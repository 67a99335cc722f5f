#ifndef KYFUZZSUPPORT_H
#define KYFUZZSUPPORT_H

// Helpers shared by the fuzz targets.
#include "kyMessage.h"
#include "kyMessageReceiverInterface.h"
#include "kyObject.h"
#include "kyRefPointer.h"
#include "kySerializeAdapterQueue.h"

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

/// Silences the library's messages and runs setup, once per process (the
/// first input's call).
template <class Setup>
void prepareOnce(Setup setup)
{
    static const bool prepared = [&setup] {
        static Silence silence;
        kyMessage::addMessageReceiver(&silence);
        setup();
        return true;
    }();
    (void)prepared;
}

/// Writes object as a chunk on a fresh stream and stops the run when the
/// bytes differ from what getChunkSize announced.
inline void checkObjectRewrite(kyObject* object)
{
    kyRefPointer<kySerializeAdapterQueue> out(new kySerializeAdapterQueue(KY_QUEUE_FIFO));
    const unsigned int size = kyObject::getChunkSize(object, out.get());
    kyObject::writeObject(object, out.get(), 0, kyString(), true);
    check(out->length() == size);
}

} // namespace kyFuzzSupport

#endif
