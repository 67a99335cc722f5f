#ifndef KYBRIDGESTREAMS_H
#define KYBRIDGESTREAMS_H

// What the adapter, pipe and purl exports share: the adapter behind a handle
// and the buffer rule.

#include "implementation/kyBridgeHandles.h"
#include "kySerializeAdapter.h"

/// The adapter behind handle (any adapter class, a pipe too), else null
/// after the report.
inline kySerializeAdapter* kyBridgeAdapter(kyReference* handle, const char* exportName)
{
    return kyBridgeObject<kySerializeAdapter>(handle, exportName, "adapter");
}

/// A host buffer may be used: not null, and offset + count, summed in 64
/// bits so that no 32-bit wrap lets a transfer pass the end, within size.
inline bool kyBridgeBufferFits(const void* buffer, unsigned int offset, unsigned int count, unsigned int size)
{
    return buffer && static_cast<unsigned long long>(offset) + count <= size;
}

#endif
