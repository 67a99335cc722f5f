#ifndef KYDBMANAGER_SBA_URL_H
#define KYDBMANAGER_SBA_URL_H

#include "kyDbExport.h"
#include "kySerializeURLFactory.h"

class kyDbManager_sba_adapter;

/// The URL manager of the scheme "sba:", which names one tile of a tiled map
/// database: "sba:<directory><name>?<attributes>" with the attributes
/// "tile" (L,X,Y; default 0,0,0), "center" (three numbers with '.' as the
/// decimal character; default 0,0,0, which lets the first tile loaded set
/// it), "maxlevel" (default 15; text that is no number reads 0), "dynamic"
/// (yes/no; default yes) and "format" (sba, which picks kyDbManager_sba in
/// the static kyDbManager::loadDB). An empty value counts as absent. It keeps
/// no state, so any thread may open such URLs.
class KYDB_EXPORT kyDbManager_sba_url : public kySerializeURLManagerInterface
{
public:
    kyDbManager_sba_url() = default;
    ~kyDbManager_sba_url() override;

    /// createURLAdapter's adapter; errorText and errorType are left to the
    /// factory, which reports a URL that makes no adapter.
    kySerializeAdapter* getURLAdapter(const kyString& url, kySerializeAction action, unsigned long long flags,
                                      const kyString& password, kyString* errorText,
                                      kySerializeAdapterError* errorType) override;

    /// A new tile adapter (reference count 0) for url with the given adapter
    /// flags and password, or null when the tile text does not match
    /// "%l,%l,%l" or the centre text "%n,%n,%n". The action is not looked at.
    static kyDbManager_sba_adapter* createURLAdapter(const kyString& url, unsigned long long flags,
                                                     const kyString& password);
};

#endif
