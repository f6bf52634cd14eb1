// Torrents named by an http:// URL: the .torrent is fetched through the HTTP client into a
// private folder inside the settings directory, under a name taken from the URL, so that
// AddTorrentFile can then add it like any file (and store its usual copy). The caller
// removes the download with RemoveUrlDownload once the add is done.
//
// Threads: the front end's thread, with the network thread running. The request is started
// under EngineLock; the call then waits for its completion without holding the lock.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace kv {

class NetworkThread;

// True for text that names a URL rather than a file ("http://" in any case).
bool IsTorrentUrl(std::string_view text);

// The file name for a download of `url`: its last path component without the query, with
// every byte other than letters, digits, '.', '-' and '_' made '_', ending in ".torrent".
std::string UrlDownloadName(std::string_view url);

struct UrlDownload {
    bool ok = false;
    std::string path;   // the downloaded file (ok)
    std::string error;  // as shown to the user (not ok)
};

// Fetches `url` into a new folder under `settings_dir`. `stop` is asked a few times a second;
// when it answers true the request is cancelled.
UrlDownload DownloadTorrentUrl(NetworkThread& net, const std::string& url,
                               const std::string& settings_dir,
                               const std::function<bool()>& stop = {});

// Deletes the downloaded file and its folder.
void RemoveUrlDownload(const UrlDownload& download);

}  // namespace kv
