/*
 * Builds Performer binary files in memory with a test writer, loads them through the database
 * manager and checks nodes, geometry, states, textures and messages. A case fills the writer table
 * by table: begin() opens a table of a type with a record count, records follow, and end() closes
 * it with the value begin() gave. The bytes go to a temporary directory and come back as a scene.
 * Larger helpers assemble a complete file around one geometry set or one state, so that a test
 * varies a single part. Further tests cover damaged records, cycles, concurrent loads, and scenes
 * written elsewhere whose triangles and bounds are compared with an Assimp import.
 */
#include "kyDbProgressCapture.h"
#include "kyDbTestScene.h"
#include "kyPfbTestWriter.h"

#include "kyBillboard.h"
#include "kyDbFlags.h"
#include "kyDbManager.h"
#include "kyDbManagerSuite.h"
#include "kyDbManager_pfb.h"
#include "kyDynamicType.h"
#include "kyFileTestSupport.h"
#include "kyFrame.h"
#include "kyGeometry.h"
#include "kyImage.h"
#include "kyImageLibrary.h"
#include "kyImageManager.h"
#include "kyLayer.h"
#include "kyLod.h"
#include "kyMaterial.h"
#include "kyMessageCapture.h"
#include "kyNodeDbInfo.h"
#include "kyState.h"
#include "kySwitch.h"
#include "kyTestSupport.h"
#include "kyTexEnv.h"
#include "kyTexture.h"
#include "kyTransform.h"

#include <assimp/cimport.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

// Progress is off unless a test passes other flags. The progress test passes 0 for that reason.
constexpr unsigned long long kPfbBare = KY_DB_FLAG_NO_PROGRESS;

/// The pfb manager and the image managers, registered for the suite; files
/// go to a temporary directory of the test.
class kyDbManager_pfbTest : public kyDbManagerSuite<kyDbManager_pfb>
{
protected:
    // Writing the same name again replaces the file, which lets a test load several variants in
    // turn under one path.
    std::string write(const std::string& name, const std::vector<unsigned char>& bytes)
    {
        const std::string path = m_dir / name;
        kyWriteWholeFile(path, bytes);
        return path;
    }
    // The default name matters to the magic number test, which looks for "scene.pfb" in the
    // messages.
    kyRefPointer<kyNode> loadBytes(const std::vector<unsigned char>& bytes, unsigned long long flags = kPfbBare,
                                   const std::string& name = "scene.pfb")
    {
        return loadPath(write(name, bytes), flags);
    }
    // Needs no fixture state, so threads can call it and it can read files outside the temporary
    // directory.
    static kyRefPointer<kyNode> loadPath(const std::string& path, unsigned long long flags = kPfbBare)
    {
        return kyRefPointer<kyNode>(kyDbManager::loadDB(kyString(path.c_str()), kyString(), flags, 0, kyString()));
    }

    // A new fixture object is made for each test, so files of one test are not seen by another.
    kyTempDirectory m_dir;
};


kyGroup* pfbGroup(kyNode* node)
{
    return kyDbTestScene::asGroup(node);
}

// Null, a leaf and an index past the last child all give null, which lets calls be nested and lets
// a loop walk down until nothing is left.
kyNode* pfbChild(kyNode* node, unsigned int i)
{
    kyGroup* group = pfbGroup(node);
    return group && i < group->getNumberOfNodes() ? group->getNode(i) : nullptr;
}

std::vector<kyGeometry*> pfbGeometries(kyNode* node)
{
    return kyDbTestScene::geometries(node);
}

/// Corner indices of a geometry, through its index array when it has one.
unsigned int pfbCorner(const kyGeometry* g, unsigned int k)
{
    // Without an index array corner k is simply vertex k, so callers can treat indexed and plain
    // geometries alike.
    return g->getIndexArray().getSize() ? g->getIndexArray().get(k) : k;
}
unsigned int pfbCorners(const kyGeometry* g)
{
    // The corner count is the index count if there are indices, since one vertex can then serve
    // several corners.
    return g->getIndexArray().getSize() ? g->getIndexArray().getSize() : g->getCoordinateArray().getSize();
}

/// Triangles with three distinct corners: lists, strips and fans.
unsigned long long pfbTriangles(const kyGeometry* g)
{
    const unsigned int corners = pfbCorners(g);
    const int type = g->getGeoPrimType();
    // Corners are compared by position, not by index, so a triangle used to join strips, which
    // repeats a vertex, is not counted. The result, 0 or 1, is added to the count.
    auto distinct = [g](unsigned int a, unsigned int b, unsigned int c) {
        const kyVec3 &p = g->getCoordinateArray().get(pfbCorner(g, a)), &q = g->getCoordinateArray().get(pfbCorner(g, b)),
                     &r = g->getCoordinateArray().get(pfbCorner(g, c));
        return !(p == q) && !(q == r) && !(p == r);
    };
    unsigned long long count = 0;
    if (type == KY_PRIM_TRIS) {
        // The bound k + 2 keeps an incomplete last triangle out of the count and out of the array
        // access.
        for (unsigned int k = 0; k + 2 < corners; k += 3)
            count += distinct(k, k + 1, k + 2);
        return count;
    }
    std::vector<unsigned int> lengths;
    for (unsigned int p = 0; p < g->getPrimLengthArray().getSize(); ++p)
        lengths.push_back(g->getPrimLengthArray().get(p));
    // A geometry without lengths is one primitive over all its corners.
    if (lengths.empty())
        lengths.push_back(corners);
    unsigned int start = 0;
    for (unsigned int n : lengths) {
        // A primitive of n corners gives n - 2 triangles, so lengths 4 and 5 give 2 + 3 = 5.
        // Lengths below 3 give none.
        for (unsigned int k = 2; k < n; ++k) {
            const bool fan = type == KY_PRIM_TRI_FANS || type == KY_PRIM_FLAT_TRI_FANS || type == KY_PRIM_POLYS;
            // A fan keeps its first corner and takes the last two; a strip takes the last three.
            // Winding does not matter here, because only distinctness is checked.
            count += fan ? distinct(start, start + k - 1, start + k) : distinct(start + k - 2, start + k - 1, start + k);
        }
        // The next primitive starts where this one ends, since the lengths divide one continuous
        // run of corners.
        start += n;
    }
    return count;
}

/// For each corner, its position and the normal it carries.
std::map<std::tuple<float, float, float>, kyVec3> pfbNormalsByPosition(const kyGeometry* g)
{
    std::map<std::tuple<float, float, float>, kyVec3> out;
    for (unsigned int k = 0; k < pfbCorners(g); ++k) {
        const unsigned int c = pfbCorner(g, k);
        const kyVec3& p = g->getCoordinateArray().get(c);
        out[{p[0], p[1], p[2]}] = g->getNormalArray().get(c);
    }
    return out;
}

/// A file of one Group node named by its record, for the table walk cases.
void pfbOneGroup(kyPfbTest::Writer& out, const std::string& name = "root")
{
    // Table type 12 holds nodes, and the field 0 is the child count. The position returned by
    // begin() has to be handed to end(), which closes the table with its byte length.
    const size_t at = out.begin(12, 1);
    out.node(5, {0}, static_cast<int32_t>(name.size()), name);
    out.end(at);
}

// --- Header and table walk -------------------------------------------------------------------

TEST_F(kyDbManager_pfbTest, ShortFilesAreEmpty)
{
    // The capture lives across the loop, so the messages add up: after the file of n bytes there
    // are n + 1 of them.
    kyMessageCapture messages(KY_MESSAGE_DEBUG);
    for (size_t n = 0; n < 4; ++n) {
        EXPECT_FALSE(loadBytes(std::vector<unsigned char>(n, 0xDB), kPfbBare, "short" + std::to_string(n) + ".pfb"));
        EXPECT_EQ(messages.linesWith("Empty Pfb file").size(), n + 1) << n;
    }
}

struct PfbMagicRow : kyTestSupport::NamedRow {
    // Bytes in file order, so the same number appears reversed for the other byte order.
    unsigned char bytes[4];
    const char* message; // null: the file loads
};

// The first two rows are one number in both byte orders, and so are the next two. One more in its
// lowest byte means encoded; another value there is no known format.
const PfbMagicRow kPfbMagicCases[] = {
    {{"BigEndian"}, {0xDB, 0x0A, 0xCE, 0x00}, nullptr},
    {{"LittleEndian"}, {0x00, 0xCE, 0x0A, 0xDB}, nullptr},
    {{"EncodedBig"}, {0xDB, 0x0A, 0xCE, 0x01}, "Can not read encoded Pfb file"},
    {{"EncodedLittle"}, {0x01, 0xCE, 0x0A, 0xDB}, "Can not read encoded Pfb file"},
    {{"Other"}, {0xDB, 0x0A, 0xCE, 0x02}, "Invalid magic number in Pfb file"},
};

class kyDbManager_pfbMagic : public kyDbManager_pfbTest, public ::testing::WithParamInterface<PfbMagicRow>
{
};

TEST_P(kyDbManager_pfbMagic, PicksTheByteOrderOrRefuses)
{
    const PfbMagicRow& row = GetParam();
    // The rest of the file must agree with the magic number: 0xDB as the first byte means the most
    // significant byte comes first. For the refused rows the choice has no effect on the result.
    kyPfbTest::Writer out(row.bytes[0] == 0xDB);
    pfbOneGroup(out);
    // Replaces the magic number that the writer put at the start; the other header fields stay.
    std::copy(row.bytes, row.bytes + 4, out.bytes.begin());
    kyMessageCapture messages(KY_MESSAGE_DEBUG);
    kyRefPointer<kyNode> root = loadBytes(out.bytes);
    if (!row.message) {
        ASSERT_TRUE(root);
        EXPECT_STREQ(root->getName().getString(), "root");
    } else {
        EXPECT_FALSE(root);
        ASSERT_EQ(messages.linesWith(row.message).size(), 1u);
        // The message has to name the file, since a caller may load many.
        EXPECT_NE(messages.linesWith(row.message)[0].find("scene.pfb"), std::string::npos);
    }
}

// RowName() turns each row's name into the test's suffix, so the names in the table have to be
// unique.
INSTANTIATE_TEST_SUITE_P(kyDbManager_pfbTest, kyDbManager_pfbMagic, ::testing::ValuesIn(kPfbMagicCases),
                         kyTestSupport::RowName());

TEST_F(kyDbManager_pfbTest, NewerVersionIsWarnedAndRead)
{
    kyPfbTest::Writer out(true, 27);
    pfbOneGroup(out);
    kyMessageCapture messages(KY_MESSAGE_DEBUG);
    kyRefPointer<kyNode> root = loadBytes(out.bytes);
    ASSERT_TRUE(root);
    // The newer file is read as far as the reader knows it: one warning with both numbers, and the
    // root is still delivered.
    const auto lines = messages.linesWith("is higher than current version");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Version number (27) in Pfb file '"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("current version (26)"), std::string::npos) << lines[0];
    EXPECT_EQ(s_manager->getVersion(kyString("pfb")), 26u);
    EXPECT_STREQ(s_manager->getExtensions().getString(), "pfb");
}

