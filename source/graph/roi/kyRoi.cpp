/*
 * Loads and unloads regions of a scene by their distance from the eye. A region is either active,
 * as a child node, or inactive, in a spatial index of load boxes or in a side list for boxes too
 * large for it. A transform traversal works out the eye, and checkAtPosition moves regions between
 * these places by what decideActivation answers; between full checks checkActive only updates the
 * active ones. Decisions are made under m_mutex and gathered as requests, which sendRequests
 * passes to the loaders once the mutex is released. The load boxes depend on the LOD scale, so a
 * new scale rebuilds the index.
 */
#include "kyRoi.h"

#include "kyBodyGuard.h"
#include "kyCamera.h"
#include "kyContext.h"
#include "kyDynamicLoader.h"
#include "kyMessage.h"
#include "kyTraverseAction.h"
#include "implementation/kyGraphHold.h"
#include "implementation/kyGraphStream.h"
#include "implementation/kyRoiShared.h"

#include <cmath>
#include <cstdio>
#include <limits>

KY_DEFINE_TYPE(kyRoi, kyTransform);

/// A request decided under the mutex: the loader, the state and whether to
/// wait for the data.
struct kyRoi::Requests
{
    struct Request
    {
        // Holds the loader, because the request is sent after the mutex is released, when the
        // region may already have been removed.
        kyGraphHold<kyDynamicLoader> m_loader;
        unsigned char m_state;
        bool m_wait;
    };
    std::vector<Request> m_list;
};

// Inactive regions that the index can't take. No box query finds them, so a full check tests them
// one by one.
struct kyRoi::Unbounded
{
    std::vector<kyGraphHold<kyRoiNode>> m_nodes;
};

namespace {

// Serves as an endless extent in queries and as a last check position that was never reached: the
// squared distance from it overflows to infinity, which exceeds any finite minimum check distance.
constexpr double kyRoiHuge = std::numeric_limits<double>::max();
/// Checks run at most this often at rest (context seconds).
constexpr double kyRoiCheckInterval = 0.3;
/// Load boxes with a half-extent beyond this stay beside the cells: a
/// finite frame holding them would nest the cells hundreds of levels deep.
constexpr double kyRoiUnboundedExtent = 1e12;
/// The first versions with the useOnlyRoiNodes byte and with the radius.
constexpr unsigned int kyRoiVersionUseOnly = 3;
constexpr unsigned int kyRoiVersionRadius = 13;

/// The index's starting frame: the unit cube at the origin, J = 3.
std::unique_ptr<kyRoi::Index> kyRoiNewIndex()
{
    const double origin[3] = {0.0, 0.0, 0.0};
    const double child[3] = {1.0 / 3.0, 1.0 / 3.0, 1.0 / 3.0};
    auto index = std::make_unique<kyRoi::Index>(origin, child, 3u, 0u);
    // A region tree's cells take many regions each (a paging tree's tiles
    // fall into a few cells, hundreds into some).
    index->setCellBoxRoom(16);
    return index;
}

// Children need not be regions, so callers test with this before they cast; a null node gives
// false.
bool kyRoiIsRegion(const kyNode* node)
{
    return node && node->isOfType(kyRoiNode::getClassType());
}

double kyRoiSquare(double v)
{
    return v * v;
}

/// Every region of index in query order, each passed to visit. Every
/// entry's box is finite (wider ones stay beside the cells), so a query over
/// all space takes every item: the plain walk visits the same items in the
/// same order without testing their boxes.
template <class Visit>
void kyRoiWalkIndex(const kyRoi::Index& index, Visit&& visit)
{
    index.walk([](const double*, const double*) { return true; }, [](const kyRoi::Index::Item&) { return true; },
               [&](const kyRoi::Index::Item& item) {
                   visit(item);
                   return true;
               });
}

} // namespace

kyRoi::kyRoi(const kyString& name)
    : kyTransform(name), m_lastCheckPosition(kyRoiHuge, kyRoiHuge, kyRoiHuge), m_index(kyRoiNewIndex()),
      m_unbounded(std::make_unique<Unbounded>())
{
    // Boundary tests must not cull the ROI, since its traversal is what notices the eye coming
    // near and starts the loads.
    setForceRecursiveIncludeBoundary(true);
}

kyRoi::kyRoi(const kyRoi& other)
    : kyTransform(other), m_position(other.m_position), m_purgeDelayTime(other.m_purgeDelayTime),
      m_radius(other.m_radius), m_index(kyRoiNewIndex()),
      m_unbounded(std::make_unique<Unbounded>())
{
    kyBodyGuard guard(other.m_mutex);
    m_useOnlyRoiNodes = other.m_useOnlyRoiNodes;
    m_lastCheckPosition = other.m_lastCheckPosition;
    m_lastCheckTime = other.m_lastCheckTime;
    m_minimumCheckDistance2 = other.m_minimumCheckDistance2;
    for (int i = 0; i < 3; ++i)
        m_useDistance[i] = other.m_useDistance[i];
    // The boxes copied below were sized with this scale. Taking it along keeps them matched to the
    // copy's own setting until a traversal brings another scale.
    m_lodScale = other.m_lodScale;
    // Cells of its own holding the same regions: each ROI frees its own.
    std::vector<Index::Item*> items;
    other.collectIndex(items);
    for (Index::Item* item : items)
        m_index->emplace(item->m_position, item->m_halfExtent, item->m_payload.get());
    m_unbounded->m_nodes = other.m_unbounded->m_nodes;
}

