/*
 * Files messages in nested dictionaries, by sender and then by full level value, with a queue of
 * timed texts at the bottom. The hub calls onMessage on the emitting thread, which may forward to
 * the console receiver and then stores the entry under m_mutex. Queries and the dump lock the same
 * mutex for one call at a time, so another thread may add or clear messages between reading a
 * count and using an index. Registration changes the hub's receivers, so a database must not be
 * created or destroyed inside a receiver's onMessage.
 */
#include "kyMessageDatabase.h"

#include "kyBodyGuard.h"
#include "kyDict.h"
#include "kyMemoryControl.h"
#include "kyMessage.h"
#include "kySerializeAdapter.h"
#include "kyTime.h"

KY_DEFINE_TYPE(kyMessageDatabase, kyReference);

namespace {

constexpr unsigned char MESSAGE_DATABASE_ENABLED = 0x1;
constexpr unsigned char MESSAGE_DATABASE_PASS_TO_DEFAULT = 0x2;

/// Labels the calling thread's allocations with state tag 1 for a scope.
struct MessageDatabaseStateScope
{
    MessageDatabaseStateScope() : previous(kyMemoryControl::updateState(1)) {}
    ~MessageDatabaseStateScope() { kyMemoryControl::updateState(previous); }
    MessageDatabaseStateScope(const MessageDatabaseStateScope&) = delete;
    MessageDatabaseStateScope& operator=(const MessageDatabaseStateScope&) = delete;
    unsigned int previous;
};

/// Writes one dump piece and its zero byte.
void writeDumpPiece(kySerializeAdapter* stream, const kyString& piece)
{
    stream->write(reinterpret_cast<const unsigned char*>(piece.getString()), piece.length());
    stream->write(static_cast<unsigned char>(0));
}

} // namespace

kyMessageDatabase::kyMessageDatabase(bool passToDefault)
    : kyReference(), kyMessageReceiverInterface(), m_senders(10),
      m_flags(static_cast<unsigned char>(MESSAGE_DATABASE_ENABLED | (passToDefault ? MESSAGE_DATABASE_PASS_TO_DEFAULT : 0))),
      m_mutex()
{
    // Registration comes last because another thread may deliver a message as soon as it is done,
    // and onMessage needs the dictionary, flags and mutex ready.
    kyMessage::addMessageReceiver(this);
}

kyMessageDatabase::~kyMessageDatabase()
{
    // Unregistered first, so that no delivery runs while the store goes.
    kyMessage::removeMessageReceiver(this);
    // The guard is a local, so it releases m_mutex at the end of this body, before the member
    // itself is destroyed.
    kyBodyGuard guard(m_mutex);
    m_senders.clear();
}

void kyMessageDatabase::onMessage(const kyString& sender, kyMessageLevel level, const char* text)
{
    // Declared before the guard, so the tag also covers the console call, the early return and the
    // release of the mutex.
    MessageDatabaseStateScope state;
    // Forwarding happens before the mutex is taken, so slow console output or an open assert
    // prompt does not hold up queries or other threads' messages.
    if (m_flags & MESSAGE_DATABASE_PASS_TO_DEFAULT)
        kyMessage::getDefaultMessageReceiver()->onMessage(sender, level, text);
    kyBodyGuard guard(m_mutex);
    if (!(m_flags & MESSAGE_DATABASE_ENABLED))
        return;
    kyMessageDatabaseSender* record = m_senders.find(sender);
    if (!record) {
        record = new kyMessageDatabaseSender();
        m_senders.enter(sender, record);
    }
    // The key is the unmasked level: 0x2000 and 0x2200 (the same class with the no-translation
    // bit) land in two separate groups.
    const kyCompareInterface<unsigned int> key(static_cast<unsigned int>(level));
    kyMessageDatabaseLevel* levelRecord = record->m_levels.find(key);
    if (!levelRecord) {
        levelRecord = new kyMessageDatabaseLevel();
        record->m_levels.enter(key, levelRecord);
    }
    // The time is read here, after the console call has returned, so an assert prompt delays the
    // stored time. A null text is kept as an empty one.
    levelRecord->m_entries.push(Entry{kyTime::systemSeconds(), kyString(text ? text : "")});
}

// Calls onMessage directly instead of going through the hub, so the threshold is not tested and
// other registered receivers do not see the text. The console still gets it when pass-through is
// on.
void kyMessageDatabase::message(const kyString& text)
{
    onMessage(kyString("-MDB-"), KY_MESSAGE_DEBUG, text.getString());
}

void kyMessageDatabase::enable(bool on)
{
    kyBodyGuard guard(m_mutex);
    if (on)
        m_flags |= MESSAGE_DATABASE_ENABLED;
    else
        m_flags &= static_cast<unsigned char>(~MESSAGE_DATABASE_ENABLED);
}

void kyMessageDatabase::useDefaultOutput(bool)
{
}

// Drops the sender and level records along with their entries, so the sender count falls to 0. The
// flags and the registration stay as they are.
void kyMessageDatabase::clearMessages()
{
    kyBodyGuard guard(m_mutex);
    m_senders.clear();
}

// Takes no lock: the caller must hold m_mutex and keep it while using the returned record, since
// clearMessages may drop the record once the mutex is free.
kyMessageDatabase::kyMessageDatabaseSender* kyMessageDatabase::findSender(const kyString& sender)
{
    return m_senders.find(sender);
}

