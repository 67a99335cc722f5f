/*
 * Animates a transform node from three separate lists of scale, rotation and translation keys,
 * each sorted by frame with one key per frame; a second node type turns about an axis by the
 * context's frame number. During a transform traversal the keys around the current frame are
 * blended into one matrix, which is stored in the node before the base class traverses. Code that
 * changes a list also resets that list's lookup cache. Accumulated rotations are derived data:
 * after rotation keys are set they are valid only once calculateRotations has run, which read does
 * itself.
 */
#include "kyFrameTransform.h"

#include "kyContext.h"
#include "kyMatrixFunctions.h"
#include "kySerializeBinary.h"
#include "kyTraverseAction.h"
#include "implementation/kyGraphStream.h"

#include <algorithm>
#include <cmath>

KY_DEFINE_TYPE(kyFrameTransform, kyTransform);
KY_DEFINE_TYPE(kyRotor, kyTransform);

namespace {

// Largest difference per matrix element that preTraverseAction still takes as unchanged. It is
// absolute, so it does not grow with large translations.
constexpr float kyFrameTransformTolerance = 2.3841858e-6f;

template <class T>
void kyFrameKeyUnread(kySerializeAdapter* adapter, const T& value)
{
    kySerializeBinary<T>(value, false).pushBack(adapter);
}

// Pushes z first and x last, because what is pushed back last is read first; the next read then
// meets x, y, z in stream order.
void kyFrameKeyUnreadVec(kySerializeAdapter* adapter, const kyVec3& v)
{
    kyFrameKeyUnread(adapter, v.z);
    kyFrameKeyUnread(adapter, v.y);
    kyFrameKeyUnread(adapter, v.x);
}

void kyFrameKeyPutVec(kySerializeAdapter* adapter, const kyVec3& v)
{
    kyGraphStream::put(adapter, v.x);
    kyGraphStream::put(adapter, v.y);
    kyGraphStream::put(adapter, v.z);
}

void kyFrameKeyTakeVec(kySerializeAdapter* adapter, kyVec3& v)
{
    kyGraphStream::take(adapter, v.x);
    kyGraphStream::take(adapter, v.y);
    kyGraphStream::take(adapter, v.z);
}

/// Where a key of frame goes: before the first key with a greater frame;
/// the existing key of that frame when there is one.
template <class Key>
Key* kyFrameKeyFor(std::vector<kyFrameKeyHold<Key>>& keys, unsigned int frame)
{
    // With keys at 10 and 20, frame 15 finds the key at 20 and is inserted before it. Frame 20
    // finds the end, and the test of the key one place earlier returns the existing one. This
    // keeps the list sorted and free of duplicates, which the frame lookups and getStartFrame rely
    // on.
    auto at = std::upper_bound(keys.begin(), keys.end(), frame,
                               [](unsigned int f, const kyFrameKeyHold<Key>& key) { return f < key->m_frame; });
    if (at != keys.begin() && (*(at - 1))->m_frame == frame)
        return (at - 1)->get();
    Key* key = new Key;
    key->m_frame = frame;
    keys.insert(at, kyFrameKeyHold<Key>(key));
    return key;
}

// Each key decides by its own useDeepCopy whether it is cloned or shared. A shared key is the same
// object in both lists, so setting that frame again in one node, or running calculateRotations
// there, shows in the other as well.
template <class Key>
void kyFrameKeyCopy(std::vector<kyFrameKeyHold<Key>>& to, const std::vector<kyFrameKeyHold<Key>>& from)
{
    to.clear();
    to.reserve(from.size());
    for (const kyFrameKeyHold<Key>& key : from)
        to.emplace_back(key->useDeepCopy() ? static_cast<Key*>(key->clone()) : key.get());
}

template <class Key>
void kyFrameKeyWriteList(kySerializeAdapter* adapter, const std::vector<kyFrameKeyHold<Key>>& keys)
{
    kyVarUInt64(keys.size()).write(adapter);
    for (const kyFrameKeyHold<Key>& key : keys)
        key->write(adapter);
}

// Must agree with what kyFrameKeyWriteList writes: a count of variable length, then keySize bytes
// for each key.
template <class Key>
unsigned int kyFrameKeyListSize(const std::vector<kyFrameKeyHold<Key>>& keys, unsigned int keySize)
{
    return kyVarUInt64(keys.size()).getDataSize() + keySize * static_cast<unsigned int>(keys.size());
}

/// Reads a list: nothing at all left keeps the list. The count never runs
/// past the bytes that remain; the keys are stably sorted by frame and the
/// last of equal frames wins.
template <class Key>
bool kyFrameKeyReadList(kySerializeAdapter* adapter, std::vector<kyFrameKeyHold<Key>>& keys, unsigned int keySize)
{
    if (adapter->length() == 0)
        return false;
    kyVarUInt64 count;
    count.read(adapter);
    std::vector<kyFrameKeyHold<Key>> read;
    // The remaining length is tested before each key, so a count of 1000 with 40 bytes left and a
    // key size of 16 yields two keys. No memory is reserved from the count, which comes straight
    // from the stream.
    for (unsigned long long i = 0; i < count.m_value && adapter->length() >= keySize; ++i) {
        Key* key = new Key;
        key->read(adapter);
        read.emplace_back(key);
    }
    // Stability matters here: keys of the same frame stay in stream order, so the loop below can
    // let the later one replace the earlier. Frames 9, 5, 5 become 5 (the second one read), 9.
    std::stable_sort(read.begin(), read.end(), [](const kyFrameKeyHold<Key>& a, const kyFrameKeyHold<Key>& b) {
        return a->m_frame < b->m_frame;
    });
    std::vector<kyFrameKeyHold<Key>> unique;
    unique.reserve(read.size());
    for (kyFrameKeyHold<Key>& key : read) {
        if (!unique.empty() && unique.back()->m_frame == key->m_frame)
            unique.back() = key;
        else
            unique.push_back(key);
    }
    // The old keys are replaced only now, after the new list is complete. The result true tells
    // the caller to reset the lookup cache that belongs to the list.
    keys.swap(unique);
    return true;
}

float kyFrameLerp(float a, float b, float t)
{
    // This form gives exactly a at t = 0 and exactly b at t = 1 for finite values, so a blended
    // value meets its keys without a jump.
    return (1.0f - t) * a + t * b;
}

kyVec3 kyFrameLerp(const kyVec3& a, const kyVec3& b, float t)
{
    return kyVec3(kyFrameLerp(a.x, b.x, t), kyFrameLerp(a.y, b.y, t), kyFrameLerp(a.z, b.z, t));
}

/// The interpolation factor between the keys at frames from and to.
float kyFrameFactor(unsigned int frame, double fraction, unsigned int from, unsigned int to)
{
    // The sum is formed in double and narrowed only after the subtraction, so the fraction is not
    // lost at high frame numbers. Frame 12 with fraction 0.5 between keys at 10 and 20 gives 2.5 /
    // 10 = 0.25. The two frames must differ, which callers ensure by blending only between
    // different keys.
    const float numerator = static_cast<float>((static_cast<double>(frame) + fraction) - static_cast<double>(from));
    return numerator / static_cast<float>(to - from);
}

} // namespace

