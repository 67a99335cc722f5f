/*
 * Checks how a dynamic loader is written to and read from a byte stream at several stream
 * versions. A loader is filled in and written, and its bytes are compared with those an external
 * Python script produces from the same fields. The bytes then go through a second stream into a
 * new loader, whose getters are checked. Writer and reader streams must be given the same version,
 * since it decides which fields the record holds. Further tests cover URLs stored relative to the
 * writer's base, flags passed on by the stream, and preloaded children.
 */
#include "kyDynamicLoader.h"

#include "kyByteTestSupport.h"
#include "kyDynamicLoaderManager.h"
#include "kyFileTestSupport.h"
#include "kyObject.h"
#include "kyRefPointer.h"
#include "kySerializeAdapter.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

/// The oracle's standard output for arguments, with input on its standard input.
std::string loaderOracle(const std::string& arguments, const std::string& input = std::string())
{
    // Declared first so that the input file's directory outlives the command that reads it.
    kyTempDirectory directory;
    const std::string inputFile = directory / "input.hex";
    kyWriteWholeFile(inputFile, std::vector<unsigned char>(input.begin(), input.end()));
    const std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    // The macro is joined to its neighbours as a string literal, so it must expand to one.
    // Arguments reach the shell unquoted: a caller passing JSON has to bring its own single
    // quotes.
    return kyTestSupport::commandOutput(python + " " KY_LOADER_ORACLE " " + arguments + " < '" + inputFile + "'");
}

/// A loader with every setting away from its default; nothing requested,
/// so reading it back requests nothing.
kyDynamicLoader* loaderSample()
{
    kyDynamicLoader* l = new kyDynamicLoader("ld");
    l->setNodeURL("tiles/a.kyd");
    // Equals the 4660 in the script's fields, which are decimal; the masks below, 0x11 and 0x22,
    // appear there as 17 and 34.
    l->setLoadFlags(0x1234ull);
    l->setLoadPriority(2.5);
    // Three different angles, so that a record with two of them swapped would not match the
    // script's bytes.
    l->setHPR(10.0f, 20.0f, 30.0f);
    l->setScale(1.5f);
    l->setAttachID(7);
    l->setOptimizerFlags(3);
    l->useOptimizer(true);
    l->setExclusive(true);
    l->setLoadOnAccess(true);
    l->setAccessTimeout(99);
    l->setForceEnableMask(0x11);
    l->setForceDisableMask(0x22);
    l->setClearForceLocalInclude(true);
    return l;
}

// The settings of loaderSample() as the script takes them; change both together or the byte
// comparison fails. The outer single quotes are for the shell. The name "ld" is not among the
// fields and is passed as a separate argument.
const char* const kLoaderSampleFields =
    "'{\"url\":\"tiles/a.kyd\",\"flags\":4660,\"priority\":2.5,\"request\":0,\"heading\":10,\"pitch\":20,"
    "\"roll\":30,\"scale\":1.5,\"attach\":7,\"optimizer\":3,\"useOptimizer\":1,\"exclusive\":1,"
    "\"loadOnAccess\":1,\"timeout\":99,\"enable\":17,\"disable\":34,\"clearInclude\":1}'";

// One stream version and which of the newer settings survive it. The first string of a row
// initialises the base.
struct LoaderVersionCase : kyTestSupport::NamedRow
{
    unsigned int version;
    // This flag and the next two are expectations after reading back, not inputs: the sample has
    // all these settings on in every row.
    bool exclusive;
    bool loadOnAccess;
    bool masks;
};

// Rows 8, 9 and 10 are adjacent, so they pin the first version that keeps the exclusive flag (9)
// and load-on-access (10). The masks are only shown to be absent at 10 and present at 16.
const LoaderVersionCase kLoaderVersionCases[] = {
    {"Version8", 8, false, false, false},
    {"Version9", 9, true, false, false},
    {"Version10", 10, true, true, false},
    {"Version16", 16, true, true, true},
};

class kyDynamicLoaderVersion : public ::testing::TestWithParam<LoaderVersionCase>
{
};

