// raw: bare pixel components described by the side file "attributes.xml"
// (see kyImageManager_raw.h).
#include "kyImageManager_raw.h"

#include "kyDynamicTypeContainer.h"
#include "kyDynamicTypeCustom.h"
#include "kyError.h"
#include "kyImage.h"
#include "kyImagePixelLimit.h"
#include "kyMessage.h"
#include "kyRefPointer.h"
#include "kySerializeAdapter.h"
#include "kySerializeString.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// The name is fixed, so raw images in one directory share one side file and are all decoded by the
// same attributes.
const char* const kRawSideFile = "attributes.xml";
const char* const kRawChannels[4] = {"red", "green", "blue", "alpha"};

/// A count or index from the side file, truncated; false when it is
/// negative or beyond 32 bits.
bool rawCount(const kyDynamicTypeContainer& attributes, const char* key, unsigned int& value)
{
    // Truncation comes before the range test, so 2.9 counts as 2 and -0.5 as 0, while -1 is
    // refused. The negated comparison also refuses NaN, and the upper bound keeps the cast to
    // unsigned int defined.
    const double number = std::trunc(attributes.getAttribute(kyString(key)).getNumber());
    if (!(number >= 0.0 && number <= 4294967295.0))
        return false;
    value = static_cast<unsigned int>(number);
    return true;
}

bool rawFlag(const kyDynamicTypeContainer& attributes, const char* key)
{
    return attributes.getAttribute(kyString(key)).getString().yesNo();
}

/// Whether the side file may be written next to the image: only into a
/// local directory.
bool rawLocal(const kyString& urlBase)
{
    return urlBase.isEmpty() || urlBase == kyString("file:");
}

/// Reads the side file's text and its container into attributes; false
/// (with the adapter's error) when the text is no XML value.
enum class RawSide { MISSING, READ, BAD };

RawSide rawReadSide(kySerializeAdapter* side, kyDynamicTypeContainer& attributes)
{
    kyString text;
    if (side->hasData(1)) {
        kySerializeString string;
        string.read(side);
        text = static_cast<const kyString&>(string);
    }
    unsigned char found = 0;
    const kyDynamicType value = kyDynamicType::fromXML(text, &found);
    if (!found || KY_FAIL(value))
        return RawSide::BAD;
    // The container is assigned as a whole, not key by key, so it takes the place of the defaults
    // the caller filled in. On BAD the caller's attributes stay as they were.
    attributes = kyDynamicTypeCustom<kyDynamicTypeContainer>(value).getCustomData();
    return RawSide::READ;
}

void rawWriteSide(const kyString& url, const kyDynamicTypeContainer& attributes)
{
    kyRefPointer<kySerializeAdapter> side(
        kySerializeAdapter::getURLAdapter(url, KY_SERIALIZE_OUTPUT, KY_ADAPTER_FLAG_QUIET));
    // A side file that cannot be opened for writing is passed over silently; the load goes on with
    // the attributes already in memory.
    if (!side.valid() || side->hasError())
        return;
    // The whole "cont" element, so that fromXML reads the container back.
    kySerializeString(attributes.asString(0)).write(side.get());
    side->flush();
}

/// One component as a float; the bytes are known to be there.
float rawComponent(kySerializeAdapter* adapter, unsigned int type, bool bigEndian)
{
    unsigned char bytes[4] = {0, 0, 0, 0};
    const unsigned int size = type == 1 ? 1 : type == 2 ? 2 : 4;
    adapter->read(bytes, size);
    if (type == 1)
        return bytes[0] / 255.0f;
    // The shifts below put the first byte highest, so little-endian data are reversed first. For
    // type 2, the bytes 34 12 (hex) become 12 34, giving 4660 / 65535, about 0.071.
    if (!bigEndian)
        for (unsigned int i = 0; i < size / 2; ++i)
            std::swap(bytes[i], bytes[size - 1 - i]);
    if (type == 2)
        return static_cast<float>((bytes[0] << 8) | bytes[1]) / 65535.0f;
    const unsigned int word = (static_cast<unsigned int>(bytes[0]) << 24) | (bytes[1] << 16) | (bytes[2] << 8) | bytes[3];
    // The scaling is done in double because a float cannot hold every 32-bit integer; 0x80000000
    // gives 0.5.
    if (type == 3)
        return static_cast<float>(static_cast<double>(word) * (1.0 / 4294967296.0));
    // Copying the bits reinterprets the word as a float without breaking aliasing rules. No
    // scaling follows, so values outside 0..1 pass through.
    float value;
    std::memcpy(&value, &word, 4);
    return value;
}

