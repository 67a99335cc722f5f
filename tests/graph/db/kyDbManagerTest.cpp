/*
 * Exercises how kyDbManager picks a registered manager by extension and version, and how it loads
 * and saves through it. Fake managers write each call to one process-wide journal, and a fake
 * "dbtest:" URL scheme serves fixed bytes while counting its opened and live streams. A typical
 * test registers managers, calls the static loadDB or saveDB, and then compares the journal, the
 * captured messages and the file contents with what it expects. Registry, journal, counters and
 * the keep-retry switch are global state, so the fixture has to reset them around each test. The
 * remote tests use a refusing local port and a Python HTTP server instead of the fake scheme.
 */
#include "kyDbManager.h"

#include "kyError.h"
#include "kyFileTestSupport.h"
#include "kyHostAddress.h"
#include "kyMessageCapture.h"
#include "kyMessageTranslatorInterface.h"
#include "kyNode.h"
#include "kyRefPointer.h"
#include "kySerializeAdapterMemory.h"
#include "kySerializeURLFactory.h"
#include "kySocket.h"
#include "kySocketAddress.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>

namespace {

/// Every message level, internal ones included.
const kyMessageLevel kDbAllMessages = KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL;

/// What a test manager does when asked to load or save.
enum DbTestMode { DB_NODE, DB_NULL, DB_THROW_BASE, DB_THROW_OTHER, DB_COUNT, DB_PARTIAL };

/// The calls of the test managers, in order: the manager's tag and the
/// bytes it read (all that its stream held from where it stood).
struct DbJournal
{
    // Guards the three vectors in add() and clear(), because managers may be called from several
    // threads at once. The tests read the vectors without it, so they may do so only when no load
    // is running in another thread.
    std::mutex mutex;
    std::vector<std::string> tags;
    std::vector<std::string> data;
    // Not owned and never dereferenced: the pointers serve for identity comparison. Saves record
    // null here, which keeps the three vectors the same length.
    std::vector<kyReference*> associated;

    void add(const std::string& tag, const std::string& bytes, kyReference* object)
    {
        std::lock_guard<std::mutex> guard(mutex);
        tags.push_back(tag);
        data.push_back(bytes);
        associated.push_back(object);
    }
    void clear()
    {
        std::lock_guard<std::mutex> guard(mutex);
        tags.clear();
        data.clear();
        associated.clear();
    }
};

DbJournal& dbJournal()
{
    // A function-local static is built on first use, and the language makes that first use
    // thread-safe.
    static DbJournal journal;
    return journal;
}

/// A format manager of the tests: loads a node named after its tag (or
/// after the count of bytes it read), answers null, or throws.
class DbTestManager : public kyDbManager
{
public:
    // The tag has three uses: it identifies the manager in the journal, names the node it loads,
    // and is the content it saves. A test can therefore tell from the result alone which manager
    // did the work.
    DbTestManager(const char* tag, const char* extensions, unsigned int version, DbTestMode mode = DB_NODE)
        : m_tag(tag), m_extensions(extensions), m_version(version), m_mode(mode)
    {
    }
    kyString getExtensions() const override { return kyString(m_extensions.c_str()); }
    // One version for the whole extension list, so a manager registered for "kyl:xml" competes
    // with the same number under both names.
    unsigned int getVersion(const kyString&) const override { return m_version; }

    kyNode* loadDB(kySerializeAdapter* adapter) override
    {
        std::string bytes;
        // Draining the stream makes its starting position visible. A manager handed a stream that
        // was neither rewound nor reopened would record an empty string instead of "0123456789".
        while (adapter->hasData(1))
            bytes += static_cast<char>(adapter->read());
        // Recorded before act() can throw, so managers that fail still show up in the journal.
        dbJournal().add(m_tag, bytes, adapter->getAssociatedData().get());
        act();
        if (m_mode == DB_NULL)
            return nullptr;
        // In DB_COUNT mode the name is the number of bytes read, so a 4321-byte file gives a node
        // called "4321". The node is handed over as a raw pointer, and the final receiver has to
        // take a reference to release it.
        return new kyNode(m_mode == DB_COUNT ? std::to_string(bytes.size()).c_str() : m_tag.c_str());
    }
    bool saveDB(kyNode*, kySerializeAdapter* adapter) override
    {
        dbJournal().add(m_tag, std::string(), nullptr);
        act();
        if (m_mode == DB_NULL)
            return false;
        // DB_PARTIAL reaches this write as well, so its failure comes after output has been
        // produced, while DB_NULL and the throwing modes fail before writing anything.
        adapter->write(reinterpret_cast<const unsigned char*>(m_tag.data()), static_cast<unsigned int>(m_tag.size()));
        // A writer that gives up part-way: its first bytes are out.
        return m_mode != DB_PARTIAL;
    }

private:
    // Shared by loadDB and saveDB. It throws from two unrelated exception families because
    // kyDbManager words its message differently for each: the library's own error keeps its text,
    // and the other one gets a general message.
    void act() const
    {
        if (m_mode == DB_THROW_BASE)
            throw kyWarningError("broken data");
        if (m_mode == DB_THROW_OTHER)
            throw std::runtime_error("no kyBaseError");
    }

