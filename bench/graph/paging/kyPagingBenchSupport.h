// What the paging benchmarks share: the temporary tile folder, quantiles,
// the record of a flight over a square grid of tiles (frame times and
// request-to-attach latencies) and the attach times our loader threads tell.
#ifndef KYPAGINGBENCHSUPPORT_H
#define KYPAGINGBENCHSUPPORT_H

#include "kyDbLibrary.h"
#include "kyDbManager.h"
#include "kyDynamicLoader.h"
#include "kyDynamicLoaderGlobalInfoInterface.h"
#include "kyGeometry.h"
#include "kyGroup.h"
#include "kyRefPointer.h"

#include <benchmark/benchmark.h>

#include <osg/Geode>
#include <osg/Geometry>
#include <osgDB/WriteFile>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kyPagingBench {

typedef std::chrono::steady_clock Clock;

/// A new folder under the temporary directory named prefix-XXXXXX; empty
/// when none could be made.
inline std::string makeFolder(const char* prefix)
{
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back(0);
    return ::mkdtemp(buffer.data()) ? buffer.data() : "";
}

/// The tiles of a benchmark: kyd files for us, osgb files (written through
/// osgDB) for the peer, in a temporary folder removed at exit.
struct TileFiles
{
    std::string folder;
    std::vector<std::string> kyd;
    std::vector<std::string> osgb;
};

/// count tiles of a grid side tiles wide, spacing apart: tile k a mesh x mesh
/// vertex grid over its square (heights 0 to 5 in a fixed pattern), drawn
/// as indexed triangles; ours a group "tile<k>" over one geometry, the
/// peer's a geode over one geometry drawn from client arrays.
inline TileFiles writeTiles(const char* prefix, int side, double spacing, int mesh, int count)
{
    kyInitializeDbManagers();
    TileFiles made;
    made.folder = makeFolder(prefix);
    static std::vector<std::string> s_folders;
    if (s_folders.empty())
        std::atexit([] {
            for (const std::string& folder : s_folders)
                std::filesystem::remove_all(folder);
        });
    s_folders.push_back(made.folder);
    const float step = static_cast<float>(spacing / (mesh - 1));
    kyArray<unsigned int> indices(static_cast<unsigned int>((mesh - 1) * (mesh - 1) * 6));
    osg::ref_ptr<osg::DrawElementsUInt> triangles = new osg::DrawElementsUInt(GL_TRIANGLES);
    unsigned int at = 0;
    for (int j = 0; j + 1 < mesh; ++j)
        for (int i = 0; i + 1 < mesh; ++i) {
            const unsigned int a = static_cast<unsigned int>(j * mesh + i);
            const unsigned int b = a + static_cast<unsigned int>(mesh);
            for (unsigned int v : {a, a + 1, b, a + 1, b + 1, b}) {
                indices[at++] = v;
                triangles->push_back(v);
            }
        }
    for (int tile = 0; tile < count; ++tile) {
        const double ox = (tile % side) * spacing;
        const double oy = (tile / side) * spacing;
        kyArray<kyVec3> coordinates(static_cast<unsigned int>(mesh * mesh));
        osg::ref_ptr<osg::Vec3Array> peerCoordinates = new osg::Vec3Array;
        for (int j = 0; j < mesh; ++j)
            for (int i = 0; i < mesh; ++i) {
                const float x = static_cast<float>(ox) + static_cast<float>(i) * step;
                const float y = static_cast<float>(oy) + static_cast<float>(j) * step;
                const float z = 0.5f * static_cast<float>((i * 7 + j * 13 + tile) % 11);
                coordinates[static_cast<unsigned int>(j * mesh + i)] = kyVec3(x, y, z);
                peerCoordinates->push_back(osg::Vec3(x, y, z));
            }
        const std::string name = "tile" + std::to_string(tile);
        const std::string base = made.folder + "/" + name;
        kyGeometry* geometry = new kyGeometry;
        geometry->setGeoPrimType(KY_PRIM_TRIS);
        geometry->setCoordinateArray(coordinates);
        geometry->setIndexArray(indices);
        kyRefPointer<kyGroup> ours(new kyGroup(name.c_str()));
        ours->addNode(geometry);
        kyDbManager::saveDB(ours.get(), (base + ".kyd").c_str(), kyString(), 0x8, 0, kyString());
        osg::ref_ptr<osg::Geometry> peerGeometry = new osg::Geometry;
        peerGeometry->setUseDisplayList(false);
        peerGeometry->setUseVertexBufferObjects(false);
        peerGeometry->setVertexArray(peerCoordinates.get());
        peerGeometry->addPrimitiveSet(triangles.get());
        osg::ref_ptr<osg::Geode> geode = new osg::Geode;
        geode->setName(name);
        geode->addDrawable(peerGeometry.get());
        osgDB::writeNodeFile(*geode, base + ".osgb");
        made.kyd.push_back(base + ".kyd");
        made.osgb.push_back(base + ".osgb");
    }
    return made;
}

