/*
 * Checks the vertices, bindings and stored form of the axis, sphere and tube geometries without
 * drawing them. Tables of named rows drive the build and refusal tests: a build test works out
 * each expected vertex again from the row's numbers, and a refusal test wants empty arrays plus
 * one captured warning. The storage tests send objects through shapeChunk and shapeRead and
 * compare what comes back. The message captures are created before the geometry, because the
 * constructor itself builds the arrays and gives the warning.
 */
#include "kyGeometryAxis.h"
#include "kyGeometrySphere.h"
#include "kyGeometryTube.h"
#include "kyVertexAttributeList.h"

#include "kyByteTestSupport.h"
#include "kyMessageCapture.h"
#include "kyTestSupport.h"
#include "optimizer/kyOptimizerTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace {

const double kShapePi = 3.14159265358979323846;

// Compares each component on its own, so a failure shows which one is off; what names the vertex,
// as callers run this inside loops.
void expectNear3(const kyVec3& a, const kyVec3& b, float tolerance, const std::string& what)
{
    EXPECT_NEAR(a.x, b.x, tolerance) << what;
    EXPECT_NEAR(a.y, b.y, tolerance) << what;
    EXPECT_NEAR(a.z, b.z, tolerance) << what;
}

// --- Axis ------------------------------------------------------------------------------

struct AxisCase : kyTestSupport::NamedRow
{
    // Half the length of each axis line: the lines run from -size to size.
    float size;
    float step;
    float laterStep; // 0: no setStep after construction
    // 6 line ends plus 24 for each whole step that fits into size. A tick is 2 vertices, and each
    // multiple has 6 ticks on the positive and 6 on the negative side. Size 2 with step 0.5 gives
    // 4 multiples, so 6 + 4 * 24 = 102.
    unsigned int vertices;
};

// The inner braces fill the NamedRow base, which holds the name of the row. TicksTruncated shows
// that the division rounds down: 2.9 / 1 gives 2 multiples and 6 + 48 = 54 vertices, with no tick
// at 2.9 itself.
const AxisCase kAxisCases[] = {
    {{"UnitSizeUnitStep"}, 1.0f, 1.0f, 0.0f, 30},
    {{"StepBeyondSize"}, 1.0f, 2.0f, 0.0f, 6},
    {{"SetStepRebuilds"}, 2.0f, 1.0f, 0.5f, 102},
    {{"SizeZero"}, 0.0f, 1.0f, 0.0f, 6},
    {{"TicksTruncated"}, 2.9f, 1.0f, 0.0f, 54},
};

class kyGeometryAxisBuild : public ::testing::TestWithParam<AxisCase>
{
};

TEST_P(kyGeometryAxisBuild, LinesWithTicksEveryStep)
{
    const AxisCase& c = GetParam();
    kyRefPointer<kyGeometryAxis> axis = new kyGeometryAxis(c.size, c.step, kyVec4(1, 0.5f, 0, 1), kyString("axis"));
    // The step in force at the end. A setter has to rebuild the lines, so all checks below use
    // this value and not the one given to the constructor.
    const float step = c.laterStep > 0 ? c.laterStep : c.step;
    if (c.laterStep > 0)
        axis->setStep(c.laterStep);
    EXPECT_EQ(axis->getStep(), step);
    EXPECT_EQ(axis->getGeoPrimType(), KY_PRIM_LINES);
    EXPECT_EQ(axis->getColorBind(), KY_BIND_OVERALL);
    ASSERT_EQ(axis->getColorArray().getSize(), 1u);
    EXPECT_EQ(axis->getColorArray().get(0), kyVec4(1, 0.5f, 0, 1));
    EXPECT_EQ(axis->getNormalBind(), KY_BIND_NONE);
    EXPECT_EQ(axis->getPrimLengthArray().getSize(), 0u);
    EXPECT_EQ(axis->getLineWidth(), 1.0f);
    const kyArray<kyVec3>& v = axis->getCoordinateArray();
    ASSERT_EQ(v.getSize(), c.vertices);
    const float s = c.size;
    const kyVec3 ends[6] = {kyVec3(-s, 0, 0), kyVec3(s, 0, 0), kyVec3(0, -s, 0),
                            kyVec3(0, s, 0),  kyVec3(0, 0, -s), kyVec3(0, 0, s)};
    for (unsigned int i = 0; i < 6; ++i)
        EXPECT_EQ(v.get(i), ends[i]) << i;
    // Every tick is a line of length step / 5 across one axis at a multiple
    // of the step, each multiple on both sides once per axis pair.
    std::map<std::string, int> ticks;
    // Vertices 0 to 5 are the three axis lines; from 6 on, each pair is one tick.
    for (unsigned int i = 6; i + 1 < v.getSize(); i += 2) {
        const kyVec3 a = v.get(i), b = v.get(i + 1);
        const kyVec3 d(b.x - a.x, b.y - a.y, b.z - a.z);
        EXPECT_NEAR(std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z), step / 5, 1e-6f) << i;
        const kyVec3 mid((a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2);
        // The two ends of a tick lie evenly on either side of its axis, so their offsets cancel in
        // the midpoint and the sum is the signed position along that axis, whichever axis it is.
        const float along = mid.x + mid.y + mid.z; // one component is non-zero
        const float k = along / step;
        EXPECT_NEAR(k, std::round(k), 1e-5f) << i;
        // No tick sits at the origin, where k would be 0, and none lies beyond the end of the
        // line.
        EXPECT_GE(std::fabs(k), 1.0f) << i;
        EXPECT_LE(std::fabs(along), s + 1e-5f) << i;
        // The key keeps the sign, so 2 and -2 are counted apart. Each must reach 6: three axes
        // with two tick directions across each.
        ++ticks[std::to_string(static_cast<int>(std::round(k)))];
    }
    for (const auto& [k, count] : ticks)
        EXPECT_EQ(count, 6) << "ticks at " << k;
    EXPECT_TRUE(axis->getBoundaryRadius() >= s * 0.99f || s == 0) << axis->getBoundaryRadius();
}

