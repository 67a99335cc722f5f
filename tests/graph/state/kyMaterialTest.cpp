/*
 * Checks how a material clamps, compares, clones, serializes and sends itself to OpenGL. The
 * activation cases log calls as strings and swap the colour entry point for a capture function, so
 * both the call order and the floats can be compared. A context may be passed to activation, and
 * its transparency then scales the alpha that goes out. The last case runs on Mesa and asks the
 * driver for the resulting state instead of reading the log.
 */
#include "kyMaterial.h"

#include "kyContext.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyRefPointer.h"

#include "kyByteTestSupport.h"
#include "kyGraphicsRecorder.h"
#include "kyMesaGraphicsEngine.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

/// The colours the material sent, by component, captured beside the recorder.
std::vector<std::array<float, 5>> s_materialSent;

// Takes the place of the glMaterialfv entry: the values go to s_materialSent and the name to the
// shared call log, which keeps its order relative to ColorMaterial, Enable and Materialf. The face
// is dropped and the component is logged in decimal, so 0x1200 reads Materialfv(4608).
void materialCaptureMaterialfv(kyEnum face, kyEnum pname, const float* params)
{
    (void)face;
    // An entry is component, red, green, blue, alpha, so alpha sits at index 4. Component values
    // such as 0x1201 are small enough for a float to hold exactly.
    s_materialSent.push_back({static_cast<float>(pname), params[0], params[1], params[2], params[3]});
    kyTestSupport::GraphicsRecorder::record("Materialfv", std::to_string(pname));
}

TEST(kyMaterial, ShininessIsClampedToItsRange)
{
    kyRefPointer<kyMaterial> material = new kyMaterial();
    EXPECT_EQ(material->getShininess(), 10.0f);
    // The range is 0 to 128: 200 comes back as 128 and -3 as 0, while 64.5 passes through without
    // rounding.
    material->setShininess(200.0f);
    EXPECT_EQ(material->getShininess(), 128.0f);
    material->setShininess(-3.0f);
    EXPECT_EQ(material->getShininess(), 0.0f);
    material->setShininess(64.5f);
    EXPECT_EQ(material->getShininess(), 64.5f);
}

struct MaterialModeCase : kyTestSupport::NamedRow
{
    unsigned char on;
    // Held as a plain integer so that a row can carry a value such as 0x1234, which matches none
    // of the modes above it.
    unsigned int mode;
    std::vector<std::string> calls;
};

// GL_FRONT is 0x404; the components ambient 0x1200 (4608), diffuse 0x1201
// (4609), specular 0x1202 (4610), emission 0x1600 (5632).
const MaterialModeCase kMaterialModeCases[] = {
    {{"Off"}, 0, 0x1602,
     {"Disable(0xb57)", "Materialfv(4608)", "Materialfv(4609)", "Materialfv(4610)", "Materialfv(5632)",
      "Materialf(0x404,0x1601,10)"}},
    {{"Ambient"}, 1, 0x1200,
     {"ColorMaterial(0x404,0x1200)", "Enable(0xb57)", "Materialfv(4609)", "Materialfv(4610)", "Materialfv(5632)",
      "Materialf(0x404,0x1601,10)"}},
    {{"Diffuse"}, 1, 0x1201,
     {"ColorMaterial(0x404,0x1201)", "Enable(0xb57)", "Materialfv(4608)", "Materialfv(4610)", "Materialfv(5632)",
      "Materialf(0x404,0x1601,10)"}},
    {{"Specular"}, 1, 0x1202,
     {"ColorMaterial(0x404,0x1202)", "Enable(0xb57)", "Materialfv(4608)", "Materialfv(4609)", "Materialfv(5632)",
      "Materialf(0x404,0x1601,10)"}},
    {{"Emission"}, 1, 0x1600,
     {"ColorMaterial(0x404,0x1600)", "Enable(0xb57)", "Materialfv(4608)", "Materialfv(4609)", "Materialfv(4610)",
      "Materialf(0x404,0x1601,10)"}},
    {{"AmbientAndDiffuse"}, 1, 0x1602,
     {"ColorMaterial(0x404,0x1602)", "Enable(0xb57)", "Materialfv(4610)", "Materialfv(5632)",
      "Materialf(0x404,0x1601,10)"}},
    // An unlisted mode sends nothing after the enable, not even shininess.
    {{"UnknownMode"}, 1, 0x1234, {"ColorMaterial(0x404,0x1234)", "Enable(0xb57)"}},
};

class kyMaterialModes : public ::testing::TestWithParam<MaterialModeCase>
{
};

