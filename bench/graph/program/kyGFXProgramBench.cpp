// Switching between two states' GLSL programs (a vertex and a fragment
// program each, four uniforms) on the headless Mesa context: through the
// program managers, which send only what changed, against a loop that binds
// the program object and looks up and sends every uniform on every switch.
#include "kyContext.h"
#include "kyError.h"
#include "kyGFXProgram.h"
#include "kyGFXProgramManager.h"
#include "kyGFXProgramManager_GLSL_1.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyGraphicsEngine.h"
#include "platform/kyPlatformGraphics.h"

#include "kyHeadlessGL.h"

#include <benchmark/benchmark.h>

namespace {

class ProgramBenchEngine : public kyGraphicsEngine
{
public:
    void activate() override
    {
        kyString failure;
        if (!kyPlatformLoadGraphics(failure))
            kyExceptionThrows::kyThrowFatal("%s", failure);
        s_currentEngine = this;
    }
};

const char* const kProgramBenchVertex = "uniform vec4 shift;\n"
                                        "void main() { gl_Position = gl_Vertex + shift; }\n";
const char* const kProgramBenchFragment = "uniform vec4 colour;\n"
                                          "uniform float scale;\n"
                                          "uniform mat4 turn;\n"
                                          "void main() { gl_FragColor = turn * colour * scale; }\n";

/// Two states' programs with their uniforms, and a context to switch in.
struct ProgramBenchScene
{
    ProgramBenchEngine engine;
    kyRefPointer<kyContext> context;
    kyRefPointer<kyGFXProgram> programs[2][2];

    bool open()
    {
        kyTestSupport::HeadlessGL& gl = kyTestSupport::HeadlessGL::instance();
        if (!gl.failure().empty() || !gl.makeCurrent())
            return false;
        kyGraphicsEngine::useEngine(-2);
        kyGraphicsEngine::s_engine[2] = &engine;
        kyGraphicsEngine::useEngine(2);
        kyGFXProgramManager::registerManager(new kyGFXProgramManager_GLSL_1());
        context = new kyContext();
        for (int s = 0; s < 2; ++s) {
            programs[s][0] = new kyGFXProgram("vertex");
            programs[s][0]->setProgramScript(kProgramBenchVertex);
            programs[s][0]->setLocalParameter("shift", kyVec4(float(s), 0, 0, 0));
            programs[s][1] = new kyGFXProgram("fragment");
            programs[s][1]->setProgramScript(kProgramBenchFragment);
            programs[s][1]->setLocalParameter("colour", kyVec4(1, float(s), 0, 1));
            programs[s][1]->setLocalParameter("scale", 0.5f);
            programs[s][1]->setLocalParameter("turn", kyMatrix4());
        }
        return true;
    }
    /// What a state does: table, then activation of what is not active.
    bool activate(int s)
    {
        kyArray<kyGFXProgram*>& table = context->getCurrentPrograms();
        kyArray<kyGFXProgram*>& active = context->getActivePrograms();
        table[0] = programs[s][0].get();
        table[2] = programs[s][1].get();
        bool ok = true;
        for (unsigned int type : {0u, 2u}) {
            if (active[type] != table[type]) {
                ok = table[type]->activate(context.get(), static_cast<kyGFXProgramType>(type)) && ok;
                active[type] = table[type];
            }
        }
        return ok;
    }
    void close()
    {
        for (auto& state : programs)
            for (auto& program : state)
                program = nullptr;
        kyGFXProgramManager::cleanUpGFXData(context.get());
        context = nullptr;
        kyGFXProgramManager::unregisterManagers();
        kyGraphicsEngine::useEngine(-2);
        kyGraphicsEngine::s_engine[2] = nullptr;
    }
};

void BM_kyGFXProgram_StateSwitch(benchmark::State& state)
{
    ProgramBenchScene scene;
    if (!scene.open()) {
        state.SkipWithError("no headless OpenGL context");
        return;
    }
    int which = 0;
    bool ok = scene.activate(0) && scene.activate(1);
    // Clearing the active slots makes every switch activate both programs,
    // as a change of state does; each fragment record keeps its partner, so
    // nothing links again and only changed uniforms would be sent.
    for (auto _ : state) {
        which ^= 1;
        scene.context->getActivePrograms()[0] = nullptr;
        scene.context->getActivePrograms()[2] = nullptr;
        ok = scene.activate(which) && ok;
    }
    if (!ok)
        state.SkipWithError("a program failed");
    scene.close();
}
BENCHMARK(BM_kyGFXProgram_StateSwitch);

void BM_glUniformEverySwitch_StateSwitch(benchmark::State& state)
{
    ProgramBenchScene scene;
    if (!scene.open()) {
        state.SkipWithError("no headless OpenGL context");
        return;
    }
    // The same program objects, linked by the managers once.
    unsigned int objects[2] = {};
    for (int s = 0; s < 2; ++s) {
        scene.context->getActivePrograms()[0] = nullptr;
        scene.context->getActivePrograms()[2] = nullptr;
        scene.activate(s);
        auto* data = dynamic_cast<kyGFXProgramManager_GLSL_1_manager_data*>(scene.programs[s][1]->getManagerData());
        objects[s] = data ? data->getRecord(scene.context->getContextID()).m_programObject : 0;
    }
    typedef kyGraphicsAbstractionLayer L;
    const float shift[2][4] = {{0, 0, 0, 0}, {1, 0, 0, 0}};
    const float colour[2][4] = {{1, 0, 0, 1}, {1, 1, 0, 1}};
    float scale = 0.5f;
    kyMatrix4 turn;
    int which = 0;
    for (auto _ : state) {
        which ^= 1;
        const unsigned int object = objects[which];
        L::imp_kyUseProgramObject(object);
        L::imp_kyUniform4fv(L::imp_kyGetUniformLocation(object, "shift"), 1, const_cast<float*>(shift[which]));
        L::imp_kyUniform4fv(L::imp_kyGetUniformLocation(object, "colour"), 1, const_cast<float*>(colour[which]));
        L::imp_kyUniform1fv(L::imp_kyGetUniformLocation(object, "scale"), 1, &scale);
        L::imp_kyUniformMatrix4fv(L::imp_kyGetUniformLocation(object, "turn"), 1, 0, turn.m);
    }
    if (!objects[0] || !objects[1])
        state.SkipWithError("no program objects");
    scene.close();
}
BENCHMARK(BM_glUniformEverySwitch_StateSwitch);

} // namespace
