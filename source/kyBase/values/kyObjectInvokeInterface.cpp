/*
 * Routes dynamic method calls on an object to interfaces registered for its class or for one of
 * its ancestors. Registration fills one shared list, and the calls and queries on an instance go
 * through a single walk over that list, each passing a visitor that decides when to stop. The
 * members of kyObject at the end hand themselves to these static functions as the instance. The
 * walk iterates over the live list, so entries must not be added or removed while a call or query
 * is running.
 */
#include "kyObjectInvokeInterface.h"

#include "kyObject.h"

#include <vector>

KY_DEFINE_TYPE(kyObjectInvokeInterface, kyReference);

namespace {

/// One registration: the object class's record and the interface.
struct kyObjectInvokeInterfaceEntry
{
    // The registry takes no reference on this record, so it must outlive the entry.
    kyType* m_type;
    // Carries one reference per entry, taken in registerInterface and given back in
    // unRegisterInterface.
    kyObjectInvokeInterface* m_interface;
};

/// The registry in registration order (no lock: filled at start-up, emptied at shut-down).
std::vector<kyObjectInvokeInterfaceEntry>& objectInvokeInterfaceRegistry()
{
    // Built on first use, so a registration made during static initialisation elsewhere still
    // finds a constructed list.
    static std::vector<kyObjectInvokeInterfaceEntry> registry;
    return registry;
}

/// Calls visit(interface) for the instance's class and its ancestors in turn,
/// each class's interfaces in registration order, until visit returns true.
template <class Visit>
void objectInvokeInterfaceWalk(kyReference* instance, Visit visit)
{
    const std::vector<kyObjectInvokeInterfaceEntry>& registry = objectInvokeInterfaceRegistry();
    // The class loop is the outer one, so a nearer class wins over registration order. With C
    // derived from B and the entries B:x, C:y, B:z, a C instance visits y, x, z.
    for (kyType* type = instance->getType(); type; type = type->getParent()) {
        for (const kyObjectInvokeInterfaceEntry& entry : registry) {
            if (*entry.m_type == *type && visit(entry.m_interface))
                return;
        }
    }
}

/// One invocation; byName selects the look-up of the identifier per interface.
kyDynamicType objectInvokeInterfaceCall(kyReference* instance, bool byName, const kyString& methodName,
                                        unsigned long long methodIID, const kyDynamicType* a)
{
    if (!instance)
        return kyDynamicTypeError("No instance value");
    // The instance takes argument 0 and shifts a[0]..a[8] to arguments 1 to 9, so a tenth caller
    // value has no slot left. It is refused instead of being dropped silently.
    if (!a[9].is(kyDynTagVoid))
        return kyDynamicTypeError(byName ? "Parameter a9 can not be used in object invoke"
                                         : "Parameter a9 can not be used in object instance invoke");
    // Keeps the object alive while the method runs, even if the caller holds no reference and the
    // method takes and drops its own.
    instance->ref();
    kyDynamicType result;
    bool answered = false;
    {
        // The inner scope ends self before unrefNoDelete below, so whatever it releases is
        // released while the reference taken above still stands.
        const kyDynamicType self(static_cast<const kyReference*>(instance));
        objectInvokeInterfaceWalk(instance, [&](kyObjectInvokeInterface* interface) {
            // Starts afresh for each interface: with byName, an identifier found in one interface
            // means nothing to the next.
            unsigned long long id = methodIID;
            if (byName) {
                id = interface->getMethodIID(methodName);
                if (id == KY_NO_METHOD_IID)
                    return false;
            }
            kyDynamicType r = interface->invokeMethod(id, self, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8]);
            // Both this result and the "Not implemented" error below pass the call on to the next
            // interface. The error is recognised by its text, so a method that returns exactly
            // that text itself also counts as not having answered. Any other error is an answer
            // and goes back to the caller.
            if (r.is(kyDynTagChain))
                return false;
            if (r.is(kyDynTagError) && kyDynamicTypeError(r).getError() == kyString(kyDynTextNotImplemented))
                return false;
            result = r;
            // Kept apart from result, because a method may return the same value that a fresh
            // kyDynamicType holds.
            answered = true;
            return true;
        });
    }
    if (!answered)
        result = kyDynamicTypeError(kyDynTextNotImplemented);
    // Lowers the count without deleting, so an object that came in with no references is still
    // there for the caller afterwards.
    instance->unrefNoDelete();
    return result;
}

} // namespace

kyObjectInvokeInterface::~kyObjectInvokeInterface() = default;

