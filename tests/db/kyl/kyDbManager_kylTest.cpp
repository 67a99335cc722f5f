// The kyl scene format end to end: scenes saved and loaded through the
// database registry, documents checked by xmllint and Python's ElementTree,
// the reader's context rules, includes, registration and the writer.

#include "kyKYLTestSupport.h"

#include "kyDbProgressCapture.h"

#include "kyAttribute_LatPos.h"
#include "chain_kyl.h"
#include "kyGFXProgram_kyl.h"
#include "kyGeometryShape_kyl.h"
#include "kyGeometry_kyl.h"
#include "kyGroup_kyl.h"
#include "kyImage_kyl.h"
#include "kyMaterial_kyl.h"
#include "kyState_kyl.h"
#include "kyTexture_kyl.h"
#include "kyKYLReader.h"
#include "kyKYLWriter.h"
#include "kyLod_kyl.h"
#include "kyNodeConstantsManager.h"
#include "kyNode_kyl.h"
#include "kyRefLink_kyl.h"
#include "kyScene_kyl.h"
#include "kySwitch_kyl.h"
#include "kyTransformBase_kyl.h"
#include "kyTransform_kyl.h"

#include "kyAttach.h"
#include "kyDynamicTypeContainer.h"
#include "kyDynamicTypeCustom.h"
#include "kyEnvironment.h"
#include "kyGroup.h"
#include "kyLod.h"
#include "kyMessageCapture.h"
#include "kyNodeDbInfo.h"
#include "kyResourceGroup.h"
#include "kyScene.h"
#include "kySerializeAdapterString.h"
#include "kySwitch.h"
#include "kyTestSupport.h"
#include "kyTransform.h"
#include "kyTransformBase.h"
#include "kyUserDataAttributeContainer.h"
#include "kyXmlDom.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

namespace {

using namespace kyKYLTestSupport;

/// A temporary folder and the kyl manager for each test.
class kyDbManager_kylTest : public ::testing::Test
{
protected:
    // Declared before the manager so that it outlives it: members are destroyed in reverse order
    // of declaration, and the files stay on disk until the manager is gone.
    kyTempDirectory m_folder;
    KylManager m_manager;
};

/// The elements of a document in order, one line each: the tag and its
/// attributes as Python's ElementTree reads them ("tag a=v b=w").
std::string kmElements(const std::string& path)
{
    // iter() walks the tree in document order, parent before children, so the lines show nesting
    // only through their order. Character data is not printed, so an element's text content is not
    // compared here. The path stands in single quotes for the shell and must not contain one.
    return kyTestSupport::commandOutput(
        "python3 -c \"import sys, xml.etree.ElementTree as E\n"
        "for e in E.parse(sys.argv[1]).getroot().iter():\n"
        "    print(' '.join([e.tag] + [k + '=' + v for k, v in e.attrib.items()]))\" '" +
        path + "'");
}

bool kmXmllint(const std::string& path)
{
    // system() gives 0 only when the shell ran and xmllint accepted the document, so a machine
    // without xmllint fails the check instead of passing it.
    return std::system(("xmllint --noout '" + path + "'").c_str()) == 0;
}

kyNode* kmChild(kyNode* node, unsigned int index)
{
    // dynamic_cast of a null pointer is null, so a null node and a node that is no group both
    // answer null. Callers can pass an unchecked lookup and test the result once.
    auto* group = dynamic_cast<kyGroup*>(node);
    return group ? group->getNode(index) : nullptr;
}

std::string kmName(const kyNode* node)
{
    // The placeholder for a null node makes a name comparison fail with a readable text where a
    // dereference would crash the test run.
    return node ? kyTestSupport::text(node->getName()) : "<none>";
}

/// A container of user data holding one LatPos.
kyUserDataAttributeContainer* kmLocation()
{
    // Returned as a raw pointer with no reference held here; the callers hand it straight to
    // addUserData.
    auto* container = new kyUserDataAttributeContainer();
    container->setAttribute("origin", kyDynamicTypeCustom<kyAttribute_LatPos>(kyAttribute_LatPos(57.7, 11.97, 12)));
    return container;
}

/// A scene with one of each element and a node under two groups.
kyRefPointer<kyGroup> kmSampleScene()
{
    // The order of the addNode calls on the root is a contract. The round trip test reaches the
    // children by index, 0 for "plain" to 13 for "group", and the layout test expects the elements
    // in the same order. A node put in between shifts both tests, and one that gets a number also
    // shifts the ids after it.
    kyRefPointer<kyGroup> root = new kyGroup(kyString("root"));
    root->addNode(new kyNode(kyString("plain")));

    // The name holds the five characters XML has predefined entities for, so writing and reading
    // must escape and restore each of them.
    kyNode* masks = new kyNode(kyString("a<&>\"'b"));
    // Both masks have the top bit set, which shows that masks are written as signed numbers:
    // 0x80000000 becomes -2147483648 and 0xFFFFFFFE becomes -2.
    masks->setCullMask(0x80000000u);
    masks->setIntersectMask(0xFFFFFFFEu);
    masks->setForceLocalIncludeBoundary(true);
    masks->setForceChildRecursiveIncludeBoundary(true);
    masks->setForceRecursiveIncludeBoundary(true);
    root->addNode(masks);

    // Set by components, this transform is written with scale and translation attributes. The next
    // one gets a whole matrix and is written with a single transform attribute instead.
    kyTransform* parts = new kyTransform(kyString("parts"));
    parts->setScale(2, 2, 2);
    parts->setTranslation(1, 2, 3);
    root->addNode(parts);
    kyTransform* matrix = new kyTransform(kyString("matrix"));
    kyMatrix4 m;
    // Elements 12 to 14 are the translation. The matrix is stored by columns but written by rows,
    // so 5, 6 and 7.5 appear as the last value of the first three rows:
    // [1,0,0,5][0,1,0,6][0,0,1,7.5].
    m[12] = 5;
    m[13] = 6;
    m[14] = 7.5f;
    matrix->setTransform(m);
    root->addNode(matrix);
    // With nothing set, this transform is written with its name alone and must come back inactive.
    root->addNode(new kyTransform(kyString("identity")));

    kyTransformBase* bases = new kyTransformBase(kyString("bases"));
    bases->setNumberOfBases(3);
    root->addNode(bases);

    kySwitch* choice = new kySwitch(kyString("switch"));
    // Unlike the cull and intersect masks, the switch value is written unsigned: all bits set
    // becomes 4294967295, not -1.
    choice->setSwitchVal(0xFFFFFFFFu);
    choice->useMaskValues(1);
    choice->setMaskWordCount(1);
    choice->setMaskValueCount(2);
    // The arguments are row, value and word. The two rows of one word each become two
    // switch_mask_value elements, for example mask_value=6 switch_value=1 word_offset=0 for the
    // second call.
    choice->setMaskValue(0, 5, 0);
    choice->setMaskValue(1, 6, 0);
    choice->addNode(new kyNode(kyString("s0")));
    root->addNode(choice);

    kyLod* lod = new kyLod(kyString("lod"));
    // With levels in use, each level set below becomes a kyLodLevel element of its own that names
    // this node by id.
    lod->useLevels(1);
    lod->setLOD(0, 1, 100, 200, 0, 0);
    // The last two arguments are the near and far fade. Level 0 has zero for both and its element
    // leaves them out; this level is written with near_fade=5 far_fade=6.
    lod->setLOD(1, 1, 200, 300, 5, 6);
    lod->useForceEnableMask(1, 4);
    lod->addNode(new kyNode(kyString("l0")));
    lod->addNode(new kyNode(kyString("l1")));
    root->addNode(lod);
    kyLod* generic = new kyLod(kyString("generic"));
    // Without levels, the one range is written as enable, near and far on the kyLod element
    // itself. Nothing refers back to this node, so it gets no id.
    generic->useLevels(0);
    generic->setLOD(0, 1, 100, 500, 0, 0);
    root->addNode(generic);

    // One node goes under two groups. The first place in document order, below the scene, gets the
    // full element with an id; the second, below the attach, becomes a kyRefLink to that id.
    kyNode* shared = new kyNode(kyString("shared"));
    kyScene* scene = new kyScene(kyString("scene"));
    scene->addNode(shared);
    root->addNode(scene);
    kyAttach* attach = new kyAttach(kyString("attach"));
    attach->addNode(shared);
    root->addNode(attach);
    root->addNode(new kyEnvironment(kyString("environment")));
    root->addNode(new kyResourceGroup(kyString("resource")));

    kyGroup* located = new kyGroup(kyString("group"));
    kyNode* place = new kyNode(kyString("located"));
    // User data alone is enough to give a node an id, although this one has a single parent.
    place->addUserData("place", kmLocation());
    located->addNode(place);
    root->addNode(located);
    return root;
}

// The document of the sample scene, element by element as an independent
// reader sees it: attribute order, signed masks, distances, numbering.
TEST_F(kyDbManager_kylTest, WritesEachElementAsTheFormatLaysItOut)
{
    kyRefPointer<kyGroup> scene = kmSampleScene();
    const std::string path = m_folder / "sample.kyl";
    ASSERT_TRUE(save(scene.get(), path));
    EXPECT_TRUE(kmXmllint(path)) << readText(path);
    // rfind with start position 0 can match only at the beginning, so a result of 0 means that the
    // text starts with the declaration.
    EXPECT_EQ(readText(path).rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"", 0), 0u) << readText(path);
    // Ids follow document order and go to nodes something may refer to: the switch is 1 and the
    // lod 2, for their rows, the shared node 3 and the node with user data 4. The attach shows
    // recursive_include=yes although the sample scene never sets it.
    EXPECT_EQ(kmElements(path), "kyGroup name=root\n"
                                "kyNode name=plain\n"
                                "kyNode name=a<&>\"'b cullmask=-2147483648 intersectmask=-2 local_include=yes "
                                "child_include=yes recursive_include=yes\n"
                                "kyTransform scale={2,2,2} translation={1,2,3} name=parts\n"
                                "kyTransform transform=[[1,0,0,5][0,1,0,6][0,0,1,7.5][0,0,0,1]] name=matrix\n"
                                "kyTransform name=identity\n"
                                "kyTransformBase base_count=3 name=bases\n"
                                "kySwitch switch_value=4294967295 mask_values=yes mask_word_count=1 "
                                "mask_value_count=2 id=1 name=switch\n"
                                "switch_mask_value switch=1 mask_value=5 switch_value=0 word_offset=0\n"
                                "switch_mask_value switch=1 mask_value=6 switch_value=1 word_offset=0\n"
                                "kyNode name=s0\n"
                                "kyLod center={0,0,0} levels=yes id=2 name=lod\n"
                                "kyLodLevel lod=2 level=0 enable=1 near=100 far=200\n"
                                "kyLodLevel lod=2 level=1 enable=1 near=200 far=300 near_fade=5 far_fade=6 "
                                "enable_mask=4\n"
                                "kyNode name=l0\n"
                                "kyNode name=l1\n"
                                "kyLod center={0,0,0} enable=1 near=100 far=500 name=generic\n"
                                "kyScene name=scene\n"
                                "kyNode id=3 name=shared\n"
                                "kyAttach name=attach recursive_include=yes\n"
                                "kyRefLink ref=3 class=kyNode\n"
                                "kyEnvironment name=environment\n"
                                "kyResourceGroup name=resource\n"
                                "kyGroup name=group\n"
                                "kyNode id=4 name=located\n"
                                "kyDyn name=place type=cont\n"
                                "kyDyn name=origin type=LatPos\n");
}

