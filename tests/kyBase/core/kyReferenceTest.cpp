/*
 * Tests intrusive reference counting, the smart pointer built on it and the runtime type records.
 * Objects start with a count of zero, pointers add and drop references, and dropping the last one
 * deletes the object. Copying a pointer clones or shares the object according to the object's copy
 * mode, while assignment shares it. Pointers may count inline or through virtual overrides, so
 * several tests run both kinds of object and compare counts, call logs and deletions. The static
 * instance counters outlive a test, so objects must be gone before the next test reads them.
 */
#include "kyError.h"
#include "kyRefData.h"
#include "kyRefPointer.h"
#include "kyThreadSafeReference.h"

#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

/// Counts live instances so tests can see deletion.
struct Tracked : public kyReference
{
    KY_DECLARE_TYPE()

public:
    static int s_alive;
    int value = 0;
    Tracked() { ++s_alive; }
    // Copies have to be counted as well, because the destructor counts down for every instance,
    // including those made by clone().
    Tracked(const Tracked& other) : kyReference(other), value(other.value) { ++s_alive; }
    Tracked& operator=(const Tracked& other) = default;
    ~Tracked() override { --s_alive; }
    kyReference* clone() const override { return new Tracked(*this); }
};
int Tracked::s_alive = 0;
KY_DEFINE_TYPE(Tracked, kyReference);

// Inherits clone() from Tracked, so a deep copy of it would be a plain Tracked. The pointer tests
// that hold one switch to sharing first.
struct TrackedChild : public Tracked
{
    KY_DECLARE_TYPE()
};
KY_DEFINE_TYPE(TrackedChild, Tracked);

// Has just kyReference in common with Tracked, which gives the type checks a negative case.
struct Sibling : public kyReference
{
    KY_DECLARE_TYPE()
};
KY_DEFINE_TYPE(Sibling, kyReference);

/// A class that does not implement clone.
struct NoClone : public kyReference
{
    KY_DECLARE_TYPE()
};
KY_DEFINE_TYPE(NoClone, kyReference);

TEST(kyReference, CountsAndDeletion)
{
    Tracked* object = new Tracked;
    // A new object belongs to nobody yet; the first ref() makes it owned.
    EXPECT_EQ(object->getRef(), 0u);
    object->ref();
    object->ref();
    object->unref();
    EXPECT_EQ(object->getRef(), 1u);
    EXPECT_EQ(Tracked::s_alive, 1);
    // This deletes the object, so afterwards the test can look at the static counter but not at
    // the object.
    object->unref();
    EXPECT_EQ(Tracked::s_alive, 0);
}

TEST(kyReference, MismatchTexts)
{
    // The object lives on the stack, so an unref() at zero must report the error without deleting
    // or wrapping the count.
    Tracked object;
    EXPECT_EQ(kyTestSupport::fatalText([&] { object.unref(); }),
              "REFERENCE MISMATCH ! Unref an object with zero reference count.");
    EXPECT_EQ(object.getRef(), 0u);
    EXPECT_EQ(kyTestSupport::fatalText([&] { object.unrefNoDelete(); }),
              "REFRENCE MISMATCH ! Unref an object with zero reference count.");
}

TEST(kyReference, UnrefNoDeleteThenCheckDelete)
{
    Tracked* object = new Tracked;
    object->ref();
    // Returns the count after the decrement. At zero the object stays alive until checkDelete()
    // removes it, which lets a caller give up its reference first and decide on deletion later.
    EXPECT_EQ(object->unrefNoDelete(), 0u);
    EXPECT_EQ(Tracked::s_alive, 1);
    EXPECT_TRUE(object->checkDelete());
    EXPECT_EQ(Tracked::s_alive, 0);

    Tracked held;
    held.ref();
    held.ref();
    // With two references left, checkDelete() must refuse; deleting a stack object would be an
    // error in itself. The two calls below bring the count to zero before the destructor runs.
    EXPECT_FALSE(held.checkDelete());
    held.unrefNoDelete();
    held.unrefNoDelete();
}

