#ifndef KYCLEANUPREFERENCE_H
#define KYCLEANUPREFERENCE_H

#include "kyBaseExport.h"
#include "kyRefPointer.h"

/// A reference holder registered, with a level, in one process-wide cleanup
/// list, so that the object it holds is released when the libraries unload
/// (cleanUpReferences). Libraries keep such holders in static storage for
/// caches, factories and pools. Levels in use: 0 the base library, 1 the graph
/// library, 2 the lost-memory report, which runs last so that it sees what
/// everything else left behind.
class KYBASE_EXPORT kyCleanupReference : public kyRefPointer<kyReference>
{
public:
    /// Takes a reference on object and, when it is not null, registers the
    /// holder at level.
    kyCleanupReference(kyReference* object = nullptr, int level = 0);
    /// Copies the level and the object (a clone when the object asks for deep
    /// copies) and registers like the constructor.
    kyCleanupReference(const kyCleanupReference& other);
    /// Takes the other's level and object; a holder that then holds an object
    /// is registered again at its (new) level, as the newest of that level.
    kyCleanupReference& operator=(const kyCleanupReference& other);
    /// The same with the holder's own level.
    kyCleanupReference& operator=(kyReference* object);
    /// Unregisters the holder, then releases its object.
    virtual ~kyCleanupReference();

    int getLevel() const { return m_level; }

    /// Releases the objects of the holders registered at level, or at every
    /// level when level is -1: ascending levels, and within a level the most
    /// recently registered holder first. An object whose releaseRefs() answers
    /// false stays registered and is offered again on the next call. The
    /// holders themselves stay where their owners keep them, holding nothing.
    static void cleanUpReferences(int level);

private:
    int m_level;
};

#endif
