// Saving and loading one generated tree of 101,101 nodes (100 groups of 10
// groups of 10 transforms, each holding 9 named groups) as a kyl document
// against OpenSceneGraph's XML scene form (.osgx through osgDB) of the same
// tree, and pugixml parsing our document into its tree as a floor for any
// XML reader. Each benchmark reports MB/s of the file written or read.
#include "kyDbFlags.h"
#include "kyDbLibrary.h"
#include "kyDbManager.h"
#include "kyGroup.h"
#include "kyRefPointer.h"
#include "kyTransform.h"

#include <benchmark/benchmark.h>
#include <osg/Group>
#include <osg/MatrixTransform>
#include <osgDB/ReadFile>
#include <osgDB/WriteFile>
#include <pugixml.hpp>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Children per node at each level, from the root down: 1 + 100 + 100 * 10 + 1000 * 10 + 10000 * 9
// = 101,101 nodes. Both scene builders loop over these constants and the loads check the root's
// child count against kKylBenchOuter, so a changed value reaches both sides.
constexpr int kKylBenchOuter = 100;
constexpr int kKylBenchInner = 10;
constexpr int kKylBenchTransforms = 10;
constexpr int kKylBenchMarkers = 9;

kyGroup* kylBenchOurScene()
{
    kyGroup* root = new kyGroup(kyString("root"));
    for (int o = 0; o < kKylBenchOuter; ++o) {
        kyGroup* outer = new kyGroup(kyString("outer"));
        root->addNode(outer);
        for (int i = 0; i < kKylBenchInner; ++i) {
            kyGroup* inner = new kyGroup(kyString("inner"));
            outer->addNode(inner);
            for (int t = 0; t < kKylBenchTransforms; ++t) {
                kyTransform* transform = new kyTransform(kyString("place"));
                // With o = 3, i = 4 and t = 2 the place is (3, 4, 2.5). The OpenSceneGraph tree
                // uses the same three expressions, so matching transforms hold the same
                // translation.
                transform->setTranslation(static_cast<float>(o), static_cast<float>(i), static_cast<float>(t) + 0.5f);
                inner->addNode(transform);
                for (int m = 0; m < kKylBenchMarkers; ++m)
                    transform->addNode(new kyGroup(kyString("marker")));
            }
        }
    }
    return root;
}

// Mirrors kylBenchOurScene level by level with the same names and places, so a change to one
// builder has to be made in the other too. The root comes back without an owner; the caller has to
// put it in a ref_ptr.
osg::Group* kylBenchOsgScene()
{
    osg::Group* root = new osg::Group;
    root->setName("root");
    for (int o = 0; o < kKylBenchOuter; ++o) {
        osg::Group* outer = new osg::Group;
        outer->setName("outer");
        root->addChild(outer);
        for (int i = 0; i < kKylBenchInner; ++i) {
            osg::Group* inner = new osg::Group;
            inner->setName("inner");
            outer->addChild(inner);
            for (int t = 0; t < kKylBenchTransforms; ++t) {
                osg::MatrixTransform* transform = new osg::MatrixTransform(osg::Matrix::translate(
                    static_cast<float>(o), static_cast<float>(i), static_cast<float>(t) + 0.5f));
                transform->setName("place");
                inner->addChild(transform);
                for (int m = 0; m < kKylBenchMarkers; ++m) {
                    osg::Group* marker = new osg::Group;
                    marker->setName("marker");
                    transform->addChild(marker);
                }
            }
        }
    }
    return root;
}

const std::string& kylBenchFolder()
{
    // The lambda runs on the first call only, so every later call names the same folder and a load
    // finds what a save wrote. mkdtemp replaces the X's in place, hence the mutable string passed
    // through its non-const data().
    static const std::string folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "kykylbench-XXXXXX").string();
        const char* made = ::mkdtemp(pattern.data());
        return std::string(made ? made : ".");
    }();
    return folder;
}

/// Removes the folder at exit.
struct KylBenchCleanUp
{
    ~KylBenchCleanUp()
    {
        std::error_code ignored;
        std::filesystem::remove_all(kylBenchFolder(), ignored);
    }
} s_kylBenchCleanUp;

std::string kylBenchOurFile()
{
    return kylBenchFolder() + "/scene.kyl";
}

std::string kylBenchOsgFile()
{
    return kylBenchFolder() + "/scene.osgx";
}

void kylBenchStartUp()
{
    // The comma expression calls kyInitializeDbManagers and then yields true, so initialising the
    // static makes that call once however many saves ask for it.
    static const bool started = (kyInitializeDbManagers(), true);
    (void)started;
}

