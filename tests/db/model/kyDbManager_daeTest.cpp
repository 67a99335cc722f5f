/*
 * Checks how COLLADA documents become reader records and then a node graph. Small helpers assemble
 * document text, and the fixture writes it into a fresh temporary folder. A test then either loads
 * it through kyDbManager::loadDB and inspects the returned nodes, or runs a kyDaeReader alone and
 * inspects its records. Both routes run while the fixture's kyDbManager_dae is alive, because
 * constructing one installs the element handlers for number lists such as float_array and p.
 * Scenes resolve against libraries already read, so documents put their libraries first. The
 * command-line tools xmllint, convert, assimp and osgconv must be on the path.
 */
#include "kyDbProgressCapture.h"

#include "kyDaeReader.h"
#include "kyDbFlags.h"
#include "kyDbManager.h"
#include "kyDbManager_BaseTransform.h"
#include "kyDbManager_dae.h"
#include "kyDbTestScene.h"
#include "kyDynamicType.h"
#include "kyGeometry.h"
#include "kyImage.h"
#include "kyImageLibrary.h"
#include "kyImageManager.h"
#include "kyMaterial.h"
#include "kyMessageCapture.h"
#include "kyNodeDbInfo.h"
#include "kySerializeAdapter.h"
#include "kySerializeAdapterString.h"
#include "kyState.h"
#include "kyTestSupport.h"
#include "kyTexture.h"
#include "kyTransform.h"
#include "kyXmlDom.h"

#include <assimp/cimport.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The default flags of the load helpers. The progress test passes 0 instead, because reports are
// made only without this flag.
constexpr unsigned long long kDaeBare = KY_DB_FLAG_NO_PROGRESS;
// Bit 38 of the load flags. With it set a geometry keeps its points and texture coordinates but
// gets an empty normal array, as IndexStrideIsTheLargestOffsetPlusOne checks.
constexpr unsigned long long kDaeNoNormals = 0x4000000000ull;

/// A COLLADA document around the given library and scene text.
std::string daeDocument(const std::string& body, const std::string& asset = "")
{
    // The asset element is written even when its text is empty, and it comes ahead of the body. An
    // asset placed in the body is therefore the second one the reader meets.
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">\n"
           "<asset>" +
           asset + "</asset>\n" + body + "</COLLADA>\n";
}

/// One geometry "g" of one triangle set with the given inputs and indices,
/// instanced by one node "n", and the scene.
std::string daeTriangleScene(const std::string& sources, const std::string& inputs, int count, const std::string& p,
                             const std::string& nodeExtra = "", const std::string& libraries = "")
{
    // Order matters here: libraries, then geometries, then the visual scene, and the scene element
    // last, because an instance finds only what has been read before it. nodeExtra stands ahead of
    // instance_geometry, so a translate given there is already in force when the geometry is
    // built. The set names material "m", which resolves only if the libraries argument defines it.
    return libraries +
           "<library_geometries><geometry id=\"g\" name=\"geo\"><mesh>" + sources +
           "<vertices id=\"v\"><input semantic=\"POSITION\" source=\"#pos\"/></vertices>"
           "<triangles count=\"" +
           std::to_string(count) + "\" material=\"m\" name=\"set\">" + inputs + "<p>" + p +
           "</p></triangles></mesh></geometry></library_geometries>"
           "<library_visual_scenes><visual_scene id=\"s\"><node name=\"n\">" +
           nodeExtra +
           "<instance_geometry url=\"#g\"/></node></visual_scene></library_visual_scenes>"
           "<scene><instance_visual_scene url=\"#s\"/></scene>";
}

std::string daeSource(const std::string& id, const std::string& values, int count, int stride)
{
    // count is the number of floats, not of points, and must match the values in the text, since
    // the reader drops a list whose count differs. The accessor gets the quotient: 9 floats with
    // stride 3 give 3 points. stride must not be 0, as it divides.
    return "<source id=\"" + id + "\"><float_array id=\"" + id + "-a\" count=\"" + std::to_string(count) + "\">" +
           values + "</float_array><technique_common><accessor source=\"#" + id + "-a\" count=\"" +
           std::to_string(count / stride) + "\" stride=\"" + std::to_string(stride) +
           "\"/></technique_common></source>";
}

void daeExpectVec(const kyVec3& v, float x, float y, float z)
{
    // The tolerance absorbs rounding from turning and normalising. A failure is reported at these
    // lines, so callers that loop over cases add a SCOPED_TRACE.
    EXPECT_NEAR(v[0], x, 1e-5f);
    EXPECT_NEAR(v[1], y, 1e-5f);
    EXPECT_NEAR(v[2], z, 1e-5f);
}

/// A folder of documents and images written by each test; a COLLADA manager
/// registered for each test.
class kyDbManager_daeTest : public ::testing::Test
{
protected:
    // Runs once for the whole suite, not per test. Images loaded by one test would otherwise
    // outlive it in the cache, which is why TearDown clears the cache as well.
    static void SetUpTestSuite() { kyInitializeImageManagers(); }
    static void TearDownTestSuite() { kyUninitializeImageManagers(); }
    void SetUp() override
    {
        // mkdtemp overwrites the six X characters in place, so this has to be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/kyDaeTestXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_folder = pattern;
        m_manager = new kyDbManager_dae();
        // The fixture holds its own reference, so m_manager stays valid through the test and
        // through unregistering, until TearDown releases it.
        m_manager->ref();
        kyDbManager::registerManager(m_manager);
    }
    void TearDown() override
    {
        // Unregistering comes before unref, while the fixture's reference still guarantees that
        // the object exists.
        kyDbManager::unregisterManager(m_manager);
        m_manager->unref();
        // Cached images are dropped together with the folder they came from, so a later test has
        // to read its own files.
        kyImageManager::clearCachedImages(true);
        std::filesystem::remove_all(m_folder);
    }

