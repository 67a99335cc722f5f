#include "implementation/kyNetAdapterFactory.h"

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
