/*
 * Keeps each hive in one binary file that is loaded whole for each query or change, with nothing
 * cached between calls. A lookup turns the hive number into a file name, reads and decodes that
 * file and searches the resulting list of keys from the front. A change goes through modifyHive,
 * which holds the lock while it loads the hive, lets a callback edit it and replaces the file.
 * Lookups take no lock, because the rename shows them either the old file or the new one. The
 * lists are flat: the key tree exists only in the back slashes of the paths.
 */
#include "kyPlatformRegistry.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The first eight bytes of a hive file that is not empty. There is no terminating zero, so it is
// compared by size with memcmp.
const char HIVE_MAGIC[8] = {'K', 'Y', 'H', 'I', 'V', 'E', '0', '1'};
// The longest path or name that the 16-bit length field can hold. Without this limit put16 would
// drop the upper bits, and a name of 65536 bytes would be stored with length 0.
const std::size_t MAX_NAME = 0xffff;

// The type is kept as a plain number; nothing here checks it against the enumeration or against
// the data.
struct Value
{
    std::string name;
    std::uint32_t type = 0;
    std::vector<unsigned char> data;
};

// The path is the whole path from the hive's root, not just the last component. A parent need not
// have an entry of its own.
struct Key
{
    std::string path;
    std::vector<Value> values;
};

typedef std::vector<Key> Hive;

// Folds only A to Z, by adding 32 ('A' 65 becomes 'a' 97), so the result does not depend on the
// locale and the bytes of other UTF-8 characters must match exactly.
bool equalNoCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y + 32);
        if (x != y)
            return false;
    }
    return true;
}

/// Components joined by one back slash, empty components dropped.
std::string canonicalPath(const char* path)
{
    // "/Software//App/" becomes Software\App. A null path and a path of separators alone both
    // become empty, which stands for the hive's root.
    std::string result;
    std::string part;
    for (const char* p = path ? path : "";; ++p) {
        // The terminating zero counts as a separator as well, so that the last component is added
        // before the loop ends.
        if (*p == '\\' || *p == '/' || *p == 0) {
            if (!part.empty()) {
                if (!result.empty())
                    result += '\\';
                result += part;
                part.clear();
            }
            if (*p == 0)
                break;
        } else {
            part += *p;
        }
    }
    return result;
}

bool userHive(unsigned int hive)
{
    return hive == KY_PLATFORM_HIVE_USER;
}

