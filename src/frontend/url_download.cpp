/*
 * Fetches a torrent named by a URL into its own fresh temporary folder and hands each outcome back
 * through a mutex-guarded list. Start makes the folder with mkdtemp, builds a Job holding the URL
 * and the target path, and has the HTTP client stream the body into that file; the Job stays in
 * running_, under EngineLock, until Done runs on the network thread. Done turns the client's
 * result into an UrlDownload, removes the folder on failure, drops the Job and queues the outcome
 * through Finish, which also calls notify. Take drains that queue and lowers busy_ by what it
 * took, and Cancel ends the running requests and removes every file still left.
 */
#include "frontend/url_download.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "http/http_client.h"
#include "os/engine_lock.h"
#include "util/paths.h"

namespace kv {
namespace {

constexpr std::string_view kTorrentSuffix = ".torrent";

// The text before the last '/', or "" when there is none: "a/b/x.torrent" gives "a/b".
std::string ParentFolder(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

// The length checks come first, so the comparison never reaches past the end of a view that need
// not be NUL-terminated.
bool IsTorrentUrl(std::string_view text) {
    return (text.size() >= 7 && strncasecmp(text.data(), "http://", 7) == 0) ||
           (text.size() >= 8 && strncasecmp(text.data(), "https://", 8) == 0);
}

std::string UrlDownloadName(std::string_view url) {
    url = url.substr(0, url.find_first_of("?#"));
    const size_t slash = url.find_last_of('/');
    std::string_view last = slash == std::string_view::npos ? url : url.substr(slash + 1);
    // "http://host" has no path: the host is not a file name.
    if (slash != std::string_view::npos && slash >= 1 && url[slash - 1] == '/') last = {};
    // Each byte outside the plain set becomes one '_', so "my file" gives "my_file", and a
    // two-byte UTF-8 letter gives "__".
    std::string name;
    for (char c : last) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        name += plain ? c : '_';
    }
    // A name that is empty or would point at the folder itself or its parent becomes "download",
    // so the path always stays inside the new folder.
    if (name.empty() || name == "." || name == "..") name = "download";
    // The suffix is compared without case, so "A.TORRENT" is kept as it is, while "file" becomes
    // "file.torrent".
    const bool has_suffix =
        name.size() >= kTorrentSuffix.size() &&
        strcasecmp(name.c_str() + name.size() - kTorrentSuffix.size(), kTorrentSuffix.data()) == 0;
    if (!has_suffix) name += kTorrentSuffix;
    return name;
}

// One running request. Its address is the user pointer given to HttpGet; `owner` leads Done and
// Progress back to the UrlDownloads, and Cancel ends the request through `connection`.
struct UrlDownloads::Job {
    UrlDownloads* owner;
    std::string url;
    std::string path;
    HttpConnection* connection = nullptr;
};

UrlDownloads::UrlDownloads(NetworkThread& net, std::string settings_dir,
                           std::function<void()> notify)
    : net_(net), settings_dir_(std::move(settings_dir)), notify_(std::move(notify)) {}

UrlDownloads::~UrlDownloads() {
    Cancel();
}

void UrlDownloads::Start(const std::string& url) {
    {
        std::lock_guard lock(mutex_);
        // Counted before anything can fail, because even the mkdtemp failure reports through
        // Finish, and Take subtracts every outcome again.
        ++busy_;
    }
    std::string folder =
        PathJoin(settings_dir_.empty() ? "." : settings_dir_, "url-download-XXXXXX");
    // mkdtemp replaces the trailing XXXXXX in place, which is why it gets the string's own buffer.
    if (!::mkdtemp(folder.data())) {
        Finish({url, false, {}, "Unable to generate temp filename.", {}});
        return;
    }
    auto job = std::make_unique<Job>(Job{this, url, PathJoin(folder, UrlDownloadName(url))});
    // Held across HttpGet and the push_back, so Done, which runs with EngineLock held, cannot look
    // for this Job in running_ before it is there.
    std::lock_guard engine_lock(EngineLock);
    job->connection =
        HttpGet(net_, url, job.get(), &UrlDownloads::Done, job->path, &UrlDownloads::Progress);
    running_.push_back(std::move(job));
}

void UrlDownloads::Done(void* user, const char* error, const uint8_t* /*data*/, size_t /*length*/) {
    auto* job = static_cast<Job*>(user);
    UrlDownloads& self = *job->owner;
    // On success the outcome keeps the path; on failure it carries the client's text as `reason`.
    UrlDownload outcome{job->url, error == nullptr, job->path, {}, {}};
    if (error != nullptr) {
        outcome.reason = error;
        outcome.error = "Error '" + outcome.reason + "' while downloading URL.";
        // A failed download removes its own file and folder here, and the cleared path makes a
        // later RemoveUrlDownload by the taker do nothing.
        RemoveUrlDownload(outcome);
        outcome.path.clear();
    }
    auto& running = self.running_;
    // The erase destroys the Job, so everything needed from it was copied into `outcome` first.
    running.erase(std::find_if(running.begin(), running.end(),
                               [job](const auto& held) { return held.get() == job; }));
    self.Finish(std::move(outcome));
}

void UrlDownloads::Progress(void* user, int percent) {
    // progress_ is read without a lock, which is why it must be set before the first Start.
    const UrlDownloads& self = *static_cast<Job*>(user)->owner;
    if (self.progress_) self.progress_(percent);
}

void UrlDownloads::Finish(UrlDownload outcome) {
    {
        std::lock_guard lock(mutex_);
        finished_.push_back(std::move(outcome));
    }
    // notify runs after mutex_ is released, so a taker woken by it can lock mutex_ at once.
    if (notify_) notify_();
}

std::vector<UrlDownload> UrlDownloads::Take() {
    std::lock_guard lock(mutex_);
    std::vector<UrlDownload> taken;
    taken.swap(finished_);
    // busy_ is the number of downloads started minus the outcomes taken.
    busy_ -= taken.size();
    return taken;
}

size_t UrlDownloads::busy() const {
    std::lock_guard lock(mutex_);
    return busy_;
}

void UrlDownloads::Cancel() {
    {
        std::lock_guard engine_lock(EngineLock);
        for (const auto& job : running_) {
            // A cancelled request never calls Done, so its file and folder are removed here.
            HttpCancel(*job->connection);
            RemoveUrlDownload({job->url, false, job->path, {}, {}});
        }
        running_.clear();
    }
    std::lock_guard lock(mutex_);
    for (const UrlDownload& outcome : finished_)
        RemoveUrlDownload(outcome);
    finished_.clear();
    // Nothing is left to take, so no download counts as busy any more.
    busy_ = 0;
}

void RemoveUrlDownload(const UrlDownload& download) {
    // unlink goes first because rmdir removes only an empty folder.
    if (download.path.empty()) return;
    ::unlink(download.path.c_str());
    ::rmdir(ParentFolder(download.path).c_str());
}

}  // namespace kv
