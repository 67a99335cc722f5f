// Reading an OpenFlight database of 10^5 faces: 1000 objects, each a 10 x 10
// grid of quads over a shared 11 x 11 block of the vertex palette, every face
// lit with one material and a colour from the palette, written here record by
// record. Rows: FltLoad, our default load against OpenSceneGraph's flt plugin.
// Each run checks the triangle count it read (two per quad).
#include "kyDbBenchPeak.h"

#include "kyDbFlags.h"
#include "kyDbLibrary.h"
#include "kyDbManager.h"
#include "kyGeometry.h"
#include "kyGroup.h"
#include "kyRefPointer.h"

#include <benchmark/benchmark.h>
#include <osg/Geometry>
#include <osg/NodeVisitor>
#include <osg/PrimitiveSet>
#include <osgDB/Options>
#include <osgDB/ReadFile>
#include <osgDB/Registry>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Composes an OpenFlight file in memory, writes it to the benchmark folder once per process and
// reads it back through two loaders. FltBenchWriter supplies the byte-level records, fltBenchFile
// arranges them and fltBenchPath stores the result and hands out its name. Both benchmarks walk
// the scene they loaded and compare its triangles with one expected total. kyDbFltPeakWork does a
// single load for the memory measurement, using the same file and load functions.
constexpr unsigned int kFltBenchObjects = 1000;
constexpr unsigned int kFltBenchGrid = 10;
// 2 * 1000 * 10 * 10 = 200,000.
constexpr unsigned long long kFltBenchTriangles =
    2ull * kFltBenchObjects * kFltBenchGrid * kFltBenchGrid;

// Appends big-endian values to a growing byte vector. One start position is remembered, so a
// record must be ended before the next begins; nesting in the file is expressed by separate level
// records.
class FltBenchWriter
{
public:
    void u8(unsigned int v) { bytes.push_back(static_cast<unsigned char>(v)); }
    // High byte first, with u8 cutting off the rest: 1610 = 0x064A becomes 06 4A.
    void u16(unsigned int v)
    {
        u8(v >> 8);
        u8(v);
    }
    void u32(std::uint32_t v)
    {
        u16(v >> 16);
        u16(v & 0xFFFF);
    }
    void f32(float v)
    {
        std::uint32_t bits;
        // Copies the bit pattern rather than converting the value: 1.0f becomes 3F 80 00 00.
        std::memcpy(&bits, &v, 4);
        u32(bits);
    }
    void f64(double v)
    {
        std::uint64_t bits;
        std::memcpy(&bits, &v, 8);
        u32(static_cast<std::uint32_t>(bits >> 32));
        u32(static_cast<std::uint32_t>(bits));
    }
    void zeros(unsigned int n) { bytes.insert(bytes.end(), n, 0); }
    // Writes a field of fixed width: longer text is cut and shorter text is filled with zeros.
    // "grey" in 12 bytes is four letters and eight zeros.
    void text(const std::string& t, unsigned int size)
    {
        for (unsigned int i = 0; i < size; ++i)
            u8(i < t.size() ? static_cast<unsigned char>(t[i]) : 0);
    }
    /// Starts a record; end() writes its length.
    void begin(unsigned int opcode)
    {
        // Remembers where the record starts so that end() can find the two length bytes, written
        // as zero here.
        m_start = bytes.size();
        u16(opcode);
        u16(0);
    }
    void end()
    {
        // The length includes the four bytes of opcode and length, so simple() yields 4. It has 16
        // bits, which limits a record to 65,535 bytes; the colour palette has 4 + 128 + 4096 =
        // 4228.
        const std::size_t length = bytes.size() - m_start;
        bytes[m_start + 2] = static_cast<unsigned char>(length >> 8);
        bytes[m_start + 3] = static_cast<unsigned char>(length);
    }
    void simple(unsigned int opcode)
    {
        begin(opcode);
        end();
    }
    std::vector<unsigned char> bytes;

private:
    std::size_t m_start = 0;
};