std::string homeDirectory()
{
    const char* home = std::getenv("HOME");
    if (home && *home)
        return home;
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[4096];
    // A return of 0 with found still null means that the user has no entry. The folder name points
    // into buffer, so it is copied into the returned string here.
    if (getpwuid_r(getuid(), &entry, buffer, sizeof(buffer), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return "/tmp";
}

// --- Reading and writing the file image --------------------------------------

class Reader
{
public:
    // Keeps a reference, so the vector must outlive the reader and stay unchanged; bytes() also
    // hands out pointers into it.
    Reader(const std::vector<unsigned char>& bytes) : m_bytes(bytes), m_pos(0) {}
    bool u16(std::uint32_t* value)
    {
        if (m_bytes.size() - m_pos < 2)
            return false;
        *value = static_cast<std::uint32_t>(m_bytes[m_pos]) | (static_cast<std::uint32_t>(m_bytes[m_pos + 1]) << 8);
        m_pos += 2;
        return true;
    }
    bool u32(std::uint32_t* value)
    {
        if (m_bytes.size() - m_pos < 4)
            return false;
        *value = 0;
        // The low byte comes first in the file, so the loop starts at the highest one: 10 27 00 00
        // (hex) gives 0x2710, which is 10000.
        for (int i = 3; i >= 0; --i)
            *value = (*value << 8) | m_bytes[m_pos + static_cast<std::size_t>(i)];
        m_pos += 4;
        return true;
    }
    bool bytes(std::size_t count, const unsigned char** start)
    {
        // Comparing with what is left, instead of adding count to the position, keeps a huge count
        // from a damaged file from wrapping around.
        if (m_bytes.size() - m_pos < count)
            return false;
        *start = m_bytes.data() + m_pos;
        m_pos += count;
        return true;
    }
    // Reads a 16-bit length and then that many bytes, with no terminator. After a failure the
    // position may already be past the length, so the caller has to give up decoding.
    bool text(std::string* out)
    {
        std::uint32_t length = 0;
        const unsigned char* start = nullptr;
        if (!u16(&length) || !bytes(length, &start))
            return false;
        out->assign(reinterpret_cast<const char*>(start), length);
        return true;
    }
    std::size_t left() const { return m_bytes.size() - m_pos; }

private:
    const std::vector<unsigned char>& m_bytes;
    // Stays within the vector's size, since each read checks the remaining bytes before advancing;
    // the subtractions in those checks rely on this.
    std::size_t m_pos;
};

/// Decodes a hive image; false when it is damaged. Every count and size is
/// checked against the bytes that remain before it is used.
bool decodeHive(const std::vector<unsigned char>& bytes, Hive* hive)
{
    hive->clear();
    // A missing file is read as no bytes, so a hive that was never written decodes as one without
    // keys, and the first write can start from it.
    if (bytes.empty())
        return true;
    Reader in(bytes);
    const unsigned char* magic = nullptr;
    if (!in.bytes(sizeof(HIVE_MAGIC), &magic) || std::memcmp(magic, HIVE_MAGIC, sizeof(HIVE_MAGIC)) != 0)
        return false;
    std::uint32_t keyCount = 0;
    if (!in.u32(&keyCount))
        return false;
    // The count only bounds the loop and reserves no memory, so a wrong, huge count fails at the
    // first key that is not there.
    for (std::uint32_t k = 0; k < keyCount; ++k) {
        // A key needs at least its path length and value count.
        if (in.left() < 6)
            return false;
        Key key;
        std::uint32_t valueCount = 0;
        if (!in.text(&key.path) || !in.u32(&valueCount))
            return false;
        for (std::uint32_t v = 0; v < valueCount; ++v) {
            // The least a value takes: 2 bytes for the name length, 4 for the type and 4 for the
            // data size.
            if (in.left() < 10)
                return false;
            Value value;
            std::uint32_t size = 0;
            const unsigned char* data = nullptr;
            if (!in.text(&value.name) || !in.u32(&value.type) || !in.u32(&size) || !in.bytes(size, &data))
                return false;
            value.data.assign(data, data + size);
            key.values.push_back(std::move(value));
        }
        hive->push_back(std::move(key));
    }
    // Bytes left after the last key count as damage too.
    return in.left() == 0;
}

// Low byte first, to match Reader::u16: 0x1234 is written as 34 12.
void put16(std::vector<unsigned char>& out, std::size_t value)
{
    out.push_back(static_cast<unsigned char>(value & 0xff));
    out.push_back(static_cast<unsigned char>((value >> 8) & 0xff));
}

void put32(std::vector<unsigned char>& out, std::size_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<unsigned char>((value >> (8 * i)) & 0xff));
}

// The order and width of the fields must mirror decodeHive, so the two change together. A hive
// without keys takes 8 + 4 = 12 bytes; a key "App" with one value "X" of 4 data bytes adds 2 + 3 +
// 4 for the key and 2 + 1 + 4 + 4 + 4 for the value, 36 in all.
std::vector<unsigned char> encodeHive(const Hive& hive)
{
    std::vector<unsigned char> out(HIVE_MAGIC, HIVE_MAGIC + sizeof(HIVE_MAGIC));
    put32(out, hive.size());
    for (const Key& key : hive) {
        put16(out, key.path.size());
        out.insert(out.end(), key.path.begin(), key.path.end());
        put32(out, key.values.size());
        for (const Value& value : key.values) {
            put16(out, value.name.size());
            out.insert(out.end(), value.name.begin(), value.name.end());
            put32(out, value.type);
            put32(out, value.data.size());
            out.insert(out.end(), value.data.begin(), value.data.end());
        }
    }
    return out;
}

// --- Files ---------------------------------------------------------------------

/// Reads the whole file. A missing file reads as empty (true); other errors give false.
bool readFile(const std::string& file, std::vector<unsigned char>* bytes)
{
    bytes->clear();
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    // Only a missing file may pass as empty. If an error such as denied access did too, modifyHive
    // would replace a full hive with one that holds just the new value.
    if (fd < 0)
        return errno == ENOENT;
    unsigned char buffer[16384];
    bool ok = true;
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof(buffer));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        if (got == 0)
            break;
        bytes->insert(bytes->end(), buffer, buffer + got);
    }
    ::close(fd);
    return ok;
}

bool writeAllBytes(int fd, const std::vector<unsigned char>& bytes)
{
    std::size_t done = 0;
    // One write may take fewer bytes than asked for, so the loop goes on from what is done.
    while (done < bytes.size()) {
        ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(put);
    }
    return true;
}

