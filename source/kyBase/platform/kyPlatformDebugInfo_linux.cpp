// Debug information through libdw's module layer (libdwfl): the images
// come from /proc/<pid>/maps, their DWARF from the image itself or from a
// separate debug file that findDebugInfo below locates (locally only:
// libdw's standard locator would also ask a debug-information server).

#include "kyPlatformDebugInfo.h"

#include <dwarf.h>
#include <elfutils/libdwelf.h>
#include <elfutils/libdwfl.h>
#include <libelf.h>
#include <zlib.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

struct kyPlatformDebugSession
{
    Dwfl_Callbacks callbacks;
    Dwfl* dwfl;
    std::string searchPath;
    /// The loader's counts of loaded and unloaded images at the last report.
    unsigned long long adds;
    unsigned long long subs;
};

namespace {

/// The search path of the session whose lookup runs on this thread; the
/// locator below is called from inside libdw and has no other way to it.
thread_local const std::string* t_searchPath = nullptr;

/// Memory the child of an isolated lookup may take beyond what it inherits.
const unsigned long long CHILD_MEMORY = 1ull << 30;

/// One answer of the child: a header, then length bytes of the file name.
struct LineRecord
{
    std::uint32_t index;
    std::uint32_t line;
    std::uint32_t length;
};

/// A record fits into one atomic pipe write.
const std::size_t MAXIMUM_FILE = PIPE_BUF - sizeof(LineRecord);

std::string directoryOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

std::string baseNameOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

/// CRC-32 of the whole file, the checksum a debug link carries.
bool fileChecksum(int file, unsigned long& checksum)
{
    unsigned char buffer[8192];
    checksum = crc32(0L, Z_NULL, 0);
    off_t offset = 0;
    for (;;) {
        const ssize_t n = pread(file, buffer, sizeof(buffer), offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return true;
        checksum = crc32(checksum, buffer, static_cast<uInt>(n));
        offset += n;
    }
}

/// Whether the open candidate belongs to the image: same build id when the
/// image has one, else the debug link's checksum when there is a link, else
/// the name alone decides.
bool belongsToImage(int file, const unsigned char* id, int idLength, bool hasLink, GElf_Word linkChecksum)
{
    if (idLength > 0) {
        Elf* elf = elf_begin(file, ELF_C_READ_MMAP, nullptr);
        if (!elf)
            return false;
        const void* candidateId = nullptr;
        const ssize_t candidateLength = dwelf_elf_gnu_build_id(elf, &candidateId);
        const bool same = candidateLength == idLength && std::memcmp(candidateId, id, idLength) == 0;
        elf_end(elf);
        return same;
    }
    if (hasLink) {
        unsigned long checksum = 0;
        return fileChecksum(file, checksum) && checksum == linkChecksum;
    }
    return true;
}

/// libdw asks for a separate debug file when an image has no debug sections
/// of its own. Candidates, in order: by name beside the image, in its
/// ".debug" directory and under /usr/lib/debug plus its directory; by build
/// id under /usr/lib/debug; then by build id and by name in each directory
/// of the search path.
int findDebugInfo(Dwfl_Module* module, void**, const char*, Dwarf_Addr, const char* fileName,
                  const char* debugLink, GElf_Word linkChecksum, char** debugFileName)
{
    const unsigned char* id = nullptr;
    GElf_Addr idAddress = 0;
    const int idLength = dwfl_module_build_id(module, &id, &idAddress);
    const std::string image = fileName ? fileName : "";
    std::string name;
    if (debugLink && *debugLink)
        name = baseNameOf(debugLink);
    else if (!image.empty())
        name = baseNameOf(image) + ".debug";

    std::string idPath;
    if (idLength > 1) {
        static const char* const HEX = "0123456789abcdef";
        idPath = "/.build-id/";
        for (int i = 0; i < idLength; ++i) {
            idPath += HEX[id[i] >> 4];
            idPath += HEX[id[i] & 15];
            if (i == 0)
                idPath += '/';
        }
        idPath += ".debug";
    }

    std::string candidates[64];
    unsigned int count = 0;
    auto add = [&](const std::string& path) {
        if (count < 64 && !path.empty() && path != image)
            candidates[count++] = path;
    };
    if (!name.empty() && !image.empty()) {
        const std::string directory = directoryOf(image);
        add(directory + "/" + name);
        add(directory + "/.debug/" + name);
        if (directory[0] == '/')
            add("/usr/lib/debug" + directory + "/" + name);
    }
    if (!idPath.empty())
        add("/usr/lib/debug" + idPath);
    if (t_searchPath) {
        std::size_t start = 0;
        while (start <= t_searchPath->size()) {
            std::size_t end = t_searchPath->find(';', start);
            if (end == std::string::npos)
                end = t_searchPath->size();
            std::string directory = t_searchPath->substr(start, end - start);
            while (directory.size() > 1 && directory.back() == '/')
                directory.pop_back();
            if (!directory.empty()) {
                if (!idPath.empty())
                    add(directory + idPath);
                if (!name.empty())
                    add(directory + "/" + name);
            }
            start = end + 1;
        }
    }

    for (unsigned int i = 0; i < count; ++i) {
        const int file = open(candidates[i].c_str(), O_RDONLY | O_CLOEXEC);
        if (file < 0)
            continue;
        if (belongsToImage(file, id, idLength, debugLink != nullptr, linkChecksum)) {
            char* copy = strdup(candidates[i].c_str());
            if (copy) {
                *debugFileName = copy; // libdw takes it over
                return file;
            }
        }
        close(file);
    }
    return -1;
}

int readLoaderCounts(dl_phdr_info* info, std::size_t size, void* data)
{
    unsigned long long* counts = static_cast<unsigned long long*>(data);
    if (size >= offsetof(dl_phdr_info, dlpi_subs) + sizeof(info->dlpi_subs)) {
        counts[0] = info->dlpi_adds;
        counts[1] = info->dlpi_subs;
    }
    return 1;
}

/// Lists the process's images anew; false when /proc cannot be read.
bool reportImages(kyPlatformDebugSession* session)
{
    dwfl_report_begin(session->dwfl);
    const int result = dwfl_linux_proc_report(session->dwfl, getpid());
    dwfl_report_end(session->dwfl, nullptr, nullptr);
    return result == 0;
}

/// The line of address in module found through the address ranges of its
/// compile units, for debug information without the index of address
/// ranges (.debug_aranges) that the module's own lookup needs: clang does
/// not write one unless asked. Each unit's ranges are read as the unit says
/// (DWARF 5's range and address lists included); the walk ends with the
/// units of .debug_info. Null when no unit covers the address.
Dwarf_Line* lineFromUnits(Dwfl_Module* module, Dwarf_Addr address)
{
    Dwarf_Addr bias = 0;
    Dwarf* dwarf = dwfl_module_getdwarf(module, &bias);
    if (!dwarf || address < bias)
        return nullptr;
    Dwarf_CU* unit = nullptr;
    Dwarf_Die unitDie;
    Dwarf_Half version = 0;
    std::uint8_t unitType = 0;
    while (dwarf_get_units(dwarf, unit, &unit, &version, &unitType, &unitDie, nullptr) == 0) {
        if (unitType != DW_UT_compile && unitType != DW_UT_partial)
            continue;
        if (dwarf_haspc(&unitDie, address - bias) > 0)
            return dwarf_getsrc_die(&unitDie, address - bias);
    }
    return nullptr;
}

void lookUp(kyPlatformDebugSession* session, void* const* frames, unsigned int count, bool firstIsExact,
            kyPlatformLineSink sink, void* user)
{
    const std::string* previous = t_searchPath;
    t_searchPath = &session->searchPath;
    for (unsigned int i = 0; i < count; ++i) {
        Dwarf_Addr address = reinterpret_cast<std::uintptr_t>(frames[i]);
        if (address == 0)
            continue;
        if (i > 0 || !firstIsExact)
            --address;
        Dwfl_Module* module = dwfl_addrmodule(session->dwfl, address);
        Dwfl_Line* line = module ? dwfl_module_getsrc(module, address) : nullptr;
        int number = 0;
        const char* file = line ? dwfl_lineinfo(line, nullptr, &number, nullptr, nullptr, nullptr) : nullptr;
        if (!line && module) {
            Dwarf_Line* unitLine = lineFromUnits(module, address);
            file = unitLine ? dwarf_linesrc(unitLine, nullptr, nullptr) : nullptr;
            if (!unitLine || dwarf_lineno(unitLine, &number) != 0)
                number = 0;
        }
        // Line 0 marks code that belongs to no line of the source.
        if (file && *file && number > 0)
            sink(user, i, file, static_cast<unsigned int>(number));
    }
    t_searchPath = previous;
}

// --- isolated lookups ------------------------------------------------------

long long nowMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

/// Reads exactly size bytes before the deadline; false on end, error or time-out.
bool readFully(int file, void* data, std::size_t size, long long deadline)
{
    char* bytes = static_cast<char*>(data);
    while (size != 0) {
        const long long left = deadline - nowMilliseconds();
        if (left <= 0)
            return false;
        pollfd wait{file, POLLIN, 0};
        const int ready = poll(&wait, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        const ssize_t n = read(file, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

struct PipeSink
{
    int file;
};

/// In the child: one record per answered frame, each in one write.
void sendLine(void* user, unsigned int index, const char* file, unsigned int line)
{
    const int out = static_cast<PipeSink*>(user)->file;
    std::size_t length = std::strlen(file);
    // A path too long for a record keeps its end, where the file name is.
    if (length > MAXIMUM_FILE) {
        file += length - MAXIMUM_FILE;
        length = MAXIMUM_FILE;
    }
    char record[PIPE_BUF];
    const LineRecord header{index, line, static_cast<std::uint32_t>(length)};
    std::memcpy(record, &header, sizeof(header));
    std::memcpy(record + sizeof(header), file, length);
    const char* bytes = record;
    std::size_t size = sizeof(header) + length;
    while (size != 0) {
        const ssize_t n = write(out, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            _exit(2);
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
}

/// The child's memory: what it inherited (as the kernel counts it for the
/// data limit) plus CHILD_MEMORY. Beyond that its allocations fail.
void limitChildMemory()
{
    const int file = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return;
    char text[8192];
    std::size_t size = 0;
    for (;;) {
        const ssize_t n = read(file, text + size, sizeof(text) - 1 - size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        size += static_cast<std::size_t>(n);
    }
    close(file);
    text[size] = 0;
    const char* field = std::strstr(text, "\nVmData:");
    if (!field)
        return;
    field += 8;
    while (*field == ' ' || *field == '\t')
        ++field;
    unsigned long long kilobytes = 0;
    while (*field >= '0' && *field <= '9')
        kilobytes = kilobytes * 10 + static_cast<unsigned long long>(*field++ - '0');
    rlimit limit{};
    if (getrlimit(RLIMIT_DATA, &limit) != 0)
        return;
    rlim_t wanted = static_cast<rlim_t>(kilobytes * 1024 + CHILD_MEMORY);
    if (limit.rlim_max != RLIM_INFINITY && wanted > limit.rlim_max)
        wanted = limit.rlim_max;
    if (limit.rlim_cur == RLIM_INFINITY || wanted < limit.rlim_cur) {
        limit.rlim_cur = wanted;
        setrlimit(RLIMIT_DATA, &limit);
    }
}

[[noreturn]] void childLookUp(int out, const char* searchPath, void* const* frames, unsigned int count,
                              bool firstIsExact)
{
    // A fault here ends the child at once: the parent's handlers are not
    // for it, and the parent then leaves the remaining frames unknown.
    const int faults[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS};
    for (const int signal : faults) {
        struct sigaction standard{};
        standard.sa_handler = SIG_DFL;
        sigemptyset(&standard.sa_mask);
        sigaction(signal, &standard, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    limitChildMemory();
    kyPlatformDebugSession* session = kyPlatformOpenDebugSession(searchPath);
    if (session) {
        PipeSink sink{out};
        lookUp(session, frames, count, firstIsExact, sendLine, &sink);
    }
    _exit(0);
}

} // namespace

kyPlatformDebugSession* kyPlatformOpenDebugSession(const char* searchPath)
{
    if (elf_version(EV_CURRENT) == EV_NONE)
        return nullptr;
    kyPlatformDebugSession* session = new kyPlatformDebugSession();
    session->callbacks.find_elf = dwfl_linux_proc_find_elf;
    session->callbacks.find_debuginfo = findDebugInfo;
    session->searchPath = searchPath ? searchPath : "";
    session->dwfl = dwfl_begin(&session->callbacks);
    unsigned long long counts[2] = {0, 0};
    dl_iterate_phdr(readLoaderCounts, counts);
    session->adds = counts[0];
    session->subs = counts[1];
    if (!session->dwfl || !reportImages(session)) {
        kyPlatformCloseDebugSession(session);
        return nullptr;
    }
    return session;
}

void kyPlatformCloseDebugSession(kyPlatformDebugSession* session)
{
    if (!session)
        return;
    if (session->dwfl)
        dwfl_end(session->dwfl);
    delete session;
}

bool kyPlatformLookUpLines(kyPlatformDebugSession* session, void* const* frames, unsigned int count,
                           bool firstIsExact, kyPlatformLineSink sink, void* user)
{
    if (!session)
        return false;
    unsigned long long counts[2] = {session->adds, session->subs};
    dl_iterate_phdr(readLoaderCounts, counts);
    if (counts[0] != session->adds || counts[1] != session->subs) {
        session->adds = counts[0];
        session->subs = counts[1];
        if (!reportImages(session))
            return false;
    }
    lookUp(session, frames, count, firstIsExact, sink, user);
    return true;
}

// Between the fork and the end of the child only calls that are safe in a
// signal handler run here: pipe2, _Fork (which, unlike fork, runs no fork
// handlers and takes no allocator lock), poll, read, close, kill, waitpid.
bool kyPlatformLookUpLinesIsolated(const char* searchPath, void* const* frames, unsigned int count,
                                   bool firstIsExact, unsigned int maximumMilliseconds, kyPlatformLineSink sink,
                                   void* user)
{
    if (count == 0)
        return true;
    const int savedErrno = errno;
    int channel[2];
    if (pipe2(channel, O_CLOEXEC) != 0)
        return false;
    const pid_t child = _Fork();
    if (child < 0) {
        close(channel[0]);
        close(channel[1]);
        errno = savedErrno;
        return false;
    }
    if (child == 0) {
        close(channel[0]);
        childLookUp(channel[1], searchPath, frames, count, firstIsExact);
    }
    close(channel[1]);
    const long long deadline = nowMilliseconds() + maximumMilliseconds;
    char file[PIPE_BUF];
    unsigned int next = 0;
    LineRecord header{};
    while (readFully(channel[0], &header, sizeof(header), deadline)) {
        // Answers come in frame order, each frame at most once.
        if (header.index < next || header.index >= count || header.length > MAXIMUM_FILE ||
            !readFully(channel[0], file, header.length, deadline))
            break;
        file[header.length] = 0;
        next = header.index + 1;
        sink(user, header.index, file, header.line);
    }
    close(channel[0]);
    // A child that is not done gets no more time. One that has ended is not
    // signalled: a handler of the program may have collected it already,
    // and its number may belong to another process by now.
    pid_t ended;
    while ((ended = waitpid(child, nullptr, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (ended == 0) {
        kill(child, SIGKILL);
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    errno = savedErrno;
    return true;
}