std::vector<unsigned char> fltBenchFile()
{
    FltBenchWriter w;
    w.begin(1); // header, revision 1610
    w.text("db", 8);
    w.u32(1610);
    // 16 bytes are written so far (4 of record head, 8 of name, 4 of revision), and zeros fill the
    // record up to 276. The other subtractions in this function work the same way: wanted offset
    // minus current offset.
    w.zeros(276 - 16);
    w.end();
    w.begin(32); // colour palette
    w.zeros(128);
    // Gives 1024 different entries; the last is 1023 * 37 = 37,851, or 0xFF0093DB.
    for (unsigned int i = 0; i < 1024; ++i)
        w.u32(0xFF000000u | ((i * 37) & 0xFFFFFF));
    w.end();
    w.begin(113); // material 0
    w.u32(0);
    w.text("grey", 12);
    w.u32(0);
    for (float v : {0.3f, 0.3f, 0.3f, 0.8f, 0.8f, 0.8f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 10.0f, 1.0f})
        w.f32(v);
    w.end();
    // The vertex palette: one 11 x 11 block per object.
    constexpr unsigned int n = kFltBenchGrid + 1;
    // Must equal the length of the vertex record below, 4 + 2 + 2 + 3 * 8 + 4 + 4 = 40, because
    // the faces find their vertices by byte offset.
    constexpr unsigned int vertexSize = 40;
    w.begin(67);
    // The total covers this 8-byte record and the vertices behind it: 8 + 1000 * 121 * 40 =
    // 4,840,008.
    w.u32(8 + kFltBenchObjects * n * n * vertexSize);
    w.end();
    for (unsigned int o = 0; o < kFltBenchObjects; ++o)
        for (unsigned int j = 0; j < n; ++j)
            for (unsigned int i = 0; i < n; ++i) {
                w.begin(68);
                w.u16(0);
                w.u16(0x2000); // no colour
                // Blocks stand 40 to a row at a spacing of 20, so the 10-wide grids do not touch.
                // Object 999 starts at x = 39 * 20 = 780 and y = 24 * 20 = 480.
                w.f64(static_cast<double>(i) + 20.0 * (o % 40));
                w.f64(static_cast<double>(j) + 20.0 * (o / 40));
                w.f64(static_cast<double>((i * 7 + j * 3) % 11) * 0.1);
                w.u32(0);
                w.u32(0);
                w.end();
            }
    // Opcode 10 opens a level and 11 closes it. Objects, their faces and the faces' vertex lists
    // each sit one level deeper, and every opening needs its closing record.
    w.simple(10);
    for (unsigned int o = 0; o < kFltBenchObjects; ++o) {
        w.begin(4); // object
        w.text("o" + std::to_string(o), 8);
        w.zeros(28 - 12);
        w.end();
        w.simple(10);
        for (unsigned int j = 0; j < kFltBenchGrid; ++j)
            for (unsigned int i = 0; i < kFltBenchGrid; ++i) {
                w.begin(5); // face: lit with the material, colour index
                w.text("f", 8);
                w.zeros(18 - 12);
                w.u8(0); // draw type: solid, back-face culled
                w.zeros(25 - 19);
                w.u8(0);  // template
                w.u16(0xFFFF);
                w.u16(0xFFFF); // no texture
                w.u16(0);      // material 0
                w.zeros(44 - 32);
                w.u32(0);      // flags
                w.u8(3);       // light mode: vertex colours, lit
                w.zeros(64 - 49);
                w.u16(0xFFFF); // no mapping
                w.u16(0);
                // The palette entry sits above seven low bits, which are all set: entry 1008, the
                // highest used, gives 1008 * 128 + 127 = 129,151.
                w.u32(((o + j) % 1024) * 128 + 127);
                w.zeros(80 - 72);
                w.end();
                w.simple(10);
                w.begin(72);
                // Offsets count from the start of the palette record, hence the 8. Object 1 starts
                // at 8 + 121 * 40 = 4848.
                const unsigned int base = 8 + o * n * n * vertexSize;
                // Goes round the quad counter-clockwise seen from above, which matters because
                // back faces are culled. The first face of object 0 uses vertices 0, 1, 12, 11 at
                // offsets 8, 48, 488, 448.
                for (const unsigned int corner : {j * n + i, j * n + i + 1, (j + 1) * n + i + 1, (j + 1) * n + i})
                    w.u32(base + corner * vertexSize);
                w.end();
                w.simple(11);
            }
        w.simple(11);
    }
    w.simple(11);
    return w.bytes;
}

const std::string& fltBenchPath()
{
    static const std::string path = [] {
        const std::string file = kyDbBenchFolder() + "/grid.flt";
        const std::vector<unsigned char> bytes = fltBenchFile();
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before its name is returned.
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return file;
    }();
    return path;
}

// Counts by corners for separate triangles and quads, and by primitive lengths for other types, so
// the total holds however the loader grouped the faces.
unsigned long long fltBenchTriangles(const kyGeometry* geometry)
{
    const int type = geometry->getGeoPrimType();
    const kyArray<unsigned int>& lengths = geometry->getPrimLengthArray();
    // With an index array the corners are its entries, since shared coordinates would give too low
    // a count.
    const unsigned int corners = geometry->getIndexArray().getSize() ? geometry->getIndexArray().getSize()
                                                                    : geometry->getCoordinateArray().getSize();
    if (type == KY_PRIM_TRIS)
        return corners / 3;
    if (type == KY_PRIM_QUADS)
        return corners / 4 * 2;
    // A run of n corners makes n - 2 triangles, so lengths 22 and 4 add 20 + 2. Shorter runs are
    // skipped because the unsigned subtraction would wrap.
    unsigned long long triangles = 0;
    for (unsigned int i = 0; i < lengths.getSize(); ++i)
        if (lengths.get(i) > 2)
            triangles += lengths.get(i) - 2;
    return triangles;
}

