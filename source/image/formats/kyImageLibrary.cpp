#include "kyImageLibrary.h"

#include "kyImageManager_bmp.h"
#include "kyImageManager_cmv.h"
#include "kyImageManager_dds.h"
#include "kyImageManager_ktx.h"
#include "kyImageManager_kyi.h"
#include "kyImageManager_mat.h"
#include "kyImageManager_pfi.h"
#include "kyImageManager_png.h"
#include "kyImageManager_raw.h"
#include "kyImageManager_rgb.h"
#include "kyImageVersion.h"
#include "kyLibReference.h"
#include "kyMessage.h"
#include "kyVersion.h"

namespace {

/// The level of the registration lines: debug, with the internal flag.
const kyMessageLevel kyImageLibraryRegistrationLevel = 0x2800;

/// Whether the managers are registered; set only once all of them are.
/// Start-up and shut-down are serialised by their callers.
bool s_imageManagersRegistered = false;

/// Creates one manager and hands it to the registry, which holds it from
/// then on (the registry's references alone keep it alive).
template <class Manager>
void imageLibraryRegister()
{
    kyImageManager::registerManager(new Manager);
}

} // namespace

void kyInitializeImageManagers()
{
    if (s_imageManagersRegistered)
        return;
    kyMessage::message(kyImageLibraryRegistrationLevel, "--- Registered Image Managers ------------");
    imageLibraryRegister<kyImageManager_kyi>();
    imageLibraryRegister<kyImageManager_bmp>();
    imageLibraryRegister<kyImageManager_rgb>();
    imageLibraryRegister<kyImageManager_pfi>();
    imageLibraryRegister<kyImageManager_png>();
    imageLibraryRegister<kyImageManager_dds>();
    imageLibraryRegister<kyImageManager_cmv>();
    imageLibraryRegister<kyImageManager_raw>();
    imageLibraryRegister<kyImageManager_mat>();
    imageLibraryRegister<kyImageManager_ktx>();
    kyMessage::message(kyImageLibraryRegistrationLevel, "------------------------------------------");
    kyImageManager::registerImageFactoryObjects();
    s_imageManagersRegistered = true;
}

void kyUninitializeImageManagers()
{
    if (!s_imageManagersRegistered)
        return;
    kyImageManager::unregisterManagers();
    kyImageManager::clearCachedImages(true);
    s_imageManagersRegistered = false;
}

void kyCheckLibraryVersion_image(int major, int minor, int patch)
{
    kyCheckLibraryVersion("image", major, minor, patch, KY_IMAGE_VERSION_MAJOR, KY_IMAGE_VERSION_MINOR,
                          KY_IMAGE_VERSION_PATCH);
}

kyLibReference* kyGetLibReference_image()
{
    // An address of this library finds the library itself.
    return kyGetLibReferenceOf(reinterpret_cast<const void*>(&kyGetLibReference_image));
}
