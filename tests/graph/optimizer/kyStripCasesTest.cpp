// The strip builder and the strip and fan expansions on small geometries,
// driven through kyGeometryOptimizer::optimize: one table of input arrays
// and the arrays, lengths and bindings expected back.

#include "kyGeometry.h"
#include "kyGeometryOptimizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

/// Points by label: '0'..'9' a zigzag row (i / 2, i % 2), 'a'..'j' a second
/// row far away, 'x' a point off both.
kyVec3 casePoint(char label)
{
    if (label >= '0' && label <= '9') {
        const int i = label - '0';
        // The division is on integers, before the cast, so labels pair up into columns: '4' is (2,
        // 0) and '5' is (2, 1). Any three successive labels span a triangle whose winding
        // alternates along the row, which is why consistently wound neighbours are written 012,
        // 213, 234.
        return kyVec3(static_cast<float>(i / 2), static_cast<float>(i % 2), 0);
    }
    if (label >= 'a' && label <= 'j') {
        const int i = label - 'a';
        // The offset keeps the rows apart: digits end at x = 4 and letters start at x = 20, so a
        // triangle of one row cannot share a corner position with the other.
        return kyVec3(static_cast<float>(i / 2 + 20), static_cast<float>(i % 2), 0);
    }
    return kyVec3(5, 5, 0);
}

// The id sits in one component, so two ids give equal colours only when they are the same id. The
// normals below work likewise and are not unit length.
kyVec4 caseColor(int i) { return kyVec4(static_cast<float>(i), 0.5f, 0, 1); }
kyVec3 caseNormal(int i) { return kyVec3(0, static_cast<float>(i), 1); }

// Rows are filled by position, so a field added or moved here shifts the meaning of each value
// after it in the table.
struct StripCase
{
    const char* name;
    unsigned int level;
    int type;
    // One casePoint label per corner; a repeated label is a repeated position, which is how shared
    // corners and degenerate triangles are written.
    const char* coordinates;
    // Empty for triangle lists, where three coordinates make a triangle; for strips and fans the
    // lengths add up to the number of labels.
    std::vector<unsigned int> lengths;
    // In the table 0 goes with no values, 1 with a single one, 2 with one per primitive and 3 with
    // one per coordinate. The normals follow the same pattern.
    int colorBind;
    std::vector<int> colors;
    int normalBind;
    std::vector<int> normals;
    bool unchanged; ///< when set the expected columns below are not read
    int expType;
    // Order counts, not just the set of triangles. Expanding strip 0123 gives 201 and 321: the
    // first triangle is rotated, and the second is 213 rotated, so both keep their winding. A lone
    // strip of three stays 012.
    const char* expCoordinates;
    std::vector<unsigned int> expLengths;
    int expColorBind;
    std::vector<int> expColors;
    int expNormalBind;
    // With flat normals a strip ends up with one normal, here that of the first corner of its
    // first triangle: ids 0 and 5 for the strips starting at '0' and 'a'.
    std::vector<int> expNormals;
};

const std::string kRow = "012213234"; // three triangles of one strip
const std::vector<int> kNone;

