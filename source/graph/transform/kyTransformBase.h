#ifndef KYTRANSFORMBASE_H
#define KYTRANSFORMBASE_H

#include "kyGraphExport.h"
#include "kyGroup.h"

class kyContext;

/// The group that opens a block of numbered transform bases for the
/// transforms below it that carry a base ID (weighted geometry reads the
/// block's records).
class KYGRAPH_EXPORT kyTransformBase : public kyGroup
{
    KY_DECLARE_TYPE()
public:
    explicit kyTransformBase(const kyString& name = kyString());
    kyTransformBase(const kyTransformBase& other) = default;

    kyReference* clone() const override;
    void preTraverseAction(kyTraverseAction* action, kyContext* context) override;
    void postTraverseAction(kyTraverseAction* action, kyContext* context) override;
    /// The group part, then the number of bases (uint32).
    void write(kySerializeAdapter* adapter) override;
    void read(kySerializeAdapter* adapter) override;
    unsigned int getDataSize(kySerializeAdapter* adapter) const override;

    void setNumberOfBases(unsigned int count) { m_numberOfBases = count; }
    unsigned int getNumberOfBases() const { return m_numberOfBases; }

    /// Makes start the current (and active) base start.
    static void activateIndex(kyContext* context, unsigned int start);
    static void resetIndex(kyContext* context);

private:
    unsigned int m_numberOfBases = 0;
};

#endif