TEST_F(kyDbManager_pfbTest, HeaderSizeSkipsItsExtraBytes)
{
    // The header's own fields take 16 bytes, so these sizes add 0, 4 and 48 bytes that have to be
    // stepped over before the first table.
    for (uint32_t size : {16u, 20u, 64u}) {
        kyPfbTest::Writer out(true, 26, size);
        pfbOneGroup(out);
        kyRefPointer<kyNode> root = loadBytes(out.bytes);
        ASSERT_TRUE(root) << size;
        EXPECT_STREQ(root->getName().getString(), "root");
    }
    // Below 16 the header overlaps itself: refused.
    kyPfbTest::Writer out(true, 26, 16);
    pfbOneGroup(out);
    // Byte 15 is the lowest byte of the header size in this big-endian file, so the size goes from
    // 16 to 12.
    out.bytes[15] = 12;
    kyMessageCapture messages;
    EXPECT_FALSE(loadBytes(out.bytes));
    EXPECT_EQ(messages.linesWith("Invalid header size").size(), 1u);
}

TEST_F(kyDbManager_pfbTest, TablesWithoutReaderAreSkipped)
{
    kyPfbTest::Writer out;
    size_t at = out.begin(11, 2); // "User Data"
    // The words fill two announced records that the reader does not interpret. It gets past them
    // by the table's byte length.
    out.words({1, 2, 3});
    out.end(at);
    at = out.begin(50, 1);
    // Type 50 has no name in the reader, so it is skipped without a message. The total of one "not
    // implemented" line below depends on that.
    out.words({9, 9});
    out.end(at);
    pfbOneGroup(out);
    kyMessageCapture messages(KY_MESSAGE_DEBUG);
    kyRefPointer<kyNode> root = loadBytes(out.bytes);
    ASSERT_TRUE(root);
    EXPECT_STREQ(root->getName().getString(), "root");
    EXPECT_EQ(messages.linesWith("Pfb node type 'User Data' not implemented yet").size(), 1u);
    EXPECT_EQ(messages.linesWith("not implemented").size(), 1u);
}

TEST_F(kyDbManager_pfbTest, ByteLengthAboveRecordsIsSkippedBelowIsNotRewound)
{
    // Four spare bytes after the record of a table are skipped.
    kyPfbTest::Writer longer;
    size_t at = longer.begin(5, 1);
    longer.floatList(1, {1, 2, 3});
    longer.words({0xAAAAAAAA});
    longer.end(at);
    pfbOneGroup(longer);
    kyRefPointer<kyNode> root = loadBytes(longer.bytes);
    ASSERT_TRUE(root);
    EXPECT_STREQ(root->getName().getString(), "root");
    // A byte length short of the records: the walk goes on after them.
    kyPfbTest::Writer shorter;
    at = shorter.begin(5, 1);
    shorter.floatList(1, {1, 2, 3});
    // The stated end now lies eight bytes inside the list. A reader that went back there would
    // take the last two floats for the start of a table.
    shorter.end(at, -8);
    pfbOneGroup(shorter);
    root = loadBytes(shorter.bytes);
    ASSERT_TRUE(root);
    EXPECT_STREQ(root->getName().getString(), "root");
}

TEST_F(kyDbManager_pfbTest, ListsOnlyGiveNull)
{
    kyPfbTest::Writer out;
    size_t at = out.begin(5, 1);
    out.floatList(1, {1, 2, 3});
    out.end(at);
    // Lists alone are valid, so nothing is reported, but without a node table there is no root to
    // return.
    at = out.begin(4, 1);
    out.list(2, {3, 3});
    out.end(at);
    kyMessageCapture messages;
    EXPECT_FALSE(loadBytes(out.bytes));
    EXPECT_EQ(messages.size(), 0u);
}

TEST_F(kyDbManager_pfbTest, DbInfoTypeUnlessFlagBit40)
{
    kyPfbTest::Writer out;
    pfbOneGroup(out);
    kyRefPointer<kyNode> root = loadBytes(out.bytes);
    ASSERT_TRUE(root);
    EXPECT_STREQ(kyGetNodeDbInfo(root.get(), "DbI-Type").getString().getString(), "pfb");
    root = loadBytes(out.bytes, kPfbBare | KY_DB_FLAG_NO_DB_INFO);
    ASSERT_TRUE(root);
    // Without a key the question is about entries of any kind, so the flag must leave the root
    // with none.
    EXPECT_FALSE(kyHasNodeDbInfo(root.get()));
}

/// A geode over one triangle set of the given vertices.
void pfbGeodeOverVertices(kyPfbTest::Writer& out, std::initializer_list<float> xyz, unsigned int version = 26)
{
    // Lists come before the set that uses them, and the set before the node, so the references
    // point back to entries already in the file. xyz holds three floats for each vertex.
    size_t at = out.begin(5, 1);
    out.floatList(static_cast<int32_t>(xyz.size() / 3), xyz);
    out.end(at);
    kyPfbTest::GeoSet set;
    // attributes[a] is the binding, the list and the index list, in this order, with a = 0 for
    // coordinates, 1 for colours and 2 for normals. This line makes the coordinates use entry 0 of
    // the vertex table.
    set.attributes[0][1] = 0;
    at = out.begin(10, 1);
    set.write(out, version);
    out.end(at);
    at = out.begin(12, 1);
    // Node type 2 is a geode; the fields are one geometry and its number in the set table.
    out.node(2, {1, 0});
    out.end(at);
}

TEST_F(kyDbManager_pfbTest, VerticesTurnToYUpAndBothOrdersAgree)
{
    // Both byte orders must give the same scene, so the expected values are written once.
    for (bool big : {true, false}) {
        kyPfbTest::Writer out(big);
        pfbGeodeOverVertices(out, {1, 2, 3, 4, 5, 6, 7, 8, 10});
        kyRefPointer<kyNode> root = loadBytes(out.bytes);
        ASSERT_TRUE(root);
        EXPECT_STREQ(root->getName().getString(), "Pfb Geode");
        const auto geometries = pfbGeometries(root.get());
        ASSERT_EQ(geometries.size(), 1u);
        const kyGeometry* g = geometries[0];
        // The number in the name is the record's index, printed as a float with six decimals.
        EXPECT_STREQ(g->getName().getString(), "PfbGeoSet 0.000000");
        ASSERT_EQ(g->getCoordinateArray().getSize(), 3u);
        // The file vertex (1, 2, 3) becomes (x, z, -y) = (1, 3, -2).
        EXPECT_EQ(g->getCoordinateArray().get(pfbCorner(g, 0)), kyVec3(1, 3, -2));
        EXPECT_EQ(pfbTriangles(g), 1u);
    }
}

TEST_F(kyDbManager_pfbTest, ProgressRisesToHundredOnALargeFile)
{
    // A vertex list of 2 million vertices: 24 MB.
    kyPfbTest::Writer out;
    const int32_t n = 2000000;
    size_t at = out.begin(5, 1);
    out.i32(n);
    out.words({0, 0});
    // The vertices are added as zero bytes in one step, 12 for each. Their values are not looked
    // at; the size is what makes the loader report more than once.
    out.bytes.resize(out.bytes.size() + 12ull * n, 0);
    out.end(at);
    pfbOneGroup(out);
    kyDbProgressCapture progress;
    ASSERT_TRUE(loadBytes(out.bytes, 0));
    // The loop and back() below need reports, and with fewer than two there would be no order to
    // check.
    ASSERT_GE(progress.reports.size(), 2u);
    for (size_t k = 1; k < progress.reports.size(); ++k)
        EXPECT_LE(progress.reports[k - 1].first, progress.reports[k].first);
    EXPECT_EQ(progress.reports.back().first, 100);
    EXPECT_NE(progress.reports.back().second.find("Loading Pfb DB '"), std::string::npos);
}

// --- Refused records -------------------------------------------------------------------------

struct PfbInvalidRow : kyTestSupport::NamedRow {
    // The number of the table the damaged record goes into.
    uint32_t type;
    // Writes the damaged record, and no table header, into the open table.
    std::function<void(kyPfbTest::Writer&)> record;
    int32_t adjust; // added to the table's true byte length
};

// Each row breaks one size field: a negative value, one that reaches past the end of the file, or
// a zero where the count must cover at least one word. In "NodeWordsPastTheFile" 0x40000000 words
// of four bytes are 2 to the power of 32, which 32-bit arithmetic would turn into 0, so the check
// must not be made on a wrapped product.
const PfbInvalidRow kPfbInvalidCases[] = {
    {{"NegativeListCount"}, 5, [](kyPfbTest::Writer& out) { out.list(-1, {}); }, 0},
    {{"ListPastTheFile"}, 5, [](kyPfbTest::Writer& out) { out.list(1000000, {1, 2, 3}); }, 0},
    {{"ImagePastTheFile"}, 27, [](kyPfbTest::Writer& out) { out.words({0x7FFFFFFF, 0, 0, 0, 0}); }, 0},
    {{"NegativeNameLength"}, 12, [](kyPfbTest::Writer& out) { out.node(5, {0}, -5); }, 0},
    {{"NodeWordsPastTheFile"}, 12, [](kyPfbTest::Writer& out) { out.words({0x40000000, 5}); }, 0},
    {{"GeoStateWordCountZero"}, 3, [](kyPfbTest::Writer& out) { out.words({0, 0}); }, 0},
    // The table ends before what was read of it: nothing to resume at.
    {{"TableShorterThanTheDroppedRecord"}, 5, [](kyPfbTest::Writer& out) { out.list(-1, {}); }, -20},
};

class kyDbManager_pfbInvalid : public kyDbManager_pfbTest, public ::testing::WithParamInterface<PfbInvalidRow>
{
};

TEST_P(kyDbManager_pfbInvalid, DropsTheRecordAndItsTable)
{
    const PfbInvalidRow& row = GetParam();
    kyPfbTest::Writer out;
    // The refused table holds a second record that is never read.
    const size_t at = out.begin(row.type, 2);
    row.record(out);
    // These bytes follow the refused record inside its table. If the reader continued with the
    // second record it would report them as invalid too, and the count of one message below would
    // fail.
    out.words({0xDEADBEEF, 0xDEADBEEF, 0xDEADBEEF});
    out.end(at, row.adjust);
    pfbOneGroup(out);
    kyMessageCapture messages;
    kyRefPointer<kyNode> root = loadBytes(out.bytes);
    // One message for the table: the first bad record ends it, and the rest is stepped over.
    EXPECT_EQ(messages.linesWith("Invalid ").size(), 1u) << messages.text();
    // When the table's stated end lies before the point already read, the reader has no place to
    // continue, so the group behind it is not reached and there is no root.
    if (row.adjust < 0) {
        EXPECT_FALSE(root);
    } else {
        ASSERT_TRUE(root) << messages.text();
        EXPECT_STREQ(root->getName().getString(), "root");
    }
}

INSTANTIATE_TEST_SUITE_P(kyDbManager_pfbTest, kyDbManager_pfbInvalid, ::testing::ValuesIn(kPfbInvalidCases),
                         kyTestSupport::RowName());

