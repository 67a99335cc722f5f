#ifndef KYSELECTTESTSUPPORT_H
#define KYSELECTTESTSUPPORT_H

// What the selection-group tests share: a traversal of chosen kind and
// leaves that note which of them the traversal entered.

#include "kyContext.h"
#include "kyGroup.h"
#include "kyNode.h"
#include "kyTraverseAction.h"

#include <string>
#include <vector>

namespace kySelectTest {

/// A traversal that says of itself what the test asks.
class Walk : public kyTraverseAction
{
public:
    Walk(bool transform, bool render) : m_transform(transform), m_render(render) {}
    bool isTransformTraverser() override { return m_transform; }
    bool isRenderTraverser() override { return m_render; }
    bool isIntersectorTraverser() override { return false; }

private:
    bool m_transform;
    bool m_render;
};

/// The names of the leaves entered, in order.
typedef std::vector<std::string> Entered;

/// A leaf that adds its name to a journal when entered.
class Leaf : public kyNode
{
public:
    Leaf(const char* name, Entered& journal) : kyNode(name), m_journal(&journal) {}
    void preTraverseAction(kyTraverseAction*, kyContext*) override { m_journal->push_back(getName().getString()); }

private:
    Entered* m_journal;
};

/// Adds count leaves named "0", "1", ... to group.
inline void addLeaves(kyGroup* group, unsigned int count, Entered& journal)
{
    for (unsigned int i = 0; i < count; ++i)
        group->addNode(new Leaf(std::to_string(i).c_str(), journal));
}

/// The indices (leaf names) a traversal of root enters.
inline Entered enter(kyNode* root, kyContext* context, kyTraverseAction& action, Entered& journal)
{
    journal.clear();
    action.traverse(root, context);
    return journal;
}

} // namespace kySelectTest

#endif
