/*
 * Tests the kyi image manager by saving images to memory and reading them back. kyiPicture builds
 * an image with known bytes, kyiSave turns it into a byte vector, kyiLoad reads such a vector, and
 * kyiExpectSame compares two images with their sub-images. Between saving and loading the tests
 * alter the bytes: they replace the version or magic, cut the header, or swap the object behind
 * it. The adapter name set in kyiLoad matters, since the expected warnings quote it.
 */
#include "kyImageManager_kyi.h"

#include "kyError.h"
#include "kyFileTestSupport.h"
#include "kyImage.h"
#include "kyImageManager.h"
#include "kyMessageCapture.h"
#include "kyObject.h"
#include "kyRefPointer.h"
#include "kySerializeAdapterMemory.h"
#include "kySerializeAdapterQueue.h"
#include "kySerializeBinary.h"
#include "kySerializeString.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using KyiBytes = std::vector<unsigned char>;

/// The image saved by the manager with password (empty: none).
KyiBytes kyiSave(kyImage* image, const char* password = "")
{
    // First in, first out, so the bytes come back in the order the manager wrote them.
    kyRefPointer<kySerializeAdapterQueue> out(new kySerializeAdapterQueue(KY_QUEUE_FIFO));
    out->setName(kyString("saved.kyi"));
    out->setPassword(kyString(password));
    kyImageManager_kyi manager;
    EXPECT_TRUE(manager.saveImage(image, out.get()));
    // The vector gets its full size before the read, because read fills memory that must already
    // exist.
    KyiBytes bytes(out->length());
    out->read(bytes.data(), static_cast<unsigned int>(bytes.size()));
    return bytes;
}

/// The manager's reading of bytes with password, held by the caller.
kyRefPointer<kyImage> kyiLoad(const KyiBytes& bytes, const char* password = "")
{
    // The object stream names its class by a factory key, so the image classes are registered
    // before reading. Doing it on each call lets a test run alone or in any order.
    kyImageManager::registerImageFactoryObjects();
    // The adapter is given a non-const pointer, hence the cast. The caller's vector outlives this
    // function's reference to the adapter.
    kyRefPointer<kySerializeAdapterMemory> in(
        new kySerializeAdapterMemory(const_cast<unsigned char*>(bytes.data()), static_cast<unsigned int>(bytes.size())));
    in->setName(kyString("loaded.kyi"));
    in->setPassword(kyString(password));
    kyImageManager_kyi manager;
    kyImage* image = manager.loadImage(in.get());
    if (image) {
        // The manager hands back an image that nobody holds yet. The check has to come before the
        // kyRefPointer below takes the first reference, which would raise the count to 1.
        EXPECT_EQ(image->getRef(), 0u);
    }
    return kyRefPointer<kyImage>(image);
}

/// A width x 3 image of preset type whose bytes count up from seed.
kyRefPointer<kyImage> kyiPicture(kyImageType type, unsigned int width, unsigned char seed)
{
    // Size first, then the array, then the fill: the loop needs the storage that createArray makes
    // for that size.
    kyRefPointer<kyImage> image(kyImage::createImage(type, kyString("picture")));
    image->setSize(width, 3, 1);
    image->createArray(true);
    unsigned char* bytes = reinterpret_cast<unsigned char*>(image->getArray().getData());
    // Covers the whole array, so a later memcmp meets known bytes throughout. Values wrap at 256:
    // with seed 99, byte 23 is 99 + 161 = 260, stored as 4.
    for (unsigned int i = 0; i < image->getArray().getSize(); ++i)
        bytes[i] = static_cast<unsigned char>(seed + i * 7);
    return image;
}

// Compares recursively. A failed ASSERT leaves only the current call, so the caller carries on.
// The null check protects the calls after it, the size check keeps memcmp inside both arrays, and
// the sub-image count check keeps getSubImage in range.
void kyiExpectSame(kyImage* expected, kyImage* actual)
{
    ASSERT_NE(actual, nullptr);
    EXPECT_EQ(actual->getImageType(), expected->getImageType());
    EXPECT_EQ(actual->getFormat(), expected->getFormat());
    EXPECT_EQ(actual->getComponentType(), expected->getComponentType());
    EXPECT_EQ(actual->getComponents(), expected->getComponents());
    EXPECT_EQ(actual->getAlignment(), expected->getAlignment());
    EXPECT_EQ(actual->getWidth(), expected->getWidth());
    EXPECT_EQ(actual->getHeight(), expected->getHeight());
    EXPECT_EQ(actual->getName(), expected->getName());
    ASSERT_EQ(actual->getArray().getSize(), expected->getArray().getSize());
    EXPECT_EQ(std::memcmp(actual->getArray().getData(), expected->getArray().getData(), actual->getArray().getSize()),
              0);
    ASSERT_EQ(actual->getNumberOfSubImages(), expected->getNumberOfSubImages());
    for (unsigned int i = 0; i < expected->getNumberOfSubImages(); ++i)
        kyiExpectSame(expected->getSubImage(i), actual->getSubImage(i));
}

