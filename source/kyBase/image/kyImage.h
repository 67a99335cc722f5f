#ifndef KYIMAGE_H
#define KYIMAGE_H

#include "kyArray.h"
#include "kyBaseExport.h"
#include "kyDynamicArray.h"
#include "kyNameInterface.h"
#include "kyObject.h"
#include "kyQuadWordAligned.h"
#include "kyRGBA.h"
#include "kyRefList.h"
#include "kyUpdateID.h"

/// Pixel formats, valued as the graphics layer's format enumerants.
enum kyImageFormat : int {
    KY_IMAGE_FORMAT_NONE = 0,
    KY_IMAGE_FORMAT_COLOR_INDEX = 0x1900,
    KY_IMAGE_FORMAT_DEPTH_COMPONENT = 0x1902,
    KY_IMAGE_FORMAT_RGB = 0x1907,
    KY_IMAGE_FORMAT_RGBA = 0x1908,
    KY_IMAGE_FORMAT_LUMINANCE = 0x1909,
    KY_IMAGE_FORMAT_LUMINANCE_ALPHA = 0x190A,
    KY_IMAGE_FORMAT_BGR = 0x80E0,
    KY_IMAGE_FORMAT_BGRA = 0x80E1,
    KY_IMAGE_FORMAT_RGB_S3TC_DXT1 = 0x83F0,
    KY_IMAGE_FORMAT_RGBA_S3TC_DXT1 = 0x83F1,
    KY_IMAGE_FORMAT_RGBA_S3TC_DXT3 = 0x83F2,
    KY_IMAGE_FORMAT_RGBA_S3TC_DXT5 = 0x83F3,
    KY_IMAGE_FORMAT_R11_EAC = 0x9270,
    KY_IMAGE_FORMAT_RG11_EAC = 0x9272,
    KY_IMAGE_FORMAT_RGB8_ETC2 = 0x9274,
    KY_IMAGE_FORMAT_RGB8_PUNCHTHROUGH_ALPHA1_ETC2 = 0x9276,
    KY_IMAGE_FORMAT_RGBA8_ETC2_EAC = 0x9278,
};

/// Storage types of the components, valued as the graphics layer's type enumerants.
enum kyComponentType : int {
    KY_COMPONENT_TYPE_NONE = 0,
    KY_COMPONENT_TYPE_UNSIGNED_BYTE = 0x1401,
    KY_COMPONENT_TYPE_UNSIGNED_SHORT = 0x1403,
    KY_COMPONENT_TYPE_FLOAT = 0x1406,
    KY_COMPONENT_TYPE_HALF_FLOAT = 0x140B,
    KY_COMPONENT_TYPE_BITMAP = 0x1A00,
    KY_COMPONENT_TYPE_UNSIGNED_SHORT_5_6_5_REV = 0x8364,
    KY_COMPONENT_TYPE_UNSIGNED_SHORT_4_4_4_4_REV = 0x8365,
    KY_COMPONENT_TYPE_UNSIGNED_SHORT_1_5_5_5_REV = 0x8366,
};