// Saved and loaded again, every setting of the handled classes comes back;
// the shared node is one node under both groups.
TEST_F(kyDbManager_kylTest, RoundTripsTheSampleScene)
{
    // Declared outside the block so that the loaded scene outlives the original. The original is
    // released before the checks, so the loaded scene has to stand on its own.
    kyRefPointer<kyNode> back;
    {
        kyRefPointer<kyGroup> scene = kmSampleScene();
        const std::string path = m_folder / "sample.kyl";
        ASSERT_TRUE(save(scene.get(), path));
        back = load(path, KY_DB_FLAG_NO_PROGRESS);
    }
    ASSERT_TRUE(back.valid());
    // One reference means that the loaded root is held by this pointer alone, with none left
    // behind by the reading.
    EXPECT_EQ(back->getRef(), 1u);
    ASSERT_TRUE(back->isExactType(kyGroup::getClassType()));
    // Loading marks the root with the format it came from.
    EXPECT_EQ(kyTestSupport::text(kyGetNodeDbInfo(back.get(), "DbI-Type").getString()), "kyl");
    auto* root = static_cast<kyGroup*>(back.get());
    ASSERT_EQ(root->getNumberOfNodes(), 14u);
    // The names follow the order in which kmSampleScene adds its children and must be changed
    // together with it and with the count of 14.
    const char* names[] = {"plain", "a<&>\"'b", "parts",    "matrix",      "identity", "bases", "switch",
                           "lod",   "generic",  "scene",    "attach",      "environment", "resource", "group"};
    for (unsigned int i = 0; i < 14; ++i)
        EXPECT_EQ(kmName(root->getNode(i)), names[i]);

    kyNode* masks = root->getNode(1);
    EXPECT_EQ(masks->getCullMask(), 0x80000000u);
    EXPECT_EQ(masks->getIntersectMask(), 0xFFFFFFFEu);
    EXPECT_TRUE(masks->getForceLocalIncludeBoundary());
    EXPECT_TRUE(masks->getForceChildRecursiveIncludeBoundary());
    EXPECT_TRUE(masks->getForceRecursiveIncludeBoundary());
    // The element of "plain" carries no masks, so this is what a node has when the attribute is
    // absent: all bits set.
    EXPECT_EQ(root->getNode(0)->getIntersectMask(), 0xFFFFFFFFu);

    auto* parts = dynamic_cast<kyTransform*>(root->getNode(2));
    ASSERT_NE(parts, nullptr);
    kyVec3 v;
    // The getter fills v and answers whether the component is set. The assertion matters because v
    // is reused, and a getter that left it alone would let the next comparison see an old value.
    ASSERT_TRUE(parts->getScale(v));
    EXPECT_EQ(v, kyVec3(2, 2, 2));
    ASSERT_TRUE(parts->getTranslation(v));
    EXPECT_EQ(v, kyVec3(1, 2, 3));
    auto* matrix = dynamic_cast<kyTransform*>(root->getNode(3));
    ASSERT_NE(matrix, nullptr);
    // A transform loaded from a matrix has no separate scale, even though its matrix could be
    // split into one.
    EXPECT_FALSE(matrix->hasScale());
    EXPECT_EQ(matrix->getTransform()[12], 5.0f);
    EXPECT_EQ(matrix->getTransform()[13], 6.0f);
    EXPECT_EQ(matrix->getTransform()[14], 7.5f);
    auto* identity = dynamic_cast<kyTransform*>(root->getNode(4));
    ASSERT_NE(identity, nullptr);
    EXPECT_FALSE(identity->isActive());
    auto* bases = dynamic_cast<kyTransformBase*>(root->getNode(5));
    ASSERT_NE(bases, nullptr);
    EXPECT_EQ(bases->getNumberOfBases(), 3u);

    auto* choice = dynamic_cast<kySwitch*>(root->getNode(6));
    ASSERT_NE(choice, nullptr);
    EXPECT_EQ(choice->getSwitchVal(), 0xFFFFFFFFu);
    EXPECT_TRUE(choice->useMaskValues());
    EXPECT_EQ(choice->getMaskWordCount(), 1u);
    // The getter takes row and word, whereas setMaskValue takes row, value and word.
    EXPECT_EQ(choice->getMaskValue(0, 0), 5u);
    EXPECT_EQ(choice->getMaskValue(1, 0), 6u);
    EXPECT_EQ(kmName(choice->getNode(0)), "s0");

    auto* lod = dynamic_cast<kyLod*>(root->getNode(7));
    ASSERT_NE(lod, nullptr);
    EXPECT_TRUE(lod->useLevels());
    unsigned char enabled = 0;
    float nearD = 0, farD = 0, nearFade = 0, farFade = 0;
    // getLOD returns distances as they were given to setLOD, not in the squared form they are kept
    // in.
    lod->getLOD(1, &enabled, &nearD, &farD, &nearFade, &farFade);
    EXPECT_EQ(enabled, 1);
    EXPECT_EQ(nearD, 200.0f);
    EXPECT_EQ(farD, 300.0f);
    EXPECT_EQ(nearFade, 5.0f);
    EXPECT_EQ(farFade, 6.0f);
    // Called with the level alone, this reads the mask back; with a second argument it sets it.
    EXPECT_EQ(lod->useForceEnableMask(1), 4u);
    // Distances are stored squared: 100 is 10000 inside.
    EXPECT_EQ(lod->getLevels()[0].getNearDistance(), 10000.0f);
    EXPECT_EQ(lod->getNumberOfNodes(), 2u);
    auto* generic = dynamic_cast<kyLod*>(root->getNode(8));
    ASSERT_NE(generic, nullptr);
    EXPECT_FALSE(generic->useLevels());
    // Null is accepted for the fades, which this check does not need.
    generic->getLOD(0, &enabled, &nearD, &farD, nullptr, nullptr);
    EXPECT_EQ(nearD, 100.0f);
    EXPECT_EQ(farD, 500.0f);

    EXPECT_TRUE(root->getNode(9)->isExactType(kyScene::getClassType()));
    EXPECT_TRUE(root->getNode(10)->isExactType(kyAttach::getClassType()));
    EXPECT_TRUE(root->getNode(11)->isExactType(kyEnvironment::getClassType()));
    EXPECT_TRUE(root->getNode(12)->isExactType(kyResourceGroup::getClassType()));
    kyNode* shared = kmChild(root->getNode(9), 0);
    ASSERT_NE(shared, nullptr);
    // The pointers are compared, not the contents: two equal copies of the node would fail here.
    // The parent count confirms that both groups own the same object.
    EXPECT_EQ(kmChild(root->getNode(10), 0), shared);
    EXPECT_EQ(shared->getNumberOfParents(), 2u);

    kyNode* located = kmChild(root->getNode(13), 0);
    ASSERT_NE(located, nullptr);
    auto* place = dynamic_cast<kyUserDataAttributeContainer*>(located->getUserData("place"));
    ASSERT_NE(place, nullptr);
    const kyAttribute_LatPos origin = kyDynamicTypeCustom<kyAttribute_LatPos>(place->getAttribute("origin"));
    // Compared for exact equality although 57.7 and 11.97 have no exact binary form, so the text
    // in the document must carry enough digits to give back the same double.
    EXPECT_EQ(origin.latitude, 57.7);
    EXPECT_EQ(origin.longitude, 11.97);
    EXPECT_EQ(origin.height, 12.0);
}