TEST(kyReference, CopyKeepsModeNotCount)
{
    Tracked source;
    source.ref();
    source.ref();
    source.ref();
    source.setCopyMode(5);
    Tracked copy(source);
    // The three references belong to holders of source, and nobody holds the copy yet. Only the
    // mode travels, and 5 means sharing just as 1 does.
    EXPECT_EQ(copy.getRef(), 0u);
    EXPECT_EQ(copy.getCopyMode(), 5u);
    EXPECT_FALSE(copy.useDeepCopy());

    Tracked target;
    target.ref();
    target = source;
    // The target keeps its own count of 1 instead of taking over the 3 of source, since its
    // holders have not changed.
    EXPECT_EQ(target.getRef(), 1u);
    EXPECT_EQ(target.getCopyMode(), 5u);
    target.unrefNoDelete();
    // Destroying an object that still has references ends the process, so the counts are taken
    // down by hand first.
    for (int i = 0; i < 3; ++i)
        source.unrefNoDelete();
}

TEST(kyReference, UnimplementedClone)
{
    NoClone object;
    // The message takes its name from the type record, so NoClone has to declare a type of its own
    // to be named here.
    EXPECT_EQ(kyTestSupport::fatalText([&] { object.clone(); }), "Unimplemented clone called for type 'NoClone'");
}

TEST(kyReferenceDeathTest, DeletingReferencedObjectEndsProcess)
{
    // The statement runs in a child process, so its end does not take the other tests with it.
    EXPECT_DEATH(
        {
            Tracked* object = new Tracked;
            object->ref();
            delete object;
        },
        "");
}

TEST(kyRefPointer, CopyClonesOrSharesByCopyMode)
{
    {
        kyRefPointer<Tracked> first(new Tracked);
        first->value = 7;
        kyRefPointer<Tracked> deep(first);
        // A new object's mode asks for a deep copy, so the pointer's copy constructor goes through
        // clone(). The clone starts at zero and gets its one reference from the new pointer.
        EXPECT_NE(deep.get(), first.get());
        EXPECT_EQ(deep->value, 7);
        EXPECT_EQ(deep->getRef(), 1u);
        EXPECT_EQ(first->getRef(), 1u);
        EXPECT_EQ(Tracked::s_alive, 2);
    }
    EXPECT_EQ(Tracked::s_alive, 0);
    {
        kyRefPointer<Tracked> first(new Tracked);
        // The mode is stored in the object, not in the pointer, and must be set before the copy
        // that should share.
        first->setCopyMode(1);
        kyRefPointer<Tracked> shared(first);
        EXPECT_EQ(shared.get(), first.get());
        EXPECT_EQ(first->getRef(), 2u);
    }
    EXPECT_EQ(Tracked::s_alive, 0);
}

TEST(kyRefPointer, AssignmentNeverClones)
{
    kyRefPointer<Tracked> a(new Tracked);
    kyRefPointer<Tracked> b;
    b = a;
    EXPECT_EQ(a.get(), b.get());
    // The object still has its default deep copy mode, yet assignment shares it.
    EXPECT_EQ(a->getRef(), 2u);
    const auto& self = b;  // through a reference: clang warns on a literal x = x
    b = self;
    b = b.get();
    // Assigning what is already held, as a pointer object or as a raw pointer, must leave the
    // count where it was.
    EXPECT_EQ(a->getRef(), 2u);
    b = nullptr;
    EXPECT_EQ(a->getRef(), 1u);
}

