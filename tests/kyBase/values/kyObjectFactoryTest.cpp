/*
 * Tests the prototype registry that kyObject keeps: a prototype is registered under a key hashed
 * from its type name, and creation by that key returns a clone of it. The node classes supply the
 * cases, such as a missing clone(), colliding names, a reserved key and keys shared on purpose.
 * Counters bumped in destructors show when the registry lets a prototype go, while
 * kyMessageCapture shows which calls warn. The registry outlives a single test, so a test that
 * fills it also empties it, through an Unregister guard or an explicit removal. The irreversible
 * clean-up runs in a child process.
 */
#include "kyObject.h"

#include "kyCleanupReference.h"
#include "kyByteTestSupport.h"
#include "kyMessageCapture.h"
#include "kyRefPointer.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

/// A registrable class that tells its prototypes from its clones (the tag
/// travels, the destruction counter does not).
class FactoryNode : public kyObject
{
    KY_DECLARE_TYPE()

public:
    // The counter must outlive the node, because the destructor writes through it; null means that
    // nothing is counted.
    explicit FactoryNode(int tag = 0, std::atomic<int>* destroyed = nullptr) : m_tag(tag), m_destroyed(destroyed) {}
    ~FactoryNode() override
    {
        if (m_destroyed)
            ++*m_destroyed;
    }
    // Only the tag is passed on, so a clone has a null counter and deleting it leaves the
    // prototype's count unchanged.
    kyReference* clone() const override { return new FactoryNode(m_tag); }
    int m_tag;
    std::atomic<int>* m_destroyed;
};
KY_DEFINE_TYPE(FactoryNode, kyObject);

/// Its clone() is the base class's: the registry must refuse it.
class IncompleteNode : public kyObject
{
    KY_DECLARE_TYPE()

public:
    explicit IncompleteNode(std::atomic<int>* destroyed) : m_destroyed(destroyed) {}
    // Unlike FactoryNode, this destructor does not test the pointer, so a counter must always be
    // given.
    ~IncompleteNode() override { ++*m_destroyed; }
    std::atomic<int>* m_destroyed;
};
KY_DEFINE_TYPE(IncompleteNode, kyObject);

// Two names of equal string hash, found by a search over four-letter suffixes.
class CollidingObjectaaaa : public kyObject
{
    KY_DECLARE_TYPE()

public:
    kyReference* clone() const override { return new CollidingObjectaaaa; }
};
KY_DEFINE_TYPE(CollidingObjectaaaa, kyObject);

// Second half of the colliding pair. Its counter shows whether a prototype turned away by a fatal
// error is still freed.
class CollidingObjectaaac : public kyObject
{
    KY_DECLARE_TYPE()

public:
    explicit CollidingObjectaaac(std::atomic<int>* destroyed = nullptr) : m_destroyed(destroyed) {}
    ~CollidingObjectaaac() override
    {
        if (m_destroyed)
            ++*m_destroyed;
    }
    kyReference* clone() const override { return new CollidingObjectaaac; }
    std::atomic<int>* m_destroyed;
};
KY_DEFINE_TYPE(CollidingObjectaaac, kyObject);

/// A type name (found by search) whose hash is all ones: the stream's back
/// reference word.
class ReservedKeyNode : public kyObject
{
    KY_DECLARE_TYPE()

public:
    kyReference* clone() const override { return new ReservedKeyNode; }
};
const char RESERVED_NAME[] = "\xaa\xff\xff\xff\xd7\x47\x1f\x9d\xb2";
// Defined by hand because the type name has to be RESERVED_NAME and not the class's own name.
kyType ReservedKeyNode::s_type(&kyObject::s_type, RESERVED_NAME);

