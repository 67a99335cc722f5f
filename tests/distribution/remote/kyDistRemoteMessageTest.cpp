#include "kyDistClientID.h"
#include "kyDistInstanceID.h"
#include "kyDistRemoteMessage.h"
#include "kyDistRemoteMessageServer.h"
#include "kyDistRemoteMessageSession.h"
#include "kyDistRemoteTestSupport.h"
#include "kyDistSerializeAdapterMemory.h"
#include "kyDistSerializeMemoryData.h"
#include "kyRefPointer.h"
#include "kySerializeString.h"

#include <gtest/gtest.h>

#include <cstring>

#include <string>
#include <vector>

namespace {

typedef kyTestSupport::Bytes MessageBytes;

constexpr unsigned int kMessageGap = 29;

MessageBytes gapThen(const MessageBytes& payload)
{
    MessageBytes bytes(kMessageGap, 0);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

TEST(kyDistRemoteMessage, CopiesShareTheFragments)
{
    kyRefPointer<kyDistRemoteMessageSession> message(new kyDistRemoteMessageSession(kyString("world"), 2, 9));
    message->setSender(kyDistInstanceID(1, 2));
    message->setDestination(kyDistInstanceID(3, 4));
    message->setPriority(1);
    message->setName(kyString("car"));
    message->setClient(kyDistClientID(kyString("driver"), 5, 6));
    message->setBodyPosition(77);
    kyDistSerializeAdapterMemory adapter;
    adapter.setHeaderSize(kMessageGap);
    adapter.setStore(&message->getFragments());
    MessageBytes filler(1500, 0x5A);
    adapter.write(filler.data(), static_cast<unsigned int>(filler.size()));
    ASSERT_EQ(message->getFragments().getSize(), 2u);
    kyDistSerializeMemoryData* first = message->getFragments().getFirst();
    EXPECT_EQ(first->getRef(), 1u);

    kyRefPointer<kyReference> copy(message->clone());
    auto* session = dynamic_cast<kyDistRemoteMessageSession*>(copy.get());
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->getFragments().getFirst(), first);
    EXPECT_EQ(first->getRef(), 2u);
    EXPECT_EQ(session->getSender(), kyDistInstanceID(1, 2));
    EXPECT_EQ(session->getDestination(), kyDistInstanceID(3, 4));
    EXPECT_EQ(session->getMessageClass(), 2);
    EXPECT_EQ(session->getMessageType(), 9);
    EXPECT_EQ(session->getPriority(), 1);
    EXPECT_EQ(std::string(session->getSessionName().getString()), "world");
    EXPECT_EQ(std::string(session->getName().getString()), "car");
    EXPECT_EQ(session->getClient(), kyDistClientID(kyString("driver"), 5, 6));
    EXPECT_EQ(session->getBodyPosition(), 77u);

    // A kyRefPointer copy shares the message itself; the fragments outlive
    // the message that made them while a copy holds them.
    kyRefPointer<kyDistRemoteMessageSession> same(message);
    EXPECT_EQ(same.get(), message.get());
    message = nullptr;
    same = nullptr;
    EXPECT_EQ(first->getRef(), 1u);

    kyDistRemoteMessageServer server(3);
    server.setStatus(4);
    server.setServerPriority(5);
    server.setInstance(kyDistInstanceID(6, 7));
    server.setName(kyString("physics"));
    kyRefPointer<kyReference> serverCopy(server.clone());
    auto* copied = dynamic_cast<kyDistRemoteMessageServer*>(serverCopy.get());
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->getMessageClass(), 1);
    EXPECT_EQ(copied->getMessageType(), 3);
    EXPECT_EQ(copied->getStatus(), 4);
    EXPECT_EQ(copied->getServerPriority(), 5);
    EXPECT_EQ(copied->getInstance(), kyDistInstanceID(6, 7));
    EXPECT_EQ(std::string(copied->getName().getString()), "physics");
}

