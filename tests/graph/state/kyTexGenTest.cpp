/*
 * Checks kyTexGen, which keeps a list of records, each with a coordinate, an enabled flag, a
 * capability, four values and a parameter name. setParam and read also enter the capability into a
 * static list of used ones, and activate first disables what is on that list and then sends its
 * own records, so settings of an earlier object do not linger. As the list is shared by the whole
 * process, the tests look for single entries in it or compare two runs instead of expecting a
 * fixed length.
 */
#include "kyTexGen.h"

#include "kyRefPointer.h"

#include "kyByteTestSupport.h"
#include "kyGraphicsRecorder.h"
#include "kyMesaGraphicsEngine.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr short kTexGenS = 0x2000;
constexpr short kTexGenT = 0x2001;
constexpr short kTexGenR = 0x2002;
constexpr short kTexGenMode = 0x2500;
constexpr short kTexGenObjectPlane = 0x2501;
constexpr short kTexGenEyePlane = 0x2502;
constexpr short kTexGenSphereMap = 0x2402;
constexpr short kTexGenObjectLinear = 0x2401;

bool texGenCapabilityRegistered(unsigned short capability)
{
    const kyDynamicArray<unsigned short> used = kyTexGen::getUsedCapabilities();
    for (unsigned int i = 0; i < used.getSize(); ++i)
        if (used.get(i) == capability)
            return true;
    return false;
}

TEST(kyTexGen, ModeFormReplacesTheRecordOfCoordinateAndName)
{
    kyRefPointer<kyTexGen> gen = new kyTexGen();
    // A capability of 0 is replaced by the one of the coordinate, here 0x0C60 for S; the second
    // call meets the same coordinate and name and overwrites the record, so the count stays 1.
    gen->setParam(kTexGenS, 1, kTexGenMode, kTexGenSphereMap, 0);
    gen->setParam(kTexGenS, 1, kTexGenMode, kTexGenObjectLinear, 0);
    ASSERT_EQ(gen->getNumberOfParams(), 1u);
    EXPECT_EQ(gen->getParam(0).m_values[0], static_cast<float>(kTexGenObjectLinear));
    EXPECT_EQ(gen->getParam(0).m_capability, 0x0C60);
    EXPECT_EQ(gen->getParam(0).m_parameterName, kTexGenMode);

    // Another parameter name of the same coordinate is a new record.
    gen->setParam(kTexGenS, 1, kTexGenObjectPlane, 3, 0);
    EXPECT_EQ(gen->getNumberOfParams(), 2u);
    // A negative value is read as a signed 16-bit number.
    gen->setParam(kTexGenT, 0, kTexGenMode, static_cast<short>(-2), 0x0C61);
    ASSERT_EQ(gen->getNumberOfParams(), 3u);
    EXPECT_EQ(gen->getParam(2).m_values[0], -2.0f);
}

TEST(kyTexGen, VectorFormReplacesTheFirstRecordOfTheCoordinate)
{
    kyRefPointer<kyTexGen> gen = new kyTexGen();
    gen->setParam(kTexGenS, 1, kTexGenMode, kTexGenObjectLinear, 0);
    // The vector form looks at the coordinate alone, so this plane overwrites the mode record and
    // its name. In the reverse order, plane first and mode second, both records would stay, since
    // the mode form also matches the name.
    gen->setParam(kTexGenS, 1, kTexGenObjectPlane, kyVec4_<float>(1, 0, 0, 0.5f), 0);
    ASSERT_EQ(gen->getNumberOfParams(), 1u) << "whatever its parameter name";
    EXPECT_EQ(gen->getParam(0).m_parameterName, kTexGenObjectPlane);
    EXPECT_EQ(gen->getParam(0).m_values[3], 0.5f);
    // R has no record yet, so this one is appended, with the capability given.
    gen->setParam(kTexGenR, 1, kTexGenEyePlane, kyVec4_<float>(0, 0, 1, 0), 0x0C62);
    ASSERT_EQ(gen->getNumberOfParams(), 2u);
    EXPECT_EQ(gen->getParam(1).m_capability, 0x0C62);
    EXPECT_TRUE(texGenCapabilityRegistered(0x0C60));
    EXPECT_TRUE(texGenCapabilityRegistered(0x0C62));
    gen->resetParams();
    EXPECT_EQ(gen->getNumberOfParams(), 0u);
}

