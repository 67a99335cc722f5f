/*
 * Checks that a kyExtRef keeps its name, resource URL and object ID when it is written, read back
 * and cloned. A Python script, run as a separate process, builds and parses the same records, so
 * an error made alike in the class's writer and reader would still show up. Records pass between
 * the two as hex text: the helper puts its input in a file, runs the script and returns what it
 * printed. The parameterised cases read shortened records into an object that already holds
 * strings, and the last test goes through the general object stream and clone().
 */
#include "kyExtRef.h"

#include "kyByteTestSupport.h"
#include "kyFileTestSupport.h"
#include "kyObject.h"
#include "kyRefPointer.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

/// The oracle's standard output for arguments (each quoted), with input on
/// its standard input.
std::string extRefOracle(const std::string& arguments, const std::string& input = std::string())
{
    // The directory has to stay in scope until the command has finished, because the shell opens
    // the input file by its path.
    kyTempDirectory directory;
    const std::string inputFile = directory / "input.hex";
    kyWriteWholeFile(inputFile, std::vector<unsigned char>(input.begin(), input.end()));
    const std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    // The arguments go into the shell line as they are, so a caller must quote a value with a
    // space itself, as in 'object 7'. Empty input still gives the script an empty file to read.
    const std::string command = python + " " KY_EXTREF_ORACLE " " + arguments + " < '" + inputFile + "'";
    return kyTestSupport::commandOutput(command);
}

// Returns a bare pointer from new; the callers put it straight into a kyRefPointer, which then
// holds it.
kyExtRef* extRefSample()
{
    kyExtRef* ref = new kyExtRef("ref");
    ref->setResourceURL("http://host/models/a.kyd");
    ref->setObjectID("object 7");
    return ref;
}

TEST(kyExtRef, RecordMatchesTheIndependentReaderAndWriter)
{
    kyRefPointer<kyExtRef> ref(extRefSample());
    kyTestSupport::ByteStream out;
    ref->write(&out);
    const kyTestSupport::Bytes bytes = out.rest();
    EXPECT_EQ(bytes.size(), ref->getDataSize(nullptr));
    EXPECT_EQ(extRefOracle("parse ref", kyTestSupport::hexText(bytes)), "url http://host/models/a.kyd\nid object 7\n");
    EXPECT_EQ(extRefOracle("record ref 'http://host/models/a.kyd' 'object 7'"), kyTestSupport::hexText(bytes) + "\n");

    kyRefPointer<kyExtRef> read(new kyExtRef);
    kyTestSupport::ByteStream in(kyTestSupport::hexBytes(extRefOracle("record ref 'res:x' id9")));
    read->read(&in);
    EXPECT_EQ(kyTestSupport::text(read->getName()), "ref");
    EXPECT_EQ(kyTestSupport::text(read->getResourceURL()), "res:x");
    EXPECT_EQ(kyTestSupport::text(read->getObjectID()), "id9");
    // Nothing may be left over: unread bytes here would be taken as the start of whatever follows
    // in a longer stream.
    EXPECT_EQ(in.length(), 0u);
}

// One way of ending a record early. The cut word goes to the script as its last argument, the
// flags go to the reading stream, and the url and id are the values expected after the read.
struct ExtRefCutCase : kyTestSupport::NamedRow
{
    const char* cut;
    unsigned long long flags;
    const char* url;
    const char* id;
};

// The reading object starts with "old-url" and "old-id".
const ExtRefCutCase kExtRefCutCases[] = {
    {"Whole", "full", 0, "u", "i"},
    {"BothStringsMissing", "nostrings", 0, "old-url", "old-id"},
    {"ObjectIDMissing", "urlonly", 0, "u", "old-id"},
    {"NodePartOnlyByFlag", "full", 0x80000000ull, "old-url", "old-id"},
};

class kyExtRefCut : public ::testing::TestWithParam<ExtRefCutCase>
{
};

TEST_P(kyExtRefCut, MissingStringsKeepTheirValues)
{
    const ExtRefCutCase& c = GetParam();
    kyRefPointer<kyExtRef> read(new kyExtRef);
    read->setResourceURL("old-url");
    read->setObjectID("old-id");
    kyTestSupport::ByteStream in(kyTestSupport::hexBytes(extRefOracle(std::string("record r u i ") + c.cut)));
    // The flags must be on the stream before read() runs. In the flag-only case the record is
    // complete, yet both old strings survive and just the node part, here the name, is taken.
    in.setAdapterFlags(c.flags);
    read->read(&in);
    EXPECT_EQ(kyTestSupport::text(read->getName()), "r");
    EXPECT_EQ(kyTestSupport::text(read->getResourceURL()), c.url);
    EXPECT_EQ(kyTestSupport::text(read->getObjectID()), c.id);
}

INSTANTIATE_TEST_SUITE_P(kyExtRef, kyExtRefCut, ::testing::ValuesIn(kExtRefCutCases), kyTestSupport::RowName());

TEST(kyExtRef, EmptyNewRecordsRoundTripThroughTheObjectStream)
{
    kyRefPointer<kyExtRef> ref(extRefSample());
    kyRefPointer<kyExtRef> empty(new kyExtRef);
    EXPECT_EQ(empty->getDataSize(nullptr), kyRefPointer<kyNode>(new kyNode)->getDataSize(nullptr) + 2u);

    kyTestSupport::ByteStream out;
    kyObject::writeObject(ref.get(), &out, 0, kyString(), true);
    kyTestSupport::ByteStream in(out.rest());
    kyRefPointer<kyObject> read = kyObject::readObject(&in, 0, kyString(), true);
    ASSERT_TRUE(read.valid());
    // The exact type is asserted first because the static_cast below does no check of its own.
    ASSERT_TRUE(read->isExactType(kyExtRef::getClassType()));
    const kyExtRef* back = static_cast<const kyExtRef*>(read.get());
    EXPECT_EQ(kyTestSupport::text(back->getResourceURL()), "http://host/models/a.kyd");
    EXPECT_EQ(kyTestSupport::text(back->getObjectID()), "object 7");

    kyRefPointer<kyExtRef> copy(static_cast<kyExtRef*>(ref->clone()));
    EXPECT_EQ(kyTestSupport::text(copy->getResourceURL()), "http://host/models/a.kyd");
    EXPECT_EQ(kyTestSupport::text(copy->getObjectID()), "object 7");
    EXPECT_EQ(kyTestSupport::text(copy->getName()), "ref");
}

} // namespace
