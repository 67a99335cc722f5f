/*
 * Checks allocation tracking by allocating through ky_malloc and ky_calloc and comparing the
 * totals, the item list and the report text that the tracker gives back. The tracker's table and
 * switches are shared by the whole process, so the fixture empties the table and switches tracking
 * off around each of its tests. Tests tag their blocks with state numbers of their own, which lets
 * the filters pick them out from whatever else is recorded; tag 99999 moves a block to a separate
 * internal total. Report lines are caught by a kyMessageCapture and compared with text rebuilt
 * from values queried beforehand. The lost memory report runs in a child process, because it does
 * away with the table.
 */
#include "kyMemoryControl.h"

#include "kyCleanupReference.h"
#include "kyMessageCapture.h"
#include "kyString.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Mem = kyMemoryControl;

// Asks the kernel for its thread number, since that is the number the tracker stores in m_threadID
// and prints in reports; a std::thread::id would not compare with it.
unsigned int currentThread()
{
    return static_cast<unsigned int>(::syscall(SYS_gettid));
}

// Widens the pointer to the type that the %llx and %llu conversions of the expected lines take.
unsigned long long address(const void* p)
{
    return static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(p));
}

// The attribute makes the compiler check the arguments against the format. It stands on a separate
// declaration because GCC does not take it on a function definition.
std::string printed(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string printed(const char* format, ...)
{
    // vsnprintf cuts the text at 1023 characters, so an expected line must stay below that length.
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    return buffer;
}

/// Labels the calling thread's allocations for a scope.
class StateScope
{
public:
    // updateState returns the tag it replaces. Keeping that value and putting it back lets scopes
    // nest and also restores the tag when an assertion leaves the block early.
    explicit StateScope(unsigned int state) : m_previous(Mem::updateState(state)) {}
    ~StateScope() { Mem::updateState(m_previous); }

private:
    unsigned int m_previous;
};

// Takes a snapshot of the table. getMemInfo returns how many entries it wrote, and the vector is
// cut to that number; with more than 20000 live entries the rest would be left out.
std::vector<kyMemInfoItem> memInfo()
{
    std::vector<kyMemInfoItem> items(20000);
    items.resize(Mem::getMemInfo(items.data(), static_cast<unsigned int>(items.size())));
    return items;
}

// The result points into the given vector, so the vector has to outlive it. Passing a temporary
// works only where the result is merely compared with nullptr.
const kyMemInfoItem* findItem(const std::vector<kyMemInfoItem>& items, const void* p)
{
    for (const kyMemInfoItem& item : items)
        if (item.m_address == p)
            return &item;
    return nullptr;
}

/// Tracking on with an empty table; everything back off afterwards.
class kyMemoryTracking : public testing::Test
{
protected:
    // The table is emptied before tracking starts, so entries left by earlier code cannot enter
    // the sums of a test.
    void SetUp() override
    {
        Mem::cleanAllocMem();
        Mem::debugMem(true);
    }
    // Tracing and terse output are reset here as well, because a failed ASSERT returns from the
    // test body before its own reset lines, and the setting would change the text seen by later
    // tests.
    void TearDown() override
    {
        Mem::traceAlloc(false);
        Mem::useFormatOutput(false);
        Mem::debugMem(false);
        Mem::cleanAllocMem();
    }
};

TEST_F(kyMemoryTracking, TotalsFollowBlocks)
{
    // Baselines: other blocks may be on record, so the checks below look at differences. The
    // arguments of getAllocMem are state, thread, count ordinary blocks, count internal blocks; 0
    // for state or thread means no filter.
    const unsigned long long ordinary = Mem::getAllocMem();
    const unsigned long long internal = Mem::getAllocMem(0, 0, false, true);
    void* p = ky_malloc(100);
    EXPECT_EQ(Mem::getAllocMem(), ordinary + 100);
    const auto items = memInfo();
    const kyMemInfoItem* item = findItem(items, p);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->m_size, 100u);
    EXPECT_EQ(item->m_threadID, currentThread());
    EXPECT_EQ(item->m_description, nullptr);
    // A mark of 0 means that no delta report or delta count has covered the entry yet.
    EXPECT_EQ(item->m_delta, 0u);
    ky_free(p);
    EXPECT_EQ(Mem::getAllocMem(), ordinary);
    EXPECT_EQ(findItem(memInfo(), p), nullptr);

    // A thread whose tag is 99999 adds to the internal total.
    void* q;
    {
        // Only the allocation runs under the internal tag. The later ky_free runs under the normal
        // one and must still lower the internal total, so the tag recorded with the block decides,
        // not the tag of the releasing thread.
        StateScope internalState(99999);
        q = ky_malloc(64);
    }
    EXPECT_EQ(Mem::getAllocMem(), ordinary);
    EXPECT_EQ(Mem::getAllocMem(0, 0, false, true), internal + 64);
    EXPECT_EQ(Mem::getAllocMem(0, 0, true, true), ordinary + internal + 64);
    EXPECT_EQ(Mem::getAllocMem(0, 0, false, false), 0u);
    ky_free(q);
    EXPECT_EQ(Mem::getAllocMem(0, 0, false, true), internal);

    // Off: the totals stay as last accumulated.
    void* recorded = ky_malloc(30);
    Mem::debugMem(false);
    void* untracked = ky_malloc(50);
    // Only the 30 bytes recorded before the switch count; the 50 allocated after it never enter
    // the total, and freeing them takes nothing off.
    EXPECT_EQ(Mem::getAllocMem(), ordinary + 30);
    ky_free(untracked);
    EXPECT_EQ(Mem::getAllocMem(), ordinary + 30);
    // A recorded block freed while tracking is off still leaves the table:
    // no report lists (and reads) a block that is gone.
    ky_free(recorded);
    EXPECT_EQ(findItem(memInfo(), recorded), nullptr);
    EXPECT_EQ(Mem::getAllocMem(), ordinary);
}