// --- Keys -------------------------------------------------------------------------

void kyFrameTransformKeyRotation::write(kySerializeAdapter* adapter)
{
    // The record is 20 bytes: frame, three axis floats and angle. The accumulated matrix is not
    // written, since calculateRotations can rebuild it from the list.
    kyGraphStream::put(adapter, m_frame);
    kyFrameKeyPutVec(adapter, m_axis);
    kyGraphStream::put(adapter, m_angle);
}

void kyFrameTransformKeyRotation::read(kySerializeAdapter* adapter)
{
    kyGraphStream::take(adapter, m_frame);
    kyFrameKeyTakeVec(adapter, m_axis);
    kyGraphStream::take(adapter, m_angle);
}

// Returns the fields in the reverse of the order in which read takes them, so that a following
// read sees the same record again.
void kyFrameTransformKeyRotation::pushBack(kySerializeAdapter* adapter)
{
    kyFrameKeyUnread(adapter, m_angle);
    kyFrameKeyUnreadVec(adapter, m_axis);
    kyFrameKeyUnread(adapter, m_frame);
}

void kyFrameTransformKeyScale::write(kySerializeAdapter* adapter)
{
    kyGraphStream::put(adapter, m_frame);
    kyFrameKeyPutVec(adapter, m_scale);
}

