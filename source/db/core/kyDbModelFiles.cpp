/*
 * Turns a file name found in model data into a URL, loads the image behind it and converts the
 * result as the flags ask. loadImage drives the path: resolveName builds the URL, a first attempt
 * runs quietly, findNoCase looks for another spelling if that fails, and convertImage finishes the
 * image. The helpers above them work on std::string and go back to kyString through modelText. No
 * state is kept between calls.
 */
#include "kyDbModelFiles.h"

#include "kyDirectory.h"
#include "kyImage.h"
#include "kyImageManager.h"
#include "kyMessage.h"
#include "kyRefPointer.h"
#include "kySerializeAdapter.h"
#include "kySerializeAdapterZIP.h"

#include <cctype>
#include <string>
#include <vector>

namespace {

constexpr unsigned long long MODEL_FLAG_QUIET = 0x1ull;
constexpr unsigned long long MODEL_FLAG_LUMINANCE = 0x200000ull;
// Converts nothing by itself; it is only handed to hasSignificantAlpha as its argument.
constexpr unsigned long long MODEL_FLAG_ALPHA_TEST_FLAG = 0x2000000ull;
constexpr unsigned long long MODEL_FLAG_DROP_EMPTY_ALPHA = 0x40000000ull;

kyString modelText(const std::string& text)
{
    // The length parameter is 16 bits wide, so longer text is cut at 65535; a bare cast would turn
    // 65536 into 0.
    return kyString(text.c_str(), static_cast<unsigned short>(text.size() > 65535 ? 65535 : text.size()));
}

/// The segments of a relative name without "." and empty ones; false when a
/// segment is "..".
bool modelSplitRelative(const std::string& name, std::string& cleaned)
{
    cleaned.clear();
    std::size_t start = 0;
    // Running up to and including size() lets a trailing slash yield one last empty segment, which
    // is dropped: "a//b/./c/" becomes "a/b/c". On a false return cleaned may hold a partial path,
    // so callers must not use it.
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        const std::string segment = name.substr(start, end - start);
        if (segment == "..")
            return false;
        if (!segment.empty() && segment != ".") {
            if (!cleaned.empty())
                cleaned += '/';
            cleaned += segment;
        }
        start = end + 1;
    }
    return !cleaned.empty();
}

bool modelEqualNoCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x != y && std::tolower(x) != std::tolower(y))
            return false;
    }
    return true;
}

/// "zip:{archive}," of a zip URL and the entry after it; false for other URLs.
bool modelSplitZip(const std::string& url, std::string& archivePart, std::string& entry)
{
    if (url.size() < 4 || !modelEqualNoCase(url.substr(0, 4), "zip:"))
        return false;
    const std::size_t close = url.find("},");
    if (close == std::string::npos || url.size() < 5 || url[4] != '{')
        return false;
    // For "zip:{a.zip},dir/x.png?q" the brace closes at index 10, so the archive part is the first
    // 12 characters, "zip:{a.zip},", and the entry is "dir/x.png" once the options are cut.
    archivePart = url.substr(0, close + 2);
    entry = url.substr(close + 2);
    const std::size_t question = entry.find('?');
    if (question != std::string::npos)
        entry = entry.substr(0, question);
    return !entry.empty();
}

kyImage* modelTryLoad(const kyString& url, unsigned long long flags, kySerializeAdapter* model)
{
    return kyImageManager::loadImage(url, kyString(), flags | KY_ADAPTER_FLAG_NO_RAW_ADDRESS, 0, model->getPassword(),
                                     model->getAssociatedData().get());
}

} // namespace

kyString kyDbModelFiles::resolveName(kySerializeAdapter* model, const kyString& name)
{
    std::string text = name.getString() ? name.getString() : "";
    for (char& c : text)
        if (c == '\\')
            c = '/';
    if (text.empty())
        return kyString();
    const kyString turned = modelText(text);
    // This test comes before the split because the split would also drop the empty segments that a
    // full URL may contain.
    if (kySerializeAdapter::getURLBaseEncoding(turned, nullptr, nullptr, nullptr, nullptr))
        return turned;
    std::string relative;
    if (!modelSplitRelative(text, relative))
        return kyString();
    if (!model)
        return modelText(relative);
    std::string base = std::string(model->getURLBase().getString()) + model->getDefaultPath().getString();
    if (modelEqualNoCase(model->getURLBase().getString(), "zip:")) {
        // The entry's own directory inside the archive: the adapter's name
        // is the whole entry path.
        const std::string entry = model->getName().getString();
        // An entry "models/car.obj" adds "models/", so the name "tex/wood.png" is looked for as
        // "models/tex/wood.png". An entry without a slash lies at the archive's root and adds
        // nothing.
        const std::size_t slash = entry.rfind('/');
        if (slash != std::string::npos)
            base += entry.substr(0, slash + 1);
    }
    return modelText(base + relative);
}