/// The presets of kyImage::createImage; 31 marks a layout set field by field.
/// 14 has no name: it is set up as RGBA 8 and keeps the value 14.
enum kyImageType : int {
    KY_IMAGE_TYPE_RGB_8 = 0,
    KY_IMAGE_TYPE_RGBA_8 = 1,
    KY_IMAGE_TYPE_LUMINANCE_8 = 2,
    KY_IMAGE_TYPE_LUMINANCE_16F = 3,
    KY_IMAGE_TYPE_LUMINANCE_ALPHA_8 = 4,
    KY_IMAGE_TYPE_LUMINANCE_ALPHA_16F = 5,
    KY_IMAGE_TYPE_DEPTH_32F = 6,
    KY_IMAGE_TYPE_BITMAP = 7,
    KY_IMAGE_TYPE_BGRA_5551 = 8,
    KY_IMAGE_TYPE_BGR_565 = 9,
    KY_IMAGE_TYPE_RGBA_32F = 10,
    KY_IMAGE_TYPE_RGB_32F = 11,
    KY_IMAGE_TYPE_RGBA_16F = 12,
    KY_IMAGE_TYPE_RGB_16F = 13,
    KY_IMAGE_TYPE_RGB_DXT1 = 15,
    KY_IMAGE_TYPE_RGBA_DXT1 = 16,
    KY_IMAGE_TYPE_RGBA_DXT3 = 17,
    KY_IMAGE_TYPE_RGBA_DXT5 = 18,
    KY_IMAGE_TYPE_LUMINANCE_16 = 19,
    KY_IMAGE_TYPE_LUMINANCE_32F = 20,
    KY_IMAGE_TYPE_RGB_16 = 21,
    KY_IMAGE_TYPE_RGBA_16 = 22,
    KY_IMAGE_TYPE_BGRA_16 = 23,
    KY_IMAGE_TYPE_BGR_8 = 24,
    KY_IMAGE_TYPE_BGRA_8 = 25,
    KY_IMAGE_TYPE_RGB8_ETC2 = 26,
    KY_IMAGE_TYPE_RGB8A1_ETC2 = 27,
    KY_IMAGE_TYPE_RGBA8_ETC2_EAC = 28,
    KY_IMAGE_TYPE_R11_EAC = 29,
    KY_IMAGE_TYPE_RG11_EAC = 30,
    KY_IMAGE_TYPE_CUSTOM = 31,
};

/// The features an image raises through its kyUpdateIDFeatureInterface.
enum : unsigned int {
    /// The pixel contents changed.
    KY_IMAGE_FEATURE_CONTENT = 1,
    /// The layout (format, sizes, pixel-store values) changed.
    KY_IMAGE_FEATURE_LAYOUT = 2,
};

/// The picture in memory: one 16-byte aligned block of pixel bytes and the
/// layout that reads it (format, component type, components, bytes per
/// component, row alignment, the five unpack values of the graphics layer,
/// width, height, depth), a name, and optional sub-images (the loaders' mip
/// levels). An image is not locked: callers that share one between threads
/// lock it themselves.
///
/// Layout. Slice z, row y, column x starts at z x S + y x R + x x stride,
/// where R = getRowSize(width), S = R x height and the stride follows the
/// component type (components x 1, 2 or 4 bytes; 2 for the packed 16-bit
/// types; bitmaps: bit 7 - x mod 8 of byte x / 8). The five unpack values
/// (swap bytes, row length, skip rows, skip pixels, LSB first) are carried
/// for the graphics layer and never used for addressing here.
///
/// Compressed images (the nine S3TC and ETC2/EAC formats) hold their 4 x 4
/// blocks as files store them: row by row, ceil(width / 4) blocks per row,
/// slice 0 only; the layout fields describe the image once decoded.
///
/// Setters are change-checked: storing the held value does nothing; a change
/// raises KY_IMAGE_FEATURE_LAYOUT and clears the created-array flag, and the
/// setters of the layout proper set the image type to KY_IMAGE_TYPE_CUSTOM.
///
/// Failures. Size arithmetic that does not fit 32 bits (getRowSize,
/// getArraySize, createArray) is an allocation failure: "Bad Alloc:%s" is
/// reported and std::bad_alloc thrown. Pixel access never throws for bad
/// coordinates or layouts: it warns (level 0x4000) with the texts listed at
/// getPixel and setPixel, and a failed read answers a random colour with
/// alpha 1.0. Every pixel access is checked against the bytes the array
/// holds, so a layout promising more than the array has gives "getPixel
/// args out of range" / "setPixel args out of range".
///
/// Registered data. registerImageData adds an image's byte count to one
/// process-wide total (guarded by one mutex); the total is the sum of the
/// amounts of the live images. Copies start unregistered.
class KYBASE_EXPORT kyImage : public kyObject, public kyNameInterface, public kyUpdateIDFeatureInterface
{
    KY_DECLARE_TYPE()

public:
    /// The pixel storage: 16-byte aligned bytes, count = bytes in use.
    typedef kyDynamicArray<kyQuadWordAligned<unsigned char>> PixelArray;

