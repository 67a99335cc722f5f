#ifndef KYROIGENERICDEPENDANCYCOUNTER_H
#define KYROIGENERICDEPENDANCYCOUNTER_H

#include "kyRoiDependancyInterface.h"

#include <atomic>

/// Counts the dependants that have loads in progress. Its mask is the
/// forced mask while that is not 0, else the count itself (used as a bit
/// pattern). The forced mask is lowered one step at a time with
/// decreaseForceDependancy. Record: the forced mask (u32, little-endian);
/// the count is not stored.
class KYGRAPH_EXPORT kyRoiGenericDependancyCounter : public kyRoiDependancyInterface
{
    KY_DECLARE_TYPE()
public:
    kyRoiGenericDependancyCounter();
    /// Copies the count and the forced mask.
    kyRoiGenericDependancyCounter(const kyRoiGenericDependancyCounter& other);
    kyRoiGenericDependancyCounter& operator=(const kyRoiGenericDependancyCounter&) = delete;

    kyReference* clone() const override;
    unsigned int getDependancyMask() override;
    /// true adds 1; false subtracts 1, never below 0.
    void setDependancy(unsigned char on) override;

    void forceDependancy(unsigned int mask) { m_forcedMask = mask; }
    /// A forced mask that is not 0 drops by 1.
    void decreaseForceDependancy();
    unsigned int getCounter() const { return m_counter; }
    unsigned int getForcedMask() const { return m_forcedMask; }

    void write(kySerializeAdapter* adapter) override;
    /// The forced mask when 4 bytes remain.
    void read(kySerializeAdapter* adapter) override;
    unsigned int getDataSize(kySerializeAdapter* adapter) const override;

private:
    std::atomic<unsigned int> m_counter{0};
    std::atomic<unsigned int> m_forcedMask{0};
};

#endif
