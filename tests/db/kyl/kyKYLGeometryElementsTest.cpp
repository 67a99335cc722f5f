// The geometry elements of kyl documents: the geometry with its attributes,
// its array elements written a group at a time and parsed straight from the
// stream, chains to other documents and nodes.

#include "kyKYLTestSupport.h"

#include "kyDbProgressCapture.h"

#include "kyGeometry_kyl.h"
#include "chain_kyl.h"

#include "kyGeometry.h"
#include "kyGeometryAxis.h"
#include "kyGeometrySphere.h"
#include "kyGeometryTube.h"
#include "kyGroup.h"
#include "kyMessageCapture.h"
#include "kyTestSupport.h"
#include "kyVertexAttributeList.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using namespace kyKYLTestSupport;

// Tests how kyl documents carry geometry, by writing node trees to text, checking that text and
// reading it back, and by loading short handwritten documents. The fixture gives each test its own
// folder and manager. Array elements name their geometry by id, so a geometry must stand before
// the arrays that refer to it. Two tables cover the reading of single documents: one pairs a
// document with a summary of the geometry and its warnings, the other with the message that ends
// the load. Further tests cover shapes, chains, arrays of 60000 entries and the writing of seeds
// for a fuzzer.
class kyKYLGeometryElements : public ::testing::Test
{
protected:
    // Declared before the manager and therefore destroyed after it, so the folder object outlives
    // everything the manager does in a test.
    kyTempDirectory m_folder;
    KylManager m_manager;
};


/// Whether two arrays hold the same values.
template <class T>
bool geSame(const kyArray<T>& a, const kyArray<T>& b)
{
    // Comparing the sizes first keeps b.get(i) in range in the loop below.
    if (a.getSize() != b.getSize())
        return false;
    // Values are compared with ==, without a tolerance, so floats have to survive the way through
    // text exactly. Two empty arrays count as the same.
    for (unsigned int i = 0; i < a.getSize(); ++i)
        if (!(a.get(i) == b.get(i)))
            return false;
    return true;
}

kyGeometry* geGeometry(kyNode* node)
{
    // The cast gives null both for a null node and for a node of another class, so callers can
    // pass the result of a failed load and check only the pointer they get back.
    return dynamic_cast<kyGeometry*>(node);
}

// Returns null when the node is null or is no group. Callers also rely on a null result for an
// index past the last child: the search loop in the Reads test ends on it, and the loop test takes
// it as proof that nothing was read below.
kyNode* geChild(kyNode* node, unsigned int index)
{
    auto* group = dynamic_cast<kyGroup*>(node);
    return group ? group->getNode(index) : nullptr;
}

