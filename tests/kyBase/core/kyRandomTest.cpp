/*
 * Checks the random functions against std::mt19937 as the reference and their distributions
 * against expected moments. The kyRandom draws come from one shared generator, so a test that
 * compares exact values seeds it with kyRandomInit and advances a local reference engine by the
 * same number of draws. The draw order is therefore part of the contract: a function that took one
 * value too many would shift the comparisons after it. The indexed overload stands apart, as its
 * entries survive reseeding.
 */
#include "kyMT19937.h"
#include "kyRandom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr double R = 1.0 / 4294967295.0;

TEST(kyMT19937, MatchesTheReferenceSequence)
{
    for (unsigned int seed : {5489u, 0u, 1u, 12345u, 0xFFFFFFFFu}) {
        kyMT19937 mt(seed);
        std::mt19937 reference(seed);
        // Several regenerations of the 624-word state.
        for (int i = 0; i < 5000; ++i)
            ASSERT_EQ(mt.next(), reference()) << "seed " << seed << " output " << i;
    }
    // The draw before seed() moves the generator off its start, so the known first output for 5489
    // shows that reseeding discards the old position.
    kyMT19937 reseeded(1);
    reseeded.next();
    reseeded.seed(5489);
    EXPECT_EQ(reseeded.next(), 3499211612u);
}

TEST(kyMT19937, UnseededGeneratorSeedsItselfOnFirstDraw)
{
    kyMT19937 mt;
    EXPECT_FALSE(mt.isSeeded());
    mt.next();
    EXPECT_TRUE(mt.isSeeded());
}

TEST(kyRandom, SeededDrawsFollowTheReference)
{
    kyRandomInit(5489);
    EXPECT_EQ(kyRandomUInt32(), 3499211612u);
    std::mt19937 reference(5489);
    reference();
    EXPECT_EQ(kyRandom(), reference() * R);
    EXPECT_EQ(kyRandomf(), static_cast<float>(reference() * R));
    EXPECT_EQ(kyRandomExponential(2.0), -std::log(1.0 - reference() * R) / 2.0);
    EXPECT_EQ(kyRandomWeibull(1.5, 3.0), std::pow(-std::log(1.0 - reference() * R) / 1.5, 1.0 / 3.0));
    // The polar method: a from the first draw, b from the second.
    double a, b, s;
    // Rejected pairs use up draws too, so the reference has to repeat the same loop to stay in
    // step with kyRandomNormal.
    do {
        a = 2.0 * (reference() * R) - 1.0;
        b = 2.0 * (reference() * R) - 1.0;
        s = b * b + a * a;
    } while (s >= 1.0);
    EXPECT_EQ(kyRandomNormal(10.0, 2.0), std::sqrt(-2.0 * std::log(s) / s) * (a * 2.0) + 10.0);
    EXPECT_EQ(kyRandomUInt32(), reference());
    // A fill: the next values in order, and the draws after it go on from there.
    double filled[5] = {0, 0, 0, 0, 0};
    // The fill covers four of five slots; the last keeps its 0.0 to show that nothing is written
    // past the count.
    kyRandomFill(filled, 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(filled[i], reference() * R) << i;
    EXPECT_EQ(filled[4], 0.0);
    // A fill of zero values must not consume a draw, or the next comparison would be off by one.
    kyRandomFill(filled, 0);
    EXPECT_EQ(kyRandom(), reference() * R);
    // The ends of the range are reachable.
    EXPECT_EQ(0xFFFFFFFFu * R, 1.0);
}

TEST(kyRandom, DistributionsHaveTheirMoments)
{
    kyRandomInit(2024);
    const int n = 200000;
    double sum = 0, sumSquares = 0, expSum = 0, minimum = 1, maximum = 0;
    for (int i = 0; i < n; ++i) {
        const double u = kyRandom();
        minimum = std::min(minimum, u);
        maximum = std::max(maximum, u);
        const double x = kyRandomNormal(3.0, 0.5);
        sum += x;
        sumSquares += x * x;
        expSum += kyRandomExponential(4.0);
    }
    EXPECT_GE(minimum, 0.0);
    EXPECT_LE(maximum, 1.0);
    const double mean = sum / n;
    EXPECT_NEAR(mean, 3.0, 0.01);
    // The variance is the mean square minus the squared mean. With 200000 samples the standard
    // error of the mean is about 0.5 / 447 = 0.0011, well inside the 0.01 tolerance.
    EXPECT_NEAR(std::sqrt(sumSquares / n - mean * mean), 0.5, 0.01);
    EXPECT_NEAR(expSum / n, 0.25, 0.005);
}

TEST(kyRandom, ConcurrentDrawsLoseNothing)
{
    kyRandomInit(77);
    const int perThread = 20000, threads = 4;
    std::vector<std::vector<unsigned int>> drawn(threads);
    std::vector<std::thread> workers;
    // The outer vector has its final size before the threads start and each thread appends to its
    // own element, so the test needs no lock of its own.
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&drawn, t] {
            for (int i = 0; i < perThread; ++i)
                drawn[t].push_back(kyRandomUInt32());
        });
    for (std::thread& w : workers)
        w.join();
    std::vector<unsigned int> all, expected;
    for (const std::vector<unsigned int>& d : drawn)
        all.insert(all.end(), d.begin(), d.end());
    std::mt19937 reference(77);
    for (int i = 0; i < perThread * threads; ++i)
        expected.push_back(reference());
    // The threads interleave in an unknown order, so both sides are sorted; a lost or repeated
    // draw would still leave a difference.
    std::sort(all.begin(), all.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(all, expected);
}

TEST(kyRandom, IndexedTableIsFixedPerProcess)
{
    const double& five = kyRandom(5u);
    // Equal addresses mean that index 10005 reaches the same entry as 5, as a wrap at 10000
    // entries gives.
    EXPECT_EQ(&kyRandom(10005u), &five);
    const double value = five;
    kyRandomInit(1);
    kyRandomUInt32();
    EXPECT_EQ(kyRandom(5u), value);
    bool allInRange = true, allEqual = true;
    for (unsigned int i = 0; i < 10000; ++i) {
        allInRange = allInRange && kyRandom(i) >= 0.0 && kyRandom(i) <= 1.0;
        allEqual = allEqual && kyRandom(i) == kyRandom(0u);
    }
    EXPECT_TRUE(allInRange);
    EXPECT_FALSE(allEqual);
}

} // namespace
