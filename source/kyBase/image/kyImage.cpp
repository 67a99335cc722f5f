/*
 * Implements an image as a byte array plus the layout that says how to read it. The layout setters
 * ignore equal values and otherwise go through layoutChanged, which raises the update ID, marks
 * the array as not created and drops the cached row size or the preset type where the change
 * affects them. The array functions derive the byte count from row size, height and depth, so
 * layout and size are set before createArray. An image can also hold a list of sub-images and add
 * an amount to a process-wide total guarded by a mutex.
 */
#include "kyImage.h"

#include "kyBodyGuard.h"
#include "kyImageManager.h"
#include "kyMemory.h"
#include "kyMutex.h"

#include <cmath>
#include <cstring>

KY_DEFINE_TYPE(kyImage, kyObject);

namespace {

/// The library offers images to object streams from the moment it is
/// loaded. The registration needs the image's type record, built in this
/// file just above: static initialisers of different files (and of
/// different unity batches) run in no fixed order.
const bool s_imageFactoryRegistered = (kyImageManager::registerImageFactoryObjects(), true);

} // namespace

namespace {

/// The mutex and the total of the registered image data; never destroyed,
/// so images released during unload still find them.
kyMutex& imageRegisteredDataMutex()
{
    // A local static is initialised once even when several threads make the first call together.
    static kyMutex* s_mutex = new kyMutex(false);
    return *s_mutex;
}

unsigned long long& imageRegisteredDataTotal()
{
    // The reference handed out is used only while imageRegisteredDataMutex is held; the counter
    // has no protection of its own.
    static unsigned long long s_total = 0;
    return s_total;
}

/// One row of the preset table of createImage.
struct kyImagePreset
{
    kyImageFormat format;
    kyComponentType componentType;
    unsigned char components;
    // Rows are padded to a multiple of this many bytes.
    unsigned char alignment;
    // An average, fractional where components share bytes: 4 components of 0.5 make a 2-byte
    // pixel, and 0.125 is one bit per pixel.
    float bytesPerComponent;
    bool lsbFirst;
};

/// The presets 0 to 30 (14 repeats 1).
const kyImagePreset kImagePresets[31] = {
    {KY_IMAGE_FORMAT_RGB, KY_COMPONENT_TYPE_UNSIGNED_BYTE, 3, 4, 1.0f, false},
    {KY_IMAGE_FORMAT_RGBA, KY_COMPONENT_TYPE_UNSIGNED_BYTE, 4, 4, 1.0f, false},
    {KY_IMAGE_FORMAT_LUMINANCE, KY_COMPONENT_TYPE_UNSIGNED_BYTE, 1, 1, 1.0f, false},
    {KY_IMAGE_FORMAT_LUMINANCE, KY_COMPONENT_TYPE_HALF_FLOAT, 1, 2, 2.0f, false},
    {KY_IMAGE_FORMAT_LUMINANCE_ALPHA, KY_COMPONENT_TYPE_UNSIGNED_BYTE, 2, 2, 1.0f, false},
    {KY_IMAGE_FORMAT_LUMINANCE_ALPHA, KY_COMPONENT_TYPE_HALF_FLOAT, 2, 4, 2.0f, false},
    {KY_IMAGE_FORMAT_DEPTH_COMPONENT, KY_COMPONENT_TYPE_FLOAT, 1, 4, 4.0f, false},
    {KY_IMAGE_FORMAT_COLOR_INDEX, KY_COMPONENT_TYPE_BITMAP, 1, 1, 0.125f, false},
    {KY_IMAGE_FORMAT_BGRA, KY_COMPONENT_TYPE_UNSIGNED_SHORT_1_5_5_5_REV, 4, 1, 0.5f, true},
    // The single-precision number nearest 2/3 (bits 0x3F2AAAAB).
    {KY_IMAGE_FORMAT_BGR, KY_COMPONENT_TYPE_UNSIGNED_SHORT_5_6_5_REV, 3, 1, __builtin_bit_cast(float, 0x3F2AAAABu), true},
    {KY_IMAGE_FORMAT_RGBA, KY_COMPONENT_TYPE_FLOAT, 4, 16, 4.0f, false},
    {KY_IMAGE_FORMAT_RGB, KY_COMPONENT_TYPE_FLOAT, 3, 12, 4.0f, false},
    {KY_IMAGE_FORMAT_RGBA, KY_COMPONENT_TYPE_HALF_FLOAT, 4, 8, 2.0f, false},
    {KY_IMAGE_FORMAT_RGB, KY_COMPONENT_TYPE_HALF_FLOAT, 3, 6, 2.0f, false},
    {KY_IMAGE_FORMAT_RGBA, KY_COMPONENT_TYPE_UNSIGNED_BYTE, 4, 4, 1.0f, false},
    {KY_IMAGE_FORMAT_RGB_S3TC_DXT1, KY_COMPONENT_TYPE_UNSIGNED_BYTE, 3, 4, 1.0f, false},
    {KY_IMAGE_FORMAT_RGBA_S3TC_DXT1, KY_COMPONENT_TYPE_UNSIGNED_BYTE, 4, 4, 1.0f, false},
    {KY_IMAGE_FORMAT_RGBA_S3TC_DXT3, KY_COMPONENT_TYPE_UNSIGNED_BYTE, 4, 4, 1.0f, false},
    {KY_IMAGE_FORMAT_RGBA_S3TC_DXT5, KY_COMPONENT_TYPE_UNSIGNED_BYTE, 4, 4, 1.0f, false},
    {KY_IMAGE_FORMAT_LUMINANCE, KY_COMPONENT_TYPE_UNSIGNED_SHORT, 1, 1, 2.0f, false},
    {KY_IMAGE_FORMAT_LUMINANCE, KY_COMPONENT_TYPE_FLOAT, 1, 1, 4.0f, false},
    {KY_IMAGE_FORMAT_RGB, KY_COMPONENT_TYPE_UNSIGNED_SHORT, 3, 4, 2.0f, false},
    {KY_IMAGE_FORMAT_RGBA, KY_COMPONENT_TYPE_UNSIGNED_SHORT, 4, 4, 2.0f, false},
    {KY_IMAGE_FORMAT_BGRA, KY_COMPONENT_TYPE_UNSIGNED_SHORT, 4, 4, 2.0f, false},
    {KY_IMAGE_FORMAT_BGR, KY_COMPONENT_TYPE_UNSIGNED_BYTE, 3, 4, 1.0f, false},
    {KY_IMAGE_FORMAT_BGRA, KY_COMPONENT_TYPE_UNSIGNED_BYTE, 4, 4, 1.0f, false},
    {KY_IMAGE_FORMAT_RGB8_ETC2, KY_COMPONENT_TYPE_UNSIGNED_BYTE, 3, 4, 1.0f, false},
    {KY_IMAGE_FORMAT_RGB8_PUNCHTHROUGH_ALPHA1_ETC2, KY_COMPONENT_TYPE_UNSIGNED_BYTE, 4, 4, 1.0f, false},
    {KY_IMAGE_FORMAT_RGBA8_ETC2_EAC, KY_COMPONENT_TYPE_UNSIGNED_BYTE, 4, 4, 1.0f, false},
    {KY_IMAGE_FORMAT_R11_EAC, KY_COMPONENT_TYPE_UNSIGNED_BYTE, 1, 4, 1.0f, false},
    {KY_IMAGE_FORMAT_RG11_EAC, KY_COMPONENT_TYPE_UNSIGNED_BYTE, 2, 4, 1.0f, false},
};

/// The sub-image list: a kyRefList that can also insert at a position.
class kyImageSubImageList : public kyRefList<kyImage>
{
public:
    kyImageSubImageList() = default;
    /// The list copy: entries cloned or shared by their copy rule, the
    /// source's node-recycling setting.
    explicit kyImageSubImageList(const kyRefList<kyImage>& source) { this->copyFrom(source); }

