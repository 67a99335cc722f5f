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
#include <vector>

// The document tree beside pugixml: loading a generated document of about
// 10 MB (records with attributes, text with references, comments) into a
// tree, and path lookups in a tree of 10,000 records (ours with findItem,
// pugixml with select_node; both read the expression on every call).
// Counters: MB/s, tree_heap_KB (the heap the loaded tree holds, from
// mallinfo2 before and after the load, the document text not counted) and,
// on our rows, our rate over pugixml's (vs_pugixml). BM_kyXmlDom_HeapPerItem
// breaks the tree heap down by item kind, beside pugixml's, and
// BM_kyXmlDom_FloorHeap gives the least heap the item classes' public form
// needs for the same document (see there). Build with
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


// --- The floor of the tree heap -------------------------------------------------
//
// The least heap a tree of the same document can take with the item classes'
// public form: the members a caller reaches or that the classes' contract fixes
// (three polymorphic bases, the count and copy mode, the name held as a pointer
// to a heap kyString, the parent, the children list as a kyRefList, which
// getAttributeList returns by reference for the attributes, a kyString member
// for each text that getCharData and the other getters return by reference,
// 24-byte list links made with operator new, and an attribute that is a
// kyReference with two kyString members), the iterators at their smallest.
// Every text an item or attribute holds is an ordinary kyString, which owns a
// buffer of length + 1 bytes; names are counted as shared (an interned name is
// copied without a buffer). The blocks are made with plain operator new in
// the order a read makes them, for the items of the real document, and the
// heap is measured as the pair measures it.

/// The item classes' members at their smallest, in the classes' order.
struct DomFloorItem
{
    void* vtables[3];      // the reference, name and debug bases
    unsigned int count;    // reference count
    unsigned int copyMode; // copy mode
    kyString* name;        // the name base: a heap kyString, or none
    DomFloorItem* parent;
    alignas(8) unsigned char children[sizeof(kyRefList<kyXmlItem>)];
    void* iterNode; // child iterator: the current and previous links
    void* iterPrevious;
};
struct DomFloorElement : DomFloorItem
{
    alignas(8) unsigned char attributes[sizeof(kyRefList<kyXmlAttribute>)];
    void* attrNode; // attribute iterator
};
struct DomFloorText : DomFloorItem
{
    alignas(8) unsigned char text[sizeof(kyString)];
};
struct DomFloorAttribute
{
    void* vtable;
    unsigned int count;
    unsigned int copyMode;
    alignas(8) unsigned char name[sizeof(kyString)];
    alignas(8) unsigned char value[sizeof(kyString)];
};

/// One heap block of the floor, in the order a read makes them.
struct DomFloorBlock
{
    unsigned int size;
    bool text; // a text buffer (kept out of the variant whose texts are free)
};

void domFloorPlanItem(const kyXmlItem* item, std::vector<DomFloorBlock>& plan, unsigned int& records)
{
    for (kyXmlItem::ChildNode* node = item->getChildren().getFirstNode(); node; node = node->m_next) {
        kyXmlItem* child = node->m_item;
        unsigned int textLength = 0;
        bool element = false;
        if (child->isOfType(kyXmlElement::getClassType())) {
            element = true;
            plan.push_back({sizeof(DomFloorElement), false});
            if (child->getName() == "record")
                ++records;
        } else if (child->isOfType(kyXmlCharData::getClassType())) {
            plan.push_back({sizeof(DomFloorText), false});
            textLength = static_cast<kyXmlCharData*>(child)->getCharData().length();
        } else if (child->isOfType(kyXmlComment::getClassType())) {
            plan.push_back({sizeof(DomFloorText), false});
            textLength = static_cast<kyXmlComment*>(child)->getComment().length();
        } else {
            plan.push_back({sizeof(DomFloorItem), false});
        }
        if (child->hasName())
            plan.push_back({sizeof(kyString), false}); // the heap name object
        if (textLength > 0)
            plan.push_back({textLength + 1u, true});
        plan.push_back({sizeof(kyListNode<kyXmlItem>), false}); // the parent's list link
        if (element) {
            const kyRefList<kyXmlAttribute>& attributes = static_cast<kyXmlElement*>(child)->getAttributeList();
            for (kyListNode<kyXmlAttribute>* a = attributes.getFirstNode(); a; a = a->m_next) {
                plan.push_back({sizeof(DomFloorAttribute), false});
                if (!a->m_item->getValue().isEmpty())
                    plan.push_back({a->m_item->getValue().length() + 1u, true});
                plan.push_back({sizeof(kyListNode<kyXmlAttribute>), false});
            }
        }
        domFloorPlanItem(child, plan, records);
    }
}

