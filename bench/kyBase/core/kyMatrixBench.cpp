// Matrix functions against straightforward loops over row and column indices.
#include "kyMatrix.h"
#include "kyMatrixFunctions.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <utility>

namespace {

// Times kyMatrix4_ products, inverses, point transforms and conversions between angles and
// matrices, most of them beside a plain loop version of the same work. This function supplies the
// common input: a rotation by 30, 20 and -40 with elements 12 to 14 set to 1, 2, 3 and element 0
// doubled, so it is no longer a pure rotation. Inside the timed loops DoNotOptimize makes the
// compiler assume the input may have changed, which keeps the calculation from being moved out of
// the loop. Results are checked after timing ends, often against the other implementation, so the
// check costs nothing in the figures.
kyMatrix4_<float> sampleMatrix()
{
    kyMatrix4_<float> m;
    kyGetRotationMatrix(m, 30, 20, -40);
    m[12] = 1;
    m[13] = 2;
    m[14] = 3;
    m[0] *= 2;
    return m;
}

/// The textbook product: three nested loops over rows, columns and terms.
kyMatrix4_<float> loopProduct(const kyMatrix4_<float>& a, const kyMatrix4_<float>& b)
{
    kyMatrix4_<float> c;
    for (int r = 0; r < 4; ++r)
        for (int col = 0; col < 4; ++col) {
            // The sum goes into a separate result matrix, so no cell of a or b is overwritten
            // while later cells still need it.
            float sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += a(r, k) * b(k, col);
            c(r, col) = sum;
        }
    return c;
}

/// Gauss-Jordan elimination with partial pivoting.
bool loopInverse(const kyMatrix4_<float>& m, kyMatrix4_<float>& out)
{
    // The left four columns hold a copy of m and the right four the unit matrix. The row
    // operations that turn the left half into the unit matrix turn the right half into the
    // inverse.
    float a[4][8];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            a[r][c] = m(r, c);
            a[r][c + 4] = r == c ? 1.0f : 0.0f;
        }
    for (int c = 0; c < 4; ++c) {
        // The row with the largest absolute value in this column, at or below row c, becomes the
        // pivot. Dividing by a large pivot keeps rounding errors small.
        int pivot = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[pivot][c]))
                pivot = r;
        // If even the largest candidate is zero the matrix is singular; the function returns
        // before out has been written.
        if (a[pivot][c] == 0.0f)
            return false;
        for (int k = 0; k < 8; ++k)
            std::swap(a[c][k], a[pivot][k]);
        // The factor is saved first because the loop changes a[c][c] itself. A row starting 2, 4
        // with pivot 2 gets f = 0.5 and becomes 1, 2.
        const float f = 1.0f / a[c][c];
        for (int k = 0; k < 8; ++k)
            a[c][k] *= f;
        // Rows above the pivot are cleared as well as those below, so no back substitution is
        // needed afterwards.
        for (int r = 0; r < 4; ++r)
            if (r != c) {
                // Saved for the same reason: the step k == c sets a[r][c] to zero. With pivot row
                // 1, 2 and this row 3, 5, g is 3 and the row becomes 0, -1.
                const float g = a[r][c];
                for (int k = 0; k < 8; ++k)
                    a[r][k] -= g * a[c][k];
            }
    }
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out(r, c) = a[r][c + 4];
    return true;
}

void BM_kyMatrix4_Multiply(benchmark::State& state)
{
    kyMatrix4_<float> a = sampleMatrix(), b = sampleMatrix().transpose(), c;
    for (auto _ : state) {
        benchmark::DoNotOptimize(a);
        c = a * b;
        benchmark::DoNotOptimize(c);
    }
    if (c != loopProduct(a, b))
        state.SkipWithError("wrong product");
}
BENCHMARK(BM_kyMatrix4_Multiply);

void BM_Loop_Multiply(benchmark::State& state)
{
    kyMatrix4_<float> a = sampleMatrix(), b = sampleMatrix().transpose(), c;
    for (auto _ : state) {
        benchmark::DoNotOptimize(a);
        c = loopProduct(a, b);
        benchmark::DoNotOptimize(c);
    }
    if (c != a * b)
        state.SkipWithError("wrong product");
}
BENCHMARK(BM_Loop_Multiply);

void BM_kyMatrix4_Inverse(benchmark::State& state)
{
    kyMatrix4_<float> a = sampleMatrix(), inverse;
    bool ok = true;
    for (auto _ : state) {
        benchmark::DoNotOptimize(a);
        // The call stands left of && so that it still runs after an earlier failure; the other way
        // round, short-circuiting would skip the timed work.
        ok = a.inverse(inverse) && ok;
        benchmark::DoNotOptimize(inverse);
    }
    if (!ok || a * inverse != kyGetUnitMatrix())
        state.SkipWithError("wrong inverse");
}
BENCHMARK(BM_kyMatrix4_Inverse);

void BM_Loop_Inverse(benchmark::State& state)
{
    kyMatrix4_<float> a = sampleMatrix(), inverse;
    bool ok = true;
    for (auto _ : state) {
        benchmark::DoNotOptimize(a);
        ok = loopInverse(a, inverse) && ok;
        benchmark::DoNotOptimize(inverse);
    }
    if (!ok || a * inverse != kyGetUnitMatrix())
        state.SkipWithError("wrong inverse");
}
BENCHMARK(BM_Loop_Inverse);

