// Saving and loading one generated scene as kyd (plain) and zzd (compressed)
// against OpenSceneGraph's .osgb writer and reader of the same scene, plain
// and with its zlib compressor: 10^5 nodes (1,000 groups, 10^4 transforms,
// each holding a geometry and seven marker groups), 10^4 geometries of 100
// triangles with per-vertex normals, 16 render states (a material each)
// shared by the geometries. Files go to a temporary folder; each benchmark
// reports MB/s of the file written or read and objects/s (nodes, geometries
// and states). The peak memory of each operation is measured in a fresh
// process of this executable (kyDbBenchPeak).
#include "kyDbBenchPeak.h"

#include "kyDbFlags.h"
#include "kyDbLibrary.h"
#include "kyDbManager.h"
#include "kyGeometry.h"
#include "kyGroup.h"
#include "kyMaterial.h"
#include "kyRefPointer.h"
#include "kyState.h"
#include "kyTransform.h"

#include <benchmark/benchmark.h>
#include <osg/Geometry>
#include <osg/Group>
#include <osg/Material>
#include <osg/MatrixTransform>
#include <osg/StateSet>
#include <osgDB/ReadFile>
#include <osgDB/Registry>
#include <osgDB/WriteFile>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Builds the same synthetic scene through two scene graph libraries and times how fast each writes
// it to disk and reads it back. The BM_ functions pick a compression flag and hand over to four
// case functions, which prepare the scene or the file before their timed loop and then turn the
// file size and object count into rates. A save leaves its file in one common folder, and a load
// reads that file or writes it first when it is missing. kyDbBenchPeakWork performs a single
// operation instead, with a callback marking the point where preparation ends.
constexpr int kDbBenchOuter = 100;
constexpr int kDbBenchInner = 10;
constexpr int kDbBenchTransforms = 10;
constexpr int kDbBenchMarkers = 7;
constexpr int kDbBenchTriangles = 100;
constexpr int kDbBenchStates = 16;
// 100 * 10 * 10 = 10,000. Each comes with its transform and seven markers, nine nodes in all, so
// the total below is 1 + 100 + 1,000 + 90,000 + 16 = 91,117.
constexpr int kDbBenchGeometries = kDbBenchOuter * kDbBenchInner * kDbBenchTransforms;
/// Nodes (root, groups, transforms, geometries, markers) plus the states.
constexpr double kDbBenchObjects = 1.0 + kDbBenchOuter + kDbBenchOuter * kDbBenchInner +
                                   kDbBenchGeometries * (2.0 + kDbBenchMarkers) + kDbBenchStates;

/// Corner c (0..299) of geometry g, the same in both scenes.
void dbBenchCorner(int g, int c, float* xyz)
{
    // Three consecutive corners form a triangle, and the triangles lie in rows of ten. Corner 35
    // is corner 2 of triangle 11, which gives x = 1 (plus the shift for g) and y = 1 + 1 = 2.
    const int triangle = c / 3;
    const int corner = c % 3;
    // The shift in x repeats after 997 geometries, but the heights below repeat in g only after
    // 101, so no two of the 10,000 geometries get the same coordinates.
    xyz[0] = static_cast<float>(triangle % 10) + (corner == 1 ? 1.0f : 0.0f) + 0.001f * static_cast<float>(g % 997);
    xyz[1] = static_cast<float>(triangle / 10) + (corner == 2 ? 1.0f : 0.0f);
    // Heights run from 0 to 1.00 in steps of 0.01. For g = 1 and c = 10 the sum is 31 + 70 = 101,
    // which wraps to 0.
    xyz[2] = 0.01f * static_cast<float>((g * 31 + c * 7) % 101);
}