TEST_F(kyMemoryTracking, DescribedAllocationSwitchesTrackingOn)
{
    // The fixture has switched tracking on, so it goes off again here to show that a description
    // alone brings it back. The undescribed block q that follows must then be recorded too.
    Mem::debugMem(false);
    const std::string longText(2000, 'd');
    void* p = ky_malloc(10, "switch on");
    void* q = ky_malloc(5);
    // A described ky_calloc rounds its size up to a multiple of 8, so 5 bytes are recorded as 8.
    // The description of 2000 characters is stored cut to 1023.
    void* r = ky_calloc(5, longText.c_str());
    const auto items = memInfo();
    const kyMemInfoItem* first = findItem(items, p);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->m_description, "switch on");
    ASSERT_NE(findItem(items, q), nullptr);
    const kyMemInfoItem* third = findItem(items, r);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->m_size, 8u);
    EXPECT_EQ(std::strlen(third->m_description), 1023u);
    // A short array takes the first entries in table order.
    kyMemInfoItem two[2];
    // The second argument is the capacity of the array: three blocks are live, yet no more than
    // two entries are written, and none for 0.
    EXPECT_EQ(Mem::getMemInfo(two, 2), 2u);
    EXPECT_EQ(Mem::getMemInfo(two, 0), 0u);
    ky_free(p);
    ky_free(q);
    ky_free(r);
}

// Two threads use the same tag, with 30 and 12 bytes, so each filter combination has its own sum:
// 42 for the tag, 30 or 12 for tag and thread.
TEST_F(kyMemoryTracking, StateAndThreadFilters)
{
    void* mine;
    {
        StateScope state(4242);
        mine = ky_malloc(30);
    }
    void* theirs = nullptr;
    unsigned int otherThread = 0;
    std::thread([&] {
        // The identifier has to be taken inside the new thread. The join makes both written
        // variables readable for the checks that follow.
        otherThread = currentThread();
        StateScope state(4242);
        theirs = ky_malloc(12);
    }).join();
    EXPECT_EQ(Mem::getAllocMem(4242), 42u);
    EXPECT_EQ(Mem::getAllocMem(4242, currentThread()), 30u);
    EXPECT_EQ(Mem::getAllocMem(4242, otherThread), 12u);
    EXPECT_EQ(Mem::getAllocMem(0, otherThread), 12u);
    // Counting internal blocks only, with an ordinary tag as the filter, matches nothing.
    EXPECT_EQ(Mem::getAllocMem(4242, 0, false, true), 0u);
    ky_free(mine);
    ky_free(theirs);
    EXPECT_EQ(Mem::getAllocMem(4242), 0u);
}

