// The region index: the spatial cell container holding counted references,
// checked against a brute-force list.

#include "kyRefPointer.h"
#include "kyReference.h"
#include "kySpatialData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

/// A payload that counts its destructions.
class IndexRegion : public kyReference
{
public:
    IndexRegion(int id, int& released) : m_id(id), m_released(released) {}
    ~IndexRegion() override { ++m_released; }
    int m_id;
    int& m_released;
};

typedef kySpatialData<kyRefPointer<IndexRegion>> RegionIndex;

struct IndexBox
{
    double p[3];
    double e[3];
    RegionIndex::Item* item;
    bool present;
};

bool indexOverlaps(const IndexBox& b, const double lo[3], const double hi[3])
{
    for (int i = 0; i < 3; ++i)
        if (b.p[i] + b.e[i] < lo[i] || b.p[i] - b.e[i] > hi[i])
            return false;
    return true;
}

TEST(kyRoiIndex, RandomRegionsAgainstABruteForceListEachReleasedOnce)
{
    int released = 0;
    std::mt19937 random(71);
    std::uniform_real_distribution<double> where(-20.0, 21.0);
    std::uniform_real_distribution<double> size(0.0, 3.0);
    std::vector<IndexBox> boxes;
    {
        // The region index's starting frame: J = 3, the unit cube at 0.
        const double origin[3] = {0, 0, 0};
        const double child[3] = {1.0 / 3, 1.0 / 3, 1.0 / 3};
        RegionIndex index(origin, child, 3, 0);
        for (int id = 0; id < 400; ++id) {
            IndexBox b;
            for (int i = 0; i < 3; ++i) {
                b.p[i] = where(random);
                b.e[i] = id % 7 == 0 ? 0.0 : size(random);
            }
            b.item = index.emplace(b.p, b.e, new IndexRegion(id, released));
            ASSERT_NE(b.item, nullptr);
            b.present = true;
            boxes.push_back(b);
        }
        // The frame grew below 0 and above 1 on every axis.
        for (int i = 0; i < 3; ++i) {
            EXPECT_LT(index.getOrigin()[i], -20.0);
            EXPECT_GT(index.getOrigin()[i] + 3 * index.getChildSize()[i], 21.0);
        }
        for (int id = 0; id < 400; id += 3) {
            index.remove(boxes[id].item);
            boxes[id].present = false;
        }
        EXPECT_EQ(released, 134);
        EXPECT_EQ(index.getItemCount(), 400u - 134u);
        for (int q = 0; q < 200; ++q) {
            double lo[3];
            double hi[3];
            for (int i = 0; i < 3; ++i) {
                const double a = where(random);
                const double b = q % 5 == 0 ? a : where(random);
                lo[i] = std::min(a, b);
                hi[i] = std::max(a, b);
            }
            std::vector<int> found;
            index.query(lo, hi, [&](const RegionIndex::Item& item) {
                found.push_back(item.m_payload->m_id);
                return true;
            });
            std::vector<int> expected;
            for (int id = 0; id < 400; ++id)
                if (boxes[id].present && indexOverlaps(boxes[id], lo, hi))
                    expected.push_back(id);
            std::sort(found.begin(), found.end());
            ASSERT_EQ(found, expected) << "query " << q;
        }
        EXPECT_EQ(released, 134);
    }
    EXPECT_EQ(released, 400);
}

} // namespace
