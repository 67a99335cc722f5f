// Object streams of growing graphs: 1,000 to 1,000,000 objects in a 4-ary
// tree (built depth first) whose inner nodes carry an attribute container
// and share "material" objects (one material per 64 nodes, each with two
// attributes), written with a size pass into a new memory queue and read
// back through the factory registry (releasing the previous read graph is
// part of each read).
//
// Reported per size: objects per second (items), stream bytes per second,
// the time per object ("per_object", which stays flat when the work grows
// linearly) and "vs_std": our time over the time of a plain peer that
// writes (reads) the same topology with the same chunk layout from plain
// structs with std::vector and std::unordered_map. After the timed loop
// every benchmark checks that the graph read back writes the very same
// bytes.
//
// BM_kyObject_WriteGraphSizePass times the size pass alone.
//
// BM_kyObject_ReadGraphHeapFloor (in its own executable,
// kyObjectStreamHeapBench, whose global operator new and delete can be
// watched) measures what the read's heap traffic alone costs: one read
// (with the release of the graph before it) is recorded block by block,
// those of ky_malloc through a memory manager and those of new through the
// executable's operator new, both forwarding to malloc and free; the timed
// loop makes and frees blocks of the same sizes in the same order with
// plain malloc and free, nothing else. Its "vs_std" is the floor of the
// read's ratio as long as the read makes these blocks; the second argument
// 0 leaves out the blocks of the key texts (the names of user data and
// attributes), which shows what sharing them could gain.
#include <benchmark/benchmark.h>

#include "kyBenchHeap.h"
#include "kyMemoryControl.h"
#include "kyObject.h"
#ifdef KY_OBJECT_STREAM_HEAP_FLOOR
#include "kyObjectStreamHeapHook.h"
#endif
#include "kyRefPointer.h"
#include "kySerializeAdapterMemory.h"
#include "kySerializeAdapterQueue.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr unsigned int FAN_OUT = 4;
constexpr unsigned int NODES_PER_MATERIAL = 64;

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "benchmark check failed: %s\n", what);
        std::abort();
    }
}

/// kyObject is what the stream creates; registered once for the run.
void registerFactories()
{
    static const bool done = (kyObject::registerFactoryObject(new kyObject), true);
    (void)done;
}

// --- The graph --------------------------------------------------------------------------

struct Graph
{
    unsigned int nodes = 0;
    unsigned int materials = 0;
    kyRefPointer<kyObject> root;
    std::vector<unsigned char> bytes;
};

/// Node index of the tree (children of i: 4i+1 to 4i+4) with its subtree,
/// built depth first as a loader builds a scene, so that each node's parts
/// lie near each other in memory.
kyObject* buildNode(unsigned int index, unsigned int nodes, const std::vector<kyRefPointer<kyObject>>& materials)
{
    kyObject* node = new kyObject;
    if (FAN_OUT * index + 1 < nodes) {
        node->setAttribute("node", "id", kyDynamicType(static_cast<double>(index)));
        node->addUserData("material", materials[index % materials.size()].get());
    }
    for (unsigned int c = FAN_OUT * index + 1; c <= FAN_OUT * index + FAN_OUT && c < nodes; ++c)
        node->addUserData("child", buildNode(c, nodes, materials));
    return node;
}

kyRefPointer<kyObject> buildGraph(unsigned int nodes, unsigned int& materialCount)
{
    materialCount = nodes / NODES_PER_MATERIAL ? nodes / NODES_PER_MATERIAL : 1;
    std::vector<kyRefPointer<kyObject>> materials;
    for (unsigned int m = 0; m < materialCount; ++m) {
        kyObject* material = new kyObject;
        material->setAttribute("material", "shininess", kyDynamicType(m * 0.5));
        material->setAttribute("material", "name", kyDynamicType(("material " + std::to_string(m)).c_str()));
        materials.emplace_back(material);
    }
    kyRefPointer<kyObject> root(buildNode(0, nodes, materials));
    unsigned int inner = 0;
    while (FAN_OUT * inner + 1 < nodes)
        ++inner;
    if (inner < materialCount)
        materialCount = inner; // materials nobody uses are not in the stream
    return root;
}