TEST_P(kyDynamicLoaderVersion, RecordMatchesTheIndependentWriterAndReadsBackItsFields)
{
    const LoaderVersionCase& c = GetParam();
    kyRefPointer<kyDynamicLoader> sample(loaderSample());
    kyTestSupport::ByteStream out;
    out.setAdapterVersion(c.version);
    sample->write(&out);
    const kyTestSupport::Bytes bytes = out.rest();
    // The size is asked with the same stream because it depends on the version, and it must equal
    // what write() really produced.
    EXPECT_EQ(bytes.size(), sample->getDataSize(&out));
    EXPECT_EQ(loaderOracle("record " + std::to_string(c.version) + " ld " + kLoaderSampleFields),
              kyTestSupport::hexText(bytes) + "\n");

    kyRefPointer<kyDynamicLoader> back(new kyDynamicLoader);
    kyTestSupport::ByteStream in(bytes);
    in.setAdapterVersion(c.version);
    back->read(&in);
    // The whole record must be consumed; leftover bytes would be taken for the start of whatever
    // follows in a stream.
    EXPECT_EQ(in.length(), 0u);
    EXPECT_EQ(kyTestSupport::text(back->getNodeURL()), "tiles/a.kyd");
    EXPECT_EQ(back->getLoadFlags(), 0x1234ull);
    EXPECT_EQ(back->getLoadPriority(), 2.5);
    EXPECT_EQ(back->getScale(), 1.5f);
    EXPECT_EQ(back->getRoll(), 30.0f);
    EXPECT_EQ(back->getAttachID(), 7u);
    EXPECT_EQ(back->getOptimizerFlags(), 3u);
    EXPECT_TRUE(back->getUseOptimizer());
    EXPECT_EQ(back->getExclusive(), c.exclusive);
    EXPECT_EQ(back->getLoadOnAccess(), c.loadOnAccess);
    // The timeout travels with load-on-access: version 9 gives 10, not the sample's 99, while
    // version 10 gives 99.
    EXPECT_EQ(back->getAccessTimeout(), c.loadOnAccess ? 99ull : 10ull);
    EXPECT_EQ(back->getForceDisableMask(), c.masks ? 0x22u : 0u);
    EXPECT_EQ(back->getClearForceLocalInclude(), c.masks);
    EXPECT_EQ(back->getManager(), nullptr);  // nothing was requested
}

INSTANTIATE_TEST_SUITE_P(kyDynamicLoader, kyDynamicLoaderVersion, ::testing::ValuesIn(kLoaderVersionCases),
                         kyTestSupport::RowName());

// A URL as set on the loader, as it stands in the record, and as a reader with its own base sees
// it.
struct LoaderUrlCase : kyTestSupport::NamedRow
{
    const char* url;
    const char* stored;
    const char* read;
};

// Written where the base is "HTTP://Host/" + "Data/"; read where it is
// "http://srv/" + "scene/" with the attributes "k=v".
const LoaderUrlCase kLoaderUrlCases[] = {
    {"BelowTheBaseAnyCase", "http://host/DATA/tiles/a.kyd", "tiles/a.kyd", "http://srv/scene/tiles/a.kyd?k=v"},
    {"Elsewhere", "http://other/a.kyd", "http://other/a.kyd", "http://other/a.kyd"},
    {"CacheBelowTheBase", "cache:12,34,http://host/data/x.kyd", "cache:12,34,x.kyd",
     "cache:12,34,http://srv/scene/x.kyd?k=v"},
    {"CacheElsewhere", "cache:12,34,http://other/x.kyd", "cache:12,34,http://other/x.kyd",
     "cache:12,34,http://other/x.kyd"},
    {"GuidName", "{0A1B2C3D-0000-0000-0000-000000000001}", "{0A1B2C3D-0000-0000-0000-000000000001}",
     "{0A1B2C3D-0000-0000-0000-000000000001}"},
};

class kyDynamicLoaderUrl : public ::testing::TestWithParam<LoaderUrlCase>
{
};

TEST_P(kyDynamicLoaderUrl, StoredRelativeToTheWriterAndResolvedAgainstTheReader)
{
    const LoaderUrlCase& c = GetParam();
    kyRefPointer<kyDynamicLoader> l(new kyDynamicLoader("u"));
    l->setNodeURL(c.url);
    l->setLoadOnAccess(true);
    kyTestSupport::ByteStream out;
    out.setAdapterVersion(16);
    out.setURLBase("HTTP://Host/");
    out.setDefaultPath("Data/");
    l->write(&out);
    const kyTestSupport::Bytes bytes = out.rest();
    // The size has to count the shortened URL, not the one that was set.
    EXPECT_EQ(bytes.size(), l->getDataSize(&out));

    // This stream has no base, path or attributes, so the loader shows the stored text unresolved.
    kyRefPointer<kyDynamicLoader> plain(new kyDynamicLoader("u"));
    kyTestSupport::ByteStream in(bytes);
    in.setAdapterVersion(16);
    plain->read(&in);
    EXPECT_EQ(kyTestSupport::text(plain->getNodeURL()), c.stored);

    kyRefPointer<kyDynamicLoader> back(new kyDynamicLoader);
    kyTestSupport::ByteStream located(bytes);
    located.setAdapterVersion(16);
    located.setURLBase("http://srv/");
    located.setDefaultPath("scene/");
    located.setAttributes("k=v");
    back->read(&located);
    EXPECT_EQ(kyTestSupport::text(back->getNodeURL()), c.read);
}

INSTANTIATE_TEST_SUITE_P(kyDynamicLoader, kyDynamicLoaderUrl, ::testing::ValuesIn(kLoaderUrlCases),
                         kyTestSupport::RowName());