/// A geometry with every kind of array, weights, a vertex attribute list,
/// three texture units and a line width of 2.5.
kyRefPointer<kyGeometry> geFullGeometry()
{
    // The values are chosen to be exact in binary, such as 1.5, 0.25 and 0.75, so their short
    // decimal text reads back to the same float. EveryArrayKindRoundTrips spells out the document
    // written from this geometry, so a change here has to be repeated there.
    kyRefPointer<kyGeometry> geometry = new kyGeometry(kyString("full"));
    geometry->setGeoPrimType(KY_PRIM_TRIS);
    kyArray<kyVec3> coordinates(3);
    coordinates[0] = kyVec3(0, 0, 0);
    coordinates[1] = kyVec3(1.5f, 0, -2);
    coordinates[2] = kyVec3(0, 1, 0.25f);
    geometry->setCoordinateArray(coordinates);
    kyArray<kyVec4> colours(1);
    colours[0] = kyVec4(1, 0.5f, 0, 1);
    geometry->setColorArray(colours);
    geometry->setColorBind(KY_BIND_OVERALL);
    kyArray<kyVec3> normals(3);
    normals[0] = normals[1] = normals[2] = kyVec3(0, 0, 1);
    geometry->setNormalArray(normals);
    geometry->setNormalBind(KY_BIND_PER_VERTEX);
    kyArray<unsigned int> indices(3);
    indices[0] = 0;
    indices[1] = 1;
    indices[2] = 2;
    geometry->setIndexArray(indices);
    kyArray<unsigned int> lengths(1);
    lengths[0] = 3;
    geometry->setPrimLengthArray(lengths);
    geometry->setTextureUnits(3);
    // Units 0 and 2 are bound per vertex and unit 1 is not. The unit number goes into the second
    // vertex, giving {1,0} for unit 0 and {1,2} for unit 2, so coordinates that end up in the
    // wrong unit show up in the comparison.
    for (unsigned int unit = 0; unit < 3; ++unit) {
        kyArray<kyVec2> uv(3);
        uv[0] = kyVec2(0, 0);
        uv[1] = kyVec2(1, static_cast<float>(unit));
        uv[2] = kyVec2(0.5f, 1);
        geometry->setTexCoordinateArray(uv, unit);
        geometry->setTexBind(unit == 1 ? KY_BIND_NONE : KY_BIND_PER_VERTEX, unit);
    }
    // Unit 1 keeps coordinates but no binding: they are not written.
    kyArray<kyVec2> unbound(1);
    // Replaces the three coordinates set in the loop with a single one. The array is still not
    // empty, so the missing binding is what keeps the unit out of the document.
    geometry->setTexCoordinateArray(unbound, 1);
    kyArray<kyWeight> weights(3);
    // The constructor takes the weight first and the index second, while the document has them the
    // other way round: kyWeightValue(0.25f, 3) is written as [3,0.25]. The third vertex gets no
    // pair at all and is written as {}.
    weights[0][0] = kyWeightValue(0.75f, 0);
    weights[0][1] = kyWeightValue(0.25f, 3);
    weights[1][0] = kyWeightValue(1, 1);
    geometry->setWeightArray(weights);
    kyVertexAttributeListTemplate<kyVec3_<float>>* tangents = new kyVertexAttributeListTemplate<kyVec3_<float>>();
    tangents->setListIndex(10);
    tangents->setBind(KY_BIND_PER_VERTEX);
    // Only the middle of the three values is set below; the expected document has {0,0,0} for the
    // two others.
    tangents->getValues().setSize(3);
    tangents->getValues()[1] = kyVec3(1, 0, 0);
    geometry->addVertexAttributeList(tangents);
    // A list of a type whose values are not written: the document gets an element with index and
    // type but neither length nor content, and reading skips it.
    kyVertexAttributeListTemplate<kyVec2_<float>>* pairs = new kyVertexAttributeListTemplate<kyVec2_<float>>();
    pairs->setListIndex(11);
    pairs->getValues().setSize(1);
    geometry->addVertexAttributeList(pairs);
    geometry->setLineWidth(2.5f);
    geometry->setPointSize(3);
    // The names of these three switches serve for both directions: with an argument they set,
    // without one they return the current state.
    geometry->useDisplayList(true);
    geometry->usePerfectWeightedNormals(true);
    geometry->smoothAllWeightedNormals(true);
    return geometry;
}