    std::string path(const std::string& name) const { return m_folder + "/" + name; }
    /// Writes a document and checks that it is well-formed XML.
    void write(const std::string& name, const std::string& text) const
    {
        // A name may contain folders, such as "sub/deep.png". The parent folders are created first
        // because opening a file for writing does not create them.
        std::filesystem::create_directories(std::filesystem::path(path(name)).parent_path());
        // The stream is a temporary that is closed at the end of this statement, so the whole text
        // is on disk before xmllint opens the file.
        std::ofstream(path(name), std::ios::binary) << text;
        // The --huge option lifts the parser limits of xmllint, which the document of the progress
        // test needs because of its size. The quotes keep the path one shell word.
        const std::string check = "xmllint --huge --noout '" + path(name) + "'";
        // Guards against mistakes in the test's own text. A document meant to be broken XML must
        // be written with a plain ofstream, as UnreadableDocumentIsNullWithTheReadersErrorText
        // does, or it fails here.
        EXPECT_EQ(std::system(check.c_str()), 0) << text;
    }
    void image(const std::string& name) const
    {
        std::filesystem::create_directories(std::filesystem::path(path(name)).parent_path());
        // Draws a real 4x4 picture with ImageMagick, so that the image managers have a file they
        // can decode.
        const std::string command = "convert -size 4x4 xc:red '" + path(name) + "'";
        // A fatal assertion in a helper leaves only the helper. The calling test is marked as
        // failed but carries on.
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    kyRefPointer<kyNode> load(const std::string& name, unsigned long long flags = kDaeBare,
                              kyReference* data = nullptr, const std::string& password = "") const
    {
        // The result may be null, so tests assert on it before use. data goes through to the
        // manager; CallersBaseTranslationGoesToTheFirstTranslateOfEachPath uses it to hand over a
        // base transform.
        return kyRefPointer<kyNode>(kyDbManager::loadDB(kyString(path(name).c_str()), kyString(), flags, 0,
                                                        kyString(password.c_str()), data));
    }
    kyRefPointer<kyNode> loadText(const std::string& text, unsigned long long flags = kDaeBare,
                                  kyReference* data = nullptr)
    {
        // The file name is the same for each call, so a loop over cases overwrites the document of
        // the case before.
        write("scene.dae", text);
        return load("scene.dae", flags, data);
    }
    /// Reads a document with a reader of its own, for its records.
    std::unique_ptr<kyDaeReader> readRecords(const std::string& text)
    {
        // Nothing is built into nodes on this route, and a failed read is not reported here: the
        // caller has to check hasError on the returned reader. The list handlers come from the
        // fixture's manager, which exists by now.
        write("records.dae", text);
        kyRefPointer<kySerializeAdapter> adapter(kySerializeAdapter::getURLAdapter(
            kyString(path("records.dae").c_str()), KY_SERIALIZE_INPUT, kDaeBare));
        EXPECT_NE(adapter.get(), nullptr);
        auto reader = std::make_unique<kyDaeReader>(adapter.get());
        reader->useProgress(0);
        reader->read(adapter.get());
        return reader;
    }

    std::string m_folder;
    kyDbManager_dae* m_manager = nullptr;
};

// --- Manager and load ------------------------------------------------------------------------------

TEST_F(kyDbManager_daeTest, VersionAndExtension)
{
    // Two different arguments give the same number, so the answer does not depend on the extension
    // passed in.
    EXPECT_EQ(m_manager->getVersion(kyString("dae")), 141u);
    EXPECT_EQ(m_manager->getVersion(kyString("anything")), 141u);
    EXPECT_EQ(std::string(m_manager->getExtensions().getString()), "dae");
}

// Covers an empty file, text without markup and a tag closed in the wrong order. For each one the
// load must return null and leave at least one message of level 0x4200 with some text, so a caller
// learns why it got nothing.
TEST_F(kyDbManager_daeTest, UnreadableDocumentIsNullWithTheReadersErrorText)
{
    for (const std::string& text : {std::string(""), std::string("this is not XML"), std::string("<a><b></a>")}) {
        // Written directly and not through write(), whose xmllint check would fail on these texts.
        std::ofstream(path("bad.dae"), std::ios::binary) << text;
        // A new capture for each case, made before the load, so a message left by the previous
        // text cannot satisfy the check.
        kyMessageCapture capture(KY_MESSAGE_DEBUG);
        EXPECT_EQ(load("bad.dae").get(), nullptr) << text;
        bool found = false;
        for (const auto& line : capture.lines())
            found = found || (line.level == static_cast<kyMessageLevel>(0x4200) && !line.text.empty());
        EXPECT_TRUE(found) << text << capture.text();
    }
}

// A well-formed document without a scene is a success and not an error: the result is a transform
// without children, named after the file, with status 0.
TEST_F(kyDbManager_daeTest, DocumentWithoutSceneIsAnEmptyTransformWithDbInfo)
{
    write("empty.dae", daeDocument("<library_geometries/>"));
    kyRefPointer<kyNode> node = load("empty.dae");
    ASSERT_NE(node.get(), nullptr);
    EXPECT_TRUE(node->isOfType(kyTransform::getClassType()));
    EXPECT_EQ(kyDbTestScene::asGroup(node.get())->getNumberOfNodes(), 0u);
    EXPECT_EQ(std::string(node->getName().getString()), "empty.dae");
    EXPECT_EQ(kyGetNodeDbInfo(node.get(), kyString("Dbi-Status")).getNumber(), 0.0);
    EXPECT_EQ(std::string(kyGetNodeDbInfo(node.get(), kyString("DbI-Type")).getString().getString()), "dae");

    // The status reads 0 for both loads. What the flag visibly changes is the type entry, which is
    // no longer there.
    kyRefPointer<kyNode> bare = load("empty.dae", kDaeBare | KY_DB_FLAG_NO_DB_INFO);
    ASSERT_NE(bare.get(), nullptr);
    EXPECT_EQ(kyGetNodeDbInfo(bare.get(), kyString("Dbi-Status")).getNumber(), 0.0);
    EXPECT_FALSE(kyHasNodeDbInfo(bare.get(), kyString("DbI-Type")));
}

TEST_F(kyDbManager_daeTest, ProgressRisesTo100WithTheDefaultTextAndNoneWithBit3)
{
    // A document of tens of megabytes: one big position list.
    std::string values;
    // Each point takes 28 characters, so 1,200,000 points make about 33.6 million bytes of text.
    // Reserving 24 MiB up front avoids most of the regrowing.
    values.reserve(24u << 20);
    const int points = 1200000;
    for (int i = 0; i < points; ++i)
        values += "1.234567 -2.345678 3.456789 ";
    std::string p;
    // The one triangle uses just the first three points. Nearly all of the load is therefore spent
    // inside a single float_array, which is where progress has to be reported from.
    write("big.dae", daeDocument(daeTriangleScene(daeSource("pos", values, 3 * points, 3),
                                                  "<input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/>", 1,
                                                  "0 1 2")));
    {
        // The capture exists before the load and ends with this block, so the second load starts
        // with a list of its own.
        kyDbProgressCapture progress;
        kyRefPointer<kyNode> node = load("big.dae", 0);
        ASSERT_NE(node.get(), nullptr);
        ASSERT_GT(progress.reports.size(), 3u);
        const std::string expected = "Reading COLLADA scene from big.dae";
        // Starting below zero lets the first report be 0. Equal values in a row are accepted; a
        // drop is not.
        int last = -1;
        for (const auto& report : progress.reports) {
            EXPECT_EQ(report.second, expected);
            EXPECT_GE(report.first, last);
            last = report.first;
        }
        EXPECT_EQ(last, 100);
        // Reports came while the list was read, not only at its end.
        EXPECT_GT(progress.reports.size(), 10u);
    }
    {
        kyDbProgressCapture progress;
        kyRefPointer<kyNode> node = load("big.dae", KY_DB_FLAG_NO_PROGRESS);
        ASSERT_NE(node.get(), nullptr);
        EXPECT_TRUE(progress.reports.empty());
    }
}

// A plain test without the fixture, because it needs to own the sole kyDbManager_dae. The
// fixture's manager would be a second one, and the handlers could then not be expected to
// disappear at the unref below.
TEST(kyDbManager_daeHandlers, OtherReadersSeeOrdinaryElementsAndTheHandlersGoWithTheManager)
{
    // Reads the text with a general XML reader and lists the element names it finds. The walk uses
    // an explicit stack: the children of one item are appended in document order, and the last
    // child pushed is opened first. The order is the same on each run, so two results can be
    // compared as strings.
    const auto domNames = [](const std::string& xml, std::string& texts) {
        kyRefPointer<kyXmlDom> dom(new kyXmlDom());
        dom->useProgress(0);
        // The adapter is given the address of this string, so it has to be a named object that
        // lives until the read has finished.
        const kyString text(xml.c_str());
        kyRefPointer<kySerializeAdapterString> adapter = new kySerializeAdapterString(&text);
        dom->read(adapter.get());
        EXPECT_FALSE(dom->hasError()) << kyTestSupport::text(dom->getError());
        std::string names;
        std::vector<kyXmlItem*> stack{dom.get()};
        while (!stack.empty()) {
            kyXmlItem* item = stack.back();
            stack.pop_back();
            kyListIterator<kyXmlItem> it(item->getChildren());
            while (kyXmlItem* child = it.iterate()) {
                names += std::string(child->getName().getString()) + ";";
                stack.push_back(child);
            }
        }
        texts = names;
        return names;
    };
    const std::string xml = "<a><float_array count=\"2\">1 2</float_array><p>3 4</p><vcount>3</vcount></a>";
    kyDbManager_dae* manager = new kyDbManager_dae();
    manager->ref();
    // The handlers are there straight after construction; the manager has not been registered with
    // kyDbManager at this point.
    EXPECT_NE(kyXmlSax::getCustomDataInterface(kyString("float_array")), nullptr);
    EXPECT_NE(kyXmlSax::getCustomDataInterface(kyString("p")), nullptr);
    std::string with, without;
    domNames(xml, with);
    EXPECT_NE(with.find("float_array;"), std::string::npos) << with;
    EXPECT_NE(with.find("p;"), std::string::npos) << with;
    // Releases the last reference, which destroys the manager. The null lookups below show that
    // the handlers leave with it.
    manager->unref();
    EXPECT_EQ(kyXmlSax::getCustomDataInterface(kyString("float_array")), nullptr);
    EXPECT_EQ(kyXmlSax::getCustomDataInterface(kyString("p")), nullptr);
    EXPECT_EQ(kyXmlSax::getCustomDataInterface(kyString("vcount")), nullptr);
    domNames(xml, without);
    // The element lists agree with and without the handlers, so a reader of another kind sees the
    // same elements while a COLLADA manager is alive.
    EXPECT_EQ(with, without);
}

// --- Reading -----------------------------------------------------------------------------------------

TEST_F(kyDbManager_daeTest, AssetUpAxisAndUnit)
{
    struct Case
    {
        const char* asset;
        // 0 stands for X, 1 for Y and 2 for Z. Y is what remains when the text is not an exact
        // match: the cases with a leading or trailing space and the one in lower case all give 1.
        int upAxis;
        // Stays at 1 unless a unit element has an attribute spelled exactly "meter"; "METER" is
        // ignored.
        float meter;
    } cases[] = {
        {"<up_axis>Z_UP</up_axis>", 2, 1.0f},
        {"<up_axis>X_UP</up_axis>", 0, 1.0f},
        {"<up_axis> Z_UP</up_axis>", 1, 1.0f},
        {"<up_axis>Z_UP </up_axis>", 1, 1.0f},
        {"<up_axis>z_up</up_axis>", 1, 1.0f},
        {"<unit name=\"inch\" meter=\"0.0254\"/>", 1, 0.0254f},
        {"<unit METER=\"0.5\"/>", 1, 1.0f},
    };
    for (const Case& c : cases) {
        // The asset text goes into the document's first asset element and the body is empty, so
        // nothing else can affect the record.
        auto reader = readRecords(daeDocument("", c.asset));
        ASSERT_FALSE(reader->hasError()) << c.asset;
        ASSERT_NE(reader->documentAsset.get(), nullptr) << c.asset;
        EXPECT_EQ(reader->documentAsset->upAxis, c.upAxis) << c.asset;
        EXPECT_EQ(reader->documentAsset->meter, c.meter) << c.asset;
    }
    // The second asset outside geometries wins; a unit outside an asset
    // changes nothing.
    auto reader = readRecords(daeDocument("<unit meter=\"3\"/><asset><up_axis>X_UP</up_axis></asset>",
                                          "<up_axis>Z_UP</up_axis>"));
    ASSERT_FALSE(reader->hasError());
    // The document's first asset says Z_UP and the one in the body says X_UP, and X wins with 0.
    // The meter is 1 and not 3, because the stray unit stands outside both assets.
    EXPECT_EQ(reader->documentAsset->upAxis, 0);
    EXPECT_EQ(reader->documentAsset->meter, 1.0f);
}

TEST_F(kyDbManager_daeTest, RecordsReferencesAndSkipping)
{
    // One document with many small oddities, so that a mistake in one element would also show in
    // those after it: ids with a leading "#", missing and repeated lists, wrong counts, unknown
    // wrappers and a technique for another profile. No scene element is present, as only the
    // records are examined.
    const std::string body =
        "<library_geometries>"
        "<geometry id=\"g\" NAME=\"upper\"><mesh>"
        "<source id=\"#pos\"><float_array count=\"3\">1 2.5 -300</float_array>"
        "<technique_common><accessor count=\"1\" stride=\"3\"/></technique_common></source>"
        "<source id=\"empty\"><float_array count=\"0\"></float_array></source>"
        "<source id=\"absent\"><float_array/></source>"
        "<source id=\"twice\"><float_array count=\"2\">1 2</float_array><float_array count=\"1\">7</float_array>"
        "</source>"
        "<source id=\"mismatch\"><float_array count=\"4\">1 2 3</float_array></source>"
        "<source id=\"spaced\"><float_array count=\"2\">\n\t 4\r\n  5 \n</float_array></source>"
        "<vertices id=\"#v\"><input semantic=\"POSITION\" source=\"#pos\"/></vertices>"
        "<triangles count=\"2\" material=\"mat\"><input semantic=\"VERTEX\" source=\"v\" offset=\"2\"/>"
        "<input semantic=\"NORMAL\" source=\"#n\"/><p>0 1 2 3 4 -5</p></triangles>"
        "<triangles count=\"0\"><p/></triangles>"
        "</mesh></geometry>"
        "<geometry id=\"#hashed\"/></library_geometries>"
        "<library_materials><material><instance_effect url=\"#e\"/></material>"
        "<material id=\"m1\" name=\"one\"><instance_effect url=\"#e\"/></material></library_materials>"
        "<library_effects><effect id=\"e\"><profile_COMMON>"
        "<newparam sid=\"surf\"><surface type=\"2D\"><init_from>img</init_from></surface></newparam>"
        "<wrapper><newparam sid=\"lost\"><sampler2D><source>surf</source></sampler2D></newparam></wrapper>"
        "<technique profile=\"MAX3D\" id=\"max\"><diffuse><texture texture=\"x\" texcoord=\"t\"/></diffuse>"
        "<newparam sid=\"inner\"/></technique>"
        "</profile_COMMON></effect></library_effects>"
        "<library_visual_scenes><visual_scene id=\"s\"><node><translate>1 2</translate>"
        "<translate>1 2 3</translate><node/><translate>-1 2 3 4</translate>"
        "<instance_geometry url=\"#g\"/></node></visual_scene></library_visual_scenes>";
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    auto reader = readRecords(daeDocument(body));
    ASSERT_FALSE(reader->hasError()) << kyTestSupport::text(reader->getError());

    kyDaeGeometry* geometry = reader->geometries.find("g");
    ASSERT_NE(geometry, nullptr);
    EXPECT_TRUE(geometry->name.isEmpty()); // "NAME" is not "name"
    // A geometry keeps its id as written, "#" included. A mesh source behaves differently: its id
    // "#pos" is stored as "pos".
    EXPECT_EQ(reader->geometries.find("hashed"), nullptr);
    EXPECT_NE(reader->geometries.find("#hashed"), nullptr);
    ASSERT_NE(geometry->mesh.get(), nullptr);
    kyDaeMesh* mesh = static_cast<kyDaeMesh*>(geometry->mesh.get());
    EXPECT_TRUE(mesh->isOfType(kyDaeMesh::getClassType()));

    kyDaeSource* pos = mesh->sources.find("pos");
    ASSERT_NE(pos, nullptr);
    EXPECT_STREQ(pos->getType()->getName(), "kyDaeMeshSource");
    ASSERT_EQ(pos->values.getSize(), 3u);
    EXPECT_EQ(pos->values[0], 1.0f);
    EXPECT_EQ(pos->values[1], 2.5f);
    EXPECT_EQ(pos->values[2], -300.0f);
    // Stride and count come from the accessor, which here has no source attribute and is still
    // taken for the list of its own source element.
    EXPECT_EQ(pos->stride, 3);
    EXPECT_EQ(pos->count, 1);
    // Both an explicit count of 0 and a float_array without count or text leave a source record
    // with no values, so the lookup succeeds and the array is empty.
    EXPECT_EQ(mesh->sources.find("empty")->values.getSize(), 0u);
    EXPECT_EQ(mesh->sources.find("absent")->values.getSize(), 0u);
    // A second list in the same source replaces the first and does not extend it: 1 2 followed by
    // 7 leaves just 7.
    ASSERT_EQ(mesh->sources.find("twice")->values.getSize(), 1u);
    EXPECT_EQ(mesh->sources.find("twice")->values[0], 7.0f);
    // A count that differs: the list is dropped with a warning, and reading
    // goes on.
    EXPECT_EQ(mesh->sources.find("mismatch")->values.getSize(), 0u);
    EXPECT_EQ(capture.linesWith("holds 3 values but its count says 4").size(), 1u) << capture.text();
    ASSERT_EQ(mesh->sources.find("spaced")->values.getSize(), 2u);
    // Tabs, carriage returns, line feeds and runs of spaces all separate numbers, and leading or
    // trailing ones add no value.
    EXPECT_EQ(mesh->sources.find("spaced")->values[1], 5.0f);

    ASSERT_NE(mesh->vertices.get(), nullptr);
    // The vertices record keeps the "#" of its id, while the source reference of an input loses
    // it: "#n" is stored as "n" below.
    EXPECT_EQ(std::string(mesh->vertices->id.getString()), "#v");
    ASSERT_EQ(mesh->primitives.getSize(), 2u);
    kyDaeTriangles* set = static_cast<kyDaeTriangles*>(mesh->primitives.getFirst());
    EXPECT_EQ(set->count, 2);
    EXPECT_EQ(std::string(set->material.getString()), "mat");
    ASSERT_NE(set->inputs.find("VERTEX"), nullptr);
    EXPECT_EQ(set->inputs.find("VERTEX")->offset, 2);
    // An input without an offset attribute gets offset 0.
    EXPECT_EQ(set->inputs.find("NORMAL")->offset, 0);
    EXPECT_EQ(std::string(set->inputs.find("NORMAL")->source.getString()), "n");
    // Indices are kept as signed numbers exactly as written, so -5 survives reading. Range checks
    // happen when the geometry is built.
    const long long expected[] = {0, 1, 2, 3, 4, -5};
    ASSERT_EQ(set->indices.getSize(), 6u);
    for (unsigned int i = 0; i < 6; ++i)
        EXPECT_EQ(set->indices[i], expected[i]);
    // A set with an empty p element is still recorded, without indices.
    EXPECT_EQ(static_cast<kyDaeTriangles*>(mesh->primitives.getLast())->indices.getSize(), 0u);

    // A material without attributes has no record.
    EXPECT_EQ(reader->materials.getSize(), 1u);
    ASSERT_NE(reader->materials.find("m1"), nullptr);
    EXPECT_EQ(std::string(reader->materials.find("m1")->instanceEffect->url.getString()), "e");

    kyDaeEffect* effect = reader->effects.find("e");
    ASSERT_NE(effect, nullptr);
    // The key is what follows "profile_" in the element name.
    kyDaeProfile* profile = effect->profiles.find("COMMON");
    ASSERT_NE(profile, nullptr);
    ASSERT_NE(profile->newparams.find("surf"), nullptr);
    EXPECT_EQ(std::string(profile->newparams.find("surf")->initFrom.getString()), "img");
    EXPECT_EQ(std::string(profile->newparams.find("surf")->surfaceType.getString()), "2D");
    // Under an unknown element the parent test fails; the profiled
    // technique contributes nothing.
    EXPECT_EQ(profile->newparams.find("lost"), nullptr);
    EXPECT_EQ(profile->newparams.find("inner"), nullptr);
    EXPECT_EQ(profile->techniques.getSize(), 0u);
    // The skipped technique must not remain as the current one, or later elements could be
    // attached to it.
    EXPECT_EQ(reader->currentTechnique.get(), nullptr);

    kyDaeScene* scene = reader->visualScenes.find("s");
    ASSERT_NE(scene, nullptr);
    ASSERT_EQ(scene->nodes.getSize(), 1u);
    kyDaeNode* node = scene->nodes.getFirst();
    std::vector<std::string> kinds;
    std::vector<kyDaeTranslate*> translates;
    // Transforms, child nodes and instances share one list in document order. Building depends on
    // that order, because a translate affects only what comes after it. The type of each entry has
    // to be tested before it is cast.
    kyListIterator<kyReference> it(node->contents);
    while (kyReference* entry = it.iterate()) {
        kinds.push_back(entry->getType()->getName());
        if (entry->isOfType(kyDaeTranslate::getClassType()))
            translates.push_back(static_cast<kyDaeTranslate*>(entry));
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"kyDaeTranslate", "kyDaeTranslate", "kyDaeNode", "kyDaeTranslate",
                                               "kyDaeInstanceGeometry"}));
    ASSERT_EQ(translates.size(), 3u);
    // Too few numbers leave the record at its defaults and do not fill it partly, so x is 0
    // although the text began with 1.
    EXPECT_EQ(translates[0]->x, 0.0f); // two numbers: defaults
    EXPECT_EQ(translates[1]->z, 3.0f);
    EXPECT_EQ(translates[2]->x, -1.0f); // four numbers: the first three
    EXPECT_EQ(translates[2]->z, 3.0f);
}

