/*
 * Registers the run-time type and makes clone copy-construct a heap object.
 */
#include "kyRefImage.h"

KY_DEFINE_TYPE(kyRefImage, kyImage);

kyRefImage::kyRefImage(const kyString& name) : kyImage(name) {}

kyRefImage::~kyRefImage() = default;

kyReference* kyRefImage::clone() const
{
    return new kyRefImage(*this);
}
