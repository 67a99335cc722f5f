#ifndef KYPARTICLESYSTEM_KYL_H
#define KYPARTICLESYSTEM_KYL_H

#include "kyDbExport.h"
#include "kyXmlCustomDataInterface.h"

/// The element "kyParticleSystem": accepts a particle system a derived
/// element made ("No instance of kyParticleSystem" when standing alone);
/// writes nothing.
class KYDB_EXPORT kyParticleSystem_kyl : public kyXmlCustomDataInterface
{
public:
    kyParseResult read(kyXmlSax& sax, kyRefPointer<kyReference>& object) override;
    void write(kyXmlSax& sax, const kyReference* object) override;
};

/// The element "kyParticleSystemSmoke": an empty element; the system read
/// is no node and joins nothing in the scene.
class KYDB_EXPORT kyParticleSystemSmoke_kyl : public kyXmlCustomDataInterface
{
public:
    kyParseResult read(kyXmlSax& sax, kyRefPointer<kyReference>& object) override;
    void write(kyXmlSax& sax, const kyReference* object) override;
};

#endif