// A number that cannot be parsed fails the whole load, whereas a list whose count differs merely
// costs a warning and the list.
TEST_F(kyDbManager_daeTest, MalformedNumberIsAnErrorWithItsText)
{
    // The text is well-formed XML, so write() accepts it and the failure comes from the number
    // list alone. The message quotes the bad token "2e+" and not the list around it.
    write("bad.dae", daeDocument("<library_geometries><geometry id=\"g\"><mesh><source id=\"s\">"
                                 "<float_array count=\"2\">1 2e+</float_array></source></mesh></geometry>"
                                 "</library_geometries>"));
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    EXPECT_EQ(load("bad.dae").get(), nullptr);
    EXPECT_EQ(capture.linesWith("Malformed number '2e+'").size(), 1u) << capture.text();
}

TEST_F(kyDbManager_daeTest, SceneBeforeItsLibraryBuildsNothing)
{
    const std::string scene = daeTriangleScene(daeSource("pos", "0 0 0 1 0 0 0 1 0", 9, 3),
                                               "<input semantic=\"VERTEX\" source=\"#v\"/>", 1, "0 1 2");
    // The scene element is the last part of the helper's text, so cutting here and swapping the
    // halves puts it ahead of the libraries it refers to. The search does not stop at the
    // visual_scene tag, because the pattern includes the opening bracket.
    const std::size_t at = scene.find("<scene>");
    kyRefPointer<kyNode> node = loadText(daeDocument(scene.substr(at) + scene.substr(0, at)));
    ASSERT_NE(node.get(), nullptr);
    // The load succeeds with an empty root. The instance is looked up when it is read and is not
    // tried again after the library has arrived.
    EXPECT_EQ(kyDbTestScene::asGroup(node.get())->getNumberOfNodes(), 0u);
}

