/*
 * Derives a seed from where its origin lies in the world, a stored value and the frame time, and
 * puts it in the context for the subtree. preTraverseAction saves the enclosing seed on the
 * context's stack before setting its own, and postTraverseAction pops it back. Both return early
 * under the same test, which keeps pushes and pops paired.
 */
#include "kySeedControl.h"

#include "kyContext.h"
#include "kyRandom.h"
#include "kyTraverseAction.h"

KY_DEFINE_TYPE(kySeedControl, kyGroup);

namespace {
/// v + 0.5 truncated toward zero, wrapped to 32 bits.
unsigned int kySeedControlRound(double v)
{
    // The step through long long gives negative values a defined wrap: -3.0 becomes -2.5,
    // truncates to -2 and wraps to 4294967294.
    return static_cast<unsigned int>(static_cast<long long>(v + 0.5));
}
} // namespace

kySeedControl::kySeedControl(const kyString& name)
    : kyGroup(name),
      m_controlType(KY_SEED_CONTROL_WORLD_X | KY_SEED_CONTROL_WORLD_Z),
      m_seedValue(static_cast<unsigned int>(kyRandom() * 4294967295.0)),
      m_seedScaleFactor(1.0f)
{
}

kyReference* kySeedControl::clone() const
{
    return new kySeedControl(*this);
}

unsigned int kySeedControl::computeSeed(const kyVec3& world, double time) const
{
    const float f = m_seedScaleFactor;
    // Sums and products wrap modulo 2^32. With the default type and scale 1, x = 2 and z = 3 give
    // 2 + 3 * 76721 = 230165, while x = 3 and z = 2 give 153445.
    unsigned int seed = 0;
    if (m_controlType & KY_SEED_CONTROL_WORLD_X)
        seed += kySeedControlRound(world.x * f);
    if (m_controlType & KY_SEED_CONTROL_WORLD_Y)
        seed += kySeedControlRound(world.y * f) * 1435u;
    if (m_controlType & KY_SEED_CONTROL_WORLD_Z)
        seed += kySeedControlRound(world.z * f) * 76721u;
    if (m_controlType & KY_SEED_CONTROL_SEED_VALUE)
        seed += m_seedValue;
    // The scale factor applies to time as well, so with factor 10 this term changes about every
    // tenth of a time unit.
    if (m_controlType & KY_SEED_CONTROL_TIME)
        seed += kySeedControlRound(static_cast<double>(f) * time);
    return seed;
}

void kySeedControl::preTraverseAction(kyTraverseAction* action, kyContext* context)
{
    if (!action->isTransformTraverser())
        return;
    context->getSeedStack().push(context->getSeedValue());
    // The model-view matrix alone yields eye coordinates, which would change the seed whenever the
    // camera moves.
    const kyMatrix4 toWorld = context->getInverseSceneTransform() * context->getModelView();
    const kyVec3 world = toWorld * kyVec3(0.0f, 0.0f, 0.0f);
    context->setSeedValue(computeSeed(world, context->getFrameTime()));
}

void kySeedControl::postTraverseAction(kyTraverseAction* action, kyContext* context)
{
    if (!action->isTransformTraverser())
        return;
    context->setSeedValue(context->getSeedStack().pop());
}

namespace {
/// The object-stream factory, registered when the library is loaded.
const bool s_kySeedControlFactoryRegistered = (kyObject::registerFactoryObject(new kySeedControl), true);
} // namespace
