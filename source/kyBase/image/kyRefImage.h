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
};

#endif