TEST_F(kyKYLGeometryElements, EveryArrayKindRoundTrips)
{
    kyRefPointer<kyGeometry> geometry = geFullGeometry();
    const std::string path = m_folder / "full.kyl";
    ASSERT_TRUE(save(geometry.get(), path));
    EXPECT_TRUE(xmllintAccepts(path)) << readText(path);
    // Compares the whole document, so an additional attribute or element fails as well. Unit 1 has
    // no texture_bind_1 and no texcoordinate element, yet texture_units stays 3 because unit 2 is
    // in use. The id=1 of the geometry is what geometry=1 in each array element refers to.
    EXPECT_EQ(documentElements(path),
              "kyGeometry prim=6 color_bind=1 normal_bind=3 point_size=3 line_width=2.5 texture_bind_0=3 "
              "texture_bind_2=3 texture_units=3 use_displaylist=yes perfect_weight_normals=yes "
              "smooth_weight_normals=yes id=1 name=full\n"
              "coordinate geometry=1 length=3 [{0,0,0}{1.5,0,-2}{0,1,0.25}]\n"
              "primlength geometry=1 length=1 [3]\n"
              "color geometry=1 length=1 [{1,0.5,0,1}]\n"
              "normal geometry=1 length=3 [{0,0,1}{0,0,1}{0,0,1}]\n"
              "index geometry=1 length=3 [0,1,2]\n"
              "vertex_attribute geometry=1 index=10 bind=3 type=vec3 length=3 [{0,0,0}{1,0,0}{0,0,0}]\n"
              "vertex_attribute geometry=1 index=11 type=vec2\n"
              "texcoordinate geometry=1 unit=0 length=3 [{0,0}{1,0}{0.5,1}]\n"
              "texcoordinate geometry=1 unit=2 length=3 [{0,0}{1,2}{0.5,1}]\n"
              "weights geometry=1 length=3 [{[0,0.75][3,0.25]}{[1,1]}{}]\n");

    // Set up after the save, just ahead of the load, and expected to stay empty: even the skipped
    // vec2 list must pass without a warning.
    kyMessageCapture capture(KY_MESSAGE_WARNING);
    kyRefPointer<kyNode> node = load(path);
    kyGeometry* read = geGeometry(node.get());
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(capture.text(), "");
    EXPECT_EQ(read->getGeoPrimType(), KY_PRIM_TRIS);
    EXPECT_EQ(read->getColorBind(), KY_BIND_OVERALL);
    EXPECT_EQ(read->getNormalBind(), KY_BIND_PER_VERTEX);
    EXPECT_TRUE(geSame(read->getCoordinateArray(), geometry->getCoordinateArray()));
    EXPECT_TRUE(geSame(read->getColorArray(), geometry->getColorArray()));
    EXPECT_TRUE(geSame(read->getNormalArray(), geometry->getNormalArray()));
    EXPECT_TRUE(geSame(read->getIndexArray(), geometry->getIndexArray()));
    EXPECT_TRUE(geSame(read->getPrimLengthArray(), geometry->getPrimLengthArray()));
    EXPECT_TRUE(geSame(read->getWeightArray(), geometry->getWeightArray()));
    // An assertion that ends the test, because the lines below use unit indices up to 2.
    ASSERT_EQ(read->getTextureUnits(), 3u);
    EXPECT_TRUE(geSame(read->getTexCoordinateArray(0), geometry->getTexCoordinateArray(0)));
    // Compared with zero and not with the source geometry, which still holds one coordinate in
    // unit 1. That coordinate is lost in the round trip by design of the format.
    EXPECT_EQ(read->getTexCoordinateArray(1).getSize(), 0u);
    EXPECT_EQ(read->getTexBind(1), KY_BIND_NONE);
    EXPECT_TRUE(geSame(read->getTexCoordinateArray(2), geometry->getTexCoordinateArray(2)));
    EXPECT_EQ(read->getLineWidth(), 2.5f);
    EXPECT_EQ(read->getPointSize(), 3.0f);
    EXPECT_TRUE(read->useDisplayList());
    EXPECT_TRUE(read->usePerfectWeightedNormals());
    EXPECT_TRUE(read->smoothAllWeightedNormals());
    // The vec3 list comes back; the vec2 list is skipped.
    ASSERT_EQ(read->getVertexAttributeManager().getNumberOfLists(), 1u);
    kyRefPointer<kyVertexAttributeList> list = read->getVertexAttributeList(10);
    ASSERT_TRUE(list.valid());
    EXPECT_EQ(list->getBind(), KY_BIND_PER_VERTEX);
    const auto* values = dynamic_cast<kyVertexAttributeListTemplate<kyVec3_<float>>*>(list.get());
    ASSERT_NE(values, nullptr);
    // The static cast holds because geFullGeometry created list 10 with exactly this type. The
    // list that was read goes through a dynamic cast instead, since its type is part of what is
    // tested.
    EXPECT_TRUE(geSame(values->getValues(), static_cast<const kyVertexAttributeListTemplate<kyVec3_<float>>*>(
                                                geometry->getVertexAttributeList(10).get())
                                                ->getValues()));
}

TEST_F(kyKYLGeometryElements, APlainGeometryWritesItsPrimitiveAndIdOnly)
{
    kyRefPointer<kyGeometry> geometry = new kyGeometry();
    kyArray<kyVec2> uv(2);
    geometry->setTextureUnits(2);
    // No binding is set for the unit, so neither the coordinates nor the two texture units reach
    // the document.
    geometry->setTexCoordinateArray(uv, 0);
    const std::string path = m_folder / "plain.kyl";
    ASSERT_TRUE(save(geometry.get(), path));
    EXPECT_EQ(documentElements(path), "kyGeometry prim=0 id=1\n");
    kyRefPointer<kyNode> node = load(path);
    ASSERT_NE(geGeometry(node.get()), nullptr);
    // The expected count comes from a freshly built geometry, not from the 2 set above: with no
    // texture_units attribute in the document, the reader leaves the default.
    EXPECT_EQ(geGeometry(node.get())->getTextureUnits(), kyGeometry().getTextureUnits());
    EXPECT_FALSE(geGeometry(node.get())->useDisplayList());
}

