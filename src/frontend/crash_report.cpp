/*
 * Handles the restart after a crash and the dump upload. CrashRecoveryRun asks through
 * CrashRecoveryAsk and, on Yes, passes the dump to the given starter. CrashUploadStart runs
 * CrashUpload on a detached thread. CrashUpload reads the dump, resolves the host over IPv4, sends
 * an HTTP/1.0 POST and reads only the status line. A failure text is left in g_error under
 * g_error_mutex, and the front end takes it once through CrashUploadErrorTake; a successful upload
 * leaves nothing there.
 */
#include "frontend/crash_report.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <mutex>
#include <thread>
#include <vector>

#include "http/http_url.h"
#include "os/file.h"
#include "os/resolve.h"
#include "util/front_end.h"
#include "util/str_format.h"

namespace kv {

namespace {

constexpr const char* kUploadPath = "/crash.php?ver=1171";
constexpr const char* kUserAgent = "Kavolin/1171";
// The most that is read from the dump file.
constexpr uint64_t kMaxDumpBytes = 64ull * 1024 * 1024;
// If the reply has no line end within 16 KiB, reading stops.
constexpr size_t kMaxReplyHead = 16 * 1024;
constexpr int kSocketTimeoutSeconds = 30;
constexpr size_t kErrorCapacity = 100;  // texts end at 99 characters

std::mutex g_error_mutex;
// Written by the upload thread and taken by the front end; it holds only the latest failure.
std::optional<std::string> g_error;

// Owns the descriptor and closes it on destruction, so each early return in CrashUpload closes it;
// fd_ is negative when socket() failed.
class Socket {
  public:
    Socket() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

