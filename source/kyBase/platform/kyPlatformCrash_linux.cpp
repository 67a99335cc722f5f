/*
 * Passes hardware faults to the reporter of the innermost guarded scope on the faulting thread,
 * then on to the handler that was installed before. kyPlatformPushGuard installs the handlers once
 * per process and prepares an alternate stack for a thread's outermost scope; kyPlatformPopGuard
 * undoes the thread's part in reverse order. The scope list lives in thread-local state, which the
 * fault handler reads on the same thread. The remaining functions supply what a crash report
 * needs: return addresses, their names from symbol tables, a new file or a private folder to write
 * to, and a notice on standard error.
 */
#include "kyPlatformCrash.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <link.h>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <ucontext.h>
#include <unistd.h>

namespace {

/// The signals of hardware faults the guard reports.
const int s_faultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP};
const unsigned int s_signalCount = sizeof(s_faultSignals) / sizeof(s_faultSignals[0]);
/// The handlers that were installed before ours, one per signal above.
struct sigaction s_previous[s_signalCount];

/// Room for the reporter, which formats texts and resolves symbols.
const std::size_t ALTERNATE_STACK_SIZE = 256 * 1024;

struct ThreadGuardState
{
    // Head of a list linked through outer. The frames belong to the callers of
    // kyPlatformPushGuard, so each must stay alive until it is popped.
    kyPlatformGuardFrame* top = nullptr;
    bool reporting = false;
    /// The thread's stack, for telling a stack overflow from other faults.
    char* stackLow = nullptr;
    /// Our alternate stack while the outermost scope lasts, and the one it replaced.
    void* alternate = nullptr;
    stack_t replaced{};
};

thread_local ThreadGuardState t_guard;

#if defined(__x86_64__)
// Reads the program counter saved when the signal interrupted the thread, which is the faulting
// code's position and not the handler's.
void* instructionOf(void* context)
{
    return reinterpret_cast<void*>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
}
#elif defined(__aarch64__)
void* instructionOf(void* context)
{
    return reinterpret_cast<void*>(static_cast<ucontext_t*>(context)->uc_mcontext.pc);
}
#else
void* instructionOf(void*)
{
    return nullptr;
}
#endif

// Combines the signal with its si_code, because one signal covers several causes: SIGFPE with
// FPE_INTDIV gives 0xC0000094, while SIGFPE with FPE_FLTDIV gives 0xC000008E. Pairs without an
// entry give 0.
unsigned int faultCode(int signal, int code)
{
    switch (signal) {
    case SIGSEGV: return 0xC0000005u;
    case SIGBUS: return code == BUS_ADRALN ? 0x80000002u : 0xC0000005u;
    case SIGTRAP: return code == TRAP_TRACE ? 0x80000004u : 0x80000003u;
    case SIGILL: return (code == ILL_PRVOPC || code == ILL_PRVREG) ? 0xC0000096u : 0;
    case SIGFPE:
        switch (code) {
        case FPE_INTDIV: return 0xC0000094u;
        case FPE_INTOVF: return 0xC0000095u;
        case FPE_FLTDIV: return 0xC000008Eu;
        case FPE_FLTOVF: return 0xC0000091u;
        case FPE_FLTUND: return 0xC0000093u;
        case FPE_FLTRES: return 0xC000008Fu;
        case FPE_FLTINV: return 0xC0000090u;
        case FPE_FLTSUB: return 0xC000008Cu;
        default: return 0;
        }
    default: return 0;
    }
}

/// Puts back the handler that was there before ours, so that the fault goes
/// on to it (an ignored hardware fault would repeat for ever: the default then).
void restorePrevious(int signal)
{
    for (unsigned int i = 0; i < s_signalCount; ++i) {
        if (s_faultSignals[i] != signal)
            continue;
        struct sigaction previous = s_previous[i];
        // sa_handler is meaningful only without SA_SIGINFO, as both handler forms may share
        // storage. The change is made on a copy, so s_previous keeps what was really installed.
        if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN)
            previous.sa_handler = SIG_DFL;
        sigaction(signal, &previous, nullptr);
    }
}

