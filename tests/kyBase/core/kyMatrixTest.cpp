/*
 * Checks the vector and matrix templates and the free functions that build or take apart
 * transformation matrices. Independent double-precision references (a plain triple-loop product,
 * axis rotations and Rodrigues' formula) supply expected values, which expectNear compares element
 * by element with a tolerance. Elsewhere EXPECT_EQ goes through the types' own comparison, which
 * accepts small differences, so tests that need exact results compare single elements instead.
 * Matrices are stored by column and multiply column vectors, hence in a product the right-hand
 * factor acts first. Angles are given in degrees.
 */
#include "kyError.h"
#include "kyMath.h"
#include "kyMatrix.h"
#include "kyMatrixFunctions.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

constexpr double kPi = 3.141592653589793;

/// Reference 4x4 product in double: C(r, c) = sum over k of A(r, k) B(k, c).
kyMatrix4_<double> product(const kyMatrix4_<double>& a, const kyMatrix4_<double>& b)
{
    // A default-constructed matrix is the identity, but the loops overwrite all 16 elements, so
    // nothing of it remains in the result.
    kyMatrix4_<double> c;
    for (int r = 0; r < 4; ++r)
        for (int col = 0; col < 4; ++col) {
            double sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += a(r, k) * b(k, col);
            c(r, col) = sum;
        }
    return c;
}

/// Rotations about the principal axes, column vectors, right-handed.
kyMatrix4_<double> rotationX(double degrees)
{
    const double a = degrees * kPi / 180, c = std::cos(a), s = std::sin(a);
    // Starting from the identity, just the four elements of the turning plane need setting; the x
    // axis and the translation stay untouched.
    kyMatrix4_<double> m;
    m(1, 1) = c;
    m(1, 2) = -s;
    m(2, 1) = s;
    m(2, 2) = c;
    return m;
}

// The sine signs are placed the other way round than in rotationX and rotationZ, because a
// right-handed turn about y carries +z towards +x: at 90 degrees (0, 0, 1) becomes (1, 0, 0).
kyMatrix4_<double> rotationY(double degrees)
{
    const double a = degrees * kPi / 180, c = std::cos(a), s = std::sin(a);
    kyMatrix4_<double> m;
    m(0, 0) = c;
    m(0, 2) = s;
    m(2, 0) = -s;
    m(2, 2) = c;
    return m;
}

kyMatrix4_<double> rotationZ(double degrees)
{
    const double a = degrees * kPi / 180, c = std::cos(a), s = std::sin(a);
    kyMatrix4_<double> m;
    m(0, 0) = c;
    m(0, 1) = -s;
    m(1, 0) = s;
    m(1, 1) = c;
    return m;
}

/// Rodrigues' rotation about a unit axis.
kyMatrix4_<double> rotationAxis(kyVec3_<double> axis, double degrees)
{
    // The formula below holds for a unit axis only. The parameter is a copy, so the caller's axis
    // keeps its length.
    axis = axis.normalized();
    const double a = degrees * kPi / 180, c = std::cos(a), s = std::sin(a), t = 1 - c;
    const double x = axis.x, y = axis.y, z = axis.z;
    kyMatrix4_<double> m;
    // For the axis (0, 0, 1) the nine terms reduce to rotationZ: this one becomes c, the next -s,
    // and the last t + c = 1.
    m(0, 0) = t * x * x + c;
    m(0, 1) = t * x * y - s * z;
    m(0, 2) = t * x * z + s * y;
    m(1, 0) = t * x * y + s * z;
    m(1, 1) = t * y * y + c;
    m(1, 2) = t * y * z - s * x;
    m(2, 0) = t * x * z - s * y;
    m(2, 1) = t * y * z + s * x;
    m(2, 2) = t * z * z + c;
    return m;
}

void expectNear(const kyMatrix4_<float>& actual, const kyMatrix4_<double>& expected, double tolerance)
{
    // Both matrices use the same storage order, so one linear index names the same element in
    // each.
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance) << "element " << i;
}

void expectNear(const kyVec3_<float>& actual, const kyVec3_<float>& expected, double tolerance)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

kyMatrix4_<float> toFloat(const kyMatrix4_<double>& m)
{
    kyMatrix4_<float> f;
    for (int i = 0; i < 16; ++i)
        f[i] = static_cast<float>(m[i]);
    return f;
}