    /// Links image so that it becomes entry index (0 < index < count).
    void insertAt(kyImage* image, unsigned int index)
    {
        // The walk stops at the entry before the target place: for index 2 it steps once, from
        // entry 0 to entry 1, and the new node is linked behind that. Index 0 has no such entry
        // and a large index would run off the list, so addSubImage sends those cases to insert and
        // append.
        Node* previous = m_first;
        for (unsigned int i = 1; i < index; ++i)
            previous = previous->m_next;
        Node* node = takeNode();
        node->m_sortValue = 0;
        node->m_item = image;
        node->m_next = previous->m_next;
        previous->m_next = node;
        if (!node->m_next)
            m_last = node;
        ++m_count;
        onInsert(image);
    }
};

} // namespace

// A new image is custom, without format, width or height, but its depth is 1, so a flat image
// needs only the other two sizes. Byte swapping and LSB-first start as true here, whereas
// createImage turns both off before it applies a preset. The sub-image list stays null until it is
// needed.
kyImage::kyImage(const kyString& name)
    : kyObject(),
      kyNameInterface(name),
      kyUpdateIDFeatureInterface(),
      m_imageType(KY_IMAGE_TYPE_CUSTOM),
      m_format(KY_IMAGE_FORMAT_NONE),
      m_componentType(KY_COMPONENT_TYPE_NONE),
      m_alignment(0),
      m_swapBytes(true),
      m_rowLength(0),
      m_skipRows(0),
      m_skipPixels(0),
      m_lsbFirst(true),
      m_bytesPerComponent(0.0f),
      m_components(0),
      m_array(1),
      m_width(0),
      m_height(0),
      m_depth(1),
      m_rowSize(0),
      m_createdArray(false),
      m_rowSizeValid(false),
      m_subImages(nullptr),
      m_registeredAmount(0)
{
}

