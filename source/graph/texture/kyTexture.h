#ifndef KYTEXTURE_H
#define KYTEXTURE_H

#include "kyDynamicArray.h"
#include "kyGraphExport.h"
#include "kyImage.h"
#include "kyObject.h"
#include "kyRGBA.h"
#include "kyRefIdStorage.h"
#include "kyRefList.h"
#include "kyRefPointer.h"
#include "kyUpdateID.h"

class kyContext;

// The texture settings, all the graphics library's own enumerants.
/// 0x0DE0 TEXTURE_1D, 0x0DE1 TEXTURE_2D, 0x806F TEXTURE_3D; other values are
/// used as the target of the parameter calls only.
typedef unsigned int kyTextureType;
typedef unsigned int kyTextureWrapMode;
typedef unsigned int kyTextureMinFilter;
typedef unsigned int kyTextureMagFilter;
typedef unsigned int kyTextureCompareMode;
typedef unsigned int kyTextureCompareFunc;
typedef unsigned int kyGfxInternalTextureFormat;

/// The flag bits of a texture.
enum : unsigned char {
    KY_TEXTURE_FLAG_MIPMAPS = 0x01,
    KY_TEXTURE_FLAG_BIND = 0x02,
    KY_TEXTURE_FLAG_DISPOSE_IMAGE = 0x04,
    KY_TEXTURE_FLAG_COMPRESS_ON_GPU = 0x08,
    KY_TEXTURE_FLAG_SUB_MIPMAPS = 0x10,
};

/// The applied update ID of a texture without image whose settings were sent.
constexpr unsigned int KY_TEXTURE_APPLIED_NO_IMAGE = 9999;

/// What a texture keeps per render context: the graphics-library name, the
/// state owner context's serial number when the name was made, whether the
/// name has storage, and the owner's queue of names to delete.
struct KYGRAPH_EXPORT kyTextureContextEntry
{
    kyRefPointer<kyRefIdStorage> m_deletionQueue;
    unsigned int m_name = 0;
    unsigned int m_serialNumber = 0;
    unsigned char m_created = 0;
};

/// The texture of the scene graph: an image (level 0), optional explicit mip
/// levels, the settings the graphics library needs (target, filters, wrap
/// modes, depth compare, internal format, border) and, per render context,
/// the texture name made for it.
///
/// Activation (activate) binds the texture on the current texture unit.
/// A name is made once per state owner context; settings and image are sent
/// only when the image's update ID differs from the one applied in that
/// context, so an up-to-date texture costs one bind and one comparison.
/// Setters that only change parameters clear the applied IDs; setters that
/// change the object's nature (internal format, mip maps, compression,
/// disposal) give up the names through the contexts' deletion queues
/// (reBind).
///
/// Uploads are checked: the bytes the graphics library will read for the
/// image (alignment, row length, skips and size) must lie in the image's
/// array, else the upload is refused with the warning "Texture image '%s'
/// holds %d bytes, the upload reads %d" and activate answers false.
/// Alignment 0 (no padding) is sent as 1; alignments the graphics library
/// does not take (the float presets' 6, 12, 16) as the largest of 8, 4, 2, 1
/// that divides the image's row size. Unknown compressed formats warn
/// "Unknown texture compression format (%d)".
///
/// Stream form (little-endian, after the object part): type, mag and min
/// filter, wrap R, S, T (32 bits each), use mip maps (8), internal format
/// (32), border colour present (8) and then its four floats, border width
/// (16), the image as an object chunk, sub-mip-maps flag (8), mip image
/// count (32) and their chunks, and from adapter version 12 on the compare
/// function and mode (32 each). A count of mip images is cut to what the
/// remaining bytes can hold.
///
/// Not locked: settings change under the node edit lock, activation runs on
/// the render thread of a context. References are counted atomically.
class KYGRAPH_EXPORT kyTexture : public kyObject
{
    KY_DECLARE_TYPE()

public:
    kyTexture();
    /// Settings, flags, a new border colour, the image shared, the mip list
    /// by the reference-list copy rule; no context entries, applied IDs 0.
    kyTexture(const kyTexture& other);
    kyTexture& operator=(const kyTexture&) = delete;
    /// reBind, then releases everything.
    ~kyTexture() override;

    void ref() override { atomicRef(); }
    void unref() override { atomicUnref(); }
    unsigned int unrefNoDelete() override { return atomicUnrefNoDelete(); }
    bool checkDelete() override { return atomicCheckDelete(); }
    unsigned int getRef() const override { return atomicGetRef(); }

    kyReference* clone() const override;
    /// True unless bit 2 (value 4) of the copy mode is set.
    bool useDeepCopy() const override;

    /// True at once when both images are named "_NORMAL_" (or both
    /// "_SPECULAR_"); otherwise same image, same mip images, equal settings,
    /// border and flag bits 0, 2, 3, 4.
    bool operator==(const kyTexture& other) const;
    bool operator!=(const kyTexture& other) const { return !(*this == other); }

    // --- Image and format --------------------------------------------------

    /// Takes the image, fits it to the engine's limits and chooses the
    /// internal format from its components and type; returns the texture's
    /// image (possibly a resampled one).
    kyImage* setImage(kyImage* image, bool dropAlpha = false);
    kyImage* getImage() const { return m_image.get(); }
    kyRefList<kyImage>& getMipMaps() { return m_mipMaps; }
    bool hasSubMipMaps() const { return (m_flags & KY_TEXTURE_FLAG_SUB_MIPMAPS) != 0; }
    /// The internal format for components of type; a count outside the table
    /// warns "Wrong component number in kyTexture". Clears the applied IDs.
    void setComponents(unsigned char components, kyComponentType type, bool dropAlpha);
    void setInternalFormat(kyGfxInternalTextureFormat format);
    kyGfxInternalTextureFormat getInternalFormat() const { return m_internalFormat; }