/// Creates the directories on the way to the file.
bool makeParentDirectories(const std::string& file, mode_t mode)
{
    // The search starts after the leading slash, and the part behind the last slash is the file
    // itself, which is not created here.
    std::size_t slash = file.find('/', 1);
    while (slash != std::string::npos) {
        std::string directory = file.substr(0, slash);
        if (::mkdir(directory.c_str(), mode) != 0 && errno != EEXIST)
            return false;
        slash = file.find('/', slash + 1);
    }
    return true;
}

/// Writes the image to a temporary file beside the hive and renames it over
/// the hive, so that readers see the old or the new file, never a part.
bool replaceFile(const std::string& file, const std::vector<unsigned char>& bytes, mode_t mode)
{
    // The process and thread numbers keep writers from sharing a temporary file. Being in the
    // hive's folder keeps it on the same file system, which rename needs.
    std::string temporary = file + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(::gettid());
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    // The mode given to open is filtered by the umask; the user hive must be
    // readable by its owner only, whatever the umask.
    bool ok = ::fchmod(fd, mode) == 0 && writeAllBytes(fd, bytes) && ::fsync(fd) == 0;
    // The close comes first in the expression so that it also runs after a failure. It can itself
    // report a late write error, which then prevents the rename.
    ok = (::close(fd) == 0) && ok;
    // Renamed only after fsync has succeeded, so the hive's name does not come to point at data
    // that was not yet flushed.
    if (ok)
        ok = ::rename(temporary.c_str(), file.c_str()) == 0;
    if (!ok)
        ::unlink(temporary.c_str());
    return ok;
}

/// Holds an exclusive lock on the hive's lock file while it lives.
class HiveLock
{
public:
    // The lock sits on a separate file because replaceFile puts a new file under the hive's name:
    // a lock on the hive itself would stay with the old file, and the next writer would lock the
    // new one at once.
    HiveLock(const std::string& file, mode_t mode) : m_fd(-1)
    {
        // Folders get rights to match the file: 0644 has a group bit, which gives 0755, while 0600
        // has none, which gives 0700.
        if (!makeParentDirectories(file, (mode & 0070) ? 0755 : 0700))
            return;
        std::string lockFile = file + ".lock";
        m_fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode);
        if (m_fd < 0)
            return;
        // Blocks until the other holder lets go; a wait broken off by a signal is started again.
        while (::flock(m_fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                ::close(m_fd);
                m_fd = -1;
                return;
            }
        }
    }
    // The lock file is left in place. Removing it could let one writer hold the deleted file while
    // another locks a newly created one.
    ~HiveLock()
    {
        if (m_fd >= 0) {
            ::flock(m_fd, LOCK_UN);
            ::close(m_fd);
        }
    }
    // The constructor cannot return a failure, so its user must ask here before touching the hive.
    bool isLocked() const { return m_fd >= 0; }

private:
    // A copy would unlock and close the same descriptor twice.
    HiveLock(const HiveLock&) = delete;
    HiveLock& operator=(const HiveLock&) = delete;
    int m_fd;
};

mode_t hiveMode(unsigned int hive)
{
    return userHive(hive) ? 0600 : 0644;
}

bool loadHive(unsigned int hive, Hive* content)
{
    std::string file = kyPlatformRegistryHiveFile(hive);
    if (file.empty())
        return false;
    std::vector<unsigned char> bytes;
    return readFile(file, &bytes) && decodeHive(bytes, content);
}

// The pointer leads into the hive's vector and is valid only until a key is added or removed. Null
// when no key matches.
Key* findKey(Hive& hive, const std::string& path)
{
    for (Key& key : hive)
        if (equalNoCase(key.path, path))
            return &key;
    return nullptr;
}

// As with findKey, adding or erasing a value of this key makes the pointer invalid.
Value* findValue(Key& key, const std::string& name)
{
    for (Value& value : key.values)
        if (equalNoCase(value.name, name))
            return &value;
    return nullptr;
}

/// Runs change on the hive under the lock and writes the result when change
/// answers true.
template <class F>
bool modifyHive(unsigned int hive, F change)
{
    std::string file = kyPlatformRegistryHiveFile(hive);
    if (file.empty())
        return false;
    mode_t mode = hiveMode(hive);
    // Taken before the file is read and held until the function returns, after the replacement. If
    // two writers could load the same content, the later rename would drop the earlier one's
    // change.
    HiveLock lock(file, mode);
    if (!lock.isLocked())
        return false;
    std::vector<unsigned char> bytes;
    Hive content;
    // A damaged hive ends the change here, before anything is written over it.
    if (!readFile(file, &bytes) || !decodeHive(bytes, &content))
        return false;
    if (!change(content))
        return false;
    return replaceFile(file, encodeHive(content), mode);
}

} // namespace

