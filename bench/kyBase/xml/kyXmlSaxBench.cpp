#include "kyMemory.h"
#include "kyMemoryControl.h"
#include "kyRefPointer.h"
#include "kySerializeAdapterMemory.h"
#include "kyXmlSax.h"

#include <benchmark/benchmark.h>
#include <expat.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
#include <string>

// Reading a generated document of about 100 MB (records with attributes,
// text with references, now and then a comment, a CDATA section or a
// processing instruction; some Latin and CJK text) with counting callbacks,
// the reader beside expat. Two settings: the reader's initial notify mask
// against expat with the same handlers, and elements only against expat with
// element handlers only. Counters: MB/s (bytes_per_second), peak heap during
// one read (peak_heap_KB: C++ allocations, ky_malloc and expat's allocator;
// the document itself is not counted) and, on the reader's rows, the reader's
// throughput over expat's (vs_expat). Build with -DKY_BUILD_BENCH=ON in Release.

namespace {

// --- Heap accounting ------------------------------------------------------------------

bool g_counting = false;
long long g_current = 0;
long long g_peak = 0;

void counted(long long delta)
{
    if (!g_counting)
        return;
    g_current += delta;
    if (g_current > g_peak)
        g_peak = g_current;
}

void startCounting()
{
    g_current = 0;
    g_peak = 0;
    g_counting = true;
}

long long stopCounting()
{
    g_counting = false;
    return g_peak;
}

void* countedMalloc(std::size_t size)
{
    void* p = std::malloc(size);
    if (p)
        counted(static_cast<long long>(malloc_usable_size(p)));
    return p;
}

void* countedRealloc(void* p, std::size_t size)
{
    const long long before = p ? static_cast<long long>(malloc_usable_size(p)) : 0;
    void* q = std::realloc(p, size);
    if (q)
        counted(static_cast<long long>(malloc_usable_size(q)) - before);
    return q;
}

void countedFree(void* p)
{
    if (p)
        counted(-static_cast<long long>(malloc_usable_size(p)));
    std::free(p);
}

/// ky_malloc blocks go through the same counter.
class CountingManager : public kyMemoryManagerInterface
{
public:
    void* allocate(unsigned long long size) override { return countedMalloc(size); }
    void* reallocate(void* p, unsigned long long size) override { return countedRealloc(p, size); }
    void release(void* p) override { countedFree(p); }
};

CountingManager g_manager;

} // namespace