void kyFrameTransformKeyScale::read(kySerializeAdapter* adapter)
{
    kyGraphStream::take(adapter, m_frame);
    kyFrameKeyTakeVec(adapter, m_scale);
}

void kyFrameTransformKeyScale::pushBack(kySerializeAdapter* adapter)
{
    kyFrameKeyUnreadVec(adapter, m_scale);
    kyFrameKeyUnread(adapter, m_frame);
}

void kyFrameTransformKeyTranslation::write(kySerializeAdapter* adapter)
{
    kyGraphStream::put(adapter, m_frame);
    kyFrameKeyPutVec(adapter, m_translation);
}

void kyFrameTransformKeyTranslation::read(kySerializeAdapter* adapter)
{
    kyGraphStream::take(adapter, m_frame);
    kyFrameKeyTakeVec(adapter, m_translation);
}

void kyFrameTransformKeyTranslation::pushBack(kySerializeAdapter* adapter)
{
    kyFrameKeyUnreadVec(adapter, m_translation);
    kyFrameKeyUnread(adapter, m_frame);
}

// --- kyFrameTransform -------------------------------------------------------------

kyFrameTransform::kyFrameTransform(const kyString& name) : kyTransform(name) {}

kyFrameTransform::kyFrameTransform(const kyFrameTransform& other)
    : kyTransform(other), m_accumulativeRotations(other.m_accumulativeRotations),
      m_frameUpdates(other.m_frameUpdates)
{
    copyKeys(other);
}

kyFrameTransform& kyFrameTransform::operator=(const kyFrameTransform& other)
{
    // copyKeys clears the target lists before filling them, so assigning a node to itself would
    // lose its keys without this test.
    if (&other == this)
        return *this;
    kyTransform::operator=(other);
    copyKeys(other);
    m_accumulativeRotations = other.m_accumulativeRotations;
    m_frameUpdates = other.m_frameUpdates;
    return *this;
}

kyFrameTransform::~kyFrameTransform() = default;

void kyFrameTransform::copyKeys(const kyFrameTransform& other)
{
    kyFrameKeyCopy(m_translationKeys, other.m_translationKeys);
    kyFrameKeyCopy(m_scaleKeys, other.m_scaleKeys);
    kyFrameKeyCopy(m_rotationKeys, other.m_rotationKeys);
    // What the caches held belonged to the old lists, so all three start afresh with the copied
    // ones.
    m_translationCache = KeyCache();
    m_scaleCache = KeyCache();
    m_rotationCache = KeyCache();
}

kyReference* kyFrameTransform::clone() const
{
    return new kyFrameTransform(*this);
}

// Sets or replaces the key of this frame and also gives the node itself this rotation at once. In
// accumulative mode, call calculateRotations after the last key has been set: until then this
// key's accumulated matrix is the identity, and those of later keys still reflect the former list.
void kyFrameTransform::setFrameRotation(unsigned int frame, const kyVec3& axis, float angle)
{
    kyFrameTransformKeyRotation* key = kyFrameKeyFor(m_rotationKeys, frame);
    const float length = axis.length();
    // A zero axis is stored as it is, since normalising it would divide by zero.
    key->m_axis = length > 0.0f ? axis / length : axis;
    key->m_angle = angle;
    key->m_accumulatedRotation.makeIdentity();
    m_rotationCache = KeyCache();
    setDirtyNodeData(true);
    setRotation(axis, angle);
}