// A node with user data is numbered even under one parent; a node shared
// twice is numbered; a plain node under one parent is not.
TEST_F(kyDbManager_kylTest, NumbersOnlyNodesThatMayBeReferredTo)
{
    kyRefPointer<kyNode> single = new kyNode(kyString("single"));
    // Without user data and with no parent, nothing can refer to the node, so no id is written at
    // all.
    EXPECT_EQ(saveText(single.get(), m_folder).find("id="), std::string::npos);
    single->addUserData("data", new kyUserDataAttributeContainer());
    // The second save numbers from 1 again. Numbers belong to one run of the writer and are not
    // kept on the node.
    EXPECT_NE(saveText(single.get(), m_folder).find("<kyNode id=\"1\" name=\"single\">"), std::string::npos)
        << saveText(single.get(), m_folder);
}

// Components other than scale and translation, a level without far limit
// and an origin come back as they were.
TEST_F(kyDbManager_kylTest, RoundTripsOriginHprAndUnlimitedLevels)
{
    kyRefPointer<kyGroup> root = new kyGroup();
    kyTransform* turned = new kyTransform(kyString("turned"));
    turned->setOrigin(kyVec3(1, 0, 0), true);
    turned->setHPR(kyVec3(90, 0.5f, -45));
    turned->setBaseID(7);
    root->addNode(turned);
    kyLod* open = new kyLod(kyString("open"));
    // No setLOD follows, so the range stays at what a new kyLod starts with.
    open->useLevels(0);
    root->addNode(open);
    // The text is kept in a variable so that the failure messages below can show the document that
    // was read.
    const std::string text = saveText(root.get(), m_folder);
    kyRefPointer<kyNode> back = loadText(text, m_folder);
    ASSERT_TRUE(back.valid()) << text;
    auto* transform = dynamic_cast<kyTransform*>(kmChild(back.get(), 0));
    ASSERT_NE(transform, nullptr) << text;
    kyVec3 v;
    ASSERT_TRUE(transform->getOrigin(v));
    EXPECT_EQ(v, kyVec3(1, 0, 0));
    ASSERT_TRUE(transform->getHPR(v));
    EXPECT_EQ(v, kyVec3(90, 0.5f, -45));
    EXPECT_EQ(transform->getBaseID(), 7u);
    auto* lod = dynamic_cast<kyLod*>(kmChild(back.get(), 1));
    ASSERT_NE(lod, nullptr) << text;
    unsigned char enabled = 0;
    // The near distance starts at -1 so that the expected 0 can come only from getLOD, not from
    // the initial value.
    float nearD = -1, farD = 0;
    lod->getLOD(0, &enabled, &nearD, &farD, nullptr, nullptr);
    float expectedFar = 0;
    // The expected far distance is asked from the original node instead of being written as a
    // number, so the test holds whatever value stands for no limit.
    open->getLOD(0, nullptr, nullptr, &expectedFar, nullptr, nullptr);
    EXPECT_EQ(enabled, 1);
    EXPECT_EQ(nearD, 0.0f);
    EXPECT_EQ(farD, expectedFar) << text;
}

