#ifndef KYFRAME_KYL_H
#define KYFRAME_KYL_H

#include "kyDbExport.h"
#include "kyXmlCustomDataInterface.h"

/// The element "kyFrame": the frame settings as attributes, then the group
/// part. Uniform frames carry "uniform_frame_duration"; per-frame durations
/// carry "frame_duration_length" and the list as the element's text, after
/// the node part's nested elements and before the children. A missing list
/// defines no durations; a short one sets those it gives.
class KYDB_EXPORT kyFrame_kyl : public kyXmlCustomDataInterface
{
public:
    kyParseResult read(kyXmlSax& sax, kyRefPointer<kyReference>& object) override;
    void write(kyXmlSax& sax, const kyReference* object) override;
};

#endif
