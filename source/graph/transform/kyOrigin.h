#ifndef KYORIGIN_H
#define KYORIGIN_H

#include "kyGraphExport.h"
#include "kyTransform.h"

/// A transform that carries a numeric origin ID and is entered under it in a
/// process-wide registry, so that an application finds the node of a
/// coordinate origin without walking the scene. On every transform traversal
/// it records where its origin and its children's origin lie in world and
/// screen coordinates and when that was, publishes its ID in the context for
/// its subtree, and with use origin scale keeps its subtree at the context's
/// absolute origin scale whatever the scale above it.
///
/// The registry holds plain pointers under its own mutex: origins may be
/// made, renamed and destroyed on any thread while others look them up.
/// Several origins may share an ID.
class KYGRAPH_EXPORT kyOrigin : public kyTransform
{
    KY_DECLARE_TYPE()
public:
    /// Enters the node in the registry under id.
    explicit kyOrigin(unsigned int id = 0, const kyString& name = kyString());
    /// A copy of the transform part, the ID, positions, time and flag; the
    /// copy is not in the registry.
    kyOrigin(const kyOrigin& other);
    /// Removes the node's own entry.
    ~kyOrigin() override;

    kyReference* clone() const override;
    /// The transform's lines, then with flag value 2 "%sOrigin ID:%d".
    void debugOutput(kyString base, kyString indent, kyDebugFlags flags) override;
    void preTraverseAction(kyTraverseAction* action, kyContext* context) override;
    void postTraverseAction(kyTraverseAction* action, kyContext* context) override;

    /// Leaves the registry, takes id and enters it under id (also a copy or
    /// an origin read from a stream, which were not in it).
    void setOriginID(unsigned int id);
    unsigned int getOriginID() const { return m_originID; }
    /// A registered origin with id, or null.
    static kyOrigin* findOrigin(unsigned int id);
    /// Appends a kyGeometryAxis(10, 1, colour) to every registered origin.
    static void addOriginAxis(const kyVec4& colour);
    static void setOriginScale(kyContext* context, float scale);
    void useOriginScale(bool on) { m_useOriginScale = on; }
    bool useOriginScale() const { return m_useOriginScale; }

    kyVec3 getGlobalOriginPosition() const { return m_globalOriginPosition; }
    kyVec3 getGlobalChildPosition() const { return m_globalChildPosition; }
    kyVec3 getGlobalOriginScreenPosition() const { return m_globalOriginScreenPosition; }
    kyVec3 getGlobalChildScreenPosition() const { return m_globalChildScreenPosition; }
    double getLastActiveRenderTime() const { return m_lastActiveRenderTime; }

private:
    void enter();
    void leave();

    unsigned int m_originID;
    kyVec3 m_globalOriginPosition;
    kyVec3 m_globalChildPosition;
    double m_lastActiveRenderTime = 0.0;
    kyVec3 m_globalOriginScreenPosition;
    kyVec3 m_globalChildScreenPosition;
    bool m_useOriginScale = false;
};

#endif
