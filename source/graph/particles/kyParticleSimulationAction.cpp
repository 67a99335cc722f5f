/*
 * Passes the context's frame time to the particle system on the event before the scene update;
 * other events, a null system or a null context do nothing.
 */
#include "kyParticleSimulationAction.h"

#include "kyContext.h"
#include "kyParticleSystem.h"

KY_DEFINE_TYPE(kyParticleSimulationAction, kyNodeActionInterface);

void kyParticleSimulationAction::onAction(kyNodeActionEvent event, kyContext* context, kyNodeActionProvider*,
                                          kyTraverseAction*, void*)
{
    if (event != KY_NODE_ACTION_PRE_SCENE_UPDATE || !m_system || !context)
        return;
    double time = context->getFrameTime();
    m_system->updateSimulation(time);
}