    /// An empty image: type 31, format and component type 0, alignment 0,
    /// components 0, bytes per component 0, width and height 0, depth 1,
    /// swap bytes and LSB first true, no pixels, no sub-images.
    explicit kyImage(const kyString& name = kyString());
    /// A deep copy: the object part, the name, every layout field and flag,
    /// the pixel bytes (same capacity), the sub-images by their copy rule
    /// (clones by default). Update state is new and the registered amount 0.
    kyImage(const kyImage& other);
    kyImage& operator=(const kyImage&) = delete;
    /// Unregisters the image's data, then releases the sub-images.
    ~kyImage() override;

    // The count is changed and read atomically: images are held and released
    // by loaders, render threads and their users without a common lock, and
    // a texture that replaces one hands it to the deallocation thread, which
    // reads the count of every object it holds until it is the last holder.
    void ref() override { atomicRef(); }
    void unref() override { atomicUnref(); }
    unsigned int unrefNoDelete() override { return atomicUnrefNoDelete(); }
    bool checkDelete() override { return atomicCheckDelete(); }
    unsigned int getRef() const override { return atomicGetRef(); }

    /// A copy made by the copy constructor (reference count 0).
    kyReference* clone() const override;
    /// A new, empty image (empty name, size 0 x 0 x 1, no pixels) with this
    /// image's layout values and image type; reference count 0.
    virtual kyImage* cloneImageType() const;

    /// A new image of reference count 0 with no pixels, size 0 x 0 x 1, the
    /// unpack values row length, skip rows, skip pixels 0 and swap bytes, LSB
    /// first false, and the preset's layout. A type outside 0..30 (taken
    /// as unsigned) is stored as the image type over the empty layout.
    static kyImage* createImage(kyImageType type, const kyString& name = kyString());
    /// A new image "Checker" of the preset type, width x height: cell (x /
    /// cellWidth + y / cellHeight) odd gets colour1, even colour2. Both cell
    /// sizes must be at least 1 when the image is not empty.
    static kyImage* createChecker(kyRGBA colour1, kyRGBA colour2, kyImageType type, unsigned int width,
                                  unsigned int height, unsigned int cellWidth, unsigned int cellHeight);

    /// True when both image types, both array counts and all the bytes are
    /// equal (names, formats, sizes and sub-images are not compared).
    bool operator==(const kyImage& other) const;
    bool operator!=(const kyImage& other) const { return !(*this == other); }

    // --- Layout ----------------------------------------------------------------------

    const kyImageType& getImageType() const { return m_imageType; }
    const kyImageFormat& getFormat() const { return m_format; }
    void setFormat(const kyImageFormat& format);
    const kyComponentType& getComponentType() const { return m_componentType; }
    void setComponentType(const kyComponentType& type);
    const unsigned char& getComponents() const { return m_components; }
    void setComponents(const unsigned char& components);
    /// Fractional for the packed and bitmap types; a NaN always counts as a change.
    const float& getBytesPerComponent() const { return m_bytesPerComponent; }
    void setBytesPerComponent(const float& bytes);
    /// Rows are padded to a multiple of it; 0 means no padding.
    const unsigned char& getAlignment() const { return m_alignment; }
    void setAlignment(const unsigned char& alignment);
    const bool& getSwapBytes() const { return m_swapBytes; }
    void setSwapBytes(const bool& swap);
    const unsigned int& getRowLength() const { return m_rowLength; }
    void setRowLength(const unsigned int& length);
    const unsigned int& getSkipRows() const { return m_skipRows; }
    void setSkipRows(const unsigned int& rows);
    const unsigned int& getSkipPixels() const { return m_skipPixels; }
    void setSkipPixels(const unsigned int& pixels);
    const bool& getLSBFirst() const { return m_lsbFirst; }
    void setLSBFirst(const bool& lsbFirst);

    unsigned int getWidth() const { return m_width; }
    unsigned int getHeight() const { return m_height; }
    unsigned int getDepth() const { return m_depth; }
    /// Also invalidates the cached row size; the image type is kept.
    void setWidth(unsigned int width);
    void setHeight(unsigned int height);
    /// A depth of 0 is ignored.
    void setDepth(unsigned int depth);
    /// The three rules above in turn; each changed value raises the layout feature once.
    void setSize(unsigned int width, unsigned int height, unsigned int depth);