// --- Building ------------------------------------------------------------------------------------------

struct daeAxisCase
{
    const char* asset;
    // The expected place of the source point (1, 2, 3) after the turn; the node's translation is
    // checked against the same value.
    kyVec3 point;
    kyVec3 normal;
};

TEST_F(kyDbManager_daeTest, UpAxisTurnsPointsAndNormalsAlike)
{
    // The source normal is (1, 2, 3), with squared length 1 + 4 + 9 = 14. Multiplying by s gives
    // the unit normal, so the expected values also show that normals are normalised on the way in.
    const float s = 1.0f / std::sqrt(14.0f);
    // Z up maps (x, y, z) to (x, z, -y), so (1, 2, 3) becomes (1, 3, -2). X up maps it to (-y, x,
    // z), which gives (-2, 1, 3). Y up leaves it alone. The cases with a unit of 0.01 expect
    // unscaled points, so the unit is read but not applied.
    const daeAxisCase cases[] = {
        {"<up_axis>Z_UP</up_axis>", kyVec3(1, 3, -2), kyVec3(s, 3 * s, -2 * s)},
        {"<up_axis>Z_UP</up_axis><unit meter=\"0.01\"/>", kyVec3(1, 3, -2), kyVec3(s, 3 * s, -2 * s)},
        {"<up_axis>X_UP</up_axis>", kyVec3(-2, 1, 3), kyVec3(-2 * s, s, 3 * s)},
        {"<unit meter=\"0.01\"/>", kyVec3(1, 2, 3), kyVec3(s, 2 * s, 3 * s)},
        {"", kyVec3(1, 2, 3), kyVec3(s, 2 * s, 3 * s)},
    };
    for (const daeAxisCase& c : cases) {
        // Two inputs at offsets 0 and 1 make pairs of indices: "0 0 1 0 2 0" is the points 0, 1
        // and 2, each with normal 0.
        kyRefPointer<kyNode> node = loadText(daeDocument(
            daeTriangleScene(daeSource("pos", "1 2 3 0 0 0 0 0 0", 9, 3) + daeSource("nor", "1 2 3", 3, 3),
                             "<input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/>"
                             "<input semantic=\"NORMAL\" source=\"#nor\" offset=\"1\"/>",
                             1, "0 0 1 0 2 0", "<translate>1 2 3</translate>"),
            c.asset));
        ASSERT_NE(node.get(), nullptr) << c.asset;
        std::vector<kyGeometry*> geometries = kyDbTestScene::geometries(node.get());
        ASSERT_EQ(geometries.size(), 1u) << c.asset;
        kyGeometry* geometry = geometries[0];
        EXPECT_EQ(geometry->getGeoPrimType(), KY_PRIM_TRIS);
        // The sizes are asserted before an element is read, as index 0 would otherwise reach into
        // an empty array.
        ASSERT_EQ(geometry->getCoordinateArray().getSize(), 3u) << c.asset;
        ASSERT_EQ(geometry->getNormalArray().getSize(), 3u) << c.asset;
        EXPECT_EQ(geometry->getNormalBind(), KY_BIND_PER_VERTEX);
        // The checks sit in a shared helper, so the trace is what tells which asset a failure
        // belongs to.
        SCOPED_TRACE(c.asset);
        daeExpectVec(geometry->getCoordinateArray().get(0), c.point[0], c.point[1], c.point[2]);
        daeExpectVec(geometry->getNormalArray().get(0), c.normal[0], c.normal[1], c.normal[2]);
        // The node's translation turns as points do.
        kyTransform* transform = static_cast<kyTransform*>(kyDbTestScene::asGroup(node.get())->getNode(0));
        kyVec3 translation;
        transform->getTranslation(translation);
        daeExpectVec(translation, c.point[0], c.point[1], c.point[2]);
    }
}

