#ifndef KYFRAMETRANSFORM_H
#define KYFRAMETRANSFORM_H

#include "kyGraphExport.h"
#include "kyRefPointer.h"
#include "kySerializeData.h"
#include "kyTransform.h"

#include <vector>

/// One counted reference to a key that copies always share (kyRefPointer's
/// copy clones objects that ask for deep copies): the element of the key
/// lists, which move their keys around while sorting and inserting.
template <class Key>
class kyFrameKeyHold
{
public:
    kyFrameKeyHold(Key* key = nullptr) : m_key(key)
    {
        if (m_key)
            m_key->ref();
    }
    kyFrameKeyHold(const kyFrameKeyHold& other) : kyFrameKeyHold(other.m_key) {}
    kyFrameKeyHold& operator=(const kyFrameKeyHold& other)
    {
        if (other.m_key)
            other.m_key->ref();
        if (m_key)
            m_key->unref();
        m_key = other.m_key;
        return *this;
    }
    ~kyFrameKeyHold()
    {
        if (m_key)
            m_key->unref();
    }
    Key* get() const { return m_key; }
    Key* operator->() const { return m_key; }
    Key& operator*() const { return *m_key; }

private:
    Key* m_key;
};

/// A rotation key: axis (unit or zero) and angle in degrees at a frame, and
/// the rotation accumulated over the keys up to it (calculateRotations).
/// Serialized little-endian: frame, axis, angle (20 bytes).
class KYGRAPH_EXPORT kyFrameTransformKeyRotation : public kyReference
{
public:
    kyReference* clone() const override { return new kyFrameTransformKeyRotation(*this); }
    virtual void write(kySerializeAdapter* adapter);
    virtual void read(kySerializeAdapter* adapter);
    /// Puts the fields back in reverse order (angle, axis, frame).
    virtual void pushBack(kySerializeAdapter* adapter);
    virtual unsigned int getDataSize(kySerializeAdapter*) const { return 20; }

    unsigned int m_frame = 0;
    kyMatrix4 m_accumulatedRotation;
    kyVec3 m_axis;
    float m_angle = 0.0f;
};

/// A scale key; serialized little-endian: frame, scale (16 bytes).
class KYGRAPH_EXPORT kyFrameTransformKeyScale : public kyReference
{
public:
    kyReference* clone() const override { return new kyFrameTransformKeyScale(*this); }
    virtual void write(kySerializeAdapter* adapter);
    virtual void read(kySerializeAdapter* adapter);
    virtual void pushBack(kySerializeAdapter* adapter);
    virtual unsigned int getDataSize(kySerializeAdapter*) const { return 16; }

    unsigned int m_frame = 0;
    kyVec3 m_scale{1.0f, 1.0f, 1.0f};
};

/// A translation key; serialized little-endian: frame, translation (16 bytes).
class KYGRAPH_EXPORT kyFrameTransformKeyTranslation : public kyReference, public kySerializeData
{
public:
    kyReference* clone() const override { return new kyFrameTransformKeyTranslation(*this); }
    void write(kySerializeAdapter* adapter) override;
    void read(kySerializeAdapter* adapter) override;
    void pushBack(kySerializeAdapter* adapter) override;
    unsigned int getDataSize(kySerializeAdapter*) const override { return 16; }

    unsigned int m_frame = 0;
    kyVec3 m_translation;
};

/// A transform that sets its matrix on every transform traversal from three
/// lists of keys (rotation, scale, translation), interpolated around the
/// context's frame position (frame number, fraction, next frame; all 0
/// outside a frame sequence), then continues as an ordinary transform.
///
/// Each list is ordered by ascending frame, one key per frame. Every list
/// keeps a cached position for each of its two lookups (at or before, at or
/// after a frame), so frames played in order cost a step or two per lookup.
class KYGRAPH_EXPORT kyFrameTransform : public kyTransform
{
    KY_DECLARE_TYPE()
public:
    explicit kyFrameTransform(const kyString& name = kyString());
    /// The transform part, the key lists (each key shared, or cloned when it
    /// asks for deep copies) and both flags.
    kyFrameTransform(const kyFrameTransform& other);
    kyFrameTransform& operator=(const kyFrameTransform& other);
    ~kyFrameTransform() override;

