#ifndef KYIMAGE_KYL_H
#define KYIMAGE_KYL_H

#include "kyDbExport.h"
#include "kyXmlCustomDataInterface.h"

/// The element "kyImage": an image of the texture "texture" names, stored
/// by its file name ("file") or its name ("name"); no pixels are written.
///
/// Reading takes the image "ref" names, else loads "file" through the image
/// managers (with "flip_dds" and the stream's load flags, never from raw
/// memory): an absolute file text first as it stands, then, as a relative
/// one, the stream's URL base and default path followed by the file's name
/// alone. "_SPECULAR_" and "_NORMAL_" names give 1 x 1 placeholder images
/// (luminance 1; RGB (0.5, 0.5, 1)), other names an empty named image. An
/// image that does not load is no error: the texture keeps no image.
/// "transparency_color" (with "transparency_color_level") is applied; with
/// "mipmap" the image enters the texture's mip-map list at that level
/// (replacing an image of the same level), else it becomes the texture's
/// image; "generate_mipmap" or load flag 36 then builds the mip-maps.
/// Errors: "Missing reference in kyImage ref='%d'", "Multiple id found.
/// id=%d", "Failed to parse tranparency color in kyImage".
class KYDB_EXPORT kyImage_kyl : public kyXmlCustomDataInterface
{
public:
    kyParseResult read(kyXmlSax& sax, kyRefPointer<kyReference>& object) override;
    void write(kyXmlSax& sax, const kyReference* object) override;
};

#endif