void BM_kyMatrix4_TransformPoint(benchmark::State& state)
{
    const kyMatrix4_<float> m = sampleMatrix();
    kyVec3_<float> p(1, 2, 3), sum;
    for (auto _ : state) {
        benchmark::DoNotOptimize(p);
        sum += multiply(m, p);
    }
    benchmark::DoNotOptimize(sum);
    // With no iterations a zero sum is legitimate, so only a loop that ran is held to this check.
    if (state.iterations() > 0 && sum.length2() == 0)
        state.SkipWithError("no transform");
}
BENCHMARK(BM_kyMatrix4_TransformPoint);

void BM_Loop_TransformPoint(benchmark::State& state)
{
    const kyMatrix4_<float> m = sampleMatrix();
    // The fourth component 1 makes the matrix's last column count in full; the result is divided
    // by q[3] below to return to three coordinates.
    float p[4] = {1, 2, 3, 1};
    kyVec3_<float> sum;
    for (auto _ : state) {
        benchmark::DoNotOptimize(p);
        float q[4];
        for (int r = 0; r < 4; ++r) {
            q[r] = 0;
            for (int k = 0; k < 4; ++k)
                q[r] += m(r, k) * p[k];
        }
        sum += kyVec3_<float>(q[0] / q[3], q[1] / q[3], q[2] / q[3]);
    }
    benchmark::DoNotOptimize(sum);
    if (state.iterations() > 0 && sum.length2() == 0)
        state.SkipWithError("no transform");
}
BENCHMARK(BM_Loop_TransformPoint);

void BM_kyMatrix4_RotationFromHpr(benchmark::State& state)
{
    kyMatrix4_<float> m;
    float heading = 30;
    for (auto _ : state) {
        benchmark::DoNotOptimize(heading);
        kyGetRotationMatrix(m, heading, 20, -40);
        benchmark::DoNotOptimize(m);
    }
    // The matrix is checked by reading its angles back; only the heading is compared, within 0.001
    // degrees.
    float h, p, r;
    kyGetHPR(m, h, p, r);
    if (std::fabs(h - 30) > 1e-3f)
        state.SkipWithError("wrong rotation");
}
BENCHMARK(BM_kyMatrix4_RotationFromHpr);

/// The same rotation as three principal-axis matrices multiplied in loops.
void BM_Loop_RotationFromHpr(benchmark::State& state)
{
    kyMatrix4_<float> m;
    float heading = 30;
    const float toRadians = 0.017453292f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(heading);
        // Only the cells that differ from the unit matrix are assigned below, so this depends on
        // the default constructor producing a unit matrix.
        kyMatrix4_<float> ry, rx, rz;
        const float h = heading * toRadians, p = 20 * toRadians, r = -40 * toRadians;
        ry(0, 0) = std::cos(h), ry(0, 2) = std::sin(h), ry(2, 0) = -std::sin(h), ry(2, 2) = std::cos(h);
        rx(1, 1) = std::cos(p), rx(1, 2) = -std::sin(p), rx(2, 1) = std::sin(p), rx(2, 2) = std::cos(p);
        rz(0, 0) = std::cos(r), rz(0, 1) = -std::sin(r), rz(1, 0) = std::sin(r), rz(1, 1) = std::cos(r);
        // The order is part of the result: for column vectors the z rotation acts first, then x,
        // then y. Another order would not match the reference below.
        m = loopProduct(loopProduct(ry, rx), rz);
        benchmark::DoNotOptimize(m);
    }
    kyMatrix4_<float> reference;
    kyGetRotationMatrix(reference, 30, 20, -40);
    if (m != reference)
        state.SkipWithError("wrong rotation");
}
BENCHMARK(BM_Loop_RotationFromHpr);

void BM_kyMatrix4_GetHPR(benchmark::State& state)
{
    kyMatrix4_<float> m;
    kyGetRotationMatrix(m, 30, 20, -40);
    float h = 0, p = 0, r = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(m);
        kyGetHPR(m, h, p, r);
        benchmark::DoNotOptimize(h);
    }
    if (std::fabs(p - 20) > 1e-3f)
        state.SkipWithError("wrong angles");
}
BENCHMARK(BM_kyMatrix4_GetHPR);

void BM_kyMatrix4_VectorRotation(benchmark::State& state)
{
    kyMatrix4_<float> m;
    kyGetRotationMatrix(m, kyVec3_<float>(1, 2, 3), 40);
    kyVec3_<float> axis;
    float angle = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(m);
        // The axis the matrix was built from is passed again as the last argument. The same
        // rotation could also be described as -40 about the opposite axis, but the check accepts
        // only +40.
        kyGetVectorRotation(m, axis, angle, kyVec3_<float>(1, 2, 3));
        benchmark::DoNotOptimize(angle);
    }
    if (std::fabs(angle - 40) > 1e-2f)
        state.SkipWithError("wrong angle");
}
BENCHMARK(BM_kyMatrix4_VectorRotation);

} // namespace
