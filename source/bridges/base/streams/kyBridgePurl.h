#ifndef KYBRIDGEPURL_H
#define KYBRIDGEPURL_H

#include "kyBaseBridgeTypes.h"

// Purl frames over an adapter or pipe handle: a 20-byte header (sync word,
// version 203, command, payload length, most significant byte first), then
// the payload: a command object's record (PurlRequestCommand_ and its
// siblings) and extra bytes. Time-outs count tenths of a second. One thread
// at a time exchanges frames on one adapter.

extern "C" {

/// One frame header with payload length extra + the command object's size,
/// followed by the command object's record (null: no record, length extra).
/// The extra bytes follow with Purl_sendPayload.
KYBASEBRIDGE_EXPORT void Purl_sendCommand(kyBridgeHandle adapter, unsigned int command, unsigned int extra,
                                          kyBridgeHandle purlCommand);
/// Sends length bytes of buffer as payload (nothing for a null buffer).
KYBASEBRIDGE_EXPORT void Purl_sendPayload(kyBridgeHandle adapter, const unsigned char* buffer, unsigned int length);
/// Sends the bytes the source adapter holds as payload (the source is consumed).
KYBASEBRIDGE_EXPORT void Purl_sendPayload2(kyBridgeHandle adapter, kyBridgeHandle source);
/// Finds the next frame header (skipping bytes up to the sync word) and
/// gives its command and payload length; false on time-out, a closed pipe,
/// an adapter error or a wrong version. Null outputs are allowed.
KYBASEBRIDGE_EXPORT int Purl_receiveCommand(kyBridgeHandle adapter, unsigned int* command, unsigned int* length,
                                            unsigned int timeout);
/// Reads the next record into the command object once the whole record has
/// arrived; false on time-out or error.
KYBASEBRIDGE_EXPORT int Purl_receivePayload(kyBridgeHandle adapter, kyBridgeHandle purlCommand,
                                            unsigned int timeout);
/// Copies length payload bytes into buffer as they arrive; false on time-out
/// or error, or for a null buffer.
KYBASEBRIDGE_EXPORT int Purl_receivePayload2(kyBridgeHandle adapter, unsigned char* buffer, unsigned int length,
                                             unsigned int timeout);

}

#endif