void kyObjectInvokeInterface::registerInterface(kyType* type, kyObjectInvokeInterface* interface)
{
    if (!type || !interface)
        return;
    std::vector<kyObjectInvokeInterfaceEntry>& registry = objectInvokeInterfaceRegistry();
    for (const kyObjectInvokeInterfaceEntry& entry : registry) {
        // The object classes are compared as records, the interface classes by pointer. The same
        // interface class may therefore be entered for several object classes, but only once for
        // each.
        if (*entry.m_type == *type && entry.m_interface->getType() == interface->getType())
            return;
    }
    // Taken only after the duplicate check, so a rejected interface keeps the count it came with.
    // One interface entered for three classes is referenced three times.
    interface->ref();
    registry.push_back({type, interface});
}

void kyObjectInvokeInterface::unRegisterInterface(kyType* interfaceType)
{
    if (!interfaceType)
        return;
    std::vector<kyObjectInvokeInterfaceEntry>& registry = objectInvokeInterfaceRegistry();
    std::vector<kyObjectInvokeInterface*> released;
    for (auto it = registry.begin(); it != registry.end();) {
        if (it->m_interface->getType() == interfaceType) {
            // Saved before erase destroys the entry. An interface entered for several classes
            // appears here once per entry, which matches the references it holds.
            released.push_back(it->m_interface);
            // erase moves the later entries down and returns the position of the next one, so the
            // iterator advances only in the other branch; advancing here too would skip an entry.
            it = registry.erase(it);
        } else {
            ++it;
        }
    }
    // Released after the registry is consistent again: a destructor may look at it.
    for (kyObjectInvokeInterface* interface : released)
        interface->unref();
}

kyDynamicType kyObjectInvokeInterface::instanceInvokeMethod(kyReference* instance, const kyString& methodName,
                                                            const kyDynamicType& a0, const kyDynamicType& a1,
                                                            const kyDynamicType& a2, const kyDynamicType& a3,
                                                            const kyDynamicType& a4, const kyDynamicType& a5,
                                                            const kyDynamicType& a6, const kyDynamicType& a7,
                                                            const kyDynamicType& a8, const kyDynamicType& a9)
{
    const kyDynamicType a[10] = {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9};
    // The 0 is a placeholder: with byName true, each interface supplies its own identifier.
    return objectInvokeInterfaceCall(instance, true, methodName, 0, a);
}

kyDynamicType kyObjectInvokeInterface::instanceInvokeMethod(kyReference* instance, unsigned long long methodIID,
                                                            const kyDynamicType& a0, const kyDynamicType& a1,
                                                            const kyDynamicType& a2, const kyDynamicType& a3,
                                                            const kyDynamicType& a4, const kyDynamicType& a5,
                                                            const kyDynamicType& a6, const kyDynamicType& a7,
                                                            const kyDynamicType& a8, const kyDynamicType& a9)
{
    const kyDynamicType a[10] = {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9};
    return objectInvokeInterfaceCall(instance, false, kyString(), methodIID, a);
}

// Returns the identifier of the first interface that knows the name, but not which interface that
// was. A later call by identifier walks from the start again, so interfaces visited earlier see
// that identifier first and have to decline it.
unsigned long long kyObjectInvokeInterface::instanceGetMethodIID(kyReference* instance, const kyString& methodName)
{
    unsigned long long id = KY_NO_METHOD_IID;
    if (instance) {
        objectInvokeInterfaceWalk(instance, [&](kyObjectInvokeInterface* interface) {
            id = interface->getMethodIID(methodName);
            return id != KY_NO_METHOD_IID;
        });
    }
    return id;
}

bool kyObjectInvokeInterface::instanceSupportMethod(kyReference* instance, unsigned long long methodIID)
{
    bool supported = false;
    if (instance) {
        objectInvokeInterfaceWalk(instance, [&](kyObjectInvokeInterface* interface) {
            supported = interface->supportMethod(methodIID);
            return supported;
        });
    }
    return supported;
}

kyString kyObjectInvokeInterface::instanceGetDescription(kyReference* instance, unsigned long long methodIID)
{
    kyString description;
    if (instance) {
        objectInvokeInterfaceWalk(instance, [&](kyObjectInvokeInterface* interface) {
            // Support decides, not the text: a supporting interface with an empty description
            // still ends the search.
            if (!interface->supportMethod(methodIID))
                return false;
            description = interface->getDescription(methodIID);
            return true;
        });
    }
    return description;
}

