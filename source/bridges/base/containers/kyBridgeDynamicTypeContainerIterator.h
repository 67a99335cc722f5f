#ifndef KYBRIDGEDYNAMICTYPECONTAINERITERATOR_H
#define KYBRIDGEDYNAMICTYPECONTAINERITERATOR_H

#include "kyBaseBridgeTypes.h"

// Container iterator handles. An iterator holds a reference to its
// container, so the container lives until the iterator is released, even
// after the host's last Reference_unref of the container. The container must
// not change while it is walked.

extern "C" {

/// An iterator over the container's attributes, before the first one.
KYBASEBRIDGE_EXPORT kyBridgeHandle DynamicTypeContainerIterator_create(kyBridgeHandle container);
/// Steps to the next attribute; 0 when there is none.
KYBASEBRIDGE_EXPORT int DynamicTypeContainerIterator_iterate(kyBridgeHandle iterator);
/// The container's own holder of the current attribute: no copy and no
/// reference added; it sees later values set under the same name and lives
/// while the attribute and the container do. Null when there is no current
/// attribute.
KYBASEBRIDGE_EXPORT kyBridgeHandle DynamicTypeContainerIterator_current(kyBridgeHandle iterator);
/// The current attribute's name.
KYBASEBRIDGE_EXPORT kyBridgeText DynamicTypeContainerIterator_current_name(kyBridgeHandle iterator);
/// Back before the first attribute.
KYBASEBRIDGE_EXPORT void DynamicTypeContainerIterator_reset(kyBridgeHandle iterator);

}

#endif