INSTANTIATE_TEST_SUITE_P(kyGeometryAxis, kyGeometryAxisBuild, ::testing::ValuesIn(kAxisCases),
                         kyTestSupport::RowName());

TEST(kyGeometryAxis, UnitAxisTickPlacesInOrder)
{
    kyRefPointer<kyGeometryAxis> axis = new kyGeometryAxis(1, 1, kyVec4(0, 0, 0, 1), kyString());
    const kyArray<kyVec3>& v = axis->getCoordinateArray();
    ASSERT_EQ(v.getSize(), 30u);
    // Half a tick: the whole is step / 5 = 0.2 for step 1.
    const float e = 0.1f;
    const kyVec3 twelve[12] = {kyVec3(1, e, 0),  kyVec3(1, -e, 0), kyVec3(1, 0, e),  kyVec3(1, 0, -e),
                               kyVec3(e, 1, 0),  kyVec3(-e, 1, 0), kyVec3(0, 1, e),  kyVec3(0, 1, -e),
                               kyVec3(e, 0, 1),  kyVec3(-e, 0, 1), kyVec3(0, e, 1),  kyVec3(0, -e, 1)};
    for (unsigned int i = 0; i < 12; ++i) {
        EXPECT_EQ(v.get(6 + i), twelve[i]) << i;
        // Only the component along the axis, the one equal to 1, changes sign. The offset e keeps
        // its sign, so the two ends of a tick come in the same order on both sides.
        const kyVec3 negative(twelve[i].x == 1 ? -1 : twelve[i].x, twelve[i].y == 1 ? -1 : twelve[i].y,
                              twelve[i].z == 1 ? -1 : twelve[i].z);
        EXPECT_EQ(v.get(18 + i), negative) << i;
    }
}

struct AxisRefusalCase : kyTestSupport::NamedRow
{
    float size;
    float step;
    // The whole expected line, or null where only its beginning is checked because the row's
    // numbers are NaN or extreme.
    const char* text;
};

// Zero, negative and NaN steps, a negative size, and a pair whose quotient of 1e60 is beyond the
// range of float. A size of 0 is not among them: it builds the six line ends.
const AxisRefusalCase kAxisRefusalCases[] = {
    {{"StepZero"}, 1.0f, 0.0f, "Axis geometry bad not built: size 1 and step 0 give no axis"},
    {{"StepNegative"}, 1.0f, -1.0f, "Axis geometry bad not built: size 1 and step -1 give no axis"},
    {{"SizeNegative"}, -1.0f, 1.0f, "Axis geometry bad not built: size -1 and step 1 give no axis"},
    {{"StepNaN"}, 1.0f, std::numeric_limits<float>::quiet_NaN(), nullptr},
    {{"TooManyTicks"}, 1e30f, 1e-30f, nullptr},
};

class kyGeometryAxisRefusal : public ::testing::TestWithParam<AxisRefusalCase>
{
};