TEST_F(kyKYLGeometryElements, AColourBindingWithAnEmptyArrayWritesAnEmptyElement)
{
    kyRefPointer<kyGeometry> geometry = new kyGeometry();
    geometry->setColorBind(KY_BIND_PER_VERTEX);
    const std::string text = saveText(geometry.get(), m_folder);
    // The binding alone causes the element to be written, with length 0 and no content. After the
    // load the array is empty and the binding is still per vertex.
    EXPECT_NE(text.find("<color geometry=\"1\" length=\"0\"/>"), std::string::npos) << text;
    kyRefPointer<kyNode> node = loadText(text, m_folder);
    ASSERT_NE(geGeometry(node.get()), nullptr);
    EXPECT_EQ(geGeometry(node.get())->getColorArray().getSize(), 0u);
    EXPECT_EQ(geGeometry(node.get())->getColorBind(), KY_BIND_PER_VERTEX);
}

/// A document and what its geometry reads as: "coordinates|indices|
/// weights (per vertex count)|colours|display list".
struct GeReadCase : kyTestSupport::NamedRow
{
    const char* document;
    // Load flags for this row, handed on to loadText.
    unsigned long long flags;
    const char* expected;
    // The complete text captured during the load, empty if nothing may be reported. Several
    // messages follow each other without a separator, as the row with two ignored arrays shows.
    const char* warning;
};

// Coordinates and colours appear as counts, indices as values, and weights as the number of pairs
// per vertex, each index and weight count followed by a comma. A geometry with just the indices 5,
// 6 and 7 gives "0|5,6,7,||0|-", and two weight groups with two pairs and none give "0||2,0,|0|-".
std::string geSummary(kyGeometry* geometry)
{
    if (!geometry)
        return "<no geometry>";
    std::string out = std::to_string(geometry->getCoordinateArray().getSize()) + "|";
    for (unsigned int i = 0; i < geometry->getIndexArray().getSize(); ++i)
        out += std::to_string(geometry->getIndexArray().get(i)) + ",";
    out += "|";
    for (unsigned int i = 0; i < geometry->getWeightArray().getSize(); ++i)
        out += std::to_string(geometry->getWeightArray().get(i).getSize()) + ",";
    out += "|" + std::to_string(geometry->getColorArray().getSize());
    out += geometry->useDisplayList() ? "|dl" : "|-";
    return out;
}

// The length attribute does not limit or size the result: length 1 with three groups reads three
// coordinates, and length 4000000000 with three numbers reads three indices. The flag 0x80000 is
// bit 19 and wins over use_displaylist='no'. A coordinate or index element without a geometry only
// warns and the load goes on, unlike the colour rows of the failure table.
const GeReadCase kGeReadCases[] = {
    {{"LengthShorterThanTheContent"},
     "<kyGeometry id='1'><coordinate geometry='1' length='1'>{0,0,0}{1,1,1}\n {2,2,2}</coordinate></kyGeometry>",
     kPlain, "3|||0|-", ""},
    {{"LengthFarBeyondTheInput"},
     "<kyGeometry id='1'><index geometry='1' length='4000000000'>\n5,6,7</index></kyGeometry>", kPlain,
     "0|5,6,7,||0|-", ""},
    {{"ArraysAfterTheGeometryElement"},
     "<kyGroup><kyGeometry id='4'/><coordinate geometry='4'>{1,2,3}</coordinate></kyGroup>", kPlain, "1|||0|-", ""},
    {{"ASecondArrayReplacesTheFirst"},
     "<kyGeometry id='1'><index geometry='1'>1,2</index><index geometry='1'>3</index></kyGeometry>", kPlain,
     "0|3,||0|-", ""},
    {{"WeightGroupsWithTwoPairsAndNone"},
     "<kyGeometry id='1'><weights geometry='1'>{[0,0.75] [3, 0.25] }\n{}</weights></kyGeometry>", kPlain,
     "0||2,0,|0|-", ""},
    {{"Flag19GivesDisplayLists"}, "<kyGeometry use_displaylist='no'/>", kPlain | 0x80000ull, "0|||0|dl", ""},
    {{"NoDisplayListsWithoutTheAttribute"}, "<kyGeometry/>", kPlain, "0|||0|-", ""},
    {{"Vec2AttributeIsSkipped"},
     "<kyGeometry id='1'><vertex_attribute geometry='1' index='3' type='vec2'>{1,2}</vertex_attribute>"
     "</kyGeometry>",
     kPlain, "0|||0|-", ""},
    {{"ArrayWithoutGeometryIsIgnored"},
     "<kyGroup><kyNode id='1'/><coordinate geometry='1'>{1,2,3}</coordinate><index>1</index><kyGeometry/>"
     "</kyGroup>",
     kPlain, "0|||0|-",
     "Element 'coordinate' names no geometry and is ignoredElement 'index' names no geometry and is ignored"},
    {{"UnitBeyondTheGeometryIsIgnored"},
     "<kyGeometry id='1' name='g' texture_units='1'><texcoordinate geometry='1' unit='1'>{1,2}</texcoordinate>"
     "</kyGeometry>",
     kPlain, "0|||0|-", "Texture unit 1 of geometry 'g' does not exist; its coordinates are ignored"},
    {{"EmptyColourElement"}, "<kyGeometry id='1' color_bind='3'><color geometry='1'></color></kyGeometry>", kPlain,
     "0|||0|-", ""},
};

