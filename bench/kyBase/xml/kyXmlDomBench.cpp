#include "kyRefPointer.h"
#include "kySerializeAdapterMemory.h"
#include "kyXmlDom.h"

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>

// The document tree beside pugixml: loading a generated document of about
// 10 MB (records with attributes, text with references, comments) into a
// tree, and path lookups in a tree of 10,000 records (ours with findItem,
// pugixml with select_node; both read the expression on every call).
// Counters: MB/s, tree_heap_KB (the heap the loaded tree holds, from
// mallinfo2 before and after the load, the document text not counted) and,
// on our rows, our rate over pugixml's (vs_pugixml). BM_kyXmlDom_HeapPerItem
// breaks the tree heap down by item kind, beside pugixml's. Build with
// -DKY_BUILD_BENCH=ON in Release.

namespace {

std::string domBenchDocument(unsigned int records)
{
    std::string d = "<?xml version=\"1.0\"?>\n<dataset source=\"bench\">\n";
    std::mt19937 random(7);
    char buffer[512];
    for (unsigned int id = 1; id <= records; ++id) {
        const unsigned int r = random();
        std::snprintf(buffer, sizeof(buffer),
                      "  <record id=\"%u\" kind=\"k%u\">\n"
                      "    <name lang=\"en\">Pier &amp; Dock %u</name>\n"
                      "    <value t=\"2024-03-%02u\">%u.%02u</value>\n"
                      "    <flags>%s</flags>\n"
                      "%s"
                      "  </record>\n",
                      id, r % 7, r % 1000, 1 + r % 28, r % 500, r % 100, (r & 0x100) ? "a &lt; b" : "ok",
                      (r % 17 == 0) ? "    <!-- checked -->\n" : "");
        d += buffer;
    }
    d += "</dataset>\n";
    return d;
}

const std::string& domBenchLarge()
{
    static const std::string text = [] {
        // About 10 MB.
        const std::size_t perRecord = domBenchDocument(1000).size() / 1000;
        return domBenchDocument(static_cast<unsigned int>(10u * 1024 * 1024 / perRecord));
    }();
    return text;
}

const unsigned int kDomBenchLookupRecords = 10000;

const std::string& domBenchSmall()
{
    static const std::string text = domBenchDocument(kDomBenchLookupRecords);
    return text;
}

long long domBenchHeapInUse()
{
    return static_cast<long long>(mallinfo2().uordblks);
}

double g_pugiLoadRate = 0;
double g_pugiLookupRate = 0;

void domBenchFinish(benchmark::State& state, std::chrono::steady_clock::duration elapsed, long long heap, double* peer,
                    bool ours)
{
    const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(domBenchLarge().size());
    state.SetBytesProcessed(static_cast<long long>(bytes));
    state.counters["tree_heap_KB"] = static_cast<double>(heap) / 1024.0;
    const double seconds = std::chrono::duration<double>(elapsed).count();
    const double rate = seconds > 0 ? bytes / seconds / (1024.0 * 1024.0) : 0;
    state.counters["MB_per_s"] = rate;
    if (!ours)
        *peer = rate;
    else if (*peer > 0)
        state.counters["vs_pugixml"] = rate / *peer;
}

/// Our tree of text, read through a memory adapter over it.
kyRefPointer<kyXmlDom> domBenchRead(std::string& text)
{
    kyRefPointer<kyXmlDom> dom(new kyXmlDom());
    dom->useProgress(0);
    kyRefPointer<kySerializeAdapterMemory> adapter(
        new kySerializeAdapterMemory(&text[0], static_cast<unsigned int>(text.size())));
    dom->read(adapter.get());
    return dom;
}

void BM_pugixml_Load(benchmark::State& state)
{
    const std::string& text = domBenchLarge();
    long long heap = 0;
    bool ok = true;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const long long before = domBenchHeapInUse();
        pugi::xml_document doc;
        ok = doc.load_buffer(text.data(), text.size()) && ok;
        heap = domBenchHeapInUse() - before;
        benchmark::DoNotOptimize(doc.first_child());
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (!ok)
        state.SkipWithError("pugixml refused the document");
    domBenchFinish(state, elapsed, heap, &g_pugiLoadRate, false);
}

void BM_kyXmlDom_Load(benchmark::State& state)
{
    std::string& text = const_cast<std::string&>(domBenchLarge());
    long long heap = 0;
    bool ok = true;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const long long before = domBenchHeapInUse();
        kyRefPointer<kyXmlDom> dom = domBenchRead(text);
        heap = domBenchHeapInUse() - before;
        ok = !dom->hasError() && static_cast<kyXmlItem*>(dom.get())->findItem("dataset/record[last()]") && ok;
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (!ok)
        state.SkipWithError("the document was not read whole");
    domBenchFinish(state, elapsed, heap, &g_pugiLoadRate, true);
}

/// The lookups of one round: a position, an attribute filter and a
/// descendant search, each ending in the record's value text.
struct DomBenchLookups
{
    std::string byIndex;
    std::string byAttribute;
    std::string descendant;
};

DomBenchLookups domBenchLookups(unsigned int record, bool pugi)
{
    const std::string n = std::to_string(record);
    if (pugi)
        return {"/dataset/record[" + n + "]/value", "/dataset/record[@id='" + n + "']/value", "//flags"};
    return {"dataset/record[" + n + "]/value/<char_data>", "dataset/record[@id=" + n + "]/value/<char_data>",
            "//flags/<char_data>"};
}

void BM_pugixml_Lookup(benchmark::State& state)
{
    pugi::xml_document doc;
    doc.load_buffer(domBenchSmall().data(), domBenchSmall().size());
    unsigned int record = 1;
    std::size_t found = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const DomBenchLookups paths = domBenchLookups(record, true);
        found += doc.select_node(paths.byIndex.c_str()) ? 1 : 0;
        found += doc.select_node(paths.byAttribute.c_str()) ? 1 : 0;
        found += doc.select_node(paths.descendant.c_str()) ? 1 : 0;
        record = record * 7919 % kDomBenchLookupRecords + 1;
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (found != 3 * static_cast<std::size_t>(state.iterations()))
        state.SkipWithError("pugixml missed a lookup");
    const double seconds = std::chrono::duration<double>(elapsed).count();
    g_pugiLookupRate = seconds > 0 ? static_cast<double>(state.iterations()) / seconds : 0;
    state.counters["rounds_per_s"] = g_pugiLookupRate;
}

void BM_kyXmlDom_Lookup(benchmark::State& state)
{
    kyRefPointer<kyXmlDom> dom(new kyXmlDom());
    dom->useProgress(0);
    std::string text = domBenchSmall();
    kyRefPointer<kySerializeAdapterMemory> adapter(
        new kySerializeAdapterMemory(&text[0], static_cast<unsigned int>(text.size())));
    dom->read(adapter.get());
    kyXmlItem* root = dom.get();
    unsigned int record = 1;
    std::size_t found = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const DomBenchLookups paths = domBenchLookups(record, false);
        found += root->findItem(paths.byIndex.c_str()) ? 1 : 0;
        found += root->findItem(paths.byAttribute.c_str()) ? 1 : 0;
        found += root->findItem(paths.descendant.c_str()) ? 1 : 0;
        record = record * 7919 % kDomBenchLookupRecords + 1;
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (found != 3 * static_cast<std::size_t>(state.iterations()))
        state.SkipWithError("a lookup was missed");
    const double seconds = std::chrono::duration<double>(elapsed).count();
    const double rate = seconds > 0 ? static_cast<double>(state.iterations()) / seconds : 0;
    state.counters["rounds_per_s"] = rate;
    if (g_pugiLookupRate > 0)
        state.counters["vs_pugixml"] = rate / g_pugiLookupRate;
}

/// The item kinds of the heap breakdown: one kind repeated under a root.
const char* const kDomBenchKindItems[] = {
    "<rec/>",                        // an empty element
    "<rec id=\"123\"/>",             // an element with one attribute
    "<rec id=\"123\" kind=\"k4\"/>", // two attributes
    "<v>1.25</v>",                   // an element holding text
    "<!-- checked -->",              // a comment
};
const char* const kDomBenchKindNames[] = {"empty_element", "one_attribute", "two_attributes", "element_text",
                                          "comment"};
constexpr unsigned int kDomBenchKindCount = 100000;

/// The tree heap one item of a kind takes, ours and pugixml's (counters
/// "bytes_per_item", "pugixml_bytes_per_item" and their ratio): a document
/// of 100,000 items of that kind, loaded once per iteration. The document
/// text is not counted on either side (pugixml's copy of it is: it parses
/// in place, so that copy is where its texts live).
void BM_kyXmlDom_HeapPerItem(benchmark::State& state)
{
    const unsigned int kind = static_cast<unsigned int>(state.range(0));
    std::string text = "<?xml version=\"1.0\"?>\n<a>";
    for (unsigned int i = 0; i < kDomBenchKindCount; ++i)
        text += kDomBenchKindItems[kind];
    text += "</a>";
    long long ours = 0;
    long long peer = 0;
    for (auto _ : state) {
        {
            const long long before = domBenchHeapInUse();
            kyRefPointer<kyXmlDom> dom = domBenchRead(text);
            ours = domBenchHeapInUse() - before;
        }
        {
            const long long before = domBenchHeapInUse();
            pugi::xml_document doc;
            doc.load_buffer(text.data(), text.size());
            peer = domBenchHeapInUse() - before;
        }
    }
    state.SetLabel(kDomBenchKindNames[kind]);
    state.counters["bytes_per_item"] = static_cast<double>(ours) / kDomBenchKindCount;
    state.counters["pugixml_bytes_per_item"] = static_cast<double>(peer) / kDomBenchKindCount;
    state.counters["vs_pugixml"] = peer > 0 ? static_cast<double>(ours) / static_cast<double>(peer) : 0;
}

} // namespace

// The peer first, so that each of our rows can be compared with the row above it.
// The loads run for at least 4 s, so that each side is timed over several
// documents: with 1 s our slower first load (whose heap is fresh from the
// system, every page faulted in) was the whole row while the peer's row
// averaged several loads into reused memory.
BENCHMARK(BM_pugixml_Load)->Unit(benchmark::kMillisecond)->MinTime(4);
BENCHMARK(BM_kyXmlDom_Load)->Unit(benchmark::kMillisecond)->MinTime(4);
BENCHMARK(BM_pugixml_Lookup)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_kyXmlDom_Lookup)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_kyXmlDom_HeapPerItem)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->Iterations(2);
