// The records of the region classes against an independent writer, at the
// adapter versions where they change.

#include "kyRoi.h"

#include "kyByteTestSupport.h"
#include "kyDbManager.h"
#include "kyError.h"
#include "kyFileTestSupport.h"
#include "kyLoadDependancyGroup.h"
#include "kyRefPointer.h"
#include "kyRoiGenericDependancyCounter.h"
#include "kyRoiNode.h"
#include "kyRoiQuadDependancyCounter.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

typedef kyTestSupport::Bytes RecordBytes;

/// The independent writer's records at version, one hex line per
/// (class, fields) pair.
std::vector<std::string> recordOracle(unsigned int version, const std::vector<std::pair<std::string, std::string>>& specs)
{
    // Prefers the interpreter at its fixed path and falls back to whatever python3 the search path
    // yields, so the run still works where that path does not exist.
    const std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    // KY_ROI_ORACLE has to expand to a string literal, since it is joined with its neighbours by
    // literal concatenation. The version comes first in the command, then the pairs of class name
    // and fields.
    std::string command = python + " " KY_ROI_ORACLE " " + std::to_string(version);
    // The single quotes keep the double quotes and brackets of the JSON together as one shell
    // argument, so a spec's JSON must not contain a single quote itself.
    for (const auto& [cls, json] : specs)
        command += " " + cls + " '" + json + "'";
    std::vector<std::string> lines;
    std::string rest = kyTestSupport::commandOutput(command);
    // A line counts once its newline is found; text after the last newline is dropped. A command
    // that prints nothing gives an empty vector, which the caller notices by comparing sizes
    // before it indexes the result.
    for (std::size_t end = rest.find('\n'); end != std::string::npos; end = rest.find('\n')) {
        lines.push_back(rest.substr(0, end));
        rest.erase(0, end + 1);
    }
    return lines;
}

/// What write puts on a fresh adapter of version.
RecordBytes recordOf(const std::function<void(kySerializeAdapter*)>& write, unsigned int version)
{
    kyTestSupport::ByteStream out;
    // The version has to be on the adapter before write runs, because the classes choose the
    // fields they put out by it.
    out.setAdapterVersion(version);
    write(&out);
    return out.rest();
}

/// Reads bytes with read on an adapter of version and flags; the bytes left.
size_t readRecord(const std::function<void(kySerializeAdapter*)>& read, const RecordBytes& bytes,
                  unsigned int version, unsigned long long flags = 0)
{
    kyTestSupport::ByteStream in(bytes);
    in.setAdapterVersion(version);
    in.setAdapterFlags(flags);
    read(&in);
    // The caller judges the read by this remainder: 0 means the record was consumed to its last
    // byte, a positive number that the reader stopped early.
    return in.length();
}

/// One class's record: the sample, its base part, the oracle's fields and
/// a check of what a reader brought back (all fields, or the defaults).
struct RecordSpec
{
    const char* cls;
    // Returns a new object that the caller must take into a reference pointer. Its field values
    // have to agree with json and with the whole branch of check, so a change to one of the three
    // needs the other two.
    std::function<kyObject*()> sample;
    std::function<kyObject*()> blank;
    // Writes just the part that the base class contributes. The entries use a qualified call such
    // as kyTransform::write, which bypasses virtual dispatch; a plain write would put out the
    // whole record again.
    std::function<void(kyObject*, kySerializeAdapter*)> writeBase;
    // The class's own fields as the independent writer takes them, without the base part. Values
    // are those stored, not those set: a minimum check distance of 3.0 appears as minDistance2
    // 9.0.
    const char* json;
    // With whole true it expects the sample's values, except for fields that the given version
    // does not carry, which must still have their defaults. With whole false it expects the
    // defaults throughout.
    std::function<void(kyObject*, unsigned int version, bool whole)> check;
};