std::vector<unsigned char> writeStream(kyObject* root)
{
    kyRefPointer<kySerializeAdapterQueue> queue(new kySerializeAdapterQueue(KY_QUEUE_FIFO, 64 * 1024));
    const unsigned int size = kyObject::getChunkSize(root, queue.get());
    kyObject::writeObject(root, queue.get(), 0, kyString(), true);
    check(queue->length() == size, "chunk size differs from the bytes written");
    return std::vector<unsigned char>(queue->getAddress(), queue->getAddress() + queue->length());
}

/// The graph of one size, kept while benchmarks of that size run.
Graph& graphOf(unsigned int nodes)
{
    static std::unique_ptr<Graph> s_graph;
    if (!s_graph || s_graph->nodes != nodes) {
        s_graph.reset();
        s_graph = std::make_unique<Graph>();
        s_graph->nodes = nodes;
        s_graph->root = buildGraph(nodes, s_graph->materials);
        s_graph->bytes = writeStream(s_graph->root.get());
    }
    return *s_graph;
}

// --- The plain peer ------------------------------------------------------------------------

/// The same topology as plain structs: children by index, attributes as
/// name and number pairs.
struct PlainNode
{
    std::vector<std::pair<std::string, unsigned int>> children;
    std::vector<std::pair<std::string, double>> attributes;
};

struct PlainGraph
{
    std::vector<PlainNode> nodes; // nodes first, then materials
};

PlainGraph buildPlain(unsigned int nodes, unsigned int materials)
{
    PlainGraph graph;
    graph.nodes.resize(nodes + materials);
    for (unsigned int m = 0; m < materials; ++m)
        graph.nodes[nodes + m].attributes = {{"shininess", m * 0.5}, {"name", m}};
    for (unsigned int i = 1; i < nodes; ++i)
        graph.nodes[(i - 1) / FAN_OUT].children.emplace_back("child", i);
    for (unsigned int i = 0; FAN_OUT * i + 1 < nodes; ++i) {
        graph.nodes[i].attributes.emplace_back("id", static_cast<double>(i));
        graph.nodes[i].children.emplace_back("material", nodes + i % materials);
    }
    return graph;
}

