#ifndef KYDBMANAGERRESOURCE_H
#define KYDBMANAGERRESOURCE_H

#include "kyDbExport.h"
#include "kySerializeURLFactory.h"

/// The URL manager of the scheme "res:", the load-once resource cache: it
/// answers a kyDbManagerResourceAdapter for reading and nothing for any
/// other action, so "res:" URLs cannot be written.
class KYDB_EXPORT kyDbManagerResource : public kySerializeURLManagerInterface
{
public:
    kyDbManagerResource() = default;
    ~kyDbManagerResource() override;

    kySerializeAdapter* getURLAdapter(const kyString& url, kySerializeAction action, unsigned long long flags,
                                      const kyString& password, kyString* errorText,
                                      kySerializeAdapterError* errorType) override;

    /// The cache's start-up step, run after every other format manager was
    /// registered: registers one URL manager for "res:" and one
    /// kyDbManager_res with the format registry. Nothing while the URL
    /// manager is registered.
    static void startUp();
    /// The shut-down step, run before the format managers are unregistered:
    /// unregisters the URL manager and releases it. The format manager (and
    /// with it the cache) goes when the format registry is emptied.
    static void shutDown();
    /// True between startUp and shutDown.
    static bool isStarted();
};

#endif