/// Three classes whose type names hash alike (found by search). The first
/// two share their key and know their records by the byte after the object
/// part; the third does not share.
class SharedKeyNode : public kyObject
{
public:
    explicit SharedKeyNode(unsigned char tag) : m_tag(tag) {}
    // Tag 0 stands for a class that keeps its key to itself; tags 1 and 2 opt in to sharing.
    bool sharesFactoryKey() const override { return m_tag != 0; }
    // The null and length tests must come before data[4], which is the fifth byte and needs both
    // counts to be at least 5. For the bytes 0, 0, 0, 0, 2 a node with tag 2 answers true and one
    // with tag 1 answers false.
    bool isStreamRecord(const unsigned char* data, unsigned int available, unsigned int size) const override
    {
        return data && available >= 5 && size >= 5 && data[4] == m_tag;
    }
    // The base part goes first so that the tag follows it directly. isStreamRecord() looks for the
    // tag at index 4, so changing this order or adding a field before the tag breaks the
    // recognition.
    void write(kySerializeAdapter* adapter) override
    {
        kyObject::write(adapter);
        adapter->write(m_tag);
    }
    // The byte goes into m_readTag and leaves m_tag alone, so a test can tell what came from the
    // stream from what the constructor set. The order mirrors write().
    void read(kySerializeAdapter* adapter) override
    {
        kyObject::read(adapter);
        m_readTag = adapter->read();
    }
    // The extra 1 is the tag byte; it has to stay in step with what write() adds after the base
    // part.
    unsigned int getDataSize(kySerializeAdapter* adapter) const override { return kyObject::getDataSize(adapter) + 1; }
    unsigned char m_tag;
    unsigned char m_readTag = 0;
};

class SharedKeyFirst : public SharedKeyNode
{
public:
    // The type members are written out because the registered name is not the class name. The
    // parent type is kyObject's, as SharedKeyNode has no type of its own.
    static kyType s_type;
    kyType* getType() const override { return &s_type; }
    SharedKeyFirst() : SharedKeyNode(1) {}
    kyReference* clone() const override { return new SharedKeyFirst; }
};
kyType SharedKeyFirst::s_type(&kyObject::s_type, "kySharedKeyTest<kyA0>");

class SharedKeySecond : public SharedKeyNode
{
public:
    static kyType s_type;
    kyType* getType() const override { return &s_type; }
    SharedKeySecond() : SharedKeyNode(2) {}
    kyReference* clone() const override { return new SharedKeySecond; }
};
kyType SharedKeySecond::s_type(&kyObject::s_type, "kySharedKeyTest<kyA4>");

class SharedKeyLoner : public SharedKeyNode
{
public:
    static kyType s_type;
    kyType* getType() const override { return &s_type; }
    // Tag 0 makes sharesFactoryKey() false, so this class collides with the other two although its
    // name hashes to the same key.
    SharedKeyLoner() : SharedKeyNode(0) {}
    kyReference* clone() const override { return new SharedKeyLoner; }
};
kyType SharedKeyLoner::s_type(&kyObject::s_type, "kySharedKeyTest<kyA8>");

/// Unregisters a type when the test ends, whatever happened.
struct Unregister
{
    explicit Unregister(kyType* type) : m_type(type) {}
    // Runs on an early return from a failed ASSERT as well. A test may already have removed the
    // type itself, since removing an unregistered type does nothing.
    ~Unregister() { kyObject::unregisterFactory(m_type); }
    kyType* m_type;
};

std::string notRegistered(unsigned int key)
{
    return kyString::formatString("Factory Object Id '%d' not registered", key).getString();
}

} // namespace