void putBig(std::vector<unsigned char>& out, unsigned int v)
{
    const unsigned char b[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                                static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    out.insert(out.end(), b, b + 4);
}

void putLittle(std::vector<unsigned char>& out, unsigned int v)
{
    const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    out.insert(out.end(), b, b + 4);
}

/// Chunks with back references, the size patched in after the data.
struct PlainWriter
{
    const PlainGraph& graph;
    std::vector<unsigned char>& out;
    std::unordered_map<unsigned int, unsigned int> ids;

    void write(unsigned int index)
    {
        auto found = ids.find(index);
        if (found != ids.end()) {
            putBig(out, 0xFFFFFFFFu);
            putBig(out, 12);
            putBig(out, found->second);
            return;
        }
        const unsigned int id = static_cast<unsigned int>(ids.size());
        ids.emplace(index, id);
        const std::size_t head = out.size();
        putBig(out, 0x12345678u);
        putBig(out, 0);
        putBig(out, id);
        const PlainNode& node = graph.nodes[index];
        putLittle(out, static_cast<unsigned int>(node.children.size() + (node.attributes.empty() ? 0 : 1)));
        if (!node.attributes.empty()) {
            out.insert(out.end(), {'a', 0});
            putLittle(out, 0xFFFFFFFEu);
            putLittle(out, static_cast<unsigned int>(node.attributes.size()));
            for (const auto& attribute : node.attributes) {
                out.insert(out.end(), attribute.first.begin(), attribute.first.end());
                out.push_back(0);
                unsigned char value[8];
                std::memcpy(value, &attribute.second, 8);
                out.insert(out.end(), value, value + 8);
            }
        }
        for (const auto& child : node.children) {
            out.insert(out.end(), child.first.begin(), child.first.end());
            out.push_back(0);
            write(child.second);
        }
        const unsigned int size = static_cast<unsigned int>(out.size() - head);
        for (int i = 0; i < 4; ++i)
            out[head + 4 + i] = static_cast<unsigned char>(size >> (24 - 8 * i));
    }
};

/// Reads what PlainWriter wrote back into plain structs.
struct PlainReader
{
    explicit PlainReader(const std::vector<unsigned char>& bytes) : in(bytes) {}

    const std::vector<unsigned char>& in;
    std::size_t at = 0;
    PlainGraph graph;
    std::vector<unsigned int> byId;

    unsigned int big()
    {
        const unsigned int v = (static_cast<unsigned int>(in[at]) << 24) | (static_cast<unsigned int>(in[at + 1]) << 16) |
                               (static_cast<unsigned int>(in[at + 2]) << 8) | in[at + 3];
        at += 4;
        return v;
    }
    unsigned int little()
    {
        const unsigned int v = (static_cast<unsigned int>(in[at + 3]) << 24) |
                               (static_cast<unsigned int>(in[at + 2]) << 16) |
                               (static_cast<unsigned int>(in[at + 1]) << 8) | in[at];
        at += 4;
        return v;
    }
    std::string name()
    {
        const std::size_t start = at;
        while (in[at] != 0)
            ++at;
        return std::string(reinterpret_cast<const char*>(&in[start]), at++ - start);
    }
    unsigned int read()
    {
        const unsigned int key = big();
        big();
        const unsigned int id = big();
        if (key == 0xFFFFFFFFu)
            return byId[id];
        const unsigned int index = static_cast<unsigned int>(graph.nodes.size());
        graph.nodes.emplace_back();
        if (byId.size() <= id)
            byId.resize(id + 1);
        byId[id] = index;
        const unsigned int count = little();
        for (unsigned int i = 0; i < count; ++i) {
            std::string entry = name();
            const unsigned int mark = little();
            if (mark == 0xFFFFFFFEu) {
                const unsigned int attributes = little();
                for (unsigned int a = 0; a < attributes; ++a) {
                    std::string attribute = name();
                    double value;
                    std::memcpy(&value, &in[at], 8);
                    at += 8;
                    graph.nodes[index].attributes.emplace_back(std::move(attribute), value);
                }
                continue;
            }
            at -= 4;
            const unsigned int child = read();
            graph.nodes[index].children.emplace_back(std::move(entry), child);
        }
        return index;
    }
};

/// Seconds per object of the peer on a graph of that size, measured over
/// at least 0.2 seconds.
double peerSecondsPerObject(unsigned int nodes, unsigned int materials, bool reading)
{
    const PlainGraph graph = buildPlain(nodes, materials);
    std::vector<unsigned char> bytes;
    PlainWriter writer{graph, bytes, {}};
    writer.write(0);
    const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    unsigned long long runs = 0;
    std::size_t result = 0;
    do {
        if (reading) {
            PlainReader reader(bytes);
            reader.read();
            result += reader.graph.nodes.size();
        } else {
            std::vector<unsigned char> out;
            PlainWriter w{graph, out, {}};
            w.write(0);
            result += out.size();
        }
        ++runs;
    } while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(200));
    benchmark::DoNotOptimize(result);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return seconds / static_cast<double>(runs) / (nodes + materials);
}

typedef std::chrono::steady_clock Clock;

void report(benchmark::State& state, const Graph& graph, Clock::duration loop, double peerPerObject)
{
    const unsigned int objects = graph.nodes + graph.materials;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * objects);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(graph.bytes.size()));
    state.counters["per_object"] =
        benchmark::Counter(objects, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["stream_MB"] = static_cast<double>(graph.bytes.size()) / 1e6;
    const double ours = std::chrono::duration<double>(loop).count() / static_cast<double>(state.iterations()) / objects;
    state.counters["vs_std"] = ours / peerPerObject;
}

/// The benchmark's read with the previous graph's release, the timed step of the read benchmarks.
void readOnce(std::vector<unsigned char>& bytes, kyRefPointer<kyObject>& last)
{
    last = static_cast<kyObject*>(nullptr);
    kyRefPointer<kySerializeAdapterMemory> input(
        new kySerializeAdapterMemory(bytes.data(), static_cast<unsigned int>(bytes.size())));
    last = kyObject::readObject(input.get(), 0, kyString(), true);
    check(last.valid() && input->length() == 0, "the graph did not read back whole");
}

