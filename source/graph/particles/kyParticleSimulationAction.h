#ifndef KYPARTICLESIMULATIONACTION_H
#define KYPARTICLESIMULATIONACTION_H

#include "kyGraphExport.h"
#include "kyNodeActionInterface.h"

class kyParticleSystem;

/// The simulation trigger of one particle system: on node event 9 (a
/// scene's renderScene, before the update pass) it advances the system to
/// the context's render time. The system is not counted; it clears the
/// pointer when it goes.
class KYGRAPH_EXPORT kyParticleSimulationAction : public kyNodeActionInterface
{
    KY_DECLARE_TYPE()
public:
    explicit kyParticleSimulationAction(kyParticleSystem* system = nullptr) : m_system(system) {}

    void onAction(kyNodeActionEvent event, kyContext* context, kyNodeActionProvider* provider,
                  kyTraverseAction* action, void* userData) override;

    kyParticleSystem* getParticleSystem() const { return m_system; }
    void setParticleSystem(kyParticleSystem* system) { m_system = system; }

private:
    kyParticleSystem* m_system;
};

#endif