TEST(kyObjectFactory, RegisterCreateAndRemove)
{
    Unregister cleanup(FactoryNode::getClassType());
    kyMessageCapture capture(KY_MESSAGE_NOTICE);
    std::atomic<int> destroyed{0};
    const unsigned int key = kyObject::registerFactoryObject(new FactoryNode(7, &destroyed));
    EXPECT_EQ(key, kyString("FactoryNode").hash());
    EXPECT_EQ(key, kyObject::getFactoryKey(FactoryNode::getClassType()));
    EXPECT_EQ(destroyed, 0); // the registry holds it

    // The clone arrives with a reference count of 0, so the caller owns it and must either
    // reference it or delete it. Here checkDelete() deletes it and returns true, because nobody
    // holds a reference.
    kyObject* created = kyObject::createFactoryObject(key);
    ASSERT_NE(created, nullptr);
    EXPECT_TRUE(created->isExactType(FactoryNode::getClassType()));
    EXPECT_EQ(static_cast<FactoryNode*>(created)->m_tag, 7);
    EXPECT_EQ(created->getRef(), 0u);
    EXPECT_TRUE(created->checkDelete());
    EXPECT_EQ(capture.size(), 0u);

    // The registry held the only reference, so removing the entry destroys the prototype at once.
    // The lookup that follows returns null and gives exactly one warning.
    kyObject::unregisterFactory(key);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(kyObject::createFactoryObject(key), nullptr);
    ASSERT_EQ(capture.size(), 1u);
    EXPECT_EQ(capture.lines()[0].text, notRegistered(key));
    EXPECT_EQ(capture.lines()[0].level, KY_MESSAGE_WARNING);

    // Unknown keys and types are removed silently.
    capture.clear();
    kyObject::unregisterFactory(key);
    // The cast selects the overload that takes a type; a null type is ignored.
    kyObject::unregisterFactory(static_cast<kyType*>(nullptr));
    EXPECT_EQ(capture.size(), 0u);
}

TEST(kyObjectFactory, RemovalByTypeAndByKeyHitTheSameEntry)
{
    Unregister cleanup(FactoryNode::getClassType());
    kyMessageCapture capture(KY_MESSAGE_NOTICE);
    // Both prototypes share this counter, so it reads 1 after the removal by type and 2 after the
    // removal by key.
    std::atomic<int> destroyed{0};
    unsigned int key = kyObject::registerFactoryObject(new FactoryNode(1, &destroyed));
    kyObject::unregisterFactory(FactoryNode::getClassType());
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(kyObject::createFactoryObject(key), nullptr);

    key = kyObject::registerFactoryObject(new FactoryNode(2, &destroyed));
    kyObject::unregisterFactory(key);
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(kyObject::createFactoryObject(key), nullptr);
}

TEST(kyObjectFactory, IncompleteCloneIsRefused)
{
    kyMessageCapture capture(KY_MESSAGE_NOTICE);
    std::atomic<int> destroyed{0};
    // A return value of 0 means that the prototype was refused.
    EXPECT_EQ(kyObject::registerFactoryObject(new IncompleteNode(&destroyed)), 0u);
    EXPECT_EQ(destroyed, 1); // nobody else referenced it
    ASSERT_EQ(capture.size(), 1u);
    EXPECT_EQ(capture.lines()[0].text, "Factory Object 'IncompleteNode' has incomplete clone() method");
    EXPECT_EQ(capture.lines()[0].level, KY_MESSAGE_WARNING);

    // A prototype referenced elsewhere survives the refusal.
    kyRefPointer<kyObject> kept(new IncompleteNode(&destroyed));
    EXPECT_EQ(kyObject::registerFactoryObject(kept.get()), 0u);
    // Only kept's own reference is left: the refused call neither holds on to the object nor drops
    // a reference it did not take.
    EXPECT_EQ(kept->getRef(), 1u);
    capture.clear();
    // The key can be computed for a type that is not registered; the null result and the single
    // warning show that the refusal left no entry behind.
    EXPECT_EQ(kyObject::createFactoryObject(kyObject::getFactoryKey(IncompleteNode::getClassType())), nullptr);
    EXPECT_EQ(capture.size(), 1u);
}

TEST(kyObjectFactory, SecondPrototypeOfAClassReplacesTheFirst)
{
    Unregister cleanup(FactoryNode::getClassType());
    std::atomic<int> first{0}, second{0};
    const unsigned int key1 = kyObject::registerFactoryObject(new FactoryNode(1, &first));
    const unsigned int key2 = kyObject::registerFactoryObject(new FactoryNode(2, &second));
    EXPECT_EQ(key1, key2);
    // Replacing drops the registry's reference to the old prototype, which was its last one, while
    // the new one stays alive.
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    kyRefPointer<kyObject> created(kyObject::createFactoryObject(key1));
    ASSERT_TRUE(created.valid());
    EXPECT_EQ(static_cast<FactoryNode*>(created.get())->m_tag, 2);

    // The same prototype again changes nothing.
    kyRefPointer<kyObject> prototype(new FactoryNode(3));
    EXPECT_EQ(kyObject::registerFactoryObject(prototype.get()), key1);
    EXPECT_EQ(kyObject::registerFactoryObject(prototype.get()), key1);
    // One reference is the local pointer's and one the registry's. A count of 3 would mean that
    // the repeated registration had taken another without giving one back.
    EXPECT_EQ(prototype->getRef(), 2u);
}