    std::string m_tag;
    std::string m_extensions;
    unsigned int m_version;
    DbTestMode m_mode;
};

/// The bytes every "dbtest:" stream holds.
const char kDbTestContent[] = "0123456789";

// Raised in the constructor and lowered in the destructor of DbTestAdapter, so a value other than
// zero after a load means that a stream leaked. Atomic because loads run in parallel in one test.
std::atomic<int> g_dbLiveAdapters{0};
// Counts the input streams handed out, which lets a test tell a rewind (no new open) from a reopen
// (one more).
std::atomic<int> g_dbOpens{0};

/// A "dbtest:" stream over kDbTestContent; with the option "noseek" it
/// cannot seek, with "redirect=x" it sends loads to the format x.
class DbTestAdapter : public kySerializeAdapterMemory
{
public:
    // The base class wants a non-const buffer, hence the cast; the URL manager hands these streams
    // out for input only. The size leaves out the terminating zero: 11 bytes in the array, 10 in
    // the stream.
    DbTestAdapter(bool seekable, const kyString& redirect)
        : kySerializeAdapterMemory(const_cast<char*>(kDbTestContent), sizeof(kDbTestContent) - 1),
          m_seekable(seekable), m_redirect(redirect)
    {
        ++g_dbLiveAdapters;
    }
    ~DbTestAdapter() override { --g_dbLiveAdapters; }
    bool canSeek() override { return m_seekable; }
    kyString useExtension(const kyString& extension) override
    {
        // An empty redirect means that the option was absent, and the extension then passes
        // through unchanged.
        return m_redirect.isEmpty() ? extension : m_redirect;
    }

private:
    bool m_seekable;
    kyString m_redirect;
};

// Turns the options of a "dbtest:" URL into the behaviour of the stream, so that a test can ask
// for a stream that cannot seek or for a redirect through the URL alone. The path in the URL is
// not looked at, because the content is the same for each name.
class DbTestURLManager : public kySerializeURLManagerInterface
{
public:
    kySerializeAdapter* getURLAdapter(const kyString& url, kySerializeAction action, unsigned long long,
                                      const kyString&, kyString*, kySerializeAdapterError*) override
    {
        // Output is refused before the counter moves, so g_dbOpens stands for reads alone. The
        // save tests therefore write to real files in the temporary directory.
        if (action != KY_SERIALIZE_INPUT)
            return nullptr;
        ++g_dbOpens;
        kyString options;
        // Only the options are wanted; the other parts of the URL are passed as null.
        kySerializeAdapter::getURLBaseEncoding(url, nullptr, nullptr, nullptr, &options);
        // The mere presence of "noseek" switches seeking off, which is why the flag is negated:
        // "?noseek" gives canSeek() == false.
        return new DbTestAdapter(!kySerializeAdapter::hasURLAttributeValue("noseek", options),
                                 kySerializeAdapter::getURLAttributeValue("redirect", options, kyString()));
    }
};

/// A fresh manager registered for the test (the registry holds it).
kyDbManager* dbRegister(const char* tag, const char* extensions, unsigned int version, DbTestMode mode = DB_NODE)
{
    // The local reference ends with the function, so the returned raw pointer stays valid just as
    // long as the manager is registered or the caller takes a reference of its own.
    kyRefPointer<kyDbManager> manager(new DbTestManager(tag, extensions, version, mode));
    kyDbManager::registerManager(manager.get());
    return manager.get();
}

/// The name of a loaded node, or "(null)"; the node is released.
std::string dbLoaded(kyNode* node)
{
    if (!node)
        return "(null)";
    // Takes over the loaded node and frees it on return. The name is copied into a std::string
    // before that happens.
    kyRefPointer<kyNode> hold(node);
    return kyTestSupport::text(node->getName());
}

/// An extension no test met before in this process.
std::string dbUniqueExtension(const char* stem)
{
    // kyDbManager remembers for the whole process which unknown extensions it has reported. A
    // fixed name would fail when the tests are repeated in one process, so each call yields a new
    // one, such as "q0" and then "l1".
    static std::atomic<int> counter{0};
    return std::string(stem) + std::to_string(counter++);
}

/// Registry, journal and the "dbtest:" scheme, restored after each test.
class kyDbManagerFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Starts from an empty registry, so that neither the extension list nor a "*" load meets
        // managers that were registered before the test.
        kyDbManager::unregisterManagers();
        dbJournal().clear();
        g_dbOpens = 0;
        kySerializeAdapter::registerURLManager("dbtest:", m_scheme.get());
    }
    void TearDown() override
    {
        kySerializeAdapter::unregisterURLManager("dbtest:", m_scheme.get());
        kyDbManager::unregisterManagers();
        // The retry tests switch this off to end their loops. Left off, it would disable retrying
        // for the tests that follow.
        kyDbManager::setKeepRetryLoading(true);
        // Checked last, so that it covers the streams of the whole test, including those opened by
        // loads that failed or threw.
        EXPECT_EQ(g_dbLiveAdapters.load(), 0);
    }
    // Returns a copy taken without the lock, so call it once the threads that load have been
    // joined.
    std::vector<std::string> calls() const { return dbJournal().tags; }

    // Held by the fixture because unregistering in TearDown() needs the same object that SetUp()
    // registered.
    kyRefPointer<DbTestURLManager> m_scheme{new DbTestURLManager};
    kyTempDirectory m_directory;
};

class kyDbManagerRegistry : public kyDbManagerFixture
{
};

TEST_F(kyDbManagerRegistry, ExtensionsSplitAndListInRegistrationOrder)
{
    EXPECT_EQ(kyTestSupport::text(kyDbManager::getAllExtensions()), "");
    kyMessageCapture capture(kDbAllMessages);
    kyDbManager* kyl = dbRegister("kyl", "kyl:xml", 3);
    EXPECT_EQ(kyTestSupport::text(kyDbManager::getAllExtensions()), " *.kyl *.xml");
    // The registry holds one reference for each extension entry. "kyl:xml" makes two entries, and
    // dbRegister() has already dropped its own reference.
    EXPECT_EQ(kyl->getRef(), 2u);
    EXPECT_EQ(capture.linesWith("DataBase Manager version"),
              (std::vector<std::string>{"Registered 'kyl' DataBase Manager version 3.",
                                        "Registered 'xml' DataBase Manager version 3."}));
    // A list that starts with ":" is one extension; a trailing ":" adds none.
    dbRegister("odd", ":a:b", 1);
    dbRegister("tail", "t:", 1);
    // A null manager must be ignored; the list checked next shows that it added no entry.
    kyDbManager::registerManager(static_cast<kyDbManager*>(nullptr));
    EXPECT_EQ(kyTestSupport::text(kyDbManager::getAllExtensions()), " *.kyl *.xml *.:a:b *.t");

    // The extra reference keeps the manager alive through its removal, so that its count can still
    // be read. Unregistering drops both entries at once, 3 references down to 1.
    kyRefPointer<kyDbManager> held(kyl);
    kyDbManager::unregisterManager(kyl);
    EXPECT_EQ(held->getRef(), 1u);
    EXPECT_EQ(kyTestSupport::text(kyDbManager::getAllExtensions()), " *.:a:b *.t");
}

