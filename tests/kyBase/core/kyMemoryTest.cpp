/*
 * Tests the allocation functions, reference-counted objects, strings, aligned blocks, bit
 * comparison, the memory marker and the debug string ring. The fixture tests route allocations
 * through a counting manager, which shows what sizes are requested and lets a test refuse large
 * ones. The other tests use the default allocator and examine addresses, header bytes and results
 * directly.
 */
#include "kyMemory.h"
#include "kyMemoryControl.h"
#include "kyRefPointer.h"
#include "kyString.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>

namespace kyMemoryImplementation {
// Declared here so that the tests can call the portable versions directly and compare them with
// the results of kyMemBitCompare.
unsigned int bitCompare32Portable(unsigned int* a, unsigned int* b, unsigned int count);
unsigned long long bitCompare64Portable(unsigned long long* a, unsigned long long* b, unsigned long long count);
} // namespace kyMemoryImplementation

namespace {

/// Records every block it hands out; forwards to the C runtime, so blocks
/// allocated before it was installed can still be released through it.
class CountingManager : public kyMemoryManagerInterface
{
public:
    void* allocate(unsigned long long size) override
    {
        // The limit itself is refused too, and a refused request leaves the counters and lastSize
        // untouched.
        if (size >= refuseAbove)
            return nullptr;
        ++allocations;
        lastSize = size;
        void* p = std::malloc(size);
        live.insert(p);
        return p;
    }
    void* reallocate(void* p, unsigned long long size) override { return std::realloc(p, size); }
    void release(void* p) override
    {
        ++releases;
        // Erasing an address that is not in the set does nothing, so blocks from before the
        // installation pass through without harm.
        live.erase(p);
        std::free(p);
    }

    unsigned long long refuseAbove = ~0ull;
    unsigned long long lastSize = 0;
    int allocations = 0;
    int releases = 0;
    std::set<void*> live;
};

/// Installs a manager for the lifetime of the fixture.
class kyMemoryManaged : public testing::Test
{
protected:
    void SetUp() override { kyMemoryControl::setMemoryManager(&manager); }
    // Runs before the fixture's members are destroyed, so the control never keeps a pointer to a
    // dead manager.
    void TearDown() override { kyMemoryControl::setMemoryManager(nullptr); }
    CountingManager manager;
};

struct Node : public kyReference
{
    KY_DECLARE_TYPE()
};
KY_DEFINE_TYPE(Node, kyReference);

struct Aligned : public kyQuadWordAlignedMemory
{
    double values[3];
};

TEST_F(kyMemoryManaged, SeesEveryReferenceCountedAllocation)
{
    EXPECT_EQ(kyMemoryControl::getMemoryManagerInterface(), &manager);
    {
        kyRefPointer<Node> a(new Node);
        kyRefPointer<Node> b(new Node);
        kyString text("a string buffer");
        // One allocation for each node and one for the buffer of the string.
        EXPECT_EQ(manager.allocations, 3);
        EXPECT_EQ(manager.live.size(), 3u);
        EXPECT_TRUE(manager.live.count(a.get()));
    }
    EXPECT_EQ(manager.releases, 3);
    EXPECT_TRUE(manager.live.empty());
}

TEST_F(kyMemoryManaged, RefusedAllocation)
{
    manager.refuseAbove = 1000;
    EXPECT_EQ(ky_malloc(5000), nullptr);
    EXPECT_THROW(ky_new(5000), std::bad_alloc);
    // The limit applies to the enlarged request: 990 + 16 + 8 = 1014 is refused, although 990
    // alone would pass.
    EXPECT_EQ(ky_malloc_aligned(990, 16), nullptr);
    // A string that cannot get its buffer reports and throws.
    std::string big(2000, 'x');
    EXPECT_THROW(kyString(big.c_str()), std::bad_alloc);
    kyString kept("kept");
    EXPECT_THROW(kept = big.c_str(), std::bad_alloc);
    // After the failed assignment the string is empty; it does not keep its old text.
    EXPECT_TRUE(kept.isEmpty());
}

TEST_F(kyMemoryManaged, CallocForms)
{
    unsigned char* plain = static_cast<unsigned char*>(ky_calloc(5));
    EXPECT_EQ(manager.lastSize, 5u);
    unsigned char* described = static_cast<unsigned char*>(ky_calloc(5, "site"));
    // The described form rounds 5 up to 8 and must clear all 8 bytes, while the plain form
    // requests exactly 5.
    EXPECT_EQ(manager.lastSize, 8u);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(described[i], 0);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(plain[i], 0);
    ky_free(plain);
    ky_delete(described);
}

TEST_F(kyMemoryManaged, AlignedRequestSize)
{
    void* p = ky_malloc_aligned(100, 16);
    // The block grows by the alignment and 8 header bytes: 100 + 16 + 8 = 124.
    EXPECT_EQ(manager.lastSize, 124u);
    ky_free_aligned(p);
    EXPECT_TRUE(manager.live.empty());
}

TEST(kyMemory, AlignedHeaderLayout)
{
    for (unsigned int alignment : {16u, 32u, 64u, 4096u}) {
        unsigned char* p = static_cast<unsigned char*>(ky_malloc_aligned(100, alignment));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % alignment, 0u);
        EXPECT_EQ(ky_get_alignment(p), alignment);
        // The 4 bytes before the block hold its distance from the start of the underlying
        // allocation. That is the 8 header bytes plus a shift of 1 up to the alignment, so 9 to 24
        // for an alignment of 16.
        unsigned int distance;
        std::memcpy(&distance, p - 4, 4);
        EXPECT_GE(distance, 9u);
        EXPECT_LE(distance, 8u + alignment);
        std::memset(p, 0xAB, 100);
        ky_free_aligned(p);
    }
    ky_free_aligned(nullptr);
}

