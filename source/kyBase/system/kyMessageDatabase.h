#ifndef KYMESSAGEDATABASE_H
#define KYMESSAGEDATABASE_H

#include "kyBaseExport.h"
#include "kyCompareInterface.h"
#include "kyMessageReceiverInterface.h"
#include "kyMutex.h"
#include "kyQueue.h"
#include "kyRefDict.h"
#include "kyReference.h"
#include "kyString.h"

class kySerializeAdapter;

/// A message receiver that keeps every message in memory, grouped by sender
/// and by level (the full level value, option bits included), each with its
/// arrival time (kyTime::systemSeconds()), and answers queries about them.
/// Senders and levels come in dictionary order, entries oldest first.
/// Queries for senders or levels not stored, and indices out of range,
/// answer 0 or an empty text.
///
/// One mutex guards the store: messages from several threads and queries
/// may run at the same time. The constructor registers the database with
/// the message hub (which removes the console receiver), the destructor
/// unregisters it.
class KYBASE_EXPORT kyMessageDatabase : public kyReference, public kyMessageReceiverInterface
{
    KY_DECLARE_TYPE()

public:
    /// passToDefault: every message also goes to the console receiver
    /// (kyMessage::getDefaultMessageReceiver), registered or not.
    explicit kyMessageDatabase(bool passToDefault = true);
    ~kyMessageDatabase() override;

    void onMessage(const kyString& sender, kyMessageLevel level, const char* text) override;
    /// Stores text as a message of the sender "-MDB-" at level 0x2000.
    void message(const kyString& text);
    /// A disabled database stores nothing (the pass-through goes on).
    void enable(bool on);
    /// No effect: the pass-through is chosen by the constructor.
    void useDefaultOutput(bool on);
    void clearMessages();

    unsigned int getNumberOfSenders();
    kyString getSender(unsigned int index);
    unsigned int getNumberOfLevels(const kyString& sender);
    kyMessageLevel getMessageLevel(const kyString& sender, unsigned int index);
    unsigned int getNumberOfMessages(const kyString& sender, kyMessageLevel level);
    /// Index 0 is the oldest entry.
    kyString getMessage(const kyString& sender, kyMessageLevel level, unsigned int index);
    double getMessageTime(const kyString& sender, kyMessageLevel level, unsigned int index);

    /// Writes the messages of sender (empty: every sender) and level (0:
    /// every level) as text pieces, each followed by a zero byte: per sender
    /// "\n--- Sender: %s --------------------------------\n", per level
    /// "\n--- Level: 0x%x (%d) -------------------------\n\n" (the level and
    /// its number of entries), per entry "%s - %s\n" (the arrival time as
    /// "%4d-%02d-%02d %02d:%02d:%02d", the text). A sender is written even
    /// when none of its levels matches. Nothing for a null stream; the stream
    /// is neither flushed nor closed.
    void dumpMessages(const kyString& sender, kyMessageLevel level, kySerializeAdapter* stream);

    struct Entry
    {
        double time;
        kyString text;
    };

    /// The entries of one level.
    class kyMessageDatabaseLevel : public kyReference
    {
    public:
        kyMessageDatabaseLevel() : m_entries(KY_QUEUE_STACK, 100) {}
        kyQueue<Entry> m_entries;
    };

    /// The levels of one sender.
    class kyMessageDatabaseSender : public kyReference
    {
    public:
        kyMessageDatabaseSender() : m_levels(10) {}
        kyRefDict<kyCompareInterface<unsigned int>, kyMessageDatabaseLevel> m_levels;
    };

private:
    kyMessageDatabase(const kyMessageDatabase&) = delete;
    kyMessageDatabase& operator=(const kyMessageDatabase&) = delete;

    /// The first sender of that name in dictionary order, or null.
    kyMessageDatabaseSender* findSender(const kyString& sender);
    kyMessageDatabaseLevel* findLevel(const kyString& sender, kyMessageLevel level);

    kyRefDict<kyString, kyMessageDatabaseSender> m_senders;
    unsigned char m_flags;
    kyMutex m_mutex;
};

#endif