TEST_F(kyMemoryTracking, AllocationReportText)
{
    unsigned char* described;
    unsigned char* plain;
    {
        StateScope state(4243);
        described = static_cast<unsigned char*>(ky_malloc(8, "site A"));
        plain = static_cast<unsigned char*>(ky_malloc(40));
    }
    // The literal is split so that the hex escape \xff does not swallow the following c and d. The
    // report shows byte 0x01 as "." and 0xff as "+", and the "%s" must come out unchanged, which
    // proves that block data is not used as a format.
    std::memcpy(described, "ab\x01\xff" "cd%s", 8);
    // Longer than the data column: the report shows the first 32 of these 40 bytes.
    std::memset(plain, 'z', 40);
    const auto items = memInfo();
    const kyMemInfoItem* first = findItem(items, described);
    const kyMemInfoItem* second = findItem(items, plain);
    ASSERT_TRUE(first && second);
    // Both totals appear in the header and in each block line, so they are read while the two
    // blocks are held and before the dump.
    const unsigned long long total = Mem::getAllocMem();
    const unsigned long long internal = Mem::getAllocMem(0, 0, false, true);
    const unsigned int thread = currentThread();
    std::vector<std::string> lines;
    {
        kyMessageCapture capture(0x1800);
        // The arguments are delta report, state, thread, include internal blocks. The closing line
        // sums the selected blocks only, 8 + 40 = 48, while the header gives the totals of the
        // whole table.
        Mem::dumpAllocMem(false, 4243, 0, false);
        for (const auto& line : capture.lines()) {
            EXPECT_EQ(line.level, 0x1A00);
            lines.push_back(line.text);
        }
    }
    const std::vector<std::string> expected = {
        printed("-- Alloc Memory Report (alloc:%llu) (alloc:%llu) (state:4243) "
                "-----------------------------------\n",
                total, internal),
        printed("!! (thread:0x%x) Alloc mem 8 bytes at 0x%llx (data:ab.+cd%%s) (count:%u) (total:%llu) "
                "(total_i:%llu) (state:4243) (delta:0) -> site A\n",
                thread, address(described), first->m_count, total, internal),
        printed("!! (thread:0x%x) Alloc mem 40 bytes at 0x%llx (data:%s) (count:%u) (total:%llu) (total_i:%llu) "
                "(state:4243) (delta:0)\n",
                thread, address(plain), std::string(32, 'z').c_str(), second->m_count, total, internal),
        "-- End of Alloc Memory Report (total alloc:48) (state:4243) -----------------------------------\n",
    };
    // Comparing the whole vectors also checks the order of the lines and that no further line was
    // written.
    EXPECT_EQ(lines, expected);

    // The terse forms: data after the description, "*" for none.
    Mem::useFormatOutput(true);
    lines.clear();
    {
        kyMessageCapture capture(0x1800);
        // Filtering by thread as well adds a thread field to the header and the closing line.
        Mem::dumpAllocMem(false, 4243, thread, false);
        for (const auto& line : capture.lines())
            lines.push_back(line.text);
    }
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], printed("-- Alloc Memory Report (alloc:%llu) (alloc:%llu) (state:4243) (thread:0x%x) "
                                "---------------------\n",
                                total, internal, thread));
    // The terse form prints thread and address in decimal, where the long form uses hexadecimal.
    EXPECT_EQ(lines[1], printed("A %u 8 %llu %u %llu %llu 4243 0 site A ab.+cd%%s\n", thread, address(described),
                                first->m_count, total, internal));
    EXPECT_EQ(lines[2], printed("A %u 40 %llu %u %llu %llu 4243 0 * %s\n", thread, address(plain), second->m_count,
                                total, internal, std::string(32, 'z').c_str()));
    EXPECT_EQ(lines[3], printed("-- End of Alloc Memory Report (total alloc:48) (state:4243) (thread:0x%x) "
                                "---------------------\n",
                                thread));
    ky_free(described);
    ky_free(plain);
}

