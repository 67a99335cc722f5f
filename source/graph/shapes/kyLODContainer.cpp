/*
 * Builds and caches the split trees that patches with equal step counts share, and starts the
 * splitting of nodes along the patch border. A cache miss in getContainer builds the tree: the
 * constructor creates both roots recursively, then pairs the nodes that face each other across a
 * hypotenuse. updateBorder writes its results into the patch's own records, found by node id, and
 * leaves the shared nodes as they are.
 */
#include "kyLODContainer.h"

#include "kyLODContainerItem.h"
#include "kyMath.h"
#include "kyMessage.h"
#include "kyParametricGeometry.h"
#include "kyRefList.h"

#include <algorithm>
#include <mutex>

namespace {

/// Every container built, kept until the library unloads; patches are built
/// on loader threads, so the cache has a lock.
struct kyLODContainerCache
{
    std::mutex m_lock;
    kyRefList<kyLODContainer> m_containers;
};

kyLODContainerCache& kyLODCache()
{
    // A function-local static is built on first use, and C++ makes other threads wait while one of
    // them builds it.
    static kyLODContainerCache cache;
    return cache;
}

} // namespace

kyLODContainer::kyLODContainer(unsigned int sizeU, unsigned int sizeV)
    : m_root0(nullptr), m_root1(nullptr), m_sizeU(sizeU), m_sizeV(sizeV), m_nodeCount(0)
{
    // Copies of a patch share the tree.
    setCopyMode(1);
    // Both trees must exist before linking, because the partner search runs through root 0 and
    // then root 1. The roots list the same diagonal in opposite directions and differ in their
    // apex.
    m_root0 = createItem(0, 0, sizeU, sizeV, 0, sizeV, nullptr);
    m_root1 = createItem(sizeU, sizeV, 0, 0, sizeU, 0, nullptr);
    linkNeighbours(m_root0);
    linkNeighbours(m_root1);
}

kyLODContainer::~kyLODContainer()
{
    deleteTree(m_root0);
    deleteTree(m_root1);
    m_border.clear();
}

kyReference* kyLODContainer::clone() const
{
    return const_cast<kyLODContainer*>(this);
}

void kyLODContainer::deleteTree(kyLODContainerItem* node)
{
    if (!node)
        return;
    // Only the child links own nodes; parent, neighbour and border list entries merely refer to
    // them.
    deleteTree(node->m_left);
    deleteTree(node->m_right);
    delete node;
}

kyLODContainer* kyLODContainer::getContainer(unsigned int sizeU, unsigned int sizeV)
{
    if (!kyIsPowerOfTwo(sizeU)) {
        kyMessage::message(KY_MESSAGE_WARNING, "Can't create Dynamic LOD when s index size isn't a power of 2 !");
        return nullptr;
    }
    if (!kyIsPowerOfTwo(sizeV)) {
        kyMessage::message(KY_MESSAGE_WARNING, "Can't create Dynamic LOD when t index size isn't a power of 2 !");
        return nullptr;
    }
    kyLODContainerCache& cache = kyLODCache();
    // The lock covers the search and the build together, so two threads asking for the same new
    // pair cannot both add a container.
    std::lock_guard<std::mutex> guard(cache.m_lock);
    kyListIterator<kyLODContainer> it(cache.m_containers);
    while (kyLODContainer* container = it.iterate())
        if (container->m_sizeU == sizeU && container->m_sizeV == sizeV)
            return container;
    kyLODContainer* container = new kyLODContainer(sizeU, sizeV);
    cache.m_containers.append(container);
    return container;
}

unsigned int kyLODContainer::getCacheSize()
{
    kyLODContainerCache& cache = kyLODCache();
    std::lock_guard<std::mutex> guard(cache.m_lock);
    return cache.m_containers.getSize();
}