#ifdef KY_OBJECT_STREAM_HEAP_FLOOR

// --- The heap traffic of a read ---------------------------------------------------------

/// Forwards to malloc and free (what the library does without a memory
/// manager) and, while recording, notes each block made and freed.
class HeapRecorder final : public kyMemoryManagerInterface
{
public:
    struct Step
    {
        bool release;
        unsigned int block; ///< serial number of the block made
        std::size_t size;
    };

    void* allocate(unsigned long long size) override
    {
        void* p = std::malloc(static_cast<std::size_t>(size));
        std::lock_guard<std::mutex> guard(m_lock);
        const Busy busy;
        if (m_recording && p) {
            m_serials[p] = static_cast<unsigned int>(m_sizes.size());
            m_steps.push_back({false, static_cast<unsigned int>(m_sizes.size()), static_cast<std::size_t>(size)});
            m_sizes.push_back(static_cast<std::size_t>(size));
            m_keyTexts.push_back(false);
        }
        return p;
    }
    void* reallocate(void* p, unsigned long long size) override
    {
        return std::realloc(p, static_cast<std::size_t>(size));
    }
    void release(void* p) override
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            const Busy busy;
            if (m_recording && p) {
                auto found = m_serials.find(p);
                if (found == m_serials.end()) {
                    ++m_unknownReleases;
                } else {
                    // A key text still holds its text (and zero byte) when it goes.
                    static const char* const keys[] = {"child", "material", "node", "id", "shininess", "name"};
                    for (const char* key : keys) {
                        if (m_sizes[found->second] == std::strlen(key) + 1 && std::memcmp(p, key, std::strlen(key) + 1) == 0)
                            m_keyTexts[found->second] = true;
                    }
                    m_steps.push_back({true, found->second, 0});
                    m_serials.erase(found);
                }
            }
        }
        std::free(p);
    }

    bool m_recording = false;
    std::vector<Step> m_steps;
    std::vector<std::size_t> m_sizes;
    std::vector<bool> m_keyTexts;
    std::unordered_map<void*, unsigned int> m_serials;
    unsigned long long m_unknownReleases = 0;

private:
    /// The recorder's own containers take plain malloc meanwhile.
    struct Busy
    {
        Busy() : m_was(t_kyBenchInHook) { t_kyBenchInHook = true; }
        ~Busy() { t_kyBenchInHook = m_was; }
        bool m_was;
    };

    std::mutex m_lock;
};

/// The blocks one read of a graph makes and frees, in order: the steps of
/// a read that follows another (it frees the graph before it), as slots of
/// the previous read's blocks ("earlier") and of its own.
struct HeapTrace
{
    /// Eight bytes a step, so that the replay streams through few of them.
    struct Step
    {
        enum Kind : unsigned int { MAKE, FREE_OWN, FREE_EARLIER };
        unsigned int kind : 2;
        unsigned int keyText : 1;
        unsigned int slot : 29;
        unsigned int size;
    };
    std::vector<Step> steps;
    unsigned int blocks = 0; ///< made by one read
    unsigned int keyTexts = 0;
    std::size_t bytes = 0;
    /// Blocks made before the recording that the recorded reads freed (not replayed).
    unsigned long long unrecorded = 0;
};

