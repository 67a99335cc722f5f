#ifndef KYRECURSIVESWITCH_H
#define KYRECURSIVESWITCH_H

#include "kyDynamicArray.h"
#include "kyGroup.h"

/// The depth range of one child of a recursive switch: entered while
/// enabled and min <= recursion value <= max.
class KYGRAPH_EXPORT kyRecursiveSwitchLevel
{
public:
    kyRecursiveSwitchLevel() = default;
    kyRecursiveSwitchLevel(const kyRecursiveSwitchLevel&) = default;
    kyRecursiveSwitchLevel& operator=(const kyRecursiveSwitchLevel&) = default;
    virtual ~kyRecursiveSwitchLevel() = default;

    unsigned int m_min = 0;
    float m_max = 4294967296.0f;
    unsigned char m_enabled = 1;
};

/// A group that lets each child through only within a range of recursion
/// depths (the context's recursion value): child i uses level i with use
/// levels on, level 0 otherwise; a level read before it was set takes the
/// defaults (enabled, 0 to 2^32). Like the seed switch it pushes the seed
/// path value and shifts it left by 6 bits for transform traversals, and
/// every child asked adds 1. Only the group's part is written to an object
/// stream.
class KYGRAPH_EXPORT kyRecursiveSwitch : public kyGroup
{
    KY_DECLARE_TYPE()
public:
    explicit kyRecursiveSwitch(const kyString& name = kyString());
    kyRecursiveSwitch(const kyRecursiveSwitch& other) = default;

    kyReference* clone() const override;
    /// The group's output; with flag value 2 the levels, one line per child
    /// ("%sRecursive Depth  child (%d): min: %ld , max %ld") or the one level.
    void debugOutput(kyString base, kyString indent, kyDebugFlags flags) override;
    void preTraverseAction(kyTraverseAction* action, kyContext* context) override;
    void postTraverseAction(kyTraverseAction* action, kyContext* context) override;
    bool isTraversable(kyTraverseAction* action, kyNode* child, unsigned int index, kyContext* context) override;
    bool isChildOrderDependant() const override { return useLevels(); }

    /// Makes levels up to child when needed; max is stored as a float.
    void setRecursiveDepth(unsigned int child, bool enabled, unsigned int min, unsigned int max);
    void useLevels(bool on) { m_flags = on ? 1 : 0; }
    bool useLevels() const { return (m_flags & 1) != 0; }
    kyDynamicArray<kyRecursiveSwitchLevel>& getLevels() { return m_levels; }

private:
    kyRecursiveSwitch& operator=(const kyRecursiveSwitch&) = delete;

    kyDynamicArray<kyRecursiveSwitchLevel> m_levels;
    unsigned char m_flags;
};

#endif