kyRoi::~kyRoi()
{
    // Every region's content is let go, active or not. A loader with no
    // request has nothing to let go (setLoadState(0) returns at once).
    // The index is walked in place (the order of collectIndex): only the
    // loaders with a request are listed, the rest are passed over.
    auto requested = [](const kyDynamicLoader* loader) { return loader && loader->getLoadState() != 0; };
    // Loaders are listed first and told afterwards, so nothing that a state change sets off can
    // disturb the children or the index during the walk.
    std::vector<kyGraphHold<kyDynamicLoader>> loaders;
    for (unsigned int i = 0; i < getNumberOfNodes(); ++i) {
        kyNode* child = getNode(i);
        if (kyRoiIsRegion(child) && requested(static_cast<kyRoiNode*>(child)->getLoader()))
            loaders.emplace_back(static_cast<kyRoiNode*>(child)->getLoader());
    }
    kyRoiWalkIndex(*m_index, [&](const Index::Item& item) {
        if (requested(item.m_payload->getLoader()))
            loaders.emplace_back(item.m_payload->getLoader());
    });
    for (const kyGraphHold<kyDynamicLoader>& loader : loaders)
        loader->setLoadState(0);
}

kyReference* kyRoi::clone() const
{
    return new kyRoi(*this);
}

// --- Settings ----------------------------------------------------------------------

void kyRoi::setRoiPosition(const kyVec3_<double>& position)
{
    if (position.x != m_position.x || position.y != m_position.y || position.z != m_position.z)
        m_position = position;
}

void kyRoi::setUseOnlyRoiNodes(const unsigned char& on)
{
    kyBodyGuard guard(m_mutex);
    m_useOnlyRoiNodes = on;
}

unsigned char kyRoi::getUseOnlyRoiNodes() const
{
    kyBodyGuard guard(m_mutex);
    return m_useOnlyRoiNodes;
}

void kyRoi::useDistanceValues(unsigned char x, unsigned char y, unsigned char z)
{
    kyBodyGuard guard(m_mutex);
    m_useDistance[0] = x;
    m_useDistance[1] = y;
    m_useDistance[2] = z;
}

unsigned int kyRoi::getNumberOfInactiveRoiNodes() const
{
    kyBodyGuard guard(m_mutex);
    // Inactive regions are split between the cells and the side list, so both are counted.
    return m_index->getItemCount() + static_cast<unsigned int>(m_unbounded->m_nodes.size());
}

std::vector<kyRefPointer<kyRoiNode>> kyRoi::getInactiveRoiNodes() const
{
    kyBodyGuard guard(m_mutex);
    std::vector<Index::Item*> items;
    collectIndex(items);
    // Built in place with room for all: a copied reference would clone a
    // region that asks for deep copies.
    std::vector<kyRefPointer<kyRoiNode>> nodes;
    nodes.reserve(items.size() + m_unbounded->m_nodes.size());
    for (Index::Item* item : items)
        nodes.emplace_back(item->m_payload.get());
    for (const auto& node : m_unbounded->m_nodes)
        nodes.emplace_back(node.get());
    return nodes;
}

double kyRoi::getLastCheckTime() const
{
    kyBodyGuard guard(m_mutex);
    return m_lastCheckTime;
}

void kyRoi::setRoiCullRadiusScale(kyContext* context, float scale)
{
    // A negative scale or a NaN fails the comparison and leaves the context's scale as it was.
    if (context && scale >= 0.0f)
        context->setRoiCullRadiusScale(scale);
}

// --- The index ---------------------------------------------------------------------

void kyRoi::enterIndex(kyRoiNode* node)
{
    // Half-extent of the load box in real distance. decideActivation compares the squared distance
    // times the LOD scale with the squared load distance, so the box shrinks by the root of the
    // scale: load distance 1000 and scale 4 give 500, and 500 * 500 * 4 is 1000 * 1000 again. The
    // caller must hold m_mutex unless the ROI is still unpublished.
    const double e = node->getLoadDistance() / std::sqrt(m_lodScale);
    const kyVec3_<double>& p = node->getPosition();
    const double position[3] = {p.x, p.y, p.z};
    const double extent[3] = {e, e, e};
    // Written as a negated comparison so that a NaN or infinite extent, as from an LOD scale of 0,
    // also goes to the side list. A region the index refuses ends there too and is not lost.
    if (!(std::fabs(e) <= kyRoiUnboundedExtent) || !m_index->emplace(position, extent, node))
        m_unbounded->m_nodes.emplace_back(node);
}

