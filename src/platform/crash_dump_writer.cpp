/*
 * Writes the crash dump from a signal handler using only system calls, backtrace and static
 * buffers. CrashDumpWrite emits the header, signal and process lines, then calls WriteRegisters,
 * whose program counter and stack pointer feed WriteBacktrace and the stack copy. ReadMaps fills
 * g_maps, which goes into the dump and also lets FindMapping bound the stack bytes to one readable
 * mapping. Each step ANDs its success into ok, so one failed write does not stop the rest.
 * CrashDumpPrepare must run beforehand, outside the handler.
 */
#include "platform/crash_dump_writer.h"

#include <execinfo.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace kv {

namespace {

constexpr size_t kMaxFrames = 64;
constexpr size_t kMapsCapacity = 512 * 1024;
constexpr size_t kStackBytes = 64 * 1024;
constexpr size_t kBigStackBytes = 1024 * 1024;
// Below the stack pointer lies the red zone, still part of the crashing function's frame.
constexpr uintptr_t kRedZone = 128;

// Static so that nothing is allocated while crashing; the handler runs once per process.
char g_maps[kMapsCapacity];
void* g_frames[kMaxFrames];

bool WriteAll(int fd, const void* data, size_t length) {
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t n = ::write(fd, p, length);
        // An interrupted write is retried; a zero-byte write counts as failure so the loop cannot
        // spin.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool WriteText(int fd, const char* text) {
    return WriteAll(fd, text, std::strlen(text));
}

// Fixed-size text for one line, formatted by hand (snprintf is not async-signal-safe).
class Line {
  public:
    Line& Text(const char* text) {
        // Text past the 160-byte buffer is dropped, including the closing newline of WriteTo, so
        // an overlong line ends truncated.
        while (*text && used_ < sizeof(buffer_))
            buffer_[used_++] = *text++;
        return *this;
    }
    Line& Hex(uint64_t value) {
        char digits[16];
        int count = 0;
        // The do-while writes at least one digit, so 0 becomes "0x0"; digits come out least
        // significant first and are copied back in reverse.
        do {
            digits[count++] = "0123456789abcdef"[value & 0xF];
            value >>= 4;
        } while (value != 0);
        Text("0x");
        while (count > 0 && used_ < sizeof(buffer_))
            buffer_[used_++] = digits[--count];
        return *this;
    }
    Line& Dec(int64_t value) {
        char digits[20];
        int count = 0;
        const bool negative = value < 0;
        // Negating through uint64_t keeps INT64_MIN representable: its magnitude
        // 9223372036854775808 fits in unsigned but not in signed.
        uint64_t magnitude =
            negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
        do {
            digits[count++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        if (negative) Text("-");
        while (count > 0 && used_ < sizeof(buffer_))
            buffer_[used_++] = digits[--count];
        return *this;
    }
    bool WriteTo(int fd) {
        Text("\n");
        return WriteAll(fd, buffer_, used_);
    }

  private:
    char buffer_[160];
    size_t used_ = 0;
};

size_t ReadMaps() {
    const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    size_t used = 0;
    // Stops at 512 KiB; a longer maps file is cut there, and the maps length line reports only
    // what was read.
    while (used < sizeof(g_maps)) {
        const ssize_t n = ::read(fd, g_maps + used, sizeof(g_maps) - used);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        used += static_cast<size_t>(n);
    }
    ::close(fd);
    return used;
}

uint64_t ParseHex(const char*& p, const char* end) {
    uint64_t value = 0;
    // Reads lowercase hex digits only, as /proc/self/maps prints them, and leaves p at the first
    // other character.
    for (; p < end; ++p) {
        const char c = *p;
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else {
            break;
        }
        value = value << 4 | static_cast<uint64_t>(digit);
    }
    return value;
}

// The readable mapping of the maps text that holds `address`; false when none does (a stack
// pointer in a guard page after an overflow).
bool FindMapping(const char* maps, size_t length, uintptr_t address, uintptr_t& start,
                 uintptr_t& end) {
    const char* p = maps;
    const char* const stop = maps + length;
    while (p < stop) {
        const char* line_end = static_cast<const char*>(std::memchr(p, '\n', stop - p));
        if (!line_end) line_end = stop;
        const uint64_t from = ParseHex(p, line_end);
        // Expects "from-to perms ..."; after ParseHex reads to, p sits on the space, so p[1] is
        // the first permission letter.
        if (p < line_end && *p == '-') {
            ++p;
            const uint64_t to = ParseHex(p, line_end);
            const bool readable = p + 1 < line_end && p[1] == 'r';
            if (readable && address >= from && address < to) {
                start = from;
                end = to;
                return true;
            }
        }
        // Past the last line this steps beyond stop, which ends the loop.
        p = line_end + 1;
    }
    return false;
}

struct Registers {
    uintptr_t pc = 0;
    uintptr_t sp = 0;
};

Registers WriteRegisters(int fd, const void* context, bool& ok) {
    Registers found;
    // With no context no registers are written, and pc and sp stay 0, which later skips the
    // leading frame and the stack copy.
    if (!context) return found;
    const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    static const struct {
        const char* name;
        int index;
    } kNames[] = {{"rax", REG_RAX}, {"rbx", REG_RBX},    {"rcx", REG_RCX}, {"rdx", REG_RDX},
                  {"rsi", REG_RSI}, {"rdi", REG_RDI},    {"rbp", REG_RBP}, {"rsp", REG_RSP},
                  {"r8", REG_R8},   {"r9", REG_R9},      {"r10", REG_R10}, {"r11", REG_R11},
                  {"r12", REG_R12}, {"r13", REG_R13},    {"r14", REG_R14}, {"r15", REG_R15},
                  {"rip", REG_RIP}, {"eflags", REG_EFL}, {"err", REG_ERR}, {"trapno", REG_TRAPNO}};
    for (const auto& reg : kNames) {
        ok &= Line()
                  .Text("reg ")
                  .Text(reg.name)
                  .Text(" ")
                  .Hex(static_cast<uint64_t>(uc->uc_mcontext.gregs[reg.index]))
                  .WriteTo(fd);
    }
    // Only these two values are returned; other architectures write no registers and return zeros.
    found.pc = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
    found.sp = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
    static const char* const kNames[31] = {"x0",  "x1",  "x2",  "x3",  "x4",  "x5",  "x6",  "x7",
                                           "x8",  "x9",  "x10", "x11", "x12", "x13", "x14", "x15",
                                           "x16", "x17", "x18", "x19", "x20", "x21", "x22", "x23",
                                           "x24", "x25", "x26", "x27", "x28", "x29", "x30"};
    for (int i = 0; i < 31; ++i) {
        ok &=
            Line().Text("reg ").Text(kNames[i]).Text(" ").Hex(uc->uc_mcontext.regs[i]).WriteTo(fd);
    }
    ok &= Line().Text("reg sp ").Hex(uc->uc_mcontext.sp).WriteTo(fd);
    ok &= Line().Text("reg pc ").Hex(uc->uc_mcontext.pc).WriteTo(fd);
    ok &= Line().Text("reg pstate ").Hex(uc->uc_mcontext.pstate).WriteTo(fd);
    found.pc = uc->uc_mcontext.pc;
    found.sp = uc->uc_mcontext.sp;
#endif
    return found;
}

bool WriteBacktrace(int fd, uintptr_t pc) {
    bool ok = true;
    // The faulting pc comes first, as backtrace() called from inside the handler starts in the
    // handler itself.
    if (pc != 0) ok &= Line().Text("frame ").Hex(pc).WriteTo(fd);
    const int count = ::backtrace(g_frames, static_cast<int>(kMaxFrames));
    // The frames up to the faulting one belong to this handler and the kernel's return path.
    int first = 0;
    // If pc never appears among the frames, first stays 0 and the handler's own frames are written
    // too.
    for (int i = 0; i < count; ++i) {
        if (reinterpret_cast<uintptr_t>(g_frames[i]) == pc) {
            first = i + 1;
            break;
        }
    }
    for (int i = first; i < count; ++i) {
        ok &= Line().Text("frame ").Hex(reinterpret_cast<uintptr_t>(g_frames[i])).WriteTo(fd);
    }
    return ok;
}

}  // namespace

void CrashDumpPrepare() {
    // The first backtrace() loads the unwinder with dlopen, which allocates.
    void* frames[2];
    (void)::backtrace(frames, 2);
}

bool CrashDumpWrite(int fd, const siginfo_t* info, const void* context, bool big) {
    bool ok = WriteText(fd, "KAVOLIN-CRASH-DUMP 1\n");
    ok &= Line()
              .Text("signal ")
              .Dec(info ? info->si_signo : 0)
              .Text(" code ")
              .Dec(info ? info->si_code : 0)
              .Text(" address ")
              .Hex(info ? reinterpret_cast<uintptr_t>(info->si_addr) : 0)
              .WriteTo(fd);
    ok &= Line()
              .Text("pid ")
              .Dec(::getpid())
              .Text(" tid ")
              .Dec(static_cast<int64_t>(::syscall(SYS_gettid)))
              .WriteTo(fd);
    const Registers regs = WriteRegisters(fd, context, ok);
    ok &= WriteBacktrace(fd, regs.pc);

    const size_t maps_length = ReadMaps();
    ok &= Line().Text("maps ").Dec(static_cast<int64_t>(maps_length)).WriteTo(fd);
    ok &= WriteAll(fd, g_maps, maps_length);

    uintptr_t map_start = 0;
    uintptr_t map_end = 0;
    if (regs.sp != 0 && FindMapping(g_maps, maps_length, regs.sp, map_start, map_end)) {
        // Starts 128 bytes below sp to take in the red zone, but not below the mapping's start.
        // Example: sp 0x1000 in a mapping starting at 0x0 gives from 0xf80.
        uintptr_t from = regs.sp > map_start + kRedZone ? regs.sp - kRedZone : map_start;
        const size_t cap = big ? kBigStackBytes : kStackBytes;
        // Caps the copy at 64 KiB, or 1 MiB for a big dump, and never goes past the mapping's end.
        const uintptr_t to = map_end - from > cap ? from + cap : map_end;
        ok &= Line()
                  .Text("stack ")
                  .Hex(from)
                  .Text(" ")
                  .Dec(static_cast<int64_t>(to - from))
                  .WriteTo(fd);
        // Reads the stack memory directly; FindMapping has found the range inside a readable
        // mapping.
        ok &= WriteAll(fd, reinterpret_cast<const void*>(from), to - from);
        // This is the newline the reader skips after the stack bytes.
        ok &= WriteText(fd, "\n");
    }
    // Reached even after failed writes, so a reader sees end whenever this last write succeeds.
    ok &= WriteText(fd, "end\n");
    return ok;
}

}  // namespace kv
