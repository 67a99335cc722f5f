/*
 * Lets a child through by comparing the context's recursion value with that child's depth range. A
 * traversal enters through preTraverseAction, asks isTraversable about the children and leaves
 * through postTraverseAction. The two outer steps borrow the seed switch's push and pop, so both
 * kinds of switch keep one seed path in the context. The ranges sit in m_levels, and useLevels
 * decides whether they are read per child or from entry 0.
 */
#include "kyRecursiveSwitch.h"

#include "kyContext.h"
#include "kyMessage.h"
#include "kySeedSwitch.h"

KY_DEFINE_TYPE(kyRecursiveSwitch, kyGroup);

kyRecursiveSwitch::kyRecursiveSwitch(const kyString& name) : kyGroup(name), m_levels(1), m_flags(1) {}

kyReference* kyRecursiveSwitch::clone() const
{
    return new kyRecursiveSwitch(*this);
}

void kyRecursiveSwitch::setRecursiveDepth(unsigned int child, bool enabled, unsigned int min, unsigned int max)
{
    kyRecursiveSwitchLevel& level = m_levels[child];
    level.m_enabled = enabled ? 1 : 0;
    level.m_min = min;
    // A float holds whole numbers exactly only up to 2^24, so a larger max may be rounded:
    // 4294967295 becomes 4294967296.
    level.m_max = static_cast<float>(max);
}

void kyRecursiveSwitch::debugOutput(kyString base, kyString indent, kyDebugFlags flags)
{
    kyGroup::debugOutput(base, indent, flags);
    if (!(flags & 2))
        return;
    const kyString lead = base + indent;
    if (useLevels()) {
        for (unsigned int i = 0; i < getNumberOfNodes(); ++i) {
            const kyRecursiveSwitchLevel& level = m_levels[i];
            kyMessage::message(KY_MESSAGE_DEBUG, "%sRecursive Depth  child (%d): min: %ld , max %ld", lead,
                               static_cast<int>(i), static_cast<long>(level.m_min), static_cast<long>(level.m_max));
        }
    } else {
        const kyRecursiveSwitchLevel& level = m_levels[0];
        kyMessage::message(KY_MESSAGE_DEBUG, "%sRecursive Depth: min: %ld , max %ld", lead,
                           static_cast<long>(level.m_min), static_cast<long>(level.m_max));
    }
}

void kyRecursiveSwitch::preTraverseAction(kyTraverseAction* action, kyContext* context)
{
    kySeedSwitch::enterPath(action, context);
}

void kyRecursiveSwitch::postTraverseAction(kyTraverseAction* action, kyContext* context)
{
    kySeedSwitch::leavePath(action, context);
}

bool kyRecursiveSwitch::isTraversable(kyTraverseAction*, kyNode*, unsigned int index, kyContext* context)
{
    // Counted before the range test, so a refused child also uses up a number and its later
    // siblings keep theirs when ranges change.
    context->setSeedPathValue(context->getSeedPathValue() + 1);
    const kyRecursiveSwitchLevel& level = m_levels[useLevels() ? index : 0];
    const float value = context->getRecursionValue();
    // Both ends are included: with min 2 and max 4 the values 2 and 4 pass and 5 does not.
    return level.m_enabled && static_cast<float>(level.m_min) <= value && value <= level.m_max;
}

namespace {
/// The object-stream factory, registered when the library is loaded.
const bool s_kyRecursiveSwitchFactoryRegistered = (kyObject::registerFactoryObject(new kyRecursiveSwitch), true);
} // namespace