// A scene whose text cannot be written as XML is refused with the writer's
// text; the save answers false.
TEST_F(kyDbManager_kylTest, ASceneThatCannotBeWrittenFailsWithTheWritersText)
{
    // Character 1 is not allowed in XML 1.0, not even as a character reference, so escaping cannot
    // save this name. The hex escape ends at the 'n', which is no hex digit.
    kyRefPointer<kyNode> node = new kyNode(kyString("bad\x01name"));
    // The capture must exist before the save, or the warning would pass unrecorded.
    kyMessageCapture capture(KY_MESSAGE_WARNING);
    EXPECT_FALSE(save(node.get(), m_folder / "bad.kyl"));
    EXPECT_EQ(capture.text(), "Attribute value is malformed");
}

// Python writes a document the way the format describes it; we read it.
TEST_F(kyDbManager_kylTest, ReadsADocumentWrittenByElementTree)
{
    // The document holds loose forms the reader has to take: spaces inside '{1, 2 ,3 }', a level
    // with enable='2', a reference '7.9', and a transform with both a matrix and a scale.
    const std::string path = m_folder / "python.kyl";
    kyTestSupport::commandOutput(
        "python3 -c \"import sys, xml.etree.ElementTree as E\n"
        "r = E.Element('kyScene', name='top')\n"
        "t = E.SubElement(r, 'kyTransform', scale='{1, 2 ,3 }', hpr='{90,0,0}', name='t')\n"
        "E.SubElement(t, 'kyNode', id='7', name='leaf', cullmask='-2')\n"
        "s = E.SubElement(r, 'kySwitch', switch_value='2', mask_word_count='2', mask_value_count='1', id='8')\n"
        "E.SubElement(s, 'switch_mask_value', switch='8', mask_value='4294967295', switch_value='0', word_offset='1')\n"
        "l = E.SubElement(r, 'kyLod', levels='yes', id='9', center='{1,1,1}')\n"
        "E.SubElement(l, 'kyLodLevel', lod='9', level='0', enable='2', near='100', far='250')\n"
        "E.SubElement(l, 'kyRefLink', ref='7.9')\n"
        "E.SubElement(r, 'kyTransform', transform='[[1,0,0,4][0,1,0,5][0,0,1,6][0,0,0,1]]', scale='{3,3,3}')\n"
        "E.ElementTree(r).write(sys.argv[1], xml_declaration=True, encoding='UTF-8')\" '" +
        path + "'");
    kyRefPointer<kyNode> scene = load(path);
    ASSERT_TRUE(scene.valid());
    ASSERT_TRUE(scene->isExactType(kyScene::getClassType()));
    // The cast is sound because the assertion above has established that the root is exactly a
    // kyScene, which is a group.
    auto* top = static_cast<kyGroup*>(scene.get());
    ASSERT_EQ(top->getNumberOfNodes(), 4u);
    auto* t = dynamic_cast<kyTransform*>(top->getNode(0));
    ASSERT_NE(t, nullptr);
    kyVec3 v;
    ASSERT_TRUE(t->getScale(v));
    EXPECT_EQ(v, kyVec3(1, 2, 3));
    ASSERT_TRUE(t->getHPR(v));
    EXPECT_EQ(v, kyVec3(90, 0, 0));
    kyNode* leaf = kmChild(t, 0);
    ASSERT_NE(leaf, nullptr);
    // The attribute is signed text: '-2' becomes 0xFFFFFFFE, the reverse of what the writer does
    // with such a mask.
    EXPECT_EQ(leaf->getCullMask(), 0xFFFFFFFEu);
    auto* choice = dynamic_cast<kySwitch*>(top->getNode(1));
    ASSERT_NE(choice, nullptr);
    EXPECT_EQ(choice->getSwitchVal(), 2u);
    // Row 0, word 1, from switch_value='0' and word_offset='1'. The second word exists because the
    // switch declares mask_word_count='2'. The value is the largest 32 bits can hold, so reading
    // it as a signed integer with clamping would lose the top bit.
    EXPECT_EQ(choice->getMaskValue(0, 1), 0xFFFFFFFFu);
    auto* lod = dynamic_cast<kyLod*>(top->getNode(2));
    ASSERT_NE(lod, nullptr);
    unsigned char enabled = 0;
    float nearD = 0, farD = 0;
    lod->getLOD(0, &enabled, &nearD, &farD, nullptr, nullptr);
    // The document says enable='2'; it comes back as 1.
    EXPECT_EQ(enabled, 1);
    EXPECT_EQ(nearD, 100.0f);
    EXPECT_EQ(farD, 250.0f);
    EXPECT_EQ(lod->getCenter(), kyVec3(1, 1, 1));
    // "7.9" names id 7: the leaf joins the level-of-detail group too.
    EXPECT_EQ(kmChild(lod, 0), leaf);
    // The matrix is applied last and wins over the scale.
    auto* matrix = dynamic_cast<kyTransform*>(top->getNode(3));
    ASSERT_NE(matrix, nullptr);
    EXPECT_FALSE(matrix->hasScale());
    EXPECT_EQ(matrix->getTransform()[0], 1.0f);
    EXPECT_EQ(matrix->getTransform()[12], 4.0f);
}

/// A document, the names of the scene's tree in document order ("a(b c)")
/// or "none", and the warning of a failed load ("" when it loads).
struct KmDocumentCase : kyTestSupport::NamedRow
{
    const char* document;
    const char* tree;
    const char* warning;
};

