/*
 * Tests the MAT-file image manager, which reads a rows x columns x pages matrix of floats as an
 * RGB or RGBA float image and doesn't save. The first part builds MAT-files in either byte order,
 * from single numbers through tagged elements and whole matrices to complete files, so that a test
 * can alter any one part. Matrices that should load are checked element by element; those that
 * shouldn't must give null without any message. Fixture files are then compared with the values
 * saved beside them and with libmatio's reading, and finally cut at every length.
 */
#include "kyImageManager_mat.h"

#include "kyFileTestSupport.h"
#include "kyImage.h"
#include "kyImageOracles.h"
#include "kyImagePixelLimit.h"
#include "kyMessageCapture.h"
#include "kyRefPointer.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

namespace matSupport = kyImageTestSupport;

// --- Building MAT-files in the tests -------------------------------------------------------

/// Numbers in the file's byte order.
struct MatBytes
{
    bool big = false;
    std::vector<unsigned char> out;

    void number(unsigned long long value, int size)
    {
        // Emits one byte per step, highest first for big-endian and lowest first otherwise. The
        // value 0x0100 in two bytes becomes 01 00 or 00 01.
        for (int i = 0; i < size; ++i)
            out.push_back(static_cast<unsigned char>(value >> (8 * (big ? size - 1 - i : i))));
    }
    void word(unsigned int value) { number(value, 4); }
    void append(const std::vector<unsigned char>& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }
    // Rounds the length up to a multiple of 8 with zeros: 13 bytes become 16, while 16 stay 16.
    void pad() { out.resize((out.size() + 7) / 8 * 8, 0); }
};

/// A data element: the small form for up to four bytes, else tag, data and
/// padding to 8 bytes.
std::vector<unsigned char> matTagged(bool big, unsigned int type, const std::vector<unsigned char>& data)
{
    MatBytes element{big, {}};
    if (data.size() <= 4) {
        // The small form packs the byte count into the upper half of the type's word, with the
        // data in the following four bytes. Two bytes of type 2 give the word 0x00020002. Empty
        // data takes this form too, and the element is 8 bytes in every case.
        element.word(static_cast<unsigned int>(data.size()) << 16 | type);
        element.append(data);
        element.out.resize(8, 0);
        return element.out;
    }
    element.word(type);
    // The size counts the data without its padding, so a reader has to round up itself to find the
    // next element. Five bytes are written as size 5 but take up 16 bytes with the tag.
    element.word(static_cast<unsigned int>(data.size()));
    element.append(data);
    element.pad();
    return element.out;
}

/// A matrix element, every part settable.
struct MatMatrixBuild
{
    // The defaults describe a matrix the manager accepts, and the refusal cases below each change
    // one thing. The low byte is the number class, 7 for single precision; the bits above it mark
    // complex, global and logical arrays.
    unsigned int flags = 7;
    // Second word of the flags element. Anything but zero is refused.
    unsigned int second = 0;
    // Rows, columns and pages, which become the image's height, width and number of components.
    std::vector<unsigned int> dimensions = {2, 3, 3};
    std::string name = "picture";
    /// Element (r, c, p) in file order (column-major); by default r + 10c + 100p.
    std::vector<float> values;
    /// Floats dropped from the end of the real part (its tag follows).
    unsigned int missing = 0;

    // Serialises the matrix as an outer tag around four inner elements in fixed order: flags,
    // dimensions, name, real part. The same object can be written in both byte orders, as nothing
    // in it changes.
    std::vector<unsigned char> bytes(bool big) const
    {
        std::vector<float> real = values;
        // The default pattern needs three dimensions; a matrix with another count has to bring its
        // own values. Pages are outermost and rows innermost, which is column-major order. With up
        // to ten rows and ten columns each element gets a distinct value, so a misplaced one is
        // noticed.
        if (real.empty() && dimensions.size() == 3)
            for (unsigned int p = 0; p < dimensions[2]; ++p)
                for (unsigned int c = 0; c < dimensions[1]; ++c)
                    for (unsigned int r = 0; r < dimensions[0]; ++r)
                        real.push_back(static_cast<float>(r + 10 * c + 100 * p));
        real.resize(real.size() - missing);
        MatBytes body{big, {}};
        MatBytes part{big, {}};
        part.word(flags);
        part.word(second);
        body.append(matTagged(big, 6, part.out));
        part.out.clear();
        for (unsigned int d : dimensions)
            part.word(d);
        body.append(matTagged(big, 5, part.out));
        body.append(matTagged(big, 1, std::vector<unsigned char>(name.begin(), name.end())));
        part.out.clear();
        for (float f : real) {
            unsigned int bits;
            // Copies the float's bit pattern into an integer, so that word() can write it in the
            // file's byte order like any other number.
            std::memcpy(&bits, &f, 4);
            part.word(bits);
        }
        body.append(matTagged(big, 7, part.out));
        MatBytes element{big, {}};
        element.word(14);
        // The size leaves out the 8 bytes of this tag. The default matrix has inner elements of
        // 16, 24, 16 and 80 bytes, so 136 is written here and the whole element is 144 bytes long.
        // Several refusal cases rely on this layout.
        element.word(static_cast<unsigned int>(body.out.size()));
        element.append(body.out);
        return element.out;
    }
};