TEST(kyImageManager_kyi, SavedFileHasTheHeaderLayoutFieldByField)
{
    kyRefPointer<kyImage> image(kyiPicture(KY_IMAGE_TYPE_RGBA_8, 2, 1));
    const KyiBytes bytes = kyiSave(image.get());
    kyTempDirectory folder;
    const std::string path = folder / "plain.kyi";
    // The script reads a 64-bit and a 32-bit big-endian number (12 bytes), two zero-terminated
    // texts, an 8-byte number it doesn't print, and a third text. Of the time it checks the length
    // and two separators, as its digits change with each save.
    kyWriteWholeFile(path, bytes);
    // An independent reader: Python's struct, field by field.
    const std::string script = "import struct,sys\n"
                               "d=open(sys.argv[1],'rb').read()\n"
                               "m,v=struct.unpack('>QI',d[:12]);p=12\n"
                               "def text():\n"
                               " global p\n"
                               " e=d.index(b'\\0',p);t=d[p:e];p=e+1;return t.decode()\n"
                               "c=text();t=text();w=struct.unpack('>Q',d[p:p+8])[0];p+=8;k=text()\n"
                               "print('%016x %d %d %d %d %d %s' % (m,v,len(c)>0,len(t),t[4]=='-' and t[13]==':',len(k),"
                               "d[p:p+4].hex()))\n";
    kyWriteWholeFile(folder / "read.py", KyiBytes(script.begin(), script.end()));
    // Standard error is merged in, so a Python failure shows up in the assertion's message.
    const std::string fields =
        kyTestSupport::commandOutput("python3 " + (folder / "read.py") + " " + path + " 2>&1");
    // Magic, version 1, a copyright text, a 19-character time, no key, then
    // the object chunk's big-endian class key (the image's factory key).
    const std::string expected = "6b7953444b696d1a 1 1 19 1 0 ";
    // Only the front is compared. The expected text ends in the space before the class key, so the
    // key's four bytes are printed but not pinned here.
    EXPECT_EQ(fields.substr(0, expected.size()), expected) << fields;
    // The bytes after the header are the object stream kyObject writes.
    kyRefPointer<kySerializeAdapterQueue> stream(new kySerializeAdapterQueue(KY_QUEUE_FIFO));
    // Writes the same image by itself to learn the chunk's length. The chunk is then found by
    // counting back from the end, without relying on the lengths of the header's texts.
    kyObject::writeObject(image.get(), stream.get(), 0, kyString(), true);
    const unsigned int chunk = stream->length();
    // Guards the next lines: start is at least 1, so the subtraction can't wrap and bytes[start -
    // 1] exists.
    ASSERT_GT(bytes.size(), chunk);
    const std::size_t start = bytes.size() - chunk;
    EXPECT_EQ(bytes[start - 1], 0u); // the empty key's zero byte
    KyiBytes tail(chunk);
    stream->read(tail.data(), chunk);
    EXPECT_EQ(KyiBytes(bytes.begin() + static_cast<long>(start), bytes.end()), tail);
}

TEST(kyImageManager_kyi, EveryPresetWithSubImagesRoundTripsUnchanged)
{
    // Walks the enumerators by number from the first preset up to, but not including, the custom
    // type. The type also serves as the seed, so each round has its own byte pattern.
    for (int type = KY_IMAGE_TYPE_RGB_8; type < KY_IMAGE_TYPE_CUSTOM; ++type) {
        SCOPED_TRACE(type);
        kyRefPointer<kyImage> image(kyiPicture(static_cast<kyImageType>(type), 5, static_cast<unsigned char>(type)));
        // One sub-image shares the parent's type and the other is always luminance, so a type
        // wrongly taken from the parent would show. Widths 5, 3 and 1 give the three images
        // different row lengths.
        kyRefPointer<kyImage> first(kyiPicture(static_cast<kyImageType>(type), 3, 99));
        kyRefPointer<kyImage> second(kyiPicture(KY_IMAGE_TYPE_LUMINANCE_8, 1, 7));
        image->addSubImage(first.get());
        image->addSubImage(second.get());
        kyRefPointer<kyImage> back(kyiLoad(kyiSave(image.get())));
        kyiExpectSame(image.get(), back.get());
    }
}