void faultHandler(int signal, siginfo_t* info, void* context)
{
    const int savedErrno = errno;
    ThreadGuardState& guard = t_guard;
    // Only the signal being handled is blocked, so a fault of another kind inside the reporter
    // arrives here again; the flag keeps it from entering the reporter a second time. Nothing
    // clears the flag, so a thread reports at most one fault.
    if (guard.top && !guard.reporting) {
        guard.reporting = true;
        // A report that hangs (a fault inside the allocator, say) still ends
        // the process.
        alarm(30);
        kyPlatformFault fault;
        fault.signal = signal;
        fault.code = faultCode(signal, info->si_code);
        fault.address = context ? instructionOf(context) : nullptr;
        const char* at = static_cast<const char*>(info->si_addr);
        const long page = sysconf(_SC_PAGESIZE);
        // An overflow touches memory around the low end of the stack, so the window runs from 16
        // pages below it to one page above. With 4096-byte pages and a low end of 0x100000,
        // addresses from 0xF0000 up to but not including 0x101000 count. When the low end is
        // unknown, no fault is called an overflow.
        fault.stackOverflow = signal == SIGSEGV && guard.stackLow && at >= guard.stackLow - 16 * page &&
                              at < guard.stackLow + page;
        if (fault.stackOverflow)
            fault.code = 0;
        guard.top->reporter(guard.top->user, fault);
    }
    // Faults are never swallowed: the instruction faults again under the
    // previous handler, and a signal sent by someone is sent once more.
    restorePrevious(signal);
    // A code of zero or less marks a signal sent by a process or thread, so no instruction would
    // raise it again. The signal is blocked while this handler runs, so the raised one is
    // delivered to the restored handler after the return.
    if (info->si_code <= 0)
        raise(signal);
    // The interrupted code may be between a system call and its look at errno, so the value must
    // survive the handler.
    errno = savedErrno;
}

/// Where the main program's image starts; its path as the loader knows it
/// may be relative to a directory the program has left since.
const void* s_mainImage = nullptr;

// The segment at file offset 0 holds the ELF header, so its address is the image base that dladdr
// reports, which kyPlatformDescribeAddress compares. A program linked at a fixed address has a
// load offset of 0 and, say, a segment address of 0x400000; a position-independent one usually has
// these the other way round.
int findMainImage(dl_phdr_info* info, std::size_t, void*)
{
    for (unsigned int i = 0; i < info->dlpi_phnum; ++i) {
        if (info->dlpi_phdr[i].p_type == PT_LOAD && info->dlpi_phdr[i].p_offset == 0) {
            s_mainImage = reinterpret_cast<const void*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
            break;
        }
    }
    return 1; // the first entry is the main program
}

void installHandlers()
{
    dl_iterate_phdr(findMainImage, nullptr);
    // The first walk loads the unwinder; do it now rather than inside a fault.
    void* warm[4];
    backtrace(warm, 4);
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_sigaction = faultHandler;
    // SA_ONSTACK is what lets a stack overflow be reported: the ordinary stack then has no room
    // left for the handler. SA_SIGINFO supplies the fault's code and address.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (unsigned int i = 0; i < s_signalCount; ++i)
        sigaction(s_faultSignals[i], &action, &s_previous[i]);
}

// Stores the lowest address of the thread's stack, the end it grows towards. If the system cannot
// tell, stackLow keeps its earlier value, which is null at first.
void findStack(ThreadGuardState& guard)
{
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0)
        return;
    void* low = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attributes, &low, &size) == 0)
        guard.stackLow = static_cast<char*>(low);
    pthread_attr_destroy(&attributes);
}

// Copies as much as fits and terminates the result: "abcd" into four bytes becomes "abc". A null
// text counts as empty, and a size of 0 writes nothing.
void copyText(char* target, std::size_t size, const char* text)
{
    if (size == 0)
        return;
    std::size_t n = text ? std::strlen(text) : 0;
    if (n >= size)
        n = size - 1;
    if (n)
        std::memcpy(target, text, n);
    target[n] = 0;
}