TEST(kyVec, ArithmeticAndComparison)
{
    const kyVec3_<float> a(1, 2, 3), b(4, 5, 6);
    EXPECT_EQ(a.dot(b), 32.0f);
    // By components: 2*6 - 3*5 = -3, 3*4 - 1*6 = 6 and 1*5 - 2*4 = -3.
    EXPECT_EQ(a.cross(b), kyVec3_<float>(-3, 6, -3));
    EXPECT_EQ(a + b, kyVec3_<float>(5, 7, 9));
    EXPECT_EQ(b - a, kyVec3_<float>(3, 3, 3));
    EXPECT_EQ(a * 2.0f, kyVec3_<float>(2, 4, 6));
    EXPECT_EQ(a[2], 3.0f);
    // Equal within 2.3841858e-6 per component; NaN is never equal.
    EXPECT_TRUE(kyVec3_<float>(1, 1, 1) == kyVec3_<float>(1.000002f, 1, 1));
    EXPECT_TRUE(kyVec3_<float>(1, 1, 1) != kyVec3_<float>(1.000004f, 1, 1));
    EXPECT_TRUE(kyVec3_<float>(NAN, 0, 0) != kyVec3_<float>(NAN, 0, 0));
    EXPECT_TRUE(kyVec2_<double>(0.5, 0.25) == kyVec2_<double>(0.5 + 2e-6, 0.25));
    EXPECT_TRUE(kyVec4_<double>(0, 0, 0, 1) != kyVec4_<double>(0, 0, 0, 1.00001));
}

TEST(kyVec, NormalizeKeepsZeroAndScalesToUnitLength)
{
    // A zero vector has no direction; it comes back unchanged instead of being divided by its zero
    // length.
    EXPECT_EQ(kyVec3_<float>().normalized(), kyVec3_<float>());
    EXPECT_EQ(kyVec3_<float>(3, 0, 4).normalized(), kyVec3_<float>(0.6f, 0, 0.8f));
    EXPECT_FLOAT_EQ(kyVec4_<float>(1, 1, 1, 1).normalized().length(), 1.0f);
    kyVec2_<double> v(0, -5);
    // The in-place form returns the length from before scaling, so a caller can detect the zero
    // vector by a result of 0.
    EXPECT_EQ(v.normalize(), 5.0);
    EXPECT_EQ(v, kyVec2_<double>(0, -1));
    kyVec3_<double> zero;
    EXPECT_EQ(zero.normalize(), 0.0);
    EXPECT_EQ(zero, kyVec3_<double>());
}

TEST(kyMatrix4, LayoutProductAndPointTransform)
{
    // Element (r, c) is m[4c + r]; the translation sits in m[12..14].
    kyMatrix4_<float> t;
    kyGetTranslationMatrix(t, 1, 2, 3);
    EXPECT_EQ(t(0, 3), 1.0f);
    EXPECT_EQ(t[13], 2.0f);
    kyMatrix4_<float> s;
    kyGetScaleMatrix(s, 2, 2, 2);
    // (T·S)·p scales first, then translates.
    EXPECT_EQ((t * s) * kyVec3_<float>(1, 1, 1), kyVec3_<float>(3, 4, 5));
    // With the factors swapped the translation acts first and is scaled too: (1 + 1) * 2 = 4, (1 +
    // 2) * 2 = 6, (1 + 3) * 2 = 8.
    EXPECT_EQ((s * t) * kyVec3_<float>(1, 1, 1), kyVec3_<float>(4, 6, 8));

    // The fixed seed repeats the same matrices on each run, so a failure can be reproduced.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> value(-2, 2);
    kyMatrix4_<double> a, b;
    for (int i = 0; i < 16; ++i) {
        a[i] = value(rng);
        b[i] = value(rng);
    }
    EXPECT_EQ(a * b, product(a, b));
    // Transposing a product reverses its factors; a transpose that merely copied, or a product
    // with swapped operands, would show up here.
    EXPECT_EQ((a * b).transpose(), product(b.transpose(), a.transpose()));

    // The point transform divides by w only when w is not 1.
    kyMatrix4_<float> p;
    // The rest of p is the identity, so a point keeps its coordinates and gets w = 2; the
    // three-component form then halves it, while the four-component form below returns w
    // undivided.
    p[15] = 2;
    EXPECT_EQ(p * kyVec3_<float>(2, 4, 6), kyVec3_<float>(1, 2, 3));
    EXPECT_EQ(p * kyVec4_<float>(2, 4, 6, 1), kyVec4_<float>(2, 4, 6, 2));
}

TEST(kyMatrix4, ComparisonTolerance)
{
    kyMatrix4_<float> a, b;
    // One differing element is enough to decide the comparison. The two values lie on either side
    // of the limit, and NaN counts as a difference.
    b[7] = 2e-6f;
    EXPECT_FALSE(a != b);
    b[7] = 3e-6f;
    EXPECT_TRUE(a != b);
    b[7] = NAN;
    EXPECT_TRUE(a != b);
}

