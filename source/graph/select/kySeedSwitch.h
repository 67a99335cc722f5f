#ifndef KYSEEDSWITCH_H
#define KYSEEDSWITCH_H

#include "kyDynamicArray.h"
#include "kyGroup.h"

/// A group that lets children through by draws from the indexed random
/// table, taken from the context's seed S, the seed path value P0 it was
/// entered with and the recursion value R. Exclusive (the default): exactly
/// one child, chosen by kyRandom(float(S * 13 + P0) + R); otherwise each
/// child i when kyRandom(float(S * 13 + P0) + R * 333 + i) times its
/// probability (1 when not set) is above 0.5. The same place in the scene
/// so makes the same choice in every frame, for every kind of traversal.
///
/// For transform traversals it pushes P and shifts it left by 6 bits on
/// entry, and every child asked adds 1, so the subtree of the k-th child
/// carries P0 * 64 + k; P is restored on exit. Only the group's part is
/// written to an object stream.
class KYGRAPH_EXPORT kySeedSwitch : public kyGroup
{
    KY_DECLARE_TYPE()
public:
    explicit kySeedSwitch(const kyString& name = kyString());
    kySeedSwitch(const kySeedSwitch& other) = default;

    kyReference* clone() const override;
    /// The group's output; with flag value 2 and exclusive off, one line
    /// "%sSeedSwitch child (%d): prob: %f" per child.
    void debugOutput(kyString base, kyString indent, kyDebugFlags flags) override;
    void preTraverseAction(kyTraverseAction* action, kyContext* context) override;
    void postTraverseAction(kyTraverseAction* action, kyContext* context) override;
    bool isTraversable(kyTraverseAction* action, kyNode* child, unsigned int index, kyContext* context) override;
    bool isChildOrderDependant() const override { return m_exclusive == 0; }

    /// Grows the array to index (new entries 1.0).
    void setSeedProbability(unsigned int index, double probability);
    /// 1.0 for an index never set.
    double getSeedProbability(unsigned int index) const;
    void useExclusive(unsigned char on) { m_exclusive = on ? 1 : 0; }
    unsigned char useExclusive() const { return m_exclusive; }

    /// The pushing and popping of the seed path value that seed and
    /// recursive switches share (transform traversals only).
    static void enterPath(kyTraverseAction* action, kyContext* context);
    static void leavePath(kyTraverseAction* action, kyContext* context);

private:
    kySeedSwitch& operator=(const kySeedSwitch&) = delete;
    /// Grows the probabilities to count entries of 1.0.
    void growProbabilities(unsigned int count);

    kyDynamicArray<double> m_probabilities;
    unsigned char m_exclusive;
};

#endif
