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

/// The adapter of a "pipe:" URL: a new pipe without a control, connected
/// as an opener to the pipe name with KY_PIPE_CONNECTION_BROADCAST and the
/// URL's attributes as options. With the option "auto" (re-connect) it
/// gets one short try (retry 1) and is returned whatever that answers, with
/// its reader thread started (and the error text of a failed try cleared:
/// the thread keeps connecting). Otherwise the connect gets retry 50 and the
/// thread is not started; when it fails the pipe is destroyed, connectFailed
/// is set and null returned.
kySerializeAdapter* kyNewPipeAdapter(const kyString& name, const kyString& attributes, bool& connectFailed);

/// The adapter of a "psrv:" URL: a kyPipeServer listening under name with
/// the URL's attributes as options (alloc receive data on), its accept
/// thread started.
kySerializeAdapter* kyNewPipeServerAdapter(const kyString& name, const kyString& attributes);

#endif