TEST(kyMatrix4, InverseOfRegularMatrix)
{
    kyMatrix4_<double> r = product(rotationAxis(kyVec3_<double>(1, 2, 3), 40), rotationX(10));
    r(0, 3) = 5;
    r(1, 3) = -2;
    // Stretching one element makes the upper 3x3 block no longer orthogonal, so an inverse that
    // just transposed the rotation part would fail.
    r(2, 0) *= 3;
    kyMatrix4_<double> inverse;
    ASSERT_TRUE(r.inverse(inverse));
    EXPECT_EQ(product(r, inverse), kyMatrix4_<double>());
    EXPECT_NEAR(r.determinant() * inverse.determinant(), 1.0, 1e-12);

    // In place, single precision.
    kyMatrix4_<float> f = toFloat(r);
    // The copy has to be taken first, because the next call overwrites its own source.
    const kyMatrix4_<float> original = f;
    ASSERT_TRUE(f.inverse(f));
    kyMatrix4_<float> identity = original * f;
    // Indices 0, 5, 10 and 15, the multiples of 5, form the diagonal of a 4x4 matrix stored
    // linearly.
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(identity[i], i % 5 == 0 ? 1.0f : 0.0f, 1e-5f);
}

TEST(kyMatrix4, SingularInverseReportsFalseWithAdjugate)
{
    // Column 2 is twice column 0: the determinant is exactly 0.
    kyMatrix4_<double> m;
    // The sixteen values are listed column by column. They are small integers, so the products in
    // the determinant are exact and cancel to a true 0 rather than to a rounding residue.
    const double values[16] = {1, 2, 3, 0, 4, 5, 6, 0, 2, 4, 6, 0, 7, 8, 9, 1};
    for (int i = 0; i < 16; ++i)
        m[i] = values[i];
    EXPECT_EQ(m.determinant(), 0.0);
    kyMatrix4_<double> adjugate;
    // A false result still writes the output: it then holds the adjugate, so callers must look at
    // the return value before using it as an inverse.
    EXPECT_FALSE(m.inverse(adjugate));
    // M·adj(M) = det(M)·I, the zero matrix here, and adj is not all zero.
    kyMatrix4_<double> zero;
    // The default constructor gives the identity, so a zero matrix has to be cleared by hand.
    for (int i = 0; i < 16; ++i)
        zero[i] = 0;
    EXPECT_EQ(product(m, adjugate), zero);
    // The adjugate is nonzero because the other three columns are independent; with rank 2 or less
    // it would vanish and the check above would prove nothing.
    EXPECT_NE(adjugate, zero);

    // A regular matrix's adjugate is det x inverse.
    kyMatrix4_<double> s;
    kyMatrix4_<float> sf;
    // Arguments come in pairs of scale and offset for each axis, so x maps to 2x + 1. The inverse
    // is 0.5x - 0.5, which gives elements 0 and 12 below, and the determinant is 2 * 4 * 8 = 64.
    kyGetBiasMatrix(sf, 2, 1, 4, 1, 8, 1);
    for (int i = 0; i < 16; ++i)
        s[i] = sf[i];
    kyMatrix4_<double> inverse;
    ASSERT_TRUE(s.inverse(inverse));
    EXPECT_EQ(inverse[0], 0.5);
    EXPECT_EQ(inverse[12], -0.5);
    EXPECT_EQ(s.determinant(), 64.0);
}

TEST(kyMatrix3, InverseAndSingular)
{
    // Stored by column, this is the upper triangular matrix with rows (2, 1, 0), (0, 3, 4), (0, 0,
    // 5). Its determinant is the diagonal product 30, and multiplying by (1, 1, 1) yields the row
    // sums 3, 7 and 5.
    const float values[9] = {2, 0, 0, 1, 3, 0, 0, 4, 5};
    kyMatrix3_<float> m(values);
    EXPECT_EQ(m(0, 1), 1.0f);
    EXPECT_EQ(m.determinant(), 30.0f);
    kyMatrix3_<float> inverse;
    ASSERT_TRUE(m.inverse(inverse));
    EXPECT_EQ(m * inverse, kyMatrix3_<float>());
    EXPECT_EQ(m * kyVec3_<float>(1, 1, 1), kyVec3_<float>(3, 7, 5));
    EXPECT_EQ(m.transpose()(1, 0), 1.0f);

    // The second column is twice the first, so the matrix is singular and its product with the
    // adjugate must be zero.
    const float singularValues[9] = {1, 2, 3, 2, 4, 6, 0, 1, 1};
    kyMatrix3_<float> singular(singularValues);
    kyMatrix3_<float> adjugate;
    EXPECT_FALSE(singular.inverse(adjugate));
    const kyMatrix3_<float> zero = singular * adjugate;
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(zero[i], 0.0f);
}