// Checks one class at one version. The record is split at the length of its base part: the front
// must equal what the base class writes alone, the rest must equal the independent writer's line.
// The same bytes are then read back whole, under bit 31, and cut short at successive lengths.
void expectRecord(const RecordSpec& spec, unsigned int version, const std::string& expected)
{
    SCOPED_TRACE(spec.cls);
    kyRefPointer<kyObject> sample(spec.sample());
    const RecordBytes bytes = recordOf([&](kySerializeAdapter* a) { sample->write(a); }, version);
    // This stream receives no data. It hands the version to getDataSize, whose answer must match
    // the bytes really written, base part included.
    kyTestSupport::ByteStream sizer;
    sizer.setAdapterVersion(version);
    EXPECT_EQ(bytes.size(), sample->getDataSize(&sizer));
    const RecordBytes base = recordOf([&](kySerializeAdapter* a) { spec.writeBase(sample.get(), a); }, version);
    // Stops the test here if the base part is longer than the record, since the iterator
    // arithmetic below would then run past the end of bytes.
    ASSERT_LE(base.size(), bytes.size());
    EXPECT_EQ(kyTestSupport::hexText(RecordBytes(base.begin(), base.end())),
              kyTestSupport::hexText(RecordBytes(bytes.begin(), bytes.begin() + base.size())));
    // Compared as hex text so that a failure shows both records in readable form, beginning at the
    // class's first own field.
    EXPECT_EQ(expected, kyTestSupport::hexText(RecordBytes(bytes.begin() + base.size(), bytes.end())));

    kyRefPointer<kyObject> back(spec.blank());
    EXPECT_EQ(readRecord([&](kySerializeAdapter* a) { back->read(a); }, bytes, version), 0u);
    spec.check(back.get(), version, true);

    // Bit 31: what the base class reads under it, none of the class's own.
    if (base.size() > 4) {
        kyRefPointer<kyObject> baseOnly(spec.blank());
        // At least the class's own part must remain unread. It is a lower bound because the base
        // class may itself leave some of its bytes under this flag.
        EXPECT_GE(readRecord([&](kySerializeAdapter* a) { baseOnly->read(a); }, bytes, version, 0x80000000ull),
                  bytes.size() - base.size());
        spec.check(baseOnly.get(), version, false);
    }
    // Short data: every cut reads the fields it holds whole, leaving less
    // than one field (8 bytes at most) unread; a cut inside a chunk's head
    // is the object stream's own fatal error, never more.
    for (size_t cut = base.size(); cut < bytes.size(); ++cut) {
        // A new object for each cut, so that fields filled by a longer or shorter read cannot
        // carry over. The cuts start at the end of the base part, which is therefore present in
        // full each time.
        kyRefPointer<kyObject> shortRead(spec.blank());
        try {
            EXPECT_LT(readRecord([&](kySerializeAdapter* a) { shortRead->read(a); },
                                 RecordBytes(bytes.begin(), bytes.begin() + cut), version),
                      8u)
                << "cut at " << cut;
        } catch (const kyFatalError& error) {
            // An error is accepted with this text alone. A kyFatalError with another message fails
            // the expectation, and an exception of another type leaves the function and fails the
            // test.
            const std::string text(error.getErrorString().getString());
            EXPECT_NE(text.find("Failed to read kySerializeBinary"), std::string::npos) << text;
        }
    }
}

// Returns a counter that nobody holds yet; the caller passes it to a setter or puts it into a
// reference pointer.
kyRoiGenericDependancyCounter* forcedCounter(unsigned int mask)
{
    kyRoiGenericDependancyCounter* counter = new kyRoiGenericDependancyCounter;
    counter->forceDependancy(mask);
    return counter;
}

// Reads the forced mask through the interface. A missing manager and one of another type both give
// 0, so samples need a mask other than 0 to show that a manager came back. The type test is what
// makes the cast below valid.
unsigned int forcedOf(kyRoiDependancyInterface* manager)
{
    if (!manager || !manager->isOfType(kyRoiGenericDependancyCounter::getClassType()))
        return 0;
    return static_cast<kyRoiGenericDependancyCounter*>(manager)->getForcedMask();
}