TEST_P(kyGeometryAxisRefusal, EmptyWithWarningUntilAValidSetter)
{
    const AxisRefusalCase& c = GetParam();
    kyMessageCapture capture(KY_MESSAGE_WARNING);
    kyRefPointer<kyGeometryAxis> axis = new kyGeometryAxis(c.size, c.step, kyVec4(0, 0, 0, 1), kyString("bad"));
    EXPECT_EQ(axis->getCoordinateArray().getSize(), 0u);
    // Taken before the setters run. After setSize(1) the step may still be a refused one, as in
    // StepZero, and a warning from that stage must not enter the count of 1.
    const std::vector<std::string> lines = capture.linesWith("Axis geometry bad not built");
    ASSERT_EQ(lines.size(), 1u) << capture.text();
    if (c.text) {
        EXPECT_EQ(lines[0], c.text);
    }
    axis->setSize(1.0f);
    // With both values valid the setter has to build the full unit axis, which shows that a
    // refused geometry stays usable and is not left empty for good.
    axis->setStep(1.0f);
    EXPECT_EQ(axis->getCoordinateArray().getSize(), 30u);
}

INSTANTIATE_TEST_SUITE_P(kyGeometryAxis, kyGeometryAxisRefusal, ::testing::ValuesIn(kAxisRefusalCases),
                         kyTestSupport::RowName());

/// The object chunk of object, and the object read back from bytes.
kyTestSupport::Bytes shapeChunk(kyObject* object)
{
    // Writes the object whole, as a chunk that readObject can take without knowing the type
    // beforehand; axis->write in the round-trip test gives the bare record instead.
    kyTestSupport::ByteStream out;
    kyObject::writeObject(object, &out, 0, kyString(), true);
    return out.rest();
}

kyRefPointer<kyObject> shapeRead(const kyTestSupport::Bytes& bytes, unsigned long long flags = 0)
{
    kyTestSupport::ByteStream in(bytes);
    // The flags must be on the stream before the read, since they change what the reader takes
    // from the chunk, as the bit 31 case below shows.
    in.setAdapterFlags(flags);
    return kyRefPointer<kyObject>(kyObject::readObject(&in, 0, kyString(), true));
}

// Covers three ways of reading one stored axis: the full chunk, the chunk with the bit 31 flag,
// and the bare record with its end cut off. Size 2 and step 0.5 differ from the prototype's 1 and
// 1, so a value that was not read can be told from one that was.
TEST(kyGeometryAxis, RecordRoundTripBit31AndCutShort)
{
    kyRefPointer<kyGeometryAxis> axis = new kyGeometryAxis(2.0f, 0.5f, kyVec4(0, 1, 0, 1), kyString("stored"));
    kyTestSupport::ByteStream sized;
    const unsigned int dataSize = axis->getDataSize(&sized);
    kyTestSupport::ByteStream plain;
    axis->write(&plain);
    const kyTestSupport::Bytes data = plain.rest();
    // getDataSize must announce exactly the number of bytes that write puts out.
    ASSERT_EQ(data.size(), dataSize);
    // The last eight bytes are size and step, little-endian.
    const kyTestSupport::Bytes tail(data.end() - 8, data.end());
    // 2.0f is 0x40000000 and 0.5f is 0x3f000000, each with its lowest byte first.
    EXPECT_EQ(kyTestSupport::hexText(tail), "000000400000003f");

    const kyTestSupport::Bytes chunk = shapeChunk(axis.get());
    kyRefPointer<kyObject> back = shapeRead(chunk);
    ASSERT_TRUE(back.valid());
    // The static_cast below does no check of its own, so the type has to be settled here first.
    ASSERT_EQ(back->getType(), kyGeometryAxis::getClassType());
    const kyGeometryAxis* read = static_cast<const kyGeometryAxis*>(back.get());
    EXPECT_EQ(read->getSize(), 2.0f);
    EXPECT_EQ(read->getStep(), 0.5f);
    ASSERT_EQ(read->getCoordinateArray().getSize(), 102u);
    // Index 101 is the last of the 102 vertices, so a match there speaks for the end of the array
    // as well as its length.
    EXPECT_EQ(read->getCoordinateArray().get(101), axis->getCoordinateArray().get(101));
    EXPECT_EQ(read->getColorArray().get(0), kyVec4(0, 1, 0, 1));

    // Bit 31: the node part only; size and step keep the prototype's 1 and 1.
    kyRefPointer<kyObject> nodeOnly = shapeRead(chunk, 0x80000000ull);
    ASSERT_TRUE(nodeOnly.valid());
    EXPECT_EQ(static_cast<const kyGeometryAxis*>(nodeOnly.get())->getSize(), 1.0f);
    EXPECT_EQ(static_cast<const kyGeometryAxis*>(nodeOnly.get())->getStep(), 1.0f);

    // Cut short: the missing float keeps its value, the one there is read.
    for (const unsigned int cut : {4u, 6u, 8u}) {
        // Starts from values found nowhere in the record. This target has 6 + 2 * 24 = 54 vertices
        // of its own, so the 102 expected below can come only from the stored array.
        kyRefPointer<kyGeometryAxis> target = new kyGeometryAxis(7.0f, 3.0f, kyVec4(0, 0, 0, 1), kyString());
        kyTestSupport::ByteStream in(kyTestSupport::Bytes(data.begin(), data.end() - cut));
        target->read(&in);
        EXPECT_EQ(target->getSize(), cut > 4 ? 7.0f : 2.0f) << cut;
        EXPECT_EQ(target->getStep(), 3.0f) << cut;
        // The stored coordinates, not a rebuild from the values read.
        EXPECT_EQ(target->getCoordinateArray().getSize(), 102u) << cut;
    }
}

