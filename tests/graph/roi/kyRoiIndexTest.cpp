// The region index: the spatial cell container holding counted references,
// checked against a brute-force list.

#include "kyRefPointer.h"
#include "kyReference.h"
#include "kySpatialData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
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

// The float copy of a box is the tightest float box holding it: each lower
// corner the largest float not above it, each upper corner the smallest not
// below it, with the sign of a zero and the ends of the float range kept.
TEST(kyRoiIndex, FloatBoxIsTheTightestHoldingOne)
{
    const auto bitsOf = [](float f) {
        std::uint32_t bits;
        std::memcpy(&bits, &f, sizeof(bits));
        return bits;
    };
    const auto rounded = [](double value, bool up) {
        float f = static_cast<float>(value);
        if (up ? static_cast<double>(f) < value : static_cast<double>(f) > value)
            f = std::nextafter(f, up ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity());
        return f;
    };
    const double floatMax = std::numeric_limits<float>::max();
    const double denormal = std::numeric_limits<float>::denorm_min();
    std::vector<double> values = {0.0, -0.0, 1.0, -1.0, 1.0 / 3, -1.0 / 3, 0.1, -0.1, 1e-50, -1e-50,
                                  denormal, -denormal, denormal / 2, -denormal / 2, denormal * 0.75,
                                  floatMax, -floatMax, floatMax * (1 + 1e-12), -floatMax * (1 + 1e-12), 1e300, -1e300,
                                  16777217.0, -16777217.0, std::nextafter(1.0, 2.0), std::nextafter(-1.0, -2.0)};
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
    std::uniform_int_distribution<int> exponent(-160, 140);
    for (int i = 0; i < 2000; ++i)
        values.push_back(std::ldexp(mantissa(random), exponent(random)));
    for (size_t i = 0; i < values.size(); ++i) {
        // Each value in every lane, beside others.
        for (int lane = 0; lane < 6; ++lane) {
            double lo[3];
            double hi[3];
            for (int k = 0; k < 3; ++k) {
                lo[k] = values[(i + 1 + k) % values.size()];
                hi[k] = values[(i + 7 + k) % values.size()];
            }
            (lane < 3 ? lo[lane] : hi[lane - 3]) = values[i];
            float box[6];
            RegionIndex::floatBoxOutward(lo, hi, box);
            for (int k = 0; k < 3; ++k) {
                ASSERT_EQ(bitsOf(box[k]), bitsOf(rounded(lo[k], false))) << lo[k] << " lane " << k;
                ASSERT_EQ(bitsOf(box[3 + k]), bitsOf(rounded(hi[k], true))) << hi[k] << " lane " << 3 + k;
            }
        }
    }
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

/// The placing as a plain descent from the root: the frame grown step by
/// step, every slot's size and corner worked out from its cell's corners at
/// each level, a slot met empty making the cell that takes the item. The
/// container must put every item into the same cell (the same corners on
/// the same path) and answer every query with the same items in the same
/// order as this model's depth-first walk.
class IndexPlacingModel
{
public:
    struct Cell
    {
        double min[3];
        double max[3];
        unsigned int count = 0;
        std::vector<int> ids;
        std::map<unsigned int, std::unique_ptr<Cell>> children;
    };

    IndexPlacingModel(const double origin[3], const double child[3], unsigned int j, unsigned int threshold)
        : m_j(j), m_threshold(threshold)
    {
        for (int i = 0; i < 3; ++i) {
            m_origin[i] = origin[i];
            m_child[i] = child[i];
        }
    }

    /// The cell id goes into, or null when no frame holds its box.
    const Cell* place(int id, const double p[3], const double e[3])
    {
        for (int i = 0; i < 3; ++i)
            if (!std::isfinite(p[i]) || !std::isfinite(e[i]) || e[i] < 0.0)
                return nullptr;
        for (;;) {
            bool above = false;
            bool below = false;
            for (int i = 0; i < 3; ++i) {
                above = above || p[i] + e[i] >= m_origin[i] + m_child[i] * m_j;
                below = below || m_origin[i] > p[i] - e[i];
            }
            if (!above && !below)
                break;
            const unsigned int offset = above ? (m_j - 1) / 2 : m_j / 2;
            for (int i = 0; i < 3; ++i) {
                const double old = m_child[i] * m_j;
                m_child[i] = old;
                m_origin[i] -= offset * old;
            }
            std::unique_ptr<Cell> root = makeCell(m_origin, m_child, m_j);
            if (m_root)
                root->children[offset * m_j * m_j + offset * m_j + offset] = std::move(m_root);
            m_root = std::move(root);
        }
        if (!m_root)
            m_root = makeCell(m_origin, m_child, m_j);
        Cell* cell = m_root.get();
        for (;;) {
            unsigned int index[3];
            bool fits = true;
            for (int i = 0; i < 3 && fits; ++i) {
                const double size = (cell->max[i] - cell->min[i]) / m_j;
                const double lo = (p[i] - e[i] - cell->min[i]) / size;
                const double hi = (p[i] + e[i] - cell->min[i]) / size;
                fits = size > 0.0 && lo >= 0.0 && hi < m_j &&
                       static_cast<unsigned int>(lo) == static_cast<unsigned int>(hi);
                index[i] = fits ? static_cast<unsigned int>(lo) : 0;
            }
            if (!fits || cell->count < m_threshold)
                break;
            const unsigned int slot = index[0] * m_j * m_j + index[1] * m_j + index[2];
            std::unique_ptr<Cell>& next = cell->children[slot];
            if (!next) {
                double min[3];
                double size[3];
                for (int i = 0; i < 3; ++i) {
                    size[i] = (cell->max[i] - cell->min[i]) / m_j;
                    min[i] = cell->min[i] + index[i] * size[i];
                }
                next = makeCell(min, size, 1);
                cell = next.get();
                break;
            }
            cell = next.get();
        }
        ++cell->count;
        cell->ids.push_back(id);
        return cell;
    }

    /// Takes id out of cell (the cells stay, as in the container).
    static void remove(const Cell* cell, int id)
    {
        Cell* at = const_cast<Cell*>(cell);
        at->ids.erase(std::find(at->ids.begin(), at->ids.end(), id));
        --at->count;
    }

    /// The ids whose boxes overlap [lo, hi] in the walk order: a cell's items
    /// in insertion order, then its children by slot; a cell apart from the
    /// box is skipped with its children.
    std::vector<int> query(const std::vector<IndexBox>& boxes, const double lo[3], const double hi[3]) const
    {
        std::vector<int> found;
        walk(m_root.get(), boxes, lo, hi, found);
        return found;
    }

private:
    static std::unique_ptr<Cell> makeCell(const double* min, const double* size, unsigned int scale)
    {
        auto cell = std::make_unique<Cell>();
        for (int i = 0; i < 3; ++i) {
            cell->min[i] = min[i];
            cell->max[i] = min[i] + size[i] * scale;
        }
        return cell;
    }

    static void walk(const Cell* cell, const std::vector<IndexBox>& boxes, const double lo[3], const double hi[3],
                     std::vector<int>& found)
    {
        if (!cell)
            return;
        for (int i = 0; i < 3; ++i)
            if (cell->max[i] < lo[i] || cell->min[i] > hi[i])
                return;
        for (int id : cell->ids)
            if (indexOverlaps(boxes[static_cast<size_t>(id)], lo, hi))
                found.push_back(id);
        for (const auto& child : cell->children)
            walk(child.second.get(), boxes, lo, hi, found);
    }

    double m_origin[3];
    double m_child[3];
    unsigned int m_j;
    unsigned int m_threshold;
    std::unique_ptr<Cell> m_root;
};

/// Enters b as item id into index and model: the container must refuse it
/// when the model does, else put it into a cell of the model's corners.
/// expected is the model's cell (null when refused).
void placeAsModel(RegionIndex& index, IndexPlacingModel& model, IndexBox& b, int id, int& released, unsigned int j,
                  const IndexPlacingModel::Cell*& expected)
{
    expected = model.place(id, b.p, b.e);
    // Held here as well: a refused box's payload is never taken.
    kyRefPointer<IndexRegion> region(new IndexRegion(id, released));
    b.item = index.emplace(b.p, b.e, region.get());
    b.present = b.item != nullptr;
    ASSERT_EQ(b.item == nullptr, expected == nullptr) << "J " << j << " box " << id;
    if (!expected)
        return;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(b.item->m_cell->m_min[i], expected->min[i]) << "J " << j << " box " << id;
        ASSERT_EQ(b.item->m_cell->m_max[i], expected->max[i]) << "J " << j << " box " << id;
    }
}