// Must stay in step with dbBenchOsgScene: same loops, names, counts and values. Otherwise the rows
// compare different content and kDbBenchObjects is wrong for one of them. The root is returned as
// a raw pointer, which the callers put into a ref pointer.
kyGroup* dbBenchOurScene()
{
    // Holds a reference to each state while the geometries are being built; these references end
    // when the function returns.
    std::vector<kyRefPointer<kyState>> states;
    for (int s = 0; s < kDbBenchStates; ++s) {
        kyState* state = new kyState();
        kyMaterial* material = new kyMaterial(kyString("paint"));
        // Gives 16 different colours, from (0, 0.5, 1) for s = 0 to (0.75, 0.5, 0.25) for s = 15.
        material->setDiffuse(0.05f * static_cast<float>(s), 0.5f, 1.0f - 0.05f * static_cast<float>(s), 1.0f);
        state->setMaterial(material);
        state->setMode(KY_STATE_MATERIAL, KY_STATE_ON);
        states.emplace_back(state);
    }
    kyGroup* root = new kyGroup(kyString("root"));
    // Runs on across the three loops, so g = 100 * o + 10 * i + t. For o = 2, i = 3, t = 4 it is
    // 234, which selects state 234 % 16 = 10.
    int g = 0;
    for (int o = 0; o < kDbBenchOuter; ++o) {
        kyGroup* outer = new kyGroup(kyString("outer"));
        root->addNode(outer);
        for (int i = 0; i < kDbBenchInner; ++i) {
            kyGroup* inner = new kyGroup(kyString("inner"));
            outer->addNode(inner);
            for (int t = 0; t < kDbBenchTransforms; ++t, ++g) {
                kyTransform* transform = new kyTransform(kyString("place"));
                transform->setTranslation(static_cast<float>(o), static_cast<float>(i), static_cast<float>(t));
                inner->addNode(transform);
                kyGeometry* geometry = new kyGeometry(kyString("mesh"));
                // Both arrays are completely filled before they are handed to the geometry, so the
                // result does not depend on whether the setters copy or share them.
                kyArray<kyVec3> coordinates(kDbBenchTriangles * 3);
                kyArray<kyVec3> normals(kDbBenchTriangles * 3);
                for (int c = 0; c < kDbBenchTriangles * 3; ++c) {
                    float xyz[3];
                    dbBenchCorner(g, c, xyz);
                    coordinates[c] = kyVec3(xyz[0], xyz[1], xyz[2]);
                    normals[c] = kyVec3(0.0f, 0.0f, 1.0f);
                }
                geometry->setCoordinateArray(coordinates);
                geometry->setNormalArray(normals);
                geometry->setNormalBind(KY_BIND_PER_VERTEX);
                geometry->setGeoPrimType(KY_PRIM_TRIS);
                // States are dealt out in turn, so each is shared by 10,000 / 16 = 625 geometries.
                geometry->setState(states[g % kDbBenchStates].get());
                transform->addNode(geometry);
                for (int m = 0; m < kDbBenchMarkers; ++m)
                    transform->addNode(new kyGroup(kyString("marker")));
            }
        }
    }
    return root;
}

// The counterpart of dbBenchOurScene, with g counted in the same order so that geometry number g
// has the same corners and state index in both scenes.
osg::Group* dbBenchOsgScene()
{
    // The ref pointers keep the state sets alive until geometries hold them; afterwards the scene
    // owns them through its own references.
    std::vector<osg::ref_ptr<osg::StateSet>> states;
    for (int s = 0; s < kDbBenchStates; ++s) {
        osg::StateSet* state = new osg::StateSet;
        osg::Material* material = new osg::Material;
        material->setName("paint");
        material->setDiffuse(osg::Material::FRONT_AND_BACK,
                             osg::Vec4(0.05f * static_cast<float>(s), 0.5f, 1.0f - 0.05f * static_cast<float>(s), 1.0f));
        // Attaches the material and switches its mode on in one call, where the other scene needs
        // setMaterial and setMode.
        state->setAttributeAndModes(material, osg::StateAttribute::ON);
        states.emplace_back(state);
    }
    osg::Group* root = new osg::Group;
    root->setName("root");
    int g = 0;
    for (int o = 0; o < kDbBenchOuter; ++o) {
        osg::Group* outer = new osg::Group;
        outer->setName("outer");
        root->addChild(outer);
        for (int i = 0; i < kDbBenchInner; ++i) {
            osg::Group* inner = new osg::Group;
            inner->setName("inner");
            outer->addChild(inner);
            for (int t = 0; t < kDbBenchTransforms; ++t, ++g) {
                osg::MatrixTransform* transform = new osg::MatrixTransform(
                    osg::Matrix::translate(static_cast<float>(o), static_cast<float>(i), static_cast<float>(t)));
                transform->setName("place");
                inner->addChild(transform);
                osg::Geometry* geometry = new osg::Geometry;
                geometry->setName("mesh");
                // The arrays are reference counted and belong to the geometry once they are set on
                // it, so nothing here deletes them.
                osg::Vec3Array* coordinates = new osg::Vec3Array(kDbBenchTriangles * 3);
                osg::Vec3Array* normals = new osg::Vec3Array(kDbBenchTriangles * 3);
                for (int c = 0; c < kDbBenchTriangles * 3; ++c) {
                    float xyz[3];
                    dbBenchCorner(g, c, xyz);
                    (*coordinates)[c].set(xyz[0], xyz[1], xyz[2]);
                    (*normals)[c].set(0.0f, 0.0f, 1.0f);
                }
                geometry->setVertexArray(coordinates);
                geometry->setNormalArray(normals, osg::Array::BIND_PER_VERTEX);
                // One unindexed run over 300 vertices, matching the plain triangle list of the
                // other scene.
                geometry->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLES, 0, kDbBenchTriangles * 3));
                geometry->setStateSet(states[g % kDbBenchStates].get());
                transform->addChild(geometry);
                for (int m = 0; m < kDbBenchMarkers; ++m) {
                    osg::Group* marker = new osg::Group;
                    marker->setName("marker");
                    transform->addChild(marker);
                }
            }
        }
    }
    return root;
}