// The feature interface is built anew instead of copied, so the copy has its own address-based
// update ID and its consumers find every feature changed. A sub-image list is made only when the
// source has one.
kyImage::kyImage(const kyImage& other)
    : kyObject(other),
      kyNameInterface(other),
      kyUpdateIDFeatureInterface(),
      m_imageType(other.m_imageType),
      m_format(other.m_format),
      m_componentType(other.m_componentType),
      m_alignment(other.m_alignment),
      m_swapBytes(other.m_swapBytes),
      m_rowLength(other.m_rowLength),
      m_skipRows(other.m_skipRows),
      m_skipPixels(other.m_skipPixels),
      m_lsbFirst(other.m_lsbFirst),
      m_bytesPerComponent(other.m_bytesPerComponent),
      m_components(other.m_components),
      m_array(other.m_array),
      m_width(other.m_width),
      m_height(other.m_height),
      m_depth(other.m_depth),
      m_rowSize(other.m_rowSize),
      m_createdArray(other.m_createdArray),
      m_rowSizeValid(other.m_rowSizeValid),
      m_subImages(other.m_subImages ? new kyImageSubImageList(*other.m_subImages) : nullptr),
      // A copy registers nothing, so the total stays the sum of the live
      // images' amounts.
      m_registeredAmount(0)
{
}

kyImage::~kyImage()
{
    // Takes this image's amount out of the process-wide total, which would otherwise go on
    // counting an image that no longer exists.
    unRegisterImageData();
    removeAllSubImages();
}

kyReference* kyImage::clone() const
{
    return new kyImage(*this);
}

kyImage* kyImage::cloneImageType() const
{
    // Only the layout is carried over: the new image has no name, size, bytes or sub-images.
    kyImage* image = new kyImage();
    image->setAlignment(m_alignment);
    image->setSwapBytes(m_swapBytes);
    image->setRowLength(m_rowLength);
    image->setSkipRows(m_skipRows);
    image->setSkipPixels(m_skipPixels);
    image->setLSBFirst(m_lsbFirst);
    image->setFormat(m_format);
    image->setComponents(m_components);
    image->setComponentType(m_componentType);
    image->setBytesPerComponent(m_bytesPerComponent);
    // The type has to come last, because each setter above that changes a value sets the type back
    // to custom.
    image->setImageType(m_imageType);
    return image;
}

