/*
 * Loads small OpenFlight files through the database manager and checks the node tree, the node
 * information and the messages that come out. A test names a file, the fixture turns the name into
 * a path and loads it, and helpers reduce the tree to a short string or to lists of facts that
 * compare in one step. The message and progress captures are created before the load they watch,
 * since they are read right after it. File coordinates (x, y, z) are expected in the scene as (x,
 * z, -y), and the facts helper turns them back for comparison with lists in file axes. One test
 * bypasses the manager and drives the reader directly on an empty memory stream.
 */
#include "kyDbProgressCapture.h"

#include "kyAttribute_LatPos.h"
#include "kyDbDoubles.h"
#include "kyDbFlags.h"
#include "kyDbManager.h"
#include "kyDbManagerSuite.h"
#include "kyDbManager_flt.h"
#include "kyDbManager_flt_reader.h"
#include "kyDynamicType.h"
#include "kyDynamicTypeCustom.h"
#include "kyFrame.h"
#include "kyLod.h"
#include "kyMessageCapture.h"
#include "kyNodeDbInfo.h"
#include "kySerializeAdapterMemory.h"
#include "kySwitch.h"
#include "kyTransform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Progress is off by default, so a test that counts progress reports has to pass its own flags, as
// the first test does with 0.
constexpr unsigned long long kFltBare = KY_DB_FLAG_NO_PROGRESS;

/// The files of fltRecords.py (written by the build) and the flt manager.
class kyDbManager_fltTest : public kyDbManagerSuite<kyDbManager_flt, false>
{
protected:
    static std::string file(const std::string& name) { return std::string(KY_FLT_RECORDS) + "/" + name; }
    // The tree lives as long as the returned reference. In an expression such as
    // fltChildren(load("nesting.flt").get()) the temporary lasts to the end of the full
    // expression, so the raw pointer stays valid for the whole walk.
    static kyRefPointer<kyNode> load(const std::string& name, unsigned long long flags = kFltBare)
    {
        return kyRefPointer<kyNode>(
            kyDbManager::loadDB(kyString(file(name).c_str()), kyString(), flags, 0, kyString()));
    }

};


// Null and nodes that are not groups give null, so callers test the result instead of the node.
// The static cast is valid because isGroupNode() is asked first.
kyGroup* fltGroupOf(kyNode* node)
{
    return node && node->isGroupNode() ? static_cast<kyGroup*>(node) : nullptr;
}

/// The tree below node by names: "a{b,c{d}}"; a transform without a name
/// shows as "T".
std::string fltShape(kyNode* node)
{
    std::string text = node->getName().getString();
    if (text.empty() && node->isOfType(kyTransform::getClassType()))
        text = "T";
    kyGroup* group = fltGroupOf(node);
    // A group without children gets no braces, so it reads the same as a leaf. Tests that care
    // about the type check it separately.
    if (group && group->getNumberOfNodes() > 0) {
        text += "{";
        for (unsigned int i = 0; i < group->getNumberOfNodes(); ++i)
            text += (i ? "," : "") + fltShape(group->getNode(i));
        text += "}";
    }
    return text;
}

/// The children of the root, by shape.
std::string fltChildren(kyNode* root)
{
    // The root's own name and the outer braces are cut off: "r{A,B}" has its brace at 1 and 6
    // characters, so 3 characters from position 2 remain, "A,B". A root without children has no
    // brace and gives an empty string. The root's name must not contain a brace itself, and root
    // must not be null.
    const std::string shape = fltShape(root);
    const size_t brace = shape.find('{');
    return brace == std::string::npos ? std::string() : shape.substr(brace + 1, shape.size() - brace - 2);
}

// A null node passes through as null, so calls can be nested to reach a grandchild without a check
// in between.
kyNode* fltChild(kyNode* node, unsigned int index)
{
    kyGroup* group = fltGroupOf(node);
    return group ? group->getNode(index) : nullptr;
}

// A file that cannot be opened gives an empty vector and no error, so the caller checks the size
// before it slices the bytes.
std::vector<unsigned char> fltFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

