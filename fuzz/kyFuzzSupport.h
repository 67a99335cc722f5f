#ifndef KYFUZZSUPPORT_H
#define KYFUZZSUPPORT_H

// Helpers shared by the fuzz targets.
#include "kyMessage.h"
#include "kyMessageReceiverInterface.h"
#include "kyObject.h"
#include "kyRefPointer.h"
#include "kySerializeAdapterMemory.h"
#include "kySerializeAdapterQueue.h"
#include "kySerializeData.h"

#include <cstdlib>
#include <vector>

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

/// The bytes record's write produces; stops the run when they differ in
/// number from what getDataSize announced.
inline std::vector<unsigned char> recordBytes(kySerializeData& record)
{
    kyRefPointer<kySerializeAdapterQueue> out(new kySerializeAdapterQueue(KY_QUEUE_FIFO));
    const unsigned int size = record.getDataSize(out.get());
    record.write(out.get());
    check(out->length() == size);
    std::vector<unsigned char> bytes(size);
    if (size)
        check(out->read(bytes.data(), size) == size);
    return bytes;
}

/// Writes record, reads the bytes into a fresh Record and writes that: a
/// record read from a peer must write back as it reads, to the byte.
template <class Record>
void checkRecordRewrite(Record& record)
{
    std::vector<unsigned char> first = recordBytes(record);
    kyRefPointer<kySerializeAdapterMemory> in(
        new kySerializeAdapterMemory(first.data(), static_cast<unsigned int>(first.size())));
    Record again;
    again.read(in.get());
    check(in->length() == 0);
    check(recordBytes(again) == first);
    // pushBack gives the bytes back so that the next read yields the record.
    kyRefPointer<kySerializeAdapterQueue> back(new kySerializeAdapterQueue(KY_QUEUE_FIFO));
    again.pushBack(back.get());
    Record third;
    third.read(back.get());
    check(back->length() == 0);
    check(recordBytes(third) == first);
}

} // namespace kyFuzzSupport

#endif
