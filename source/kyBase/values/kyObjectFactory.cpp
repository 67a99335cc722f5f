// The process-wide factory registry of kyObject: factory key (the hash of a
// class's run-time type name) to a prototype that creation clones.

#include "implementation/kySdkSender.h"
#include "kyObject.h"

#include "kyBodyGuard.h"
#include "kyCleanupReference.h"
#include "kyCompareInterface.h"
#include "kyError.h"
#include "kyMemory.h"
#include "kyMessage.h"
#include "kyRefDict.h"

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
    if (kyObject* registered = r.table.find(key)) {
        if (registered->getType() != type)
            kyExceptionThrows::kyThrowFatal("Ambigious Object Factory Names found (%s) and (%s)",
                                            kyString(registered->getType()->getName()), kyString(type->getName()));
        r.table.remove(key, registered);
    }
    r.table.enter(key, prototype);
    return key;
}

kyObject* kyObject::createFactoryObject(unsigned int key)
{
    FactoryRegistry& r = factoryRegistry();
    if (!r.lock.isValidMemory())
        return nullptr;
    kyBodyGuard guard(r.lock);
    if (kyObject* prototype = r.table.find(key))
        return static_cast<kyObject*>(prototype->clone());
    kyMessage::message(kySdkSender(), KY_MESSAGE_WARNING, "Factory Object Id '%d' not registered", key);
    return nullptr;
}

void kyObject::unregisterFactory(unsigned int key)
{
    FactoryRegistry& r = factoryRegistry();
    if (!r.lock.isValidMemory())
        return;
    kyBodyGuard guard(r.lock);
    r.table.remove(key);
}

void kyObject::unregisterFactory(kyType* type)
{
    if (!type)
        return;
    unregisterFactory(getFactoryKey(type));
}

void kyObject::unregisterAllFactories()
{
    FactoryRegistry& r = factoryRegistry();
    if (!r.lock.isValidMemory())
        return;
    kyBodyGuard guard(r.lock);
    r.table.clear();
}
