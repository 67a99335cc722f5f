#ifndef KYIMAGEMANAGER_H
#define KYIMAGEMANAGER_H

#include "kyBaseExport.h"
#include "kyReference.h"
#include "kyString.h"

class kyImage;
class kySerializeAdapter;

/// Load-flag bits that image loading reads; the other bits of the 64-bit
/// word pass unchanged to the URL factory.
enum : unsigned long long {
    /// No messages marked as suppressible (exception reports included).
    KY_IMAGE_LOAD_QUIET = 0x1,
    /// The image cache is neither consulted nor filled.
    KY_IMAGE_LOAD_NO_CACHE = 0x40,
    /// No search for converted copies (.dds, .png, .bmp).
    KY_IMAGE_LOAD_NO_CONVERTED_COPY = 0x80,
    /// Texture readers (DDS, KTX) turn every level upside down after reading it.
    KY_IMAGE_LOAD_FLIP_LEVELS = 0x20,
    /// Texture readers read the top level only, no mipmap levels.
    KY_IMAGE_LOAD_TOP_LEVEL_ONLY = 0x100,
    /// A DXT1 image keeps the opaque format even when it holds transparent texels.
    KY_IMAGE_LOAD_DXT1_OPAQUE = 0x200,
};

/// Abstract manager of one or more image file formats, and the one static
/// service through which every image file of the system is loaded and saved.
///
/// Registry. registerManager enters a manager once under each extension its
/// getExtensions answers ("png:jpg" gives two entries); each entry holds one
/// reference. Several managers may share an extension; entries of one
/// extension are met in registration order. The registry is not locked:
/// managers register at start-up and leave at shut-down, while no load runs.
///
/// Selection by version. For a format, a request with version v first takes
/// a manager whose version equals v, which alone decides (even when it
/// answers nothing). Otherwise the managers are tried from the highest
/// version below 999,999 downwards, one per version (the first registered of
/// equal versions); versions of 999,999 and above are only taken by exact
/// match.
///
/// Cache. One process-wide cache from bare file name to image, guarded by
/// one recursive mutex that is never held while a manager reads or writes;
/// each cached image holds one reference of the cache. Loaded images come
/// back without a reference of the caller's.
///
/// Messages (level): "Empty 'loadImage' name" (0x4000), "No registered
/// reader for '%s' image format" (0x4800, once per format per process),
/// "Looking for converted image (%s)" (0x4800), "Adapter error:'%s' for '%s'
/// DB format" (0x4800), "Error (%s) when loading image %s", "Fatal Exception
/// when loading image %s", "Error (%s) when saving image %s", "Fatal
/// Exception when saving image %s" (0x5000; each of the four also becomes the
/// adapter's error text, quiet or not), all of these suppressed by the quiet
/// bit; "No registered writer for '%s' image format" (0x4000) always.
class KYBASE_EXPORT kyImageManager : public kyReference
{
public:
    kyImageManager() = default;
    ~kyImageManager() override;

    // --- Static service ----------------------------------------------------------------

    /// Loads the image at url; null on failure. An empty format is derived
    /// from the URL (the file name's extension, lower-cased, or the URL
    /// option "format" as written). A cached image is answered at once unless
    /// flags carry KY_IMAGE_LOAD_NO_CACHE.
    static kyImage* loadImage(const kyString& url, kyString format = kyString(), unsigned long long flags = 0,
                              unsigned int version = 0, const kyString& password = kyString(),
                              kyReference* associatedData = nullptr);
    /// Writes image to url; true when a manager reported success.
    static bool saveImage(kyImage* image, const kyString& url, kyString format = kyString(),
                          unsigned long long flags = 0, unsigned int version = 0,
                          const kyString& password = kyString());

    /// Enters manager under each of its extensions (null is ignored), then
    /// calls its protected registerManager hook once per extension.
    static void registerManager(kyImageManager* manager);
    /// Removes every registry entry of manager.
    static void unregisterManager(kyImageManager* manager);
    /// Removes all registry entries.
    static void unregisterManagers();
    /// " *." and the extension for every registry entry, concatenated.
    static kyString getAllExtensions();

    /// Empties the cache; with onlyUnused, only the images that the cache
    /// alone references (which are so deleted).
    static void clearCachedImages(bool onlyUnused);
    /// Replaces the first cache entry holding oldImage by newImage under the
    /// same key. Nothing when oldImage is not cached; a null newImage just
    /// removes the entry.
    static void updateCachedImage(kyImage* oldImage, kyImage* newImage);
    /// The image cached under the bare file name of url, or null (the name
    /// is resolved as loadImage resolves it).
    static kyImage* findCachedImage(const kyString& url);

    /// Registers a prototype kyImage with the object factory, so that object
    /// streams create images by type name.
    static void registerImageFactoryObjects();

    /// The format loadImage and saveImage derive from url when none is given.
    static kyString deriveFormat(const kyString& url);

    /// With version 0 the first manager registered for extension; otherwise
    /// the first whose version for it equals version; null when none.
    kyImageManager* getImageManager(const kyString& extension, unsigned int version) const;

    // --- Format manager ----------------------------------------------------------------

    /// Reads an image from adapter: a new image or null. The base reports
    /// "Load Image not yet implemented for '%s' Image Manager version %ld."
    /// (0x5000) when the adapter's name gives a format, and answers null.
    virtual kyImage* loadImage(kySerializeAdapter* adapter);
    /// Writes image to adapter. The base reports "Save Image not yet
    /// implemented for '%s' Image Manager version %ld." (0x5000) when the
    /// adapter's name gives a format, and answers false.
    virtual bool saveImage(kyImage* image, kySerializeAdapter* adapter);
    /// The handled extensions, lower case, joined by ":".
    virtual kyString getExtensions() = 0;
    /// The manager's version for extension.
    virtual unsigned int getVersion(const kyString& extension) = 0;
    /// Whether saveImage writes images.
    virtual bool canSave() = 0;

protected:
    /// Called once per registered extension; the base reports "Registered
    /// '%s' Image Manager version %ld." at debug level.
    virtual void registerManager(const kyString& extension);
};

#endif
