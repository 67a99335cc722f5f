// libFuzzer target: restoring distributed values from arbitrary bytes. Every
// restore must end cleanly (no exception, no read past the data, the count
// checks refuse counts the bytes cannot hold); a value that restored stores
// again, and what it stores restores to a value that stores the same bytes.
//
// Input layout: the first byte chooses the reader (its value modulo 5:
// attribute, object attribute, object, event, transaction); the rest is the
// data, read through a memory adapter as the remote messages are. A
// transaction is also restored into one kept from the earlier inputs.
#include "kyDistAttribute.h"
#include "kyDistEvent.h"
#include "kyDistObject.h"
#include "kyDistObjectAttribute.h"
#include "kyDistTransaction.h"
#include "kyFuzzSupport.h"
#include "kyRefPointer.h"
#include "kySerializeAdapterMemory.h"
#include "kySerializeAdapterQueue.h"

#include <cstdint>
#include <vector>

namespace {

using kyFuzzSupport::check;

std::vector<unsigned char> storedBytes(const kyDistAttribute& a)
{
    kySerializeAdapterQueue queue(KY_QUEUE_FIFO);
    check(a.store(&queue));
    std::vector<unsigned char> bytes(queue.length());
    if (!bytes.empty())
        queue.read(bytes.data(), static_cast<unsigned int>(bytes.size()));
    return bytes;
}

template <class T>
std::vector<unsigned char> storedBytes(const kyRefPointer<T>& value)
{
    kySerializeAdapterQueue queue(KY_QUEUE_FIFO);
    check(value->store(&queue));
    std::vector<unsigned char> bytes(queue.length());
    if (!bytes.empty())
        queue.read(bytes.data(), static_cast<unsigned int>(bytes.size()));
    return bytes;
}

/// Restores make() from data; when that succeeds, checks the round trip.
template <class Make, class Restore, class Store>
void exercise(std::vector<unsigned char>& data, Make&& make, Restore&& restore, Store&& store)
{
    kySerializeAdapterMemory in(data.data(), static_cast<unsigned int>(data.size()));
    auto value = make();
    const bool ok = restore(value, &in);
    check(in.length() <= data.size());
    check(ok == !in.hasError());
    if (!ok)
        return;
    std::vector<unsigned char> first = store(value);
    kySerializeAdapterMemory again(first.data(), static_cast<unsigned int>(first.size()));
    auto second = make();
    check(restore(second, &again));
    check(again.length() == 0);
    check(store(second) == first);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    std::vector<unsigned char> bytes(data + 1, data + size);
    switch (data[0] % 5) {
    case 0:
        exercise(
            bytes, [] { return kyDistAttribute(); },
            [](kyDistAttribute& a, kySerializeAdapter* in) { return a.restore(in); },
            [](kyDistAttribute& a) { return storedBytes(a); });
        break;
    case 1: {
        kyRefPointer<kyDistObject> owner(new kyDistObject(kyString("owner")));
        exercise(
            bytes, [&] { return kyRefPointer<kyDistObjectAttribute>(new kyDistObjectAttribute(owner.get())); },
            [](kyRefPointer<kyDistObjectAttribute>& a, kySerializeAdapter* in) { return a->restore(in); },
            [](kyRefPointer<kyDistObjectAttribute>& a) { return storedBytes(a); });
        break;
    }
    case 2:
        exercise(
            bytes, [] { return kyRefPointer<kyDistObject>(new kyDistObject(kyString())); },
            [](kyRefPointer<kyDistObject>& o, kySerializeAdapter* in) { return o->restore(in); },
            [](kyRefPointer<kyDistObject>& o) { return storedBytes(o); });
        break;
    case 3:
        exercise(
            bytes, [] { return kyRefPointer<kyDistEvent>(new kyDistEvent()); },
            [](kyRefPointer<kyDistEvent>& e, kySerializeAdapter* in) { return e->restore(in); },
            [](kyRefPointer<kyDistEvent>& e) { return storedBytes(e); });
        break;
    default: {
        exercise(
            bytes, [] { return kyRefPointer<kyDistTransaction>(new kyDistTransaction()); },
            [](kyRefPointer<kyDistTransaction>& t, kySerializeAdapter* in) { return t->restore(in); },
            [](kyRefPointer<kyDistTransaction>& t) { return storedBytes(t); });
        // Restored into again (as the session server does with the
        // transactions it received), a transaction that held the earlier
        // inputs' attributes answers as a new one does and then holds what
        // the new one holds; empty when the restore fails.
        static kyRefPointer<kyDistTransaction> kept(new kyDistTransaction());
        kyRefPointer<kyDistTransaction> fresh(new kyDistTransaction());
        kySerializeAdapterMemory freshIn(bytes.data(), static_cast<unsigned int>(bytes.size()));
        kySerializeAdapterMemory keptIn(bytes.data(), static_cast<unsigned int>(bytes.size()));
        const bool freshOk = fresh->restore(&freshIn);
        check(kept->restoreReplacing(&keptIn) == freshOk);
        check(keptIn.hasError() == freshIn.hasError());
        if (freshIn.hasError())
            check(keptIn.getError() == freshIn.getError());
        if (freshOk) {
            check(keptIn.length() == freshIn.length());
            check(storedBytes(kept) == storedBytes(fresh));
        } else {
            check(kept->getNumberOfAttributes() == 0);
        }
        break;
    }
    }
    return 0;
}
