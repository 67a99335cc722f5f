#ifndef KYSCENE_H
#define KYSCENE_H

#include "kyGraphExport.h"
#include "kyGroup.h"
#include "kyTraverseAction.h"

/// The root group a camera renders. Every scene is entered in one
/// process-wide registry by the name it had at construction (several scenes
/// may share a name; they are kept in construction order) until it is
/// destroyed; the registry holds no references and has its own mutex, so it
/// may be used from any thread. A clone is never entered. A scene stores
/// and reads as a group.
class KYGRAPH_EXPORT kyScene : public kyGroup
{
    KY_DECLARE_TYPE()
public:
    /// Enters the scene under name; a non-empty name is reported as
    /// "Created new kyScene '%s'" at level 0x2800.
    explicit kyScene(const kyString& name = kyString());
    /// A group copy that is not entered in the registry.
    kyScene(const kyScene& other);
    kyScene& operator=(const kyScene&) = delete;
    /// Leaves the registry under the name it was entered with (a rename
    /// changes nothing there), when the registry still exists.
    ~kyScene() override;

    kyReference* clone() const override;

    /// One frame of the scene on context, on the context's thread under the
    /// render hold its caller took: the update pass (updateNodeData(false)
    /// in the section "_node_upd", events 9 and 10 around it), then the
    /// traversal (events 7 and 8 around it): the context's cullers cleared,
    /// the render stage marker -1, resetTraversalIndex, and for a
    /// kyRenderAction its render (reset, traversal, render stages); for any
    /// other action, in the section "_cull", initTraversal once and traverse
    /// over the scene. The context's pre-scene, update and
    /// traversal times are recorded from its frame start. Every sphere the
    /// traversal reads is therefore already updated. action must not be null.
    virtual void renderScene(kyContext* context, kyTraverseAction* action);

    /// With after null the first scene entered under name, else the one
    /// entered under name right after after; null when there is none (also
    /// when after is not entered under name).
    static kyScene* findScene(kyString name, kyScene* after);

private:
    /// The key of the registry entry; set only for registered scenes.
    kyString m_registeredName;
    bool m_registered;
};

#endif
