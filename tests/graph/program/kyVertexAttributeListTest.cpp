/*
 * Checks what vertex attribute lists send to the graphics layer, at three depths. A table of
 * element types is run against a recorder that turns each call into text. Two entries are then
 * replaced by functions that keep the value passed, to check conversion, and last a real headless
 * context is asked what it holds. The lists come from one helper that makes two values, so index 1
 * is the last valid one and index 2 is past the end.
 */
#include "kyError.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyGraphicsEngine.h"
#include "kyVertexAttributeList.h"
#include "platform/kyPlatformGraphics.h"

#include "kyGraphicsRecorder.h"
#include "kyHeadlessGL.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

/// A list of two values of one instance, made by a row.
template <class T>
kyVertexAttributeList* attributeTestList(const T& first, const T& second)
{
    // Returned without an owner: callers put it straight into a kyRefPointer, which then keeps it
    // alive.
    auto* list = new kyVertexAttributeListTemplate<T>();
    list->getValues().setSize(2);
    list->getValues()[0] = first;
    list->getValues()[1] = second;
    return list;
}

struct AttributeListRow : kyTestSupport::NamedRow
{
    // A function, not a finished list, so each test run builds a list of its own and none is made
    // while the table is initialised.
    kyVertexAttributeList* (*make)();
    const char* typeName;
    const char* pointerCall;
    // Not always the element's own type: int goes through the float call and unsigned int through
    // the double call, whose 53-bit mantissa holds each 32-bit value exactly.
    const char* constantCall;
};

// The pointer call reads index, components, component type, normalized, stride, pointer: ShortPair
// gives 2 components of 0x1402, the same type code as Short with 1. The index is 0x1 throughout
// because the lists keep their default.
const AttributeListRow kAttributeListCases[] = {
    {{"Short"}, [] { return attributeTestList<short>(1, -7); }, "kyVertexAttributeList<kyInt16>",
     "VertexAttribPointer(0x1,1,0x1402,0x0,0,ptr)", "VertexAttrib1sv(0x1,ptr)"},
    {{"Int"}, [] { return attributeTestList<int>(1, -7); }, "kyVertexAttributeList<kyInt32>",
     "VertexAttribPointer(0x1,1,0x1404,0x0,0,ptr)", "VertexAttrib1fv(0x1,ptr)"},
    {{"UnsignedInt"}, [] { return attributeTestList<unsigned int>(1, 7); }, "kyVertexAttributeList<kyUInt32>",
     "VertexAttribPointer(0x1,1,0x1405,0x0,0,ptr)", "VertexAttrib1dv(0x1,ptr)"},
    {{"Float"}, [] { return attributeTestList<float>(1, 7); }, "kyVertexAttributeList<kyFloat>",
     "VertexAttribPointer(0x1,1,0x1406,0x0,0,ptr)", "VertexAttrib1fv(0x1,ptr)"},
    {{"Double"}, [] { return attributeTestList<double>(1, 7); }, "kyVertexAttributeList<kyDouble>",
     "VertexAttribPointer(0x1,1,0x140a,0x0,0,ptr)", "VertexAttrib1dv(0x1,ptr)"},
    {{"Vec2"}, [] { return attributeTestList<kyVec2>(kyVec2(1, 2), kyVec2(3, 4)); }, "kyVertexAttributeList<kyVec2>",
     "VertexAttribPointer(0x1,2,0x1406,0x0,0,ptr)", "VertexAttrib2fv(0x1,ptr)"},
    {{"Vec3"}, [] { return attributeTestList<kyVec3>(kyVec3(1, 2, 3), kyVec3(4, 5, 6)); },
     "kyVertexAttributeList_<kyVec3>", "VertexAttribPointer(0x1,3,0x1406,0x0,0,ptr)", "VertexAttrib3fv(0x1,ptr)"},
    {{"Vec4"}, [] { return attributeTestList<kyVec4>(kyVec4(1, 2, 3, 4), kyVec4(5, 6, 7, 8)); },
     "kyVertexAttributeList<kyVec4>", "VertexAttribPointer(0x1,4,0x1406,0x0,0,ptr)", "VertexAttrib4fv(0x1,ptr)"},
    {{"ShortPair"}, [] { return attributeTestList<kyXY<short>>({1, 2}, {3, 4}); }, "kyVertexAttributeList<kyInt16XY>",
     "VertexAttribPointer(0x1,2,0x1402,0x0,0,ptr)", "VertexAttrib2sv(0x1,ptr)"},
};

class kyVertexAttributeListCalls : public ::testing::TestWithParam<AttributeListRow>
{
};

TEST_P(kyVertexAttributeListCalls, EachInstanceSendsWithItsLayoutAndCall)
{
    const AttributeListRow& row = GetParam();
    kyRefPointer<kyVertexAttributeList> list = row.make();
    EXPECT_STREQ(list->getType()->getName(), row.typeName);
    EXPECT_EQ(list->getType()->getParent(), kyVertexAttributeList::getClassType());
    EXPECT_EQ(list->getListIndex(), 1u);
    EXPECT_EQ(list->getBind(), KY_BIND_PER_VERTEX);
    EXPECT_FALSE(list->getNormalized());

    kyTestSupport::GraphicsRecorder recorder;
    list->activate();
    list->activateIndex(1);
    list->activateIndex(2);  // beyond the values: nothing
    list->deactivate();
    // The whole sequence must match: activate gives the first two entries, activateIndex(1) the
    // third, activateIndex(2) none and deactivate the last.
    EXPECT_EQ(recorder.calls(), (std::vector<std::string>{row.pointerCall, "EnableVertexAttribArray(0x1)",
                                                          row.constantCall, "DisableVertexAttribArray(0x1)"}));
}

