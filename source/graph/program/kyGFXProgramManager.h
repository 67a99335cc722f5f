#ifndef KYGFXPROGRAMMANAGER_H
#define KYGFXPROGRAMMANAGER_H

#include "kyGFXProgramParameter.h"
#include "kyGraphExport.h"
#include "kyReference.h"

class kyContext;
class kyGFXProgram;

/// Turns programs into graphics-library objects of one render context and
/// feeds them their parameters. Managers register once; a program goes to
/// the accepting manager of highest version (a later one winning a tie).
///
/// Graphics-library names are never deleted at once: a manager queues them
/// under the context they belong to (its state owner's ID and serial number)
/// and cleanUpGFXData deletes the names of the current context only, so two
/// contexts that share nothing never delete each other's names.
class KYGRAPH_EXPORT kyGFXProgramManager : public kyReference
{
    KY_DECLARE_TYPE()

public:
    explicit kyGFXProgramManager(unsigned int version = 100) : m_version(version) {}
    unsigned int getVersion() const { return m_version; }

    virtual bool isManagerFor(kyGFXProgram* program) = 0;
    virtual bool activate(kyContext* context, kyGFXProgram* program, kyGFXProgramType type) = 0;
    virtual bool deactivate(kyContext* context, kyGFXProgram* program, kyGFXProgramType type) = 0;
    virtual void cleanUpContext(kyContext* context);
    virtual void resetProgram(kyGFXProgram* program);
    virtual void deleteProgram(kyGFXProgram* program);

    /// Ignored for a manager already registered; otherwise appended
    /// (reference held) and told through its registerManager().
    static void registerManager(kyGFXProgramManager* manager);
    static void unregisterManagers();
    static kyGFXProgramManager* getManagerForProgram(kyGFXProgram* program);
    /// Every registered manager's cleanUpContext; once per frame with the
    /// context current.
    static void cleanUpGFXData(kyContext* context);

protected:
    /// Emits the manager's registration message.
    virtual void registerManager() = 0;

    unsigned int m_version;
};

#endif