/// The full symbol table of an image names the functions the dynamic table
/// leaves out (hidden and local functions, executables built without
/// exported symbols). Returns the raw name of the function holding the
/// address into name, or false.
bool nameFromSymbolTable(const char* path, const void* base, const void* address, char* name, std::size_t nameSize,
                         unsigned long long& offset)
{
    if (!path || !*path || nameSize == 0)
        return false;
    const int file = open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return false;
    struct stat info;
    if (fstat(file, &info) != 0 || info.st_size < static_cast<off_t>(sizeof(Elf64_Ehdr))) {
        close(file);
        return false;
    }
    const std::size_t size = static_cast<std::size_t>(info.st_size);
    void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file, 0);
    // The mapping stays valid after the descriptor is closed.
    close(file);
    if (mapped == MAP_FAILED)
        return false;
    const char* image = static_cast<const char*>(mapped);
    const Elf64_Ehdr* header = reinterpret_cast<const Elf64_Ehdr*>(image);
    bool found = false;
    // The section headers must lie wholly inside the file before they are read. The offset is
    // tested against size first, so the subtraction cannot wrap, and dividing the room avoids an
    // overflowing product.
    const bool valid = std::memcmp(header->e_ident, ELFMAG, SELFMAG) == 0 && header->e_ident[EI_CLASS] == ELFCLASS64 &&
                       header->e_shentsize == sizeof(Elf64_Shdr) && header->e_shoff < size &&
                       header->e_shnum <= (size - header->e_shoff) / sizeof(Elf64_Shdr);
    if (valid) {
        // Shared objects and position-independent programs count from their load address.
        const Elf64_Addr wanted = header->e_type == ET_DYN
                                      ? static_cast<Elf64_Addr>(static_cast<const char*>(address) -
                                                                static_cast<const char*>(base))
                                      : reinterpret_cast<Elf64_Addr>(address);
        const Elf64_Shdr* sections = reinterpret_cast<const Elf64_Shdr*>(image + header->e_shoff);
        for (unsigned int i = 0; i < header->e_shnum && !found; ++i) {
            const Elf64_Shdr& table = sections[i];
            if (table.sh_type != SHT_SYMTAB || table.sh_link >= header->e_shnum ||
                table.sh_entsize != sizeof(Elf64_Sym) || table.sh_offset > size ||
                table.sh_size > size - table.sh_offset)
                continue;
            // For a symbol table, sh_link is the index of the section that holds its names; the
            // test above has already checked its range.
            const Elf64_Shdr& strings = sections[table.sh_link];
            if (strings.sh_offset > size || strings.sh_size > size - strings.sh_offset)
                continue;
            const Elf64_Sym* symbols = reinterpret_cast<const Elf64_Sym*>(image + table.sh_offset);
            const std::size_t count = table.sh_size / sizeof(Elf64_Sym);
            for (std::size_t k = 0; k < count; ++k) {
                const Elf64_Sym& symbol = symbols[k];
                // The address must lie inside the function: a symbol at 0x1200 of size 0x40 holds
                // 0x1234, at offset 0x34. The lower bound is tested before the subtraction, which
                // is unsigned and would wrap.
                if (ELF64_ST_TYPE(symbol.st_info) != STT_FUNC || symbol.st_size == 0 || wanted < symbol.st_value ||
                    wanted - symbol.st_value >= symbol.st_size || symbol.st_name >= strings.sh_size)
                    continue;
                const char* text = image + strings.sh_offset + symbol.st_name;
                const std::size_t room = strings.sh_size - symbol.st_name;
                const std::size_t length = strnlen(text, room);
                // No terminator was found before the end of the string table, so the name cannot
                // be copied as text; the search goes on with the next section.
                if (length == room)
                    break;
                copyText(name, nameSize, text);
                offset = wanted - symbol.st_value;
                found = true;
                break;
            }
        }
    }
    // The name has been copied out by now; header, sections and symbols all point into the mapping
    // and must not be used after this.
    munmap(mapped, size);
    return found;
}

} // namespace

