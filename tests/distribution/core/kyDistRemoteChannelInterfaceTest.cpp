/*
 * Exercises the remote channel interface through a subclass that implements just its pure
 * operations, so that onTick and getPendingData run the interface's own defaults. A second test
 * checks that the interface's type record has kyReference as its parent and that an instance of
 * the subclass reports that same record.
 */
#include "kyDistRemoteChannelInterface.h"
#include "kyRefPointer.h"

#include <gtest/gtest.h>

namespace {

/// A channel that overrides only the pure operations.
class PureOnlyChannel : public kyDistRemoteChannelInterface
{
public:
    bool setTransport(kyDistTransportInterface*, kyDistEncoderInterface*) override { return true; }
    bool open() override { return m_open = true; }
    void close() override { m_open = false; }
    bool isOpen() override { return m_open; }
    int send(kyDistRemoteMessage*) override { return 0; }
    bool receive(kyRefPointer<kyDistRemoteMessage>&) override { return false; }
    unsigned int getProtocolHeaderSize() override { return 29; }

    // The channel starts closed; open() returns the value it assigns here, which is the true the
    // test expects.
    bool m_open = false;
};

TEST(kyDistRemoteChannelInterface, DefaultsOfTheOptionalOperations)
{
    kyRefPointer<kyDistRemoteChannelInterface> channel(new PureOnlyChannel);
    EXPECT_TRUE(channel->open());
    channel->onTick();
    EXPECT_EQ(channel->getPendingData(), 0u);
    EXPECT_TRUE(channel->isOpen());
    EXPECT_EQ(channel->getProtocolHeaderSize(), 29u);
    channel->close();
    EXPECT_FALSE(channel->isOpen());
}

TEST(kyDistRemoteChannelInterface, TypeRecord)
{
    PureOnlyChannel channel;
    kyType* type = kyDistRemoteChannelInterface::getClassType();
    EXPECT_STREQ(type->getName(), "kyDistRemoteChannelInterface");
    EXPECT_EQ(type->getParent(), kyReference::getClassType());
    // PureOnlyChannel declares no type record, so getType falls through to the interface's.
    EXPECT_EQ(channel.getType(), type);
    EXPECT_TRUE(channel.isOfType(kyReference::getClassType()));
}

} // namespace