// Goes from the three angles to a matrix and from there to axis and angle, the only form in which
// rotation keys are stored; hint is handed to that second conversion.
void kyFrameTransform::setFrameHPR(unsigned int frame, float h, float p, float r, const kyVec3& hint)
{
    kyMatrix4 rotation;
    kyGetRotationMatrix(rotation, h, p, r);
    kyVec3 axis;
    float angle = 0.0f;
    kyGetVectorRotation(rotation, axis, angle, hint);
    setFrameRotation(frame, axis, angle);
}

// Takes the rotation out of the matrix as axis and angle, with (1, 1, 1) as the fixed hint where
// setFrameHPR lets the caller choose.
void kyFrameTransform::setFrameRotateTransform(unsigned int frame, const kyMatrix4& rotation)
{
    kyVec3 axis;
    float angle = 0.0f;
    kyGetVectorRotation(rotation, axis, angle, kyVec3(1.0f, 1.0f, 1.0f));
    setFrameRotation(frame, axis, angle);
}

// Unlike rotation keys, scale and translation keys carry no derived data, so nothing needs
// recalculating after they are set.
void kyFrameTransform::setFrameScale(unsigned int frame, float x, float y, float z)
{
    kyFrameKeyFor(m_scaleKeys, frame)->m_scale = kyVec3(x, y, z);
    m_scaleCache = KeyCache();
    setDirtyNodeData(true);
    setScale(x, y, z);
}

void kyFrameTransform::setFrameTranslation(unsigned int frame, float x, float y, float z)
{
    kyFrameKeyFor(m_translationKeys, frame)->m_translation = kyVec3(x, y, z);
    m_translationCache = KeyCache();
    setDirtyNodeData(true);
    setTranslation(x, y, z);
}

// Steps rather than blends: with keys at 0 and 10, frame 7 returns the key at 0. Before the first
// key the answer is false and axis and angle stay untouched.
bool kyFrameTransform::getFrameRotation(unsigned int frame, kyVec3& axis, float& angle)
{
    const int at = findAtOrBefore(m_rotationKeys, m_rotationCache, frame);
    if (at < 0)
        return false;
    axis = m_rotationKeys[at]->m_axis;
    angle = m_rotationKeys[at]->m_angle;
    return true;
}

bool kyFrameTransform::getFrameScale(unsigned int frame, float& x, float& y, float& z)
{
    const int at = findAtOrBefore(m_scaleKeys, m_scaleCache, frame);
    if (at < 0)
        return false;
    const kyVec3& s = m_scaleKeys[at]->m_scale;
    x = s.x;
    y = s.y;
    z = s.z;
    return true;
}

bool kyFrameTransform::getFrameTranslation(unsigned int frame, float& x, float& y, float& z)
{
    const int at = findAtOrBefore(m_translationKeys, m_translationCache, frame);
    if (at < 0)
        return false;
    const kyVec3& t = m_translationKeys[at]->m_translation;
    x = t.x;
    y = t.y;
    z = t.z;
    return true;
}

unsigned int kyFrameTransform::getStartFrame() const
{
    // The largest frame number is the start value of the minimum, so it is also the answer when
    // there are no keys at all. Looking at the front of each list is enough because the lists are
    // sorted.
    unsigned int start = 0xFFFFFFFFu;
    if (!m_rotationKeys.empty())
        start = std::min(start, m_rotationKeys.front()->m_frame);
    if (!m_scaleKeys.empty())
        start = std::min(start, m_scaleKeys.front()->m_frame);
    if (!m_translationKeys.empty())
        start = std::min(start, m_translationKeys.front()->m_frame);
    return start;
}

unsigned int kyFrameTransform::getLastFrame() const
{
    return std::max(lastOf(m_rotationKeys), std::max(lastOf(m_scaleKeys), lastOf(m_translationKeys)));
}