/// The 128-byte file header.
std::vector<unsigned char> matHeader(bool big)
{
    // 116 bytes of text padded with spaces and 8 zero bytes reach offset 124. The 2-byte version
    // and the two order letters complete the 128.
    std::vector<unsigned char> out(116, ' ');
    std::memcpy(out.data(), "MATLAB 5.0 MAT-file, test", 25);
    out.resize(124, 0);
    MatBytes tail{big, {}};
    tail.number(0x0100, 2);
    out.insert(out.end(), tail.out.begin(), tail.out.end());
    // The letters are the file's byte order mark: MI in a big-endian file, IM in a little-endian
    // one.
    out.push_back(big ? 'M' : 'I');
    out.push_back(big ? 'I' : 'M');
    return out;
}

/// A compressed element holding the given element.
std::vector<unsigned char> matCompressed(bool big, const std::vector<unsigned char>& element)
{
    // compressBound gives the largest size the result can have. compress2 then replaces size with
    // the real one, and the vector is cut to it.
    uLongf size = compressBound(static_cast<uLong>(element.size()));
    std::vector<unsigned char> packed(size);
    compress2(packed.data(), &size, element.data(), static_cast<uLong>(element.size()), 9);
    packed.resize(size);
    MatBytes out{big, {}};
    out.word(15);
    // Compressed elements get no padding, unlike the others, so the next element starts right
    // behind the packed bytes.
    out.word(static_cast<unsigned int>(packed.size()));
    out.append(packed);
    return out.out;
}

// Joins the header and the elements with nothing in between. The elements must already be in the
// byte order named by big.
std::vector<unsigned char> matFile(bool big, const std::vector<std::vector<unsigned char>>& elements)
{
    std::vector<unsigned char> out = matHeader(big);
    for (const std::vector<unsigned char>& element : elements)
        out.insert(out.end(), element.begin(), element.end());
    return out;
}

// The raw array, for comparing two decoded images byte for byte.
std::vector<unsigned char> matImageBytes(kyImage& image)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(image.getArray().getData());
    return std::vector<unsigned char>(p, p + image.getArray().getSize());
}

/// Component of pixel (x, y) of a float image.
float matComponent(kyImage& image, unsigned int x, unsigned int y, unsigned int component)
{
    // Row 0 is the bottom of the picture, so matrix row r is found at y = rows - 1 - r. Within a
    // row, component 1 of pixel 2 in an RGB image starts at byte (2 * 3 + 1) * 4 = 28. Rows are
    // stepped by getRowSize, and memcpy reads the float without asking for alignment.
    float value;
    std::memcpy(&value,
                reinterpret_cast<const unsigned char*>(image.getArray().getData()) +
                    static_cast<std::size_t>(y) * image.getRowSize(image.getWidth()) +
                    (static_cast<std::size_t>(x) * image.getComponents() + component) * 4,
                4);
    return value;
}

// --- The matrices read ---------------------------------------------------------------------

TEST(kyImageManager_mat, BothByteOrdersGiveTheSameThreeByTwoRgbImage)
{
    MatMatrixBuild matrix;
    kyImageManager_mat manager;
    kyRefPointer<kyImage> little(matSupport::loadBytes(manager, matFile(false, {matrix.bytes(false)})));
    kyRefPointer<kyImage> big(matSupport::loadBytes(manager, matFile(true, {matrix.bytes(true)})));
    ASSERT_TRUE(little.valid() && big.valid());
    EXPECT_EQ(little->getImageType(), KY_IMAGE_TYPE_RGB_32F);
    EXPECT_EQ(little->getWidth(), 3u);
    EXPECT_EQ(little->getHeight(), 2u);
    EXPECT_EQ(little->getDepth(), 1u);
    // The variable is called picture in the file, but the image is left without a name.
    EXPECT_EQ(kyTestSupport::text(little->getName()), "");
    // Once the bytes agree, checking the elements of one image below covers both.
    EXPECT_EQ(matImageBytes(*little), matImageBytes(*big));
    // Element (r, c, p) = r + 10c + 100p is component p of pixel (c, 1 - r).
    for (unsigned int r = 0; r < 2; ++r)
        for (unsigned int c = 0; c < 3; ++c)
            for (unsigned int p = 0; p < 3; ++p)
                EXPECT_EQ(matComponent(*big, c, 1 - r, p), static_cast<float>(r + 10 * c + 100 * p));
}