kyImage* rawRefuse(kySerializeAdapter* adapter, const char* text)
{
    adapter->setError(kyString(text));
    return nullptr;
}

} // namespace

KY_DEFINE_TYPE(kyImageManager_raw, kyImageManager);

kyImageManager_raw::kyImageManager_raw() = default;

kyImageManager_raw::~kyImageManager_raw() = default;

// Describes the data as a square, one-byte-per-pixel image. With 1000 bytes the side is 31, which
// uses 961 of them. All four channels, alpha included, take component 0 with factor 1 and offset
// 0, so each pixel's byte is repeated in all of them.
kyDynamicTypeContainer kyImageManager_raw::defaultAttributes(unsigned int bytes)
{
    kyDynamicTypeContainer attributes;
    const double side = std::floor(std::sqrt(static_cast<float>(bytes)));
    const kyString no = kyYesNo(0, 0);
    attributes.setAttribute(kyString("width"), kyDynamicType(side));
    attributes.setAttribute(kyString("flip_width"), kyDynamicType(no));
    attributes.setAttribute(kyString("height"), kyDynamicType(side));
    attributes.setAttribute(kyString("flip_height"), kyDynamicType(no));
    attributes.setAttribute(kyString("depth"), kyDynamicType(1.0));
    attributes.setAttribute(kyString("flip_depth"), kyDynamicType(no));
    attributes.setAttribute(kyString("image_type"), kyDynamicType(0.0));
    attributes.setAttribute(kyString("components"), kyDynamicType(1.0));
    attributes.setAttribute(kyString("component_type"), kyDynamicType(1.0));
    attributes.setAttribute(kyString("big_endian"), kyDynamicType(kyYesNo(1, 0)));
    for (const char* channel : kRawChannels) {
        const kyString name(channel);
        attributes.setAttribute(name + "_component", kyDynamicType(0.0));
        attributes.setAttribute(name + "_factor", kyDynamicType(1.0));
        attributes.setAttribute(name + "_offset", kyDynamicType(0.0));
    }
    return attributes;
}