// One entry per class. The position in this table pairs an entry with its line of the independent
// writer's output, so both are walked with the same index.
const RecordSpec kRecordSpecs[] = {
    {"kyRoi",
     [] {
         kyRoi* roi = new kyRoi("area");
         roi->useDistanceValues(1, 0, 1);
         roi->setMinimumCheckDistance(3.0);
         roi->setPurgeDelayTime(1.5);
         roi->setUseOnlyRoiNodes(1);
         roi->setRadius(42.5);
         return roi;
     },
     [] { return new kyRoi; }, [](kyObject* o, kySerializeAdapter* a) { static_cast<kyRoi*>(o)->kyTransform::write(a); },
     R"({"useDistance":[1,0,1],"minDistance2":9.0,"delay":1.5,"useOnly":1,"radius":42.5})",
     [](kyObject* o, unsigned int version, bool whole) {
         kyRoi* roi = static_cast<kyRoi*>(o);
         EXPECT_EQ(roi->getMinimumCheckDistanceSquared(), whole ? 9.0 : 0.0);
         EXPECT_EQ(roi->getPurgeDelayTime(), whole ? 1.5 : 2.0);
         // This field belongs to the record from version 3 and the radius below from version 13.
         // At version 2 both keep their defaults although the sample had set them; at version 12
         // only the radius does.
         EXPECT_EQ(roi->getUseOnlyRoiNodes(), whole && version >= 3 ? 1 : 0);
         EXPECT_EQ(roi->getRadius(), whole && version >= 13 ? 42.5 : 0.0);
     }},
    {"kyRoiNode",
     [] {
         kyRoiNode* node = new kyRoiNode("region");
         node->setRoiPosition(kyVec3_<double>(1.5, -2.25, 3e6), 0);
         node->setLoadDistance(12.5);
         node->setPurgeDistance(20.0);
         node->setCullRadius(4.5f);
         node->setRoiTranslation(0);
         node->setCullDisableDistance(7.25f);
         node->setDependacyManager(forcedCounter(8));
         return node;
     },
     [] { return new kyRoiNode; },
     [](kyObject* o, kySerializeAdapter* a) { static_cast<kyRoiNode*>(o)->kyTransform::write(a); },
     R"({"origo":0,"position":[1.5,-2.25,3e6],"load":12.5,"purge":20.0,"cull":4.5,"roiTranslation":0,)"
     R"("forced":8,"cullDisable":7.25})",
     [](kyObject* o, unsigned int version, bool whole) {
         kyRoiNode* node = static_cast<kyRoiNode*>(o);
         EXPECT_EQ(node->getOrigoAtRoiNodePosition(), whole ? 0 : 1);
         EXPECT_EQ(node->getPosition().z, whole ? 3e6 : 0.0);
         // 12.5 squared is 156.25. An untouched region reports the largest double for the square
         // as well, not an infinity from multiplying that value by itself.
         EXPECT_EQ(node->getLoadDistanceSquared(), whole ? 156.25 : std::numeric_limits<double>::max());
         EXPECT_EQ(node->getPurgeDistanceSquared(), whole ? 400.0 : 0.0);
         EXPECT_EQ(node->getCullRadius(), whole ? 4.5f : 0.0f);
         EXPECT_EQ(node->getRoiTranslation(), whole ? 0 : 1);
         EXPECT_EQ(forcedOf(node->getDependacyManager()), whole ? 8u : 0u);
         EXPECT_EQ(node->getCullDisableDistance(), whole && version >= 3 ? 7.25f : 0.0f);
     }},
    {"kyRoiGenericDependancyCounter", [] { return forcedCounter(8); }, [] { return new kyRoiGenericDependancyCounter; },
     [](kyObject* o, kySerializeAdapter* a) { o->kyObject::write(a); }, R"({"forced":8})",
     [](kyObject* o, unsigned int, bool whole) {
         EXPECT_EQ(static_cast<kyRoiGenericDependancyCounter*>(o)->getForcedMask(), whole ? 8u : 0u);
     }},
    {"kyRoiQuadDependancyCounter",
     [] {
         kyRoiQuadDependancyCounter* quad = new kyRoiQuadDependancyCounter;
         quad->setDependancyMask(10);
         return quad;
     },
     [] { return new kyRoiQuadDependancyCounter; }, [](kyObject* o, kySerializeAdapter* a) { o->kyObject::write(a); },
     R"({"mask":10})",
     [](kyObject* o, unsigned int, bool whole) {
         // The default mask is 15, not 0, so the sample's 10 differs both from the default and
         // from an empty mask.
         EXPECT_EQ(static_cast<kyRoiQuadDependancyCounter*>(o)->getDependancyMask(), whole ? 10u : 15u);
     }},
    {"kyLoadDependancyGroup",
     [] {
         kyLoadDependancyGroup* group = new kyLoadDependancyGroup("waits");
         group->setDependacyManager(forcedCounter(3));
         kyRefPointer<kyDynamicLoader> loader(new kyDynamicLoader);
         // Two queued notifications from the same loader count twice, which gives the pending
         // count of 2 that the JSON and the check expect.
         group->onDynamicLoadState(KY_DYNAMIC_QUEUED, loader.get(), nullptr);
         group->onDynamicLoadState(KY_DYNAMIC_QUEUED, loader.get(), nullptr);
         return group;
     },
     [] { return new kyLoadDependancyGroup; },
     [](kyObject* o, kySerializeAdapter* a) { static_cast<kyLoadDependancyGroup*>(o)->kyGroup::write(a); },
     R"({"forced":3,"pending":2})",
     [](kyObject* o, unsigned int, bool whole) {
         kyLoadDependancyGroup* group = static_cast<kyLoadDependancyGroup*>(o);
         EXPECT_EQ(forcedOf(group->getDependacyManager()), whole ? 3u : 0u);
         EXPECT_EQ(group->getPendingCount(), whole ? 2u : 0u);
     }},
};

