#include "frontend/url_download.h"

#include <strings.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "http/http_client.h"
#include "os/engine_lock.h"
#include "util/paths.h"

namespace kv {
namespace {

constexpr std::string_view kTorrentSuffix = ".torrent";

// What the completion hands back to the waiting thread.
struct Pending {
    std::mutex mutex;
    std::condition_variable done_signal;
    bool done = false;
    std::string error;
};

void OnDownloaded(void* user, const char* error, const uint8_t* /*data*/, size_t /*length*/) {
    auto* pending = static_cast<Pending*>(user);
    std::lock_guard lock(pending->mutex);
    pending->done = true;
    if (error) pending->error = error;
    pending->done_signal.notify_all();
}

std::string ParentFolder(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

bool IsTorrentUrl(std::string_view text) {
    return text.size() >= 7 && strncasecmp(text.data(), "http://", 7) == 0;
}

std::string UrlDownloadName(std::string_view url) {
    url = url.substr(0, url.find_first_of("?#"));
    const size_t slash = url.find_last_of('/');
    std::string_view last = slash == std::string_view::npos ? url : url.substr(slash + 1);
    // "http://host" has no path: the host is not a file name.
    if (slash != std::string_view::npos && slash >= 1 && url[slash - 1] == '/') last = {};
    std::string name;
    for (char c : last) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        name += plain ? c : '_';
    }
    if (name.empty() || name == "." || name == "..") name = "download";
    const bool has_suffix =
        name.size() >= kTorrentSuffix.size() &&
        strcasecmp(name.c_str() + name.size() - kTorrentSuffix.size(), kTorrentSuffix.data()) == 0;
    if (!has_suffix) name += kTorrentSuffix;
    return name;
}

UrlDownload DownloadTorrentUrl(NetworkThread& net, const std::string& url,
                               const std::string& settings_dir, const std::function<bool()>& stop) {
    UrlDownload result;
    std::string folder = PathJoin(settings_dir.empty() ? "." : settings_dir, "url-download-XXXXXX");
    if (!::mkdtemp(folder.data())) {
        result.error = "Unable to generate temp filename.";
        return result;
    }
    const std::string path = PathJoin(folder, UrlDownloadName(url));

    Pending pending;
    HttpConnection* connection = nullptr;
    {
        std::lock_guard lock(EngineLock);
        connection = HttpGet(net, url, &pending, OnDownloaded, path);
    }
    std::unique_lock lock(pending.mutex);
    while (!pending.done) {
        if (stop && stop()) {
            lock.unlock();
            {
                std::lock_guard engine_lock(EngineLock);
                // The completion may have run in the meantime: then the connection is gone.
                std::lock_guard pending_lock(pending.mutex);
                if (!pending.done) {
                    HttpCancel(*connection);
                    pending.done = true;
                    pending.error = "Cancelled";
                }
            }
            lock.lock();
            break;
        }
        pending.done_signal.wait_for(lock, std::chrono::milliseconds(200));
    }
    result.path = path;
    if (!pending.error.empty()) {
        result.error = "Error '" + pending.error + "' while downloading URL.";
        RemoveUrlDownload(result);
        result.path.clear();
        return result;
    }
    result.ok = true;
    return result;
}

void RemoveUrlDownload(const UrlDownload& download) {
    if (download.path.empty()) return;
    ::unlink(download.path.c_str());
    ::rmdir(ParentFolder(download.path).c_str());
}

}  // namespace kv
