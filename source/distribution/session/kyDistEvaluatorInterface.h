#ifndef KYDISTEVALUATORINTERFACE_H
#define KYDISTEVALUATORINTERFACE_H

#include "kyDistThreadSafeReference.h"
#include "kyDistributionExport.h"
#include "kyDistributionFwd.h"
#include "kyType.h"

/// An application object that may veto changes to a session before they
/// are made. The application derives from it, names at construction the
/// class of objects or events it looks at (that class and its subclasses),
/// overrides the callbacks it cares about and registers an instance on a
/// session as an object or an event evaluator, with a priority
/// (kyDistSession::registerObjectEvaluator, registerEventEvaluator).
///
/// The client requests consult a session's evaluators on the requesting
/// thread, before they queue the request: a new or removed object, an
/// update, removed attributes, an event. The first callback that answers
/// false refuses the request (error 52 for objects, 53 for events, level 1)
/// and ends the asking; every evaluator asked, the refusing one included,
/// then hears the final answer through onResult, in the order it was asked.
/// The callbacks of one session's evaluators of one sort run under that
/// sort's lock, one at a time, possibly on different threads one after
/// another. An evaluator that overrides nothing accepts everything.
class KYDISTRIBUTION_EXPORT kyDistEvaluatorInterface : public kyDistThreadSafeReference
{
public:
    ~kyDistEvaluatorInterface() override;

    /// The class given at construction.
    kyType* getEvaluatorClassType() const { return m_classType; }

    /// A client adds object to session: accept (the default) or refuse.
    virtual bool onNewObject(kyDistObject* object, kyDistSession* session);
    virtual bool onRemoveObject(kyDistObject* object);
    /// Asked only for an update that carries a transaction.
    virtual bool onUpdateObject(kyDistTransaction* changes, kyDistObject* object);
    /// Asked only for a removal that carries a transaction of names.
    virtual bool onRemoveAttributes(kyDistTransaction* names, kyDistObject* object);
    /// The final answer of an evaluation this evaluator took part in.
    virtual void onResult(bool accepted);
    virtual bool onEvent(kyDistEvent* event, kyDistSession* session);

protected:
    /// An evaluator of objects or events of classType and its subclasses.
    explicit kyDistEvaluatorInterface(kyType* classType);

private:
    kyDistEvaluatorInterface(const kyDistEvaluatorInterface&) = delete;
    kyDistEvaluatorInterface& operator=(const kyDistEvaluatorInterface&) = delete;

    kyType* const m_classType;
};

#endif