// Writes the children in brackets after the name, so a group b holding c, beside d under a, gives
// "a(b(c) d)". An empty group looks like a plain node, and a node under two groups is written in
// both places. The recursion has no guard of its own and relies on the graph having no cycle.
std::string kmTree(kyNode* node)
{
    if (!node)
        return "none";
    std::string out = kmName(node);
    auto* group = dynamic_cast<kyGroup*>(node);
    if (group && group->getNumberOfNodes()) {
        out += "(";
        for (unsigned int i = 0; i < group->getNumberOfNodes(); ++i)
            out += (i ? " " : "") + kmTree(group->getNode(i));
        out += ")";
    }
    return out;
}

// In the rows with a reference, a shared node shows up at every place it hangs: in
// RefLinkAsGroupMakesItCurrent the x goes into g itself, so both places read g(x). A document
// without a node gives "none" with no warning, while a refused one gives "none" with its text. In
// LevelFarBeyondTheDocument the level is read into a signed 32-bit number, so 3000000000 is
// reported as 3000000000 - 4294967296 = -1294967296.
const KmDocumentCase kKmDocumentCases[] = {
    {{"SiblingAfterAGroupJoinsItsParent"},
     "<kyGroup name='a'><kyGroup name='b'><kyNode name='c'/></kyGroup><kyNode name='d'/></kyGroup>", "a(b(c) d)", ""},
    {{"ElementWithoutHandlerIsTransparent"},
     "<kyGroup name='a'><wrap><kyNode name='b'/><deeper><kyNode name='c'/></deeper></wrap></kyGroup>", "a(b c)", ""},
    {{"FirstNodeInsideUnknownElementIsTheScene"}, "<doc><kyGroup name='a'><kyNode name='b'/></kyGroup></doc>",
     "a(b)", ""},
    {{"NoNodeIsNoScene"}, "<doc><other/></doc>", "none", ""},
    {{"OnlyTheFirstNodeInsideUnknownElementIsTheScene"},
     "<doc><kyGroup name='a'><kyNode name='b'/></kyGroup><kyGroup name='c'><kyNode name='d'/></kyGroup>"
     "<kyNode name='e'/></doc>",
     "a(b)", ""},
    {{"IdsTakeTheirIntegerPart"},
     "<kyGroup name='a'><kyNode id='7' name='n'/><kyRefLink ref='7.000000'/><kyRefLink ref='7.9'/></kyGroup>",
     "a(n n n)", ""},
    {{"RefLinkWithoutRefIsPlainXml"}, "<kyGroup name='a'><kyRefLink><kyNode name='b'/></kyRefLink></kyGroup>",
     "a(b)", ""},
    {{"RefLinkAsGroupMakesItCurrent"},
     "<kyGroup name='a'><kyGroup id='2' name='g'/><kyRefLink ref='2' class='kyGroup'><kyNode name='x'/></kyRefLink>"
     "</kyGroup>",
     "a(g(x) g(x))", ""},
    {{"DuplicateId"}, "<kyGroup id='7'><kyNode id='7'/></kyGroup>", "none", "Multiple id found. id=7"},
    {{"ForwardReference"}, "<kyGroup><kyRefLink ref='9'/><kyNode id='9'/></kyGroup>", "none",
     "Missing reference in kyRefLink ref='9'"},
    {{"UnknownClass"}, "<kyGroup id='1'><kyRefLink ref='1' class='kyNope'/></kyGroup>", "none",
     "Missing KYL Reader class kyNope"},
    {{"RefLinkAsItsOwnClass"}, "<kyGroup id='1'><kyRefLink ref='1' class='kyRefLink'/></kyGroup>", "none",
     "Missing KYL Reader class kyRefLink"},
    {{"GroupReferencedInsideItself"},
     "<kyGroup name='top'><kyGroup id='1' name='g'><kyGroup><kyRefLink ref='1'/></kyGroup></kyGroup></kyGroup>", "none",
     "Node 'g' can not be its own child"},
    {{"RootReferencedInsideItself"}, "<kyGroup id='1' name='r'><kyRefLink ref='1' class='kyGroup'/></kyGroup>",
     "none", "Node 'r' can not be its own child"},
    {{"BadScale"}, "<kyTransform scale='{1,2}'/>", "none", "Failed to parse scale in kyTransform"},
    {{"BadTranslation"}, "<kyTransform translation='(1,2,3)'/>", "none", "Failed to parse translation in kyTransform"},
    {{"BadOrigin"}, "<kyTransform origin='{1,2,3'/>", "none", "Failed to parse origin in kyTransform"},
    {{"BadHpr"}, "<kyTransform hpr='{a,2,3}'/>", "none", "Failed to parse HPR in kyTransform"},
    {{"BadMatrix"}, "<kyTransform transform='[[1,0,0,0]]'/>", "none", "Failed to parse transform in kyTransform"},
    {{"BadCenter"}, "<kyLod center='{1,2,3,4}'/>", "none", "Failed to parse center in kyLod"},
    {{"MaskValueOfUnknownSwitch"}, "<kyGroup><switch_mask_value switch='3'/></kyGroup>", "none",
     "Missing reference in switch_mask_value switch='3'"},
    {{"MaskValueOfANodeIsIgnored"},
     "<kyGroup name='a'><kyNode id='3' name='n'/><switch_mask_value switch='3' mask_value='1'/></kyGroup>", "a(n)", ""},
    {{"MaskValueFarBeyondTheDocument"},
     "<kySwitch id='1' mask_word_count='1000'><switch_mask_value switch='1' switch_value='4000000' "
     "word_offset='999'/></kySwitch>",
     "none", "Mask value row 4000000 word 999 out of range in switch_mask_value"},
    {{"LevelOfUnknownGroup"}, "<kyGroup><kyLodLevel lod='4'/></kyGroup>", "none",
     "Missing reference in kyLodLevel lod='4'"},
    {{"LevelWithoutGroupHasNoEffect"}, "<kyGroup name='a'><kyLodLevel level='2' near='5'/></kyGroup>", "a", ""},
    {{"LevelFarBeyondTheDocument"}, "<kyLod id='1'><kyLodLevel lod='1' level='3000000000'/></kyLod>", "none",
     "Level -1294967296 out of range in kyLodLevel"},
    {{"DynBeforeTheFirstNodeIsDropped"},
     "<doc><kyDyn name='x' type='cont'></kyDyn><kyNode name='n'/></doc>", "n", ""},
    {{"DynThatIsNoContainer"}, "<kyNode><kyDyn name='x' type='num'>1</kyDyn></kyNode>", "none",
     "Invalid DynamicType data in kyl reader"},
};

// Takes over the fixture, so every row runs with a new folder and a newly registered manager, and
// no ids or files pass from one row to the next.
class kyDbManager_kylDocument : public kyDbManager_kylTest, public ::testing::WithParamInterface<KmDocumentCase>
{
};

