/*
 * Runs the two sides of a group that images may stand in for: the render traversal and a
 * background ticker step. With impostor mode off, preTraverseAction requests one tick and the
 * children stay traversable; with it on, isTraversable turns them away, useActionStage names the
 * half-alpha stage and preTraverseAction goes to drawImpostor, which tests distances and sets the
 * colour. updateNode clears both flags, so the next render traversal starts again with a new tick
 * request. onTick touches neither flag.
 */
#include "kyImpostor.h"

#include "kyContext.h"
#include "kyGFXProgram.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyImage.h"
#include "kyNodeLock.h"
#include "kyTraverseAction.h"

#include <cfloat>

KY_DEFINE_TYPE(kyImpostor, kyGroup);

namespace {
/// The ticker pool the impostors share.
constexpr unsigned int kyImpostorPool = 1556;
/// The half-alpha render stage.
constexpr kyActionStage kyImpostorStage = static_cast<kyActionStage>(13);
/// Side of the background step's images.
constexpr unsigned int kyImpostorImageSize = 512;
/// Seconds before a step that met an editor tries again.
constexpr double kyImpostorRetryDelay = 0.01;
} // namespace

kyImpostor::kyImpostor(const kyString& name)
    : kyGroup(name), kyThreadTicker(kyImpostorPool, KY_THREAD_PRIORITY_NORMAL), m_useLodDistance(0),
      m_baseColor(1, 1, 1, 1), m_near(0.0f), m_nearFade(0.0f), m_far(FLT_MAX), m_farFade(0.0f), m_maxHalfDist(0.0f),
      m_program(), m_impostorMode(0), m_tickRequested(0), m_completedTicks(0)
{
}

kyImpostor::kyImpostor(const kyImpostor& other)
    : kyGroup(other), kyThreadTicker(other.getPoolID(), KY_THREAD_PRIORITY_NORMAL),
      m_useLodDistance(other.m_useLodDistance), m_baseColor(other.m_baseColor), m_near(other.m_near),
      m_nearFade(other.m_nearFade), m_far(other.m_far), m_farFade(other.m_farFade),
      m_maxHalfDist(other.m_maxHalfDist), m_program(other.m_program), m_impostorMode(other.m_impostorMode),
      m_tickRequested(other.m_tickRequested), m_completedTicks(0)
{
    // The base constructor takes just the pool and priority, so the remaining ticker settings are
    // carried over here. The tick request was copied too: if it is set, the copy triggers nothing
    // until updateNode clears it.
    setTickPolicy(other.getTickPolicy());
    setMinPoolSleepTicks(other.getMinPoolSleepTicks());
    if (other.getTickInterval() != 0.0)
        setTickInterval(other.getTickInterval());
}

kyImpostor::~kyImpostor()
{
    deleteThreadTicker();
}

kyReference* kyImpostor::clone() const
{
    return new kyImpostor(*this);
}

void kyImpostor::setProgram(kyGFXProgram* program)
{
    m_program = program;
}

void kyImpostor::updateNode()
{
    // Because the mode is cleared with each update, a derived class that wants impostor mode has
    // to set it again afterwards.
    kyGroup::updateNode();
    m_impostorMode = 0;
    m_tickRequested = 0;
}

bool kyImpostor::isTraversable(kyTraverseAction*, kyNode*, unsigned int, kyContext*)
{
    return m_impostorMode == 0;
}

kyActionStage kyImpostor::useActionStage(kyTraverseAction*, kyContext*)
{
    return m_impostorMode ? kyImpostorStage : static_cast<kyActionStage>(-1);
}

void kyImpostor::preTraverseAction(kyTraverseAction* action, kyContext* context)
{
    if (!action || !action->isRenderTraverser())
        return;
    if (m_impostorMode) {
        if (context)
            drawImpostor(context);
        return;
    }
    // The request stays set after the tick has run, so later render traversals add no further
    // ticks until updateNode clears it.
    if (!m_tickRequested) {
        m_tickRequested = 1;
        triggerTick(0);
    }
}

void kyImpostor::postTraverseAction(kyTraverseAction*, kyContext*) {}

void kyImpostor::drawImpostor(kyContext* context)
{
    float distance = 0.0f;
    const float radius = getBoundaryRadius();
    if (m_maxHalfDist != 0.0f || m_useLodDistance) {
        // L: the squared eye distance of the bounding-sphere centre, in
        // the units the scale above and the LOD factor give it.
        distance = context->getLodScaledDistance2(getBoundaryCenter());
    }
    // All comparisons use squares, as the distance is squared. With near 10, far 50 and radius 2,
    // inner is 8 and outer 52, so squared distances from 64 to 2704 pass. A near below the radius
    // clamps inner to 0, since squaring a negative value would hide close impostors. The default
    // far of FLT_MAX squares to infinity and hides nothing.
    if (m_useLodDistance) {
        const float inner = m_near - radius > 0.0f ? m_near - radius : 0.0f;
        const float outer = radius + m_far;
        if (inner * inner > distance || distance > outer * outer)
            return;
    }
    // Applies in half-alpha pass 3 alone, and 0 switches it off. A half distance of 20 with radius
    // 2 gives a limit of 42, so squared distances above 1764 are hidden.
    if (m_maxHalfDist != 0.0f && context->getHalfAlphaPass() == 3) {
        const float limit = 2.0f * m_maxHalfDist + radius;
        if (distance > limit * limit)
            return;
    }
    if (context->getStateTransparent())
        kyGraphicsAbstractionLayer::imp_kyColor4f(m_baseColor.x, m_baseColor.y, m_baseColor.z,
                                                  m_baseColor.w * context->getStateTransparency());
    else
        kyGraphicsAbstractionLayer::imp_kyColor4fv(&m_baseColor.x);
}

void kyImpostor::onTick()
{
    kyRefPointer<kyImage> images[3];
    for (kyRefPointer<kyImage>& image : images) {
        image = kyImage::createImage(KY_IMAGE_TYPE_RGBA_8, kyString());
        image->setSize(kyImpostorImageSize, kyImpostorImageSize, 1);
        image->createArray(false);
    }
    // Never wait for the lock here: an impostor destroyed under an edit
    // hold deletes its ticker, which waits for a running tick.
    if (!kyNodeLock::tryLockEdit(0)) {
        triggerTick(kyImpostorRetryDelay);
        return;
    }
    // Nothing is edited under the lock; getting it is what lets the step count as completed.
    kyNodeLock::unLock();
    m_completedTicks.fetch_add(1);
}

namespace {
const bool s_kyImpostorFactoryRegistered = (kyObject::registerFactoryObject(new kyImpostor), true);
} // namespace
