#ifndef KYBRIDGEPURLCOMMAND_H
#define KYBRIDGEPURLCOMMAND_H

#include "kyBaseBridgeTypes.h"

// Purl command objects: requests, data and availability notices about named
// topics, sent and received as purl frame records (Purl_sendCommand,
// Purl_receivePayload). Bytes of a record: the GUID (its 32-bit and 16-bit
// parts most significant byte first, then its last eight bytes), the topic's
// UTF-8 bytes and a 0 byte, the time as a big-endian double (availability
// only), the value's stream form. Reading a record overwrites the command's
// fields; a field whose bytes are missing keeps its value.
//
// The id and topic exports of the three classes, and the value exports, take
// a command of any of the three classes; the time exports need an
// availability command.

extern "C" {

/// A request with id, topic and a copy of the value (null: a "void" value). Use count 0.
KYBASEBRIDGE_EXPORT kyBridgeHandle PurlRequestCommand_create(kyBridgeGUID id, kyBridgeText topic,
                                                             kyBridgeHandle parameters);
/// Data with id, topic and a copy of the value (null: a "void" value). Use count 0.
KYBASEBRIDGE_EXPORT kyBridgeHandle PurlDataCommand_create(kyBridgeGUID id, kyBridgeText topic, kyBridgeHandle result);
/// An availability notice with id, topic and time; its parameters are "void". Use count 0.
KYBASEBRIDGE_EXPORT kyBridgeHandle PurlAvailCommand_create(kyBridgeGUID id, kyBridgeText topic, double time);

KYBASEBRIDGE_EXPORT void PurlRequestCommand_getID(kyBridgeHandle command, kyBridgeGUID* id);
KYBASEBRIDGE_EXPORT void PurlDataCommand_getID(kyBridgeHandle command, kyBridgeGUID* id);
KYBASEBRIDGE_EXPORT void PurlAvailCommand_getID(kyBridgeHandle command, kyBridgeGUID* id);
KYBASEBRIDGE_EXPORT void PurlRequestCommand_setID(kyBridgeHandle command, kyBridgeGUID id);
KYBASEBRIDGE_EXPORT void PurlDataCommand_setID(kyBridgeHandle command, kyBridgeGUID id);
KYBASEBRIDGE_EXPORT void PurlAvailCommand_setID(kyBridgeHandle command, kyBridgeGUID id);
KYBASEBRIDGE_EXPORT kyBridgeText PurlRequestCommand_getTopic(kyBridgeHandle command);
KYBASEBRIDGE_EXPORT kyBridgeText PurlDataCommand_getTopic(kyBridgeHandle command);
KYBASEBRIDGE_EXPORT kyBridgeText PurlAvailCommand_getTopic(kyBridgeHandle command);
KYBASEBRIDGE_EXPORT void PurlRequestCommand_setTopic(kyBridgeHandle command, kyBridgeText topic);
KYBASEBRIDGE_EXPORT void PurlDataCommand_setTopic(kyBridgeHandle command, kyBridgeText topic);
KYBASEBRIDGE_EXPORT void PurlAvailCommand_setTopic(kyBridgeHandle command, kyBridgeText topic);

/// A new value handle (use count 0) with a copy of the command's value.
KYBASEBRIDGE_EXPORT kyBridgeHandle PurlRequestCommand_getParameters(kyBridgeHandle command);
KYBASEBRIDGE_EXPORT kyBridgeHandle PurlDataCommand_getResult(kyBridgeHandle command);
KYBASEBRIDGE_EXPORT kyBridgeHandle PurlAvailCommand_getParameters(kyBridgeHandle command);
/// Stores a copy of the value (a live value handle).
KYBASEBRIDGE_EXPORT void PurlRequestCommand_setParameters(kyBridgeHandle command, kyBridgeHandle value);
KYBASEBRIDGE_EXPORT void PurlDataCommand_setResult(kyBridgeHandle command, kyBridgeHandle value);
KYBASEBRIDGE_EXPORT void PurlAvailCommand_setParameters(kyBridgeHandle command, kyBridgeHandle value);
KYBASEBRIDGE_EXPORT double PurlAvailCommand_getTime(kyBridgeHandle command);
KYBASEBRIDGE_EXPORT void PurlAvailCommand_setTime(kyBridgeHandle command, double time);

/// The record's serialisation through an adapter handle.
KYBASEBRIDGE_EXPORT void PurlCommandClass_write(kyBridgeHandle command, kyBridgeHandle adapter);
KYBASEBRIDGE_EXPORT void PurlCommandClass_read(kyBridgeHandle command, kyBridgeHandle adapter);
KYBASEBRIDGE_EXPORT void PurlCommandClass_pushBack(kyBridgeHandle command, kyBridgeHandle adapter);
/// The record's size in bytes (the adapter may be null).
KYBASEBRIDGE_EXPORT unsigned int PurlCommandClass_getDataSize(kyBridgeHandle command, kyBridgeHandle adapter);

}

#endif
