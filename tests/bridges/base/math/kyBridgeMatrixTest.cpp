#include "kyBridgeMatrix.h"

#include "kyBridgeTestSupport.h"

#include <gtest/gtest.h>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <cmath>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kyBridgeTestSupport::utf8;

TEST(kyBridgeMatrix, TextFormsGroupTheElementsByColumn)
{
    float m3[9];
    float m4[16];
    for (int k = 0; k < 16; ++k) {
        m4[k] = static_cast<float>(k);
        if (k < 9)
            m3[k] = static_cast<float>(k);
    }
    EXPECT_EQ(utf8(Matrix3_asString(m3)), "[[0 3 6][1 4 7][2 5 8]]");
    EXPECT_EQ(utf8(Matrix4_asString(m4)), "[[0 4 8 12][1 5 9 13][2 6 10 14][3 7 11 15]]");
    const float mixed[9] = {-0.5f, 1e-7f, 2.25f, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(utf8(Matrix3_asString(mixed)), "[[-0.5 0 0][0.0000001 0 0][2.25 0 0]]");
    EXPECT_EQ(Matrix4_asString(nullptr), nullptr);
}

/// A random well-conditioned matrix: a rotation times a scale of 0.5 to 2
/// per axis, plus a translation for 4x4.
glm::mat4 wellConditioned(std::mt19937& random)
{
    std::uniform_real_distribution<float> angle(-3.1f, 3.1f);
    std::uniform_real_distribution<float> scale(0.5f, 2.0f);
    std::uniform_real_distribution<float> shift(-10.0f, 10.0f);
    glm::mat4 m = glm::rotate(glm::mat4(1.0f), angle(random),
                              glm::normalize(glm::vec3(shift(random), shift(random), shift(random) + 0.1f)));
    m = glm::scale(m, glm::vec3(scale(random), scale(random), scale(random)));
    m[3] = glm::vec4(shift(random), shift(random), shift(random), 1.0f);
    return m;
}

TEST(kyBridgeMatrix, InversesMatchGlm)
{
    std::mt19937 random(118);
    for (int i = 0; i < 500; ++i) {
        const glm::mat4 m4 = wellConditioned(random);
        const glm::mat3 m3(m4);
        float out4[16];
        float out3[9];
        ASSERT_EQ(Matrix4_inverse(glm::value_ptr(m4), out4), 1);
        ASSERT_EQ(Matrix3_inverse(glm::value_ptr(m3), out3), 1);
        const glm::mat4 expected4 = glm::inverse(m4);
        const glm::mat3 expected3 = glm::inverse(m3);
        for (int k = 0; k < 16; ++k)
            EXPECT_NEAR(out4[k], glm::value_ptr(expected4)[k], 1e-4f * (1.0f + std::fabs(out4[k]))) << i << ":" << k;
        for (int k = 0; k < 9; ++k)
            EXPECT_NEAR(out3[k], glm::value_ptr(expected3)[k], 1e-5f * (1.0f + std::fabs(out3[k]))) << i << ":" << k;
    }
}

TEST(kyBridgeMatrix, InverseOfTheIdentityIsTheIdentity)
{
    const glm::mat4 identity4(1.0f);
    const glm::mat3 identity3(1.0f);
    float out4[16];
    float out3[9];
    EXPECT_EQ(Matrix4_inverse(glm::value_ptr(identity4), out4), 1);
    EXPECT_EQ(Matrix3_inverse(glm::value_ptr(identity3), out3), 1);
    EXPECT_EQ(glm::make_mat4(out4), identity4);
    EXPECT_EQ(glm::make_mat3(out3), identity3);
    // The result may be written over the input.
    float inPlace[16] = {2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 8, 0, 1, 2, 3, 1};
    EXPECT_EQ(Matrix4_inverse(inPlace, inPlace), 1);
    EXPECT_EQ(inPlace[0], 0.5f);
    EXPECT_EQ(inPlace[12], -0.5f);
}

TEST(kyBridgeMatrix, SingularMatricesGiveFalse)
{
    // A zero row: the 3x3 output stays as it was.
    const float zeroRow[9] = {1, 2, 3, 0, 0, 0, 4, 5, 6};
    float out3[9];
    for (float& v : out3)
        v = 42.0f;
    EXPECT_EQ(Matrix3_inverse(zeroRow, out3), 0);
    for (float v : out3)
        EXPECT_EQ(v, 42.0f);
    // Two equal columns: the 4x4 output holds the adjugate, so m times it is 0.
    const float twin[16] = {1, 2, 3, 4, 1, 2, 3, 4, 0, 1, 0, 2, 5, 1, 1, 0};
    float out4[16];
    EXPECT_EQ(Matrix4_inverse(twin, out4), 0);
    const glm::mat4 product = glm::make_mat4(twin) * glm::make_mat4(out4);
    for (int k = 0; k < 16; ++k)
        EXPECT_NEAR(glm::value_ptr(product)[k], 0.0f, 1e-4f) << k;
    EXPECT_NE(glm::make_mat4(out4), glm::mat4(0.0f));
}

/// The tables evaluated by the Python script for the angle triples: for
/// each, the y-x-z and then the z-x-y elements.
std::vector<std::vector<double>> pythonTables(const std::vector<glm::vec3>& angles)
{
    kyBridgeTestSupport::TempFile input("angles.txt");
    std::ostringstream lines;
    lines.precision(9);
    for (const glm::vec3& a : angles)
        lines << a.x << ' ' << a.y << ' ' << a.z << '\n';
    input.write(lines.str());
    int status = 0;
    const std::string output = kyBridgeTestSupport::runCommand(
        std::string("python3 ") + KY_BRIDGE_EULER_SCRIPT + " < " + input.path().string(), status);
    EXPECT_EQ(status, 0);
    std::vector<std::vector<double>> tables;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream values(line);
        tables.emplace_back(std::istream_iterator<double>(values), std::istream_iterator<double>());
    }
    return tables;
}