/// A subclass of Base that counts its own way: every call is noted, the
/// count kept apart from the base's.
template <class Base>
struct CountsItsOwnWay : public Base
{
    // Must be set before a pointer takes the object, because ref() writes to the log at once. The
    // log also has to outlive the object, whose last unref() still writes to it.
    std::vector<std::string>* calls = nullptr;
    unsigned int own = 0;
    void ref() override
    {
        calls->push_back("ref");
        ++own;
    }
    // Deletes on its own count. The base count stays at zero throughout, so the base destructor
    // finds no open reference.
    void unref() override
    {
        calls->push_back("unref");
        if (--own == 0)
            delete this;
    }
    bool useDeepCopy() const override
    {
        calls->push_back("useDeepCopy");
        return false;
    }
};

struct OwnCounting : public CountsItsOwnWay<Tracked>
{
    KY_DECLARE_TYPE()
};
KY_DEFINE_TYPE(OwnCounting, Tracked);

TEST(kyRefPointer, ObjectsOfSubclassesCountThroughTheirOwnOverrides)
{
    // The pointer's class keeps the base's counting; the objects it holds
    // may not: their overrides see every copy, assignment and release.
    std::vector<std::string> calls;
    {
        OwnCounting* object = new OwnCounting;
        object->calls = &calls;
        kyRefPointer<Tracked> first(object);
        kyRefPointer<Tracked> copy(first);
        kyRefPointer<Tracked> assigned;
        assigned = first;
        EXPECT_EQ(copy.get(), object);
        EXPECT_EQ(object->own, 3u);
        // An untouched base count shows that the pointer did not count inline past the overrides.
        EXPECT_EQ(object->getRef(), 0u);
        assigned = nullptr;
    }
    // In order: first takes the object (ref), copy asks for the mode and shares (useDeepCopy,
    // ref), assigned takes it (ref) and lets go (unref), then the two remaining pointers are
    // destroyed.
    const std::vector<std::string> expected = {"ref", "useDeepCopy", "ref", "ref", "unref", "unref", "unref"};
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(Tracked::s_alive, 0);

    // A subclass without overrides counts with the base's count.
    {
        kyRefPointer<Tracked> first(new TrackedChild);
        first->setCopyMode(1);
        kyRefPointer<Tracked> copy(first);
        EXPECT_EQ(first->getRef(), 2u);
    }
    EXPECT_EQ(Tracked::s_alive, 0);
}

/// Keeps the base's counting. Only the test below holds these objects
/// through pointers of this class, so on a first run it chooses the first
/// object such a pointer sees (the pointers remember the vtable of an object
/// found to be exactly of their class).
struct Remembered : public Tracked
{
    // Without this override a deep copy would be a Tracked, which a pointer to Remembered must not
    // hold.
    kyReference* clone() const override { return new Remembered(*this); }
};


/// Below Remembered, without overrides.
struct RememberedChild : public Remembered
{
};

TEST(kyRefPointer, SubclassesCountTheirOwnWayBeforeAndAfterAnExactObject)
{
    const auto ownCounting = [] {
        std::vector<std::string> calls;
        {
            auto* object = new CountsItsOwnWay<Remembered>;
            object->calls = &calls;
            kyRefPointer<Remembered> first(object);
            kyRefPointer<Remembered> copy(first);
            kyRefPointer<Remembered> assigned;
            assigned = first;
            assigned = nullptr;
            // Three pointers took the object and assigned has let go again, which leaves first and
            // copy.
            EXPECT_EQ(object->own, 2u);
            EXPECT_EQ(object->getRef(), 0u);
        }
        const std::vector<std::string> expected = {"ref", "useDeepCopy", "ref", "ref", "unref", "unref", "unref"};
        EXPECT_EQ(calls, expected);
    };
    const auto exact = [](kyCopyMode mode) {
        kyRefPointer<Remembered> first(new Remembered);
        first->setCopyMode(mode);
        first->value = 5;
        kyRefPointer<Remembered> copy(first);
        if (mode == 0) {
            EXPECT_NE(copy.get(), first.get());
            EXPECT_EQ(copy->value, 5);
            EXPECT_EQ(copy->getRef(), 1u);
            EXPECT_EQ(first->getRef(), 1u);
        } else {
            EXPECT_EQ(copy.get(), first.get());
            EXPECT_EQ(first->getRef(), 2u);
        }
        kyRefPointer<Remembered> assigned;
        assigned = copy;
        // With mode 0 the clone is held by copy and assigned, which makes 2. Otherwise first holds
        // the same object too, which makes 3.
        EXPECT_EQ(copy->getRef(), mode == 0 ? 2u : 3u);
    };
    const auto child = [] {
        kyRefPointer<Remembered> first(new RememberedChild);
        first->setCopyMode(1);
        kyRefPointer<Remembered> copy(first);
        EXPECT_EQ(first->getRef(), 2u);
        copy = nullptr;
        EXPECT_EQ(first->getRef(), 1u);
    };

    // Subclass objects first (nothing remembered yet on a first run), then
    // exact objects, then subclass objects again against what was remembered.
    ownCounting();
    child();
    exact(1);
    exact(0);
    // If the vtable remembered from the exact objects were applied to these, the pointers would
    // count inline, own would stay at 0 and the log would be empty.
    ownCounting();
    child();
    exact(1);
    EXPECT_EQ(Tracked::s_alive, 0);
}

