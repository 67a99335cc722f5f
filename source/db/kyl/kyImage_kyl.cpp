#include "kyImage_kyl.h"

#include "implementation/kyKYLHandlerSupport.h"
#include "kyKYLReader.h"
#include "kyKYLWriter.h"

#include "kyImage.h"
#include "kyImageManager.h"
#include "kySerializeAdapter.h"
#include "kyTexture.h"

using namespace kyKYLHandlerSupport;

namespace {

/// Loads an image file named by a document: an absolute text as it stands,
/// then the file's name in the stream's own folder. Null when neither loads.
kyImage* kylLoadImageFile(kyXmlSax& sax, const kyString& file, unsigned long long flags)
{
    // A URL named by a document never reaches raw memory.
    flags |= KY_ADAPTER_FLAG_NO_RAW_ADDRESS;
    kyString name;
    const bool absolute = kySerializeAdapter::getURLBaseEncoding(file, nullptr, nullptr, &name, nullptr);
    if (absolute)
        if (kyImage* image = kyImageManager::loadImage(file, kyString(), flags, 0, kyString(), nullptr))
            return image;
    kySerializeAdapter* adapter = sax.getAdapter();
    const kyString local = adapter ? adapter->getURLBase() + adapter->getDefaultPath() + name : name;
    return kyImageManager::loadImage(local, kyString(), flags, 0, kyString(), nullptr);
}

/// A 1 x 1 image of one pixel, named name.
kyImage* kylPlaceholderImage(kyImageType type, const kyRGBA& pixel, const kyString& name)
{
    kyImage* image = kyImage::createImage(type, kyString());
    image->setSize(1, 1, 1);
    image->createArray(true);
    image->setPixel(0, 0, pixel);
    image->setName(name);
    return image;
}

/// The image an element without "ref" stands for (null when it loads none).
kyRefPointer<kyImage> kylElementImage(kyXmlSax& sax, unsigned long long loadFlags)
{
    const unsigned long long flags = (yesNo(sax, "flip_dds") ? FLAG_FLIP_DDS : 0ull) | loadFlags;
    if (sax.hasCurrentAttribute("file"))
        return kylLoadImageFile(sax, sax.getCurrentAttributeDecoded("file"), flags);
    if (!sax.hasCurrentAttribute("name"))
        return new kyImage();
    const kyString name = sax.getCurrentAttributeDecoded("name");
    if (name == "_SPECULAR_")
        return kylPlaceholderImage(KY_IMAGE_TYPE_LUMINANCE_8, kyRGBA(1.0f, 1.0f, 1.0f, 1.0f), name);
    if (name == "_NORMAL_")
        return kylPlaceholderImage(KY_IMAGE_TYPE_RGB_8, kyRGBA(0.5f, 0.5f, 1.0f, 1.0f), name);
    kyImage* image = new kyImage();
    image->setName(name);
    return image;
}

/// Puts image into the mip-map list, kept in ascending order of level: an
/// image of an equal level is replaced.
void kylInsertMipMap(kyTexture& texture, kyImage* image, double level)
{
    kyRefList<kyImage>& list = texture.getMipMaps();
    kyListNode<kyImage>* last = list.getLastNode();
    if (!last || level > last->m_sortValue) {
        list.insertAfter(last, image, level);
        return;
    }
    kyListNode<kyImage>* previous = nullptr;
    for (kyListNode<kyImage>* node = list.getFirstNode(); node; previous = node, node = node->m_next) {
        if (node->m_sortValue < level)
            continue;
        const bool replace = node->m_sortValue == level;
        list.insertAfter(previous, image, level);
        if (replace) {
            // The new node stands after previous; the old one after it.
            kyListNode<kyImage>* added = previous ? previous->m_next : list.getFirstNode();
            list.removeAfter(added);
        }
        return;
    }
    list.insertAfter(list.getLastNode(), image, level);
}

} // namespace

kyParseResult kyImage_kyl::read(kyXmlSax& sax, kyRefPointer<kyReference>& object)
{
    kyKYLReader* reader = kyKYLReader::cast(sax);
    if (!reader)
        return KY_PARSE_NO_MATCH;
    if (!takeReference(*reader, sax, "kyImage", object))
        return KY_PARSE_ERROR;
    const unsigned long long flags = loadFlags(sax);
    if (!as<kyImage>(object.get())) {
        kyRefPointer<kyImage> loaded = kylElementImage(sax, flags);
        object = loaded.get();
    }
    kyImage* image = as<kyImage>(object.get());
    // Without an image the number names nothing.
    if (image && !registerId(*reader, sax, image))
        return KY_PARSE_ERROR;
    if (sax.hasCurrentAttribute("transparency_color")) {
        if (reader->parseVec4(sax.getCurrentAttribute("transparency_color")) != KY_PARSE_OK) {
            reader->setError("Failed to parse tranparency color in kyImage");
            return KY_PARSE_ERROR;
        }
        if (image)
            image->setTransparencyColor(kyRGBA(reader->getCurrentVec4()), real(sax, "transparency_color_level"));
    }
    kyTexture* texture =
        sax.hasCurrentAttribute("texture") ? as<kyTexture>(reader->getReference(number(sax, "texture"))) : nullptr;
    if (!texture || !image)
        return KY_PARSE_NO_MATCH;
    if (sax.hasCurrentAttribute("mipmap")) {
        kylInsertMipMap(*texture, image, sax.getCurrentAttribute("mipmap").real('.'));
    } else {
        texture->setImage(image, false);
        // A texture that keeps another image (a resampled one) has the cache
        // hand that one out from now on.
        if (texture->getImage() != image)
            kyImageManager::updateCachedImage(image, texture->getImage());
    }
    if (yesNo(sax, "generate_mipmap") || (flags & FLAG_BUILD_MIPMAPS))
        texture->createMipMaps(true, true);
    return KY_PARSE_NO_MATCH;
}

void kyImage_kyl::write(kyXmlSax& sax, const kyReference* object)
{
    kyKYLWriter* writer = kyKYLWriter::cast(sax);
    const kyImage* image = as<kyImage>(object);
    if (!writer || !image)
        return;
    sax.writeAttribute("id", kyKYLWriter::number(writer->getLinkNumber(image)));
    if (loadFlags(sax) & FLAG_FLIP_DDS)
        sax.writeAttribute("flip_dds", "yes");
    const kyString& name = image->getName();
    if (name.find('.') < name.length())
        sax.writeAttribute("file", name);
    else if (!name.isEmpty())
        sax.writeAttribute("name", name);
}
