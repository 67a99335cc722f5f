#ifndef KYDISTSESSION_H
#define KYDISTSESSION_H

#include "kyDistThreadSafeReference.h"
#include "kyDistributionExport.h"
#include "kyString.h"

/// A named set of distributed objects inside a distribution manager, with
/// the clients that joined it. Objects and events record the session that
/// holds them, notifications the session they are about.
///
/// So far a session is its name and its run-time type ("kyDistSession");
/// its objects, members, subscriptions and evaluators come with the manager.
class KYDISTRIBUTION_EXPORT kyDistSession : public kyDistThreadSafeReference
{
    KY_DECLARE_TYPE()

public:
    explicit kyDistSession(const kyString& name);
    ~kyDistSession() override;

    const kyString& getName() const { return m_name; }

private:
    kyDistSession(const kyDistSession&) = delete;
    kyDistSession& operator=(const kyDistSession&) = delete;

    const kyString m_name;
};

#endif