/// The 24 bytes of a "LatPos" value as its writer gives them.
std::vector<unsigned char> fltLatPosBytes(const kyDynamicType& value)
{
    // Both sides of a comparison go through the same serialized form, so positions are compared
    // byte for byte and not within a tolerance. A value that does not convert records a test
    // failure here, and the function still returns 24 bytes.
    kyAttribute_LatPos position;
    EXPECT_TRUE(kyAttribute_LatPos::fromDynamic(value, position));
    std::vector<unsigned char> bytes(24);
    kySerializeAdapterMemory memory(bytes.data(), 24);
    position.write(&memory);
    return bytes;
}

// --- Record stream ------------------------------------------------------------------------

TEST_F(kyDbManager_fltTest, HeaderOnlyFileIsAnEmptyRootWithItsInfo)
{
    kyDbProgressCapture progress;
    // Flags of 0 leave progress reporting on, which the capture above needs.
    kyRefPointer<kyNode> root = load("header_1610.flt", 0);
    ASSERT_TRUE(root);
    EXPECT_TRUE(root->isOfType(kyTransform::getClassType()));
    EXPECT_EQ(fltGroupOf(root.get())->getNumberOfNodes(), 0u);
    EXPECT_EQ(kyGetNodeDbInfo(root.get(), "Dbi-Status").getNumber(), 0.0);
    EXPECT_EQ(std::string(kyGetNodeDbInfo(root.get(), "DbI-Type").getString().getString()), "flt");
    EXPECT_EQ(kyGetNodeDbInfo(root.get(), "DbI-Version").getNumber(), 1610.0);
    // front() and back() below are undefined on an empty vector, hence the ASSERT.
    ASSERT_FALSE(progress.reports.empty());
    EXPECT_EQ(progress.reports.front().first, 0);
    EXPECT_EQ(progress.reports.back().first, 100);
    EXPECT_NE(progress.reports.back().second.find("Loading OpenFlight DB '"), std::string::npos);
    // This is the version the manager states for itself. It does not follow the revision of the
    // loaded file, which is 1610 here.
    EXPECT_EQ(s_manager->getVersion(kyString("flt")), 1560u);
    // With the no-progress flag nothing more is reported.
    const size_t reports = progress.reports.size();
    EXPECT_TRUE(load("header_1610.flt", KY_DB_FLAG_NO_PROGRESS));
    EXPECT_EQ(progress.reports.size(), reports);
}

TEST_F(kyDbManager_fltTest, HeaderOnlyFlagLeavesLaterRecordsUnread)
{
    EXPECT_EQ(fltChildren(load("header_then_group.flt").get()), "late");
    // Bit 31 ends the read after the header record, so the root comes back without the group
    // "late" that the line above finds in the same file.
    EXPECT_EQ(fltChildren(load("header_then_group.flt", kFltBare | (1ull << 31)).get()), "");
}

TEST_F(kyDbManager_fltTest, UnknownOpcodeIsSkippedWholeAndWarnedUnlessQuiet)
{
    // The quiet flag changes the messages and nothing else: the group after the unknown record is
    // found in both passes, which shows that the record was stepped over by its full length.
    for (const bool quiet : {false, true}) {
        kyMessageCapture messages(KY_MESSAGE_NOTICE);
        kyRefPointer<kyNode> root = load("unknown.flt", kFltBare | (quiet ? KY_DB_FLAG_QUIET : 0));
        ASSERT_TRUE(root);
        EXPECT_EQ(fltChildren(root.get()), "after");
        EXPECT_EQ(messages.linesWith("Unimplemented nodetype 200 was read in").size(), quiet ? 0u : 2u);
    }
}

TEST_F(kyDbManager_fltTest, GeometryAndPaletteRecordsAreReadQuietly)
{
    kyMessageCapture messages(KY_MESSAGE_NOTICE);
    kyRefPointer<kyNode> root = load("skipped_records.flt");
    kyGroup* top = fltGroupOf(root.get());
    ASSERT_TRUE(top);
    // The face's geometry, the mesh's group, then the group after them.
    ASSERT_EQ(top->getNumberOfNodes(), 3u);
    EXPECT_EQ(std::string(top->getNode(2)->getName().getString()), "kept");
    // The text is the start of the warning that unknown opcodes give, so an empty result means
    // that none of the file's records was taken for an unknown one.
    EXPECT_TRUE(messages.linesWith("Unimplemented").empty());
}

