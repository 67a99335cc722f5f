#include "kyDistRemoteMessageSession.h"

#include "kyDistSerializeAdapterMemory.h"
#include "kySerializeBinary.h"
#include "kySerializeString.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

KY_DEFINE_TYPE(kyDistRemoteMessageSession, kyDistRemoteMessage);
KY_DIST_DEFINE_CLASS_POOL(kyDistRemoteMessageSession);

kyDistRemoteMessageSession::kyDistRemoteMessageSession(unsigned char type)
    : kyDistRemoteMessage(KY_DIST_REMOTE_MESSAGE_SESSION, type), m_bodyPosition(0), m_spare(SPARE_NONE)
{
}

kyDistRemoteMessageSession::kyDistRemoteMessageSession(const kyString& sessionName, unsigned char messageClass,
                                                       unsigned char type)
    : kyDistRemoteMessage(messageClass, type), m_sessionName(sessionName), m_bodyPosition(0), m_spare(SPARE_NONE)
{
}

kyDistRemoteMessageSession::kyDistRemoteMessageSession(const kyDistRemoteMessageSession& other)
    : kyDistRemoteMessage(other), kyMemBaseAlloc_kyDistRemoteMessageSession(), m_sessionName(other.m_sessionName),
      m_name(other.m_name), m_client(other.m_client), m_bodyPosition(other.m_bodyPosition),
      m_spare(SPARE_NONE)
{
}

kyDistRemoteMessageSession::~kyDistRemoteMessageSession()
{
}

kyReference* kyDistRemoteMessageSession::clone() const
{
    return new kyDistRemoteMessageSession(*this);
}

namespace {

/// The list nodes a kept record keeps at most: those of a long message go.
constexpr unsigned int KEPT_FRAGMENT_NODES = 4;

/// The records a thread keeps for reuse (see kyDistRemoteMessageSession::make),
/// received and sent ones apart: a record comes back for the same use, its
/// texts of the lengths that use had.
struct SpareRecords
{
    SpareRecords()
    {
        for (std::vector<kyDistRemoteMessageSession*>& records : kinds)
            records.reserve(kyDistRemoteMessageSession::SPARE_RECORDS);
    }
    ~SpareRecords();
    std::vector<kyDistRemoteMessageSession*> kinds[2];
};

/// This thread's spare records once make ran on it, until the thread ends.
/// Plain, so that a record released while the thread winds down (after
/// the list is gone, or on a thread that never made records) finds null
/// and is deleted.
/// The general model: the library is also loaded with dlopen, where an
/// initial-exec variable needs static TLS room the process may not have.
thread_local SpareRecords* t_spareRecords = nullptr;

SpareRecords::~SpareRecords()
{
    t_spareRecords = nullptr;
    for (std::vector<kyDistRemoteMessageSession*>& records : kinds)
        for (kyDistRemoteMessageSession* record : records)
            delete record;
}

/// The null instance the ids of a kept record are reset to (one made for
/// each would be made and destroyed three times a record).
const kyDistInstanceID& noInstance()
{
    static const kyDistInstanceID none;
    return none;
}

SpareRecords& ownSpareRecords()
{
    thread_local SpareRecords records;
    t_spareRecords = &records;
    return records;
}

} // namespace

bool kyDistRemoteMessageSession::holdsPrefix(const unsigned char* data, unsigned int length)
{
    // The kept fragment still holds the last datagram's bytes (its used
    // length is cleared, not the bytes); texts read are never interned.
    kyRefList<kyDistSerializeMemoryData>& fragments = getFragments();
    const kyDistSerializeMemoryData* kept = fragments.getSize() == 1 ? fragments.getFirst() : nullptr;
    const unsigned int end = m_prefixAt + m_prefixTexts;
    m_prefixSeen = kept && m_prefixAt != NO_PREFIX && end <= length && end <= kept->getCapacity() &&
                   !m_sessionName.isUnique() && !m_name.isUnique() && !m_client.getName().isUnique() &&
                   std::memcmp(kept->getData() + m_prefixAt, data + m_prefixAt, m_prefixTexts) == 0;
    return m_prefixSeen;
}

