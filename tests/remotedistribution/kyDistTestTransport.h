#ifndef KYDISTTESTTRANSPORT_H
#define KYDISTTESTTRANSPORT_H

// The transport the remote-distribution tests run channels on: endpoints of
// one in-memory medium, every unit sent reaching every other open endpoint
// (as a multicast group does), with seeded faults per delivery: loss,
// duplication, reordering behind the next unit, and truncation. The same
// seed and the same traffic give the same faults, so a failing run can be
// repeated.

#include "kyDistError.h"
#include "kyDistTransportInterface.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

namespace kyDistTestTransportSupport {

/// Chances (0 to 1) of each fault on one delivery, and the generator's seed.
struct FaultPlan
{
    double loss = 0;
    double duplicate = 0;
    double reorder = 0;
    double truncate = 0;
    unsigned int seed = 1;
};

/// What the medium did to the deliveries so far.
struct FaultCounts
{
    unsigned int delivered = 0; ///< units placed in a queue (duplicates included)
    unsigned int lost = 0;
    unsigned int duplicated = 0;
    unsigned int reordered = 0;
    unsigned int truncated = 0;
};

/// The shared medium; endpoints hold it through a shared pointer. Locked, so
/// transports on several threads may use one medium.
class TestMedium
{
public:
    explicit TestMedium(const FaultPlan& plan = FaultPlan()) : m_plan(plan), m_random(plan.seed) {}

    void setPlan(const FaultPlan& plan)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_plan = plan;
        m_random.seed(plan.seed);
    }
    FaultCounts getCounts() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_counts;
    }
    /// A new endpoint's number.
    unsigned int addEndpoint()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_endpoints.push_back(Endpoint());
        return static_cast<unsigned int>(m_endpoints.size() - 1);
    }
    void setOpen(unsigned int endpoint, bool open)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_endpoints[endpoint].open = open;
        if (!open)
            m_endpoints[endpoint].queue.clear();
    }
    /// Delivers a copy of the unit to every other open endpoint, each
    /// delivery passing the fault plan.
    void send(unsigned int from, const unsigned char* data, unsigned int length)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (unsigned int to = 0; to < m_endpoints.size(); ++to) {
            if (to == from || !m_endpoints[to].open)
                continue;
            if (chance(m_plan.loss)) {
                ++m_counts.lost;
                continue;
            }
            std::vector<unsigned char> unit(data, data + length);
            if (length > 1 && chance(m_plan.truncate)) {
                unit.resize(std::uniform_int_distribution<unsigned int>(1, length - 1)(m_random));
                ++m_counts.truncated;
            }
            std::deque<std::vector<unsigned char>>& queue = m_endpoints[to].queue;
            const bool twice = chance(m_plan.duplicate);
            if (!queue.empty() && chance(m_plan.reorder)) {
                // Overtakes the unit sent before it.
                queue.insert(queue.end() - 1, unit);
                ++m_counts.reordered;
            } else {
                queue.push_back(unit);
            }
            ++m_counts.delivered;
            if (twice) {
                queue.push_back(unit);
                ++m_counts.duplicated;
                ++m_counts.delivered;
            }
        }
    }
    /// The next unit for endpoint into buffer: its length, 0 when none
    /// waits. A unit longer than the buffer is dropped, never cut.
    int receive(unsigned int endpoint, unsigned char* buffer, unsigned int length)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::deque<std::vector<unsigned char>>& queue = m_endpoints[endpoint].queue;
        while (!queue.empty()) {
            std::vector<unsigned char> unit = std::move(queue.front());
            queue.pop_front();
            if (unit.size() > length)
                continue;
            if (!unit.empty())
                std::memcpy(buffer, unit.data(), unit.size());
            return static_cast<int>(unit.size());
        }
        return 0;
    }
    unsigned int pending(unsigned int endpoint) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<unsigned int>(m_endpoints[endpoint].queue.size());
    }

private:
    struct Endpoint
    {
        bool open = false;
        std::deque<std::vector<unsigned char>> queue;
    };

    bool chance(double p) { return p > 0 && std::uniform_real_distribution<double>(0, 1)(m_random) < p; }

    mutable std::mutex m_mutex;
    FaultPlan m_plan;
    std::mt19937 m_random;
    FaultCounts m_counts;
    std::vector<Endpoint> m_endpoints;
};

/// One endpoint of a medium as a channel's transport. open fails, with the
/// last error "Failed to open/connect transport." (17), while refuseOpen is
/// set; send and receive on a closed transport fail with "Transport is not
/// open." (15).
class TestTransport : public kyDistTransportInterface
{
public:
    explicit TestTransport(std::shared_ptr<TestMedium> medium)
        : m_medium(std::move(medium)), m_endpoint(m_medium->addEndpoint())
    {
    }
    ~TestTransport() override
    {
        if (m_open)
            m_medium->setOpen(m_endpoint, false);
    }