TEST_P(kyMaterialModes, SendsTheColoursTheVertexColourDoesNotDrive)
{
    const MaterialModeCase& row = GetParam();
    kyTestSupport::GraphicsRecorder recorder;
    // Without this swap the log would show the face and a hexadecimal component instead of the
    // decimal form the rows expect.
    kyGraphicsAbstractionLayer::imp_kyMaterialfv = &materialCaptureMaterialfv;
    kyRefPointer<kyMaterial> material = new kyMaterial();
    material->useColorAsMaterial(row.on, static_cast<kyColorMaterialMode>(row.mode));
    // A null context is accepted. The face 0x404 shows up again in the ColorMaterial and Materialf
    // entries.
    material->activate(nullptr, 0x404);
    EXPECT_EQ(recorder.calls(), row.calls);
}

INSTANTIATE_TEST_SUITE_P(kyMaterial, kyMaterialModes, ::testing::ValuesIn(kMaterialModeCases),
                         kyTestSupport::RowName());

TEST(kyMaterial, TransparentContextScalesTheAlphaSentAndKeepsTheColour)
{
    kyTestSupport::GraphicsRecorder recorder;
    kyGraphicsAbstractionLayer::imp_kyMaterialfv = &materialCaptureMaterialfv;
    // The vector outlives a single test and the mode cases append to it, so leftovers would break
    // the size check below.
    s_materialSent.clear();
    kyRefPointer<kyContext> context = new kyContext();
    context->setStateTransparent(1);
    context->setStateTransparency(0.5f);
    kyRefPointer<kyMaterial> material = new kyMaterial();
    material->setDiffuse(0.1f, 0.2f, 0.3f, 0.8f);
    material->activate(context.get(), 0x408);
    // An assertion, because the lines below index the vector. The order is ambient, diffuse,
    // specular, emission, which puts diffuse at index 1.
    ASSERT_EQ(s_materialSent.size(), 4u);
    EXPECT_EQ(s_materialSent[1][0], static_cast<float>(0x1201));
    // Stored alpha 0.8 times transparency 0.5 gives 0.4; red goes out unscaled.
    EXPECT_FLOAT_EQ(s_materialSent[1][4], 0.4f);
    EXPECT_FLOAT_EQ(s_materialSent[1][1], 0.1f);
    EXPECT_FLOAT_EQ(s_materialSent[0][4], 0.5f) << "ambient alpha 1.0 scaled too";
    // The scaling touches the values sent, not the stored colour. Writing the result back would
    // shrink alpha further with each activation.
    EXPECT_FLOAT_EQ(material->getDiffuse().getAlpha(), 0.8f);

    // Opaque again: the stored alpha goes out unchanged.
    s_materialSent.clear();
    // The transparency is still 0.5 here, so the flag alone switches the scaling off.
    context->setStateTransparent(0);
    material->activate(context.get(), 0x408);
    ASSERT_EQ(s_materialSent.size(), 4u);
    EXPECT_FLOAT_EQ(s_materialSent[1][4], 0.8f);
}

TEST(kyMaterial, EqualityCloneAndCopyMode)
{
    kyRefPointer<kyMaterial> material = new kyMaterial(kyString("brass"));
    material->setSpecular(0.9f, 0.8f, 0.1f, 1.0f);
    material->setShininess(40.0f);
    material->useColorAsMaterial(1, KY_COLOR_MATERIAL_DIFFUSE);
    kyRefPointer<kyMaterial> copy = static_cast<kyMaterial*>(material->clone());
    EXPECT_TRUE(*copy == *material);
    EXPECT_EQ(kyTestSupport::text(copy->getName()), "brass");
    // Sets the alpha of emission too, and the comparison takes alpha into account, so the clone no
    // longer equals its source.
    copy->setMaterialAlpha(0.5f);
    EXPECT_TRUE(*copy != *material);
    EXPECT_FLOAT_EQ(copy->getEmission().getAlpha(), 0.5f);

    EXPECT_TRUE(material->useDeepCopy());
    material->setCopyMode(8);
    EXPECT_FALSE(material->useDeepCopy());
    material->setCopyMode(0x10);
    EXPECT_TRUE(material->useDeepCopy());
}

