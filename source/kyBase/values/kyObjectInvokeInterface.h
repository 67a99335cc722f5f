#ifndef KYOBJECTINVOKEINTERFACE_H
#define KYOBJECTINVOKEINTERFACE_H

#include "kyBaseExport.h"
#include "kyDynamicInvokeInterface.h"
#include "kyReference.h"

/// An invoke interface registered for an object class: it answers methods
/// for objects of that class and of every class derived from it. Its
/// invokeMethod receives the target object as argument 0 (a "ref" value) and
/// the caller's first nine arguments as arguments 1 to 9.
///
/// The registry is process-wide and has no lock: interfaces are registered at
/// start-up and removed at shut-down, while no call runs. It holds one
/// reference per registered interface.
class KYBASE_EXPORT kyObjectInvokeInterface : public kyReference, public kyDynamicInvokeInterface
{
    KY_DECLARE_TYPE()

public:
    kyObjectInvokeInterface() = default;
    ~kyObjectInvokeInterface() override;

    /// Enters interface for objects of type. Nothing happens for a null
    /// argument, or when an interface of the same class is registered for
    /// type already (the new one is then neither entered nor referenced).
    static void registerInterface(kyType* type, kyObjectInvokeInterface* interface);
    /// Removes, for every object type, the interfaces whose class is exactly
    /// interfaceType, releasing them. An object class's record removes nothing.
    static void unRegisterInterface(kyType* interfaceType);

    // Calls on an instance: the interfaces of its own class first, then those
    // of each ancestor class, each class's in registration order.

    /// The first result that is neither "Not implemented" nor "chain"; other
    /// errors stop the search. "No instance value" for a null instance, "Not
    /// implemented" when no interface answered, "Parameter a9 can not be used
    /// in object invoke" when a9 is not void (its slot carries the instance).
    /// The instance is referenced during the call and released without deletion.
    static kyDynamicType instanceInvokeMethod(kyReference* instance, const kyString& methodName,
                                              const kyDynamicType& a0, const kyDynamicType& a1,
                                              const kyDynamicType& a2, const kyDynamicType& a3,
                                              const kyDynamicType& a4, const kyDynamicType& a5,
                                              const kyDynamicType& a6, const kyDynamicType& a7,
                                              const kyDynamicType& a8, const kyDynamicType& a9);
    /// As above; the a9 text is "Parameter a9 can not be used in object instance invoke".
    static kyDynamicType instanceInvokeMethod(kyReference* instance, unsigned long long methodIID,
                                              const kyDynamicType& a0, const kyDynamicType& a1,
                                              const kyDynamicType& a2, const kyDynamicType& a3,
                                              const kyDynamicType& a4, const kyDynamicType& a5,
                                              const kyDynamicType& a6, const kyDynamicType& a7,
                                              const kyDynamicType& a8, const kyDynamicType& a9);
    /// The first identifier other than KY_NO_METHOD_IID, else that.
    static unsigned long long instanceGetMethodIID(kyReference* instance, const kyString& methodName);
    static bool instanceSupportMethod(kyReference* instance, unsigned long long methodIID);
    /// The description of the first interface that supports the method, else empty.
    static kyString instanceGetDescription(kyReference* instance, unsigned long long methodIID);
    static kyDynamicDirectMethod instanceGetDirectMethod(kyReference* instance, unsigned long long methodIID);
    /// Every interface's list, own class first, duplicates kept.
    static kyArray<kyDynamicMethodID> instanceQueryAllMethodIID(kyReference* instance);
};

#endif