// Adds to the caller's total while descending through groups. The node must not be null, and a
// node reached through two parents counts twice.
void fltBenchCount(kyNode* node, unsigned long long& triangles)
{
    if (node->isOfType(kyGeometry::getClassType())) {
        triangles += fltBenchTriangles(static_cast<kyGeometry*>(node));
        return;
    }
    if (node->isGroupNode()) {
        kyGroup* group = static_cast<kyGroup*>(node);
        for (unsigned int i = 0; i < group->getNumberOfNodes(); ++i)
            fltBenchCount(group->getNode(i), triangles);
    }
}

kyNode* fltBenchLoadOurs()
{
    static const bool started = (kyInitializeDbManagers(), true);
    (void)started;
    return kyDbManager::loadDB(kyString(fltBenchPath().c_str()), kyString(), KY_DB_FLAG_NO_PROGRESS, 0, kyString());
}

/// Counts OpenSceneGraph's triangles, whatever the primitive mode.
class FltBenchOsgCounter : public osg::NodeVisitor
{
public:
    // Visits all children, including those a switch or level-of-detail node would hide.
    FltBenchOsgCounter() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    void apply(osg::Drawable& drawable) override
    {
        osg::Geometry* geometry = drawable.asGeometry();
        if (!geometry)
            return;
        for (unsigned int i = 0; i < geometry->getNumPrimitiveSets(); ++i) {
            const osg::PrimitiveSet* set = geometry->getPrimitiveSet(i);
            // The number of corners the set draws, for indexed and unindexed sets alike.
            const unsigned int count = set->getNumIndices();
            switch (set->getMode()) {
            case GL_TRIANGLES: triangles += count / 3; break;
            case GL_QUADS: triangles += count / 4 * 2; break;
            case GL_TRIANGLE_STRIP: case GL_TRIANGLE_FAN: case GL_POLYGON:
                triangles += count > 2 ? count - 2 : 0;
                break;
            default: break;
            }
        }
    }
    unsigned long long triangles = 0;
};

void BM_kyDb_FltLoad(benchmark::State& state)
{
    // Generates and writes the file now, so that this is not timed in the first iteration.
    fltBenchPath();
    for (auto _ : state) {
        kyRefPointer<kyNode> root(fltBenchLoadOurs());
        unsigned long long triangles = 0;
        if (root.get())
            fltBenchCount(root.get(), triangles);
        // The total must match exactly, so a load that drops or repeats faces is reported as an
        // error. Counting is inside the timed loop in both rows.
        if (triangles != kFltBenchTriangles)
            state.SkipWithError("wrong triangle count");
    }
}

/// OpenSceneGraph's read of the file, never from its object cache.
osg::ref_ptr<osg::Node> fltBenchLoadOsg()
{
    osg::ref_ptr<osgDB::Options> options = new osgDB::Options();
    options->setObjectCacheHint(osgDB::Options::CACHE_NONE);
    osgDB::Registry::instance()->clearObjectCache();
    return osgDB::readRefNodeFile(fltBenchPath(), options.get());
}

void BM_osg_FltLoad(benchmark::State& state)
{
    fltBenchPath();
    for (auto _ : state) {
        osg::ref_ptr<osg::Node> node = fltBenchLoadOsg();
        FltBenchOsgCounter counter;
        if (node)
            node->accept(counter);
        if (counter.triangles != kFltBenchTriangles)
            state.SkipWithError("wrong triangle count");
    }
}

} // namespace

// Writes the file and starts the chosen library before calling ready(), so that the load is what
// remains to be measured.
bool kyDbFltPeakWork(const std::string& who, const std::function<void()>& ready)
{
    fltBenchPath();
    if (who == "kyDb") {
        static const bool started = (kyInitializeDbManagers(), true);
        (void)started;
        ready();
        kyRefPointer<kyNode> root(fltBenchLoadOurs());
        return root.valid();
    }
    // Looking up the extension loads the plugin ahead of the measurement.
    osgDB::Registry::instance()->getReaderWriterForExtension("flt");
    ready();
    return fltBenchLoadOsg().valid();
}

BENCHMARK(BM_kyDb_FltLoad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_osg_FltLoad)->Unit(benchmark::kMillisecond)->UseRealTime();
