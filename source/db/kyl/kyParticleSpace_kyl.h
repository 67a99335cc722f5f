#ifndef KYPARTICLESPACE_KYL_H
#define KYPARTICLESPACE_KYL_H

#include "kyDbExport.h"
#include "kyXmlCustomDataInterface.h"

/// The element "kyParticleSpace": the node part only; particle parameters
/// are not stored, a space read back has its class defaults.
class KYDB_EXPORT kyParticleSpace_kyl : public kyXmlCustomDataInterface
{
public:
    kyParseResult read(kyXmlSax& sax, kyRefPointer<kyReference>& object) override;
    void write(kyXmlSax& sax, const kyReference* object) override;
};

#endif
