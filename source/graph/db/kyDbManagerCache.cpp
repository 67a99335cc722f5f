// The model cache of kyDbManager: kyd copies of scenes loaded from other
// formats, in the folder named by TOLVANE_CACHE_PATH. An entry is named after
// the source URL text, the source's length and the load flags that matter.

#include "kyDbManager.h"

#include "kyKeyDatabase.h"
#include "kyNode.h"
#include "kySerializeAdapter.h"
#include "implementation/kyGraphHold.h"

#include <string>

namespace {

/// The bits that do not change what is loaded: quiet, no progress and the two cache bits.
constexpr unsigned long long kModelCacheIgnoredFlags = 0xFFFFE7FFFFFFFFF6ull;
/// Quiet and without progress: the cache's own opens, loads and saves.
constexpr unsigned long long kModelCacheQuiet = KY_DB_FLAG_QUIET | KY_DB_FLAG_NO_PROGRESS;

/// The cache folder; empty when none is set, and then the cache is off.
kyString modelCacheFolder()
{
    return kyKeyDatabase::getUserKey(kyString("TOLVANE_CACHE_PATH"));
}

/// The length of the source data, 0 when it cannot be opened.
unsigned int modelCacheSourceLength(const kyString& url, unsigned long long flags)
{
    kyGraphHold<kySerializeAdapter> source(
        kySerializeAdapter::getURLAdapter(url, KY_SERIALIZE_INPUT, flags | kModelCacheQuiet));
    return source.get() ? source->length() : 0;
}

/// The entry's name for url; empty when the cache is off or the source
/// cannot be opened or is empty.
kyString modelCacheEntry(const kyString& url, unsigned long long flags)
{
    const kyString folder = modelCacheFolder();
    if (folder.isEmpty())
        return kyString();
    const unsigned int sourceLength = modelCacheSourceLength(url, flags);
    if (sourceLength == 0)
        return kyString();
    return kyDbManager::getCachedModelName(folder, url, sourceLength, flags);
}

} // namespace

kyString kyDbManager::getCachedModelName(const kyString& folder, const kyString& url, unsigned int sourceLength,
                                         unsigned long long flags)
{
    std::string name(folder.getString(), folder.length());
    name += '/';
    name += std::to_string(static_cast<unsigned short>(url.length()));
    name += '_';
    name += std::to_string(url.wrapHash());
    name += '_';
    name += std::to_string(url.hash());
    name += '_';
    name += std::to_string(sourceLength);
    name += '_';
    name += std::to_string(flags & kModelCacheIgnoredFlags);
    return kyString(name.c_str());
}

bool kyDbManager::createCachedModel(const kyString& url, unsigned long long flags, kyNode* node)
{
    if (!node)
        return false;
    const kyString name = modelCacheEntry(url, flags);
    if (name.isEmpty())
        return false;
    {
        kyGraphHold<kySerializeAdapter> existing(
            kySerializeAdapter::getURLAdapter(name, KY_SERIALIZE_INPUT, flags | kModelCacheQuiet));
        if (existing.get())
            return false;
    }
    // saveDB writes beside the entry and moves the whole file into place, so
    // two loads caching one source at once leave one complete file.
    return saveDB(node, name, kyString("kyd"), flags | kModelCacheQuiet, 11, kyString());
}

kyNode* kyDbManager::loadCachedModel(const kyString& url, unsigned long long flags)
{
    const kyString name = modelCacheEntry(url, flags);
    if (name.isEmpty())
        return nullptr;
    return loadDB(name, kyString("kyd"), (flags & kModelCacheIgnoredFlags) | kModelCacheQuiet, 0, kyString());
}
