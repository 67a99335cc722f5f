#include "kyBridgePlatform.h"

#include "kyCleanupReference.h"
#include "kyDynamicType.h"
#include "kyLogger.h"
#include "kyMessageCapture.h"
#include "kySocket.h"
#include "kyUdpPortLock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <string>

namespace {

TEST(kyBridgePlatform, InterfaceLevelIsTwoOnEveryCall)
{
    EXPECT_EQ(Initialize_kyBaseBridge(), 2);
    EXPECT_EQ(Initialize_kyBaseBridge(), 2);
}

/// Counts its own destruction: a cleanup reference's object.
class CleanupProbe : public kyReference
{
public:
    explicit CleanupProbe(int& deleted) : m_deleted(deleted) {}
    ~CleanupProbe() override { ++m_deleted; }

private:
    int& m_deleted;
};

/// The datagrams of the platform logger: port 45455 on the loopback
/// interface, each receive waiting at most waitMs.
class PlatformLogListener
{
public:
    explicit PlatformLogListener(double waitMs)
    {
        m_socket.create(KY_SOCKET_FAMILY_INET, KY_SOCKET_TYPE_DATAGRAM);
        m_socket.setOption(KY_SOCKET_OPTION_REUSE_ADDRESS, kyDynamicType(1.0));
        m_socket.setOption(KY_SOCKET_OPTION_RECEIVE_TIMEOUT, kyDynamicType(waitMs));
        m_bound = m_socket.bind(kySocketAddress(kyHostAddress(0, 0, 0, 0), 45455));
    }
    bool bound() const { return m_bound; }
    /// The datagrams that contain part, until one receive times out.
    int countWith(const std::string& part)
    {
        int count = 0;
        for (;;) {
            unsigned char buffer[2048];
            kySocketAddress from;
            const int got = m_socket.receiveFrom(from, buffer, sizeof(buffer));
            if (got <= 0)
                return count;
            if (std::string(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(got)).find(part) !=
                std::string::npos)
                ++count;
        }
    }

private:
    kySocket m_socket;
    bool m_bound = false;
};

/// Prints a failed check of the child process and remembers it.
bool check(bool ok, const char* what, bool& allOk)
{
    if (!ok) {
        std::cerr << "failed: " << what << std::endl;
        allOk = false;
    }
    return ok;
}

// The last uninitialise releases every cleanup reference of the process (the
// base library's registries among them), so the case runs in a child.
TEST(kyBridgePlatformDeathTest, TwoInitialisesLogOnceAndTheLastUninitialiseCleansUpOnce)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // The child re-runs this test from its start: the port's lock is taken here.
            kyUdpLoggerPortLock lock;
            bool ok = true;
            int deleted = 0;
            kyCleanupReference probe(new CleanupProbe(deleted), 7);
            PlatformLogListener listener(1000.0);
            check(listener.bound(), "the listener binds port 45455", ok);
            {
                kyMessageCapture capture(KY_MESSAGE_DEBUG);
                check(Platform_initialize() == 1, "the first initialise returns 1", ok);
                check(Platform_initialize() == 1, "the second initialise returns 1", ok);
                const auto lines = capture.linesWith("Initialize TolvaneBase Managed Platform");
                check(lines.size() == 1, "the start-up message is sent once", ok);
                for (const kyMessageCapture::Line& line : capture.lines())
                    if (line.text == "Initialize TolvaneBase Managed Platform")
                        check(line.level == KY_MESSAGE_DEBUG, "at debug level", ok);
            }
            // The logger sends each line as one datagram; the receive that
            // times out shows that no second one follows.
            const int datagrams = listener.countWith("Initialize TolvaneBase Managed Platform");
            if (!check(datagrams == 1, "one datagram with the start-up message reaches 127.0.0.1:45455", ok))
                std::cerr << "datagrams with it: " << datagrams << std::endl;
            check(Platform_uninitialize() == 1 && deleted == 0, "the first uninitialise only counts down", ok);
            check(Platform_uninitialize() == 1 && deleted == 1, "the last uninitialise cleans up", ok);
            check(Platform_uninitialize() == 1 && deleted == 1, "a third uninitialise does nothing, returns 1", ok);
            kyUninitializePlatformLogging();
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
