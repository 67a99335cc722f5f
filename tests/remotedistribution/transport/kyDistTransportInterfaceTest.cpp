/*
 * Pins down how the test transport behaves behind kyDistTransportInterface, so that tests built on
 * it can rely on a channel's rules. Endpoints share one medium object: what one sends comes out of
 * receive at the other open endpoints. One test walks through open, send, oversize, close and
 * refusal in order; the parameterised one passes numbered units through a medium with a seeded
 * fault plan and tells the faults apart by length, first byte and repetition.
 */
#include "kyDistError.h"
#include "kyDistTestTransport.h"
#include "kyDistTransportInterface.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

typedef std::vector<unsigned char> Unit;
typedef kyDistTestTransportSupport::FaultPlan TransportFaultPlan;
typedef kyDistTestTransportSupport::TestMedium TransportMedium;
typedef kyDistTestTransportSupport::TestTransport QueueTransport;

/// Unit i: 40 bytes, the first holding i.
Unit numberedUnit(unsigned int i)
{
    // The bytes after the first are filler from 0xA0 to 0xAF: unit 17 is 0x11 followed by 39 times
    // 0xA1. The first byte wraps after 255, so numbers are distinct for up to 256 units.
    Unit unit(40, static_cast<unsigned char>(0xA0 + i % 16));
    unit[0] = static_cast<unsigned char>(i);
    return unit;
}

/// Everything waiting at transport, in order.
std::vector<Unit> drainUnits(kyDistTransportInterface& transport, unsigned int bufferSize = 1024)
{
    std::vector<Unit> units;
    Unit buffer(bufferSize);
    // Zero and errors both end the loop, so an empty result alone does not prove that the
    // transport was open. A unit too long for the buffer does not end it: the next one that fits
    // is returned.
    for (int n; (n = transport.receive(buffer.data(), bufferSize, 0)) > 0;)
        units.emplace_back(buffer.begin(), buffer.begin() + n);
    return units;
}

/// Sends count numbered units from a to b over a medium with plan; what b received.
std::vector<Unit> traffic(const TransportFaultPlan& plan, unsigned int count)
{
    std::shared_ptr<TransportMedium> medium = std::make_shared<TransportMedium>(plan);
    QueueTransport a(medium);
    QueueTransport b(medium);
    EXPECT_TRUE(a.open());
    EXPECT_TRUE(b.open());
    for (unsigned int i = 0; i < count; ++i) {
        const Unit unit = numberedUnit(i);
        a.send(unit.data(), static_cast<unsigned int>(unit.size()));
    }
    return drainUnits(b);
}

TEST(kyDistTransportInterface, TestTransportMeetsTheChannelsContract)
{
    kyDistClearLastError();
    std::shared_ptr<TransportMedium> medium = std::make_shared<TransportMedium>();
    // Owned and deleted through the interface, as a channel does.
    std::unique_ptr<kyDistTransportInterface> a(new QueueTransport(medium));
    std::unique_ptr<kyDistTransportInterface> b(new QueueTransport(medium));
    std::unique_ptr<kyDistTransportInterface> c(new QueueTransport(medium));
    Unit buffer(1024);
    EXPECT_LT(a->receive(buffer.data(), 1024, 0), 1);
    EXPECT_EQ(kyDistGetLastError(true).getErrorCode(), KY_DIST_ERROR_TRANSPORT_NOT_OPEN);
    ASSERT_TRUE(a->open());
    ASSERT_TRUE(b->open());
    ASSERT_TRUE(c->open());
    EXPECT_TRUE(a->isOpen());
    EXPECT_TRUE(a->isConnected(false));
    EXPECT_EQ(a->receive(buffer.data(), 1024, 0), 0);

    // Each unit arrives whole at every other endpoint, in order; a unit
    // longer than the receiver's buffer is dropped, never cut.
    const Unit small = numberedUnit(1);
    // Exactly as long as the default drain buffer: 1024 bytes must pass at b where 1500 do not,
    // while c with 2048 takes both.
    const Unit full(1024, 0x33);
    const Unit large(1500, 0x44);
    a->send(small.data(), static_cast<unsigned int>(small.size()));
    a->send(large.data(), static_cast<unsigned int>(large.size()));
    a->send(full.data(), static_cast<unsigned int>(full.size()));
    EXPECT_EQ(drainUnits(*b), (std::vector<Unit>{small, full}));
    EXPECT_EQ(drainUnits(*c, 2048), (std::vector<Unit>{small, large, full}));
    EXPECT_TRUE(drainUnits(*a).empty());

    // Closed, it stops all traffic; opened again, it carries it again.
    b->close();
    EXPECT_FALSE(b->isOpen());
    // Sent while b is closed, so it must be lost for b and not turn up after the next open.
    a->send(small.data(), static_cast<unsigned int>(small.size()));
    ASSERT_TRUE(b->open());
    EXPECT_TRUE(drainUnits(*b).empty());
    a->send(small.data(), static_cast<unsigned int>(small.size()));
    EXPECT_EQ(drainUnits(*b).size(), 1u);

    // The raw pointer is kept beside d, which owns the object, because refuseOpen is set on the
    // concrete type.
    auto* refusing = new QueueTransport(medium);
    std::unique_ptr<kyDistTransportInterface> d(refusing);
    refusing->refuseOpen = true;
    EXPECT_FALSE(d->open());
    EXPECT_EQ(kyDistGetLastError(true).getErrorCode(), KY_DIST_ERROR_TRANSPORT_OPEN_FAILED);
    EXPECT_FALSE(d->send(small.data(), static_cast<unsigned int>(small.size())));
    kyDistClearLastError();
}