// Follows the caller's base translation down the tree. It is added to points as long as no
// translate has been met on the path; the first translate takes it over, and what lies below no
// longer gets it.
TEST_F(kyDbManager_daeTest, CallersBaseTranslationGoesToTheFirstTranslateOfEachPath)
{
    kyMatrix4_<float> matrix;
    // Element 12 holds the x translation: the point (1, 1, 1) under node a comes out at (11, 1,
    // 1).
    matrix[12] = 10.0f;
    // Held by a reference pointer here, since the load is given a plain pointer and the object has
    // to last until it returns.
    kyRefPointer<kyDbManager_BaseTransform> base(new kyDbManager_BaseTransform(matrix));
    const std::string geometry =
        "<library_geometries><geometry id=\"g\"><mesh>" + daeSource("pos", "1 1 1 0 0 0 0 0 0", 9, 3) +
        "<vertices id=\"v\"><input semantic=\"POSITION\" source=\"#pos\"/></vertices>"
        "<triangles count=\"1\"><input semantic=\"VERTEX\" source=\"#v\"/><p>0 1 2</p></triangles>"
        "</mesh></geometry>"
        "<geometry id=\"h\"><mesh>" +
        daeSource("pos2", "2 2 2 0 0 0 0 0 0", 9, 3) +
        "<vertices id=\"v2\"><input semantic=\"POSITION\" source=\"#pos2\"/></vertices>"
        "<triangles count=\"1\"><input semantic=\"VERTEX\" source=\"#v2\"/><p>0 1 2</p></triangles>"
        "</mesh></geometry></library_geometries>";
    // Node a: geometry g before any translate (keeps the base translation);
    // node b translated: takes it up, so its child c and its geometry h have
    // none.
    const std::string scene =
        "<library_visual_scenes><visual_scene id=\"s\" name=\"named\">"
        "<node name=\"a\"><instance_geometry url=\"#g\"/></node>"
        "<node name=\"b\"><translate>1 2 3</translate><translate>4 5 6</translate>"
        "<node name=\"c\"><translate>1 0 0</translate></node><instance_geometry url=\"#h\"/></node>"
        "</visual_scene></library_visual_scenes><scene><instance_visual_scene url=\"#s\"/></scene>";
    kyRefPointer<kyNode> node = loadText(daeDocument(geometry + scene, "<up_axis>Z_UP</up_axis>"), kDaeBare,
                                         base.get());
    ASSERT_NE(node.get(), nullptr);
    EXPECT_EQ(std::string(node->getName().getString()), "named");
    kyGroup* root = kyDbTestScene::asGroup(node.get());
    ASSERT_EQ(root->getNumberOfNodes(), 2u);
    kyTransform* a = static_cast<kyTransform*>(root->getNode(0));
    kyTransform* b = static_cast<kyTransform*>(root->getNode(1));
    std::vector<kyGeometry*> ga = kyDbTestScene::geometries(a), gb = kyDbTestScene::geometries(b);
    ASSERT_EQ(ga.size(), 1u);
    ASSERT_EQ(gb.size(), 1u);
    // The caller's matrix replaces the up axis: no turn.
    daeExpectVec(ga[0]->getCoordinateArray().get(0), 11, 1, 1);
    // Node b has a translate ahead of this geometry, so the points are as in the document. The
    // base is not added to them.
    daeExpectVec(gb[0]->getCoordinateArray().get(0), 2, 2, 2);
    kyVec3 t;
    b->getTranslation(t);
    // The first translate (1, 2, 3) took up the base, and the second then overwrote the result.
    // Neither the 10 nor the earlier numbers remain, and nothing is summed.
    daeExpectVec(t, 4, 5, 6); // the later translate replaces the earlier one
    kyTransform* c = static_cast<kyTransform*>(b->getNode(0));
    c->getTranslation(t);
    // The base was already used up by b, so the child's translation is just its own numbers.
    daeExpectVec(t, 1, 0, 0);
}

TEST_F(kyDbManager_daeTest, GeometryInstancedTwiceIsOneGroupWithTwoParents)
{
    // Node b refers to the geometry once as "g" without "#" and once to an id that does not exist.
    // The first resolves like "#g"; the second adds no child and does not fail the load.
    const std::string text = daeDocument(
        "<library_geometries><geometry id=\"g\" name=\"shared\"><mesh>" +
        daeSource("pos", "0 0 0 1 0 0 0 1 0", 9, 3) +
        "<vertices id=\"v\"><input semantic=\"POSITION\" source=\"#pos\"/></vertices>"
        "<triangles count=\"1\"><input semantic=\"VERTEX\" source=\"#v\"/><p>0 1 2</p></triangles>"
        "</mesh></geometry></library_geometries>"
        "<library_visual_scenes><visual_scene id=\"s\"><node name=\"a\"><instance_geometry url=\"#g\"/></node>"
        "<node name=\"b\"><instance_geometry url=\"g\"/><instance_geometry url=\"#missing\"/></node>"
        "</visual_scene></library_visual_scenes><scene><instance_visual_scene url=\"#s\"/></scene>");
    kyRefPointer<kyNode> node = loadText(text);
    ASSERT_NE(node.get(), nullptr);
    kyGroup* root = kyDbTestScene::asGroup(node.get());
    ASSERT_EQ(root->getNumberOfNodes(), 2u);
    kyNode* first = kyDbTestScene::asGroup(root->getNode(0))->getNode(0);
    ASSERT_EQ(kyDbTestScene::asGroup(root->getNode(1))->getNumberOfNodes(), 1u);
    // The pointers are compared, not the contents: the second instance must reuse the group made
    // for the first. A change made to the group through one parent therefore shows under the
    // other.
    EXPECT_EQ(first, kyDbTestScene::asGroup(root->getNode(1))->getNode(0));
    EXPECT_EQ(first->getNumberOfParents(), 2u);
    EXPECT_EQ(std::string(first->getName().getString()), "shared");
    // The group carries the geometry's name, and the kyGeometry under it is called "mesh"; the
    // triangles element here has no name attribute.
    EXPECT_EQ(std::string(kyDbTestScene::asGroup(first)->getNode(0)->getName().getString()), "mesh");
}

TEST_F(kyDbManager_daeTest, IndexStrideIsTheLargestOffsetPlusOne)
{
    // VERTEX 0, NORMAL 1, TEXCOORD 2 and a second TEXCOORD at 3: four indices
    // per vertex.
    const std::string sources = daeSource("pos", "0 0 0 1 0 0 0 1 0", 9, 3) + daeSource("nor", "0 0 1 0 1 0", 6, 3) +
                                daeSource("tex", "0 0 1 0 0 1 .5 .5", 8, 2);
    // Nothing below reads the TEXCOORD2 input back; it matters because it widens the step. With a
    // step of three, the second corner would start at the 3 that ends the first group, a position
    // beyond the three points.
    const std::string inputs = "<input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/>"
                               "<input semantic=\"NORMAL\" source=\"#nor\" offset=\"1\"/>"
                               "<input semantic=\"TEXCOORD\" source=\"#tex\" offset=\"2\" set=\"0\"/>"
                               "<input semantic=\"TEXCOORD2\" source=\"#tex\" offset=\"3\" set=\"1\"/>";
    // One group of four per corner. The second, "1 1 1 3", takes point 1 = (1, 0, 0), normal 1 =
    // (0, 1, 0) and texture coordinate 1 = (1, 0). The third, "2 0 2 3", takes point 2, normal 0
    // and texture coordinate 2 = (0, 1).
    const std::string p = "0 0 0 3  1 1 1 3  2 0 2 3";
    struct Case
    {
        unsigned long long flags;
        unsigned int normals;
    } cases[] = {{kDaeBare, 3}, {kDaeBare | kDaeNoNormals, 0}};
    for (const Case& c : cases) {
        kyRefPointer<kyNode> node = loadText(daeDocument(daeTriangleScene(sources, inputs, 1, p)), c.flags);
        ASSERT_NE(node.get(), nullptr);
        std::vector<kyGeometry*> geometries = kyDbTestScene::geometries(node.get());
        ASSERT_EQ(geometries.size(), 1u);
        kyGeometry* g = geometries[0];
        ASSERT_EQ(g->getCoordinateArray().getSize(), 3u);
        daeExpectVec(g->getCoordinateArray().get(1), 1, 0, 0);
        daeExpectVec(g->getCoordinateArray().get(2), 0, 1, 0);
        // Leaving the normals out must not change the step through the indices: points and texture
        // coordinates are checked against the same values in both cases.
        ASSERT_EQ(g->getNormalArray().getSize(), c.normals);
        if (c.normals)
            daeExpectVec(g->getNormalArray().get(1), 0, 1, 0);
        ASSERT_EQ(g->getTexCoordinateArray(0).getSize(), 3u);
        EXPECT_EQ(g->getTexCoordinateArray(0).get(1)[0], 1.0f);
        EXPECT_EQ(g->getTexCoordinateArray(0).get(2)[1], 1.0f);
        EXPECT_EQ(g->getTexBind(0), KY_BIND_PER_VERTEX);
    }
}