TEST(kyRefPointer, ThreadsMeetingAClassFirstTogether)
{
    // Every thread may be the first to find an object of exactly this class.
    struct FirstTogether : public kyReference
    {
    };
    // Every thread has its own object, so the counts are not shared; what the threads meet in is
    // the state the pointer class keeps. The results go to separate, preallocated elements.
    std::vector<std::thread> threads;
    std::vector<unsigned int> counts(4);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&counts, t] {
            kyRefPointer<FirstTogether> held(new FirstTogether);
            held->setCopyMode(1);
            for (int i = 0; i < 1000; ++i) {
                kyRefPointer<FirstTogether> copy(held);
                if (i == 999)
                    counts[t] = copy->getRef();
            }
        });
    for (auto& thread : threads)
        thread.join();
    // On the last round held and copy refer to the object, hence 2 for each thread.
    EXPECT_EQ(counts, std::vector<unsigned int>(4, 2u));
}

/// Keeps the base's counting; a test sets its count directly.
struct CountSet : public kyReference
{
    static int s_deleted;
    ~CountSet() override { ++s_deleted; }
    // Replaces the count directly, so the edge values can be reached without billions of ref()
    // calls. It must be back at 0 before a delete, or the destructor ends the process.
    void setCount(unsigned int count) { m_count = count; }
};
int CountSet::s_deleted = 0;

TEST(kyRefPointer, ReleaseOfAnExactObjectMatchesUnref)
{
    // A pointer's release of an object of exactly its class is done inline;
    // it must leave what kyReference::unref leaves, at the edges of the
    // decrement too (the last reference, the sign bit, all bits set).
    for (unsigned int count : {1u, 2u, 3u, 0x7fffffffu, 0x80000000u, 0x80000001u, 0xfffffffeu, 0xffffffffu}) {
        SCOPED_TRACE(count);
        auto* released = new CountSet;
        auto* unrefed = new CountSet;
        // Reset in every round, because the cleanup deletes further down also raise the counter.
        CountSet::s_deleted = 0;
        {
            kyRefPointer<CountSet> held(released);
            // The pointer has just raised the count to 1; overwriting it makes the release at the
            // end of the scope start from the chosen value.
            released->setCount(count);
        }
        const int releasedDeleted = CountSet::s_deleted;
        unrefed->setCount(count);
        unrefed->unref();
        // The counter still includes the pointer's own deletion, so that part is subtracted to get
        // what unref() did.
        const int unrefedDeleted = CountSet::s_deleted - releasedDeleted;
        // Deletion depends on reaching exactly zero, not on the sign: 0x80000000 goes to
        // 0x7fffffff and 0xffffffff to 0xfffffffe, and both objects stay alive.
        EXPECT_EQ(releasedDeleted, count == 1 ? 1 : 0);
        EXPECT_EQ(unrefedDeleted, releasedDeleted);
        if (releasedDeleted == 0) {
            EXPECT_EQ(released->getRef(), count - 1);
            released->setCount(0);
            delete released;
        }
        if (unrefedDeleted == 0) {
            EXPECT_EQ(unrefed->getRef(), count - 1);
            unrefed->setCount(0);
            delete unrefed;
        }
    }

    // An object whose count went to zero behind the pointer's back: the
    // release raises the zero-count error and leaves the count at zero.
    auto* object = new CountSet;
    kyRefPointer<CountSet> held(object);
    object->setCount(0);
    EXPECT_EQ(kyTestSupport::fatalText([&] { held = nullptr; }),
              "REFERENCE MISMATCH ! Unref an object with zero reference count.");
    EXPECT_EQ(object->getRef(), 0u);
    CountSet::s_deleted = 0;
    delete object;
    EXPECT_EQ(CountSet::s_deleted, 1);
}