unsigned int kyFrameTransform::getNextRotationFrame(unsigned int frame)
{
    // The search starts at frame + 1 to skip a key on frame itself; for the largest frame number
    // that sum would wrap to 0 and find the first key, hence the test. With keys at 0 and 10,
    // frame 0 gives 10 and frame 10 gives 0. An answer of 0 can only mean that no key follows,
    // since a following key has a frame of at least 1.
    const int at = frame == 0xFFFFFFFFu ? -1 : findAtOrAfter(m_rotationKeys, m_rotationCache, frame + 1);
    return at < 0 ? 0u : m_rotationKeys[at]->m_frame;
}

unsigned int kyFrameTransform::getNextScaleFrame(unsigned int frame)
{
    const int at = frame == 0xFFFFFFFFu ? -1 : findAtOrAfter(m_scaleKeys, m_scaleCache, frame + 1);
    return at < 0 ? 0u : m_scaleKeys[at]->m_frame;
}

unsigned int kyFrameTransform::getNextTranslationFrame(unsigned int frame)
{
    const int at = frame == 0xFFFFFFFFu ? -1 : findAtOrAfter(m_translationKeys, m_translationCache, frame + 1);
    return at < 0 ? 0u : m_translationKeys[at]->m_frame;
}

// Rebuilds the accumulated matrix of each rotation key as the product of all rotations up to and
// including it. Keys of 30 and then 40 degrees about one axis accumulate to 30 and 70. It starts
// from the beginning each time, so it may be repeated after further keys were set.
void kyFrameTransform::calculateRotations()
{
    kyMatrix4 accumulated;
    kyVec3 previous;
    for (kyFrameKeyHold<kyFrameTransformKeyRotation>& key : m_rotationKeys) {
        // Negating both axis and angle leaves the rotation the same but turns the axis to the side
        // of the previous one. After (0, 0, 1), a key of 90 degrees about (0, 0, -1) becomes -90
        // about (0, 0, 1). Without this, blending the two axes would pass through the zero vector.
        if (key->m_axis.dot(previous) < 0.0f) {
            key->m_axis = -key->m_axis;
            key->m_angle = -key->m_angle;
        }
        kyMatrix4 rotation;
        kyGetRotationMatrix(rotation, key->m_axis, key->m_angle);
        accumulated = rotation * accumulated;
        key->m_accumulatedRotation = accumulated;
        previous = key->m_axis;
    }
    setDirtyNodeData(true);
}

// Builds the matrix of a frame without blending: each part comes from the last key at or before
// the frame, and a part without such a key is left out. New factors are multiplied on the left, so
// scale acts first, then rotation, then translation. The parameter s receives the scale factor for
// bounding spheres.
kyMatrix4 kyFrameTransform::frameMatrix(unsigned int frame, float& s)
{
    kyMatrix4 matrix;
    kyMatrix4 factor;
    s = 1.0f;
    const int scale = findAtOrBefore(m_scaleKeys, m_scaleCache, frame);
    if (scale >= 0) {
        const kyVec3& v = m_scaleKeys[scale]->m_scale;
        kyGetScaleMatrix(matrix, v);
        // A sphere must grow by the largest stretch in any direction, and mirroring does not
        // shrink it: a scale of (1, -3, 2) gives 3.
        s = std::max(std::fabs(v.x), std::max(std::fabs(v.y), std::fabs(v.z)));
    }
    const int rotation = findAtOrBefore(m_rotationKeys, m_rotationCache, frame);
    if (rotation >= 0) {
        const kyFrameTransformKeyRotation& key = *m_rotationKeys[rotation];
        if (m_accumulativeRotations) {
            matrix = key.m_accumulatedRotation * matrix;
        } else {
            kyGetRotationMatrix(factor, key.m_axis, key.m_angle);
            matrix = factor * matrix;
        }
    }
    const int translation = findAtOrBefore(m_translationKeys, m_translationCache, frame);
    if (translation >= 0) {
        kyGetTranslationMatrix(factor, m_translationKeys[translation]->m_translation);
        matrix = factor * matrix;
    }
    return matrix;
}

