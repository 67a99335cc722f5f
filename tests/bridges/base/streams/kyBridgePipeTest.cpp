/*
 * Checks the pipe exports against a name that nobody serves and against a real second process. The
 * echo test starts the peer with popen, tries to connect until the peer is up, sends a length and
 * a block of bytes, and reads the changed block back. The pipe handle is dropped before the peer's
 * exit status is collected.
 */
#include "kyBridgePipe.h"

#include "kyBridgeReference.h"
#include "kyBridgeSerializeAdapter.h"
#include "kyBridgeTestSupport.h"
#include "kyTime.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using kyBridgeTestSupport::Held;
using kyBridgeTestSupport::u16;

std::u16string pipeTestName(const char* what)
{
    // For "echo" in process 1234 this gives kyBridgePipeTest-echo-1234. The process ID keeps test
    // runs at the same time from meeting on one name.
    return u16(("kyBridgePipeTest-" + std::string(what) + "-" + std::to_string(::getpid())).c_str());
}

TEST(kyBridgePipe, ConnectingToANameNobodyServesGivesNullAfterTheRetryTime)
{
    const std::u16string name = pipeTestName("nobody");
    const double start = kyTime::systemSeconds();
    EXPECT_EQ(Pipe_connect(name.c_str(), 0, 0, 5, nullptr), nullptr);
    // Only a lower bound is checked: it shows that the call kept trying instead of giving up at
    // once, and a slow machine cannot break it.
    EXPECT_GE(kyTime::systemSeconds() - start, 0.4);
}

TEST(kyBridgePipe, ASecondProcessMeetsThePipeByNameAndBytesGoBothWays)
{
    const std::u16string name = pipeTestName("echo");
    // Narrowing every UTF-16 unit to a char loses nothing here, because the name holds only ASCII
    // letters, digits and dashes.
    std::string ascii(name.begin(), name.end());
    FILE* peer = ::popen((std::string("'") + KY_BRIDGE_PIPE_PEER + "' echo " + ascii).c_str(), "r");
    ASSERT_NE(peer, nullptr);
    // The peer waits under the name once it has started, which on a loaded
    // machine takes seconds: the opener tries again until it does.
    kyBridgeHandle handle = nullptr;
    const double deadline = kyTime::systemSeconds() + 60.0;
    while (!handle && kyTime::systemSeconds() < deadline)
        handle = Pipe_connect(name.c_str(), 0, 0, 100, u"");
    ASSERT_NE(handle, nullptr);
    {
        // pclose blocks until the peer exits, so this scope releases the pipe before that wait
        // begins.
        Held pipe(handle);
        EXPECT_EQ(Reference_getRef(pipe), 1u);
        EXPECT_EQ(Pipe_connected(pipe), 1);
        EXPECT_EQ(SerializeAdapter_isActive(pipe), 1);

        std::vector<unsigned char> bytes(3000);
        // The cast keeps the value modulo 256, so i = 37 gives 259 - 256 = 3. As 7 is odd the
        // pattern repeats only after 256 bytes, and a lost or shifted byte shows up.
        for (unsigned int i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<unsigned char>(i * 7);
        const unsigned int n = static_cast<unsigned int>(bytes.size());
        SerializeAdapter_write_UInt32(pipe, n, 1);
        SerializeAdapter_write_buffer(pipe, bytes.data(), 0, n, n);

        std::vector<unsigned char> answer(4 + bytes.size());
        unsigned int got = 0;
        // A read may deliver only part of the 3004 bytes, so got serves as the offset for the next
        // one. A read of 0 ends the test instead of looping for ever.
        while (got < answer.size()) {
            const unsigned int part = SerializeAdapter_read_buffer(pipe, answer.data(), got,
                                                                   static_cast<unsigned int>(answer.size()) - got,
                                                                   static_cast<unsigned int>(answer.size()));
            ASSERT_GT(part, 0u) << "the answer stopped after " << got << " bytes";
            got += part;
        }
        // 3000 is 0x0BB8, so the big-endian length comes back unchanged. The bytes after it return
        // XORed with 0x5A, for example 7 as 0x5D, which shows that the peer handled them.
        EXPECT_EQ(std::vector<unsigned char>(answer.begin(), answer.begin() + 4),
                  (std::vector<unsigned char>{0, 0, 0x0B, 0xB8}));
        for (unsigned int i = 0; i < bytes.size(); ++i)
            ASSERT_EQ(answer[4 + i], bytes[i] ^ 0x5A) << "byte " << i;
    }
    EXPECT_EQ(::pclose(peer), 0);
}

TEST(kyBridgePipe, PortStartHasTwoNames)
{
    // Once the pool has handed out ports (or another test set it) the start
    // stays; both names answer alike.
    EXPECT_EQ(Pipe_setPortStart(7000), Pipe_setPortRangle(7000));
}

} // namespace