TEST(kyImageManager_mat, FirstElementOfEachPageIsTheTopLeftPixel)
{
    MatMatrixBuild matrix;
    matrix.dimensions = {4, 4, 4};
    matrix.values.assign(64, 0.5f);
    // A 4 x 4 page has 16 elements, so 16 * p is the first of page p. These get -1 to -4 while the
    // rest hold 0.5, which makes a swapped page or a flipped axis visible.
    for (unsigned int p = 0; p < 4; ++p)
        matrix.values[16 * p] = -1.0f - static_cast<float>(p);
    kyImageManager_mat manager;
    kyRefPointer<kyImage> image(matSupport::loadBytes(manager, matFile(false, {matrix.bytes(false)})));
    ASSERT_TRUE(image.valid());
    EXPECT_EQ(image->getImageType(), KY_IMAGE_TYPE_RGBA_32F);
    // The first matrix row is the top one, and in an image four rows high that is y = 3.
    for (unsigned int p = 0; p < 4; ++p)
        EXPECT_EQ(matComponent(*image, 0, 3, p), -1.0f - static_cast<float>(p)) << p;
    EXPECT_EQ(matComponent(*image, 0, 0, 3), 0.5f);
}

TEST(kyImageManager_mat, CompressedEqualsUncompressedInBothByteOrders)
{
    MatMatrixBuild matrix;
    matrix.dimensions = {5, 7, 4};
    kyImageManager_mat manager;
    // A single uncompressed little-endian file is the reference for both packed ones, so the
    // big-endian round checks byte order and inflating together.
    kyRefPointer<kyImage> plain(matSupport::loadBytes(manager, matFile(false, {matrix.bytes(false)})));
    ASSERT_TRUE(plain.valid());
    for (bool big : {false, true}) {
        kyRefPointer<kyImage> packed(
            matSupport::loadBytes(manager, matFile(big, {matCompressed(big, matrix.bytes(big))})));
        ASSERT_TRUE(packed.valid()) << big;
        EXPECT_EQ(matImageBytes(*packed), matImageBytes(*plain)) << big;
    }
}

// Four pages in the machine's byte order go through blocks of 4 x 4 with
// the rows and columns past the last block done one by one; the other byte
// order goes one by one throughout. Shapes with either, both or no rest,
// in memory and inflated: every element lands in its pixel.
TEST(kyImageManager_mat, EveryShapeOfFourPagesLandsElementByElement)
{
    // {4, 4} is exactly one block and {5, 7} leaves rows and columns over. {8, 19} leaves only
    // three columns and {35, 16} only three rows. The last three shapes are too narrow or too low
    // for any block.
    const std::vector<std::vector<unsigned int>> shapes = {{4, 4, 4}, {5, 7, 4}, {8, 19, 4}, {35, 16, 4},
                                                           {3, 3, 4},  {1, 9, 4}, {18, 1, 4}};
    kyImageManager_mat manager;
    for (const std::vector<unsigned int>& shape : shapes) {
        const unsigned int rows = shape[0], columns = shape[1];
        MatMatrixBuild matrix;
        matrix.dimensions = shape;
        // Every element has its own value. The added quarter keeps the first from being zero, so a
        // pixel that was never written can't pass for a correct one.
        for (unsigned int i = 0; i < rows * columns * 4; ++i)
            matrix.values.push_back(static_cast<float>(i) + 0.25f);
        for (bool big : {false, true})
            for (bool packed : {false, true}) {
                const std::vector<unsigned char> element = matrix.bytes(big);
                kyRefPointer<kyImage> image(
                    matSupport::loadBytes(manager, matFile(big, {packed ? matCompressed(big, element) : element})));
                ASSERT_TRUE(image.valid()) << rows << "x" << columns << " " << big << packed;
                ASSERT_EQ(image->getWidth(), columns);
                ASSERT_EQ(image->getHeight(), rows);
                // Counts mismatches instead of asserting on each element, so a wrong shape gives
                // one line of output rather than thousands.
                unsigned int wrong = 0;
                for (unsigned int p = 0; p < 4; ++p)
                    for (unsigned int c = 0; c < columns; ++c)
                        for (unsigned int r = 0; r < rows; ++r)
                            wrong += matComponent(*image, c, rows - 1 - r, p) !=
                                     static_cast<float>(r + rows * c + rows * columns * p) + 0.25f;
                EXPECT_EQ(wrong, 0u) << rows << "x" << columns << " " << big << packed;
            }
    }
}