class kyKYLGeometryRead : public kyKYLGeometryElements, public ::testing::WithParamInterface<GeReadCase>
{
};

TEST_P(kyKYLGeometryRead, Reads)
{
    const GeReadCase& c = GetParam();
    kyMessageCapture capture(KY_MESSAGE_WARNING);
    kyRefPointer<kyNode> node = loadText(std::string("<?xml version='1.0'?>") + c.document, m_folder, "doc.kyl",
                                         c.flags);
    ASSERT_TRUE(node.valid()) << capture.text();
    kyGeometry* geometry = geGeometry(node.get());
    // Takes the root if it is a geometry, otherwise the first geometry among its direct children.
    // The row with a kyNode in front of the geometry needs the second step. Deeper levels are not
    // searched.
    for (unsigned int i = 0; !geometry && geChild(node.get(), i); ++i)
        geometry = geGeometry(geChild(node.get(), i));
    EXPECT_EQ(geSummary(geometry), c.expected);
    EXPECT_EQ(capture.text(), c.warning);
}

// Googletest needs the names of the generated tests to be unique and made of letters, digits and
// underscores, which also binds the names of new rows.
INSTANTIATE_TEST_SUITE_P(Table, kyKYLGeometryRead, ::testing::ValuesIn(kGeReadCases), kyTestSupport::RowName());

// A document that must give no scene at all, with the full text reported for it. The text is
// compared for equality, so a second message during the same load fails the row.
struct GeFailureCase : kyTestSupport::NamedRow
{
    const char* document;
    const char* message;
};