void kyRoi::collectIndex(std::vector<Index::Item*>& items) const
{
    // The walk hands out const items, but callers pass them to m_index->remove. They remove
    // several from one list, which relies on a removal leaving the other item pointers valid.
    kyRoiWalkIndex(*m_index, [&](const Index::Item& item) { items.push_back(const_cast<Index::Item*>(&item)); });
}

void kyRoi::freeIndex()
{
    // Regions held by nothing else go with the old index, so a caller that still needs them has to
    // hold them first, as rebuildIndex does.
    m_index = kyRoiNewIndex();
    m_unbounded->m_nodes.clear();
}

void kyRoi::rebuildIndex()
{
    // These references keep the regions alive while they are in neither the index nor the child
    // list.
    std::vector<kyGraphHold<kyRoiNode>> nodes;
    std::vector<Index::Item*> items;
    collectIndex(items);
    nodes.reserve(items.size() + m_unbounded->m_nodes.size() + getNumberOfNodes());
    for (Index::Item* item : items)
        nodes.emplace_back(item->m_payload.get());
    nodes.insert(nodes.end(), m_unbounded->m_nodes.begin(), m_unbounded->m_nodes.end());
    // Gathered before any removal, because removeNode shifts the positions that getNode counts by.
    std::vector<kyRoiNode*> active;
    for (unsigned int i = 0; i < getNumberOfNodes(); ++i)
        if (kyRoiIsRegion(getNode(i)))
            active.push_back(static_cast<kyRoiNode*>(getNode(i)));
    for (kyRoiNode* node : active)
        nodes.emplace_back(node);
    freeIndex();
    for (kyRoiNode* node : active)
        removeNode(node);
    for (const kyGraphHold<kyRoiNode>& node : nodes)
        enterIndex(node.get());
    // Every region is inactive now. The impossible position makes the next movement test succeed,
    // so a full check can bring the near ones back.
    m_lastCheckPosition = kyVec3_<double>(kyRoiHuge, kyRoiHuge, kyRoiHuge);
    // The bounds have to follow, since updateNode scales its radii with the same LOD scale.
    setDirtyNodeData(true);
}

// --- Adding and removing regions -------------------------------------------------

kyRoiNode* kyRoi::addRegion(kyRoiNode* node, const kyVec3_<double>& position, const double& loadDistance,
                            const double& purgeDistance, const kyString& url, unsigned char origoAtRoiNodePosition,
                            unsigned long long loadFlags, const float& scale, const float& heading,
                            const float& pitch, const float& roll, const double& loadPriority)
{
    // A caller may pass its own region or null for a new one. The reference keeps a new region
    // alive until the index holds it.
    kyRefPointer<kyRoiNode> region(node ? node : new kyRoiNode());
    region->setRoiPosition(position, origoAtRoiNodePosition);
    // |d| squared is d squared: the setters keep both in step.
    region->setLoadDistance(std::fabs(loadDistance));
    region->setPurgeDistance(std::fabs(purgeDistance));
    kyRefPointer<kyDynamicLoader> loader(new kyDynamicLoader());
    // A new loader's URL is empty already: a paging tree that sets each
    // URL afterwards passes an empty one here for every region.
    if (!url.isEmpty() || url.isUnique())
        loader->setNodeURL(url);
    loader->setScale(scale);
    loader->setHPR(heading, pitch, roll);
    loader->setLoadFlags(loadFlags);
    loader->setLoadPriority(loadPriority);
    region->addNode(loader.get(), -1);
    // The loader is added as a child so that it is traversed, and also set as the region's loader,
    // which is how the destructor finds it.
    region->setLoader(loader.get());
    // A new region starts inactive, whatever the eye's distance; it becomes a child only when a
    // check finds it near.
    auto enter = [&] {
        enterIndex(region.get());
        // Makes the time test succeed at the next traversal even if the eye stands still: at frame
        // time 12.5, 12.5 - 0 is more than 0.3.
        m_lastCheckTime = 0.0;
        // Inactive regions are not children, so this also applies when earlier regions exist but
        // none is active. A caller that wants the flag off has to clear it after adding the
        // regions.
        if (getNumberOfNodes() == 0)
            m_useOnlyRoiNodes = 1;
    };
    // Skipping the mutex is right only while no other thread can reach this ROI.
    if (m_unpublished) {
        enter();
    } else {
        kyBodyGuard guard(m_mutex);
        enter();
    }
    setDirtyNodeData(true);
    // The index holds the region now.
    return region.get();
}

void kyRoi::removeRoiNode(const kyVec3_<double>& position, const kyString& name)
{
    // Coordinates are compared exactly, without a tolerance, and the name has to match as well.
    // Each region that fits is removed, wherever it is kept.
    auto matches = [&](const kyRoiNode* node) {
        const kyVec3_<double>& p = node->getPosition();
        return p.x == position.x && p.y == position.y && p.z == position.z && node->getName() == name;
    };
    {
        kyBodyGuard guard(m_mutex);
        std::vector<kyRoiNode*> children;
        for (unsigned int i = 0; i < getNumberOfNodes(); ++i)
            if (kyRoiIsRegion(getNode(i)) && matches(static_cast<kyRoiNode*>(getNode(i))))
                children.push_back(static_cast<kyRoiNode*>(getNode(i)));
        for (kyRoiNode* node : children)
            removeNode(node);
        std::vector<Index::Item*> items;
        collectIndex(items);
        for (Index::Item* item : items)
            if (matches(item->m_payload.get()))
                m_index->remove(item);
        for (auto it = m_unbounded->m_nodes.begin(); it != m_unbounded->m_nodes.end();)
            it = matches(it->get()) ? m_unbounded->m_nodes.erase(it) : it + 1;
    }
    setDirtyNodeData(true);
}