    kyReference* clone() const override;
    /// With frame updates on, the matrix of the frame position, then the
    /// ordinary transform step.
    void preTraverseAction(kyTraverseAction* action, kyContext* context) override;
    /// The union of the children's spheres over the distinct key frames;
    /// max scale = the largest absolute scale-key component, at least 1.
    void updateNode() override;

    /// The transform part, the translation, scale and rotation lists (a
    /// kyVarUInt64 count, then the keys), accumulative rotations, frame updates.
    void write(kySerializeAdapter* adapter) override;
    /// Keys read are stably sorted by frame (the last of equal frames wins);
    /// counts never run past the bytes that remain.
    void read(kySerializeAdapter* adapter) override;
    unsigned int getDataSize(kySerializeAdapter* adapter) const override;

    // --- Keys -----------------------------------------------------------------------

    void setFrameRotation(unsigned int frame, const kyVec3& axis, float angle);
    void setFrameHPR(unsigned int frame, float h, float p, float r, const kyVec3& hint);
    void setFrameRotateTransform(unsigned int frame, const kyMatrix4& rotation);
    void setFrameScale(unsigned int frame, float x, float y, float z);
    void setFrameTranslation(unsigned int frame, float x, float y, float z);

    /// The key at or before frame; false (outputs untouched) without one.
    bool getFrameRotation(unsigned int frame, kyVec3& axis, float& angle);
    bool getFrameScale(unsigned int frame, float& x, float& y, float& z);
    bool getFrameTranslation(unsigned int frame, float& x, float& y, float& z);
    /// The keys at or before frame without interpolation.
    kyMatrix4 getFrameTransform(unsigned int frame);

    /// Smallest first-key frame (0xFFFFFFFF without keys); greatest last-key
    /// frame (0 without keys).
    unsigned int getStartFrame() const;
    unsigned int getLastFrame() const;
    unsigned int getStartRotationFrame() const { return startOf(m_rotationKeys); }
    unsigned int getStartScaleFrame() const { return startOf(m_scaleKeys); }
    unsigned int getStartTranslationFrame() const { return startOf(m_translationKeys); }
    unsigned int getLastRotationFrame() const { return lastOf(m_rotationKeys); }
    unsigned int getLastScaleFrame() const { return lastOf(m_scaleKeys); }
    unsigned int getLastTranslationFrame() const { return lastOf(m_translationKeys); }
    /// The frame of the key at or after frame + 1; 0 without one.
    unsigned int getNextRotationFrame(unsigned int frame);
    unsigned int getNextScaleFrame(unsigned int frame);
    unsigned int getNextTranslationFrame(unsigned int frame);

    bool hasFrames() const { return hasRotationFrames() || hasScaleFrames() || hasTranslationFrames(); }
    bool hasRotationFrames() const { return !m_rotationKeys.empty(); }
    bool hasScaleFrames() const { return !m_scaleKeys.empty(); }
    bool hasTranslationFrames() const { return !m_translationKeys.empty(); }

    void setAccumulativeRotations(bool on) { m_accumulativeRotations = on; }
    bool getAccumulativeRotations() const { return m_accumulativeRotations; }
    void enableFrameUpdates(bool on) { m_frameUpdates = on; }
    bool getFrameUpdates() const { return m_frameUpdates; }
    /// Turns consecutive axes into one half-space and accumulates the key
    /// rotations; call once the rotation keys are complete.
    void calculateRotations();

    /// A cached position of one lookup (-1: none).
    struct KeyCache
    {
        int before = -1;
        int after = -1;
    };

    /// The keys of a list, for tests and tools.
    const std::vector<kyFrameKeyHold<kyFrameTransformKeyRotation>>& getRotationKeys() const { return m_rotationKeys; }
    const std::vector<kyFrameKeyHold<kyFrameTransformKeyScale>>& getScaleKeys() const { return m_scaleKeys; }
    const std::vector<kyFrameKeyHold<kyFrameTransformKeyTranslation>>& getTranslationKeys() const
    {
        return m_translationKeys;
    }

