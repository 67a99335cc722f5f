/*
 * Pins down the byte record of a geometry: what write produces, what read takes back, and how the
 * stream version and the adapter flags change both. Geometries are built through the interface,
 * written to a stream in memory as an object chunk, and read back through the object factory. Two
 * geometries are compared through a list of text lines, the same lines an external Python script
 * prints when it parses a record, so both implementations check each other. Further tests cut or
 * alter the bytes by hand to see how damaged input is handled. The last one stores records as fuzz
 * seeds when an environment variable asks for it.
 */
#include "kyGeometry.h"
#include "kyGraphLibrary.h"
#include "kyGroup.h"
#include "kyInstancedGeometry.h"
#include "kyQuadTexMapping.h"
#include "kyTriGeometry.h"
#include "kyVertexAttributeList.h"

#include "geometry/kyGeometryTestSupport.h"
#include "kyByteTestSupport.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kyGeometryTestSupport::array;
typedef kyTestSupport::Bytes RecordBytes;

/// The geometry part of a record: what write produces after the node part.
RecordBytes recordGeometryPart(kyGeometry& geometry, unsigned int version)
{
    // The node part is written alone first to learn its length. This relies on write putting the
    // same node bytes at the front of the full record; the remainder is then the geometry part.
    kyTestSupport::ByteStream node;
    node.setAdapterVersion(version);
    // The qualified name bypasses the virtual write, which would add the geometry part.
    geometry.kyNode::write(&node);
    const std::size_t nodeSize = node.rest().size();
    kyTestSupport::ByteStream out;
    out.setAdapterVersion(version);
    geometry.write(&out);
    const RecordBytes all = out.rest();
    return RecordBytes(all.begin() + static_cast<long>(nodeSize), all.end());
}

/// The object chunk of object on a fresh stream of that version.
RecordBytes recordChunk(kyObject* object, unsigned int version)
{
    kyTestSupport::ByteStream out;
    out.setAdapterVersion(version);
    // Writes through the object layer, so the chunk carries what readObject needs to choose a
    // class, ahead of the object's own record.
    kyObject::writeObject(object, &out, 0, kyString(), true);
    return out.rest();
}

/// The object read back from a chunk (null when none), with the adapter's flags.
kyRefPointer<kyObject> recordReadChunk(const RecordBytes& bytes, unsigned int version,
                                       unsigned long long flags = 0)
{
    kyTestSupport::ByteStream in(bytes);
    in.setAdapterVersion(version);
    in.setAdapterFlags(flags);
    kyRefPointer<kyObject> object(kyObject::readObject(&in, 0, kyString(), true));
    return object;
}

kyRefPointer<kyGeometry> recordReadGeometry(const RecordBytes& bytes, unsigned int version,
                                            unsigned long long flags = 0)
{
    kyRefPointer<kyObject> object = recordReadChunk(bytes, version, flags);
    // The type is tested before the static_cast below. Subclasses pass too, while a failed read or
    // another kind of object gives a null pointer for the caller to check.
    if (!object.valid() || !object->isOfType(kyGeometry::getClassType()))
        return kyRefPointer<kyGeometry>();
    return kyRefPointer<kyGeometry>(static_cast<kyGeometry*>(object.get()));
}

/// The geometry of the oracle's "full" sample, built through the interface.
kyRefPointer<kyGeometry> recordFullGeometry()
{
    // These values have to agree with the sample in the oracle script, since the bytes of both are
    // compared. A change here needs the same change there.
    kyRefPointer<kyGeometry> g = new kyGeometry(kyString("full"));
    g->setBoundaryCenter(kyVec3(1, 2, 3));
    g->setBoundaryRadius(4);
    g->unResetBoundary();
    g->setCullMask(0x11);
    g->setIntersectMask(0x22);
    g->setPointSize(2.5f);
    g->setLineWidth(3.0f);
    g->setGeoPrimType(KY_PRIM_TRIS);
    g->setPrimLengthArray(array({3u}));
    g->setCoordinateArray(array({kyVec3(0, 0, 0), kyVec3(1, 0, 0), kyVec3(0, 1, 0)}));
    g->setColorArray(array({kyVec4(1, 0, 0, 1)}));
    g->setColorBind(KY_BIND_OVERALL);
    g->setNormalArray(array({kyVec3(0, 0, 1), kyVec3(0, 0, 1), kyVec3(0, 0, 1)}));
    g->setNormalBind(KY_BIND_PER_VERTEX);
    g->setIndexArray(array({0u, 1u, 2u}));
    // Weights with one pair, with two and with none, so the record contains each of these lengths.
    g->setWeightArray(array({kyWeight(0.5f), kyWeight(0.25f, 0.75f), kyWeight()}));
    // Two units, of which only unit 0 gets coordinates. The record must keep the empty unit 1 as
    // well.
    g->setTextureUnits(2);
    g->setTexCoordinateArray(array({kyVec2(0, 0), kyVec2(1, 0), kyVec2(0, 1)}), 0);
    g->setTexBind(KY_BIND_PER_VERTEX, 0);
    g->setEdgeArray(array<unsigned char>({1, 0, 1}));
    g->useDisplayList(true);
    g->usePerfectWeightedNormals(true);
    // The raw pointer is handed to the geometry and not deleted here; the geometry holds the list
    // from then on.
    auto* list = new kyVertexAttributeListTemplate<kyVec3>();
    list->getValues() = array({kyVec3(1, 2, 3), kyVec3(4, 5, 6)});
    g->addVertexAttributeList(list);
    return g;
}

