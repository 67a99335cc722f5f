/*
 * Hands work records to an in-process distributor node and checks the result records it writes
 * back. Each test calls start() for the worker count, then send(), which passes a record to
 * onWork. A worker runs the named module method, and the result frame lands in the capturing
 * connection. result() waits there and pairs frames with works by work id, as arrival order says
 * nothing once several workers run. invoke() calls the test module directly, to watch and release
 * works that are held inside it.
 */
#include "kyDistributorWork.h"

#include "kyDistributor.h"
#include "kyDistributorTestSupport.h"
#include "kyFileTestSupport.h"
#include "kyHostInfo.h"
#include "kyModuleTestSupport.h"
#include "kyTestSupport.h"
#include "kyTime.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

/// A node with workers and a capturing connection; the module folder is on
/// the search path.
class kyDistributorWorkFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_node = new kyTestSupport::DistributorProbe(m_directory.path());
        m_connection = new kyTestSupport::DistributorCapture;
    }
    // Drops the fixture's reference to the node before flushing. The connection, the hive settings
    // and the directory are members, so they outlast both steps.
    void TearDown() override
    {
        m_node = nullptr;
        kyFlushDistributorCommands(20000);
    }
    // Initialization gets a null channel, and the capture is attached afterwards. A failed ASSERT
    // here leaves only this helper, not the calling test.
    void start(unsigned int workers)
    {
        const std::string options = "-communication_url null:channel -workers " + std::to_string(workers);
        ASSERT_TRUE(m_node->onInitialize(kyArgumentParser(options.c_str()), false));
        m_node->setConnection(m_connection.get());
    }
    // The id is stored before onWork runs, so the nth call to send() is entry n of m_ids, which
    // result(n) relies on.
    void send(const char* module, const char* method, const kyString& host = kyString(), double issueTime = 0.0,
              double argument = 0.0)
    {
        kyDistributorCommandWork work;
        work.module = module;
        work.method = method;
        work.argument1 = kyDynamicType(1.0);
        work.argument2 = kyDynamicType(2.0);
        work.argument3 = kyDynamicType(3.0);
        work.argument4 = kyDynamicType(4.0 + argument);
        work.workId = kyGUID::generateGUID();
        work.issueTime = issueTime;
        work.host = host;
        m_ids.push_back(work.workId);
        ASSERT_TRUE(m_node->onWork(&work));
    }
    /// The result of the nth work sent, once every work sent has answered
    /// (results of items on different workers arrive in any order).
    kyDistributorCommandWorkResult result(size_t n)
    {
        // Waits for as many result frames as works sent, not just the nth, so one held work delays
        // the result of a finished one. The wait gives up after 20 s; the search below then still
        // runs over the frames that came.
        EXPECT_TRUE(m_connection->waitFor(KY_DISTRIBUTOR_WORK_RESULT, m_ids.size()));
        for (const auto& frame : m_connection->framesOf(KY_DISTRIBUTOR_WORK_RESULT)) {
            auto record = kyTestSupport::distributorReadRecord<kyDistributorCommandWorkResult>(frame);
            if (record.workId == m_ids[n])
                return record;
        }
        ADD_FAILURE() << "no result for work " << n;
        return kyDistributorCommandWorkResult();
    }
    // The tests need this name to reach the same module state as works sent to
    // "kyDistributorTestWork", since they count and release those works through it.
    kyDynamicType invoke(const char* method)
    {
        return kyModule::invokeModuleMethod("kyDistributorTestWork64", method);
    }

    kyTempDirectory m_directory;
    // Must stay below m_directory, whose path it uses when constructed. Destruction runs in
    // reverse, so the old settings return before the directory object goes.
    kyTestSupport::DistributorHives m_hives{m_directory.path()};
    kyTestSupport::ModuleEnvironment m_modules;
    kyRefPointer<kyTestSupport::DistributorProbe> m_node;
    kyRefPointer<kyTestSupport::DistributorCapture> m_connection;
    std::vector<kyGUID> m_ids;
};

TEST_F(kyDistributorWorkFixture, TheTenArgumentsAndTheHostFlag)
{
    start(1);
    const kyString here = getHostInfo().name;
    send("kyDistributorTestWork", "argtypes", here);
    send("kyDistributorTestWork", "args", here);
    send("kyDistributorTestWork", "args", "elsewhere");
    send("kyDistributorTestWork", "args", "");

    const auto types = result(0);
    EXPECT_EQ(kyTestSupport::text(types.result), "");
    EXPECT_EQ(kyTestSupport::text(types.value.getString()), "num,num,num,num,num,str,num,ref,str,void");
    EXPECT_EQ(kyTestSupport::text(types.hostName), kyTestSupport::text(here));
    EXPECT_FALSE(types.hostAddress.isEmpty());
    // 4321 from the four arguments, the service and its directory, and the
    // host flag only where the host is this one.
    EXPECT_EQ(result(1).value.getNumber(), 1114321.0);
    // A foreign host name and an empty one both lack the flag's 1000000: 1114321 - 114321.
    EXPECT_EQ(result(2).value.getNumber(), 114321.0);
    EXPECT_EQ(result(3).value.getNumber(), 114321.0);
}

// A row's first string fills the NamedRow base; the other four values fill the members below in
// order.
struct WorkOutcomeCase : kyTestSupport::NamedRow
{
    const char* module;
    const char* method;
    const char* text; // the result text, or its start when prefix
    bool prefix;
};

