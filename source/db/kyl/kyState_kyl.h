#ifndef KYSTATE_KYL_H
#define KYSTATE_KYL_H

#include "kyDbExport.h"
#include "kyXmlCustomDataInterface.h"

/// The element "kyState": the render state of the node it stands in. The
/// state is the one "ref" names, else the current node's, else a new one;
/// the attributes set the texture, material and program modes and
/// overrides, blending ("blend_src", "blend_dst" codes 0 to 10), the alpha
/// test ("alpha_ref" clamped to 0..1, "alpha_factor" codes 0 to 7), the
/// action stage, the polygon modes ("front", "back": 0 fill, 1 line,
/// 2 point, 3 culled), "texture_units", "state_id" and
/// "separate_front_and_back". Load flags 29, 28 and 37 force the action
/// stage 11, 12 or 13 over the attributes. The state is then set on the
/// current node; the texture, material and program elements inside follow.
/// Writing gives those attributes and one child element per texture unit
/// holding a texture, per material and per program slot holding a program
/// (objects written before as "ref" and "class").
/// Errors: "Missing reference in kyState ref='%d'", "Multiple id found.
/// id=%d", "Texture units %d out of range in kyState" (more than 32).
class KYDB_EXPORT kyState_kyl : public kyXmlCustomDataInterface
{
public:
    kyParseResult read(kyXmlSax& sax, kyRefPointer<kyReference>& object) override;
    void write(kyXmlSax& sax, const kyReference* object) override;
};

#endif
