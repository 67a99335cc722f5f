#ifndef KYDBMODELFILES_H
#define KYDBMODELFILES_H

#include "kyDbExport.h"
#include "kyString.h"

class kyImage;
class kySerializeAdapter;

/// What the model readers of this library share: finding the files that a
/// model names (texture images, side files), loading texture images with the
/// load flags' image conversions, and the text of their progress reports.
///
/// Names read from a model file are data, not program input: the URLs made
/// from them never open "mem:" or "adapt:" (the no-raw-address adapter flag is
/// always added), and a relative name never leaves the model's folder.
class KYDB_EXPORT kyDbModelFiles
{
public:
    /// The URL of a file that model data names. Backslashes count as "/"
    /// (tools of other systems write them). A name with a URL scheme or one
    /// that begins with "/" is used as it stands. Any other name is looked
    /// for beside the model: behind the model adapter's URL base and default
    /// path, and for a model that is an entry of a "zip:" archive, in the
    /// entry's own directory of the same archive; "." segments are dropped.
    /// A relative name with a ".." segment answers the empty text (it would
    /// climb out of the model's folder), as does an empty name.
    static kyString resolveName(kySerializeAdapter* model, const kyString& name);

    /// For a plain file URL (no scheme, or "file:") that names no file, the
    /// URL of the entry of the same directory whose name equals the last
    /// segment without regard to case; for a "zip:" entry that the archive
    /// does not hold, the entry of the same archive that matches so. Empty
    /// when there is no such entry, or for any other scheme.
    static kyString findNoCase(const kyString& url, unsigned long long flags);

    /// Loads the texture image that model data names: the name resolved as
    /// resolveName says, loaded through kyImageManager::loadImage with the
    /// given load flags (plus the no-raw-address flag), the model adapter's
    /// password and associated data, an empty format and version 0. A file
    /// not found as written is tried through findNoCase. The image manager's
    /// own failure messages are kept quiet while another name is left to
    /// try. Then convertImage. Null when nothing could be loaded.
    static kyImage* loadImage(kySerializeAdapter* model, const kyString& name, unsigned long long flags);

    /// The image conversions that load flags ask for; answers the image to
    /// use (the one given, or its replacement, which takes its name and its
    /// place in the image cache):
    /// - bit 21 (0x200000): an image that is not luminance (format 0x1909)
    ///   becomes 8-bit luminance with alpha when its alpha is significant
    ///   (tested with bit 25 as hasSignificantAlpha's flag), else 8-bit
    ///   luminance;
    /// - bit 30 (0x40000000): an 8-bit RGBA image whose alpha is not
    ///   significant becomes 8-bit RGB, an 8-bit luminance-alpha image
    ///   becomes 8-bit luminance.
    /// A null image answers null.
    static kyImage* convertImage(kyImage* image, unsigned long long flags);

    /// The text of a model reader's progress reports: prefix translated in
    /// the library's message domain, the adapter's name and "'".
    static kyString progressText(const char* prefix, kySerializeAdapter* adapter);
};

#endif