kyDistRemoteMessageSession* kyDistRemoteMessageSession::takeSpare(Spare kind, unsigned char messageClass,
                                                                  unsigned char type, const unsigned char* data,
                                                                  unsigned int length)
{
    SpareRecords* spares = t_spareRecords;
    if (!spares)
        spares = &ownSpareRecords();
    std::vector<kyDistRemoteMessageSession*>& records = spares->kinds[kind - SPARE_RECEIVED];
    if (records.empty())
        return nullptr;
    if (data) {
        // Messages of a few senders, objects or clients alternate: the one
        // whose texts the datagram holds leaves them in place.
        const std::size_t newest = records.size() - 1;
        const std::size_t looks = std::min<std::size_t>(records.size(), PREFIX_LOOKS);
        for (std::size_t k = 0; k < looks; ++k) {
            if (records[newest - k]->holdsPrefix(data, length)) {
                std::swap(records[newest - k], records[newest]);
                break;
            }
        }
    }
    kyDistRemoteMessageSession* record = records.back();
    records.pop_back();
    record->setMessageClass(messageClass);
    record->setMessageType(type);
    return record;
}

kyDistRemoteMessageSession* kyDistRemoteMessageSession::make(unsigned char type)
{
    if (kyDistRemoteMessageSession* record = takeSpare(SPARE_RECEIVED, KY_DIST_REMOTE_MESSAGE_SESSION, type)) {
        // A short fragment kept for the next datagram goes (the caller
        // appends the message's own).
        record->getFragments().clear();
        return record;
    }
    kyDistRemoteMessageSession* record = new kyDistRemoteMessageSession(type);
    record->m_spare = SPARE_RECEIVED;
    record->getFragments().setNodeRecycling(true);
    return record;
}

kyDistRemoteMessageSession* kyDistRemoteMessageSession::make(unsigned char type, const unsigned char* data,
                                                             unsigned int length, bool& filled)
{
    filled = false;
    kyDistRemoteMessageSession* record = takeSpare(SPARE_RECEIVED, KY_DIST_REMOTE_MESSAGE_SESSION, type, data, length);
    if (!record) {
        record = new kyDistRemoteMessageSession(type);
        record->m_spare = SPARE_RECEIVED;
        record->getFragments().setNodeRecycling(true);
        return record;
    }
    kyRefList<kyDistSerializeMemoryData>& fragments = record->getFragments();
    kyDistSerializeMemoryData* kept = fragments.getSize() == 1 ? fragments.getFirst() : nullptr;
    if (kept && kept->getRef() == 1 && length <= kept->getCapacity()) {
        if (length > 0)
            std::memcpy(kept->getData(), data, length);
        kept->setUsedLength(length);
        filled = true;
        return record;
    }
    fragments.clear();
    return record;
}

kyDistRemoteMessageSession* kyDistRemoteMessageSession::make(const kyString& sessionName, unsigned char messageClass,
                                                             unsigned char type)
{
    if (kyDistRemoteMessageSession* record = takeSpare(SPARE_SENT, messageClass, type)) {
        // The record mostly meets its own session again: the same bytes are
        // left as they are; a text of the same length is copied into the
        // buffer the record has.
        if (record->m_sessionName != sessionName)
            record->m_sessionName = sessionName;
        return record;
    }
    kyDistRemoteMessageSession* record = new kyDistRemoteMessageSession(sessionName, messageClass, type);
    record->m_spare = SPARE_SENT;
    record->getFragments().setNodeRecycling(true);
    return record;
}