TEST(kyImageManager_kyi, PasswordGivesTheImageBackOnlyToTheSamePassword)
{
    kyRefPointer<kyImage> image(kyiPicture(KY_IMAGE_TYPE_RGB_16, 4, 3));
    const KyiBytes locked = kyiSave(image.get(), "open sesame");
    const KyiBytes plain = kyiSave(image.get());
    // The header keeps a check value, not the password, and the object
    // stream is scrambled.
    const std::string text(locked.begin(), locked.end());
    EXPECT_EQ(text.find("open sesame"), std::string::npos);
    EXPECT_GT(locked.size(), plain.size());
    // 4 x 3 pixels of three 16-bit components are 72 bytes, so both files are longer than the 64
    // bytes compared.
    const KyiBytes plainTail(plain.end() - 64, plain.end());
    EXPECT_NE(KyiBytes(locked.end() - 64, locked.end()), plainTail);
    // Two saves salt the check value differently.
    EXPECT_NE(kyiSave(image.get(), "open sesame"), locked);

    // The temporary kyRefPointer lives to the end of the full expression, so the raw pointer stays
    // valid throughout the comparison.
    kyiExpectSame(image.get(), kyiLoad(locked, "open sesame").get());
    // No password at all, and one that differs only in the case of its last letter.
    for (const char* wrong : {"", "open sesamE"}) {
        // A new capture per round, so the count of one message belongs to this password alone.
        kyMessageCapture capture(KY_MESSAGE_WARNING);
        EXPECT_FALSE(kyiLoad(locked, wrong).valid()) << wrong;
        ASSERT_EQ(capture.size(), 1u) << capture.text();
        EXPECT_NE(capture.lines()[0].text.find("loaded.kyi"), std::string::npos) << capture.text();
    }
}

TEST(kyImageManager_kyi, RegistryCarriesThePasswordToAndFromTheFile)
{
    kyTempDirectory folder;
    // Held by a kyRefPointer, since the registry is given the pointer and the manager must live
    // until it is unregistered.
    kyRefPointer<kyImageManager_kyi> manager(new kyImageManager_kyi);
    kyImageManager::registerManager(manager.get());
    kyRefPointer<kyImage> image(kyiPicture(KY_IMAGE_TYPE_RGBA_8, 4, 2));
    const kyString path((folder / "locked.kyi").c_str());
    EXPECT_TRUE(kyImageManager::saveImage(image.get(), path, kyString(), 0, 0, kyString("pw")));
    // Both loads ask for no cache, as an image kept from the first could answer the second without
    // the password being checked.
    kyRefPointer<kyImage> back(
        kyImageManager::loadImage(path, kyString(), KY_IMAGE_LOAD_NO_CACHE, 0, kyString("pw")));
    // Starts after the successful load, so it records only what the refusal reports.
    kyMessageCapture capture(KY_MESSAGE_WARNING);
    kyRefPointer<kyImage> refused(kyImageManager::loadImage(path, kyString(), KY_IMAGE_LOAD_NO_CACHE));
    // Taken out before the results are checked, so later tests don't find this instance in the
    // registry.
    kyImageManager::unregisterManager(manager.get());
    kyiExpectSame(image.get(), back.get());
    EXPECT_FALSE(refused.valid());
    EXPECT_EQ(capture.linesWith("Bad password for Tolvane3D image").size(), 1u) << capture.text();
}

/// The saved bytes with the version field replaced.
KyiBytes kyiWithVersion(KyiBytes bytes, unsigned char version)
{
    // The version is a big-endian 32-bit number at offsets 8 to 11, so byte 11 is its lowest. The
    // vector is passed by value and the caller's copy stays as it was.
    bytes[11] = version;
    return bytes;
}

