/*
 * Resolves and stores configuration values in layers. A user or global lookup splits the key,
 * scrambles its name, asks the environment cache if wanted, and then turns to the hive-level
 * operations. Those hold the key mutex while they try the loaded XML document and, when it has no
 * answer, the platform registry, whose typed bytes they turn into text. Cache and registry both
 * hold the scrambled form, so the upper layer scrambles on the way in and again on the way out,
 * while the hive level takes names and values as they are.
 */
#include "kyKeyDatabase.h"

#include "kyMutex.h"
#include "kyRefData.h"
#include "kyRefDict.h"
#include "kySerializeAdapter.h"
#include "kyXmlDom.h"
#include "implementation/kyMessageDelivery.h"
#include "platform/kyPlatformEnvironment.h"
#include "platform/kyPlatformRegistry.h"

#include <vector>

namespace {

typedef kyRefData<kyString, kyReference> kyEnvironmentValue;

/// The settings and the local key file, guarded by the key mutex.
struct KeyState
{
    // Must be recursive: getRegKey holds it while the local file lookup reaches
    // getDefaultKeyHeader, which locks it again on the same thread.
    kyMutex mutex{true};
    // Kept at 0 or 1. At 0 registry reads, writes and deletions are skipped, but the local key
    // file still answers.
    unsigned char registryOn = 1;
    kyString header{"software/Brenmark/TolvaneSDK"};
    kyString defaultRegistry{"/usr/local/tolvanesdk/tolvanesdk.reg"};
    /// The loaded local key file (one reference), or none.
    kyRefPointer<kyXmlDom> localFile;
    // Set only together with localFile, so it is empty whenever no file is loaded.
    kyString localURL;
};

/// The environment cache with its own mutex; never locked together with the key mutex.
struct EnvironmentState
{
    kyMutex mutex{true};
    // Keyed by the scrambled value name alone, without the path, so keys with different paths and
    // the same name share one entry. The texts are in scrambled form too.
    kyRefDict<kyString, kyEnvironmentValue> cache{10};
};

KeyState& keyState()
{
    // Built on the first call, and C++ makes that thread-safe, so code that runs while the library
    // loads can already use it.
    static KeyState state;
    return state;
}

EnvironmentState& environmentState()
{
    static EnvironmentState state;
    return state;
}

/// A key split into its path and value name, the name scrambled with the password.
struct PreparedKey
{
    kyString path;
    // Handed to operations that scramble the name themselves; giving them the scrambled name would
    // apply the scramble twice.
    kyString plainName;
    kyString name;
};

// The password changes only the name, never the path. For "distributor/communication/url" the last
// slash is at 25, so the path is the first 25 characters and the name is the 3 from position 26,
// "url".
PreparedKey prepareKey(kyString key, const kyString& password)
{
    PreparedKey prepared;
    key.substitute('\\', '/');
    int last = -1;
    for (unsigned short i = 0; i < key.length(); ++i)
        if (key.getString()[i] == '/')
            last = i;
    // last is -1 without a slash and 0 when the only slash leads the key. Both cases use the
    // default header and keep the whole key as the name.
    if (last > 0) {
        prepared.path = key(0, static_cast<unsigned short>(last));
        prepared.plainName = key(static_cast<unsigned short>(last + 1),
                                 static_cast<unsigned short>(key.length() - last - 1));
    } else {
        prepared.path = kyKeyDatabase::getDefaultKeyHeader();
        prepared.plainName = key;
    }
    prepared.name = prepared.plainName;
    prepared.name.scramble(password.hash());
    return prepared;
}

// Serves both directions: setKey scrambles a value before storing it and the getters scramble it
// again to read it. This relies on a second pass with the same hash restoring the text.
kyString scrambled(kyString text, const kyString& password)
{
    text.scramble(password.hash());
    return text;
}

/// Drops the cache entry for the name, so that the next lookup asks the
/// process environment again.
void forgetEnvironmentVariable(const kyString& name)
{
    EnvironmentState& state = environmentState();
    kyBodyGuard guard(state.mutex);
    state.cache.remove(name);
}

/// The registry form of a path: back slashes between the components.
kyString registryPath(kyString path)
{
    path.substitute('/', '\\');
    return path;
}

/// Registry data as text, by its type.
kyString registryText(unsigned int type, const std::vector<unsigned char>& data)
{
    switch (type) {
    case KY_REG_SZ:
    case KY_REG_EXPAND_SZ: {
        // Every unit but the last, which is taken to be the terminating zero.
        std::size_t units = data.size() >= 2 ? (data.size() - 2) / 2 : 0;
        // Longer data is cut to what a kyString can hold before the count is narrowed to unsigned
        // short below.
        if (units > kyString::MAX_LENGTH)
            units = kyString::MAX_LENGTH;
        // "AB" with its terminator is 6 bytes, which gives (6 - 2) / 2 = 2 units. The extra
        // element keeps the buffer zero-terminated.
        std::vector<char16_t> wide(units + 1, 0);
        for (std::size_t i = 0; i < units; ++i)
            wide[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
        return kyString(wide.data(), static_cast<unsigned short>(units), 0);
    }
    case KY_REG_BINARY: {
        std::size_t size = data.size() > kyString::MAX_LENGTH ? kyString::MAX_LENGTH : data.size();
        return kyString(reinterpret_cast<const char*>(data.data()), static_cast<unsigned short>(size));
    }
    case KY_REG_DWORD: {
        // Data too short for the number gives an empty text instead of a read past the end.
        if (data.size() < 4)
            return kyString();
        unsigned int value = 0;
        // Little-endian, so the highest byte is taken first: 2C 01 00 00 runs through 0, 0, 1 and
        // ends at 0x12C, shown as "300".
        for (int i = 3; i >= 0; --i)
            value = (value << 8) | data[static_cast<std::size_t>(i)];
        return kyString(static_cast<long long>(value), 10, 0);
    }
    case KY_REG_QWORD: {
        if (data.size() < 8)
            return kyString();
        unsigned long long value = 0;
        for (int i = 7; i >= 0; --i)
            value = (value << 8) | data[static_cast<std::size_t>(i)];
        // The cast makes values with the top bit set negative: eight FF bytes read as "-1", while
        // four FF bytes in the 32-bit case read as "4294967295".
        return kyString(static_cast<long long>(value), 10, 0);
    }
    default:
        return kyString();
    }
}

/// The local key file's answer for a value; false when no file is loaded or
/// it does not hold the value. The document is searched from its root item
/// with getLocalItemPath(path, name) + "<char_data>", then + "<cdata>"; with
/// checkKind only a character-data or CDATA item counts and its text is
/// stored. The caller holds the key mutex.
bool localKeyFileLookup(const KeyState& state, const kyString& path, const kyString& name, bool checkKind,
                        kyString* text)
{
    kyXmlDom* document = state.localFile.get();
    if (!document)
        return false;
    const kyString itemPath = kyKeyDatabase::getLocalItemPath(path, name);
    kyXmlItem* root = document;
    kyXmlItem* found = root->findItem(itemPath + "<char_data>");
    if (found && (!checkKind || found->isOfType(kyXmlCharData::getClassType()))) {
        // The cast is valid because text is passed only together with checkKind, so the item's
        // type has been tested. Keep the two arguments paired in new callers.
        if (text)
            *text = static_cast<kyXmlCharData*>(found)->getCharData();
        return true;
    }
    found = root->findItem(itemPath + "<cdata>");
    if (found && (!checkKind || found->isOfType(kyXmlCDATA::getClassType()))) {
        if (text)
            *text = static_cast<kyXmlCDATA*>(found)->getCDATA();
        return true;
    }
    return false;
}

/// The translators' configured language: the key "TOLVANE_LANGUAGE" (the
/// environment first, then the user and the global store). The message
/// code asks it through the reader handed over below whenever no language
/// is set.
kyString configuredLanguage()
{
    return kyKeyDatabase::getUserKey(kyString("TOLVANE_LANGUAGE"), kyString(), 0, 1);
}

// Handed over when the library loads.
[[maybe_unused]] const bool s_languageSourceHandedOver =
    (kyMessageImplementation::setLanguageSource(&configuredLanguage), true);

} // namespace

// --- Environment cache ----------------------------------------------------------

kyString kyGetEnvironmentVariable(const kyString& name)
{
    EnvironmentState& state = environmentState();
    kyBodyGuard guard(state.mutex);
    // A cached value hides later changes of the process environment until the entry is replaced or
    // dropped. The lock spans lookup and insertion, so two threads cannot both enter the same
    // name.
    if (kyEnvironmentValue* cached = state.cache.find(name))
        return *cached;
    const char* value = kyPlatformGetEnvironment(name.getString());
    // Not cached, so a variable that is set later will still be found. A variable set to an empty
    // text is cached, though callers here treat it as absent.
    if (!value)
        return kyString();
    kyString text(value);
    state.cache.enter(name, new kyEnvironmentValue(text));
    return text;
}

void kySetEnvironmentVariable(const kyString& name, const kyString& value)
{
    EnvironmentState& state = environmentState();
    kyBodyGuard guard(state.mutex);
    state.cache.remove(name);
    state.cache.enter(name, new kyEnvironmentValue(value));
}

// --- Settings --------------------------------------------------------------------

void kyKeyDatabase::enableSystemRegistry(unsigned char on)
{
    KeyState& state = keyState();
    kyBodyGuard guard(state.mutex);
    state.registryOn = on ? 1 : 0;
}

unsigned char kyKeyDatabase::isSystemRegistryEnabled()
{
    KeyState& state = keyState();
    kyBodyGuard guard(state.mutex);
    return state.registryOn;
}

void kyKeyDatabase::setDefaultKeyHeader(const kyString& header)
{
    KeyState& state = keyState();
    kyBodyGuard guard(state.mutex);
    state.header = header;
}

const kyString& kyKeyDatabase::getDefaultKeyHeader()
{
    KeyState& state = keyState();
    kyBodyGuard guard(state.mutex);
    return state.header;
}

void kyKeyDatabase::setDefaultRegistry(const kyString& url)
{
    KeyState& state = keyState();
    kyBodyGuard guard(state.mutex);
    state.defaultRegistry = url;
}

const kyString& kyKeyDatabase::getDefaultRegistry()
{
    KeyState& state = keyState();
    kyBodyGuard guard(state.mutex);
    return state.defaultRegistry;
}

unsigned char kyKeyDatabase::setLocalRegistry(const kyString& url)
{
    KeyState& state = keyState();
    kyBodyGuard guard(state.mutex);
    // The old file goes first, so each failure return below leaves neither a document nor a URL
    // behind. The mutex is held throughout, so other lookups wait for the load to end.
    state.localFile = nullptr;
    state.localURL.clear();
    if (url.isEmpty())
        return 1;
    kyRefPointer<kySerializeAdapter> adapter(
        kySerializeAdapter::getURLAdapter(url, KY_SERIALIZE_INPUT, KY_ADAPTER_FLAG_QUIET, kyString()));
    if (!adapter.valid())
        return 0;
    kyRefPointer<kyXmlDom> document(new kyXmlDom());
    document->useProgress(0);
    document->read(adapter.get());
    if (document->hasError())
        return 0;
    // Stored only after a read without errors; from here the state's own reference keeps the
    // document alive.
    state.localFile = document.get();
    state.localURL = url;
    return 1;
}

kyString kyKeyDatabase::getLocalRegistryURL()
{
    KeyState& state = keyState();
    kyBodyGuard guard(state.mutex);
    return state.localURL;
}

kyString kyKeyDatabase::getLocalItemPath(const kyString& path, const kyString& valueName)
{
    kyString item = path + SLASH + valueName + SLASH;
    item.substitute('\\', '/');
    kyString header = getDefaultKeyHeader();
    // The 11 below is the length of this suffix, so the two must change together.
    if (header.isLast(kyString("/TolvaneSDK")))
        header = header.left(static_cast<unsigned short>(header.length() - 11));
    // With header "a/b", path "a/b/net" and name "url", the item "a/b/net/url/" becomes
    // "/net/url/". Only the item had its back slashes converted, so the header must use "/" to
    // match.
    if (!header.isEmpty() && header.length() <= item.length() && item.isFirst(header, 0))
        item = item.right(static_cast<unsigned short>(item.length() - header.length()));
    unsigned short slashes = 0;
    // Leading slashes are dropped so that the result starts with exactly two: "/net/url/" becomes
    // "net/url/" and then "//net/url/".
    while (slashes < item.length() && item.getString()[slashes] == '/')
        ++slashes;
    if (slashes)
        item = item.right(static_cast<unsigned short>(item.length() - slashes));
    return kyString(DSLASH) + item;
}

// --- Hive-level operations -------------------------------------------------------

kyString kyKeyDatabase::getRegKey(kyRegKeyHeader header, kyString path, const kyString& valueName)
{
    KeyState& state = keyState();
    kyBodyGuard guard(state.mutex);
    kyString text;
    // The hive plays no part here, so an entry in the local file answers for user and global keys
    // alike. A hit ends the search even when its text is empty.
    if (localKeyFileLookup(state, path, valueName, true, &text))
        return text;
    if (!state.registryOn)
        return kyString();
    unsigned int type = 0;
    std::vector<unsigned char> data;
    if (!kyPlatformRegistryQuery(static_cast<unsigned int>(header), registryPath(path).getString(),
                                 valueName.getString(), &type, &data) ||
        data.empty())
        return kyString();
    return registryText(type, data);
}

unsigned char kyKeyDatabase::existRegKey(kyRegKeyHeader header, kyString path, const kyString& valueName)
{
    KeyState& state = keyState();
    kyBodyGuard guard(state.mutex);
    if (localKeyFileLookup(state, path, valueName, false, nullptr))
        return 1;
    if (!state.registryOn)
        return 0;
    // Null outputs ask only whether the value exists. A value with no data or of an unsupported
    // type therefore exists, although getRegKey returns an empty text for it.
    return kyPlatformRegistryQuery(static_cast<unsigned int>(header), registryPath(path).getString(),
                                   valueName.getString(), nullptr, nullptr)
               ? 1
               : 0;
}

kyString kyKeyDatabase::getDefaultRegKey(kyRegKeyHeader header, kyString path, const kyString& valueName,
                                         const kyString& defaultValue)
{
    // The default stands in only for a missing value; one that exists but reads as empty comes
    // back empty.
    if (existRegKey(header, path, valueName))
        return getRegKey(header, path, valueName);
    return defaultValue;
}

unsigned char kyKeyDatabase::setRegKey(kyRegKeyHeader header, kyString path, const kyString& valueName,
                                       const kyString& value)
{
    KeyState& state = keyState();
    kyBodyGuard guard(state.mutex);
    if (!state.registryOn)
        return 0;
    // The UTF-16 form with its terminating zero unit, little-endian.
    unsigned short units = value.getWideStringLength();
    // The extra zero unit must be stored, because registryText drops the last unit on reading.
    // "AB" becomes 3 units and 6 bytes.
    std::vector<char16_t> wide(static_cast<std::size_t>(units) + 1, 0);
    value.getWideString(wide.data(), 1);
    std::vector<unsigned char> data;
    data.reserve(wide.size() * 2);
    // Split by hand so that the stored bytes do not depend on the machine's byte order.
    for (char16_t unit : wide) {
        data.push_back(static_cast<unsigned char>(unit & 0xff));
        data.push_back(static_cast<unsigned char>(unit >> 8));
    }
    // A local file entry for the same path and name still hides the value written here from
    // getRegKey.
    return kyPlatformRegistrySet(static_cast<unsigned int>(header), registryPath(path).getString(),
                                 valueName.getString(), KY_REG_SZ, data.data(), data.size())
               ? 1
               : 0;
}

unsigned char kyKeyDatabase::removeRegKey(kyRegKeyHeader header, kyString path, const kyString& valueName)
{
    KeyState& state = keyState();
    kyBodyGuard guard(state.mutex);
    if (!state.registryOn)
        return 0;
    return kyPlatformRegistryDelete(static_cast<unsigned int>(header), registryPath(path).getString(),
                                    valueName.getString())
               ? 1
               : 0;
}

// --- User and global keys --------------------------------------------------------

kyString kyKeyDatabase::getUserKey(kyString key, const kyString& password, unsigned char userOnly,
                                   unsigned char useEnvironment)
{
    PreparedKey prepared = prepareKey(key, password);
    if (useEnvironment) {
        kyString environment = kyGetEnvironmentVariable(prepared.name);
        if (!environment.isEmpty()) {
            kyString result = scrambled(environment, password);
            // Given without its path, the name lands under the default key header. setKey
            // scrambles the result back to the cached text, so its comparison finds no difference
            // and the cache entry stays as it is.
            setUserKey(prepared.plainName, result, password, useEnvironment);
            return result;
        }
    }
    if (existUserKey(prepared.path + SLASH + prepared.plainName, password, 1, 1))
        return scrambled(getRegKey(KY_REGKEY_USER, prepared.path, prepared.name), password);
    if (!userOnly)
        return scrambled(getRegKey(KY_REGKEY_GLOBAL, prepared.path, prepared.name), password);
    return kyString();
}

kyString kyKeyDatabase::getGlobalKey(kyString key, const kyString& password, unsigned char useEnvironment)
{
    PreparedKey prepared = prepareKey(key, password);
    if (useEnvironment) {
        kyString environment = kyGetEnvironmentVariable(prepared.name);
        if (!environment.isEmpty()) {
            kyString result = scrambled(environment, password);
            // Same write-back as in getUserKey, but into the global hive.
            setGlobalKey(prepared.plainName, result, password, useEnvironment);
            return result;
        }
    }
    return scrambled(getRegKey(KY_REGKEY_GLOBAL, prepared.path, prepared.name), password);
}

unsigned char kyKeyDatabase::existUserKey(kyString key, const kyString& password, unsigned char userOnly,
                                          unsigned char useEnvironment)
{
    PreparedKey prepared = prepareKey(key, password);
    // An empty variable counts as absent, which matches the test in getUserKey.
    if (useEnvironment && !kyGetEnvironmentVariable(prepared.name).isEmpty())
        return 1;
    if (existRegKey(KY_REGKEY_USER, prepared.path, prepared.name))
        return 1;
    if (userOnly)
        return 0;
    return existGlobalKey(prepared.path + SLASH + prepared.plainName, password, 1);
}

unsigned char kyKeyDatabase::existGlobalKey(kyString key, const kyString& password, unsigned char useEnvironment)
{
    PreparedKey prepared = prepareKey(key, password);
    if (useEnvironment && !kyGetEnvironmentVariable(prepared.name).isEmpty())
        return 1;
    return existRegKey(KY_REGKEY_GLOBAL, prepared.path, prepared.name);
}

kyString kyKeyDatabase::getDefaultUserKey(kyString key, const kyString& defaultValue, const kyString& password,
                                          unsigned char userOnly, unsigned char useEnvironment)
{
    if (existUserKey(key, password, userOnly, useEnvironment))
        return getUserKey(key, password, userOnly, useEnvironment);
    return defaultValue;
}

kyString kyKeyDatabase::getDefaultGlobalKey(kyString key, const kyString& defaultValue, const kyString& password,
                                            unsigned char useEnvironment)
{
    if (existGlobalKey(key, password, useEnvironment))
        return getGlobalKey(key, password, useEnvironment);
    return defaultValue;
}

namespace {

// Shared by user and global keys, which differ only in the hive.
void setKey(kyRegKeyHeader header, kyString key, kyString value, const kyString& password,
            unsigned char useEnvironment)
{
    PreparedKey prepared = prepareKey(key, password);
    // Done before both writes, so registry and cache receive the same scrambled text and the
    // comparison below is between like forms.
    value.scramble(password.hash());
    // A failed write (or a disabled registry) is ignored: the environment
    // cache still takes the value.
    kyKeyDatabase::setRegKey(header, prepared.path, prepared.name, value);
    // An unset variable reads as empty, so storing an empty value then adds no cache entry.
    if (useEnvironment && kyGetEnvironmentVariable(prepared.name) != value)
        kySetEnvironmentVariable(prepared.name, value);
}

} // namespace

void kyKeyDatabase::setUserKey(kyString key, kyString value, const kyString& password, unsigned char useEnvironment)
{
    setKey(KY_REGKEY_USER, key, value, password, useEnvironment);
}

void kyKeyDatabase::setGlobalKey(kyString key, kyString value, const kyString& password,
                                 unsigned char useEnvironment)
{
    setKey(KY_REGKEY_GLOBAL, key, value, password, useEnvironment);
}

unsigned char kyKeyDatabase::removeUserKey(kyString key, const kyString& password, unsigned char userOnly)
{
    // Must be asked before anything is removed. The lookup may itself put the variable into the
    // cache, one more reason to drop the entry below.
    unsigned char existed = existUserKey(key, password, userOnly, 1);
    PreparedKey prepared = prepareKey(key, password);
    // Goes before the cache entry: in the opposite order a lookup in between could cache the old
    // value again.
    kyPlatformRemoveEnvironment(prepared.name.getString());
    // The cache entry goes too: otherwise the removed key would still be
    // found through the cache and written back by the next lookup.
    forgetEnvironmentVariable(prepared.name);
    removeRegKey(KY_REGKEY_USER, prepared.path, prepared.name);
    if (!userOnly)
        removeRegKey(KY_REGKEY_GLOBAL, prepared.path, prepared.name);
    // Tells that some source held the key beforehand, not that a deletion succeeded.
    return existed;
}

unsigned char kyKeyDatabase::removeGlobalKey(kyString key, const kyString& password)
{
    // Taken before the deletion; an environment variable of that name or a local file entry also
    // counts as existing.
    unsigned char existed = existGlobalKey(key, password, 1);
    PreparedKey prepared = prepareKey(key, password);
    removeRegKey(KY_REGKEY_GLOBAL, prepared.path, prepared.name);
    return existed;
}
