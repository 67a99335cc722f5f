#ifndef KYDBMANAGER_KYL_H
#define KYDBMANAGER_KYL_H

#include "kyDbExport.h"
#include "kyDbManager.h"

#include <vector>

class kyNodeConstantsManager;
class kyXmlCustomDataInterface;

/// The system's XML scene format, extensions "kyl" and "xml", version 1.
///
/// The constructor registers one element handler per element name of the
/// format with the XML layer (process-wide: every kyXmlSax consults them,
/// and they decline unless the reader is a kyKYLReader or the writer a
/// kyKYLWriter). A name that has a handler already keeps it, silently; the
/// destructor unregisters the handlers this manager registered, so with two
/// managers alive the names go free when the first one is destroyed.
///
/// The first registerManager of any kyl manager creates the process-wide
/// node-constants manager (the geographic value bindings); the destructor
/// of any kyl manager releases it.
///
/// loadDB reads through a kyKYLReader ("Reading Tolvane XML scene from %s";
/// KY_DB_FLAG_NO_PROGRESS turns the progress off) and reports a broken
/// document with its error text as a warning (0x4200) and no scene; a
/// document without nodes is no scene and no message. The scene carries
/// "DbI-Type" = "kyl" unless KY_DB_FLAG_NO_DB_INFO. saveDB writes through a
/// kyKYLWriter ("Writing Tolvane XML scene to %s").
class KYDB_EXPORT kyDbManager_kyl : public kyDbManager
{
public:
    kyDbManager_kyl();
    ~kyDbManager_kyl() override;

    /// Registers handler under element without replacing a registration,
    /// and keeps a reference to it until the manager is destroyed.
    void registerInterface(const kyString& element, kyXmlCustomDataInterface* handler);

    kyNode* loadDB(kySerializeAdapter* adapter) override;
    bool saveDB(kyNode* node, kySerializeAdapter* adapter) override;
    /// "kyl:xml".
    kyString getExtensions() const override;
    /// 1 for every extension.
    unsigned int getVersion(const kyString& extension) const override;

    /// The process-wide node-constants manager, or null.
    static kyNodeConstantsManager* getNodeConstantsManager();

protected:
    /// Creates the node-constants manager when there is none and logs
    /// "Registered Tolvane3D '%s' Db Manager version %ld." (0x2800).
    void registerManager(const kyString& extension) override;

private:
    std::vector<kyXmlCustomDataInterface*> m_handlers;
};

#endif