void kyRoi::restoreRoiNode(kyRoiNode* node)
{
    if (!node)
        return;
    kyBodyGuard guard(m_mutex);
    std::vector<Index::Item*> items;
    collectIndex(items);
    for (Index::Item* item : items) {
        if (item->m_payload.get() != node)
            continue;
        // Added as a child before the index lets go, so a reference to the region exists
        // throughout. No distance is tested here; a later full check may send the region back.
        addNode(node, 0);
        m_index->remove(item);
    }
    for (auto it = m_unbounded->m_nodes.begin(); it != m_unbounded->m_nodes.end();) {
        if (it->get() == node) {
            addNode(node, 0);
            it = m_unbounded->m_nodes.erase(it);
        } else {
            ++it;
        }
    }
}

kyRoiNode* kyRoi::getClosestRoiNode(const kyVec3_<double>& position)
{
    kyBodyGuard guard(m_mutex);
    // The active regions are measured first, because their best distance limits the index query
    // that follows. The comparison is strict, so at equal distance the region found first stays.
    double best = kyRoiHuge;
    kyRoiNode* closest = nullptr;
    auto consider = [&](kyRoiNode* node) {
        const kyVec3_<double>& p = node->getPosition();
        const double d = kyRoiSquare(p.x - position.x) + kyRoiSquare(p.y - position.y) + kyRoiSquare(p.z - position.z);
        if (d < best) {
            best = d;
            closest = node;
        }
    };
    for (unsigned int i = 0; i < getNumberOfNodes(); ++i)
        if (kyRoiIsRegion(getNode(i)))
            consider(static_cast<kyRoiNode*>(getNode(i)));
    // A closer region must have its centre within this reach, and its box then meets the query
    // box. With a best squared distance of 10000 the query spans 100 to each side. With no active
    // region the reach is about 1.3e154, which takes in practically everything.
    const double reach = std::sqrt(best);
    const double lo[3] = {position.x - reach, position.y - reach, position.z - reach};
    const double hi[3] = {position.x + reach, position.y + reach, position.z + reach};
    m_index->query(lo, hi, [&](const Index::Item& item) {
        consider(item.m_payload.get());
        return true;
    });
    // These have no box in the index, so the query can't have seen them. The result is null if the
    // ROI has no regions.
    for (const kyGraphHold<kyRoiNode>& node : m_unbounded->m_nodes)
        consider(node.get());
    return closest;
}

// --- Activation checks -----------------------------------------------------------

bool kyRoi::cameraMode(kyContext* context) const
{
    // Only the outermost ROI places things relative to the camera. preTraverseAction raises the
    // depth after asking, so a nested ROI sees at least 1 and stays relative to its parent.
    return context->getUseRoiPosition() && context->getRoiDepth() == 0;
}

void kyRoi::sendRequests(Requests& requests)
{
    // Must run without m_mutex: waiting for data can take long, and every thread that needs this
    // ROI would be blocked meanwhile. The state is set before the wait so that there is a load to
    // wait for.
    for (Requests::Request& request : requests.m_list) {
        request.m_loader->setLoadState(request.m_state);
        if (request.m_wait)
            request.m_loader->waitForLoadedData(true);
    }
    requests.m_list.clear();
}

unsigned char kyRoi::checkRoiNodeActivation(kyContext* context, const kyVec3_<double>& eye, kyRoiNode* node,
                                            unsigned char wait, double time)
{
    // Decides and sends for one region only. The region stays in its present place, child or
    // index, and the caller gets the answer.
    Requests requests;
    unsigned char active = 0;
    {
        kyBodyGuard guard(m_mutex);
        active = decideActivation(context, eye, node, wait != 0, time, requests);
    }
    sendRequests(requests);
    return active;
}

