#include "kyDbManager_txp.h"

#include "kyBodyGuard.h"
#include "kyDbManager_txp_reader.h"
#include "kyNode.h"
#include "kyRoi.h"
#include "kySerializeAdapter.h"
#include "kyTxpArchive.h"

#include <atomic>

namespace {

std::atomic<unsigned int> txpTileLimit{1u << 20};

} // namespace

kyDbManager_txp::~kyDbManager_txp() = default;

kyNode* kyDbManager_txp::loadDB(kySerializeAdapter* adapter)
{
    if (!adapter)
        return nullptr;
    // The archive registry lock is held across the whole read, so that one
    // directory is read once and tile loads wait for their archive.
    kyBodyGuard guard(kyTxpRegistry::archiveLock());
    const kyString directory = adapter->getURLBase() + adapter->getDefaultPath();
    if (kyTxpInfo* known = kyTxpRegistry::archives().find(directory)) {
        kyBodyGuard tileGuard(kyTxpRegistry::tileLock());
        if (known->root)
            return known->root;
        // The root's last reference went and its cleaner has not run yet:
        // the archive is forgotten here (its entry and tile URLs) and the
        // folder read again; the old cleaner then leaves the new one alone.
        kyTxpRegistry::forgetTiles(known);
        kyTxpRegistry::archives().remove(directory);
    }

    kyRefPointer<kyTxpInfo> archive(new kyTxpInfo());
    archive->directory = directory;
    archive->nodeIdBase = kyNode::getMaxUsedNodeID() + 1;
    kyTxpRegistry::archives().enter(directory, archive.get());

    // A failed read forgets the archive and the tiles it entered, so that the
    // directory can be loaded again.
    auto forget = [&]() {
        kyBodyGuard tileGuard(kyTxpRegistry::tileLock());
        kyTxpRegistry::forgetTiles(archive.get());
        archive->root = nullptr;
        kyTxpRegistry::archives().remove(directory);
    };
    kyNode* root = nullptr;
    try {
        kyDbManager_txp_reader reader(adapter, archive.get());
        root = reader.readArchive();
    } catch (...) {
        forget();
        throw;
    }
    if (!root)
        forget();
    return root;
}

kyString kyDbManager_txp::getExtensions() const
{
    return kyString("txp");
}

unsigned int kyDbManager_txp::getVersion(const kyString& /*extension*/) const
{
    return 200;
}

void kyDbManager_txp::setTileLimit(unsigned int tiles)
{
    txpTileLimit.store(tiles);
}

unsigned int kyDbManager_txp::getTileLimit()
{
    return txpTileLimit.load();
}