// The rows up to VertexAttribute name an id that no element defines. In ColourOfANode the id
// exists but belongs to a plain node, which gives a different message. A broken group ends the
// load even after good ones: in Vec3Group the first coordinate is complete and still no scene
// comes back.
const GeFailureCase kGeFailureCases[] = {
    {{"Coordinate"}, "<kyGroup><coordinate geometry='4'/></kyGroup>", "Missing reference in coordinate geometry='4'"},
    {{"Color"}, "<kyGroup><color geometry='4'/></kyGroup>", "Missing reference in color geometry='4'"},
    {{"Normal"}, "<kyGroup><normal geometry='4'/></kyGroup>", "Missing reference in normal geometry='4'"},
    {{"TexCoordinate"}, "<kyGroup><texcoordinate geometry='4'/></kyGroup>",
     "Missing reference in texcoordinate geometry='4'"},
    {{"Index"}, "<kyGroup><index geometry='4'/></kyGroup>", "Missing reference in index geometry='4'"},
    {{"PrimLength"}, "<kyGroup><primlength geometry='4'/></kyGroup>", "Missing reference in primlength geometry='4'"},
    {{"Weights"}, "<kyGroup><weights geometry='4'/></kyGroup>", "Missing reference in weights geometry='4'"},
    {{"VertexAttribute"}, "<kyGroup><vertex_attribute geometry='4'/></kyGroup>",
     "Missing reference in vertex_attribute geometry='4'"},
    {{"ColourOfANode"}, "<kyGroup><kyNode id='2'/><color geometry='2'>{1,1,1,1}</color></kyGroup>",
     "No valid geometry refrenced in color"},
    {{"ColourWithoutGeometry"}, "<kyGroup><color>{1,1,1,1}</color></kyGroup>", "No valid geometry refrenced in color"},
    {{"AttributeIndex"}, "<kyGeometry id='1' name='g'><vertex_attribute geometry='1' type='vec3'/></kyGeometry>",
     "Missing index in vertex_attribute geometry 'g'"},
    {{"AttributeType"}, "<kyGeometry id='1' name='g'><vertex_attribute geometry='1' index='2'/></kyGeometry>",
     "Missing type in vertex_attribute geometry 'g'"},
    {{"Vec3Group"}, "<kyGeometry id='1'><coordinate geometry='1'>{1,2,3}{1,2}</coordinate></kyGeometry>",
     "Missing second ',' in Vec3"},
    {{"Vec4Group"}, "<kyGeometry id='1'><color geometry='1'>{1,2,3,4</color></kyGeometry>", "Missing '}' in Vec4"},
    {{"Vec2Group"}, "<kyGeometry id='1' texture_units='1'><texcoordinate geometry='1'>{1 2}</texcoordinate>"
                    "</kyGeometry>",
     "Missing ',' in Vec2"},
    {{"SignedIndex"}, "<kyGeometry id='1'><index geometry='1'>1,-2</index></kyGeometry>", "Expected non signed ULong"},
    {{"IndexList"}, "<kyGeometry id='1'><primlength geometry='1'>1,</primlength></kyGeometry>",
     "Missing number after ','"},
    {{"WeightGroup"}, "<kyGeometry id='1'><weights geometry='1'>{[1,1]</weights></kyGeometry>",
     "Missing '}' in WeightValue Array"},
    {{"WeightValue"}, "<kyGeometry id='1'><weights geometry='1'>{[1;1]}</weights></kyGeometry>",
     "Missing ',' in WeightValue"},
    {{"TextureUnits"}, "<kyGeometry texture_units='40'/>", "Texture units 40 out of range in kyGeometry"},
    {{"ChainRef"}, "<kyGroup><chain ref='6'/></kyGroup>", "Missing reference in chain ref='6'"},
};

class kyKYLGeometryFailures : public kyKYLGeometryElements, public ::testing::WithParamInterface<GeFailureCase>
{
};

TEST_P(kyKYLGeometryFailures, EndTheLoadWithTheirText)
{
    const GeFailureCase& c = GetParam();
    kyMessageCapture capture(KY_MESSAGE_WARNING);
    kyRefPointer<kyNode> scene = loadText(std::string("<?xml version='1.0'?>") + c.document, m_folder);
    EXPECT_FALSE(scene.valid());
    EXPECT_EQ(capture.text(), c.message);
}

INSTANTIATE_TEST_SUITE_P(Table, kyKYLGeometryFailures, ::testing::ValuesIn(kGeFailureCases),
                         kyTestSupport::RowName());

// --- Shapes ------------------------------------------------------------------------------

TEST_F(kyKYLGeometryElements, ShapesAreStoredAsGeometryAndReadBackWithTheFilesArrays)
{
    kyRefPointer<kyGroup> root = new kyGroup();
    // Radius and subdivisions differ from the defaults, so a reader that kept the arrays built by
    // the default constructor would be noticed.
    kyGeometrySphere* sphere = new kyGeometrySphere(2.0f, 6, kyVec4(1, 0, 0, 1), kyString("ball"));
    root->addNode(sphere);
    root->addNode(new kyGeometryTube(3.0f, 0.5f, 2, 4));
    root->addNode(new kyGeometryAxis(2.0f, 1.0f));
    const std::string path = m_folder / "shapes.kyl";
    ASSERT_TRUE(save(root.get(), path));
    const std::string elements = documentElements(path);
    // The leading line break ties the match to the start of an element's line; the root group
    // takes the first line, so each shape has one before it.
    EXPECT_NE(elements.find("\nkyGeometrySphere prim="), std::string::npos) << elements;
    EXPECT_NE(elements.find("\nkyGeometryTube prim="), std::string::npos) << elements;
    EXPECT_NE(elements.find("\nkyGeometryAxis prim="), std::string::npos) << elements;

    kyRefPointer<kyNode> back = load(path);
    auto* readSphere = dynamic_cast<kyGeometrySphere*>(geChild(back.get(), 0));
    ASSERT_NE(readSphere, nullptr);
    EXPECT_EQ(kyTestSupport::text(readSphere->getName()), "ball");
    // The file's arrays, not those of a radius-10 sphere of 30 subdivisions.
    EXPECT_TRUE(geSame(readSphere->getCoordinateArray(), sphere->getCoordinateArray()));
    EXPECT_TRUE(geSame(readSphere->getNormalArray(), sphere->getNormalArray()));
    EXPECT_TRUE(geSame(readSphere->getTexCoordinateArray(0), sphere->getTexCoordinateArray(0)));
    // Backs up the comparisons above: if the default sphere had the same number of coordinates, a
    // matching size would say less about where the arrays came from.
    EXPECT_NE(readSphere->getCoordinateArray().getSize(), kyGeometrySphere().getCoordinateArray().getSize());
    EXPECT_NE(dynamic_cast<kyGeometryTube*>(geChild(back.get(), 1)), nullptr);
    auto* axis = dynamic_cast<kyGeometryAxis*>(geChild(back.get(), 2));
    ASSERT_NE(axis, nullptr);
    EXPECT_TRUE(geSame(axis->getCoordinateArray(), static_cast<kyGeometryAxis*>(root->getNode(2))->getCoordinateArray()));
}