unsigned char kyRoi::decideActivation(kyContext* context, const kyVec3_<double>& eye, kyRoiNode* node, bool wait,
                                      double time, Requests& requests)
{
    // 1. The translation that places the content (see the class notes).
    const bool camera = cameraMode(context);
    const kyVec3_<double>& P = m_position;
    const kyVec3_<double>& N = node->getPosition();
    kyVec3_<double> t(0.0, 0.0, 0.0);
    if (node->getRoiTranslation()) {
        const kyVec3_<double>& place = node->getOrigoAtRoiNodePosition() ? N : P;
        // With m_useOnlyRoiNodes the ROI has a zero translation and the region carries the whole
        // placement. Otherwise the ROI already moves to its own position and the region adds only
        // the difference: ROI at x = 100 and region at x = 130 give 30 here.
        if (m_useOnlyRoiNodes)
            t = camera ? kyVec3_<double>(place.x - eye.x, place.y - eye.y, place.z - eye.z) : place;
        else if (node->getOrigoAtRoiNodePosition())
            t = kyVec3_<double>(N.x - P.x, N.y - P.y, N.z - P.z);
    } else if (!m_useOnlyRoiNodes && (P.x != 0.0 || P.y != 0.0 || P.z != 0.0)) {
        // Content without a region translation keeps its own coordinates, so the ROI's translation
        // is cancelled: P - eye is met by eye - P, and P by -P.
        t = camera ? kyVec3_<double>(eye.x - P.x, eye.y - P.y, eye.z - P.z) : kyVec3_<double>(-P.x, -P.y, -P.z);
    }
    // The differences are formed in double and only then narrowed. Near 5000000 a float steps by
    // 0.5, so 5000000.25 minus an eye at 5000000 keeps its 0.25 this way and would lose it if both
    // were narrowed first.
    const kyVec3 translation(static_cast<float>(t.x), static_cast<float>(t.y), static_cast<float>(t.z));
    node->setTranslation(translation);
    node->setMaxScale(1.0f);

    // 2. Culling by the context's camera.
    const float r = context->getRoiCullRadiusScale() * node->getCullRadius();
    bool culled = false;
    // isVisible takes a node, so a temporary one stands for the region's cull sphere. A radius of
    // 0 or a context without a camera leaves the region unculled.
    if (r > 0.0f && context->getCamera()) {
        kyRefPointer<kyNode> probe(new kyNode());
        probe->setBoundaryCenter(translation);
        probe->setBoundaryRadius(r);
        culled = !context->getCamera()->isVisible(context, probe.get());
    }

    // 3. and 4. The loader and the distance over the used axes.
    kyDynamicLoader* loader = node->getDynamicLoader();
    double d2 = 0.0;
    // Axes switched off add nothing, so a region can count as near however far away it is along
    // them.
    for (unsigned int i = 0; i < 3; ++i)
        if (m_useDistance[i])
            d2 += kyRoiSquare(N[i] - eye[i]);
    // The LOD factor scales the squared distance, not the limits: an eye 200 away with an inverse
    // squared factor of 0.25 gives 10000 and is treated as 100 away.
    const double m = d2 * static_cast<double>(context->getInverseSquaredLodFactor());
    const double cullDisable = node->getCullDisableDistance();
    // Close regions ignore culling. A cull-disable distance of 50 covers an eye 40 away at factor
    // 1, because 2500 is more than 1600.
    if (culled && cullDisable * cullDisable > m)
        culled = false;

    // 5. Near: within the load distance or six fade distances.
    const float F = context->getGenericFadeDistance();
    const bool near = (F != 0.0f && m <= static_cast<double>(6.0f * F)) || m <= node->getLoadDistanceSquared();
    // Between load and purge distance lies a band that starts no load and ends none. With limits
    // of 100 and 150 and factor 1, an unculled region at 120 stays as it is, so an eye moving
    // about near one limit doesn't load and unload repeatedly.
    const bool purgeCondition = m >= node->getPurgeDistanceSquared() || culled;

    // 6. The delayed purge: true once the delay has expired.
    auto purgeExpired = [&]() {
        const double timer = node->getPurgeTimer();
        // A timer of 0 means not running. The first call starts it and reports false; with a start
        // at 10 and a delay of 5, calls report true once the time is past 15.
        if (timer == 0.0) {
            node->setPurgeTimer(time);
            return false;
        }
        return time > timer + m_purgeDelayTime;
    };
    auto request = [&](unsigned char state, bool waitForIt) {
        // An unchanged request changes nothing: only a wait is still sent.
        if (loader->getLoadState() == state && !waitForIt)
            return;
        requests.m_list.push_back({kyGraphHold<kyDynamicLoader>(loader), state, waitForIt});
    };

    // 7. The outcome.
    if (loader) {
        const bool loaded = loader->isLoaded();
        if (near) {
            // Near but out of view: the loaded content is let go after the delay, yet the region
            // stays active so that it is judged again in the next frame.
            if (loaded && culled) {
                if (purgeExpired())
                    request(0, false);
                return 1;
            }
            // Content not yet loaded is requested only if it is in view; for a culled region the
            // state is 0, which withdraws a load still under way.
            request(loaded ? 1 : static_cast<unsigned char>(!culled), wait);
            // Only this branch stops a running purge. Passing through the band between the
            // distances doesn't, so a timer started at 10 with a delay of 5 has expired at once if
            // the eye is beyond the purge distance again at 20.
            node->setPurgeTimer(0.0);
            return 1;
        }
        if (purgeCondition) {
            if (!loaded) {
                // There is no content to keep, so an unfinished load is dropped without the delay.
                request(0, false);
                return 0;
            }
            if (purgeExpired()) {
                request(0, false);
                return 0;
            }
            return 1;
        }
        // In the band an active region stays while it has content or a request, and an inactive
        // one without either is not started.
        return loaded || loader->isInLoading() || loader->getLoadState() != 0;
    }
    if (near)
        return 1;
    if (!purgeCondition)
        return 0;
    return purgeExpired() ? 0 : 1;
}