TEST(kyDistRemoteMessage, ConstructorsSetClassAndType)
{
    const kyDistRemoteMessage plain;
    EXPECT_EQ(plain.getMessageClass(), 0);
    EXPECT_EQ(plain.getMessageType(), 0);
    const kyDistRemoteMessage typed(1, 5);
    EXPECT_EQ(typed.getMessageClass(), 1);
    EXPECT_EQ(typed.getMessageType(), 5);
    EXPECT_TRUE(typed.getDestination().isNull());
    EXPECT_TRUE(typed.getSender().isNull());
    EXPECT_EQ(typed.getPriority(), 0);
    EXPECT_TRUE(typed.getFragments().isEmpty());
    const kyDistRemoteMessageSession received(11);
    EXPECT_EQ(received.getMessageClass(), 2);
    EXPECT_EQ(received.getMessageType(), 11);
}

TEST(kyDistRemoteMessageServer, PayloadMatchesTheWireTable)
{
    kyDistRemoteMessageServer message(2);
    message.setStatus(3);
    message.setServerPriority(0xC8);
    message.setInstance(kyDistInstanceID(0x01020304u, 0xA0B0C0D0u));
    message.setName(kyString("nav"));
    kyDistSerializeAdapterMemory adapter;
    adapter.setHeaderSize(kMessageGap);
    adapter.setStore(&message.getFragments());
    message.writePayload(adapter);
    const std::vector<MessageBytes> fragments = kyDistRemoteTestSupport::fragmentBytes(message.getFragments());
    ASSERT_EQ(fragments.size(), 1u);
    EXPECT_EQ(fragments[0], gapThen({0x03, 0xC8, 0x01, 0x02, 0x03, 0x04, 0xA0, 0xB0, 0xC0, 0xD0, 'n', 'a', 'v', 0}));
    EXPECT_EQ(kyDistRemoteTestSupport::pythonDecode("server", fragments),
              (std::vector<std::string>{"status=3", "priority=200", "pid=16909060", "mid=2695938256", "name=nav"}));

    kyDistRemoteMessageServer back;
    adapter.setStore(&message.getFragments());
    ASSERT_TRUE(back.readPayload(adapter));
    EXPECT_EQ(back.getStatus(), 3);
    EXPECT_EQ(back.getServerPriority(), 0xC8);
    EXPECT_EQ(back.getInstance(), kyDistInstanceID(0x01020304u, 0xA0B0C0D0u));
    EXPECT_EQ(std::string(back.getName().getString()), "nav");
}

TEST(kyDistRemoteMessageServer, ShortPayloadIsRefused)
{
    kyRefList<kyDistSerializeMemoryData> list;
    kyDistRemoteTestSupport::appendFragment(list, gapThen({1, 2, 0, 0, 0, 9, 0, 0}));
    kyDistSerializeAdapterMemory adapter;
    adapter.setHeaderSize(kMessageGap);
    adapter.setStore(&list);
    kyDistRemoteMessageServer message;
    EXPECT_FALSE(message.readPayload(adapter));
    EXPECT_EQ(std::string(adapter.getError().getString()), "Server payload is incomplete");
}

kyRefPointer<kyDistRemoteMessageSession> sessionMessage(const std::string& sessionName, const MessageBytes& body)
{
    kyRefPointer<kyDistRemoteMessageSession> message(
        new kyDistRemoteMessageSession(kyString(sessionName.c_str()), 2, 12));
    message->setName(kyString("Vehicle"));
    message->setClient(kyDistClientID(kyString("cl"), 0x11223344u, 0x55667788u));
    kyDistSerializeAdapterMemory adapter;
    adapter.setHeaderSize(kMessageGap);
    adapter.setStore(&message->getFragments());
    message->writePrefix(adapter);
    adapter.write(body.data(), static_cast<unsigned int>(body.size()));
    return message;
}