TEST(kyImageManager_kyi, VersionAndMagicDecideWhatIsRead)
{
    kyRefPointer<kyImage> image(kyiPicture(KY_IMAGE_TYPE_LUMINANCE_16, 3, 5));
    const KyiBytes bytes = kyiSave(image.get());
    // An older version is still read; only a later one is refused.
    kyiExpectSame(image.get(), kyiLoad(kyiWithVersion(bytes, 0)).get());

    struct Refusal
    {
        const char* name;
        KyiBytes bytes;
        const char* warning;
    };
    KyiBytes otherMagic = bytes;
    otherMagic[0] = 'X';
    const Refusal refusals[] = {
        {"version 2", kyiWithVersion(bytes, 2), "File version in 'loaded.kyi' is later than current Tolvane3D loader"},
        {"other magic", otherMagic, "Adapter URL 'loaded.kyi' is not a valid Tolvane3D file (.kyi)"},
    };
    for (const Refusal& refusal : refusals) {
        kyMessageCapture capture(KY_MESSAGE_WARNING);
        EXPECT_FALSE(kyiLoad(refusal.bytes).valid()) << refusal.name;
        EXPECT_EQ(capture.linesWith(refusal.warning).size(), 1u) << capture.text();
    }
    // A header cut inside its numbers is the serializer's fatal error.
    EXPECT_THROW(kyiLoad(KyiBytes(bytes.begin(), bytes.begin() + 10)), kyBaseError);
}

TEST(kyImageManager_kyi, ObjectThatIsNoImageIsRefusedAndUseCountsStay)
{
    kyRefPointer<kyImage> image(kyiPicture(KY_IMAGE_TYPE_RGB_8, 2, 0));
    // With the kyRefPointer's own reference the count is now 2. Finding 2 again after the save
    // shows that saving gives back whatever references it takes.
    image->ref();
    const KyiBytes bytes = kyiSave(image.get());
    EXPECT_EQ(image->getRef(), 2u);
    // Drops the extra reference, leaving the kyRefPointer as the only holder.
    image->unrefNoDelete();

    // The header of a saved file followed by a plain object's chunk.
    kyRefPointer<kySerializeAdapterQueue> imageStream(new kySerializeAdapterQueue(KY_QUEUE_FIFO));
    kyObject::writeObject(image.get(), imageStream.get(), 0, kyString(), true);
    // Cutting the image's chunk off the end leaves just the header, which stays valid, so the
    // refusal must come from the object's type.
    KyiBytes file(bytes.begin(), bytes.end() - imageStream->length());
    kyRefPointer<kySerializeAdapterQueue> stream(new kySerializeAdapterQueue(KY_QUEUE_FIFO));
    kyRefPointer<kyObject> object(new kyObject);
    kyObject::writeObject(object.get(), stream.get(), 0, kyString(), true);
    KyiBytes other(stream->length());
    stream->read(other.data(), static_cast<unsigned int>(other.size()));
    file.insert(file.end(), other.begin(), other.end());
    kyMessageCapture capture(KY_MESSAGE_WARNING);
    EXPECT_FALSE(kyiLoad(file).valid());
    EXPECT_EQ(capture.linesWith("holds no Tolvane3D image").size(), 1u) << capture.text();
}

/// With KY_FUZZ_SEED_DIR set, leaves saved files (behind the fuzz target's
/// password byte) as the kyi fuzz target's seeds.
TEST(kyImageManager_kyi, FuzzSeeds)
{
    const std::string folder = kyTestSupport::fuzzSeedFolder();
    // GTEST_SKIP returns from the test, so nothing is written when no folder is given.
    if (folder.empty())
        GTEST_SKIP() << "KY_FUZZ_SEED_DIR is not set";
    kyRefPointer<kyImage> image(kyiPicture(KY_IMAGE_TYPE_RGBA_8, 3, 1));
    kyRefPointer<kyImage> sub(kyiPicture(KY_IMAGE_TYPE_LUMINANCE_16, 2, 9));
    image->addSubImage(sub.get());
    // Puts the selector in front of the saved bytes: 0 for files without a password, 1 for the one
    // saved with it.
    auto behind = [](unsigned char selector, KyiBytes bytes) {
        bytes.insert(bytes.begin(), selector);
        return bytes;
    };
    kyTestSupport::writeFuzzSeeds(folder, {{"kyi_plain", behind(0, kyiSave(sub.get()))},
                                           {"kyi_sub_images", behind(0, kyiSave(image.get()))},
                                           {"kyi_password", behind(1, kyiSave(image.get(), "fuzz"))}});
}

TEST(kyImageManager_kyi, AnswersOfTheManager)
{
    kyImageManager_kyi manager;
    EXPECT_EQ(manager.getExtensions(), kyString("kyi"));
    EXPECT_EQ(manager.getVersion(kyString("kyi")), 1u);
    EXPECT_TRUE(manager.canSave());
    // A null image and adapter are answered with false rather than a crash.
    EXPECT_FALSE(manager.saveImage(nullptr, nullptr));
}

} // namespace