TEST(kyDynamicLoaderRecord, DotSlashIsDroppedAndFlagsAreInherited)
{
    // The script writes this record, so "./" reaches the reader whatever write() would make of it.
    const std::string fields =
        "'{\"url\":\"./b.kyd\",\"flags\":0,\"priority\":0,\"request\":0,\"heading\":0,\"pitch\":0,"
        "\"roll\":0,\"scale\":0,\"attach\":0,\"optimizer\":0,\"useOptimizer\":0,\"exclusive\":0,"
        "\"loadOnAccess\":1,\"timeout\":10,\"enable\":0,\"disable\":0,\"clearInclude\":0}'";
    const kyTestSupport::Bytes bytes = kyTestSupport::hexBytes(loaderOracle("record 10 r " + fields));
    // The retry flag for loaders on the stream must become the retry-open flag on the loader, and
    // must be absent without it.
    const struct {
        unsigned long long flags;
        bool retry;
    } rows[] = {{KY_DB_FLAG_RETRY_LOADERS, true}, {0, false}};
    for (const auto& row : rows) {
        kyRefPointer<kyDynamicLoader> l(new kyDynamicLoader);
        kyTestSupport::ByteStream in(bytes);
        in.setAdapterVersion(10);
        in.setAdapterFlags(row.flags);
        in.setURLBase("file:");
        in.setDefaultPath("/data/");
        l->read(&in);
        EXPECT_EQ(kyTestSupport::text(l->getNodeURL()), "file:/data/b.kyd");
        EXPECT_EQ((l->getInheritedFlags() & KY_DB_FLAG_RETRY_OPEN) != 0, row.retry);
        // Loads of URLs that come from data never open raw addresses.
        EXPECT_NE(l->getInheritedFlags() & KY_ADAPTER_FLAG_NO_RAW_ADDRESS, 0u);
    }
}

TEST(kyDynamicLoaderRecord, BaseRecordOnlyFlagRestoresOnlyTheNodePart)
{
    kyRefPointer<kyDynamicLoader> sample(loaderSample());
    kyTestSupport::ByteStream out;
    out.setAdapterVersion(16);
    sample->write(&out);
    kyRefPointer<kyDynamicLoader> back(new kyDynamicLoader);
    kyTestSupport::ByteStream in(out.rest());
    in.setAdapterVersion(16);
    // Set on the reader only: the bytes hold a full record, yet just the name comes back.
    in.setAdapterFlags(0x80000000ull);
    back->read(&in);
    EXPECT_EQ(kyTestSupport::text(back->getName()), "ld");
    EXPECT_TRUE(back->getNodeURL().isEmpty());
    EXPECT_EQ(back->getLoadPriority(), 0.0);
    // An ordinary read sets at least the no-raw-address flag here, so zero shows that the loader's
    // own part was not applied.
    EXPECT_EQ(back->getInheritedFlags(), 0u);
}

TEST(kyDynamicLoaderRecord, PreloadReadsBackLoadedFromVersion16AndPlainBelow)
{
    kyRefPointer<kyDynamicLoader> l(new kyDynamicLoader("pre"));
    l->setNodeURL("content.kyd");
    l->setPreload(true);
    l->addNode(new kyGroup("inside"));
    for (unsigned int version : {16u, 10u}) {
        kyTestSupport::ByteStream out;
        out.setAdapterVersion(version);
        kyObject::writeObject(l.get(), &out, 0, kyString(), true);
        kyTestSupport::ByteStream in(out.rest());
        in.setAdapterVersion(version);
        kyDynamicLoaderManager::setNumberOfActiveLoaders(1);
        // Taken before the read and compared afterwards, since the manager is shared and its queue
        // need not be empty.
        const unsigned int queued = kyDynamicLoaderManager::getManager(0)->getQueuedRequests();
        kyRefPointer<kyObject> read(kyObject::readObject(&in, 0, kyString(), true));
        ASSERT_TRUE(read.valid());
        ASSERT_TRUE(read->isExactType(kyDynamicLoader::getClassType()));
        kyDynamicLoader* back = static_cast<kyDynamicLoader*>(read.get());
        if (version >= 16) {
            EXPECT_TRUE(back->getPreload());
            EXPECT_EQ(back->getDynamicLoadingState(), KY_DYNAMIC_LOADED);
            EXPECT_EQ(back->getLoadState(), 1);
            ASSERT_EQ(back->getNumberOfNodes(), 1u);
            EXPECT_EQ(kyTestSupport::text(back->getNode(0)->getName()), "inside");
            // Loaded without a loader thread: nothing is queued.
            EXPECT_FALSE(back->isPending());
            // Asserted, because the next line dereferences the manager.
            ASSERT_EQ(back->getManager(), kyDynamicLoaderManager::getManager(0));
            EXPECT_EQ(back->getManager()->getQueuedRequests(), queued);
        } else {
            // At version 10 neither the preload flag nor the child comes back, leaving an ordinary
            // unloaded loader.
            EXPECT_FALSE(back->getPreload());
            EXPECT_EQ(back->getNumberOfNodes(), 0u);
            EXPECT_EQ(back->getDynamicLoadingState(), KY_DYNAMIC_NOT_LOADED);
        }
    }
}

} // namespace
