#ifndef KYFRAME_H
#define KYFRAME_H

#include "kyDynamicArray.h"
#include "kyFrameState.h"
#include "kyGraphExport.h"
#include "kyGroup.h"
#include "kyRefDict.h"
#include "kyString.h"
#include "kyVec.h"

/// How a frame group advances.
enum kyFrameType : unsigned int {
    /// Frames follow the clock and wrap around.
    KY_FRAME_TYPE_LOOP = 0,
    /// Frames run forward, then backward, alternately.
    KY_FRAME_TYPE_SWING = 1,
    /// Frames advance with the distance the group's origin moves.
    KY_FRAME_TYPE_DISTANCE = 2,
    /// Only the fraction runs from 0 to 1 over one frame duration.
    KY_FRAME_TYPE_FRACTION = 3,
};

/// A group that drives frame-by-frame animation of its subtree. On every
/// render and intersection traversal it computes, while running, the
/// current frame index, the next frame index and the fraction between them
/// from the context's frame time (the clock at the start of the frame, or
/// the renderer's forced render time) or, in distance mode, from the
/// distance its origin moved; then it publishes the three values in the
/// context for its subtree (keyframed transforms, rotors, interpolators and
/// kyFrameKey read them) and restores the values it found afterwards.
/// With select child per frame only the child whose index equals the frame
/// index is traversed (a flip-book).
///
/// Frames run from the start frame s to s + n - 1. With per-frame
/// durations (uniform frames off) the durations of the sequence are those
/// at positions s to s + n - 1; a position without a defined duration
/// counts 0. At an exact cycle boundary the start frame applies.
///
/// A running group with no frames or a zero duration (or zero durations
/// throughout) holds its start frame with fraction 0; an elapsed time
/// before the start time counts as 0.
///
/// The node keeps its animation state itself: contexts and threads that
/// traverse the same node share it (the last traversal wins).
class KYGRAPH_EXPORT kyFrame : public kyGroup
{
    KY_DECLARE_TYPE()
public:
    explicit kyFrame(const kyString& name = kyString());
    /// The group part and every field (durations, cached sum, start time,
    /// last position, the frame states shared).
    kyFrame(const kyFrame& other);
    kyReference* clone() const override;

    /// Transform traversers: advances while running, then saves the
    /// context's frame values and publishes this group's.
    void preTraverseAction(kyTraverseAction* action, kyContext* context) override;
    /// Transform traversers: restores the values saved before.
    void postTraverseAction(kyTraverseAction* action, kyContext* context) override;
    /// False only with select child per frame for a child whose index is
    /// not the frame index.
    bool isTraversable(kyTraverseAction* action, kyNode* child, unsigned int index, kyContext* context) override;
    /// Select child per frame: the order of the children is the frames'.
    bool isChildOrderDependant() const override { return m_selectChildPerFrame; }

    /// After the group's part, little-endian: frame index, next frame index,
    /// start frame, number of frames, repeat count (u32 each); running,
    /// uniform frames, select child per frame, duration sum valid (a byte
    /// each); a var-uint count m and m float durations; frame fraction,
    /// duration sum (f32); start time (f64); speed factor (f32); frame type
    /// (u32). The uniform duration, the last position and the frame states
    /// are not stored.
    void write(kySerializeAdapter* adapter) override;
    /// Fields in order until the first one the data cannot hold (it and the
    /// rest keep their values); a duration count the remaining bytes cannot
    /// hold ends the record there.
    /// The start time is 0 afterwards: the sequence restarts at the next
    /// traversal.
    void read(kySerializeAdapter* adapter) override;
    unsigned int getDataSize(kySerializeAdapter* adapter) const override;