/// The folder of the benchmark's files (KY_DB_BENCH_DIR when set, as in the
/// peak processes, else a folder of its own removed at exit).
const std::string& dbBenchFolder()
{
    // The initializer runs once per process, so the variable is read at the first call and later
    // changes to it have no effect.
    static const std::string folder = [] {
        if (const char* given = std::getenv("KY_DB_BENCH_DIR"))
            return std::string(given);
        std::string pattern = (std::filesystem::temp_directory_path() / "kydbbench-XXXXXX").string();
        // mkdtemp overwrites the six X characters in place, hence the writable string and the
        // non-const data().
        const char* made = ::mkdtemp(pattern.data());
        return std::string(made ? made : ".");
    }();
    return folder;
}

std::string dbBenchFile(const char* name)
{
    return dbBenchFolder() + "/" + name;
}

// The extension is the sole difference between a plain and a compressed save here; no flag passed
// to the manager says which is wanted.
const char* dbBenchOurFile(bool compressed)
{
    return compressed ? "scene.zzd" : "scene.kyd";
}

// Both names end in .osgb because compression comes from the options. They differ so that the two
// files can exist side by side.
const char* dbBenchOsgFile(bool compressed)
{
    return compressed ? "scene-z.osgb" : "scene.osgb";
}

// Returns a new object with no owner yet; the callers take it into a ref_ptr that lives for the
// duration of the read or write.
osgDB::Options* dbBenchOsgOptions(bool compressed)
{
    // Write the arrays as binary blocks either way; the compressed file
    // through the zlib compressor.
    return new osgDB::Options(compressed ? "Compressor=zlib" : "");
}

bool dbBenchSaveOurs(kyNode* scene, bool compressed)
{
    return kyDbManager::saveDB(scene, kyString(dbBenchFile(dbBenchOurFile(compressed)).c_str()), kyString(),
                               KY_DB_FLAG_NO_PROGRESS, 0, kyString());
}

// Returns a raw pointer that the caller has to put into a ref pointer, or the loaded scene would
// stay in memory after each iteration.
kyNode* dbBenchLoadOurs(bool compressed)
{
    return kyDbManager::loadDB(kyString(dbBenchFile(dbBenchOurFile(compressed)).c_str()), kyString(),
                               KY_DB_FLAG_NO_PROGRESS | KY_DB_FLAG_NO_DB_INFO, 0, kyString());
}

bool dbBenchSaveOsg(osg::Node* scene, bool compressed)
{
    osg::ref_ptr<osgDB::Options> options = dbBenchOsgOptions(compressed);
    return osgDB::writeNodeFile(*scene, dbBenchFile(dbBenchOsgFile(compressed)), options.get());
}