// Only the missing module's row compares a prefix, leaving the loader's detail after the colon
// open. An empty text means the work must report no error.
const WorkOutcomeCase kWorkOutcomeCases[] = {
    {"MissingModule", "kyDistributorNoSuchModule", "x", "Error loading module (kyDistributorNoSuchModule):", true},
    {"ErrorValue", "kyDistributorTestWork", "fail", "Error in module (kyDistributorTestWork) at exec (fail) : bad input",
     false},
    {"ErrorValueThatIsNoError", "kyDistributorTestWork", "okerror", "", false},
    {"BaseErrorThrown", "kyDistributorTestWork", "throwbase", "kyBaseError:thrown", false},
    {"OtherThrown", "kyDistributorTestWork", "throwother", "Unknown exception", false},
    {"PathAsModuleName", "../kyDistributorTestWork", "args", "Refused module name (../kyDistributorTestWork)", false},
};

class kyDistributorWorkOutcome : public kyDistributorWorkFixture, public ::testing::WithParamInterface<WorkOutcomeCase>
{
};

TEST_P(kyDistributorWorkOutcome, ResultText)
{
    const WorkOutcomeCase& row = GetParam();
    start(1);
    send(row.module, row.method);
    const auto record = result(0);
    // rfind with position 0 can match only at the start, so a result of 0 means "begins with".
    if (row.prefix)
        EXPECT_EQ(kyTestSupport::text(record.result).rfind(row.text, 0), 0u) << kyTestSupport::text(record.result);
    else
        EXPECT_EQ(kyTestSupport::text(record.result), row.text);
    // The elapsed time is checked for failed works too, including those whose module did not run.
    EXPECT_GE(record.elapsed, 0.0);
    EXPECT_LT(record.elapsed, 10.0);
}

INSTANTIATE_TEST_SUITE_P(kyDistributorWork, kyDistributorWorkOutcome, ::testing::ValuesIn(kWorkOutcomeCases),
                         kyTestSupport::RowName());

TEST_F(kyDistributorWorkFixture, OneWorkerRunsTwoWorksInTurn)
{
    start(1);
    send("kyDistributorTestWork", "hold");
    send("kyDistributorTestWork", "hold");
    // With one worker the second work has to queue, so the count stops at 1, and neither work can
    // answer before the release.
    ASSERT_TRUE(kyTestSupport::eventually([&] { return invoke("running").getNumber() == 1.0; }));
    EXPECT_TRUE(m_connection->framesOf(KY_DISTRIBUTOR_WORK_RESULT).empty());
    EXPECT_EQ(invoke("release").getNumber(), 1.0);
    // Both values are 0, the index of the only worker. One release has to serve the second work
    // too, as result() waits for both.
    EXPECT_EQ(result(0).value.getNumber(), 0.0);
    EXPECT_EQ(result(1).value.getNumber(), 0.0);
    invoke("running");
}

TEST_F(kyDistributorWorkFixture, TwoWorkersRunThemAtOnce)
{
    start(2);
    send("kyDistributorTestWork", "hold");
    send("kyDistributorTestWork", "hold");
    // A count of 2 needs both works inside "hold" together; a single worker would stay at 1 until
    // the wait fails.
    ASSERT_TRUE(kyTestSupport::eventually([&] { return invoke("running").getNumber() == 2.0; }));
    EXPECT_EQ(invoke("release").getNumber(), 2.0);
    // Each item got the index of the worker that ran it.
    const double a = result(0).value.getNumber();
    const double b = result(1).value.getNumber();
    // Either worker may take either work, so only the sum is fixed: 0 + 1. The same worker running
    // both would give 0 or 2.
    EXPECT_EQ(a + b, 1.0);
    invoke("running");
}

TEST_F(kyDistributorWorkFixture, LatencyIsNegativeForAnIssueTimeAhead)
{
    start(1);
    send("kyDistributorTestWork", "okerror", kyString(), kyTime::now().seconds() + 100.0);
    send("kyDistributorTestWork", "okerror", kyString(), kyTime::now().seconds() - 100.0);
    // Latency is the node's time less the issue time: about -100 here, plus any delay. The bound
    // of -90 tolerates nearly 10 s of delay.
    EXPECT_LT(result(0).latency, -90.0);
    EXPECT_GT(result(1).latency, 90.0);
}

TEST_F(kyDistributorWorkFixture, FewerThanOneWorkerCountsAsOne)
{
    // Zero workers must still produce a pool with one thread, and the work sent below proves that
    // it answers.
    start(0);
    ASSERT_TRUE(m_node->getWorkers().valid());
    EXPECT_EQ(m_node->getWorkers()->getThreadCount(), 1u);
    send("kyDistributorTestWork", "okerror");
    EXPECT_EQ(kyTestSupport::text(result(0).result), "");
}

TEST(kyDistributorWork, PlainModuleNames)
{
    for (const char* good : {"calc", "my_module-2", "a.b"})
        EXPECT_TRUE(kyIsPlainDistributorModuleName(good)) << good;
    // Refused are the empty name, both kinds of slash, a colon and "..", though a single dot
    // inside a name passes, as in "a.b".
    for (const char* bad : {"", "../calc", "dir/calc", "c:calc", "dir\\calc", "/abs/calc", "..", "file:calc"})
        EXPECT_FALSE(kyIsPlainDistributorModuleName(bad)) << bad;
}

} // namespace
