#ifndef KYVERTEXINTERPOLATOR_H
#define KYVERTEXINTERPOLATOR_H

#include "kyGeometry.h"
#include "kyMessage.h"
#include "kyNodeAction.h"
#include "kyVertexFrames.h"

/// What the four vertex interpolators share: keyed frames of one per-vertex
/// array of a kyGeometry, blended into that array on every traversal (event
/// 0) whose frame number (the context's frame data) lies in the window: the
/// frame at or before the frame number and the frame at or after the next
/// frame number; empty before the first frame, the earlier frame whole when
/// no later one follows, else t x later + (1 - t) x earlier over the shorter
/// of the two, t = (frame + fraction - earlier) / (later - earlier). A change
/// of the array's size makes the geometry check its arrays again before it
/// is drawn. Attached (event 19) to anything but a geometry it warns once,
/// "You can not attach a kyCoordinateInterpolator to a class other than
/// kyGeometry" (the same text for all four), and leaves that node alone.
/// Traversals on several threads may share it; frames must not be set while
/// a traversal runs. A derived class names the array (targetArray) and may
/// act on new frames and attachments.
template <class Frame>
class kyVertexInterpolator : public kyNodeAction
{
public:
    typedef typename Frame::Value Value;

    explicit kyVertexInterpolator(const kyString& name) : kyNodeAction(name) {}
    /// Name, window and frames (a deep-copy frame cloned, others shared); no
    /// attachments.
    kyVertexInterpolator(const kyVertexInterpolator& other) : kyNodeAction(other), m_frames(other.m_frames) {}
    /// Window and frames as the copy; the name and the attachments stay.
    kyVertexInterpolator& operator=(const kyVertexInterpolator& other)
    {
        m_frames = other.m_frames;
        return *this;
    }

    /// Replaces the values of the frame numbered frame, or inserts a new
    /// frame in order; attached geometries get them at their next traversal.
    void setFrameArray(unsigned int frame, const kyArray<Value>& values)
    {
        m_frames.setFrame(frame, values);
        framesChanged();
    }
    /// The values of the frame at or before frame (not necessarily numbered
    /// frame); false, values untouched, when there is none.
    bool getFrameArray(unsigned int frame, kyArray<Value>& values) const { return m_frames.getFrame(frame, values); }
    void setStartFrameOffset(unsigned int offset) { m_frames.m_startFrameOffset = offset; }
    unsigned int getStartFrameOffset() const { return m_frames.m_startFrameOffset; }
    void setNumberOfFrames(unsigned int count) { m_frames.m_numberOfFrames = count; }
    unsigned int getNumberOfFrames() const { return m_frames.m_numberOfFrames; }
    /// The frames in ascending order.
    const kyVertexFrames<Frame>& getFrames() const { return m_frames; }

    void onAction(kyNodeActionEvent event, kyContext* context, kyNodeActionProvider* provider,
                  kyTraverseAction* /*action*/, void* /*userData*/) override
    {
        kyGeometry* geometry = dynamic_cast<kyGeometry*>(provider);
        if (event == KY_NODE_ACTION_PRE_TRAVERSE) {
            if (geometry && context && m_frames.inWindow(context->getFrame()) &&
                m_frames.blendInto(context, targetArray(geometry)))
                geometry->recheckBeforeDraw();
        } else if (event == KY_NODE_ACTION_ATTACHED) {
            if (geometry)
                attached(geometry);
            else
                kyMessage::message(KY_MESSAGE_WARNING,
                                   "You can not attach a kyCoordinateInterpolator to a class other than kyGeometry");
        }
    }

protected:
    /// The geometry's array the frames are blended into.
    virtual kyArray<Value>& targetArray(kyGeometry* geometry) = 0;
    /// After setFrameArray; nothing here.
    virtual void framesChanged() {}
    /// The first attachment to a geometry; nothing here.
    virtual void attached(kyGeometry* /*geometry*/) {}

    kyVertexFrames<Frame> m_frames;
};

#endif