kyImage* kyImage::createImage(kyImageType type, const kyString& name)
{
    kyImage* image = new kyImage(name);
    image->setRowLength(0);
    image->setSkipRows(0);
    image->setSkipPixels(0);
    image->setSwapBytes(false);
    image->setLSBFirst(false);
    const unsigned int index = static_cast<unsigned int>(type);
    // The cast turns a negative type into a large number, so one comparison covers both ends. A
    // type outside the table gets no preset and keeps the constructor's empty format, yet is still
    // recorded below.
    if (index <= 30) {
        const kyImagePreset& preset = kImagePresets[index];
        image->setAlignment(preset.alignment);
        image->setFormat(preset.format);
        image->setComponentType(preset.componentType);
        image->setComponents(preset.components);
        image->setBytesPerComponent(preset.bytesPerComponent);
        if (preset.lsbFirst)
            image->setLSBFirst(true);
    }
    // Set after the preset's values for the same reason as in cloneImageType: the setters reset
    // the type to custom.
    image->setImageType(type);
    return image;
}

kyImage* kyImage::createChecker(kyRGBA colour1, kyRGBA colour2, kyImageType type, unsigned int width,
                                unsigned int height, unsigned int cellWidth, unsigned int cellHeight)
{
    kyImage* image = createImage(type, kyString("Checker"));
    image->setSize(width, height, 1);
    for (unsigned int x = 0; x < width; ++x) {
        for (unsigned int y = 0; y < height; ++y) {
            // Cells are counted along both axes and the parity of the sum picks the colour. With
            // cells of 8 by 8, pixel (0,0) gives 0 and colour2, (8,0) gives 1 and colour1, and
            // (8,8) gives 2 and colour2 again. Both cell sizes must be non-zero, as they are
            // divisors.
            const unsigned int cell = x / cellWidth + y / cellHeight;
            image->setPixel(x, y, (cell & 1) ? colour1 : colour2, 0);
        }
    }
    return image;
}

bool kyImage::operator==(const kyImage& other) const
{
    // Equality rests on the image type and the array's bytes; name, size and sub-images take no
    // part.
    if (m_imageType != other.m_imageType)
        return false;
    const unsigned int count = m_array.getSize();
    if (count != other.m_array.getSize())
        return false;
    // Two empty arrays are equal without a call to memcmp, which must not be given null pointers.
    return count == 0 || std::memcmp(m_array.getData(), other.m_array.getData(), count) == 0;
}

// --- Layout setters --------------------------------------------------------------------

void kyImage::layoutChanged(bool rowSize, bool custom)
{
    // The flag rowSize says that the cached row size no longer holds, and custom that the image
    // has left its preset. The bytes stay in the array, but they were made for the former layout,
    // so the array no longer counts as created.
    updateID(KY_IMAGE_FEATURE_LAYOUT);
    m_createdArray = false;
    if (rowSize)
        m_rowSizeValid = false;
    if (custom)
        m_imageType = KY_IMAGE_TYPE_CUSTOM;
}

// The format does not enter computeRowSize, so the cached row size survives while the type turns
// custom.
void kyImage::setFormat(const kyImageFormat& format)
{
    if (format == m_format)
        return;
    m_format = format;
    layoutChanged(false, true);
}

// The bytes per component are not adjusted here; a caller that switches the component type sets
// them separately, as createImage does.
void kyImage::setComponentType(const kyComponentType& type)
{
    if (type == m_componentType)
        return;
    m_componentType = type;
    layoutChanged(false, true);
}

void kyImage::setComponents(const unsigned char& components)
{
    if (components == m_components)
        return;
    m_components = components;
    layoutChanged(true, true);
}

void kyImage::setBytesPerComponent(const float& bytes)
{
    // Unordered values count as a change, so a NaN is always stored.
    if (bytes == m_bytesPerComponent)
        return;
    m_bytesPerComponent = bytes;
    layoutChanged(true, true);
}

void kyImage::setAlignment(const unsigned char& alignment)
{
    if (alignment == m_alignment)
        return;
    m_alignment = alignment;
    layoutChanged(true, true);
}

