// Reading a COLLADA document of about 10^6 triangles (a 708 x 708 grid of
// quads split into triangles, written as OBJ here and exported by Assimp,
// so one <polylist> whose inputs share offset 0). Rows: our load, Assimp's
// importer without post-processing and OpenSceneGraph's dae plugin. Each
// run checks that it read something.
#include "kyDbBenchPeak.h"
#include "kyDbFlags.h"
#include "kyDbLibrary.h"
#include "kyDbManager.h"
#include "kyGeometry.h"
#include "kyGroup.h"
#include "kyRefPointer.h"
#include "model/kyDbModelBenchPeers.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

constexpr int kDaeBenchGrid = 708; // 2 * 708^2 = 1,002,528 triangles

// Creates the document on the first call, in two steps: an OBJ grid written here, then its
// conversion by the assimp command line tool, which must be on the search path. The result is kept
// even if it is empty after a failed export, so the export is not tried again.
const std::string& benchDaePath()
{
    static const std::string path = [] {
        const std::string folder = kyDbBenchFolder();
        {
            // The enclosing block closes the stream, so the whole OBJ file is on disk before the
            // export command reads it.
            std::ofstream obj(folder + "/grid.obj");
            // Both bounds are inclusive because 708 cells need 709 vertices a side, 502,681 in
            // all.
            for (int i = 0; i <= kDaeBenchGrid; ++i)
                for (int j = 0; j <= kDaeBenchGrid; ++j)
                    obj << "v " << i * 0.01 << ' ' << j * 0.01 << ' ' << ((i * 7 + j * 3) % 11) * 0.001 << "\n";
            obj << "vn 0 0 1\n";
            for (int i = 0; i < kDaeBenchGrid; ++i)
                for (int j = 0; j < kDaeBenchGrid; ++j) {
                    // OBJ indices start at 1 and a row holds 709 vertices: the first cell has a =
                    // 1, b = 2, c = 710 and d = 711, giving the faces 1, 2, 711 and 1, 711, 710.
                    const int a = i * (kDaeBenchGrid + 1) + j + 1, b = a + 1, c = a + kDaeBenchGrid + 1, d = c + 1;
                    obj << "f " << a << "//1 " << b << "//1 " << d << "//1\n";
                    obj << "f " << a << "//1 " << d << "//1 " << c << "//1\n";
                }
        }
        // The command changes into the folder so that both file names can stay relative. A failed
        // cd or export gives a non-zero status.
        const std::string command = "cd '" + folder + "' && assimp export grid.obj grid.dae > /dev/null 2>&1";
        if (std::system(command.c_str()) != 0)
            return std::string();
        return folder + "/grid.dae";
    }();
    return path;
}

// Sums the coordinates of all geometries below node, which must not be null. This is only evidence
// that something was read, not a triangle count, as indexed geometry may share coordinates.
void benchDaeCount(kyNode* node, unsigned long long& corners)
{
    if (node->isOfType(kyGeometry::getClassType())) {
        corners += static_cast<kyGeometry*>(node)->getCoordinateArray().getSize();
        return;
    }
    if (node->isOfType(kyGroup::getClassType())) {
        kyGroup* group = static_cast<kyGroup*>(node);
        for (unsigned int i = 0; i < group->getNumberOfNodes(); ++i)
            benchDaeCount(group->getNode(i), corners);
    }
}

void BM_kyDb_daeLoad(benchmark::State& state)
{
    static const bool started = (kyInitializeDbManagers(), true);
    (void)started;
    const std::string& path = benchDaePath();
    for (auto _ : state) {
        kyRefPointer<kyNode> root(
            kyDbManager::loadDB(kyString(path.c_str()), kyString(), KY_DB_FLAG_NO_PROGRESS, 0, kyString()));
        unsigned long long corners = 0;
        if (root.get())
            benchDaeCount(root.get(), corners);
        // Zero covers both a load without a root and a graph without coordinates.
        if (corners == 0)
            state.SkipWithError("nothing read");
    }
}

void BM_assimp_daeLoad(benchmark::State& state)
{
    const std::string& path = benchDaePath();
    for (auto _ : state) {
        if (kyDbBenchAssimpFaces(path) == 0)
            state.SkipWithError("nothing read");
    }
}

void BM_osg_daeLoad(benchmark::State& state)
{
    const std::string& path = benchDaePath();
    for (auto _ : state) {
        // The unit here is primitive sets, not faces, so the figure can only be tested against
        // zero and not compared with the other rows.
        if (kyDbBenchOsgPrimitiveSets(path) == 0)
            state.SkipWithError("nothing read");
    }
}

} // namespace

// Three loads per row are fixed here instead of letting the library choose the number from the
// running time.
BENCHMARK(BM_kyDb_daeLoad)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_assimp_daeLoad)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_osg_daeLoad)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
