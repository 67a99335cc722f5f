#ifndef KYFRAMEKEY_H
#define KYFRAMEKEY_H

#include "kyDynamicArray.h"
#include "kyGraphExport.h"
#include "kyGroup.h"

/// A group whose children are shown only in the frames marked active: the
/// traversal enters them while the context's frame index (published by the
/// enclosing kyFrame) has its flag set. All children are shown or hidden
/// together. Its record is the group's; the flags are not stored.
class KYGRAPH_EXPORT kyFrameKey : public kyGroup
{
    KY_DECLARE_TYPE()
public:
    explicit kyFrameKey(const kyString& name = kyString());
    /// The group part and the flags.
    kyFrameKey(const kyFrameKey& other);
    kyReference* clone() const override;

    /// Marks frame active (inactive), growing the flags to frame + 1 entries
    /// (capacity a multiple of 10, new entries inactive).
    void activateFrame(unsigned int frame);
    void deactivateFrame(unsigned int frame);
    /// Whether frame is marked active; false past the flags.
    bool isFrameActive(unsigned int frame) const;
    /// Number of flags held.
    unsigned int getNumberOfFrameFlags() const { return m_active.getSize(); }

    /// Whether the context's frame index is marked active. A frame index
    /// beyond the flags is inactive and does not grow them, so that a frame
    /// index from a file or a long-running sequence cannot make the node
    /// allocate without bound. A traversal without a context reads frame 0.
    bool isTraversable(kyTraverseAction* action, kyNode* child, unsigned int index, kyContext* context) override;

private:
    kyFrameKey& operator=(const kyFrameKey&) = delete;
    void setFlag(unsigned int frame, unsigned char value);

    kyDynamicArray<unsigned char> m_active{10};
};

#endif
