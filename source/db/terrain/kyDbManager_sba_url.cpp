/*
 * Turns an "sba:" URL into a tile adapter in one pass. The URL is split into its parts, the tile
 * and centre triples are matched against their formats, and the other attributes fall back to
 * defaults. The path of the tile's archive is put together last, because it needs the parsed tile
 * numbers.
 */
#include "kyDbManager_sba_url.h"

#include "kyDbManager_sba_adapter.h"
#include "kyStringParser.h"

namespace {

/// The attribute's value, or fallback when it is absent or empty.
kyString sbaAttribute(const char* key, const kyString& attributes, const char* fallback)
{
    const kyString value = kySerializeAdapter::getURLAttributeValue(kyString(key), attributes, kyString());
    return value.isEmpty() ? kyString(fallback) : value;
}

/// The three fields of text matched against format, or false.
bool sbaTriple(const char* format, const kyString& text, kyString fields[3])
{
    unsigned char ok = 0;
    // A mismatch is reported through ok, and the size test then guards the three get calls, so
    // fields is written only after a full match.
    const kyArray<kyString> parts = parse(kyString(format), text, &ok, '.');
    if (!ok || parts.getSize() != 3)
        return false;
    for (unsigned int i = 0; i < 3; ++i)
        fields[i] = parts.get(i);
    return true;
}

} // namespace

kyDbManager_sba_url::~kyDbManager_sba_url() = default;

kySerializeAdapter* kyDbManager_sba_url::getURLAdapter(const kyString& url, kySerializeAction /*action*/,
                                                       unsigned long long flags, const kyString& password,
                                                       kyString* /*errorText*/,
                                                       kySerializeAdapterError* /*errorType*/)
{
    return createURLAdapter(url, flags, password);
}

kyDbManager_sba_adapter* kyDbManager_sba_url::createURLAdapter(const kyString& url, unsigned long long flags,
                                                              const kyString& password)
{
    kyString base, path, name, attributes;
    kySerializeAdapter::getURLBaseEncoding(url, &base, &path, &name, &attributes);

    kyString tile[3];
    // Both triples are matched before the adapter is allocated, so a failed match can return null
    // with nothing to free.
    if (!sbaTriple("%l,%l,%l", sbaAttribute("tile", attributes, "0,0,0"), tile))
        return nullptr;
    kyString center[3];
    if (!sbaTriple("%n,%n,%n", sbaAttribute("center", attributes, "0,0,0"), center))
        return nullptr;

    kyDbManager_sba_adapter* adapter = new kyDbManager_sba_adapter();
    adapter->setAdapterFlags(flags);
    adapter->setPassword(password);
    adapter->level = static_cast<unsigned int>(tile[0].num());
    adapter->tileX = static_cast<unsigned int>(tile[1].num());
    adapter->tileY = static_cast<unsigned int>(tile[2].num());
    for (unsigned int i = 0; i < 3; ++i)
        adapter->center[i] = center[i].real('.');
    adapter->maxLevel = static_cast<unsigned int>(sbaAttribute("maxlevel", attributes, "15").num());
    adapter->dynamic = sbaAttribute("dynamic", attributes, "yes").yesNo();
    // For "tile=2,1,3" and the name alps in maps/, this gives maps/alps/2/1/map_2_1_3.zip: the
    // column is both a folder and part of the file name.
    adapter->zipPath = kyString::formatString("%s%s/%d/%d/map_%d_%d_%d.zip", path, name, adapter->level,
                                              adapter->tileX, adapter->level, adapter->tileX, adapter->tileY);
    return adapter;
}
