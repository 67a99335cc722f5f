// The render-state elements of kyl documents: states with their codes,
// materials and their colours, textures, images and graphics programs, and
// how they are shared between owners on writing and reading.

#include "kyKYLTestSupport.h"

#include "kyGFXProgram_kyl.h"
#include "kyImage_kyl.h"
#include "kyMaterial_kyl.h"
#include "kyState_kyl.h"
#include "kyTexture_kyl.h"

#include "kyGFXBuiltinPrograms.h"
#include "kyGFXProgram.h"
#include "kyGFXProgramParameter.h"
#include "kyGroup.h"
#include "kyImage.h"
#include "kyMaterial.h"
#include "kyMessageCapture.h"
#include "kyState.h"
#include "kyTestSupport.h"
#include "kyTexture.h"
#include "kyUserDataAttributeContainer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using namespace kyKYLTestSupport;

// Checks both directions of the kyl format for render states and what hangs on them. Some tests
// build a scene in memory, save it, compare the elements written and load the file again; others
// feed short hand-written documents to the loader and look at the resulting state or at the
// captured warnings. Elements refer to one another by numeric ids, so a colour or a parameter can
// stand outside its owner, and an object with two owners is written in full once and then by
// reference. The derived fixtures below add table rows or program setup to the same folder and
// manager, which gtest builds anew for every test.
class kyKYLStateElements : public ::testing::Test
{
protected:
    kyTempDirectory m_folder;
    // Declared after the folder, so it is built after it and destroyed before it.
    KylManager m_manager;
};



// Gives null for a null node and for one that is not a kyGroup, since dynamic_cast yields null in
// both cases. The index is passed on as it is, so callers give one that the group has.
kyNode* seChild(kyNode* node, unsigned int index)
{
    auto* group = dynamic_cast<kyGroup*>(node);
    return group ? group->getNode(index) : nullptr;
}

/// The warnings of a load, joined.
std::string seLoadWarnings(const std::string& document, const kyTempDirectory& folder,
                           unsigned long long flags = kPlain)
{
    // The capture has to exist before the load starts, or the load's warnings would not be in it.
    // The loaded scene is dropped at once, as the messages are the whole result.
    kyMessageCapture capture(KY_MESSAGE_WARNING);
    // The XML declaration is put in front here, so callers pass the root element alone.
    loadText("<?xml version='1.0'?>" + document, folder, "doc.kyl", flags);
    return capture.text();
}

/// A state with every mode of the element set, on two nodes.
kyRefPointer<kyGroup> seSharedStateScene()
{
    // The local reference keeps the state alive until both nodes have it; after the return the
    // scene is what keeps it.
    kyRefPointer<kyState> state = new kyState();
    state->setMode(KY_STATE_BLENDING, KY_STATE_ON);
    // The document does not hold these codes themselves but small numbers: 0x0302 is written as
    // blend_src=6 and 0x0303 as blend_dst=7, and loading turns them back.
    state->setBlendFunction(0x0302, 0x0303);
    state->setMode(KY_STATE_ALPHA_FUNC, KY_STATE_ON);
    state->setAlphaFunc(0x0204, 0.5f);
    state->setMode(KY_STATE_POLYGON_MODE, KY_STATE_ON);
    state->setFrontPolygonMode(1);
    state->setBackPolygonMode(3);
    // An explicit off is not the same as a mode left alone: these two appear in the file as off,
    // while a mode that was never set has no attribute and reads back as inherit.
    state->setMode(KY_STATE_ACTION_STAGE, KY_STATE_OFF);
    state->setMode(KY_STATE_TEXTURE, KY_STATE_OFF);
    // Sets the override without the mode. The file then has material_override=on but no
    // material_mode, and the test checks after loading that the mode is still inherit.
    state->setOverride(KY_STATE_MATERIAL, KY_STATE_ON);
    state->setSeparateFrontAndBackRender(1);
    kyRefPointer<kyGroup> root = new kyGroup(kyString("root"));
    kyNode* first = new kyNode(kyString("first"));
    first->setState(state.get());
    kyNode* second = new kyNode(kyString("second"));
    second->setState(state.get());
    root->addNode(first);
    root->addNode(second);
    return root;
}