    // --- Pixel array -----------------------------------------------------------------

    PixelArray& getArray() { return m_array; }
    const PixelArray& getArray() const { return m_array; }
    /// Replace the bytes (the layout is the caller's business), set the
    /// created-array flag and raise the content feature.
    void setArray(const kyArray<unsigned char>& bytes);
    void setArray(const kyDynamicArray<unsigned char>& bytes);
    void setArray(const PixelArray& bytes);
    void setArray(const unsigned char* bytes, unsigned int count);
    /// Sizes the array to getArraySize(width, height, depth), keeping the
    /// old bytes; bytes beyond the old count are 0. With clear every byte is
    /// 0 and the content feature is raised. Sets the created-array flag.
    PixelArray& createArray(bool clear);
    /// Sizes the array as createArray does without setting the pixel bytes
    /// (the bytes of one row's width pixels): each row's padding up to the
    /// row size is set to 0, the rest is left for the caller, who must write
    /// every pixel byte of every row. Sets the created-array flag and raises
    /// the content feature.
    PixelArray& createArrayUninitialised();
    /// Sizes the array to count bytes, keeping the old ones, and leaves the
    /// bytes beyond them unset: for a caller that writes all count bytes at
    /// once (blocks of a compressed image, data read whole). Sets the
    /// created-array flag and raises the content feature.
    PixelArray& setArrayUninitialised(unsigned int count);
    bool hasCreatedArray() const { return m_createdArray; }
    void setCreatedArray(bool created) { m_createdArray = created; }

    /// The bytes of one row of width pixels: ceil(width x bytes per component
    /// x components) in single precision, rounded up to the alignment. The
    /// result is cached and answered, whatever the width, until a change of
    /// width, alignment, bytes per component, components or row length.
    virtual unsigned int getRowSize(unsigned int width);
    /// getRowSize(width) x height x depth; with all three 0, the array's count.
    virtual unsigned int getArraySize(unsigned int width, unsigned int height, unsigned int depth);

    // --- Pixels ----------------------------------------------------------------------

    /// The pixel as a colour. A compressed image is first decoded for good
    /// (uncompress). Warnings, each once per call, with a random colour of
    /// alpha 1.0 as the answer: "getPixel failed to uncompress image",
    /// "getPixel args out of range" (also for a pixel beyond the array),
    /// "Unimplemented pixel format in kyImage::getPixel()" and
    /// "Unimplemented component type in kyImage::getPixel()".
    virtual kyRGBA getPixel(unsigned int x, unsigned int y, unsigned int z = 0);
    /// Stores the colour. A compressed image is first decoded; an array not
    /// created for the layout is created zero-filled. Raises the content
    /// feature when the position is in range. Warnings, nothing stored:
    /// "setPixel failed to uncompress image", "setPixel args out of range",
    /// "Unimplemented pixel format in kyImage::setPixel()" and
    /// "Unimplemented component type in kyImage::setPixel()".
    virtual void setPixel(unsigned int x, unsigned int y, const kyRGBA& colour, unsigned int z = 0);

    // --- Compressed formats ----------------------------------------------------------

    /// True for the nine S3TC and ETC2/EAC formats.
    virtual bool isCompressed() const;
    /// There is no encoder: false for an uncompressed image (unchanged); true
    /// for a compressed image in format; any other compressed image is decoded
    /// and answers false.
    virtual bool compress(kyImageFormat format);
    /// Decodes a compressed image into its plain layout (S3TC and ETC2 to RGB
    /// or RGBA bytes, R11 to float luminance, RG11 to float RGB with blue 0),
    /// drops the sub-images, raises both features and answers true; true at
    /// once for an uncompressed image. Blocks at the right and bottom edge
    /// are decoded clipped to the image. False, and the image unchanged,
    /// when the array holds fewer blocks than the size needs.
    virtual bool uncompress();
    /// True for RGBA and LUMINANCE_ALPHA, and for the three RGBA S3TC formats.
    virtual bool hasAlphaComponent() const;
    /// Turns slice 0 upside down. Plain images exchange whole rows; compressed
    /// images of a height that is a multiple of 4 exchange block rows and
    /// reverse the rows inside each block without decoding (planar ETC2
    /// blocks stay as they are; a differential block with a top and bottom
    /// half whose delta is -4 keeps its second colour one 5-bit step off);
    /// other compressed images are decoded first. Raises no feature. False
    /// when a needed decode fails or the array is shorter than the layout.
    bool flipVertical();

