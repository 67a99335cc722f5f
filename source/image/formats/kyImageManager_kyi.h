#ifndef KYIMAGEMANAGER_KYI_H
#define KYIMAGEMANAGER_KYI_H

#include "kyImageExport.h"
#include "kyImageManager.h"

#include <cstdint>

/// The image manager of the system's own image files: extension "kyi",
/// version 1, canSave true. A file is a short big-endian header followed by
/// one kyImage written as an object of the object stream, so that every
/// layout, size and sub-image set an image holds survives a save and load.
///
/// Header: magic (64 bits, the bytes "kySDKim" and 0x1A), version (32 bits,
/// 1 written, 0 and 1 read), the copyright text, the save time in UTC
/// ("YYYY-MM-DD hh:mm:ss"), the writer id (64 bits, a stable value of this
/// build of the library that names neither machine nor user) and the key
/// field; each text ends in a zero byte. The key field is empty without a
/// password; with one it holds a salted one-way check value of it
/// (kySerializePasswordKey), never the password itself, and every byte of
/// the object stream passes through kySerializeAdapterEncoder seeded from
/// the password's hash. That keeps casual readers out; it is obfuscation,
/// not encryption.
///
/// Loading refuses, with a warning (level 0x4000) naming the adapter and
/// null: another magic ("Adapter URL '%s' is not a valid Tolvane3D file
/// (.kyi)"), a version above 1 ("File version in '%s' is later than current
/// Tolvane3D loader"), a password that does not match the key field ("Bad
/// password for Tolvane3D image '%s'"), and a stream whose object is not an
/// image or that left the adapter with an error. A stream shorter than a
/// number field of the header raises the serializer's kyFatalError. The
/// image read arrives with use count 0; saving leaves the image's count as
/// it was. Both operations call checkDelete on the adapter at the end (an
/// adapter nobody holds is deleted).
class KYIMAGE_EXPORT kyImageManager_kyi : public kyImageManager
{
    KY_DECLARE_TYPE()

public:
    /// The first eight bytes of a file, read big-endian.
    static constexpr std::uint64_t MAGIC = 0x6B7953444B696D1Aull;
    /// The version written; files of versions 0 and 1 are read.
    static constexpr unsigned int VERSION = 1;

    kyImageManager_kyi();
    ~kyImageManager_kyi() override;

    kyImage* loadImage(kySerializeAdapter* adapter) override;
    /// False only for a null image or adapter.
    bool saveImage(kyImage* image, kySerializeAdapter* adapter) override;
    /// "kyi"
    kyString getExtensions() override;
    /// 1 for any extension.
    unsigned int getVersion(const kyString& extension) override;
    /// true
    bool canSave() override;

protected:
    /// "Registered '%s' Tolvane3D Image Manager version %ld." (level 0x2800).
    void registerManager(const kyString& extension) override;
};

#endif