TEST_F(kyDbManager_fltTest, RecordShorterThanItsHeaderFailsTheLoad)
{
    kyMessageCapture messages(KY_MESSAGE_NOTICE);
    // The quiet flag is set, yet the message is expected below: a failed load is reported even
    // when warnings are silenced.
    EXPECT_FALSE(load("length2.flt", kFltBare | KY_DB_FLAG_QUIET));
    EXPECT_EQ(messages.linesWith("Faulty DB or unknown format in '").size(), 1u);
}

TEST_F(kyDbManager_fltTest, PushAndPopShapeTheTree)
{
    // C hangs below B, one pop returns to the level of B and D, and a further pop returns to the
    // root, where E follows A.
    EXPECT_EQ(fltChildren(load("nesting.flt").get()), "A{B{C},D},E");
}

TEST_F(kyDbManager_fltTest, PopWithoutPushReturnsToTheRoot)
{
    kyMessageCapture messages(KY_MESSAGE_NOTICE);
    // X lands beside A, not below it: the surplus pop leaves the reader at the root with what it
    // had built so far, and reading goes on.
    EXPECT_EQ(fltChildren(load("lonely_pop.flt").get()), "A{B},X");
    EXPECT_EQ(messages.linesWith("Pop level without a push level").size(), 1u);
}

TEST_F(kyDbManager_fltTest, LongIdentifierRenamesTheNodeBeforeIt)
{
    // The second name has 300 characters, more than a one-byte length could count, and has to
    // arrive uncut.
    EXPECT_EQ(fltChildren(load("long_id.flt").get()), "a name longer than eight," + std::string(300, 'x'));
}

// --- Header and comments ------------------------------------------------------------------

TEST_F(kyDbManager_fltTest, HeaderIsReadToItsRevisionsLength)
{
    // Each header record is exactly as long as its revision's fields: one
    // byte less and the reader runs past the record.
    for (const int revision : {1300, 1500, 1510, 1540, 1610}) {
        // Names the revision in the output of a failing check, since the five passes share their
        // lines.
        SCOPED_TRACE(revision);
        const std::string name = std::to_string(revision);
        kyRefPointer<kyNode> root = load("header_" + name + ".flt");
        ASSERT_TRUE(root);
        EXPECT_EQ(kyGetNodeDbInfo(root.get(), "DbI-MeterScale").getNumber(), 1000.0);
        EXPECT_EQ(std::string(kyGetNodeDbInfo(root.get(), "DbI-Projection").getString().getString()), "Lambert");
        // The ellipsoid appears from revision 1540 on. Older revisions must leave the key out
        // altogether instead of giving it an empty or default text.
        if (revision >= 1540)
            EXPECT_EQ(std::string(kyGetNodeDbInfo(root.get(), "DbI-Ellipsoid").getString().getString()),
                      "Bessel 1841");
        else
            EXPECT_FALSE(kyHasNodeDbInfo(root.get(), "DbI-Ellipsoid"));
        // Integer corners below 1510, double corners from it on.
        const std::vector<unsigned char> expected = fltFileBytes(file("header_" + name + ".latpos"));
        // 72 is three positions of 24 bytes. The ASSERT also keeps the slices below inside the
        // vector when the file is missing.
        ASSERT_EQ(expected.size(), 72u);
        // The order must match the order of the positions in the .latpos file: entry i is compared
        // with bytes 24i up to 24i + 24, so the origin takes bytes 48 to 72.
        const char* corners[3] = {"DbI-Database SWpos", "DbI-Database NEpos", "DbI-Database Origin"};
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(fltLatPosBytes(kyGetNodeDbInfo(root.get(), corners[i])),
                      std::vector<unsigned char>(expected.begin() + 24 * i, expected.begin() + 24 * (i + 1)))
                << corners[i];
        // The capture starts after the good load, so the count below belongs to the shortened file
        // alone.
        kyMessageCapture messages(KY_MESSAGE_NOTICE);
        EXPECT_FALSE(load("short_" + name + ".flt", kFltBare | KY_DB_FLAG_QUIET));
        EXPECT_EQ(messages.linesWith("Faulty DB").size(), 1u);
    }
}