kyMatrix4 kyFrameTransform::getFrameTransform(unsigned int frame)
{
    float s = 1.0f;
    return frameMatrix(frame, s);
}

// Computes the blended matrix for the context's frame and fraction before the base class handles
// the traversal. Before a part's first key that part is left out; after its last key the last
// value holds. Other kinds of action, or frame updates switched off, leave the stored matrix as it
// is.
void kyFrameTransform::preTraverseAction(kyTraverseAction* action, kyContext* context)
{
    if (m_frameUpdates && action->isTransformTraverser()) {
        const unsigned int frame = context->getFrame();
        const double fraction = context->getFrameFraction();
        const unsigned int next = context->getNextFrame();
        kyMatrix4 matrix;
        kyMatrix4 factor;

        const int scale = findAtOrBefore(m_scaleKeys, m_scaleCache, frame);
        if (scale >= 0) {
            kyVec3 v = m_scaleKeys[scale]->m_scale;
            // The second key is searched from the next frame, not the current one. On frame 10
            // with keys at 10 and 20, a search from 10 would find the first key again and nothing
            // would be blended.
            const int after = findAtOrAfter(m_scaleKeys, m_scaleCache, next);
            // When both searches give the same key there is nothing to blend, and the factor would
            // divide by a frame distance of zero.
            if (after >= 0 && after != scale) {
                const float t = kyFrameFactor(frame, fraction, m_scaleKeys[scale]->m_frame, m_scaleKeys[after]->m_frame);
                v = kyFrameLerp(v, m_scaleKeys[after]->m_scale, t);
            }
            kyGetScaleMatrix(matrix, v);
        }
        const int rotation = findAtOrBefore(m_rotationKeys, m_rotationCache, frame);
        if (rotation >= 0) {
            const kyFrameTransformKeyRotation& cur = *m_rotationKeys[rotation];
            const int after = findAtOrAfter(m_rotationKeys, m_rotationCache, next);
            const bool between = after >= 0 && after != rotation;
            const float t = between ? kyFrameFactor(frame, fraction, cur.m_frame, m_rotationKeys[after]->m_frame) : 0.0f;
            if (m_accumulativeRotations) {
                if (between) {
                    const kyFrameTransformKeyRotation& nxt = *m_rotationKeys[after];
                    // In accumulative mode the next key's angle is a further turn on top of the
                    // current total, so only the share t of it is added. With 30 degrees
                    // accumulated, a next key of 40 about the same axis and t = 0.5, the result is
                    // 50; at t = 1 it equals the next key's accumulated matrix.
                    kyGetRotationMatrix(factor, nxt.m_axis, t * nxt.m_angle);
                    matrix = factor * cur.m_accumulatedRotation * matrix;
                } else {
                    matrix = cur.m_accumulatedRotation * matrix;
                }
            } else {
                kyVec3 axis = cur.m_axis;
                float angle = cur.m_angle;
                if (between) {
                    const kyFrameTransformKeyRotation& nxt = *m_rotationKeys[after];
                    // Outside accumulative mode the keys are absolute orientations, so axis and
                    // angle are blended separately from one key to the other.
                    axis = kyFrameLerp(cur.m_axis, nxt.m_axis, t);
                    angle = kyFrameLerp(cur.m_angle, nxt.m_angle, t);
                }
                kyGetRotationMatrix(factor, axis, angle);
                matrix = factor * matrix;
            }
        }
        const int translation = findAtOrBefore(m_translationKeys, m_translationCache, frame);
        if (translation >= 0) {
            kyVec3 v = m_translationKeys[translation]->m_translation;
            const int after = findAtOrAfter(m_translationKeys, m_translationCache, next);
            if (after >= 0 && after != translation) {
                const float t = kyFrameFactor(frame, fraction, m_translationKeys[translation]->m_frame,
                                              m_translationKeys[after]->m_frame);
                v = kyFrameLerp(v, m_translationKeys[after]->m_translation, t);
            }
            kyGetTranslationMatrix(factor, v);
            matrix = factor * matrix;
        }

        // This is a reference to the node's own matrix, so the assignment below passes no setter;
        // the update ID and the active flag are therefore handled here.
        kyMatrix4& stored = getTransform();
        for (unsigned int i = 0; i < 16; ++i) {
            // Written as a negated "less or equal" so that a NaN in either matrix counts as a
            // change, which a plain "greater than" would miss. One differing element is enough,
            // and the update ID advances at most once per traversal.
            if (!(std::fabs(stored[i] - matrix[i]) <= kyFrameTransformTolerance)) {
                updateID();
                break;
            }
        }
        stored = matrix;
        setActiveFlag();
    }
    kyTransform::preTraverseAction(action, context);
}