// C++ allocations of the whole executable (the library's included) are counted
// while a measured read runs.
void* operator new(std::size_t size)
{
    if (void* p = countedMalloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size)
{
    return operator new(size);
}

void operator delete(void* p) noexcept
{
    countedFree(p);
}

void operator delete[](void* p) noexcept
{
    countedFree(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    countedFree(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    countedFree(p);
}

namespace {

// --- The document -----------------------------------------------------------------------

const std::string& document()
{
    static const std::string text = [] {
        std::string d;
        d.reserve(105u * 1024 * 1024);
        d += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- generated data set -->\n<dataset source=\"bench\">\n";
        static const char* names[] = {"Station", "Caf\xC3\xA9 Nord", "\xE6\x9D\xB1\xE4\xBA\xAC Tower", "Pier & Dock",
                                      "Hill"};
        static const char* kinds[] = {"sensor", "gauge", "meter"};
        std::mt19937 random(11);
        char buffer[512];
        unsigned int id = 0;
        while (d.size() < 100u * 1024 * 1024) {
            const unsigned int r = random();
            const char* name = names[r % 5];
            std::string escaped;
            for (const char* c = name; *c; ++c)
                escaped += *c == '&' ? std::string("&amp;") : std::string(1, *c);
            std::snprintf(buffer, sizeof(buffer),
                          "  <record id=\"%u\" kind=\"%s\" unit='m/s'>\n"
                          "    <name lang=\"en\">%s %u</name>\n"
                          "    <value t=\"2024-03-%02uT%02u:%02u:00\">%u.%02u</value>\n"
                          "    <flags>%s</flags>\n",
                          ++id, kinds[r % 3], escaped.c_str(), r % 1000, 1 + r % 28, r % 24, r % 60, r % 500, r % 100,
                          (r & 0x10000) ? "a &lt; b" : "ok");
            d += buffer;
            if (r % 17 == 0)
                d += "    <!-- checked by hand -->\n";
            if (r % 23 == 0)
                d += "    <raw><![CDATA[<packet>0x1F 0x2E</packet>]]></raw>\n";
            if (r % 31 == 0)
                d += "    <?audit pass?>\n";
            d += "    <empty/>\n  </record>\n";
        }
        d += "</dataset>\n";
        return d;
    }();
    return text;
}

struct Counts
{
    unsigned long long elements = 0;
    unsigned long long attributes = 0;
    unsigned long long text = 0; // bytes of character data, CDATA included
    unsigned long long others = 0; // comments, PIs, references, declaration
    bool operator==(const Counts& o) const
    {
        return elements == o.elements && attributes == o.attributes && text == o.text && others == o.others;
    }
};

// --- The reader -----------------------------------------------------------------------

class CountingReader : public kyXmlSax
{
public:
    Counts counts;
    bool onVersion(const kyString&) override { return ++counts.others; }
    bool onElementStart(const kyString&, unsigned int) override { return ++counts.elements; }
    bool onAttribute(const kyString&, const kyString&, unsigned int) override { return ++counts.attributes; }
    bool onCharData(const kyString& text, unsigned int) override
    {
        counts.text += text.length();
        return true;
    }
    bool onCDATA(const kyString& text, unsigned int) override
    {
        counts.text += text.length();
        return true;
    }
    bool onEntityReference(const kyString&, unsigned int, bool) override { return ++counts.others; }
    bool onComment(const kyString&, unsigned int) override { return ++counts.others; }
    bool onProcessingInstruction(const kyString&, const kyString&, unsigned int) override { return ++counts.others; }
};

// --- Expat --------------------------------------------------------------------------

Counts& counts(void* data)
{
    return *static_cast<Counts*>(data);
}

Counts readWithExpat(const std::string& text, bool elementsOnly)
{
    static const XML_Memory_Handling_Suite memory = {countedMalloc, countedRealloc, countedFree};
    Counts c;
    XML_Parser parser = XML_ParserCreate_MM(nullptr, &memory, nullptr);
    XML_SetUserData(parser, &c);
    if (elementsOnly)
        XML_SetStartElementHandler(parser, [](void* d, const XML_Char*, const XML_Char**) { ++counts(d).elements; });
    else
        XML_SetStartElementHandler(parser, [](void* d, const XML_Char*, const XML_Char** attributes) {
            ++counts(d).elements;
            for (; *attributes; attributes += 2)
                ++counts(d).attributes;
        });
    XML_SetEndElementHandler(parser, [](void*, const XML_Char*) {});
    if (!elementsOnly) {
        XML_SetXmlDeclHandler(parser, [](void* d, const XML_Char*, const XML_Char*, int) { ++counts(d).others; });
        XML_SetCharacterDataHandler(parser, [](void* d, const XML_Char*, int length) {
            counts(d).text += static_cast<unsigned int>(length);
        });
        XML_SetCommentHandler(parser, [](void* d, const XML_Char*) { ++counts(d).others; });
        XML_SetProcessingInstructionHandler(parser, [](void* d, const XML_Char*, const XML_Char*) { ++counts(d).others; });
        XML_SetStartCdataSectionHandler(parser, [](void*) {});
    }
    // The document in 1 MB pieces, as a file would arrive.
    const std::size_t piece = 1024 * 1024;
    for (std::size_t at = 0; at < text.size(); at += piece) {
        const std::size_t length = std::min(piece, text.size() - at);
        if (XML_Parse(parser, text.data() + at, static_cast<int>(length), at + length == text.size()) != XML_STATUS_OK) {
            c.elements = 0;
            break;
        }
    }
    XML_ParserFree(parser);
    return c;
}

/// Expat's MB/s per setting, for the ratio on the reader's rows.
double g_expatRate[2] = {0, 0};

/// Bytes per second, peak heap and MB/s of the run; returns the MB/s.
double finish(benchmark::State& state, std::chrono::steady_clock::duration elapsed, long long peak)
{
    const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(document().size());
    state.SetBytesProcessed(static_cast<long long>(bytes));
    state.counters["peak_heap_KB"] = static_cast<double>(peak) / 1024.0;
    const double seconds = std::chrono::duration<double>(elapsed).count();
    const double rate = seconds > 0 ? bytes / seconds / (1024.0 * 1024.0) : 0;
    state.counters["MB_per_s"] = rate;
    return rate;
}

void BM_Expat_Read(benchmark::State& state)
{
    const bool elementsOnly = state.range(0) != 0;
    const std::string& text = document();
    Counts last;
    long long peak = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        startCounting();
        last = readWithExpat(text, elementsOnly);
        peak = stopCounting();
        benchmark::DoNotOptimize(last);
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (last.elements == 0)
        state.SkipWithError("expat refused the document");
    g_expatRate[elementsOnly] = finish(state, elapsed, peak);
}

void BM_kyXmlSax_Read(benchmark::State& state)
{
    const bool elementsOnly = state.range(0) != 0;
    std::string& text = const_cast<std::string&>(document());
    kyMemoryManagerInterface* previous = kyMemoryControl::getMemoryManagerInterface();
    kyMemoryControl::setMemoryManager(&g_manager);
    Counts last;
    long long peak = 0;
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        startCounting();
        {
            CountingReader reader;
            if (elementsOnly) {
                reader.disableNotifyItemType(0xFFFu);
                reader.enableNotifyItemType(KY_XML_ELEMENT);
            }
            kyRefPointer<kySerializeAdapterMemory> adapter(
                new kySerializeAdapterMemory(&text[0], static_cast<unsigned int>(text.size())));
            reader.read(adapter.get());
            last = reader.counts;
            error = reader.getError().getString();
        }
        peak = stopCounting();
        benchmark::DoNotOptimize(last);
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    kyMemoryControl::setMemoryManager(previous);
    // The same counts as expat's (the reader reports each reference on its own
    // and leaves the references in the text: compare elements and attributes).
    const Counts expat = readWithExpat(text, elementsOnly);
    if (!error.empty() || last.elements != expat.elements || last.attributes != expat.attributes || last.elements == 0)
        state.SkipWithError(("reader and expat disagree: " + error).c_str());
    const double rate = finish(state, elapsed, peak);
    if (g_expatRate[elementsOnly] > 0)
        state.counters["vs_expat"] = rate / g_expatRate[elementsOnly];
}

// Expat first, so that each reader row can be compared with the row above it.
BENCHMARK(BM_Expat_Read)->Arg(0)->ArgName("elementsOnly")->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_kyXmlSax_Read)->Arg(0)->ArgName("elementsOnly")->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_Expat_Read)->Arg(1)->ArgName("elementsOnly")->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_kyXmlSax_Read)->Arg(1)->ArgName("elementsOnly")->Unit(benchmark::kMillisecond)->MinTime(2);

} // namespace