void kyRoi::checkActive(kyContext* context, const kyVec3_<double>& eye, Requests& requests)
{
    // The answers are ignored, so no region changes place here. The pass is needed in between full
    // checks because translations can depend on the eye and purge timers have to advance. The
    // caller holds m_mutex.
    const double time = context->getFrameTime();
    for (unsigned int i = 0; i < getNumberOfNodes(); ++i)
        if (kyRoiIsRegion(getNode(i)))
            decideActivation(context, eye, static_cast<kyRoiNode*>(getNode(i)), false, time, requests);
}

void kyRoi::checkCulledRoiNodes(kyContext* context, const kyVec3_<double>& eye)
{
    Requests requests;
    {
        kyBodyGuard guard(m_mutex);
        checkActive(context, eye, requests);
    }
    sendRequests(requests);
}

void kyRoi::checkAtPosition(kyContext* context, const kyVec3_<double>& eye, bool wait, Requests& requests)
{
    const double time = context->getFrameTime();
    // 1. Active regions that are no longer active go back to the index.
    std::vector<kyRoiNode*> leaving;
    for (unsigned int i = 0; i < getNumberOfNodes(); ++i) {
        kyNode* child = getNode(i);
        if (kyRoiIsRegion(child) &&
            !decideActivation(context, eye, static_cast<kyRoiNode*>(child), wait, time, requests))
            leaving.push_back(static_cast<kyRoiNode*>(child));
    }
    for (kyRoiNode* node : leaving) {
        // The index takes its reference before the child list gives up its own; the other order
        // could destroy the region.
        enterIndex(node);
        removeNode(node);
    }
    // 2. Inactive regions whose load box holds the eye on the used axes.
    std::vector<Index::Item*> found;
    if (m_index->getItemCount() > 0) {
        double lo[3];
        double hi[3];
        for (int i = 0; i < 3; ++i) {
            // On a used axis the query is the single eye coordinate. On an unused one it spans
            // everything, as decideActivation ignores that axis too: with z switched off, a region
            // 5000 higher is still found.
            lo[i] = m_useDistance[i] ? eye[i] : -kyRoiHuge;
            hi[i] = m_useDistance[i] ? eye[i] : kyRoiHuge;
        }
        m_index->query(lo, hi, [&](const Index::Item& item) {
            // Hits are stored and handled after the query, because the loop below removes items
            // from the cells being searched.
            found.push_back(const_cast<Index::Item*>(&item));
            return true;
        });
    }
    for (Index::Item* item : found) {
        kyGraphHold<kyRoiNode> node(item->m_payload.get());
        // The box is only a first filter. With a load distance of 100, an eye offset by 80 on two
        // axes lies inside the box but is 113 away, so the exact test decides.
        if (decideActivation(context, eye, node.get(), wait, time, requests)) {
            addNode(node.get(), 0);
            m_index->remove(item);
        }
    }
    for (auto it = m_unbounded->m_nodes.begin(); it != m_unbounded->m_nodes.end();) {
        kyGraphHold<kyRoiNode> node(*it);
        if (decideActivation(context, eye, node.get(), wait, time, requests)) {
            addNode(node.get(), 0);
            // erase returns the following entry, so the iterator advances only in the other
            // branch.
            it = m_unbounded->m_nodes.erase(it);
        } else {
            ++it;
        }
    }
}

void kyRoi::loadAtPosition(kyContext* context, const kyVec3_<double>& position, unsigned char wait)
{
    if (!context)
        return;
    Requests requests;
    {
        kyBodyGuard guard(m_mutex);
        // Judges all regions as if the eye were at the given position. The time and position of
        // the last check are left alone, so later traversals go by their own eye.
        checkAtPosition(context, position, wait != 0, requests);
    }
    sendRequests(requests);
}

// --- Traversal ---------------------------------------------------------------------