// Attributes start as defaults, give way to the side file if there is one, and are then checked
// before an image is allocated for decoding. Pixels are read one after another in file order.
kyImage* kyImageManager_raw::loadImage(kySerializeAdapter* adapter)
{
    if (!adapter)
        return nullptr;
    kyDynamicTypeContainer attributes = defaultAttributes(adapter->length());

    // The side file: its scheme and directory are the image's.
    const kyString sideURL = adapter->getURLBase() + adapter->getDefaultPath() + kRawSideFile;
    {
        kyRefPointer<kySerializeAdapter> side(
            kySerializeAdapter::getURLAdapter(sideURL, KY_SERIALIZE_INPUT, KY_ADAPTER_FLAG_QUIET));
        if (side.valid() && !side->hasError()) {
            if (rawReadSide(side.get(), attributes) == RawSide::BAD)
                return rawRefuse(adapter, "Failed to parse XML into dynamic type");
        } else if (rawLocal(adapter->getURLBase())) {
            // Releases the adapter that failed to open before the same URL is opened for output.
            // Later loads from this directory will find the file written here and use its sizes
            // instead of computing defaults.
            side = nullptr;
            rawWriteSide(sideURL, attributes);
        }
    }

    const double type = attributes.getAttribute(kyString("image_type")).getNumber();
    // Written as a negation so that NaN is refused too. A fraction is dropped by the later cast,
    // so 2.7 selects type 2.
    if (!(type >= 0.0 && type < static_cast<double>(KY_IMAGE_TYPE_CUSTOM)))
        return rawRefuse(adapter, "Failed to create image type");
    unsigned int width = 0;
    unsigned int height = 0;
    unsigned int depth = 0;
    unsigned int components = 0;
    unsigned int componentType = 0;
    if (!rawCount(attributes, "width", width) || !rawCount(attributes, "height", height) ||
        !rawCount(attributes, "depth", depth) || !rawCount(attributes, "components", components) ||
        !rawCount(attributes, "component_type", componentType))
        return nullptr;
    const bool flipWidth = rawFlag(attributes, "flip_width");
    const bool flipHeight = rawFlag(attributes, "flip_height");
    const bool flipDepth = rawFlag(attributes, "flip_depth");
    const bool bigEndian = rawFlag(attributes, "big_endian");
    unsigned int index[4];
    float factor[4];
    float offset[4];
    for (int c = 0; c < 4; ++c) {
        const kyString name(kRawChannels[c]);
        const double number = std::trunc(attributes.getAttribute(name + "_component").getNumber());
        // An unusable number becomes the largest index, which is at or above any component count,
        // so the range check before decoding catches it.
        index[c] = number >= 0.0 && number <= 4294967295.0 ? static_cast<unsigned int>(number) : 0xFFFFFFFFu;
        factor[c] = static_cast<float>(attributes.getAttribute(name + "_factor").getNumber());
        offset[c] = static_cast<float>(attributes.getAttribute(name + "_offset").getNumber());
    }
    // An unknown component type is an error only if there is something to decode; otherwise an
    // image is returned without a size being set.
    if (componentType < 1 || componentType > 4) {
        if (static_cast<unsigned long long>(width) * height * depth * components == 0)
            return kyImage::createImage(static_cast<kyImageType>(static_cast<int>(type)), adapter->getURL());
        return rawRefuse(adapter, "Component type not implemented");
    }

    // Every component must be in the stream before anything is made.
    const unsigned int componentSize = componentType == 1 ? 1 : componentType == 2 ? 2 : 4;
    // Floating point keeps the product of five factors from wrapping around. For example, 100 x 50
    // x 1 pixels with 3 components of type 2 need 30000 bytes. Surplus bytes are accepted.
    const long double needed = static_cast<long double>(width) * height * depth * components * componentSize;
    if (needed > adapter->length())
        return nullptr;
    // The first call judges width and height only, so the depth is brought in by the second test,
    // against the same limit.
    if (!kyImagePixelLimit::allows(width, height, adapter->getName()) ||
        static_cast<unsigned long long>(width) * height * depth > kyImagePixelLimit::get())
        return nullptr;
    // The vector indexing in the loop is unchecked, so each channel's index must be proven here,
    // even for channels the image type may not store. Throwing before the image exists leaves
    // nothing to delete. Without pixels no index is used, and the check is skipped.
    for (int c = 0; c < 4; ++c)
        if (index[c] >= components && static_cast<unsigned long long>(width) * height * depth > 0)
            kyExceptionThrows::kyThrowFatal("kyArray [] index out of bounds");

    kyImage* image = kyImage::createImage(static_cast<kyImageType>(static_cast<int>(type)), adapter->getURL());
    try {
        image->setSize(width, height, depth);
        image->createArray(true);
        std::vector<float> values(components);
        // Components are interleaved in the file, with x running fastest, then y, then z. The
        // adapter is read sequentially, so this nesting must stay; flips change only where a pixel
        // is stored.
        for (unsigned int z = 0; z < depth; ++z)
            for (unsigned int y = 0; y < height; ++y)
                for (unsigned int x = 0; x < width; ++x) {
                    // The whole pixel is read before any channel is computed, because channels may
                    // pick components in any order, share one or leave some out.
                    for (unsigned int i = 0; i < components; ++i)
                        values[i] = rawComponent(adapter, componentType, bigEndian);
                    // Each channel is factor x component + offset, not clamped here: factor 2 and
                    // offset -1 turn 0.75 into 0.5.
                    const kyRGBA colour(factor[0] * values[index[0]] + offset[0],
                                        factor[1] * values[index[1]] + offset[1],
                                        factor[2] * values[index[2]] + offset[2],
                                        factor[3] * values[index[3]] + offset[3]);
                    // With width 4 and flip_width set, x = 0 is stored at 3 and x = 3 at 0.
                    image->setPixel(flipWidth ? width - 1 - x : x, flipHeight ? height - 1 - y : y, colour,
                                    flipDepth ? depth - 1 - z : z);
                }
    } catch (...) {
        // The image is held by a plain pointer, so it must be deleted here before the exception
        // travels on.
        delete image;
        throw;
    }
    return image;
}

kyString kyImageManager_raw::getExtensions()
{
    return kyString("raw");
}

unsigned int kyImageManager_raw::getVersion(const kyString&)
{
    return 1;
}

bool kyImageManager_raw::canSave()
{
    return false;
}