kyString kyDbModelFiles::findNoCase(const kyString& url, unsigned long long flags)
{
    const std::string text = url.getString();
    std::string archivePart, entry;
    if (modelSplitZip(text, archivePart, entry)) {
        // Strips the five characters "zip:{" and the two of "},", seven in all: "zip:{a.zip}," has
        // 12 characters and leaves the 5 of "a.zip".
        const std::string archiveURL = archivePart.substr(5, archivePart.size() - 7);
        kyRefPointer<kySerializeAdapter> file(kySerializeAdapter::getURLAdapter(
            modelText(archiveURL), KY_SERIALIZE_INPUT, flags | KY_ADAPTER_FLAG_QUIET | KY_ADAPTER_FLAG_NO_RAW_ADDRESS));
        if (!file.get())
            return kyString();
        kyRefPointer<kySerializeAdapterZIP> zip(new kySerializeAdapterZIP(file.get(), KY_SERIALIZE_INPUT));
        const kyString found = zip->findItemNoCase(modelText(entry));
        if (found.isEmpty())
            return kyString();
        return modelText(archivePart + found.getString());
    }
    kyString base, path, name, attributes;
    kySerializeAdapter::getURLBaseEncoding(url, &base, &path, &name, &attributes);
    if (!(base.isEmpty() || modelEqualNoCase(base.getString(), "file:")) || name.isEmpty())
        return kyString();
    // The dot serves only to open the current directory; the URL returned below keeps the empty
    // path.
    const std::string directory = path.isEmpty() ? std::string(".") : std::string(path.getString());
    kyDirectoryIterator it(modelText(directory), false);
    while (it.foundEntry()) {
        const kyDirectoryEntry found = it.getEntry();
        if (found.isDirectory())
            continue;
        const std::string candidate = found.getEntryName().getString();
        // The exact spelling is passed over, since the caller has already tried it. The first
        // other match in directory order wins, and the URL's attributes are not carried over.
        if (candidate != name.getString() && modelEqualNoCase(candidate, name.getString()))
            return base + path + modelText(candidate);
    }
    return kyString();
}

kyImage* kyDbModelFiles::loadImage(kySerializeAdapter* model, const kyString& name, unsigned long long flags)
{
    if (!model)
        return nullptr;
    const kyString url = resolveName(model, name);
    if (url.isEmpty())
        return nullptr;
    // Quiet while another spelling is left to try.
    kyImage* image = modelTryLoad(url, flags | MODEL_FLAG_QUIET, model);
    // The last attempt uses the caller's own flags, so a failure is reported once. If "Wood.PNG"
    // fails and "wood.png" exists, that one is loaded. With no other spelling the first URL is
    // loaded again just to let its message out, which a quiet caller does not need.
    if (!image) {
        const kyString other = findNoCase(url, flags);
        if (!other.isEmpty())
            image = modelTryLoad(other, flags, model);
        else if (!(flags & MODEL_FLAG_QUIET))
            image = modelTryLoad(url, flags, model);
    }
    return convertImage(image, flags);
}

kyImage* kyDbModelFiles::convertImage(kyImage* image, unsigned long long flags)
{
    if (!image)
        return nullptr;
    const bool alphaFlag = (flags & MODEL_FLAG_ALPHA_TEST_FLAG) != 0;
    kyRefPointer<kyImage> current(image);
    // The assignment comes last: it drops the hold on the old image and may delete it, while the
    // two calls before it still read that image.
    const auto replace = [&current](kyImage* next) {
        next->setName(current->getName());
        kyImageManager::updateCachedImage(current.get(), next);
        current = next;
    };
    // With both conversion flags set, an RGBA image with significant alpha becomes luminance with
    // alpha here and is tested again below; one without becomes plain luminance, which the second
    // step leaves alone.
    if ((flags & MODEL_FLAG_LUMINANCE) && current->getFormat() != KY_IMAGE_FORMAT_LUMINANCE) {
        const kyImageType type =
            current->hasSignificantAlpha(alphaFlag) ? KY_IMAGE_TYPE_LUMINANCE_ALPHA_8 : KY_IMAGE_TYPE_LUMINANCE_8;
        kyImage* next = kyImage::createImage(type, kyString());
        next->copyFrom(current.get(), 0x8421, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f);
        replace(next);
    }
    if (flags & MODEL_FLAG_DROP_EMPTY_ALPHA) {
        const kyImageType type = current->getImageType();
        if ((type == KY_IMAGE_TYPE_RGBA_8 || type == KY_IMAGE_TYPE_LUMINANCE_ALPHA_8) &&
            !current->hasSignificantAlpha(alphaFlag)) {
            // create deletes the unreferenced layout image when it is done.
            kyImage* layout =
                kyImage::createImage(type == KY_IMAGE_TYPE_RGBA_8 ? KY_IMAGE_TYPE_RGB_8 : KY_IMAGE_TYPE_LUMINANCE_8);
            replace(current->create(layout, 0x8421, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f));
        }
    }
    kyImage* result = current.get();
    // The extra reference keeps the image alive while current lets go, and unrefNoDelete then
    // takes it back without deleting. The caller gets an image this function no longer holds, and
    // must use it instead of the one passed in, which may be gone.
    result->ref();
    current = nullptr;
    result->unrefNoDelete();
    return result;
}

kyString kyDbModelFiles::progressText(const char* prefix, kySerializeAdapter* adapter)
{
    // Only the prefix is translated, so the lookup does not depend on the file name. The closing
    // quote is added here, so the prefix has to bring the opening one; a null adapter leaves the
    // name empty.
    return kyMessage::translate(kyString("TolvaneSDK"), kyString(prefix)) + (adapter ? adapter->getName() : kyString()) +
           "'";
}