// Files larger than the file adapter's buffer: the matrix is read from the
// stream, its real part in blocks of whole columns (the last block short,
// the first one partly buffered) or, for columns longer than a block, in
// pieces of a column. Every element lands in its pixel, in both byte orders,
// and a real part one float short is still refused.
TEST(kyImageManager_mat, MatricesLargerThanTheFileBufferAreReadInBlocks)
{
    kyTempDirectory folder;
    ASSERT_FALSE(folder.path().empty());
    // Covers all loads of this test, the refused ones included; none may report anything.
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    kyImageManager_mat manager;
    // In bytes the real parts are about 1.04 million, 0.63 million and 1.44 million. In the last
    // shape one column alone is 160,000 bytes.
    const std::vector<std::vector<unsigned int>> shapes = {{300, 217, 4}, {301, 130, 4}, {40000, 3, 3}};
    for (const std::vector<unsigned int>& shape : shapes) {
        const unsigned int rows = shape[0], columns = shape[1], pages = shape[2];
        MatMatrixBuild matrix;
        matrix.dimensions = shape;
        // The largest value is below 360,000, and a float holds whole numbers exactly up to 2^24,
        // so the comparison can be exact.
        for (unsigned int i = 0; i < rows * columns * pages; ++i)
            matrix.values.push_back(static_cast<float>(i));
        for (bool big : {false, true}) {
            const std::string path = folder / "large.mat";
            kyWriteWholeFile(path, matFile(big, {matrix.bytes(big)}));
            // Goes through a real file, because reading in blocks depends on the file adapter's
            // buffer, which loadBytes wouldn't exercise.
            kyRefPointer<kyImage> image(matSupport::loadFile(manager, path));
            ASSERT_TRUE(image.valid()) << rows << " " << big;
            ASSERT_EQ(image->getWidth(), columns);
            ASSERT_EQ(image->getHeight(), rows);
            unsigned int wrong = 0;
            for (unsigned int p = 0; p < pages; ++p)
                for (unsigned int c = 0; c < columns; ++c)
                    for (unsigned int r = 0; r < rows; ++r)
                        wrong += matComponent(*image, c, rows - 1 - r, p) !=
                                 static_cast<float>(r + rows * c + rows * columns * p);
            EXPECT_EQ(wrong, 0u) << rows << " " << big;
        }
        // The dimensions are kept while the tags describe the shorter data correctly, so only
        // comparing the two reveals the missing float.
        MatMatrixBuild shortened = matrix;
        shortened.missing = 1;
        kyWriteWholeFile(folder / "short.mat", matFile(false, {shortened.bytes(false)}));
        EXPECT_EQ(matSupport::loadFile(manager, folder / "short.mat"), nullptr) << rows;
    }
    EXPECT_EQ(capture.size(), 0u) << capture.text();
}

TEST(kyImageManager_mat, OtherElementsBeforeTheMatrixArePassedOverWithTheirPadding)
{
    // Five bytes of text (padded to 8), a small element, a compressed
    // element holding text, then the matrix.
    const std::vector<unsigned char> text = matTagged(false, 1, {'h', 'e', 'l', 'l', 'o'});
    const std::vector<unsigned char> small = matTagged(false, 2, {1, 2});
    kyImageManager_mat manager;
    MatMatrixBuild matrix;
    kyRefPointer<kyImage> image(matSupport::loadBytes(
        manager, matFile(false, {text, small, matCompressed(false, text), matrix.bytes(false)})));
    ASSERT_TRUE(image.valid());
    // Pixel (2, 0) is in the bottom row, so c = 2 and r = 1. With p = 1 the value is 1 + 20 + 100
    // = 121.
    EXPECT_EQ(matComponent(*image, 2, 0, 1), 121.0f);
}

TEST(kyImageManager_mat, ManagerAnswers)
{
    kyRefPointer<kyImageManager_mat> manager(new kyImageManager_mat);
    EXPECT_EQ(kyTestSupport::text(manager->getExtensions()), "mat");
    EXPECT_EQ(manager->getVersion(kyString("mat")), 1u);
    EXPECT_FALSE(manager->canSave());
}

