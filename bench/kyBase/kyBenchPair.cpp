/*
 * Gathers per-iteration times by row name and side, and prints the comparison when the process
 * exits. kyBenchPairRecord hands each run to a single function-local static Table; add files it
 * under a mutex, and the table's destructor turns the kept runs into medians and a ratio.
 */
#include "kyBenchPair.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

namespace {

struct Runs
{
    long long iterations = 0;
    std::vector<double> seconds; // per iteration, of the runs with `iterations`
};

struct Row
{
    Runs sides[2];
};

// Sorts its own copy, so the recorded runs keep their order. The list must not be empty, which
// ~Table checks first. 4, 1, 3, 2 gives (2 + 3) / 2 = 2.5.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

/// Prints a time with a unit that keeps three to four significant digits.
void printTime(double seconds)
{
    if (seconds < 1e-6)
        std::printf("%10.2f ns", seconds * 1e9);
    else if (seconds < 1e-3)
        std::printf("%10.2f us", seconds * 1e6);
    else
        std::printf("%10.2f ms", seconds * 1e3);
}

/// The rows in the order they were first recorded; printed at exit.
class Table
{
public:
    // Takes no lock: threads that record must have finished before static destruction.
    ~Table()
    {
        bool header = false;
        for (const std::string& name : m_order) {
            const Row& row = m_rows[name];
            if (row.sides[0].seconds.empty() || row.sides[1].seconds.empty())
                continue;
            if (!header) {
                std::printf("\n%-46s %13s %13s %8s %5s\n", "ours / peer (medians)", "ours", "peer", "ratio", "runs");
                header = true;
            }
            const double ours = median(row.sides[0].seconds);
            const double peer = median(row.sides[1].seconds);
            std::printf("%-46s ", name.c_str());
            printTime(ours);
            std::printf(" ");
            printTime(peer);
            std::printf(" %7.2fx %5zu\n", ours / peer,
                        std::min(row.sides[0].seconds.size(), row.sides[1].seconds.size()));
        }
        std::fflush(stdout);
    }

    void add(const std::string& name, kyBenchSide side, double seconds, long long iterations)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_rows.find(name);
        if (found == m_rows.end()) {
            // The map sorts by name, so first-seen order is kept separately, once per name.
            m_order.push_back(name);
            found = m_rows.emplace(name, Row()).first;
        }
        Runs& runs = found->second.sides[side == kyBenchSide::Ours ? 0 : 1];
        // Runs of 1, 100, 5000 and 5000 iterations leave the last two: a larger count discards
        // what was kept, an equal one joins it, a smaller one is dropped.
        if (iterations < runs.iterations)
            return;
        if (iterations > runs.iterations) {
            runs.iterations = iterations;
            runs.seconds.clear();
        }
        runs.seconds.push_back(seconds);
    }

private:
    std::mutex m_mutex;
    std::map<std::string, Row> m_rows;
    std::vector<std::string> m_order;
};

Table& table()
{
    static Table instance;
    return instance;
}

} // namespace

void kyBenchPairRecord(const std::string& row, kyBenchSide side, double secondsPerIteration, long long iterations)
{
    table().add(row, side, secondsPerIteration, iterations);
}
