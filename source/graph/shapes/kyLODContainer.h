#ifndef KYLODCONTAINER_H
#define KYLODCONTAINER_H

#include "kyGraphExport.h"
#include "kyList.h"
#include "kyReference.h"

class kyLODContainerItem;
class kyParametricGeometry;

/// The level-of-detail tree of one pair of step counts: the grid cut into
/// two right triangles along its diagonal, each bisected along its
/// hypotenuse down to single cells, with the nodes across every hypotenuse
/// linked. Built once per pair of counts and shared by every patch with
/// those counts through a process-wide cache (under a lock: patches are
/// built on loader threads); the cache keeps every container until the
/// library unloads.
class KYGRAPH_EXPORT kyLODContainer : public kyReference
{
public:
    /// The container of sizeU x sizeV intervals, from the cache or new;
    /// null with a warning when either is not a power of two (u first).
    static kyLODContainer* getContainer(unsigned int sizeU, unsigned int sizeV);
    /// The containers in the cache.
    static unsigned int getCacheSize();

    kyLODContainer(const kyLODContainer&) = delete;
    kyLODContainer& operator=(const kyLODContainer&) = delete;

    /// Shared, never copied: the tree does not depend on the patch.
    kyReference* clone() const override;

    kyLODContainerItem* getRoot(unsigned int which) const { return which ? m_root1 : m_root0; }
    unsigned int getSizeU() const { return m_sizeU; }
    unsigned int getSizeV() const { return m_sizeV; }
    unsigned int getNodeCount() const { return m_nodeCount; }
    /// The nodes with children whose hypotenuse lies on the patch border.
    const kyList<kyLODContainerItem>& getBorderList() const { return m_border; }

    /// Splits the border nodes whose own test passes (and what they need);
    /// stamps the others 0. Walks with an iterator of its own, so patches
    /// sharing the container may update on several threads.
    void updateBorder(kyParametricGeometry* patch) const;

    /// Deletes both trees.
    ~kyLODContainer() override;

private:
    kyLODContainer(unsigned int sizeU, unsigned int sizeV);
    kyLODContainerItem* createItem(unsigned int a, unsigned int b, unsigned int c, unsigned int d, unsigned int e,
                                   unsigned int f, kyLODContainerItem* parent);
    void linkNeighbours(kyLODContainerItem* node);
    kyLODContainerItem* findNeighbour(kyLODContainerItem* node, kyLODContainerItem* candidate) const;
    static void deleteTree(kyLODContainerItem* node);

    kyLODContainerItem* m_root0;
    kyLODContainerItem* m_root1;
    kyList<kyLODContainerItem> m_border;
    unsigned int m_sizeU;
    unsigned int m_sizeV;
    unsigned int m_nodeCount;
};

#endif