TEST_F(kyKYLStateElements, AStateSharedByTwoNodesIsWrittenOnceAndReadBackShared)
{
    kyRefPointer<kyGroup> scene = seSharedStateScene();
    const std::string path = m_folder / "state.kyl";
    ASSERT_TRUE(save(scene.get(), path));
    EXPECT_TRUE(xmllintAccepts(path)) << readText(path);
    // The state is written under the first node with id=1, and the second node gets a kyRefLink
    // with ref=1 in its place. The comparison covers the whole listing, so an extra attribute or a
    // changed attribute order fails it too.
    EXPECT_EQ(documentElements(path), "kyGroup name=root\n"
                                "kyNode name=first\n"
                                "kyState id=1 texture_mode=off material_override=on blend_mode=on blend_src=6 "
                                "blend_dst=7 alpha_func=on alpha_ref=0.5 alpha_factor=6 action_stage=off "
                                "polygon_mode=on front=1 back=3 separate_front_and_back=yes\n"
                                "kyNode name=second\n"
                                "kyRefLink ref=1 class=kyState\n");

    kyRefPointer<kyNode> back = load(path);
    kyState* a = seChild(back.get(), 0)->getState();
    ASSERT_NE(a, nullptr);
    // Compares addresses, not contents: two equal copies of the state would fail here, because the
    // sharing itself must survive the round trip.
    EXPECT_EQ(seChild(back.get(), 1)->getState(), a);
    // Both start at 0, which is neither expected code, so a getter that wrote nothing would be
    // noticed.
    kyStateBlendFactor source = 0, destination = 0;
    a->getBlendFunction(source, destination);
    EXPECT_EQ(source, 0x0302u);
    EXPECT_EQ(destination, 0x0303u);
    kyAlphaFuncFactor function = 0;
    float reference = 0;
    a->getAlphaFunc(function, reference);
    EXPECT_EQ(function, 0x0204u);
    EXPECT_EQ(reference, 0.5f);
    EXPECT_EQ(a->getMode(KY_STATE_BLENDING), KY_STATE_ON);
    EXPECT_EQ(a->getMode(KY_STATE_ACTION_STAGE), KY_STATE_OFF);
    EXPECT_EQ(a->getMode(KY_STATE_TEXTURE), KY_STATE_OFF);
    EXPECT_EQ(a->getMode(KY_STATE_MATERIAL), KY_STATE_INHERIT);
    EXPECT_EQ(a->getOverrideMode(KY_STATE_MATERIAL), KY_STATE_ON);
    EXPECT_EQ(a->getFrontPolygonMode(), 1u);
    EXPECT_EQ(a->getBackPolygonMode(), 3u);
    EXPECT_EQ(a->getSeparateFrontAndBackRender(), 1);
}

// A marker in the table, not an expected value: the Read test replaces it with what a fresh state
// reports. It must differ from the references that rows really expect, which are 0 and 1.
constexpr float kSeDefaultReference = -1.0f; ///< the new state's own reference
// Works like the marker above; the stages that rows really expect are 4, 11, 12 and 13.
constexpr int kSeDefaultStage = -100;          ///< the new state's own stage

/// A document's state element and what the state holds after reading it.
struct SeStateCase : kyTestSupport::NamedRow
{
    // Pasted as it stands between "<kyState " and "/>", so it brings its own quotes and may be
    // empty.
    const char* attributes;
    // Load flags, kPlain alone or with further bits. They need 64 bits, since one row sets bit 37.
    unsigned long long flags;
    // Expected codes after translation, not the small numbers of the document. Rows that give no
    // blend_mode expect 1 and 0.
    unsigned int blendSource, blendDestination;
    float alphaReference;
    int stage;
    // Stays inherit unless the document has an action_stage or a flag chooses the stage.
    kyStateModeActivation stageMode;
};

// The inner braces of a row fill its NamedRow base. A blend_mode of off still sets the blend
// function, to 0 and 0, where a missing one leaves 1 and 0. Codes 10 and 8 become 0x0308 and
// 0x0304, while 11 and -1 both become 0. Alpha references are clamped, 1.5 to 1 and -2 to 0. A
// stage flag beats the document: with bit 28 (0x10000000), action_stage='off' stage='4' ends as
// stage 12 and on. 0x30000000 sets bits 28 and 29 together, and bit 29 wins with 11.
const SeStateCase kSeStateCases[] = {
    {{"BlendOffStillSetsZeroZero"}, "blend_mode='off'", kPlain, 0, 0, kSeDefaultReference, kSeDefaultStage,
     KY_STATE_INHERIT},
    {{"UnknownBlendCodesReadAsZero"}, "blend_mode='on' blend_src='11' blend_dst='-1'", kPlain, 0, 0,
     kSeDefaultReference, kSeDefaultStage, KY_STATE_INHERIT},
    {{"SaturateAndDstAlpha"}, "blend_mode='on' blend_src='10' blend_dst='8'", kPlain, 0x0308, 0x0304,
     kSeDefaultReference, kSeDefaultStage, KY_STATE_INHERIT},
    {{"AlphaReferenceAboveOneIsOne"}, "alpha_func='on' alpha_ref='1.5'", kPlain, 1, 0, 1, kSeDefaultStage,
     KY_STATE_INHERIT},
    {{"AlphaReferenceBelowZeroIsZero"}, "alpha_func='on' alpha_ref='-2'", kPlain, 1, 0, 0, kSeDefaultStage,
     KY_STATE_INHERIT},
    {{"StageFromTheDocument"}, "action_stage='on' stage='4'", kPlain, 1, 0, kSeDefaultReference, 4, KY_STATE_ON},
    {{"Flag28GivesStage12"}, "action_stage='off' stage='4'", kPlain | 0x10000000ull, 1, 0, kSeDefaultReference, 12,
     KY_STATE_ON},
    {{"Flag29WinsOver28"}, "", kPlain | 0x30000000ull, 1, 0, kSeDefaultReference, 11, KY_STATE_ON},
    {{"Flag37GivesStage13"}, "", kPlain | 0x2000000000ull, 1, 0, kSeDefaultReference, 13, KY_STATE_ON},
};