// Damaged index lists shorten the set and do not fail the load. Building stops at the first corner
// that cannot be read, drops the unfinished triangle and keeps the ones before it.
TEST_F(kyDbManager_daeTest, ShortOrWrongIndicesEndTheSetKeepingWholeTriangles)
{
    // With count 2, six indices are expected. "0 1 2 0 1" ends after five, so the first triangle
    // stays with 3 corners and the started one goes. The index 9 and the index -1 end the set in
    // the same way, since the source has three points. The count of 1000000000 must not lead to
    // arrays of that size.
    struct Case
    {
        int count;
        const char* p;
        unsigned int corners;
        size_t warnings;
    } cases[] = {
        {0, "", 0, 0},            // count 0: empty arrays
        {2, "0 1 2 0 1", 3, 1},   // a short list
        {2, "0 1 2 0 1 9", 3, 1}, // an index beyond the source
        {2, "0 1 2 0 -1 2", 3, 1},
        {1000000000, "0 1 2", 3, 1}, // a count the data does not hold
    };
    for (const Case& c : cases) {
        kyMessageCapture capture(KY_MESSAGE_DEBUG);
        kyRefPointer<kyNode> node = loadText(daeDocument(daeTriangleScene(
            daeSource("pos", "0 0 0 1 0 0 0 1 0", 9, 3), "<input semantic=\"VERTEX\" source=\"#v\"/>", c.count,
            c.p)));
        ASSERT_NE(node.get(), nullptr) << c.p;
        std::vector<kyGeometry*> geometries = kyDbTestScene::geometries(node.get());
        // A geometry is still made when no corner survives, so callers must expect empty arrays.
        ASSERT_EQ(geometries.size(), 1u) << c.p;
        EXPECT_EQ(geometries[0]->getCoordinateArray().getSize(), c.corners) << c.p;
        // One warning per set, however many corners are missing: the huge count gives one line,
        // not one for each index.
        EXPECT_EQ(capture.linesWith("beyond its array").size(), c.warnings) << c.p << capture.text();
    }
}

TEST_F(kyDbManager_daeTest, ListsOutsideTheirRecordsAreReportedOnceAndReadingGoesOn)
{
    // A <polygons> set (not read) with one <p> per polygon, a float_array
    // outside a source and a vcount outside a polylist; the scene after
    // them is still built.
    std::string scene = daeTriangleScene(daeSource("pos", "0 0 0 1 0 0 0 1 0", 9, 3),
                                         "<input semantic=\"VERTEX\" source=\"#v\"/>", 1, "0 1 2");
    // The extra elements go in after the valid triangle set, still inside the mesh. The three p
    // elements of the polygons set would each raise the same message, yet one line is expected.
    scene.insert(scene.find("</mesh>"), "<polygons count=\"3\"><p>0 1 2</p><p>0 1 2</p><p>0 1 2</p></polygons>"
                                        "<float_array count=\"1\">5</float_array><vcount>3 3</vcount>");
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    kyRefPointer<kyNode> node = loadText(daeDocument(scene));
    ASSERT_NE(node.get(), nullptr);
    EXPECT_EQ(capture.linesWith("index list outside a primitive set").size(), 1u) << capture.text();
    EXPECT_EQ(capture.linesWith("float_array outside a source").size(), 1u) << capture.text();
    EXPECT_EQ(capture.linesWith("vcount outside a polylist").size(), 1u) << capture.text();
    std::vector<kyGeometry*> geometries = kyDbTestScene::geometries(node.get());
    ASSERT_EQ(geometries.size(), 1u);
    EXPECT_EQ(geometries[0]->getCoordinateArray().getSize(), 3u);
}

// Aims at the arithmetic that turns an index into a position in the value array. The product of
// index and stride can exceed 64 bits, so a check made after multiplying could let a wrapped value
// through.
TEST_F(kyDbManager_daeTest, HugeIndicesAndStridesReadNothingBeyondTheirArrays)
{
    // The first index is the largest signed 64-bit value and the second is 2 to the power 62,
    // which times 3 no longer fits either. With the stride 2147483647, index 0 is readable but
    // index 1 lies far past the nine floats, so no triangle is complete. Strides of 0 and -3 still
    // give all three corners.
    struct Case
    {
        const char* p;
        int stride;
        unsigned int corners;
    } cases[] = {
        {"0 1 9223372036854775807", 3, 0},
        {"0 1 4611686018427387904", 3, 0},
        {"0 1 2", 2147483647, 0},
        {"0 1 2", 0, 3}, // stride 0: every index reads the first point
        {"0 1 2", -3, 3},
    };
    for (const Case& c : cases) {
        // The source is written out by hand because daeSource divides by the stride, which is 0 in
        // one case. The accessor has no count here, so the array's own size has to set the limit.
        kyRefPointer<kyNode> node = loadText(
            daeDocument(daeTriangleScene("<source id=\"pos\"><float_array count=\"9\">0 0 0 1 0 0 0 1 0</float_array>"
                                         "<technique_common><accessor stride=\"" +
                                             std::to_string(c.stride) + "\"/></technique_common></source>",
                                         "<input semantic=\"VERTEX\" source=\"#v\"/>", 1, c.p)),
            kDaeBare | KY_DB_FLAG_QUIET);
        ASSERT_NE(node.get(), nullptr) << c.p;
        std::vector<kyGeometry*> geometries = kyDbTestScene::geometries(node.get());
        ASSERT_EQ(geometries.size(), 1u);
        EXPECT_EQ(geometries[0]->getCoordinateArray().getSize(), c.corners) << c.p << " " << c.stride;
    }
}

TEST_F(kyDbManager_daeTest, FuzzSeedsLoad)
{
    unsigned int seeds = 0;
    // Reads the entries directly inside the folder, without descending. A file added there has to
    // load and to yield at least one geometry, or this test fails.
    for (const auto& entry : std::filesystem::directory_iterator(KY_DAE_FUZZ_SEEDS)) {
        kyRefPointer<kyNode> node(kyDbManager::loadDB(kyString(entry.path().c_str()), kyString(),
                                                      kDaeBare | KY_DB_FLAG_QUIET, 0, kyString(), nullptr));
        ASSERT_NE(node.get(), nullptr) << entry.path();
        EXPECT_FALSE(kyDbTestScene::geometries(node.get()).empty()) << entry.path();
        ++seeds;
    }
    // Without this check an empty folder would pass, since the loop would have nothing to test.
    EXPECT_GE(seeds, 3u);
}

// The vcount list cuts the index list into polygons: 4 and 3 split "0 1 2 3 1 4 2" into 0 1 2 3
// and 1 4 2. The corners are stored one after another, 7 in all, with the lengths in an array
// beside them.
TEST_F(kyDbManager_daeTest, PolylistGivesPolygonsWithItsCounts)
{
    kyRefPointer<kyNode> node = loadText(daeDocument(
        "<library_geometries><geometry id=\"g\"><mesh>" +
        daeSource("pos", "0 0 0 1 0 0 1 1 0 0 1 0 2 0 0", 15, 3) +
        "<vertices id=\"v\"><input semantic=\"POSITION\" source=\"#pos\"/></vertices>"
        "<polylist count=\"2\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/>"
        "<vcount>4 3</vcount><p>0 1 2 3 1 4 2</p></polylist></mesh></geometry></library_geometries>"
        "<library_visual_scenes><visual_scene id=\"s\"><node><instance_geometry url=\"#g\"/></node>"
        "</visual_scene></library_visual_scenes><scene><instance_visual_scene url=\"#s\"/></scene>"));
    ASSERT_NE(node.get(), nullptr);
    std::vector<kyGeometry*> geometries = kyDbTestScene::geometries(node.get());
    ASSERT_EQ(geometries.size(), 1u);
    EXPECT_EQ(geometries[0]->getGeoPrimType(), KY_PRIM_POLYS);
    ASSERT_EQ(geometries[0]->getPrimLengthArray().getSize(), 2u);
    EXPECT_EQ(geometries[0]->getPrimLengthArray().get(0), 4u);
    EXPECT_EQ(geometries[0]->getPrimLengthArray().get(1), 3u);
    ASSERT_EQ(geometries[0]->getCoordinateArray().getSize(), 7u);
    // Corner 5 is the second corner of the second polygon; its index is 4, the point (2, 0, 0).
    daeExpectVec(geometries[0]->getCoordinateArray().get(5), 2, 0, 0);
}

// --- Materials -----------------------------------------------------------------------------------------

