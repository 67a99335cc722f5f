/*
 * Fills the program pre-cache of a context with states and checks that uploading links their
 * programs ahead of use, a limited number per call. Queued states are taken out by upload, which
 * activates their programs, so the linked object turns up in the fragment program's record, and
 * deactivates them again. The context's current state must come through unchanged, and the queue
 * must give up its references. The last test fills the queue from a second thread while this one
 * uploads; GL is called from the main thread only.
 */
#include "kyContext.h"
#include "kyGFXProgram.h"
#include "kyGFXProgramManager.h"
#include "kyGFXProgramManager_GLSL_1.h"
#include "kyGFXProgramPreCache.h"
#include "kyState.h"
#include "implementation/kyGraphHold.h"

#include "kyHeadlessGL.h"
#include "kyMesaGraphicsEngine.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

typedef void (*PreCacheTestGetIntegerv)(unsigned int, int*);

/// The Mesa engine selected and the GLSL manager registered.
class kyGFXProgramPreCacheOnMesa : public ::testing::Test
{
protected:
    void SetUp() override
    {
        kyTestSupport::selectMesaEngine(m_engine);
        if (IsSkipped() || HasFatalFailure())
            return;
        kyGFXProgramManager::registerManager(new kyGFXProgramManager_GLSL_1());
        m_context = new kyContext();
        // The states of a test share this one vertex program, so they differ only in their
        // fragment program.
        m_vertex = program("vertex", "void main() { gl_Position = gl_Vertex; }\n");
    }
    void TearDown() override
    {
        if (m_context.get()) {
            kyGFXProgramManager::cleanUpGFXData(m_context.get());
            // Released after the clean-up, which has deleted its GL objects, and before the
            // managers are unregistered.
            m_vertex = nullptr;
            m_context = nullptr;
        }
        kyGFXProgramManager::unregisterManagers();
        kyTestSupport::deselectMesaEngine();
    }

    static kyRefPointer<kyGFXProgram> program(const char* name, const std::string& script)
    {
        kyRefPointer<kyGFXProgram> made = new kyGFXProgram(name);
        made->setProgramScript(script.c_str());
        return made;
    }
    /// A state with the shared vertex program and a fragment program of its own.
    /// (Holds share on copy: a copied kyRefPointer would clone the state.)
    kyGraphHold<kyState> state(kyGFXProgram* fragment)
    {
        kyGraphHold<kyState> made(new kyState());
        made->setMode(KY_STATE_GFX_PROGRAM, KY_STATE_ON);
        made->setGFXProgram(KY_GFX_VERTEX_PROGRAM, m_vertex.get());
        made->setGFXProgram(KY_GFX_FRAGMENT_PROGRAM, fragment);
        return made;
    }
    // The linked object is kept with the fragment program, so 0 means that no upload has reached
    // this program in this context yet.
    unsigned int linked(kyGFXProgram* fragment)
    {
        auto* data = dynamic_cast<kyGFXProgramManager_GLSL_1_manager_data*>(fragment->getManagerData());
        kyGFXProgramGLSLLinkRecord* record = data ? data->findRecord(m_context->getContextID()) : nullptr;
        return record ? record->m_programObject : 0;
    }
    static int inUse()
    {
        // The start value tells a query that wrote nothing from one that found no program in use,
        // which gives 0.
        int current = -1;
        kyTestSupport::HeadlessGL::function<PreCacheTestGetIntegerv>("glGetIntegerv")(0x8B8D, &current);
        return current;
    }

    kyTestSupport::MesaGraphicsEngine m_engine;
    kyRefPointer<kyContext> m_context;
    kyRefPointer<kyGFXProgram> m_vertex;
};