struct FaultCase : kyTestSupport::NamedRow
{
    TransportFaultPlan plan;
};

// The plan values are loss, duplicate, reorder and truncate rates, then the seed. The first four
// rows switch on one fault each, so that a counter moving for the wrong fault shows.
const FaultCase kFaultCases[] = {
    {"Loss", {0.3, 0, 0, 0, 11}},
    {"Duplication", {0, 0.3, 0, 0, 12}},
    {"Reordering", {0, 0, 0.3, 0, 13}},
    {"Truncation", {0, 0, 0, 0.3, 14}},
    {"Everything", {0.1, 0.1, 0.1, 0.1, 15}},
};

class kyDistTransportInterfaceFaults : public ::testing::TestWithParam<FaultCase>
{
};

TEST_P(kyDistTransportInterfaceFaults, SeededFaultsShowAndRepeat)
{
    const TransportFaultPlan& plan = GetParam().plan;
    // Below 256, so the number in a unit's first byte does not wrap and a falling number cannot be
    // mistaken for reordering.
    const unsigned int count = 200;
    const std::vector<Unit> received = traffic(plan, count);
    // The same seed, the same faults.
    EXPECT_EQ(traffic(plan, count), received);
    TransportFaultPlan other = plan;
    other.seed += 1000;
    EXPECT_NE(traffic(other, count), received);

    unsigned int shorter = 0;
    unsigned int outOfOrder = 0;
    unsigned int repeats = 0;
    for (std::size_t i = 0; i < received.size(); ++i) {
        if (received[i].size() < 40)
            ++shorter;
        // Loss leaves gaps but keeps the numbers rising, and a duplicate gives an equal one; a
        // reordered unit makes the number fall, as in 4, 6, 5.
        if (i > 0 && received[i][0] < received[i - 1][0])
            ++outOfOrder;
        if (i > 0 && received[i] == received[i - 1])
            ++repeats;
    }
    EXPECT_EQ(shorter > 0, plan.truncate > 0);
    EXPECT_EQ(outOfOrder > 0, plan.reorder > 0);
    EXPECT_EQ(repeats > 0, plan.duplicate > 0);
    // Loss and duplication can cancel out in the total, so the row with both faults gets neither
    // count check.
    if (plan.loss > 0 && plan.duplicate == 0) {
        EXPECT_LT(received.size(), count);
    }
    if (plan.loss == 0 && plan.duplicate == 0) {
        EXPECT_EQ(received.size(), count);
    }
}

INSTANTIATE_TEST_SUITE_P(kyDistTransportInterface, kyDistTransportInterfaceFaults, ::testing::ValuesIn(kFaultCases),
                         kyTestSupport::RowName());

} // namespace