std::string kyPlatformRegistryHiveFile(unsigned int hive)
{
    const char* variable = nullptr;
    switch (hive) {
    case KY_PLATFORM_HIVE_MACHINE:
        variable = KY_REGISTRY_MACHINE_HIVE_VARIABLE;
        break;
    case KY_PLATFORM_HIVE_USER:
        variable = KY_REGISTRY_USER_HIVE_VARIABLE;
        break;
    case KY_PLATFORM_HIVE_CLASSES:
        variable = KY_REGISTRY_CLASSES_HIVE_VARIABLE;
        break;
    default:
        return std::string();
    }
    const char* set = std::getenv(variable);
    if (set && *set)
        return set;
    if (hive == KY_PLATFORM_HIVE_MACHINE)
        return "/etc/tolvanesdk/machine.reg";
    if (hive == KY_PLATFORM_HIVE_CLASSES)
        return "/etc/tolvanesdk/classes.reg";
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, whereas the hive variables above are taken as they
    // are.
    std::string base = (config && config[0] == '/') ? std::string(config) : homeDirectory() + "/.config";
    return base + "/tolvanesdk/user.reg";
}

bool kyPlatformRegistryKeyExists(unsigned int hive, const char* path)
{
    // The hive is loaded before the path is looked at, so even the root is reported missing when
    // the hive is unknown or its file is unreadable or damaged.
    Hive content;
    if (!loadHive(hive, &content))
        return false;
    std::string wanted = canonicalPath(path);
    if (wanted.empty())
        return true;
    // With Software\App stored, "software" matches because the character at index 8 is a back
    // slash; "soft" does not, as index 4 holds a 'w'.
    for (const Key& key : content) {
        if (equalNoCase(key.path, wanted))
            return true;
        // A key created on the way to a deeper one exists as well.
        if (key.path.size() > wanted.size() && key.path[wanted.size()] == '\\' &&
            equalNoCase(key.path.substr(0, wanted.size()), wanted))
            return true;
    }
    return false;
}

bool kyPlatformRegistryQuery(unsigned int hive, const char* path, const char* name, unsigned int* type,
                             std::vector<unsigned char>* data)
{
    Hive content;
    if (!loadHive(hive, &content))
        return false;
    Key* key = findKey(content, canonicalPath(path));
    if (!key)
        return false;
    // A null name means the value with the empty name, here as in the set and delete functions.
    Value* value = findValue(*key, name ? name : "");
    if (!value)
        return false;
    if (type)
        *type = value->type;
    if (data)
        *data = value->data;
    return true;
}

bool kyPlatformRegistrySet(unsigned int hive, const char* path, const char* name, unsigned int type,
                           const unsigned char* data, std::size_t size)
{
    std::string keyPath = canonicalPath(path);
    std::string valueName = name ? name : "";
    // Checks what the file format can hold before the lock is taken: 16-bit lengths for path and
    // name, a 32-bit size for the data. Null data is accepted only with size 0.
    if (keyPath.size() > MAX_NAME || valueName.size() > MAX_NAME || size > 0xffffffffu || (size && !data))
        return false;
    return modifyHive(hive, [&](Hive& content) {
        Key* key = findKey(content, keyPath);
        if (!key) {
            content.push_back(Key());
            key = &content.back();
            key->path = keyPath;
        }
        // A value that exists is overwritten in place, so it keeps its position and the spelling
        // of its first write.
        Value* value = findValue(*key, valueName);
        if (!value) {
            key->values.push_back(Value());
            value = &key->values.back();
            value->name = valueName;
        }
        value->type = type;
        value->data.assign(data, data + size);
        return true;
    });
}

bool kyPlatformRegistryDelete(unsigned int hive, const char* path, const char* name)
{
    std::string keyPath = canonicalPath(path);
    std::string valueName = name ? name : "";
    return modifyHive(hive, [&](Hive& content) {
        Key* key = findKey(content, keyPath);
        // Answering false makes modifyHive skip the write, so the hive file stays untouched when
        // there is nothing to delete.
        if (!key)
            return false;
        for (std::size_t i = 0; i < key->values.size(); ++i) {
            // Stopping at the first match is enough for values written here, as the set function
            // reuses a matching name instead of adding a second one.
            if (equalNoCase(key->values[i].name, valueName)) {
                key->values.erase(key->values.begin() + static_cast<std::ptrdiff_t>(i));
                return true;
            }
        }
        return false;
    });
}