struct RecordVersionCase : kyTestSupport::NamedRow
{
    unsigned int version;
};

// Neighbouring versions on both sides of 3, 13 and 16. The checks branch at 3 and 13; a difference
// between 15 and 16 would show in the byte comparison.
const RecordVersionCase kRecordVersions[] = {{"Version2", 2},   {"Version3", 3},   {"Version12", 12},
                                             {"Version13", 13}, {"Version15", 15}, {"Version16", 16}};

class kyRoiRecord : public ::testing::TestWithParam<RecordVersionCase>
{
};

TEST_P(kyRoiRecord, EveryClassMatchesTheIndependentWriterAndReadsBack)
{
    std::vector<std::pair<std::string, std::string>> specs;
    for (const RecordSpec& spec : kRecordSpecs)
        specs.emplace_back(spec.cls, spec.json);
    // The whole table goes to the independent writer in one command, so it is started once per
    // version rather than once per class.
    const std::vector<std::string> expected = recordOracle(GetParam().version, specs);
    // A failed command or a missing line ends the test here, before expected is indexed by the
    // positions of specs.
    ASSERT_EQ(expected.size(), specs.size());
    for (std::size_t k = 0; k < specs.size(); ++k)
        expectRecord(kRecordSpecs[k], GetParam().version, expected[k]);
}

INSTANTIATE_TEST_SUITE_P(kyRoi, kyRoiRecord, ::testing::ValuesIn(kRecordVersions), kyTestSupport::RowName());

