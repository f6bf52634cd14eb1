/*
 * Translates errno and getaddrinfo results into the program's ErrorCode numbering and back, and
 * renders codes as one-line texts. Mapped errno values go through one fixed table in both
 * directions. Any other errno is carried inside the code beside a marker bit, so ErrnoFromError
 * can recover it for strerror_r.
 */
#include "os/error_code.h"

#include <netdb.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

namespace kv {
namespace {

constexpr ErrorCode kUnmappedErrnoBit = 0x20000000;

// Several errno values share one code, and ErrnoFromError takes the first pair with that code, so
// kErrTooManyOpenFiles gives back EMFILE and kErrDiskFull gives back ENOSPC.
constexpr std::array<std::pair<int, ErrorCode>, 32> kErrnoTable{{
    {ENOENT, kErrFileNotFound},
    {ENOTDIR, kErrPathNotFound},
    {EMFILE, kErrTooManyOpenFiles},
    {ENFILE, kErrTooManyOpenFiles},
    {EACCES, kErrAccessDenied},
    {EPERM, kErrAccessDenied},
    {EBADF, kErrInvalidHandle},
    {ENOMEM, kErrNotEnoughMemory},
    {EXDEV, kErrNotSameDevice},
    {EROFS, kErrWriteProtect},
    {EBUSY, kErrSharingViolation},
    {ETXTBSY, kErrSharingViolation},
    {EINVAL, kErrInvalidParameter},
    {ENOSPC, kErrDiskFull},
    {EDQUOT, kErrDiskFull},
    {EFBIG, kErrDiskFull},
    {ENOTEMPTY, kErrDirNotEmpty},
    {EEXIST, kErrAlreadyExists},
    {ENAMETOOLONG, kErrFilenameTooLong},
    {EAGAIN, kErrWouldBlock},
    {EINPROGRESS, kErrWouldBlock},
    {EADDRINUSE, kErrAddressInUse},
    {EADDRNOTAVAIL, kErrAddressNotAvailable},
    {ENETUNREACH, kErrNetworkUnreachable},
    {ECONNABORTED, kErrConnectionAborted},
    {EPIPE, kErrConnectionAborted},
    {ECONNRESET, kErrConnectionReset},
    {ENOBUFS, kErrNoBufferSpace},
    {ENOTCONN, kErrNotConnected},
    {ETIMEDOUT, kErrTimedOut},
    {ECONNREFUSED, kErrConnectionRefused},
    {EHOSTUNREACH, kErrTimedOut},
}};

}  // namespace

ErrorCode ErrorFromErrno(int err) {
    if (err == 0) return kErrSuccess;
    for (const auto& [e, code] : kErrnoTable) {
        if (e == err) return code;
    }
    // Example: an errno of 200 missing from the table becomes 0x20000000 | 200, that is
    // 0x200000C8, and ErrnoFromError strips the bit to get 200 back.
    return kUnmappedErrnoBit | static_cast<ErrorCode>(err);
}

ErrorCode ErrorFromGai(int gai) {
    switch (gai) {
        case 0:
            return kErrSuccess;
        case EAI_NONAME:
        case EAI_FAIL:
#ifdef EAI_NODATA
        case EAI_NODATA:
#endif
            return kErrHostNotFound;
        case EAI_AGAIN:
            return kErrTryAgain;
        case EAI_MEMORY:
            return kErrNotEnoughMemory;
        case EAI_SYSTEM:
            // For EAI_SYSTEM the actual cause is left in errno.
            return ErrorFromErrno(errno);
        default:
            return kErrNoData;
    }
}

int ErrnoFromError(ErrorCode code) {
    if (code & kUnmappedErrnoBit) return static_cast<int>(code & ~kUnmappedErrnoBit);
    for (const auto& [e, c] : kErrnoTable) {
        if (c == code) return e;
    }
    return 0;
}

std::string ErrorText(ErrorCode code) {
    switch (code) {
        case kErrTimedOut:
            return "offline (timed out)";
        case kErrConnectionAborted:
            return "connection closed by peer";
        case kErrHostNotFound:
            return "hostname not found";
        case kErrNotFound:
            return "Element not found.";
        case kErrTryAgain:
            return "temporary failure in name resolution";
        case kErrNotEnoughSpace:
            return "Not enough free space";
        default:
            break;
    }
    // Codes with no errno behind them, such as 0 or kErrInvalidName, end as "error " plus the
    // decimal number, for example "error 123".
    int err = ErrnoFromError(code);
    std::string text;
    if (err != 0) {
        char buf[256];
        // GNU strerror_r returns the message, which may or may not live in buf.
        text = strerror_r(err, buf, sizeof buf);
    } else {
        text = "error " + std::to_string(code);
    }
    // One line: CR and LF become a blank, never two blanks in a row.
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\r' || c == '\n') c = ' ';
        // Example: "No space\r\nleft" turns CR into a blank and drops the blank the LF would add,
        // giving "No space left".
        if (c == ' ' && !out.empty() && out.back() == ' ') continue;
        out.push_back(c);
    }
    return out;
}

}  // namespace kv
