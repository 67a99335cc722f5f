// The region index: the spatial cell container holding counted references,
// checked against a brute-force list.

#include "kyRefPointer.h"
#include "kyReference.h"
#include "kySpatialData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

/// The ids the index answers for the box [lo, hi], in walk order.
std::vector<int> indexQuery(const RegionIndex& index, const double lo[3], const double hi[3])
{
    std::vector<int> found;
    index.query(lo, hi, [&](const RegionIndex::Item& item) {
        found.push_back(item.m_payload->m_id);
        return true;
    });
    return found;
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
            std::vector<int> found = indexQuery(index, lo, hi);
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

// Items made after removals take the removed items' storage: answers,
// walk order and releases stay those of the items as entered.
TEST(kyRoiIndex, ItemsEnteredAfterRemovalsAnswerAndReleaseAsEntered)
{
    int released = 0;
    std::mt19937 random(5);
    std::uniform_real_distribution<double> where(-5.0, 6.0);
    std::vector<IndexBox> boxes;
    {
        const double origin[3] = {0, 0, 0};
        const double child[3] = {1.0 / 3, 1.0 / 3, 1.0 / 3};
        RegionIndex index(origin, child, 3, 4);
        auto enter = [&](int id) {
            IndexBox b;
            for (int i = 0; i < 3; ++i) {
                b.p[i] = where(random);
                b.e[i] = 0.25;
            }
            b.item = index.emplace(b.p, b.e, new IndexRegion(id, released));
            b.present = b.item != nullptr;
            boxes.push_back(b);
        };
        // More items than one storage block holds, then most of them gone
        // and as many again entered, twice.
        for (int id = 0; id < 150; ++id)
            enter(id);
        for (int round = 0; round < 2; ++round) {
            int gone = 0;
            for (IndexBox& b : boxes)
                if (b.present && gone++ % 4 != 0) {
                    index.remove(b.item);
                    b.present = false;
                }
            for (int n = 0; n < 100; ++n)
                enter(static_cast<int>(boxes.size()));
        }
        int present = 0;
        for (const IndexBox& b : boxes)
            present += b.present ? 1 : 0;
        EXPECT_EQ(index.getItemCount(), static_cast<unsigned int>(present));
        EXPECT_EQ(released, static_cast<int>(boxes.size()) - present);
        const double lo[3] = {-100, -100, -100};
        const double hi[3] = {100, 100, 100};
        std::vector<int> all = indexQuery(index, lo, hi);
        // One cell's items come in the order they were entered.
        std::vector<int> root;
        for (const RegionIndex::Item* item = index.getRoot()->m_firstItem; item; item = item->m_next)
            root.push_back(item->m_payload->m_id);
        EXPECT_TRUE(std::is_sorted(root.begin(), root.end()));
        std::sort(all.begin(), all.end());
        std::vector<int> expected;
        for (size_t id = 0; id < boxes.size(); ++id)
            if (boxes[id].present)
                expected.push_back(static_cast<int>(id));
        EXPECT_EQ(all, expected);
        for (int q = 0; q < 100; ++q) {
            double a[3];
            double b[3];
            for (int i = 0; i < 3; ++i) {
                const double x = where(random);
                const double y = where(random);
                a[i] = std::min(x, y);
                b[i] = std::max(x, y);
            }
            std::vector<int> found = indexQuery(index, a, b);
            std::sort(found.begin(), found.end());
            std::vector<int> overlapping;
            for (size_t id = 0; id < boxes.size(); ++id)
                if (boxes[id].present && indexOverlaps(boxes[id], a, b))
                    overlapping.push_back(static_cast<int>(id));
            ASSERT_EQ(found, overlapping) << "query " << q;
        }
    }
    EXPECT_EQ(released, static_cast<int>(boxes.size()));
}

// Queries first test float copies of the boxes: a box edge that no float
// holds must still be met exactly (touching counts, one double step beyond
// does not), also after most items are gone and each cell's copies have
// closed up; items of one cell come in insertion order.
TEST(kyRoiIndex, EdgesBetweenFloatsMetExactlyAfterRemovals)
{
    int released = 0;
    const double origin[3] = {0, 0, 0};
    const double child[3] = {1.0 / 3, 1.0 / 3, 1.0 / 3};
    RegionIndex index(origin, child, 3, 0);
    std::vector<IndexBox> boxes;
    for (int id = 0; id < 60; ++id) {
        // Every box straddles x = 1/3, so all stay in the cell at the top.
        IndexBox b{{1.0 / 3 + 1e-9 * id, 0.1 * (id % 5) + 1.0 / 7, 0.3}, {0.1 + 1e-10, 0.01 / 3, 0.2}, nullptr, true};
        b.item = index.emplace(b.p, b.e, new IndexRegion(id, released));
        ASSERT_NE(b.item, nullptr);
        boxes.push_back(b);
    }
    const auto check = [&](const char* stage) {
        for (int id = 0; id < 60; ++id) {
            for (int side : {-1, 1}) {
                const IndexBox& b = boxes[id];
                double at[3] = {b.p[0], b.p[1], b.p[2]};
                at[1] = side > 0 ? b.p[1] + b.e[1] : b.p[1] - b.e[1];
                for (const bool beyond : {false, true}) {
                    double point[3] = {at[0], at[1], at[2]};
                    if (beyond)
                        point[1] = std::nextafter(at[1], side > 0 ? 1e300 : -1e300);
                    const std::vector<int> found = indexQuery(index, point, point);
                    std::vector<int> expected;
                    for (int k = 0; k < 60; ++k)
                        if (boxes[k].present && indexOverlaps(boxes[k], point, point))
                            expected.push_back(k);
                    ASSERT_EQ(found, expected) << stage << " box " << id << " side " << side << " beyond " << beyond;
                    if (b.present) {
                        EXPECT_EQ(std::count(found.begin(), found.end(), id), beyond ? 0 : 1) << stage << " " << id;
                    }
                }
            }
        }
    };
    check("all");
    for (int id = 0; id < 60; ++id) {
        if (id % 4 != 3) {
            index.remove(boxes[id].item);
            boxes[id].present = false;
        }
    }
    EXPECT_EQ(released, 45);
    check("after removals");
    IndexBox late{{1.0 / 3, 0.1 + 1.0 / 7, 0.3}, {0.1, 0.01 / 3, 0.2}, nullptr, true};
    late.item = index.emplace(late.p, late.e, new IndexRegion(60, released));
    const double point[3] = {1.0 / 3, 0.1 + 1.0 / 7, 0.3};
    EXPECT_EQ(indexQuery(index, point, point), (std::vector<int>{11, 31, 51, 60}));
}

} // namespace