TEST_F(kyDbManager_pfbTest, StreamEndingInsideAValueGivesNull)
{
    kyPfbTest::Writer out;
    pfbOneGroup(out);
    // The last two bytes are cut off, so the file ends inside the group record. The incomplete
    // node is not delivered, although its first fields were readable.
    out.bytes.resize(out.bytes.size() - 2);
    kyMessageCapture messages;
    EXPECT_FALSE(loadBytes(out.bytes));
}

// --- Nodes -----------------------------------------------------------------------------------

TEST_F(kyDbManager_pfbTest, GroupOfSixteenBytesHasItsDefaultName)
{
    kyPfbTest::Writer out;
    const size_t at = out.begin(12, 1);
    out.node(5, {0});
    out.end(at);
    // 16 bytes of header, 12 of table header and four words of node: word count, type, child count
    // and name length.
    EXPECT_EQ(out.bytes.size(), 16u + 12u + 16u);
    kyRefPointer<kyNode> root = loadBytes(out.bytes);
    ASSERT_TRUE(root);
    EXPECT_TRUE(root->isOfType(kyGroup::getClassType()));
    // A record that states no name gets a default from its type. An empty name, as in the next
    // test, is a name and stays empty.
    EXPECT_STREQ(root->getName().getString(), "Pfb Group");
}

TEST_F(kyDbManager_pfbTest, ExtraListAfterAnEmptyName)
{
    kyPfbTest::Writer out;
    const size_t at = out.begin(12, 2);
    const std::vector<uint32_t> extra = {7, 8};
    // The bit 0x01000000 beside the type says that another list follows the name. The second node
    // is found only if that list is read to its end.
    out.node(5 | 0x01000000u, {1, 1}, 0, "", &extra);
    // The name's length of 4 counts the closing zero byte, which must not become part of the
    // node's name.
    out.node(5, {0}, 4, std::string("kid\0", 4));
    out.end(at);
    kyRefPointer<kyNode> root = loadBytes(out.bytes);
    ASSERT_TRUE(root);
    EXPECT_STREQ(root->getName().getString(), "");
    ASSERT_TRUE(pfbChild(root.get(), 0));
    EXPECT_STREQ(pfbChild(root.get(), 0)->getName().getString(), "kid");
}

TEST_F(kyDbManager_pfbTest, TransformMatricesTurnToYUp)
{
    // The matrix starts at word 1 of the fields, after one leading word, which is why the indices
    // below are written 1 + 12 and so on.
    std::vector<uint32_t> unit = {0};
    std::vector<uint32_t> moved = {0};
    for (int k = 0; k < 16; ++k) {
        // k % 5 == 0 picks elements 0, 5, 10 and 15, the diagonal of a 4 by 4 matrix.
        unit.push_back(kyPfbTest::bits(k % 5 == 0 ? 1.0f : 0.0f));
        moved.push_back(kyPfbTest::bits(k % 5 == 0 ? 1.0f : 0.0f));
    }
    // Elements 12 to 14 are the translation, here (10, 20, 30) in file axes.
    moved[1 + 12] = kyPfbTest::bits(10);
    moved[1 + 13] = kyPfbTest::bits(20);
    moved[1 + 14] = kyPfbTest::bits(30);
    // One child, record 1. The second matrix ends with a child count of 0 instead.
    unit.push_back(1);
    unit.push_back(1);
    moved.push_back(0);
    kyPfbTest::Writer out;
    const size_t at = out.begin(12, 2);
    out.node(7, unit);
    out.node(7, moved);
    out.end(at);
    kyRefPointer<kyNode> root = loadBytes(out.bytes);
    ASSERT_TRUE(root && root->isOfType(kyTransform::getClassType()));
    EXPECT_STREQ(root->getName().getString(), "Pfb Transform");
    const kyMatrix4& m0 = static_cast<kyTransform*>(root.get())->getTransform();
    // The change of axes has to be applied on both sides of the matrix, which leaves the identity
    // as it is. Applied on one side, it would leave a rotation here.
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ(m0.m[k], k % 5 == 0 ? 1.0f : 0.0f) << k;
    kyNode* child = pfbChild(root.get(), 0);
    ASSERT_TRUE(child && child->isOfType(kyTransform::getClassType()));
    const kyMatrix4& m1 = static_cast<kyTransform*>(child)->getTransform();
    // (10, 20, 30) becomes (10, 30, -20), the same rule as for vertices.
    EXPECT_EQ(m1.m[12], 10.0f);
    EXPECT_EQ(m1.m[13], 30.0f);
    EXPECT_EQ(m1.m[14], -20.0f);
}

TEST_F(kyDbManager_pfbTest, BillboardsEachTakeTheirGeometry)
{
    kyPfbTest::Writer out;
    size_t at = out.begin(5, 1);
    out.floatList(3, {0, 0, 0, 1, 0, 0, 0, 1, 0});
    out.end(at);
    kyPfbTest::GeoSet set;
    set.attributes[0][1] = 0;
    at = out.begin(10, 2);
    // Two sets over the same vertices, so that the record below can give each billboard its own.
    set.write(out, 26);
    set.write(out, 26);
    out.end(at);
    at = out.begin(12, 2);
    // Two billboards: their positions (1, 2, 3) and (4, 5, 6), one word, the axis (0, 0, 1), and
    // the numbers of the two sets. The loader makes a group of them, with one billboard node for
    // each position.
    out.node(3, {2, kyPfbTest::bits(1), kyPfbTest::bits(2), kyPfbTest::bits(3), kyPfbTest::bits(4), kyPfbTest::bits(5), kyPfbTest::bits(6), 1, kyPfbTest::bits(0), kyPfbTest::bits(0), kyPfbTest::bits(1), 0, 1});
    out.node(3, {static_cast<uint32_t>(-2), 0, 0, kyPfbTest::bits(0), kyPfbTest::bits(0), kyPfbTest::bits(1)});
    out.end(at);
    kyRefPointer<kyNode> root = loadBytes(out.bytes);
    ASSERT_TRUE(root);
    EXPECT_STREQ(root->getName().getString(), "Pfb Billboard");
    kyGroup* group = pfbGroup(root.get());
    ASSERT_EQ(group->getNumberOfNodes(), 2u);
    for (unsigned int k = 0; k < 2; ++k) {
        kyNode* node = group->getNode(k);
        ASSERT_TRUE(node->isOfType(kyBillboard::getClassType()));
        kyBillboard* billboard = static_cast<kyBillboard*>(node);
        kyVec3 at;
        billboard->getTranslation(at);
        // File (1, 2, 3) gives (1, 3, -2) and (4, 5, 6) gives (4, 6, -5). The axis below turns in
        // the same way, from z to y.
        EXPECT_EQ(at, k == 0 ? kyVec3(1, 3, -2) : kyVec3(4, 6, -5));
        EXPECT_EQ(billboard->getBillboardType(), KY_BILLBOARD_POINT);
        EXPECT_EQ(billboard->getAxis(), kyVec3(0, 1, 0));
        const auto geometries = pfbGeometries(billboard);
        ASSERT_EQ(geometries.size(), 1u);
        // The order of the children follows the record: billboard k holds set k and not both sets.
        EXPECT_STREQ(geometries[0]->getName().getString(), k == 0 ? "PfbGeoSet 0.000000" : "PfbGeoSet 1.000000");
    }
}

TEST_F(kyDbManager_pfbTest, BillboardOfMinusTwoIsAnEmptyGroup)
{
    kyPfbTest::Writer out;
    const size_t at = out.begin(12, 1);
    // A count of -2 is accepted as "no billboards", while a negative count in a list table is
    // refused. The empty message capture below checks that difference.
    out.node(3, {static_cast<uint32_t>(-2), 0, 0, kyPfbTest::bits(0), kyPfbTest::bits(0), kyPfbTest::bits(1)}, 2, "bb");
    out.end(at);
    kyMessageCapture messages;
    kyRefPointer<kyNode> root = loadBytes(out.bytes);
    ASSERT_TRUE(root);
    EXPECT_STREQ(root->getName().getString(), "bb");
    EXPECT_EQ(pfbGroup(root.get())->getNumberOfNodes(), 0u);
    EXPECT_EQ(messages.size(), 0u);
}

TEST_F(kyDbManager_pfbTest, SwitchHasAnExtraWordFromVersion11)
{
    for (uint32_t version : {10u, 11u}) {
        kyPfbTest::Writer out(true, version);
        const size_t at = out.begin(12, 1);
        if (version == 10)
            out.node(10, {2, 0}, 1, "s");
        else
            out.node(10, {2, 99, 0}, 1, "s");
        out.end(at);
        kyRefPointer<kyNode> root = loadBytes(out.bytes);
        ASSERT_TRUE(root && root->isOfType(kySwitch::getClassType())) << version;
        EXPECT_STREQ(root->getName().getString(), "s");
        // The first field is the switch value. It is the same in both versions, so the extra word
        // must not have moved it.
        EXPECT_EQ(static_cast<kySwitch*>(root.get())->getSwitchVal(), 2u);
    }
}

TEST_F(kyDbManager_pfbTest, LodRangesFadesAndCentre)
{
    kyPfbTest::Writer out;
    const size_t at = out.begin(12, 1);
    // Two levels need three range values, 0, 100 and 500, because neighbours share a border: 0 to
    // 100 and 100 to 500. Three fade values and the centre (1, 2, 3) follow.
    out.node(11, {2, kyPfbTest::bits(0), kyPfbTest::bits(100), kyPfbTest::bits(500), kyPfbTest::bits(1), kyPfbTest::bits(1), kyPfbTest::bits(3), kyPfbTest::bits(1), kyPfbTest::bits(2), kyPfbTest::bits(3), 0, 0, 0});
    out.end(at);
    kyRefPointer<kyNode> root = loadBytes(out.bytes);
    ASSERT_TRUE(root && root->isOfType(kyLod::getClassType()));
    kyLod* lod = static_cast<kyLod*>(root.get());
    EXPECT_STREQ(lod->getName().getString(), "Pfb LOD");
    float nearD, farD, nearF, farF;
    unsigned char enabled;
    lod->getLOD(0, &enabled, &nearD, &farD, &nearF, &farF);
    EXPECT_EQ(nearD, 0.0f);
    EXPECT_EQ(farD, 100.0f);
    // The first level starts at distance 0 and has no fade there, although the record's first fade
    // value is 1.
    EXPECT_EQ(nearF, 0.0f);
    lod->getLOD(1, &enabled, &nearD, &farD, &nearF, &farF);
    EXPECT_EQ(nearD, 100.0f);
    EXPECT_EQ(farD, 500.0f);
    EXPECT_EQ(nearF, 3.0f);
    EXPECT_EQ(farF, 3.0f);
    EXPECT_EQ(lod->getCenter(), kyVec3(1, 3, -2));
}

