/*
 * Transform nodes that can be looked up by a numeric ID and that record where they lie during
 * traversal. A mutex-guarded table maps IDs to nodes; construction from an ID enters a node,
 * destruction removes it, and renaming moves its entry. On a transform traversal the pre step
 * makes the node's ID current in the context, stores world and projected positions and may set a
 * compensating scale, then runs the ordinary transform step. The post step undoes this in reverse
 * order.
 */
#include "kyOrigin.h"

#include "kyBodyGuard.h"
#include "kyContext.h"
#include "kyGeometryAxis.h"
#include "kyMessage.h"
#include "kyMutex.h"
#include "kyRefPointer.h"
#include "kyTraverseAction.h"

#include <unordered_map>
#include <vector>

KY_DEFINE_TYPE(kyOrigin, kyTransform);

namespace {

/// The process-wide registry of origins by ID. Never destroyed, so that
/// origins destroyed late in the process's shut-down still find it.
struct kyOriginRegistry
{
    kyMutex mutex;
    // Plain pointers that hold no reference, so an entry must go before its node does. Several
    // nodes may share one ID.
    std::unordered_multimap<unsigned int, kyOrigin*> origins;
};

kyOriginRegistry& kyOriginTable()
{
    static kyOriginRegistry* table = new kyOriginRegistry;
    return *table;
}

/// (x, y, z, w) of m x (0, 0, 0, 1), divided by w when w is not 1.
kyVec3 kyOriginOfMatrix(const kyMatrix4& m)
{
    const kyVec3 p(m[12], m[13], m[14]);
    const float w = m[15];
    // For example, (2, 4, 6) with w = 2 gives (1, 2, 3). A projection usually leaves w other than
    // 1.
    return w != 1.0f ? p / w : p;
}

} // namespace

kyOrigin::kyOrigin(unsigned int id, const kyString& name) : kyTransform(name), m_originID(id)
{
    enter();
}

// Copies the ID and the recorded state but does not call enter(), so lookups don't find a copy
// until setOriginID() gives it an entry.
kyOrigin::kyOrigin(const kyOrigin& other)
    : kyTransform(other), m_originID(other.m_originID), m_globalOriginPosition(other.m_globalOriginPosition),
      m_globalChildPosition(other.m_globalChildPosition), m_lastActiveRenderTime(other.m_lastActiveRenderTime),
      m_globalOriginScreenPosition(other.m_globalOriginScreenPosition),
      m_globalChildScreenPosition(other.m_globalChildScreenPosition), m_useOriginScale(other.m_useOriginScale)
{
}

kyOrigin::~kyOrigin()
{
    leave();
}

kyReference* kyOrigin::clone() const
{
    return new kyOrigin(*this);
}

void kyOrigin::enter()
{
    kyOriginRegistry& table = kyOriginTable();
    kyBodyGuard guard(table.mutex);
    table.origins.emplace(m_originID, this);
}

void kyOrigin::leave()
{
    kyOriginRegistry& table = kyOriginTable();
    kyBodyGuard guard(table.mutex);
    auto range = table.origins.equal_range(m_originID);
    for (auto it = range.first; it != range.second; ++it) {
        // Matches the pointer as well as the ID, so other nodes with the same ID keep their
        // entries. For a copy that was never entered, the loop ends without a change.
        if (it->second == this) {
            table.origins.erase(it);
            return;
        }
    }
}

void kyOrigin::setOriginID(unsigned int id)
{
    kyOriginRegistry& table = kyOriginTable();
    kyBodyGuard guard(table.mutex);
    // One step under the mutex: a lookup never sees the node half renamed.
    auto range = table.origins.equal_range(m_originID);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second == this) {
            table.origins.erase(it);
            break;
        }
    }
    // Must follow the erase, since the old ID is the key under which the entry is found.
    m_originID = id;
    table.origins.emplace(id, this);
}

kyOrigin* kyOrigin::findOrigin(unsigned int id)
{
    kyOriginRegistry& table = kyOriginTable();
    kyBodyGuard guard(table.mutex);
    auto it = table.origins.find(id);
    // With duplicate IDs, which of the nodes comes back is unspecified. The pointer carries no
    // reference of its own.
    return it == table.origins.end() ? nullptr : it->second;
}

void kyOrigin::addOriginAxis(const kyVec4& colour)
{
    std::vector<kyOrigin*> origins;
    {
        kyOriginRegistry& table = kyOriginTable();
        kyBodyGuard guard(table.mutex);
        origins.reserve(table.origins.size());
        for (const auto& entry : table.origins)
            origins.push_back(entry.second);
    }
    for (kyOrigin* origin : origins)
        origin->addNode(new kyGeometryAxis(10.0f, 1.0f, colour, kyString()), -1);
}

void kyOrigin::setOriginScale(kyContext* context, float scale)
{
    // The factor takes effect in preTraverseAction(), for origins that use the origin scale.
    context->setOriginScale(scale);
}

void kyOrigin::debugOutput(kyString base, kyString indent, kyDebugFlags flags)
{
    kyTransform::debugOutput(base, indent, flags);
    if (flags & DEBUG_TRANSFORM_DETAILS)
        kyMessage::message(KY_MESSAGE_DEBUG, "%sOrigin ID:%d", base + indent, static_cast<int>(m_originID));
}

void kyOrigin::preTraverseAction(kyTraverseAction* action, kyContext* context)
{
    // postTraverseAction() makes the same test, which keeps push and pop of the ID stack paired.
    if (!action->isTransformTraverser())
        return;
    kyContextTransforms& t = context->getTransforms();
    t.m_originIDStack.push(t.m_originID);
    t.m_originID = m_originID;
    // Taken before the base class step, so both matrices still describe the parent space.
    const kyMatrix4 world = context->getInverseSceneTransform() * t.m_modelView;
    const kyMatrix4 screen = context->getProjection() * t.m_modelView;
    m_globalOriginPosition = kyOriginOfMatrix(world);
    m_globalOriginScreenPosition = kyOriginOfMatrix(screen);
    if (m_useOriginScale) {
        // The parent space's accumulated scale: the node's own is not on yet.
        const float s = (1.0f / context->getCurrentMaxScale()) * context->getOriginScale();
        // With an accumulated scale of 4 and an origin scale of 2, s is 0.5. It is set before
        // getTransform() is read below, so the child positions include it.
        setScale(s, s, s);
    }
    m_globalChildPosition = kyOriginOfMatrix(world * getTransform());
    m_globalChildScreenPosition = kyOriginOfMatrix(screen * getTransform());
    m_lastActiveRenderTime = context->getFrameTime();
    kyTransform::preTraverseAction(action, context);
}

void kyOrigin::postTraverseAction(kyTraverseAction* action, kyContext* context)
{
    if (!action->isTransformTraverser())
        return;
    kyTransform::postTraverseAction(action, context);
    kyContextTransforms& t = context->getTransforms();
    t.m_originID = t.m_originIDStack.pop();
}

namespace {
/// The object-stream factory (a copy: the prototype stays out of the registry).
const bool s_kyOriginFactoryRegistered =
    (kyObject::registerFactoryObject(static_cast<kyObject*>(kyRefPointer<kyOrigin>(new kyOrigin(0))->clone())), true);
} // namespace