// --- Refusals: null, and never a message -----------------------------------------------------

struct MatRefusalCase : kyTestSupport::NamedRow
{
    // A function rather than the bytes themselves, so each file is built when its test runs and
    // not while the table is being initialised.
    std::vector<unsigned char> (*bytes)();
};

std::vector<unsigned char> matRefusalZeroWord()
{
    std::vector<unsigned char> bytes = matFile(false, {MatMatrixBuild().bytes(false)});
    // Only the first four bytes of the header text change. The matrix behind them would be
    // accepted.
    std::memset(bytes.data(), 0, 4);
    return bytes;
}

// Starts from the default matrix, so a case differs from an accepted file only in what change does
// to it. The plain function pointer takes lambdas that capture nothing.
std::vector<unsigned char> matRefusalModifyMatrix(void (*change)(MatMatrixBuild&))
{
    MatMatrixBuild matrix;
    change(matrix);
    return matFile(false, {matrix.bytes(false)});
}

std::vector<unsigned char> matRefusalDouble()
{
    // The stored data are still floats; the class in the flags is enough for the refusal.
    return matRefusalModifyMatrix([](MatMatrixBuild& m) { m.flags = 6; });
}

std::vector<unsigned char> matRefusalComplex()
{
    // The low byte stays 7, so only the bit 0x800 sets this apart from an accepted matrix. The
    // next two cases do the same with 0x400 and 0x200.
    return matRefusalModifyMatrix([](MatMatrixBuild& m) { m.flags = 0x807; });
}

std::vector<unsigned char> matRefusalGlobal()
{
    return matRefusalModifyMatrix([](MatMatrixBuild& m) { m.flags = 0x407; });
}

std::vector<unsigned char> matRefusalLogical()
{
    return matRefusalModifyMatrix([](MatMatrixBuild& m) { m.flags = 0x207; });
}

std::vector<unsigned char> matRefusalSecondWord()
{
    return matRefusalModifyMatrix([](MatMatrixBuild& m) { m.second = 1; });
}

std::vector<unsigned char> matRefusalTwoDimensions()
{
    return matRefusalModifyMatrix([](MatMatrixBuild& m) {
        m.dimensions = {2, 3};
        // Six values fit 2 x 3 exactly, which leaves the number of dimensions as the only thing
        // wrong.
        m.values.assign(6, 1.0f);
    });
}

std::vector<unsigned char> matRefusalFourDimensions()
{
    return matRefusalModifyMatrix([](MatMatrixBuild& m) {
        // The fourth dimension is 1, so the 18 values are as many as in the accepted 2 x 3 x 3
        // matrix. Even so, exactly three dimensions are required.
        m.dimensions = {2, 3, 3, 1};
        m.values.assign(18, 1.0f);
    });
}

std::vector<unsigned char> matRefusalTwoPages()
{
    // Two pages match neither RGB nor RGBA. The default pattern still fills all 12 elements.
    return matRefusalModifyMatrix([](MatMatrixBuild& m) { m.dimensions = {2, 3, 2}; });
}

std::vector<unsigned char> matRefusalRealPartShort()
{
    return matRefusalModifyMatrix([](MatMatrixBuild& m) { m.missing = 1; });
}

std::vector<unsigned char> matRefusalHugeMatrixSmallFile()
{
    return matRefusalModifyMatrix([](MatMatrixBuild& m) {
        // Claims 400 million floats, or 1.6 billion bytes, with only 32 bytes of them in the file.
        m.dimensions = {10000, 10000, 4};
        m.values.assign(8, 1.0f);
    });
}

std::vector<unsigned char> matRefusalOverThePixelLimit()
{
    return matRefusalModifyMatrix([](MatMatrixBuild& m) {
        // 300 million pixels in a single row. At 12 bytes each that is 3.6 billion bytes, which is
        // still below 2^32, so the claim doesn't wrap to something small in 32 bits.
        m.dimensions = {1, 300000000, 3};
        m.values.assign(8, 1.0f);
    });
}

std::vector<unsigned char> matRefusalRealTagBeyondTheMatrix()
{
    // The real part's tag claims its bytes, the matrix element ends first.
    std::vector<unsigned char> element = MatMatrixBuild().bytes(false);
    const unsigned int cut = 8;
    element.resize(element.size() - cut);
    // The element shrinks from 144 to 136 bytes and its tag is corrected to 128, so the matrix
    // agrees with the file. Inside it the real part still claims 72 bytes where 64 are left. The
    // size is copied in the host's order, which suits this file on a little-endian machine.
    const unsigned int size = static_cast<unsigned int>(element.size() - 8);
    std::memcpy(element.data() + 4, &size, 4);
    return matFile(false, {element});
}

