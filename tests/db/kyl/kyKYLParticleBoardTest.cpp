// The kyl elements of particle spaces, emitters and systems, and of the
// boards (crossboards, cross volumes, faceboards) with their items and the
// cross volume's texture slots.

#include "kyKYLTestSupport.h"

#include "kyCrossVolume.h"
#include "kyCrossboard.h"
#include "kyFaceboard.h"
#include "kyGroup.h"
#include "kyMessageCapture.h"
#include "kyParticlePointEmitter.h"
#include "kyParticleSpace.h"
#include "kyTestSupport.h"
#include "kyUserDataAttributeContainer.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <string>
#include <vector>

namespace {

using namespace kyKYLTestSupport;

class kyKYLParticleBoard : public ::testing::Test
{
protected:
    // Adds the XML declaration that the test documents leave out. A document with an error in it
    // gives a null pointer.
    kyRefPointer<kyNode> load(const std::string& document)
    {
        return loadText("<?xml version='1.0'?>" + document, m_folder);
    }
    // New for each test, like the fixture itself, so the fixed file names used below cannot meet
    // those of another test.
    kyTempDirectory m_folder;
    KylManager m_manager;
};

// Gives the child as a plain node, leaving the class to the caller, who tests it with isExactType
// or a cast. The result is null for a null node, a node that is no group, or an index beyond the
// last child.
kyNode* pbChild(kyNode* node, unsigned int index)
{
    auto* group = dynamic_cast<kyGroup*>(node);
    return group && index < group->getNumberOfNodes() ? group->getNode(index) : nullptr;
}

// --- Particles ----------------------------------------------------------------------------

TEST_F(kyKYLParticleBoard, PointEmitterIsReadBackAsAPointEmitterWithDefaults)
{
    // The smoke element has an attribute and a blank as its content, and both are accepted. An
    // element inside it is not, as a test further down shows.
    kyRefPointer<kyNode> scene =
        load("<kyGroup><kyParticlePointEmitter name='jet'/><kyParticleSystemSmoke rate='9'> </kyParticleSystemSmoke>"
             "<kyParticleSpace name='space'/></kyGroup>");
    ASSERT_TRUE(scene.valid());
    // The smoke system is no node: it joins nothing.
    ASSERT_EQ(static_cast<kyGroup*>(scene.get())->getNumberOfNodes(), 2u);
    kyNode* emitter = pbChild(scene.get(), 0);
    // Tests for the class itself, so a node of a derived class would not pass. The lookup needs no
    // null check, as the count was asserted just above.
    ASSERT_TRUE(emitter->isExactType(kyParticlePointEmitter::getClassType()));
    EXPECT_EQ(kyTestSupport::text(emitter->getName()), "jet");
    EXPECT_TRUE(pbChild(scene.get(), 1)->isExactType(kyParticleSpace::getClassType()));

    kyRefPointer<kyGroup> root(new kyGroup("root"));
    root->addNode(new kyParticlePointEmitter("written"));
    const std::string text = saveText(root.get(), m_folder);
    EXPECT_NE(text.find("<kyParticlePointEmitter name=\"written\""), std::string::npos) << text;
    kyRefPointer<kyNode> back = loadText(text, m_folder, "back.kyl");
    // The saved text has to give the same class again, and is checked for null first because the
    // next line calls a method on it.
    ASSERT_NE(pbChild(back.get(), 0), nullptr) << text;
    EXPECT_TRUE(pbChild(back.get(), 0)->isExactType(kyParticlePointEmitter::getClassType()));
}

TEST_F(kyKYLParticleBoard, ParticleSpaceGetsAnIdOnlyWithUserData)
{
    kyRefPointer<kyGroup> root(new kyGroup("root"));
    kyParticleSpace* space = new kyParticleSpace("space");
    root->addNode(space);
    std::string text = saveText(root.get(), m_folder);
    // The tag closes itself and has no id, so nothing else is written for a plain space.
    EXPECT_NE(text.find("<kyParticleSpace name=\"space\"/>"), std::string::npos) << text;
    kyRefPointer<kyUserDataAttributeContainer> data(new kyUserDataAttributeContainer);
    space->addUserData("info", data.get());
    // Saves the same scene again after the change. Now the id stands before the name and the tag
    // stays open, since the user data is nested in it. The last check looks only for the beginning
    // of the data's element name.
    text = saveText(root.get(), m_folder, "again.kyl");
    EXPECT_NE(text.find("<kyParticleSpace id=\"1\" name=\"space\">"), std::string::npos) << text;
    EXPECT_NE(text.find("<kyDyn"), std::string::npos) << text;
}

// --- Crossboards --------------------------------------------------------------------------

TEST_F(kyKYLParticleBoard, DefaultCrossboardWritesOnlyItsAlwaysAttributesAndOneItemPerObject)
{
    kyRefPointer<kyGroup> root(new kyGroup("root"));
    kyCrossboard* board = new kyCrossboard("trees");
    // The count comes first, as it creates the objects that the calls below fill. Object 0 is left
    // untouched, so its item shows what is written for defaults.
    board->setNumberOfObjects(2);
    board->setObjectPosition(1, kyVec3_<float>(1, 2, 3));
    board->setObjectHeading(1, 90.0f);
    board->setObjectSize(1, 4.0f);
    root->addNode(board);
    const std::string text = saveText(root.get(), m_folder);
    const std::string elements = documentElements(m_folder / "saved.kyl");
    // The search stops behind "hatch_size=" and later behind "max_half_dist=": these attributes
    // must be there, but their default values are left open.
    EXPECT_NE(elements.find("kyCrossboard count=2 hatch_size="), std::string::npos) << elements;
    EXPECT_NE(elements.find(" use_colors=0 max_half_dist="), std::string::npos) << elements;
    // The line break at the end is part of the check: nothing may follow the size. Object 0 thus
    // has no heading in the text, while object 1, turned by 90, has one.
    EXPECT_NE(elements.find("kyCrossboardItem crossboard=1 index=0 pos={0,0,0} size=1\n"), std::string::npos)
        << elements;
    EXPECT_NE(elements.find("kyCrossboardItem crossboard=1 index=1 pos={1,2,3} size=4 heading=90\n"),
              std::string::npos)
        << elements;
    // The blank in front and the equals sign behind make each name match whole, so "color" is not
    // found in use_colors, nor "far" in far_fade.
    for (const char* absent : {"near", "far", "hatch_direction", "hatch_offsets", "plane_offsets", "pitch", "color"})
        EXPECT_EQ(elements.find(std::string(" ") + absent + "="), std::string::npos) << absent << "\n" << elements;
    EXPECT_TRUE(xmllintAccepts(m_folder / "saved.kyl"));

    kyRefPointer<kyNode> back = loadText(text, m_folder, "back.kyl");
    auto* read = dynamic_cast<kyCrossboard*>(pbChild(back.get(), 0));
    ASSERT_NE(read, nullptr) << text;
    ASSERT_EQ(read->getNumberOfObjects(), 2u);
    // The heading may differ in the last few bits, while size and position must come back exactly.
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
    // The two rows lie on either side of the tolerance. A direction that is off (0,1,0) by 1e-6
    // counts as the default and is left out, one that is off by 1e-5 is written. The exact limit
    // between them is not fixed by the test.
    for (const Row row : {Row{1e-6f, false}, Row{1e-5f, true}}) {
        kyRefPointer<kyCrossboard> board(new kyCrossboard("b"));
        board->setHatchDirection(kyVec3_<float>(0, 1, row.z));
        const std::string text = saveText(board.get(), m_folder);
        EXPECT_EQ(text.find("hatch_direction=") != std::string::npos, row.written) << row.z << text;
    }
    kyRefPointer<kyCrossboard> board(new kyCrossboard("b"));
    // FLT_MAX stands for no far limit and is not written. The same board gets a limit of 1000
    // next, which must then appear.
    board->setFar(FLT_MAX);
    EXPECT_EQ(saveText(board.get(), m_folder).find("far="), std::string::npos);
    board->setFar(1000.0f);
    board->setNearFade(2.0f);
    board->setNumberOfObjects(1);
    // The object has to exist first, hence the count above. Colours are not turned on by a call of
    // their own here: setting one object's colour is enough for it to be written and for the board
    // read back to use colours.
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
    // Three items: one that fits, one whose index 5 is beyond the count of 1, and one that names
    // no board. The last two are dropped without ending the load, whereas an item naming an
    // unknown id does end it, as the table below shows.
    kyRefPointer<kyNode> scene = load("<kyCrossboard count='1' id='1'>"
                                      "<kyCrossboardItem crossboard='1' index='0' pos='{1,1,1}' color='{0,1,0,1}'/>"
                                      "<kyCrossboardItem crossboard='1' index='5' pos='{2,2,2}'/>"
                                      "<kyCrossboardItem pos='{3,3,3}'/></kyCrossboard>");
    auto* board = dynamic_cast<kyCrossboard*>(scene.get());
    ASSERT_NE(board, nullptr);
    // The board element has no use_colors attribute, so only the first item's colour can have
    // turned this on.
    EXPECT_TRUE(board->getUseColors());
    EXPECT_EQ(board->getObjectColor(0).y, 1.0f);
    // The item with index 5 must not make the board grow; it only leaves the warning checked next.
    EXPECT_EQ(board->getNumberOfObjects(), 1u);
    EXPECT_NE(capture.text().find("index 5 is not below the board's count 1"), std::string::npos)
        << capture.text();
}

// --- Cross volumes and faceboards ------------------------------------------------------------

TEST_F(kyKYLParticleBoard, CrossVolumeWritesItsSlotsBeforeItsItemsAndReadsBackWhole)
{
    kyRefPointer<kyGroup> root(new kyGroup("root"));
    kyCrossVolume* volume = new kyCrossVolume("clouds");
    volume->setNumberOfObjects(2);
    volume->setObjectPosition(1, kyVec3_<float>(4, 5, 6));
    volume->setObjectSize(1, 3.0f);
    volume->setObjectPitch(1, 90.0f);
    volume->setLevel(9);
    volume->setUseWind(0);
    // Set although the wind is off, so the test can see that the speed is left out of the text and
    // therefore not found in the volume read back.
    volume->setWindSpeed(7.0f);
    kyCrossVolumeTextureData slot;
    // The first and the last of the eight numbers of a slot. With the six between them left at 0,
    // the slot must be written as 0.25,0,0,0,0,0,0,1.5, which fixes both ends of the number order.
    slot.texture_offset_lowleft_s = 0.25f;
    slot.base_scale_topright_t = 1.5f;
    // Index 47 is the last of the 48 slots, so the change also tests the upper end of the range.
    volume->setTextureParams(47, slot);
    root->addNode(volume);
    const std::string text = saveText(root.get(), m_folder);
    const std::string elements = documentElements(m_folder / "saved.kyl");
    EXPECT_TRUE(xmllintAccepts(m_folder / "saved.kyl"));
    // Without wind: "no" and neither speed nor strength; the level comes last.
    EXPECT_NE(elements.find("kyCrossVolume count=2 hatch_size=1 hatch_size_variance=0 use_colors=0 use_wind=no "
                            "max_half_dist=300 level=9 "),
              std::string::npos)
        << elements;
    EXPECT_EQ(elements.find("wind_speed"), std::string::npos);
    EXPECT_EQ(elements.find("plane_offsets"), std::string::npos);
    // The 48 slots in order, then the items.
    size_t at = 0;
    for (int i = 0; i < 48; ++i) {
        // Each search begins where the previous slot was found, so a slot out of order is not
        // found and fails the next line. The " data=" behind the number keeps index 4 from
        // matching 40 to 47.
        const size_t next =
            elements.find("kyCrossVolumeTextureData crossvolume=1 index=" + std::to_string(i) + " data=", at);
        ASSERT_NE(next, std::string::npos) << i << "\n" << elements;
        at = next;
    }
    // A slot that was not changed is written as well, with the volume's own values.
    EXPECT_NE(elements.find("index=0 data=0,0.5,0.125,0.625,1,1,1,1\n"), std::string::npos) << elements;
    EXPECT_NE(elements.find("index=47 data=0.25,0,0,0,0,0,0,1.5\n"), std::string::npos) << elements;
    const size_t item = elements.find("kyCrossVolumeItem crossvolume=1 index=1 pos={4,5,6} size=3 pitch=90\n");
    EXPECT_NE(item, std::string::npos) << elements;
    // After the loop "at" is the position of slot 47, so this puts the item behind all slots. A
    // missing item would give npos and pass here, which is why it is checked first.
    EXPECT_GT(item, at);

    kyRefPointer<kyNode> back = loadText(text, m_folder, "back.kyl");
    auto* read = dynamic_cast<kyCrossVolume*>(pbChild(back.get(), 0));
    ASSERT_NE(read, nullptr) << text;
    EXPECT_EQ(read->getLevel(), 9u);
    EXPECT_EQ(read->getUseWind(), 0);
    // No speed in the file: the volume keeps its own default.
    EXPECT_EQ(read->getWindSpeed(), 1.0f);
    // Nothing set the strength on either volume, and the text does not carry it, so this is the
    // default as well.
    EXPECT_EQ(read->getWindStrength(), 2.0f);
    ASSERT_EQ(read->getNumberOfObjects(), 2u);
    EXPECT_EQ(read->getObjectPosition(1).y, 5.0f);
    EXPECT_FLOAT_EQ(read->getObjectPitch(1), 90.0f);
    EXPECT_EQ(read->getObjectSize(1), 3.0f);
    // Compares all 48 times 8 numbers exactly, so both the changed slot and the untouched ones
    // must survive the text.
    for (unsigned int i = 0; i < 48; ++i) {
        const kyCrossVolumeTextureData a = volume->getTextureParams(i);
        const kyCrossVolumeTextureData b = read->getTextureParams(i);
        for (unsigned int k = 0; k < 8; ++k)
            EXPECT_EQ(a.values()[k], b.values()[k]) << i << " " << k;
    }
}

TEST_F(kyKYLParticleBoard, TextureDataFillsHiddenDefaultsFirstAndClampsItsIndex)
{
    kyMessageCapture capture(KY_MESSAGE_WARNING);
    // The elements cover an index that is too high, one without data and one that names no volume.
    // None of them ends the load, though data that is present but faulty does.
    kyRefPointer<kyNode> scene = load("<kyCrossVolume count='1' id='1' use_wind='yes' wind_speed='3' level='20'>"
                                      "<kyCrossVolumeTextureData crossvolume='1' index='100' data='1,2,3,4,5,6,7,8'/>"
                                      "<kyCrossVolumeTextureData crossvolume='1' index='0'/>"
                                      "<kyCrossVolumeTextureData index='1' data='9,9,9,9,9,9,9,9'/>"
                                      "</kyCrossVolume>");
    auto* volume = dynamic_cast<kyCrossVolume*>(scene.get());
    ASSERT_NE(volume, nullptr) << capture.text();
    EXPECT_EQ(volume->getWindSpeed(), 3.0f);
    EXPECT_EQ(volume->getLevel(), 20u);
    // Index 100 is brought down to 47, the last slot, and the eighth number lands in this field.
    // Board items differ: one with an index that is too high is dropped.
    EXPECT_EQ(volume->getTextureParams(47).base_scale_topright_t, 8.0f);
    // Slots no element sets are the hidden defaults: cells in place, scales 0.
    const kyCrossVolumeTextureData slot5 = volume->getTextureParams(5);
    // The cells are 0.125 wide, so slot 5 starts at 5 * 0.125 = 0.625.
    EXPECT_EQ(slot5.texture_offset_lowleft_s, 0.625f);
    EXPECT_EQ(slot5.base_scale_lowleft_s, 0.0f);
    // The element without a volume changed nothing of this one.
    EXPECT_NE(volume->getTextureParams(1).texture_offset_lowleft_s, 9.0f);
}

TEST_F(kyKYLParticleBoard, FaceboardItemsCarrySizeAndAspectAndWindIsWrittenWhileOn)
{
    kyRefPointer<kyFaceboard> board(new kyFaceboard("grass"));
    board->setNumberOfObjects(2);
    board->setObjectSize(1, 2.5f);
    board->setObjectAspect(1, 1.5f);
    board->setObjectHeading(1, 90.0f);
    // With the wind on, speed and strength are both written, even though only the strength is set
    // here and the speed of 1 is the default.
    board->setUseWind(1);
    board->setWindStrength(0.25f);
    board->setFar(500.0f);
    board->setFarFade(50.0f);
    // No object has been given a colour, so each item is written with {1,1,1,1}.
    board->setUseColors(1);
    const std::string text = saveText(board.get(), m_folder);
    const std::string elements = documentElements(m_folder / "saved.kyl");
    // One search over several attributes, so it also fixes their order and that nothing stands
    // between them.
    EXPECT_NE(elements.find("use_wind=yes wind_speed=1 wind_strength=0.25 far=500 far_fade=50 max_half_dist=0"),
              std::string::npos)
        << elements;
    // The parts as the packed float gives them back: size 1.00001 and
    // aspect 1.0009765625 for a new board, 2.50001 and 1.4892578125 after
    // size 2.5 and aspect 1.5.
    EXPECT_NE(elements.find("kyFaceboardItem faceboard=1 index=0 pos={0,0,0} size=1.00001001358032 "
                            "aspect=1.0009765625 color={1,1,1,1}\n"),
              std::string::npos)
        << elements;
    EXPECT_NE(elements.find("kyFaceboardItem faceboard=1 index=1 pos={0,0,0} size=2.50001001358032 "
                            "aspect=1.4892578125 heading=90 color={1,1,1,1}\n"),
              std::string::npos)
        << elements;
    EXPECT_TRUE(xmllintAccepts(m_folder / "saved.kyl"));

    kyRefPointer<kyNode> back = loadText(text, m_folder, "back.kyl");
    auto* read = dynamic_cast<kyFaceboard*>(back.get());
    ASSERT_NE(read, nullptr) << text;
    EXPECT_EQ(read->getUseWind(), 1);
    EXPECT_EQ(read->getWindStrength(), 0.25f);
    EXPECT_EQ(read->getFarFade(), 50.0f);
    EXPECT_TRUE(read->getUseColors());
    ASSERT_EQ(read->getNumberOfObjects(), 2u);
    // Written and read again, size and aspect read as they did (the packed
    // float may move by its last bit: 250001.5 comes back as 250001.484375).
    for (unsigned int i = 0; i < 2; ++i) {
        // Compared with what the first board gives back and not with the 2.5 and 1.5 that were
        // set, since the board itself already returns 2.50001 and 1.4892578125 for these.
        EXPECT_EQ(read->getObjectSize(i), board->getObjectSize(i)) << i;
        EXPECT_EQ(read->getObjectAspect(i), board->getObjectAspect(i)) << i;
    }
    EXPECT_FLOAT_EQ(read->getObjectHeading(1), 90.0f);
}

TEST_F(kyKYLParticleBoard, ABoardElementMakesItsOwnClassAndItemsOfAnotherClassTouchNothing)
{
    // A faceboard item naming a cross volume fills a faceboard of its own.
    kyRefPointer<kyNode> scene = load("<kyGroup><kyCrossVolume count='1' id='1'/>"
                                      "<kyFaceboardItem faceboard='1' index='0' pos='{7,7,7}'/>"
                                      "<kyFaceboard count='1' id='2'/><kyCrossboard id='3'/></kyGroup>");
    ASSERT_TRUE(scene.valid());
    // The item stands between the boards in the document but adds no node, so the group's children
    // are the volume, the faceboard and the crossboard, in this order.
    auto* volume = dynamic_cast<kyCrossVolume*>(pbChild(scene.get(), 0));
    ASSERT_NE(volume, nullptr);
    // The volume has one object, at index 0, which is the index the item names. It must still be
    // at the origin and not at 7.
    EXPECT_EQ(volume->getObjectPosition(0).x, 0.0f);
    // An exact test, so a board made as some derived class would be noticed.
    EXPECT_TRUE(pbChild(scene.get(), 1)->isExactType(kyFaceboard::getClassType()));
    EXPECT_TRUE(pbChild(scene.get(), 2)->isExactType(kyCrossboard::getClassType()));
}

// --- Failures -------------------------------------------------------------------------------

struct PbFailureCase : kyTestSupport::NamedRow
{
    const char* document;
    // Compared with everything captured from warning level up, not searched for in it.
    const char* message;
};

// Texts are matched to the letter, so the lower-case f in "kyfaceboardItem" is needed here. The
// huge counts of 4000000000 and 3000000000 exceed a signed 32-bit integer but fit an unsigned one,
// so the messages also show that they are not turned negative. Texture data must hold exactly
// eight numbers: seven and nine are both refused, as is a gap between commas.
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
    {{"VolumeHatchOffsets"}, "<kyCrossVolume hatch_offsets='{1,2}'/>",
     "Failed to parse hatch_offsets in kyCrossVolume"},
    {{"VolumeHatchDirection"}, "<kyCrossVolume hatch_direction='up'/>",
     "Failed to parse hatch_direction in kyCrossVolume"},
    {{"FaceHatchOffsets"}, "<kyFaceboard hatch_offsets='{'/>", "Failed to parse hatch_offsets in kyFaceboard"},
    {{"FaceHatchDirection"}, "<kyFaceboard hatch_direction='{0,1}'/>",
     "Failed to parse hatch_direction in kyFaceboard"},
    {{"VolumeItemBoard"}, "<kyGroup><kyCrossVolumeItem crossvolume='4' pos='{0,0,0}'/></kyGroup>",
     "Missing reference in kyCrossVolumeItem crossvolume='4'"},
    {{"FaceItemBoard"}, "<kyGroup><kyFaceboardItem faceboard='5' pos='{0,0,0}'/></kyGroup>",
     "Missing reference in kyfaceboardItem faceboard='5'"},
    {{"TextureDataBoard"}, "<kyGroup><kyCrossVolumeTextureData crossvolume='6' data='1,2,3,4,5,6,7,8'/></kyGroup>",
     "Missing reference in kyCrossVolumeTextureData crossvolume='6'"},
    {{"VolumeItemPos"}, "<kyCrossVolume count='1' id='1'><kyCrossVolumeItem crossvolume='1' pos='1'/></kyCrossVolume>",
     "Failed to parse pos in kyCrossVolumeItem"},
    {{"FaceItemPos"}, "<kyFaceboard count='1' id='1'><kyFaceboardItem faceboard='1'/></kyFaceboard>",
     "Failed to parse pos in kyFaceboardItem"},
    {{"VolumeItemColor"},
     "<kyCrossVolume count='1' id='1'><kyCrossVolumeItem crossvolume='1' pos='{0,0,0}' color='x'/></kyCrossVolume>",
     "Failed to parse color in kyCrossVolumeItem"},
    {{"FaceItemColor"},
     "<kyFaceboard count='1' id='1'><kyFaceboardItem faceboard='1' pos='{0,0,0}' color='{1}'/></kyFaceboard>",
     "Failed to parse color in kyFaceboardItem"},
    {{"SevenDataNumbers"},
     "<kyCrossVolume id='1'><kyCrossVolumeTextureData crossvolume='1' data='1,2,3,4,5,6,7'/></kyCrossVolume>",
     "Faulty data '1,2,3,4,5,6,7' in kyCrossVolumeTextureData"},
    {{"NineDataNumbers"},
     "<kyCrossVolume id='1'><kyCrossVolumeTextureData crossvolume='1' data='1,2,3,4,5,6,7,8,9'/></kyCrossVolume>",
     "Faulty data '1,2,3,4,5,6,7,8,9' in kyCrossVolumeTextureData"},
    {{"UnparsableData"},
     "<kyCrossVolume id='1'><kyCrossVolumeTextureData crossvolume='1' data='1,,2'/></kyCrossVolume>",
     "Faulty data '1,,2' in kyCrossVolumeTextureData"},
    {{"HugeFaceCount"}, "<kyFaceboard count='3000000000'/>",
     "Object count 3000000000 in kyFaceboard exceeds what the document holds"},
};