TEST(kyMaterial, RecordRoundTripsAndShortDataKeepsTheRest)
{
    kyRefPointer<kyMaterial> material = new kyMaterial(kyString("glass"));
    material->setAmbient(0.1f, 0.2f, 0.3f, 0.4f);
    material->setDiffuse(0.5f, 0.6f, 0.7f, 0.8f);
    material->setSpecular(1.0f, 0.9f, 0.8f, 0.7f);
    material->setEmission(0.25f, 0.0f, 0.5f, 1.0f);
    material->setShininess(77.0f);
    material->useColorAsMaterial(1, KY_COLOR_MATERIAL_SPECULAR);

    kyTestSupport::ByteStream stream;
    // The announced size has to match the bytes written; the assertion below checks this before
    // offsets are computed from the end of the record.
    const unsigned int size = material->getDataSize(&stream);
    material->write(&stream);
    const kyTestSupport::Bytes bytes = stream.rest();
    ASSERT_EQ(bytes.size(), size);
    kyRefPointer<kyObject> empty = new kyObject();
    // The material's own fields take the last 73 bytes: four colours of 16 bytes make 64, and 9
    // remain for shininess, the flag and the mode.
    EXPECT_EQ(size, kyTestSupport::written(*empty).size() + 6 + 73);

    kyTestSupport::ByteStream in(bytes);
    kyRefPointer<kyMaterial> read = new kyMaterial();
    read->read(&in);
    EXPECT_TRUE(*read == *material);
    EXPECT_EQ(kyTestSupport::text(read->getName()), "glass");
    EXPECT_EQ(read->useColorAsMaterial(), 1);
    EXPECT_EQ(read->getColorMaterialMode(), KY_COLOR_MATERIAL_SPECULAR);

    // Cut inside the diffuse colour: ambient is read, the rest keeps its defaults.
    const std::size_t cut = bytes.size() - 73 + 16 + 10;
    // Stepping back 73 bytes reaches the ambient colour; 16 bytes cover it, and 10 more end in the
    // third float of diffuse.
    kyTestSupport::ByteStream shortIn(kyTestSupport::Bytes(bytes.begin(), bytes.begin() + static_cast<long>(cut)));
    kyRefPointer<kyMaterial> partial = new kyMaterial();
    partial->read(&shortIn);
    EXPECT_FLOAT_EQ(partial->getAmbient().getGreen(), 0.2f);
    // Diffuse green was complete in the cut data as 0.6, yet the default 0.8 stays: a colour is
    // taken whole or not at all.
    EXPECT_FLOAT_EQ(partial->getDiffuse().getGreen(), 0.8f);
    EXPECT_EQ(partial->getShininess(), 10.0f);
    EXPECT_EQ(partial->getColorMaterialMode(), KY_COLOR_MATERIAL_AMBIENT_AND_DIFFUSE);
}

// --- On Mesa -----------------------------------------------------------------

class kyMaterialOnMesa : public kyTestSupport::MesaEngineTest
{
};

TEST_F(kyMaterialOnMesa, DriverStateAgreesAfterActivation)
{
    typedef void (*GetMaterialfv)(unsigned int, unsigned int, float*);
    typedef unsigned char (*IsEnabled)(unsigned int);
    const auto getMaterial = gl<GetMaterialfv>("glGetMaterialfv");
    const auto isEnabled = gl<IsEnabled>("glIsEnabled");

    kyRefPointer<kyContext> context = new kyContext();
    context->setStateTransparent(1);
    context->setStateTransparency(0.5f);
    kyRefPointer<kyMaterial> material = new kyMaterial();
    material->setDiffuse(0.1f, 0.2f, 0.3f, 0.8f);
    material->setSpecular(0.5f, 0.5f, 0.5f, 1.0f);
    material->setShininess(32.0f);
    material->activate(context.get(), 0x0404);

    float value[4] = {};
    // The driver must report the scaled alpha, 0.8 times 0.5, with green untouched. Specular alpha
    // goes from 1.0 to 0.5 in the same way.
    getMaterial(0x0404, 0x1201, value);
    EXPECT_FLOAT_EQ(value[1], 0.2f);
    EXPECT_FLOAT_EQ(value[3], 0.4f);
    getMaterial(0x0404, 0x1202, value);
    EXPECT_FLOAT_EQ(value[3], 0.5f);
    // Shininess is a single float, so the query writes just the first element; the others still
    // hold specular.
    getMaterial(0x0404, 0x1601, value);
    EXPECT_FLOAT_EQ(value[0], 32.0f);
    EXPECT_EQ(isEnabled(0x0B57), 0);

    material->useColorAsMaterial(1, KY_COLOR_MATERIAL_EMISSION);
    material->activate(context.get(), 0x0404);
    EXPECT_EQ(isEnabled(0x0B57), 1);
    typedef void (*GetIntegerv)(unsigned int, int*);
    int mode = 0;
    gl<GetIntegerv>("glGetIntegerv")(0x0B56, &mode); // GL_COLOR_MATERIAL_PARAMETER
    EXPECT_EQ(mode, 0x1600);
    // The mode stays on emission while the flag drops to 0, so the flag alone must decide that the
    // capability is disabled.
    material->useColorAsMaterial(0, KY_COLOR_MATERIAL_EMISSION);
    material->activate(context.get(), 0x0404);
    EXPECT_EQ(isEnabled(0x0B57), 0);
}

} // namespace