TEST(kyDistRemoteMessageSession, PrefixMatchesTheWireTable)
{
    const kyRefPointer<kyDistRemoteMessageSession> message = sessionMessage("s1", {0xBE, 0xEF});
    const std::vector<MessageBytes> fragments = kyDistRemoteTestSupport::fragmentBytes(message->getFragments());
    ASSERT_EQ(fragments.size(), 1u);
    EXPECT_EQ(fragments[0], gapThen({'s', '1', 0, 'V', 'e', 'h', 'i', 'c', 'l', 'e', 0, 'c', 'l', 0, 0x11, 0x22, 0x33,
                                     0x44, 0x55, 0x66, 0x77, 0x88, 0xBE, 0xEF}));
    EXPECT_EQ(kyDistRemoteTestSupport::pythonDecode("session", fragments),
              (std::vector<std::string>{"session=s1", "name=Vehicle", "client=cl", "pid=287454020",
                                        "mid=1432778632", "body=beef"}));
}

TEST(kyDistRemoteMessageSession, ReadPrefixFindsTheBodyAcrossFragments)
{
    // A session name long enough that the client's ids straddle the first
    // fragment's end: the body position then lies in the second fragment.
    const std::string longName(975, 'q');
    MessageBytes body(600);
    for (unsigned int i = 0; i < body.size(); ++i)
        body[i] = static_cast<unsigned char>(i * 13);
    const kyRefPointer<kyDistRemoteMessageSession> sent = sessionMessage(longName, body);
    const std::vector<MessageBytes> fragments = kyDistRemoteTestSupport::fragmentBytes(sent->getFragments());
    ASSERT_EQ(fragments.size(), 2u);
    const std::vector<std::string> decoded = kyDistRemoteTestSupport::pythonDecode("session", fragments);
    ASSERT_EQ(decoded.size(), 6u);
    EXPECT_EQ(decoded[0], "session=" + longName);
    EXPECT_EQ(decoded[4], "mid=1432778632");
    EXPECT_EQ(decoded[5], "body=" + kyDistTestSupport::hex(body));

    // The channel's side: a received message takes the fragments, reads the
    // prefix and keeps the body position; the session server comes back to it.
    kyDistRemoteMessageSession received(12);
    for (auto* node = sent->getFragments().getFirstNode(); node; node = node->m_next)
        received.getFragments().append(node->m_item);
    kyDistSerializeAdapterMemory adapter;
    adapter.setHeaderSize(kMessageGap);
    adapter.setStore(&received.getFragments());
    ASSERT_TRUE(received.readPrefix(adapter));
    EXPECT_EQ(std::string(received.getSessionName().getString()), longName);
    EXPECT_EQ(std::string(received.getName().getString()), "Vehicle");
    EXPECT_EQ(received.getClient(), kyDistClientID(kyString("cl"), 0x11223344u, 0x55667788u));
    // 975 + 1 + 8 + 3 + 8 = 995 prefix bytes: the body starts the second fragment.
    EXPECT_EQ(received.getBodyPosition(), 1024u);

    kyDistSerializeAdapterMemory server;
    server.setHeaderSize(kMessageGap);
    server.setStore(&received.getFragments());
    ASSERT_TRUE(server.setPosition(received.getBodyPosition()));
    MessageBytes got(body.size());
    EXPECT_EQ(server.read(got.data(), static_cast<unsigned int>(got.size())), body.size());
    EXPECT_EQ(got, body);
    EXPECT_FALSE(server.hasError());
}