TEST(kyTexGen, PlanesCompareWithinTheTolerance)
{
    kyRefPointer<kyTexGen> a = new kyTexGen();
    kyRefPointer<kyTexGen> b = new kyTexGen();
    a->setParam(kTexGenS, 1, kTexGenObjectPlane, kyVec4_<float>(0.5f, 0, 0, 0), 0);
    // A difference of 1e-6 still counts as equal, 1e-5 does not.
    b->setParam(kTexGenS, 1, kTexGenObjectPlane, kyVec4_<float>(0.5f + 1e-6f, 0, 0, 0), 0);
    EXPECT_TRUE(*a == *b);
    b->setParam(kTexGenS, 1, kTexGenObjectPlane, kyVec4_<float>(0.5f + 1e-5f, 0, 0, 0), 0);
    EXPECT_TRUE(*a != *b);
    b->setParam(kTexGenS, 0, kTexGenObjectPlane, kyVec4_<float>(0.5f, 0, 0, 0), 0);
    EXPECT_TRUE(*a != *b) << "the enabled flag counts";
    kyRefPointer<kyTexGen> copy = static_cast<kyTexGen*>(a->clone());
    EXPECT_TRUE(*copy == *a);
    b->resetParams();
    EXPECT_TRUE(*a != *b);
    // Deep copying is on at first; mode 0x20 turns it off.
    EXPECT_FALSE(a->useDeepCopy() == false);
    a->setCopyMode(0x20);
    EXPECT_FALSE(a->useDeepCopy());
}

TEST(kyTexGen, ActivationDisablesEveryUsedCapabilityFirst)
{
    // Never activated: setParam alone must put 0x0C60 and 0x0C61 on the used list.
    kyRefPointer<kyTexGen> used = new kyTexGen();
    used->setParam(kTexGenS, 1, kTexGenMode, kTexGenSphereMap, 0);
    used->setParam(kTexGenT, 1, kTexGenMode, kTexGenSphereMap, 0);

    kyTestSupport::GraphicsRecorder recorder;
    kyRefPointer<kyTexGen> empty = new kyTexGen();
    empty->activate(nullptr);
    const std::vector<std::string> disables = recorder.calls();
    // Tests run earlier in the same process may have added capabilities, so only these two are
    // looked up and the rest just have to be Disable calls.
    for (const char* call : {"Disable(0xc60)", "Disable(0xc61)"})
        EXPECT_NE(std::find(disables.begin(), disables.end(), call), disables.end()) << call;
    for (const std::string& call : disables)
        EXPECT_EQ(call.rfind("Disable(", 0), 0u) << call;

    recorder.clear();
    kyRefPointer<kyTexGen> gen = new kyTexGen();
    gen->setParam(kTexGenS, 1, kTexGenMode, kTexGenSphereMap, 0);
    gen->setParam(kTexGenT, 0, kTexGenMode, kTexGenSphereMap, 0);
    gen->activate(nullptr);
    const std::vector<std::string> calls = recorder.calls();
    ASSERT_GE(calls.size(), 3u);
    // The last three calls come from the records: the enabled S sends its value and is enabled,
    // the disabled T sends no value and is only disabled.
    const std::vector<std::string> tail(calls.end() - 3, calls.end());
    const std::vector<std::string> expected = {"TexGenfv(0x2000,0x2500,ptr)", "Enable(0xc60)", "Disable(0xc61)"};
    EXPECT_EQ(tail, expected);
    // Before them stands one disable for each used capability, as many as the empty object sent,
    // because S and T were on the list already.
    EXPECT_EQ(calls.size() - 3, disables.size());
}

TEST(kyTexGen, RecordIsFourPlusTwentyThreeBytesPerRecord)
{
    kyRefPointer<kyTexGen> gen = new kyTexGen();
    gen->setParam(kTexGenS, 1, kTexGenObjectPlane, kyVec4_<float>(1, 2, 3, 4), 0);
    gen->setParam(kTexGenT, 0, kTexGenMode, kTexGenSphereMap, 0x0C61);
    kyTestSupport::ByteStream stream;
    const unsigned int size = gen->getDataSize(&stream);
    gen->write(&stream);
    const kyTestSupport::Bytes bytes = stream.rest();
    kyRefPointer<kyObject> empty = new kyObject();
    const std::size_t objectPart = kyTestSupport::written(*empty).size();
    ASSERT_EQ(bytes.size(), size);
    // Count of 4 bytes, then per record 2 for the coordinate, 1 for the flag, 2 for the
    // capability, 16 for four floats and 2 for the name: 4 + 2 * 23 = 50.
    ASSERT_EQ(size, objectPart + 4 + 2 * 23);
    // count 2; record 0: coordinate 0x2000, enabled 1, capability 0x0C60, values, name 0x2501.
    const kyTestSupport::Bytes head(bytes.begin() + static_cast<long>(objectPart),
                                    bytes.begin() + static_cast<long>(objectPart + 9));
    EXPECT_EQ(head, (kyTestSupport::Bytes{2, 0, 0, 0, 0x00, 0x20, 1, 0x60, 0x0C}));
    // The name starts 2 + 1 + 2 + 16 = 21 bytes into record 0, low byte first.
    EXPECT_EQ(bytes[objectPart + 4 + 21], 0x01);
    EXPECT_EQ(bytes[objectPart + 4 + 22], 0x25);

    kyTestSupport::ByteStream in(bytes);
    kyRefPointer<kyTexGen> read = new kyTexGen();
    read->read(&in);
    EXPECT_TRUE(*read == *gen);
}

