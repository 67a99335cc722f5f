// Module packages: one compressed block holding the package magic, the
// module name and entries (platform tag, file name, size, data).
//
// Loading checks the whole package before any file is written: an entry name
// with "/", a backslash or "..", a module name that is not a plain name
// (letters, digits, "_" and "-"), an entry larger than what is left, or a
// string without its terminating zero rejects it. A package read from a URL
// that is not local ("http:", "tcp:", "purl:", any scheme but "file:",
// "mem:", "adapt:" and "zip:" of a local archive) loads only when the
// SHA-256 of its bytes is listed in the key TOLVANE_MODULE_PACKAGE_SHA256
// (hexadecimal digests separated by ";", "," or spaces). The entries of this
// build's platform tag are unpacked into the cache folder (the key
// TOLVANE_CACHE_PATH, or the per-user cache folder), and the module is
// loaded from exactly the library unpacked there, never found elsewhere.

#include "kyModule.h"

#include "implementation/kyLibraryLoad.h"
#include "implementation/kyModuleRegistry.h"
#include "platform/kyPlatformProcess.h"

#include "kyBodyGuard.h"
#include "kyCompress.h"
#include "kyDynamicArray.h"
#include "kyFile.h"
#include "kyKeyDatabase.h"
#include "kyMessage.h"
#include "kySerializeAdapter.h"
#include "kySerializeAdapterCompress.h"
#include "kySerializeBinary.h"
#include "kySerializeString.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr unsigned long long PACKAGE_MAGIC = 0x2DF0A8F320ull;

/// One entry: where its data lies in the content.
struct PackageEntry
{
    std::string platform;
    std::string fileName;
    std::vector<unsigned char> data;
};

/// The content of a package.
struct PackageContent
{
    std::string moduleName;
    std::vector<PackageEntry> entries;
};

enum class PackageParse { Ok, Format, Truncated };

/// Reads a zero-terminated string at at; false when no zero byte follows.
bool packageReadString(const std::vector<unsigned char>& bytes, std::size_t& at, std::string& out)
{
    for (std::size_t i = at; i < bytes.size(); ++i) {
        if (bytes[i] == 0) {
            out.assign(reinterpret_cast<const char*>(bytes.data()) + at, i - at);
            at = i + 1;
            return true;
        }
    }
    return false;
}

bool packageReadVarUInt(const std::vector<unsigned char>& bytes, std::size_t& at, unsigned long long& out)
{
    out = 0;
    for (unsigned int i = 0; i < kyVarUInt64::MAX_BYTES; ++i) {
        if (at >= bytes.size())
            return false;
        const unsigned char byte = bytes[at++];
        out |= static_cast<unsigned long long>(byte & 0x7f) << (7 * i);
        if (!(byte & 0x80))
            return true;
    }
    return false;
}

/// Parses the uncompressed content. Format: too short, wrong magic, or a
/// field cut off; Truncated: an entry larger than what is left (names in
/// badEntry).
PackageParse packageParse(const std::vector<unsigned char>& bytes, PackageContent& content, std::string& badEntry)
{
    if (bytes.size() <= 6)
        return PackageParse::Format;
    std::size_t at = 0;
    unsigned long long magic = 0;
    if (!packageReadVarUInt(bytes, at, magic) || magic != PACKAGE_MAGIC)
        return PackageParse::Format;
    if (!packageReadString(bytes, at, content.moduleName))
        return PackageParse::Format;
    while (at < bytes.size()) {
        PackageEntry entry;
        unsigned long long size = 0;
        if (!packageReadString(bytes, at, entry.platform) || !packageReadString(bytes, at, entry.fileName) ||
            !packageReadVarUInt(bytes, at, size))
            return PackageParse::Format;
        if (size > bytes.size() - at) {
            badEntry = entry.fileName;
            return PackageParse::Truncated;
        }
        entry.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                          bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
        at += static_cast<std::size_t>(size);
        content.entries.push_back(std::move(entry));
    }
    return PackageParse::Ok;
}

/// Letters, digits, "_" and "-", at least one.
bool packagePlainName(const std::string& name)
{
    if (name.empty())
        return false;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '-';
        if (!ok)
            return false;
    }
    return true;
}