// --- Chains ---------------------------------------------------------------------------------

TEST_F(kyKYLGeometryElements, ChainsLoadRelativeUrlsAndReferToNodesReadBefore)
{
    // The folder has to exist before a.kyl is written into it.
    std::filesystem::create_directory(m_folder / "parts");
    writeText(m_folder / "parts/a.kyl", "<kyNode name='a'/>");
    writeText(m_folder / "b.kyl", "<kyNode name='b'/>");
    kyMessageCapture capture(KY_MESSAGE_WARNING);
    // The chain with ref='3' stands after the node with that id, since a reference is resolved
    // among nodes already read. The ChainRef row of the failure table shows that an unknown id
    // ends the load, whereas a URL that cannot be loaded does not.
    kyRefPointer<kyNode> scene =
        loadText("<kyGroup name='main'><chain url='parts/a.kyl' cullmask='5'/><chain url='b.kyl'/>"
                 "<kyNode id='3' name='n'/><chain ref='3'/><chain url='missing.kyl'/></kyGroup>",
                 m_folder, "main.kyl", KY_DB_FLAG_NO_PROGRESS | KY_DB_FLAG_QUIET);
    ASSERT_TRUE(scene.valid()) << capture.text();
    auto* group = dynamic_cast<kyGroup*>(scene.get());
    ASSERT_EQ(group->getNumberOfNodes(), 5u);
    EXPECT_EQ(kyTestSupport::text(group->getNode(0)->getName()), "a");
    // The cullmask attribute of the chain element is applied to the node that the chained document
    // delivered.
    EXPECT_EQ(group->getNode(0)->getCullMask(), 5u);
    EXPECT_EQ(kyTestSupport::text(group->getNode(1)->getName()), "b");
    // Compares pointers: the reference adds the same node a second time, not a copy of it.
    EXPECT_EQ(group->getNode(3), group->getNode(2));
    // A URL that does not load leaves an empty node in its place.
    EXPECT_TRUE(group->getNode(4)->getName().isEmpty());
}

TEST_F(kyKYLGeometryElements, AChainBackToItsOwnDocumentIsNotReadAgain)
{
    writeText(m_folder / "loop.kyl", "<kyGroup name='loop'><chain url='loop.kyl' name='again'/></kyGroup>");
    kyMessageCapture capture(KY_MESSAGE_WARNING);
    kyRefPointer<kyNode> scene = load(m_folder / "loop.kyl");
    ASSERT_TRUE(scene.valid());
    // In place of the document being read, the chain leaves a node that carries the name given on
    // the chain element.
    EXPECT_EQ(kyTestSupport::text(geChild(scene.get(), 0)->getName()), "again");
    EXPECT_EQ(geChild(geChild(scene.get(), 0), 0), nullptr);
    // The message is checked in two parts, leaving out the text that stands between them.
    EXPECT_NE(capture.text().find("Chain '"), std::string::npos) << capture.text();
    EXPECT_NE(capture.text().find("is a document still being read; it is not read again"), std::string::npos);
}

// --- Large arrays ---------------------------------------------------------------------------

