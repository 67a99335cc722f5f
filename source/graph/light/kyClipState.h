#ifndef KYCLIPSTATE_H
#define KYCLIPSTATE_H

#include "kyClip.h"
#include "kyGraphExport.h"
#include "kyRefPointer.h"

class kyContext;

/// Up to six clip planes, each with the transform index it is placed with.
/// An environment carries one for its subtree; the render context keeps the
/// current one, a stack of saved ones and the ones recorded per clip-state
/// index (kyContextClips). Unlike a light state, a full clip state keeps its
/// first six planes and ignores later ones.
///
/// Copies share the plane objects (counted references, never clones) and
/// copy the indices and the count. Nothing here locks.
class KYGRAPH_EXPORT kyClipState
{
public:
    static constexpr unsigned int MAX_PLANES = 6;

    kyClipState();
    kyClipState(const kyClipState& other);
    kyClipState& operator=(const kyClipState& other);
    virtual ~kyClipState();

    /// Appends the plane while fewer than six are held (the slot keeps the
    /// transform index it had); ignores it otherwise, and ignores null.
    void addClipPlane(kyClip* plane);
    /// Appends the planes of other with their transform indices until six
    /// are held; the rest are ignored.
    void add(const kyClipState& other);
    /// Releases the plane and moves the later planes (with their transform
    /// indices) down one slot; nothing when the plane is not held.
    void removeClipPlane(kyClip* plane);
    /// The plane in slot i; null at or past the count.
    kyClip* getClipPlane(unsigned int i) const;
    unsigned int getNumberOfClipPlanes() const { return m_count; }
    /// The transform index of slot i; 0 past the six slots.
    unsigned int getSlotTransformIndex(unsigned int i) const { return i < MAX_PLANES ? m_transformIndex[i] : 0; }
    /// Sets the index of every used slot.
    void setTransformIndex(unsigned int index);
    /// flipPlane on every plane held (the shared plane objects change).
    void flipPlanes();
    /// Drops every plane.
    void clear();

    /// Sends the planes held as planes 0 to count - 1 and switches every
    /// other plane that was on off.
    void activate(kyContext* context);
    /// Makes from's recorded clip state at its current clip index to's base
    /// clip state, each plane re-recorded under a new transform index of to
    /// with from's matrix, scale and path value of its old index.
    static void transferActiveClipStates(kyContext* from, kyContext* to);

private:
    kyRefPointer<kyClip> m_planes[MAX_PLANES];
    unsigned int m_transformIndex[MAX_PLANES];
    unsigned char m_count;
};

#endif
