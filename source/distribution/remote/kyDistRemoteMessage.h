#ifndef KYDISTREMOTEMESSAGE_H
#define KYDISTREMOTEMESSAGE_H

#include "kyDistInstanceID.h"
#include "kyDistSerializeMemoryData.h"
#include "kyDistributionExport.h"
#include "kyRefList.h"
#include "kyReference.h"

/// Message classes: what the header's channel number carries.
enum kyDistRemoteMessageClass : unsigned char {
    KY_DIST_REMOTE_MESSAGE_INVALID = 0,
    /// A replicated server's message (kyDistRemoteMessageServer).
    KY_DIST_REMOTE_MESSAGE_SERVER = 1,
    /// A session server's message (kyDistRemoteMessageSession).
    KY_DIST_REMOTE_MESSAGE_SESSION = 2,
};

class kyDistRemoteMessageSession;

/// The unit the distribution engines hand to a remote channel and get back
/// from it: a class and type, a sender (filled in by the channel on
/// receipt), a destination (the null instance for every instance), a
/// priority flag and the payload in a list of 1,024-byte fragments, each
/// beginning with the channel's header gap (kyDistSerializeAdapterMemory
/// writes and reads a payload across them).
///
/// Copies (the copy constructor and clone) copy every field and take one
/// more reference on each fragment: fragments are shared, never duplicated.
/// useDeepCopy is false, so kyRefPointer copies share the message itself.
/// Nothing is locked: a message is filled by one thread and then handed over.
class KYDISTRIBUTION_EXPORT kyDistRemoteMessage : public kyReference
{
    KY_DECLARE_TYPE()

public:
    /// Class 0, type 0.
    kyDistRemoteMessage();
    /// Destination null, no fragments, priority 0.
    kyDistRemoteMessage(unsigned char messageClass, unsigned char type);
    kyDistRemoteMessage(const kyDistRemoteMessage& other);
    ~kyDistRemoteMessage() override;

    kyReference* clone() const override;
    /// Always false: messages pass between threads by reference.
    bool useDeepCopy() const override;
    /// This message as a session message, or null when it is none (a
    /// virtual call where a dynamic_cast would walk the type information
    /// of every received message).
    virtual kyDistRemoteMessageSession* asSession() { return nullptr; }

    const kyDistInstanceID& getSender() const { return m_sender; }
    void setSender(const kyDistInstanceID& sender) { m_sender = sender; }
    const kyDistInstanceID& getDestination() const { return m_destination; }
    void setDestination(const kyDistInstanceID& destination) { m_destination = destination; }
    /// The fragments; the list holds one reference on each.
    kyRefList<kyDistSerializeMemoryData>& getFragments() { return m_fragments; }
    const kyRefList<kyDistSerializeMemoryData>& getFragments() const { return m_fragments; }
    unsigned char getMessageClass() const { return m_class; }
    void setMessageClass(unsigned char messageClass) { m_class = messageClass; }
    unsigned char getMessageType() const { return m_type; }
    void setMessageType(unsigned char type) { m_type = type; }
    /// The priority flag the header's priority bit carries.
    unsigned char getPriority() const { return m_priority; }
    void setPriority(unsigned char priority) { m_priority = priority; }

private:
    kyDistRemoteMessage& operator=(const kyDistRemoteMessage&) = delete;

    kyDistInstanceID m_sender;
    kyDistInstanceID m_destination;
    kyRefList<kyDistSerializeMemoryData> m_fragments;
    unsigned char m_class;
    unsigned char m_type;
    unsigned char m_priority;
};

#endif