/// The value at fraction q of the sorted values (0 when there are none).
inline double quantile(std::vector<double> values, double q)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))];
}

/// The grid a flight crosses: side x side tiles spacing apart, each wanted
/// while the eye (height above the ground) is within range of its centre.
struct FlightGrid
{
    int side;
    double spacing;
    double range;
    double height;

    int tiles() const { return side * side; }
    double centre(int index) const { return index * spacing + spacing / 2; }
};

/// Frame times and request-to-attach latencies of flights over a grid.
struct FlightRecord
{
    explicit FlightRecord(const FlightGrid& grid)
        : m_grid(grid), wanted(static_cast<std::size_t>(grid.tiles())),
          wasNear(static_cast<std::size_t>(grid.tiles()), false), pending(static_cast<std::size_t>(grid.tiles()), false)
    {
    }

    /// A tile coming within range at this frame's start is wanted from now
    /// on (until attached).
    void want(double ex, double ey, Clock::time_point now)
    {
        for (int tile = 0; tile < m_grid.tiles(); ++tile) {
            const std::size_t k = static_cast<std::size_t>(tile);
            const double dx = m_grid.centre(tile % m_grid.side) - ex;
            const double dy = m_grid.centre(tile / m_grid.side) - ey;
            const bool near = dx * dx + dy * dy + m_grid.height * m_grid.height <= m_grid.range * m_grid.range;
            if (near && !wasNear[k]) {
                pending[k] = true;
                wanted[k] = now;
            }
            wasNear[k] = near;
        }
    }
    /// A wanted tile found attached at when: its latency, once per time it
    /// came near.
    void attached(int tile, Clock::time_point when)
    {
        const std::size_t k = static_cast<std::size_t>(tile);
        if (!pending[k])
            return;
        pending[k] = false;
        // Content still attached from before it went out of range counts 0.
        attachMilliseconds.push_back(std::max(0.0, std::chrono::duration<double, std::milli>(when - wanted[k]).count()));
    }
    /// Waits for the frame's turn (next moves one period on, or to now when
    /// the frames fall behind) and marks the tiles wanted at the eye; the
    /// frame's start.
    Clock::time_point beginFrame(Clock::time_point& next, Clock::duration period, double ex, double ey)
    {
        std::this_thread::sleep_until(next);
        next = std::max(next + period, Clock::now());
        const Clock::time_point start = Clock::now();
        want(ex, ey, start);
        return start;
    }
    void endFrame(Clock::time_point start)
    {
        frameMicroseconds.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    /// A new flight starts with nothing near.
    void restart()
    {
        std::fill(wasNear.begin(), wasNear.end(), false);
        std::fill(pending.begin(), pending.end(), false);
    }
    /// The counters: frame times in the unit named (scale per microsecond),
    /// spikes (frames over spikeFactor times the median), latencies.
    void report(benchmark::State& state, const std::string& unit, double scale, double spikeFactor) const
    {
        std::vector<double> frames(frameMicroseconds);
        for (double& frame : frames)
            frame *= scale;
        const double median = quantile(frames, 0.5);
        state.counters["frame_p50_" + unit] = median;
        state.counters["frame_p99_" + unit] = quantile(frames, 0.99);
        state.counters["frame_max_" + unit] = quantile(frames, 1.0);
        state.counters["spikes"] = static_cast<double>(
            std::count_if(frames.begin(), frames.end(), [&](double t) { return t > spikeFactor * median; }));
        state.counters["attach_p50_ms"] = quantile(attachMilliseconds, 0.5);
        state.counters["attach_p99_ms"] = quantile(attachMilliseconds, 0.99);
        state.counters["attached"] = static_cast<double>(attachMilliseconds.size());
        if (flightSeconds > 0.0)
            state.counters["tiles_per_s"] = static_cast<double>(attachMilliseconds.size()) / flightSeconds;
    }

    FlightGrid m_grid;
    std::vector<double> frameMicroseconds;
    std::vector<double> attachMilliseconds;
    std::vector<Clock::time_point> wanted;
    std::vector<bool> wasNear;
    std::vector<bool> pending;
    /// Seconds flown, for the tiles attached per second (when above 0).
    double flightSeconds = 0.0;
};

/// Flies frames frames at most one each period: eye(f, x, y) places the eye
/// of frame f, then frame(f, x, y) runs it; record notes the wanted tiles,
/// the frame times and the seconds flown.
template <typename Eye, typename Frame>
void fly(FlightRecord& record, int frames, Clock::duration period, Eye eye, Frame frame)
{
    const Clock::time_point begin = Clock::now();
    Clock::time_point next = begin;
    for (int f = 0; f < frames; ++f) {
        double ex = 0;
        double ey = 0;
        eye(f, ex, ey);
        const Clock::time_point start = record.beginFrame(next, period, ex, ey);
        frame(f, ex, ey);
        record.endFrame(start);
    }
    record.flightSeconds += std::chrono::duration<double>(Clock::now() - begin).count();
}

/// When each loader's content was attached (told on the loader thread), and
/// for each attach how long its request waited to be taken up (queued to
/// loading) and how long it then took to be attached (loading to loaded).
class AttachTimes : public kyDynamicLoaderGlobalInfoInterface
{
public:
    void onDynamicLoadState(kyDynamicLoadingState state, kyDynamicLoader* loader, kyNode*) override
    {
        const Clock::time_point now = Clock::now();
        std::lock_guard<std::mutex> lock(m_mutex);
        if (state == KY_DYNAMIC_QUEUED) {
            m_queued[loader] = now;
        } else if (state == KY_DYNAMIC_LOADING) {
            m_loading[loader] = now;
            const auto queued = m_queued.find(loader);
            if (queued != m_queued.end())
                m_takeUpMilliseconds.push_back(std::chrono::duration<double, std::milli>(now - queued->second).count());
        } else if (state == KY_DYNAMIC_LOADED) {
            m_when[loader] = now;
            const auto loading = m_loading.find(loader);
            if (loading != m_loading.end())
                m_loadMilliseconds.push_back(std::chrono::duration<double, std::milli>(now - loading->second).count());
        }
    }
    Clock::time_point when(kyDynamicLoader* loader)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_when.find(loader);
        return found == m_when.end() ? Clock::now() : found->second;
    }
    /// Forgets the loaders (a new scene may reuse their addresses); the
    /// durations stay unless all.
    void clear(bool all = false)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_when.clear();
        m_queued.clear();
        m_loading.clear();
        if (all) {
            m_takeUpMilliseconds.clear();
            m_loadMilliseconds.clear();
        }
    }
    /// The take-up and load-to-attach medians and 99th percentiles.
    void report(benchmark::State& state)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        state.counters["takeup_p50_ms"] = quantile(m_takeUpMilliseconds, 0.5);
        state.counters["takeup_p99_ms"] = quantile(m_takeUpMilliseconds, 0.99);
        state.counters["load_p50_ms"] = quantile(m_loadMilliseconds, 0.5);
        state.counters["load_p99_ms"] = quantile(m_loadMilliseconds, 0.99);
    }

private:
    std::mutex m_mutex;
    std::map<kyDynamicLoader*, Clock::time_point> m_when;
    std::map<kyDynamicLoader*, Clock::time_point> m_queued;
    std::map<kyDynamicLoader*, Clock::time_point> m_loading;
    std::vector<double> m_takeUpMilliseconds;
    std::vector<double> m_loadMilliseconds;
};

} // namespace kyPagingBench

#endif