    /// Index of the key at or before (after) frame in a list with its cache;
    /// -1 when there is none.
    template <class Key>
    static int findAtOrBefore(const std::vector<kyFrameKeyHold<Key>>& keys, KeyCache& cache, unsigned int frame);
    template <class Key>
    static int findAtOrAfter(const std::vector<kyFrameKeyHold<Key>>& keys, KeyCache& cache, unsigned int frame);

private:
    template <class Key>
    static unsigned int startOf(const std::vector<kyFrameKeyHold<Key>>& keys)
    {
        return keys.empty() ? 0u : keys.front()->m_frame;
    }
    template <class Key>
    static unsigned int lastOf(const std::vector<kyFrameKeyHold<Key>>& keys)
    {
        return keys.empty() ? 0u : keys.back()->m_frame;
    }
    /// The matrix of the keys at or before frame; s the largest absolute
    /// scale component (1 without a scale key).
    kyMatrix4 frameMatrix(unsigned int frame, float& s);
    void copyKeys(const kyFrameTransform& other);

    std::vector<kyFrameKeyHold<kyFrameTransformKeyTranslation>> m_translationKeys;
    std::vector<kyFrameKeyHold<kyFrameTransformKeyScale>> m_scaleKeys;
    std::vector<kyFrameKeyHold<kyFrameTransformKeyRotation>> m_rotationKeys;
    KeyCache m_translationCache;
    KeyCache m_scaleCache;
    KeyCache m_rotationCache;
    bool m_accumulativeRotations = false;
    bool m_frameUpdates = true;
};

// A lookup starts from the cached key (the first without one), jumps to the
// first key when the frame lies before the cached key and nearer to 0 than to
// it, to the last key when it lies beyond the last, then steps.
template <class Key>
int kyFrameTransform::findAtOrBefore(const std::vector<kyFrameKeyHold<Key>>& keys, KeyCache& cache, unsigned int frame)
{
    const int count = static_cast<int>(keys.size());
    if (count == 0)
        return -1;
    int pos = cache.before >= 0 && cache.before < count ? cache.before : 0;
    const unsigned int at = keys[pos]->m_frame;
    if (frame < at && frame < at - frame)
        pos = 0;
    if (frame > keys[count - 1]->m_frame)
        pos = count - 1;
    while (pos + 1 < count && keys[pos + 1]->m_frame <= frame)
        ++pos;
    while (pos >= 0 && keys[pos]->m_frame > frame)
        --pos;
    if (pos >= 0)
        cache.before = pos;
    return pos;
}

template <class Key>
int kyFrameTransform::findAtOrAfter(const std::vector<kyFrameKeyHold<Key>>& keys, KeyCache& cache, unsigned int frame)
{
    const int count = static_cast<int>(keys.size());
    if (count == 0)
        return -1;
    int pos = cache.after >= 0 && cache.after < count ? cache.after : 0;
    const unsigned int at = keys[pos]->m_frame;
    if (frame < at && frame < at - frame)
        pos = 0;
    if (frame > keys[count - 1]->m_frame)
        return -1;
    while (pos < count && keys[pos]->m_frame < frame)
        ++pos;
    while (pos > 0 && keys[pos - 1]->m_frame >= frame)
        --pos;
    cache.after = pos;
    return pos;
}

/// A transform that turns about its axis by speed degrees per frame of the
/// context's frame position.
class KYGRAPH_EXPORT kyRotor : public kyTransform
{
    KY_DECLARE_TYPE()
public:
    explicit kyRotor(const kyString& name = kyString());
    kyRotor(const kyRotor& other) = default;

    kyReference* clone() const override;
    /// While running, HPR of fmod((fraction + frame) x speed, 360) degrees
    /// about the axis; then the ordinary transform step.
    void preTraverseAction(kyTraverseAction* action, kyContext* context) override;
    /// The transform part, then axis, running and speed, big-endian.
    void write(kySerializeAdapter* adapter) override;
    void read(kySerializeAdapter* adapter) override;
    unsigned int getDataSize(kySerializeAdapter* adapter) const override;

    void setRotationAxis(const kyVec3& axis) { m_rotationAxis = axis; }
    const kyVec3& getRotationAxis() const { return m_rotationAxis; }
    void setSpeed(const float& speed) { m_speed = speed; }
    const float& getSpeed() const { return m_speed; }
    void setRunning(const bool& running) { m_running = running; }
    const bool& getRunning() const { return m_running; }

private:
    kyVec3 m_rotationAxis{0.0f, 1.0f, 0.0f};
    float m_speed = 1.0f;
    bool m_running = true;
};

#endif