TEST(kyTexGen, ShortAndOversizedRecords)
{
    kyRefPointer<kyObject> empty = new kyObject();
    const kyTestSupport::Bytes objectPart = kyTestSupport::written(*empty);

    // A count of 2^31 with one record behind it: one record is read and
    // nothing is allocated for the rest.
    kyTestSupport::Bytes bytes = objectPart;
    for (unsigned char b : {0, 0, 0, 0x80})
        bytes.push_back(b);
    // Coordinate 0x2002, enabled flag, capability 0x0C62; sixteen zero bytes for the values and
    // the name 0x2500 complete the one record.
    for (unsigned char b : {0x02, 0x20, 1, 0x62, 0x0C})
        bytes.push_back(b);
    for (int i = 0; i < 16; ++i)
        bytes.push_back(0);
    for (unsigned char b : {0x00, 0x25})
        bytes.push_back(b);
    kyTestSupport::ByteStream in(bytes);
    kyRefPointer<kyTexGen> read = new kyTexGen();
    read->read(&in);
    ASSERT_EQ(read->getNumberOfParams(), 1u);
    EXPECT_EQ(read->getParam(0).m_coordinate, kTexGenR);
    EXPECT_EQ(read->getParam(0).m_parameterName, kTexGenMode);

    // Fewer than 4 bytes: no count, no records.
    kyTestSupport::Bytes tiny = objectPart;
    // One byte where the count needs four.
    tiny.push_back(1);
    kyTestSupport::ByteStream tinyIn(tiny);
    kyRefPointer<kyTexGen> none = new kyTexGen();
    none->read(&tinyIn);
    EXPECT_EQ(none->getNumberOfParams(), 0u);
}

TEST(kyTexGen, ReadGenerationsRegisterTheirCapabilities)
{
    // A capability nothing else in the process uses, new on every repetition.
    static unsigned short next = 0x7100;
    // Used capabilities stay registered, so a fixed number would fail the next check when the test
    // is repeated in one process.
    const unsigned short capability = next++;
    ASSERT_FALSE(texGenCapabilityRegistered(capability));
    kyRefPointer<kyObject> empty = new kyObject();
    kyTestSupport::Bytes bytes = kyTestSupport::written(*empty);
    for (unsigned char b : {1, 0, 0, 0, 0x03, 0x20, 1})
        bytes.push_back(b);
    // Low byte first, so 0x7100 becomes 0x00, 0x71.
    bytes.push_back(static_cast<unsigned char>(capability));
    bytes.push_back(static_cast<unsigned char>(capability >> 8));
    for (int i = 0; i < 16; ++i)
        bytes.push_back(0);
    for (unsigned char b : {0x00, 0x25})
        bytes.push_back(b);
    kyTestSupport::ByteStream in(bytes);
    kyRefPointer<kyTexGen> read = new kyTexGen();
    read->read(&in);
    EXPECT_TRUE(texGenCapabilityRegistered(capability));
    kyTestSupport::GraphicsRecorder recorder;
    // Works without an object from the static list, so a capability known only from the stream is
    // switched off as well.
    kyTexGen::deactivate(nullptr);
    const std::vector<std::string> calls = recorder.calls();
    char expected[32];
    std::snprintf(expected, sizeof(expected), "Disable(0x%x)", capability);
    EXPECT_NE(std::find(calls.begin(), calls.end(), expected), calls.end());
}

class kyTexGenOnMesa : public kyTestSupport::MesaEngineTest
{
};

TEST_F(kyTexGenOnMesa, DriverStateAgreesAfterActivation)
{
    typedef void (*GetTexGenfv)(unsigned int, unsigned int, float*);
    typedef void (*GetTexGeniv)(unsigned int, unsigned int, int*);
    typedef unsigned char (*IsEnabled)(unsigned int);
    const auto isEnabled = gl<IsEnabled>("glIsEnabled");
    kyRefPointer<kyTexGen> gen = new kyTexGen();
    // S gets a plane and T a mode, so that one float query and one integer query can each be
    // answered by the driver.
    gen->setParam(kTexGenS, 1, kTexGenObjectPlane, kyVec4_<float>(0.5f, 0.25f, 0, 2), 0);
    gen->setParam(kTexGenT, 1, kTexGenMode, kTexGenSphereMap, 0);
    gen->activate(nullptr);
    float plane[4] = {};
    gl<GetTexGenfv>("glGetTexGenfv")(0x2000, 0x2501, plane);
    EXPECT_FLOAT_EQ(plane[0], 0.5f);
    EXPECT_FLOAT_EQ(plane[3], 2.0f);
    int mode = 0;
    gl<GetTexGeniv>("glGetTexGeniv")(0x2001, 0x2500, &mode);
    EXPECT_EQ(mode, kTexGenSphereMap);
    EXPECT_EQ(isEnabled(0x0C60), 1);
    EXPECT_EQ(isEnabled(0x0C61), 1);

    kyRefPointer<kyTexGen> empty = new kyTexGen();
    // An object without records still clears what the one before it enabled.
    empty->activate(nullptr);
    EXPECT_EQ(isEnabled(0x0C60), 0);
    EXPECT_EQ(isEnabled(0x0C61), 0);
}

} // namespace