// WithParamInterface adds GetParam to the plain fixture, so a row runs with the same setup as the
// TEST_F cases.
class kyKYLStateCodes : public kyKYLStateElements, public ::testing::WithParamInterface<SeStateCase>
{
};

TEST_P(kyKYLStateCodes, Read)
{
    const SeStateCase& c = GetParam();
    // The first row, for example, loads <kyNode><kyState blend_mode='off'/></kyNode>.
    kyRefPointer<kyNode> node =
        loadText(std::string("<kyNode><kyState ") + c.attributes + "/></kyNode>", m_folder, "doc.kyl", c.flags);
    ASSERT_TRUE(node.valid());
    kyState* state = node->getState();
    ASSERT_NE(state, nullptr);
    kyStateBlendFactor source = 1, destination = 0;
    state->getBlendFunction(source, destination);
    EXPECT_EQ(source, c.blendSource);
    EXPECT_EQ(destination, c.blendDestination);
    // Supplies the defaults that the two markers stand for, so the table need not repeat them and
    // stays right if they change.
    const kyState fresh;
    kyAlphaFuncFactor function = 0;
    float reference = -1;
    state->getAlphaFunc(function, reference);
    float freshReference = -1;
    // Here function is just a place for the output; the reference alone is compared.
    fresh.getAlphaFunc(function, freshReference);
    // The == between floats is sound, as a marked row holds the very same constant. Any other row
    // is compared with its own number.
    EXPECT_EQ(reference, c.alphaReference == kSeDefaultReference ? freshReference : c.alphaReference);
    EXPECT_EQ(state->getActionStage(), c.stage == kSeDefaultStage ? fresh.getActionStage() : c.stage);
    EXPECT_EQ(state->getMode(KY_STATE_ACTION_STAGE), c.stageMode);
}

// RowName supplies the last part of the test names. gtest wants those parts unique within the
// suite and made of letters, digits and underscores, which binds the names given to new rows.
INSTANTIATE_TEST_SUITE_P(Table, kyKYLStateCodes, ::testing::ValuesIn(kSeStateCases), kyTestSupport::RowName());

TEST_F(kyKYLStateElements, AStateElementChangesTheStateItsNodeAlreadyHas)
{
    // The second kyState has neither id nor ref, yet it does not start a new state: it goes on
    // changing the one the first element gave the node. The checks take one value from each
    // element, so replacing the state would lose the blend mode.
    kyRefPointer<kyNode> node = loadText(
        "<kyNode><kyState id='1' blend_mode='on' blend_src='1' blend_dst='1'/><kyState polygon_mode='on' front='2'/>"
        "</kyNode>",
        m_folder);
    ASSERT_TRUE(node.valid());
    kyState* state = node->getState();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->getMode(KY_STATE_BLENDING), KY_STATE_ON);
    EXPECT_EQ(state->getFrontPolygonMode(), 2u);
}

// Materials front and back with their colours, shininess and colour mode.
TEST_F(kyKYLStateElements, MaterialsRoundTripWithTheirColours)
{
    kyRefPointer<kyNode> node = new kyNode(kyString("lit"));
    kyState* state = new kyState();
    node->setState(state);
    kyMaterial* front = new kyMaterial(kyString("front"));
    // The colours set here are sums of powers of two, so floats hold them exactly and the file
    // shows them without rounding digits.
    front->setAmbient(0.125f, 0.25f, 0.375f, 1);
    front->setDiffuse(0.5f, 0.25f, 0, 1);
    front->setSpecular(1, 1, 1, 1);
    front->setEmission(0, 0, 0.5f, 1);
    front->setShininess(32);
    front->useColorAsMaterial(1, KY_COLOR_MATERIAL_AMBIENT_AND_DIFFUSE);
    state->setMaterial(front);
    // Unnamed and with just the diffuse colour set, so its other lines in the file show the values
    // of a new material.
    kyMaterial* back = new kyMaterial();
    back->setDiffuse(1, 0, 0, 1);
    state->setBackMaterial(back);

    const std::string path = m_folder / "material.kyl";
    ASSERT_TRUE(save(node.get(), path));
    EXPECT_TRUE(xmllintAccepts(path)) << readText(path);
    // Ids follow the order of writing: state 1, front material 2, back material 3. The colour
    // elements find their owner through material=2 or material=3. The back ambient appears as
    // 0.20000000298023 because 0.2 has no exact float and the nearest one is printed with many
    // digits.
    EXPECT_EQ(documentElements(path), "kyNode name=lit\n"
                                "kyState id=1\n"
                                "kyMaterial type=front state=1 id=2 name=front shininess=32 colormode=4\n"
                                "ambient material=2 [{0.125,0.25,0.375,1}]\n"
                                "diffuse material=2 [{0.5,0.25,0,1}]\n"
                                "specular material=2 [{1,1,1,1}]\n"
                                "emission material=2 [{0,0,0.5,1}]\n"
                                "kyMaterial type=back state=1 id=3 shininess=10\n"
                                "ambient material=3 [{0.20000000298023,0.20000000298023,0.20000000298023,1}]\n"
                                "diffuse material=3 [{1,0,0,1}]\n"
                                "specular material=3 [{0,0,0,1}]\n"
                                "emission material=3 [{0,0,0,1}]\n");

    kyRefPointer<kyNode> read = load(path);
    kyState* readState = read->getState();
    ASSERT_NE(readState, nullptr);
    ASSERT_NE(readState->getMaterial(), nullptr);
    ASSERT_NE(readState->getBackMaterial(), nullptr);
    // front and back are plain pointers, still valid because node is alive and holds them through
    // its state.
    EXPECT_TRUE(*readState->getMaterial() == *front);
    EXPECT_TRUE(*readState->getBackMaterial() == *back);
    EXPECT_EQ(readState->getMaterial()->getName(), kyString("front"));
}

