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
#include <benchmark/benchmark.h>

#include "kyObject.h"
#include "kyRefPointer.h"
#include "kySerializeAdapterMemory.h"
#include "kySerializeAdapterQueue.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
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

// --- Benchmarks --------------------------------------------------------------------------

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

void BM_kyObject_ReadGraph(benchmark::State& state)
{
    registerFactories();
    Graph& graph = graphOf(static_cast<unsigned int>(state.range(0)));
    std::vector<unsigned char> bytes = graph.bytes;
    kyRefPointer<kyObject> last;
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        // The previous graph goes inside the timing: reading builds what releasing removes.
        last = static_cast<kyObject*>(nullptr);
        kyRefPointer<kySerializeAdapterMemory> input(
            new kySerializeAdapterMemory(bytes.data(), static_cast<unsigned int>(bytes.size())));
        last = kyObject::readObject(input.get(), 0, kyString(), true);
        check(last.valid() && input->length() == 0, "the graph did not read back whole");
    }
    const Clock::duration loop = Clock::now() - start;
    // The graph read back writes the same bytes.
    check(writeStream(last.get()) == graph.bytes, "the graph read back writes other bytes");
    report(state, graph, loop, peerSecondsPerObject(graph.nodes, graph.materials, true));
}
BENCHMARK(BM_kyObject_ReadGraph)->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMillisecond);

} // namespace
