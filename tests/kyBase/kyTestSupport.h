#ifndef KYTESTSUPPORT_H
#define KYTESTSUPPORT_H

// Small helpers shared by the base library's tests.
#include "kyError.h"
#include "kyString.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace kyTestSupport {

typedef std::chrono::steady_clock Clock;

/// Base of a row of a table of cases. A table is a static array of structs
/// deriving from NamedRow, so that the name comes first:
///
///     struct SplitCase : kyTestSupport::NamedRow { const char* url; ... };
///     const SplitCase kSplitCases[] = {{"SchemeOnly", "file:", ...}, ...};
///     INSTANTIATE_TEST_SUITE_P(kyURL, kyURLSplit, ::testing::ValuesIn(kSplitCases),
///                              kyTestSupport::RowName());
///
/// The name is the case's name in test lists and filters, and what GoogleTest
/// prints for the row (instead of a dump of its bytes, which holds addresses
/// that change from build to build).
struct NamedRow
{
    const char* name;
};

inline std::ostream& operator<<(std::ostream& out, const NamedRow& row)
{
    return out << row.name;
}

/// Name generator for INSTANTIATE_TEST_SUITE_P: each case is named after its
/// row. Rows must be NamedRows, so that they also print as their name.
struct RowName
{
    template <class Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& info) const
    {
        static_assert(std::is_base_of_v<NamedRow, Row>, "table rows derive from kyTestSupport::NamedRow");
        return info.param.name;
    }
};

/// The text of a kyString.
inline std::string text(const kyString& s)
{
    return s.getString();
}

/// The text of the kyFatalError the action raises, or "<no error>".
inline std::string fatalText(const std::function<void()>& action)
{
    try {
        action();
    } catch (const kyFatalError& e) {
        return e.getErrorString().getString();
    }
    return "<no error>";
}

/// A count that a test's threads raise and the test (or another thread)
/// waits on, in place of a flag polled in a sleep loop: waitFor() returns as
/// soon as the count reaches its target, false after 20 seconds, so that a
/// lost wake-up or a stuck lock fails the test instead of hanging it.
class Signal
{
public:
    /// Notifies under the lock: a waiter that sees the new count may destroy
    /// the signal at once, and must not do so while this still notifies.
    void raise()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_count;
        m_changed.notify_all();
    }
    bool waitFor(int count = 1)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_count >= count; });
    }
    int count() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_count;
    }
    /// Back to zero, for a signal shared by several tests; nobody may be waiting.
    void reset()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_count = 0;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_count = 0;
};

/// Polls until done() holds; false after 20 seconds, so that a lost wake-up
/// or a stuck lock fails the test instead of hanging it. Only for state the
/// code under test changes without telling anyone; a test's own threads
/// raise a Signal instead.
template <class F>
bool eventually(F done)
{
    const Clock::time_point end = Clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

/// The folder KY_FUZZ_SEED_DIR names, made when missing; empty when the
/// variable is not set (a FuzzSeeds test then skips).
inline std::string fuzzSeedFolder()
{
    const char* folder = std::getenv("KY_FUZZ_SEED_DIR");
    if (!folder || !*folder)
        return std::string();
    std::filesystem::create_directories(folder);
    return folder;
}

/// Writes each seed as "<name>.bin" into folder, the seeds of a fuzz target.
inline void writeFuzzSeeds(const std::string& folder, const std::map<std::string, std::vector<unsigned char>>& seeds)
{
    for (const auto& [name, bytes] : seeds) {
        std::FILE* out = std::fopen((folder + "/" + name + ".bin").c_str(), "wb");
        ASSERT_NE(out, nullptr) << name;
        EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), out), bytes.size()) << name;
        std::fclose(out);
    }
}

/// The standard output of a shell command; a failed exit is a test failure.
inline std::string commandOutput(const std::string& command)
{
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string output;
    if (!pipe)
        return output;
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        output.append(buffer, got);
    EXPECT_EQ(::pclose(pipe), 0) << command;
    return output;
}

} // namespace kyTestSupport

#endif