TEST_F(kyDbManager_fltTest, NoDbInfoFlagKeepsTheOtherValues)
{
    kyRefPointer<kyNode> root = load("header_1610.flt", kFltBare | KY_DB_FLAG_NO_DB_INFO);
    ASSERT_TRUE(root);
    // The flag drops the type and version entries, while values that come from the header record
    // itself stay.
    EXPECT_FALSE(kyHasNodeDbInfo(root.get(), "DbI-Type"));
    EXPECT_FALSE(kyHasNodeDbInfo(root.get(), "DbI-Version"));
    EXPECT_EQ(kyGetNodeDbInfo(root.get(), "DbI-MeterScale").getNumber(), 1000.0);
    EXPECT_TRUE(kyHasNodeDbInfo(root.get(), "DbI-Database Origin"));
}

TEST_F(kyDbManager_fltTest, CodesOutsideTheTablesGiveNoValue)
{
    kyRefPointer<kyNode> root = load("units2.flt");
    ASSERT_TRUE(root);
    // An unknown code leaves the key out, so a caller can tell "not known" from a real value by
    // asking whether the key exists.
    EXPECT_FALSE(kyHasNodeDbInfo(root.get(), "DbI-MeterScale"));
    EXPECT_FALSE(kyHasNodeDbInfo(root.get(), "DbI-Projection"));
    EXPECT_FALSE(kyHasNodeDbInfo(root.get(), "DbI-Ellipsoid"));
}

TEST_F(kyDbManager_fltTest, ReadDoubleNeedsEightBytes)
{
    // The bytes of pi, most significant first. That is the order the last argument true asks for.
    unsigned char bytes[8] = {0x40, 0x09, 0x21, 0xFB, 0x54, 0x44, 0x2D, 0x18};
    kySerializeAdapterMemory seven(bytes, 7);
    double value = 5.0;
    EXPECT_FALSE(kyReadDouble(&seven, value, true));
    // A failed read leaves the target as it was and takes nothing from the stream: the length is
    // still 7 afterwards.
    EXPECT_EQ(value, 5.0);
    EXPECT_EQ(seven.length(), 7u);
    kySerializeAdapterMemory eight(bytes, 8);
    EXPECT_TRUE(kyReadDouble(&eight, value, true));
    EXPECT_DOUBLE_EQ(value, 3.141592653589793);
    // Written back in both byte orders.
    unsigned char out[16] = {};
    // Sixteen bytes hold two doubles: the first eight in the order of the input, the next eight
    // reversed, so out[8] equals bytes[7], 0x18.
    kySerializeAdapterMemory writer(out, 16);
    kyWriteDouble(&writer, value, true);
    kyWriteDouble(&writer, value, false);
    EXPECT_EQ(std::memcmp(out, bytes, 8), 0);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(out[8 + i], bytes[7 - i]);
}

TEST_F(kyDbManager_fltTest, ShadowGeneratorIsCaseSensitive)
{
    kyRefPointer<kyNode> root = load("shadow.flt");
    ASSERT_TRUE(root);
    // The two comments differ in the case of their letters. The first sets the shadow entry, the
    // second stays an ordinary text comment with its words unchanged.
    kyNode* up = fltChild(root.get(), 0);
    kyNode* low = fltChild(root.get(), 1);
    EXPECT_EQ(kyGetNodeDbInfo(up, "GenShad").getNumber(), 1.0);
    EXPECT_FALSE(kyHasNodeDbInfo(low, "GenShad"));
    EXPECT_EQ(std::string(kyGetNodeDbInfo(low, "Text Comment").getString().getString()), "made by a shadow generator");
}

TEST_F(kyDbManager_fltTest, ChainLoadsUnderTheCurrentParentAndEndsTheFile)
{
    // "chain:" in lower case, with white space around the name.
    EXPECT_EQ(fltChildren(load("chain_lower.flt").get()), std::string("g1{child.flt{childg}}"));
}