// A table of boxes that sit on cell edges (their corners at multiples of the
// slot sizes), span several cells, lie outside the frame (below the origin,
// far above it), have zero size on some or all axes, or are refused; each
// goes into the cell the plain descent picks, and every query answers as the
// plain descent's walk does. J = 3 with the region index's frame and
// threshold, J = 2 with a split threshold of 2 and J = 5 with one of 1.
TEST(kyRoiIndex, PlacingMatchesThePlainDescentOnEdgesSpansAndOutside)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double third = 1.0 / 3;
    std::vector<IndexBox> table = {
        {{0.5, 0.5, 0.5}, {0.5, 0.5, 0.5}, nullptr, true},                    // the unit frame, hi on its edge
        {{0.5, 0.5, 0.5}, {0.0, 0.0, 0.0}, nullptr, true},                    // a point in the middle slot
        {{third, third, third}, {0.0, 0.0, 0.0}, nullptr, true},              // a point on a slot corner
        {{third / 2, 0.5, 0.5}, {third / 2, 0.0, 0.0}, nullptr, true},        // lo and hi on slot edges
        {{2 * third, 0.5, 0.5}, {third, third / 2, 0.1}, nullptr, true},      // spanning two slots on x
        {{1.0 / 9, 1.0 / 9, 1.0 / 9}, {1.0 / 18, 1.0 / 18, 1.0 / 18}, nullptr, true}, // two levels down
        {{1.0 / 9, 1.0 / 9, 1.0 / 9}, {1.0 / 9, 0.0, 0.0}, nullptr, true},    // touching the lower edge
        {{-0.5, 0.5, 0.5}, {0.25, 0.25, 0.25}, nullptr, true},                // below the origin
        {{0.5, 0.5, 0.5}, {0.0, 0.0, 0.0}, nullptr, true},                    // again, in the grown frame
        {{7.0, 7.0, 7.0}, {0.0, 0.0, 0.0}, nullptr, true},                    // far above
        {{1.0, 1.0, 1.0}, {0.0, 0.0, 0.0}, nullptr, true},                    // on the old frame's corner
        {{2000.0, 0.0, -2000.0}, {5125.0, 5125.0, 5125.0}, nullptr, true},     // a wide load box
        {{62.5, 0.0, -62.5}, {5062.5, 5062.5, 5062.5}, nullptr, true},
        {{-3.0, -3.0, -3.0}, {0.0, 6.0, 0.0}, nullptr, true},                 // spanning the origin
        {{0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}, nullptr, true},                    // the origin itself
        {{inf, 0.0, 0.0}, {0.0, 0.0, 0.0}, nullptr, true},                    // refused: not finite
        {{0.0, 0.0, 0.0}, {-1.0, 0.0, 0.0}, nullptr, true},                   // refused: negative extent
        {{0.2, 0.2, 0.2}, {1e-300, 1e-300, 1e-300}, nullptr, true},           // tiny
        {{1e6, -1e6, 1e6}, {1.0, 1.0, 1.0}, nullptr, true},                   // far out on mixed sides
    };
    // Grid points at multiples of the frame's slot sizes, some with half-extents
    // that put both corners on grid lines.
    for (int k = 0; k < 60; ++k) {
        const double at = (k % 20 - 6) * third * (k < 20 ? 1.0 : k < 40 ? 3.0 : 1.0 / 3);
        const double e = k % 3 == 0 ? 0.0 : (k % 3) * third / 3;
        table.push_back({{at, -at / 2, at * 2}, {e, k % 4 == 0 ? 0.0 : e, e / 2}, nullptr, true});
    }
    std::mt19937 random(5);
    std::uniform_real_distribution<double> where(-60.0, 60.0);
    std::uniform_int_distribution<int> cells(-40, 40);
    for (int k = 0; k < 200; ++k) {
        IndexBox b{{}, {}, nullptr, true};
        for (int i = 0; i < 3; ++i) {
            // Half on slot edges of some level, half anywhere.
            b.p[i] = k % 2 ? where(random) : cells(random) / 9.0;
            b.e[i] = k % 5 == 0 ? 0.0 : std::fabs(cells(random)) / 27.0;
        }
        table.push_back(b);
    }
    struct Setup
    {
        double child;
        unsigned int j;
        unsigned int threshold;
    };
    for (const Setup& setup : {Setup{third, 3, 0}, Setup{0.5, 2, 2}, Setup{0.25, 5, 1}}) {
        int released = 0;
        const double origin[3] = {0, 0, 0};
        const double child[3] = {setup.child, setup.child, setup.child};
        RegionIndex index(origin, child, setup.j, setup.threshold);
        IndexPlacingModel model(origin, child, setup.j, setup.threshold);
        std::vector<IndexBox> boxes = table;
        auto place = [&](size_t id) {
            const IndexPlacingModel::Cell* expected = nullptr;
            placeAsModel(index, model, boxes[id], static_cast<int>(id), released, setup.j, expected);
        };
        for (size_t id = 0; id < boxes.size(); ++id)
            ASSERT_NO_FATAL_FAILURE(place(id));
        // Boxes on the corners of the cells made so far, as the cells hold
        // them: points on a cell's lower and upper corners and one step
        // inside, a cell's own box and one a step smaller, a box spanning a
        // cell's lower corner.
        std::vector<const RegionIndex::_item*> made{index.getRoot()};
        for (size_t c = 0; c < made.size() && made.size() < 400; ++c)
            for (unsigned int slot = 0; slot < made[c]->m_tableSize; ++slot)
                if (const RegionIndex::_item* child = made[c]->child(slot))
                    made.push_back(child);
        const size_t tableEnd = boxes.size();
        for (const RegionIndex::_item* cell : made) {
            const double* lo = cell->m_min;
            const double* hi = cell->m_max;
            double up[3];
            double down[3];
            double middle[3];
            double half[3];
            double halfLess[3];
            for (int i = 0; i < 3; ++i) {
                up[i] = std::nextafter(lo[i], inf);
                down[i] = std::nextafter(hi[i], -inf);
                middle[i] = lo[i] + (hi[i] - lo[i]) / 2;
                half[i] = (hi[i] - lo[i]) / 2;
                halfLess[i] = std::nextafter(half[i], 0.0);
            }
            const double zero[3] = {0, 0, 0};
            const double span[3] = {half[0] / 4, 0, half[2] / 8};
            const double* const corners[][2] = {{lo, zero},     {hi, zero},           {up, zero}, {down, zero},
                                                {middle, half}, {middle, halfLess}, {lo, span}};
            for (const auto& corner : corners) {
                const double* p = corner[0];
                const double* e = corner[1];
                boxes.push_back({{p[0], p[1], p[2]}, {e[0], e[1], e[2]}, nullptr, true});
            }
        }
        for (size_t id = tableEnd; id < boxes.size(); ++id)
            ASSERT_NO_FATAL_FAILURE(place(id));
        // Queries: each box itself, grid-aligned boxes and points, everything.
        std::vector<std::pair<std::vector<double>, std::vector<double>>> queries;
        for (const IndexBox& b : boxes)
            if (b.present)
                queries.push_back({{b.p[0] - b.e[0], b.p[1] - b.e[1], b.p[2] - b.e[2]},
                                   {b.p[0] + b.e[0], b.p[1] + b.e[1], b.p[2] + b.e[2]}});
        for (int k = -9; k <= 9; ++k) {
            const double at = k * third;
            queries.push_back({{at, at, at}, {at, at, at}});
            queries.push_back({{at, -1e9, -1e9}, {at + third, 1e9, 1e9}});
        }
        queries.push_back({{-inf, -inf, -inf}, {inf, inf, inf}});
        for (size_t q = 0; q < queries.size(); ++q) {
            const double* lo = queries[q].first.data();
            const double* hi = queries[q].second.data();
            ASSERT_EQ(indexQuery(index, lo, hi), model.query(boxes, lo, hi)) << "J " << setup.j << " query " << q;
        }
        // The plain walk (the region index lists its entries with it) takes
        // every item in the order of a query over all finite space.
        std::vector<int> walked;
        index.walk([](const double*, const double*) { return true; }, [](const RegionIndex::Item&) { return true; },
                   [&](const RegionIndex::Item& item) {
                       walked.push_back(item.m_payload->m_id);
                       return true;
                   });
        const double most = std::numeric_limits<double>::max();
        const double all[2][3] = {{-most, -most, -most}, {most, most, most}};
        ASSERT_EQ(walked, model.query(boxes, all[0], all[1])) << "J " << setup.j;
    }
}