TEST_P(kyDbManager_kylDocument, Loads)
{
    const KmDocumentCase& c = GetParam();
    kyMessageCapture capture(KY_MESSAGE_WARNING);
    // The declaration is put in front here, which keeps it out of the table rows.
    kyRefPointer<kyNode> scene = loadText(std::string("<?xml version='1.0'?>") + c.document, m_folder);
    EXPECT_EQ(kmTree(scene.get()), c.tree);
    // The captured lines are joined without a separator and compared as a whole, so a second
    // warning, or one from a load that should be silent, fails the row.
    std::string warnings;
    for (const auto& line : capture.lines())
        warnings += line.text;
    EXPECT_EQ(warnings, c.warning);
}

// The last argument gives the test names. GoogleTest needs them to be unique and made of letters,
// digits and underscores, which limits what a new row may be called.
INSTANTIATE_TEST_SUITE_P(Table, kyDbManager_kylDocument, ::testing::ValuesIn(kKmDocumentCases),
                         kyTestSupport::RowName());

// User data read from a document attaches to the node of its element.
TEST_F(kyDbManager_kylTest, ContainersBecomeUserDataOfTheCurrentNode)
{
    kyRefPointer<kyNode> node = new kyNode(kyString("n"));
    node->addUserData("place", kmLocation());
    const std::string text = saveText(node.get(), m_folder);
    // The original is dropped before the load, so the location checked below can have come only
    // from the text.
    node = nullptr;
    kyRefPointer<kyNode> back = loadText(text, m_folder);
    ASSERT_TRUE(back.valid());
    auto* place = dynamic_cast<kyUserDataAttributeContainer*>(back->getUserData("place"));
    ASSERT_NE(place, nullptr);
    const kyAttribute_LatPos origin = kyDynamicTypeCustom<kyAttribute_LatPos>(place->getAttribute("origin"));
    EXPECT_EQ(origin.latitude, 57.7);
}

// --- Includes ---------------------------------------------------------------------------

TEST_F(kyDbManager_kylTest, IncludesLoadRelativeAndAbsoluteUrlsIntoTheCurrentGroup)
{
    // The folder has to exist before a file can be written into it.
    std::filesystem::create_directory(m_folder / "parts");
    writeText(m_folder / "parts/a.kyl", "<kyNode name='a'/>");
    writeText(m_folder / "b.kyl", "<kyNode name='b'/>");
    // The first include is relative to the including document and the second is an absolute path.
    // Each lands in the group open at that point, so b goes under inner and not under main. The
    // missing file adds nothing and does not fail the load around it.
    const std::string main = "<kyGroup name='main'><?include parts/a.kyl?><kyGroup name='inner'><?include " +
                             (m_folder / "b.kyl") + "?></kyGroup><?include missing.kyl?></kyGroup>";
    kyMessageCapture capture(KY_MESSAGE_WARNING);
    kyRefPointer<kyNode> scene = loadText(main, m_folder, "main.kyl", KY_DB_FLAG_NO_PROGRESS | KY_DB_FLAG_QUIET);
    EXPECT_EQ(kmTree(scene.get()), "main(a inner(b))");
}

TEST_F(kyDbManager_kylTest, AnIncludeOfADocumentStillBeingReadIsSkipped)
{
    // loop.kyl includes other.kyl, which includes loop.kyl while that is still open. The inner
    // include is skipped, so "other" stays an empty group and the load ends with "loop(x other)"
    // instead of recursing without end.
    writeText(m_folder / "loop.kyl", "<kyGroup name='loop'><kyNode name='x'/><?include other.kyl?></kyGroup>");
    writeText(m_folder / "other.kyl", "<kyGroup name='other'><?include loop.kyl?></kyGroup>");
    kyMessageCapture capture(KY_MESSAGE_WARNING);
    kyRefPointer<kyNode> scene = load(m_folder / "loop.kyl");
    EXPECT_EQ(kmTree(scene.get()), "loop(x other)");
    EXPECT_NE(capture.text().find("is a document still being read; it is not read again"), std::string::npos)
        << capture.text();

    // The shortest loop, a document that includes itself, must be caught as well.
    writeText(m_folder / "self.kyl", "<kyGroup name='self'><?include self.kyl?></kyGroup>");
    // The temporary pointer returned by load lives until the end of the full expression, so the
    // scene is still held while kmTree walks it.
    EXPECT_EQ(kmTree(load(m_folder / "self.kyl").get()), "self");
}

TEST_F(kyDbManager_kylTest, AnIncludeOutsideEveryGroupAddsNothing)
{
    writeText(m_folder / "a.kyl", "<kyNode name='a'/>");
    kyMessageCapture capture(KY_MESSAGE_WARNING);
    // The include stands before the first node, so there is no group to take its content. The
    // included node does not become the scene either: the later n does.
    kyRefPointer<kyNode> scene = loadText("<doc><?include a.kyl?><kyNode name='n'/></doc>", m_folder);
    EXPECT_EQ(kmTree(scene.get()), "n");
    EXPECT_NE(capture.text().find("stands outside every group and adds nothing"), std::string::npos)
        << capture.text();
}

// --- Registration -------------------------------------------------------------------------

/// An element name and the handler class registered under it.
struct KmRow
{
    const char* element;
    // A reference is enough, since type_info objects last until the program ends. The class cannot
    // be copied.
    const std::type_info& handler;
};

// Both loops over the registry depend on this table: a handler that is missing here is checked
// neither for its registration nor for its removal.
const KmRow kKmRows[] = {
    {"kyNode", typeid(kyNode_kyl)},
    {"kyRefLink", typeid(kyRefLink_kyl)},
    {"kyTransform", typeid(kyTransform_kyl)},
    {"kyTransformBase", typeid(kyTransformBase_kyl)},
    {"kyGroup", typeid(kyGroup_kyl)},
    {"kyEnvironment", typeid(kyEnvironment_kyl)},
    {"kyLod", typeid(kyLod_kyl)},
    {"kyLodLevel", typeid(kyLodLevel_kyl)},
    {"kySwitch", typeid(kySwitch_kyl)},
    {"switch_mask_value", typeid(switch_mask_value_kyl)},
    {"kyScene", typeid(kyScene_kyl)},
    {"kyResourceGroup", typeid(kyResourceGroup_kyl)},
    {"kyAttach", typeid(kyAttach_kyl)},
    {"kyGeometry", typeid(kyGeometry_kyl)},
    {"kyGeometrySphere", typeid(kyGeometrySphere_kyl)},
    {"kyGeometryTube", typeid(kyGeometryTube_kyl)},
    {"kyGeometryAxis", typeid(kyGeometryAxis_kyl)},
    {"chain", typeid(chain_kyl)},
    {"kyState", typeid(kyState_kyl)},
    {"kyTexture", typeid(kyTexture_kyl)},
    {"kyMaterial", typeid(kyMaterial_kyl)},
    {"kyImage", typeid(kyImage_kyl)},
    {"kyGFXProgram", typeid(kyGFXProgram_kyl)},
    {"kyGFXProgramParameter", typeid(kyGFXProgramParameter_kyl)},
    {"coordinate", typeid(coordinate_kyl)},
    {"color", typeid(color_kyl)},
    {"normal", typeid(normal_kyl)},
    {"weights", typeid(weights_kyl)},
    {"index", typeid(index_kyl)},
    {"texcoordinate", typeid(texcoordinate_kyl)},
    {"primlength", typeid(primlength_kyl)},
    {"vertex_attribute", typeid(vertex_attribute_kyl)},
    {"ambient", typeid(ambient_kyl)},
    {"emission", typeid(emission_kyl)},
    {"specular", typeid(specular_kyl)},
    {"diffuse", typeid(diffuse_kyl)},
    {"source", typeid(source_kyl)},
};