namespace {

/// A 2x2 matrix written row by row: ((a, b), (c, d)).
kyMatrix2_<float> rows2(float a, float b, float c, float d)
{
    // Swaps the middle two values to turn row order into the column order of the storage: rows2(1,
    // 2, 3, 4) is stored as 1, 3, 2, 4.
    const float storage[4] = {a, c, b, d};
    return kyMatrix2_<float>(storage);
}

void expectExactly(const kyMatrix2_<float>& actual, const kyMatrix2_<float>& expected)
{
    // Comparing elements avoids the tolerance of the matrix comparison. 0 and -0 still count as
    // equal, which matters where a zero element gets negated.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(actual[i], expected[i]) << "element " << i;
}

/// Hand-computed results for A: A·B, A·v, the transpose, the determinant and
/// the inverse (the adjugate when A is singular).
struct Matrix2Case
{
    const char* name;
    kyMatrix2_<float> a, b, product;
    kyVec2_<float> v, av;
    kyMatrix2_<float> transpose;
    float determinant;
    bool invertible;
    kyMatrix2_<float> inverse;
};

// The entries and results are exactly representable in binary, which exact comparison requires. In
// the first row the determinant is 1*4 - 2*3 = -2 and the adjugate ((4, -2), (-3, 1)); dividing
// gives ((-2, 1), (1.5, -0.5)). The second row has 2*2 - 4*1 = 0, so its last matrix is the
// undivided adjugate.
const Matrix2Case kMatrix2Cases[] = {
    {"Regular", rows2(1, 2, 3, 4), rows2(5, 6, 7, 8), rows2(19, 22, 43, 50), {1, -1}, {-1, -1}, rows2(1, 3, 2, 4),
     -2, true, rows2(-2, 1, 1.5f, -0.5f)},
    {"Singular", rows2(2, 4, 1, 2), rows2(0, 1, 1, 0), rows2(4, 2, 2, 1), {2, -1}, {0, 0}, rows2(2, 1, 4, 2), 0,
     false, rows2(2, -4, -1, 2)},
    {"QuarterTurn", rows2(0, -1, 1, 0), rows2(2, 0, 0, 3), rows2(0, -3, 2, 0), {1, 0}, {0, 1}, rows2(0, 1, -1, 0), 1,
     true, rows2(0, 1, -1, 0)},
    {"Identity", kyMatrix2_<float>(), rows2(1, 2, 3, 4), rows2(1, 2, 3, 4), {5, 6}, {5, 6}, kyMatrix2_<float>(), 1,
     true, kyMatrix2_<float>()},
    {"Diagonal", rows2(4, 0, 0, 0.5f), rows2(1, 1, 1, 1), rows2(4, 4, 0.5f, 0.5f), {1, 2}, {4, 1}, rows2(4, 0, 0, 0.5f),
     2, true, rows2(0.25f, 0, 0, 2)},
};

class kyMatrix2Table : public testing::TestWithParam<Matrix2Case>
{
};

} // namespace

TEST(kyMatrix2, LayoutAndIdentity)
{
    const kyMatrix2_<float> m = rows2(1, 2, 3, 4);
    // Column-major: (r, c) is m[2c + r].
    EXPECT_EQ(m(0, 1), 2.0f);
    EXPECT_EQ(m[2], 2.0f);
    EXPECT_EQ(m(1, 0), 3.0f);
    EXPECT_EQ(m[1], 3.0f);
    const kyMatrix2_<double> identity;
    EXPECT_EQ(identity[0], 1.0);
    EXPECT_EQ(identity[1], 0.0);
    EXPECT_EQ(identity[2], 0.0);
    EXPECT_EQ(identity[3], 1.0);
    kyMatrix2_<float> reset = m;
    reset.makeIdentity();
    expectExactly(reset, kyMatrix2_<float>());
    EXPECT_TRUE(rows2(1, 0, 0, 1.000002f) == kyMatrix2_<float>());
    EXPECT_TRUE(rows2(1, 0, 0, 1.00001f) != kyMatrix2_<float>());
}

