#ifndef KYVERTEXFRAMES_H
#define KYVERTEXFRAMES_H

#include "kyArray.h"
#include "kyContext.h"
#include "kyFrameTransform.h"
#include "kyReference.h"

#include <atomic>
#include <vector>

/// One keyed frame of a vertex interpolator: a frame number and one value
/// a vertex. Derived is the named frame class (kyFrameColor, ...), so that
/// clone makes one of its own kind. Frames are counted references; the
/// interpolator's list holds one reference per frame.
template <class Derived, class V>
class kyVertexFrame : public kyReference
{
public:
    typedef V Value;

    explicit kyVertexFrame(unsigned int frame = 0) : m_frame(frame) {}
    kyVertexFrame(const kyVertexFrame& other) : kyReference(), m_frame(other.m_frame), m_values(other.m_values) {}
    ~kyVertexFrame() override = default;

    /// A new frame with the same number and a copy of the values.
    kyReference* clone() const override { return new Derived(static_cast<const Derived&>(*this)); }

    unsigned int m_frame;
    kyArray<V> m_values;

private:
    kyVertexFrame& operator=(const kyVertexFrame&) = delete;
};

/// The keyed frames and the active window shared by the four vertex
/// interpolators: frames ascending by number, at most one a number; the
/// window holds the frame numbers F with start <= F < start + count
/// (unsigned 32-bit). The two lookups keep a cached position each; the
/// positions are atomic and any stored value is only a place to start
/// stepping from, so traversals on several threads may share the frames
/// while nothing changes the list (setFrame and assignment must not overlap
/// a traversal).
template <class Frame>
class kyVertexFrames
{
public:
    typedef typename Frame::Value Value;

    kyVertexFrames() = default;
    /// Window and frames copied (a deep-copy frame cloned, any other shared);
    /// fresh cached positions.
    kyVertexFrames(const kyVertexFrames& other)
        : m_startFrameOffset(other.m_startFrameOffset), m_numberOfFrames(other.m_numberOfFrames)
    {
        copyFrames(other);
    }
    kyVertexFrames& operator=(const kyVertexFrames& other)
    {
        if (&other != this) {
            m_startFrameOffset = other.m_startFrameOffset;
            m_numberOfFrames = other.m_numberOfFrames;
            copyFrames(other);
        }
        return *this;
    }

    unsigned int m_startFrameOffset = 0;
    unsigned int m_numberOfFrames = 1;

    bool inWindow(unsigned int frame) const
    {
        return frame >= m_startFrameOffset && frame - m_startFrameOffset < m_numberOfFrames;
    }
    unsigned int getFrameCount() const { return static_cast<unsigned int>(m_frames.size()); }
    Frame* getFrame(unsigned int i) const { return m_frames[i].get(); }

    /// Index of the frame with the greatest number <= a; -1 when none.
    int findAtOrBefore(unsigned int a) const
    {
        const int count = static_cast<int>(m_frames.size());
        if (count == 0)
            return -1;
        int pos = startFrom(m_before.load(std::memory_order_relaxed), a);
        while (pos + 1 < count && m_frames[pos + 1]->m_frame <= a)
            ++pos;
        while (pos >= 0 && m_frames[pos]->m_frame > a)
            --pos;
        if (pos >= 0)
            m_before.store(pos, std::memory_order_relaxed);
        return pos;
    }
    /// Index of the frame with the smallest number >= a; -1 when none.
    int findAtOrAfter(unsigned int a) const
    {
        const int count = static_cast<int>(m_frames.size());
        if (count == 0)
            return -1;
        int pos = startFrom(m_after.load(std::memory_order_relaxed), a);
        while (pos > 0 && m_frames[pos - 1]->m_frame >= a)
            --pos;
        while (pos < count && m_frames[pos]->m_frame < a)
            ++pos;
        if (pos >= count)
            return -1;
        m_after.store(pos, std::memory_order_relaxed);
        return pos;
    }