void kyRoi::preTraverseAction(kyTraverseAction* action, kyContext* context)
{
    if (!action || !context || !action->isTransformTraverser())
        return;
    Requests requests;
    {
        kyBodyGuard guard(m_mutex);
        // 1. A changed LOD scale rebuilds the index and forces a check.
        const double scale = static_cast<double>(context->getInverseSquaredLodFactor());
        // One scale is kept for the whole ROI, so contexts with different LOD factors cause a
        // rebuild each time they take turns.
        if (scale != m_lodScale) {
            m_lodScale = scale;
            rebuildIndex();
        }
        // 2. The eye.
        const kyMatrix4& inverse = kyTransform::getCurrentInvertedTransform(context);
        const float w = 1.0f / inverse[15];
        kyVec3_<double> eye(inverse[12] * w, inverse[13] * w, inverse[14] * w);
        const bool camera = cameraMode(context);
        if (camera) {
            const kyVec3_<double>& c = context->getCameraPosition();
            // In camera mode the double-precision camera position is kept in the context and is
            // added to the offset found in the matrix.
            eye = kyVec3_<double>(eye.x + c.x, eye.y + c.y, eye.z + c.z);
        }
        // 3. The ROI's own translation.
        if (m_useOnlyRoiNodes) {
            setTranslation(0.0f, 0.0f, 0.0f);
        } else {
            // The eye is subtracted here in camera mode, which keeps the values small enough for
            // the float translation.
            const kyVec3_<double> t = camera ? kyVec3_<double>(m_position.x - eye.x, m_position.y - eye.y,
                                                               m_position.z - eye.z)
                                             : m_position;
            setTranslation(static_cast<float>(t.x), static_cast<float>(t.y), static_cast<float>(t.z));
            setMaxScale(1.0f);
        }
        // 4. The activation check when due, else the active regions only.
        if (context->getUpdateDynamicLoading()) {
            const double time = context->getFrameTime();
            const double moved = kyRoiSquare(m_lastCheckPosition.x - eye.x) +
                                 kyRoiSquare(m_lastCheckPosition.y - eye.y) +
                                 kyRoiSquare(m_lastCheckPosition.z - eye.z);
            const bool wait = context->getWaitForDynamicData() != 0;
            // A full check runs when the caller waits for data, the eye has moved far enough or
            // the interval has passed. The distance limit is a square: a value of 400 means 20
            // units.
            if (wait || moved > m_minimumCheckDistance2 || time - m_lastCheckTime > kyRoiCheckInterval) {
                m_lastCheckTime = time;
                checkAtPosition(context, eye, wait, requests);
                m_lastCheckPosition = eye;
            } else {
                checkActive(context, eye, requests);
            }
        }
    }
    sendRequests(requests);
    // 5. and 6.
    if (isActive())
        kyTransform::preTraverseAction(action, context);
    // Raised even if the ROI is inactive, because postTraverseAction lowers it under the same
    // conditions.
    context->setRoiDepth(context->getRoiDepth() + 1);
}

void kyRoi::postTraverseAction(kyTraverseAction* action, kyContext* context)
{
    if (!action || !context || !action->isTransformTraverser())
        return;
    const unsigned int depth = context->getRoiDepth();
    // Stops at 0, since an unsigned depth would otherwise wrap to a huge value and switch camera
    // mode off.
    context->setRoiDepth(depth ? depth - 1 : 0);
    if (isActive())
        kyTransform::postTraverseAction(action, context);
}

bool kyRoi::isTraversable(kyTraverseAction* /*action*/, kyNode* /*child*/, unsigned int /*index*/,
                          kyContext* context)
{
    // A radius of 0 means no limit. The limit itself is outside: with a radius of 500, an eye
    // exactly 500 away no longer reaches the children.
    if (m_radius != 0.0 && context) {
        // The eye in the ROI's own frame: with its own translation applied
        // the ROI position is that frame's origin.
        const kyMatrix4& inverse = kyTransform::getCurrentInvertedTransform(context);
        const float w = 1.0f / inverse[15];
        const double eye[3] = {inverse[12] * w, inverse[13] * w, inverse[14] * w};
        bool own = false;
        {
            // The mutex covers only the flag and is released before the distance is worked out.
            kyBodyGuard guard(m_mutex);
            own = !m_useOnlyRoiNodes && isActive();
        }
        const double origin[3] = {own ? 0.0 : m_position.x, own ? 0.0 : m_position.y, own ? 0.0 : m_position.z};
        double d2 = 0.0;
        for (int i = 0; i < 3; ++i)
            d2 += kyRoiSquare(origin[i] - eye[i]);
        if (d2 >= m_radius * m_radius)
            return false;
        return true;
    }
    if (hasDirtyNodeData())
        updateNodeData(false);
    return true;
}

void kyRoi::updateNode()
{
    kyTransform::updateNode();
    kyBodyGuard guard(m_mutex);
    const double k = 1.0 / std::sqrt(m_lodScale);
    const kyVec3 center(static_cast<float>(m_position.x), static_cast<float>(m_position.y),
                        static_cast<float>(m_position.z));
    // Inactive regions are included as well as active ones, so the bounds also reflect regions
    // that have no content yet.
    auto include = [&](const kyRoiNode* node) {
        const kyVec3_<double>& N = node->getPosition();
        const double distance = std::sqrt(kyRoiSquare(m_position.x - N.x) + kyRoiSquare(m_position.y - N.y) +
                                          kyRoiSquare(m_position.z - N.z));
        // At an LOD scale of 1, a region 300 from the ROI position with a load distance of 100
        // gives a radius of 400.
        double radius = (distance + node->getLoadDistance()) * k;
        // Casting a double beyond the float range is undefined, so the radius is capped first. The
        // negated comparison also catches infinity and NaN.
        if (!(radius <= std::numeric_limits<float>::max()))
            radius = std::numeric_limits<float>::max();
        const float r = static_cast<float>(radius);
        includeBoundary(center, r);
    };
    for (unsigned int i = 0; i < getNumberOfNodes(); ++i)
        if (kyRoiIsRegion(getNode(i)))
            include(static_cast<kyRoiNode*>(getNode(i)));
    std::vector<Index::Item*> items;
    collectIndex(items);
    for (Index::Item* item : items)
        include(item->m_payload.get());
    for (const kyGraphHold<kyRoiNode>& node : m_unbounded->m_nodes)
        include(node.get());
}