  private:
    int fd_;
};

// Loops because send may write only part of the data. MSG_NOSIGNAL turns a closed peer into an
// error instead of SIGPIPE. A result of zero or an error gives false.
bool SendAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        const ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Keeps at most 99 characters, so a 150-character text becomes its first 99.
std::string Cut(std::string text) {
    if (text.size() > kErrorCapacity - 1) text.resize(kErrorCapacity - 1);
    return text;
}

}  // namespace

CrashRecoveryChoice CrashRecoveryAsk(const std::string& dump_path, const std::string& server) {
    Prompt prompt;
    prompt.icon = PromptIcon::kError;
    if (server.empty()) {
        // Nowhere to send it: the person only learns where the dump is.
        prompt.text = StrFormatDup(
            "Kavolin has crashed, and Kavolin has restarted.\r\n\r\nA crash dump has been saved "
            "as: %s.",
            dump_path.c_str());
        prompt.buttons = PromptButtons::kOkCancel;
        prompt.default_answer = PromptAnswer::kOk;
        // With Ok and Cancel, any answer except Cancel runs on.
        return AskUser(prompt) == PromptAnswer::kCancel ? CrashRecoveryChoice::kEnd
                                                        : CrashRecoveryChoice::kRunOn;
    }
    prompt.text = StrFormatDup(
        "Kavolin has crashed, and Kavolin will now restart.\r\n\r\nA crash dump has been saved "
        "as: %s.\r\nDo you want to submit this dump to the developers?",
        dump_path.c_str());
    prompt.buttons = PromptButtons::kYesNoCancel;
    prompt.default_answer = PromptAnswer::kNo;  // nobody asked: nothing leaves the machine
    switch (AskUser(prompt)) {
        case PromptAnswer::kYes:
            return CrashRecoveryChoice::kSend;
        case PromptAnswer::kCancel:
            return CrashRecoveryChoice::kEnd;
        default:
            return CrashRecoveryChoice::kRunOn;
    }
}

bool CrashRecoveryRun(const CommandLine& command_line, const std::string& server,
                      const CrashUploadStarter& start_upload) {
    // An ordinary start, or a recovery without a dump file, runs on without asking.
    if (!command_line.recovery || !command_line.crash_dump_file) return true;
    const std::string& dump = *command_line.crash_dump_file;
    switch (CrashRecoveryAsk(dump, server)) {
        case CrashRecoveryChoice::kEnd:
            return false;
        case CrashRecoveryChoice::kSend:
            start_upload(dump, server);
            return true;
        case CrashRecoveryChoice::kRunOn:
            return true;
    }
    return true;
}

std::string CrashUpload(const std::string& dump_path, const std::string& server) {
    const std::optional<std::string> dump = FileReadAtMost(dump_path, kMaxDumpBytes);
    if (!dump) return "Can't load crash dump file";
    const HttpUrl url = ParseHttpUrl(server);
    if (!url.valid()) return "InternetOpen failed";
    std::vector<uint32_t> addresses;
    // Asks for up to four IPv4 addresses, but only the first is tried.
    if (ResolveHostIPv4(url.host, 4, &addresses) != kErrSuccess || addresses.empty()) {
        return "InternetConnect failed";
    }
    Socket socket;
    if (socket.fd() < 0) return "InternetConnect failed";
    timeval timeout{kSocketTimeoutSeconds, 0};
    ::setsockopt(socket.fd(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    ::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(url.port);
    // The resolved address is in host order, so htonl converts it.
    address.sin_addr.s_addr = htonl(addresses.front());
    if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        return "InternetConnect failed";
    }
    std::string base(url.target());
    // Trailing slashes are stripped so the joined path has no "//"; a target of "/up/" gives "/up"
    // followed by kUploadPath.
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    const std::string head = StrFormatDup(
        "POST %s%s HTTP/1.0\r\nHost: %s\r\nUser-Agent: %s\r\nContent-type: application/binary\r\n"
        "Content-Length: %Lu\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n",
        base.c_str(), kUploadPath, url.host.c_str(), kUserAgent,
        static_cast<uint64_t>(dump->size()));
    if (!SendAll(socket.fd(), head.data(), head.size()) ||
        !SendAll(socket.fd(), dump->data(), dump->size())) {
        return "HttpSendRequest failed";
    }
    std::string reply;
    char buffer[4096];
    // Reads until the first CRLF arrives, the 16 KiB cap is reached, or the timeout or a close
    // ends recv.
    while (reply.find("\r\n") == std::string::npos && reply.size() < kMaxReplyHead) {
        const ssize_t n = ::recv(socket.fd(), buffer, sizeof(buffer), 0);
        if (n <= 0) break;
        reply.append(buffer, static_cast<size_t>(n));
    }
    // "HTTP/1.x NNN reason"
    const size_t line_end = reply.find("\r\n");
    // "HTTP/1.0 200" is 12 characters, so anything shorter cannot hold a status.
    if (line_end == std::string::npos || !reply.starts_with("HTTP/") || reply.size() < 12) {
        return "HttpQueryInfo failed";
    }
    const std::string line = reply.substr(0, line_end);
    const size_t space = line.find(' ');
    if (space == std::string::npos || line.size() < space + 4) return "HttpQueryInfo failed";
    int status = 0;
    // Takes the three digits after the first space, so "HTTP/1.1 404 Not Found" gives 404.
    for (size_t i = space + 1; i < space + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') return "HttpQueryInfo failed";
        status = status * 10 + (line[i] - '0');
    }
    if (status == 200) return "";
    // The reason starts after the space that follows the code, "Not Found" in the example above.
    std::string reason = line.size() > space + 5 ? line.substr(space + 5) : "";
    // The reason comes from the server: only printable ASCII is kept.
    for (char& c : reason) {
        if (c < 0x20 || c > 0x7e) c = '?';
    }
    // The result reads like "Error 404 : Not Found", cut to 99 characters.
    return Cut(StrFormatDup("Error %d : ", status) + reason);
}

void CrashUploadStart(std::string dump_path, std::string server) {
    // The thread owns moved copies of both strings and is never joined, so it can outlive the
    // call.
    std::thread([dump_path = std::move(dump_path), server = std::move(server)] {
        std::string error = CrashUpload(dump_path, server);
        if (error.empty()) return;
        std::lock_guard lock(g_error_mutex);
        // Replaces any earlier failure that was not taken.
        g_error = std::move(error);
    }).detach();
}

std::optional<std::string> CrashUploadErrorTake() {
    std::lock_guard lock(g_error_mutex);
    // Taking clears the slot, so a second call returns nullopt until the next failure.
    std::optional<std::string> error = std::move(g_error);
    g_error.reset();
    return error;
}

std::string CrashUploadErrorMessage(const std::string& error) {
    return "Unable to send crash report to server:\r\n" + error;
}

}  // namespace kv