void kyDistRemoteMessageSession::keepFragments()
{
    // A sent record keeps the lone full-size fragment of its message when
    // nothing else holds it, emptied: the next message is written into it
    // (every byte sent is written again).
    kyRefList<kyDistSerializeMemoryData>& fragments = getFragments();
    kyDistSerializeMemoryData* lone = fragments.getSize() == 1 ? fragments.getFirst() : nullptr;
    // A received record keeps its lone short fragment the same way for the
    // next datagram that fits (make with the datagram).
    if (m_spare == SPARE_SENT && lone && lone->getRef() == 1 && lone->getCapacity() == kyDistSerializeMemoryData::SIZE) {
        lone->setUsedLength(0);
    } else if (m_spare == SPARE_RECEIVED && lone && lone->getRef() == 1 &&
               lone->getCapacity() <= KEPT_RECEIVED_CAPACITY) {
        lone->setUsedLength(0);
    } else if (fragments.getSize() <= KEPT_FRAGMENT_NODES) {
        // The list's nodes stay with the record (a node for each fragment
        // appended, and the next message's are the same).
        fragments.clear();
    } else {
        fragments.setNodeRecycling(false);
        fragments.clear();
        fragments.setNodeRecycling(true);
    }
}

bool kyDistRemoteMessageSession::renewSent(unsigned char type)
{
    if (m_spare != SPARE_SENT || kyReference::getRef() != 1)
        return false;
    keepFragments();
    setMessageType(type);
    setPriority(0);
    return true;
}

void kyDistRemoteMessageSession::unref()
{
    if (m_spare != SPARE_NONE && kyReference::getRef() == 1) {
        SpareRecords* spares = t_spareRecords;
        std::vector<kyDistRemoteMessageSession*>* records = spares ? &spares->kinds[m_spare - SPARE_RECEIVED] : nullptr;
        if (records && records->size() < SPARE_RECORDS) {
            unrefNoDelete();
            // What the record refers to goes now; the texts stay for reuse.
            keepFragments();
            setSender(noInstance());
            setDestination(noInstance());
            setPriority(0);
            m_client.setInstance(noInstance());
            m_bodyPosition = 0;
            m_prefixSeen = false;
            records->push_back(this);
            return;
        }
    }
    kyDistRemoteMessage::unref();
}

namespace {

/// The longest prefix writePrefix assembles on the stack and hands to the
/// adapter in one write; a longer one is written piece by piece.
constexpr unsigned int LOCAL_PREFIX = 256;

/// Writes text as kySerializeString does (its bytes and a 0 terminator),
/// without the copy of the text that a kySerializeString would hold.
void writeText(kySerializeAdapter& adapter, const kyString& text)
{
    adapter.write(reinterpret_cast<const unsigned char*>(text.getString()), text.length());
    adapter.write(static_cast<unsigned char>(0));
}

/// Puts text and its 0 terminator at out; the byte behind them.
unsigned char* putText(unsigned char* out, const kyString& text)
{
    const unsigned int length = text.length();
    if (length)
        std::memcpy(out, text.getString(), length);
    out[length] = 0;
    return out + length + 1;
}

/// Puts value at out, most significant byte first; the byte behind it.
unsigned char* putU32(unsigned char* out, unsigned int value)
{
    out[0] = static_cast<unsigned char>(value >> 24);
    out[1] = static_cast<unsigned char>(value >> 16);
    out[2] = static_cast<unsigned char>(value >> 8);
    out[3] = static_cast<unsigned char>(value);
    return out + 4;
}

unsigned int getU32(const unsigned char* in)
{
    return (static_cast<unsigned int>(in[0]) << 24) | (static_cast<unsigned int>(in[1]) << 16) |
           (static_cast<unsigned int>(in[2]) << 8) | static_cast<unsigned int>(in[3]);
}

/// Reads a text as kySerializeString with terminator 0 does (the bytes up to
/// a 0 byte, which is consumed, or up to the end of the data) into text. A
/// text whose 0 byte lies in the adapter's direct window (the usual case: the
/// rest of the current fragment) is assigned from there in place, without
/// the reader's own copy; an owned text of the same length keeps its buffer.
/// One that runs on into the next fragment is read byte by byte.
void readText(kySerializeAdapter& adapter, kyString& text)
{
    unsigned int count = 0;
    const unsigned char* bytes = adapter.peekDirectBytes(count);
    if (bytes) {
        if (const void* end = std::memchr(bytes, 0, count)) {
            // The text is the terminated run of bytes up to the 0 found. A
            // kept record's text usually holds these very bytes already (the
            // same session, object and client as its last message): then it
            // stays as it is, its hash too (an interned text is assigned, as
            // before, which leaves a plain one).
            const unsigned int length = static_cast<unsigned int>(static_cast<const unsigned char*>(end) - bytes);
            if (length != text.length() || text.isUnique() ||
                (length != 0 && std::memcmp(text.getString(), bytes, length) != 0))
                text = reinterpret_cast<const char*>(bytes);
            adapter.skipDirectBytes(length + 1);
            return;
        }
    }
    kySerializeString reader;
    reader.read(&adapter);
    text = std::move(static_cast<kyString&>(reader));
}

} // namespace