TEST(kyDbManager_kyl, RegistersItsHandlersAndGivesTheNamesBackWhenDestroyed)
{
    // The registry is reached through static functions and shared by the whole process, so a
    // manager left alive by an earlier test would show up here and spoil the checks that follow.
    for (const KmRow& row : kKmRows)
        ASSERT_EQ(kyXmlSax::getCustomDataInterface(row.element), nullptr) << row.element;
    kyRefPointer<kyDbManager_kyl> first = new kyDbManager_kyl();
    for (const KmRow& row : kKmRows) {
        kyXmlCustomDataInterface* handler = kyXmlSax::getCustomDataInterface(row.element);
        ASSERT_NE(handler, nullptr) << row.element;
        // Dereferencing inside typeid gives the class of the object itself, so a handler derived
        // from the expected one would not pass.
        EXPECT_EQ(typeid(*handler), row.handler) << row.element;
    }
    // A second manager is refused silently: the first one's handlers stay.
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    kyXmlCustomDataInterface* before = kyXmlSax::getCustomDataInterface("kyNode");
    kyRefPointer<kyDbManager_kyl> second = new kyDbManager_kyl();
    EXPECT_EQ(kyXmlSax::getCustomDataInterface("kyNode"), before);
    EXPECT_TRUE(capture.lines().empty());
    // The first manager goes while the second is still alive. The names must become free all the
    // same, because the second was refused and holds none of them.
    first = nullptr;
    for (const KmRow& row : kKmRows)
        EXPECT_EQ(kyXmlSax::getCustomDataInterface(row.element), nullptr) << row.element;
    second = nullptr;
}

TEST(kyDbManager_kyl, RegistrationLogsEachExtensionAndMakesOneNodeConstantsManager)
{
    // The constants manager must not exist yet, otherwise the check inside the block could pass on
    // one left from elsewhere.
    ASSERT_EQ(kyDbManager_kyl::getNodeConstantsManager(), nullptr);
    // Created before the manager, since the lines looked for are logged while it registers.
    kyMessageCapture capture(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL);
    {
        // The block ends the manager's life, so the check after it can show that the constants
        // manager went with it.
        KylManager manager;
        kyNodeConstantsManager* constants = kyDbManager_kyl::getNodeConstantsManager();
        ASSERT_NE(constants, nullptr);
        // Both position types are served by the same binding, the one the constants manager owns
        // up to.
        EXPECT_EQ(kyXmlSax::getDynamicTypeInterface("LatPos"), constants->getBinding());
        EXPECT_EQ(kyXmlSax::getDynamicTypeInterface("UTMPos"), constants->getBinding());
        EXPECT_EQ(manager.get()->getExtensions(), "kyl:xml");
        EXPECT_EQ(manager.get()->getVersion("xml"), 1u);
    }
    EXPECT_EQ(kyDbManager_kyl::getNodeConstantsManager(), nullptr);
    // The lines are filtered by text and compared as a list, so their order counts too: kyl before
    // xml, one line for each extension and none repeated.
    EXPECT_EQ(capture.linesWith("Db Manager"), (std::vector<std::string>{
                                                  "Registered Tolvane3D 'kyl' Db Manager version 1.",
                                                  "Registered Tolvane3D 'xml' Db Manager version 1.",
                                              }));
}

// Any other XML reader reads the format's elements as plain elements.
TEST_F(kyDbManager_kylTest, APlainDomReadsTheElementsAsOrdinaryElements)
{
    // The fixture's manager is alive here, so the kyGroup and kyNode handlers are registered while
    // the DOM reads. It must still build plain items from those elements. The string is not const
    // because the adapter is given a pointer to its first character.
    std::string text = "<?xml version='1.0'?><kyGroup name='g'><kyNode name='n'/></kyGroup>";
    kyRefPointer<kyXmlDom> dom = new kyXmlDom();
    dom->useProgress(0);
    kyRefPointer<kySerializeAdapterMemory> input =
        new kySerializeAdapterMemory(&text[0], static_cast<unsigned int>(text.size()));
    // Errors are kept in the DOM and not returned, so they are asked for before the tree is
    // searched.
    dom->read(input.get());
    ASSERT_FALSE(dom->hasError()) << kyTestSupport::text(dom->getError());
    // The cast picks the findItem of the item base class for the search from the document's top.
    kyXmlItem* group = static_cast<kyXmlItem*>(dom.get())->findItem("kyGroup");
    ASSERT_NE(group, nullptr);
    EXPECT_NE(group->findItem("kyNode"), nullptr);
}

// --- Writer -------------------------------------------------------------------------------

std::string kmWrite(kyKYLWriter& writer)
{
    kyRefPointer<kySerializeAdapterString> output = new kySerializeAdapterString();
    writer.write(output.get());
    std::string out;
    // Each read takes one byte out of the adapter and length() counts what is left, so the loop
    // ends when the output is drained and the adapter is empty afterwards.
    while (output->length() > 0)
        out += static_cast<char>(output->read());
    return out;
}

TEST_F(kyDbManager_kylTest, WriterWithoutRootWritesTheDeclarationOnly)
{
    kyKYLWriter writer(nullptr);
    const std::string out = kmWrite(writer);
    EXPECT_EQ(out.rfind("<?xml", 0), 0u);
    // The search starts at position 1, behind the bracket that opens the declaration, so finding
    // no other '<' means that no element follows.
    EXPECT_EQ(out.find('<', 1), std::string::npos) << out;
}

