#ifndef KYDISTUNKNOWNOBJECTTYPE_H
#define KYDISTUNKNOWNOBJECTTYPE_H

#include "kyDistObject.h"
#include "kyDistributionExport.h"
#include "kyType.h"

/// An object of a class that this process has no prototype for (the manager
/// builds it for a received class name): a plain kyDistObject that carries a
/// run-time type of its own, named after the class, whose parent is
/// kyDistObject's type. Its clone is a plain kyDistObject.
class KYDISTRIBUTION_EXPORT kyDistUnknownObjectType : public kyDistObject
{
public:
    kyDistUnknownObjectType(const kyString& className, const kyString& objectName);
    /// Destroys the type record, then the object.
    ~kyDistUnknownObjectType() override;

    /// The type record made for the class name.
    kyType* getType() const override { return m_type; }

private:
    kyDistUnknownObjectType(const kyDistUnknownObjectType&) = delete;
    kyDistUnknownObjectType& operator=(const kyDistUnknownObjectType&) = delete;

    kyType* m_type;
};

#endif
