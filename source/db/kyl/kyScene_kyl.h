#ifndef KYSCENE_KYL_H
#define KYSCENE_KYL_H

#include "kyDbExport.h"
#include "kyType.h"
#include "kyXmlCustomDataInterface.h"

/// The groups that store nothing of their own: reading makes the element's
/// class (kept when a derived handler made it) and reads the group part;
/// writing writes the node part and the children. They come back with the
/// defaults of their class.
class KYDB_EXPORT kyPlainGroup_kyl : public kyXmlCustomDataInterface
{
public:
    void write(kyXmlSax& sax, const kyReference* object) override;

protected:
    /// The group part on object, which make() fills unless it holds a type.
    kyParseResult readPlain(kyXmlSax& sax, kyRefPointer<kyReference>& object, kyType* type,
                            kyReference* (*make)());
};

/// The element "kyScene".
class KYDB_EXPORT kyScene_kyl : public kyPlainGroup_kyl
{
public:
    kyParseResult read(kyXmlSax& sax, kyRefPointer<kyReference>& object) override;
};

/// The element "kyAttach" (its attachment settings are not stored).
class KYDB_EXPORT kyAttach_kyl : public kyPlainGroup_kyl
{
public:
    kyParseResult read(kyXmlSax& sax, kyRefPointer<kyReference>& object) override;
};

/// The element "kyEnvironment".
class KYDB_EXPORT kyEnvironment_kyl : public kyPlainGroup_kyl
{
public:
    kyParseResult read(kyXmlSax& sax, kyRefPointer<kyReference>& object) override;
};

/// The element "kyResourceGroup".
class KYDB_EXPORT kyResourceGroup_kyl : public kyPlainGroup_kyl
{
public:
    kyParseResult read(kyXmlSax& sax, kyRefPointer<kyReference>& object) override;
};

#endif