TEST_F(kyDbManagerRegistry, VirtualDefaultsReportWhatIsMissing)
{
    // Overrides nothing but the two functions that describe the format, so loadDB and saveDB run
    // the implementations of the base class.
    class Bare : public kyDbManager
    {
    public:
        kyString getExtensions() const override { return "bare"; }
        unsigned int getVersion(const kyString&) const override { return 7; }
    };
    kyRefPointer<Bare> bare(new Bare);
    kyRefPointer<kySerializeAdapter> adapter(
        kySerializeAdapter::getURLAdapter("dbtest:scene.BARE?x=1", KY_SERIALIZE_INPUT));
    ASSERT_TRUE(adapter.valid());
    kyRefPointer<kyNode> node(new kyNode("n"));
    kyMessageCapture capture(kDbAllMessages);
    // Four calls follow but only three messages are expected: a null adapter makes the default
    // loadDB return null silently, while a null node in saveDB is reported.
    EXPECT_EQ(bare->loadDB(nullptr), nullptr);
    EXPECT_EQ(bare->loadDB(adapter.get()), nullptr);
    EXPECT_FALSE(bare->saveDB(nullptr, adapter.get()));
    EXPECT_FALSE(bare->saveDB(node.get(), adapter.get()));
    const std::vector<kyMessageCapture::Line> lines = capture.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, "Load DataBase not yet implemented for 'bare' DataBase Manager version 7.");
    // Compares the bits inside the mask only, so other bits set in the level do not matter here.
    EXPECT_EQ(lines[0].level & 0xf07f, KY_MESSAGE_FATAL);
    EXPECT_EQ(lines[1].text, "Value of node is NIL in saveDB");
    EXPECT_EQ(lines[1].level, KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL);
    EXPECT_EQ(lines[2].text, "Save DataBase not yet implemented for 'bare' DataBase Manager version 7.");
}

// --- Extension resolution ---------------------------------------------------------

struct DbExtensionCase : kyTestSupport::NamedRow
{
    const char* file;      ///< in the temporary directory (with options), or a "dbtest:" URL
    const char* extension; ///< the caller's
    const char* loadedBy;  ///< the manager's tag, "(null)" when none loads
};

// The rows give the order in which an extension is found: the caller's argument, then the "format"
// option, then the part of the name after the dot. Only the name is lowered: "scene.KYD" finds
// "kyd", but "KYD" passed by the caller stays as it is and matches nothing. The row with the
// redirect shows that the adapter can still change the result, since its name alone would give
// "kyd".
const DbExtensionCase kDbExtensionCases[] = {
    {"UpperCaseNameIsLowered", "scene.KYD", "", "kyd"},
    {"CallersExtensionIsNotLowered", "scene.KYD", "KYD", "(null)"},
    {"FormatOptionWinsOverTheName", "scene.dat?format=kyl", "", "kyl"},
    {"FormatOptionWithoutDot", "noext?format=kyd", "", "kyd"},
    {"CallersExtensionWinsOverEverything", "scene.kyd?format=kyd", "kyl", "kyl"},
    {"AdapterRedirectsTheLoad", "dbtest:scene.kyd?redirect=kyl", "", "kyl"},
    {"NeitherDotNorOption", "noext", "", "(null)"},
};

class kyDbManagerExtension : public kyDbManagerFixture, public ::testing::WithParamInterface<DbExtensionCase>
{
};

TEST_P(kyDbManagerExtension, ChoosesTheManager)
{
    const DbExtensionCase& c = GetParam();
    dbRegister("kyd", "kyd", 1);
    dbRegister("kyl", "kyl", 1);
    std::string url = c.file;
    // A starts-with test. "dbtest:" URLs need no file. For the others the file is created without
    // the options, while the load gets them: "noext?format=kyd" reads the file "noext".
    if (url.rfind("dbtest:", 0) != 0) {
        const std::string path = m_directory / url.substr(0, url.find('?'));
        kyWriteWholeFile(path, {'d', 'a', 't', 'a'});
        url = m_directory / url;
    }
    kyMessageCapture capture(kDbAllMessages);
    // Both managers have version 1 and version 1 is requested, so the extension alone decides.
    EXPECT_EQ(dbLoaded(kyDbManager::loadDB(url.c_str(), c.extension, 0, 1, kyString())), c.loadedBy);
}

INSTANTIATE_TEST_SUITE_P(kyDbManager, kyDbManagerExtension, ::testing::ValuesIn(kDbExtensionCases),
                         kyTestSupport::RowName());

