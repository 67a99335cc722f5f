#ifndef KYROTOR_KYL_H
#define KYROTOR_KYL_H

#include "kyDbExport.h"
#include "kyXmlCustomDataInterface.h"

/// The element "kyRotor": "rotation_axis", "running", "speed" (each kept at
/// the rotor's default when absent), then the transform part.
class KYDB_EXPORT kyRotor_kyl : public kyXmlCustomDataInterface
{
public:
    kyParseResult read(kyXmlSax& sax, kyRefPointer<kyReference>& object) override;
    void write(kyXmlSax& sax, const kyReference* object) override;
};

#endif