// Contents far larger than one text are written in pieces and read straight
// from the stream, with progress reports during the read.
TEST_F(kyKYLGeometryElements, LargeArraysStreamWithProgress)
{
    constexpr unsigned int kCount = 60000;
    kyRefPointer<kyGeometry> geometry = new kyGeometry(kyString("big"));
    geometry->setGeoPrimType(KY_PRIM_POINTS);
    kyArray<kyVec3> coordinates(kCount);
    kyArray<unsigned int> indices(kCount);
    for (unsigned int i = 0; i < kCount; ++i) {
        // Each vertex differs from its neighbours, for example {8,0.5,-1} for i = 8, so a group
        // lost or doubled where two pieces meet changes the comparison. The indices run backwards
        // from 59999 to 0 for the same reason.
        coordinates[i] = kyVec3(static_cast<float>(i), 0.5f, -static_cast<float>(i % 7));
        indices[i] = kCount - 1 - i;
    }
    geometry->setCoordinateArray(coordinates);
    geometry->setIndexArray(indices);
    const std::string path = m_folder / "big.kyl";
    ASSERT_TRUE(save(geometry.get(), path));
    const std::string text = readText(path);
    const std::size_t start = text.find("<coordinate");
    const std::size_t end = text.find("</coordinate>");
    ASSERT_NE(end, std::string::npos);
    // The bound is 655350 characters. A group such as {12345,0.5,-1} takes about 14, so 60000 of
    // them come to more than 800000.
    EXPECT_GT(end - start, 10u * 65535u);

    std::vector<std::pair<int, std::string>> reports;
    kyRefPointer<kyNode> node;
    {
        // The capture lives only in this block, so its reports are copied out before it is
        // destroyed.
        kyDbProgressCapture capture;
        node = load(path, KY_DB_FLAG_NO_DB_INFO);
        reports = capture.reports;
    }
    ASSERT_NE(geGeometry(node.get()), nullptr);
    EXPECT_TRUE(geSame(geGeometry(node.get())->getCoordinateArray(), coordinates));
    EXPECT_TRUE(geSame(geGeometry(node.get())->getIndexArray(), indices));
    // Reports move on inside the arrays, not only between elements.
    EXPECT_GE(reports.size(), 20u);
    // Guards the call to back() below, which is undefined on an empty vector; the expectation
    // above does not stop the test.
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().first, 100);
}

/// With KY_FUZZ_SEED_DIR set, leaves documents of the render content as
/// seeds of kyDbKylFuzz: the geometry with every array kind, and a state
/// with a material, a texture with images and a program.
TEST_F(kyKYLGeometryElements, FuzzSeeds)
{
    const std::string folder = kyTestSupport::fuzzSeedFolder();
    // Without a folder the test is skipped, and GTEST_SKIP returns from it before anything is
    // written.
    if (folder.empty())
        GTEST_SKIP() << "KY_FUZZ_SEED_DIR is not set";
    kyRefPointer<kyGeometry> geometry = geFullGeometry();
    const std::string arrays = saveText(geometry.get(), m_folder);
    // Written by hand so that ids and references interlock: the state with id 2 is used by its
    // texture, material and program and again by the kyRefLink of a second node, and the closing
    // chain refers to node 1. An id changed in one place has to be changed in the others.
    const std::string state =
        "<?xml version='1.0'?><kyGroup><kyNode id='1'><kyState id='2' blend_mode='on' blend_src='6' blend_dst='7' "
        "alpha_func='on' alpha_ref='0.5' alpha_factor='6' polygon_mode='on' front='1' back='3' texture_units='1'>"
        "<kyTexture unit='0' state='2' id='3' wrap_s='1'><kyImage texture='3' id='4' name='_NORMAL_'/>"
        "<kyImage texture='3' mipmap='1' name='m'/></kyTexture>"
        "<kyMaterial type='front' state='2' id='5' shininess='8' colormode='2'><ambient material='5'>{1,0,0,1}"
        "</ambient></kyMaterial><kyGFXProgram type='fragment' state='2' id='6'><kyGFXProgramParameter program='6' "
        "name='n' type='int'>3</kyGFXProgramParameter><source program='6'><![CDATA[void main() {}]]></source>"
        "</kyGFXProgram></kyState></kyNode><kyNode><kyRefLink ref='2' class='kyState'/></kyNode>"
        "<chain ref='1'/></kyGroup>";
    // The strings are copied as bytes, without a terminating zero.
    kyTestSupport::writeFuzzSeeds(folder, {{"kyl-arrays", std::vector<unsigned char>(arrays.begin(), arrays.end())},
                                           {"kyl-state", std::vector<unsigned char>(state.begin(), state.end())}});
}

} // namespace