TEST_F(kyKYLStateElements, ColourContentNotStartingWithABraceLeavesTheColour)
{
    // Made before the load so that the comparison at the end sees all its warnings.
    kyMessageCapture capture(KY_MESSAGE_WARNING);
    // Three colours in one document: "red" has no brace and changes nothing, the ambient value is
    // accepted despite the space before its brace, and the specular one names no material. All
    // three stand outside the kyState and depend on the id for their owner.
    kyRefPointer<kyNode> node = loadText("<kyNode><kyState><kyMaterial id='2'/></kyState>"
                                         "<diffuse material='2'>red</diffuse><ambient material='2'> {1,0,0,1} "
                                         "</ambient><specular>{1,1,1,1}</specular></kyNode>",
                                         m_folder);
    ASSERT_TRUE(node.valid());
    const kyMaterial* material = node->getState()->getMaterial();
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(material->getDiffuse(), kyMaterial().getDiffuse());
    EXPECT_EQ(material->getAmbient(), kyRGBA(1.0f, 0.0f, 0.0f, 1.0f));
    EXPECT_EQ(material->getSpecular(), kyMaterial().getSpecular());
    // An exact match, which also shows that the content "red" was passed over without a warning.
    EXPECT_EQ(capture.text(), "Element 'specular' names no material and is ignored");
}

// --- Textures and images --------------------------------------------------------------

TEST_F(kyKYLStateElements, ATextureOnTwoStatesIsWrittenOnceAndAttachedToBoth)
{
    // Held by a reference here because it is handed to two states in turn.
    kyRefPointer<kyTexture> texture = new kyTexture();
    kyRefPointer<kyGroup> root = new kyGroup();
    for (int i = 0; i < 2; ++i) {
        kyNode* node = new kyNode();
        node->setState(new kyState());
        node->getState()->setTexture(texture.get(), 1);
        root->addNode(node);
    }
    const std::string path = m_folder / "texture.kyl";
    ASSERT_TRUE(save(root.get(), path));
    // texture_units is the highest unit in use plus one, so a texture on unit 1 gives 2, and the
    // empty unit 0 is not written. The second kyTexture keeps its own unit and state but carries
    // ref=2 in place of an id.
    EXPECT_EQ(documentElements(path), "kyGroup\n"
                                "kyNode\n"
                                "kyState id=1 texture_units=2\n"
                                "kyTexture unit=1 state=1 id=2\n"
                                "kyNode\n"
                                "kyState id=3 texture_units=2\n"
                                "kyTexture unit=1 state=3 ref=2 class=kyTexture\n");
    kyRefPointer<kyNode> back = load(path);
    kyTexture* first = seChild(back.get(), 0)->getState()->getTexture(1);
    ASSERT_NE(first, nullptr);
    // Again the same object, not an equal one.
    EXPECT_EQ(seChild(back.get(), 1)->getState()->getTexture(1), first);
    // The file has no type, filter or wrap attributes for this texture, so these three values are
    // what a texture has when nothing is said about it.
    EXPECT_EQ(first->getTextureType(), 0x0DE1u);
    EXPECT_EQ(first->getMinFilter(), 0x2601u);
    EXPECT_EQ(first->getWrapS(), 0x812Fu);
}

TEST_F(kyKYLStateElements, TextureSettingsRoundTripByTheirCodes)
{
    kyRefPointer<kyNode> node = new kyNode();
    node->setState(new kyState());
    kyTexture* texture = new kyTexture();
    texture->setTextureType(0x806F);
    texture->useMipMaps(true);
    texture->setMagFilter(0x2600);
    texture->setMinFilter(0x2703);
    // The three wrap codes differ from one another, so a mix-up of the directions on writing or
    // reading would show.
    texture->setWrapR(0x2900);
    texture->setWrapS(0x2901);
    texture->setWrapT(0x8370);
    node->getState()->setTexture(texture, 0);
    const std::string path = m_folder / "settings.kyl";
    ASSERT_TRUE(save(node.get(), path));
    // The codes are written as small numbers or words: 0x806F as 3D, 0x2600 as 0, 0x2703 as 5, and
    // the wraps 0x2900, 0x2901 and 0x8370 as 0, 1 and 4. Loading must lead back to the same codes.
    EXPECT_NE(documentElements(path).find("kyTexture unit=0 state=1 id=2 type=3D mipmap=yes mag_filter=0 min_filter=5 "
                                    "wrap_r=0 wrap_s=1 wrap_t=4\n"),
              std::string::npos)
        << documentElements(path);
    kyRefPointer<kyNode> back = load(path);
    const kyTexture* read = back->getState()->getTexture(0);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->getTextureType(), 0x806Fu);
    EXPECT_TRUE(read->useMipMaps());
    EXPECT_EQ(read->getMagFilter(), 0x2600u);
    EXPECT_EQ(read->getMinFilter(), 0x2703u);
    EXPECT_EQ(read->getWrapR(), 0x2900u);
    EXPECT_EQ(read->getWrapS(), 0x2901u);
    EXPECT_EQ(read->getWrapT(), 0x8370u);
}