void kyRoi::debugOutput(kyString base, kyString indent, kyDebugFlags flags)
{
    kyTransform::debugOutput(base, indent, flags);
    if (!(flags & 2))
        return;
    char text[128];
    // %f can print more than 300 digits for a huge coordinate; snprintf cuts the text at the
    // buffer's size.
    std::snprintf(text, sizeof(text), "(%f,%f,%f)", m_position.x, m_position.y, m_position.z);
    kyMessage::message(KY_MESSAGE_DEBUG, "%sPosition:%s", base + indent, kyString(text));
}

// --- Record ------------------------------------------------------------------------

void kyRoi::write(kySerializeAdapter* adapter)
{
    // read takes the fields in exactly this order, so a change here needs the same change there
    // and in getDataSize.
    kyTransform::write(adapter);
    kyBodyGuard guard(m_mutex);
    for (int i = 0; i < 3; ++i)
        kyGraphStream::put(adapter, m_useDistance[i]);
    kyRoiShared::putBig(adapter, m_minimumCheckDistance2);
    kyRoiShared::putBig(adapter, m_purgeDelayTime);
    std::vector<Index::Item*> items;
    collectIndex(items);
    // Counts the inactive regions only, from both places, and has to equal the number of objects
    // written by the two loops below.
    kyRoiShared::putBig(adapter, static_cast<unsigned int>(items.size() + m_unbounded->m_nodes.size()));
    for (Index::Item* item : items)
        kyObject::writeObject(item->m_payload.get(), adapter, 0, kyString(), true);
    for (const kyGraphHold<kyRoiNode>& node : m_unbounded->m_nodes)
        kyObject::writeObject(node.get(), adapter, 0, kyString(), true);
    const unsigned int version = adapter->getAdapterVersion();
    // Newer fields stand at the end and depend on the adapter's version, so the part before them
    // is the same for older versions.
    if (version >= kyRoiVersionUseOnly)
        kyGraphStream::put(adapter, m_useOnlyRoiNodes);
    if (version >= kyRoiVersionRadius)
        kyRoiShared::putBig(adapter, m_radius);
}

void kyRoi::read(kySerializeAdapter* adapter)
{
    kyTransform::read(adapter);
    if (kyGraphStream::baseRecordOnly(adapter))
        return;
    kyBodyGuard guard(m_mutex);
    for (int i = 0; i < 3; ++i)
        kyGraphStream::take(adapter, m_useDistance[i]);
    kyRoiShared::takeBig(adapter, m_minimumCheckDistance2);
    kyRoiShared::takeBig(adapter, m_purgeDelayTime);
    // Stays 0 if the count can't be read, and then no regions are taken.
    unsigned int count = 0;
    kyRoiShared::takeBig(adapter, count);
    // Every chunk takes at least its 4-byte head: a count beyond the data
    // ends where the data ends.
    for (unsigned int i = 0; i < count && adapter->length() >= 4; ++i) {
        kyRefPointer<kyObject> object(kyObject::readObject(adapter, 0, kyString(), true));
        // Null results and objects of another type are passed over. Regions enter as inactive,
        // next to those already present, with boxes sized by the current LOD scale.
        if (object && object->isOfType(kyRoiNode::getClassType()))
            enterIndex(static_cast<kyRoiNode*>(object.get()));
    }
    const unsigned int version = adapter->getAdapterVersion();
    // For an older record the flag and the radius keep the values they have.
    if (version >= kyRoiVersionUseOnly)
        kyGraphStream::take(adapter, m_useOnlyRoiNodes);
    if (version >= kyRoiVersionRadius)
        kyRoiShared::takeBig(adapter, m_radius);
}

unsigned int kyRoi::getDataSize(kySerializeAdapter* adapter) const
{
    // The 23 bytes are three axis flags, two 8-byte values and the 4-byte count: 3 + 16 + 4.
    unsigned int size = kyTransform::getDataSize(adapter) + 23u;
    kyBodyGuard guard(m_mutex);
    std::vector<Index::Item*> items;
    collectIndex(items);
    for (Index::Item* item : items)
        size += kyGraphStream::frameSize(item->m_payload.get(), adapter);
    for (const kyGraphHold<kyRoiNode>& node : m_unbounded->m_nodes)
        size += kyGraphStream::frameSize(node.get(), adapter);
    const unsigned int version = adapter ? adapter->getAdapterVersion() : 0;
    // From version 13 on, 9 bytes hold the flag and the 8-byte radius; versions 3 to 12 have only
    // the flag. Without an adapter the version counts as 0 and neither is added.
    if (version >= kyRoiVersionRadius)
        size += 9u;
    else if (version >= kyRoiVersionUseOnly)
        size += 1u;
    return size;
}

namespace {
/// The object-stream factory, registered when the library is loaded (after
/// the type record above, which the key is made from).
const bool s_kyRoiFactoryRegistered = (kyObject::registerFactoryObject(new kyRoi), true);
} // namespace