TEST_F(kyDbManager_fltTest, ChainThatCannotLoadIsAComment)
{
    struct Case {
        const char* file;
        const char* shape;
        const char* comment;
    };
    // The group "after" is in each shape: a chain that is not followed does not stop the reading
    // of the file. Its text is kept on g1 as a comment, so the file name is not lost.
    const Case cases[] = {
        {"chain_missing.flt", "g1,after", "CHAIN: missing.flt"},
        // Names that climb out of the file's folder are not opened.
        {"chain_up.flt", "g1{after}", "CHAIN: ../child.flt"},
        // A file chaining to itself is not read again.
        {"chain_self.flt", "g1{after}", "CHAIN: chain_self.flt"},
    };
    // The quiet flag is on, so the check rests on the tree and the kept comment, not on messages.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        kyMessageCapture messages(KY_MESSAGE_NOTICE);
        kyRefPointer<kyNode> root = load(c.file, kFltBare | KY_DB_FLAG_QUIET);
        ASSERT_TRUE(root);
        EXPECT_EQ(fltChildren(root.get()), c.shape);
        EXPECT_EQ(std::string(kyGetNodeDbInfo(fltChild(root.get(), 0), "Text Comment").getString().getString()),
                  c.comment);
    }
}

TEST_F(kyDbManager_fltTest, ChainNeverOpensRawMemory)
{
    kyMessageCapture messages(KY_MESSAGE_NOTICE);
    kyRefPointer<kyNode> root = load("chain_mem.flt");
    ASSERT_TRUE(root);
    EXPECT_EQ(fltChildren(root.get()), "g1{after}");
    // The refusal is logged once, and the capture's whole text is printed if the count differs.
    EXPECT_EQ(messages.linesWith("Raw address URL refused").size(), 1u) << messages.text();
}

TEST_F(kyDbManager_fltTest, ChainsBetweenTwoFilesStop)
{
    kyMessageCapture messages(KY_MESSAGE_NOTICE);
    kyRefPointer<kyNode> root = load("chain_a.flt");
    ASSERT_TRUE(root);
    // The first file chains to the second, whose chain back is refused once. The second file then
    // continues to after_b, so the loop costs no more than the link that would close it.
    EXPECT_EQ(fltChildren(root.get()), std::string("ga{chain_b.flt{gb{after_b}}}"));
    EXPECT_EQ(messages.linesWith("is already being read").size(), 1u);
}

// --- Hierarchy records --------------------------------------------------------------------

TEST_F(kyDbManager_fltTest, AnimationFlagsMakeFrameGroups)
{
    kyRefPointer<kyNode> root = load("groups.flt");
    ASSERT_TRUE(root);
    EXPECT_EQ(fltChildren(root.get()), "both,forward,swing,plain{c0,c1,c2}");
    // The type is compared when frame is true, so in the last row, a plain group, its value has no
    // effect.
    struct Case {
        unsigned int index;
        bool frame;
        kyFrameType type;
    };
    // The row for "both" expects swing: when the two animation flags are set together, swing wins
    // over forward.
    const Case cases[] = {{0, true, KY_FRAME_TYPE_SWING},
                          {1, true, KY_FRAME_TYPE_LOOP},
                          {2, true, KY_FRAME_TYPE_SWING},
                          {3, false, KY_FRAME_TYPE_LOOP}};
    for (const Case& c : cases) {
        kyNode* node = fltChild(root.get(), c.index);
        SCOPED_TRACE(node->getName().getString());
        auto* frame = dynamic_cast<kyFrame*>(node);
        ASSERT_EQ(frame != nullptr, c.frame);
        if (frame) {
            EXPECT_TRUE(frame->getSelectChildPerFrame());
            EXPECT_EQ(frame->getFrameType(), c.type);
            // Without the start flag a sequence is built but stands still. The next test sets the
            // flag.
            EXPECT_FALSE(frame->getRunning());
        }
    }
}

TEST_F(kyDbManager_fltTest, StartFlagRunsFrameSequences)
{
    // Bit 11 starts sequences while loading, at the top level and below other groups as well,
    // which is why a nested one is checked too.
    kyRefPointer<kyNode> root = load("frames.flt", kFltBare | (1ull << 11));
    ASSERT_TRUE(root);
    auto* anim = dynamic_cast<kyFrame*>(fltChild(root.get(), 0));
    auto* inner = dynamic_cast<kyFrame*>(fltChild(fltChild(root.get(), 1), 0));
    ASSERT_TRUE(anim && inner);
    EXPECT_TRUE(anim->getRunning());
    EXPECT_EQ(anim->getNumberOfFrames(), 3u);
    EXPECT_FLOAT_EQ(anim->getFrameDuration(), 0.1f);
    EXPECT_TRUE(inner->getRunning());
    EXPECT_EQ(inner->getNumberOfFrames(), 1u);
}

