/*
 * Tests four small service exports: key lookup, per-thread memory state tags, the debug command
 * station and the address of a network interface. The key tests share KeyFileScope, which writes a
 * key file but does not load it; each test loads it through KeyDatabase_setLocalRegistry before
 * asking for keys.
 */
#include "kyBridgeKeyDatabase.h"

#include "kyBridgeDebugCommandStation.h"
#include "kyBridgeMemoryControl.h"
#include "kyBridgeNetwork.h"
#include "kyBridgeTestSupport.h"
#include "kyKeyDatabase.h"
#include "kyMemoryControl.h"
#include "kyMessageCapture.h"
#include "net/kyNetNamespace.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using kyBridgeTestSupport::Held;
using kyBridgeTestSupport::TempFile;
using kyBridgeTestSupport::u16;
using kyBridgeTestSupport::utf8;

/// A local key file written by the test, unloaded at the end; the system
/// registry is off meanwhile so nothing is written back.
class KeyFileScope
{
public:
    KeyFileScope() : m_file("keys.xml")
    {
        kyKeyDatabase::enableSystemRegistry(0);
        // The file stores its own folder under KYBRIDGE_DIR, so a test can find the file again
        // through a key reference. The other key holds a two-byte UTF-8 character to exercise the
        // text conversion.
        m_file.write("<?xml version='1.0'?>\n"
                     "<config><machine><TolvaneSDK>\n"
                     "  <KYBRIDGE_KEY>b\xC3\xA4r</KYBRIDGE_KEY>\n"
                     "  <KYBRIDGE_DIR>" +
                     m_file.directory().string() +
                     "</KYBRIDGE_DIR>\n"
                     "</TolvaneSDK></machine></config>\n");
    }
    ~KeyFileScope()
    {
        // This body runs before m_file is destroyed, so the local registry is changed while the
        // folder still exists.
        kyKeyDatabase::setLocalRegistry("");
        kyKeyDatabase::enableSystemRegistry(1);
    }
    // u16 widens byte by byte, so the temporary path has to be ASCII.
    std::u16string url() const { return u16(m_file.path().string().c_str()); }

private:
    TempFile m_file;
};

TEST(kyBridgeKeyDatabase, KeysOfALocalFileAndTheirDefaults)
{
    KeyFileScope keys;
    // A file that cannot be loaded answers 0 and does not prevent the next load.
    EXPECT_EQ(KeyDatabase_setLocalRegistry(u"/kybridge/no/such/keys.xml"), 0);
    ASSERT_EQ(KeyDatabase_setLocalRegistry(keys.url().c_str()), 1);
    EXPECT_EQ(utf8(KeyDatabase_getUserKey(u"KYBRIDGE_KEY", nullptr, 0)), "b\xC3\xA4r");
    EXPECT_EQ(utf8(KeyDatabase_getGlobalKey(u"KYBRIDGE_KEY", nullptr)), "b\xC3\xA4r");
    EXPECT_EQ(KeyDatabase_getUserKey(u"KYBRIDGE_MISSING", nullptr, 0), nullptr);
    EXPECT_EQ(KeyDatabase_getGlobalKey(u"KYBRIDGE_MISSING", nullptr), nullptr);
    EXPECT_EQ(utf8(KeyDatabase_getDefaultUserKey(u"KYBRIDGE_MISSING", u"fallback", nullptr, 0)), "fallback");
    EXPECT_EQ(utf8(KeyDatabase_getDefaultGlobalKey(u"KYBRIDGE_MISSING", u"fallback", nullptr)), "fallback");
    // With a null default the result is an empty text, whereas the lookups without a default give
    // null for a missing key.
    EXPECT_EQ(utf8(KeyDatabase_getDefaultUserKey(u"KYBRIDGE_MISSING", nullptr, nullptr, 0)), "");
    EXPECT_EQ(utf8(KeyDatabase_getDefaultGlobalKey(u"KYBRIDGE_KEY", u"fallback", nullptr)), "b\xC3\xA4r");
}

TEST(kyBridgeKeyDatabase, UrlArgumentsExpandKeyReferences)
{
    KeyFileScope keys;
    ASSERT_EQ(KeyDatabase_setLocalRegistry(keys.url().c_str()), 1);
    // The file names its own folder: loading it through the reference works.
    EXPECT_EQ(KeyDatabase_setLocalRegistry(u"$(KYBRIDGE_DIR)/keys.xml"), 1);
    KeyDatabase_setDefaultRegistry(u"file:$(KYBRIDGE_KEY)/registry");
    // The stored text already contains the key's value, so the reference was expanded on the way
    // in.
    EXPECT_EQ(std::string(kyKeyDatabase::getDefaultRegistry().getString()), "file:b\xC3\xA4r/registry");
    KeyDatabase_setDefaultRegistry(nullptr);
}

TEST(kyBridgeMemoryControl, StateTagsOfTheCallingThread)
{
    const unsigned int before = MemoryControl_getState(0);
    // Each update returns the previous tag. If before is 10, this returns 10 and sets 15; the
    // later update with 0 returns 15 and moves on to 16, so 0 asks for the next tag instead of
    // setting zero.
    EXPECT_EQ(MemoryControl_updateState(before + 5, 0), before);
    EXPECT_EQ(MemoryControl_getState(0), before + 5);
    EXPECT_EQ(MemoryControl_updateState(0, 0), before + 5);
    EXPECT_EQ(MemoryControl_getState(0), before + 6);
    MemoryControl_updateState(before, 0);
}

TEST(kyBridgeDebugCommandStation, StationWithoutStreamKeepsAnsweringTrue)
{
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    Held station(DebugCommandStation_create(u"tcp:127.0.0.1:1?blocking=no", 0));
    ASSERT_NE(station.get(), nullptr);
    // The station is created and keeps answering 1 on repeated calls without a stream; only the
    // null handle gives 0.
    EXPECT_EQ(DebugCommandStation_exec(station), 1);
    EXPECT_EQ(DebugCommandStation_exec(station), 1);
    EXPECT_EQ(DebugCommandStation_exec(nullptr), 0);
}

TEST(kyBridgeNetwork, AddressOfAnInterfaceOfTheNamespacePair)
{
    // Checked ahead of the namespace pair, so it still runs where the pair is not available and
    // the rest is skipped.
    EXPECT_EQ(utf8(Network_GetHostAddress(u"kybridge-no-such-adapter")), "0.0.0.0");
    kyNetNamespacePair pair;
    if (!pair.ready())
        GTEST_SKIP() << pair.why();
    const std::string name = kyNetNamespacePair::interfaceName(kyNetNamespacePair::A);
    ASSERT_TRUE(pair.run(kyNetNamespacePair::A, [&] {
        // The temporary UTF-16 name lives until the end of the full expression, long enough for
        // the call to read it.
        EXPECT_EQ(utf8(Network_GetHostAddress(u16(name.c_str()).c_str())), kyNetNamespacePair::ADDRESS_A);
        EXPECT_EQ(utf8(Network_GetHostAddress(u"Intel(R) Ethernet Connection I219-V")), "0.0.0.0");
        EXPECT_EQ(utf8(Network_GetHostAddress(u"lo")), "127.0.0.1");
    }));
}

} // namespace