// For a node with keys, gathers one sphere over the children for each distinct key frame, placed
// by that frame's matrix, and merges them all into the node's boundary.
void kyFrameTransform::updateNode()
{
    // Without keys the node is a plain transform, and its own max scale
    // holds: a max scale of 1 under a scaling matrix would shrink the sphere.
    if (!hasFrames()) {
        kyTransform::updateNode();
        return;
    }
    resetBoundary();
    // The frame matrix changes only at key frames: the distinct key frames
    // stand for every frame between the first and the last key.
    std::vector<unsigned int> frames;
    frames.reserve(m_rotationKeys.size() + m_scaleKeys.size() + m_translationKeys.size());
    for (const auto& key : m_rotationKeys)
        frames.push_back(key->m_frame);
    for (const auto& key : m_scaleKeys)
        frames.push_back(key->m_frame);
    for (const auto& key : m_translationKeys)
        frames.push_back(key->m_frame);
    std::sort(frames.begin(), frames.end());
    frames.erase(std::unique(frames.begin(), frames.end()), frames.end());

    // Starting at 1 means the stored maximum is never below 1, even if the scale keys only shrink
    // the children.
    float maxScale = 1.0f;
    for (unsigned int frame : frames) {
        float s = 1.0f;
        kyMatrix4 matrix = frameMatrix(frame, s);
        maxScale = std::max(maxScale, s);
        kyBoundary sphere;
        sphere.resetBoundary();
        bool childWithoutRadius = false;
        for (const Node* link = getNodeList().getFirstNode(); link; link = link->m_next) {
            sphere.includeBoundary(link->m_item, &matrix, s);
            // The qualified call picks kyBoundary's own version, even where the child's class
            // overrides or hides it.
            if (!link->m_item->kyBoundary::useRadius())
                childWithoutRadius = true;
        }
        // The radius is switched off only if a child has none and the gathered sphere is still of
        // radius zero. One child with real extent is enough to keep it on.
        sphere.useRadius(!(childWithoutRadius && sphere.getBoundaryRadius() == 0.0f));
        includeBoundary(&sphere, nullptr, 1.0f);
    }
    setMaxScaleValue(maxScale);
}

// The order of lists and flags is the stream format: translation, scale, rotation, accumulative
// flag, frame update flag. read and getDataSize have to change together with it.
void kyFrameTransform::write(kySerializeAdapter* adapter)
{
    kyTransform::write(adapter);
    kyFrameKeyWriteList(adapter, m_translationKeys);
    kyFrameKeyWriteList(adapter, m_scaleKeys);
    kyFrameKeyWriteList(adapter, m_rotationKeys);
    kyGraphStream::put(adapter, static_cast<unsigned char>(m_accumulativeRotations ? 1 : 0));
    kyGraphStream::put(adapter, static_cast<unsigned char>(m_frameUpdates ? 1 : 0));
}