TEST_F(kyMemoryTracking, InternalBlocksInReports)
{
    void* block;
    {
        StateScope state(99999);
        block = ky_malloc(20);
    }
    // The blank at the end keeps the address from matching the beginning of a longer one.
    const std::string where = printed("at 0x%llx ", address(block));
    kyMessageCapture capture(0x1800);
    // Asking for internal blocks only, without including them: no report at all.
    Mem::dumpAllocMem(false, 99999, 0, false);
    EXPECT_EQ(capture.size(), 0u);
    // A filter by thread alone still gives a report with a header, but the internal block of this
    // very thread is left out of it.
    Mem::dumpAllocMem(false, 0, currentThread(), false);
    EXPECT_TRUE(capture.linesWith(where).empty());
    EXPECT_EQ(capture.linesWith("-- Alloc Memory Report").size(), 1u);
    capture.clear();
    // With the last argument true the same selection that gave no output above now lists the
    // block.
    Mem::dumpAllocMem(false, 99999, 0, true);
    ASSERT_EQ(capture.linesWith(where).size(), 1u);
    EXPECT_NE(capture.linesWith(where)[0].find("(state:99999)"), std::string::npos);
    ky_free(block);
}

// Every delta report has a number. It lists the entries without a mark and then marks them with
// that number, so the next report shows only what came later.
TEST_F(kyMemoryTracking, DeltaReports)
{
    void* a;
    void* b;
    {
        StateScope state(4244);
        a = ky_malloc(11);
    }
    kyMessageCapture capture(0x1800);
    Mem::dumpAllocMem(true, 4244, 0, false);
    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 3u);
    unsigned int delta = 0;
    // The number is read from the header rather than assumed, because it depends on how many delta
    // reports the process has made before.
    ASSERT_EQ(std::sscanf(lines[0].text.c_str(), "-- Delta Alloc Memory Report (delta:%u)", &delta), 1);
    EXPECT_NE(lines[1].text.find(printed("at 0x%llx ", address(a))), std::string::npos);
    // The line is written before the entry gets its mark, so it still shows 0.
    EXPECT_NE(lines[1].text.find("(delta:0)"), std::string::npos);
    EXPECT_EQ(lines[2].text, printed("-- End of Delta Alloc Memory Report (delta:%u) (delta alloc:11) (state:4244) "
                                     "-----------------------------------\n",
                                     delta));
    {
        StateScope state(4244);
        b = ky_malloc(22);
    }
    capture.clear();
    // The second lists only the block allocated since the first.
    Mem::dumpAllocMem(true, 4244, 0, false);
    lines = capture.lines();
    ASSERT_EQ(lines.size(), 3u);
    // A search with rfind from position 0 tests whether the line starts with the text; the number
    // must have gone up by one.
    EXPECT_EQ(lines[0].text.rfind(printed("-- Delta Alloc Memory Report (delta:%u) ", delta + 1), 0), 0u);
    EXPECT_NE(lines[1].text.find(printed("at 0x%llx ", address(b))), std::string::npos);
    EXPECT_NE(lines[2].text.find("(delta alloc:22)"), std::string::npos);
    // A plain report lists both with the marks they got.
    capture.clear();
    Mem::dumpAllocMem(false, 4244, 0, false);
    EXPECT_EQ(capture.linesWith(printed("(delta:%u)\n", delta)).size(), 1u);
    EXPECT_EQ(capture.linesWith(printed("(delta:%u)\n", delta + 1)).size(), 1u);
    // A new delta count skips marked entries and marks the rest.
    void* c;
    {
        StateScope state(4244);
        c = ky_malloc(33);
    }
    // The fifth argument turns the sum into a delta count. The first call finds only the 33 new
    // bytes and marks them, so the second finds none.
    EXPECT_EQ(Mem::getAllocMem(4244, 0, true, false, true), 33u);
    EXPECT_EQ(Mem::getAllocMem(4244, 0, true, false, true), 0u);
    // An ordinary count ignores the marks: 11 + 22 + 33 = 66.
    EXPECT_EQ(Mem::getAllocMem(4244), 66u);
    ky_free(a);
    ky_free(b);
    ky_free(c);
}