TEST_F(kyDbManagerRegistry, UnknownExtensionIsReportedOncePerProcess)
{
    dbRegister("kyd", "kyd", 1);
    kyMessageCapture capture(kDbAllMessages);
    // Recorded also when the load is quiet: the next load says nothing.
    const std::string quietFirst = dbUniqueExtension("q");
    EXPECT_EQ(kyDbManager::loadDB("dbtest:a", quietFirst.c_str(), KY_DB_FLAG_QUIET, 1, kyString()), nullptr);
    EXPECT_EQ(kyDbManager::loadDB("dbtest:a", quietFirst.c_str(), 0, 1, kyString()), nullptr);
    EXPECT_EQ(capture.size(), 0u);

    const std::string loud = dbUniqueExtension("l");
    // Two identical loads that are not quiet must leave a single line.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(kyDbManager::loadDB("dbtest:a", loud.c_str(), 0, 1, kyString()), nullptr);
    const std::vector<kyMessageCapture::Line> lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "No registered reader for '" + loud + "' DB format");
    EXPECT_EQ(lines[0].level, KY_MESSAGE_WARNING | KY_MESSAGE_INTERNAL);

    // A name without dot or option resolves to the empty extension, reported
    // once (an earlier test of this process may have used it up).
    capture.clear();
    EXPECT_EQ(kyDbManager::loadDB("dbtest:noext", "", 0, 1, kyString()), nullptr);
    // Zero or one, depending on whether the empty extension was already reported in this process.
    // Either way the second load must not add to it.
    const std::size_t first = capture.linesWith("No registered reader for '' DB format").size();
    EXPECT_LE(first, 1u);
    EXPECT_EQ(kyDbManager::loadDB("dbtest:noext", "", 0, 1, kyString()), nullptr);
    EXPECT_EQ(capture.size(), first);
    EXPECT_TRUE(calls().empty());
}

TEST_F(kyDbManagerRegistry, EmptyURLIsRefused)
{
    dbRegister("kyd", "kyd", 1);
    kyMessageCapture capture(kDbAllMessages);
    // The extension is valid and registered, so it is the empty name itself that stops the load,
    // and no manager is asked.
    EXPECT_EQ(kyDbManager::loadDB(kyString(), "kyd", KY_DB_FLAG_QUIET, 1, kyString()), nullptr);
    EXPECT_EQ(capture.size(), 0u);
    EXPECT_EQ(kyDbManager::loadDB(kyString(), "kyd", 0, 1, kyString()), nullptr);
    EXPECT_EQ(capture.text(), "Empty 'loadDB' name");
    EXPECT_TRUE(calls().empty());
}

// --- Version choice ---------------------------------------------------------------

struct DbVersionCase : kyTestSupport::NamedRow
{
    unsigned int requested;
    DbTestMode mode10;
    DbTestMode mode20;
    // The expected journal, in order; a manager that is asked twice appears twice.
    std::vector<std::string> loadCalls;
    const char* loaded;
    std::vector<std::string> saveCalls;
    const char* savedBy; ///< the file's contents after the save; null: the save fails
};

// An exact version is asked first, and a null answer from it is final. Without an exact match the
// managers are asked from the highest version down until one delivers. For request 15 that means
// v20 and then v10, so the fallback does go below the requested version.
const DbVersionCase kDbVersionCases[] = {
    {"ExactMatch", 10, DB_NODE, DB_NODE, {"v10"}, "v10", {"v10"}, "v10"},
    {"HighestBelowTheBoundNotBelowTheRequest", 15, DB_NODE, DB_NODE, {"v20"}, "v20", {"v20"}, "v20"},
    {"RequestAboveAll", 30, DB_NODE, DB_NODE, {"v20"}, "v20", {"v20"}, "v20"},
    {"NullCandidateFallsToTheNextLower", 15, DB_NODE, DB_NULL, {"v20", "v10"}, "v10", {"v20", "v10"}, "v10"},
    {"NullExactMatchEndsTheChoice", 20, DB_NODE, DB_NULL, {"v20"}, "(null)", {"v20"}, nullptr},
    {"EveryCandidateNull", 15, DB_NULL, DB_NULL, {"v20", "v10"}, "(null)", {"v20", "v10"}, nullptr},
    // A throwing exact match stays a candidate for loading (asked once more),
    // but ends a save.
    {"ThrowingExactMatch", 20, DB_NODE, DB_THROW_BASE, {"v20", "v20", "v10"}, "v10", {"v20"}, nullptr},
    {"ThrowingCandidateCountsAsNull", 15, DB_NODE, DB_THROW_OTHER, {"v20", "v10"}, "v10", {"v20", "v10"}, "v10"},
};

class kyDbManagerVersion : public kyDbManagerFixture, public ::testing::WithParamInterface<DbVersionCase>
{
};

TEST_P(kyDbManagerVersion, LoadingReadsEachTimeFromTheStart)
{
    const DbVersionCase& c = GetParam();
    // Both managers register for "ver", which leaves the version as the only thing to tell them
    // apart.
    dbRegister("v10", "ver", 10, c.mode10);
    dbRegister("v20", "ver", 20, c.mode20);
    kyMessageCapture capture(kDbAllMessages);
    // Seekable streams are rewound for the next manager, others opened again.
    for (const char* url : {"dbtest:scene.ver", "dbtest:scene.ver?noseek"}) {
        SCOPED_TRACE(url);
        // Journal and counter start afresh for each URL, so that the expected calls and opens hold
        // for one load.
        dbJournal().clear();
        g_dbOpens = 0;
        EXPECT_EQ(dbLoaded(kyDbManager::loadDB(url, "", 0, c.requested, kyString())), c.loaded);
        EXPECT_EQ(calls(), c.loadCalls);
        for (const std::string& data : dbJournal().data)
            EXPECT_EQ(data, kDbTestContent);
        const bool seekable = std::string(url).find("noseek") == std::string::npos;
        // A seekable stream is opened once and reused. One that cannot seek costs an open for each
        // manager asked, so the row "ThrowingExactMatch" with its three calls expects 3.
        EXPECT_EQ(g_dbOpens.load(), seekable ? 1 : static_cast<int>(c.loadCalls.size()));
        EXPECT_EQ(g_dbLiveAdapters.load(), 0);
    }
}

