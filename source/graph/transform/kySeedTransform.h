#ifndef KYSEEDTRANSFORM_H
#define KYSEEDTRANSFORM_H

#include "kyMutex.h"
#include "kyTransform.h"

#include <memory>

/// A transform that gives each instance of a repeated subtree its own
/// orientation without storing one: every transform traversal draws heading,
/// pitch and roll from the indexed random table, at an index made of where
/// in the scene the traversal is (seed path value + transform path value,
/// recursion value × 333, seed S), within the range of its HPR seed. The
/// same place so gets the same orientation every frame until a transform
/// above it changes. Optionally the drawn orientation bends toward a world
/// direction (the strive direction). It also scales the context's recursion
/// step for its subtree.
///
/// The drawn HPR recomposes the matrix without changing the update ID. Two
/// render threads traversing the node at once draw, store and push the HPR
/// under the node's lock. The transform's record is written and read as a
/// plain transform's.
class KYGRAPH_EXPORT kySeedTransform : public kyTransform
{
    KY_DECLARE_TYPE()
public:
    /// The HPR range (degrees) and the factor of each random value.
    struct HPRSeed
    {
        kyVec3 m_minimum;
        kyVec3 m_maximum;
        double m_spread;
    };

    explicit kySeedTransform(const kyString& name = kyString());
    /// The transform part and every field, the HPR seed as an own copy.
    kySeedTransform(const kySeedTransform& other);
    ~kySeedTransform() override;

    kyReference* clone() const override;
    void preTraverseAction(kyTraverseAction* action, kyContext* context) override;
    void postTraverseAction(kyTraverseAction* action, kyContext* context) override;
    /// A sphere around the local origin holding the children whatever HPR is
    /// drawn: radius |child centre| + k × child radius + m, k the largest
    /// scale component, m the translation's length.
    void updateNode() override;

    /// With enable the record is stored, otherwise freed; either way the
    /// update ID rises and the next update pass recomputes the sphere.
    void setHPRSeedValue(bool enable, const kyVec3& minimum, const kyVec3& maximum, double spread);
    const HPRSeed* getHPRSeedValue() const { return m_hprSeed.get(); }
    void setStriveDirection(const kyVec3& direction) { m_striveDirection = direction; }
    const kyVec3& getStriveDirection() const { return m_striveDirection; }
    void setStriveFactors(float base, float perDepth, float limit);
    void setRecursiveDepthScaleFactor(const float& factor) { m_recursiveDepthScaleFactor = factor; }
    float getRecursiveDepthScaleFactor() const { return m_recursiveDepthScaleFactor; }
    /// Process-wide (default 1).
    static void setGlobalStriveStrength(const float& strength);
    static float getGlobalStriveStrength();

    /// The HPR drawn at seed (steps 3.1 and 3.2 of the traversal: range,
    /// maximum, heading range).
    kyVec3 drawHPR(int seed) const;
    /// Bends hpr toward the strive direction d (unit, parent space) with the
    /// recursion value depth (step 3.3).
    kyVec3 strive(const kyVec3& hpr, const kyVec3& d, float depth) const;

private:
    kySeedTransform& operator=(const kySeedTransform&) = delete;

    std::unique_ptr<HPRSeed> m_hprSeed;
    kyVec3 m_striveDirection;
    float m_striveBase;
    float m_strivePerDepth;
    float m_striveLimit;
    float m_recursiveDepthScaleFactor;
    /// Held while a traversal draws, stores and pushes the HPR.
    kyMutex m_lock;
};

#endif
