#ifndef KYDISTRIBUTIONFWD_H
#define KYDISTRIBUTIONFWD_H

// Classes of the distribution library (and of the transports that plug into
// it) that headers name only by pointer or reference.

class kyDistAttribute;
class kyDistClientID;
class kyDistClientInterface;
class kyDistEncoderInterface;
class kyDistError;
class kyDistEvaluatorInterface;
class kyDistEvent;
class kyDistEventAttribute;
class kyDistInstanceID;
class kyDistManager;
class kyDistNotification;
class kyDistNotificationData;
class kyDistNotificationSet;
class kyDistObject;
class kyDistObjectAttribute;
class kyDistRemoteChannelInterface;
class kyDistRemoteMessage;
class kyDistRemoteMessageServer;
class kyDistRemoteMessageSession;
class kyDistSerializeAdapterMemory;
class kyDistSerializeMemoryData;
class kyDistSession;
class kyDistSessionIterator;
class kyDistSessionObjectIterator;
class kyDistThreadSafeReference;
class kyDistTransaction;
class kyDistTransportInterface;
class kyDistTrigger;

#endif
