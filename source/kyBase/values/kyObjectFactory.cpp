// The process-wide factory registry of kyObject: factory key (the hash of a
// class's run-time type name) to a prototype that creation clones.

#include "implementation/kyFactorySharing.h"
#include "implementation/kySdkSender.h"
#include "kyObject.h"

#include "kyBodyGuard.h"
#include "kyCleanupReference.h"
#include "kyCompareInterface.h"
#include "kyError.h"
#include "kyMemory.h"
#include "kyMessage.h"
#include "kyRefDict.h"

#include <atomic>

namespace {

constexpr unsigned int REGISTRY_BUCKETS = 1000;

typedef kyCompareInterface<unsigned int> FactoryKey;
typedef kyRefDict<FactoryKey, kyObject> FactoryTable;

/// Released by the clean-up of references (level 0) or at unload: empties
/// the registry, releasing every prototype.
class kyObjectFactoryCleanup : public kyReference
{
public:
    ~kyObjectFactoryCleanup() override { kyObject::unregisterAllFactories(); }
};

/// The registry, its lock and its clean-up holder. Built when the library is
/// loaded; destroyed at exit in reverse order: the holder first (emptying the
/// table while the lock lives), then the lock, whose marker then tells late
/// callers that the registry is gone.
struct FactoryRegistry
{
    FactoryTable table{REGISTRY_BUCKETS, true};
    kyMemCheck<kyMutex> lock;
    kyCleanupReference cleanup{nullptr, 0};

    FactoryRegistry() { cleanup = new kyObjectFactoryCleanup; }
};

FactoryRegistry& factoryRegistry()
{
    static FactoryRegistry s_registry;
    return s_registry;
}

/// Set once a second class enters a key; the object stream asks the
/// registry about shared keys only from then on.
std::atomic<bool> s_anyKeyShared{false};

/// Builds the registry while the library loads.
const bool s_registryBuilt = (factoryRegistry(), true);

bool isReservedKey(unsigned int key)
{
    return key == KY_OBJECT_STREAM_NULL || key == KY_OBJECT_STREAM_BACK_REFERENCE ||
           key == KY_OBJECT_STREAM_CONTAINER_MARK;
}

} // namespace

unsigned int kyObject::getFactoryKey(const kyType* type)
{
    return type ? kyString::hash(type->getName(), 0) : 0;
}

unsigned int kyObject::registerFactoryObject(kyObject* prototype)
{
    FactoryRegistry& r = factoryRegistry();
    if (!prototype || !r.lock.isValidMemory())
        return 0;
    kyBodyGuard guard(r.lock);
    // Held for the call: a prototype that is not registered and that nobody
    // else references goes when these are released (also when a throw unwinds).
    kyRefPointer<kyObject> hold(prototype);
    kyRefPointer<kyReference> copy(prototype->clone());
    kyType* type = prototype->getType();
    if (!copy.valid() || copy->getType() != type) {
        kyMessage::message(kySdkSender(), KY_MESSAGE_WARNING, "Factory Object '%s' has incomplete clone() method",
                           kyString(type->getName()));
        return 0;
    }
    const unsigned int key = getFactoryKey(type);
    if (isReservedKey(key)) {
        kyMessage::message(kySdkSender(), KY_MESSAGE_WARNING, "Factory Object '%s' has a reserved key",
                           kyString(type->getName()));
        return 0;
    }
    // Every other class of the key must share it, as the new one must.
    kyObject* sameClass = nullptr;
    for (kyObject* registered = r.table.find(key); registered; registered = r.table.find(key, registered)) {
        if (registered->getType() == type)
            sameClass = registered;
        else if (!registered->sharesFactoryKey() || !prototype->sharesFactoryKey())
            kyExceptionThrows::kyThrowFatal("Ambigious Object Factory Names found (%s) and (%s)",
                                            kyString(registered->getType()->getName()), kyString(type->getName()));
    }
    if (sameClass)
        r.table.remove(key, sameClass);
    else if (r.table.find(key))
        s_anyKeyShared.store(true);
    r.table.enter(key, prototype);
    return key;
}

kyObject* kyObject::createFactoryObject(unsigned int key)
{
    return createFactoryObject(key, nullptr, 0, 0);
}

kyObject* kyObject::createFactoryObject(unsigned int key, const unsigned char* data, unsigned int available,
                                        unsigned int size)
{
    FactoryRegistry& r = factoryRegistry();
    if (!r.lock.isValidMemory())
        return nullptr;
    kyBodyGuard guard(r.lock);
    kyObject* first = r.table.find(key);
    if (!first) {
        kyMessage::message(kySdkSender(), KY_MESSAGE_WARNING, "Factory Object Id '%d' not registered", key);
        return nullptr;
    }
    kyObject* chosen = first;
    if (r.table.find(key, first)) {
        // Classes sharing the key: the first that knows the record makes it.
        for (kyObject* candidate = first; candidate; candidate = r.table.find(key, candidate)) {
            if (candidate->isStreamRecord(data, available, size)) {
                chosen = candidate;
                break;
            }
        }
    }
    return static_cast<kyObject*>(chosen->clone());
}

unsigned int kyObject::getFactoryCount(unsigned int key)
{
    FactoryRegistry& r = factoryRegistry();
    if (!r.lock.isValidMemory())
        return 0;
    kyBodyGuard guard(r.lock);
    unsigned int count = 0;
    for (kyObject* registered = r.table.find(key); registered; registered = r.table.find(key, registered))
        ++count;
    return count;
}

void kyObject::unregisterFactory(unsigned int key)
{
    FactoryRegistry& r = factoryRegistry();
    if (!r.lock.isValidMemory())
        return;
    kyBodyGuard guard(r.lock);
    while (r.table.remove(key))
        continue;
}

void kyObject::unregisterFactory(kyType* type)
{
    if (!type)
        return;
    FactoryRegistry& r = factoryRegistry();
    if (!r.lock.isValidMemory())
        return;
    kyBodyGuard guard(r.lock);
    const unsigned int key = getFactoryKey(type);
    for (kyObject* registered = r.table.find(key); registered; registered = r.table.find(key, registered)) {
        if (registered->getType() == type) {
            r.table.remove(key, registered);
            return;
        }
    }
}

void kyObject::unregisterAllFactories()
{
    FactoryRegistry& r = factoryRegistry();
    if (!r.lock.isValidMemory())
        return;
    kyBodyGuard guard(r.lock);
    r.table.clear();
}

bool kyFactoryKeyIsShared(unsigned int key)
{
    return s_anyKeyShared.load(std::memory_order_relaxed) && kyObject::getFactoryCount(key) > 1;
}
