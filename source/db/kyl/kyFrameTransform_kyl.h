#ifndef KYFRAMETRANSFORM_KYL_H
#define KYFRAMETRANSFORM_KYL_H

#include "kyDbExport.h"
#include "kyXmlCustomDataInterface.h"

/// The element "kyFrameTransform": the transform part; a transform with
/// keys always carries an "id" and writes its keys after its children:
/// translation keys, then scale keys, then rotation keys, each kind in
/// frame order.
class KYDB_EXPORT kyFrameTransform_kyl : public kyXmlCustomDataInterface
{
public:
    kyParseResult read(kyXmlSax& sax, kyRefPointer<kyReference>& object) override;
    void write(kyXmlSax& sax, const kyReference* object) override;
};

/// The element "kyFrameTransformKeyTranslation": "frame_transform" (the
/// transform's id), "frame", "translation". Written by kyFrameTransform_kyl.
class KYDB_EXPORT kyFrameTransformKeyTranslation_kyl : public kyXmlCustomDataInterface
{
public:
    kyParseResult read(kyXmlSax& sax, kyRefPointer<kyReference>& object) override;
    void write(kyXmlSax& sax, const kyReference* object) override;
};

/// The element "kyFrameTransformKeyScale": "frame_transform", "frame",
/// "scale". Written by kyFrameTransform_kyl.
class KYDB_EXPORT kyFrameTransformKeyScale_kyl : public kyXmlCustomDataInterface
{
public:
    kyParseResult read(kyXmlSax& sax, kyRefPointer<kyReference>& object) override;
    void write(kyXmlSax& sax, const kyReference* object) override;
};

/// The element "kyFrameTransformKeyRotation": "frame_transform", "frame",
/// "axis" (default (0, 1, 0)), "angle" (default 0). Written by
/// kyFrameTransform_kyl.
class KYDB_EXPORT kyFrameTransformKeyRotation_kyl : public kyXmlCustomDataInterface
{
public:
    kyParseResult read(kyXmlSax& sax, kyRefPointer<kyReference>& object) override;
    void write(kyXmlSax& sax, const kyReference* object) override;
};

#endif