osg::ref_ptr<osg::Node> dbBenchLoadOsg(bool compressed)
{
    osg::ref_ptr<osgDB::Options> options = dbBenchOsgOptions(compressed);
    return osgDB::readRefNodeFile(dbBenchFile(dbBenchOsgFile(compressed)), options.get());
}

void dbBenchStartUp()
{
    // The comma expression turns the start-up call into a value for a static, so it runs once
    // however many benchmarks ask for it.
    static const bool started = (kyInitializeDbManagers(), true);
    (void)started;
}

kyGroup* dbBenchOurSharedScene()
{
    // Built on first use and held until the process exits. The cases ask for it before their
    // loops, so building it is not part of the measured time.
    static kyRefPointer<kyGroup> scene = dbBenchOurScene();
    return scene.get();
}

osg::Group* dbBenchOsgSharedScene()
{
    static osg::ref_ptr<osg::Group> scene = dbBenchOsgScene();
    return scene.get();
}

void dbBenchRates(benchmark::State& state, const std::string& file)
{
    // The file must exist by now, since this form of file_size throws when it does not.
    const double bytes = static_cast<double>(std::filesystem::file_size(file));
    // The total over the iterations is divided by the elapsed time. A 20 MB file handled 10 times
    // in 2 seconds gives 100 MB/s, with a MB being 10^6 bytes.
    state.counters["MB/s"] = benchmark::Counter(bytes * static_cast<double>(state.iterations()) / 1.0e6,
                                                benchmark::Counter::kIsRate);
    state.counters["objects/s"] = benchmark::Counter(kDbBenchObjects * static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate);
    // Has no rate flag, so it is shown as a plain size.
    state.counters["file MB"] = bytes / 1.0e6;
}

// Start-up and scene building come before the loop, so the loop times saving alone. Iterations
// write to the same file name, and the size is taken from what the last one left.
void dbBenchSaveOursCase(benchmark::State& state, bool compressed)
{
    dbBenchStartUp();
    kyGroup* scene = dbBenchOurSharedScene();
    for (auto _ : state)
        if (!dbBenchSaveOurs(scene, compressed))
            state.SkipWithError("not saved");
    dbBenchRates(state, dbBenchFile(dbBenchOurFile(compressed)));
}

void dbBenchLoadOursCase(benchmark::State& state, bool compressed)
{
    dbBenchStartUp();
    // Lets a load run without its save benchmark, for example under a filter. A file that is
    // already there is read as it is.
    if (!std::filesystem::exists(dbBenchFile(dbBenchOurFile(compressed))))
        dbBenchSaveOurs(dbBenchOurSharedScene(), compressed);
    for (auto _ : state) {
        // The node is released at the end of each iteration, so the time includes destroying the
        // loaded scene as well as reading it.
        kyRefPointer<kyNode> node(dbBenchLoadOurs(compressed));
        // The cast relies on the saved root being a group. Comparing its 100 direct children is a
        // cheap check that adds next to nothing to the measured time.
        if (!node.valid() || static_cast<kyGroup*>(node.get())->getNumberOfNodes() != kDbBenchOuter)
            state.SkipWithError("not loaded");
    }
    dbBenchRates(state, dbBenchFile(dbBenchOurFile(compressed)));
}

void dbBenchSaveOsgCase(benchmark::State& state, bool compressed)
{
    osg::Group* scene = dbBenchOsgSharedScene();
    for (auto _ : state)
        if (!dbBenchSaveOsg(scene, compressed))
            state.SkipWithError("not saved");
    dbBenchRates(state, dbBenchFile(dbBenchOsgFile(compressed)));
}

void dbBenchLoadOsgCase(benchmark::State& state, bool compressed)
{
    if (!std::filesystem::exists(dbBenchFile(dbBenchOsgFile(compressed))))
        dbBenchSaveOsg(dbBenchOsgSharedScene(), compressed);
    for (auto _ : state) {
        osg::ref_ptr<osg::Node> node = dbBenchLoadOsg(compressed);
        // asGroup returns null for a node that is not a group, so it is tested before the children
        // are counted.
        if (!node.valid() || !node->asGroup() || node->asGroup()->getNumChildren() != kDbBenchOuter)
            state.SkipWithError("not loaded");
    }
    dbBenchRates(state, dbBenchFile(dbBenchOsgFile(compressed)));
}