TEST_F(kyDbManager_pfbTest, SequenceDurationsAreTenfold)
{
    kyPfbTest::Writer out;
    const size_t at = out.begin(12, 1);
    // Two frames of 0.5 and 1 in the file become 5 and 10 in the scene. The 2.0 further on is the
    // speed and is taken unchanged.
    out.node(12, {2, kyPfbTest::bits(0.5f), kyPfbTest::bits(1.0f), 0, 0, 0, kyPfbTest::bits(2.0f), 0, 0, 0});
    out.end(at);
    kyRefPointer<kyNode> root = loadBytes(out.bytes);
    ASSERT_TRUE(root && root->isOfType(kyFrame::getClassType()));
    kyFrame* frame = static_cast<kyFrame*>(root.get());
    EXPECT_STREQ(frame->getName().getString(), "Pfb Sequence");
    EXPECT_EQ(frame->getNumberOfFrames(), 2u);
    EXPECT_EQ(frame->getFrameDuration(0), 5.0f);
    EXPECT_EQ(frame->getFrameDuration(1), 10.0f);
    EXPECT_EQ(frame->getSpeedFactor(), 2.0f);
}

TEST_F(kyDbManager_pfbTest, LayerAndSceneAreGroupsWithDefaultNames)
{
    kyPfbTest::Writer out;
    const size_t at = out.begin(12, 2);
    out.node(9, {0, 0, 1, 1});
    out.node(13, {0, 0, 0, 0});
    out.end(at);
    kyRefPointer<kyNode> root = loadBytes(out.bytes);
    ASSERT_TRUE(root);
    // The scene, the second record, comes out as the root, with the layer of the first record
    // below it.
    EXPECT_STREQ(root->getName().getString(), "Pfb Scene");
    kyNode* layer = pfbChild(root.get(), 0);
    ASSERT_TRUE(layer && layer->isOfType(kyLayer::getClassType()));
    EXPECT_STREQ(layer->getName().getString(), "Pfb Layer");
}

TEST_F(kyDbManager_pfbTest, UnknownRootTypesGiveNull)
{
    for (uint32_t type : {4u, 16u}) {
        kyPfbTest::Writer out;
        const size_t at = out.begin(12, 2);
        out.node(type, {0});
        // This group is valid but does not step in as the root when the record before it cannot be
        // read.
        out.node(5, {0});
        out.end(at);
        kyMessageCapture messages(KY_MESSAGE_DEBUG);
        EXPECT_FALSE(loadBytes(out.bytes)) << type;
        // Type 4 has a name in the reader and is reported with it; type 16 is dropped without a
        // message.
        EXPECT_EQ(messages.linesWith("Pf node type 'LightSource' not implemented yet").size(), type == 4 ? 1u : 0u);
        EXPECT_EQ(messages.linesWith("not implemented").size(), type == 4 ? 1u : 0u);
    }
}

TEST_F(kyDbManager_pfbTest, CyclesInChildListsAreRefused)
{
    kyPfbTest::Writer out;
    const size_t at = out.begin(12, 3);
    // The root lists b and c, b lists the root and c lists itself.
    out.node(5, {2, 1, 2}, 1, "a");
    out.node(5, {1, 0}, 1, "b"); // back to the root
    out.node(5, {1, 2}, 1, "c"); // itself
    out.end(at);
    kyMessageCapture messages;
    kyRefPointer<kyNode> root = loadBytes(out.bytes);
    ASSERT_TRUE(root);
    // One warning for each refused link. The nodes themselves stay, so the root keeps both
    // children and each child ends up empty.
    EXPECT_EQ(messages.linesWith("would be its own ancestor").size(), 2u);
    ASSERT_EQ(pfbGroup(root.get())->getNumberOfNodes(), 2u);
    EXPECT_EQ(pfbGroup(pfbChild(root.get(), 0))->getNumberOfNodes(), 0u);
    EXPECT_EQ(pfbGroup(pfbChild(root.get(), 1))->getNumberOfNodes(), 0u);
}

TEST_F(kyDbManager_pfbTest, ChildListsNestAtMostAThousandLevels)
{
    // A chain of 1100 groups, then a chain of 10 whose last links to the
    // head of the first: both links past level 1000 are refused.
    const unsigned int chain = 1100;
    kyPfbTest::Writer out;
    const size_t at = out.begin(12, static_cast<int32_t>(chain + 10));
    for (unsigned int k = 0; k < chain; ++k)
        out.node(5, k + 1 < chain ? std::vector<uint32_t>{1, k + 1} : std::vector<uint32_t>{0});
    for (unsigned int k = 0; k < 10; ++k)
        out.node(5, k + 1 < 10 ? std::vector<uint32_t>{1, chain + k + 1} : std::vector<uint32_t>{1, 1});
    out.end(at);
    kyMessageCapture messages;
    kyRefPointer<kyNode> root = loadBytes(out.bytes);
    ASSERT_TRUE(root);
    EXPECT_EQ(messages.linesWith("would nest deeper than 1000 levels").size(), 2u) << messages.size();
    unsigned int depth = 0;
    // Counts links and not nodes: a depth of 1000 is a row of 1001 groups. The loop stops at the
    // node whose link was refused.
    for (kyNode* node = root.get(); pfbChild(node, 0); node = pfbChild(node, 0))
        ++depth;
    EXPECT_EQ(depth, 1000u);
}

TEST_F(kyDbManager_pfbTest, NodeFieldsPastTheirWordCountDropTheNode)
{
    kyPfbTest::Writer out;
    const size_t at = out.begin(12, 2);
    out.node(5, {1, 1}, 1, "a");
    out.node(5, {5, 1}, 1, "b"); // five children in two words
    out.end(at);
    kyMessageCapture messages;
    kyRefPointer<kyNode> root = loadBytes(out.bytes);
    ASSERT_TRUE(root);
    // One warning, for the record whose count does not fit. The root's link to it finds no node,
    // which is not reported again and leaves the root empty.
    EXPECT_EQ(messages.linesWith("fields past its word count").size(), 1u);
    EXPECT_EQ(pfbGroup(root.get())->getNumberOfNodes(), 0u);
}

TEST_F(kyDbManager_pfbTest, RootLeavesWithOnlyTheCallersReference)
{
    kyPfbTest::Writer out;
    const size_t at = out.begin(12, 2);
    out.node(5, {1, 1});
    out.node(5, {0});
    out.end(at);
    kyRefPointer<kyNode> root = loadBytes(out.bytes);
    ASSERT_TRUE(root);
    // The loader's own references have to be gone when it returns. A count of 2 would keep the
    // node alive after the caller lets go of it.
    EXPECT_EQ(root->getRef(), 1u);
    // The child is held by its parent alone.
    EXPECT_EQ(pfbChild(root.get(), 0)->getRef(), 1u);
}

TEST_F(kyDbManager_pfbTest, LoadsOnSeveralThreadsWaitAndEachGetsItsScene)
{
    std::vector<std::string> paths;
    for (int t = 0; t < 4; ++t) {
        // Even numbers are big-endian and odd ones little-endian, so parallel loads also mix byte
        // orders. A byte order shared between loads would spoil the names.
        kyPfbTest::Writer out(t % 2 == 0);
        pfbOneGroup(out, "scene" + std::to_string(t));
        paths.push_back(write("t" + std::to_string(t) + ".pfb", out.bytes));
    }
    // While the manager's mutex is held, a load waits.
    s_manager->getLoadMutex().waitLock();
    // Read here while the thread may be writing it, so it is atomic. waitedName is an ordinary
    // string, because it is read after join().
    std::atomic<bool> done{false};
    std::string waitedName;
    std::thread waiting([&] {
        kyRefPointer<kyNode> root = loadPath(paths[0]);
        waitedName = root ? root->getName().getString() : "";
        done = true;
    });
    // Gives the thread time to reach the lock. A slow machine can let a missing wait go unnoticed,
    // but it cannot make a correct load fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(done.load());
    s_manager->getLoadMutex().unLock();
    waiting.join();
    EXPECT_EQ(waitedName, "scene0");

    // Sized before the threads start, so that each one writes its own element and the vector
    // itself does not change meanwhile.
    std::vector<std::string> names(8);
    std::vector<std::thread> threads;
    // Eight threads share four files, so each file is read by two of them at the same time, 160
    // loads in all.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < 20; ++k) {
                kyRefPointer<kyNode> root = loadPath(paths[static_cast<size_t>(t % 4)]);
                // A wrong scene ends the thread early and leaves its entry empty. The main thread
                // checks the entries after the joins, so no test macro runs in a thread.
                if (!root || std::string(root->getName().getString()) != "scene" + std::to_string(t % 4))
                    return;
            }
            names[static_cast<size_t>(t)] = "ok";
        });
    for (std::thread& thread : threads)
        thread.join();
    for (const std::string& name : names)
        EXPECT_EQ(name, "ok");
}

// --- Geometry sets ---------------------------------------------------------------------------

/// The lists of a one-geometry file: each list becomes entry 0 of its table.
struct PfbLists {
    // The lists are flat, and an empty one writes no table, so a set must not refer to it unless
    // the test wants that.
    std::vector<float> vertices;     // x, y, z
    std::vector<float> normals;      // x, y, z
    std::vector<float> colors;       // r, g, b, a
    // The number of vertices in each strip, fan or line strip, in order.
    std::vector<uint32_t> lengths;
    // 16-bit values, unlike the other lists with their four-byte elements.
    std::vector<uint16_t> indices;
};

/// Tables of the lists, one GeoSet record, and a Geode over it.
std::vector<unsigned char> pfbGeoSetFile(const PfbLists& lists, const kyPfbTest::GeoSet& set, bool big = true)
{
    kyPfbTest::Writer out(big);
    // values is a flat list and the record counts whole elements: 12 floats with a width of 3 are
    // stated as 4. Two zero words stand between the count and the data, as in the other lists
    // here.
    auto floatTable = [&out](uint32_t type, const std::vector<float>& values, unsigned int width) {
        if (values.empty())
            return;
        const size_t at = out.begin(type, 1);
        out.i32(static_cast<int32_t>(values.size() / width));
        out.words({0, 0});
        for (float v : values)
            out.f32(v);
        out.end(at);
    };
    // The first argument is the table type: 5 for vertices, 7 for normals, 6 for colours. Lengths
    // and indices go into types 4 and 9 below.
    floatTable(5, lists.vertices, 3);
    floatTable(7, lists.normals, 3);
    floatTable(6, lists.colors, 4);
    if (!lists.lengths.empty()) {
        const size_t at = out.begin(4, 1);
        out.list(static_cast<int32_t>(lists.lengths.size()), lists.lengths);
        out.end(at);
    }
    if (!lists.indices.empty()) {
        const size_t at = out.begin(9, 1);
        out.i32(static_cast<int32_t>(lists.indices.size()));
        out.words({0, 0});
        // Two bytes for each index without padding, so the table's byte length is what leads to
        // the next table.
        for (uint16_t v : lists.indices)
            out.u16(v);
        out.end(at);
    }
    size_t at = out.begin(10, 1);
    // The set goes in as the test prepared it, without a check against the lists. Tests for bad
    // sets rely on that.
    set.write(out, 26);
    out.end(at);
    at = out.begin(12, 1);
    out.node(2, {1, 0});
    out.end(at);
    return out.bytes;
}