TEST_F(kyGFXProgramPreCacheOnMesa, LinksTheBudgetOfStatesAFrame)
{
    kyGFXProgramPreCache& cache = m_context->getGFXProgramPreCache();
    EXPECT_EQ(cache.getMaxUploadsPerFrame(), 1u);
    std::vector<kyGraphHold<kyState>> states;
    for (int i = 0; i < 3; ++i) {
        // The loop counter goes into the source, so each state has a program with a script of its
        // own. The state keeps the program alive once this pointer goes out of scope.
        kyRefPointer<kyGFXProgram> fragment =
            program("fragment", "void main() { gl_FragColor = vec4(" + std::to_string(i) + ".0); }\n");
        states.push_back(state(fragment.get()));
        cache.addState(states.back().get());
    }
    // A null state is ignored: the size of 4 below is the three states of the loop and the
    // temporary one that follows.
    cache.addState(nullptr);
    // The queue holds the only reference to the last state.
    cache.addState(state(states[0]->getGFXProgram(KY_GFX_FRAGMENT_PROGRAM)).get());
    EXPECT_EQ(cache.getSize(), 4u);

    // Stands for the state a frame has set before the upload, which has to be current again
    // afterwards.
    kyRefPointer<kyState> frame = new kyState();
    m_context->setCurrentState(frame.get());
    kyStateAttribute* attribute = m_context->getCurrentStateAttribute();
    // With the budget of 1 only the oldest state is taken: the first program is linked, the second
    // is not, and the size goes from 4 to 3.
    cache.upload(m_context.get());
    EXPECT_NE(linked(states[0]->getGFXProgram(KY_GFX_FRAGMENT_PROGRAM)), 0u);
    EXPECT_EQ(linked(states[1]->getGFXProgram(KY_GFX_FRAGMENT_PROGRAM)), 0u);
    EXPECT_EQ(cache.getSize(), 3u);
    EXPECT_EQ(inUse(), 0) << "the programs are deactivated again";

    // The context keeps the state it had, also when a state taken is gone.
    cache.setMaxUploadsPerFrame(5);
    cache.upload(m_context.get());
    EXPECT_NE(linked(states[1]->getGFXProgram(KY_GFX_FRAGMENT_PROGRAM)), 0u);
    EXPECT_NE(linked(states[2]->getGFXProgram(KY_GFX_FRAGMENT_PROGRAM)), 0u);
    EXPECT_EQ(cache.getSize(), 0u);
    EXPECT_EQ(m_context->getCurrentState(), frame.get());
    EXPECT_EQ(m_context->getCurrentStateAttribute(), attribute);
    // One reference each, the one of the vector, shows that the queue has let go of the states it
    // took.
    for (const kyGraphHold<kyState>& held : states)
        EXPECT_EQ(held->getRef(), 1u);

    // An empty queue still deactivates.
    kyGFXProgram* fragment = states[2]->getGFXProgram(KY_GFX_FRAGMENT_PROGRAM);
    m_context->getCurrentPrograms()[2] = fragment;
    ASSERT_TRUE(fragment->activate(m_context.get(), KY_GFX_FRAGMENT_PROGRAM));
    m_context->getActivePrograms()[2] = fragment;
    // Program and active slot were set by hand above, so the context also has to be told that
    // programs are active.
    m_context->setProgramsActive(1);
    ASSERT_NE(inUse(), 0);
    cache.upload(m_context.get());
    EXPECT_EQ(inUse(), 0);
    EXPECT_EQ(m_context->getCurrentState(), frame.get());
}

TEST_F(kyGFXProgramPreCacheOnMesa, LoaderThreadsQueueWhileFramesUpload)
{
    kyRefPointer<kyGFXProgram> fragment = program("fragment", "void main() { gl_FragColor = vec4(1.0); }\n");
    kyGFXProgramPreCache& cache = m_context->getGFXProgramPreCache();
    cache.setMaxUploadsPerFrame(4);
    std::vector<kyGraphHold<kyState>> states;
    // All 40 states use the same fragment program, so it is linked as soon as one of them has been
    // uploaded. The vector is complete before the thread starts and is not changed while it runs.
    for (int i = 0; i < 40; ++i)
        states.push_back(state(fragment.get()));
    std::thread loader([&]() {
        for (kyGraphHold<kyState>& queued : states)
            cache.addState(queued.get());
    });
    // Ten calls of at most 4 states could take all 40, but early calls may find the queue still
    // short.
    for (int frame = 0; frame < 10; ++frame)
        cache.upload(m_context.get());
    loader.join();
    // After the join nothing is added any more, so this loop ends once the remaining states are
    // uploaded.
    while (cache.getSize() > 0)
        cache.upload(m_context.get());
    EXPECT_NE(linked(states.back()->getGFXProgram(KY_GFX_FRAGMENT_PROGRAM)), 0u);
    for (const kyGraphHold<kyState>& queued : states)
        EXPECT_EQ(queued->getRef(), 1u);
}

} // namespace
