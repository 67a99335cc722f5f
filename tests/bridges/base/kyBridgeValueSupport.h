#ifndef KYBRIDGEVALUESUPPORT_H
#define KYBRIDGEVALUESUPPORT_H

// What the value, array and container tests look at behind a handle: the
// holder classes the bridge documents (kyRefData of the value, of a
// kyDynamicArray and of a kyDynamicTypeContainer).

#include "kyBaseBridgeTypes.h"
#include "kyDynamicArray.h"
#include "kyDynamicType.h"
#include "kyDynamicTypeContainer.h"
#include "kyRefData.h"

namespace kyBridgeTestSupport {

typedef kyRefData<kyDynamicType, kyReference> ValueHolder;
typedef kyRefData<kyDynamicArray<kyDynamicType>, kyReference> ArrayHolder;
typedef kyRefData<kyDynamicTypeContainer, kyReference> ContainerHolder;

inline const kyDynamicType& valueOf(kyBridgeHandle handle)
{
    return *static_cast<ValueHolder*>(handle);
}
inline kyDynamicArray<kyDynamicType>& arrayOf(kyBridgeHandle handle)
{
    return *static_cast<ArrayHolder*>(handle);
}
inline kyDynamicTypeContainer& containerOf(kyBridgeHandle handle)
{
    return *static_cast<ContainerHolder*>(handle);
}

} // namespace kyBridgeTestSupport

#endif