void kyImage::setSwapBytes(const bool& swap)
{
    if (swap == m_swapBytes)
        return;
    m_swapBytes = swap;
    layoutChanged(false, true);
}

void kyImage::setRowLength(const unsigned int& length)
{
    if (length == m_rowLength)
        return;
    m_rowLength = length;
    layoutChanged(true, true);
}

void kyImage::setSkipRows(const unsigned int& rows)
{
    if (rows == m_skipRows)
        return;
    m_skipRows = rows;
    layoutChanged(false, true);
}

void kyImage::setSkipPixels(const unsigned int& pixels)
{
    if (pixels == m_skipPixels)
        return;
    m_skipPixels = pixels;
    layoutChanged(false, true);
}

void kyImage::setLSBFirst(const bool& lsbFirst)
{
    if (lsbFirst == m_lsbFirst)
        return;
    m_lsbFirst = lsbFirst;
    layoutChanged(false, true);
}

// Width enters the row size, so the cache is dropped, but size is no part of a preset and the
// image type stays.
void kyImage::setWidth(unsigned int width)
{
    if (width == m_width)
        return;
    m_width = width;
    layoutChanged(true, false);
}

// Height only multiplies the number of rows, so neither the cached row size nor the type is
// affected.
void kyImage::setHeight(unsigned int height)
{
    if (height == m_height)
        return;
    m_height = height;
    layoutChanged(false, false);
}

void kyImage::setDepth(unsigned int depth)
{
    // Depth 0 is ignored, which keeps the depth at 1 or more; setSize with depth 0 therefore
    // leaves the former depth in place.
    if (depth == 0 || depth == m_depth)
        return;
    m_depth = depth;
    layoutChanged(false, false);
}

void kyImage::setSize(unsigned int width, unsigned int height, unsigned int depth)
{
    setWidth(width);
    setHeight(height);
    setDepth(depth);
}

// --- Sizes and the array -----------------------------------------------------------------

unsigned int kyImage::getRowSize(unsigned int width)
{
    if (m_rowSizeValid)
        return m_rowSize;
    unsigned int size;
    // A row that does not fit 32 bits raises KY_BAD_ALLOC before the cache is written.
    if (!computeRowSize(width, size))
        KY_BAD_ALLOC();
    m_rowSize = size;
    m_rowSizeValid = true;
    return m_rowSize;
}

bool kyImage::computeRowBytes(unsigned int width, unsigned long long& row) const
{
    // The product is rounded to float at each step before it is rounded up. For one pixel of 3
    // components at the float nearest 2/3, float arithmetic gives exactly 2, while in double the
    // product lies slightly above 2 and ceil would make it 3 bytes.
    float p = static_cast<float>(width) * m_bytesPerComponent;
    p = p * static_cast<float>(m_components);
    const double bytes = std::ceil(static_cast<double>(p));
    // NaN or negative bytes per component give no size either.
    if (!(bytes >= 0.0 && bytes <= 4294967295.0))
        return false;
    row = static_cast<unsigned long long>(bytes);
    return true;
}

bool kyImage::computeRowSize(unsigned int width, unsigned int& size) const
{
    // Held in 64 bits so that the padding added to a row close to 4294967295 cannot wrap before
    // the range test.
    unsigned long long row;
    if (!computeRowBytes(width, row))
        return false;
    // Five pixels of 3 bytes take 15 bytes; with alignment 4 the remainder is 3, so 1 byte is
    // added and the row has 16. Alignment 0 means no padding and is tested first, because a
    // remainder by 0 is undefined.
    if (m_alignment != 0 && row % m_alignment != 0)
        row += m_alignment - row % m_alignment;
    if (row > 0xFFFFFFFFull)
        return false;
    size = static_cast<unsigned int>(row);
    return true;
}

unsigned int kyImage::getArraySize(unsigned int width, unsigned int height, unsigned int depth)
{
    // Three zeros ask for the size the array has now. createArray does not run into this with an
    // image of no width and height, since setDepth refuses 0; the size is then computed as 0.
    if (width == 0 && height == 0 && depth == 0)
        return m_array.getSize();
    // Each product of two 32-bit factors fits 64 bits; a result beyond 32
    // bits cannot be allocated.
    unsigned long long size = static_cast<unsigned long long>(getRowSize(width)) * height;
    if (size > 0xFFFFFFFFull)
        KY_BAD_ALLOC();
    size *= depth;
    if (size > 0xFFFFFFFFull)
        KY_BAD_ALLOC();
    return static_cast<unsigned int>(size);
}

