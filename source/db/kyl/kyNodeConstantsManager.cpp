/*
 * Ties the XML registrations to one object's lifetime. A single binding serves all four names, and
 * the destructor body unregisters it while m_binding still holds it, before that reference is
 * released.
 */
#include "kyNodeConstantsManager.h"

#include "kyXmlDynamicTypeInterface_kyNodeConstants.h"
#include "kyXmlSax.h"

kyNodeConstantsManager::kyNodeConstantsManager() : m_binding(new kyXmlDynamicTypeInterface_kyNodeConstants())
{
    kyXmlSax::registerDynamicTypeInterface("LatPos", m_binding.get(), false);
    kyXmlSax::registerDynamicTypeInterface("DBSize", m_binding.get(), false);
    kyXmlSax::registerDynamicTypeInterface("CartPos", m_binding.get(), false);
    kyXmlSax::registerDynamicTypeInterface("UTMPos", m_binding.get(), false);
}

kyNodeConstantsManager::~kyNodeConstantsManager()
{
    kyXmlSax::unregisterDynamicTypeInterface(m_binding.get());
}
