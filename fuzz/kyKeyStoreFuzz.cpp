// libFuzzer target: the hive-file reader of the file-backed key store. The
// input becomes the user and machine hive files in a private temporary
// directory; the keys and values named by the first key record are then
// read through the key database and the key store, and one value is written
// and read back. A damaged file must read as missing keys, never crash.
//
// Input layout: the whole input is the hive file.
#include "kyFuzzSupport.h"
#include "kyError.h"
#include "kyKeyDatabase.h"
#include "kyMessage.h"
#include "platform/kyPlatformRegistry.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using kyFuzzSupport::Silence;
using kyFuzzSupport::check;

std::string g_userHive;
std::string g_machineHive;

void setUp()
{
    char pattern[] = "/tmp/kyKeyStoreFuzz.XXXXXX";
    const char* directory = mkdtemp(pattern);
    check(directory != nullptr);
    g_userHive = std::string(directory) + "/user.reg";
    g_machineHive = std::string(directory) + "/machine.reg";
    setenv(KY_REGISTRY_USER_HIVE_VARIABLE, g_userHive.c_str(), 1);
    setenv(KY_REGISTRY_MACHINE_HIVE_VARIABLE, g_machineHive.c_str(), 1);
    setenv(KY_REGISTRY_CLASSES_HIVE_VARIABLE, (std::string(directory) + "/classes.reg").c_str(), 1);
}

void writeFile(const std::string& file, const uint8_t* data, size_t size)
{
    FILE* f = std::fopen(file.c_str(), "wb");
    check(f != nullptr);
    if (size)
        check(std::fwrite(data, 1, size, f) == size);
    std::fclose(f);
}

/// The path of the first key record and the name of its first value, taken
/// as far as the input holds them (the layout of a hive file).
void firstNames(const uint8_t* data, size_t size, std::string& path, std::string& name)
{
    size_t at = 12; // magic and key count
    auto text = [&](std::string& out) {
        if (size < at + 2)
            return false;
        const size_t n = data[at] | (data[at + 1] << 8);
        at += 2;
        const size_t take = size - at < n ? size - at : n;
        out.assign(reinterpret_cast<const char*>(data + at), take);
        at += take;
        return take == n;
    };
    if (text(path)) {
        at += 4; // value count
        text(name);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Silence silence;
    static bool ready = false;
    if (!ready) {
        kyMessage::addMessageReceiver(&silence);
        setUp();
        ready = true;
    }
    if (size > 1u << 20)
        return 0;
    writeFile(g_userHive, data, size);
    writeFile(g_machineHive, data, size);

    std::string path;
    std::string name;
    firstNames(data, size, path, name);
    path = path.substr(0, path.find('\0'));
    name = name.substr(0, name.find('\0'));
    if (path.size() > 1000)
        path.resize(1000);
    if (name.size() > 1000)
        name.resize(1000);

    try {
        for (unsigned int hive = KY_PLATFORM_HIVE_MACHINE; hive <= KY_PLATFORM_HIVE_CLASSES; ++hive) {
            kyPlatformRegistryKeyExists(hive, path.c_str());
            kyPlatformRegistryKeyExists(hive, "");
            unsigned int type = 0;
            std::vector<unsigned char> value;
            kyPlatformRegistryQuery(hive, path.c_str(), name.c_str(), &type, &value);
            kyPlatformRegistryQuery(hive, path.c_str(), name.c_str(), nullptr, nullptr);
        }
        const kyString keyPath(path.c_str());
        const kyString valueName(name.c_str());
        kyKeyDatabase::getRegKey(KY_REGKEY_USER, keyPath, valueName);
        kyKeyDatabase::existRegKey(KY_REGKEY_GLOBAL, keyPath, valueName);
        kyKeyDatabase::getDefaultRegKey(KY_REGKEY_GLOBAL, keyPath, valueName, kyString("none"));

        // A write succeeds exactly on a readable file, and reads back.
        static const unsigned char stored[] = {'o', 0, 'k', 0, 0, 0};
        const bool readable = kyPlatformRegistryKeyExists(KY_PLATFORM_HIVE_USER, "");
        const bool set = kyPlatformRegistrySet(KY_PLATFORM_HIVE_USER, "fuzz\\probe", "value", KY_REG_SZ, stored,
                                               sizeof(stored));
        check(set == readable);
        if (set) {
            unsigned int type = 0;
            std::vector<unsigned char> value;
            check(kyPlatformRegistryQuery(KY_PLATFORM_HIVE_USER, "fuzz/probe", "VALUE", &type, &value));
            check(type == KY_REG_SZ && value == std::vector<unsigned char>(stored, stored + sizeof(stored)));
            check(kyKeyDatabase::getRegKey(KY_REGKEY_USER, kyString("fuzz/probe"), kyString("value")) ==
                  kyString("ok"));
        }
    } catch (const kyBaseError&) {
    }
    return 0;
}
