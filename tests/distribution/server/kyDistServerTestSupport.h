#ifndef KYDISTSERVERTESTSUPPORT_H
#define KYDISTSERVERTESTSUPPORT_H

// A replicated server engine on a hand-driven clock over a channel that the
// test feeds: the engine thread runs for real, but time moves only when the
// test says so, and the test waits for the engine's passes (counted by the
// channel's ticks) instead of sleeping.

#include "kyDistCurrentInstance.h"
#include "kyDistError.h"
#include "kyDistRemoteChannelInterface.h"
#include "kyDistRemoteMessageServer.h"
#include "kyDistServerEngine.h"
#include "kyDistServerImpl.h"
#include "kyMessageCapture.h"
#include "kyRefPointer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace kyDistServerTestSupport {

/// The threshold that lets the engine's internal debug messages through.
constexpr kyMessageLevel kAll = static_cast<kyMessageLevel>(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL);

/// What the engine sent: type, destination and the payload fields.
struct Sent
{
    unsigned int type;
    kyDistInstanceID destination;
    unsigned int status;
    int priority;
    std::string name;
};

/// A channel that hands the engine the messages the test queued and keeps
/// what the engine sends. refuse makes send fail with error 3.
class TestChannel : public kyDistRemoteChannelInterface
{
public:
    bool setTransport(kyDistTransportInterface*, kyDistEncoderInterface*) override { return true; }
    bool open() override
    {
        m_open = true;
        return true;
    }
    void close() override { m_open = false; }
    bool isOpen() override { return m_open; }
    int send(kyDistRemoteMessage* message) override
    {
        if (m_refuse) {
            kyDistSetLastError(KY_DIST_ERROR_CHANNEL_NOT_OPEN, KY_DIST_ERROR_LEVEL_WARNING);
            return 0;
        }
        kyDistRemoteMessageServer* server = dynamic_cast<kyDistRemoteMessageServer*>(message);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (server)
            m_sent.push_back({server->getMessageType(), server->getDestination(), server->getStatus(),
                              static_cast<signed char>(server->getServerPriority()), server->getName().getString()});
        return 1;
    }
    bool receive(kyRefPointer<kyDistRemoteMessage>& message) override
    {
        message = nullptr;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_incoming.empty())
            return false;
        message = m_incoming.front();
        m_incoming.pop_front();
        return true;
    }
    unsigned int getProtocolHeaderSize() override { return 29; }
    void onTick() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_ticks;
        m_ticked.notify_all();
    }

    void push(kyDistRemoteMessage* message)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_incoming.push_back(message);
    }
    std::vector<Sent> sent() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sent;
    }
    void clearSent()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sent.clear();
    }
    void setRefuse(bool refuse) { m_refuse = refuse; }
    /// Waits until the engine has ended count more passes; false after 20 s.
    bool waitPasses(unsigned int count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const unsigned long long target = m_ticks + count;
        return m_ticked.wait_for(lock, std::chrono::seconds(20), [&] { return m_ticks >= target; });
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_ticked;
    std::deque<kyRefPointer<kyDistRemoteMessage>> m_incoming;
    std::vector<Sent> m_sent;
    unsigned long long m_ticks = 0;
    std::atomic<bool> m_open{false};
    std::atomic<bool> m_refuse{false};
};

/// This process's instance with the machine id or the process id moved by
/// delta, so that it ranks above (delta > 0) or below it.
inline kyDistInstanceID neighbour(int machineDelta, int processDelta = 0)
{
    const kyDistInstanceID& own = kyDistGetCurrentInstanceID();
    return kyDistInstanceID(own.getProcessID() + static_cast<unsigned int>(processDelta),
                            own.getMachineID() + static_cast<unsigned int>(machineDelta));
}

/// An engine on a test channel and a clock that starts at 1,000 s and moves
/// only by advance.
class Rig
{
public:
    Rig() : m_channel(new TestChannel), m_engine(m_channel.get())
    {
        m_engine.setClock([this] { return m_now.load(); });
        m_engine.run(false);
    }
    ~Rig() { m_engine.stop(true); }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    kyDistServerEngine& engine() { return m_engine; }
    TestChannel& channel() { return *m_channel; }
    double now() const { return m_now.load(); }

    /// Lets the engine run two whole passes at the current time.
    void settle() { ASSERT_TRUE(m_channel->waitPasses(2)); }
    /// Moves the clock by seconds in half-second steps, letting the engine
    /// run after each, as time would pass for it.
    void advance(double seconds)
    {
        while (seconds > 1e-9) {
            const double step = std::min(0.5, seconds);
            m_now.store(m_now.load() + step);
            seconds -= step;
            settle();
        }
    }
    /// Moves the clock by seconds at once, as for an engine that was held up.
    void jump(double seconds)
    {
        m_now.store(m_now.load() + seconds);
        settle();
    }
    /// Queues a server message from instance, as the channel would deliver it.
    void feed(unsigned int type, const kyDistInstanceID& from, unsigned int status, int priority,
              const char* name = "srv")
    {
        // The channel's queue takes the only reference, under its lock: the
        // count is not atomic, and a reference dropped here after the push
        // would race the engine thread's release of the message.
        kyDistRemoteMessageServer* message = new kyDistRemoteMessageServer(static_cast<unsigned char>(type));
        message->setSender(from);
        message->setInstance(from);
        message->setStatus(static_cast<unsigned char>(status));
        message->setServerPriority(static_cast<unsigned char>(priority));
        message->setName(kyString(name));
        m_channel->push(message);
    }
    /// feed, then two passes.
    void deliver(unsigned int type, const kyDistInstanceID& from, unsigned int status, int priority,
                 const char* name = "srv")
    {
        feed(type, from, status, priority, name);
        settle();
    }

private:
    kyRefPointer<TestChannel> m_channel;
    kyDistServerEngine m_engine;
    std::atomic<double> m_now{1000.0};
};

/// The notifications of implementation as "type:status" texts.
inline std::vector<std::string> takeNotifications(kyDistServerImpl& implementation)
{
    std::vector<kyDistServerMessage> list;
    implementation.takeNotifications(list);
    std::vector<std::string> texts;
    for (const kyDistServerMessage& m : list)
        texts.push_back(std::to_string(m.getType()) + ":" + std::to_string(m.getStatus()));
    return texts;
}

/// The notifications of implementation themselves.
inline std::vector<kyDistServerMessage> takeMessages(kyDistServerImpl& implementation)
{
    std::vector<kyDistServerMessage> list;
    implementation.takeNotifications(list);
    return list;
}

inline std::vector<Sent> sentOfType(const std::vector<Sent>& sent, unsigned int type)
{
    std::vector<Sent> found;
    for (const Sent& s : sent)
        if (s.type == type)
            found.push_back(s);
    return found;
}

} // namespace kyDistServerTestSupport

#endif