TEST_F(kyMemoryTracking, TraceLines)
{
    Mem::traceAlloc(true);
    kyMessageCapture capture(0x1800);
    void* p = ky_malloc(24, "traced");
    ky_free(p);
    Mem::useFormatOutput(true);
    void* q = ky_malloc(12);
    ky_free(q);
    // Tracing ends before the lines are examined, so that work done by the checks cannot add trace
    // lines to the capture.
    Mem::traceAlloc(false);

    // Lines of a block: the plain forms show its address in hexadecimal,
    // the terse forms in decimal.
    const auto linesOf = [&capture](const void* block, bool terse) {
        const std::string key = terse ? printed(" %llu ", address(block)) : printed(" 0x%llx ", address(block));
        std::vector<std::string> found;
        // The first letter separates the two forms: terse lines start with M or F. The address
        // alone would not be enough, because q may get the address that p has just given back.
        for (const auto& line : capture.lines())
            if (line.text.find(key) != std::string::npos && (line.text[0] == 'M' || line.text[0] == 'F') == terse) {
                EXPECT_EQ(line.level, 0x1A80);
                found.push_back(line.text);
            }
        return found;
    };
    const unsigned int thread = currentThread();
    const auto traced = linesOf(p, false);
    ASSERT_EQ(traced.size(), 2u);
    unsigned int index, count;
    unsigned long long total, internal;
    const std::string mallocHead = printed("--!! (Thread:0x%x) Malloc 24 bytes at 0x%llx ", thread, address(p));
    ASSERT_EQ(traced[0].rfind(mallocHead, 0), 0u) << traced[0];
    // Index, serial number and totals cannot be known in advance. They are parsed from the line,
    // and the line is then rebuilt from them and compared as a whole, which checks the layout.
    ASSERT_EQ(std::sscanf(traced[0].c_str() + mallocHead.size(), "(index:%u) (count:%u) (tot:%llu) (tot_i:%llu)", &index,
                          &count, &total, &internal),
              4);
    EXPECT_EQ(traced[0], mallocHead + printed("(index:%u) (count:%u) (tot:%llu) (tot_i:%llu) ->traced\n", index,
                                              count, total, internal));
    // The line for the release has to repeat the index and count of the allocation, so both values
    // read above become part of the expected text.
    const std::string freeHead =
        printed("--!! (Thread:0x%x) Free 24 bytes at 0x%llx (index:%u) (count:%u) ", thread, address(p), index, count);
    ASSERT_EQ(traced[1].rfind(freeHead, 0), 0u) << traced[1];
    ASSERT_EQ(std::sscanf(traced[1].c_str() + freeHead.size(), "(tot:%llu)", &total), 1);
    EXPECT_EQ(traced[1], freeHead + printed("(tot:%llu) ->traced\n", total));

    const auto terse = linesOf(q, true);
    ASSERT_EQ(terse.size(), 2u);
    // The three skipped fields are thread, size and address; the rebuilt line below checks them. A
    // "?" stands in place of a missing description.
    ASSERT_EQ(std::sscanf(terse[0].c_str(), "M %*u %*u %*u %u %u %llu", &index, &count, &total), 3);
    EXPECT_EQ(terse[0], printed("M %u 12 %llu %u %u %llu ?\n", thread, address(q), index, count, total));
    ASSERT_EQ(std::sscanf(terse[1].c_str(), "F %*u %*u %*u %*u %*u %llu", &total), 1);
    EXPECT_EQ(terse[1], printed("F %u 12 %llu %u %u %llu ?\n", thread, address(q), index, count, total));
}