    // --- Settings that are re-applied --------------------------------------

    void setTextureType(kyTextureType type);
    void setWrapS(kyTextureWrapMode mode);
    void setWrapT(kyTextureWrapMode mode);
    void setWrapR(kyTextureWrapMode mode);
    void setMagFilter(kyTextureMagFilter filter);
    void setMinFilter(kyTextureMinFilter filter);
    void setTextureCompareMode(kyTextureCompareMode mode);
    void setTextureCompareFunc(kyTextureCompareFunc function);
    void setBorder(float r, float g, float b, float a);
    kyTextureType getTextureType() const { return m_textureType; }
    kyTextureWrapMode getWrapS() const { return m_wrapS; }
    kyTextureWrapMode getWrapT() const { return m_wrapT; }
    kyTextureWrapMode getWrapR() const { return m_wrapR; }
    kyTextureMagFilter getMagFilter() const { return m_magFilter; }
    kyTextureMinFilter getMinFilter() const { return m_minFilter; }
    kyTextureCompareMode getTextureCompareMode() const { return m_compareMode; }
    kyTextureCompareFunc getTextureCompareFunc() const { return m_compareFunc; }
    unsigned short getBorderWidth() const { return m_borderWidth; }
    /// The border colour, null while none was made.
    const kyRGBA* getBorderColor() const { return m_borderColor; }
    unsigned int getTextureMemory() const { return m_textureMemory; }
    unsigned char getFlags() const { return m_flags; }

    // --- Settings that need new texture objects ----------------------------

    void useMipMaps(bool on);
    bool useMipMaps() const { return (m_flags & KY_TEXTURE_FLAG_MIPMAPS) != 0; }
    /// Copies the list (reference-list copy rule), uses mip maps, always rebinds.
    void setMipMaps(const kyRefList<kyImage>& mipMaps);
    void compressImageOnGPU(bool on);
    void disposeImage(bool on);
    /// The mip chain: the image's own sub-images when they fit, else
    /// generated by the graphics library, else resampled in software.
    bool createMipMaps(bool rebind, bool force);

    // --- Texture names -----------------------------------------------------

    /// Gives up the names in every context (queued for deletion).
    void reBind();
    /// false: reBind and keep no texture objects from now on; true: keep them.
    void setBind(bool on);
    bool getBind() const { return (m_flags & KY_TEXTURE_FLAG_BIND) != 0; }
    /// The name in the context's state owner context, made when missing
    /// (without storage).
    unsigned int getTextureID(kyContext* context);
    /// The applied update ID in context ID id (0 none, 9999 settings only).
    unsigned int getAppliedUpdateID(unsigned int id) { return m_appliedIDs.getUpdateID(id); }
    unsigned int getNumberOfContextEntries() const { return m_contextEntries.getSize(); }

    // --- Activation and upload ---------------------------------------------

    /// Binds on the current unit, creating and uploading as needed, and
    /// enables the target; true when anything was created or uploaded.
    virtual bool activate(kyContext* context);
    /// Disables TEXTURE_1D, TEXTURE_2D and (with 3D textures) TEXTURE_3D.
    static void deactivate(kyContext* context);
    /// True (after fitting the image) when its size changed for consumer id.
    bool checkUpdateContextTexture(unsigned int contextID);
    /// Settings, then image and mip levels into the bound texture object.
    bool uploadTexture(kyContext* context, bool full);
    /// One level.
    bool uploadImage(kyImage* image, unsigned int level, bool full);
    /// Resamples the image to the engine's size limits (and to powers of two
    /// where needed); sets the texture memory.
    void fitImageToLimits();

    // --- Object stream -----------------------------------------------------

    void write(kySerializeAdapter* adapter) override;
    void read(kySerializeAdapter* adapter) override;
    unsigned int getDataSize(kySerializeAdapter* adapter = nullptr) const override;

private:
    /// The entry of context ID id (the array grows).
    kyTextureContextEntry& entryFor(unsigned int id);
    /// The owner's queue and serial number, no name, applied ID 0.
    void renewEntry(kyTextureContextEntry& entry, kyContext* owner);
    /// Clears the applied IDs so that every context applies again.
    void settingChanged() { m_appliedIDs.clear(); }
    void setFlag(unsigned char bit, bool on);
    /// The border colour, made opaque black when missing.
    kyRGBA& borderColor();
    /// Checks that the bytes GL reads for image lie in its array (Mend).
    bool checkUploadSpan(kyImage* image, unsigned int alignment, bool advanced);

    kyDynamicArray<kyTextureContextEntry> m_contextEntries;
    kyRefList<kyImage> m_mipMaps;
    kyRefPointer<kyImage> m_image;
    kyTextureWrapMode m_wrapS;
    kyTextureWrapMode m_wrapT;
    kyTextureWrapMode m_wrapR;
    kyTextureMagFilter m_magFilter;
    kyTextureMinFilter m_minFilter;
    kyTextureCompareMode m_compareMode;
    kyTextureCompareFunc m_compareFunc;
    unsigned int m_textureMemory;
    kyLookupUpdateID m_appliedIDs;
    kyRGBA* m_borderColor;
    unsigned short m_borderWidth;
    kyGfxInternalTextureFormat m_internalFormat;
    kyTextureType m_textureType;
    unsigned char m_flags;
};

#endif
