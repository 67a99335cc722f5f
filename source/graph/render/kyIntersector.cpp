#include "kyIntersector.h"

#include "kyBodyGuard.h"
#include "kyCamera.h"
#include "kyContext.h"
#include "kyIntersectorAction.h"
#include "kyLod.h"
#include "kyMessage.h"
#include "kyMutex.h"
#include "kyNode.h"
#include "kyNodeLock.h"
#include "kyPerformanceSection.h"
#include "kyQueue.h"
#include "kyThread.h"
#include "kyTime.h"

#include <cmath>

KY_DEFINE_TYPE(kyIntersector, kyObject);

namespace {
/// The process-wide pool of private contexts, under its mutex. Made once
/// and kept to the end of the process, so contexts given back during the
/// shut-down of other statics still find it.
struct kyIntersectorPool
{
    kyMutex m_mutex;
    kyQueue<kyRefPointer<kyContext>> m_contexts{KY_QUEUE_FIFO, 100};
};

kyIntersectorPool& kyIntersectorPoolInstance()
{
    static kyIntersectorPool* pool = new kyIntersectorPool;
    return *pool;
}

/// A context from the pool, or a new one when it is empty.
kyRefPointer<kyContext> kyIntersectorTakeContext()
{
    kyIntersectorPool& pool = kyIntersectorPoolInstance();
    kyBodyGuard guard(pool.m_mutex);
    if (pool.m_contexts.isEmpty())
        return kyRefPointer<kyContext>(new kyContext);
    // The slot gives its reference up, so the pool's storage never keeps a
    // context it handed out alive.
    kyRefPointer<kyContext> context = pool.m_contexts.top();
    pool.m_contexts.top() = nullptr;
    pool.m_contexts.pop();
    return context;
}

constexpr unsigned int kyIntersectorPoolLimit = 4;

/// Serialises the update pass of queries: they run under shared render
/// holds, and two of them must not bring the same dirty spheres up to date
/// at once. Once a query passed it, the tree stays clean until every render
/// hold is given back (only an editor marks nodes dirty).
kyMutex& kyIntersectorUpdateMutex()
{
    static kyMutex* mutex = new kyMutex;
    return *mutex;
}

kyVec3_<float> kyIntersectorNormalised(const kyVec3_<float>& v)
{
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    if (length == 0.0f)
        return v;
    return kyVec3_<float>(v.x / length, v.y / length, v.z / length);
}

/// Ends a query whatever happens inside it: the in-use mark cleared and the
/// node lock given back.
struct kyIntersectorQueryEnd
{
    kyContext* m_context;
    ~kyIntersectorQueryEnd()
    {
        m_context->setIntersectInUse(0);
        kyNodeLock::unLock();
    }
};
} // namespace

kyIntersector::kyIntersector(const kyString& name)
    : kyObject(), kyNameInterface(name), kyIntersectMask(), m_hasBaseTransform(0), m_hasProjectionTransform(0),
      m_useCameraFrustum(1), m_updateDynamicLoading(0), m_waitForDynamicData(0),
      m_context(kyIntersectorTakeContext()), m_startSet(0), m_directionSet(0), m_queryType(0), m_results(100)
{
}

kyIntersector::kyIntersector(const kyIntersector& other) : kyIntersector(other.getName()) {}

kyIntersector::~kyIntersector()
{
    {
        kyIntersectorPool& pool = kyIntersectorPoolInstance();
        kyBodyGuard guard(pool.m_mutex);
        if (m_context.get() && pool.m_contexts.getSize() < kyIntersectorPoolLimit) {
            if (pool.m_contexts.isEmpty())
                pool.m_contexts.clear();
            pool.m_contexts.push(m_context);
        }
    }
    m_results = kyDynamicArray<kyIntersectorResult>(100);
    m_context = nullptr;
    m_camera = nullptr;
}

kyReference* kyIntersector::clone() const
{
    return new kyIntersector(*this);
}

void kyIntersector::setContext(const kyRefPointer<kyContext>& context)
{
    m_context = context;
}

void kyIntersector::setStartPosition(const kyVec3_<float>& p)
{
    m_givenStart = p;
    m_baseStart = m_hasBaseTransform ? m_baseTransform * p : p;
    m_startSet = 1;
}

void kyIntersector::setStartPosition(const kyVec3_<double>& p, const kyVec3_<double>& origin)
{
    setStartPosition(kyVec3_<float>(static_cast<float>(p.x - origin.x), static_cast<float>(p.y - origin.y),
                                    static_cast<float>(p.z - origin.z)));
}

