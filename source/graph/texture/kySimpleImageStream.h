#ifndef KYSIMPLEIMAGESTREAM_H
#define KYSIMPLEIMAGESTREAM_H

#include "kyGraphExport.h"
#include "kyImage.h"
#include "kyObjectReceiver.h"

/// An image fed by an object receiver: every image that arrives on the
/// receiver's URL replaces this image's contents under the node edit lock
/// and counts as a content change (update mask 1), so a texture showing it
/// uploads the new pixels on its next activation.
class KYGRAPH_EXPORT kySimpleImageStream : public kyImage, public kyObjectReceiver
{
    KY_DECLARE_TYPE()

public:
    /// An image with an empty name and a receiver named url (frames must
    /// carry that name) reading adapter (or, without one, what openURL
    /// opens). The receiving thread is started with run().
    kySimpleImageStream(const kyString& url = kyString(), kySerializeAdapter* adapter = nullptr);
    /// The image part and a receiver of the same name on the same URL.
    kySimpleImageStream(const kySimpleImageStream& other);
    ~kySimpleImageStream() override;

    kyReference* clone() const override;

    /// Copies a received kyImage into this image under the edit lock; other
    /// objects are ignored.
    void onObject(kyObject* object) override;

    /// The image part, then the receiver part.
    void write(kySerializeAdapter* adapter) override;
    void read(kySerializeAdapter* adapter) override;
    unsigned int getDataSize(kySerializeAdapter* adapter = nullptr) const override;

private:
    /// Pixels, layout, name and sub-images of source.
    void assignImage(kyImage* source);
};

#endif
