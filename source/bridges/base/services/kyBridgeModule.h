#ifndef KYBRIDGEMODULE_H
#define KYBRIDGEMODULE_H

#include "kyBaseBridgeTypes.h"

// Module and event-receiver handles. A module handle is the module's
// reference base; arguments travel as ten value handles (null: a void
// value), copied before the call, and results come back as new value
// handles. An event receiver forwards every event of the modules it is
// subscribed to to the one host event callback, on the thread that delivers
// the event (the sender's: module events are delivered at once).

class kyDynamicEventNotifyInterface;

/// The host's event callback: (receiver handle, sender's reference, event id,
/// ten new value handles the host owns).
typedef void (*kyBridgeEventCallback)(kyBridgeHandle receiver, kyBridgeHandle sender, unsigned long long id,
                                      kyBridgeHandle a0, kyBridgeHandle a1, kyBridgeHandle a2, kyBridgeHandle a3,
                                      kyBridgeHandle a4, kyBridgeHandle a5, kyBridgeHandle a6, kyBridgeHandle a7,
                                      kyBridgeHandle a8, kyBridgeHandle a9);

extern "C" {

/// The registered module of the name, loading its library when needed (load
/// failures are warnings such as "Couldn't load module %s (%s)"); null when
/// it cannot be had. The registry keeps the module: no use is added for the host.
KYBASEBRIDGE_EXPORT kyBridgeHandle Module_getModule(kyBridgeText name);
/// A new, unregistered module, use count 0.
KYBASEBRIDGE_EXPORT kyBridgeHandle Module_create();
/// Calls the module's method by name with copies of the ten arguments; a new
/// value handle holding the result (the module's error value for an unknown
/// method).
KYBASEBRIDGE_EXPORT kyBridgeHandle Module_invokeMethod(kyBridgeHandle module, kyBridgeText method,
                                                       kyBridgeHandle a0, kyBridgeHandle a1, kyBridgeHandle a2,
                                                       kyBridgeHandle a3, kyBridgeHandle a4, kyBridgeHandle a5,
                                                       kyBridgeHandle a6, kyBridgeHandle a7, kyBridgeHandle a8,
                                                       kyBridgeHandle a9);
/// The method of the module of that name with ten void values; a new value
/// handle holding the result ("Module (%s) not found !" when there is none).
KYBASEBRIDGE_EXPORT kyBridgeHandle Module_invokeModuleMethod(kyBridgeText moduleName, kyBridgeText method);
/// Sends the event from the module with copies of the ten values; the
/// module's subscribers hear it before this returns.
KYBASEBRIDGE_EXPORT void Module_sendEvent(kyBridgeHandle module, unsigned long long id, kyBridgeHandle a0,
                                          kyBridgeHandle a1, kyBridgeHandle a2, kyBridgeHandle a3,
                                          kyBridgeHandle a4, kyBridgeHandle a5, kyBridgeHandle a6,
                                          kyBridgeHandle a7, kyBridgeHandle a8, kyBridgeHandle a9);
/// Queues the subscription of the notify interface to the module's events
/// (active from the next event sent); null is ignored.
KYBASEBRIDGE_EXPORT void Module_addSubscriber(kyBridgeHandle module, kyDynamicEventNotifyInterface* listener);
/// Queues the end of the interface's subscriptions to the module; null is ignored.
KYBASEBRIDGE_EXPORT void Module_removeSubscriber(kyBridgeHandle module, kyDynamicEventNotifyInterface* listener);

/// A new event receiver, use count 0, subscribed to nothing.
KYBASEBRIDGE_EXPORT kyBridgeHandle DynamicEventReceiver_create();
/// The receiver's notify interface, the pointer the subscription exports
/// take (no handle); null for null.
KYBASEBRIDGE_EXPORT kyDynamicEventNotifyInterface* DynamicEventReceiver_getNativeInterface(kyBridgeHandle receiver);
/// Sets the event callback of every receiver (null removes it); waits for a
/// callback that is running.
KYBASEBRIDGE_EXPORT void DynamicEventReceiver_SetCallback_OnEvent(kyBridgeEventCallback callback);

}

#endif