// Takes load() from the fixture and adds only the parameter, so there is a single Test base.
class kyKYLParticleBoardFailures : public kyKYLParticleBoard, public ::testing::WithParamInterface<PbFailureCase>
{
};

TEST_P(kyKYLParticleBoardFailures, EndTheLoadWithTheirText)
{
    const PbFailureCase& c = GetParam();
    // Must be there before the load, as the messages come while the document is read.
    kyMessageCapture capture(KY_MESSAGE_WARNING);
    kyRefPointer<kyNode> scene = load(c.document);
    // Even an error in a nested item drops the whole scene, including the board that was already
    // being filled.
    EXPECT_FALSE(scene.valid());
    EXPECT_EQ(capture.text(), c.message);
}

// Runs the test once for each row, with RowName supplying the name under which it is reported.
INSTANTIATE_TEST_SUITE_P(Table, kyKYLParticleBoardFailures, ::testing::ValuesIn(kPbFailureCases),
                         kyTestSupport::RowName());

TEST_F(kyKYLParticleBoard, SmokeSystemWithNestedElementFailsTheLoad)
{
    kyMessageCapture capture(KY_MESSAGE_WARNING);
    // The same element with only a blank inside is read without trouble above. Here just the
    // failure and the presence of some message are required, not its wording.
    EXPECT_FALSE(load("<kyGroup><kyParticleSystemSmoke><kyNode/></kyParticleSystemSmoke></kyGroup>").valid());
    EXPECT_FALSE(capture.text().empty());
}

