#include "kyDistClientID.h"
#include "kyDistInstanceID.h"
#include "kyDistRemoteMessage.h"
#include "kyDistRemoteMessageServer.h"
#include "kyDistRemoteMessageSession.h"
#include "kyDistRemoteTestSupport.h"
#include "kyDistSerializeAdapterMemory.h"
#include "kyRefPointer.h"

#include <gtest/gtest.h>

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