    // --- Whole-image operations ------------------------------------------------------
    //
    // Except for flipVertical of plain data, these work pixel by pixel through
    // the virtual getPixel and setPixel, on slice 0, rows outside and columns
    // inside; so every layout those handle is handled, and their warnings can
    // appear. Reading a compressed image decodes it in place. The swizzle and
    // the five floats after it are those of kyRGBA::getSwizzledRGBA (0x8421
    // with factors 1 is the identity).

    /// Copies source into this image: nothing when source is null or has no
    /// created array; otherwise this image takes the source's width and
    /// height (depth 1) when they differ, its array is created when needed
    /// and the content feature is raised. The bytes are copied at once when
    /// the swizzle is the identity with factors 1 (the offset plays no part)
    /// and both images agree in components, format, component type, array
    /// count and row size; otherwise every pixel is read, swizzled and written.
    void copyFrom(kyImage* source, kyRGBASwizzle swizzle = 0x8421, float f1 = 1.0f, float f2 = 1.0f,
                  float f3 = 1.0f, float f4 = 1.0f, float offset = 0.0f);
    /// The sum of two swizzled sources over max(width) x max(height) (depth
    /// 1). Outside a source its swizzle is applied to the all-zero colour,
    /// so only its offset terms count there. Nothing when either source is
    /// null or has no created array.
    void copyFrom(kyImage* source1, kyImage* source2, kyRGBASwizzle swizzle1, float f1, float f2, float f3, float f4,
                  float offset1, kyRGBASwizzle swizzle2, float g1, float g2, float g3, float g4, float offset2);
    /// A new image (reference count 0) in the layout of templateImage, or of
    /// this image without one, filled by copyFrom(this, ...). An unreferenced
    /// template other than this image is deleted afterwards (checkDelete).
    kyImage* create(kyImage* templateImage, kyRGBASwizzle swizzle = 0x8421, float f1 = 1.0f, float f2 = 1.0f,
                    float f3 = 1.0f, float f4 = 1.0f, float offset = 0.0f);
    /// A mosaic: q1 top left, q2 top right, q3 bottom left, q4 bottom right;
    /// each column is as wide and each row as high as its larger quarter,
    /// uncovered pixels are 0. Null quarters count as 0 x 0. A quarter may be
    /// this image itself (a copy of it is read).
    void createQuadImage(kyImage* q1, kyImage* q2, kyImage* q3, kyImage* q4);
    /// This image becomes max(width2 + |x2|, |x1| + width1) x max(height2 +
    /// |y2|, |y1| + height1); pixel (i, j) is the sum of image1's pixel (i +
    /// x1, j + y1) and image2's (i + x2, j + y2), each where it exists. Sums
    /// are float, so bytes saturate at 255 when stored. Null images count as
    /// 0 x 0; either may be this image (a copy of it is read).
    void addImage(kyImage* image1, kyImage* image2, int x1, int y1, int x2, int y2);
    /// A new image (reference count 0) in this layout holding the box at (x,
    /// y, z) of width x height x depth. Pixels outside this image read as
    /// getPixel's error colour, with its warning.
    kyImage* part(unsigned int x, unsigned int y, unsigned int width, unsigned int height, unsigned int z = 0,
                  unsigned int depth = 1);
    /// Resampled to width / xFactor x height / yFactor (nearest, at least 1 x
    /// 1) and back to this size with the cubic filter: a new image of
    /// reference count 0, null for an image of width or height 0. Factors
    /// below 1 count as 1.
    kyImage* deinterlace(unsigned int xFactor, unsigned int yFactor);
    /// Mirrors left to right. A compressed image is decoded first; false only
    /// when that fails.
    bool flipHorizontal();