TEST(kyGeometryAxis, CloneKeepsSizeStepAndLines)
{
    kyRefPointer<kyGeometryAxis> axis = new kyGeometryAxis(3.0f, 1.0f, kyVec4(0, 0, 1, 1), kyString("a"));
    // The reference pointer holds the clone through the base type; the dynamic_cast then proves
    // that clone made a kyGeometryAxis and not some plainer geometry.
    kyRefPointer<kyReference> copy(axis->clone());
    const kyGeometryAxis* clone = dynamic_cast<const kyGeometryAxis*>(copy.get());
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->getSize(), 3.0f);
    EXPECT_EQ(clone->getStep(), 1.0f);
    // 6 + 3 * 24 = 78 vertices for size 3 and step 1.
    EXPECT_EQ(clone->getCoordinateArray().getSize(), 78u);
    EXPECT_EQ(clone->getColorArray().get(0), kyVec4(0, 0, 1, 1));
}

// --- Sphere ----------------------------------------------------------------------------

struct SphereCase : kyTestSupport::NamedRow
{
    // Columns around the sphere as passed to the constructor; a value below 3 must act as 3.
    int count;
    unsigned int strips;
    // Two vertices for each column plus the repeated seam column, 2 * (count + 1): count 7 gives
    // 16, and 2 gives the 8 of count 3.
    unsigned int stripLength;
};

// The strip counts run from pole to pole: half the count rounded down, but 2 for count 3, where
// half would give 1.
const SphereCase kSphereCases[] = {
    {{"CountTwoAsThree"}, 2, 2, 8},
    {{"CountThree"}, 3, 2, 8},
    {{"CountSeven"}, 7, 3, 16},
    {{"CountThirty"}, 30, 15, 62},
};

class kyGeometrySphereBuild : public ::testing::TestWithParam<SphereCase>
{
};