TEST_P(kyMatrix2Table, MatchesHandComputedResults)
{
    const Matrix2Case& c = GetParam();
    expectExactly(c.a * c.b, c.product);
    const kyVec2_<float> av = c.a * c.v;
    EXPECT_EQ(av.x, c.av.x);
    EXPECT_EQ(av.y, c.av.y);
    expectExactly(c.a.transpose(), c.transpose);
    expectExactly(c.a.transpose().transpose(), c.a);
    EXPECT_EQ(c.a.determinant(), c.determinant);

    // None of the expected inverses contains a 9, so an element left unwritten would be noticed.
    kyMatrix2_<float> inverse = rows2(9, 9, 9, 9); // overwritten completely
    EXPECT_EQ(c.a.inverse(inverse), c.invertible);
    expectExactly(inverse, c.inverse);
    // A·adj(A) = det(A)·I, for both outcomes.
    const kyMatrix2_<float> scaled = c.a * inverse;
    // An inverse was already divided by the determinant, leaving 1 on the diagonal; an adjugate
    // was not, leaving the determinant itself, here 0.
    const float diagonal = c.invertible ? 1.0f : c.determinant;
    expectExactly(scaled, rows2(diagonal, 0, 0, diagonal));

    // In place gives the same.
    kyMatrix2_<float> self = c.a;
    EXPECT_EQ(self.inverse(self), c.invertible);
    expectExactly(self, c.inverse);

    // The double instantiation agrees.
    kyMatrix2_<double> d;
    // Widening float to double is exact, so both instantiations start from equal values.
    for (int i = 0; i < 4; ++i)
        d[i] = c.a[i];
    kyMatrix2_<double> dInverse;
    EXPECT_EQ(d.inverse(dInverse), c.invertible);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(dInverse[i], static_cast<double>(c.inverse[i])) << "element " << i;
}

// Matrix2Case has no NamedRow base, so a lambda supplies the row's name as the test name suffix.
INSTANTIATE_TEST_SUITE_P(kyMatrix2, kyMatrix2Table, testing::ValuesIn(kMatrix2Cases),
                         [](const testing::TestParamInfo<Matrix2Case>& info) { return info.param.name; });

TEST(kyMatrixFunctions, SimpleBuilders)
{
    // Equal addresses show that the function returns a reference to one shared object, not a fresh
    // matrix per call.
    EXPECT_EQ(&kyGetUnitMatrix(), &kyGetUnitMatrix());
    EXPECT_EQ(kyGetUnitMatrix(), kyMatrix4_<float>());
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(kyGetUnitMatrix()[i], i % 5 == 0 ? 1.0f : 0.0f);

    kyMatrix4_<float> m;
    m[1] = 9; // overwritten completely
    kyGetScaleMatrix(m, kyVec3_<float>(2, 3, 4));
    const float scale[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1};
    EXPECT_EQ(m, kyMatrix4_<float>(scale));
    kyGetBiasMatrix(m, 0.5f, 0.25f, 2, -1, 3, 7);
    const float bias[16] = {0.5f, 0, 0, 0, 0, 2, 0, 0, 0, 0, 3, 0, 0.25f, -1, 7, 1};
    EXPECT_EQ(m, kyMatrix4_<float>(bias));
    kyGetTranslationMatrix(m, kyVec3_<float>(4, 5, 6));
    kyVec3_<float> translation;
    EXPECT_TRUE(kyIsPureTranslation(m, translation));
    EXPECT_EQ(translation, kyVec3_<float>(4, 5, 6));
    EXPECT_TRUE(kyIsPureTranslation(kyGetUnitMatrix(), translation));
    EXPECT_EQ(translation, kyVec3_<float>());
    translation = kyVec3_<float>(9, 9, 9);
    // This is about 1e-7 below 1, well inside the tolerance of the matrix comparison, yet it is
    // refused: the translation test is stricter than ==. On refusal the output vector keeps its
    // old value.
    m[0] = 0.9999999f;
    EXPECT_FALSE(kyIsPureTranslation(m, translation));
    EXPECT_EQ(translation, kyVec3_<float>(9, 9, 9));
}

struct HprCase : kyTestSupport::NamedRow
{
    float heading, pitch, roll;
};

// Pitch stays within 89 degrees of level, and heading and roll within 180. Inside these ranges a
// rotation has one set of angles, so the decomposition can be compared directly with the input.
const HprCase kHprCases[] = {
    {"Zero", 0, 0, 0},           {"HeadingOnly", 90, 0, 0},     {"PitchOnly", 0, 45, 0},
    {"RollOnly", 0, 0, -60},     {"Mixed", 30, 20, -40},        {"NegativeHeading", -135, 10, 170},
    {"SteepPitch", 75, -89, 12}, {"AllLarge", 179, 60, -179},
};

