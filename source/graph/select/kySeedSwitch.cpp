/*
 * Picks children by draws from kyRandom that depend on the seed, the seed path and the recursion
 * value in the context, so a choice repeats while these stay the same. enterPath saves the path
 * value and makes room to number the children, isTraversable counts each child asked and draws,
 * and leavePath restores the saved value. Both path functions apply the same traverser test, so
 * each push meets its pop.
 */
#include "kySeedSwitch.h"

#include "kyContext.h"
#include "kyMessage.h"
#include "kyRandom.h"
#include "kyTraverseAction.h"

KY_DEFINE_TYPE(kySeedSwitch, kyGroup);

kySeedSwitch::kySeedSwitch(const kyString& name) : kyGroup(name), m_probabilities(100), m_exclusive(1) {}

kyReference* kySeedSwitch::clone() const
{
    return new kySeedSwitch(*this);
}

void kySeedSwitch::growProbabilities(unsigned int count)
{
    // Writing to the entry at the current end lengthens the array; entries already there keep
    // their probabilities.
    for (unsigned int i = m_probabilities.getSize(); i < count; ++i)
        m_probabilities[i] = 1.0;
}

void kySeedSwitch::setSeedProbability(unsigned int index, double probability)
{
    growProbabilities(index + 1);
    m_probabilities[index] = probability;
}

double kySeedSwitch::getSeedProbability(unsigned int index) const
{
    // Agrees with the 1.0 that growProbabilities would store, without growing the array in a const
    // method.
    return index < m_probabilities.getSize() ? m_probabilities[index] : 1.0;
}

void kySeedSwitch::debugOutput(kyString base, kyString indent, kyDebugFlags flags)
{
    kyGroup::debugOutput(base, indent, flags);
    if (!(flags & 2) || m_exclusive)
        return;
    // Filled up first, so that children whose probability was not set print 1.0.
    growProbabilities(getNumberOfNodes());
    for (unsigned int i = 0; i < getNumberOfNodes(); ++i)
        kyMessage::message(KY_MESSAGE_DEBUG, "%sSeedSwitch child (%d): prob: %f", base + indent, static_cast<int>(i),
                           m_probabilities[i]);
}

void kySeedSwitch::enterPath(kyTraverseAction* action, kyContext* context)
{
    if (!action->isTransformTraverser())
        return;
    context->getSeedPathStack().push(context->getSeedPathValue());
    // The shift frees the low 6 bits for counting: entered with 5, the value becomes 320 and the
    // third child asked carries 323. From the 64th child on, the count carries into the enclosing
    // path's bits.
    context->setSeedPathValue(context->getSeedPathValue() << 6);
}

void kySeedSwitch::leavePath(kyTraverseAction* action, kyContext* context)
{
    if (!action->isTransformTraverser())
        return;
    context->setSeedPathValue(context->getSeedPathStack().pop());
}

void kySeedSwitch::preTraverseAction(kyTraverseAction* action, kyContext* context)
{
    enterPath(action, context);
}

void kySeedSwitch::postTraverseAction(kyTraverseAction* action, kyContext* context)
{
    leavePath(action, context);
}

bool kySeedSwitch::isTraversable(kyTraverseAction*, kyNode*, unsigned int index, kyContext* context)
{
    context->setSeedPathValue(context->getSeedPathValue() + 1);
    // Traversals that do not push the path (not transform traversers) draw
    // with P0 = 0.
    kyQueue<unsigned int>& stack = context->getSeedPathStack();
    // Uses the value saved on entry, not the running one, which rises with every child asked. In
    // exclusive mode all children must see the same draw, or none or several could be chosen.
    const unsigned int p0 = stack.isEmpty() ? 0u : stack.top();
    const unsigned int base = context->getSeedValue() * 13u + p0;
    const float r = context->getRecursionValue();
    if (m_exclusive) {
        const unsigned int count = getNumberOfNodes();
        const float at = static_cast<float>(base) + r;
        const double draw = kyRandom(static_cast<unsigned int>(at));
        unsigned int chosen = static_cast<unsigned int>(count * draw);
        // With 4 children a draw of 0.6 gives 2.4 and so child 2; a draw of 1.0 would give 4,
        // which the cap brings back to 3.
        if (chosen > count - 1)
            chosen = count - 1;
        return index == chosen;
    }
    // Adding the index gives each child a draw of its own, so none or several may pass. The stored
    // value scales the draw: 0.8 passes with 1.0, but with 0.6 it comes to 0.48 and fails.
    const float at = static_cast<float>(base) + r * 333.0f + static_cast<float>(index);
    return kyRandom(static_cast<unsigned int>(at)) * getSeedProbability(index) > 0.5;
}

namespace {
/// The object-stream factory, registered when the library is loaded.
const bool s_kySeedSwitchFactoryRegistered = (kyObject::registerFactoryObject(new kySeedSwitch), true);
} // namespace