std::vector<unsigned char> matRefusalElementBeyondTheFile()
{
    std::vector<unsigned char> bytes = matFile(false, {MatMatrixBuild().bytes(false)});
    const unsigned int size = 0x7FFFFFF8u;
    // The first element starts behind the 128-byte header, and its size is the second word of its
    // tag. The value is just below 2^31 and a multiple of 8.
    std::memcpy(bytes.data() + 128 + 4, &size, 4);
    return bytes;
}

std::vector<unsigned char> matRefusalNotInflating()
{
    std::vector<unsigned char> packed = matCompressed(false, MatMatrixBuild().bytes(false));
    // Skips the 8-byte tag and lands behind the 2-byte zlib header, so the stream starts out well
    // and goes wrong within the deflated data or at its checksum.
    packed[8 + 5] ^= 0xFF;
    return matFile(false, {packed});
}

std::vector<unsigned char> matRefusalInnerBeyondTheInflated()
{
    std::vector<unsigned char> element = MatMatrixBuild().bytes(false);
    // The shortened element is packed correctly and inflates without error. Its own tag still asks
    // for 136 bytes, of which only 132 follow.
    element.resize(element.size() - 4);
    return matFile(false, {matCompressed(false, element)});
}

std::vector<unsigned char> matRefusalNoMatrix()
{
    // One well-formed text element, so the search for a matrix runs into the end of the file.
    return matFile(false, {matTagged(false, 1, {'a', 'b', 'c', 'd', 'e', 'f', 'g'})});
}

std::vector<unsigned char> matRefusalHeaderOnly()
{
    return matHeader(true);
}

std::vector<unsigned char> matRefusalFirstUnacceptable()
{
    // The first matrix decides: the reader doesn't go on to the acceptable one behind it.
    MatMatrixBuild first;
    first.flags = 6;
    return matFile(false, {first.bytes(false), MatMatrixBuild().bytes(false)});
}

class kyImageManager_matRefusal : public ::testing::TestWithParam<MatRefusalCase>
{
};

TEST_P(kyImageManager_matRefusal, NullWithoutAMessage)
{
    // Set up before the load and set to the debug level, so that even a debug message would fail
    // the test.
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    kyImageManager_mat manager;
    EXPECT_EQ(matSupport::loadBytes(manager, GetParam().bytes(), "case.mat"), nullptr);
    EXPECT_EQ(capture.text(), "");
}

// The inner braces initialise the NamedRow base, whose name RowName turns into the test's name.
const MatRefusalCase kMatRefusalCases[] = {
    {{"FirstWordZero"}, matRefusalZeroWord},
    {{"DoublePrecision"}, matRefusalDouble},
    {{"Complex"}, matRefusalComplex},
    {{"Global"}, matRefusalGlobal},
    {{"Logical"}, matRefusalLogical},
    {{"SecondFlagsWordSet"}, matRefusalSecondWord},
    {{"TwoDimensions"}, matRefusalTwoDimensions},
    {{"FourDimensions"}, matRefusalFourDimensions},
    {{"TwoPages"}, matRefusalTwoPages},
    {{"RealPartOneFloatShort"}, matRefusalRealPartShort},
    {{"HugeMatrixInASmallFile"}, matRefusalHugeMatrixSmallFile},
    {{"OverThePixelLimit"}, matRefusalOverThePixelLimit},
    {{"RealPartBeyondTheMatrix"}, matRefusalRealTagBeyondTheMatrix},
    {{"ElementBeyondTheFile"}, matRefusalElementBeyondTheFile},
    {{"CompressedDataCorrupt"}, matRefusalNotInflating},
    {{"InnerElementBeyondTheInflatedBytes"}, matRefusalInnerBeyondTheInflated},
    {{"NoMatrix"}, matRefusalNoMatrix},
    {{"HeaderOnly"}, matRefusalHeaderOnly},
    {{"FirstMatrixUnacceptableSecondGood"}, matRefusalFirstUnacceptable},
};
INSTANTIATE_TEST_SUITE_P(kyImageManager_mat, kyImageManager_matRefusal, ::testing::ValuesIn(kMatRefusalCases),
                         kyTestSupport::RowName());