void kyPlatformPushGuard(kyPlatformGuardFrame* frame)
{
    static std::once_flag s_installed;
    std::call_once(s_installed, installHandlers);
    ThreadGuardState& guard = t_guard;
    // Only the outermost scope sets up the stack data; nested scopes reuse it.
    if (!guard.top) {
        findStack(guard);
        guard.alternate = std::malloc(ALTERNATE_STACK_SIZE);
        if (guard.alternate) {
            stack_t stack{};
            stack.ss_sp = guard.alternate;
            stack.ss_size = ALTERNATE_STACK_SIZE;
            // The thread's earlier alternate stack is kept in replaced for kyPlatformPopGuard. If
            // either the allocation or this call fails, the scope is still entered, just without a
            // stack of our own.
            if (sigaltstack(&stack, &guard.replaced) != 0) {
                std::free(guard.alternate);
                guard.alternate = nullptr;
            }
        }
    }
    frame->outer = guard.top;
    guard.top = frame;
}

void kyPlatformPopGuard(kyPlatformGuardFrame* frame)
{
    ThreadGuardState& guard = t_guard;
    // A frame that is not the innermost changes nothing, so the list stays intact.
    if (guard.top != frame)
        return;
    guard.top = frame->outer;
    if (!guard.top && guard.alternate) {
        stack_t previous = guard.replaced;
        // SS_ONSTACK reports a state and is not a setting to restore, so it is removed first.
        if (previous.ss_flags & SS_ONSTACK)
            previous.ss_flags &= ~SS_ONSTACK;
        // There was no alternate stack before ours, so the thread goes back to having none.
        if (previous.ss_sp == nullptr || (previous.ss_flags & SS_DISABLE)) {
            previous = stack_t{};
            previous.ss_flags = SS_DISABLE;
        }
        // Must come before the free, or the system would still hold the address of released memory
        // for the next signal.
        sigaltstack(&previous, nullptr);
        std::free(guard.alternate);
        guard.alternate = nullptr;
    }
}

unsigned int kyPlatformCaptureStack(void** frames, unsigned int maximum, unsigned int skip, void* from,
                                    bool* startsAtFrom)
{
    if (startsAtFrom)
        *startsAtFrom = false;
    // On the stack, not from the allocator: this runs in fault handlers.
    void* all[1024 + 128];
    // Added in 64 bits so that large arguments cannot wrap. The 64 extra entries leave room for
    // frames in front of from: a maximum of 32 with a skip of 2 asks for 98. The array limits the
    // request to 1152.
    const unsigned long long wanted = static_cast<unsigned long long>(maximum) + skip + 64;
    const int room = wanted < sizeof(all) / sizeof(all[0]) ? static_cast<int>(wanted)
                                                           : static_cast<int>(sizeof(all) / sizeof(all[0]));
    const int count = backtrace(all, room);
    // Stays in force when from is not found, so the caller still gets a trace, with only skip
    // frames dropped.
    unsigned int first = skip;
    if (from) {
        for (int i = static_cast<int>(skip); i < count; ++i) {
            if (all[i] == from) {
                first = static_cast<unsigned int>(i);
                if (startsAtFrom)
                    *startsAtFrom = true;
                break;
            }
        }
    }
    unsigned int stored = 0;
    for (int i = static_cast<int>(first); i < count && stored < maximum; ++i)
        frames[stored++] = all[i];
    return stored;
}

