#ifndef KYPARTICLESPACE_H
#define KYPARTICLESPACE_H

#include "kyGraphExport.h"
#include "kyMatrix.h"
#include "kyNode.h"
#include "kyParticleSystem.h"
#include "kyRefList.h"

class kyParticleEmitter;
class kyScene;

/// A scene node that owns particle systems and draws them in its own frame
/// in render stage 18; the simulation keeps its bounding sphere around the
/// particles. A system belongs to one space at a time.
///
/// Record: node record, system count (32 bits), the systems as object
/// chunks (only particle systems are kept). With adapter flag bit 31 only
/// the node record is read.
class KYGRAPH_EXPORT kyParticleSpace : public kyNode
{
    KY_DECLARE_TYPE()
public:
    explicit kyParticleSpace(const kyString& name = kyString());
    /// The node part, identity transform, sphere (0, 0, 0)/1, and a clone of
    /// every system of other.
    kyParticleSpace(const kyParticleSpace& other);
    /// Clears the space of every owned system.
    ~kyParticleSpace() override;

    kyReference* clone() const override;
    bool releaseRefs() override;
    /// Render traversals (stage 18 replay): the world transform, then every
    /// system's renderParticles.
    void preTraverseAction(kyTraverseAction* action, kyContext* context) override;
    kyActionStage useActionStage(kyTraverseAction* action, kyContext* context) override;
    /// Nothing: the simulation sets the sphere.
    void updateNode() override {}

    /// Takes the system from the space that owns it, makes this its space,
    /// appends it and marks the node dirty (null ignored).
    void addParticleSystem(kyParticleSystem* system);
    /// Clears the system's space, removes it and marks the node dirty.
    void removeParticleSystem(kyParticleSystem* system);
    /// Appends every system of this space to the emitter's list.
    void addEmitter(kyParticleEmitter* emitter);
    kyRefList<kyParticleSystem>& getParticleSystems() { return m_systems; }
    const kyMatrix4& getCurrentTransform() const { return m_currentTransform; }
    void setCurrentTransform(const kyMatrix4& transform) { m_currentTransform = transform; }

    /// Attaches the simulation trigger of every system of every space at or
    /// below node (through groups) to scene.
    static void attachSceneSimulationTrigger(kyScene* scene, kyNode* node);
    /// Binds the emitters at or below node to the last space among the
    /// children of their nearest group that has one (or to space), and sets
    /// them running; true when it bound one.
    static bool rebindParticleSpaces(kyNode* node, kyParticleSpace* space = nullptr);

    void write(kySerializeAdapter* adapter) override;
    void read(kySerializeAdapter* adapter) override;
    unsigned int getDataSize(kySerializeAdapter* adapter) const override;

private:
    kyMatrix4 m_currentTransform;
    kyRefList<kyParticleSystem> m_systems;
};

#endif