void kyFrameTransform::read(kySerializeAdapter* adapter)
{
    kyTransform::read(adapter);
    if (kyGraphStream::baseRecordOnly(adapter))
        return;
    // 16 bytes are a 4-byte frame and three floats; rotation keys have 20 because of the angle.
    // Where the stream has already ended, the list and its cache stay as they were.
    if (kyFrameKeyReadList(adapter, m_translationKeys, 16))
        m_translationCache = KeyCache();
    if (kyFrameKeyReadList(adapter, m_scaleKeys, 16))
        m_scaleCache = KeyCache();
    if (kyFrameKeyReadList(adapter, m_rotationKeys, 20))
        m_rotationCache = KeyCache();
    unsigned char flag = 0;
    // If no byte is left for a flag, the node keeps its present setting.
    if (kyGraphStream::take(adapter, flag))
        m_accumulativeRotations = flag != 0;
    if (kyGraphStream::take(adapter, flag))
        m_frameUpdates = flag != 0;
    // The stream holds only axis and angle, so the accumulated matrices have to be rebuilt before
    // the node is traversed in accumulative mode.
    calculateRotations();
}

unsigned int kyFrameTransform::getDataSize(kySerializeAdapter* adapter) const
{
    // The last 2 bytes are the two flags.
    return kyTransform::getDataSize(adapter) + kyFrameKeyListSize(m_translationKeys, 16) +
           kyFrameKeyListSize(m_scaleKeys, 16) + kyFrameKeyListSize(m_rotationKeys, 20) + 2u;
}

// --- kyRotor ----------------------------------------------------------------------

kyRotor::kyRotor(const kyString& name) : kyTransform(name) {}

kyReference* kyRotor::clone() const
{
    return new kyRotor(*this);
}

// Derives the angle from the absolute frame position rather than adding to the previous angle, so
// skipped frames or several traversals of one frame do not disturb it. The speed is thus degrees
// per frame: frame 100, fraction 0.5 and speed 5 give 502.5, which is set as 142.5.
void kyRotor::preTraverseAction(kyTraverseAction* action, kyContext* context)
{
    if (m_running && action->isTransformTraverser()) {
        const float position = static_cast<float>(context->getFrameFraction()) + static_cast<float>(context->getFrame());
        const float turned = position * m_speed;
        // fmod keeps the sign of its first argument, so a negative speed gives angles between -360
        // and 0 and turns the other way.
        setRotation(m_rotationAxis, static_cast<float>(std::fmod(static_cast<double>(turned), 360.0)));
    }
    kyTransform::preTraverseAction(action, context);
}

void kyRotor::write(kySerializeAdapter* adapter)
{
    kyTransform::write(adapter);
    for (unsigned int i = 0; i < 3; ++i)
        kySerializeBinary<float>(m_rotationAxis[i], true).write(adapter);
    kySerializeBinary<unsigned char>(m_running ? 1 : 0, true).write(adapter);
    kySerializeBinary<float>(m_speed, true).write(adapter);
}

void kyRotor::read(kySerializeAdapter* adapter)
{
    kyTransform::read(adapter);
    if (kyGraphStream::baseRecordOnly(adapter))
        return;
    // The axis is replaced only when all three floats are there, so it never mixes old and new
    // components. Running state and speed likewise keep their values when their bytes are missing.
    if (adapter->length() >= 12) {
        for (unsigned int i = 0; i < 3; ++i) {
            kySerializeBinary<float> value(true);
            value.read(adapter);
            m_rotationAxis[i] = value.m_value;
        }
    }
    if (adapter->length() >= 1) {
        kySerializeBinary<unsigned char> value(true);
        value.read(adapter);
        m_running = value.m_value != 0;
    }
    if (adapter->length() >= 4) {
        kySerializeBinary<float> value(true);
        value.read(adapter);
        m_speed = value.m_value;
    }
}

unsigned int kyRotor::getDataSize(kySerializeAdapter* adapter) const
{
    // 17 bytes are three axis floats (12), the running flag (1) and the speed (4).
    return kyTransform::getDataSize(adapter) + 17u;
}

namespace {
/// The object-stream factories, registered when the library is loaded.
const bool s_kyFrameTransformFactoryRegistered =
    (kyObject::registerFactoryObject(new kyFrameTransform), kyObject::registerFactoryObject(new kyRotor), true);
} // namespace
