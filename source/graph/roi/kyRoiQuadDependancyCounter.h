#ifndef KYROIQUADDEPENDANCYCOUNTER_H
#define KYROIQUADDEPENDANCYCOUNTER_H

#include "kyRoiDependancyInterface.h"

#include <atomic>

/// The loader slots of a quad counter: the four children of a quad-tree tile
/// and a fifth slot.
enum kyRoiQuadDependancyChild : unsigned int {
    KY_ROI_QUAD_CHILD_0 = 0,
    KY_ROI_QUAD_CHILD_1 = 1,
    KY_ROI_QUAD_CHILD_2 = 2,
    KY_ROI_QUAD_CHILD_3 = 3,
    KY_ROI_QUAD_CHILD_4 = 4,
};

/// One mask bit per child loader of a quad-tree tile: the bit of a slot is
/// set while that slot's loader has a load in progress. A fresh counter has
/// bits 0 to 3 set until loaders are assigned (setLoader clears the slot's
/// bit) or the mask is set. The slots hold no references.
///
/// Record: the mask (u32, little-endian), the loader chunks of slots 0 to 3
/// (the null chunk for an empty slot) and, from adapter version 16, slot 4.
class KYGRAPH_EXPORT kyRoiQuadDependancyCounter : public kyRoiDependancyInterface
{
    KY_DECLARE_TYPE()
public:
    static constexpr unsigned int SLOTS = 5;

    kyRoiQuadDependancyCounter();
    /// The same loaders in the slots and the mask.
    kyRoiQuadDependancyCounter(const kyRoiQuadDependancyCounter& other);
    kyRoiQuadDependancyCounter& operator=(const kyRoiQuadDependancyCounter&) = delete;

    kyReference* clone() const override;
    unsigned int getDependancyMask() override { return m_mask; }
    /// Sets the bit of the first slot holding loader; nothing for others.
    void addDependancy(kyDynamicLoader* loader) override;
    /// Clears it.
    void removeDependancy(kyDynamicLoader* loader) override;

    /// Stores loader in the slot (none past the last); a loader clears the
    /// slot's bit.
    void setLoader(kyRoiQuadDependancyChild child, kyDynamicLoader* loader);
    kyDynamicLoader* getLoader(kyRoiQuadDependancyChild child) const;
    void setDependancyMask(unsigned int mask) { m_mask = mask; }

    void write(kySerializeAdapter* adapter) override;
    /// A slot takes its chunk only when it is a loader; its bit is then set
    /// exactly when that loader has a load in progress.
    void read(kySerializeAdapter* adapter) override;
    unsigned int getDataSize(kySerializeAdapter* adapter) const override;

private:
    /// The first slot holding loader, or SLOTS.
    unsigned int slotOf(const kyDynamicLoader* loader) const;

    std::atomic<kyDynamicLoader*> m_loaders[SLOTS] = {};
    std::atomic<unsigned int> m_mask{15};
};

#endif
