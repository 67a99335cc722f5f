#ifndef KYPARTICLEEMITTER_KYL_H
#define KYPARTICLEEMITTER_KYL_H

#include "kyDbExport.h"
#include "kyXmlCustomDataInterface.h"

/// The element "kyParticleEmitter": the node part of an emitter a derived
/// element made ("No instance of kyParticleEmitter" when standing alone).
class KYDB_EXPORT kyParticleEmitter_kyl : public kyXmlCustomDataInterface
{
public:
    kyParseResult read(kyXmlSax& sax, kyRefPointer<kyReference>& object) override;
    void write(kyXmlSax& sax, const kyReference* object) override;
};

/// The element "kyParticlePointEmitter": a point emitter with its node part;
/// emission parameters are not stored.
class KYDB_EXPORT kyParticlePointEmitter_kyl : public kyXmlCustomDataInterface
{
public:
    kyParseResult read(kyXmlSax& sax, kyRefPointer<kyReference>& object) override;
    void write(kyXmlSax& sax, const kyReference* object) override;
};

#endif