// Two triangles stay a list, while three in a row shrink from nine corners to a strip of five.
// Joining needs the shared edge to run in opposite directions: 012 and 123 both hold 1 to 2, so
// they stay apart. In the non-manifold row three triangles use edge 1-2; the first two are joined
// and 21x becomes its own strip. A fan of n corners expands to 3(n - 2): 7 gives 15 and is taken,
// 8 would give 18 and is kept unless full triangles are also requested.
const StripCase kStripCases[] = {
    {"three_coordinates", 0, KY_PRIM_TRIS, "012", {}, 0, {}, 0, {}, true, 0, "", {}, 0, {}, 0, {}},
    {"four_coordinates_one_strip_84_vs_64", 0, KY_PRIM_TRIS, "0122", {}, 0, {}, 0, {}, true, 0, "", {}, 0, {}, 0, {}},
    {"five_coordinates_84_vs_80", 0, KY_PRIM_TRIS, "01221", {}, 0, {}, 0, {}, true, 0, "", {}, 0, {}, 0, {}},
    {"two_triangles_100_vs_96", 0, KY_PRIM_TRIS, "012213", {}, 0, {}, 0, {}, true, 0, "", {}, 0, {}, 0, {}},
    {"row_of_three_116_vs_144", 0, KY_PRIM_TRIS, "012213234", {}, 0, {}, 0, {}, false, KY_PRIM_TRI_STRIPS, "01234",
     {5}, 0, {}, 0, {}},
    {"inconsistent_winding_not_joined", 0, KY_PRIM_TRIS, "012123234", {}, 0, {}, 0, {}, true, 0, "", {}, 0, {}, 0, {}},
    {"colours_differ_at_shared_corner", 0, KY_PRIM_TRIS, "012213234", {}, 3, {0, 0, 0, 1, 1, 1, 1, 1, 1}, 0, {}, true, 0,
     "", {}, 0, {}, 0, {}},
    {"normals_differ_at_shared_corner", 0, KY_PRIM_TRIS, "012213234", {}, 0, {}, 3, {0, 0, 0, 1, 1, 1, 1, 1, 1}, true, 0,
     "", {}, 0, {}, 0, {}},
    {"non_manifold_edge_first_pair", 0, KY_PRIM_TRIS, "01221323443545621x", {}, 0, {}, 0, {}, false,
     KY_PRIM_TRI_STRIPS, "21x0123456", {3, 7}, 0, {}, 0, {}},
    {"trailing_coordinates_dropped", 0, KY_PRIM_TRIS, "01221323401", {}, 0, {}, 0, {}, false, KY_PRIM_TRI_STRIPS,
     "01234", {5}, 0, {}, 0, {}},
    {"equal_colours_become_overall", 0, KY_PRIM_TRIS, "012213234", {}, 3, {4, 4, 4, 4, 4, 4, 4, 4, 4}, 0, {}, false,
     KY_PRIM_TRI_STRIPS, "01234", {5}, 1, {4}, 0, {}},
    {"colours_per_strip", 0, KY_PRIM_TRIS, "012213234abccbdcde", {}, 2, {0, 0, 0, 1, 1, 1}, 0, {}, false,
     KY_PRIM_TRI_STRIPS, "01234abcde", {5, 5}, 2, {0, 1}, 0, {}},
    {"colours_per_strip_split", KY_GEO_OPTIMIZE_SPLIT_BINDINGS, KY_PRIM_TRIS, "012213234abccbdcde", {}, 2,
     {0, 0, 0, 1, 1, 1}, 0, {}, false, KY_PRIM_TRI_STRIPS, "01234abcde", {5, 5}, 3, {0, 0, 0, 0, 0, 1, 1, 1, 1, 1}, 0,
     {}},
    {"smooth_normals_per_vertex", 0, KY_PRIM_TRIS, "012213234", {}, 0, {}, 3, {0, 1, 2, 2, 1, 3, 2, 3, 4}, false,
     KY_PRIM_TRI_STRIPS, "01234", {5}, 0, {}, 3, {0, 1, 2, 3, 4}},
    {"flat_normals_never_per_vertex", KY_GEO_OPTIMIZE_FLAT_NORMALS, KY_PRIM_TRIS, "012213234", {}, 0, {}, 3,
     {0, 1, 2, 2, 1, 3, 2, 3, 4}, false, KY_PRIM_TRI_STRIPS, "01234", {5}, 0, {}, 1, {0}},
    {"flat_normals_two_strips", KY_GEO_OPTIMIZE_FLAT_NORMALS, KY_PRIM_TRIS, "012213234abccbdcde", {}, 0, {}, 3,
     {0, 1, 2, 2, 1, 3, 2, 3, 4, 5, 6, 7, 7, 6, 8, 7, 8, 9}, false, KY_PRIM_TRI_STRIPS, "01234abcde", {5, 5}, 0, {}, 2,
     {0, 5}},
    {"rejected_build_reduces_colours_and_normals", 0, KY_PRIM_TRIS, "012213", {}, 3, {2, 2, 2, 2, 2, 2}, 3,
     {3, 3, 3, 3, 3, 3}, false, KY_PRIM_TRIS, "012213", {}, 1, {2}, 1, {3}},
    {"rejected_build_keeps_differing_normals", 0, KY_PRIM_TRIS, "012213", {}, 3, {2, 2, 2, 2, 2, 2}, 3,
     {3, 3, 3, 3, 3, 4}, false, KY_PRIM_TRIS, "012213", {}, 1, {2}, 3, {3, 3, 3, 3, 3, 4}},
    {"per_triangle_normals_expanded", KY_GEO_OPTIMIZE_TRIANGLES, KY_PRIM_TRIS, "012213", {}, 1, {7}, 2, {0, 1}, false,
     KY_PRIM_TRIS, "012213", {}, 3, {7, 7, 7, 7, 7, 7}, 3, {0, 0, 0, 1, 1, 1}},
    {"strip_untouched_without_triangles", 0, KY_PRIM_TRI_STRIPS, "0123", {4}, 0, {}, 0, {}, true, 0, "", {}, 0, {}, 0,
     {}},
    {"strip_expanded", KY_GEO_OPTIMIZE_TRIANGLES, KY_PRIM_TRI_STRIPS, "0123", {4}, 0, {}, 0, {}, false, KY_PRIM_TRIS,
     "201321", {}, 0, {}, 0, {}},
    {"strip_repeated_vertex_kept", KY_GEO_OPTIMIZE_TRIANGLES, KY_PRIM_TRI_STRIPS, "0112", {4}, 0, {}, 0, {}, false,
     KY_PRIM_TRIS, "101211", {}, 0, {}, 0, {}},
    {"strip_point_triangle_left_out", KY_GEO_OPTIMIZE_TRIANGLES, KY_PRIM_TRI_STRIPS, "01112", {5}, 0, {}, 0, {}, false,
     KY_PRIM_TRIS, "101211", {}, 0, {}, 0, {}},
    {"single_strip_of_three_overall_colour", KY_GEO_OPTIMIZE_TRIANGLES, KY_PRIM_TRI_STRIPS, "012", {3}, 1, {5}, 0, {},
     false, KY_PRIM_TRIS, "012", {}, 3, {5, 5, 5}, 0, {}},
    {"strips_per_primitive_colours", KY_GEO_OPTIMIZE_TRIANGLES, KY_PRIM_TRI_STRIPS, "0123abc", {4, 3}, 2, {0, 1}, 0, {},
     false, KY_PRIM_TRIS, "201321cab", {}, 3, {0, 0, 0, 0, 0, 0, 1, 1, 1}, 0, {}},
    {"fan_untouched_without_level", 0, KY_PRIM_TRI_FANS, "0123", {4}, 0, {}, 0, {}, true, 0, "", {}, 0, {}, 0, {}},
    {"fan_expanded", KY_GEO_OPTIMIZE_TRIANGLES, KY_PRIM_TRI_FANS, "0123", {4}, 2, {6}, 0, {}, false, KY_PRIM_TRIS,
     "012023", {}, 3, {6, 6, 6, 6, 6, 6}, 0, {}},
    {"short_fan_passed_over", KY_GEO_OPTIMIZE_TRIANGLES, KY_PRIM_TRI_FANS, "ab0123", {2, 4}, 0, {}, 0, {}, false,
     KY_PRIM_TRIS, "012023", {}, 0, {}, 0, {}},
    {"fan_of_4_list_taken", KY_GEO_OPTIMIZE_FAN_STRIPS, KY_PRIM_TRI_FANS, "0123", {4}, 0, {}, 0, {}, false,
     KY_PRIM_TRIS, "012023", {}, 0, {}, 0, {}},
    {"fan_of_7_list_taken", KY_GEO_OPTIMIZE_FAN_STRIPS, KY_PRIM_TRI_FANS, "0123456", {7}, 0, {}, 0, {}, false,
     KY_PRIM_TRIS, "012023034045056", {}, 0, {}, 0, {}},
    {"fan_of_8_kept", KY_GEO_OPTIMIZE_FAN_STRIPS, KY_PRIM_TRI_FANS, "01234567", {8}, 0, {}, 0, {}, true, 0, "", {}, 0, {},
     0, {}},
    {"fan_strips_with_triangles_takes_list", KY_GEO_OPTIMIZE_FAN_STRIPS | KY_GEO_OPTIMIZE_TRIANGLES, KY_PRIM_TRI_FANS,
     "01234567", {8}, 0, {}, 0, {}, false, KY_PRIM_TRIS, "012023034045056067", {}, 0, {}, 0, {}},
};