    /// Red, green and blue divided by alpha where alpha > 0.
    void alphaDiv();
    /// Alpha 0 for every pixel whose red, blue and green equal colour's (as floats).
    void alphaMask(const kyRGBA& colour);
    /// Alpha 0 for every pixel whose gray value is at least threshold.
    void alphaMask(double threshold);
    /// Every pixel of alpha a <= alphaLimit becomes colour x (1 - a) + pixel
    /// x a, with alpha a x colour's alpha; other pixels are not touched.
    void setTransparencyColor(const kyRGBA& colour, const float& alphaLimit);
    /// Whether some pixel's alpha byte is below 255. A compressed image
    /// answers by its format (all but RGB DXT1 may have alpha), or, with
    /// uncompressedCopy, by a decoded copy (the image stays as it is).
    bool hasSignificantAlpha(bool uncompressedCopy);
    /// Whether more than trunc(width x 0.2 x height) pixels have an alpha
    /// strictly between tolerance and 1 - tolerance. A compressed image
    /// answers true for DXT3 and DXT5 only, or, with uncompressedCopy, by a
    /// decoded copy.
    bool hasContiniousAlpha(bool uncompressedCopy, float tolerance);

    /// Stretches red, green and blue each onto 0..1 (standardise false), or
    /// maps them to (c - mean) / 2 sigma + 0.5 (standardise true). A channel
    /// whose range or sigma is 0, or any channel of an image of one pixel,
    /// is left as it is. Alpha is kept. A compressed image is decoded first
    /// (nothing happens when that fails).
    void normalize(bool standardise);
    /// Every component, alpha included, becomes 1 - c.
    void invert();
    /// Every pixel becomes its gray value with alpha 1.0; the format is kept.
    void toGray();

    // --- Resampling ------------------------------------------------------------------

    /// A new plain kyImage of width x height (reference count 0), or null
    /// when either is 0. The layout is target's (through cloneImageType)
    /// when target is given, else this image's. Paths: a source whose array
    /// was never created gives a result of the new size whose array is not
    /// created; the same size gives a copy; power-of-two reductions (ratios
    /// that are powers of two, one of them at least 2) average 2 or 4 pixels
    /// weighted by their alpha; anything else runs a horizontal and a
    /// vertical pass, cubic (Catmull-Rom) over the taps 1 - reach .. reach
    /// with filter, nearest without. A dimension resampled to 1 samples the
    /// source's centre; a reach below 1 counts as 1, above 64 as 64 (taps
    /// farther than 2 pixels weigh 0). Ratios below 1 on the box path read
    /// column trunc(j x ratio) (and likewise rows). With progress, the
    /// percentage goes to kyProgress with "Resampling image '<name>'". The
    /// target is released (checkDelete) after its last use, unless it is
    /// this image: then the caller keeps it. User data of the source is
    /// carried over, except by the box path.
    kyImage* reSample(unsigned int width, unsigned int height, kyImage* target = nullptr, bool filter = true,
                      int reach = 2, bool progress = false);
    /// The colour at (x, y) of slice z, filtered by the cubic kernel over 4 x
    /// 4 pixels, the edges replicated; neither clamped nor alpha-weighted.
    /// Integer positions read the pixel itself; positions outside the image
    /// give the all-zero colour (integer components).
    kyRGBA sample(float x, float y, unsigned int z = 0);

    // --- Sub-images ------------------------------------------------------------------

    /// Null is ignored. A negative index, or one at or past the count,
    /// appends; otherwise the image becomes entry index. The list references it.
    void addSubImage(kyImage* image, int index = -1);
    /// Null without a list or for an index not below the count.
    kyImage* getSubImage(unsigned int index) const;
    unsigned int getNumberOfSubImages() const;
    bool hasSubImage() const;
    /// Makes an empty list when there is none.
    kyRefList<kyImage>& getSubImageList();
    /// Removes the first entry holding image; an empty list is then deleted.
    void removeSubImage(kyImage* image);
    void removeAllSubImages();

    // --- Stream form -----------------------------------------------------------------