/// n vertices along a zig-zag in the file's x-y plane (z 0): all distinct.
std::vector<float> pfbZigZag(unsigned int n)
{
    std::vector<float> v;
    for (unsigned int k = 0; k < n; ++k) {
        // x is the vertex's number, so a test can tell from a position which vertex it sees. y
        // alternates between 0 and 1, which keeps three neighbours off one line. In the scene
        // vertex k is at (k, 0, -(k % 2)).
        v.push_back(static_cast<float>(k));
        v.push_back(static_cast<float>(k % 2));
        v.push_back(0.0f);
    }
    return v;
}

kyGeometry* pfbOnlyGeometry(const kyRefPointer<kyNode>& root)
{
    // Null when the scene holds no geometry or more than one, so a set split or lost by the loader
    // fails the caller's ASSERT.
    const auto geometries = pfbGeometries(root.get());
    return geometries.size() == 1 ? geometries[0] : nullptr;
}

struct PfbTrianglesRow : kyTestSupport::NamedRow {
    int32_t type;
    unsigned int vertices;
    std::vector<uint32_t> lengths;
    // Not compared for quads, for which the test checks the corner count instead.
    unsigned long long triangles;
    unsigned int highestVertex; // no corner lies past it
};

// Six vertices are two separate triangles. Lengths 4 and 5 give 2 + 3 = 5 triangles for strips and
// fans alike. In "StripsCutFromTwelve" the lengths cover 9 of 12 vertices, so vertices 9 to 11
// must not appear and the highest is 8.
const PfbTrianglesRow kPfbTrianglesCases[] = {
    {{"TrianglesOfSix"}, 2, 6, {}, 2, 5},
    {{"StripsOverNine"}, 1, 9, {4, 5}, 5, 8},
    {{"StripsCutFromTwelve"}, 1, 12, {4, 5}, 5, 8},
    {{"FansOverNine"}, 10, 9, {4, 5}, 5, 8},
    {{"Quads"}, 7, 8, {}, 0, 7},
};

class kyDbManager_pfbTriangles : public kyDbManager_pfbTest, public ::testing::WithParamInterface<PfbTrianglesRow>
{
};

TEST_P(kyDbManager_pfbTriangles, CountsAndVertices)
{
    const PfbTrianglesRow& row = GetParam();
    PfbLists lists;
    lists.vertices = pfbZigZag(row.vertices);
    lists.lengths = row.lengths;
    kyPfbTest::GeoSet set;
    set.type = row.type;
    set.attributes[0][1] = 0;
    // -1 means no length list. Otherwise the set uses entry 0 of the length table.
    set.lengths = row.lengths.empty() ? -1 : 0;
    for (bool big : {true, false}) {
        kyRefPointer<kyNode> root = loadBytes(pfbGeoSetFile(lists, set, big));
        kyGeometry* g = pfbOnlyGeometry(root);
        ASSERT_TRUE(g);
        // pfbTriangles() would treat the corners of quads as a strip, so the type and the eight
        // corners of two quads are checked directly.
        if (row.type == 7) {
            EXPECT_EQ(g->getGeoPrimType(), KY_PRIM_QUADS);
            EXPECT_EQ(pfbCorners(g), 8u);
        } else {
            EXPECT_EQ(pfbTriangles(g), row.triangles);
        }
        // The x coordinate is the vertex number, so this finds corners taken from beyond the used
        // part of the list.
        for (unsigned int k = 0; k < pfbCorners(g); ++k)
            EXPECT_LE(g->getCoordinateArray().get(pfbCorner(g, k))[0], static_cast<float>(row.highestVertex));
    }
}

INSTANTIATE_TEST_SUITE_P(kyDbManager_pfbTest, kyDbManager_pfbTriangles, ::testing::ValuesIn(kPfbTrianglesCases),
                         kyTestSupport::RowName());

/// Two flat strips of 4 vertices with the per-vertex normal list a, b, c, d
/// (one normal per triangle).
void pfbFlatStrips(PfbLists& lists, kyPfbTest::GeoSet& set)
{
    lists.vertices = pfbZigZag(8);
    // Two strips of 4 vertices hold 2 + 2 = 4 triangles, which is why the list below has four
    // normals for eight vertices.
    lists.lengths = {4, 4};
    lists.normals = {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 0};
    set.type = 8;
    set.lengths = 0;
    set.attributes[0][1] = 0;
    // Binding 1 together with a flat strip type is what makes the loader spread the normals over
    // the vertices.
    set.attributes[2][0] = 1;
    set.attributes[2][1] = 0;
}

TEST_F(kyDbManager_pfbTest, FlatStripNormalsRepeatPerVertex)
{
    PfbLists lists;
    kyPfbTest::GeoSet set;
    pfbFlatStrips(lists, set);
    // The four normals after the change of axes: (0, 1, 0) becomes (0, 0, -1), (0, 0, 1) becomes
    // (0, 1, 0), and (1, 1, 0) becomes (1, 0, -1).
    const kyVec3 a(1, 0, 0), b(0, 0, -1), c(0, 1, 0), d(1, 0, -1);
    // Triangle i of a strip is completed by vertex i + 2, which carries its normal. The first two
    // vertices repeat the first normal, so a strip of 4 with normals a, b reads a, a, a, b.
    const kyVec3 expected[8] = {a, a, a, b, c, c, c, d};
    kyRefPointer<kyNode> root = loadBytes(pfbGeoSetFile(lists, set));
    kyGeometry* g = pfbOnlyGeometry(root);
    ASSERT_TRUE(g);
    EXPECT_EQ(pfbTriangles(g), 4u);
    const auto normals = pfbNormalsByPosition(g);
    // Eight entries mean that the eight positions stayed distinct, so no normal has replaced
    // another in the map.
    EXPECT_EQ(normals.size(), 8u);
    for (unsigned int k = 0; k < 8; ++k)
        EXPECT_EQ(normals.at({static_cast<float>(k), 0.0f, -static_cast<float>(k % 2)}), expected[k]) << k;

    // Bit 32 reads the record as plain strips: the four normals go to the
    // first four vertices, the rest are zero.
    root = loadBytes(pfbGeoSetFile(lists, set), kPfbBare | (1ull << 32));
    g = pfbOnlyGeometry(root);
    ASSERT_TRUE(g);
    const auto plain = pfbNormalsByPosition(g);
    // The file has four normals for eight vertices. The missing ones are filled with zeros instead
    // of being read from beyond the list.
    const kyVec3 unflat[8] = {a, b, c, d, kyVec3(0, 0, 0), kyVec3(0, 0, 0), kyVec3(0, 0, 0), kyVec3(0, 0, 0)};
    for (unsigned int k = 0; k < 8; ++k)
        EXPECT_EQ(plain.at({static_cast<float>(k), 0.0f, -static_cast<float>(k % 2)}), unflat[k]) << k;
}

TEST_F(kyDbManager_pfbTest, FlatLineStripColoursRepeatPerVertex)
{
    PfbLists lists;
    lists.vertices = pfbZigZag(3);
    lists.lengths = {3};
    // Three vertices make two line segments, so there are two colours, red and green.
    lists.colors = {1, 0, 0, 1, 0, 1, 0, 1};
    kyPfbTest::GeoSet set;
    set.type = 6;
    set.lengths = 0;
    set.attributes[0][1] = 0;
    set.attributes[1][0] = 1;
    set.attributes[1][1] = 0;
    kyRefPointer<kyNode> root = loadBytes(pfbGeoSetFile(lists, set));
    kyGeometry* g = pfbOnlyGeometry(root);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->getGeoPrimType(), KY_PRIM_FLAT_LINE_STRIPS);
    ASSERT_EQ(g->getColorArray().getSize(), 3u);
    const kyVec4 p(1, 0, 0, 1), q(0, 1, 0, 1);
    // Segment i ends at vertex i + 1, which carries its colour, and the first vertex repeats the
    // first one: p, p, q.
    EXPECT_EQ(g->getColorArray().get(0), p);
    EXPECT_EQ(g->getColorArray().get(1), p);
    EXPECT_EQ(g->getColorArray().get(2), q);
}

TEST_F(kyDbManager_pfbTest, IndexedCoordinatesBesideAPlainNormalList)
{
    PfbLists lists;
    lists.vertices = pfbZigZag(4);
    // Two triangles over four vertices, with vertices 1 and 2 shared.
    lists.indices = {0, 1, 2, 2, 1, 3};
    // Six normals, one for each corner in index order and not one for each of the four vertices.
    lists.normals = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
    kyPfbTest::GeoSet set;
    set.type = 2;
    set.attributes[0][1] = 0;
    set.attributes[0][2] = 0;
    // The normal list is in the file but the set does not refer to it yet, so nothing keeps the
    // coordinates from staying indexed.
    kyRefPointer<kyNode> root = loadBytes(pfbGeoSetFile(lists, set));
    kyGeometry* g = pfbOnlyGeometry(root);
    ASSERT_TRUE(g);
    EXPECT_EQ(pfbTriangles(g), 2u);
    EXPECT_GT(g->getIndexArray().getSize(), 0u) << "coordinates through an index list stay indexed";

    // With normals per corner the four indexed vertices no longer match them one to one. The
    // loader writes the coordinates out corner by corner and drops the index array.
    set.attributes[2][0] = 1;
    set.attributes[2][1] = 0;
    root = loadBytes(pfbGeoSetFile(lists, set));
    g = pfbOnlyGeometry(root);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->getIndexArray().getSize(), 0u);
    EXPECT_EQ(pfbTriangles(g), 2u);
    // The flag asks for an index array, so the expanded geometry is indexed again.
    root = loadBytes(pfbGeoSetFile(lists, set), kPfbBare | KY_DB_FLAG_INDEX_GEOMETRY);
    g = pfbOnlyGeometry(root);
    ASSERT_TRUE(g);
    EXPECT_GT(g->getIndexArray().getSize(), 0u);
}

TEST_F(kyDbManager_pfbTest, GlobalStateWarnsAndWidthsApply)
{
    PfbLists lists;
    lists.vertices = pfbZigZag(4);
    kyPfbTest::GeoSet set;
    set.type = 4;
    set.attributes[0][1] = 0;
    // Refers to a table of global states that the loader does not read: one warning, no state, and
    // the geometry is kept.
    set.globalState = 0;
    set.pointSize = 3.0f;
    kyMessageCapture messages;
    kyRefPointer<kyNode> root = loadBytes(pfbGeoSetFile(lists, set));
    kyGeometry* g = pfbOnlyGeometry(root);
    ASSERT_TRUE(g);
    EXPECT_EQ(messages.linesWith("Global GeoSet table not handled in file").size(), 1u);
    EXPECT_EQ(g->getState(), nullptr);
    // Compared with a fresh geometry, so the test does not fix the default width itself.
    EXPECT_EQ(g->getLineWidth(), kyGeometry().getLineWidth());
    EXPECT_EQ(g->getPointSize(), 3.0f);
}

struct PfbBadGeoSetRow : kyTestSupport::NamedRow {
    // Turns a good set over six vertices into a bad one. It can change the lists as well as the
    // set.
    std::function<void(PfbLists&, kyPfbTest::GeoSet&)> change;
};