void kyIntersector::setDirection(const kyVec3_<float>& d)
{
    m_directionSet = 1;
    m_givenDirection = d;
    updateBaseDirection();
}

void kyIntersector::updateBaseDirection()
{
    const kyVec3_<float>& d = m_givenDirection;
    if (!m_hasBaseTransform) {
        m_baseDirection = d;
        return;
    }
    const kyVec3_<float> n = kyIntersectorNormalised(d);
    if (m_startSet) {
        const kyVec3_<float> far(m_givenStart.x + 1000.0f * n.x, m_givenStart.y + 1000.0f * n.y,
                                 m_givenStart.z + 1000.0f * n.z);
        const kyVec3_<float> b = m_baseTransform * far;
        m_baseDirection = kyIntersectorNormalised(
            kyVec3_<float>(b.x - m_baseStart.x, b.y - m_baseStart.y, b.z - m_baseStart.z));
    } else {
        const kyVec3_<float> b = m_baseTransform * n;
        const kyVec3_<float> o = m_baseTransform * kyVec3_<float>(0.0f, 0.0f, 0.0f);
        m_baseDirection = kyIntersectorNormalised(kyVec3_<float>(b.x - o.x, b.y - o.y, b.z - o.z));
    }
}

void kyIntersector::setBaseTransform(const kyMatrix4_<float>& m)
{
    m_baseTransform = m;
    m.inverse(m_invBaseTransform);
    m_hasBaseTransform = 1;
    m_startSet = 0;
}

void kyIntersector::setProjectionTransform(const kyMatrix4_<float>& m)
{
    m_projectionTransform = m;
    m.inverse(m_invProjectionTransform);
    m_hasProjectionTransform = 1;
}

void kyIntersector::setCamera(const kyCamera* camera)
{
    kyCamera* held = const_cast<kyCamera*>(camera);
    m_camera = held;
    if (!held)
        return;
    setBaseTransform(held->getTransform());
    setProjectionTransform(held->getProjectionTransform());
}

bool kyIntersector::intersect(kyNode* root, kyIntersectQuery query, float lodFactor, unsigned char useRoiPosition,
                              const kyVec3_<double>& cameraPosition)
{
    if (!m_startSet || !m_directionSet) {
        kyMessage::message(KY_MESSAGE_WARNING, "Direction or Start Position not set before intersect() in kyIntersector");
        return false;
    }
    if (!root)
        return false;

    m_queryType = query;
    // A query already running with the private context (started from a node
    // action of this one) keeps it; this one runs on a fresh context.
    if (!m_context.get() || m_context->getIntersectInUse())
        m_context = new kyContext;
    const kyRefPointer<kyContext> held = m_context;
    kyContext* c = held.get();
    c->setIntersectInUse(1);
    c->setIntersectCount(c->getIntersectCount() + 1);

    c->getSceneTransform() = m_baseTransform;
    c->getInverseSceneTransform() = m_invBaseTransform;
    c->getProjection() = m_projectionTransform;
    c->getInverseProjection() = m_invProjectionTransform;
    c->setFrameTime(kyTime::systemSeconds());
    c->setRenderCount(kyContext::getCurrentRenderCount());
    kyLod::setLodFactor(c, lodFactor);
    const unsigned char wait = (m_waitForDynamicData || (query & KY_INTERSECT_WAIT_FOR_DYNAMIC_DATA)) ? 1 : 0;
    c->setWaitForDynamicData(wait);
    c->setUpdateDynamicLoading((m_updateDynamicLoading || wait || (query & KY_INTERSECT_UPDATE_DYNAMIC_LOADING)) ? 1 : 0);
    c->setSelectionPathValue(0.0);
    c->setSelectionPathStep(1.0);
    if (kyCamera* camera = m_camera.get()) {
        c->setUseRoiPosition(camera->useRoiPosition());
        c->setCameraPosition(camera->getPosition());
    } else {
        c->setUseRoiPosition(useRoiPosition);
        c->setCameraPosition(cameraPosition);
    }
    c->setCamera(m_camera.get());

    for (unsigned int i = 0; i < m_results.getSize(); ++i)
        m_results[i] = kyIntersectorResult();
    m_results.setSize(0);

    // A thread that holds the edit hold nests it; one that holds a render
    // hold takes another (it could never get the edit hold); otherwise a
    // query waiting for dynamic data excludes the loaders with the edit hold.
    const unsigned int thread = kyThread::getThreadID();
    if (kyNodeLock::getLockedEditThreadID() == thread)
        kyNodeLock::waitLockEdit();
    else if (kyNodeLock::getThreadLockCount() != 0 || !wait)
        kyNodeLock::waitLockRender();
    else
        kyNodeLock::waitLockEdit();
    kyIntersectorQueryEnd end{c};

    kyEnterPerformanceSection("_node_upd");
    {
        kyBodyGuard guard(kyIntersectorUpdateMutex());
        root->updateNodeData(false);
    }
    kyLeavePerformanceSection();

    kyRefPointer<kyIntersectorAction> action(new kyIntersectorAction(this));
    action->action(root, c);
    return m_results.getSize() != 0;
}

