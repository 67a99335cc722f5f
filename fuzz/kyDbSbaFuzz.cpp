// libFuzzer target: tiled map databases through the sba manager. The first
// byte picks what the rest is:
//   bit 0 clear: a tile description (XML) of the root tile, served with a
//   small 3ds model in a ZIP archive made in memory; bit 1 pages children
//   (else they load at once), bits 2 to 5 say which of the children A, B, C
//   and D have archives (each of which holds the same description), bits 6
//   and 7 the deepest level;
//   bit 0 set: the text of a database file, whose tiles (to level 2) all
//   exist with a fixed description.
// Whatever the input, a load answers a node or null and never reads past the
// data. Seeds: the FuzzSeeds case of kyDbManager_sbaTest (KY_FUZZ_SEED_DIR).
#include "kyDbFlags.h"
#include "kyDbManager.h"
#include "kyDbManager_3ds.h"
#include "kyDbManager_sba.h"
#include "kyDbManager_sba_adapter.h"
#include "kyError.h"
#include "kyFuzzSupport.h"
#include "kyNode.h"
#include "kyProgress.h"
#include "kyRefPointer.h"
#include "kySerializeAdapterMemory.h"
#include "kySerializeURLFactory.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

/// The input of the current run, and the archives served during it.
struct SbaFuzzRun
{
    std::string description;
    unsigned int children = 0;
    bool fileMode = false;
    std::deque<std::vector<unsigned char>> archives;
};

SbaFuzzRun& sbaFuzzRun()
{
    static SbaFuzzRun run;
    return run;
}