/// Records two reads in a row (the second releasing the first one's graph)
/// and keeps the second one's steps.
HeapTrace recordRead(Graph& graph)
{
    std::vector<unsigned char> bytes = graph.bytes;
    kyRefPointer<kyObject> last;
    readOnce(bytes, last); // anything made once per process is made now
    last = static_cast<kyObject*>(nullptr);
    HeapRecorder recorder;
    kyMemoryControl::setMemoryManager(&recorder);
    g_kyBenchNewHook = &recorder;
    recorder.m_recording = true;
    readOnce(bytes, last);
    const std::size_t firstSteps = recorder.m_steps.size();
    const unsigned int firstBlocks = static_cast<unsigned int>(recorder.m_sizes.size());
    readOnce(bytes, last);
    last = static_cast<kyObject*>(nullptr); // key texts are told when they go
    recorder.m_recording = false;
    g_kyBenchNewHook = nullptr;
    kyMemoryControl::setMemoryManager(nullptr);

    HeapTrace trace;
    trace.unrecorded = recorder.m_unknownReleases;
    trace.blocks = static_cast<unsigned int>(recorder.m_sizes.size()) - firstBlocks;
    // The second read makes the first one's blocks again, size for size: its
    // n-th block stands where the first read's n-th block stood.
    check(trace.blocks == firstBlocks, "two reads made different numbers of blocks");
    for (unsigned int b = 0; b < firstBlocks; ++b)
        check(recorder.m_sizes[b] == recorder.m_sizes[firstBlocks + b], "two reads made different blocks");
    for (std::size_t i = firstSteps; i < recorder.m_steps.size(); ++i) {
        const HeapRecorder::Step& step = recorder.m_steps[i];
        if (step.release && step.block >= 2 * firstBlocks)
            continue; // the release of the last graph, after the recorded read
        HeapTrace::Step out;
        out.keyText = recorder.m_keyTexts[step.block];
        out.size = static_cast<unsigned int>(step.size);
        if (!step.release) {
            out.kind = HeapTrace::Step::MAKE;
            out.slot = step.block - firstBlocks;
            trace.bytes += step.size;
            trace.keyTexts += out.keyText;
        } else if (step.block >= firstBlocks) {
            out.kind = HeapTrace::Step::FREE_OWN;
            out.slot = step.block - firstBlocks;
        } else {
            out.kind = HeapTrace::Step::FREE_EARLIER;
            out.slot = step.block;
        }
        trace.steps.push_back(out);
    }
    return trace;
}

/// Makes and frees the blocks of trace with malloc and free (the key texts'
/// blocks only with keyTexts). The first word of each block is written, as
/// its constructor would.
void replay(const HeapTrace& trace, std::vector<void*>& earlier, std::vector<void*>& own, bool keyTexts)
{
    for (const HeapTrace::Step& step : trace.steps) {
        if (step.keyText && !keyTexts)
            continue;
        switch (step.kind) {
        case HeapTrace::Step::MAKE: {
            void* block = std::malloc(step.size);
            std::memset(block, 0, step.size < 8 ? step.size : 8);
            own[step.slot] = block;
            break;
        }
        case HeapTrace::Step::FREE_OWN:
            std::free(own[step.slot]);
            own[step.slot] = nullptr;
            break;
        case HeapTrace::Step::FREE_EARLIER:
            std::free(earlier[step.slot]);
            earlier[step.slot] = nullptr;
            break;
        }
    }
    earlier.swap(own);
}

#endif // KY_OBJECT_STREAM_HEAP_FLOOR

// --- Benchmarks --------------------------------------------------------------------------

#ifndef KY_OBJECT_STREAM_HEAP_FLOOR

void BM_kyObject_WriteGraph(benchmark::State& state)
{
    registerFactories();
    Graph& graph = graphOf(static_cast<unsigned int>(state.range(0)));
    std::size_t written = 0;
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        kyRefPointer<kySerializeAdapterQueue> queue(new kySerializeAdapterQueue(KY_QUEUE_FIFO, 64 * 1024));
        kyObject::getChunkSize(graph.root.get(), queue.get());
        kyObject::writeObject(graph.root.get(), queue.get(), 0, kyString(), true);
        written = queue->length();
        benchmark::DoNotOptimize(queue->getAddress());
    }
    const Clock::duration loop = Clock::now() - start;
    check(written == graph.bytes.size(), "the graph wrote another number of bytes");
    report(state, graph, loop, peerSecondsPerObject(graph.nodes, graph.materials, false));
}
BENCHMARK(BM_kyObject_WriteGraph)->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMillisecond);

