/*
 * Exports that open a pipe between two processes, hand it to the host as an adapter handle and
 * query it, each doing its work inside the kyBridgeCall guard.
 */
#include "kyBridgePipe.h"

#include "implementation/kyBridgeCall.h"
#include "implementation/kyBridgeStreams.h"
#include "implementation/kyBridgeText.h"
#include "kyPipe.h"

kyBridgeHandle Pipe_connect(kyBridgeText name, int wait, unsigned int kind, unsigned int retry, kyBridgeText options)
{
    return kyBridgeCall("Pipe_connect", kyBridgeHandle(nullptr), [&]() -> kyBridgeHandle {
        // The holder deletes a pipe that did not connect.
        kyRefPointer<kyPipe> pipe(new kyPipe(nullptr));
        if (!pipe->connect(kyBridgeFromHost(name), wait != 0, static_cast<kyPipeConnection>(kind), retry,
                           kyBridgeFromHost(options)))
            return nullptr;
        kySerializeAdapter* adapter = pipe.get();
        // Handed over at use count 0: the host's first Reference_ref owns it.
        pipe->ref();
        // The count runs from 2 (holder and extra ref) to 1 here and to 0 below; without the extra
        // ref, dropping the holder would delete the pipe.
        pipe = nullptr;
        adapter->unrefNoDelete();
        return kyBridgeHandleOf(adapter);
    });
}

int Pipe_connected(kyBridgeHandle pipe)
{
    return kyBridgeCall("Pipe_connected", 0, [&] {
        kyPipe* p = kyBridgeObject<kyPipe>(pipe, "Pipe_connected", "pipe");
        // A handle that is no pipe answers 0, just like a closed pipe.
        return p && p->isConnected() ? 1 : 0;
    });
}

int Pipe_setPortStart(unsigned short port)
{
    return kyBridgeCall("Pipe_setPortStart", 0, [&] { return kyPipe::setPortStart(port) ? 1 : 0; });
}

int Pipe_setPortRangle(unsigned short port)
{
    return Pipe_setPortStart(port);
}
