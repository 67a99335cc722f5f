#ifndef KYIMAGEMANAGER_SIS_H
#define KYIMAGEMANAGER_SIS_H

#include "kyDbExport.h"
#include "kyImageManager.h"

/// Live images, pseudo-extension "sis" (simple image stream), version 1:
/// loading answers a kySimpleImageStream reading the URL's byte stream,
/// whose contents are replaced by every image object that an object sender
/// sends there under the URL attribute "channel" (default the empty name).
/// The stream starts without pixels; its receiver thread runs until the
/// image is destroyed and reopens the URL every 10 ms while it delivers
/// nothing. Saving is refused (the base message); canSave is false.
class KYDB_EXPORT kyImageManager_sis : public kyImageManager
{
public:
    kyImageManager_sis() = default;
    ~kyImageManager_sis() override;

    /// A new stream, its receiver started; never null.
    kyImage* loadImage(kySerializeAdapter* adapter) override;
    /// "sis".
    kyString getExtensions() override;
    /// 1 for any extension.
    unsigned int getVersion(const kyString& extension) override;
    /// false.
    bool canSave() override;
};

#endif