TEST(kyDistRemoteMessageSession, PrefixTextsReadAsTheStringReaderWhereverTheyEnd)
{
    // readPrefix takes a text whose 0 byte lies in the current fragment in
    // one piece and reads the others byte by byte: session names whose end
    // falls before, on and after the first fragment's last byte (995 payload
    // bytes), read into a fresh record and into one that read a different
    // prefix before, give what three string reads and the ids give.
    kyDistRemoteMessageSession reused(12);
    for (const unsigned int length : {0u, 1u, 200u, 300u, 993u, 994u, 995u, 996u, 1100u, 2500u}) {
        SCOPED_TRACE(length);
        const std::string name(length, 'n');
        const kyRefPointer<kyDistRemoteMessageSession> sent = sessionMessage(name, {0xBE, 0xEF});

        kyDistSerializeAdapterMemory reference;
        reference.setHeaderSize(kMessageGap);
        reference.setStore(&sent->getFragments());
        kySerializeString texts[3];
        for (kySerializeString& text : texts)
            text.read(&reference);
        unsigned char ids[8];
        ASSERT_EQ(reference.read(ids, 8), 8u);
        const unsigned int bodyPosition = reference.getPosition();
        ASSERT_EQ(std::string(static_cast<const kyString&>(texts[0]).getString()), name);

        kyDistRemoteMessageSession fresh(12);
        for (kyDistRemoteMessageSession* received : {&fresh, &reused}) {
            kyDistSerializeAdapterMemory adapter;
            adapter.setHeaderSize(kMessageGap);
            adapter.setStore(&sent->getFragments());
            ASSERT_TRUE(received->readPrefix(adapter));
            EXPECT_EQ(received->getSessionName(), static_cast<const kyString&>(texts[0]));
            EXPECT_EQ(received->getName(), kyString("Vehicle"));
            EXPECT_EQ(received->getClient(), kyDistClientID(kyString("cl"), 0x11223344u, 0x55667788u));
            EXPECT_EQ(received->getBodyPosition(), bodyPosition);
            MessageBytes body(2);
            EXPECT_EQ(adapter.read(body.data(), 2), 2u);
            EXPECT_EQ(body, (MessageBytes{0xBE, 0xEF}));
            EXPECT_FALSE(adapter.hasError());
        }
    }
}

TEST(kyDistRemoteMessageSession, APrefixTextReadIntoARecordHoldingAnotherTextGivesTheTextRead)
{
    // A kept record's short text is compared with the bytes in place: the
    // same text, one it begins, one that begins it, one with a 0 byte inside
    // (as a text set from elsewhere may hold), the empty text and an
    // interned one all read as the bytes up to their 0.
    kyString interned("prefix test session");
    ASSERT_TRUE(interned.makeUnique());
    const std::string longest(32, 'l');
    const struct
    {
        kyString held;
        const char* read;
    } rows[] = {{kyString("bench"), "bench"},
                {kyString("bench"), "benches"},
                {kyString("benches"), "bench"},
                {kyString("ben\0ch", 6), "ben"},
                {kyString("ab\0", 3), "ab"},
                {kyString(""), ""},
                {kyString(""), "x"},
                {kyString("x"), ""},
                {kyString(longest.c_str()), longest.c_str()},
                {interned, "prefix test session"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.read);
        kyDistRemoteMessageSession record(12);
        record.setSessionName(row.held);
        const kyRefPointer<kyDistRemoteMessageSession> sent = sessionMessage(row.read, {0x5A});
        kyDistSerializeAdapterMemory adapter;
        adapter.setHeaderSize(kMessageGap);
        adapter.setStore(&sent->getFragments());
        ASSERT_TRUE(record.readPrefix(adapter));
        EXPECT_EQ(std::string(record.getSessionName().getString(), record.getSessionName().length()),
                  std::string(row.read));
        EXPECT_FALSE(record.getSessionName().isUnique());
        EXPECT_EQ(record.getName(), kyString("Vehicle"));
        unsigned char body = 0;
        EXPECT_EQ(adapter.read(&body, 1), 1u);
        EXPECT_EQ(body, 0x5A);
    }
}