const PfbBadGeoSetRow kPfbBadGeoSetCases[] = {
    {{"BindingFive"}, [](PfbLists&, kyPfbTest::GeoSet& set) { set.attributes[2][0] = 5; }},
    {{"IndexPastItsList"}, [](PfbLists& lists, kyPfbTest::GeoSet& set) {
         // The file has six vertices, 0 to 5, so index 7 has no target.
         lists.indices = {0, 1, 7};
         set.attributes[0][2] = 0;
     }},
    {{"IndexListWithoutList"}, [](PfbLists& lists, kyPfbTest::GeoSet& set) {
         lists.indices = {0, 1, 2};
         // An index list for colours without a colour list to look up.
         set.attributes[1][2] = 0;
     }},
    {{"FlatStripOfTwo"}, [](PfbLists& lists, kyPfbTest::GeoSet& set) {
         set.type = 8;
         // 2 + 4 uses the six vertices exactly, so the fault is in the first strip alone: with two
         // vertices it has 2 - 2 = 0 triangles.
         lists.lengths = {2, 4};
         set.lengths = 0;
     }},
    {{"FlatLineStripOfOne"}, [](PfbLists& lists, kyPfbTest::GeoSet& set) {
         set.type = 6;
         // 1 + 5 also fits the six vertices. A line strip of one vertex has no segment and so no
         // colour to repeat.
         lists.lengths = {1, 5};
         set.lengths = 0;
     }},
    {{"LengthsPastTheVertices"}, [](PfbLists& lists, kyPfbTest::GeoSet& set) {
         // The largest signed 32-bit number. The check has to refuse it before memory for the
         // corners is asked for or read.
         lists.lengths = {0x7FFFFFFF};
         set.type = 1;
         set.lengths = 0;
     }},
};

class kyDbManager_pfbBadGeoSet : public kyDbManager_pfbTest, public ::testing::WithParamInterface<PfbBadGeoSetRow>
{
};

TEST_P(kyDbManager_pfbBadGeoSet, IsDroppedWithAWarning)
{
    PfbLists lists;
    lists.vertices = pfbZigZag(6);
    kyPfbTest::GeoSet set;
    set.attributes[0][1] = 0;
    // Applied after the defaults above, so a row can overrule them.
    GetParam().change(lists, set);
    kyMessageCapture messages;
    kyRefPointer<kyNode> root = loadBytes(pfbGeoSetFile(lists, set));
    ASSERT_TRUE(root);
    EXPECT_EQ(messages.linesWith("Invalid GeoSet record 0 in Pfb file").size(), 1u) << messages.text();
    // The geode stays in the scene without a child: a bad set costs its geometry and not the load.
    EXPECT_EQ(pfbGroup(root.get())->getNumberOfNodes(), 0u);
}

INSTANTIATE_TEST_SUITE_P(kyDbManager_pfbTest, kyDbManager_pfbBadGeoSet, ::testing::ValuesIn(kPfbBadGeoSetCases),
                         kyTestSupport::RowName());

// --- Materials, environments, textures, states -------------------------------------------

/// A material table of one record, a GeoState of the given attribute words
/// (material 0), and a geode whose geometry takes that state. The texture
/// and environment tables come first when given.
struct PfbStateFile {
    // Goes into the header and into the records whose layout depends on it. The two have to agree,
    // or the loader would read the records at a wrong size.
    uint32_t version = 26;
    int32_t colorMode = 0;
    // Shared by the ambient, diffuse and specular colours. The emission does not take it.
    float alpha = 0.5f;
    std::vector<kyPfbTest::Texture> textures;
    std::vector<unsigned char> image; // the Image table's record 0 bytes
    bool texEnv = false;
    // Attribute numbers, each followed by its values. The closing 0 is not part of it; bytes()
    // adds it.
    std::vector<uint32_t> attributes;

    std::vector<unsigned char> bytes(bool big = true) const
    {
        kyPfbTest::Writer out(big, version);
        size_t at = out.begin(0, 1);
        out.words({0});
        // Alpha and shininess 20, then ambient (0.1, 0.2, 0.3), diffuse (0.4, 0.5, 0.6), specular
        // (0.7, 0.8, 0.9) and emission (0.25, 0.5, 0.75). The material test compares these
        // numbers.
        out.floats({alpha, 20, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 0.25f, 0.5f, 0.75f});
        out.words({0, static_cast<uint32_t>(colorMode), 0});
        out.end(at);
        if (!image.empty()) {
            at = out.begin(27, 1);
            // The size in bytes. The data follow after four more words and without padding, so an
            // odd size such as 31 is written as it is.
            out.u32(static_cast<uint32_t>(image.size()));
            out.words({0, 0, 0, 0});
            out.bytes.insert(out.bytes.end(), image.begin(), image.end());
            out.end(at);
        }
        if (!textures.empty()) {
            at = out.begin(1, static_cast<int32_t>(textures.size()));
            for (const kyPfbTest::Texture& t : textures)
                t.write(out, version);
            out.end(at);
        }
        if (texEnv) {
            at = out.begin(2, 1);
            out.words({2, 0});
            out.floats({0.1f, 0.2f, 0.3f, 0.4f});
            out.words({0});
            out.end(at);
        }
        at = out.begin(3, 1);
        // The word count includes the closing 0 written after the loop: {15, 0} is stored as 3,
        // 15, 0, 0.
        out.i32(static_cast<int32_t>(attributes.size()) + 1);
        for (uint32_t w : attributes)
            out.u32(w);
        out.u32(0);
        out.end(at);
        at = out.begin(5, 1);
        out.floatList(3, {0, 0, 0, 1, 0, 0, 0, 1, 0});
        out.end(at);
        kyPfbTest::GeoSet set;
        set.attributes[0][1] = 0;
        // Links the geometry to the one state of the file, which is how the tests get at it
        // through the scene.
        set.state = 0;
        at = out.begin(10, 1);
        set.write(out, version);
        out.end(at);
        at = out.begin(12, 1);
        out.node(2, {1, 0});
        out.end(at);
        return out.bytes;
    }
};

kyState* pfbStateOf(const kyRefPointer<kyNode>& root)
{
    // Null without exactly one geometry or without a state, so tests ASSERT on the result before
    // they use it.
    kyGeometry* g = pfbOnlyGeometry(root);
    return g ? g->getState() : nullptr;
}

/// A texture record of image-table entry 0, without a file name.
kyPfbTest::Texture pfbInternalTexture(int32_t components, int32_t width, int32_t height)
{
    kyPfbTest::Texture t;
    // Entry 0 of the image table, which the test has to fill with width times height times
    // components bytes.
    t.image = 0;
    t.components = components;
    t.width = width;
    t.height = height;
    return t;
}

TEST_F(kyDbManager_pfbTest, MaterialColoursAndColourModes)
{
    // The file's colour mode and the GL value expected for it. A value of -1 leaves the mode
    // unchecked, because mode 0 does not define one.
    const std::pair<int32_t, int> modes[] = {{0, -1}, {1, 0x1602}, {2, 0x1602}, {3, 0x1200}, {4, 0x1201},
                                             {5, 0x1202}, {6, 0x1600}, {7, 0x1602}};
    for (const auto& [mode, glMode] : modes) {
        PfbStateFile file;
        file.colorMode = mode;
        // Attribute 15 names the material by its number, here record 0.
        file.attributes = {15, 0};
        kyRefPointer<kyNode> root = loadBytes(file.bytes());
        kyState* state = pfbStateOf(root);
        ASSERT_TRUE(state) << mode;
        kyMaterial* material = state->getMaterial();
        ASSERT_TRUE(material) << mode;
        EXPECT_EQ(state->getMode(KY_STATE_MATERIAL), KY_STATE_ON);
        EXPECT_STREQ(material->getName().getString(), "PfbMaterial 0.000000");
        EXPECT_EQ(material->getShininess(), 20.0f);
        EXPECT_EQ(material->getAmbient(), kyRGBA(0.1f, 0.2f, 0.3f, 0.5f));
        EXPECT_EQ(material->getDiffuse(), kyRGBA(0.4f, 0.5f, 0.6f, 0.5f));
        EXPECT_EQ(material->getSpecular(), kyRGBA(0.7f, 0.8f, 0.9f, 0.5f));
        EXPECT_EQ(material->getEmission(), kyRGBA(0.25f, 0.5f, 0.75f, 1.0f)) << "emission alpha is 1";
        // Colours drive the material for modes 2 to 6. Modes 1 and 7 set the GL value, checked
        // below, but leave the feature off.
        EXPECT_EQ(material->useColorAsMaterial(), mode >= 2 && mode <= 6 ? 1 : 0) << mode;
        if (glMode >= 0)
            EXPECT_EQ(static_cast<int>(material->getColorMaterialMode()), glMode) << mode;
    }
}

struct PfbAttributeRow : kyTestSupport::NamedRow {
    uint32_t version;
    std::vector<uint32_t> attributes;
    // Looks at the finished state. It may compare with a fresh kyState to show that something was
    // left at its default.
    std::function<void(kyState*)> check;
};

const PfbAttributeRow kPfbAttributeCases[] = {
    {{"Empty"}, 26, {}, [](kyState* s) {
         EXPECT_EQ(s->getMode(KY_STATE_BLENDING), kyState().getMode(KY_STATE_BLENDING));
         EXPECT_EQ(s->getMode(KY_STATE_ALPHA_FUNC), kyState().getMode(KY_STATE_ALPHA_FUNC));
     }},
    {{"AlphaFunctionThenReference"}, 26, {4, 6, 14, kyPfbTest::bits(0.5f)}, [](kyState* s) {
         kyAlphaFuncFactor f;
         float r;
         s->getAlphaFunc(f, r);
         EXPECT_EQ(f, 0x204u);
         EXPECT_EQ(r, 0.5f);
         EXPECT_EQ(s->getMode(KY_STATE_ALPHA_FUNC), KY_STATE_ON);
     }},
    {{"ReferenceAlone"}, 26, {14, kyPfbTest::bits(1.5f)}, [](kyState* s) {
         kyAlphaFuncFactor f;
         float r;
         s->getAlphaFunc(f, r);
         EXPECT_EQ(f, 0x207u);
         // The reference 1.5 is limited to 1. A reference without a function also does not switch
         // the alpha test on, as the next line checks.
         EXPECT_EQ(r, 1.0f);
         EXPECT_EQ(s->getMode(KY_STATE_ALPHA_FUNC), kyState().getMode(KY_STATE_ALPHA_FUNC));
     }},
    {{"TransparencyZero"}, 26, {1, 0}, [](kyState* s) {
         EXPECT_EQ(s->getMode(KY_STATE_BLENDING), KY_STATE_ON);
         kyStateBlendFactor a, b;
         s->getBlendFunction(a, b);
         EXPECT_EQ(a, 0x302u);
         EXPECT_EQ(b, 0x303u);
     }},
    {{"TransparencyFour"}, 26, {1, 4}, [](kyState* s) {
         EXPECT_EQ(s->getMode(KY_STATE_BLENDING), KY_STATE_ON);
         EXPECT_EQ(s->getMode(KY_STATE_ACTION_STAGE), KY_STATE_ON);
         EXPECT_EQ(s->getActionStage(), 16);
     }},
    {{"CullingTwo"}, 26, {8, 2}, [](kyState* s) {
         EXPECT_EQ(s->getFrontPolygonMode(), 0u);
         EXPECT_EQ(s->getBackPolygonMode(), 3u);
         EXPECT_EQ(s->getMode(KY_STATE_POLYGON_MODE), KY_STATE_ON);
     }},
    {{"TextureAttributeVersion18"}, 18, {17, 5, 8, 2, 0, 1, 0}, [](kyState* s) {
         // One word of values: culling 2 follows, then 0 ends the list.
         EXPECT_EQ(s->getMode(KY_STATE_TEXTURE), KY_STATE_ON);
         // The file has no texture 5, yet the texture mode is on: the attribute sets the mode
         // whether or not the texture is found.
         EXPECT_EQ(s->getTexture(0), nullptr);
         EXPECT_EQ(s->getMode(KY_STATE_POLYGON_MODE), KY_STATE_ON);
         EXPECT_EQ(s->getMode(KY_STATE_BLENDING), kyState().getMode(KY_STATE_BLENDING));
     }},
    {{"TextureAttributeVersion19"}, 19, {17, 5, 8, 2, 0, 1, 0}, [](kyState* s) {
         // Four words of values: transparency 0 follows them.
         EXPECT_EQ(s->getMode(KY_STATE_TEXTURE), KY_STATE_ON);
         EXPECT_EQ(s->getMode(KY_STATE_POLYGON_MODE), kyState().getMode(KY_STATE_POLYGON_MODE));
         EXPECT_EQ(s->getMode(KY_STATE_BLENDING), KY_STATE_ON);
     }},
    {{"EndInTheMiddle"}, 26, {3, 1, 0}, [](kyState* s) {
         EXPECT_EQ(s->getMode(KY_STATE_BLENDING), kyState().getMode(KY_STATE_BLENDING));
     }},
    {{"OverrunningValues"}, 26, {21, 9, 1}, [](kyState* s) {
         EXPECT_EQ(s->getMode(KY_STATE_BLENDING), kyState().getMode(KY_STATE_BLENDING));
     }},
};

