// Error values of the whole program.
//
// Failures travel as 32-bit codes with the numbering that stored texts, logs and peers of
// earlier versions use (0 = success, 2 = file not found, 112 = disk full, 10061 = refused...).
// The system layer turns errno values into these codes in one place, ErrorFromErrno().
#pragma once

#include <cstdint>
#include <string>

namespace kv {

using ErrorCode = uint32_t;

inline constexpr ErrorCode kErrSuccess = 0;
inline constexpr ErrorCode kErrFileNotFound = 2;
inline constexpr ErrorCode kErrPathNotFound = 3;
inline constexpr ErrorCode kErrTooManyOpenFiles = 4;
inline constexpr ErrorCode kErrAccessDenied = 5;
inline constexpr ErrorCode kErrInvalidHandle = 6;
inline constexpr ErrorCode kErrNotEnoughMemory = 8;
inline constexpr ErrorCode kErrInvalidData = 13;
inline constexpr ErrorCode kErrNotSameDevice = 17;
inline constexpr ErrorCode kErrWriteProtect = 19;
inline constexpr ErrorCode kErrSharingViolation = 32;
inline constexpr ErrorCode kErrNotEnoughSpace = 39;  // refused before taking any space
inline constexpr ErrorCode kErrFileExists = 80;
inline constexpr ErrorCode kErrInvalidParameter = 87;
inline constexpr ErrorCode kErrDiskFull = 112;  // also: a write that wrote fewer bytes
inline constexpr ErrorCode kErrInvalidName = 123;
inline constexpr ErrorCode kErrDirNotEmpty = 145;
inline constexpr ErrorCode kErrAlreadyExists = 183;
inline constexpr ErrorCode kErrFilenameTooLong = 206;
inline constexpr ErrorCode kErrNotFound = 1168;  // also: a read that returned fewer bytes
inline constexpr ErrorCode kErrTimeout = 1460;
inline constexpr ErrorCode kErrWouldBlock = 10035;
inline constexpr ErrorCode kErrAddressInUse = 10048;
inline constexpr ErrorCode kErrAddressNotAvailable = 10049;
inline constexpr ErrorCode kErrNetworkUnreachable = 10051;
inline constexpr ErrorCode kErrConnectionAborted = 10053;  // also: the peer closed (EOF)
inline constexpr ErrorCode kErrConnectionReset = 10054;
inline constexpr ErrorCode kErrNoBufferSpace = 10055;
inline constexpr ErrorCode kErrNotConnected = 10057;
inline constexpr ErrorCode kErrTimedOut = 10060;
inline constexpr ErrorCode kErrConnectionRefused = 10061;
inline constexpr ErrorCode kErrHostUnreachable = 10065;
inline constexpr ErrorCode kErrHostNotFound = 11001;
inline constexpr ErrorCode kErrTryAgain = 11002;
inline constexpr ErrorCode kErrNoData = 11004;

// Maps an errno value to the program's code. Unknown values map to 0x20000000 | errno so
// that they stay distinct and ErrorText() can still describe them.
ErrorCode ErrorFromErrno(int err);

// The same for getaddrinfo()/getnameinfo() results (EAI_*).
ErrorCode ErrorFromGai(int gai);

// The errno value behind a code, or 0 when it has none (used for the strerror text).
int ErrnoFromError(ErrorCode code);

// One-line text for a code: the program's own words for the connection codes users see
// most, otherwise the system's message with line breaks turned into single blanks.
std::string ErrorText(ErrorCode code);

}  // namespace kv
