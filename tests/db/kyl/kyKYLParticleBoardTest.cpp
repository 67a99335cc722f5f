// The kyl elements of particle spaces, emitters and systems, and of
// crossboards with their items.

#include "kyKYLTestSupport.h"

#include "kyCrossboard.h"
#include "kyGroup.h"
#include "kyMessageCapture.h"
#include "kyParticlePointEmitter.h"
#include "kyParticleSpace.h"
#include "kyTestSupport.h"
#include "kyUserDataAttributeContainer.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <string>

namespace {

using namespace kyKYLTestSupport;

class kyKYLParticleBoard : public ::testing::Test
{
protected:
    kyRefPointer<kyNode> load(const std::string& document)
    {
        return loadText("<?xml version='1.0'?>" + document, m_folder);
    }
    kyTempDirectory m_folder;
    KylManager m_manager;
};

kyNode* pbChild(kyNode* node, unsigned int index)
{
    auto* group = dynamic_cast<kyGroup*>(node);
    return group && index < group->getNumberOfNodes() ? group->getNode(index) : nullptr;
}

// --- Particles ----------------------------------------------------------------------------

TEST_F(kyKYLParticleBoard, PointEmitterIsReadBackAsAPointEmitterWithDefaults)
{
    kyRefPointer<kyNode> scene =
        load("<kyGroup><kyParticlePointEmitter name='jet'/><kyParticleSystemSmoke rate='9'> </kyParticleSystemSmoke>"
             "<kyParticleSpace name='space'/></kyGroup>");
    ASSERT_TRUE(scene.valid());
    // The smoke system is no node: it joins nothing.
    ASSERT_EQ(static_cast<kyGroup*>(scene.get())->getNumberOfNodes(), 2u);
    kyNode* emitter = pbChild(scene.get(), 0);
    ASSERT_TRUE(emitter->isExactType(kyParticlePointEmitter::getClassType()));
    EXPECT_EQ(kyTestSupport::text(emitter->getName()), "jet");
    EXPECT_TRUE(pbChild(scene.get(), 1)->isExactType(kyParticleSpace::getClassType()));

    kyRefPointer<kyGroup> root(new kyGroup("root"));
    root->addNode(new kyParticlePointEmitter("written"));
    const std::string text = saveText(root.get(), m_folder);
    EXPECT_NE(text.find("<kyParticlePointEmitter name=\"written\""), std::string::npos) << text;
    kyRefPointer<kyNode> back = loadText(text, m_folder, "back.kyl");
    ASSERT_NE(pbChild(back.get(), 0), nullptr) << text;
    EXPECT_TRUE(pbChild(back.get(), 0)->isExactType(kyParticlePointEmitter::getClassType()));
}

TEST_F(kyKYLParticleBoard, ParticleSpaceGetsAnIdOnlyWithUserData)
{
    kyRefPointer<kyGroup> root(new kyGroup("root"));
    kyParticleSpace* space = new kyParticleSpace("space");
    root->addNode(space);
    std::string text = saveText(root.get(), m_folder);
    EXPECT_NE(text.find("<kyParticleSpace name=\"space\"/>"), std::string::npos) << text;
    kyRefPointer<kyUserDataAttributeContainer> data(new kyUserDataAttributeContainer);
    space->addUserData("info", data.get());
    text = saveText(root.get(), m_folder, "again.kyl");
    EXPECT_NE(text.find("<kyParticleSpace id=\"1\" name=\"space\">"), std::string::npos) << text;
    EXPECT_NE(text.find("<kyDyn"), std::string::npos) << text;
}

// --- Crossboards --------------------------------------------------------------------------

TEST_F(kyKYLParticleBoard, DefaultCrossboardWritesOnlyItsAlwaysAttributesAndOneItemPerObject)
{
    kyRefPointer<kyGroup> root(new kyGroup("root"));
    kyCrossboard* board = new kyCrossboard("trees");
    board->setNumberOfObjects(2);
    board->setObjectPosition(1, kyVec3_<float>(1, 2, 3));
    board->setObjectHeading(1, 90.0f);
    board->setObjectSize(1, 4.0f);
    root->addNode(board);
    const std::string text = saveText(root.get(), m_folder);
    const std::string elements = documentElements(m_folder / "saved.kyl");
    EXPECT_NE(elements.find("kyCrossboard count=2 hatch_size="), std::string::npos) << elements;
    EXPECT_NE(elements.find(" use_colors=0 max_half_dist="), std::string::npos) << elements;
    EXPECT_NE(elements.find("kyCrossboardItem crossboard=1 index=0 pos={0,0,0} size=1\n"), std::string::npos)
        << elements;
    EXPECT_NE(elements.find("kyCrossboardItem crossboard=1 index=1 pos={1,2,3} size=4 heading=90\n"),
              std::string::npos)
        << elements;
    for (const char* absent : {"near", "far", "hatch_direction", "hatch_offsets", "plane_offsets", "pitch", "color"})
        EXPECT_EQ(elements.find(std::string(" ") + absent + "="), std::string::npos) << absent << "\n" << elements;
    EXPECT_TRUE(xmllintAccepts(m_folder / "saved.kyl"));

    kyRefPointer<kyNode> back = loadText(text, m_folder, "back.kyl");
    auto* read = dynamic_cast<kyCrossboard*>(pbChild(back.get(), 0));
    ASSERT_NE(read, nullptr) << text;
    ASSERT_EQ(read->getNumberOfObjects(), 2u);
    EXPECT_FLOAT_EQ(read->getObjectHeading(1), 90.0f);
    EXPECT_EQ(read->getObjectSize(1), 4.0f);
    EXPECT_EQ(read->getObjectPosition(1).z, 3.0f);
}

TEST_F(kyKYLParticleBoard, DirectionToleranceFarAndColoursDecideWhatIsWritten)
{
    struct Row
    {
        float z;
        bool written;
    };
    for (const Row row : {Row{1e-6f, false}, Row{1e-5f, true}}) {
        kyRefPointer<kyCrossboard> board(new kyCrossboard("b"));
        board->setHatchDirection(kyVec3_<float>(0, 1, row.z));
        const std::string text = saveText(board.get(), m_folder);
        EXPECT_EQ(text.find("hatch_direction=") != std::string::npos, row.written) << row.z << text;
    }
    kyRefPointer<kyCrossboard> board(new kyCrossboard("b"));
    board->setFar(FLT_MAX);
    EXPECT_EQ(saveText(board.get(), m_folder).find("far="), std::string::npos);
    board->setFar(1000.0f);
    board->setNearFade(2.0f);
    board->setNumberOfObjects(1);
    board->setObjectColor(0, kyVec4_<float>(1, 0.5f, 0, 1));
    const std::string text = saveText(board.get(), m_folder);
    EXPECT_NE(text.find("far=\"1000\""), std::string::npos) << text;
    EXPECT_NE(text.find("near_fade=\"2\""), std::string::npos) << text;
    EXPECT_NE(text.find("color=\"{1,0.5,0,1}\""), std::string::npos) << text;
    kyRefPointer<kyNode> back = loadText(text, m_folder, "back.kyl");
    auto* read = dynamic_cast<kyCrossboard*>(back.get());
    ASSERT_NE(read, nullptr);
    EXPECT_TRUE(read->getUseColors());
    EXPECT_EQ(read->getObjectColor(0).y, 0.5f);
    EXPECT_EQ(read->getFar(), 1000.0f);
}

TEST_F(kyKYLParticleBoard, ItemColourTurnsColoursOnAndOutOfRangeItemsAreIgnored)
{
    kyMessageCapture capture(KY_MESSAGE_WARNING);
    kyRefPointer<kyNode> scene = load("<kyCrossboard count='1' id='1'>"
                                      "<kyCrossboardItem crossboard='1' index='0' pos='{1,1,1}' color='{0,1,0,1}'/>"
                                      "<kyCrossboardItem crossboard='1' index='5' pos='{2,2,2}'/>"
                                      "<kyCrossboardItem pos='{3,3,3}'/></kyCrossboard>");
    auto* board = dynamic_cast<kyCrossboard*>(scene.get());
    ASSERT_NE(board, nullptr);
    EXPECT_TRUE(board->getUseColors());
    EXPECT_EQ(board->getObjectColor(0).y, 1.0f);
    EXPECT_EQ(board->getNumberOfObjects(), 1u);
    EXPECT_NE(capture.text().find("index 5 is not below the board's count 1"), std::string::npos)
        << capture.text();
}

// --- Failures -------------------------------------------------------------------------------

struct PbFailureCase : kyTestSupport::NamedRow
{
    const char* document;
    const char* message;
};

const PbFailureCase kPbFailureCases[] = {
    {{"EmitterAlone"}, "<kyGroup><kyParticleEmitter/></kyGroup>", "No instance of kyParticleEmitter"},
    {{"SystemAlone"}, "<kyGroup><kyParticleSystem/></kyGroup>", "No instance of kyParticleSystem"},
    {{"PlaneOffsets"}, "<kyCrossboard plane_offsets='{1}'/>", "Failed to parse plane_offsets in kyCrossboard"},
    {{"HatchOffsets"}, "<kyCrossboard hatch_offsets='x'/>", "Failed to parse hatch_offsets in kyCrossboard"},
    {{"HatchDirection"}, "<kyCrossboard hatch_direction='{0,1}'/>",
     "Failed to parse hatch_direction in kyCrossboard"},
    {{"ItemBoard"}, "<kyGroup><kyCrossboardItem crossboard='3' pos='{0,0,0}'/></kyGroup>",
     "Missing reference in kyCrossboardItem crossboard='3'"},
    {{"ItemPos"}, "<kyCrossboard count='1' id='1'><kyCrossboardItem crossboard='1'/></kyCrossboard>",
     "Failed to parse pos in kyCrossboardItem"},
    {{"ItemColor"},
     "<kyCrossboard count='1' id='1'><kyCrossboardItem crossboard='1' pos='{0,0,0}' color='{1,1,1}'/></kyCrossboard>",
     "Failed to parse color in kyCrossboardItem"},
    {{"HugeCount"}, "<kyCrossboard count='4000000000'/>",
     "Object count 4000000000 in kyCrossboard exceeds what the document holds"},
};

class kyKYLParticleBoardFailures : public kyKYLParticleBoard, public ::testing::WithParamInterface<PbFailureCase>
{
};

TEST_P(kyKYLParticleBoardFailures, EndTheLoadWithTheirText)
{
    const PbFailureCase& c = GetParam();
    kyMessageCapture capture(KY_MESSAGE_WARNING);
    kyRefPointer<kyNode> scene = load(c.document);
    EXPECT_FALSE(scene.valid());
    EXPECT_EQ(capture.text(), c.message);
}

INSTANTIATE_TEST_SUITE_P(Table, kyKYLParticleBoardFailures, ::testing::ValuesIn(kPbFailureCases),
                         kyTestSupport::RowName());

TEST_F(kyKYLParticleBoard, SmokeSystemWithNestedElementFailsTheLoad)
{
    kyMessageCapture capture(KY_MESSAGE_WARNING);
    EXPECT_FALSE(load("<kyGroup><kyParticleSystemSmoke><kyNode/></kyParticleSystemSmoke></kyGroup>").valid());
    EXPECT_FALSE(capture.text().empty());
}

} // namespace