class kyDbManager_pfbAttributes : public kyDbManager_pfbTest, public ::testing::WithParamInterface<PfbAttributeRow>
{
};

TEST_P(kyDbManager_pfbAttributes, SetTheState)
{
    const PfbAttributeRow& row = GetParam();
    PfbStateFile file;
    // The version decides how many value words the texture attribute takes, so two rows with the
    // same words can give different states.
    file.version = row.version;
    file.attributes = row.attributes;
    kyRefPointer<kyNode> root = loadBytes(file.bytes());
    kyState* state = pfbStateOf(root);
    ASSERT_TRUE(state);
    row.check(state);
}

INSTANTIATE_TEST_SUITE_P(kyDbManager_pfbTest, kyDbManager_pfbAttributes, ::testing::ValuesIn(kPfbAttributeCases),
                         kyTestSupport::RowName());

TEST_F(kyDbManager_pfbTest, BlendEnvironment)
{
    PfbStateFile file;
    file.texEnv = true;
    // Attribute 18 takes four value words at this version, the first being the number of the
    // environment.
    file.attributes = {18, 0, 0, 0, 0};
    kyRefPointer<kyNode> root = loadBytes(file.bytes());
    kyState* state = pfbStateOf(root);
    ASSERT_TRUE(state);
    kyTexEnv* env = state->getTexEnv(0);
    ASSERT_TRUE(env);
    EXPECT_EQ(static_cast<int>(env->getMode()), 0x0BE2);
    // The blend colour comes from the environment record, with its fourth component as alpha.
    EXPECT_EQ(env->getBlendColor()[0], 0.1f);
    EXPECT_EQ(env->getBlendColor()[3], 0.4f);
    EXPECT_EQ(state->getMode(KY_STATE_TEXENV), KY_STATE_ON);
}

TEST_F(kyDbManager_pfbTest, InternalImagesOfExactSizeOnly)
{
    // 4 by 4 pixels with 2 components are 32 bytes. One byte less must not be accepted, since the
    // image would then be read past its end.
    for (unsigned int stored : {32u, 31u}) {
        PfbStateFile file;
        kyPfbTest::Texture t = pfbInternalTexture(2, 4, 4);
        t.wrapS = 1;
        t.wrapT = 3;
        file.textures = {t};
        file.image = std::vector<unsigned char>(stored, 0x7F);
        file.attributes = {17, 0, 0, 0, 0};
        kyMessageCapture messages;
        kyRefPointer<kyNode> root = loadBytes(file.bytes());
        kyState* state = pfbStateOf(root);
        ASSERT_TRUE(state);
        kyTexture* texture = state->getTexture(0);
        // On in both passes: the state asks for a texture even when the image could not be made.
        EXPECT_EQ(state->getMode(KY_STATE_TEXTURE), KY_STATE_ON);
        if (stored == 32) {
            ASSERT_TRUE(texture);
            ASSERT_TRUE(texture->getImage());
            EXPECT_EQ(texture->getImage()->getImageType(), 4);
            EXPECT_EQ(texture->getImage()->getArray().getSize(), 32u);
            EXPECT_EQ(static_cast<int>(texture->getWrapS()), 0x2901);
            EXPECT_EQ(static_cast<int>(texture->getWrapT()), 0x812F);
            EXPECT_EQ(static_cast<int>(texture->getMinFilter()), 0x2601);
            EXPECT_FALSE(texture->useMipMaps());
            EXPECT_EQ(messages.size(), 0u) << messages.text();
        } else {
            EXPECT_FALSE(texture);
            // A wrong size gives two messages, one for the image and one for the texture that
            // needed it.
            EXPECT_EQ(messages.linesWith("Unknown format of internal image 'PfbTexture0.000000'.").size(), 1u)
                << messages.text();
            EXPECT_EQ(messages.linesWith("Can not load texture image 'PfbTexture0.000000'.").size(), 1u);
        }
    }
}

TEST_F(kyDbManager_pfbTest, TextureRecordsSizedByVersion)
{
    // The state names the second texture record: it is found only when the
    // first was read at its version's size.
    ASSERT_EQ(std::system(("convert -size 2x2 xc:red PNG24:" + (m_dir / "red.png") + " >/dev/null 2>&1").c_str()), 0);
    for (uint32_t version : {5u, 6u, 20u}) {
        PfbStateFile file;
        file.version = version;
        kyPfbTest::Texture first, second;
        first.nameLength = 3;
        // There is no such file, so this record costs one warning in each version and no texture.
        first.name = "nil";
        second.nameLength = 8;
        second.name = std::string("red.png\0", 8);
        // More than one level is what makes the loader turn mip-maps on. The single record further
        // down has none set and stays linear.
        second.levels = 2;
        file.textures = {first, second};
        // Below version 19 the texture attribute has one value, from 19 on it has four. The
        // material attribute follows in both forms, so it is found only if the right number of
        // words was taken.
        file.attributes = {17, 1, 15, 0};
        if (version >= 19)
            file.attributes = {17, 1, 0, 0, 0, 15, 0};
        kyMessageCapture messages;
        // Version 6 is written little-endian and the other two big-endian, so sizes are checked in
        // both orders.
        kyRefPointer<kyNode> root = loadBytes(file.bytes(version != 6));
        kyState* state = pfbStateOf(root);
        ASSERT_TRUE(state) << version << messages.text();
        EXPECT_TRUE(state->getMaterial()) << version;
        kyTexture* texture = state->getTexture(0);
        ASSERT_TRUE(texture) << version << messages.text();
        ASSERT_TRUE(texture->getImage());
        EXPECT_EQ(texture->getImage()->getWidth(), 2u);
        EXPECT_TRUE(texture->useMipMaps());
        EXPECT_EQ(static_cast<int>(texture->getMinFilter()), 0x2703);
        EXPECT_EQ(messages.linesWith("Can not load texture image 'nil'.").size(), 1u) << version;
    }
    // One level: linear without mip-maps, unless load flag bit 12 asks for them.
    PfbStateFile file;
    kyPfbTest::Texture single;
    single.nameLength = 7;
    single.name = "red.png";
    file.textures = {single};
    file.attributes = {17, 0, 0, 0, 0};
    // The same file twice: the load flag alone decides whether mip-maps are used.
    for (bool mipmaps : {false, true}) {
        kyRefPointer<kyNode> root = loadBytes(file.bytes(), kPfbBare | (mipmaps ? 1ull << 12 : 0));
        kyState* state = pfbStateOf(root);
        ASSERT_TRUE(state && state->getTexture(0));
        EXPECT_EQ(state->getTexture(0)->useMipMaps(), mipmaps);
        EXPECT_EQ(static_cast<int>(state->getTexture(0)->getMinFilter()), mipmaps ? 0x2703 : 0x2601);
    }
}

TEST_F(kyDbManager_pfbTest, TextureNamesStayBesideTheFile)
{
    kyTempDirectory other;
    // Needs ImageMagick's convert on the path. Without it the test fails here and not later with a
    // missing texture.
    ASSERT_EQ(std::system(("convert -size 2x2 xc:blue PNG24:" + (other / "blue.png") + " >/dev/null 2>&1").c_str()), 0);
    // red.png is placed one folder above the pfb file. "../red.png" thus names a file that exists,
    // and a refusal cannot be explained by a missing image.
    ASSERT_EQ(std::system(("mkdir -p " + (m_dir / "sub") + " && convert -size 2x2 xc:red PNG24:" + (m_dir / "red.png") +
                           " >/dev/null 2>&1").c_str()), 0);
    const std::pair<std::string, bool> names[] = {
        {other / "blue.png", true},    // absolute: as it stands
        {"file:" + (other / "blue.png"), true}, // with a scheme: as it stands
        {"../red.png", false},         // out of the pfb file's folder
        {"mem:0,16", false},           // never a raw address
        {"red.png", false},            // relative: beside the file, in sub/ there is none
    };
    for (const auto& [name, found] : names) {
        PfbStateFile file;
        kyPfbTest::Texture t;
        // The stored length has no closing zero byte, unlike in the test before, so both forms are
        // covered.
        t.nameLength = static_cast<int32_t>(name.size());
        t.name = name;
        file.textures = {t};
        file.attributes = {17, 0, 0, 0, 0};
        kyMessageCapture messages;
        kyRefPointer<kyNode> root = loadPath(write("sub/s.pfb", file.bytes()));
        kyState* state = pfbStateOf(root);
        ASSERT_TRUE(state) << name;
        // The scene and its state are delivered in either case. A name that is refused costs the
        // texture and gives one warning.
        EXPECT_EQ(state->getTexture(0) != nullptr, found) << name;
        if (!found)
            EXPECT_EQ(messages.linesWith("Can not load texture image").size(), 1u) << name;
    }
}