TEST(kyRoiRecordStream, RegionsComeBackInactiveOrAsChildrenAndUnloaded)
{
    kyRefPointer<kyRoi> roi(new kyRoi("area"));
    roi->addRoiNode(kyVec3_<double>(1, 2, 3), 10.0, 20.0, "a.kyd", 1);
    kyRoiNode* active = roi->addRoiNode(kyVec3_<double>(4, 5, 6), 10.0, 20.0, "b.kyd", 1);
    roi->addRoiNode(kyVec3_<double>(7, 8, 9), std::numeric_limits<double>::max(), 0.0, "c.kyd", 1);
    // Moves the second region from the inactive ones to the children, so the stream holds both
    // kinds: one child and two inactive regions, as counted after reading.
    roi->restoreRoiNode(active);
    const RecordBytes bytes = recordOf([&](kySerializeAdapter* a) { kyObject::writeObject(roi.get(), a, 0, "", true); }, 16);
    kyTestSupport::ByteStream in(bytes);
    in.setAdapterVersion(16);
    kyRefPointer<kyObject> back(kyObject::readObject(&in, 0, kyString(), true));
    ASSERT_TRUE(back.valid() && back->isOfType(kyRoi::getClassType()));
    kyRoi* read = static_cast<kyRoi*>(back.get());
    EXPECT_EQ(read->getNumberOfNodes(), 1u);
    EXPECT_EQ(read->getNumberOfInactiveRoiNodes(), 2u);
    kyRoiNode* far = read->getClosestRoiNode(kyVec3_<double>(7, 8, 9));
    ASSERT_NE(far, nullptr);
    EXPECT_EQ(far->getLoadDistance(), std::numeric_limits<double>::max());
    ASSERT_NE(far->getDynamicLoader(), nullptr);
    EXPECT_EQ(far->getDynamicLoader()->getLoadState(), 0);

    // A count far beyond the data ends where the data ends.
    RecordBytes lying = recordOf([&](kySerializeAdapter* a) { kyRefPointer<kyRoi>(new kyRoi)->write(a); }, 2);
    // At version 2 the record carries neither the only-regions flag nor the radius, so its last
    // four bytes are the count of inactive regions. Filling them with 0xFF claims 4294967295
    // regions with no data behind them; the read must end with nothing left and no region made.
    for (size_t k = lying.size() - 4; k < lying.size(); ++k)
        lying[k] = 0xFF;
    kyRefPointer<kyRoi> bounded(new kyRoi);
    EXPECT_EQ(readRecord([&](kySerializeAdapter* a) { bounded->read(a); }, lying, 2), 0u);
    EXPECT_EQ(bounded->getNumberOfInactiveRoiNodes(), 0u);
}

/// With KY_FUZZ_SEED_DIR set, leaves a kyd file holding a region set, a
/// region with a manager and a dependency group as a seed of the
/// native-format fuzz target.
TEST(kyRoiRecordStream, FuzzSeeds)
{
    const char* folder = std::getenv("KY_FUZZ_SEED_DIR");
    if (!folder)
        GTEST_SKIP() << "KY_FUZZ_SEED_DIR is not set";
    std::filesystem::create_directories(folder);
    // The database is saved into this temporary directory first. The seed folder receives just the
    // finished seed with its leading byte.
    kyTempDirectory scratch;
    kyRefPointer<kyGroup> scene(new kyGroup("regions"));
    kyRoi* roi = new kyRoi("area");
    roi->setRadius(100.0);
    roi->addRoiNode(kyVec3_<double>(1, 2, 3), 10.0, 20.0, "tiles/a.kyd", 1);
    kyRoiNode* active = roi->addRoiNode(kyVec3_<double>(4, 5, 6), 10.0, 20.0, "tiles/b.kyd", 0);
    active->setDependacyManager(forcedCounter(2));
    roi->restoreRoiNode(active);
    scene->addNode(roi);
    kyLoadDependancyGroup* group = new kyLoadDependancyGroup("waits");
    kyRoiQuadDependancyCounter* quad = new kyRoiQuadDependancyCounter;
    kyDynamicLoader* loader = new kyDynamicLoader("q0");
    loader->setNodeURL("tiles/c.kyd");
    group->addNode(loader);
    // The loader is a child of the group and also reports its load states to it; the two relations
    // are set up separately. The quad counter then refers to the same loader as its child 0.
    loader->addSubscriber(group);
    quad->setLoader(KY_ROI_QUAD_CHILD_0, loader);
    group->setDependacyManager(quad);
    scene->addNode(group);
    const std::string file = scratch / "regions.kyd";
    ASSERT_TRUE(kyDbManager::saveDB(scene.get(), file.c_str(), kyString(), KY_DB_FLAG_NO_PROGRESS, 0, kyString()));
    std::vector<unsigned char> bytes = kyReadWholeFile(file);
    bytes.insert(bytes.begin(), 0);  // the selector byte: kyd without a password
    kyWriteWholeFile(std::string(folder) + "/kyd-regions", bytes);
}

} // namespace
