/*
 * Moves purl frames between the host and an adapter, one part of a frame per call. Each export
 * turns its handles into objects first and touches the stream only when they resolve. A sender
 * calls Purl_sendCommand, then sends the announced extra bytes as payload. A receiver calls
 * Purl_receiveCommand first, because the header's length tells it how much payload to ask for.
 */
#include "kyBridgePurl.h"

#include "implementation/PurlCommand.h"
#include "implementation/kyBridgeCall.h"
#include "implementation/kyBridgeStreams.h"
#include "kySerializeAdapterMemory.h"

void Purl_sendCommand(kyBridgeHandle adapter, unsigned int command, unsigned int extra, kyBridgeHandle purlCommand)
{
    kyBridgeCallVoid("Purl_sendCommand", [&] {
        kySerializeAdapter* stream = kyBridgeAdapter(adapter, "Purl_sendCommand");
        if (!stream)
            return;
        PurlCommand* object = nullptr;
        // A null handle means a frame without a record, but a handle that fails the check ends the
        // call before the header goes out, so no header announces a record that does not follow.
        if (purlCommand && !(object = kyBridgeObject<PurlCommand>(purlCommand, "Purl_sendCommand", "purl command")))
            return;
        kySendPurlCommand(stream, static_cast<kyPurlCommand>(command), extra,
                          object ? &object->getRecord() : nullptr);
    });
}

void Purl_sendPayload(kyBridgeHandle adapter, const unsigned char* buffer, unsigned int length)
{
    kyBridgeCallVoid("Purl_sendPayload", [&] {
        kySerializeAdapter* stream = kyBridgeAdapter(adapter, "Purl_sendPayload");
        if (!stream || !buffer)
            return;
        // The memory adapter only reads the buffer.
        kyRefPointer<kySerializeAdapterMemory> source(
            new kySerializeAdapterMemory(const_cast<unsigned char*>(buffer), length));
        kySendPurlPayload(stream, source.get());
    });
}

void Purl_sendPayload2(kyBridgeHandle adapter, kyBridgeHandle source)
{
    kyBridgeCallVoid("Purl_sendPayload2", [&] {
        kySerializeAdapter* stream = kyBridgeAdapter(adapter, "Purl_sendPayload2");
        // The source is looked up only once the target has resolved, so the single test of from
        // covers both handles.
        kySerializeAdapter* from = stream ? kyBridgeAdapter(source, "Purl_sendPayload2") : nullptr;
        if (from)
            kySendPurlPayload(stream, from);
    });
}

int Purl_receiveCommand(kyBridgeHandle adapter, unsigned int* command, unsigned int* length, unsigned int timeout)
{
    return kyBridgeCall("Purl_receiveCommand", 0, [&] {
        kySerializeAdapter* stream = kyBridgeAdapter(adapter, "Purl_receiveCommand");
        if (!stream)
            return 0;
        // Received into locals, so the host's variables keep their old values when no valid header
        // arrives.
        kyPurlCommand received = KY_PURL_COMMAND_REQUEST_FILE;
        unsigned int receivedLength = 0;
        if (!kyReceivePurlCommand(stream, &received, &receivedLength, timeout, nullptr))
            return 0;
        if (command)
            *command = received;
        if (length)
            *length = receivedLength;
        return 1;
    });
}

int Purl_receivePayload(kyBridgeHandle adapter, kyBridgeHandle purlCommand, unsigned int timeout)
{
    return kyBridgeCall("Purl_receivePayload", 0, [&] {
        kySerializeAdapter* stream = kyBridgeAdapter(adapter, "Purl_receivePayload");
        // A null object stands for a failure of either handle, and nothing is then read from the
        // stream.
        PurlCommand* object = stream ? kyBridgeObject<PurlCommand>(purlCommand, "Purl_receivePayload", "purl command")
                                     : nullptr;
        if (!object)
            return 0;
        return kyReceivePurlPayload(stream, &object->getRecord(), timeout, nullptr) ? 1 : 0;
    });
}

int Purl_receivePayload2(kyBridgeHandle adapter, unsigned char* buffer, unsigned int length, unsigned int timeout)
{
    return kyBridgeCall("Purl_receivePayload2", 0, [&] {
        kySerializeAdapter* stream = kyBridgeAdapter(adapter, "Purl_receivePayload2");
        if (!stream || !buffer)
            return 0;
        // The host's buffer is filled in place, and length is both its capacity and the amount to
        // receive. After a time-out the buffer may already hold the first part of the payload.
        kyRefPointer<kySerializeAdapterMemory> to(new kySerializeAdapterMemory(buffer, length));
        return kyReceivePurlPayload(stream, to.get(), length, timeout, nullptr, nullptr) ? 1 : 0;
    });
}