TEST(kyObjectFactory, EqualHashOfTwoClassesIsFatalAndTheFirstStays)
{
    // The rest depends on this collision; if the hash function changes, a new pair of names has to
    // be found.
    ASSERT_EQ(kyString("CollidingObjectaaaa").hash(), kyString("CollidingObjectaaac").hash());
    Unregister cleanup(CollidingObjectaaaa::getClassType());
    kyMessageCapture capture(KY_MESSAGE_NOTICE);
    const unsigned int key = kyObject::registerFactoryObject(new CollidingObjectaaaa);
    ASSERT_NE(key, 0u);

    std::atomic<int> destroyed{0};
    // The message names the registered class first and the refused one second.
    EXPECT_EQ(kyTestSupport::fatalText([&] { kyObject::registerFactoryObject(new CollidingObjectaaac(&destroyed)); }),
              "Ambigious Object Factory Names found (CollidingObjectaaaa) and (CollidingObjectaaac)");
    // The refused prototype is freed on the fatal path too, so the caller has nothing to clean up.
    EXPECT_EQ(destroyed, 1);
    kyRefPointer<kyObject> created(kyObject::createFactoryObject(key));
    ASSERT_TRUE(created.valid());
    EXPECT_TRUE(created->isExactType(CollidingObjectaaaa::getClassType()));
    // The lock was released by the unwinding: another thread gets through.
    std::thread other([] { kyObject::unregisterFactory(CollidingObjectaaaa::getClassType()); });
    // It has to be another thread because a re-entrant lock would let this one through even if it
    // were still held. In that case the join would never return.
    other.join();
    EXPECT_EQ(kyObject::createFactoryObject(key), nullptr);
}