TEST_P(kyGeometrySphereBuild, StripsNormalsTexturesTangents)
{
    const SphereCase& c = GetParam();
    const float r = 2.5f;
    kyRefPointer<kyGeometrySphere> sphere = new kyGeometrySphere(r, c.count, kyVec4(1, 0, 0, 1), kyString("s"));
    const unsigned int n = c.count < 3 ? 3u : static_cast<unsigned int>(c.count);
    EXPECT_EQ(sphere->getGeoPrimType(), KY_PRIM_TRI_STRIPS);
    EXPECT_EQ(sphere->getNormalBind(), KY_BIND_PER_VERTEX);
    EXPECT_EQ(sphere->getTexBind(0), KY_BIND_PER_VERTEX);
    EXPECT_EQ(sphere->getColorBind(), KY_BIND_OVERALL);
    EXPECT_EQ(sphere->getColorArray().getSize(), 1u);
    ASSERT_EQ(sphere->getPrimLengthArray().getSize(), c.strips);
    for (unsigned int i = 0; i < c.strips; ++i)
        EXPECT_EQ(sphere->getPrimLengthArray().get(i), c.stripLength);
    const unsigned int total = c.strips * c.stripLength;
    const kyArray<kyVec3>& p = sphere->getCoordinateArray();
    const kyArray<kyVec3>& normals = sphere->getNormalArray();
    const kyArray<kyVec2>& uv = sphere->getTexCoordinateArray(0);
    ASSERT_EQ(p.getSize(), total);
    ASSERT_EQ(normals.getSize(), total);
    ASSERT_EQ(uv.getSize(), total);
    // The tangents live in generic attribute list 10, apart from the built-in arrays, and must
    // hold one entry per vertex like them.
    kyRefPointer<kyVertexAttributeList> list = sphere->getVertexAttributeList(10);
    ASSERT_TRUE(list.valid());
    EXPECT_EQ(list->getBind(), KY_BIND_PER_VERTEX);
    const kyArray<kyVec3>& tangents = static_cast<kyVertexAttributeListTemplate<kyVec3>*>(list.get())->getValues();
    ASSERT_EQ(tangents.getSize(), total);

    // The first vertex is the pole on +y and the last the pole on -y, so the bands run downwards.
    EXPECT_EQ(p.get(0), kyVec3(0, r, 0));
    EXPECT_EQ(p.get(total - 1), kyVec3(0, -r, 0));
    for (unsigned int band = 0; band < c.strips; ++band) {
        for (unsigned int j = 0; j <= n; ++j) {
            const double theta = 2.0 * kShapePi * j / n;
            for (unsigned int lower = 0; lower < 2; ++lower) {
                // A strip alternates between its upper and lower ring, column by column. With
                // count 7, band 1, column 2, lower 1 is vertex 16 + 4 + 1 = 21.
                const unsigned int v = band * c.stripLength + 2 * j + lower;
                // Angle down from +y. The lower ring of one band and the upper ring of the next
                // share it, so each inner ring is stored twice. theta turns about y, starting at
                // +z.
                const double a = (band + lower) * kShapePi / c.strips;
                const std::string where = "band " + std::to_string(band) + " column " + std::to_string(j);
                const kyVec3 expected(static_cast<float>(r * std::sin(a) * std::sin(theta)),
                                      static_cast<float>(r * std::cos(a)),
                                      static_cast<float>(r * std::sin(a) * std::cos(theta)));
                expectNear3(p.get(v), expected, 1e-5f, where);
                // On a sphere around the origin the unit normal is the position divided by the
                // radius.
                expectNear3(normals.get(v), kyVec3(p.get(v).x / r, p.get(v).y / r, p.get(v).z / r), 1e-6f, where);
                EXPECT_NEAR(uv.get(v).x, theta / (2 * kShapePi), 1e-6) << where;
                // v falls from 1 at the top pole to 0 at the bottom one, while u follows theta.
                EXPECT_NEAR(uv.get(v).y, 1.0 - a / kShapePi, 1e-6) << where;
                // The direction in which a point moves as theta, and with it u, grows. It does not
                // depend on the band, so it is defined at the poles too, where all columns meet in
                // one point.
                expectNear3(tangents.get(v),
                            kyVec3(static_cast<float>(std::cos(theta)), 0, static_cast<float>(-std::sin(theta))),
                            1e-6f, where);
            }
            if (j == n) {
                // The seam column: the first column's positions, u = 1 against 0.
                for (unsigned int lower = 0; lower < 2; ++lower) {
                    const unsigned int first = band * c.stripLength + lower;
                    // Compared without a tolerance: sin(2 * pi) in double is not quite 0, so a
                    // seam computed from its own angle could differ slightly from the first
                    // column.
                    EXPECT_EQ(p.get(first + 2 * n), p.get(first));
                    EXPECT_EQ(uv.get(first).x, 0.0f);
                    EXPECT_EQ(uv.get(first + 2 * n).x, 1.0f);
                }
            }
        }
    }
    // Closed: every edge of its triangles (the pole slivers left out) is
    // met once in each direction.
    EXPECT_TRUE(kyOptimizerTest::closed(kyOptimizerTest::triangles(*sphere)));
}

INSTANTIATE_TEST_SUITE_P(kyGeometrySphere, kyGeometrySphereBuild, ::testing::ValuesIn(kSphereCases),
                         kyTestSupport::RowName());