/// With KY_FUZZ_SEED_DIR set, leaves a document with a board of each kind
/// as a seed of kyDbKylFuzz.
TEST_F(kyKYLParticleBoard, FuzzSeeds)
{
    const std::string folder = kyTestSupport::fuzzSeedFolder();
    if (folder.empty())
        GTEST_SKIP() << "KY_FUZZ_SEED_DIR is not set";
    // Built as a scene and saved, so the seed has the form that the writer really produces. The
    // boards get objects because without them no item elements would be written.
    kyRefPointer<kyGroup> root(new kyGroup("boards"));
    kyCrossboard* crossboard = new kyCrossboard("cross");
    crossboard->setNumberOfObjects(1);
    kyCrossVolume* volume = new kyCrossVolume("volume");
    volume->setNumberOfObjects(1);
    kyFaceboard* faceboard = new kyFaceboard("face");
    faceboard->setNumberOfObjects(2);
    // Gives the seed a colour attribute on an item, which the boards without colours do not write.
    faceboard->setObjectColor(1, kyVec4_<float>(1, 0, 0, 1));
    root->addNode(crossboard);
    root->addNode(volume);
    root->addNode(faceboard);
    const std::string text = saveText(root.get(), m_folder);
    kyTestSupport::writeFuzzSeeds(folder, {{"kyl-boards", std::vector<unsigned char>(text.begin(), text.end())}});
}

} // namespace