/// A file name that stays inside the folder it is written to.
bool packageSafeFileName(const std::string& name)
{
    return !name.empty() && name.find('/') == std::string::npos && name.find('\\') == std::string::npos &&
           name.find("..") == std::string::npos;
}

/// Every byte the adapter delivers.
std::vector<unsigned char> packageReadAll(kySerializeAdapter* adapter)
{
    std::vector<unsigned char> bytes;
    for (;;) {
        unsigned int n = adapter->length();
        if (n == 0) {
            if (!adapter->hasData(1))
                break;
            n = adapter->length();
            if (n == 0)
                n = 1;
        }
        const std::size_t old = bytes.size();
        bytes.resize(old + n);
        const unsigned int got = adapter->read(bytes.data() + old, n);
        bytes.resize(old + got);
        if (got == 0)
            break;
    }
    return bytes;
}

/// Decodes the compressed blocks of raw one after the other; false on a
/// corrupt or cut block.
bool packageDecode(const std::vector<unsigned char>& raw, std::vector<unsigned char>& content)
{
    kyDynamicArray<unsigned char> out;
    std::size_t at = 0;
    while (at < raw.size()) {
        unsigned int consumed = 0;
        const auto result = kyCompressImplementation::decodeBlock(
            raw.data() + at, static_cast<unsigned int>(raw.size() - at), out, consumed, true);
        if (result != kyCompressImplementation::KY_BLOCK_OK || consumed == 0)
            return false;
        at += consumed;
    }
    content.assign(out.getData(), out.getData() + out.getSize());
    return true;
}

// --- SHA-256 (FIPS 180-4) --------------------------------------------------------

