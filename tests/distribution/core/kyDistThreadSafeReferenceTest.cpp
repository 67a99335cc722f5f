/*
 * Checks the thread-safe reference count: counting from two threads, deletion by the last release,
 * the fatal error at zero, and the refusal to be cloned. A small subclass reports its destructions
 * through a counter owned by the test, which shows when and how often an object is deleted.
 * Objects on the stack are released with unrefNoDelete, while those made with new are left to
 * delete themselves through unref, checkDelete or their holders.
 */
#include "kyDistThreadSafeReference.h"
#include "kyRefList.h"
#include "kyRefPointer.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

/// A shared object of the library's kind that counts its destructions.
class DistShared : public kyDistThreadSafeReference
{
public:
    explicit DistShared(std::atomic<int>* deleted = nullptr) : m_deleted(deleted) {}
    ~DistShared() override
    {
        if (m_deleted)
            ++*m_deleted;
    }

private:
    // Not owned, so the counter must outlive the object; it is atomic because the last release may
    // run on another thread.
    std::atomic<int>* m_deleted;
};

TEST(kyDistThreadSafeReference, CountsFromTwoThreads)
{
    DistShared shared;
    constexpr int perThread = 100000;
    kyTestSupport::Signal ready;
    std::atomic<bool> go{false};
    auto work = [&] {
        ready.raise();
        // Both threads spin here until go is set, which happens after both have raised ready, so
        // their loops overlap instead of running one after the other.
        while (!go.load()) {
        }
        for (int i = 0; i < perThread; ++i)
            shared.ref();
    };
    std::thread a(work);
    std::thread b(work);
    ASSERT_TRUE(ready.waitFor(2));
    go = true;
    a.join();
    b.join();
    // Two threads of 100000 calls make 200000; a lost increment would leave less.
    EXPECT_EQ(shared.getRef(), 2u * perThread);
    // And down again to 0 from two threads, without deleting.
    auto release = [&] {
        // The object is on the stack, so a plain unref reaching 0 would delete memory that new
        // never gave out.
        for (int i = 0; i < perThread; ++i)
            shared.unrefNoDelete();
    };
    std::thread c(release);
    std::thread d(release);
    c.join();
    d.join();
    EXPECT_EQ(shared.getRef(), 0u);
}

TEST(kyDistThreadSafeReference, LastUnrefDeletesOnTheReleasingThread)
{
    std::atomic<int> deleted{0};
    DistShared* shared = new DistShared(&deleted);
    shared->ref();
    shared->ref();
    shared->unref();
    EXPECT_EQ(deleted.load(), 0);
    // The count goes from 2 to 1 on the test thread and to 0 on this one; the join makes the
    // deletion visible before it is checked.
    std::thread([&] { shared->unref(); }).join();
    EXPECT_EQ(deleted.load(), 1);

    // checkDelete deletes only an unreferenced object.
    DistShared* other = new DistShared(&deleted);
    other->ref();
    EXPECT_FALSE(other->checkDelete());
    EXPECT_EQ(other->unrefNoDelete(), 0u);
    EXPECT_TRUE(other->checkDelete());
    EXPECT_EQ(deleted.load(), 2);
}

TEST(kyDistThreadSafeReference, UnrefAtZeroIsTheBaseClassesFatalErrorAndKeepsTheCount)
{
    std::atomic<int> deleted{0};
    DistShared* shared = new DistShared(&deleted);
    EXPECT_EQ(kyTestSupport::fatalText([&] { shared->unref(); }),
              "REFERENCE MISMATCH ! Unref an object with zero reference count.");
    EXPECT_EQ(shared->getRef(), 0u);
    EXPECT_EQ(deleted.load(), 0);
    // The failed unref left a live object at count 0, so one more ref and unref deletes it
    // normally.
    shared->ref();
    shared->unref();
    EXPECT_EQ(deleted.load(), 1);
}

TEST(kyDistThreadSafeReference, NeverCloned)
{
    std::atomic<int> deleted{0};
    {
        DistShared* shared = new DistShared(&deleted);
        EXPECT_EQ(shared->clone(), nullptr);
        // Copy mode 0 asks other references for deep copies; this base
        // still answers no.
        shared->setCopyMode(0);
        EXPECT_FALSE(shared->useDeepCopy());

        kyRefPointer<DistShared> first(shared);
        kyRefPointer<DistShared> copy(first);
        EXPECT_EQ(copy.get(), shared);
        kyRefPointer<kyReference> base(shared);
        kyRefPointer<kyReference> baseCopy(base);
        EXPECT_EQ(baseCopy.get(), shared);

        kyRefList<DistShared> list;
        list.append(shared);
        kyRefList<DistShared> listCopy(list);
        EXPECT_EQ(listCopy.getFirst(), shared);
        // Two DistShared pointers, two base pointers and two lists hold one reference each, which
        // makes six; a copy that cloned would have left fewer on this object.
        EXPECT_EQ(shared->getRef(), 6u);
    }
    EXPECT_EQ(deleted.load(), 1);
}

TEST(kyDistThreadSafeReference, HasNoTypeRecordOfItsOwn)
{
    DistShared shared;
    EXPECT_EQ(shared.getType(), kyReference::getClassType());
    // A copy starts unreferenced.
    shared.ref();
    shared.setCopyMode(3);
    DistShared copy(shared);
    EXPECT_EQ(copy.getRef(), 0u);
    EXPECT_EQ(copy.getCopyMode(), 3);
    // Brings the count from 1 back to 0 before the stack object ends, without deleting it.
    shared.unrefNoDelete();
}

} // namespace