INSTANTIATE_TEST_SUITE_P(kyVertexAttributeList, kyVertexAttributeListCalls, ::testing::ValuesIn(kAttributeListCases),
                         kyTestSupport::RowName());

// Globals, because the entries are plain function pointers and can't carry captured state.
double attributeTestDouble = 0;
float attributeTestFloat = 0;
void attributeTestSendDouble(unsigned int, const double* value) { attributeTestDouble = *value; }
void attributeTestSendFloat(unsigned int, const float* value) { attributeTestFloat = *value; }

TEST(kyVertexAttributeList, ConstantValuesAreConvertedOnTheWay)
{
    kyTestSupport::GraphicsRecorder recorder;
    // Assigned once the recorder exists, so that its setup can't replace them.
    kyGraphicsAbstractionLayer::imp_kyVertexAttrib1dv = &attributeTestSendDouble;
    kyGraphicsAbstractionLayer::imp_kyVertexAttrib1fv = &attributeTestSendFloat;
    // 4000000000 is above the largest signed int, so a detour through int would arrive as
    // -294967296.
    kyRefPointer<kyVertexAttributeList> unsignedList = attributeTestList<unsigned int>(0, 4000000000u);
    unsignedList->activateIndex(1);
    EXPECT_EQ(attributeTestDouble, 4000000000.0);
    kyRefPointer<kyVertexAttributeList> intList = attributeTestList<int>(0, -12);
    intList->activateIndex(1);
    EXPECT_EQ(attributeTestFloat, -12.0f);
}

// An engine whose activation only loads the platform's entry points and makes itself current; the
// test needs no more to send calls to the real context.
class AttributeTestEngine : public kyGraphicsEngine
{
public:
    void activate() override
    {
        kyString failure;
        if (!kyPlatformLoadGraphics(failure))
            kyExceptionThrows::kyThrowFatal("%s", failure);
        s_currentEngine = this;
    }
};

typedef void (*AttributeTestGetfv)(unsigned int, unsigned int, float*);
typedef void (*AttributeTestGetiv)(unsigned int, unsigned int, int*);

TEST(kyVertexAttributeList, MesaHoldsTheValuesAndArrayState)
{
    kyTestSupport::HeadlessGL& gl = kyTestSupport::HeadlessGL::instance();
    // With no display the test is skipped, unless the environment demands GL, when it fails; both
    // macros return from the test at once.
    if (!gl.displayOpened()) {
        if (kyTestSupport::HeadlessGL::required())
            FAIL() << gl.failure() << " (KY_TEST_REQUIRE_GL is set)";
        GTEST_SKIP() << gl.failure();
    }
    // The context has to be current before anything below loads entry points or queries state.
    ASSERT_TRUE(gl.makeCurrent());
    // Lives on the stack while slot 2 points at it, so the slot must be emptied before the test
    // returns. Only EXPECT checks follow, so a failed one still reaches that cleanup.
    AttributeTestEngine engine;
    kyGraphicsEngine::useEngine(-2);
    kyGraphicsEngine::s_engine[2] = &engine;
    kyGraphicsEngine::useEngine(2);
    const auto getfv = kyTestSupport::HeadlessGL::function<AttributeTestGetfv>("glGetVertexAttribfv");
    const auto getiv = kyTestSupport::HeadlessGL::function<AttributeTestGetiv>("glGetVertexAttribiv");
    constexpr unsigned int kCurrent = 0x8626;
    constexpr unsigned int kEnabled = 0x8622;
    constexpr unsigned int kSize = 0x8623;
    constexpr unsigned int kType = 0x8625;
    constexpr unsigned int kNormalized = 0x886A;

    kyRefPointer<kyVertexAttributeList> vec3 = attributeTestList<kyVec3>(kyVec3(1, 2, 3), kyVec3(4, 5, 6));
    vec3->setListIndex(3);
    vec3->activateIndex(1);
    float current[4] = {};
    getfv(3, kCurrent, current);
    // The second value arrives, and GL fills the missing fourth component with 1.
    EXPECT_EQ(std::vector<float>(current, current + 4), (std::vector<float>{4, 5, 6, 1}));

    // 70000 doesn't fit in 16 bits; cut to them it would read back as 4464.
    kyRefPointer<kyVertexAttributeList> unsignedList = attributeTestList<unsigned int>(0, 70000u);
    unsignedList->setListIndex(4);
    unsignedList->activateIndex(1);
    getfv(4, kCurrent, current);
    EXPECT_EQ(current[0], 70000.0f);

    kyRefPointer<kyVertexAttributeList> shorts = attributeTestList<short>(1, 2);
    shorts->setListIndex(5);
    shorts->setNormalized(true);
    shorts->activate();
    int value = -1;
    getiv(5, kEnabled, &value);
    EXPECT_EQ(value, 1);
    getiv(5, kSize, &value);
    EXPECT_EQ(value, 1);
    getiv(5, kType, &value);
    EXPECT_EQ(value, 0x1402);
    getiv(5, kNormalized, &value);
    EXPECT_EQ(value, 1);
    shorts->deactivate();
    getiv(5, kEnabled, &value);
    EXPECT_EQ(value, 0);

    kyGraphicsEngine::useEngine(-2);
    kyGraphicsEngine::s_engine[2] = nullptr;
}

} // namespace
