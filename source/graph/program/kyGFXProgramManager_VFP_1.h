#ifndef KYGFXPROGRAMMANAGER_VFP_1_H
#define KYGFXPROGRAMMANAGER_VFP_1_H

#include "kyGFXProgramContextRecords.h"
#include "kyGFXProgramManager.h"

/// What an assembly program holds in one render context.
struct kyGFXProgramVFPRecord
{
    unsigned int m_programObject = 0;
    unsigned int m_contextSerialNumber = 0xFFFFFFFFu;
    unsigned int m_localVersion = 0xFFFFFFFFu;
};

/// The assembly manager's data of one program: a record per context ID.
class KYGRAPH_EXPORT kyGFXProgramManager_VFP_1_bind : public kyGFXProgramContextRecords<kyGFXProgramVFPRecord>
{
    KY_DECLARE_TYPE()
};

/// Loads assembly vertex and fragment programs ("!!ARBvp1.0", "!!ARBfp1.0")
/// and sends their indexed 4-float parameters: local ones per program, the
/// global ones of the type as environment parameters (type 6 is not used).
class KYGRAPH_EXPORT kyGFXProgramManager_VFP_1 : public kyGFXProgramManager
{
    KY_DECLARE_TYPE()

public:
    kyGFXProgramManager_VFP_1() : kyGFXProgramManager(100) {}
    kyReference* clone() const override;

    bool isManagerFor(kyGFXProgram* program) override;
    bool activate(kyContext* context, kyGFXProgram* program, kyGFXProgramType type) override;
    bool deactivate(kyContext* context, kyGFXProgram* program, kyGFXProgramType type) override;
    /// Deletes the queued programs of the context in one DeletePrograms call.
    void cleanUpContext(kyContext* context) override;
    void resetProgram(kyGFXProgram* program) override;
    void deleteProgram(kyGFXProgram* program) override;

protected:
    void registerManager() override;
};

#endif