TEST(kyDistRemoteMessageSession, PrefixWrittenAtOnceOrPieceByPieceGivesTheSameBytes)
{
    // Prefixes up to 256 bytes are assembled before they are written; longer
    // ones are written field by field: both match the string writer's bytes.
    for (const unsigned int length : {0u, 1u, 232u, 233u, 234u, 990u}) {
        SCOPED_TRACE(length);
        const std::string name(length, 's');
        const kyRefPointer<kyDistRemoteMessageSession> sent = sessionMessage(name, {});
        kyRefList<kyDistSerializeMemoryData> expected;
        kyDistSerializeAdapterMemory writer;
        writer.setHeaderSize(kMessageGap);
        writer.setStore(&expected);
        for (const char* text : {name.c_str(), "Vehicle", "cl"})
            kySerializeString(kyString(text)).write(&writer);
        const MessageBytes ids{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
        writer.write(ids.data(), static_cast<unsigned int>(ids.size()));
        EXPECT_EQ(kyDistRemoteTestSupport::fragmentBytes(sent->getFragments()),
                  kyDistRemoteTestSupport::fragmentBytes(expected));
    }
}

/// What the channel does with a received message: record takes sent's
/// fragments and reads the prefix from them.
bool receiveInto(kyDistRemoteMessageSession& record, kyDistRemoteMessageSession& sent)
{
    for (auto* node = sent.getFragments().getFirstNode(); node; node = node->m_next)
        record.getFragments().append(node->m_item);
    kyDistSerializeAdapterMemory adapter;
    adapter.setHeaderSize(kMessageGap);
    adapter.setStore(&record.getFragments());
    return record.readPrefix(adapter);
}

TEST(kyDistRemoteMessageSession, AReleasedRecordComesBackWithNothingOfTheLastMessageButItsTexts)
{
    // Records from make are kept for reuse on the thread that releases them:
    // the next make there hands back the same record, with no fragment,
    // ids, priority or body position of the message it carried; a prefix
    // read into it replaces the texts.
    const kyRefPointer<kyDistRemoteMessageSession> sent = sessionMessage("first session", {0x01});
    kyDistRemoteMessageSession* kept = nullptr;
    {
        kyRefPointer<kyDistRemoteMessageSession> received(kyDistRemoteMessageSession::make(12));
        kept = received.get();
        received->setSender(kyDistInstanceID(1, 2));
        received->setDestination(kyDistInstanceID(3, 4));
        received->setPriority(1);
        ASSERT_TRUE(receiveInto(*received, *sent));
        // A copy shares nothing that reuse changes and is not kept itself.
        kyRefPointer<kyReference> copy(received->clone());
        EXPECT_EQ(static_cast<kyDistRemoteMessageSession*>(copy.get())->getSessionName(), kyString("first session"));
    }
    // The released record let go of the fragments it shared.
    EXPECT_EQ(sent->getFragments().getFirst()->getRef(), 1u);
    {
        kyRefPointer<kyDistRemoteMessageSession> again(kyDistRemoteMessageSession::make(7));
        ASSERT_EQ(again.get(), kept);
        EXPECT_EQ(again->getMessageClass(), KY_DIST_REMOTE_MESSAGE_SESSION);
        EXPECT_EQ(again->getMessageType(), 7);
        EXPECT_TRUE(again->getSender().isNull());
        EXPECT_TRUE(again->getDestination().isNull());
        EXPECT_EQ(again->getPriority(), 0);
        EXPECT_TRUE(again->getFragments().isEmpty());
        EXPECT_EQ(again->getBodyPosition(), 0u);
        EXPECT_TRUE(again->getClient().getInstance().isNull());

        const kyRefPointer<kyDistRemoteMessageSession> next = sessionMessage("s2", {0x02});
        ASSERT_TRUE(receiveInto(*again, *next));
        EXPECT_EQ(again->getSessionName(), kyString("s2"));
        EXPECT_EQ(again->getClient(), kyDistClientID(kyString("cl"), 0x11223344u, 0x55667788u));
    }
    // Sent records are kept apart from received ones.
    kyRefPointer<kyDistRemoteMessageSession> sending(
        kyDistRemoteMessageSession::make(kyString("third"), KY_DIST_REMOTE_MESSAGE_SESSION, 8));
    EXPECT_NE(sending.get(), kept);
    EXPECT_EQ(sending->getSessionName(), kyString("third"));
    kyDistRemoteMessageSession* sentRecord = sending.get();
    sending->setPriority(1);
    sending = nullptr;
    sending = kyDistRemoteMessageSession::make(kyString("fourth"), KY_DIST_REMOTE_MESSAGE_SESSION, 9);
    ASSERT_EQ(sending.get(), sentRecord);
    EXPECT_EQ(sending->getSessionName(), kyString("fourth"));
    EXPECT_EQ(sending->getMessageType(), 9);
    EXPECT_EQ(sending->getPriority(), 0);
    EXPECT_EQ(kyRefPointer<kyDistRemoteMessageSession>(kyDistRemoteMessageSession::make(3)).get(), kept);
}

/// A message written with these prefix texts and one body byte.
kyRefPointer<kyDistRemoteMessageSession> prefixMessage(const char* sessionName, const char* name, const char* client)
{
    kyRefPointer<kyDistRemoteMessageSession> message(new kyDistRemoteMessageSession(kyString(sessionName), 2, 12));
    message->setName(kyString(name));
    message->setClient(kyDistClientID(kyString(client), 7u, 9u));
    kyDistSerializeAdapterMemory adapter;
    adapter.setHeaderSize(kMessageGap);
    adapter.setStore(&message->getFragments());
    message->writePrefix(adapter);
    adapter.write(static_cast<unsigned char>(0x42));
    return message;
}

/// The three texts of a session prefix.
struct Prefix
{
    const char* sessionName;
    const char* name;
    const char* client;
};

TEST(kyDistRemoteMessageSession, AKeptRecordReadsEveryPrefixAsANewRecordDoes)
{
    // A kept record meets the texts of its last message again (left as they
    // are), texts of other lengths, and texts of the same lengths with other
    // bytes: each read gives exactly the texts written.
    const Prefix sequence[] = {
        {"bench", "ping", "writer"},     {"bench", "ping", "writer"}, {"bench", "pong", "subscriber"},
        {"bench", "pong", "subscriber"}, {"bench", "pang", "subscribes"}, {"", "", ""},
        {"", "", ""},                    {"bench", "ping", "writer"}, {"bencH", "ping", "Writer"},
    };
    kyDistRemoteMessageSession* kept = nullptr;
    for (const Prefix& prefix : sequence) {
        SCOPED_TRACE(std::string(prefix.sessionName) + "/" + prefix.name + "/" + prefix.client);
        const kyRefPointer<kyDistRemoteMessageSession> sent =
            prefixMessage(prefix.sessionName, prefix.name, prefix.client);
        kyRefPointer<kyDistRemoteMessageSession> received(kyDistRemoteMessageSession::make(12));
        if (kept)
            ASSERT_EQ(received.get(), kept) << "the record is reused";
        kept = received.get();
        ASSERT_TRUE(receiveInto(*received, *sent));
        EXPECT_EQ(received->getSessionName(), kyString(prefix.sessionName));
        EXPECT_EQ(received->getName(), kyString(prefix.name));
        EXPECT_EQ(received->getClient(), kyDistClientID(kyString(prefix.client), 7u, 9u));
        EXPECT_EQ(received->getSessionName().length(), std::string(prefix.sessionName).size());
        EXPECT_EQ(received->getClient().getName().length(), std::string(prefix.client).size());
    }
}

/// make for a received datagram, as the channel calls it: bytes go into the
/// record's kept fragment, or into a new one appended.
kyRefPointer<kyDistRemoteMessageSession> receiveDatagram(const MessageBytes& bytes, bool& filled)
{
    kyRefPointer<kyDistRemoteMessageSession> record(kyDistRemoteMessageSession::make(
        12, bytes.data(), static_cast<unsigned int>(bytes.size()), filled));
    if (!filled)
        record->getFragments().append(
            kyDistSerializeMemoryData::copyOf(bytes.data(), static_cast<unsigned int>(bytes.size())));
    return record;
}

TEST(kyDistRemoteMessageSession, AKeptRecordTakesTheNextShortDatagramIntoItsFragment)
{
    const MessageBytes first = gapThen({'s', 0, 'n', 0, 'c', 0, 0, 0, 0, 1, 0, 0, 0, 2, 0x10, 0x11, 0x12});
    const MessageBytes shorter = gapThen({'t', 0, 'm', 0, 'd', 0, 0, 0, 0, 3, 0, 0, 0, 4});
    const MessageBytes longer = gapThen(MessageBytes(200, 0x33));
    const MessageBytes large(kyDistRemoteMessageSession::KEPT_RECEIVED_CAPACITY + 1, 0x44);
    bool filled = false;

    kyRefPointer<kyDistRemoteMessageSession> record = receiveDatagram(first, filled);
    kyDistRemoteMessageSession* kept = record.get();
    record = nullptr;

    // A datagram that fits goes into the kept fragment: nothing else of the
    // last message is left, and the record reads the new prefix.
    record = receiveDatagram(shorter, filled);
    ASSERT_EQ(record.get(), kept);
    EXPECT_TRUE(filled);
    ASSERT_EQ(record->getFragments().getSize(), 1u);
    EXPECT_EQ(kyDistRemoteTestSupport::fragmentBytes(record->getFragments())[0], shorter);
    kyDistSerializeAdapterMemory adapter;
    adapter.setHeaderSize(kMessageGap);
    adapter.setStore(&record->getFragments());
    ASSERT_TRUE(record->readPrefix(adapter));
    EXPECT_EQ(record->getSessionName(), kyString("t"));
    EXPECT_EQ(record->getClient(), kyDistClientID(kyString("d"), 3u, 4u));
    EXPECT_FALSE(adapter.hasData(1));
    adapter.setStore(nullptr);
    record = nullptr;

    // One that does not fit gets a fragment of its own; so does a record
    // whose fragment was still held elsewhere when it was released, and the
    // holder's bytes stay as they were.
    record = receiveDatagram(longer, filled);
    EXPECT_FALSE(filled);
    ASSERT_EQ(record->getFragments().getSize(), 1u);
    EXPECT_EQ(kyDistRemoteTestSupport::fragmentBytes(record->getFragments())[0], longer);
    kyRefPointer<kyDistSerializeMemoryData> held(record->getFragments().getFirst());
    record = nullptr;
    record = receiveDatagram(shorter, filled);
    EXPECT_FALSE(filled);
    EXPECT_NE(record->getFragments().getFirst(), held.get());
    EXPECT_EQ(MessageBytes(held->getData(), held->getData() + held->getUsedLength()), longer);
    record = nullptr;

    // A large datagram's fragment is not kept.
    record = receiveDatagram(large, filled);
    EXPECT_EQ(kyDistRemoteTestSupport::fragmentBytes(record->getFragments())[0], large);
    record = nullptr;
    record = receiveDatagram(shorter, filled);
    EXPECT_FALSE(filled);
    record = nullptr;

    // make without a datagram hands the record back with no fragment.
    record = kyDistRemoteMessageSession::make(7);
    EXPECT_TRUE(record->getFragments().isEmpty());
}

/// A datagram of a session message: a header gap of gap bytes (filled with
/// the sequence byte, as headers differ from one datagram to the next), the
/// prefix texts, the client's ids and one body byte.
MessageBytes prefixDatagram(unsigned int gap, unsigned char sequence, const char* sessionName, const char* name,
                            const char* client, unsigned int process)
{
    MessageBytes bytes(gap, sequence);
    for (const char* text : {sessionName, name, client}) {
        bytes.insert(bytes.end(), text, text + std::strlen(text));
        bytes.push_back(0);
    }
    const MessageBytes ids{0, 0, static_cast<unsigned char>(process >> 8), static_cast<unsigned char>(process),
                           0, 0, 0, 9, 0x42};
    bytes.insert(bytes.end(), ids.begin(), ids.end());
    return bytes;
}

TEST(kyDistRemoteMessageSession, KeptRecordsReadTheTextsOfAlternatingMessages)
{
    // Messages of several objects and clients alternate, several held at
    // once: make hands back, where it can, a record whose texts the
    // datagram holds, and readPrefix then steps over them. Each record must
    // read its own datagram's texts exactly: the same lengths with other
    // bytes, another header size, and a record whose fragment was held when
    // it was released (a new fragment then) included.
    const Prefix kinds[] = {
        {"bench", "ping", "writer"}, {"bench", "pong", "echo"},    {"bench", "pong", "echO"},
        {"other", "ping", "writer"}, {"bench", "ping", "writer2"}, {"bench", "pin", "gwriter"},
    };
    const unsigned int pattern[] = {0, 1, 0, 1, 0, 2, 1, 3, 0, 4, 5, 0, 1, 1, 0, 0, 2, 2, 1, 0};
    std::vector<kyRefPointer<kyDistRemoteMessageSession>> held;
    std::vector<kyRefPointer<kyDistSerializeMemoryData>> heldFragments;
    unsigned int step = 0;
    for (unsigned int round = 0; round < 6; ++round) {
        for (unsigned int k : pattern) {
            const Prefix& prefix = kinds[k];
            ++step;
            SCOPED_TRACE(std::to_string(step) + ": " + prefix.sessionName + "/" + prefix.name + "/" + prefix.client);
            const unsigned int gap = step % 7 == 0 ? 21 : kMessageGap;
            const MessageBytes bytes = prefixDatagram(gap, static_cast<unsigned char>(step), prefix.sessionName,
                                                      prefix.name, prefix.client, step);
            bool filled = false;
            kyRefPointer<kyDistRemoteMessageSession> record = receiveDatagram(bytes, filled);
            kyDistSerializeAdapterMemory adapter;
            adapter.setHeaderSize(gap);
            adapter.setStore(&record->getFragments());
            ASSERT_TRUE(record->readPrefix(adapter));
            EXPECT_EQ(record->getBodyPosition(), bytes.size() - 1);
            EXPECT_EQ(adapter.read(), 0x42);
            adapter.setStore(nullptr);
            EXPECT_EQ(std::string(record->getSessionName().getString()), prefix.sessionName);
            EXPECT_EQ(std::string(record->getName().getString()), prefix.name);
            EXPECT_EQ(record->getClient(), kyDistClientID(kyString(prefix.client), step, 9u));
            // Some held on for a while (a burst's backlog), some fragments
            // held past their record.
            if (step % 3 != 0)
                held.push_back(record);
            if (step % 5 == 0)
                heldFragments.emplace_back(record->getFragments().getFirst());
            if (held.size() > 4 + round)
                held.erase(held.begin() + static_cast<std::ptrdiff_t>(step % held.size()));
        }
        held.clear();
        heldFragments.clear();
    }
}

TEST(kyDistRemoteMessageSession, TruncatedPrefixIsRefused)
{
    kyRefList<kyDistSerializeMemoryData> list;
    kyDistRemoteTestSupport::appendFragment(list, gapThen({'s', 0, 'n', 0, 'c', 0, 0, 0, 0, 1, 0, 0}));
    kyDistSerializeAdapterMemory adapter;
    adapter.setHeaderSize(kMessageGap);
    adapter.setStore(&list);
    kyDistRemoteMessageSession message;
    EXPECT_FALSE(message.readPrefix(adapter));
    EXPECT_EQ(std::string(adapter.getError().getString()), "Session prefix is incomplete");
    EXPECT_EQ(std::string(message.getSessionName().getString()), "s");
}

} // namespace