// Empty because all input comes from GetParam(); the type only ties the test body to the table.
class kyStripCases : public ::testing::TestWithParam<StripCase>
{
};

kyArray<kyVec3> caseCoordinates(const char* labels)
{
    const std::string text(labels);
    // An empty label string gives an array of size zero.
    kyArray<kyVec3> out(static_cast<unsigned int>(text.size()));
    for (unsigned int i = 0; i < out.getSize(); ++i)
        out[i] = casePoint(text[i]);
    return out;
}

std::vector<unsigned int> caseLengths(const kyGeometry& g)
{
    std::vector<unsigned int> out;
    for (unsigned int i = 0; i < g.getPrimLengthArray().getSize(); ++i)
        out.push_back(g.getPrimLengthArray().get(i));
    return out;
}

std::vector<kyVec4> caseColors(const std::vector<int>& ids)
{
    std::vector<kyVec4> out;
    for (int i : ids)
        out.push_back(caseColor(i));
    return out;
}

std::vector<kyVec3> caseNormals(const std::vector<int>& ids)
{
    std::vector<kyVec3> out;
    for (int i : ids)
        out.push_back(caseNormal(i));
    return out;
}

// Copying into a std::vector lets EXPECT_EQ compare size and elements together and print both
// sides on a mismatch.
template <class V>
std::vector<V> caseArray(const kyArray<V>& array)
{
    std::vector<V> out;
    for (unsigned int i = 0; i < array.getSize(); ++i)
        out.push_back(array.get(i));
    return out;
}