/// A file with one compressed element holding a matrix element of
/// `inflated` bytes in all (tag included): a 2 x 3 x 3 matrix and zeros.
std::vector<unsigned char> matInflatingTo(unsigned int inflated)
{
    std::vector<unsigned char> element = MatMatrixBuild().bytes(false);
    // Lets the matrix claim everything after its tag, so the zeros that follow belong to the
    // element. The caller must ask for at least the 144 bytes of the default matrix, or the
    // subtraction further down wraps.
    const unsigned int size = inflated - 8;
    std::memcpy(element.data() + 4, &size, 4);
    z_stream stream{};
    deflateInit(&stream, 9);
    // Holds the complete packed result, as the output pointer is set only once. Zeros shrink about
    // a thousandfold, so a hundred million of them need roughly a tenth of this megabyte.
    std::vector<unsigned char> packed(1 << 20);
    std::vector<unsigned char> zeros(1 << 16, 0);
    stream.next_out = packed.data();
    stream.avail_out = static_cast<uInt>(packed.size());
    stream.next_in = element.data();
    stream.avail_in = static_cast<uInt>(element.size());
    deflate(&stream, Z_NO_FLUSH);
    unsigned long long left = inflated - element.size();
    while (left > 0) {
        // Feeds the zeros in pieces of 65,536 bytes, the last one shorter, so the inflated data
        // never exist in memory here. deflate moves next_in forward, which is why it is set back
        // in every round.
        const unsigned int take = left < zeros.size() ? static_cast<unsigned int>(left) : static_cast<unsigned int>(zeros.size());
        stream.next_in = zeros.data();
        stream.avail_in = take;
        deflate(&stream, Z_NO_FLUSH);
        left -= take;
    }
    // Writes out what deflate still holds together with the checksum. total_out is final only
    // after this, and it is read before deflateEnd releases the stream.
    deflate(&stream, Z_FINISH);
    packed.resize(stream.total_out);
    deflateEnd(&stream);
    MatBytes out{false, {}};
    out.word(15);
    out.word(static_cast<unsigned int>(packed.size()));
    out.append(packed);
    return matFile(false, {out.out});
}

TEST(kyImageManager_mat, AnElementInflatesToAtMostOneHundredMillionBytes)
{
    kyImageManager_mat manager;
    // Exactly the limit is still accepted, and one byte more is refused below.
    kyRefPointer<kyImage> within(matSupport::loadBytes(manager, matInflatingTo(kyImageManager_mat::INFLATE_LIMIT)));
    ASSERT_TRUE(within.valid());
    // Pixel (2, 1) is in the top row, so r = 0, c = 2 and p = 2 give 20 + 200 = 220. The zeros
    // behind the real part don't disturb the image.
    EXPECT_EQ(matComponent(*within, 2, 1, 2), 220.0f);
    EXPECT_EQ(matSupport::loadBytes(manager, matInflatingTo(kyImageManager_mat::INFLATE_LIMIT + 1)), nullptr);
}

// --- Files saved by scipy, checked by libmatio ------------------------------------------------

struct MatFixtureCase : kyTestSupport::NamedRow
{
    const char* file;
    kyImageType type;
    /// The variable matdump prints, or null for no second opinion.
    const char* variable;
    /// A fixture whose decode must give the same bytes, or null.
    const char* sameAs;
};

class kyImageManager_matFixtures : public ::testing::TestWithParam<MatFixtureCase>
{
};

TEST_P(kyImageManager_matFixtures, DecodesAsSavedAndAsLibmatioReadsIt)
{
    const MatFixtureCase& row = GetParam();
    ASSERT_FALSE(matSupport::fixtureDirectory().empty());
    const std::string path = matSupport::fixture(std::string(row.file) + ".mat");
    // The values written when the fixture was made are the common reference for the manager and
    // for libmatio. An unreadable file stops the test here.
    const matSupport::Floats saved = matSupport::readFloats(matSupport::fixture(std::string(row.file) + ".floats"));
    ASSERT_TRUE(saved.valid());
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    kyImageManager_mat manager;
    kyRefPointer<kyImage> image(matSupport::loadFile(manager, path));
    ASSERT_TRUE(image.valid());
    EXPECT_EQ(image->getImageType(), row.type);
    EXPECT_EQ(image->getWidth(), saved.columns);
    EXPECT_EQ(image->getHeight(), saved.rows);
    // compareFloats answers with an empty text when both sides agree, otherwise the text becomes
    // part of the failure message.
    EXPECT_EQ(matSupport::compareFloats(matSupport::fromFloatImage(*image), saved), "") << "against the values saved";
    if (row.variable) {
        EXPECT_EQ(matSupport::compareFloats(matSupport::matdumpFloats(path, row.variable, path + ".matdump"), saved),
                  "")
            << "libmatio against the values saved";
    }
    if (row.sameAs) {
        // Byte equality is stricter than comparing values and ties the packed and big-endian
        // variants to the plain little-endian file.
        kyRefPointer<kyImage> other(matSupport::loadFile(manager, matSupport::fixture(std::string(row.sameAs) + ".mat")));
        ASSERT_TRUE(other.valid());
        EXPECT_EQ(matImageBytes(*image), matImageBytes(*other));
    }
    EXPECT_EQ(capture.size(), 0u) << capture.text();
}