// Items entered one after another that fall into the cell of the item
// before (a paging tree's neighbouring tiles) start their descent there when
// their box lies well inside it: every placing must still be the plain
// descent's from the root. Rows: an archive's tiles level by level in the
// order the paging tree enters them; then, for every cell made, boxes entered
// right after one that went into it, their faces on the cell's faces, one
// step inside them, at about the margin the container keeps inside a cell
// (2^-40 of the frame's largest coordinate) and just above and below it, and
// well inside, and boxes reaching across one of the cell's inner slot
// boundaries (a box across one by more than the margin stays in the cell
// without the slot test) by a step, half and twice the margin and an eighth
// of a slot on either side, in the first cells made; then the same again after every other item was removed (the model
// takes them out of its cells too). J = 3
// without a split threshold (the region index's), J = 2 with one of 2 (the
// start in the last cell is not used there).
TEST(kyRoiIndex, ItemsEnteredAfterANeighbourGoWhereThePlainDescentPutsThem)
{
    constexpr size_t STRADDLED_CELLS = 12;
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<IndexBox> tiles;
    for (int level = 0; level < 6; ++level) {
        const int count = 1 << level;
        const double size = 4000.0 / count;
        const double reach = 2 * (125.0 / 5) + std::sqrt(2 * size * size) + 5000.0;
        for (int x = 0; x < count; ++x)
            for (int y = 0; y < count; ++y)
                tiles.push_back({{(x + 0.5) * size, 0.0, -(y + 0.5) * size}, {reach, reach, reach}, nullptr, true});
    }
    struct Setup
    {
        double child;
        unsigned int j;
        unsigned int threshold;
    };
    for (const Setup& setup : {Setup{1.0 / 3, 3, 0}, Setup{0.5, 2, 2}}) {
        int released = 0;
        const double origin[3] = {0, 0, 0};
        const double child[3] = {setup.child, setup.child, setup.child};
        RegionIndex index(origin, child, setup.j, setup.threshold);
        IndexPlacingModel model(origin, child, setup.j, setup.threshold);
        std::vector<IndexBox> boxes;
        std::vector<const IndexPlacingModel::Cell*> cells;
        auto place = [&](const IndexBox& box) {
            boxes.push_back(box);
            cells.push_back(nullptr);
            placeAsModel(index, model, boxes.back(), static_cast<int>(boxes.size() - 1), released, setup.j,
                         cells.back());
        };
        // The container's placing margin: 2^-40 of the frame's largest coordinate.
        auto placingMargin = [&] {
            double reach = 0.0;
            for (int i = 0; i < 3; ++i)
                reach = std::max({reach, std::fabs(index.getOrigin()[i]),
                                  std::fabs(index.getOrigin()[i] + index.getChildSize()[i] * index.getDivisions())});
            return std::ldexp(reach, -40);
        };
        // A box that goes into cell (its centre point, well inside), so that
        // the next one placed starts there.
        auto enterInto = [&](const RegionIndex::_item* cell) {
            const double* lo = cell->m_min;
            const double* hi = cell->m_max;
            place({{lo[0] + (hi[0] - lo[0]) / 2, lo[1] + (hi[1] - lo[1]) / 2, lo[2] + (hi[2] - lo[2]) / 2},
                   {(hi[0] - lo[0]) / 3, (hi[1] - lo[1]) / 3, (hi[2] - lo[2]) / 3},
                   nullptr,
                   true});
        };
        // Boxes in cell after one that went there: faces on its faces, a
        // step inside, about the margin inside, well inside.
        auto hug = [&](const RegionIndex::_item* cell) {
            const double* lo = cell->m_min;
            const double* hi = cell->m_max;
            const double margin = placingMargin();
            const double size = hi[0] - lo[0];
            for (const double inset : {-1.0, 0.0, margin / 2, margin, 2 * margin, 16 * margin, size / 1000, size / 4}) {
                IndexBox b{{}, {}, nullptr, true};
                for (int i = 0; i < 3; ++i) {
                    // inset -1: one step inside on every face.
                    const double a = inset < 0 ? std::nextafter(lo[i], inf) : lo[i] + inset;
                    const double z = inset < 0 ? std::nextafter(hi[i], -inf) : hi[i] - inset;
                    b.p[i] = a + (z - a) / 2;
                    b.e[i] = std::max(0.0, (z - a) / 2);
                }
                ASSERT_NO_FATAL_FAILURE(enterInto(cell));
                ASSERT_NO_FATAL_FAILURE(place(b));
            }
        };
        // Boxes across an inner slot boundary of cell on one axis, entered
        // after one that went into cell, well inside the first slot on the
        // other axes.
        auto straddle = [&](const RegionIndex::_item* cell) {
            const double* lo = cell->m_min;
            const double* slot = cell->m_slotSize;
            const double margin = placingMargin();
            for (int axis = 0; axis < 3; ++axis) {
                const double sides[] = {-1.0, margin / 2, 2 * margin, slot[axis] / 8};
                for (unsigned int k = 1; k < setup.j; ++k) {
                    const double cut = lo[axis] + k * slot[axis];
                    for (const double below : sides) {
                        for (const double above : sides) {
                            IndexBox b{{}, {}, nullptr, true};
                            for (int i = 0; i < 3; ++i) {
                                b.p[i] = lo[i] + slot[i] * 3 / 8;
                                b.e[i] = slot[i] / 8;
                            }
                            // -1: one step on the other side of the boundary.
                            double a = below < 0 ? std::nextafter(cut, inf) : cut - below;
                            double z = above < 0 ? std::nextafter(cut, -inf) : cut + above;
                            if (z < a)
                                std::swap(a, z);
                            b.p[axis] = a + (z - a) / 2;
                            b.e[axis] = (z - a) / 2;
                            ASSERT_NO_FATAL_FAILURE(enterInto(cell));
                            ASSERT_NO_FATAL_FAILURE(place(b));
                        }
                    }
                }
            }
        };
        auto madeCells = [&] {
            std::vector<const RegionIndex::_item*> made{index.getRoot()};
            for (size_t c = 0; c < made.size() && made.size() < 300; ++c)
                for (unsigned int slot = 0; slot < made[c]->m_tableSize; ++slot)
                    if (const RegionIndex::_item* next = made[c]->child(slot))
                        made.push_back(next);
            return made;
        };
        for (const IndexBox& tile : tiles)
            ASSERT_NO_FATAL_FAILURE(place(tile));
        std::vector<const RegionIndex::_item*> made = madeCells();
        for (size_t c = 0; c < made.size(); ++c) {
            ASSERT_NO_FATAL_FAILURE(hug(made[c]));
            // The tiles' cells and the first few below them.
            if (c < STRADDLED_CELLS)
                ASSERT_NO_FATAL_FAILURE(straddle(made[c]));
        }
        for (size_t id = 0; id < boxes.size(); id += 2) {
            if (!boxes[id].present)
                continue;
            index.remove(boxes[id].item);
            IndexPlacingModel::remove(cells[id], static_cast<int>(id));
            boxes[id].present = false;
        }
        for (const IndexBox& tile : tiles)
            ASSERT_NO_FATAL_FAILURE(place(tile));
        made = madeCells();
        for (size_t c = 0; c < made.size(); ++c) {
            ASSERT_NO_FATAL_FAILURE(hug(made[c]));
            // The tiles' cells and the first few below them.
            if (c < STRADDLED_CELLS)
                ASSERT_NO_FATAL_FAILURE(straddle(made[c]));
        }
        // Every box present, grid points and the whole space answer as the
        // plain descent's walk.
        std::vector<std::pair<std::vector<double>, std::vector<double>>> queries;
        for (size_t id = 0; id < boxes.size(); id += 5) {
            const IndexBox& b = boxes[id];
            if (b.present)
                queries.push_back({{b.p[0] - b.e[0], b.p[1] - b.e[1], b.p[2] - b.e[2]},
                                   {b.p[0] + b.e[0], b.p[1] + b.e[1], b.p[2] + b.e[2]}});
        }
        for (int k = -6; k <= 6; ++k) {
            const double at = k * 1000.0;
            queries.push_back({{at, 0.0, -at}, {at, 0.0, -at}});
            queries.push_back({{at, -inf, -inf}, {at + 333.0, inf, inf}});
        }
        queries.push_back({{-inf, -inf, -inf}, {inf, inf, inf}});
        for (size_t q = 0; q < queries.size(); ++q) {
            const double* lo = queries[q].first.data();
            const double* hi = queries[q].second.data();
            ASSERT_EQ(indexQuery(index, lo, hi), model.query(boxes, lo, hi)) << "J " << setup.j << " query " << q;
        }
    }
}

} // namespace