    /// Writes the image's stream form: the object part, the name (zero-
    /// terminated), then little-endian: image type (32 bits), the pixel byte
    /// count n (varint) and the first n pixel bytes, row length, skip rows,
    /// skip pixels (32 bits each), LSB first and swap bytes (8 bits each),
    /// width, height, format, component type (32 bits each), components (8
    /// bits), bytes per component (32-bit float), alignment (8 bits), and the
    /// sub-image count (varint; 0 without a list) followed by one object
    /// chunk per sub-image. Depth, row size and the flags are not written.
    void write(kySerializeAdapter* adapter) override;
    /// Reads the form back, tolerating a stream that ends early: each field
    /// is taken only while the adapter still holds its bytes, and a field not
    /// taken keeps its value. Fields are stored without the setters (no
    /// update is counted). A pixel count above what the stream holds leaves
    /// the array unchanged and the bytes in the stream. Sets the created-
    /// array flag and registers the array's bytes. Sub-image chunks that are
    /// not images are dropped; a count of 0, or no count, deletes the list.
    /// The depth is not part of the form and stays as it was.
    void read(kySerializeAdapter* adapter) override;
    /// The bytes write produces on adapter.
    unsigned int getDataSize(kySerializeAdapter* adapter = nullptr) const override;

    // --- Registered image data -------------------------------------------------------

    /// Replaces this image's amount in the process-wide total by size, or by
    /// the array's count when size is 0.
    void registerImageData(unsigned int size = 0);
    /// Takes this image's amount out of the total.
    void unRegisterImageData();
    unsigned int getRegisteredAmount() const { return m_registeredAmount; }
    /// The total of the live images' amounts.
    static unsigned long long getRegisteredImageData();

protected:
    /// Stores the value only; the layout is not touched.
    void setImageType(const kyImageType& type) { m_imageType = type; }
    /// The cubic convolution kernel with a = -0.5 (Catmull-Rom), in single
    /// precision: 1 at 0, 0 at 1 and from 2 on.
    static float sampleFunction(float d);

private:
    /// Where a pixel lies and how many bytes it takes.
    struct PixelPlace
    {
        unsigned long long offset;
        unsigned int bytes;
    };
    enum PixelAccess { PIXEL_PLACE_OK, PIXEL_BAD_FORMAT, PIXEL_BAD_TYPE, PIXEL_OUT_OF_RANGE };
    /// Checks the layout and the array for pixel (x, y, z), which lies inside
    /// width, height and depth.
    PixelAccess placePixel(unsigned int x, unsigned int y, unsigned int z, PixelPlace& place);
    /// The row size getRowSize computes for width, without the cache; false
    /// when it does not fit 32 bits (or the layout has no size).
    bool computeRowSize(unsigned int width, unsigned int& size) const;
    /// The bytes of width pixels without the alignment's padding; false when
    /// they are not a 32-bit count.
    bool computeRowBytes(unsigned int width, unsigned long long& bytes) const;
    /// One change of a layout field: layout feature, created flag, and the two optional rules.
    void layoutChanged(bool rowSize, bool custom);

    /// The fields the decoders change, to put back when decoding fails.
    struct LayoutState;
    void saveLayout(LayoutState& state) const;
    void restoreLayout(const LayoutState& state);
    bool decodeBlocks();
    bool flipBlocks();
    /// The whole-image passes of reSample.
    kyImage* reSampleBox(unsigned int width, unsigned int height, kyImage* templateImage, float rx, float ry,
                         bool progress, const kyString& text);
    kyImage* reSampleSeparable(unsigned int width, unsigned int height, kyImage* target, kyImage* templateImage,
                               bool filter, int reach, bool progress, const kyString& text);
    /// The held copy of a compressed image decoded, for the alpha queries.
    kyImage* decodedCopy() const;

    kyImageType m_imageType;
    kyImageFormat m_format;
    kyComponentType m_componentType;
    unsigned char m_alignment;
    bool m_swapBytes;
    unsigned int m_rowLength;
    unsigned int m_skipRows;
    unsigned int m_skipPixels;
    bool m_lsbFirst;
    float m_bytesPerComponent;
    unsigned char m_components;
    PixelArray m_array;
    unsigned int m_width;
    unsigned int m_height;
    unsigned int m_depth;
    unsigned int m_rowSize;
    bool m_createdArray;
    bool m_rowSizeValid;
    kyRefList<kyImage>* m_subImages;
    unsigned int m_registeredAmount;
};

#endif
