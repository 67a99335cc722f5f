#ifndef KYNODEINTERFACES_H
#define KYNODEINTERFACES_H

#include "kyGraphExport.h"

/// Installs the scripted methods of nodes, transforms and switches in the
/// object-invoke registry (once: a second call does nothing until
/// kyUnregisterNodeInterfaces). Registration and unregistration are made on
/// one thread, at start-up and shut-down.
KYGRAPH_EXPORT void kyRegisterNodeInterfaces();
/// Removes the three tables again (nothing without a registration).
KYGRAPH_EXPORT void kyUnregisterNodeInterfaces();

#endif