kyImage::PixelArray& kyImage::createArray(bool clear)
{
    const unsigned int size = getArraySize(m_width, m_height, m_depth);
    // Read before the resize, because only bytes past the old end are zeroed below: growing from
    // 32 to 48 bytes clears bytes 32 to 47 and leaves the first 32 alone.
    const unsigned int old = m_array.getSize();
    m_array.setSize(size);
    if (clear) {
        if (size)
            std::memset(reinterpret_cast<unsigned char*>(m_array.getData()), 0, size);
        // Only the clearing path reports changed content; without clear, this function raises no
        // content change.
        updateID(KY_IMAGE_FEATURE_CONTENT);
    } else if (size > old) {
        // Bytes that come into use get a defined value.
        std::memset(reinterpret_cast<unsigned char*>(m_array.getData()) + old, 0, size - old);
    }
    m_createdArray = true;
    return m_array;
}

kyImage::PixelArray& kyImage::createArrayUninitialised()
{
    const unsigned int size = getArraySize(m_width, m_height, m_depth);
    // The pixel bytes are left for the caller to write in full; only the padding at the end of
    // each row is filled here.
    m_array.setSizeUninitialised(size);
    const unsigned int rowSize = getRowSize(m_width);
    unsigned long long used;
    if (!computeRowBytes(m_width, used))
        KY_BAD_ALLOC();
    if (size && rowSize > used) {
        // Padding the caller does not write: set to 0, so that no byte of
        // the image is ever left unset.
        unsigned char* row = reinterpret_cast<unsigned char*>(m_array.getData());
        // Gives height times depth. The divisor cannot be 0, since rowSize is greater than used.
        // With 15 used bytes in a 16-byte row, the loop clears one byte per row.
        const unsigned int rows = size / rowSize;
        for (unsigned int y = 0; y < rows; ++y, row += rowSize)
            std::memset(row + used, 0, rowSize - static_cast<unsigned int>(used));
    }
    m_createdArray = true;
    // The change is reported before the caller has written its pixels through the returned
    // reference.
    updateID(KY_IMAGE_FEATURE_CONTENT);
    return m_array;
}

kyImage::PixelArray& kyImage::setArrayUninitialised(unsigned int count)
{
    // The count is taken as given and is not compared with the size that the layout would yield.
    m_array.setSizeUninitialised(count);
    m_createdArray = true;
    updateID(KY_IMAGE_FEATURE_CONTENT);
    return m_array;
}

void kyImage::setArray(const unsigned char* bytes, unsigned int count)
{
    // The source must not point into this image's own array: the resize comes before the copy, and
    // memcpy does not allow overlapping ranges. With count 0 the pointer is not read and may be
    // null.
    m_array.setSize(count);
    if (count)
        std::memcpy(reinterpret_cast<unsigned char*>(m_array.getData()), bytes, count);
    m_createdArray = true;
    updateID(KY_IMAGE_FEATURE_CONTENT);
}

void kyImage::setArray(const kyArray<unsigned char>& bytes)
{
    const unsigned int count = bytes.getSize();
    m_array.setSize(count);
    // Reads each element through get, so the copy does not depend on how the source stores its
    // elements.
    for (unsigned int i = 0; i < count; ++i)
        m_array.getData()[i] = bytes.get(i);
    m_createdArray = true;
    updateID(KY_IMAGE_FEATURE_CONTENT);
}

void kyImage::setArray(const kyDynamicArray<unsigned char>& bytes)
{
    setArray(bytes.getData(), bytes.getSize());
}