constexpr std::uint32_t s_packageShaK[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

std::uint32_t packageRotr(std::uint32_t x, int n)
{
    return (x >> n) | (x << (32 - n));
}

/// The SHA-256 digest of bytes as 64 lower-case hexadecimal digits.
std::string packageSha256(const std::vector<unsigned char>& bytes)
{
    std::uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                          0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::vector<unsigned char> message(bytes);
    const unsigned long long bits = static_cast<unsigned long long>(bytes.size()) * 8;
    message.push_back(0x80);
    while (message.size() % 64 != 56)
        message.push_back(0);
    for (int i = 7; i >= 0; --i)
        message.push_back(static_cast<unsigned char>(bits >> (8 * i)));
    for (std::size_t block = 0; block < message.size(); block += 64) {
        std::uint32_t w[64];
        for (int i = 0; i < 16; ++i) {
            const unsigned char* p = &message[block + 4 * static_cast<std::size_t>(i)];
            w[i] = (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
        }
        for (int i = 16; i < 64; ++i) {
            const std::uint32_t s0 = packageRotr(w[i - 15], 7) ^ packageRotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const std::uint32_t s1 = packageRotr(w[i - 2], 17) ^ packageRotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
        for (int i = 0; i < 64; ++i) {
            const std::uint32_t s1 = packageRotr(e, 6) ^ packageRotr(e, 11) ^ packageRotr(e, 25);
            const std::uint32_t ch = (e & f) ^ (~e & g);
            const std::uint32_t t1 = k + s1 + ch + s_packageShaK[i] + w[i];
            const std::uint32_t s0 = packageRotr(a, 2) ^ packageRotr(a, 13) ^ packageRotr(a, 22);
            const std::uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
            const std::uint32_t t2 = s0 + maj;
            k = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += k;
    }
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (std::uint32_t word : h)
        for (int shift = 28; shift >= 0; shift -= 4)
            text += digits[(word >> shift) & 0xf];
    return text;
}

// --- Where a package comes from ------------------------------------------------

std::string packageLower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

/// Whether url names data of this machine or process: no scheme (a path, or
/// a drive letter), "file:", "mem:", "adapt:", or "zip:" of such an archive.
bool packageLocalURL(const std::string& url, int depth = 0)
{
    std::size_t colon = url.find(':');
    std::size_t i = 0;
    while (i < url.size() && ((url[i] >= 'a' && url[i] <= 'z') || (url[i] >= 'A' && url[i] <= 'Z')))
        ++i;
    if (colon == std::string::npos || i != colon || colon < 2)
        return true;
    const std::string scheme = packageLower(url.substr(0, colon));
    if (scheme == "file" || scheme == "mem" || scheme == "adapt")
        return true;
    if (scheme == "zip" && depth < 8) {
        // zip:{archive URL},item  or  zip:archive,item
        std::string rest = url.substr(colon + 1);
        std::string archive;
        if (!rest.empty() && rest[0] == '{') {
            const std::size_t close = rest.rfind('}');
            if (close == std::string::npos)
                return false;
            archive = rest.substr(1, close - 1);
        } else {
            archive = rest.substr(0, rest.rfind(','));
        }
        return packageLocalURL(archive, depth + 1);
    }
    return false;
}

/// Whether digest is listed in TOLVANE_MODULE_PACKAGE_SHA256.
bool packageAllowed(const std::string& digest)
{
    const std::string list =
        packageLower(kyKeyDatabase::getUserKey(kyString("TOLVANE_MODULE_PACKAGE_SHA256"), kyString(), 0, 1)
                         .getString());
    std::size_t at = 0;
    while (at < list.size()) {
        const std::size_t end = list.find_first_of(";, \t", at);
        const std::string item = list.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (item == digest)
            return true;
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return false;
}

void packageWarning(const char* format, const kyString& a)
{
    kyMessage::message(KY_MESSAGE_WARNING, format, a);
}

void packageWarning(const char* format, const kyString& a, const kyString& b)
{
    kyMessage::message(KY_MESSAGE_WARNING, format, a, b);
}

/// Writes bytes to path; false when the file cannot be written whole.
bool packageWriteFile(const std::string& path, const std::vector<unsigned char>& data)
{
    std::FILE* file = kyFileOpenWrite(kyString(path.c_str()), false);
    if (!file)
        return false;
    const unsigned long long written = data.empty() ? 0 : kyFileWrite(file, data.data(), data.size());
    const bool closed = kyFileClose(file);
    return closed && written == data.size();
}

} // namespace

kyString kyModule::getPackagePlatform()
{
#if defined(__x86_64__)
    return kyString("linux64");
#elif defined(__aarch64__)
    return kyString("linuxarm64");
#else
    return kyString("linux");
#endif
}

kyString kyModule::getPackageCachePath()
{
    const kyString configured = kyKeyDatabase::getUserKey(kyString("TOLVANE_CACHE_PATH"), kyString(), 0, 1);
    if (!configured.isEmpty())
        return configured;
    return kyString(kyPlatformUserModuleCache().c_str());
}

kyModule* kyModule::loadModulePackage(kySerializeAdapter* adapter)
{
    if (!adapter) {
        kyMessage::message(KY_MESSAGE_WARNING, "Can't load Module package (No adapter)");
        return nullptr;
    }
    kyRefPointer<kySerializeAdapter> holdAdapter(adapter);
    const kyString packageName = adapter->getName();
    const std::vector<unsigned char> raw = packageReadAll(adapter);

    const std::string url(adapter->getURL().getString());
    if (!packageLocalURL(url)) {
        const std::string digest = packageSha256(raw);
        if (!packageAllowed(digest)) {
            packageWarning("Module package '%s' is not trusted (SHA-256 %s is not in TOLVANE_MODULE_PACKAGE_SHA256)",
                           kyString(url.c_str()), kyString(digest.c_str()));
            return nullptr;
        }
    }

    std::vector<unsigned char> bytes;
    PackageContent content;
    std::string badEntry;
    const PackageParse parsed = packageDecode(raw, bytes) ? packageParse(bytes, content, badEntry) : PackageParse::Format;
    if (parsed == PackageParse::Format) {
        packageWarning("Adapter module package '%s' has faulty format", packageName);
        return nullptr;
    }
    if (parsed == PackageParse::Truncated) {
        packageWarning("Module package '%s' has a truncated entry '%s'", packageName,
                       kyString(badEntry.c_str()));
        return nullptr;
    }
    if (!packagePlainName(content.moduleName)) {
        packageWarning("Module package '%s' has an unsafe module name '%s'", packageName,
                       kyString(content.moduleName.c_str()));
        return nullptr;
    }
    for (const PackageEntry& entry : content.entries) {
        if (!packageSafeFileName(entry.fileName)) {
            packageWarning("Module package '%s' has an unsafe entry name '%s'", packageName,
                           kyString(entry.fileName.c_str()));
            return nullptr;
        }
    }

    const std::string cache(getPackageCachePath().getString());
    if (cache.empty()) {
        packageWarning("Module package '%s' has no cache folder to unpack into", packageName);
        return nullptr;
    }
    const std::string platform(getPackagePlatform().getString());
    for (const PackageEntry& entry : content.entries) {
        if (entry.platform != platform)
            continue;
        // A file that cannot be written is skipped; the load below tells.
        packageWriteFile(cache + "/" + entry.fileName, entry.data);
    }

    const kyString moduleName(content.moduleName.c_str());
    kyModuleRegistry& r = kyModuleRegistryGet();
    kyBodyGuard guard(r.lock);
    if (r.modules.find(moduleName))
        return getModule(moduleName, false);
    kyLibReference::cleanUpDelayedLibReference();
    // Exactly the library in the cache folder (also tried with the "lib"
    // prefix), never one the search paths find under that name.
    const kyString libraryFile((cache + "/" + content.moduleName + kyLibraryExtension()).c_str());
    return kyModuleLoadLibrary(moduleName, libraryFile, false, false);
}

bool kyModule::updateModulePackage(const kyString& packageURL, const kyString& moduleName, const kyString& platform,
                                   const kyString& fileURL, bool create)
{
    PackageContent content;
    content.moduleName = moduleName.getString();
    if (!create) {
        kyRefPointer<kySerializeAdapter> package(
            kySerializeAdapter::getURLAdapter(packageURL, KY_SERIALIZE_INPUT, 0x1));
        if (package.valid()) {
            std::vector<unsigned char> bytes;
            PackageContent read;
            std::string badEntry;
            if (!packageDecode(packageReadAll(package.get()), bytes) ||
                packageParse(bytes, read, badEntry) != PackageParse::Ok) {
                packageWarning("Module package '%s' has faulty format", packageURL);
                return false;
            }
            if (read.moduleName != content.moduleName) {
                packageWarning("Wrong module name '%s' in module package '%s'", kyString(read.moduleName.c_str()),
                               packageURL);
                return false;
            }
            content.entries = std::move(read.entries);
        }
    }

    kyRefPointer<kySerializeAdapter> file(kySerializeAdapter::getURLAdapter(fileURL, KY_SERIALIZE_INPUT, 0x1));
    if (!file.valid()) {
        packageWarning("Module '%s' can't be updated in package '%s'", fileURL, packageURL);
        return false;
    }
    const std::string entryPlatform(platform.getString());
    const std::string entryName(file->getName().getString());
    PackageEntry* target = nullptr;
    for (PackageEntry& entry : content.entries)
        if (entry.platform == entryPlatform && entry.fileName == entryName) {
            target = &entry;
            break;
        }
    if (!target) {
        content.entries.push_back(PackageEntry{entryPlatform, entryName, {}});
        target = &content.entries.back();
    }
    target->data = packageReadAll(file.get());
    file = nullptr;

    // The old package stays whole until the new one is written.
    const unsigned long long flags = KY_ADAPTER_FLAG_QUIET | KY_ADAPTER_FLAG_REPLACE_WHOLE;
    kyRefPointer<kySerializeAdapter> out(kySerializeAdapter::getURLAdapter(packageURL, KY_SERIALIZE_OUTPUT, flags));
    if (!out.valid()) {
        packageWarning("Can't create Module package '%s'", packageURL);
        return false;
    }
    {
        kyRefPointer<kySerializeAdapterCompress> filter(new kySerializeAdapterCompress(out.get()));
        kyVarUInt64 magic(PACKAGE_MAGIC);
        magic.write(filter.get());
        kySerializeString name(moduleName);
        name.write(filter.get());
        for (const PackageEntry& entry : content.entries) {
            kySerializeString entryPlatformText(kyString(entry.platform.c_str()));
            entryPlatformText.write(filter.get());
            kySerializeString entryFileText(kyString(entry.fileName.c_str()));
            entryFileText.write(filter.get());
            kyVarUInt64 size(entry.data.size());
            size.write(filter.get());
            if (!entry.data.empty())
                filter->write(entry.data.data(), static_cast<unsigned int>(entry.data.size()));
        }
        // Releasing the filter flushes the content as one block.
    }
    // A package that did not reach the disk is not reported as written.
    out->flush();
    if (out->hasError()) {
        packageWarning("Can't create Module package '%s'", packageURL);
        return false;
    }
    return true;
}