// Plain files have no partner to compare with; their variants name them in the last column. The
// final row holds two matrices, of which the first is acceptable, so it must decode like the file
// with that matrix alone.
const MatFixtureCase kMatFixtureCases[] = {
    {{"ScipyRgb2x3x3"}, "rgb_2x3x3", KY_IMAGE_TYPE_RGB_32F, "picture", nullptr},
    {{"ScipyRgb2x3x3Compressed"}, "rgb_2x3x3_z", KY_IMAGE_TYPE_RGB_32F, "picture", "rgb_2x3x3"},
    {{"ScriptRgb2x3x3BigEndian"}, "rgb_2x3x3_be", KY_IMAGE_TYPE_RGB_32F, "picture", "rgb_2x3x3"},
    {{"ScriptRgb2x3x3BigEndianCompressed"}, "rgb_2x3x3_be_z", KY_IMAGE_TYPE_RGB_32F, "picture", "rgb_2x3x3"},
    {{"ScriptRgb2x3x3LittleEndian"}, "rgb_2x3x3_le_script", KY_IMAGE_TYPE_RGB_32F, "picture", "rgb_2x3x3"},
    {{"ScipyRgba4x4x4"}, "rgba_4x4x4", KY_IMAGE_TYPE_RGBA_32F, "picture", nullptr},
    {{"ScipyRgba4x4x4Compressed"}, "rgba_4x4x4_z", KY_IMAGE_TYPE_RGBA_32F, "picture", "rgba_4x4x4"},
    {{"ScipyRgba37x53x4"}, "rgba_37x53x4", KY_IMAGE_TYPE_RGBA_32F, "picture", nullptr},
    {{"ScipyRgba37x53x4Compressed"}, "rgba_37x53x4_z", KY_IMAGE_TYPE_RGBA_32F, "picture", "rgba_37x53x4"},
    {{"ScipyAcceptableFirstOfTwo"}, "single_then_double", KY_IMAGE_TYPE_RGB_32F, "first", "rgb_2x3x3"},
};
INSTANTIATE_TEST_SUITE_P(kyImageManager_mat, kyImageManager_matFixtures, ::testing::ValuesIn(kMatFixtureCases),
                         kyTestSupport::RowName());

TEST(kyImageManager_mat, ScipyFilesOfOtherMatricesFirstAreRefused)
{
    ASSERT_FALSE(matSupport::fixtureDirectory().empty());
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    kyImageManager_mat manager;
    // The last name is the reverse of the accepted fixture with two matrices: here the
    // unacceptable one comes first, and the good one after it doesn't help.
    for (const char* name : {"double_2x3x3", "plane_2x3", "pages_2x3x5", "double_then_single"}) {
        EXPECT_EQ(matSupport::loadFile(manager, matSupport::fixture(std::string(name) + ".mat")), nullptr) << name;
    }
    EXPECT_EQ(capture.size(), 0u) << capture.text();
}

// Every prefix of a file holds less than its matrix: refused, and never
// read past under the sanitizers.
TEST(kyImageManager_mat, CutFilesAreRefused)
{
    ASSERT_FALSE(matSupport::fixtureDirectory().empty());
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    kyImageManager_mat manager;
    for (const char* name : {"rgb_2x3x3.mat", "rgba_4x4x4_z.mat", "rgb_2x3x3_be_z.mat"}) {
        const std::vector<unsigned char> whole = kyReadWholeFile(matSupport::fixture(name));
        // Runs from the empty file to one byte short of the whole, so every tag, size and data
        // field gets cut at each of its bytes.
        for (std::size_t cut = 0; cut < whole.size(); ++cut) {
            // Each prefix gets a vector of its own size. Reading beyond the cut then leaves the
            // allocation instead of quietly finding the rest of the file.
            const std::vector<unsigned char> part(whole.begin(), whole.begin() + static_cast<long>(cut));
            ASSERT_EQ(matSupport::loadBytes(manager, part, name), nullptr) << name << " cut at " << cut;
        }
    }
    EXPECT_EQ(capture.size(), 0u) << capture.text();
}

} // namespace