TEST(kyBridgeMatrix, EulerTablesMatchTheirDoublePrecisionEvaluation)
{
    std::mt19937 random(1180);
    std::uniform_real_distribution<float> angle(-6.3f, 6.3f);
    std::vector<glm::vec3> angles = {glm::vec3(0.0f), glm::vec3(0.0f, 0.7f, 0.0f)};
    for (int i = 0; i < 200; ++i)
        angles.emplace_back(angle(random), angle(random), angle(random));
    const std::vector<std::vector<double>> tables = pythonTables(angles);
    ASSERT_EQ(tables.size(), 2 * angles.size());
    for (std::size_t i = 0; i < angles.size(); ++i) {
        float yxz[9];
        float zxy[9];
        Matrix3_euler_yxz(yxz, angles[i].x, angles[i].y, angles[i].z);
        Matrix3_euler_zxy(zxy, angles[i].x, angles[i].y, angles[i].z);
        ASSERT_EQ(tables[2 * i].size(), 9u);
        for (int k = 0; k < 9; ++k) {
            EXPECT_NEAR(yxz[k], tables[2 * i][k], 1e-6) << i << ":" << k;
            EXPECT_NEAR(zxy[k], tables[2 * i + 1][k], 1e-6) << i << ":" << k;
        }
    }
    // Zero angles give the identity exactly; a2 alone puts -sin at 7, sin at 5.
    float m[9];
    Matrix3_euler_yxz(m, 0, 0, 0);
    EXPECT_EQ(glm::make_mat3(m), glm::mat3(1.0f));
    Matrix3_euler_zxy(m, 0, 0, 0);
    EXPECT_EQ(glm::make_mat3(m), glm::mat3(1.0f));
    Matrix3_euler_yxz(m, 0, 0.7f, 0);
    EXPECT_EQ(m[7], -static_cast<float>(std::sin(0.7)));
    EXPECT_EQ(m[5], static_cast<float>(std::sin(0.7)));
}

/// GLM's quaternion of the matrix read row by row (element 3r + c), as the
/// bridge reads it, in the bridge's order (w, x, y, z).
glm::vec4 glmQuaternion(const float* m)
{
    const glm::quat q = glm::quat_cast(glm::transpose(glm::make_mat3(m)));
    return glm::vec4(q.w, q.x, q.y, q.z);
}

void expectSameRotation(const float* q, const glm::vec4& expected, float tolerance, int i)
{
    // Up to sign: q and -q are one rotation.
    const float sign = glm::dot(glm::make_vec4(q), expected) < 0.0f ? -1.0f : 1.0f;
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(q[k], sign * expected[k], tolerance) << i << ":" << k;
}

TEST(kyBridgeMatrix, QuaternionsMatchGlmUpToSign)
{
    std::mt19937 random(11800);
    std::uniform_real_distribution<float> angle(-6.3f, 6.3f);
    for (int i = 0; i < 500; ++i) {
        float m[9];
        Matrix3_euler_zxy(m, angle(random), angle(random), angle(random));
        float q[4];
        Matrix3_quaternion(m, q);
        EXPECT_GE(q[0], 0.0f);
        expectSameRotation(q, glmQuaternion(m), 2e-6f, i);
    }
}

TEST(kyBridgeMatrix, QuaternionSpecialCases)
{
    float q[4];
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    Matrix3_quaternion(identity, q);
    EXPECT_EQ(glm::make_vec4(q), glm::vec4(1, 0, 0, 0));
    const float halfTurnX[9] = {1, 0, 0, 0, -1, 0, 0, 0, -1};
    Matrix3_quaternion(halfTurnX, q);
    EXPECT_EQ(glm::make_vec4(q), glm::vec4(0, 1, 0, 0));
    // A quarter turn about z: 1 + trace and the z term tie at 2; the later
    // (z) wins, so z is the square root and w the quotient.
    const float quarterZ[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    Matrix3_quaternion(quarterZ, q);
    const float r = std::sqrt(2.0f) / 2.0f;
    EXPECT_EQ(q[3], r);
    EXPECT_EQ(q[0], 2.0f / (4.0f * r));
    EXPECT_EQ(q[1], 0.0f);
    EXPECT_EQ(q[2], 0.0f);
    expectSameRotation(q, glmQuaternion(quarterZ), 1e-6f, 0);
    // A half turn about (1, 1, 0): the x and y terms tie; y wins.
    const float halfTurnXY[9] = {0, 1, 0, 1, 0, 0, 0, 0, -1};
    Matrix3_quaternion(halfTurnXY, q);
    EXPECT_EQ(q[2], r);
    EXPECT_EQ(q[1], 2.0f / (4.0f * r));
    expectSameRotation(q, glmQuaternion(halfTurnXY), 1e-6f, 1);
}

} // namespace