/// A final class: its pointers count inline without looking at the type.
struct FinalTracked final : public Tracked
{
    // Keeps deep copies in the final class, as a pointer to FinalTracked can hold nothing else.
    kyReference* clone() const override { return new FinalTracked(*this); }
};

/// A final class that counts its own way: its pointers call the overrides.
struct FinalOwnCounting final : public CountsItsOwnWay<Tracked>
{
};

TEST(kyRefPointer, FinalClassesCountLikeTheOthers)
{
    {
        kyRefPointer<FinalTracked> first(new FinalTracked);
        first->value = 5;
        kyRefPointer<FinalTracked> deep(first);
        EXPECT_NE(deep.get(), first.get());
        EXPECT_EQ(deep->value, 5);
        EXPECT_EQ(deep->getRef(), 1u);
        // Set after the deep copy was made, so this affects later copies of first and leaves deep
        // alone.
        first->setCopyMode(1);
        kyRefPointer<FinalTracked> shared(first);
        kyRefPointer<FinalTracked> assigned;
        assigned = shared;
        EXPECT_EQ(shared.get(), first.get());
        EXPECT_EQ(first->getRef(), 3u);
        assigned = nullptr;
        EXPECT_EQ(first->getRef(), 2u);
        // Two objects exist: the one shared by first and shared, and the clone held by deep.
        EXPECT_EQ(Tracked::s_alive, 2);
    }
    EXPECT_EQ(Tracked::s_alive, 0);

    std::vector<std::string> calls;
    {
        FinalOwnCounting* object = new FinalOwnCounting;
        object->calls = &calls;
        kyRefPointer<FinalOwnCounting> first(object);
        kyRefPointer<FinalOwnCounting> copy(first);
        EXPECT_EQ(object->own, 2u);
        EXPECT_EQ(object->getRef(), 0u);
    }
    const std::vector<std::string> expected = {"ref", "useDeepCopy", "ref", "unref", "unref"};
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(Tracked::s_alive, 0);
}

TEST(kyRefPointer, SetCopyModeForwards)
{
    kyRefPointer<Tracked> a(new Tracked);
    a.setCopyMode(3);
    EXPECT_EQ(a->getCopyMode(), 3u);
    kyRefPointer<Tracked> empty;
    // An empty pointer has no object to forward to, so the call must do nothing.
    empty.setCopyMode(3);
}

TEST(kyType, NamesAreCutAndOwned)
{
    std::string longName(300, 'x');
    // The letters repeat every 26 places, so a name cut at the wrong place or shifted differs from
    // the expected 255 characters.
    for (int i = 0; i < 300; ++i)
        longName[i] = static_cast<char>('a' + i % 26);
    kyType record(nullptr, longName.c_str());
    EXPECT_EQ(std::string(record.getName()), longName.substr(0, 255));
    kyType unnamed(nullptr, nullptr);
    EXPECT_STREQ(unnamed.getName(), "");
}

