#ifndef KYGFXPROGRAMMANAGER_GLSL_1_H
#define KYGFXPROGRAMMANAGER_GLSL_1_H

#include "kyGFXProgramContextRecords.h"
#include "kyGFXProgramManager.h"

class kyGFXProgram;

/// What one GLSL program holds in one render context: its own shader, the
/// program object it links (a vertex program linked with partners holds
/// none), the partner shaders attached to that object, and the stamps that
/// say what it was built with and what was uploaded last.
struct kyGFXProgramGLSLLinkRecord
{
    unsigned int m_shader = 0;
    unsigned int m_programObject = 0;
    unsigned int m_vertexShader = 0;
    unsigned int m_geometryShader = 0;
    kyGFXProgram* m_vertexProgram = nullptr;
    kyGFXProgram* m_geometryProgram = nullptr;
    unsigned int m_contextSerialNumber = 0xFFFFFFFFu;
    unsigned char m_useGlobalScripts = 0;
    unsigned int m_scriptUpdateID = 0xFFFFFFFFu;
    unsigned int m_rebuildCount = 0xFFFFFFFFu;
    unsigned int m_localVersion = 0xFFFFFFFFu;
    unsigned int m_vertexLocalVersion = 0xFFFFFFFFu;
    unsigned int m_geometryLocalVersion = 0xFFFFFFFFu;
    unsigned int m_globalVersion = 0xFFFFFFFFu;
    unsigned int m_commonVersion = 0xFFFFFFFFu;
    unsigned int m_frameStamp = 0xFFFFFFFFu;
};

/// The GLSL manager's data of one program: a link record per context ID.
class KYGRAPH_EXPORT kyGFXProgramManager_GLSL_1_manager_data
    : public kyGFXProgramContextRecords<kyGFXProgramGLSLLinkRecord>
{
    KY_DECLARE_TYPE()
};

/// Compiles GLSL scripts (every script not starting with "!!") into shader
/// objects, links the vertex, geometry and fragment shaders of a state into
/// one program object per context (held by the fragment program's record,
/// else the geometry's, else the vertex program's) and uploads uniforms when
/// their versions change.
class KYGRAPH_EXPORT kyGFXProgramManager_GLSL_1 : public kyGFXProgramManager
{
    KY_DECLARE_TYPE()

public:
    kyGFXProgramManager_GLSL_1() : kyGFXProgramManager(100) {}
    kyReference* clone() const override;

    bool isManagerFor(kyGFXProgram* program) override;
    bool activate(kyContext* context, kyGFXProgram* program, kyGFXProgramType type) override;
    bool deactivate(kyContext* context, kyGFXProgram* program, kyGFXProgramType type) override;
    /// Deletes the queued shaders and program objects of the context.
    void cleanUpContext(kyContext* context) override;
    void resetProgram(kyGFXProgram* program) override;
    void deleteProgram(kyGFXProgram* program) override;

    /// The line number cut from a link log ("ERROR: 0:12: ..." gives 12), or
    /// -1 when the log has no such number.
    static int cutLogLine(const kyString& log);

protected:
    void registerManager() override;
};

#endif
