#ifndef KYIMAGEMANAGER_RAW_H
#define KYIMAGEMANAGER_RAW_H

#include "kyImageExport.h"
#include "kyImageManager.h"

class kyDynamicTypeContainer;

/// The image manager of bare pixel files: extension "raw", version 1,
/// canSave false (reader only). A raw file has no header: its layout is
/// described by the side file "attributes.xml" in the same directory,
/// shared by every raw file there.
///
/// The side file holds the XML text of an attribute container (the "cont"
/// value's text form, then a zero byte), read back with
/// kyDynamicType::fromXML. Its keys, with the defaults used when no side
/// file can be read: "width" and "height" (floor of the square root of the
/// bytes in the stream), "depth" 1, "flip_width", "flip_height",
/// "flip_depth" ("no"), "image_type" 0 (the kyImageType preset),
/// "components" 1, "component_type" 1 (1 byte / 255, 2 unsigned 16 bits /
/// 65535, 3 unsigned 32 bits x 2^-32, 4 float), "big_endian" "yes", and per
/// channel (red, green, blue, alpha) "<c>_component" 0, "<c>_factor" 1 and
/// "<c>_offset" 0: channel = factor x component[index] + offset. A side file
/// read replaces the defaults as a whole (every key must be there: a missing
/// one is the value's conversion error). Pixels are read slice by slice,
/// row by row, column by column; a flip stores index i at size - 1 - i.
///
/// When no side file can be read, one holding the defaults is written, but
/// only into a local directory (a plain path or a "file:" URL); from any
/// other scheme, or a directory that cannot be written, the image is loaded
/// with the defaults and nothing is written.
///
/// Refusals (null): side file empty or not XML (adapter error "Failed to
/// parse XML into dynamic type"); an image type outside the presets
/// ("Failed to create image type"); a component type other than 1 to 4
/// ("Component type not implemented"); a width, height, depth or component
/// count that is negative or beyond 32 bits, or whose pixels the stream
/// cannot hold, the image over kyImagePixelLimit (its warning). A side file
/// whose value is no container, and a channel index not below "components",
/// raise kyFatalError. The image is named by the adapter's URL; bytes after
/// the image stay unread.
class KYIMAGE_EXPORT kyImageManager_raw : public kyImageManager
{
    KY_DECLARE_TYPE()

public:
    kyImageManager_raw();
    ~kyImageManager_raw() override;

    kyImage* loadImage(kySerializeAdapter* adapter) override;
    /// "raw"
    kyString getExtensions() override;
    /// 1 for any extension.
    unsigned int getVersion(const kyString& extension) override;
    /// false
    bool canSave() override;

    /// The attribute set used without a side file, for a stream of bytes bytes.
    static kyDynamicTypeContainer defaultAttributes(unsigned int bytes);
};

#endif