TEST(kyMemory, AlignedSizeOverflowFails)
{
    // Adding 24 to this size would wrap around to 19, a small request that could succeed, so the
    // overflow has to be caught before allocating.
    EXPECT_EQ(ky_malloc_aligned(~0ull - 4, 16), nullptr);
    EXPECT_EQ(ky_malloc_aligned(~0ull, 64), nullptr);
    // An alignment must be a nonzero power of two; 24 and 0 are turned down.
    EXPECT_EQ(ky_malloc_aligned(16, 24), nullptr);
    EXPECT_EQ(ky_malloc_aligned(16, 0), nullptr);
    // Rounding this size up to a multiple of 8 would wrap around to 0.
    EXPECT_EQ(ky_calloc(~0ull, "site"), nullptr);
}

TEST(kyMemory, QuadWordAlignedObjects)
{
    Aligned* objects[8];
    for (auto& object : objects) {
        object = new Aligned;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(object) % 16, 0u);
        EXPECT_EQ(ky_get_alignment(object), 16u);
        unsigned int distance;
        std::memcpy(&distance, reinterpret_cast<unsigned char*>(object) - 4, 4);
        EXPECT_GE(distance, 9u);
        EXPECT_LE(distance, 24u);
    }
    for (auto& object : objects)
        delete object;
    // Goes through the array forms of new and delete as well.
    Aligned* many = new Aligned[3];
    delete[] many;
}

TEST(kyMemory, BitCompare)
{
    unsigned int zero32 = 0, ones32 = ~0u;
    EXPECT_EQ(kyMemBitCompare(&zero32, &ones32, 1), 32u);
    unsigned long long zero64 = 0, ones64 = ~0ull;
    EXPECT_EQ(kyMemBitCompare(&zero64, &ones64, 1ull), 64ull);

    // A fixed seed gives the same data on each run, so a failure can be repeated.
    std::mt19937_64 random(1234);
    // The odd lengths leave a remainder for code that handles several words at a time, so its tail
    // is tested too.
    unsigned int a32[257], b32[257];
    unsigned long long a64[129], b64[129];
    for (unsigned int i = 0; i < 257; ++i) {
        a32[i] = static_cast<unsigned int>(random());
        b32[i] = static_cast<unsigned int>(random());
    }
    for (unsigned int i = 0; i < 129; ++i) {
        a64[i] = random();
        b64[i] = random();
    }
    EXPECT_EQ(kyMemBitCompare(a32, a32, 257), 0u);
    EXPECT_EQ(kyMemBitCompare(a32, b32, 257), kyMemoryImplementation::bitCompare32Portable(a32, b32, 257));
    EXPECT_EQ(kyMemBitCompare(a64, b64, 129ull), kyMemoryImplementation::bitCompare64Portable(a64, b64, 129));
    // A count made without the library, so an error common to both of its versions would still
    // show.
    unsigned long long expected = 0;
    for (unsigned int i = 0; i < 129; ++i)
        expected += static_cast<unsigned long long>(__builtin_popcountll(a64[i] ^ b64[i]));
    EXPECT_EQ(kyMemBitCompare(a64, b64, 129ull), expected);

    // One byte longer than the filled part; the last byte must stay 0, which shows a write past
    // the end.
    unsigned char bytes[7] = {};
    kyMemSet(bytes, 6, 0x5A);
    EXPECT_EQ(bytes[5], 0x5A);
    EXPECT_EQ(bytes[6], 0);
}

TEST(kyMemoryCheck, MarkerLifetime)
{
    // The object lives in a plain buffer, so its bytes can still be read after the destructor has
    // run.
    alignas(kyMemoryCheck) unsigned char storage[sizeof(kyMemoryCheck)] = {};
    kyMemoryCheck* check = new (storage) kyMemoryCheck;
    EXPECT_TRUE(check->isValidMemory());
    kyMemoryCheck copy(*check);
    EXPECT_TRUE(copy.isValidMemory());
    unsigned int marker;
    // The marker lies right behind a pointer-sized part at the start of the object.
    std::memcpy(&marker, storage + sizeof(void*), 4);
    EXPECT_EQ(marker, 0xabcd1234u);
    check->~kyMemoryCheck();
    // The marker is cleared by the destructor, so code reaching a destroyed
    // static sees it as gone.
    std::memcpy(&marker, storage + sizeof(void*), 4);
    EXPECT_EQ(marker, 0u);
}

TEST(kyGenerateDebugString, TextAndRing)
{
    const char* first = kyGenerateDebugString("file.cpp", 12, "2.10.6");
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first, "File: file.cpp  Line: 12  Ver: 2.10.6");
    // Valid for the next 299 calls; the 300th later call writes the same slot
    // (a text of the same length reuses its buffer).
    for (int i = 0; i < 299; ++i)
        kyGenerateDebugString("other.cpp", i, "2.10.6");
    EXPECT_STREQ(first, "File: file.cpp  Line: 12  Ver: 2.10.6");
    // This is the 300th call after the first one and lands in the same slot. Both texts have the
    // same length, so the buffer is reused and the old pointer now shows the new text.
    const char* reused = kyGenerateDebugString("last.cpp", 34, "2.10.6");
    EXPECT_EQ(reused, first);
    EXPECT_STREQ(reused, "File: last.cpp  Line: 34  Ver: 2.10.6");
}

} // namespace
