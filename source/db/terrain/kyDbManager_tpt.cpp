/*
 * Loads one TerraPage tile with the help of an archive that is already registered. The tile's
 * directory is turned into the archive's key, the archive is looked up, and a reader over both
 * parses the tile.
 */
#include "kyDbManager_tpt.h"

#include "kyDbFlags.h"
#include "kyDbManager_txp_reader.h"
#include "kyMessage.h"
#include "kySerializeAdapter.h"
#include "kyTxpArchive.h"

#include <string>

namespace {

/// The archive's directory key of a tile's directory: a "cache:" URL's
/// offset and length fields removed.
kyString tptDirectoryKey(const kyString& directory)
{
    // "cache:12,34,data/" becomes "data/": the text before "cache:" is joined to what follows the
    // second comma. With fewer than two commas nothing follows, and the key is just the text
    // before "cache:".
    const std::string text = directory.getString();
    const size_t cache = text.find("cache:");
    if (cache == std::string::npos)
        return directory;
    const size_t first = text.find(',', cache);
    const size_t second = first == std::string::npos ? first : text.find(',', first + 1);
    const std::string rest = second == std::string::npos ? std::string() : text.substr(second + 1);
    return kyString((text.substr(0, cache) + rest).c_str());
}

} // namespace

kyDbManager_tpt::~kyDbManager_tpt() = default;

kyNode* kyDbManager_tpt::loadDB(kySerializeAdapter* adapter)
{
    if (!adapter)
        return nullptr;
    const kyString directory = adapter->getURLBase() + adapter->getDefaultPath();
    // The reference held here keeps the archive alive until the reader is done.
    kyRefPointer<kyTxpInfo> archive = kyTxpRegistry::findArchive(tptDirectoryKey(directory));
    if (!archive) {
        if (!(adapter->getAdapterFlags() & KY_DB_FLAG_QUIET))
            kyMessage::message(KY_MESSAGE_WARNING, "No 'txp archive' is active for directory '%s'", directory);
        return nullptr;
    }
    kyDbManager_txp_reader reader(adapter, archive.get());
    return reader.readTile();
}

kyString kyDbManager_tpt::getExtensions() const
{
    return kyString("tpt:tpf");
}

unsigned int kyDbManager_tpt::getVersion(const kyString& /*extension*/) const
{
    return 200;
}