class kyRotationHpr : public ::testing::TestWithParam<HprCase>
{
};

TEST_P(kyRotationHpr, ComposesAsHeadingPitchRollAndDecomposesBack)
{
    const HprCase& c = GetParam();
    kyMatrix4_<float> m;
    kyGetRotationMatrix(m, c.heading, c.pitch, c.roll);
    // Read from the right: a column vector is rolled about z first, then pitched about x, then
    // turned about y by the heading.
    const kyMatrix4_<double> expected = product(product(rotationY(c.heading), rotationX(c.pitch)), rotationZ(c.roll));
    expectNear(m, expected, 1e-6);

    kyMatrix4_<float> fromVector;
    kyGetRotationMatrix(fromVector, kyVec3_<float>(c.heading, c.pitch, c.roll));
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(fromVector[i], m[i]);

    // 999 lies outside the range of angles, so an output left unset would fail the comparison.
    float h = 999, p = 999, r = 999;
    kyGetHPR(m, h, p, r);
    // Near a pitch of 90 degrees the terms that carry heading and roll shrink with the cosine of
    // the pitch, about 0.017 at 89 degrees, so float rounding weighs far more in those angles.
    const double tolerance = std::fabs(c.pitch) > 80 ? 2e-2 : 2e-4;
    EXPECT_NEAR(h, c.heading, tolerance);
    EXPECT_NEAR(p, c.pitch, tolerance);
    EXPECT_NEAR(r, c.roll, tolerance);
}

INSTANTIATE_TEST_SUITE_P(kyMatrix, kyRotationHpr, ::testing::ValuesIn(kHprCases), kyTestSupport::RowName());

TEST(kyMatrixFunctions, RotationDirections)
{
    kyMatrix4_<float> m;
    kyGetRotationMatrix(m, 90, 0, 0);
    // Element 8 is row 0, column 2, the x part of where +z goes; element 2 is its mirror across
    // the diagonal with the opposite sign.
    EXPECT_NEAR(m[8], 1, 1e-7);
    EXPECT_NEAR(m[2], -1, 1e-7);
    expectNear(multiply(m, kyVec3_<float>(0, 0, 1)), kyVec3_<float>(1, 0, 0), 1e-7);
    kyGetRotationMatrix(m, 0, 90, 0);
    EXPECT_NEAR(m[9], -1, 1e-7);
    EXPECT_NEAR(m[6], 1, 1e-7);
    // A positive pitch therefore turns +z downwards, towards -y.
    expectNear(multiply(m, kyVec3_<float>(0, 0, 1)), kyVec3_<float>(0, -1, 0), 1e-7);
    // Roll turns +x towards +y.
    kyGetRotationMatrix(m, 0, 0, 90);
    expectNear(multiply(m, kyVec3_<float>(1, 0, 0)), kyVec3_<float>(0, 1, 0), 1e-7);
}

TEST(kyMatrixFunctions, HprDegenerateCases)
{
    // (0, 0, 1) maps to the origin: the outputs stay as they were.
    kyMatrix4_<float> flat;
    kyGetScaleMatrix(flat, 1, 1, 0);
    float h = 1, p = 2, r = 3;
    kyGetHPR(flat, h, p, r);
    EXPECT_EQ(h, 1);
    EXPECT_EQ(p, 2);
    EXPECT_EQ(r, 3);

    // Forward exactly (0, 1, 0): pitch -90, roll 0, heading from the up point.
    const float s = 0.5f, c = std::sqrt(3.0f) / 2;
    // By columns, this is a heading of 30 and a pitch of -90, with s and c the sine and cosine of
    // 30 degrees. At this pitch heading and roll turn about the same line, so the split between
    // them is a convention: roll is set to 0 and heading takes the whole turn.
    const float values[16] = {c, 0, -s, 0, -s, 0, -c, 0, 0, 1, 0, 0, 0, 0, 0, 1};
    kyGetHPR(kyMatrix4_<float>(values), h, p, r);
    EXPECT_FLOAT_EQ(p, -90);
    EXPECT_EQ(r, 0);
    EXPECT_NEAR(h, 30, 1e-4);
}