kyLODContainerItem* kyLODContainer::createItem(unsigned int a, unsigned int b, unsigned int c, unsigned int d,
                                               unsigned int e, unsigned int f, kyLODContainerItem* parent)
{
    // A row has one more vertex than intervals: with sizeV = 4, vertex (2, 3) gets index 2 * 5 + 3
    // = 13.
    const unsigned int row = m_sizeV + 1;
    auto* node = new kyLODContainerItem;
    node->m_first = {a, b, a * row + b};
    node->m_second = {c, d, c * row + d};
    node->m_apex = {e, f, e * row + f};
    const unsigned int mi = (a + c) >> 1, mj = (b + d) >> 1;
    node->m_midpoint = {mi, mj, mi * row + mj};
    node->m_parent = parent;
    node->m_id = m_nodeCount++;
    // Once the ends are one step apart on either axis, no grid position lies halfway between them,
    // so the node stays a leaf.
    if (a + 1 == c || c + 1 == a || b + 1 == d || d + 1 == b)
        return node;
    // Each leg becomes a child's hypotenuse and the midpoint becomes its apex. On a 2 x 2 grid,
    // root 0 yields (0,2)-(0,0) and (2,2)-(0,2), both with apex (1,1).
    node->m_left = createItem(e, f, a, b, mi, mj, node);
    node->m_right = createItem(c, d, e, f, mi, mj, node);
    return node;
}

void kyLODContainer::linkNeighbours(kyLODContainerItem* node)
{
    // The loop follows the right children while recursion takes the left ones; leaves are never
    // given a neighbour here.
    for (; node && node->hasChildren(); node = node->m_right) {
        if (!node->m_neighbour) {
            kyLODContainerItem* partner = findNeighbour(node, m_root0);
            if (!partner)
                partner = findNeighbour(node, m_root1);
            if (partner) {
                node->m_neighbour = partner;
                partner->m_neighbour = node;
            } else {
                m_border.insert(node);
            }
        }
        linkNeighbours(node->m_left);
    }
}

kyLODContainerItem* kyLODContainer::findNeighbour(kyLODContainerItem* node, kyLODContainerItem* candidate) const
{
    if (!node->hasChildren())
        return nullptr;
    const auto box = [](const kyLODContainerItem* n, unsigned int lo[2], unsigned int hi[2]) {
        lo[0] = std::min({n->m_first.m_i, n->m_second.m_i, n->m_apex.m_i});
        hi[0] = std::max({n->m_first.m_i, n->m_second.m_i, n->m_apex.m_i});
        lo[1] = std::min({n->m_first.m_j, n->m_second.m_j, n->m_apex.m_j});
        hi[1] = std::max({n->m_first.m_j, n->m_second.m_j, n->m_apex.m_j});
    };
    unsigned int nlo[2], nhi[2], clo[2], chi[2];
    box(node, nlo, nhi);
    box(candidate, clo, chi);
    // Boxes that merely touch must pass, since triangles on either side of an axis-parallel
    // hypotenuse share just that edge.
    if (nhi[0] < clo[0] || nhi[1] < clo[1] || chi[0] < nlo[0] || chi[1] < nlo[1])
        return nullptr;
    const bool same = (candidate->m_first.m_index == node->m_first.m_index &&
                       candidate->m_second.m_index == node->m_second.m_index) ||
                      (candidate->m_first.m_index == node->m_second.m_index &&
                       candidate->m_second.m_index == node->m_first.m_index);
    // The differing apex keeps a node from being paired with itself.
    if (same && candidate->m_apex.m_index != node->m_apex.m_index)
        return candidate;
    if (!candidate->hasChildren())
        return nullptr;
    if (kyLODContainerItem* found = findNeighbour(node, candidate->m_left))
        return found;
    return findNeighbour(node, candidate->m_right);
}

void kyLODContainer::updateBorder(kyParametricGeometry* patch) const
{
    kyListIterator<kyLODContainerItem> it(m_border);
    while (kyLODContainerItem* node = it.iterate()) {
        // Only the stamp is cleared on failure. A split flag set through another node's forceSplit
        // survives, whichever of the two is visited first.
        kyLODItem& item = patch->m_items[node->m_id];
        if (item.needsSplit(patch, node))
            node->forceSplit(patch);
        else
            item.m_stamp = 0;
    }
}