TEST(kyGeometrySphere, TooManyVerticesWarnsAndBuildsNothing)
{
    kyMessageCapture capture(KY_MESSAGE_WARNING);
    // The largest int: one strip alone would need 2 * (2147483647 + 1) = 2^32 vertices, which
    // wraps to 0 in 32 bits. The count has to be refused before such a product is used as a size.
    kyRefPointer<kyGeometrySphere> sphere = new kyGeometrySphere(1.0f, 0x7FFFFFFF, kyVec4(1, 1, 1, 1), kyString("big"));
    EXPECT_EQ(sphere->getCoordinateArray().getSize(), 0u);
    EXPECT_EQ(capture.linesWith("Sphere geometry big not built: count 2147483647 gives too many vertices").size(), 1u)
        << capture.text();
}

// --- Tube ------------------------------------------------------------------------------

TEST(kyGeometryTube, ConeFunction)
{
    // The cone offset is 1 - t, with t running from 0 at the first row to 1 at the last; the angle
    // has no effect, as the first two calls show. 0.75 is exact in binary, so plain equality
    // holds.
    EXPECT_EQ(KY_TUBE_CONE(0.25f, 1.3f), 0.75f);
    EXPECT_EQ(KY_TUBE_CONE(0.25f, -7.0f), 0.75f);
    EXPECT_EQ(KY_TUBE_CONE(1.0f, 0.0f), 0.0f);
}

struct TubeCase : kyTestSupport::NamedRow
{
    unsigned int rows;
    unsigned int sides;
    // The expected strip, each pair taking the vertex of the next row first and then the one below
    // it.
    std::vector<unsigned int> indices;
};

// Between two rows the strip is joined by repeating the last index and the next first one, here 4
// and 10. This gives only triangles without area, and as two indices are added, the second row
// starts at an even place and keeps its winding.
const TubeCase kTubeCases[] = {
    {{"TwoRowsFourSides"}, 2, 4, {5, 0, 6, 1, 7, 2, 8, 3, 9, 4}},
    {{"ThreeRowsFourSides"},
     3,
     4,
     {5, 0, 6, 1, 7, 2, 8, 3, 9, 4, 4, 10, 10, 5, 11, 6, 12, 7, 13, 8, 14, 9}},
    {{"TwoRowsOneSide"}, 2, 1, {2, 0, 3, 1}},
};

class kyGeometryTubeBuild : public ::testing::TestWithParam<TubeCase>
{
};