TEST(kyMatrixFunctions, AxisRotation)
{
    kyMatrix4_<float> m;
    kyGetRotationMatrix(m, kyVec3_<float>(1, 2, 3), 0);
    EXPECT_EQ(m, kyMatrix4_<float>());
    // A zero axis defines no rotation and yields the identity whatever the angle, whereas a NaN
    // axis is not treated as zero and spreads into the matrix.
    kyGetRotationMatrix(m, kyVec3_<float>(0, 0, 0), 45);
    EXPECT_EQ(m, kyMatrix4_<float>());
    kyGetRotationMatrix(m, kyVec3_<float>(NAN, 0, 0), 45);
    EXPECT_TRUE(std::isnan(m[0]));

    // Counter-clockwise seen from the axis tip.
    kyGetRotationMatrix(m, kyVec3_<float>(0, 0, 2), 90);
    expectNear(multiply(m, kyVec3_<float>(1, 0, 0)), kyVec3_<float>(0, 1, 0), 1e-6);
    // Several axes are not of unit length, so the function has to normalise them itself, as the
    // reference does.
    const kyVec3_<double> axes[] = {{1, 0, 0}, {0, 1, 0}, {1, 2, 3}, {-1, 0.5, 0.25}, {0, 0, -1}};
    for (const kyVec3_<double>& axis : axes)
        for (float angle : {-170.0f, -30.0f, 15.0f, 90.0f, 135.0f}) {
            kyGetRotationMatrix(m, kyVec3_<float>(axis), angle);
            expectNear(m, rotationAxis(axis, angle), 1e-6);
        }
}

