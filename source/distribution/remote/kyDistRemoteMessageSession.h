#ifndef KYDISTREMOTEMESSAGESESSION_H
#define KYDISTREMOTEMESSAGESESSION_H

#include "kyDistClassPool.h"
#include "kyDistClientID.h"
#include "kyDistRemoteMessage.h"
#include "kyDistributionExport.h"
#include "kyString.h"

class kyDistSerializeAdapterMemory;

KY_DIST_DECLARE_CLASS_POOL(kyDistRemoteMessageSession)

/// A session message (class 2) between session servers. Its payload starts
/// with the session prefix, the type-specific body follows:
///
///     session name   UTF-8 bytes and a 0 byte
///     name           UTF-8 bytes and a 0 byte (a type name or an object
///                    name, per message type)
///     client name    UTF-8 bytes and a 0 byte
///     client process id   u32, most significant byte first
///     client machine id   u32, most significant byte first
///     body
///
/// The channel reads the prefix of a received message into the fields and
/// keeps the raw adapter position behind it as the body position, where
/// the session server later resumes (setStore, then setPosition).
/// Copies share the fragments. Comes from the class pool
/// "kyDistRemoteMessageSession".
class KYDISTRIBUTION_EXPORT kyDistRemoteMessageSession : public kyDistRemoteMessage,
                                                         public kyMemBaseAlloc_kyDistRemoteMessageSession
{
    KY_DECLARE_TYPE()
    KY_DIST_USE_CLASS_POOL(kyDistRemoteMessageSession)

public:
    /// Class 2 and type, empty strings (the channel's form on receipt).
    explicit kyDistRemoteMessageSession(unsigned char type = 0);
    /// The session server's form for sending.
    kyDistRemoteMessageSession(const kyString& sessionName, unsigned char messageClass, unsigned char type);
    kyDistRemoteMessageSession(const kyDistRemoteMessageSession& other);
    ~kyDistRemoteMessageSession() override;

    kyReference* clone() const override;
    kyDistRemoteMessageSession* asSession() override { return this; }

    /// A record for a received message of type, as the first constructor
    /// makes it except that its texts may still hold an earlier message's
    /// (readPrefix sets all three), holding no reference yet. Records made
    /// here are kept for reuse when their last reference goes: up to
    /// SPARE_RECORDS per thread on a thread that made records here, with
    /// their fragments, ids, priority and body position cleared and their
    /// texts' buffers kept, so that the next prefix read into them needs no
    /// allocation when its texts have the same lengths. A record released
    /// elsewhere is deleted as usual.
    static kyDistRemoteMessageSession* make(unsigned char type);
    /// make(type) for a message of one datagram, whose length bytes at data
    /// the record holds when filled answers true: a kept received record
    /// keeps the lone short fragment (at most KEPT_RECEIVED_CAPACITY bytes)
    /// of its last message when nothing else held it, and the next datagram
    /// that fits is copied into it. With filled false the record has no
    /// fragment, as from make(type), and the caller appends one. Of the
    /// last few kept records, one whose last datagram held the same prefix
    /// texts at the same place is taken first (messages of several senders,
    /// objects or clients alternate): readPrefix then steps over them.
    static kyDistRemoteMessageSession* make(unsigned char type, const unsigned char* data, unsigned int length,
                                            bool& filled);
    static constexpr unsigned int KEPT_RECEIVED_CAPACITY = 256;
    /// The same for sending, as the second constructor makes it except that
    /// the name and the client may still be an earlier message's: set both.
    /// A kept sent record may also come with one fragment, empty (used
    /// length 0): its last message's lone full-size fragment, kept when
    /// nothing else held it, for the writer's store to start in. Sent and
    /// received records are kept apart.
    static kyDistRemoteMessageSession* make(const kyString& sessionName, unsigned char messageClass,
                                            unsigned char type);
    static constexpr unsigned int SPARE_RECORDS = 1024;

    /// For a sender that keeps its record from one message to the next:
    /// readies a sent record from make, which the caller alone holds, for
    /// its next message of type as make would give it back once released
    /// (priority cleared, the lone full-size fragment kept emptied, other
    /// fragments dropped), without passing through the thread's spares.
    /// The session name and the texts stay; destination, sender and client
    /// are left as they were: the caller sets them. False, with nothing
    /// changed, for any other record or while another reference holds it.
    bool renewSent(unsigned char type);

    /// kyReference's counting; the last reference of a record from make
    /// keeps it for reuse where it can (see make).
    void unref() override;

    const kyString& getSessionName() const { return m_sessionName; }
    void setSessionName(const kyString& name) { m_sessionName = name; }
    const kyString& getName() const { return m_name; }
    void setName(const kyString& name) { m_name = name; }
    const kyDistClientID& getClient() const { return m_client; }
    /// A kept record mostly meets its last client's name again: the bytes
    /// it holds are then left as they are (an assignment copies them).
    void setClient(const kyDistClientID& client)
    {
        if (m_client.getName() != client.getName())
            m_client = client;
        else
            m_client.setInstance(client.getInstance());
    }
    /// The raw adapter position of the body's first byte.
    unsigned int getBodyPosition() const { return m_bodyPosition; }
    void setBodyPosition(unsigned int position) { m_bodyPosition = position; }

    /// Writes the session prefix from the fields at the adapter's position.
    void writePrefix(kyDistSerializeAdapterMemory& adapter) const;
    /// Reads the session prefix into the fields at the adapter's position and
    /// sets the body position behind it. False, with the adapter's error
    /// "Session prefix is incomplete" when the data ends before the client's
    /// instance (the fields read so far are kept).
    bool readPrefix(kyDistSerializeAdapterMemory& adapter);

private:
    kyDistRemoteMessageSession& operator=(const kyDistRemoteMessageSession&) = delete;
    /// What a record kept for reuse keeps of its fragments (see unref).
    void keepFragments();
    /// Whether and as what a record is kept for reuse.
    enum Spare : unsigned char
    {
        SPARE_NONE = 0,
        SPARE_RECEIVED = 1,
        SPARE_SENT = 2,
    };
    /// A spare record of kind on this thread set to messageClass and type;
    /// null when there is none. With data: of the last PREFIX_LOOKS spares
    /// the newest that holdsPrefix of the length bytes at data, else the
    /// newest.
    static kyDistRemoteMessageSession* takeSpare(Spare kind, unsigned char messageClass, unsigned char type,
                                                 const unsigned char* data = nullptr, unsigned int length = 0);
    static constexpr unsigned int PREFIX_LOOKS = 4;
    /// Whether the datagram of length bytes at data holds, where this
    /// record's last prefix began, the same bytes for the texts as the last
    /// datagram, still in the kept fragment: readPrefix would read the texts
    /// the record holds. Sets m_prefixSeen to the answer.
    bool holdsPrefix(const unsigned char* data, unsigned int length);

    kyString m_sessionName;
    kyString m_name;
    kyDistClientID m_client;
    unsigned int m_bodyPosition;
    /// Where in its first fragment the last prefix read began and the bytes
    /// of its three texts with their 0 bytes (NO_PREFIX: not read whole in
    /// the first fragment's window); kept while the record is spare.
    unsigned int m_prefixAt = NO_PREFIX;
    unsigned int m_prefixTexts = 0;
    static constexpr unsigned int NO_PREFIX = ~0u;
    /// Made by make: kept for reuse as this when the last reference goes.
    Spare m_spare;
    /// make found the datagram to hold the texts at m_prefixAt (see
    /// holdsPrefix); the next readPrefix steps over them.
    bool m_prefixSeen = false;
};

#endif