TEST_P(kyDbManagerVersion, SavingChoosesTheSameWay)
{
    const DbVersionCase& c = GetParam();
    dbRegister("v10", "ver", 10, c.mode10);
    dbRegister("v20", "ver", 20, c.mode20);
    kyRefPointer<kyNode> node(new kyNode("scene"));
    const std::string file = m_directory / "out.ver";
    kyMessageCapture capture(kDbAllMessages);
    // A null savedBy stands for a save that must fail, so the comparison yields the expected
    // return value.
    EXPECT_EQ(kyDbManager::saveDB(node.get(), file.c_str(), "", 0, c.requested, kyString()), c.savedBy != nullptr);
    EXPECT_EQ(calls(), c.saveCalls);
    if (c.savedBy) {
        // The file must hold the tag of the manager that succeeded and nothing else, even when
        // another was asked before it.
        const std::vector<unsigned char> bytes = kyReadWholeFile(file);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.savedBy);
    }
}

INSTANTIATE_TEST_SUITE_P(kyDbManager, kyDbManagerVersion, ::testing::ValuesIn(kDbVersionCases),
                         kyTestSupport::RowName());

TEST_F(kyDbManagerRegistry, VersionZeroOnlyByExactRequest)
{
    dbRegister("zero", "zro", 0);
    kyMessageCapture capture(kDbAllMessages);
    EXPECT_EQ(dbLoaded(kyDbManager::loadDB("dbtest:a.zro", "", 0, 0, kyString())), "zero");
    // Request 5 has no exact match, and version 0 does not count as a fallback candidate. The
    // journal therefore still shows the single call of the load before.
    EXPECT_EQ(dbLoaded(kyDbManager::loadDB("dbtest:a.zro", "", 0, 5, kyString())), "(null)");
    EXPECT_EQ(calls(), std::vector<std::string>{"zero"});

    kyRefPointer<kyNode> node(new kyNode("scene"));
    const std::string file = m_directory / "out.zro";
    EXPECT_FALSE(kyDbManager::saveDB(node.get(), file.c_str(), "", KY_DB_FLAG_QUIET, 5, kyString()));
    // Printed even for a quiet save; the file was never opened.
    EXPECT_EQ(capture.linesWith("No registered writer for 'zro' DB format").size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(kyDbManager::saveDB(node.get(), file.c_str(), "", 0, 0, kyString()));
}

TEST_F(kyDbManagerRegistry, SaveWithoutWriterLeavesTheFileAlone)
{
    dbRegister("kyd", "kyd", 1);
    const std::string file = m_directory / "keep.other";
    // The file exists beforehand, so a save that opened its target before finding a writer would
    // be noticed by the loss of the old bytes.
    kyWriteWholeFile(file, {'o', 'l', 'd'});
    kyRefPointer<kyNode> node(new kyNode("scene"));
    kyMessageCapture capture(kDbAllMessages);
    EXPECT_FALSE(kyDbManager::saveDB(node.get(), file.c_str(), "", 0, 1, kyString()));
    EXPECT_EQ(capture.text(), "No registered writer for 'other' DB format");
    EXPECT_EQ(kyReadWholeFile(file), (std::vector<unsigned char>{'o', 'l', 'd'}));
}

TEST_F(kyDbManagerRegistry, FailedSaveLeavesTheFileAsItWas)
{
    dbRegister("half", "half", 1, DB_PARTIAL);
    dbRegister("bad", "bad", 1, DB_THROW_BASE);
    dbRegister("odd", "odd", 1, DB_THROW_OTHER);
    kyRefPointer<kyNode> node(new kyNode("scene"));
    kyMessageCapture capture(kDbAllMessages);
    // "half" fails after writing four bytes, the other two throw before writing. Each is tried on
    // a file that exists, which must keep its bytes, and on a new name, which must not appear.
    for (const char* extension : {"half", "bad", "odd"}) {
        SCOPED_TRACE(extension);
        const std::string kept = m_directory / (std::string("keep.") + extension);
        const std::string fresh = m_directory / (std::string("fresh.") + extension);
        kyWriteWholeFile(kept, {'o', 'l', 'd'});
        EXPECT_FALSE(kyDbManager::saveDB(node.get(), kept.c_str(), "", KY_DB_FLAG_QUIET, 1, kyString()));
        EXPECT_FALSE(kyDbManager::saveDB(node.get(), fresh.c_str(), "", KY_DB_FLAG_QUIET, 1, kyString()));
        EXPECT_EQ(kyReadWholeFile(kept), (std::vector<unsigned char>{'o', 'l', 'd'}));
        EXPECT_FALSE(std::filesystem::exists(fresh));
    }
    // No temporary file is left beside the targets.
    EXPECT_EQ(kyDirectoryNames(m_directory.path()), (std::vector<std::string>{"keep.bad", "keep.half", "keep.odd"}));
}

TEST_F(kyDbManagerRegistry, SaveWithoutExtensionTriesEveryManager)
{
    dbRegister("first", "a", 1, DB_NULL);
    dbRegister("second", "b:c", 1, DB_NULL);
    dbRegister("third", "d", 1, DB_NODE);
    kyRefPointer<kyNode> node(new kyNode("scene"));
    const std::string file = m_directory / "noextension";
    EXPECT_TRUE(kyDbManager::saveDB(node.get(), file.c_str(), "", 0, 1, kyString()));
    // With no extension to go by, each registry entry is tried in turn until one succeeds.
    // "second" is listed twice because "b:c" made two entries.
    EXPECT_EQ(calls(), (std::vector<std::string>{"first", "second", "second", "third"}));
    EXPECT_EQ(kyReadWholeFile(file), (std::vector<unsigned char>{'t', 'h', 'i', 'r', 'd'}));
}

TEST_F(kyDbManagerRegistry, StarTriesEveryEntryFromTheStart)
{
    dbRegister("kyd", "kyd", 1, DB_NULL);
    dbRegister("bad", "bad", 1, DB_THROW_BASE);
    dbRegister("kyl", "kyl:xml", 3, DB_NULL);
    kyMessageCapture capture(kDbAllMessages);
    // "*" skips the choice by extension, so "scene.kyd" is offered to each entry. An exception
    // counts as a refusal and does not stop the search.
    EXPECT_EQ(kyDbManager::loadDB("dbtest:scene.kyd", "*", KY_DB_FLAG_QUIET, 1, kyString()), nullptr);
    EXPECT_EQ(calls(), (std::vector<std::string>{"kyd", "bad", "kyl", "kyl"}));
    for (const std::string& data : dbJournal().data)
        EXPECT_EQ(data, kDbTestContent);
    EXPECT_EQ(capture.size(), 0u);

    dbJournal().clear();
    dbRegister("last", "zzz", 1, DB_NODE);
    capture.clear();
    // Here the stream cannot be rewound between the five attempts, and the load must still reach
    // the last manager.
    EXPECT_EQ(dbLoaded(kyDbManager::loadDB("dbtest:scene.kyd?noseek", "*", 0, 1, kyString())), "last");
    EXPECT_EQ(calls(), (std::vector<std::string>{"kyd", "bad", "kyl", "kyl", "last"}));
    // Only the exception speaks: no "No registered reader", no adapter error.
    EXPECT_EQ(capture.linesWith("No registered reader").size(), 0u);
    EXPECT_EQ(capture.linesWith("Error (broken data) when loading db dbtest:scene.kyd?noseek").size(), 1u);
    EXPECT_EQ(capture.size(), 1u) << capture.text();
}

TEST_F(kyDbManagerRegistry, ExceptionsBecomeMessagesAndTheAdaptersError)
{
    dbRegister("bad", "bad", 1, DB_THROW_BASE);
    dbRegister("odd", "odd", 1, DB_THROW_OTHER);
    kyMessageCapture capture(kDbAllMessages);
    EXPECT_EQ(kyDbManager::loadDB("dbtest:scene.bad", "", 0, 1, kyString()), nullptr);
    // The exact match that threw is asked once more as the candidate.
    EXPECT_EQ(calls(), (std::vector<std::string>{"bad", "bad"}));
    std::vector<kyMessageCapture::Line> lines = capture.lines();
    // One line for each of the two attempts, and then the error left on the adapter, which repeats
    // the text of the exception.
    ASSERT_EQ(lines.size(), 3u) << capture.text();
    EXPECT_EQ(lines[0].text, "Error (broken data) when loading db dbtest:scene.bad");
    EXPECT_EQ(lines[0].level & 0xf07f, KY_MESSAGE_FATAL);
    EXPECT_EQ(lines[1].text, lines[0].text);
    EXPECT_EQ(lines[2].text,
              "Adapter error:'Error (broken data) when loading db dbtest:scene.bad' for 'bad' DB format");
    EXPECT_EQ(lines[2].level, KY_MESSAGE_WARNING | KY_MESSAGE_INTERNAL);

    capture.clear();
    EXPECT_EQ(kyDbManager::loadDB("dbtest:scene.odd", "", 0, 1, kyString()), nullptr);
    // An exception from outside the library contributes no text of its own, so "no kyBaseError"
    // does not show up in the message.
    EXPECT_EQ(capture.lines().front().text, "Fatal Exception when loading db dbtest:scene.odd");

    // Saving: the same texts; quiet silences them.
    capture.clear();
    kyRefPointer<kyNode> node(new kyNode("scene"));
    const std::string file = m_directory / "out.odd";
    EXPECT_FALSE(kyDbManager::saveDB(node.get(), file.c_str(), "", 0, 1, kyString()));
    // A save gives a single line, since the exact match that throws is not asked again as it is
    // when loading.
    EXPECT_EQ(capture.text(), "Fatal Exception when saving db " + file);
    capture.clear();
    EXPECT_FALSE(kyDbManager::saveDB(node.get(), file.c_str(), "", KY_DB_FLAG_QUIET, 1, kyString()));
    EXPECT_EQ(kyDbManager::loadDB("dbtest:scene.bad", "", KY_DB_FLAG_QUIET, 1, kyString()), nullptr);
    EXPECT_EQ(capture.size(), 0u);
}

/// Translates the exception format of loads in "TolvaneSDK" and counts the
/// questions; everything else stays as it is.
class DbTestTranslator : public kyMessageTranslatorInterface
{
public:
    kyString translate(const kyString& sender, kyMessageLevel, const kyString& text) override
    {
        // The comparison is with the unfilled format, so translation has to take place before the
        // arguments are put in. The German text keeps the two %s in the same order because the
        // arguments are filled in by position.
        if (kyTestSupport::text(sender) == "TolvaneSDK" &&
            kyTestSupport::text(text) == "Error (%s) when loading db %s")
            return "Fehler (%s) beim Laden von %s";
        return text;
    }
    // Required by the interface; the one translation is fixed in translate().
    void setTranslation(const kyString&, const kyString&, const kyString&, const kyString&) override {}
};

TEST_F(kyDbManagerRegistry, ExceptionTextsAreTranslated)
{
    dbRegister("bad", "bad", 1, DB_THROW_BASE);
    kyMessageTranslatorInterface* previous = kyMessage::getMessageTranslator();
    DbTestTranslator translator;
    // The translator lives on this test's stack, so the previous one must be back before the test
    // ends. That is done before the ASSERT below, which could return early and leave a dangling
    // pointer behind.
    kyMessage::setMessageTranslator(&translator);
    kyMessageCapture capture(kDbAllMessages);
    EXPECT_EQ(kyDbManager::loadDB("dbtest:scene.bad", "", 0, 1, kyString()), nullptr);
    kyMessage::setMessageTranslator(previous);
    const std::vector<std::string> texts = capture.linesWith("Fehler");
    ASSERT_EQ(texts.size(), 3u) << capture.text();
    EXPECT_EQ(texts[0], "Fehler (broken data) beim Laden von dbtest:scene.bad");
    // The adapter's error holds the translated text too.
    EXPECT_EQ(texts[2], "Adapter error:'Fehler (broken data) beim Laden von dbtest:scene.bad' for 'bad' DB format");
}

TEST_F(kyDbManagerRegistry, ExceptionTextKeepsPercentSigns)
{
    class Percent : public kyDbManager
    {
    public:
        kyString getExtensions() const override { return "pct"; }
        unsigned int getVersion(const kyString&) const override { return 1; }
        // The text holds format specifiers on purpose. It has to be inserted as an argument: used
        // as a format itself, "%s" and "%d" would ask for arguments that are not there.
        kyNode* loadDB(kySerializeAdapter*) override { throw kyWarningError("100%s sure %d"); }
    };
    kyRefPointer<Percent> manager(new Percent);
    kyDbManager::registerManager(manager.get());
    kyMessageCapture capture(kDbAllMessages);
    EXPECT_EQ(kyDbManager::loadDB("dbtest:x.pct", "", 0, 1, kyString()), nullptr);
    EXPECT_EQ(capture.lines().front().text, "Error (100%s sure %d) when loading db dbtest:x.pct");
}

TEST_F(kyDbManagerRegistry, LengthAndAssociatedDataReachTheManager)
{
    dbRegister("count", "cnt", 1, DB_COUNT);
    const std::string file = m_directory / "model.cnt";
    kyWriteWholeFile(file, kyPatternBytes(4321));
    kyRefPointer<kyNode> associated(new kyNode("associated"));
    unsigned int length = 0;
    // Three results of one load: the node's name shows the bytes that the manager read, "length"
    // the size reported to the caller, and the journal the object passed along to the adapter.
    EXPECT_EQ(dbLoaded(kyDbManager::loadDB(file.c_str(), "", 0, 1, kyString(), associated.get(), &length)), "4321");
    EXPECT_EQ(length, 4321u);
    EXPECT_EQ(dbJournal().associated, std::vector<kyReference*>{associated.get()});
    // A load that asks for it is optimized: a plain node without data
    // optimizes away, so the load answers nothing.
    EXPECT_EQ(dbLoaded(kyDbManager::loadDB(file.c_str(), "", KY_DB_FLAG_OPTIMIZE, 1, kyString())), "(null)");
}

// --- Remote loads -----------------------------------------------------------------

/// A TCP port on 127.0.0.1 that is bound but not listening: connecting is refused.
class DbDeadPort
{
public:
    DbDeadPort()
    {
        m_socket.create(KY_SOCKET_FAMILY_INET, KY_SOCKET_TYPE_STREAM);
        // Port 0 lets the system choose a free port, and getBindAddress() then tells which one it
        // was.
        m_socket.bind(kySocketAddress(kyHostAddress(127, 0, 0, 1), 0));
        m_port = m_socket.getBindAddress().getPort();
    }
    std::string url(const char* path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

private:
    // Stays open for the lifetime of the object, so that no other program can take the port and
    // start to answer on it.
    kySocket m_socket;
    unsigned short m_port = 0;
};

TEST_F(kyDbManagerRegistry, ConnectionErrorsAreRetriedUntilKeepRetryIsCleared)
{
    dbRegister("kyd", "kyd", 1);
    DbDeadPort dead;
    const std::string url = dead.url("/scene.kyd");
    kyMessageCapture capture(kDbAllMessages);
    // Without the retry flag a refused connection ends the load at once.
    EXPECT_EQ(kyDbManager::loadDB(url.c_str(), "", 0, 1, kyString()), nullptr);
    EXPECT_EQ(capture.linesWith("Retry Loading").size(), 0u);

    // A marker that is never dereferenced. It differs from null, so the check further down proves
    // that the thread really stored its result.
    kyNode* result = reinterpret_cast<kyNode*>(1);
    // Runs in a thread of its own because a load with this flag keeps trying until the switch is
    // cleared from outside.
    std::thread loader([&] { result = kyDbManager::loadDB(url.c_str(), "", KY_DB_FLAG_RETRY_OPEN, 1, kyString()); });
    // An EXPECT and not an ASSERT: an early return would destroy a thread that is still joinable,
    // which terminates the process.
    EXPECT_TRUE(kyTestSupport::eventually([&] { return capture.linesWith("Retry Loading").size() >= 3; }));
    kyDbManager::setKeepRetryLoading(false);
    // The result may be read only after the join, which orders the write in the thread before the
    // read here.
    loader.join();
    EXPECT_EQ(result, nullptr);
    EXPECT_FALSE(kyDbManager::getKeepRetryLoading());
    EXPECT_EQ(capture.linesWith("Retry Loading").front(), "Retry Loading '" + url + "'");
    EXPECT_TRUE(calls().empty());

    // With keep-retry off the flag changes nothing.
    const std::size_t retries = capture.linesWith("Retry Loading").size();
    EXPECT_EQ(kyDbManager::loadDB(url.c_str(), "", KY_DB_FLAG_RETRY_OPEN, 1, kyString()), nullptr);
    EXPECT_EQ(capture.linesWith("Retry Loading").size(), retries);
}

TEST_F(kyDbManagerRegistry, RetryMessagesHideThePassword)
{
    dbRegister("kyd", "kyd", 1);
    DbDeadPort dead;
    const std::string url = dead.url("/scene.kyd");
    const std::string withUser = "http://user:secret@" + url.substr(7);
    kyMessageCapture capture(kDbAllMessages);
    std::thread loader([&] { kyDbManager::loadDB(withUser.c_str(), "", KY_DB_FLAG_RETRY_OPEN, 1, kyString()); });
    EXPECT_TRUE(kyTestSupport::eventually([&] { return !capture.linesWith("Retry Loading").empty(); }));
    kyDbManager::setKeepRetryLoading(false);
    loader.join();
    // The user name stays visible and only the password is replaced. The next check extends this
    // to the other captured messages.
    EXPECT_EQ(capture.linesWith("Retry Loading").front(), "Retry Loading 'http://user:***@" + url.substr(7) + "'");
    EXPECT_TRUE(capture.linesWith("secret").empty());
}

/// The system's Python when there is one (shims in the search path start slowly).
std::string dbPython()
{
    return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

/// python3 -m http.server on 127.0.0.1 serving a folder, stopped with the object.
class DbHttpServer
{
public:
    explicit DbHttpServer(const std::string& folder)
    {
        // The shell prints its process id and then becomes Python through exec, so that id belongs
        // to the server itself. Error output is merged into the pipe and -u turns buffering off,
        // so the start line arrives promptly. The final 0 asks for a free port.
        const std::string command = "exec 2>&1; echo $$; exec " + dbPython() + " -u -m http.server --bind 127.0.0.1 "
                                    "--directory '" + folder + "' 0";
        m_pipe = ::popen(command.c_str(), "r");
        // Reading blocks until the server has printed its start line, so a port is known as soon
        // as the constructor returns.
        char line[512];
        if (m_pipe && std::fgets(line, sizeof(line), m_pipe))
            m_pid = std::atoi(line);
        // "Serving HTTP on 127.0.0.1 port N (...)"
        if (m_pipe && std::fgets(line, sizeof(line), m_pipe)) {
            const char* at = std::strstr(line, " port ");
            // Skips the 6 characters of " port "; atoi stops at the blank after the number. The
            // port stays 0 if the server did not start, which the test checks before using it.
            m_port = at ? std::atoi(at + 6) : 0;
        }
    }
    ~DbHttpServer()
    {
        // The signal comes first because pclose waits for the process to end, and the server would
        // not stop by itself. The check for a positive id matters, since kill with 0 would signal
        // the whole process group of the test.
        if (m_pid > 0)
            ::kill(m_pid, SIGTERM);
        if (m_pipe)
            ::pclose(m_pipe);
    }
    // A copy would stop the same process and close the same pipe a second time.
    DbHttpServer(const DbHttpServer&) = delete;
    DbHttpServer& operator=(const DbHttpServer&) = delete;
    int port() const { return m_port; }
    std::string url(const char* path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

private:
    FILE* m_pipe = nullptr;
    int m_pid = 0;
    int m_port = 0;
};

TEST_F(kyDbManagerRegistry, HttpLoadFillsTheLengthAndReopensForTheNextManager)
{
    kyWriteWholeFile(m_directory / "model.cnt", kyPatternBytes(54321, 7));
    DbHttpServer server(m_directory.path());
    ASSERT_GT(server.port(), 0);
    dbRegister("count", "cnt", 20, DB_COUNT);
    const std::string url = server.url("/model.cnt");
    unsigned int length = 0;
    EXPECT_EQ(dbLoaded(kyDbManager::loadDB(url.c_str(), "", 0, 20, kyString(), nullptr, &length)), "54321");
    EXPECT_EQ(length, 54321u);

    // A version fallback on a stream that cannot seek: the URL is fetched again.
    dbRegister("empty", "cnt", 30, DB_NULL);
    dbJournal().clear();
    // Request 0 matches neither 20 nor 30, so the higher version is asked first. "empty" consumes
    // the whole body and answers null, and then "count" needs the body again from the start.
    EXPECT_EQ(dbLoaded(kyDbManager::loadDB(url.c_str(), "", 0, 0, kyString())), "54321");
    EXPECT_EQ(calls(), (std::vector<std::string>{"empty", "count"}));
    ASSERT_EQ(dbJournal().data.size(), 2u);
    // Equal contents show that the second manager received the complete file and not the remainder
    // of a used stream.
    EXPECT_EQ(dbJournal().data[0], dbJournal().data[1]);
}

TEST_F(kyDbManagerRegistry, EightThreadsLoadWhileUnknownExtensionsAreReported)
{
    dbRegister("kyd", "kyd", 1);
    dbRegister("kyl", "kyl:xml", 3, DB_NULL);
    kyMessageCapture capture(kDbAllMessages);
    std::atomic<int> loaded{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // The counter is shared by reference, but t is copied because the loop changes it while
        // the threads run.
        threads.emplace_back([&loaded, t] {
            for (int i = 0; i < 50; ++i) {
                if (kyNode* node = kyDbManager::loadDB("dbtest:scene.kyd", "", 0, 1, kyString())) {
                    kyRefPointer<kyNode> hold(node);
                    ++loaded;
                }
                // Each thread uses five names of its own, such as "u3x0" to "u3x4", and meets each
                // ten times. Threads thus add to the record of unknown extensions and look it up
                // while others load.
                const std::string unknown = "u" + std::to_string(t) + "x" + std::to_string(i % 5);
                kyDbManager::loadDB("dbtest:scene", unknown.c_str(), KY_DB_FLAG_QUIET, 1, kyString());
                // The version matches exactly and the manager answers null, so this adds fallible
                // loads to the mix without a "No registered reader" message.
                kyDbManager::loadDB("dbtest:scene.xml", "", 0, 3, kyString());
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // 8 threads with 50 rounds each, and each "kyd" load must have delivered a node.
    EXPECT_EQ(loaded.load(), 400);
    EXPECT_EQ(capture.linesWith("No registered reader").size(), 0u);
    EXPECT_EQ(g_dbLiveAdapters.load(), 0);
}

} // namespace