TEST_F(kyMemoryTracking, ResetForgetsSelectedEntries)
{
    void* a;
    void* b;
    void* c;
    {
        StateScope state(4246);
        a = ky_malloc(16);
        b = ky_malloc(24);
    }
    {
        StateScope state(4247);
        c = ky_malloc(8);
    }
    const unsigned long long total = Mem::getAllocMem();
    // The arguments are state, thread, include internal blocks. Entries with tag 4246 leave the
    // table and the total, 16 + 24 = 40 bytes, but the blocks themselves stay allocated and still
    // have to be freed.
    Mem::resetDebugMem(4246, 0, false);
    EXPECT_EQ(Mem::getAllocMem(4246), 0u);
    EXPECT_EQ(Mem::getAllocMem(4247), 8u);
    EXPECT_EQ(Mem::getAllocMem(), total - 40);
    // Forgotten blocks are no longer tracked; serial numbers start again.
    ky_free(a);
    // The entry of this block is already gone, so its release must not be subtracted a second
    // time.
    EXPECT_EQ(Mem::getAllocMem(), total - 40);
    void* d = ky_malloc(4);
    const kyMemInfoItem* item = nullptr;
    const auto items = memInfo();
    item = findItem(items, d);
    ASSERT_NE(item, nullptr);
    // This is the first block allocated after the reset, so it gets serial number 0.
    EXPECT_EQ(item->m_count, 0u);
    // Internal entries are reset only when asked for.
    void* e;
    {
        StateScope state(99999);
        e = ky_malloc(12);
    }
    const unsigned long long internal = Mem::getAllocMem(0, 0, false, true);
    // Without the last argument the call changes nothing, even though the filter names the
    // internal tag itself.
    Mem::resetDebugMem(99999, 0, false);
    EXPECT_EQ(Mem::getAllocMem(0, 0, false, true), internal);
    Mem::resetDebugMem(99999, 0, true);
    EXPECT_EQ(Mem::getAllocMem(0, 0, false, true), internal - 12);
    ky_free(b);
    ky_free(c);
    ky_free(d);
    ky_free(e);
}

TEST_F(kyMemoryTracking, CompactionKeepsLiveBlocks)
{
    std::vector<void*> live;
    {
        StateScope state(4248);
        // Batches of 100 blocks, all but the last freed: holes below live
        // entries, and more than 10,000 releases, so the table is compacted.
        for (int batch = 0; batch < 120; ++batch) {
            void* blocks[100];
            for (void*& block : blocks)
                block = ky_malloc(8);
            // 120 batches with 99 releases each make 11,880, enough to pass the 10,000 of the
            // comment above. One block per batch survives, which leaves 120 entries of 8 bytes.
            for (int i = 0; i < 99; ++i)
                ky_free(blocks[i]);
            live.push_back(blocks[99]);
        }
    }
    EXPECT_EQ(Mem::getAllocMem(4248), 120u * 8u);
    std::vector<const void*> listed;
    for (const kyMemInfoItem& item : memInfo())
        if (item.m_state == 4248)
            listed.push_back(item.m_address);
    // Entries must keep their order of allocation when the table is compacted, so the lists are
    // compared element by element and not as sets.
    EXPECT_EQ(listed, std::vector<const void*>(live.begin(), live.end()));
    for (void* block : live)
        ky_free(block);
    EXPECT_EQ(Mem::getAllocMem(4248), 0u);
    EXPECT_EQ(Mem::getAllocMem(4248, 0, true, true), 0u);
}

TEST(kyMemoryControl, StateTags)
{
    // A thread not seen before starts with 1; state 0 counts on.
    std::thread([] {
        // A new state of 0 means the current tag plus one: the call returns the old tag 1 and
        // leaves 2. A thread argument of 0 stands for the calling thread.
        EXPECT_EQ(Mem::updateState(0, 0), 1u);
        EXPECT_EQ(Mem::getState(), 2u);
        EXPECT_EQ(Mem::updateState(50), 2u);
        EXPECT_EQ(Mem::getState(0), 50u);
    }).join();

    // One thread reads and sets another's tag.
    std::atomic<unsigned int> id{0};
    // Step 1 says that the other thread has set its tag and published its identifier, step 2 that
    // its tag was replaced. The thread must stay alive in between, because its entry goes away
    // when it ends.
    std::atomic<int> step{0};
    std::thread other([&] {
        Mem::updateState(7);
        id = currentThread();
        step = 1;
        while (step.load() != 2)
            std::this_thread::yield();
        EXPECT_EQ(Mem::getState(), 9u);
    });
    while (step.load() != 1)
        std::this_thread::yield();
    EXPECT_EQ(Mem::getState(id), 7u);
    EXPECT_EQ(Mem::updateState(9, id), 7u);
    step = 2;
    other.join();
    // The ended thread's entry left the table: its identifier is new again.
    EXPECT_EQ(Mem::getState(id), 1u);

    // The formatter and the debug strings put the caller's tag back.
    const unsigned int previous = Mem::updateState(321);
    kyString text;
    text.format("x %d", 1);
    EXPECT_EQ(Mem::getState(), 321u);
    kyGenerateDebugString("file.cpp", 1, "2.10.6");
    EXPECT_EQ(Mem::getState(), 321u);
    // The main thread goes on to run other tests, so it gets its earlier tag back.
    Mem::updateState(previous);
}