// An unnamed node is an empty string in the shape, so ",,,{,,}" is four nodes, the last with three
// children, the same tree as "both,forward,swing,plain{c0,c1,c2}". A single unnamed child leaves
// nothing between the braces, hence the empty string for lod.flt.
TEST_F(kyDbManager_fltTest, NamesFlagLeavesAllButDegreesOfFreedomUnnamed)
{
    const unsigned long long flags = kFltBare | (1ull << 33);
    EXPECT_EQ(fltChildren(load("groups.flt", flags).get()), ",,,{,,}");
    EXPECT_EQ(fltChildren(load("dof.flt", flags).get()), "dof1,dof2");
    EXPECT_EQ(fltChildren(load("lod.flt", flags).get()), "");
}

TEST_F(kyDbManager_fltTest, LevelOfDetailTakesRangesAndCentre)
{
    kyRefPointer<kyNode> root = load("lod.flt");
    auto* lod = dynamic_cast<kyLod*>(fltChild(root.get(), 0));
    ASSERT_TRUE(lod);
    EXPECT_EQ(lod->getName(), kyString("lod1"));
    EXPECT_FALSE(lod->useLevels());
    // The scene centre (1, 3, -2) is the file centre (1, 2, 3) after (x, y, z) became (x, z, -y).
    EXPECT_EQ(lod->getCenter().x, 1.0f);
    EXPECT_EQ(lod->getCenter().y, 3.0f);
    EXPECT_EQ(lod->getCenter().z, -2.0f);
    unsigned char enabled = 0;
    float nearDistance = 0, farDistance = 0, nearFade = 0, farFade = 0;
    lod->getLOD(0, &enabled, &nearDistance, &farDistance, &nearFade, &farFade);
    EXPECT_EQ(enabled, 1);
    EXPECT_EQ(nearDistance, 20.0f);
    EXPECT_EQ(farDistance, 500.0f);
    EXPECT_EQ(nearFade, 5.0f);
}

TEST_F(kyDbManager_fltTest, SwitchMasksSelectChildren)
{
    {
        // 1 word per mask, 3 masks, mask 2 (0x5) current: children 0 and 2.
        kyRefPointer<kyNode> root = load("switch1.flt");
        auto* node = dynamic_cast<kySwitch*>(fltChild(root.get(), 0));
        ASSERT_TRUE(node);
        EXPECT_EQ(node->getSwitchVal(), 2u);
        EXPECT_EQ(node->getMaskWordCount(), 1u);
        EXPECT_EQ(node->getMaskValueCount(), 3u);
        const bool shown[4] = {true, false, true, false};
        // The switch itself is passed in place of the child, since the index i selects the mask
        // bit.
        for (unsigned int i = 0; i < 4; ++i)
            EXPECT_EQ(node->isTraversable(nullptr, node, i, nullptr), shown[i]) << i;
    }
    {
        // 2 words per mask, mask 1 current = {0x1, 0x2}: child 0 and child 33.
        kyRefPointer<kyNode> root = load("switch2.flt");
        auto* node = dynamic_cast<kySwitch*>(fltChild(root.get(), 0));
        ASSERT_TRUE(node);
        EXPECT_EQ(node->getMaskWordCount(), 2u);
        // A child's bit is found by word and then by place in the word: 33 is 32 + 1, so bit 1 of
        // the second word, value 0x2, shows it.
        for (unsigned int i = 0; i < 64; ++i)
            EXPECT_EQ(node->isTraversable(nullptr, node, i, nullptr), i == 0 || i == 33) << i;
    }
}

// A mask count larger than the record can hold gives a switch without masks instead of a failed
// load. The second switch is still found, so the reader resumed at the record's true end.
TEST_F(kyDbManager_fltTest, SwitchCountsAreBoundedByTheRecord)
{
    kyRefPointer<kyNode> root = load("switch_huge.flt");
    ASSERT_TRUE(root);
    EXPECT_EQ(fltChildren(root.get()), "swh,swz");
    auto* huge = dynamic_cast<kySwitch*>(fltChild(root.get(), 0));
    ASSERT_TRUE(huge);
    EXPECT_EQ(huge->getMaskValueCount(), 0u);
}

