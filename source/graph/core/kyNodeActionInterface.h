#ifndef KYNODEACTIONINTERFACE_H
#define KYNODEACTIONINTERFACE_H

#include "kyGraphExport.h"
#include "kyGraphFwd.h"
#include "kyList.h"
#include "kyReference.h"

/// An object told of events of the nodes (providers) it is attached to.
/// Providers hold a counted reference to every attached interface; the
/// interface lists its providers without holding them, so that releaseRefs
/// and the destructor can leave them all.
///
/// The count is atomic: events fire on render threads that share the render
/// hold and on any thread that references a node, and each call holds the
/// interface for its duration.
class KYGRAPH_EXPORT kyNodeActionInterface : public kyReference
{
    KY_DECLARE_TYPE()
public:
    kyNodeActionInterface() = default;
    /// The copy starts attached to no provider.
    kyNodeActionInterface(const kyNodeActionInterface& other);
    kyNodeActionInterface& operator=(const kyNodeActionInterface& other);
    /// removeAllActions.
    ~kyNodeActionInterface() override;

    void ref() override { atomicRef(); }
    void unref() override { atomicUnref(); }
    unsigned int unrefNoDelete() override { return atomicUnrefNoDelete(); }
    bool checkDelete() override { return atomicCheckDelete(); }
    unsigned int getRef() const override { return atomicGetRef(); }

    /// removeAllActions; true.
    bool releaseRefs() override;

    /// One event of a provider. context and action are those of the firing
    /// code (null outside traversals); userData is the attachment's.
    /// Does nothing here.
    virtual void onAction(kyNodeActionEvent event, kyContext* context, kyNodeActionProvider* provider,
                          kyTraverseAction* action, void* userData);

    /// Detaches from every provider: each is taken off the list first, so no
    /// event 20 results.
    void removeAllActions();

    /// The providers this interface is attached to, each once, in the order
    /// of their first attachment.
    const kyList<kyNodeActionProvider>& getActionProviderInterfaces() const { return m_providers; }

private:
    friend class kyNodeActionProvider;
    kyList<kyNodeActionProvider> m_providers;
};

#endif