/// The heap the plan's blocks take when made with plain operator new (texts
/// left out when withTexts is false); the pointer table is made before the
/// heap is first read.
long long domFloorAllocate(const std::vector<DomFloorBlock>& plan, bool withTexts, std::vector<void*>& blocks)
{
    blocks.clear();
    blocks.reserve(plan.size());
    const long long before = domBenchHeapInUse();
    for (const DomFloorBlock& block : plan) {
        if (withTexts || !block.text)
            blocks.push_back(::operator new(block.size));
    }
    const long long heap = domBenchHeapInUse() - before;
    for (void* p : blocks)
        ::operator delete(p);
    blocks.clear();
    return heap;
}

/// The floor beside pugixml on the load pair's document (counters: floor_KB
/// and floor_vs_pugixml, texts owned as the classes hold them; the same with
//// every text free, "free_texts_vs_pugixml"; "packed_vs_pugixml", the
/// blocks' own bytes without the allocator's headers, as a pool would cut
/// them, and "packed_free_texts_vs_pugixml", that without the texts). Our
/// tree's own heap is on BM_kyXmlDom_Load.
void BM_kyXmlDom_FloorHeap(benchmark::State& state)
{
    std::string& text = const_cast<std::string&>(domBenchLarge());
    std::vector<DomFloorBlock> plan;
    unsigned int records = 0;
    {
        kyRefPointer<kyXmlDom> dom = domBenchRead(text);
        if (dom->hasError()) {
            state.SkipWithError("the document was not read whole");
            return;
        }
        domFloorPlanItem(dom.get(), plan, records);
    }
    long long peer = 0;
    {
        const long long before = domBenchHeapInUse();
        pugi::xml_document doc;
        doc.load_buffer(text.data(), text.size());
        peer = domBenchHeapInUse() - before;
    }
    long long floor = 0;
    long long freeTexts = 0;
    std::vector<void*> blocks;
    for (auto _ : state) {
        floor = domFloorAllocate(plan, true, blocks);
        freeTexts = domFloorAllocate(plan, false, blocks);
    }
    long long packed = 0;
    long long packedStructure = 0;
    for (const DomFloorBlock& block : plan) {
        packed += block.size;
        packedStructure += block.text ? 0 : block.size;
    }
    const double pugi = peer > 0 ? static_cast<double>(peer) : 1.0;
    state.counters["floor_KB"] = static_cast<double>(floor) / 1024.0;
    state.counters["pugixml_KB"] = static_cast<double>(peer) / 1024.0;
    state.counters["floor_vs_pugixml"] = static_cast<double>(floor) / pugi;
    state.counters["free_texts_vs_pugixml"] = static_cast<double>(freeTexts) / pugi;
    state.counters["packed_vs_pugixml"] = static_cast<double>(packed) / pugi;
    state.counters["packed_free_texts_vs_pugixml"] = static_cast<double>(packedStructure) / pugi;
    state.counters["floor_B_per_record"] = records ? static_cast<double>(floor) / records : 0;
    state.counters["pugixml_B_per_record"] = records ? static_cast<double>(peer) / records : 0;
    state.counters["element_class_B"] = sizeof(DomFloorElement);
    state.counters["our_element_class_B"] = sizeof(kyXmlElement);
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
BENCHMARK(BM_kyXmlDom_FloorHeap)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_kyXmlDom_HeapPerItem)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->Iterations(2);