void kyImage::setArray(const PixelArray& bytes)
{
    // An image given its own array already has the bytes in place, so only the created flag and
    // the content change are recorded, and the overlapping copy is avoided.
    if (&bytes == &m_array) {
        m_createdArray = true;
        updateID(KY_IMAGE_FEATURE_CONTENT);
        return;
    }
    // The cast below treats the wrapped elements as consecutive bytes, which holds only while the
    // wrapper adds no size.
    static_assert(sizeof(kyQuadWordAligned<unsigned char>) == 1, "pixel bytes are plain bytes");
    setArray(reinterpret_cast<const unsigned char*>(bytes.getData()), bytes.getSize());
}

// --- Sub-images ------------------------------------------------------------------------

void kyImage::addSubImage(kyImage* image, int index)
{
    if (!image)
        return;
    // The list must be made as kyImageSubImageList, as in the copy constructor and
    // getSubImageList, because the last branch below casts to that type to reach insertAt.
    if (!m_subImages)
        m_subImages = new kyImageSubImageList();
    // A negative index or one past the end appends, and so does index 0 on an empty list. With two
    // entries, index 1 is the only one that goes to insertAt.
    if (index < 0 || static_cast<unsigned int>(index) >= m_subImages->getSize())
        m_subImages->append(image);
    else if (index == 0)
        m_subImages->insert(image);
    else
        static_cast<kyImageSubImageList*>(m_subImages)->insertAt(image, static_cast<unsigned int>(index));
}

kyImage* kyImage::getSubImage(unsigned int index) const
{
    if (!m_subImages || index >= m_subImages->getSize())
        return nullptr;
    // Each call walks from the first node, so a loop over all sub-images by index takes quadratic
    // time.
    kyRefList<kyImage>::Node* node = m_subImages->getFirstNode();
    for (unsigned int i = 0; i < index; ++i)
        node = node->m_next;
    return node->m_item;
}

unsigned int kyImage::getNumberOfSubImages() const
{
    return m_subImages ? m_subImages->getSize() : 0;
}

bool kyImage::hasSubImage() const
{
    // The count is checked too, because getSubImageList may have created a list that is still
    // empty.
    return m_subImages && m_subImages->getSize() != 0;
}

kyRefList<kyImage>& kyImage::getSubImageList()
{
    // Created on demand so that a reference can be returned. That reference becomes invalid once
    // removeAllSubImages runs, which removeSubImage also does when it empties the list.
    if (!m_subImages)
        m_subImages = new kyImageSubImageList();
    return *m_subImages;
}

void kyImage::removeSubImage(kyImage* image)
{
    if (!m_subImages)
        return;
    m_subImages->remove(image);
    // An emptied list is deleted, bringing the image back to the null pointer it started with.
    if (m_subImages->isEmpty())
        removeAllSubImages();
}

void kyImage::removeAllSubImages()
{
    // The member is cleared before the delete, so code that runs while the entries are released
    // finds an image without sub-images.
    kyRefList<kyImage>* list = m_subImages;
    m_subImages = nullptr;
    delete list;
}

// --- Registered image data -----------------------------------------------------------

void kyImage::registerImageData(unsigned int size)
{
    kyBodyGuard guard(imageRegisteredDataMutex());
    unsigned long long& total = imageRegisteredDataTotal();
    // The former amount is taken out first, so registering again replaces it instead of adding to
    // it: 100 and then 60 leaves this image counted with 60. The total contains that amount
    // already, so the subtraction cannot fall below 0. Size 0 stands for the array's current size.
    total -= m_registeredAmount;
    m_registeredAmount = size ? size : m_array.getSize();
    total += m_registeredAmount;
}

void kyImage::unRegisterImageData()
{
    // An image with nothing registered returns without taking the lock, which also makes a second
    // call harmless.
    if (m_registeredAmount == 0)
        return;
    kyBodyGuard guard(imageRegisteredDataMutex());
    imageRegisteredDataTotal() -= m_registeredAmount;
    m_registeredAmount = 0;
}

unsigned long long kyImage::getRegisteredImageData()
{
    // The lock keeps the read from falling between the subtraction and the addition in
    // registerImageData.
    kyBodyGuard guard(imageRegisteredDataMutex());
    return imageRegisteredDataTotal();
}