TEST_P(kyGeometryTubeBuild, OneIndexedStripOutwardNormals)
{
    const TubeCase& c = GetParam();
    const float length = 6.0f, radius = 1.5f;
    kyRefPointer<kyGeometryTube> tube =
        new kyGeometryTube(length, radius, c.rows, c.sides, nullptr, nullptr, 2.0f, 3.0f, kyVec4(0, 1, 0, 1),
                           kyString("t"));
    // Each ring has one vertex more than it has sides: the closing vertex repeats the first
    // position with another texture coordinate.
    const unsigned int vertices = (c.sides + 1) * c.rows;
    EXPECT_EQ(tube->getGeoPrimType(), KY_PRIM_TRI_STRIPS);
    EXPECT_EQ(tube->getNormalBind(), KY_BIND_PER_VERTEX);
    EXPECT_EQ(tube->getTexBind(0), KY_BIND_PER_VERTEX);
    EXPECT_EQ(tube->getColorBind(), KY_BIND_OVERALL);
    EXPECT_TRUE(tube->smoothAllWeightedNormals());
    ASSERT_EQ(tube->getCoordinateArray().getSize(), vertices);
    const kyArray<unsigned int>& indices = tube->getIndexArray();
    ASSERT_EQ(indices.getSize(), c.indices.size());
    for (unsigned int i = 0; i < indices.getSize(); ++i)
        EXPECT_EQ(indices.get(i), c.indices[i]) << i;
    // Whatever the number of rows, a single strip covers the tube, so its one length is the whole
    // index count.
    ASSERT_EQ(tube->getPrimLengthArray().getSize(), 1u);
    EXPECT_EQ(tube->getPrimLengthArray().get(0), indices.getSize());
    for (unsigned int r = 0; r < c.rows; ++r) {
        for (unsigned int s = 0; s <= c.sides; ++s) {
            const unsigned int v = r * (c.sides + 1) + s;
            // The closing vertex uses angle 0 itself and not 2 * pi, and its normal below follows
            // from the same angle.
            const double angle = s == c.sides ? 0.0 : 2.0 * kShapePi * s / c.sides;
            const std::string where = "ring " + std::to_string(r) + " vertex " + std::to_string(s);
            const kyVec3 p = tube->getCoordinateArray().get(v);
            expectNear3(p,
                        kyVec3(static_cast<float>(radius * std::sin(angle)), length * r / (c.rows - 1),
                               static_cast<float>(radius * std::cos(angle))),
                        1e-5f, where);
            const kyVec2 t = tube->getTexCoordinateArray(0).get(v);
            // The constructor's 2 and 3 are the texture repeats: u runs from 0 to 2 around the
            // ring and v from 0 to 3 along the length. Four sides put vertex 1 at u = 0.5.
            EXPECT_FLOAT_EQ(t.x, 2.0f * s / c.sides) << where;
            EXPECT_FLOAT_EQ(t.y, 3.0f * r / (c.rows - 1)) << where;
            if (c.sides < 2)
                continue; // one side: the chord is zero and so is the normal
            // A plain tube: unit normals pointing outward, half a side past
            // the vertex (the normal is that of the face to its right).
            const kyVec3 normal = tube->getNormalArray().get(v);
            // With four sides, vertex 0 lies at angle 0 and its normal at 45 degrees, about
            // (0.707, 0, 0.707).
            const double half = angle + kShapePi / c.sides;
            expectNear3(normal, kyVec3(static_cast<float>(std::sin(half)), 0, static_cast<float>(std::cos(half))),
                        1e-5f, where);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(kyGeometryTube, kyGeometryTubeBuild, ::testing::ValuesIn(kTubeCases),
                         kyTestSupport::RowName());

kyXY<float> tubeTestPath(float t)
{
    // The two slopes differ in size and sign, so swapped or mirrored axes would show up in the
    // ring centres.
    return kyXY<float>{2.0f * t, -t};
}

float tubeTestWave(float, float angle)
{
    // Ignores the position along the tube and varies with the angle alone, the reverse of the cone
    // function.
    return 0.5f * std::cos(angle);
}

// The radius function gives an amount added to the base radius, not a factor, and the path
// function moves the centre of each ring. The first tube uses both, the second a radius that
// changes around the ring.
TEST(kyGeometryTube, ConeAndPathFunctionsShapeTheRings)
{
    const unsigned int rows = 5, sides = 8;
    kyRefPointer<kyGeometryTube> cone =
        new kyGeometryTube(4.0f, 0.5f, rows, sides, &KY_TUBE_CONE, &tubeTestPath, 1, 1, kyVec4(1, 1, 1, 1),
                           kyString("cone"));
    for (unsigned int r = 0; r < rows; ++r) {
        // Five rows give t = 0, 0.25, 0.5, 0.75 and 1. At t = 0.5 the ring is centred on x = -0.5,
        // z = 1 with radius 1 and lies at y = 2.
        const float t = static_cast<float>(r) / (rows - 1);
        for (unsigned int s = 0; s <= sides; ++s) {
            const kyVec3 p = cone->getCoordinateArray().get(r * (sides + 1) + s);
            // Centre (x, z) = (second, first) of the path; radius 0.5 + 1 - t.
            const float dx = p.x - (-t), dz = p.z - 2.0f * t;
            EXPECT_NEAR(std::sqrt(dx * dx + dz * dz), 1.5f - t, 1e-5f) << r << " " << s;
            EXPECT_FLOAT_EQ(p.y, 4.0f * t);
        }
    }
    // The closing vertex takes the radius at angle 0, as the first does.
    kyRefPointer<kyGeometryTube> wave =
        new kyGeometryTube(1.0f, 1.0f, 2, 4, &tubeTestWave, nullptr, 1, 1, kyVec4(1, 1, 1, 1), kyString());
    EXPECT_EQ(wave->getCoordinateArray().get(4), wave->getCoordinateArray().get(0));
    // Angle 0 gives radius 1 + 0.5 = 1.5 on +z. Vertex 2 of four sides is at 180 degrees, where
    // the radius is 1 - 0.5 = 0.5 and z is -0.5.
    EXPECT_NEAR(wave->getCoordinateArray().get(0).z, 1.5f, 1e-6f);
    EXPECT_NEAR(wave->getCoordinateArray().get(2).z, -0.5f, 1e-6f);
}

struct TubeRefusalCase : kyTestSupport::NamedRow
{
    unsigned int rows;
    unsigned int sides;
    const char* text;
};

// The limits are 2 rows and 1 side, so each small row here breaks just one of them. TooMany needs
// 65537 * 65536 vertices, which is above 2^32 and would wrap to 65536 in 32 bits, a size that
// looks harmless.
const TubeRefusalCase kTubeRefusalCases[] = {
    {{"OneRow"}, 1, 4, "Tube geometry bad not built: 1 rows and 4 sides (at least 2 rows and 1 side)"},
    {{"NoRows"}, 0, 4, "Tube geometry bad not built: 0 rows and 4 sides (at least 2 rows and 1 side)"},
    {{"NoSides"}, 3, 0, "Tube geometry bad not built: 3 rows and 0 sides (at least 2 rows and 1 side)"},
    {{"TooMany"}, 0x10000, 0x10000, "Tube geometry bad not built: 65536 rows and 65536 sides give too many vertices"},
};

class kyGeometryTubeRefusal : public ::testing::TestWithParam<TubeRefusalCase>
{
};

TEST_P(kyGeometryTubeRefusal, EmptyGeometryAndWarning)
{
    const TubeRefusalCase& c = GetParam();
    kyMessageCapture capture(KY_MESSAGE_WARNING);
    kyRefPointer<kyGeometryTube> tube =
        new kyGeometryTube(1.0f, 1.0f, c.rows, c.sides, nullptr, nullptr, 1, 1, kyVec4(1, 1, 1, 1), kyString("bad"));
    EXPECT_EQ(tube->getCoordinateArray().getSize(), 0u);
    // The index and length arrays must be empty along with the vertices, or a strip would refer to
    // coordinates that do not exist.
    EXPECT_EQ(tube->getIndexArray().getSize(), 0u);
    EXPECT_EQ(tube->getPrimLengthArray().getSize(), 0u);
    EXPECT_EQ(capture.linesWith(c.text).size(), 1u) << capture.text();
}

INSTANTIATE_TEST_SUITE_P(kyGeometryTube, kyGeometryTubeRefusal, ::testing::ValuesIn(kTubeRefusalCases),
                         kyTestSupport::RowName());

// --- Stored as geometry ------------------------------------------------------------------

template <class T>
void expectSameArrays(const kyArray<T>& a, const kyArray<T>& b, const char* what)
{
    // ASSERT ends this helper alone, and the caller goes on to its next array. The sizes are
    // settled first because the loop reads b with the indices of a, and the first unequal element
    // stops the loop.
    ASSERT_EQ(a.getSize(), b.getSize()) << what;
    for (unsigned int i = 0; i < a.getSize(); ++i)
        ASSERT_EQ(a.get(i), b.get(i)) << what << " " << i;
}

// Sphere and tube are checked for the arrays that come back, since these hold the shape. The tube
// has a cone function, so its rings differ in radius, and a reader that made up a plain tube would
// fail on the coordinates.
TEST(kyGeometrySphere, SphereAndTubeComeBackHoldingTheStoredArrays)
{
    kyRefPointer<kyGeometry> shapes[2] = {
        new kyGeometrySphere(3.0f, 12, kyVec4(1, 0, 1, 1), kyString("ball")),
        new kyGeometryTube(2.0f, 0.5f, 4, 6, &KY_TUBE_CONE, nullptr, 1, 2, kyVec4(0, 1, 1, 1), kyString("pipe"))};
    for (const kyRefPointer<kyGeometry>& shape : shapes) {
        kyRefPointer<kyObject> back = shapeRead(shapeChunk(shape.get()));
        ASSERT_TRUE(back.valid());
        // The object must come back as its own class, not as a bare kyGeometry; the cast below
        // then needs only the common base.
        ASSERT_EQ(back->getType(), shape->getType());
        const kyGeometry* g = static_cast<const kyGeometry*>(back.get());
        EXPECT_EQ(g->getName(), shape->getName());
        EXPECT_EQ(g->getGeoPrimType(), KY_PRIM_TRI_STRIPS);
        EXPECT_EQ(g->getNormalBind(), KY_BIND_PER_VERTEX);
        EXPECT_EQ(g->getColorBind(), KY_BIND_OVERALL);
        expectSameArrays(g->getCoordinateArray(), shape->getCoordinateArray(), "coordinates");
        expectSameArrays(g->getNormalArray(), shape->getNormalArray(), "normals");
        expectSameArrays(g->getColorArray(), shape->getColorArray(), "colours");
        expectSameArrays(g->getIndexArray(), shape->getIndexArray(), "indices");
        expectSameArrays(g->getPrimLengthArray(), shape->getPrimLengthArray(), "lengths");
        expectSameArrays(g->getTexCoordinateArray(0), shape->getTexCoordinateArray(0), "texture");
        EXPECT_EQ(g->getVertexAttributeLists().getSize(), shape->getVertexAttributeLists().getSize());
    }
}

} // namespace
