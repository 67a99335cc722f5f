#ifndef KYREFIMAGE_H
#define KYREFIMAGE_H

#include "kyImage.h"

/// An image that streams store by its name (a URL) instead of its pixels;
/// reading it back loads the pixels from that URL. In memory it is a plain
/// kyImage with a run-time type of its own.
class KYBASE_EXPORT kyRefImage : public kyImage
{
    KY_DECLARE_TYPE()

public:
    explicit kyRefImage(const kyString& name = kyString());
    kyRefImage(const kyRefImage& other) = default;
    ~kyRefImage() override;

    /// A deep copy that is a kyRefImage too (reference count 0).
    kyReference* clone() const override;

    /// Writes the object part and the name (the reference URL) only.
    void write(kySerializeAdapter* adapter) override;
    /// Reads the object part and the name, then loads the image the name
    /// refers to through kyImageManager::loadImage and takes over its layout
    /// and pixels. A name with a scheme is the URL; otherwise a leading "./"
    /// or ".\" is dropped and the name is resolved against the reading
    /// adapter's URL base and default path. The adapter's URL options are
    /// appended after "?". The load never touches the image cache, is quiet
    /// when the adapter's flags carry 0x400, and refuses the URL schemes that
    /// name raw memory ("mem:", "adapt:"), since the name comes from data.
    /// When nothing loads, the image keeps its former layout and pixels.
    void read(kySerializeAdapter* adapter) override;
    unsigned int getDataSize(kySerializeAdapter* adapter = nullptr) const override;
};

#endif