    /// Also marks the duration sum stale.
    void setNumberOfFrames(const unsigned int& n);
    const unsigned int& getNumberOfFrames() const { return m_numberOfFrames; }
    /// Sets start frame and frame index; marks the duration sum stale.
    void setStartFrame(const unsigned int& frame);
    const unsigned int& getStartFrame() const { return m_startFrame; }
    void setFrameType(const kyFrameType& type) { m_frameType = type; }
    const kyFrameType& getFrameType() const { return m_frameType; }
    void setFrameIndex(const unsigned int& index) { m_frameIndex = index; }
    const unsigned int& getFrameIndex() const { return m_frameIndex; }
    void setNextFrameIndex(const unsigned int& index) { m_nextFrameIndex = index; }
    const unsigned int& getNextFrameIndex() const { return m_nextFrameIndex; }
    void setFrameFraction(const float& fraction) { m_frameFraction = fraction; }
    const float& getFrameFraction() const { return m_frameFraction; }
    /// Passes before the sequence stops; 0 repeats for ever.
    void setRepeatCount(const unsigned int& count) { m_repeatCount = count; }
    const unsigned int& getRepeatCount() const { return m_repeatCount; }
    /// Also marks the duration sum stale.
    void setUniformFrames(const bool& on);
    const bool& getUniformFrames() const { return m_uniformFrames; }
    void setSelectChildPerFrame(const bool& on) { m_selectChildPerFrame = on; }
    const bool& getSelectChildPerFrame() const { return m_selectChildPerFrame; }
    void setSpeedFactor(const float& factor) { m_speedFactor = factor; }
    const float& getSpeedFactor() const { return m_speedFactor; }
    void setRunning(const bool& on) { m_running = on; }
    const bool& getRunning() const { return m_running; }

    /// The uniform duration of a frame (seconds; distance in distance mode);
    /// negative values store 0.
    void setFrameDuration(const float& duration);
    float getFrameDuration() const { return m_frameDuration; }
    /// Duration of frame position i (negative stores 0), growing the array
    /// to i + 1 entries; switches uniform frames off.
    void setFrameDuration(unsigned int i, const float& duration);
    /// Duration at position i; 0 at or past the defined count.
    float getFrameDuration(unsigned int i) const;
    /// Exactly n defined durations (existing values kept, new ones 0).
    void setNumberOfDefinedFrameDurations(unsigned int n);
    unsigned int getNumberOfDefinedFrameDurations() const { return m_durations.getSize(); }
    /// The cached cycle length of per-frame durations (valid after a
    /// traversal computed it).
    float getDurationSum() const { return m_durationSum; }
    double getStartTime() const { return m_startTime; }

    /// Starts the sequence: t > 0 is the start time, t = 0 the clock now,
    /// t < 0 the clock's last multiple of |t| seconds. Frame index = start
    /// frame, fraction 0, running.
    void startFrameCounter(const double& t);
    void stopFrameCounter() { m_running = false; }

    /// Enters state under name (referenced; an earlier entry of that name
    /// stays as well).
    void addFrameState(const kyString& name, kyFrameState* state);
    kyFrameState* findFrameState(const kyString& name) { return m_frameStates.find(name); }

private:
    kyFrame& operator=(const kyFrame&) = delete;

    /// One advance with elapsed seconds e.
    void advance(kyContext* context, double elapsed);
    void advanceUniformTime(double elapsed);
    void advanceDistance(kyContext* context);
    void advancePerFrame(double elapsed);
    /// The start frame with fraction 0 (nothing to divide by).
    void holdStartFrame();
    /// Duration at sequence position s + i (0 when undefined).
    float sequenceDuration(unsigned int i) const;

    unsigned int m_numberOfFrames = 1;
    unsigned int m_startFrame = 0;
    kyFrameType m_frameType = KY_FRAME_TYPE_LOOP;
    unsigned int m_frameIndex = 0;
    unsigned int m_nextFrameIndex = 1;
    float m_frameFraction = 0.0f;
    unsigned int m_repeatCount = 0;
    bool m_uniformFrames = true;
    bool m_selectChildPerFrame = false;
    float m_speedFactor = 1.0f;
    bool m_running = false;
    bool m_durationSumValid = true;
    kyDynamicArray<float> m_durations{10};
    float m_frameDuration = 1.0f;
    float m_durationSum = 1.0f;
    double m_startTime = 0.0;
    kyVec3_<float> m_lastPosition;
    kyRefDict<kyString, kyFrameState> m_frameStates{10, false};
};

#endif