kyGroup* kylBenchOurSharedScene()
{
    // The static holder keeps the tree alive between runs: Google Benchmark may enter a benchmark
    // function several times while it settles on an iteration count, and each entry saves this
    // same tree.
    static kyRefPointer<kyGroup> scene = kylBenchOurScene();
    return scene.get();
}

osg::Group* kylBenchOsgSharedScene()
{
    static osg::ref_ptr<osg::Group> scene = kylBenchOsgScene();
    return scene.get();
}

bool kylBenchSaveOurs()
{
    kylBenchStartUp();
    return kyDbManager::saveDB(kylBenchOurSharedScene(), kyString(kylBenchOurFile().c_str()), kyString(),
                               KY_DB_FLAG_NO_PROGRESS, 0, kyString());
}

bool kylBenchSaveOsg()
{
    return osgDB::writeNodeFile(*kylBenchOsgSharedScene(), kylBenchOsgFile());
}

void kylBenchRate(benchmark::State& state, const std::string& file)
{
    // The file has to exist by now, as this form of file_size throws otherwise. kIsRate divides
    // the counter by the elapsed time: 5 iterations over a 20 MB file in 2 s give 100 / 2 = 50
    // MB/s, with 1 MB taken as 10^6 bytes.
    const double bytes = static_cast<double>(std::filesystem::file_size(file));
    state.counters["MB/s"] =
        benchmark::Counter(bytes * static_cast<double>(state.iterations()) / 1.0e6, benchmark::Counter::kIsRate);
    state.counters["file MB"] = bytes / 1.0e6;
}

void BM_kyDb_KylSave(benchmark::State& state)
{
    for (auto _ : state)
        if (!kylBenchSaveOurs())
            state.SkipWithError("not saved");
    kylBenchRate(state, kylBenchOurFile());
}

void BM_osg_KylSave(benchmark::State& state)
{
    for (auto _ : state)
        if (!kylBenchSaveOsg())
            state.SkipWithError("not saved");
    kylBenchRate(state, kylBenchOsgFile());
}

void BM_kyDb_KylLoad(benchmark::State& state)
{
    // Lets the load run alone under a benchmark filter. The save also sets up the database
    // managers, which loadDB is then called without asking for again.
    if (!std::filesystem::exists(kylBenchOurFile()))
        kylBenchSaveOurs();
    for (auto _ : state) {
        kyRefPointer<kyNode> node(kyDbManager::loadDB(kyString(kylBenchOurFile().c_str()), kyString(),
                                                      KY_DB_FLAG_NO_PROGRESS | KY_DB_FLAG_NO_DB_INFO, 0,
                                                      kyString()));
        // The valid test comes first, so the cast never sees a null node. The static_cast relies
        // on the saved root being a kyGroup. Only the root's 100 children are counted, not the
        // levels below.
        if (!node.valid() || static_cast<kyGroup*>(node.get())->getNumberOfNodes() != kKylBenchOuter)
            state.SkipWithError("not loaded");
    }
    kylBenchRate(state, kylBenchOurFile());
}

void BM_osg_KylLoad(benchmark::State& state)
{
    if (!std::filesystem::exists(kylBenchOsgFile()))
        kylBenchSaveOsg();
    for (auto _ : state) {
        osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(kylBenchOsgFile());
        if (!node.valid() || !node->asGroup() || node->asGroup()->getNumChildren() != kKylBenchOuter)
            state.SkipWithError("not loaded");
    }
    kylBenchRate(state, kylBenchOsgFile());
}

// The floor: our document parsed into pugixml's tree, no scene built.
void BM_pugixml_KylLoad(benchmark::State& state)
{
    if (!std::filesystem::exists(kylBenchOurFile()))
        kylBenchSaveOurs();
    for (auto _ : state) {
        pugi::xml_document document;
        const pugi::xml_parse_result result = document.load_file(kylBenchOurFile().c_str());
        // By default pugixml leaves the XML declaration and comments out of its tree, so
        // first_child is the root element. The check expects that element to have one child per
        // outer group, 100 in all, and nothing beside them.
        if (!result || std::distance(document.first_child().begin(), document.first_child().end()) != kKylBenchOuter)
            state.SkipWithError("not parsed");
    }
    kylBenchRate(state, kylBenchOurFile());
}

// The saves are registered ahead of the loads, so an unfiltered run loads the files just saved.
// UseRealTime bases the rates on wall time, which includes waiting for the disk.
BENCHMARK(BM_kyDb_KylSave)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_osg_KylSave)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_kyDb_KylLoad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_osg_KylLoad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_pugixml_KylLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