TEST_F(kyDbManager_pfbTest, AlphaTextureSettingsOnlyWithBlending)
{
    for (bool blend : {false, true}) {
        PfbStateFile file;
        file.textures = {pfbInternalTexture(2, 2, 2)};
        // 2 by 2 pixels with 2 components, eight bytes, so the image is accepted and the alpha
        // settings have something to work on.
        file.image = {255, 0, 255, 128, 255, 255, 255, 0};
        file.attributes = {17, 0, 0, 0, 0};
        if (blend)
            file.attributes = {1, 0, 17, 0, 0, 0, 0};
        kyRefPointer<kyNode> root = loadBytes(file.bytes());
        kyState* state = pfbStateOf(root);
        ASSERT_TRUE(state);
        ASSERT_TRUE(state->getTexture(0) && state->getTexture(0)->getImage());
        // Builds the expected state by hand with the same image. The test then follows whatever
        // setBestAlphaTextureSettings() chooses and does not fix its numbers.
        kyState plain;
        plain.setMode(KY_STATE_BLENDING, KY_STATE_ON);
        plain.setBlendFunction(0x302, 0x303);
        plain.setTexture(state->getTexture(0), 0);
        plain.setMode(KY_STATE_TEXTURE, KY_STATE_ON);
        plain.setBestAlphaTextureSettings(state->getTexture(0)->getImage(), 0);
        kyAlphaFuncFactor expectedF, gotF;
        float expectedR, gotR;
        plain.getAlphaFunc(expectedF, expectedR);
        state->getAlphaFunc(gotF, gotR);
        if (blend) {
            EXPECT_EQ(gotF, expectedF);
            EXPECT_EQ(gotR, expectedR);
            EXPECT_EQ(state->getMode(KY_STATE_ALPHA_FUNC), plain.getMode(KY_STATE_ALPHA_FUNC));
        } else {
            // Without blending the alpha test keeps its default, even though the image is the
            // same.
            EXPECT_EQ(state->getMode(KY_STATE_ALPHA_FUNC), kyState().getMode(KY_STATE_ALPHA_FUNC));
        }
    }
}

// --- Scenes of the Python writer -------------------------------------------------------------

std::vector<std::string> pfbSceneNames()
{
    // A list that cannot be opened gives no names. The comparison test asserts that there are
    // some, so it cannot pass on nothing.
    std::ifstream in(std::string(KY_PFB_SCENES) + "/list.txt");
    std::vector<std::string> names;
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            names.push_back(line);
    return names;
}

/// The scene as text: node kinds and names, transforms, and every
/// geometry's arrays, for comparing two loads.
void pfbDump(kyNode* node, std::string& out)
{
    // One line for each node, parents before children, so a difference in order is a difference in
    // the text. to_string() writes six decimals, and smaller deviations do not show.
    out += node->getType()->getName();
    out += ":";
    out += node->getName().getString();
    if (node->isOfType(kyTransform::getClassType()))
        for (float v : static_cast<kyTransform*>(node)->getTransform().m)
            out += " " + std::to_string(v);
    if (node->isOfType(kyGeometry::getClassType())) {
        const kyGeometry* g = static_cast<kyGeometry*>(node);
        out += " type " + std::to_string(g->getGeoPrimType());
        for (unsigned int k = 0; k < g->getCoordinateArray().getSize(); ++k)
            for (int c = 0; c < 3; ++c)
                out += " " + std::to_string(g->getCoordinateArray().get(k)[c]);
        for (unsigned int k = 0; k < g->getIndexArray().getSize(); ++k)
            out += " i" + std::to_string(g->getIndexArray().get(k));
        for (unsigned int k = 0; k < g->getPrimLengthArray().getSize(); ++k)
            out += " l" + std::to_string(g->getPrimLengthArray().get(k));
        // The normals add their y component.
        for (unsigned int k = 0; k < g->getNormalArray().getSize(); ++k)
            out += " n" + std::to_string(g->getNormalArray().get(k)[1]);
    }
    out += "\n";
    if (kyGroup* group = pfbGroup(node))
        for (unsigned int i = 0; i < group->getNumberOfNodes(); ++i)
            pfbDump(group->getNode(i), out);
}

struct PfbSceneFacts {
    unsigned long long triangles = 0;
    // The bounds start the wrong way round, low above high, so that the first point sets both.
    float low[3] = {1e30f, 1e30f, 1e30f};
    float high[3] = {-1e30f, -1e30f, -1e30f};
    void add(float x, float y, float z)
    {
        const float p[3] = {x, y, z};
        for (int c = 0; c < 3; ++c) {
            low[c] = std::min(low[c], p[c]);
            high[c] = std::max(high[c], p[c]);
        }
    }
};

/// Triangles and bounds below node; the scenes' transforms are translations.
void pfbFacts(kyNode* node, kyVec3 offset, PfbSceneFacts& facts)
{
    // offset is a copy, so a transform moves its own subtree and leaves its siblings where they
    // are. Adding the translation alone is enough because these scenes do not rotate or scale.
    if (node->isOfType(kyTransform::getClassType())) {
        const kyMatrix4& m = static_cast<kyTransform*>(node)->getTransform();
        offset = kyVec3(offset[0] + m.m[12], offset[1] + m.m[13], offset[2] + m.m[14]);
    }
    if (node->isOfType(kyGeometry::getClassType())) {
        const kyGeometry* g = static_cast<kyGeometry*>(node);
        // Four corners of a quad count as two triangles, to match the Assimp import, which splits
        // its faces into triangles.
        facts.triangles += g->getGeoPrimType() == KY_PRIM_QUADS ? pfbCorners(g) / 4 * 2 : pfbTriangles(g);
        for (unsigned int k = 0; k < pfbCorners(g); ++k) {
            const kyVec3& p = g->getCoordinateArray().get(pfbCorner(g, k));
            facts.add(p[0] + offset[0], p[1] + offset[1], p[2] + offset[2]);
        }
    }
    if (kyGroup* group = pfbGroup(node))
        for (unsigned int i = 0; i < group->getNumberOfNodes(); ++i)
            pfbFacts(group->getNode(i), offset, facts);
}

TEST_F(kyDbManager_pfbTest, WrittenScenesAgreeInBothOrdersAndWithAssimp)
{
    const std::vector<std::string> names = pfbSceneNames();
    ASSERT_FALSE(names.empty());
    for (const std::string& name : names) {
        const std::string base = std::string(KY_PFB_SCENES) + "/" + name;
        kyRefPointer<kyNode> big = loadPath(base + "_be.pfb");
        kyRefPointer<kyNode> little = loadPath(base + "_le.pfb");
        ASSERT_TRUE(big && little) << name;
        std::string a, b;
        // The two files hold the same scene, so their dumps must be equal as text. The Assimp
        // comparison can then use one of them.
        pfbDump(big.get(), a);
        pfbDump(little.get(), b);
        EXPECT_EQ(a, b) << name;
        EXPECT_STREQ(big->getName().getString(), "pfbScene");

        PfbSceneFacts ours;
        pfbFacts(big.get(), kyVec3(0, 0, 0), ours);
        // The .obj file is an independent description of the scene. Triangulating it makes the
        // triangle counts comparable.
        const aiScene* scene = aiImportFile((base + ".obj").c_str(), aiProcess_Triangulate);
        ASSERT_TRUE(scene) << name;
        PfbSceneFacts theirs;
        for (unsigned int m = 0; m < scene->mNumMeshes; ++m) {
            const aiMesh* mesh = scene->mMeshes[m];
            for (unsigned int f = 0; f < mesh->mNumFaces; ++f)
                theirs.triangles += mesh->mFaces[f].mNumIndices == 3;
            for (unsigned int v = 0; v < mesh->mNumVertices; ++v) {
                const aiVector3D& p = mesh->mVertices[v];
                theirs.add(p.x, p.z, -p.y); // the file's z-up frame, turned y-up
            }
        }
        // Released before the checks below, which work on the copied facts. No ASSERT stands
        // between the import and this call, so the scene is not leaked.
        aiReleaseImport(scene);
        EXPECT_EQ(ours.triangles, theirs.triangles) << name;
        for (int c = 0; c < 3; ++c) {
            // The text file rounds its coordinates, so the bounds are compared with a tolerance,
            // while the triangle counts have to be equal.
            EXPECT_NEAR(ours.low[c], theirs.low[c], 1e-4) << name << " " << c;
            EXPECT_NEAR(ours.high[c], theirs.high[c], 1e-4) << name << " " << c;
        }
    }
}

/// With KY_FUZZ_SEED_DIR set, leaves seeds of kyDbPfbFuzz: the written
/// scenes in both byte orders and small files of every table kind.
TEST_F(kyDbManager_pfbTest, FuzzSeeds)
{
    const char* folder = std::getenv("KY_FUZZ_SEED_DIR");
    // Writing seeds is optional work outside the checks, so without the variable the test is
    // skipped and not passed.
    if (!folder)
        GTEST_SKIP() << "KY_FUZZ_SEED_DIR is not set";
    std::filesystem::create_directories(folder);
    for (const std::string& name : pfbSceneNames())
        for (const char* order : {"_be.pfb", "_le.pfb"})
            kyWriteWholeFile(std::string(folder) + "/pfb-" + name + order,
                             kyReadWholeFile(std::string(KY_PFB_SCENES) + "/" + name + order));
    for (bool big : {true, false}) {
        const std::string suffix = big ? "-be" : "-le";
        PfbStateFile state;
        state.textures = {pfbInternalTexture(1, 2, 2)};
        state.image = {1, 2, 3, 4};
        state.texEnv = true;
        // Puts many attribute kinds into one state, with the value counts of version 26: the
        // texture and environment attributes have four values each.
        state.attributes = {1, 0, 4, 6, 14, kyPfbTest::bits(0.5f), 8, 2, 17, 0, 0, 0, 0, 18, 0, 0, 0, 0, 21, 1, 0, 3};
        kyWriteWholeFile(std::string(folder) + "/pfb-state" + suffix, state.bytes(big));
        PfbLists lists;
        kyPfbTest::GeoSet set;
        pfbFlatStrips(lists, set);
        // The indices 0 to 7 leave the geometry as it was but add an index table and an indexed
        // coordinate list to the seed.
        lists.indices = {0, 1, 2, 3, 4, 5, 6, 7};
        set.attributes[0][2] = 0;
        kyWriteWholeFile(std::string(folder) + "/pfb-flat" + suffix, pfbGeoSetFile(lists, set, big));
        // Version 11 is the first with the extra word in switch records, so the switch below has
        // three fields.
        kyPfbTest::Writer nodes(big, 11);
        const size_t at = nodes.begin(12, 6);
        // The root lists the other five records, so each of the node kinds below is reached from
        // it.
        nodes.node(5, {5, 1, 2, 3, 4, 5}, 4, "root");
        nodes.node(10, {0, 0, 0});
        nodes.node(11, {1, kyPfbTest::bits(0), kyPfbTest::bits(10), kyPfbTest::bits(1), kyPfbTest::bits(1), 0, 0, 0,
                        0, 0, 0});
        nodes.node(12, {1, kyPfbTest::bits(0.5f), 0, 0, 0, kyPfbTest::bits(1), 0, 0, 0});
        nodes.node(13, {0, 0, 0, 0});
        nodes.node(3, {1, 0, 0, 0, 1, 0, 0, kyPfbTest::bits(1), 0});
        nodes.end(at);
        kyWriteWholeFile(std::string(folder) + "/pfb-nodes" + suffix, nodes.bytes);
    }
}

} // namespace