TEST_F(kyDbManager_fltTest, DegreeOfFreedomBuildsItsFrame)
{
    kyRefPointer<kyNode> root = load("dof.flt");
    ASSERT_TRUE(root);
    // The x-axis point on the origin: a zero x axis, the transform still made.
    auto* degenerate = dynamic_cast<kyTransform*>(fltChild(root.get(), 0));
    ASSERT_TRUE(degenerate);
    EXPECT_EQ(degenerate->getName(), kyString("dof1"));
    // The three vectors are reused for the second node below, where getBaseAxis fills them again.
    kyVec3 x, y, z;
    ASSERT_TRUE(degenerate->getBaseAxis(x, y, z));
    EXPECT_EQ(x, kyVec3(0, 0, 0));
    auto* frame = dynamic_cast<kyTransform*>(fltChild(root.get(), 1));
    ASSERT_TRUE(frame);
    // Origin (1, 2, 3), x axis along file +y, the plane point along file -x:
    // in scene axes the frame's x axis is (0, 0, -1), its z axis scene +y.
    kyVec3 origin;
    ASSERT_TRUE(frame->getOrigin(origin));
    EXPECT_EQ(origin, kyVec3(1, 3, -2));
    ASSERT_TRUE(frame->getBaseAxis(x, y, z));
    // The frame's axes turn like points: file +y becomes (0, 0, -1), the frame's z becomes the
    // scene y axis, and its y, file -x, is negated into the scene z axis (1, 0, 0).
    EXPECT_EQ(x, kyVec3(0, 0, -1));
    EXPECT_EQ(y, kyVec3(0, 1, 0));
    EXPECT_EQ(z, kyVec3(1, 0, 0));
}

TEST_F(kyDbManager_fltTest, MatrixWrapsTheNodeBeforeIt)
{
    kyRefPointer<kyNode> root = load("matrix_group.flt");
    ASSERT_TRUE(root);
    // The transform takes the group's place after its former siblings, and
    // children after the next push still go under the group.
    EXPECT_EQ(fltChildren(root.get()), "before,T{wrapped},sibling{child}");
    auto* transform = dynamic_cast<kyTransform*>(fltChild(root.get(), 1));
    ASSERT_TRUE(transform);
    const kyMatrix4& m = transform->getTransform();
    // File translation (10, 20, 30) moves by (10, 30, -20).
    EXPECT_EQ(m.m[12], 10.0f);
    EXPECT_EQ(m.m[13], 30.0f);
    EXPECT_EQ(m.m[14], -20.0f);
    EXPECT_EQ(m.m[0], 1.0f);
    EXPECT_EQ(m.m[5], 1.0f);
    EXPECT_EQ(m.m[10], 1.0f);
}

TEST_F(kyDbManager_fltTest, MatrixAfterPushWrapsTheParent)
{
    // The transform goes between outer and inner, so a matrix read after the push still moves the
    // whole of inner with its leaf.
    EXPECT_EQ(fltChildren(load("matrix_push.flt").get()), "outer{T{inner{leaf}}}");
    // The root has no parent that could take a transform, so its matrix is dropped with a message
    // and the rest of the file is kept.
    kyMessageCapture messages(KY_MESSAGE_NOTICE);
    EXPECT_EQ(fltChildren(load("matrix_root.flt").get()), "g");
    EXPECT_EQ(messages.linesWith("Matrix on the root was ignored").size(), 1u);
    // A second matrix finds its node inside the first one's transform.
    EXPECT_EQ(fltChildren(load("matrix_twice.flt").get()), "T{g}");
}

// --- Files written by another tool --------------------------------------------------------

std::string fltNumber(double value)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%g", value);
    return text;
}