TEST_F(kyMemoryTracking, DebugStringsAreInternal)
{
    const std::string longName(700, 'f');
    const unsigned long long ordinary = Mem::getAllocMem();
    const unsigned long long internal = Mem::getAllocMem(0, 0, false, true);
    const char* text = kyGenerateDebugString(longName.c_str(), 12, "2.10.6");
    ASSERT_NE(text, nullptr);
    // The literal is the finished text with an empty file name; the 700 characters of the name
    // come on top.
    EXPECT_EQ(std::strlen(text), std::strlen("File:   Line: 12  Ver: 2.10.6") + 700);
    EXPECT_EQ(Mem::getAllocMem(), ordinary);
    // Only growth is checked, as the size of the buffer behind the text is not part of the
    // expectation.
    EXPECT_GT(Mem::getAllocMem(0, 0, false, true), internal);
}

/// Runs in a child process: tracks a leak and an internal block, runs the
/// level-2 clean-up and exits 0 when the report was right.
[[noreturn]] void lostMemoryReportChild()
{
    kyMessageCapture capture(0x1800);
    // No fixture runs in the child, so it switches tracking on itself.
    Mem::debugMem(true);
    void* leaked;
    void* internal;
    {
        StateScope state(4245);
        leaked = ky_malloc(16, "leaked here");
    }
    {
        StateScope state(99999);
        internal = ky_malloc(8);
    }
    // Fills the block so that the data column of the report can be predicted: sixteen times q.
    std::memset(leaked, 'q', 16);
    kyCleanupReference::cleanUpReferences(2);
    const auto lines = capture.lines();
    bool ok = !lines.empty() &&
              lines.front().text ==
                  "-- Tolvane3D Lost Memory Report ----------------------------------------------\n";
    // The expected start ends at the count field, whose value is not known here. The tag and
    // description after it are searched for separately.
    const std::string leakHead =
        printed("!! (thread:0x%x) Lost mem 16 bytes at 0x%llx (data:qqqqqqqqqqqqqqqq) (count:", currentThread(),
                address(leaked));
    int leakLines = 0, internalLines = 0;
    for (const auto& line : lines) {
        if (line.text.rfind(leakHead, 0) == 0 && line.text.find("(state:4245) -> leaked here\n") !=
                                                     std::string::npos)
            ++leakLines;
        if (line.text.find(printed("at 0x%llx ", address(internal))) != std::string::npos)
            ++internalLines;
    }
    unsigned long long lost = 0;
    // The internal block gets no line of its own but does count in the total, hence at least 16 +
    // 8 = 24 bytes. The comparison is not exact, because other blocks may still be live at this
    // point.
    ok = ok && leakLines == 1 && internalLines == 0 &&
         std::sscanf(lines.back().text.c_str(), "-- End of Lost Memory Report (total lost:%llu)", &lost) == 1 &&
         lost >= 24 &&
         lines.back().text.find(") -----------------------------------------------\n") != std::string::npos;
    // The table is gone, and the report runs once.
    kyMemInfoItem item;
    ok = ok && Mem::getMemInfo(&item, 1) == 0;
    const std::size_t count = capture.size();
    // A second clean-up must not add a single message.
    kyCleanupReference::cleanUpReferences(-1);
    ok = ok && capture.size() == count;
    Mem::debugMem(false);
    ky_free(leaked);
    ky_free(internal);
    // The exit status is the only result that the parent process checks.
    std::exit(ok ? 0 : 1);
}

TEST(kyMemoryControlDeathTest, LostMemoryReport)
{
    // In this style the test binary is started afresh for the child instead of only being forked,
    // so blocks and threads of earlier tests do not carry over into the report.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(lostMemoryReportChild(), testing::ExitedWithCode(0), "");
}

} // namespace