void kyDistRemoteMessageSession::writePrefix(kyDistSerializeAdapterMemory& adapter) const
{
    const kyString& clientName = m_client.getName();
    const unsigned int size = m_sessionName.length() + m_name.length() + clientName.length() + 3 + 8;
    if (size <= LOCAL_PREFIX) {
        // Assembled here and written at once: the adapter's writes reach its
        // fragment bookkeeping for every call.
        unsigned char local[LOCAL_PREFIX];
        unsigned char* out = putText(local, m_sessionName);
        out = putText(out, m_name);
        out = putText(out, clientName);
        out = putU32(out, m_client.getInstance().getProcessID());
        putU32(out, m_client.getInstance().getMachineID());
        adapter.write(local, size);
        return;
    }
    writeText(adapter, m_sessionName);
    writeText(adapter, m_name);
    writeText(adapter, clientName);
    kySerializeBinary<unsigned int>(m_client.getInstance().getProcessID(), true).write(&adapter);
    kySerializeBinary<unsigned int>(m_client.getInstance().getMachineID(), true).write(&adapter);
}

bool kyDistRemoteMessageSession::readPrefix(kyDistSerializeAdapterMemory& adapter)
{
    // Where the prefix begins in the first fragment, for make's look at the
    // next datagram; make found this record's texts there already when the
    // window stands at that place of this record's lone fragment.
    unsigned int count = 0;
    const unsigned char* window = adapter.peekDirectBytes(count);
    kyRefList<kyDistSerializeMemoryData>& fragments = getFragments();
    const kyDistSerializeMemoryData* first = fragments.getFirst();
    const unsigned int at = window && first && window >= first->getData() &&
                                    window < first->getData() + first->getUsedLength()
                                ? static_cast<unsigned int>(window - first->getData())
                                : NO_PREFIX;
    if (m_prefixSeen && at == m_prefixAt && fragments.getSize() == 1 && count >= m_prefixTexts) {
        adapter.skipDirectBytes(m_prefixTexts);
    } else {
        readText(adapter, m_sessionName);
        readText(adapter, m_name);
        // Read into the client's own name: a kept record's name of the same
        // length takes the text in place.
        readText(adapter, m_client.nameForUpdate());
        m_prefixTexts = m_sessionName.length() + m_name.length() + m_client.getName().length() + 3u;
        // Read whole in the window it began in, the texts lie at `at`.
        m_prefixAt = at != NO_PREFIX && count >= m_prefixTexts ? at : NO_PREFIX;
    }
    m_prefixSeen = false;
    // Both ids or neither: a short instance is a truncated message.
    if (!adapter.hasData(8)) {
        adapter.setError(kyString("Session prefix is incomplete"));
        return false;
    }
    unsigned char ids[8];
    adapter.read(ids, 8);
    m_client.setInstance(kyDistInstanceID(getU32(ids), getU32(ids + 4)));
    m_bodyPosition = adapter.getPosition();
    return !adapter.hasError();
}
