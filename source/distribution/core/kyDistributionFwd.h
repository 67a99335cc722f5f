#ifndef KYDISTRIBUTIONFWD_H
#define KYDISTRIBUTIONFWD_H

// Classes of the distribution library (and of the transports that plug into
// it) that headers name only by pointer or reference.

class kyDistClientID;
class kyDistEncoderInterface;
class kyDistError;
class kyDistInstanceID;
class kyDistRemoteChannelInterface;
class kyDistRemoteMessage;
class kyDistThreadSafeReference;
class kyDistTransportInterface;
class kyDistTrigger;

#endif
