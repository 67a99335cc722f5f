#ifndef KYDBMANAGER_H
#define KYDBMANAGER_H

#include "kyGraphExport.h"
#include "kyGraphFwd.h"
#include "kyReference.h"
#include "kyString.h"

class kySerializeAdapter;

/// A scene-file format: writes (and, with the loading work, reads) scenes
/// on an adapter. Managers are entered in one process-wide registry under
/// each of their extensions; the static saveDB picks a writer there.
class KYGRAPH_EXPORT kyDbManager : public kyReference
{
    KY_DECLARE_TYPE()
public:
    kyDbManager() = default;
    ~kyDbManager() override;

    /// The extensions served, separated by ":" ("kyl:xml").
    virtual kyString getExtensions() const = 0;
    /// Writes node on adapter; true when it was written. False here.
    virtual bool saveDB(kyNode* node, kySerializeAdapter* adapter);

    /// Enters manager under each extension (one reference per entry); null
    /// does nothing.
    static void registerManager(kyDbManager* manager);
    /// Removes every entry of manager.
    static void unregisterManager(kyDbManager* manager);
    /// Empties the registry.
    static void unregisterManagers();

    /// Opens url for writing and has the registered writers for extension
    /// (every registered manager, in registration order, when extension is
    /// empty) write node until one succeeds. Without a writer: the warning
    /// "No registered writer for '%s' DB format" (the extension) and false;
    /// false as well when url cannot be opened or no writer wrote.
    static bool saveDB(kyNode* node, const kyString& url, kyString extension, unsigned long long flags,
                       unsigned int version, const kyString& text);
};

#endif