TEST_F(kyKYLStateElements, MipMapImagesKeepTheirLevelsAndALevelIsReplaced)
{
    // The levels arrive out of order as 1, 0, 3, 1, 2. The list is kept by level and a repeated
    // level replaces the earlier image, so "again" takes the place of "one" and "two" lands before
    // "three".
    kyRefPointer<kyNode> node = loadText(
        "<kyNode><kyState><kyTexture id='2'>"
        "<kyImage texture='2' mipmap='1' name='one'/><kyImage texture='2' mipmap='0' name='zero'/>"
        "<kyImage texture='2' mipmap='3' name='three'/><kyImage texture='2' mipmap='1' name='again'/>"
        "<kyImage texture='2' mipmap='2' name='two'/></kyTexture></kyState></kyNode>",
        m_folder);
    ASSERT_TRUE(node.valid());
    kyTexture* texture = node->getState()->getTexture(0);
    ASSERT_NE(texture, nullptr);
    std::string names;
    kyListIterator<kyImage> it(texture->getMipMaps());
    // iterate returns null after the last image, which ends the loop. The names are gathered in
    // list order, each followed by a space, hence the space at the end of the expected text.
    while (kyImage* image = it.iterate())
        names += kyTestSupport::text(image->getName()) + " ";
    EXPECT_EQ(names, "zero again two three ");
    // Images with a level go into the mipmap list and leave the texture's single image unset.
    EXPECT_EQ(texture->getImage(), nullptr);

    // Written back in list order, with the list index as level.
    const std::string text = saveText(node.get(), m_folder);
    // Ids are given anew on saving: state 1, texture 2, then the images 3 to 6 in list order. So
    // "zero" has id 3 and "three", the fourth image, has id 6 and level 3.
    EXPECT_NE(text.find("mipmap=\"0\" id=\"3\" name=\"zero\""), std::string::npos) << text;
    EXPECT_NE(text.find("mipmap=\"3\" id=\"6\" name=\"three\""), std::string::npos) << text;
}

TEST_F(kyKYLStateElements, PlaceholderAndNamedImages)
{
    // The two special names produce one-pixel images of fixed colour, and an image without a name
    // becomes an empty one of width 0.
    kyRefPointer<kyNode> node = loadText("<kyNode><kyState><kyTexture id='2'><kyImage texture='2' name='_NORMAL_'/>"
                                         "</kyTexture><kyTexture unit='1' id='3'><kyImage texture='3' "
                                         "name='_SPECULAR_'/></kyTexture><kyTexture unit='2' id='4'><kyImage "
                                         "texture='4'/></kyTexture></kyState></kyNode>",
                                         m_folder);
    ASSERT_TRUE(node.valid());
    kyImage* normal = node->getState()->getTexture(0)->getImage();
    ASSERT_NE(normal, nullptr);
    EXPECT_EQ(normal->getName(), kyString("_NORMAL_"));
    // The type is part of the placeholder: three channels for this one, a single luminance channel
    // for _SPECULAR_.
    EXPECT_EQ(normal->getImageType(), KY_IMAGE_TYPE_RGB_8);
    EXPECT_EQ(normal->getWidth(), 1u);
    EXPECT_EQ(normal->getHeight(), 1u);
    EXPECT_EQ(normal->getPixel(0, 0).getRedByte(), 127);
    EXPECT_EQ(normal->getPixel(0, 0).getBlueByte(), 255);
    kyImage* specular = node->getState()->getTexture(1)->getImage();
    ASSERT_NE(specular, nullptr);
    EXPECT_EQ(specular->getImageType(), KY_IMAGE_TYPE_LUMINANCE_8);
    EXPECT_EQ(specular->getPixel(0, 0).getRedByte(), 255);
    kyImage* empty = node->getState()->getTexture(2)->getImage();
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->getName().isEmpty());
    EXPECT_EQ(empty->getWidth(), 0u);

    // The placeholders go back as their names alone, without size or pixels. Ids run through the
    // document as state 1, then texture and image in pairs (2 and 3, 4 and 5, 6 and 7), so the
    // last texture, read with id 4, is written with id 6.
    const std::string text = saveText(node.get(), m_folder);
    EXPECT_NE(text.find("<kyImage texture=\"2\" id=\"3\" name=\"_NORMAL_\"/>"), std::string::npos) << text;
    EXPECT_NE(text.find("<kyImage texture=\"6\" id=\"7\"/>"), std::string::npos) << text;
}