bool kyPlatformDescribeAddress(void* address, char* function, std::size_t functionSize, char* module,
                               std::size_t moduleSize, unsigned long long& offset)
{
    // Cleared first, so that each early return leaves valid empty texts and a zero offset.
    copyText(function, functionSize, "");
    copyText(module, moduleSize, "");
    offset = 0;
    Dl_info found;
    if (!address || dladdr(address, &found) == 0)
        return false;
    copyText(module, moduleSize, found.dli_fname);
    char raw[1024];
    raw[0] = 0;
    // For the main program, /proc/self/exe opens the running image even after a change of
    // directory, where a relative path would fail.
    const char* image = found.dli_fbase == s_mainImage ? "/proc/self/exe" : found.dli_fname;
    if (nameFromSymbolTable(image, found.dli_fbase, address, raw, sizeof(raw), offset)) {
        // The full table is exact, the dynamic one may give a neighbour.
    } else if (found.dli_sname) {
        copyText(raw, sizeof(raw), found.dli_sname);
        offset = static_cast<unsigned long long>(static_cast<const char*>(address) -
                                                 static_cast<const char*>(found.dli_saddr));
    }
    if (raw[0]) {
        int status = -1;
        // With a null buffer the demangler allocates the result, which is freed below. Names that
        // are not mangled, such as those of C functions, give a non-zero status and are used raw.
        char* plain = abi::__cxa_demangle(raw, nullptr, nullptr, &status);
        copyText(function, functionSize, status == 0 && plain ? plain : raw);
        std::free(plain);
    }
    return true;
}

int kyPlatformCreateCrashFile(const char* base, char* name, std::size_t nameSize)
{
    // For the base "app" the names tried are app_crash.txt, app_2_crash.txt and so on up to
    // app_999_crash.txt; if all are taken the result is -1.
    for (unsigned int n = 1; n < 1000; ++n) {
        if (n == 1)
            std::snprintf(name, nameSize, "%s_crash.txt", base);
        else
            std::snprintf(name, nameSize, "%s_%u_crash.txt", base, n);
        // O_EXCL makes the existence test and the creation one step, so two processes crashing
        // together cannot get the same file.
        const int file = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // Only a taken name is worth another number; other errors, such as a folder without write
        // permission, end the search at once.
        if (file >= 0 || errno != EEXIST)
            return file;
    }
    return -1;
}

bool kyPlatformPrivateCrashFolder(char* path, std::size_t pathSize)
{
    if (pathSize == 0)
        return false;
    path[0] = 0;
    const char* temporary = std::getenv("TMPDIR");
    // A relative TMPDIR would depend on the working directory, so it is ignored like a missing
    // one.
    if (!temporary || temporary[0] != '/')
        temporary = "/tmp";
    const int length = std::snprintf(path, pathSize, "%s/kySDK-crash-%u/", temporary, static_cast<unsigned>(getuid()));
    // A cut path would name some other folder, so it is refused. As on the other failures, path is
    // emptied so that it cannot be used by mistake.
    if (length <= 0 || static_cast<std::size_t>(length) >= pathSize) {
        path[0] = 0;
        return false;
    }
    // An existing folder is the normal case from the second report on, so EEXIST is no failure
    // here; the status check below decides.
    if (mkdir(path, 0700) != 0 && errno != EEXIST) {
        path[0] = 0;
        return false;
    }
    // A name another user made first in a shared folder is not ours.
    struct stat status = {};
    if (lstat(path, &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != getuid() ||
        (status.st_mode & 0077) != 0) {
        path[0] = 0;
        return false;
    }
    return true;
}

bool kyPlatformWriteCrashFile(int file, const void* data, std::size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    while (size != 0) {
        // The system may take only part of the data: after 60 of 100 bytes, the loop goes on with
        // the remaining 40. A call interrupted by a signal before writing anything is repeated.
        const ssize_t written = write(file, bytes, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

void kyPlatformCloseCrashFile(int file)
{
    if (file >= 0)
        close(file);
}

void kyPlatformCrashNotice(const char* title, const char* text)
{
    char line[2048];
    const int n = std::snprintf(line, sizeof(line), "%s: %s\n", title, text);
    if (n > 0) {
        // snprintf returns the length the whole line would need, which can exceed the buffer. A
        // line of 3000 characters is therefore written as the 2047 that were stored, without the
        // terminator and without its newline.
        const std::size_t size = static_cast<std::size_t>(n) < sizeof(line) ? static_cast<std::size_t>(n)
                                                                             : sizeof(line) - 1;
        const ssize_t ignored = write(STDERR_FILENO, line, size);
        (void)ignored;
    }
}
