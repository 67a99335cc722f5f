/*
 * Times two XML writers on the same prepared records and compares their cost in seconds per byte.
 * The records are built once and shared. The libxml2 run leaves its seconds per byte in a global,
 * which the other run then divides by its own, so the libxml2 run has to come first. The sequence
 * of calls in onWrite is repeated by hand in the libxml2 loop; a change to one has to be made in
 * the other, or the two no longer write the same content.
 */
#include "kyRefPointer.h"
#include "kySerializeAdapterMemory.h"
#include "kyXmlSax.h"

#include <benchmark/benchmark.h>
#include <libxml/xmlwriter.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

// Writing one large document (about 30 MB: 200,000 records, each an element
// with three attributes, one of which needs escaping, an element of
// character data with "&" and "<" in it, and now and then a comment) with
// TAB indentation, the writer beside libxml2's text writer making the same
// calls into a memory buffer. Counters: MB/s (bytes_per_second) and, on the
// writer's row, its throughput over libxml2's (vs_libxml2). Build with
// -DKY_BUILD_BENCH=ON in Release.

namespace {

// Both write loops and the record vector use this count. The size checks below expect at least 20
// MiB of output, and the sink holds 48 MiB, so a new count has to keep the document between the
// two.
constexpr int WRITER_BENCH_RECORDS = 200000;

/// The texts of one record, made once so that both writers format nothing.
struct WriterBenchRecord
{
    std::string id;
    std::string label;
    std::string text;
};

const std::vector<WriterBenchRecord>& writerBenchRecords()
{
    // Built on the first call, which is why both benchmarks call this function before their timed
    // loops.
    static const std::vector<WriterBenchRecord> records = [] {
        std::vector<WriterBenchRecord> made(WRITER_BENCH_RECORDS);
        for (int i = 0; i < WRITER_BENCH_RECORDS; ++i) {
            made[i].id = std::to_string(i);
            // Quotes and angle brackets make the attribute need escaping: record 100 gives item
            // "3" of <set>, since 100 % 97 is 3.
            made[i].label = "item \"" + std::to_string(i % 97) + "\" of <set>";
            made[i].text = "value " + std::to_string(i * 7) + " & more text for record <" + std::to_string(i) + ">";
        }
        return made;
    }();
    return records;
}

/// Seconds per byte libxml2 took; the writer's row compares with it.
double g_writerBenchPeerSeconds = 0;

class kyXmlBenchWriter : public kyXmlSax
{
protected:
    void onWrite() override
    {
        const std::vector<WriterBenchRecord>& records = writerBenchRecords();
        writeElementStart("scene");
        writeAttribute("version", "2");
        for (int i = 0; i < WRITER_BENCH_RECORDS; ++i) {
            const WriterBenchRecord& r = records[i];
            // True for records 0, 100, 200 and so on, which makes 2,000 comments.
            if (i % 100 == 0)
                writeComment("block");
            writeElementStart("node");
            writeAttribute("id", r.id.c_str());
            writeAttribute("kind", "mesh");
            writeAttribute("label", r.label.c_str());
            writeCharDataElement("text", r.text.c_str());
            writeElementEnd();
        }
        writeElementEnd();
    }
};

void BM_kyXmlSax_WriteLibxml2(benchmark::State& state)
{
    const std::vector<WriterBenchRecord>& records = writerBenchRecords();
    std::size_t bytes = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        xmlBufferPtr buffer = xmlBufferCreateSize(48u << 20);
        xmlTextWriterPtr writer = xmlNewTextWriterMemory(buffer, 0);
        xmlTextWriterSetIndent(writer, 1);
        xmlTextWriterSetIndentString(writer, BAD_CAST "\t");
        xmlTextWriterStartDocument(writer, nullptr, "UTF-8", "yes");
        xmlTextWriterStartElement(writer, BAD_CAST "scene");
        xmlTextWriterWriteAttribute(writer, BAD_CAST "version", BAD_CAST "2");
        for (int i = 0; i < WRITER_BENCH_RECORDS; ++i) {
            const WriterBenchRecord& r = records[i];
            if (i % 100 == 0)
                xmlTextWriterWriteComment(writer, BAD_CAST "block");
            xmlTextWriterStartElement(writer, BAD_CAST "node");
            xmlTextWriterWriteAttribute(writer, BAD_CAST "id", BAD_CAST r.id.c_str());
            xmlTextWriterWriteAttribute(writer, BAD_CAST "kind", BAD_CAST "mesh");
            xmlTextWriterWriteAttribute(writer, BAD_CAST "label", BAD_CAST r.label.c_str());
            xmlTextWriterWriteElement(writer, BAD_CAST "text", BAD_CAST r.text.c_str());
            xmlTextWriterEndElement(writer);
        }
        xmlTextWriterEndElement(writer);
        xmlTextWriterEndDocument(writer);
        // The buffer outlives the writer and is freed separately, so its length and content can
        // still be read here.
        xmlFreeTextWriter(writer);
        bytes = xmlBufferLength(buffer);
        benchmark::DoNotOptimize(xmlBufferContent(buffer));
        xmlBufferFree(buffer);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // The return values of the calls above are ignored, so a short document is the sign that they
    // failed. The shift binds before the comparison: 20u << 20 is 20,971,520 bytes.
    if (bytes < 20u << 20)
        state.SkipWithError("libxml2 wrote too little");
    // For example, 3 seconds over 10 iterations of 30,000,000 bytes is 1e-8 seconds per byte.
    g_writerBenchPeerSeconds = seconds / static_cast<double>(state.iterations()) / static_cast<double>(bytes);
    state.counters["doc_MB"] = static_cast<double>(bytes) / 1e6;
    state.SetBytesProcessed(static_cast<long long>(bytes) * state.iterations());
}

void BM_kyXmlSax_Write(benchmark::State& state)
{
    writerBenchRecords();
    std::vector<unsigned char> sink(48u << 20);
    kyRefPointer<kySerializeAdapterMemory> adapter =
        new kySerializeAdapterMemory(sink.data(), static_cast<unsigned int>(sink.size()));
    kyXmlBenchWriter writer;
    std::size_t bytes = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // Every iteration starts again at the front of the same sink.
        adapter->reset(sink.data(), static_cast<unsigned int>(sink.size()));
        writer.write(adapter.get());
        // The adapter's length counts as the room left: 50,331,648 minus 20,331,648 left would be
        // 30,000,000 bytes written.
        bytes = sink.size() - adapter->length();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(sink.data());
    }
    if (writer.hasError() || bytes < 20u << 20 || sink[0] != '<')
        state.SkipWithError("the writer failed");
    const double perByte = seconds / static_cast<double>(state.iterations()) / static_cast<double>(bytes);
    // Stays zero when the libxml2 run was filtered out, and the counter is then omitted. Peer time
    // is on top, so a value above 1 means this writer is faster.
    if (g_writerBenchPeerSeconds > 0)
        state.counters["vs_libxml2"] = g_writerBenchPeerSeconds / perByte;
    state.counters["doc_MB"] = static_cast<double>(bytes) / 1e6;
    state.SetBytesProcessed(static_cast<long long>(bytes) * state.iterations());
}

BENCHMARK(BM_kyXmlSax_WriteLibxml2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_kyXmlSax_Write)->Unit(benchmark::kMillisecond);

} // namespace