kyMessageDatabase::kyMessageDatabaseLevel* kyMessageDatabase::findLevel(const kyString& sender, kyMessageLevel level)
{
    kyMessageDatabaseSender* record = findSender(sender);
    return record ? record->m_levels.find(kyCompareInterface<unsigned int>(static_cast<unsigned int>(level))) : nullptr;
}

unsigned int kyMessageDatabase::getNumberOfSenders()
{
    kyBodyGuard guard(m_mutex);
    return m_senders.getSize();
}

kyString kyMessageDatabase::getSender(unsigned int index)
{
    kyBodyGuard guard(m_mutex);
    kyDictIterator<kyString, kyMessageDatabaseSender> senders(m_senders);
    // Positions are counted by walking from the start, so index 2 is answered on the third step. A
    // new sender that sorts earlier shifts the indices behind it.
    unsigned int at = 0;
    while (kyDictEntry<kyString, kyMessageDatabaseSender>* entry = senders.next()) {
        if (at++ == index)
            return entry->getKey();
    }
    return kyString();
}

unsigned int kyMessageDatabase::getNumberOfLevels(const kyString& sender)
{
    kyBodyGuard guard(m_mutex);
    kyMessageDatabaseSender* record = findSender(sender);
    return record ? record->m_levels.getSize() : 0;
}

kyMessageLevel kyMessageDatabase::getMessageLevel(const kyString& sender, unsigned int index)
{
    kyBodyGuard guard(m_mutex);
    kyMessageDatabaseSender* record = findSender(sender);
    if (!record)
        return 0;
    kyDictIterator<kyCompareInterface<unsigned int>, kyMessageDatabaseLevel> levels(record->m_levels);
    unsigned int at = 0;
    while (kyDictEntry<kyCompareInterface<unsigned int>, kyMessageDatabaseLevel>* entry = levels.next()) {
        if (at++ == index)
            return static_cast<kyMessageLevel>(entry->getKey().getValue());
    }
    // A 0 from here does not tell a missing index from a stored level of 0; compare the index with
    // getNumberOfLevels first.
    return 0;
}

unsigned int kyMessageDatabase::getNumberOfMessages(const kyString& sender, kyMessageLevel level)
{
    kyBodyGuard guard(m_mutex);
    kyMessageDatabaseLevel* record = findLevel(sender, level);
    return record ? record->m_entries.getSize() : 0;
}

kyString kyMessageDatabase::getMessage(const kyString& sender, kyMessageLevel level, unsigned int index)
{
    kyBodyGuard guard(m_mutex);
    kyMessageDatabaseLevel* record = findLevel(sender, level);
    if (!record || index >= record->m_entries.getSize())
        return kyString();
    // The index counts from the queue's read position, not from the start of its storage: with
    // read position 4, index 2 is slot 6. The size test above keeps the slot below the write
    // position.
    return record->m_entries.getStorage().get(record->m_entries.getReadPos() + index).text;
}

double kyMessageDatabase::getMessageTime(const kyString& sender, kyMessageLevel level, unsigned int index)
{
    kyBodyGuard guard(m_mutex);
    kyMessageDatabaseLevel* record = findLevel(sender, level);
    if (!record || index >= record->m_entries.getSize())
        return 0.0;
    return record->m_entries.getStorage().get(record->m_entries.getReadPos() + index).time;
}

void kyMessageDatabase::dumpMessages(const kyString& sender, kyMessageLevel level, kySerializeAdapter* stream)
{
    if (!stream)
        return;
    // Held until the last piece is written, so the dump shows one consistent state, while threads
    // delivering messages to this database wait for the stream.
    kyBodyGuard guard(m_mutex);
    kyDictIterator<kyString, kyMessageDatabaseSender> senders(m_senders);
    while (kyDictEntry<kyString, kyMessageDatabaseSender>* senderEntry = senders.next()) {
        if (!sender.isEmpty() && senderEntry->getKey() != sender)
            continue;
        kyString piece;
        piece.format("\n--- Sender: %s --------------------------------\n", senderEntry->getKey());
        writeDumpPiece(stream, piece);
        kyDictIterator<kyCompareInterface<unsigned int>, kyMessageDatabaseLevel> levels(
            senderEntry->getItem()->m_levels);
        while (kyDictEntry<kyCompareInterface<unsigned int>, kyMessageDatabaseLevel>* levelEntry = levels.next()) {
            const kyMessageLevel stored = static_cast<kyMessageLevel>(levelEntry->getKey().getValue());
            // Compares full values, so asking for 0x2000 skips entries stored under 0x2200.
            if (level != 0 && stored != level)
                continue;
            const kyQueue<Entry>& entries = levelEntry->getItem()->m_entries;
            piece.format("\n--- Level: 0x%x (%d) -------------------------\n\n", stored, entries.getSize());
            writeDumpPiece(stream, piece);
            // Runs over storage slots without popping, so a dump leaves the entries in place and
            // can be repeated.
            for (unsigned int i = entries.getReadPos(); i < entries.getWritePos(); ++i) {
                const Entry& entry = entries.getStorage().get(i);
                piece.format("%s - %s\n", kyTime(entry.time).asString(kyString("%4d-%02d-%02d %02d:%02d:%02d")),
                             entry.text);
                writeDumpPiece(stream, piece);
            }
        }
    }
}