kyDynamicArray<kyIntersectorResult> kyIntersector::getResult()
{
    // Sized to the results it gets (a result is large, with a node path to
    // build and release); later growth goes in the usual steps of 100.
    kyDynamicArray<kyIntersectorResult> answer(1);
    answer.setChunk(100);
    if (m_queryType & KY_INTERSECT_NEAREST) {
        if (m_results.getSize() == 0)
            return answer;
        unsigned int best = 0;
        double bestDistance = 0.0;
        for (unsigned int i = 0; i < m_results.getSize(); ++i) {
            const kyVec3_<float>& p = m_results[i].m_position;
            const double dx = static_cast<double>(p.x) - m_baseStart.x;
            const double dy = static_cast<double>(p.y) - m_baseStart.y;
            const double dz = static_cast<double>(p.z) - m_baseStart.z;
            const double distance = dx * dx + dy * dy + dz * dz;
            if (i == 0 || distance < bestDistance) {
                best = i;
                bestDistance = distance;
            }
        }
        answer.setCapacity(1);
        answer.setSize(1);
        answer[0] = m_results[best];
        answer[0].m_flags |= KY_INTERSECT_NEAREST;
    } else if (m_queryType & KY_INTERSECT_ALL) {
        answer.setCapacity(m_results.getSize());
        answer.setSize(m_results.getSize());
        for (unsigned int i = 0; i < m_results.getSize(); ++i)
            answer[i] = m_results[i];
    } else {
        return answer;
    }
    if (m_hasBaseTransform) {
        const kyMatrix4_<float>& inv = m_invBaseTransform;
        const kyVec3_<float> origin = inv * kyVec3_<float>(0.0f, 0.0f, 0.0f);
        for (unsigned int i = 0; i < answer.getSize(); ++i) {
            kyIntersectorResult& r = answer[i];
            r.m_position = inv * r.m_position;
            if (m_queryType & KY_INTERSECT_TRIANGLE)
                for (int k = 0; k < 3; ++k)
                    r.m_corner[k] = inv * r.m_corner[k];
            if (m_queryType & KY_INTERSECT_NORMAL) {
                const kyVec3_<float> n = inv * r.m_normal;
                r.m_normal = kyVec3_<float>(n.x - origin.x, n.y - origin.y, n.z - origin.z);
            }
        }
    }
    return answer;
}

void kyIntersector::addResult(const kyIntersectorResult& result)
{
    const unsigned int n = m_results.getSize();
    m_results.setSize(n + 1);
    m_results[n] = result;
}

bool kyIntersector::terminate()
{
    return (m_queryType & KY_INTERSECT_FIRST_HIT) != 0 && m_results.getSize() != 0;
}

void kyIntersector::clearCurrentIntersector()
{
    kyIntersectorPool& pool = kyIntersectorPoolInstance();
    kyQueue<kyRefPointer<kyContext>> released(KY_QUEUE_FIFO, 100);
    {
        kyBodyGuard guard(pool.m_mutex);
        // The contexts are released outside the mutex.
        released = pool.m_contexts;
        pool.m_contexts = kyQueue<kyRefPointer<kyContext>>(KY_QUEUE_FIFO, 100);
    }
}

unsigned int kyIntersector::getPooledContextCount()
{
    kyIntersectorPool& pool = kyIntersectorPoolInstance();
    kyBodyGuard guard(pool.m_mutex);
    return pool.m_contexts.getSize();
}

void kyIntersector::clearCurrentIntersectorCount()
{
    if (m_context.get())
        m_context->setIntersectCount(0);
}