/// The facts fltOsgScenes.py lists for a node and those below it, in the
/// same order: levels of detail, switch rows and transforms in file axes.
void fltFacts(kyNode* node, std::vector<std::string>& facts)
{
    const std::string name = node->getName().getString();
    if (auto* lod = dynamic_cast<kyLod*>(node)) {
        unsigned char enabled = 0;
        float nearDistance = 0, farDistance = 0, nearFade = 0, farFade = 0;
        lod->getLOD(0, &enabled, &nearDistance, &farDistance, &nearFade, &farFade);
        const kyVec3_<float>& c = lod->getCenter();
        // The centre goes back to file axes as (x, -z, y): the scene's (1, 3, -2) is listed as 1 2
        // 3.
        facts.push_back("lod " + name + " " + fltNumber(nearDistance) + " " + fltNumber(farDistance) + " " +
                        fltNumber(c.x) + " " + fltNumber(-c.z) + " " + fltNumber(c.y));
    } else if (auto* sw = dynamic_cast<kySwitch*>(node)) {
        // Asking for a row means making it current, so the present value is saved here and put
        // back after the loop. Without that the walk would change the scene it describes.
        const unsigned int previous = sw->getSwitchVal();
        for (unsigned int row = 0; row < sw->getMaskValueCount(); ++row) {
            sw->setSwitchVal(row);
            // One character per child in child order: a mask of 0x5 over four children gives
            // "1010".
            std::string bits;
            for (unsigned int i = 0; i < sw->getNumberOfNodes(); ++i)
                bits += sw->isTraversable(nullptr, sw->getNode(i), i, nullptr) ? '1' : '0';
            facts.push_back("switch " + name + " " + std::to_string(row) + " " + bits);
        }
        sw->setSwitchVal(previous);
    } else if (auto* transform = dynamic_cast<kyTransform*>(node)) {
        const kyMatrix4& m = transform->getTransform();
        // The translation is taken back to file axes, so a scene move of (10, 30, -20) is listed
        // as "move 10 20 30". Rotation and scale are not part of the fact.
        facts.push_back("move " + fltNumber(m.m[12]) + " " + fltNumber(-m.m[14]) + " " + fltNumber(m.m[13]));
    }
    // Children follow their parent in the list, and this order is part of the comparison.
    if (kyGroup* group = fltGroupOf(node))
        for (unsigned int i = 0; i < group->getNumberOfNodes(); ++i)
            fltFacts(group->getNode(i), facts);
}

TEST_F(kyDbManager_fltTest, FilesWrittenByOsgconvReadAsOsgReadsThem)
{
    const std::string folder = KY_FLT_OSG_SCENES;
    std::ifstream list(folder + "/list.txt");
    std::string scene;
    int scenes = 0;
    while (std::getline(list, scene)) {
        if (scene.empty())
            continue;
        SCOPED_TRACE(scene);
        ++scenes;
        kyRefPointer<kyNode> root(kyDbManager::loadDB(kyString((folder + "/" + scene + ".flt").c_str()), kyString(),
                                                      kFltBare, 0, kyString()));
        ASSERT_TRUE(root);
        EXPECT_EQ(kyGetNodeDbInfo(root.get(), "DbI-Version").getNumber(), 1610.0);
        // The shape comes first, so a different tree shows up before differences in the single
        // facts.
        std::vector<std::string> ours = {"shape " + fltChildren(root.get())};
        kyGroup* top = fltGroupOf(root.get());
        // The walk starts at the root's children. The root is a transform too and would add a
        // "move" line of its own.
        for (unsigned int i = 0; i < top->getNumberOfNodes(); ++i)
            fltFacts(top->getNode(i), ours);
        std::ifstream expectFile(folder + "/" + scene + ".expect");
        std::vector<std::string> expected;
        for (std::string line; std::getline(expectFile, line);)
            if (!line.empty())
                expected.push_back(line);
        EXPECT_EQ(ours, expected);
    }
    // With a missing or empty list the loop would not run at all and the test would pass without
    // checking anything. The count prevents that.
    EXPECT_EQ(scenes, 3);
}

TEST_F(kyDbManager_fltTest, EmptyStreamIsAnEmptyRootReportingOnlyTheEnd)
{
    kyDbProgressCapture progress;
    unsigned char none = 0;
    // The address of one byte with a length of 0 gives the adapter a valid pointer and nothing to
    // read.
    kySerializeAdapterMemory memory(&none, 0);
    kyDbManager_flt_reader reader(&memory);
    kyRefPointer<kyNode> root(reader.readDatabase());
    ASSERT_TRUE(root);
    EXPECT_EQ(kyGetNodeDbInfo(root.get(), "Dbi-Status").getNumber(), 0.0);
    // An empty stream reports the end and no start, unlike the header test, whose first report is
    // 0.
    ASSERT_EQ(progress.reports.size(), 1u);
    EXPECT_EQ(progress.reports[0].first, 100);
}

} // namespace