TEST(kyMatrixFunctions, BaseMatrices)
{
    kyMatrix4_<float> m;
    kyGetBaseMatrix(m, kyVec3_<float>(0, 0, 1));
    // Around a vertical direction any horizontal vector is perpendicular, so the choice is pinned
    // here: x goes to +z, y to +x and z to +y.
    const float zBase[16] = {0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(m[i], zBase[i]) << i;

    // Any direction: x maps onto it, y onto a horizontal perpendicular, and
    // the base is a proper rotation.
    for (const kyVec3_<float>& d : {kyVec3_<float>(1, 0, 0), kyVec3_<float>(3, -4, 2), kyVec3_<float>(0, 0, -5)}) {
        kyGetBaseMatrix(m, d);
        expectNear(multiply(m, kyVec3_<float>(1, 0, 0)), d.normalized(), 1e-6);
        // Element 6 is the z component of the image of y; zero means that it is horizontal.
        EXPECT_EQ(m[6], 0.0f);
        // A determinant of +1 rules out a mirrored base, and the product with the transpose being
        // the identity shows unit-length, mutually perpendicular columns.
        EXPECT_NEAR(m.determinant(), 1.0f, 1e-6f);
        EXPECT_EQ(m.transpose() * m, kyMatrix4_<float>());
    }

    // Two directions: the second axis is the perpendicular part of the second
    // direction, not normalised again.
    kyGetBaseMatrix(m, kyVec3_<float>(2, 0, 0), kyVec3_<float>(1, 1, 0));
    expectNear(kyVec3_<float>(m[0], m[1], m[2]), kyVec3_<float>(1, 0, 0), 0);
    // (1, 1, 0) is first scaled to unit length, about (0.707, 0.707, 0); removing its part along x
    // leaves (0, 0.707, 0). The third axis is the cross product of the first two and inherits that
    // length, so this base is not a pure rotation unless the directions are perpendicular.
    expectNear(kyVec3_<float>(m[4], m[5], m[6]), kyVec3_<float>(0, std::sqrt(0.5f), 0), 1e-7);
    expectNear(kyVec3_<float>(m[8], m[9], m[10]), kyVec3_<float>(0, 0, std::sqrt(0.5f)), 1e-7);
    EXPECT_EQ(m[15], 1.0f);
}

struct VectorRotationCase : kyTestSupport::NamedRow
{
    kyVec3_<float> axis;
    float angle;
    kyVec3_<float> hint;
    kyVec3_<float> expectedAxis;
    float expectedAngle;
};

// An axis with an angle and the opposite axis with the negated angle describe the same rotation,
// so the hint picks the sign: for 30 degrees about z, a hint of (0, 0, -1) gives that axis and
// -30. A hint of (1, 0, 0), with no share along z, leaves a zero axis.
const VectorRotationCase kVectorRotationCases[] = {
    {"AboutZ", {0, 0, 1}, 30, {0, 0, 1}, {0, 0, 1}, 30},
    {"HintWithoutUndeterminedComponent", {0, 0, 1}, 30, {1, 0, 0}, {0, 0, 0}, 0},
    {"NegativeHintFlipsAxisAndAngle", {0, 0, 1}, 30, {0, 0, -1}, {0, 0, -1}, -30},
    {"Obtuse", {0, 0, 1}, 150, {0, 0, 1}, {0, 0, 1}, 150},
    {"NegativeObtuse", {0, 0, 1}, -120, {0, 0, 1}, {0, 0, 1}, -120},
    {"Oblique", {1, 2, 3}, 40, {1, 2, 3}, {0.26726124f, 0.5345225f, 0.8017837f}, 40},
    {"ObliqueNegative", {-2, 1, 0.5f}, -75, {0, 0, 1}, {-0.8728716f, 0.4364358f, 0.2182179f}, -75},
};

class kyVectorRotation : public ::testing::TestWithParam<VectorRotationCase>
{
};

TEST_P(kyVectorRotation, RecoversAxisAndAngle)
{
    const VectorRotationCase& c = GetParam();
    kyMatrix4_<float> m;
    kyGetRotationMatrix(m, c.axis, c.angle);
    kyVec3_<float> axis;
    float angle = 0;
    kyGetVectorRotation(m, axis, angle, c.hint);
    expectNear(axis, c.expectedAxis, 1e-4);
    // Without an axis the angle has no meaning, so it is compared only where an axis is expected.
    if (c.expectedAxis != kyVec3_<float>()) {
        EXPECT_NEAR(angle, c.expectedAngle, 1e-2);
    }
}

INSTANTIATE_TEST_SUITE_P(kyMatrix, kyVectorRotation, ::testing::ValuesIn(kVectorRotationCases),
                         kyTestSupport::RowName());

TEST(kyMatrixFunctions, VectorRotationOfIdentityIsTheHint)
{
    kyVec3_<float> axis;
    float angle = 5;
    // The identity fits any axis, so the normalised hint is returned: (0, 3, 4) / 5. The angle
    // starts at 5 to show that it is overwritten.
    kyGetVectorRotation(kyGetUnitMatrix(), axis, angle, kyVec3_<float>(0, 3, 4));
    EXPECT_EQ(axis, kyVec3_<float>(0, 0.6f, 0.8f));
    EXPECT_NEAR(angle, 0.0f, 1e-4);
}

TEST(kyMatrixFunctions, PointTransforms)
{
    kyMatrix4_<float> m;
    m[15] = 2;
    EXPECT_EQ(multiply(m, kyVec3_<float>(2, 4, 6)), kyVec3_<float>(1, 2, 3));
    // The extra factor scales the point after the division by w: 2 / 2 * 3 = 3.
    EXPECT_EQ(multiply(m, kyVec3_<float>(2, 4, 6), 3.0f), kyVec3_<float>(3, 6, 9));
    kyGetTranslationMatrix(m, 3, 0, 0);
    // The point moves to (3, 4, 0), of length 5, and is then stretched to the requested length 10.
    const kyVec3_<float> weighted = normweight(m, kyVec3_<float>(0, 4, 0), 10.0f);
    EXPECT_EQ(weighted, kyVec3_<float>(6, 8, 0));
    // Here the translation carries the point to the origin, which has no direction to stretch, so
    // the result is not finite; callers have to exclude this case.
    const kyVec3_<float> origin = normweight(m, kyVec3_<float>(-3, 0, 0), 1.0f);
    EXPECT_FALSE(std::isfinite(origin.x));

    // The edges from the first point are (1, 0, 0) and (0, 1, 0); their cross product (0, 0, 1)
    // dotted with (0, 0, 3) gives 3.
    EXPECT_EQ(kyGetNormDot(kyVec3_<float>(1, 1, 1), kyVec3_<float>(2, 1, 1), kyVec3_<float>(1, 2, 1),
                           kyVec3_<float>(0, 0, 3)),
              3.0f);
    kyVec3_<float> out;
    // Continues the line beyond the second point by half the step between the two: (2, 3, 4) + 0.5
    // * (1, 2, 3).
    getExtendedVector(out, kyVec3_<float>(1, 1, 1), kyVec3_<float>(2, 3, 4), 0.5f);
    EXPECT_EQ(out, kyVec3_<float>(2.5f, 4, 5.5f));
}

TEST(kyMatrixFunctions, SqrtOfNegativeIsFatal)
{
    try {
        kySqrt(-1.0f);
        // Reached only if no exception was thrown.
        FAIL();
    } catch (const kyFatalError& e) {
        EXPECT_STREQ(e.getErrorString().getString(), "Template-kySqrt on negative number");
    }
    // Even a tiny negative double is rejected, so rounding residue below zero has to be clamped by
    // the caller. NaN passes, since it does not compare as less than zero.
    EXPECT_THROW(kySqrt(-1e-300), kyFatalError);
    EXPECT_EQ(kySqrt(0.0f), 0.0f);
    EXPECT_TRUE(std::isnan(kySqrt(NAN)));
}

} // namespace
