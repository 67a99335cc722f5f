#ifndef KYNODECONSTANTSMANAGER_H
#define KYNODECONSTANTSMANAGER_H

#include "kyDbExport.h"
#include "kyRefPointer.h"
#include "kyReference.h"
#include "kyXmlDynamicTypeInterface.h"

/// Keeps the node-constants XML binding registered while it lives: the
/// constructor creates the binding and registers it under "LatPos",
/// "DBSize", "CartPos" and "UTMPos" (a name that has a binding already keeps
/// it); the destructor unregisters every name of the binding.
class KYDB_EXPORT kyNodeConstantsManager : public kyReference
{
public:
    kyNodeConstantsManager();
    ~kyNodeConstantsManager() override;

    kyXmlDynamicTypeInterface* getBinding() const { return m_binding.get(); }

private:
    kyRefPointer<kyXmlDynamicTypeInterface> m_binding;
};

#endif