/// Runs the oracle; the lines of its output.
std::vector<std::string> recordOracle(const std::string& arguments, const std::string& input = std::string())
{
    std::string command = std::string("python3 ") + KY_GEOMETRY_RECORD_ORACLE + " " + arguments;
    // The pipe is opened for reading, so input for the script has to come from a file redirected
    // to its standard input.
    std::string inputFile;
    if (!input.empty()) {
        inputFile = (std::filesystem::temp_directory_path() /
                     ("kyGeometryRecord_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                      "_" + std::to_string(reinterpret_cast<std::uintptr_t>(&input)) + ".hex"))
                        .string();
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the command starts.
        std::ofstream(inputFile) << input;
        command += " < " + inputFile;
    }
    FILE* pipe = ::popen(command.c_str(), "r");
    std::vector<std::string> lines;
    // No process means no lines, which the callers notice when they compare the result or its
    // size.
    if (!pipe)
        return lines;
    char buffer[1 << 16];
    std::string line;
    while (std::fgets(buffer, sizeof(buffer), pipe)) {
        // A line longer than the buffer arrives in pieces. They are joined until the newline turns
        // up, and only then is the line stored.
        line += buffer;
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
            lines.push_back(line);
            line.clear();
        }
    }
    // pclose waits for the script. A non-zero exit status fails the test, while the lines read so
    // far are still returned.
    EXPECT_EQ(::pclose(pipe), 0) << command;
    if (!inputFile.empty())
        std::filesystem::remove(inputFile);
    return lines;
}

// Two lower-case digits per byte, in stream order; the third character of the buffer is for the
// terminator.
std::string recordHex(const RecordBytes& bytes)
{
    std::string hex;
    char two[3];
    for (unsigned char b : bytes) {
        std::snprintf(two, sizeof(two), "%02x", b);
        hex += two;
    }
    return hex;
}

RecordBytes recordFromHex(const std::string& hex)
{
    RecordBytes bytes;
    // Takes two digits at a time, so "3f80" gives 0x3F and 0x80. The bound i + 1 ignores a single
    // digit left at the end.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Gives a float as the eight hex digits of its bits, such as 3f800000 for 1.0f. Comparing this
// text is exact: -0.0f gives 80000000 and differs from 0.0f, which == would not show. The digits
// run from the highest byte down, the reverse of the order in the record.
std::string recordBits(float value)
{
    unsigned int raw = 0;
    std::memcpy(&raw, &value, 4);
    char text[9];
    std::snprintf(text, sizeof(text), "%08x", raw);
    return text;
}

// Joins components with commas and vectors with semicolons, so the kyVec2 values (0, 0) and (1, 0)
// give "00000000,00000000;3f800000,00000000". An empty array gives "-", which keeps the line from
// ending in nothing.
template <class V>
std::string recordVectors(const kyArray<V>& values, unsigned int components)
{
    std::string out;
    for (unsigned int i = 0; i < values.getSize(); ++i) {
        if (i)
            out += ";";
        for (unsigned int c = 0; c < components; ++c)
            out += (c ? "," : "") + recordBits(values.get(i)[c]);
    }
    return out.empty() ? "-" : out;
}

// The cast to long long makes bytes and enum values print as numbers, so the edge flags 1, 0, 1
// give "1,0,1".
template <class T>
std::string recordNumbers(const kyArray<T>& values)
{
    std::string out;
    for (unsigned int i = 0; i < values.getSize(); ++i)
        out += (i ? "," : "") + std::to_string(static_cast<long long>(values.get(i)));
    return out.empty() ? "-" : out;
}

/// The lines the oracle prints for a record of geometry (no user data, no
/// state, lists of three-component or float values).
std::vector<std::string> recordExpectedLines(kyGeometry& g, unsigned int version)
{
    // The order of the lines is part of the result, because whole vectors are compared with the
    // output of the script.
    std::vector<std::string> lines;
    const auto add = [&](const std::string& key, const std::string& value) { lines.push_back(key + " " + value); };
    add("key", "acf9f9e4");
    add("size", "whole");
    const kyVec3& c = g.getBoundaryCenter();
    char tail[32];
    // Just the low six bits of the boundary flags go into the line, so a difference in higher bits
    // is not noticed here.
    std::snprintf(tail, sizeof(tail), ";%d;%02x", static_cast<int>(g.getBoundaryMode()), g.getBoundaryFlags() & 0x3F);
    add("boundary", recordBits(c.x) + "," + recordBits(c.y) + "," + recordBits(c.z) + "," +
                        recordBits(g.getBaseOffsetBoundary()) + "," + recordBits(g.getBoundaryRadius()) + tail);
    add("name", kyTestSupport::text(g.getName()));
    char masks[40];
    // Two masks come from the geometry and two are fixed to all ones, so a geometry with other
    // values there would not match its own record.
    std::snprintf(masks, sizeof(masks), "%08x;%08x;ffffffff;ffffffff", g.getCullMask(), g.getIntersectMask());
    add("masks", masks);
    add("state", "00000000");
    add("sizes", recordBits(g.getPointSize()) + "," + recordBits(g.getLineWidth()));
    add("types", std::to_string(g.getGeoPrimType()) + ";" + std::to_string(g.getNormalBind()) + ";" +
                     std::to_string(g.getColorBind()));
    add("displaylist", g.useDisplayList() ? "1" : "0");
    add("texbind", recordNumbers(g.getTexBindArray()));
    add("primlengths", recordNumbers(g.getPrimLengthArray()));
    add("coordinates", recordVectors(g.getCoordinateArray(), 3));
    add("colors", recordVectors(g.getColorArray(), 4));
    add("normals", recordVectors(g.getNormalArray(), 3));
    add("indices", recordNumbers(g.getIndexArray()));
    std::string weights;
    // A pair is written as weight:index, pairs are joined with a slash and vertices with a
    // semicolon. The weight (0.25, 0.75) becomes 3e800000:1/3f400000:2.
    for (unsigned int i = 0; i < g.getWeightArray().getSize(); ++i) {
        const kyArray<kyWeightValue>& values = g.getWeightArray().get(i).getValues();
        weights += i ? ";" : "";
        for (unsigned int k = 0; k < values.getSize(); ++k)
            weights += (k ? "/" : "") + recordBits(values.get(k).getWeight()) + ":" +
                       std::to_string(values.get(k).getIndex());
    }
    add("weights", weights.empty() ? "-" : weights);
    add("units", std::to_string(g.getTextureUnits()));
    for (unsigned int unit = 0; unit < g.getTextureUnits(); ++unit)
        add("unit" + std::to_string(unit), recordVectors(g.getTexCoordinateArray(unit), 2));
    add("edges", recordNumbers(g.getEdgeArray()));
    const kyVertexAttributeManager& holder = g.getVertexAttributeManager();
    add("holder", std::string(holder.hasOverallBinding() ? "1" : "0") + "," + (holder.hasPrimBinding() ? "1" : "0") +
                      "," + (holder.hasVertexBinding() ? "1" : "0"));
    const kyArray<kyRefPointer<kyVertexAttributeList>> lists = g.getVertexAttributeLists();
    add("lists", std::to_string(lists.getSize()));
    for (unsigned int i = 0; i < lists.getSize(); ++i) {
        char key[16];
        std::snprintf(key, sizeof(key), "%08x", kyObject::getFactoryKey(lists.get(i)->getType()));
        // The values are spelled out for three-component lists. Another type gives "?" and is
        // compared by its key alone.
        auto* vec3 = dynamic_cast<kyVertexAttributeListTemplate<kyVec3>*>(lists.get(i).get());
        add("list" + std::to_string(i), std::string(key) + " " + (vec3 ? recordVectors(vec3->getValues(), 3) : "?"));
    }
    // The tail exists from version 5 on. It holds the two flags for weighted normals and a third
    // value that is expected to be 1.
    if (version >= 5)
        add("tail", std::string(g.usePerfectWeightedNormals() ? "1" : "0") + "," +
                        (g.smoothAllWeightedNormals() ? "1" : "0") + ",1");
    // The script must have nothing left to read after the last field.
    add("rest", "0");
    return lines;
}

/// Every field the record stores, compared.
void recordExpectSame(kyGeometry& a, kyGeometry& b, unsigned int version)
{
    // The version decides whether the tail line is produced. At version 4 the flags for weighted
    // normals are lost, and comparing them would fail without cause.
    EXPECT_EQ(recordExpectedLines(a, version), recordExpectedLines(b, version));
    EXPECT_EQ(a.getTexBindArray().getSize(), b.getTexBindArray().getSize());
    for (unsigned int i = 0; i < a.getTexBindArray().getSize(); ++i)
        EXPECT_EQ(a.getTexBind(i), b.getTexBind(i));
}

TEST(kyGeometryRecord, NewGeometryTakesThirtyBytesAfterTheNodeAtVersionFour)
{
    kyRefPointer<kyGeometry> geometry = new kyGeometry(kyString("n"));
    const RecordBytes v4 = recordGeometryPart(*geometry, 4);
    // The 30 bytes add up as 8 for the two sizes, 4 for types and display list, 2 for the binding,
    // 5 for the empty arrays, 1 for weights, 2 for the unit, 1 for edges and 7 for the holder.
    // 1.0f appears as 00 00 80 3F, lowest byte first.
    const RecordBytes expected = {0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x80, 0x3F, // point size, line width
                                  0x00, 0x00, 0x00, 0x00,                         // type, bindings, display list
                                  0x01, 0x00,                                     // one texture binding
                                  0x00, 0x00, 0x00, 0x00, 0x00,                   // five empty arrays
                                  0x00,                                           // weights
                                  0x01, 0x00,                                     // one empty unit
                                  0x00,                                           // edge flags
                                  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};      // attribute-list holder
    EXPECT_EQ(v4, expected);
    const RecordBytes v5 = recordGeometryPart(*geometry, 5);
    RecordBytes expected5 = expected;
    // Version 5 appends three bytes: both flags off, then a 1. That makes 33.
    expected5.insert(expected5.end(), {0x00, 0x00, 0x01});
    EXPECT_EQ(v5, expected5);

    // Version 6 is expected to have the same size as version 5, so the test is for "at least 5",
    // not for one exact version.
    for (unsigned int version : {4u, 5u, 6u}) {
        kyTestSupport::ByteStream sizing;
        sizing.setAdapterVersion(version);
        kyTestSupport::ByteStream node;
        geometry->kyNode::write(&node);
        EXPECT_EQ(geometry->getDataSize(&sizing), node.rest().size() + (version >= 5 ? 33 : 30));
    }
    kyTestSupport::ByteStream sizing;
    // Without a stream there is no version to ask for, and the size is that of the longer layout
    // with the tail.
    EXPECT_EQ(geometry->getDataSize(nullptr), geometry->kyNode::getDataSize(&sizing) + 33);
}

TEST(kyGeometryRecord, ValueBytesFollowTheTable)
{
    kyRefPointer<kyGeometry> geometry = new kyGeometry();
    geometry->setColorArray(array({kyVec4(1, 0, 0, 1)}));
    // The colour array starts at 8 + 4 + 2 + 1 + 1 = 16 and takes one count byte and sixteen bytes
    // of floats, hence the range from 16 to 33.
    const RecordBytes part = recordGeometryPart(*geometry, 4);
    // After sizes, type bytes, the binding count and binding, lengths and coordinates.
    const RecordBytes colour(part.begin() + 16, part.begin() + 33);
    EXPECT_EQ(colour, (RecordBytes{0x01, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                   0x00, 0x00, 0x80, 0x3F}));

    kyTestSupport::ByteStream out;
    kyWeightValue(0.5f, 2).write(&out);
    // Four bytes for the weight, then four for the index, both lowest byte first.
    EXPECT_EQ(out.rest(), (RecordBytes{0x00, 0x00, 0x00, 0x3F, 0x02, 0x00, 0x00, 0x00}));
    kyQuadTexMapping().write(&out);
    // Unlike the other values, the mapping stores its floats highest byte first, so 1.0f is 3F 80
    // 00 00. The corners are (0, 0), (1, 0), (1, 1) and (0, 1). The comparison also relies on the
    // earlier rest() having emptied the stream, because the bytes of the weight value are not
    // expected again.
    EXPECT_EQ(out.rest(), (RecordBytes{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3F, 0x80, 0x00,
                                       0x00, 0x00, 0x00, 0x00, 0x00, 0x3F, 0x80, 0x00, 0x00, 0x3F, 0x80,
                                       0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3F, 0x80, 0x00, 0x00}));
    kyWeight(0.25f, 0.75f).write(&out);
    // One count byte and two pairs of eight bytes make the 17 that getDataSize reports. The
    // indices 1 and 2 are given by the constructor with two weights.
    EXPECT_EQ(out.rest(), (RecordBytes{0x02, 0x00, 0x00, 0x80, 0x3E, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40,
                                       0x3F, 0x02, 0x00, 0x00, 0x00}));
    EXPECT_EQ(kyWeight(0.25f, 0.75f).getDataSize(), 17u);
    EXPECT_EQ(kyWeightValue().getDataSize(), 8u);
    EXPECT_EQ(kyQuadTexMapping().getDataSize(), 32u);
}

TEST(kyGeometryRecord, ValuesPushedBackReadAgain)
{
    // The byte already in the stream must still be there at the end, which shows that each read
    // takes exactly what its pushBack put in.
    kyTestSupport::ByteStream stream(RecordBytes{0xAB});
    const kyQuadTexMapping mapping(kyVec2(1, 2), kyVec2(3, 4), kyVec2(5, 6), kyVec2(7, 8));
    const kyWeight weight(0.25f, 0.75f);
    const kyWeightValue value(2.0f, 9);
    // What is pushed back last is read first, so the reads below run in the opposite order:
    // mapping, weight, value.
    value.pushBack(&stream);
    weight.pushBack(&stream);
    mapping.pushBack(&stream);
    kyQuadTexMapping mappingBack;
    kyWeight weightBack;
    kyWeightValue valueBack;
    EXPECT_TRUE(mappingBack.read(&stream));
    EXPECT_TRUE(weightBack.read(&stream));
    EXPECT_TRUE(valueBack.read(&stream));
    EXPECT_EQ(mappingBack.m_corner[3], kyVec2(7, 8));
    EXPECT_EQ(mappingBack.m_corner[0], kyVec2(1, 2));
    EXPECT_EQ(weightBack, weight);
    EXPECT_EQ(valueBack, value);
    EXPECT_EQ(stream.rest(), RecordBytes{0xAB});

    // Short data: what is there is taken, the rest keeps its value.
    kyTestSupport::ByteStream shortStream(RecordBytes{0x00, 0x00, 0x00, 0x3F, 0x02});
    // Five bytes hold the whole weight but a quarter of the index. The weight becomes 0.5, and the
    // index keeps the 1 of a new value instead of taking the lone 0x02.
    kyWeightValue half;
    EXPECT_FALSE(half.read(&shortStream));
    EXPECT_EQ(half.getWeight(), 0.5f);
    EXPECT_EQ(half.getIndex(), 1u);
    // A weight whose count the data cannot hold is not read.
    kyTestSupport::ByteStream tooMany(RecordBytes{0x05, 0x00, 0x00, 0x00, 0x3F, 0x02, 0x00, 0x00, 0x00});
    // Starts with a value of its own, so that the comparison after the failed read can tell "kept"
    // from "cleared".
    kyWeight kept(1.0f);
    EXPECT_FALSE(kept.read(&tooMany));
    EXPECT_EQ(kept, kyWeight(1.0f));
}

TEST(kyGeometryRecord, RoundTripsAtVersionsFourAndFive)
{
    kyRefPointer<kyGeometry> source = recordFullGeometry();
    // The sample already sets the other flag for weighted normals. With both on, the two checks at
    // version 4 show that they are really missing from the record.
    source->smoothAllWeightedNormals(true);
    for (unsigned int version : {4u, 5u}) {
        SCOPED_TRACE(version);
        const RecordBytes chunk = recordChunk(source.get(), version);
        kyTestSupport::ByteStream sizing;
        sizing.setAdapterVersion(version);
        // The size announced beforehand has to match what is written, for the object layer as well
        // as for the geometry.
        EXPECT_EQ(chunk.size(), kyObject::getChunkSize(source.get(), &sizing));
        kyRefPointer<kyGeometry> copy = recordReadGeometry(chunk, version);
        ASSERT_TRUE(copy.valid());
        EXPECT_EQ(copy->getType(), kyGeometry::getClassType());
        recordExpectSame(*source, *copy, version);
        // The flags a record does not store keep a new geometry's values.
        EXPECT_EQ(copy->getGeometryFlags() & (kyGeometry::FLAG_RECOMPILE | kyGeometry::FLAG_VALIDATE),
                  kyGeometry::FLAG_RECOMPILE);
        // Version 4 has no tail, so both flags stay off as in a new geometry, although the source
        // had them on.
        EXPECT_EQ(copy->usePerfectWeightedNormals(), version >= 5);
        EXPECT_EQ(copy->smoothAllWeightedNormals(), version >= 5);
        // Reading changes nothing else: no bump, no dirty mark from the geometry part.
        kyRefPointer<kyGeometry> target = new kyGeometry();
        target->setDirtyNodeData(false);
        const unsigned int id = target->getUpdateID();
        // Leaves out the 12 bytes that the object layer puts in front, because read is called
        // directly here and expects the object's own record.
        kyTestSupport::ByteStream in(RecordBytes(chunk.begin() + 12, chunk.end()));
        in.setAdapterVersion(version);
        target->read(&in);
        // Filling the fields from a stream does not count as an edit, so the update ID stays where
        // it was.
        EXPECT_EQ(target->getUpdateID(), id);
        recordExpectSame(*source, *target, version);
    }
}

TEST(kyGeometryRecord, AdapterFlagsDecideDisplayListsAndTheBaseRecord)
{
    kyRefPointer<kyGeometry> source = recordFullGeometry();
    source->useDisplayList(false);
    const RecordBytes chunk = recordChunk(source.get(), 5);
    EXPECT_FALSE(recordReadGeometry(chunk, 5)->useDisplayList());
    // With this adapter flag the geometry uses display lists although its record says it does not.
    EXPECT_TRUE(recordReadGeometry(chunk, 5, 0x80000)->useDisplayList());

    kyTestSupport::ByteStream in(RecordBytes(chunk.begin() + 12, chunk.end()));
    in.setAdapterVersion(5);
    // With this flag read stops after the node part. The name therefore arrives, while sizes,
    // type, arrays and lists stay as in a new geometry, even though their bytes are in the stream.
    in.setAdapterFlags(0x80000000ull);
    kyRefPointer<kyGeometry> base = new kyGeometry();
    base->read(&in);
    EXPECT_EQ(kyTestSupport::text(base->getName()), "full");
    EXPECT_EQ(base->getPointSize(), 1.0f);
    EXPECT_EQ(base->getGeoPrimType(), KY_PRIM_NONE);
    EXPECT_EQ(base->getCoordinateArray().getSize(), 0u);
    EXPECT_EQ(base->getTextureUnits(), 1u);
    EXPECT_FALSE(base->hasActiveVertexAttributeList());
}

TEST(kyGeometryRecord, UnitsAndBindingsKeepTheirOwnCounts)
{
    kyRefPointer<kyGeometry> source = new kyGeometry();
    // Sets two units without adding a binding, so the record has to store a count of 2 and a count
    // of 1. A reader that used one count for both would lose its place in the data.
    source->setTexCoordinateArrays(array({array({kyVec2(1, 1)}), array({kyVec2(2, 2), kyVec2(3, 3)})}));
    kyRefPointer<kyGeometry> copy = recordReadGeometry(recordChunk(source.get(), 5), 5);
    ASSERT_TRUE(copy.valid());
    EXPECT_EQ(copy->getTextureUnits(), 2u);
    EXPECT_EQ(copy->getTexBindArray().getSize(), 1u);
    EXPECT_EQ(copy->getTexCoordinateArray(1).get(1), kyVec2(3, 3));

    // A type and bindings of the signed ranges travel as their low bits.
    kyRefPointer<kyGeometry> odd = new kyGeometry();
    // The type travels in five signed bits: 20 is 10100, its top bit is the sign, and 20 - 32 =
    // -12, stored as 0xF4. The binding has three bits: 5 is 101, and 5 - 8 = -3, stored as 0xFD.
    odd->setGeoPrimType(static_cast<kyGeoPrimType>(20));
    odd->setNormalBind(static_cast<kyGeoAttribBinding>(5));
    const RecordBytes part = recordGeometryPart(*odd, 5);
    // Bytes 8 and 9 come right after the two floats for point size and line width.
    EXPECT_EQ(part[8], 0xF4);
    EXPECT_EQ(part[9], 0xFD);
    kyRefPointer<kyGeometry> back = recordReadGeometry(recordChunk(odd.get(), 5), 5);
    EXPECT_EQ(static_cast<int>(back->getGeoPrimType()), -12);
    EXPECT_EQ(static_cast<int>(back->getNormalBind()), -3);
}

TEST(kyGeometryRecord, TooManyUnitsOrBindingsAreAnError)
{
    // Both counts are stored in a single byte, so 256 is the first number that does not fit. Each
    // is tried alone.
    for (bool units : {true, false}) {
        SCOPED_TRACE(units);
        kyRefPointer<kyGeometry> geometry = new kyGeometry(kyString("wide"));
        if (units)
            geometry->setTexCoordinateArrays(kyArray<kyArray<kyVec2>>(256));
        else
            geometry->setTexBindArray(kyArray<kyGeoAttribBinding>(256));
        kyTestSupport::ByteStream out;
        geometry->write(&out);
        EXPECT_TRUE(out.hasError());
        EXPECT_EQ(kyTestSupport::text(out.getError()), "Geometry wide has more than 255 texture units or bindings");
        // Even the node part is absent, so the counts have to be checked before the first byte
        // goes out. A partial record would mislead a reader.
        EXPECT_TRUE(out.rest().empty());
    }
    kyRefPointer<kyGeometry> fits = new kyGeometry();
    // 255 is the largest count that fits. setTextureUnits brings the bindings to the same number,
    // as the last check shows.
    fits->setTextureUnits(255);
    kyRefPointer<kyGeometry> back = recordReadGeometry(recordChunk(fits.get(), 5), 5);
    EXPECT_EQ(back->getTextureUnits(), 255u);
    EXPECT_EQ(back->getTexBindArray().getSize(), 255u);
}

TEST(kyGeometryRecord, ListsReadBackWithANewListsSettings)
{
    kyRefPointer<kyGeometry> source = new kyGeometry();
    auto* list = new kyVertexAttributeListTemplate<short>();
    // The three settings differ from those of a new list, so the checks below can tell a restored
    // setting from a default one.
    list->setListIndex(3);
    list->setBind(KY_BIND_OVERALL);
    list->setNormalized(true);
    list->getValues() = array<short>({-1, 7});
    source->addVertexAttributeList(list);
    kyRefPointer<kyGeometry> copy = recordReadGeometry(recordChunk(source.get(), 5), 5);
    ASSERT_TRUE(copy.valid());
    // The holder's flags come from the stream, the list's settings do not.
    EXPECT_TRUE(copy->getVertexAttributeManager().hasOverallBinding());
    const kyArray<kyRefPointer<kyVertexAttributeList>> lists = copy->getVertexAttributeLists();
    ASSERT_EQ(lists.getSize(), 1u);
    // The cast succeeds only if the factory made a list of the same value type as the one written.
    auto* back = dynamic_cast<kyVertexAttributeListTemplate<short>*>(lists.get(0).get());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->getListIndex(), 1u);
    EXPECT_EQ(back->getBind(), KY_BIND_PER_VERTEX);
    EXPECT_FALSE(back->getNormalized());
    EXPECT_EQ(back->getValues().get(1), 7);
    // Looking the list up by its old index finds nothing, since it came back with index 1. Code
    // that needs the index has to set it again after loading.
    EXPECT_FALSE(copy->getVertexAttributeList(3).valid());
}

TEST(kyGeometryRecord, ListSharedByTwoGeometriesIsStoredOnce)
{
    kyRefPointer<kyVertexAttributeListTemplate<float>> list = new kyVertexAttributeListTemplate<float>();
    // Three different values give a byte pattern that can be searched for in the whole chunk.
    list->getValues() = array({1.0f, 2.0f, 3.0f});
    kyRefPointer<kyGroup> group = new kyGroup(kyString("two"));
    for (const char* name : {"a", "b"}) {
        kyRefPointer<kyGeometry> geometry = new kyGeometry(kyString(name));
        geometry->addVertexAttributeList(list.get());
        // The group keeps the geometry alive; the local pointer is gone after each pass of the
        // loop.
        group->addNode(geometry.get(), -1);
    }
    kyTestSupport::ByteStream sizing;
    sizing.setAdapterVersion(5);
    // The size must count the shared list once as well, otherwise it would exceed the bytes
    // written.
    const unsigned int size = kyObject::getChunkSize(group.get(), &sizing);
    const RecordBytes bytes = recordChunk(group.get(), 5);
    EXPECT_EQ(bytes.size(), size);
    // The list's data (its object part, count 3 and values) appears once.
    const RecordBytes values = {0x03, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x40, 0x40};
    std::size_t found = 0;
    // Tries each start position. Adding the length on the left keeps the comparison inside the
    // buffer and avoids an unsigned subtraction.
    for (std::size_t i = 0; i + values.size() <= bytes.size(); ++i)
        found += std::equal(values.begin(), values.end(), bytes.begin() + static_cast<long>(i));
    EXPECT_EQ(found, 1u);

    kyRefPointer<kyObject> back = recordReadChunk(bytes, 5);
    ASSERT_TRUE(back.valid());
    ASSERT_TRUE(back->isOfType(kyGroup::getClassType()));
    auto* readGroup = static_cast<kyGroup*>(back.get());
    ASSERT_EQ(readGroup->getNumberOfNodes(), 2u);
    auto* a = static_cast<kyGeometry*>(readGroup->getNode(0));
    auto* b = static_cast<kyGeometry*>(readGroup->getNode(1));
    ASSERT_TRUE(a->hasActiveVertexAttributeList());
    // Compares addresses, not contents: after reading, both geometries have to refer to one list,
    // as before writing.
    EXPECT_EQ(a->getVertexAttributeLists().get(0).get(), b->getVertexAttributeLists().get(0).get());
}

TEST(kyGeometryRecord, NineListsRegisterAndReadBackAsThemselves)
{
    // One list type: the name it must register under, a function that makes an empty list, and the
    // number of bytes one value takes in the record.
    struct ListRow
    {
        const char* name;
        kyVertexAttributeList* (*make)();
        unsigned int width;
    };
    const ListRow rows[] = {
        {"kyVertexAttributeList<kyInt16>", [] { return static_cast<kyVertexAttributeList*>(new kyVertexAttributeListTemplate<short>()); }, 2},
        {"kyVertexAttributeList<kyInt32>", [] { return static_cast<kyVertexAttributeList*>(new kyVertexAttributeListTemplate<int>()); }, 4},
        {"kyVertexAttributeList<kyUInt32>", [] { return static_cast<kyVertexAttributeList*>(new kyVertexAttributeListTemplate<unsigned int>()); }, 4},
        {"kyVertexAttributeList<kyFloat>", [] { return static_cast<kyVertexAttributeList*>(new kyVertexAttributeListTemplate<float>()); }, 4},
        {"kyVertexAttributeList<kyDouble>", [] { return static_cast<kyVertexAttributeList*>(new kyVertexAttributeListTemplate<double>()); }, 8},
        {"kyVertexAttributeList<kyVec2>", [] { return static_cast<kyVertexAttributeList*>(new kyVertexAttributeListTemplate<kyVec2>()); }, 8},
        {"kyVertexAttributeList_<kyVec3>", [] { return static_cast<kyVertexAttributeList*>(new kyVertexAttributeListTemplate<kyVec3>()); }, 12},
        {"kyVertexAttributeList<kyVec4>", [] { return static_cast<kyVertexAttributeList*>(new kyVertexAttributeListTemplate<kyVec4>()); }, 16},
        {"kyVertexAttributeList<kyInt16XY>", [] { return static_cast<kyVertexAttributeList*>(new kyVertexAttributeListTemplate<kyXY<short>>()); }, 4},
    };
    // Fills the factory whose keys and counts are asked for at the end of the test.
    kyRegisterGraphFactoryObjects();
    for (const ListRow& row : rows) {
        SCOPED_TRACE(row.name);
        kyRefPointer<kyVertexAttributeList> list = row.make();
        // The exact spelling matters, including the underscore in the kyVec3 row, because the key
        // that identifies a type in a record is a hash of its name.
        EXPECT_STREQ(list->getType()->getName(), row.name);
        // Two values of distinct bytes.
        kyTestSupport::ByteStream values;
        // The bytes run upwards from 0x10 without a repeat, at most to 0x2F for the widest type,
        // so a swapped or dropped byte shows.
        for (unsigned int i = 0; i < 2 * row.width; ++i)
            values.write(static_cast<unsigned char>(0x10 + i));
        // Four bytes for the object part and the count 2. With the values, a kyVec3 list makes 5 +
        // 2 * 12 = 29 bytes.
        RecordBytes data = {0x00, 0x00, 0x00, 0x00, 0x02};
        const RecordBytes raw = values.rest();
        data.insert(data.end(), raw.begin(), raw.end());
        kyTestSupport::ByteStream in(data);
        list->read(&in);
        kyTestSupport::ByteStream out;
        list->write(&out);
        EXPECT_EQ(out.rest(), data);
        EXPECT_EQ(list->getDataSize(nullptr), data.size());

        // The second pass goes through the object layer, where the type is chosen from the chunk
        // instead of being known beforehand.
        kyRefPointer<kyObject> back = recordReadChunk(recordChunk(list.get(), 5), 5);
        ASSERT_TRUE(back.valid());
        EXPECT_EQ(back->getType(), list->getType());
        kyTestSupport::ByteStream again;
        back->write(&again);
        EXPECT_EQ(again.rest(), data);
    }
    // The two names that hash alike share one key; the records tell them apart.
    kyRefPointer<kyVertexAttributeList> two = rows[5].make();
    kyRefPointer<kyVertexAttributeList> four = rows[7].make();
    EXPECT_EQ(kyObject::getFactoryKey(two->getType()), kyObject::getFactoryKey(four->getType()));
    EXPECT_EQ(kyObject::getFactoryCount(kyObject::getFactoryKey(two->getType())), 2u);
}

TEST(kyGeometryRecord, SharedKeyListsAreToldApartByTheirRecords)
{
    kyRefPointer<kyVertexAttributeListTemplate<kyVec4>> four = new kyVertexAttributeListTemplate<kyVec4>();
    kyRefPointer<kyVertexAttributeListTemplate<kyVec2>> two = new kyVertexAttributeListTemplate<kyVec2>();
    // Two four-component values make a record as long as four two-component ones.
    four->getValues() = array({kyVec4(1, 2, 3, 4), kyVec4(5, 6, 7, 8)});
    // Both lists store 32 bytes of values, so the length alone does not tell them apart. The count
    // does: 2 values in 32 bytes are 16 wide, 4 values are 8 wide.
    two->getValues() = array({kyVec2(1, 2), kyVec2(3, 4), kyVec2(5, 6), kyVec2(7, 8)});
    for (kyVertexAttributeList* list : {static_cast<kyVertexAttributeList*>(four.get()),
                                        static_cast<kyVertexAttributeList*>(two.get())}) {
        SCOPED_TRACE(list->getType()->getName());
        kyRefPointer<kyObject> back = recordReadChunk(recordChunk(list, 5), 5);
        ASSERT_TRUE(back.valid());
        EXPECT_EQ(back->getType(), list->getType());
        // With user data in front, the record's end still tells.
        list->setAttribute(kyString("info"), kyString("note"), kyDynamicType(1.5));
        back = recordReadChunk(recordChunk(list, 5), 5);
        ASSERT_TRUE(back.valid());
        EXPECT_EQ(back->getType(), list->getType());
        EXPECT_TRUE(back->hasAttribute(kyString("info"), kyString("note")));
    }
    // An empty four-component list cannot be told: it reads as the two-component one.
    kyRefPointer<kyVertexAttributeListTemplate<kyVec4>> empty = new kyVertexAttributeListTemplate<kyVec4>();
    kyRefPointer<kyObject> back = recordReadChunk(recordChunk(empty.get(), 5), 5);
    ASSERT_TRUE(back.valid());
    EXPECT_EQ(back->getType(), kyVertexAttributeListTemplate<kyVec2>::getClassType());
}

TEST(kyGeometryRecord, OracleRecordsReadAndOursParse)
{
    for (unsigned int version : {4u, 5u}) {
        SCOPED_TRACE(version);
        std::map<std::string, RecordBytes> samples;
        // The script prints one sample per line, its name, a space and then the record in hex.
        for (const std::string& line : recordOracle("make " + std::to_string(version))) {
            const std::size_t space = line.find(' ');
            samples[line.substr(0, space)] = recordFromHex(line.substr(space + 1));
        }
        // Stops the test if the script failed or printed something else; the lookups below would
        // otherwise insert empty records silently.
        ASSERT_EQ(samples.size(), 3u);

        // Ours writes the oracle's bytes for the same geometries...
        kyRefPointer<kyGeometry> full = recordFullGeometry();
        // Compared as hex text, which makes a failure readable in the test output.
        EXPECT_EQ(recordHex(recordChunk(full.get(), version)), recordHex(samples["full"]));
        kyRefPointer<kyGeometry> plain = new kyGeometry(kyString("plain"));
        EXPECT_EQ(recordHex(recordChunk(plain.get(), version)), recordHex(samples["plain"]));
        kyRefPointer<kyGeometry> negative = new kyGeometry(kyString("neg"));
        // Values too large for their signed fields: 20 becomes -12, 5 becomes -3, and 7 in three
        // bits becomes -1.
        negative->setGeoPrimType(static_cast<kyGeoPrimType>(20));
        negative->setNormalBind(static_cast<kyGeoAttribBinding>(5));
        negative->setColorBind(static_cast<kyGeoAttribBinding>(7));
        EXPECT_EQ(recordHex(recordChunk(negative.get(), version)), recordHex(samples["negative"]));

        // ...reads the oracle's records into the same fields...
        for (auto& [name, geometry] : std::map<std::string, kyGeometry*>{
                 {"full", full.get()}, {"plain", plain.get()}, {"negative", negative.get()}}) {
            SCOPED_TRACE(name);
            kyRefPointer<kyGeometry> read = recordReadGeometry(samples[name], version);
            ASSERT_TRUE(read.valid());
            // For the negative sample this also requires the source itself to report the narrowed
            // numbers, since its getters supply the expected lines.
            recordExpectSame(*geometry, *read, version);
        }

        // ...and the oracle reads ours field by field.
        full->setName(kyString("ours"));
        // The changes from here on make the record differ from the script's own sample, so it has
        // to be parsed and cannot be recognised.
        full->smoothAllWeightedNormals(true);
        // A negative zero and a very small number: both would pass a tolerant comparison even if
        // wrong, but not one of their bits.
        full->getCoordinateArray(true)[1] = kyVec3(-0.0f, 1e-7f, 3.5f);
        const std::vector<std::string> parsed =
            recordOracle("parse " + std::to_string(version), recordHex(recordChunk(full.get(), version)));
        EXPECT_EQ(parsed, recordExpectedLines(*full, version));
    }
}

TEST(kyGeometryRecord, RecordCutAtEveryByteReadsWithoutFault)
{
    kyRefPointer<kyGeometry> source = recordFullGeometry();
    const RecordBytes chunk = recordChunk(source.get(), 5);
    // Each length from 0 to one byte short of the whole chunk; the complete chunk is covered by
    // the round trips.
    for (std::size_t cut = 0; cut < chunk.size(); ++cut) {
        SCOPED_TRACE(cut);
        const RecordBytes part(chunk.begin(), chunk.begin() + static_cast<long>(cut));
        try {
            // A cut may give no object, a geometry with part of its fields, or a kyFatalError. All
            // three are accepted, while another exception would fail the test.
            kyRefPointer<kyGeometry> geometry = recordReadGeometry(part, 5);
            // Whatever was read is a geometry that writes as many bytes as it says.
            if (geometry.valid()) {
                kyTestSupport::ByteStream sizing;
                sizing.setAdapterVersion(5);
                const unsigned int size = geometry->getDataSize(&sizing);
                kyTestSupport::ByteStream out;
                out.setAdapterVersion(5);
                geometry->write(&out);
                // Checks that a partly read geometry is still consistent with itself, since a
                // wrong size would corrupt the chunk of a parent that contains it.
                EXPECT_EQ(out.rest().size(), size);
            }
        } catch (const kyFatalError&) {
            // The object layer may find a cut stream corrupt.
        }
    }
}

TEST(kyGeometryRecord, CountsBeyondTheDataAllocateNothing)
{
    kyRefPointer<kyGeometry> plain = new kyGeometry();
    // Makes the first byte of the tail a 1. If a reader went on past the bad count and took the
    // tail, the flag would turn up in the result.
    plain->usePerfectWeightedNormals(true);
    const RecordBytes part = recordGeometryPart(*plain, 5);
    kyTestSupport::ByteStream nodeOnly;
    plain->kyNode::write(&nodeOnly);
    const RecordBytes node = nodeOnly.rest();
    // Each array count in turn replaced by a huge one (a 5-byte var-uint).
    const std::size_t countAt[] = {14, 15, 16, 17, 18, 19, 21, 22};
    for (std::size_t at : countAt) {
        SCOPED_TRACE(at);
        RecordBytes record = node;
        record.insert(record.end(), part.begin(), part.begin() + static_cast<long>(at));
        // Seven bits per byte, lowest first: four times FF gives 28 one bits and 0F gives four
        // more, together 4294967295. The sequence replaces the single zero byte at that offset,
        // hence the + 1 in the next line.
        record.insert(record.end(), {0xFF, 0xFF, 0xFF, 0xFF, 0x0F});
        record.insert(record.end(), part.begin() + static_cast<long>(at) + 1, part.end());
        kyTestSupport::ByteStream in(record);
        in.setAdapterVersion(5);
        kyRefPointer<kyGeometry> geometry = new kyGeometry();
        geometry->read(&in);
        EXPECT_EQ(geometry->getCoordinateArray().getSize(), 0u);
        EXPECT_EQ(geometry->getWeightArray().getSize(), 0u);
        EXPECT_EQ(geometry->getEdgeArray().getSize(), 0u);
        // The record ended there: the tail was not taken.
        EXPECT_FALSE(geometry->usePerfectWeightedNormals());
    }
    // A binding or unit count beyond the data ends the record too.
    for (std::size_t at : {12u, 20u}) {
        RecordBytes record = node;
        record.insert(record.end(), part.begin(), part.begin() + static_cast<long>(at));
        record.push_back(0xFF);
        kyTestSupport::ByteStream in(record);
        kyRefPointer<kyGeometry> geometry = new kyGeometry();
        geometry->read(&in);
        // The limit of 1 admits either the single entry of a new geometry or none, but no array
        // sized after the false count.
        EXPECT_LE(geometry->getTexBindArray().getSize(), 1u);
        EXPECT_LE(geometry->getTextureUnits(), 1u);
    }
    // A holder count beyond the data: no list is read.
    RecordBytes record = node;
    // The holder starts at 23 with three flag bytes, so 26 is where its four-byte list count
    // begins.
    record.insert(record.end(), part.begin(), part.begin() + 26);
    // FF FF FF 7F is 2147483647, lowest byte first, with four bytes left after it. Allocating by
    // such a count before looking at the remaining data would exhaust memory.
    record.insert(record.end(), {0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x00, 0x00});
    kyTestSupport::ByteStream in(record);
    kyRefPointer<kyGeometry> geometry = new kyGeometry();
    geometry->read(&in);
    EXPECT_FALSE(geometry->hasActiveVertexAttributeList());
}

TEST(kyGeometryRecord, SubclassesStoreTheGeometryPart)
{
    kyRefPointer<kyTriGeometry> tri = new kyTriGeometry(kyString("t"));
    tri->setSize(1);
    tri->setTri(0, kyVec3(0, 0, 0), kyVec3(1, 0, 0), kyVec3(0, 1, 0));
    kyRefPointer<kyObject> back = recordReadChunk(recordChunk(tri.get(), 5), 5);
    ASSERT_TRUE(back.valid());
    // The triangle geometry is stored as a plain geometry and comes back as exactly that type, so
    // its own interface is gone after loading. Its one triangle survives as three coordinates.
    EXPECT_TRUE(back->isExactType(kyGeometry::getClassType()));
    EXPECT_EQ(static_cast<kyGeometry*>(back.get())->getCoordinateArray().getSize(), 3u);

    kyRefPointer<kyInstancedGeometry> instanced = new kyInstancedGeometry(kyString("i"));
    instanced->setInstances(4);
    instanced->setRadius(2);
    instanced->setCoordinateArray(array({kyVec3(1, 1, 1)}));
    back = recordReadChunk(recordChunk(instanced.get(), 5), 5);
    ASSERT_TRUE(back.valid());
    // The instanced geometry keeps its own type, but its record holds just the geometry part. The
    // 4 instances and the radius 2 come back as 0 and have to be set again, while the coordinate
    // is still there.
    ASSERT_TRUE(back->isExactType(kyInstancedGeometry::getClassType()));
    auto* read = static_cast<kyInstancedGeometry*>(back.get());
    EXPECT_EQ(read->getInstances(), 0u);
    EXPECT_EQ(read->getRadius(), 0.0f);
    EXPECT_EQ(read->getCoordinateArray().getSize(), 1u);
}

/// With KY_FUZZ_SEED_DIR set, leaves the records above as seeds of the
/// object-stream fuzz target.
TEST(kyGeometryRecord, FuzzSeeds)
{
    // Without the variable the test is skipped, so an ordinary run writes no files.
    const char* folder = std::getenv("KY_FUZZ_SEED_DIR");
    if (!folder)
        GTEST_SKIP() << "KY_FUZZ_SEED_DIR is not set";
    std::filesystem::create_directories(folder);
    kyRefPointer<kyGroup> group = new kyGroup(kyString("seed"));
    // The pointer returned by the function lasts for this statement; afterwards the group's
    // reference keeps the geometry alive.
    group->addNode(recordFullGeometry().get(), -1);
    kyRefPointer<kyInstancedGeometry> instanced = new kyInstancedGeometry(kyString("i"));
    auto* list = new kyVertexAttributeListTemplate<kyVec4>();
    list->getValues() = array({kyVec4(1, 2, 3, 4)});
    instanced->addVertexAttributeList(list);
    group->addNode(instanced.get(), -1);
    kyRefPointer<kyGeometry> geometry = recordFullGeometry();
    // The map holds raw pointers, which stay valid because the ref pointers above outlive the
    // loop.
    const std::map<std::string, kyObject*> seeds = {{"geometry", geometry.get()},
                                                    {"group", group.get()},
                                                    {"instanced", instanced.get()}};
    for (const auto& [name, object] : seeds) {
        // Three objects at two versions make six files, named like group_v4.bin.
        for (unsigned int version : {4u, 5u}) {
            const RecordBytes bytes = recordChunk(object, version);
            // The fuzz target takes the version from the first byte.
            std::ofstream out(std::string(folder) + "/" + name + "_v" + std::to_string(version) + ".bin",
                              std::ios::binary);
            // The version goes in front as a single byte, outside the chunk. The file is opened in
            // binary mode, so no byte is translated as a line end.
            out.put(static_cast<char>(version));
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
        }
    }
}

} // namespace