TEST_F(kyDbManager_kylTest, WriterNumbersInEntryOrderAndWritesAgainOnRequest)
{
    kyRefPointer<kyGroup> root = new kyGroup();
    kyKYLWriter writer(root.get());
    // Held by reference pointers because a, b and c are numbered here without being part of the
    // scene.
    kyRefPointer<kyNode> a = new kyNode(), b = new kyNode(), c = new kyNode();
    // 0 means that the object has no number. Asking does not assign one, which is why b, entered
    // first, still gets 1.
    EXPECT_EQ(writer.getLinkNumber(a.get()), 0u);
    EXPECT_EQ(writer.enterLinkNumber(b.get()), 1u);
    EXPECT_EQ(writer.enterLinkNumber(a.get()), 2u);
    // Entering an object again gives back its number and uses up none: c, entered next, gets 3.
    EXPECT_EQ(writer.enterLinkNumber(b.get()), 1u);
    EXPECT_EQ(writer.enterLinkNumber(c.get()), 3u);

    // A root with user data is entered before its element is written.
    root->addUserData("data", new kyUserDataAttributeContainer());
    // Adding the same node twice to one group makes it shared just as two groups would, so it
    // needs a number and its second place becomes a link.
    root->addNode(a.get());
    root->addNode(a.get());
    // A new writer starts its own count, so the root takes 1 and a takes 2, whatever the first
    // writer gave out.
    kyKYLWriter numbered(root.get());
    const std::string out = kmWrite(numbered);
    EXPECT_EQ(numbered.getLinkNumber(root.get()), 1u);
    EXPECT_EQ(numbered.getLinkNumber(a.get()), 2u);
    EXPECT_NE(out.find("<kyGroup id=\"1\">"), std::string::npos) << out;
    EXPECT_NE(out.find("<kyNode id=\"2\"/>"), std::string::npos) << out;
    EXPECT_NE(out.find("<kyRefLink ref=\"2\" class=\"kyNode\"/>"), std::string::npos) << out;

    // writeAgain writes the full element of a numbered object, keeping its number.
    kyRefPointer<kySerializeAdapterString> output = new kySerializeAdapterString();
    // writeNodeData is called here outside write(), so the adapter it writes to has to be set by
    // hand. The writer still remembers that a is number 2 and has been written.
    numbered.setAdapter(output.get());
    numbered.writeNodeData("kyNode", a.get(), true, false, true);
    numbered.writeNodeData("kyNode", a.get(), true, false, false);
    // The writer outlives this use of the output, so it is detached before the text is examined.
    numbered.setAdapter(nullptr);
    // The first call writes the element in full although it was written before; the second falls
    // back to the link. Both begin with a line break.
    EXPECT_EQ(kyTestSupport::text(*output), "\n<kyNode id=\"2\"/>\n<kyRefLink ref=\"2\" class=\"kyNode\"/>");
}

TEST(kyKYLWriter, FormatsMatricesColumnByColumn)
{
    kyMatrix4 m;
    // Cleared first because a new kyMatrix4 is the identity, whose ones would show among the two
    // marks.
    for (unsigned int i = 0; i < 16; ++i)
        m[i] = 0;
    // Two marks at indices that swap under transposition. The second place of the text takes m[4]
    // = 9 and the fifth takes m[1] = 5, so storage by columns is read out row by row.
    m[1] = 5;
    m[4] = 9;
    const kyString text = kyKYLWriter::formatMatrix4(m, "%f %f %f %f %f %f %f %f %f %f %f %f %f %f %f %f");
    EXPECT_EQ(kyTestSupport::text(text), "0 9 0 0 5 0 0 0 0 0 0 0 0 0 0 0");
    // The formatter's %f drops trailing zeros, where printf would give 0.500000 and -2.000000.
    EXPECT_EQ(kyTestSupport::text(kyKYLWriter::formatVec2(kyVec2(0.5f, -2), "{%f,%f}")), "{0.5,-2}");
    // The largest unsigned 32-bit number must come out in full digits, with no exponent and no
    // rounding, since switch values depend on it.
    EXPECT_EQ(kyTestSupport::text(kyKYLWriter::number(4294967295.0)), "4294967295");
}

// --- Progress -------------------------------------------------------------------------------

TEST_F(kyDbManager_kylTest, ReadingALargeDocumentReportsProgressUnlessAskedNot)
{
    // 50 MB, mostly character data of an element without handler.
    std::string text = "<?xml version='1.0'?><kyGroup name='big'>";
    // One million characters in each of 50 pads, so the size comes from text and not from the
    // number of nodes.
    const std::string pad(1000000, 'x');
    for (int i = 0; i < 50; ++i)
        text += "<kyNode/><pad>" + pad + "</pad>";
    text += "</kyGroup>";
    writeText(m_folder / "big.kyl", text);

    std::vector<std::pair<int, std::string>> reports;
    {
        // Confined to a block so that this capture has ended before the silent one below begins;
        // the reports are copied out for the checks.
        kyDbProgressCapture capture;
        // Flags of 0 leave progress switched on.
        kyRefPointer<kyNode> scene = load(m_folder / "big.kyl", 0);
        ASSERT_TRUE(scene.valid());
        // Index 49 is the last of the 50 nodes, so the reader got to the end of the document, and
        // the pads between the nodes did not stop it.
        EXPECT_EQ(kmChild(scene.get(), 49) != nullptr, true);
        reports = capture.reports;
    }
    ASSERT_GE(reports.size(), 3u);
    // Starting at -1 lets a first report of 0 pass. Equal percentages in a row are allowed, a step
    // back is not, and the last report must be 100.
    int last = -1;
    for (const auto& report : reports) {
        EXPECT_EQ(report.second, "Reading Tolvane XML scene from big.kyl");
        EXPECT_GE(report.first, last);
        last = report.first;
    }
    EXPECT_EQ(last, 100);

    kyDbProgressCapture silent;
    // The same file is loaded again with only the flag changed, so the absence of reports is due
    // to the flag and not to the size.
    EXPECT_TRUE(load(m_folder / "big.kyl", KY_DB_FLAG_NO_PROGRESS).valid());
    EXPECT_TRUE(silent.reports.empty());
}

/// With KY_FUZZ_SEED_DIR set, leaves the sample scene's document and a few
/// small documents (includes, references, user data) as seeds of kyDbKylFuzz.
TEST_F(kyDbManager_kylTest, FuzzSeeds)
{
    const std::string folder = kyTestSupport::fuzzSeedFolder();
    // An unset folder skips the test and does not fail it, since ordinary runs write no seeds.
    if (folder.empty())
        GTEST_SKIP() << "KY_FUZZ_SEED_DIR is not set";
    kyRefPointer<kyGroup> scene = kmSampleScene();
    const std::string sample = saveText(scene.get(), m_folder);
    // Written by hand to pack an include, a reference, a level and a matrix into a few bytes,
    // which the sample scene spreads over a much longer document.
    const std::string small = "<?xml version='1.0'?><kyGroup id='1'><?include a.kyl?><kyNode id='2'/>"
                              "<kyRefLink ref='2'/><kyLod levels='yes' id='3'><kyLodLevel lod='3' level='1'/></kyLod>"
                              "<kyTransform transform='[[1,0,0,1][0,1,0,2][0,0,1,3][0,0,0,1]]'/></kyGroup>";
    kyTestSupport::writeFuzzSeeds(folder, {{"kyl-sample", std::vector<unsigned char>(sample.begin(), sample.end())},
                                           {"kyl-small", std::vector<unsigned char>(small.begin(), small.end())}});
}

} // namespace
