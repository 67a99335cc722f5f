/*
 * Keeps the list of program managers, picks one of them for a program and passes context clean-up
 * on to all of them. The list is a static local to a function, created on first use, so managers
 * can register during static initialisation too. A search gives null when no registered manager
 * accepts the program, so registration has to come first.
 */
#include "kyGFXProgramManager.h"

#include "kyRefList.h"

KY_DEFINE_TYPE(kyGFXProgramManager, kyReference);

namespace {

kyRefList<kyGFXProgramManager>& gfxProgramManagerRegistry()
{
    static kyRefList<kyGFXProgramManager> registry;
    return registry;
}

} // namespace

void kyGFXProgramManager::cleanUpContext(kyContext* /*context*/) {}
void kyGFXProgramManager::resetProgram(kyGFXProgram* /*program*/) {}
void kyGFXProgramManager::deleteProgram(kyGFXProgram* /*program*/) {}

void kyGFXProgramManager::registerManager(kyGFXProgramManager* manager)
{
    kyRefList<kyGFXProgramManager>& registry = gfxProgramManagerRegistry();
    if (!manager || registry.contains(manager))
        return;
    registry.append(manager);
    manager->registerManager();
}

void kyGFXProgramManager::unregisterManagers() { gfxProgramManagerRegistry().clear(); }

kyGFXProgramManager* kyGFXProgramManager::getManagerForProgram(kyGFXProgram* program)
{
    kyGFXProgramManager* best = nullptr;
    for (auto* node = gfxProgramManagerRegistry().getFirstNode(); node; node = node->m_next) {
        kyGFXProgramManager* manager = node->m_item;
        // Versions 100, 120 and 120 in list order end with the third manager; a plain > would keep
        // the second.
        if (manager->isManagerFor(program) && (!best || manager->getVersion() >= best->getVersion()))
            best = manager;
    }
    return best;
}

void kyGFXProgramManager::cleanUpGFXData(kyContext* context)
{
    for (auto* node = gfxProgramManagerRegistry().getFirstNode(); node; node = node->m_next)
        node->m_item->cleanUpContext(context);
}