void BM_kyDb_SavePlain(benchmark::State& state)
{
    dbBenchSaveOursCase(state, false);
}
void BM_osg_SavePlain(benchmark::State& state)
{
    dbBenchSaveOsgCase(state, false);
}
void BM_kyDb_LoadPlain(benchmark::State& state)
{
    dbBenchLoadOursCase(state, false);
}
void BM_osg_LoadPlain(benchmark::State& state)
{
    dbBenchLoadOsgCase(state, false);
}
void BM_kyDb_SaveCompressed(benchmark::State& state)
{
    dbBenchSaveOursCase(state, true);
}
void BM_osg_SaveCompressed(benchmark::State& state)
{
    dbBenchSaveOsgCase(state, true);
}
void BM_kyDb_LoadCompressed(benchmark::State& state)
{
    dbBenchLoadOursCase(state, true);
}
void BM_osg_LoadCompressed(benchmark::State& state)
{
    dbBenchLoadOsgCase(state, true);
}

// Wall-clock time is used because waiting for the disk would not show up in CPU time. Benchmarks
// run in the order of registration, so by default the saves write the files that the loads after
// them read.
BENCHMARK(BM_kyDb_SavePlain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_osg_SavePlain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_kyDb_LoadPlain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_osg_LoadPlain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_kyDb_SaveCompressed)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_osg_SaveCompressed)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_kyDb_LoadCompressed)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_osg_LoadCompressed)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

// Null-terminated, so it can be walked without a count. kyDbBenchPeakWork decodes these strings by
// prefix and substring, so a new name has to fit its tests.
const char* const kDbBenchPeakCases[] = {"SavePlain",       "LoadPlain",       "SaveCompressed",
                                        "LoadCompressed",  "KylGeometrySave", "KylGeometryLoad",
                                        "FltLoad",         "ObjLoad/assimp",  nullptr};

// Gives the other benchmark sources access to the one folder, which is otherwise local to this
// source.
std::string kyDbBenchFolder()
{
    return dbBenchFolder();
}

void kyDbBenchRemoveFolder()
{
    // A folder named by the variable was supplied from outside, possibly to be shared between
    // processes, so it is left in place.
    if (!std::getenv("KY_DB_BENCH_DIR")) {
        std::error_code ignored;
        std::filesystem::remove_all(dbBenchFolder(), ignored);
    }
}

// Carries out one operation and returns whether it succeeded. Preparation must come before ready()
// and the work to be measured after it; the helpers called here receive the callback and take over
// that duty.
bool kyDbBenchPeakWork(const std::string& who, const std::string& operation, const std::function<void()>& ready)
{
    // rfind with position 0 tests for a prefix. These tests must come first: "KylGeometrySave"
    // does not start with "Save", so further down it would be taken for a load of the plain scene.
    if (operation.rfind("KylGeometry", 0) == 0)
        return kyDbKylGeometryPeakWork(who, operation, ready);
    if (operation == "FltLoad")
        return kyDbFltPeakWork(who, ready);
    if (operation.rfind("Obj", 0) == 0)
        return kyDbObjPeakWork(who, operation, ready);
    // "SaveCompressed" sets both flags and "LoadPlain" sets neither.
    const bool compressed = operation.find("Compressed") != std::string::npos;
    const bool save = operation.rfind("Save", 0) == 0;
    if (who == "kyDb") {
        dbBenchStartUp();
        // A load gets no scene, because building one would add its memory to the process being
        // measured. The file to load must therefore already be in the folder.
        kyRefPointer<kyGroup> scene = save ? dbBenchOurScene() : nullptr;
        ready();
        if (save)
            return dbBenchSaveOurs(scene.get(), compressed);
        kyRefPointer<kyNode> node(dbBenchLoadOurs(compressed));
        return node.valid();
    }
    // Reached for any name other than "kyDb".
    osg::ref_ptr<osg::Group> scene = save ? dbBenchOsgScene() : nullptr;
    // The plugin is loaded before the measure starts, as our start-up is.
    osgDB::Registry::instance()->getReaderWriterForExtension("osgb");
    ready();
    if (save)
        return dbBenchSaveOsg(scene.get(), compressed);
    return dbBenchLoadOsg(compressed).valid();
}