std::string daeMaterialLibraries(const std::string& initFrom, const std::string& diffuse)
{
    // Builds the whole chain a diffuse texture is resolved through: texture "samp" names a
    // sampler, the sampler names "surf", the surface names image "img", and the image holds
    // initFrom. One broken link leaves the material without its texture. Passing a color as
    // diffuse leaves the chain in place but unused.
    return "<library_images><image id=\"img\" name=\"picture\"><init_from>" + initFrom +
           "</init_from></image></library_images>"
           "<library_materials><material id=\"m\" name=\"paint\"><instance_effect url=\"#e\"/></material>"
           "</library_materials>"
           "<library_effects><effect id=\"e\"><profile_COMMON>"
           "<newparam sid=\"surf\"><surface type=\"2D\"><init_from>img</init_from></surface></newparam>"
           "<newparam sid=\"samp\"><sampler2D><source>surf</source><wrap_s>CLAMP</wrap_s></sampler2D></newparam>"
           "<technique sid=\"common\"><phong><diffuse>" +
           diffuse + "</diffuse></phong></technique></profile_COMMON></effect></library_effects>";
}

TEST_F(kyDbManager_daeTest, MaterialStateIsSharedAndCarriesTheDiffuseTexture)
{
    // The file has to exist before the load, because the picture is read while the state is being
    // built.
    image("tex.png");
    const std::string libraries = daeMaterialLibraries("tex.png", "<texture texture=\"samp\" texcoord=\"uv\"/>");
    std::string text = daeTriangleScene(daeSource("pos", "0 0 0 1 0 0 0 1 0", 9, 3),
                                        "<input semantic=\"VERTEX\" source=\"#v\"/>", 1, "0 1 2", "", libraries);
    // A second set of the same material.
    const std::string set = "<triangles count=\"1\" material=\"m\"><input semantic=\"VERTEX\" source=\"#v\"/>"
                            "<p>0 1 2</p></triangles>";
    // Both sets go in after the helper's own, which also uses "m". The geometries therefore come
    // out in the order m, m, other, and the indices below rely on it.
    text.insert(text.find("</mesh>"), set + "<triangles count=\"1\" material=\"other\"><input semantic=\"VERTEX\" "
                                            "source=\"#v\"/><p>0 1 2</p></triangles>");
    kyRefPointer<kyNode> node = loadText(daeDocument(text));
    ASSERT_NE(node.get(), nullptr);
    std::vector<kyGeometry*> geometries = kyDbTestScene::geometries(node.get());
    ASSERT_EQ(geometries.size(), 3u);
    kyState* state = geometries[0]->getState();
    ASSERT_NE(state, nullptr);
    // The same object, not an equal one: the state is made once per material and shared, so a
    // change through one geometry affects the other.
    EXPECT_EQ(state, geometries[1]->getState());
    EXPECT_EQ(geometries[2]->getState(), nullptr); // a symbol that names no material
    // Without a material the geometry gets a single colour for the whole set, with its first
    // component at 1.
    EXPECT_EQ(geometries[2]->getColorArray().get(0)[0], 1.0f);
    EXPECT_EQ(geometries[2]->getColorBind(), KY_BIND_OVERALL);
    ASSERT_NE(state->getMaterial(), nullptr);
    EXPECT_EQ(std::string(state->getMaterial()->getName().getString()), "paint");
    kyTexture* texture = state->getTexture(0);
    ASSERT_NE(texture, nullptr);
    // The sampler asks for CLAMP in wrap_s and says nothing about wrap_t, yet both directions read
    // the same value, so the document's wrap mode does not reach the texture.
    EXPECT_EQ(texture->getWrapS(), 0x2901);
    EXPECT_EQ(texture->getWrapT(), 0x2901);
    EXPECT_EQ(texture->getMinFilter(), 0x2703);
    EXPECT_EQ(texture->getMagFilter(), 0x2601);
    ASSERT_NE(texture->getImage(), nullptr);
    EXPECT_EQ(std::string(texture->getImage()->getName().getString()), path("tex.png"));
    ASSERT_NE(state->getTexEnv(0), nullptr);
    // A material symbol that names nothing does not count as a problem: the status is 0 although
    // one set had no material.
    EXPECT_EQ(kyGetNodeDbInfo(node.get(), kyString("Dbi-Status")).getNumber(), 0.0);
}

// With a color in place of the texture the state still exists and carries the material. No picture
// is written to the folder, and none is needed.
TEST_F(kyDbManager_daeTest, ColourInsteadOfTextureGivesTheMaterialAlone)
{
    const std::string libraries = daeMaterialLibraries("tex.png", "<color>1 0 0 1</color>");
    kyRefPointer<kyNode> node = loadText(daeDocument(daeTriangleScene(
        daeSource("pos", "0 0 0 1 0 0 0 1 0", 9, 3), "<input semantic=\"VERTEX\" source=\"#v\"/>", 1, "0 1 2", "",
        libraries)));
    ASSERT_NE(node.get(), nullptr);
    std::vector<kyGeometry*> geometries = kyDbTestScene::geometries(node.get());
    ASSERT_EQ(geometries.size(), 1u);
    kyState* state = geometries[0]->getState();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(std::string(state->getMaterial()->getName().getString()), "paint");
    EXPECT_EQ(state->getTexture(0), nullptr);
}

// Fixes the order in which a picture's location is tried: the name as given, relative to the
// document, and then the bare file name in the document's own folder. Names containing ".." skip
// the first step.
TEST_F(kyDbManager_daeTest, ImageTriesStayBesideTheDocument)
{
    image("tex.png");
    image("sub/deep.png");
    image("outside/secret.png");
    struct Case
    {
        std::string initFrom;
        std::string loaded; // empty: no image
    } cases[] = {
        {"sub/deep.png", path("sub/deep.png")},
        {"missing/dir/tex.png", path("tex.png")}, // not there: the bare name
        {"..\\tex.png", path("tex.png")},         // ".." is refused; the bare name is beside
        {"../outside/secret.png", ""},            // no climbing out; no bare file beside
        {"file://" + path("sub/deep.png"), "file://" + path("sub/deep.png")},
        {path("tex.png"), path("tex.png")},
        {"http://127.0.0.1:1/nowhere/tex.png", path("tex.png")},
        {"mem:0x1234,16", ""},
    };
    for (const Case& c : cases) {
        // Several cases end at the same file. Clearing the cache makes each of them read it again
        // and not reuse the picture of an earlier case.
        kyImageManager::clearCachedImages(true);
        const std::string libraries =
            daeMaterialLibraries(c.initFrom, "<texture texture=\"samp\" texcoord=\"uv\"/>");
        // The document lives in the folder; "outside" is next to nothing.
        write("scene.dae", daeDocument(daeTriangleScene(daeSource("pos", "0 0 0 1 0 0 0 1 0", 9, 3),
                                                        "<input semantic=\"VERTEX\" source=\"#v\"/>", 1, "0 1 2",
                                                        "", libraries)));
        kyRefPointer<kyNode> node = load("scene.dae", kDaeBare | KY_DB_FLAG_QUIET);
        ASSERT_NE(node.get(), nullptr) << c.initFrom;
        std::vector<kyGeometry*> geometries = kyDbTestScene::geometries(node.get());
        ASSERT_EQ(geometries.size(), 1u);
        // The state can be used without a check because each case defines material "m"; a missing
        // picture removes the texture but not the state.
        kyTexture* texture = geometries[0]->getState()->getTexture(0);
        if (c.loaded.empty()) {
            EXPECT_EQ(texture, nullptr) << c.initFrom;
            // A picture that cannot be found does not fail the load. The nodes are returned and
            // the status is 2 where the other tests see 0.
            EXPECT_EQ(kyGetNodeDbInfo(node.get(), kyString("Dbi-Status")).getNumber(), 2.0) << c.initFrom;
        } else {
            ASSERT_NE(texture, nullptr) << c.initFrom;
            EXPECT_EQ(std::string(texture->getImage()->getName().getString()), c.loaded) << c.initFrom;
        }
    }
}

// --- Real files -----------------------------------------------------------------------------------------

struct daeFacts
{
    // The totals count corners and not distinct points, so an indexed mesh and a fully expanded
    // one give the same number.
    unsigned long long polygons = 0, vertices = 0, geometries = 0;
    // The bounds start reversed, so the first point sets both ends and no flag for the first one
    // is needed. Without points, low stays above high.
    float low[3] = {1e30f, 1e30f, 1e30f}, high[3] = {-1e30f, -1e30f, -1e30f};
    void point(float x, float y, float z)
    {
        const float v[3] = {x, y, z};
        for (int i = 0; i < 3; ++i) {
            low[i] = std::min(low[i], v[i]);
            high[i] = std::max(high[i], v[i]);
        }
    }
};