// --- Programs -----------------------------------------------------------------------------

/// The built-in programs registered for a test, released afterwards.
class kyKYLProgramElements : public kyKYLStateElements
{
protected:
    // Has to run before a test asks for a built-in program by name.
    void SetUp() override { kyInitializeGFXProgramManagers(); }
    void TearDown() override
    {
        // TearDown runs after the test body has ended, so the scenes held by its local pointers
        // are already released when the managers and then the program list are cleared.
        kyUninitializeGFXProgramManagers();
        kyGFXProgram::clearPrograms();
    }
};

TEST_F(kyKYLProgramElements, BuiltinAndSourceProgramsRoundTrip)
{
    kyRefPointer<kyNode> node = new kyNode();
    kyState* state = new kyState();
    node->setState(state);
    kyGFXProgram* builtin = kyGFXProgram::getProgram(kyString("KY_ALPHA_NORMAL_VP"), KY_GFX_VERTEX_PROGRAM);
    ASSERT_NE(builtin, nullptr);
    state->setGFXProgram(KY_GFX_VERTEX_PROGRAM, builtin);
    kyGFXProgram* source = new kyGFXProgram(kyString("mine"));
    // The line breaks and the characters <, > and && would not survive as careless XML text, so
    // the equal script after loading shows that they are written properly.
    source->setProgramScript(kyString("void main()\n{\n    gl_FragColor = vec4(1.0) < 2 && x > 1;\n}\n"));
    source->useGlobalProgramScripts(true);
    // The third argument makes this an int parameter, written as type=int with 7; without it the
    // next one is written as type=float.
    source->setLocalParameter(kyString("count"), 7.0f, true);
    source->setLocalParameter(kyString("scale"), 2.5f);
    source->setAttribute("settings", "mode", kyDynamicType(3.0));
    state->setGFXProgram(KY_GFX_FRAGMENT_PROGRAM, source);

    const std::string path = m_folder / "programs.kyl";
    ASSERT_TRUE(save(node.get(), path));
    EXPECT_TRUE(xmllintAccepts(path)) << readText(path);
    // Ids are state 1, vertex program 2, fragment program 3. The built-in one is described by its
    // builtin name and is followed directly by the next program.
    const std::string elements = documentElements(path);
    EXPECT_NE(elements.find("kyGFXProgram type=vertex state=1 id=2 name=KY_ALPHA_NORMAL_VP "
                            "builtin=KY_ALPHA_NORMAL_VP\n"
                            "kyGFXProgram type=fragment state=1 id=3 name=mine global=yes\n"
                            "kyGFXProgramParameter program=3 name=count type=int [7]\n"
                            "kyGFXProgramParameter program=3 name=scale type=float [2.5]\n"
                            "kyDyn name=settings type=cont\n"),
              std::string::npos)
        << elements;

    kyRefPointer<kyNode> back = load(path);
    kyState* readState = back->getState();
    // The builtin attribute leads back to the registered program itself, so the address is the
    // same, unlike the source program below, which is a new object.
    EXPECT_EQ(readState->getGFXProgram(KY_GFX_VERTEX_PROGRAM), builtin);
    kyGFXProgram* read = readState->getGFXProgram(KY_GFX_FRAGMENT_PROGRAM);
    ASSERT_NE(read, nullptr);
    EXPECT_NE(read, source);
    // The file has name=mine, but the program read back is unnamed; its script, global setting,
    // parameters and attributes do come back.
    EXPECT_TRUE(read->getName().isEmpty());
    EXPECT_EQ(read->getProgramScript(), source->getProgramScript());
    EXPECT_TRUE(read->useGlobalProgramScripts());
    EXPECT_TRUE(read->hasAttribute("settings", "mode"));
    // Stops the test on a wrong count, since the first and last entries are used without further
    // checks.
    ASSERT_EQ(read->getLocalParameterList().getSize(), 2u);
    const kyGFXProgramParameter* count = read->getLocalParameterList().getFirst();
    EXPECT_EQ(kyTestSupport::text(count->m_name), "count");
    EXPECT_EQ(count->m_type, KY_GFX_PARAMETER_INT);
    // The value is read through the member that fits m_type: i for the integer types, f for the
    // float ones.
    EXPECT_EQ(count->m_values.get(0).i, 7);
    const kyGFXProgramParameter* scale = read->getLocalParameterList().getLast();
    EXPECT_EQ(scale->m_type, KY_GFX_PARAMETER_FLOAT);
    EXPECT_EQ(scale->m_values.get(0).f, 2.5f);
}