TEST_P(kyStripCases, OptimizesToTheExpectedArrays)
{
    const StripCase& c = GetParam();
    kyRefPointer<kyGeometry> g = new kyGeometry(kyString("case"));
    g->setGeoPrimType(static_cast<kyGeoPrimType>(c.type));
    g->setCoordinateArray(caseCoordinates(c.coordinates));
    kyArray<unsigned int> lengths(static_cast<unsigned int>(c.lengths.size()));
    for (unsigned int i = 0; i < lengths.getSize(); ++i)
        lengths[i] = c.lengths[i];
    g->setPrimLengthArray(lengths);
    // Kept until after the optimize call, since the unchanged branch compares against these input
    // values.
    const std::vector<kyVec4> colors = caseColors(c.colors);
    const std::vector<kyVec3> normals = caseNormals(c.normals);
    // Sized first because the loop writes by index; a row without colours leaves the array empty.
    g->getColorArray(true).setSize(static_cast<unsigned int>(colors.size()));
    for (unsigned int i = 0; i < colors.size(); ++i)
        g->getColorArray(true)[i] = colors[i];
    g->setColorBind(static_cast<kyGeoAttribBinding>(c.colorBind));
    g->getNormalArray(true).setSize(static_cast<unsigned int>(normals.size()));
    for (unsigned int i = 0; i < normals.size(); ++i)
        g->getNormalArray(true)[i] = normals[i];
    g->setNormalBind(static_cast<kyGeoAttribBinding>(c.normalBind));

    // The geometry is rewritten in place: all the checks below read the same object.
    g->optimize(c.level);

    // These rows must match their own input, and the return keeps their placeholder columns from
    // being compared.
    if (c.unchanged) {
        EXPECT_EQ(g->getGeoPrimType(), c.type);
        EXPECT_EQ(caseArray(g->getCoordinateArray()), caseArray(caseCoordinates(c.coordinates)));
        EXPECT_EQ(caseLengths(*g), c.lengths);
        EXPECT_EQ(g->getColorBind(), c.colorBind);
        EXPECT_EQ(caseArray(g->getColorArray()), colors);
        EXPECT_EQ(g->getNormalBind(), c.normalBind);
        EXPECT_EQ(caseArray(g->getNormalArray()), normals);
        return;
    }
    EXPECT_EQ(g->getGeoPrimType(), c.expType);
    EXPECT_EQ(caseArray(g->getCoordinateArray()), caseArray(caseCoordinates(c.expCoordinates)));
    // A result that is a triangle list must come back with no lengths at all, even when a strip or
    // fan went in.
    EXPECT_EQ(caseLengths(*g), c.expLengths);
    EXPECT_EQ(g->getColorBind(), c.expColorBind);
    EXPECT_EQ(caseArray(g->getColorArray()), caseColors(c.expColors));
    EXPECT_EQ(g->getNormalBind(), c.expNormalBind);
    EXPECT_EQ(caseArray(g->getNormalArray()), caseNormals(c.expNormals));
    // Rewritten geometry must be unindexed, with shared corners repeated in the coordinate array.
    EXPECT_EQ(g->getIndexArray().getSize(), 0u);
}

// The row name becomes the last part of the test name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, kyStripCases, ::testing::ValuesIn(kStripCases),
                         [](const ::testing::TestParamInfo<StripCase>& info) { return std::string(info.param.name); });

} // namespace