/// The size pass of the write alone: the chunk size goes in the head before
/// the data and adapters cannot seek back, so a write walks the objects once
/// for it before the walk that writes. "vs_std" is against the peer's whole
/// write (one walk, the size patched in).
void BM_kyObject_WriteGraphSizePass(benchmark::State& state)
{
    registerFactories();
    Graph& graph = graphOf(static_cast<unsigned int>(state.range(0)));
    unsigned int size = 0;
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        kyRefPointer<kySerializeAdapterQueue> queue(new kySerializeAdapterQueue(KY_QUEUE_FIFO, 64 * 1024));
        size = kyObject::getChunkSize(graph.root.get(), queue.get());
        benchmark::DoNotOptimize(size);
    }
    const Clock::duration loop = Clock::now() - start;
    check(size == graph.bytes.size(), "the size pass gave another size");
    report(state, graph, loop, peerSecondsPerObject(graph.nodes, graph.materials, false));
}
BENCHMARK(BM_kyObject_WriteGraphSizePass)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond);

#endif // !KY_OBJECT_STREAM_HEAP_FLOOR

void BM_kyObject_ReadGraph(benchmark::State& state)
{
    registerFactories();
    kyBenchSettleAllocator();
    Graph& graph = graphOf(static_cast<unsigned int>(state.range(0)));
    std::vector<unsigned char> bytes = graph.bytes;
    kyRefPointer<kyObject> last;
    // One read before the timing: every timed read then frees a graph, and the
    // heap's pages are there (a fresh process faults the first read's pages
    // in, ten times the time of a read on a virtual machine, which made
    // single-iteration runs measure the faults).
    readOnce(bytes, last);
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        // The previous graph goes inside the timing: reading builds what releasing removes.
        readOnce(bytes, last);
    }
    const Clock::duration loop = Clock::now() - start;
    // The graph read back writes the same bytes.
    check(writeStream(last.get()) == graph.bytes, "the graph read back writes other bytes");
    // The peer reads after the last graph is gone: beside it (50 MB for
    // 10^5 objects, its blocks spread over the heap) the peer's reads swung
    // 2-8x from run to run.
    last = static_cast<kyObject*>(nullptr);
    report(state, graph, loop, peerSecondsPerObject(graph.nodes, graph.materials, true));
}
#ifndef KY_OBJECT_STREAM_HEAP_FLOOR
BENCHMARK(BM_kyObject_ReadGraph)->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMillisecond);
#else
// Beside its floor, in the same process.
BENCHMARK(BM_kyObject_ReadGraph)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond);
#endif

#ifdef KY_OBJECT_STREAM_HEAP_FLOOR

void BM_kyObject_ReadGraphHeapFloor(benchmark::State& state)
{
    registerFactories();
    kyBenchSettleAllocator();
    Graph& graph = graphOf(static_cast<unsigned int>(state.range(0)));
    const bool keyTexts = state.range(1) != 0;
    const HeapTrace trace = recordRead(graph);
    std::vector<void*> earlier(trace.blocks, nullptr);
    std::vector<void*> own(trace.blocks, nullptr);
    // The blocks of a read before the first timed one, for it to free.
    replay(trace, earlier, own, keyTexts);
    const Clock::time_point start = Clock::now();
    for (auto _ : state)
        replay(trace, earlier, own, keyTexts);
    const Clock::duration loop = Clock::now() - start;
    for (void* block : earlier)
        std::free(block);
    const unsigned int objects = graph.nodes + graph.materials;
    state.counters["blocks_per_object"] = static_cast<double>(trace.blocks - (keyTexts ? 0 : trace.keyTexts)) / objects;
    state.counters["bytes_per_object"] = static_cast<double>(trace.bytes) / objects;
    state.counters["unrecorded_frees"] = static_cast<double>(trace.unrecorded);
    report(state, graph, loop, peerSecondsPerObject(graph.nodes, graph.materials, true));
}
BENCHMARK(BM_kyObject_ReadGraphHeapFloor)
    ->ArgsProduct({{1000, 10000, 100000}, {1, 0}})
    ->ArgNames({"", "key_texts"})
    ->Unit(benchmark::kMillisecond);

#endif // KY_OBJECT_STREAM_HEAP_FLOOR

} // namespace
