/*
 * Creates the serialize adapter that fits a network URL scheme, a pipe name or a pipe server name,
 * and hands the new object to the caller. An unknown scheme gives null.
 */
#include "implementation/kyNetAdapterFactory.h"

#include "kyPipe.h"
#include "kyPipeServer.h"
#include "kySerializeAdapterHttp.h"
#include "kySerializeAdapterTCP.h"
#include "kySerializeAdapterUDP.h"

kySerializeAdapter* kyNewNetworkAdapter(const kyString& base, const kyString& url, kySerializeAction action,
                                        unsigned long long flags, const kyString& password, kyString* errorText,
                                        kySerializeAdapterError* errorType)
{
    if (base == "tcp:")
        return new kySerializeAdapterTCP(url, action, flags, password, errorText, errorType);
    if (base == "udp:")
        return new kySerializeAdapterUDP(url, action, flags, password, errorText, errorType);
    if (base == "http:")
        return new kySerializeAdapterHttp(url, action, flags, password, errorText, errorType);
    return nullptr;
}

kySerializeAdapter* kyNewPipeAdapter(const kyString& name, const kyString& attributes, bool& connectFailed)
{
    connectFailed = false;
    kyPipe* pipe = new kyPipe();
    // With "auto" the pipe is returned even if this first connect fails. Its error is cleared
    // because the reader thread started below keeps trying to connect, and connectFailed stays
    // false.
    if (kySerializeAdapter::getURLAttributeValue(kyString("auto"), attributes, kyString()).yesNo()) {
        if (!pipe->connect(name, false, KY_PIPE_CONNECTION_BROADCAST, 1, attributes))
            pipe->setError(kyString());
        pipe->run(false);
        return pipe;
    }
    if (!pipe->connect(name, false, KY_PIPE_CONNECTION_BROADCAST, 50, attributes)) {
        // Taking and dropping one reference lets go of the unused pipe through its reference
        // count. The caller gets null, and connectFailed tells it why.
        pipe->ref();
        pipe->unref();
        connectFailed = true;
        return nullptr;
    }
    return pipe;
}

kySerializeAdapter* kyNewPipeServerAdapter(const kyString& name, const kyString& attributes)
{
    kyPipeServer* server = new kyPipeServer(name, attributes, true);
    server->run(false);
    return server;
}