/// A scene of several objects written as OBJ by the test, exported by
/// Assimp: <polylist> sets whose inputs share offset 0.
std::string daeGeneratedObj()
{
    std::ostringstream obj;
    // OBJ indices start at 1 and run on through the whole file, so base remembers where the
    // current object's points begin.
    int base = 1;
    for (int object = 0; object < 3; ++object) {
        obj << "o part" << object << "\n";
        // The objects have 12, 17 and 22 steps, so their counts differ and a mix-up between them
        // would show in the totals.
        const int n = 12 + 5 * object;
        for (int i = 0; i <= n; ++i)
            for (int j = 0; j <= n; ++j) {
                // u goes once round and v from pole to pole, giving a sphere that is stretched by
                // 2 in y and shifted by 3 in x and 1 in z per object. The uneven shape gives each
                // axis its own bounds.
                const double u = 6.2831853 * i / n, v = 3.1415926 * j / n;
                obj << "v " << (object * 3 + std::cos(u) * std::sin(v)) << ' ' << std::sin(u) * std::sin(v) * 2
                    << ' ' << std::cos(v) + object << "\n";
                obj << "vn " << std::cos(u) * std::sin(v) << ' ' << std::sin(u) * std::sin(v) << ' ' << std::cos(v)
                    << "\n";
            }
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                // a and b are neighbours along j, and c and d are the same pair one step further
                // in i. For the first object at i = 0, j = 0 they are 1, 2, 14 and 15, and the
                // square becomes the triangles 1 14 2 and 2 14 15.
                const int a = base + i * (n + 1) + j, b = a + 1, c = a + n + 1, d = c + 1;
                obj << "f " << a << "//" << a << ' ' << c << "//" << c << ' ' << b << "//" << b << "\n";
                obj << "f " << b << "//" << b << ' ' << c << "//" << c << ' ' << d << "//" << d << "\n";
            }
        // Moves past the grid just written: 13 x 13 = 169 points, so the second object starts at
        // 170.
        base += (n + 1) * (n + 1);
    }
    return obj.str();
}

void daeAssimpFacts(const aiScene* scene, const aiNode* node, const aiMatrix4x4& above, daeFacts& facts)
{
    // Parent first, then the node's own matrix, so the bounds are taken in world coordinates. A
    // mesh used by two nodes is counted once for each.
    const aiMatrix4x4 matrix = above * node->mTransformation;
    for (unsigned int m = 0; m < node->mNumMeshes; ++m) {
        const aiMesh* mesh = scene->mMeshes[node->mMeshes[m]];
        ++facts.geometries;
        facts.polygons += mesh->mNumFaces;
        for (unsigned int f = 0; f < mesh->mNumFaces; ++f)
            facts.vertices += mesh->mFaces[f].mNumIndices;
        for (unsigned int v = 0; v < mesh->mNumVertices; ++v) {
            const aiVector3D p = matrix * mesh->mVertices[v];
            facts.point(p.x, p.y, p.z);
        }
    }
    for (unsigned int c = 0; c < node->mNumChildren; ++c)
        daeAssimpFacts(scene, node->mChildren[c], matrix, facts);
}

// Gathers the same totals from our node tree. offset is passed by value, so a translation applies
// to the subtree below it and not to siblings. Only translations are followed: a document with
// turned or scaled nodes would give wrong bounds here.
void daeOurFacts(kyNode* node, kyVec3 offset, daeFacts& facts)
{
    if (node->isOfType(kyGeometry::getClassType())) {
        const kyGeometry* g = static_cast<kyGeometry*>(node);
        ++facts.geometries;
        const unsigned int corners = g->getCoordinateArray().getSize();
        facts.vertices += corners;
        // Triangle sets have three corners per polygon; for other sets the array of lengths holds
        // one entry per polygon.
        facts.polygons += g->getGeoPrimType() == KY_PRIM_TRIS ? corners / 3 : g->getPrimLengthArray().getSize();
        for (unsigned int i = 0; i < corners; ++i) {
            const kyVec3& p = g->getCoordinateArray().get(i);
            facts.point(p[0] + offset[0], p[1] + offset[1], p[2] + offset[2]);
        }
        return;
    }
    if (node->isOfType(kyTransform::getClassType())) {
        kyVec3 t;
        if (static_cast<kyTransform*>(node)->getTranslation(t))
            offset = kyVec3(offset[0] + t[0], offset[1] + t[1], offset[2] + t[2]);
    }
    if (kyGroup* group = kyDbTestScene::asGroup(node))
        for (unsigned int i = 0; i < group->getNumberOfNodes(); ++i)
            daeOurFacts(group->getNode(i), offset, facts);
}

void daeExpectSameFacts(const daeFacts& ours, const daeFacts& theirs, const char* who)
{
    // Names the other importer in a failure message, since the checks below look the same for
    // whichever one is compared.
    SCOPED_TRACE(who);
    EXPECT_EQ(ours.geometries, theirs.geometries);
    EXPECT_EQ(ours.polygons, theirs.polygons);
    EXPECT_EQ(ours.vertices, theirs.vertices);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(ours.low[i], theirs.low[i], 1e-4f);
        EXPECT_NEAR(ours.high[i], theirs.high[i], 1e-4f);
    }
}

TEST_F(kyDbManager_daeTest, AssimpExportAgreesWithAssimpAndOpenSceneGraph)
{
    std::ofstream(path("generated.obj")) << daeGeneratedObj();
    // The command changes into the folder, so the tool reads and writes by bare names. Its output
    // is discarded, and the exit status is what gets checked.
    const std::string command = "cd '" + m_folder + "' && assimp export generated.obj exported.dae > /dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(path("exported.dae"));
    // The extra parentheses round the first argument keep this from being parsed as a function
    // declaration.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Makes sure the export contains what this test is about, polygon lists and the default
    // material. If the exporter wrote something else, the comparison below could pass without
    // covering them.
    ASSERT_NE(text.find("<polylist"), std::string::npos);
    ASSERT_NE(text.find("defaultMaterial"), std::string::npos);

    kyRefPointer<kyNode> node = load("exported.dae");
    ASSERT_NE(node.get(), nullptr);
    daeFacts ours;
    daeOurFacts(node.get(), kyVec3(0, 0, 0), ours);
    // Materials bound by symbol are not resolved: white, without state.
    for (kyGeometry* g : kyDbTestScene::geometries(node.get())) {
        EXPECT_EQ(g->getState(), nullptr);
        EXPECT_EQ(g->getNormalBind(), KY_BIND_PER_VERTEX);
    }

    // With no post-processing flags Assimp neither joins points nor splits polygons, so its counts
    // are those of the document.
    const aiScene* imported = aiImportFile(path("exported.dae").c_str(), 0);
    ASSERT_NE(imported, nullptr);
    daeFacts assimp;
    daeAssimpFacts(imported, imported->mRootNode, aiMatrix4x4(), assimp);
    // The facts are plain numbers that were copied out, so the imported scene can go before they
    // are compared.
    aiReleaseImport(imported);
    daeExpectSameFacts(ours, assimp, "Assimp");

    // OpenSceneGraph's dae plugin, through an OBJ it writes.
    const std::string osg = "cd '" + m_folder + "' && osgconv exported.dae osg.obj > /dev/null 2>&1";
    ASSERT_EQ(std::system(osg.c_str()), 0);
    const aiScene* viaOsg = aiImportFile(path("osg.obj").c_str(), 0);
    ASSERT_NE(viaOsg, nullptr);
    daeFacts osgFacts;
    daeAssimpFacts(viaOsg, viaOsg->mRootNode, aiMatrix4x4(), osgFacts);
    aiReleaseImport(viaOsg);
    // Polygons and corners must survive the detour through a second file format. The number of
    // geometries is not compared on this route.
    EXPECT_EQ(ours.polygons, osgFacts.polygons);
    EXPECT_EQ(ours.vertices, osgFacts.vertices);
    // OpenSceneGraph turns a Y-up document to its Z-up: (x, y, z) becomes
    // (x, -z, y).
    const float low[3] = {osgFacts.low[0], osgFacts.low[2], -osgFacts.high[1]};
    const float high[3] = {osgFacts.high[0], osgFacts.high[2], -osgFacts.low[1]};
    for (int i = 0; i < 3; ++i) {
        // A wider tolerance than in the direct comparison, as these coordinates were written to
        // text and read back once more.
        EXPECT_NEAR(ours.low[i], low[i], 1e-3f);
        EXPECT_NEAR(ours.high[i], high[i], 1e-3f);
    }
}

} // namespace