// Two-component parameters are read back in the form they are written.
TEST_F(kyKYLProgramElements, TwoComponentParametersReadBack)
{
    kyRefPointer<kyNode> node = new kyNode();
    node->setState(new kyState());
    kyGFXProgram* program = new kyGFXProgram();
    program->setLocalParameter(kyString("offset"), kyVec2(0.5f, -2));
    kyGFXProgramParameter* pair = new kyGFXProgramParameter();
    // An indexed parameter is identified by its position instead of a name, and the file shows it
    // as pos="3".
    pair->m_index = 3;
    pair->m_indexed = 1;
    pair->m_type = KY_GFX_PARAMETER_IVEC2;
    // assign takes floats for an integer pair as well; the document then has {4,5}, and after
    // loading the second value is read as the integer 5.
    const float values[2] = {4, 5};
    pair->assign(values, 2, true);
    program->addLocalParameter(pair);
    node->getState()->setGFXProgram(KY_GFX_VERTEX_PROGRAM, program);
    const std::string text = saveText(node.get(), m_folder);
    EXPECT_NE(text.find(">{0.5,-2}<"), std::string::npos) << text;
    EXPECT_NE(text.find("pos=\"3\" type=\"ivec2\">{4,5}<"), std::string::npos) << text;
    kyRefPointer<kyNode> back = loadText(text, m_folder);
    ASSERT_TRUE(back.valid());
    // A reference into the loaded program, valid as long as back holds the scene.
    const kyRefList<kyGFXProgramParameter>& list = back->getState()->getGFXProgram(KY_GFX_VERTEX_PROGRAM)
                                                       ->getLocalParameterList();
    ASSERT_EQ(list.getSize(), 2u);
    EXPECT_EQ(list.getFirst()->m_type, KY_GFX_PARAMETER_VEC2);
    EXPECT_EQ(list.getFirst()->m_values.get(1).f, -2.0f);
    EXPECT_EQ(list.getLast()->m_type, KY_GFX_PARAMETER_IVEC2);
    EXPECT_EQ(list.getLast()->m_indexed, 1);
    EXPECT_EQ(list.getLast()->m_index, 3u);
    EXPECT_EQ(list.getLast()->m_values.get(1).i, 5);
}

TEST_F(kyKYLProgramElements, AnIntParameterTakesTheIntegerPart)
{
    // The value 7.5 of an int parameter is cut to 7. The second parameter gives no type and so
    // becomes a float, and the space before 0.25 does no harm.
    kyRefPointer<kyNode> node =
        loadText("<kyNode><kyState><kyGFXProgram id='2' type='geometry'/></kyState>"
                 "<kyGFXProgramParameter program='2' type='int' name='n'>7.5</kyGFXProgramParameter>"
                 "<kyGFXProgramParameter program='2' name='f'> 0.25</kyGFXProgramParameter></kyNode>",
                 m_folder);
    ASSERT_TRUE(node.valid());
    const kyGFXProgram* program = node->getState()->getGFXProgram(KY_GFX_GEOMETRY_PROGRAM);
    ASSERT_NE(program, nullptr);
    // The cast serves the access alone; the list is read and not changed.
    const kyRefList<kyGFXProgramParameter>& list = const_cast<kyGFXProgram*>(program)->getLocalParameterList();
    ASSERT_EQ(list.getSize(), 2u);
    EXPECT_EQ(list.getFirst()->m_values.get(0).i, 7);
    EXPECT_EQ(list.getLast()->m_type, KY_GFX_PARAMETER_FLOAT);
    EXPECT_EQ(list.getLast()->m_values.get(0).f, 0.25f);
}

// --- Failures -------------------------------------------------------------------------------

struct SeFailureCase : kyTestSupport::NamedRow
{
    // The root element without the XML declaration, which the test puts in front.
    const char* document;
    // The complete captured text, compared letter for letter, so a row also fails if the load
    // reports anything more.
    const char* message;
};

