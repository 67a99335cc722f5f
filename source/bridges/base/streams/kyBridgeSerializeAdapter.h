#ifndef KYBRIDGESERIALIZEADAPTER_H
#define KYBRIDGESERIALIZEADAPTER_H

#include "kyBaseBridgeTypes.h"

// Serialize adapter handles: byte streams opened by URL, in-memory queues and
// pipes (a pipe handle is an adapter handle too). The host moves bytes with
// them and hands them to the value, monitor and purl exports.
//
// Buffers come with an offset, a count and the buffer's size: bytes move
// only when the buffer is not null and offset + count, computed without
// wrapping, does not pass the size; otherwise nothing happens (a read
// answers 0).

extern "C" {

/// The adapter of a URL (key references expanded): action 1 output, 2 input,
/// 3 both; the flags are the adapter flags; the password is handed to the
/// adapter. Null when the URL does not open. Use count 0.
KYBASEBRIDGE_EXPORT kyBridgeHandle SerializeAdapter_getURLAdapter(kyBridgeText url, unsigned int action,
                                                                  unsigned long long flags, kyBridgeText password);
/// A new in-memory queue (mode 1: bytes read in writing order, 0: in reverse)
/// with a growth chunk of size bytes. Use count 0.
KYBASEBRIDGE_EXPORT kyBridgeHandle SerializeAdapterQueue_create(unsigned int mode, unsigned int size);

KYBASEBRIDGE_EXPORT void SerializeAdapter_write(kyBridgeHandle adapter, unsigned char value);
/// Four bytes: most significant first with bigEndian set, least significant
/// first without.
KYBASEBRIDGE_EXPORT void SerializeAdapter_write_UInt32(kyBridgeHandle adapter, unsigned int value, int bigEndian);
/// count bytes from buffer + offset, under the buffer rule above.
KYBASEBRIDGE_EXPORT void SerializeAdapter_write_buffer(kyBridgeHandle adapter, const unsigned char* buffer,
                                                       unsigned int offset, unsigned int count, unsigned int size);
/// One byte, also stored in *value when value is not null.
KYBASEBRIDGE_EXPORT unsigned char SerializeAdapter_read(kyBridgeHandle adapter, unsigned char* value);
/// Up to count bytes into buffer + offset under the buffer rule; the number read.
KYBASEBRIDGE_EXPORT unsigned int SerializeAdapter_read_buffer(kyBridgeHandle adapter, unsigned char* buffer,
                                                              unsigned int offset, unsigned int count,
                                                              unsigned int size);
/// At least n bytes can be read.
KYBASEBRIDGE_EXPORT int SerializeAdapter_hasData(kyBridgeHandle adapter, unsigned int n);
/// Bytes readable now; 0 for null.
KYBASEBRIDGE_EXPORT unsigned int SerializeAdapter_length(kyBridgeHandle adapter);
/// True for null.
KYBASEBRIDGE_EXPORT int SerializeAdapter_hasError(kyBridgeHandle adapter);
KYBASEBRIDGE_EXPORT kyBridgeText SerializeAdapter_getError(kyBridgeHandle adapter);
/// False for null.
KYBASEBRIDGE_EXPORT int SerializeAdapter_isActive(kyBridgeHandle adapter);
KYBASEBRIDGE_EXPORT int SerializeAdapter_supportAction(kyBridgeHandle adapter, unsigned int action);
KYBASEBRIDGE_EXPORT int SerializeAdapter_canSeek(kyBridgeHandle adapter);
/// The new position (origin 0 start, 1 current, 2 end); all bits set when
/// the adapter cannot seek there.
KYBASEBRIDGE_EXPORT unsigned long long SerializeAdapter_seek(kyBridgeHandle adapter, long long offset,
                                                             unsigned int origin);
KYBASEBRIDGE_EXPORT void SerializeAdapter_flush(kyBridgeHandle adapter);
/// Hands the platform's asset-manager handles on; nothing to do here: true.
KYBASEBRIDGE_EXPORT int SerializeAdapter_SetAssetManagerHandle(void* assetManager, void* context);

}

#endif
