#ifndef KYCOMPILEGROUP_H
#define KYCOMPILEGROUP_H

#include "kyDynamicArray.h"
#include "kyGraphExport.h"
#include "kyGroup.h"
#include "kyRefPointer.h"

/// A group whose subtree is rendered once per render context into a private
/// kyContext; the render stages recorded there become compiled stages that
/// every later frame replays from render stage 3 without traversing, culling
/// or sorting the subtree again. Optionally the transforms of the compiled
/// geometry are baked into copies of it (expand geometry), and the children
/// are removed after compiling (drop source). Both are on after
/// construction.
///
/// The first render traversal in a render context finds nothing compiled:
/// useActionStage answers -1 and preTraverseAction compiles, drawing the
/// subtree through kyRenderAction::renderGroup. From then on useActionStage
/// answers 3 and the stage replays. No traversal ever enters the children
/// by itself (isTraversable is false), and non-render traversals do nothing.
/// Render contexts are told apart by their state owner's context ID. The
/// compile keeps the whole subtree, whatever the camera sees of it at that
/// moment: the replay serves every later view.
///
/// Dropped children stay held by the group (not traversed, not its
/// children) until a reset, so that another render context still compiles
/// them; a reset (reCompile, a changed expandGeometry, dropSource(true),
/// destruction) releases them and every compiled context, so a group that
/// dropped its source is empty from then on (its sphere stays).
///
/// References: compiling takes one on every node of the compiled stages and
/// a reset gives them back; a copy shares the compiled contexts and takes
/// references of its own on their nodes, which its own reset gives back.
/// Only the group's record is stored: a group read back has both flags on
/// and nothing compiled. No lock of its own: scene edits are serialized
/// against rendering by kyNodeLock.
class KYGRAPH_EXPORT kyCompileGroup : public kyGroup
{
    KY_DECLARE_TYPE()
public:
    explicit kyCompileGroup(const kyString& name = kyString());
    /// The group part, the compiled contexts (shared, with references of
    /// its own on their nodes), the held dropped children and both flags.
    kyCompileGroup(const kyCompileGroup& other);
    /// Reset, then the group.
    ~kyCompileGroup() override;
    kyReference* clone() const override;

    /// Render traversals: replay when this render context compiled, else
    /// compile. Then the context's recorded state is applied again.
    void preTraverseAction(kyTraverseAction* action, kyContext* context) override;
    /// Nothing.
    void postTraverseAction(kyTraverseAction* action, kyContext* context) override;
    /// 3 once this render context compiled, else -1.
    kyActionStage useActionStage(kyTraverseAction* action, kyContext* context) override;
    /// The group's sphere while it has children; without children the last
    /// sphere stays.
    void updateNode() override;
    /// False for every child.
    bool isTraversable(kyTraverseAction* action, kyNode* child, unsigned int index, kyContext* context) override;

    /// Discards every compiled context and the held dropped children.
    void reCompile() { reset(); }
    /// A changed value resets; the same value does nothing.
    void expandGeometry(unsigned char on);
    unsigned char expandGeometry() const { return m_expandGeometry; }
    /// true resets; false only stores.
    void dropSource(unsigned char on);
    unsigned char dropSource() const { return m_dropSource; }

    /// The private context of render context index (null when it did not
    /// compile).
    kyContext* getCompiledContext(unsigned int index) const;
    /// Number of children dropped and still held.
    unsigned int getNumberOfHeldNodes() const;

private:
    kyCompileGroup& operator=(const kyCompileGroup&) = delete;

    /// The entry of index, the array grown to cover it.
    kyRefPointer<kyContext>& entry(unsigned int index);
    void reset();
    void compile(kyContext* context, kyRefPointer<kyContext>& slot);
    void replay(kyContext* context, kyContext* compiled);

    kyDynamicArray<kyRefPointer<kyContext>> m_contexts{100};
    /// The children dropped after compiling (a plain group holding them).
    kyRefPointer<kyGroup> m_held;
    unsigned char m_expandGeometry = 1;
    unsigned char m_dropSource = 1;
};

#endif
