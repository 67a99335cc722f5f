#ifndef KYUSERDATA_H
#define KYUSERDATA_H

#include "kyBaseExport.h"
#include "kyReference.h"
#include "kySerializeData.h"
#include "kyString.h"

class kyObject;

/// Reference-counted base of the data that objects carry under a name. An
/// owner takes a reference when the data is attached (onAttach) and gives it
/// back when the data is detached (onDetach), so data attached to several
/// owners lives until the last one lets go. Subclasses give clone() and the
/// four stream operations.
class KYBASE_EXPORT kyUserData : public kyReference, public kySerializeData
{
    KY_DECLARE_TYPE()

public:
    kyUserData() = default;
    kyUserData(const kyUserData& other) : kyReference(other), kySerializeData() {}
    kyUserData& operator=(const kyUserData& other)
    {
        kyReference::operator=(other);
        return *this;
    }
    /// Destroying user data that is still referenced is a fatal error.
    ~kyUserData() override = default;

    kyReference* clone() const override = 0;

    /// Called by owner when the data is attached under name: takes a reference.
    virtual void onAttach(kyObject* owner, const kyString& name);
    /// Called by owner when the data is detached: releases that reference,
    /// which deletes the data when it was the last.
    virtual void onDetach(kyObject* owner, const kyString& name);
    /// True only for this very object.
    virtual bool isEqualTo(const kyUserData* other) const;
};

#endif
