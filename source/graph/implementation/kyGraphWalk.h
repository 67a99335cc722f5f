#ifndef KYGRAPHWALK_H
#define KYGRAPHWALK_H

#include <unordered_set>

/// Marks a node as being walked by one kind of recursive walk (Tag) on the
/// calling thread, so that a walk meeting the node again below or above
/// itself (a group added into its own subtree) stops there instead of going
/// round for ever. entered() is false when the node was already in the walk.
template <class Tag>
class kyGraphWalk
{
public:
    explicit kyGraphWalk(const void* node) : m_node(node), m_owner(false), m_entered(false)
    {
        if (!s_visiting) {
            s_visiting = new std::unordered_set<const void*>;
            m_owner = true;
        }
        m_entered = s_visiting->insert(node).second;
    }
    ~kyGraphWalk()
    {
        if (m_entered)
            s_visiting->erase(m_node);
        if (m_owner) {
            delete s_visiting;
            s_visiting = nullptr;
        }
    }
    kyGraphWalk(const kyGraphWalk&) = delete;
    kyGraphWalk& operator=(const kyGraphWalk&) = delete;
    bool entered() const { return m_entered; }

private:
    static inline thread_local std::unordered_set<const void*>* s_visiting = nullptr;
    const void* m_node;
    bool m_owner;
    bool m_entered;
};

/// The walks that need it.
struct kyGraphWalkHasDirtySave;
struct kyGraphWalkSaveDirty;
struct kyGraphWalkSetDirtySave;
struct kyGraphWalkSizeGroup;

#endif