    bool open() override
    {
        if (refuseOpen) {
            kyDistSetLastError(KY_DIST_ERROR_TRANSPORT_OPEN_FAILED, KY_DIST_ERROR_LEVEL_WARNING);
            return false;
        }
        m_open = true;
        m_medium->setOpen(m_endpoint, true);
        return true;
    }
    void close() override
    {
        m_open = false;
        m_medium->setOpen(m_endpoint, false);
    }
    bool isOpen() const override { return m_open; }
    bool isConnected(bool) override { return m_open; }
    bool send(const unsigned char* data, unsigned int length) override
    {
        if (!m_open) {
            kyDistSetLastError(KY_DIST_ERROR_TRANSPORT_NOT_OPEN, KY_DIST_ERROR_LEVEL_WARNING);
            return false;
        }
        m_medium->send(m_endpoint, data, length);
        return true;
    }
    int receive(unsigned char* buffer, unsigned int length, unsigned int) override
    {
        if (!m_open) {
            kyDistSetLastError(KY_DIST_ERROR_TRANSPORT_NOT_OPEN, KY_DIST_ERROR_LEVEL_WARNING);
            return -1;
        }
        return m_medium->receive(m_endpoint, buffer, length);
    }

    unsigned int getEndpoint() const { return m_endpoint; }
    bool refuseOpen = false;

private:
    std::shared_ptr<TestMedium> m_medium;
    unsigned int m_endpoint;
    bool m_open = false;
};

/// A raw endpoint of a medium for tests: what the channels send, as units,
/// and a way to hand them hand-made units.
struct TestTap
{
    TestTransport transport;
    explicit TestTap(const std::shared_ptr<TestMedium>& medium) : transport(medium) { transport.open(); }

    std::vector<std::vector<unsigned char>> drain()
    {
        std::vector<std::vector<unsigned char>> units;
        unsigned char buffer[4096];
        int n;
        while ((n = transport.receive(buffer, sizeof(buffer), 0)) > 0)
            units.emplace_back(buffer, buffer + n);
        return units;
    }
    void send(const std::vector<unsigned char>& unit)
    {
        transport.send(unit.data(), static_cast<unsigned int>(unit.size()));
    }
};

/// A real transport with the same seeded faults on what it sends: loss,
/// duplication, reordering (a unit held back and sent after the next one, or
/// at the next receive call) and truncation. It owns the transport it wraps.
class FaultyTransport : public kyDistTransportInterface
{
public:
    FaultyTransport(kyDistTransportInterface* inner, const FaultPlan& plan)
        : m_inner(inner), m_plan(plan), m_random(plan.seed)
    {
    }

    bool open() override { return m_inner->open(); }
    void close() override
    {
        flush();
        m_inner->close();
    }
    bool isOpen() const override { return m_inner->isOpen(); }
    bool isConnected(bool reconnect) override { return m_inner->isConnected(reconnect); }
    bool send(const unsigned char* data, unsigned int length) override
    {
        if (chance(m_plan.loss)) {
            ++m_counts.lost;
            return true;
        }
        std::vector<unsigned char> unit(data, data + length);
        if (length > 1 && chance(m_plan.truncate)) {
            unit.resize(std::uniform_int_distribution<unsigned int>(1, length - 1)(m_random));
            ++m_counts.truncated;
        }
        const bool twice = chance(m_plan.duplicate);
        if (m_held.empty() && chance(m_plan.reorder)) {
            m_held = unit;
            ++m_counts.reordered;
        } else {
            m_inner->send(unit.data(), static_cast<unsigned int>(unit.size()));
            flush();
        }
        ++m_counts.delivered;
        if (twice) {
            m_inner->send(unit.data(), static_cast<unsigned int>(unit.size()));
            ++m_counts.duplicated;
            ++m_counts.delivered;
        }
        return true;
    }
    int receive(unsigned char* buffer, unsigned int length, unsigned int timeoutMs) override
    {
        flush();
        return m_inner->receive(buffer, length, timeoutMs);
    }

    kyDistTransportInterface* getInner() const { return m_inner.get(); }
    const FaultCounts& getCounts() const { return m_counts; }

private:
    void flush()
    {
        if (m_held.empty())
            return;
        m_inner->send(m_held.data(), static_cast<unsigned int>(m_held.size()));
        m_held.clear();
    }
    bool chance(double p) { return p > 0 && std::uniform_real_distribution<double>(0, 1)(m_random) < p; }

    std::unique_ptr<kyDistTransportInterface> m_inner;
    FaultPlan m_plan;
    std::mt19937 m_random;
    FaultCounts m_counts;
    std::vector<unsigned char> m_held;
};

} // namespace kyDistTestTransportSupport

#endif