TEST(kyObjectFactory, ClassesSharingAKeyAreChosenByTheirRecords)
{
    const unsigned int key = kyString("kySharedKeyTest<kyA0>").hash();
    ASSERT_EQ(kyString("kySharedKeyTest<kyA4>").hash(), key);
    ASSERT_EQ(kyString("kySharedKeyTest<kyA8>").hash(), key);
    Unregister first(&SharedKeyFirst::s_type);
    Unregister second(&SharedKeySecond::s_type);
    kyMessageCapture capture(KY_MESSAGE_NOTICE);
    EXPECT_EQ(kyObject::registerFactoryObject(new SharedKeyFirst), key);
    EXPECT_EQ(kyObject::registerFactoryObject(new SharedKeySecond), key);
    // The count is of prototypes under one key, so two sharing classes give 2.
    EXPECT_EQ(kyObject::getFactoryCount(key), 2u);
    // A class that does not share cannot join them.
    EXPECT_EQ(kyTestSupport::fatalText([] { kyObject::registerFactoryObject(new SharedKeyLoner); }),
              "Ambigious Object Factory Names found (kySharedKeyTest<kyA0>) and (kySharedKeyTest<kyA8>)");
    // The same class again replaces its own prototype only.
    EXPECT_EQ(kyObject::registerFactoryObject(new SharedKeySecond), key);
    // Still 2: the new SharedKeySecond took the place of the old one, and SharedKeyFirst was not
    // touched.
    EXPECT_EQ(kyObject::getFactoryCount(key), 2u);

    const unsigned char two[5] = {0, 0, 0, 0, 2};
    // The last byte is 2, so SharedKeyFirst (tag 1) declines the record and SharedKeySecond (tag
    // 2) claims it, although it was registered later.
    kyRefPointer<kyObject> chosen(kyObject::createFactoryObject(key, two, 5, 5));
    EXPECT_EQ(chosen->getType(), &SharedKeySecond::s_type);
    // A record neither knows: the first registered.
    const unsigned char other[5] = {0, 0, 0, 0, 9};
    // The byte 9 matches neither tag, so registration order decides.
    chosen = kyObject::createFactoryObject(key, other, 5, 5);
    EXPECT_EQ(chosen->getType(), &SharedKeyFirst::s_type);
    chosen = kyObject::createFactoryObject(key);
    EXPECT_EQ(chosen->getType(), &SharedKeyFirst::s_type);

    // The object stream looks at the chunk before it creates the object, and
    // leaves the bytes for the object's read.
    kyTestSupport::ByteStream stream;
    kyRefPointer<kyObject> a(new SharedKeySecond), b(new SharedKeyFirst);
    kyObject::writeObject(a.get(), &stream, 0, kyString(), true);
    kyObject::writeObject(b.get(), &stream, 0, kyString(), true);
    // The same object is written a second time, so that the third read has to give back the object
    // from the first read and not a new one.
    kyObject::writeObject(a.get(), &stream, 0, kyString(), true);
    kyRefPointer<kyObject> readA(kyObject::readObject(&stream, 0, kyString(), true));
    kyRefPointer<kyObject> readB(kyObject::readObject(&stream, 0, kyString(), true));
    kyRefPointer<kyObject> again(kyObject::readObject(&stream, 0, kyString(), true));
    ASSERT_TRUE(readA.valid() && readB.valid());
    EXPECT_EQ(readA->getType(), &SharedKeySecond::s_type);
    // A fresh clone has m_readTag at 0, so the 2 can only come from the stream. It shows that
    // looking ahead to choose the class did not consume the tag byte.
    EXPECT_EQ(static_cast<SharedKeyNode*>(readA.get())->m_readTag, 2);
    EXPECT_EQ(readB->getType(), &SharedKeyFirst::s_type);
    EXPECT_EQ(static_cast<SharedKeyNode*>(readB.get())->m_readTag, 1);
    EXPECT_EQ(again.get(), readA.get());
    // Nothing is left over, so the three reads took exactly what the three writes produced.
    EXPECT_EQ(stream.length(), 0u);
    EXPECT_FALSE(stream.hasError());

    // Unregistering a type takes that class only; a key takes them all.
    kyObject::unregisterFactory(&SharedKeyFirst::s_type);
    EXPECT_EQ(kyObject::getFactoryCount(key), 1u);
    chosen = kyObject::createFactoryObject(key);
    EXPECT_EQ(chosen->getType(), &SharedKeySecond::s_type);
    // Puts the class back so that two prototypes share the key again before the removal by key,
    // which must bring the count to 0.
    kyObject::registerFactoryObject(new SharedKeyFirst);
    kyObject::unregisterFactory(key);
    EXPECT_EQ(kyObject::getFactoryCount(key), 0u);
    // The capture has been open since before the first registration, so sharing, replacing and
    // falling back to the first class are all expected to be silent.
    EXPECT_EQ(capture.size(), 0u);
}

TEST(kyObjectFactory, KeysTheStreamUsesAreRefused)
{
    ASSERT_EQ(kyString(RESERVED_NAME).hash(), 0xFFFFFFFFu);
    kyMessageCapture capture(KY_MESSAGE_NOTICE);
    // If this key were accepted, the stream could not tell a record of the class from a back
    // reference. Nothing gets registered, so the test needs no guard.
    EXPECT_EQ(kyObject::registerFactoryObject(new ReservedKeyNode), 0u);
    ASSERT_EQ(capture.size(), 1u);
    EXPECT_EQ(capture.lines()[0].text, std::string("Factory Object '") + RESERVED_NAME + "' has a reserved key");
}

