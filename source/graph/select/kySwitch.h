#ifndef KYSWITCH_H
#define KYSWITCH_H

#include "kyDynamicArray.h"
#include "kyGroup.h"
#include "kyMutex.h"
#include "kyRefDict.h"
#include "kySwitchState.h"

#include <atomic>
#include <memory>

/// A group that decides child by child whether a traversal enters it, the
/// same for every kind of traversal. Four rules: the switch value names one
/// child (0xFFFFFFFF all, 0xFFFFFFFE none); its bits name children (bit i
/// mod 32 for child i); it selects a row of a table of 32-bit mask words
/// whose bits name children; or on/off states kept per child name.
///
/// The mask table grows when a traversal reads a row past its end (the new
/// words 0). Render threads share a switch under the render hold, so that
/// growth and the name lookups run under the switch's own lock. A lookup
/// with a word count of 0, or whose word lies at or beyond
/// MAX_LOOKUP_WORDS (rows such as 0xFFFFFFFF read from a file lie near
/// 2^32), enters no child and allocates nothing. The switch value may be
/// set on any thread (scripted methods) while render threads read it.
class KYGRAPH_EXPORT kySwitch : public kyGroup
{
    KY_DECLARE_TYPE()
public:
    /// Switch values outside mask mode.
    static constexpr unsigned int ALL_CHILDREN = 0xFFFFFFFFu;
    static constexpr unsigned int NO_CHILD = 0xFFFFFFFEu;
    /// Words a traversal may grow the mask table to.
    static constexpr unsigned int MAX_LOOKUP_WORDS = 1u << 16;

    explicit kySwitch(const kyString& name = kyString());
    /// The group's copy, a copy of the name states (each state by its copy
    /// rule), the word count, the switch value, the table's words and
    /// growth chunk, and the three flags.
    kySwitch(const kySwitch& other);
    ~kySwitch() override;

    kyReference* clone() const override;
    bool isTraversable(kyTraverseAction* action, kyNode* child, unsigned int index, kyContext* context) override;
    bool isChildOrderDependant() const override { return true; }

    /// After the group's part, only with adapter version 3 or more
    /// (little-endian): value, the three flags, word count, the table (a
    /// byte, a var-uint count, the words) and the name states (a byte, a
    /// var-uint count, per state its name with a 0 byte and its flag).
    void write(kySerializeAdapter* adapter) override;
    /// Reads that part (version 3 or more, adapter flag bit 31 clear); each
    /// fixed field only while its bytes are there. A count of mask words
    /// the data cannot hold reads no table and ends the record; name states
    /// end with the data.
    void read(kySerializeAdapter* adapter) override;
    unsigned int getDataSize(kySerializeAdapter* adapter) const override;

    /// Stores value; returns the previous one.
    unsigned int setSwitchVal(unsigned int value);
    unsigned int getSwitchVal() const { return m_switchValue.load(std::memory_order_relaxed); }
    void useBitActivation(unsigned char on) { m_useBitActivation = on ? 1 : 0; }
    unsigned char useBitActivation() const { return m_useBitActivation; }
    void useMaskValues(unsigned char on) { m_useMaskValues = on ? 1 : 0; }
    unsigned char useMaskValues() const { return m_useMaskValues; }
    void useNameActivation(unsigned char on) { m_useNameActivation = on ? 1 : 0; }
    unsigned char useNameActivation() const { return m_useNameActivation; }

    /// Words already in the table stay where they are.
    void setMaskWordCount(unsigned int count) { m_maskWordCount = count; }
    unsigned int getMaskWordCount() const { return m_maskWordCount; }
    /// With rows and the word count non-zero: capacity rows x word count
    /// (words beyond it dropped); otherwise the table goes. Adds no rows.
    void setMaskValueCount(unsigned int rows);
    /// Words set / word count; 0 without a table or words per row.
    unsigned int getMaskValueCount() const;
    /// Stores value at row x word count + word (the table grows exactly to it).
    void setMaskValue(unsigned int row, unsigned int value, unsigned int word);
    /// 0 for a word not in the table.
    unsigned int getMaskValue(unsigned int row, unsigned int word) const;

    /// The state of name (made when missing) gets active.
    void setActive(const kyString& name, unsigned char active);
    /// The active flag of name; 0 when it has no state.
    unsigned char getActive(const kyString& name) const;

private:
    kySwitch& operator=(const kySwitch&) = delete;
    typedef kyRefDict<kyString, kySwitchState> StateDict;
    typedef kyDynamicArray<unsigned int> MaskTable;
    /// Name states, made with 10 buckets (caller holds the lock).
    StateDict& nameStates();
    /// The mask word of step 3 of the choice; false when it may not be read.
    bool lookupMaskWord(unsigned int index, unsigned int& word);

    std::unique_ptr<StateDict> m_nameStates;
    unsigned int m_maskWordCount;
    /// Set by scripts on any thread while render threads read it.
    std::atomic<unsigned int> m_switchValue;
    std::unique_ptr<MaskTable> m_maskTable;
    unsigned char m_useNameActivation;
    unsigned char m_useBitActivation;
    unsigned char m_useMaskValues;
    /// Guards the table and the name states against render threads.
    kyMutex m_lock;
};

#endif
