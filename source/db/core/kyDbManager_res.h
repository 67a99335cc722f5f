#ifndef KYDBMANAGER_RES_H
#define KYDBMANAGER_RES_H

#include "kyDbExport.h"
#include "kyDbManager.h"
#include "kyMutex.h"
#include "kyRefDict.h"

/// The format manager of the extension "res": the load-once resource cache.
/// The first load of "res:<url>" loads <url> through kyDbManager::loadDB,
/// wraps the result in a kyResourceGroup named "Cached Resource" and keeps
/// it under <url> (without options); every later load of that URL answers
/// the same group. Failed loads are not remembered. The cache only grows;
/// it is emptied when the manager is destroyed. Saving is not supported.
class KYDB_EXPORT kyDbManager_res : public kyDbManager
{
public:
    kyDbManager_res();
    ~kyDbManager_res() override;

    kyNode* loadDB(kySerializeAdapter* adapter) override;
    /// "res".
    kyString getExtensions() const override;
    /// 1 for any extension.
    unsigned int getVersion(const kyString& extension) const override;

    /// The number of cached resources.
    unsigned int getCachedCount() const;

private:
    /// Guards m_cache only; loads run without it.
    mutable kyMutex m_mutex;
    kyRefDict<kyString, kyNode> m_cache;
};

#endif