TEST(kyObjectFactory, UnregisterAllEmptiesTheRegistry)
{
    Unregister cleanup(FactoryNode::getClassType());
    kyMessageCapture capture(KY_MESSAGE_NOTICE);
    std::atomic<int> destroyed{0};
    const unsigned int a = kyObject::registerFactoryObject(new FactoryNode(1, &destroyed));
    const unsigned int b = kyObject::registerFactoryObject(new CollidingObjectaaaa);
    // This empties the registry for the whole process, not just the two entries above, so a test
    // that runs later must register what it needs.
    kyObject::unregisterAllFactories();
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(kyObject::createFactoryObject(a), nullptr);
    EXPECT_EQ(kyObject::createFactoryObject(b), nullptr);
}

TEST(kyObjectFactory, RegistrationAndCreationFromSeveralThreads)
{
    Unregister cleanup(FactoryNode::getClassType());
    Unregister cleanup2(CollidingObjectaaaa::getClassType());
    // Registered before the threads start and afterwards only replaced, never removed, so a lookup
    // of this key has to succeed at any moment.
    const unsigned int key = kyObject::registerFactoryObject(new FactoryNode(0));
    kyMessageCapture capture(KY_MESSAGE_NOTICE);
    // The threads count into atomics, and the expectations are checked on the main thread once all
    // of them have joined.
    std::atomic<int> wrong{0};
    std::atomic<int> created{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it; the other locals are taken
        // by reference and stay alive until the joins below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                // Threads 0 and 2 change the registry and create objects; threads 1 and 3 only
                // create.
                if (t % 2 == 0) {
                    // Replacing the prototype while others clone it.
                    if (kyObject::registerFactoryObject(new FactoryNode(t * 1000 + i)) != key)
                        ++wrong;
                    // Both changing threads add and remove this class, so one may remove the
                    // other's prototype or find none. Either is silent, which is why only
                    // FactoryNode's key is checked.
                    kyObject::registerFactoryObject(new CollidingObjectaaaa);
                    kyObject::unregisterFactory(CollidingObjectaaaa::getClassType());
                }
                kyObject* object = kyObject::createFactoryObject(key);
                if (!object || !object->isExactType(FactoryNode::getClassType()))
                    ++wrong;
                else
                    ++created;
                // The object has no references and belongs to this thread alone, so checkDelete()
                // frees it here.
                if (object)
                    object->checkDelete();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, 0);
    // Four threads with 500 rounds each make 2000 creations, and none may fail.
    EXPECT_EQ(created, 2000);
    EXPECT_EQ(capture.size(), 0u);
}

/// Level-0 clean-up for good, then the checks; returns what went wrong.
std::string objectFactoryCleanupChecks()
{
    std::string failures;
    // Failures are gathered as text instead of gtest expectations, because this runs in a child
    // process that reports through stderr and its exit code.
    auto check = [&failures](bool ok, const char* what) {
        if (!ok)
            failures += std::string(what) + "\n";
    };
    std::atomic<int> destroyed{0};
    const unsigned int key = kyObject::registerFactoryObject(new FactoryNode(1, &destroyed));
    check(key != 0u, "registered");
    kyCleanupReference::cleanUpReferences(0);
    check(destroyed == 1, "prototype destroyed");
    // Opened only after the clean-up, so the count below covers just the calls that follow it.
    kyMessageCapture capture(KY_MESSAGE_NOTICE);
    check(kyObject::createFactoryObject(key) == nullptr, "nothing created");
    // Both removals must still be callable on the emptied registry and stay silent, which leaves
    // the failed creation's warning as the only message.
    kyObject::unregisterFactory(key);
    kyObject::unregisterAllFactories();
    check(capture.size() == 1u, "the creation's warning, nothing else");
    return failures;
}

// The child's exit code carries the verdict: 0 if no check failed, otherwise 1, with the failed
// checks listed on stderr. Ending with std::_Exit skips static destructors and atexit handlers, so
// they cannot affect the result after the clean-up.
TEST(kyObjectFactoryCleanup, CleanUpEmptiesTheRegistry)
{
    // The clean-up cannot be undone, so it runs in a child: the cases after
    // this one keep the registered factories when the whole executable runs.
    EXPECT_EXIT(
        {
            const std::string failures = objectFactoryCleanupChecks();
            std::fputs(failures.c_str(), stderr);
            std::_Exit(failures.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