unsigned int sbaFuzzCrc(const std::string& data)
{
    unsigned int crc = 0xFFFFFFFFu;
    for (unsigned char c : data) {
        crc ^= c;
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void sbaFuzzPut(std::vector<unsigned char>& out, unsigned int value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

/// A ZIP archive of stored entries: each one's local header and data, then
/// the central directory and its end record.
std::vector<unsigned char> sbaFuzzZip(const std::vector<std::pair<std::string, std::string>>& entries)
{
    std::vector<unsigned char> out, directory;
    for (const auto& entry : entries) {
        const std::string& name = entry.first;
        const std::string& data = entry.second;
        const unsigned int offset = static_cast<unsigned int>(out.size());
        // Version needed, flags, method (stored), time and date, CRC, sizes
        // and name length: the same in both headers.
        auto fields = [&](std::vector<unsigned char>& to) {
            for (unsigned int value : {20u, 0u, 0u})
                sbaFuzzPut(to, value, 2);
            sbaFuzzPut(to, 0, 4);
            sbaFuzzPut(to, sbaFuzzCrc(data), 4);
            sbaFuzzPut(to, static_cast<unsigned int>(data.size()), 4);
            sbaFuzzPut(to, static_cast<unsigned int>(data.size()), 4);
            sbaFuzzPut(to, static_cast<unsigned int>(name.size()), 2);
        };
        sbaFuzzPut(out, 0x04034b50u, 4);
        fields(out);
        sbaFuzzPut(out, 0, 2);
        out.insert(out.end(), name.begin(), name.end());
        out.insert(out.end(), data.begin(), data.end());
        sbaFuzzPut(directory, 0x02014b50u, 4);
        sbaFuzzPut(directory, 20, 2);
        fields(directory);
        for (int i = 0; i < 4; ++i)
            sbaFuzzPut(directory, 0, 2);
        sbaFuzzPut(directory, 0, 4);
        sbaFuzzPut(directory, offset, 4);
        directory.insert(directory.end(), name.begin(), name.end());
    }
    const unsigned int start = static_cast<unsigned int>(out.size());
    out.insert(out.end(), directory.begin(), directory.end());
    sbaFuzzPut(out, 0x06054b50u, 4);
    sbaFuzzPut(out, 0, 4);
    sbaFuzzPut(out, static_cast<unsigned int>(entries.size()), 2);
    sbaFuzzPut(out, static_cast<unsigned int>(entries.size()), 2);
    sbaFuzzPut(out, static_cast<unsigned int>(directory.size()), 4);
    sbaFuzzPut(out, start, 4);
    sbaFuzzPut(out, 0, 2);
    return out;
}

/// A 3ds file of one triangle in an object named DSM.
std::string sbaFuzzModel()
{
    auto chunk = [](unsigned int id, const std::string& body) {
        std::vector<unsigned char> head;
        sbaFuzzPut(head, id, 2);
        sbaFuzzPut(head, static_cast<unsigned int>(body.size() + 6), 4);
        return std::string(head.begin(), head.end()) + body;
    };
    std::vector<unsigned char> points, faces;
    sbaFuzzPut(points, 3, 2);
    const float xyz[9] = {0, 0, 0, 10, 0, 0, 0, 10, 1};
    for (float f : xyz) {
        unsigned int bits;
        std::memcpy(&bits, &f, 4);
        sbaFuzzPut(points, bits, 4);
    }
    for (unsigned int v : {1u, 0u, 1u, 2u, 7u})
        sbaFuzzPut(faces, v, 2);
    const std::string mesh = chunk(0x4100, chunk(0x4110, std::string(points.begin(), points.end())) +
                                               chunk(0x4120, std::string(faces.begin(), faces.end())));
    return chunk(0x4D4D, chunk(0x3D3D, chunk(0x4000, std::string("DSM", 4) + mesh)));
}

const char* const kSbaFuzzFixedDescription =
    "<tile><translate>10 20 30</translate><bbox>0 10 0 10 0 1</bbox></tile>";

/// "sbafuzz:": an archive "<...>/L/X/map_L_X_Y.zip" exists when the run says so.
class SbaFuzzURLManager : public kySerializeURLManagerInterface
{
public:
    kySerializeAdapter* getURLAdapter(const kyString& url, kySerializeAction, unsigned long long,
                                      const kyString&, kyString*, kySerializeAdapterError*) override
    {
        SbaFuzzRun& run = sbaFuzzRun();
        const std::string text(url.getString());
        const std::size_t at = text.rfind("map_");
        unsigned int L = 0, X = 0, Y = 0;
        if (at == std::string::npos || std::sscanf(text.c_str() + at, "map_%u_%u_%u.zip", &L, &X, &Y) != 3)
            return nullptr;
        if (run.fileMode) {
            if (L > 2)
                return nullptr;
        } else if (L > 0) {
            // Child A, B, C or D of its parent: the bit of its position.
            const unsigned int which = (X & 1) + 2 * (Y & 1);
            static constexpr unsigned int kBit[4] = {1, 2, 4, 8};
            if (!(run.children & kBit[which]))
                return nullptr;
        }
        char stem[64];
        std::snprintf(stem, sizeof(stem), "map_%u_%u_%u", L, X, Y);
        run.archives.push_back(sbaFuzzZip({{std::string(stem) + ".xml",
                                            run.fileMode ? std::string(kSbaFuzzFixedDescription) : run.description},
                                           {std::string(stem) + ".3ds", sbaFuzzModel()}}));
        std::vector<unsigned char>& bytes = run.archives.back();
        return new kySerializeAdapterMemory(bytes.data(), static_cast<unsigned int>(bytes.size()));
    }
};

kyDbManager_sba* sbaFuzzManager()
{
    static kyDbManager_sba* manager = [] {
        kyDbManager* reader3ds = new kyDbManager_3ds();
        kyDbManager::registerManager(reader3ds);
        auto* made = new kyDbManager_sba();
        made->ref();
        kyDbManager::registerManager(made);
        kySerializeAdapter::registerURLManager(kyString("sbafuzz:"), new SbaFuzzURLManager());
        // The descriptions' XML reads report progress: dropped here.
        static kyProgressInterface silent;
        kyProgress::setDefaultProgressInterface(&silent);
        return made;
    }();
    return manager;
}

void sbaFuzzRunOne(const unsigned char* data, unsigned int size)
{
    SbaFuzzRun& run = sbaFuzzRun();
    run.archives.clear();
    const unsigned char mode = size > 0 ? data[0] : 0;
    const std::string rest(reinterpret_cast<const char*>(data) + (size > 0 ? 1 : 0), size > 0 ? size - 1 : 0);
    run.fileMode = (mode & 1) != 0;
    run.children = (mode >> 2) & 15;
    kyRefPointer<kySerializeAdapter> adapter;
    std::vector<unsigned char> bytes(rest.begin(), rest.end());
    if (run.fileMode) {
        adapter = new kySerializeAdapterMemory(bytes.data(), static_cast<unsigned int>(bytes.size()));
        adapter->setURLBase(kyString("sbafuzz:"));
        adapter->setDefaultPath(kyString("/db/"));
        adapter->setName(kyString("fuzz.sba"));
    } else {
        run.description = rest;
        kyDbManager_sba_adapter* tile = new kyDbManager_sba_adapter();
        adapter = tile;
        tile->setURLBase(kyString("sba:"));
        tile->setDefaultPath(kyString("sbafuzz:/db/"));
        tile->setName(kyString("t"));
        tile->zipPath = kyString("sbafuzz:/db/t/0/0/map_0_0_0.zip");
        tile->dynamic = (mode & 2) != 0;
        tile->maxLevel = mode >> 6;
    }
    adapter->setAdapterFlags(KY_DB_FLAG_NO_PROGRESS | KY_DB_FLAG_QUIET);
    try {
        kyRefPointer<kyNode> node(sbaFuzzManager()->loadDB(adapter.get()));
    } catch (const kyBaseError&) {
    }
    run.archives.clear();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kyFuzzSupport::prepareOnce([] { sbaFuzzManager(); });
    if (size > (1u << 16))
        return 0;
    sbaFuzzRunOne(data, static_cast<unsigned int>(size));
    return 0;
}