    /// Replaces the values of the frame numbered frame, or inserts a new
    /// frame in order.
    void setFrame(unsigned int frame, const kyArray<Value>& values)
    {
        const int at = findAtOrBefore(frame);
        if (at >= 0 && m_frames[at]->m_frame == frame) {
            m_frames[at]->m_values = values;
            return;
        }
        kyFrameKeyHold<Frame> created(new Frame(frame));
        // After the found frame (or first): keeps the list ascending.
        m_frames.insert(m_frames.begin() + (at + 1), created);
        forget();
        created->m_values = values;
    }
    /// The values of the frame at or before frame; false (values untouched)
    /// when there is none.
    bool getFrame(unsigned int frame, kyArray<Value>& values) const
    {
        const int at = findAtOrBefore(frame);
        if (at < 0)
            return false;
        values = m_frames[at]->m_values;
        return true;
    }

    /// Writes the frame position's blend into target: nothing outside the
    /// window; emptied before the first frame; the frame at or before the
    /// position copied whole when no later frame follows; else the two
    /// frames blended over the shorter count. Returns whether the size of
    /// target changed.
    bool blendInto(const kyContext* context, kyArray<Value>& target) const
    {
        const unsigned int frame = context->getFrame();
        const unsigned int before = target.getSize();
        const int a = findAtOrBefore(frame);
        if (a < 0) {
            target.setSize(0);
            return before != 0;
        }
        const Frame& first = *m_frames[a];
        const int b = findAtOrAfter(context->getNextFrame());
        if (b < 0 || b == a) {
            target = first.m_values;
            return before != target.getSize();
        }
        const Frame& second = *m_frames[b];
        const float t = static_cast<float>((static_cast<double>(frame) + context->getFrameFraction()) -
                                           static_cast<double>(first.m_frame)) /
                        static_cast<float>(second.m_frame - first.m_frame);
        const unsigned int n =
            first.m_values.getSize() < second.m_values.getSize() ? first.m_values.getSize() : second.m_values.getSize();
        target.setSize(n);
        const float s = 1.0f - t;
        // The value types are plain runs of floats (x, y[, z[, w]]).
        const float* pa = n ? reinterpret_cast<const float*>(&first.m_values.get(0)) : nullptr;
        const float* pb = n ? reinterpret_cast<const float*>(&second.m_values.get(0)) : nullptr;
        float* out = n ? reinterpret_cast<float*>(&target[0]) : nullptr;
        constexpr unsigned int components = sizeof(Value) / sizeof(float);
        for (unsigned int i = 0; i < n * components; ++i)
            out[i] = t * pb[i] + s * pa[i];
        return before != n;
    }

private:
    /// The cached position when it is valid, jumped to the first frame when
    /// a lies before it and nearer to 0, to the last when a lies beyond it.
    int startFrom(int cached, unsigned int a) const
    {
        const int count = static_cast<int>(m_frames.size());
        int pos = cached >= 0 && cached < count ? cached : 0;
        const unsigned int at = m_frames[pos]->m_frame;
        if (a < at && a < at - a)
            pos = 0;
        if (a > m_frames[count - 1]->m_frame)
            pos = count - 1;
        return pos;
    }
    void forget()
    {
        m_before.store(-1, std::memory_order_relaxed);
        m_after.store(-1, std::memory_order_relaxed);
    }
    void copyFrames(const kyVertexFrames& other)
    {
        std::vector<kyFrameKeyHold<Frame>> frames;
        frames.reserve(other.m_frames.size());
        for (const kyFrameKeyHold<Frame>& frame : other.m_frames)
            frames.push_back(frame->useDeepCopy() ? kyFrameKeyHold<Frame>(static_cast<Frame*>(frame->clone())) : frame);
        m_frames.swap(frames);
        forget();
    }

    // Held by kyFrameKeyHold: the vector moves frames around, and a
    // kyRefPointer copy would clone every deep-copy frame.
    std::vector<kyFrameKeyHold<Frame>> m_frames;
    mutable std::atomic<int> m_before{-1};
    mutable std::atomic<int> m_after{-1};
};

#endif