// Ids are shared by all element types, so a kyState may not reuse the id of its kyNode, and an id
// of the wrong type counts as missing, as with state='3' naming a node. The unit count 4000000000
// shows up in its message as 4000000000 - 4294967296 = -294967296. A parameter without a type is a
// single float, hence the wrong number of arguments for "1,2". A source must be a CDATA section:
// plain text and an empty element give the same message.
const SeFailureCase kSeFailureCases[] = {
    {{"StateRef"}, "<kyNode><kyState ref='5'/></kyNode>", "Missing reference in kyState ref='5'"},
    {{"StateId"}, "<kyNode id='1'><kyState id='1'/></kyNode>", "Multiple id found. id=1"},
    {{"StateUnits"}, "<kyNode><kyState texture_units='4000000000'/></kyNode>",
     "Texture units -294967296 out of range in kyState"},
    {{"MaterialRef"}, "<kyNode><kyState><kyMaterial ref='4'/></kyState></kyNode>",
     "Missing reference in kyMaterial ref='4'"},
    {{"MaterialWithoutNode"}, "<doc><kyMaterial/></doc>", "Missing state in kyMaterial"},
    {{"MaterialOfANode"}, "<kyGroup><kyNode id='3'/><kyMaterial state='3'/></kyGroup>",
     "Missing state in kyMaterial"},
    {{"ColourMaterial"}, "<kyNode><ambient material='9'>{1,1,1,1}</ambient></kyNode>",
     "Missing reference in ambient material='9'"},
    {{"ColourEmission"}, "<kyNode><emission material='9'/></kyNode>", "Missing reference in emission material='9'"},
    {{"ColourValue"}, "<kyNode><kyState><kyMaterial id='2'/></kyState><specular material='2'>{1,1,1</specular>"
                      "</kyNode>",
     "Missing third ',' in Vec4"},
    {{"TextureRef"}, "<kyNode><kyState><kyTexture ref='3'/></kyState></kyNode>",
     "Missing reference in kyTexture ref='3'"},
    {{"TextureWithoutNode"}, "<doc><kyTexture/></doc>", "Missing state in kyTexture"},
    {{"TextureUnit"}, "<kyNode><kyState><kyTexture unit='99'/></kyState></kyNode>",
     "Texture unit 99 out of range in kyTexture"},
    {{"ImageRef"}, "<kyNode><kyImage ref='3'/></kyNode>", "Missing reference in kyImage ref='3'"},
    {{"ImageId"}, "<kyNode id='1'><kyImage id='1' name='a'/></kyNode>", "Multiple id found. id=1"},
    {{"TransparencyColour"}, "<kyNode><kyImage name='a' transparency_color='{1,2}'/></kyNode>",
     "Failed to parse tranparency color in kyImage"},
    {{"ProgramRef"}, "<kyNode><kyState><kyGFXProgram ref='3'/></kyState></kyNode>",
     "Missing reference in kyGFXProgram ref='3'"},
    {{"Builtin"}, "<kyNode><kyState><kyGFXProgram builtin='NO_SUCH'/></kyState></kyNode>",
     "Missing builtin shader 'NO_SUCH'"},
    {{"ProgramWithoutNode"}, "<doc><kyGFXProgram/></doc>", "Missing state in kyGFXProgram"},
    {{"ParameterProgram"}, "<kyNode><kyGFXProgramParameter program='2'>1</kyGFXProgramParameter></kyNode>",
     "Missing program in kyGFXProgramParameter"},
    {{"ParameterRef"}, "<kyNode><kyState><kyGFXProgram id='2'/></kyState><kyGFXProgramParameter program='2' "
                       "ref='7'>1</kyGFXProgramParameter></kyNode>",
     "Missing reference in kyGFXProgramParameter ref='7'"},
    {{"ParameterType"}, "<kyNode><kyState><kyGFXProgram id='2'/></kyState><kyGFXProgramParameter program='2' "
                        "type='mat4'>1</kyGFXProgramParameter></kyNode>",
     "Wrong type in kyGFXProgramParameter type='mat4'"},
    {{"ParameterCount"}, "<kyNode><kyState><kyGFXProgram id='2'/></kyState><kyGFXProgramParameter program='2'>1,2"
                         "</kyGFXProgramParameter></kyNode>",
     "Wrong number of arguments in kyGFXProgramParameter"},
    {{"ParameterList"}, "<kyNode><kyState><kyGFXProgram id='2'/></kyState><kyGFXProgramParameter program='2'>1,"
                        "</kyGFXProgramParameter></kyNode>",
     "Missing number after ','"},
    {{"ParameterVec2"}, "<kyNode><kyState><kyGFXProgram id='2'/></kyState><kyGFXProgramParameter program='2' "
                        "type='vec2'>{1}</kyGFXProgramParameter></kyNode>",
     "Missing ',' in Vec2"},
    {{"SourceProgram"}, "<kyNode><source program='4'><![CDATA[x]]></source></kyNode>", "Missing program in source"},
    {{"SourceCData"}, "<kyNode><kyState><kyGFXProgram id='2'/></kyState><source program='2'>x</source></kyNode>",
     "Missing source CDATA section"},
    {{"SourceEmpty"}, "<kyNode><kyState><kyGFXProgram id='2'/></kyState><source program='2'/></kyNode>",
     "Missing source CDATA section"},
};

class kyKYLStateFailures : public kyKYLStateElements, public ::testing::WithParamInterface<SeFailureCase>
{
};

TEST_P(kyKYLStateFailures, EndTheLoadWithTheirText)
{
    const SeFailureCase& c = GetParam();
    kyMessageCapture capture(KY_MESSAGE_WARNING);
    kyRefPointer<kyNode> scene = loadText(std::string("<?xml version='1.0'?>") + c.document, m_folder);
    // A failure anywhere in the document gives no scene at all, not the part read so far.
    EXPECT_FALSE(scene.valid());
    EXPECT_EQ(capture.text(), c.message);
}

// The prefix Table is used for the other suite as well; gtest tells them apart by the fixture name
// that follows it.
INSTANTIATE_TEST_SUITE_P(Table, kyKYLStateFailures, ::testing::ValuesIn(kSeFailureCases),
                         kyTestSupport::RowName());

TEST_F(kyKYLStateElements, AColourWithoutMaterialIsIgnoredWithAWarning)
{
    // Leaving out the material attribute is a warning that names the element, whereas naming an
    // unknown material, as the ColourMaterial row does, ends the load.
    const std::string warnings = seLoadWarnings("<kyNode><ambient>{1,1,1,1}</ambient></kyNode>", m_folder);
    EXPECT_EQ(warnings, "Element 'ambient' names no material and is ignored");
}

} // namespace