kyDynamicDirectMethod kyObjectInvokeInterface::instanceGetDirectMethod(kyReference* instance,
                                                                       unsigned long long methodIID)
{
    kyDynamicDirectMethod method = nullptr;
    if (instance) {
        objectInvokeInterfaceWalk(instance, [&](kyObjectInvokeInterface* interface) {
            method = interface->getDirectMethod(methodIID);
            return method != nullptr;
        });
    }
    return method;
}

kyArray<kyDynamicMethodID> kyObjectInvokeInterface::instanceQueryAllMethodIID(kyReference* instance)
{
    // The total is unknown until the walk ends, so the lists are gathered here and the returned
    // array is sized once.
    std::vector<kyDynamicMethodID> all;
    if (instance) {
        objectInvokeInterfaceWalk(instance, [&](kyObjectInvokeInterface* interface) {
            const kyArray<kyDynamicMethodID> some = interface->queryAllMethodIID();
            for (unsigned int i = 0; i < some.getSize(); ++i)
                all.push_back(some.get(i));
            // Never stops the walk, so the interfaces of every ancestor contribute too.
            return false;
        });
    }
    kyArray<kyDynamicMethodID> result(static_cast<unsigned int>(all.size()));
    for (unsigned int i = 0; i < all.size(); ++i)
        result[i] = all[i];
    return result;
}

// --- The members of kyObject ---------------------------------------------------

kyDynamicType kyObject::invokeMethod(const kyString& methodName, const kyDynamicType& a0, const kyDynamicType& a1,
                                     const kyDynamicType& a2, const kyDynamicType& a3, const kyDynamicType& a4,
                                     const kyDynamicType& a5, const kyDynamicType& a6, const kyDynamicType& a7,
                                     const kyDynamicType& a8, const kyDynamicType& a9)
{
    return kyObjectInvokeInterface::instanceInvokeMethod(this, methodName, a0, a1, a2, a3, a4, a5, a6, a7, a8, a9);
}

kyDynamicType kyObject::invokeMethod(unsigned long long methodIID, const kyDynamicType& a0, const kyDynamicType& a1,
                                     const kyDynamicType& a2, const kyDynamicType& a3, const kyDynamicType& a4,
                                     const kyDynamicType& a5, const kyDynamicType& a6, const kyDynamicType& a7,
                                     const kyDynamicType& a8, const kyDynamicType& a9)
{
    return kyObjectInvokeInterface::instanceInvokeMethod(this, methodIID, a0, a1, a2, a3, a4, a5, a6, a7, a8, a9);
}

unsigned long long kyObject::getMethodIID(const kyString& methodName)
{
    return kyObjectInvokeInterface::instanceGetMethodIID(this, methodName);
}

bool kyObject::supportMethod(unsigned long long methodIID)
{
    return kyObjectInvokeInterface::instanceSupportMethod(this, methodIID);
}

kyString kyObject::getDescription(unsigned long long methodIID)
{
    return kyObjectInvokeInterface::instanceGetDescription(this, methodIID);
}

kyDynamicDirectMethod kyObject::getDirectMethod(unsigned long long methodIID)
{
    return kyObjectInvokeInterface::instanceGetDirectMethod(this, methodIID);
}

kyArray<kyDynamicMethodID> kyObject::queryAllMethodIID()
{
    return kyObjectInvokeInterface::instanceQueryAllMethodIID(this);
}

kyDynamicType kyObject::invokeStringParamsMethod(const kyString& methodName, const kyString& arguments)
{
    // The name is resolved before the arguments are parsed, so an unknown name gives "Not
    // implemented" even when the argument text is faulty.
    const unsigned long long id = getMethodIID(methodName);
    if (id == KY_NO_METHOD_IID)
        return kyDynamicTypeError(kyDynTextNotImplemented);
    return invokeStringParamsMethod(id, arguments);
}

kyDynamicType kyObject::invokeStringParamsMethod(unsigned long long methodIID, const kyString& arguments)
{
    const kyArray<kyDynamicType> values = kyGetStringArguments(arguments);
    kyDynamicType a[10];
    // Values beyond the tenth are ignored and missing ones stay default: 12 values fill
    // a[0]..a[9], 3 values fill a[0]..a[2]. A tenth value that is not void is then refused by the
    // call itself.
    const unsigned int count = values.getSize() < 10 ? values.getSize() : 10;
    for (unsigned int i = 0; i < count; ++i)
        a[i] = values.get(i);
    // An error in the first value is returned without calling the method; errors in later values
    // are passed on as arguments.
    if (a[0].is(kyDynTagError))
        return a[0];
    return kyObjectInvokeInterface::instanceInvokeMethod(this, methodIID, a[0], a[1], a[2], a[3], a[4], a[5], a[6],
                                                         a[7], a[8], a[9]);
}
