#ifndef KYBRIDGEHANDLES_H
#define KYBRIDGEHANDLES_H

// Handles: a handle is the kyReference base of the object behind it, so the
// host releases handles of either bridge with Reference_unref. Turning a
// handle back into its object is the relation fixed here.
//
// An export that needs a handle of one kind checks it: null, or an object of
// another kind, is reported as the warning "<export>: invalid <kind> handle"
// and the export returns its neutral result, so that a host's mistake never
// becomes a wild memory access.

#include "kyMessage.h"
#include "kyReference.h"

#include <typeinfo>

/// Reports a handle that is null or not of kind.
inline void kyBridgeReportInvalidHandle(const char* exportName, const char* kind)
{
    kyMessage::message(KY_MESSAGE_WARNING, "%s: invalid %s handle", exportName, kind);
}

/// The handle of an object: its kyReference base.
template <class T>
inline kyReference* kyBridgeHandleOf(T* object)
{
    return static_cast<kyReference*>(object);
}

/// The holder behind handle when its class is exactly Holder (holders are
/// never derived from), else null after the report. One type-information
/// comparison.
template <class Holder>
inline Holder* kyBridgeHolder(kyReference* handle, const char* exportName, const char* kind)
{
    if (handle && typeid(*handle) == typeid(Holder)) [[likely]]
        return static_cast<Holder*>(handle);
    kyBridgeReportInvalidHandle(exportName, kind);
    return nullptr;
}

/// The object behind handle when it is a T or derives from T (modules,
/// adapters and other class families), else null after the report.
template <class T>
inline T* kyBridgeObject(kyReference* handle, const char* exportName, const char* kind)
{
    T* object = handle ? dynamic_cast<T*>(handle) : nullptr;
    if (!object)
        kyBridgeReportInvalidHandle(exportName, kind);
    return object;
}

#endif
