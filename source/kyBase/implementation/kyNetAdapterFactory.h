#ifndef KYNETADAPTERFACTORY_H
#define KYNETADAPTERFACTORY_H

#include "kySerializeAdapter.h"

/// The network adapters the URL factory builds by scheme, kept behind one
/// function so that the factory does not see the socket headers. base is
/// "tcp:", "udp:" or "http:"; any other base gives null. The adapter reports
/// a failed open through its error text (and errorText and errorType).
kySerializeAdapter* kyNewNetworkAdapter(const kyString& base, const kyString& url, kySerializeAction action,
                                        unsigned long long flags, const kyString& password, kyString* errorText,
                                        kySerializeAdapterError* errorType);

#endif
