// Torrents named by an http:// URL: the .torrent is fetched through the HTTP client into a
// private folder inside the settings directory, under a name taken from the URL, so that
// AddTorrentFile can then add it like any file (and store its usual copy). The front end
// removes the download with RemoveUrlDownload once the add is done.
//
// Downloads run on the network thread and never on the front end's loop: UrlDownloads starts
// them and hands each outcome back to the front end, which takes it when it is told (or
// looks) and adds it there. A server that trickles or never answers holds up nothing but its
// own download, which ends by the HTTP client's deadline at the latest.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

class NetworkThread;

// True for text that names a URL rather than a file ("http://" or "https://" in any case).
bool IsTorrentUrl(std::string_view text);

// The file name for a download of `url`: its last path component without the query, with
// every byte other than letters, digits, '.', '-' and '_' made '_', ending in ".torrent".
std::string UrlDownloadName(std::string_view url);

struct UrlDownload {
    std::string url;
    bool ok = false;
    std::string path;    // the downloaded file (ok)
    std::string error;   // as shown to the user (not ok)
    std::string reason;  // the HTTP client's text inside `error`, when it has one
};

// The downloads of one front end. Every folder it makes is gone again in every outcome: a
// failed download removes its own, a taken one is the taker's to remove, and Cancel() (also
// run by the destructor) removes those of the downloads still running or not yet taken.
//
// Threads: Start, Cancel and the destructor on the front end's thread, with the network
// thread running (they take EngineLock); Take and busy from any thread.
class UrlDownloads {
  public:
    // notify: called on the network thread with EngineLock held whenever an outcome is ready
    // to be taken; it should only post a wake-up. Empty when the owner looks by itself.
    UrlDownloads(NetworkThread& net, std::string settings_dir, std::function<void()> notify = {});
    ~UrlDownloads();
    UrlDownloads(const UrlDownloads&) = delete;
    UrlDownloads& operator=(const UrlDownloads&) = delete;

    // progress(percent), on the network thread with EngineLock held, about once a second while
    // a download runs; it should only post the number on. Set before the first Start.
    void SetProgress(std::function<void(int percent)> progress) { progress_ = std::move(progress); }

    // Starts fetching `url`; the outcome comes through Take().
    void Start(const std::string& url);
    // The outcomes that arrived since the last call, oldest first.
    std::vector<UrlDownload> Take();
    // Downloads started whose outcome has not been taken yet.
    size_t busy() const;
    // Ends every running download and removes what is left of them and of the outcomes not
    // taken.
    void Cancel();

  private:
    struct Job;
    static void Done(void* user, const char* error, const uint8_t* data, size_t length);
    static void Progress(void* user, int percent);
    void Finish(UrlDownload outcome);

    NetworkThread& net_;
    std::string settings_dir_;
    std::function<void()> notify_;
    std::function<void(int percent)> progress_;
    std::vector<std::unique_ptr<Job>> running_;  // EngineLock
    mutable std::mutex mutex_;                   // guards finished_ and busy_
    std::vector<UrlDownload> finished_;
    size_t busy_ = 0;
};

// Deletes the downloaded file and its folder.
void RemoveUrlDownload(const UrlDownload& download);

}  // namespace kv