TEST(kyType, EqualityAndHash)
{
    kyType a(nullptr, "same");
    kyType b(nullptr, "same");
    // Same name and same parent are not enough: equality follows the identity a record got when it
    // was made, which copying and assignment hand on.
    EXPECT_FALSE(a == b);
    kyType copy(a);
    EXPECT_TRUE(copy == a);
    // The hash belongs to the single record, so two records that compare equal can have different
    // hashes. Do not rely on both together for a lookup key.
    EXPECT_NE(copy.hash(), a.hash());
    kyType assigned(nullptr, "other");
    assigned = a;
    EXPECT_TRUE(assigned == a);
}

TEST(kyType, ParentChain)
{
    TrackedChild child;
    Sibling sibling;
    EXPECT_TRUE(child.isOfType(child.getType()));
    EXPECT_TRUE(child.isOfType(Tracked::getClassType()));
    EXPECT_TRUE(child.isOfType(kyReference::getClassType()));
    EXPECT_FALSE(child.isOfType(Sibling::getClassType()));
    EXPECT_FALSE(sibling.isOfType(Tracked::getClassType()));
    EXPECT_TRUE(child.isExactType(TrackedChild::getClassType()));
    EXPECT_FALSE(child.isExactType(Tracked::getClassType()));
    // isDerivedFrom() is strict and leaves out the type itself, whereas isOfType() accepts it.
    EXPECT_FALSE(TrackedChild::getClassType()->isDerivedFrom(TrackedChild::getClassType()));
    EXPECT_TRUE(TrackedChild::getClassType()->isDerivedFrom(kyReference::getClassType()));
    EXPECT_FALSE(TrackedChild::getClassType()->isDerivedFrom(nullptr));
    EXPECT_STREQ(child.getTypeName(), "TrackedChild");
    // The root has no parent, and this null ends the walk up the chain.
    EXPECT_EQ(kyReference::getClassType()->getParent(), nullptr);
}

TEST(kyRefData, TypeAndClone)
{
    struct Point
    {
        int x = 1, y = 2;
    };
    kyRefPointer<kyRefData<Point>> p(new kyRefData<Point>);
    // The wrapper has no type record of its own and reports the one it inherits.
    EXPECT_STREQ(p->getTypeName(), "kyReference");
    p->x = 9;
    kyRefPointer<kyRefData<Point>> copy(p);
    EXPECT_NE(copy.get(), p.get());
    // Point knows nothing of cloning; the wrapper supplies it, and the changed value 9 shows that
    // the current contents are copied.
    EXPECT_EQ(copy->x, 9);
    EXPECT_EQ(copy->getRef(), 1u);
}

struct Shared : public kyThreadSafeReference
{
    static inline int s_deleted = 0;
    ~Shared() override { ++s_deleted; }
};

TEST(kyThreadSafeReference, ConcurrentRefUnref)
{
    Shared::s_deleted = 0;
    Shared* object = new Shared;
    // This reference keeps the count at 1 or more while the threads run, so none of their unref()
    // calls can delete the object under the others.
    object->ref();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([object] {
            for (int i = 0; i < 10000; ++i) {
                object->ref();
                object->unref();
            }
        });
    for (auto& thread : threads)
        thread.join();
    // The 40000 ref and unref pairs cancel out; a lost update would leave another count or delete
    // the object early.
    EXPECT_EQ(object->getRef(), 1u);
    EXPECT_EQ(kyTestSupport::fatalText([&] {
                  Shared other;
                  other.unref();
              }),
              "REFRENCE MISMATCH ! Unref an object with zero reference count.");
    object->unref();
    // Both destructions count: the local object in the failing call and the heap object released
    // just above.
    EXPECT_EQ(Shared::s_deleted, 2);
}

} // namespace
