/*
 * Runs the update check and the download through one process-wide record guarded by its mutex.
 * UpdateCheck starts a request, and its callback stores the decoded reply as a status. UpdateReply
 * takes that status, shows the reply's messages and may start the body download. OnBody checks the
 * body's size and SHA-1 and then fetches the detached signature. UpdateDownloadDone hands the
 * result to UpdateInstallVerified, which checks the signature before the updater may start. The
 * callbacks only record state, and every prompt comes from UpdateReply, UpdateDownloadDone or the
 * install step.
 */
#include "frontend/update_check.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "http/http_client.h"
#include "os/engine_lock.h"
#include "os/file.h"
#include "platform/language_pack.h"
#include "platform/string_table.h"
#include "platform/update_install.h"
#include "platform/update_reply.h"
#include "platform/update_signature.h"
#include "settings/settings.h"
#include "util/front_end.h"
#include "util/sha1.h"
#include "util/str_format.h"

namespace kv {

namespace {

constexpr int kStrUpdateDownloadFailed = 212;
constexpr int kStrUpdaterNotStarted = 216;
constexpr size_t kMaxLocaleName = 63;
constexpr const char* kDownloadName = "update.download";

// The download moves kNone, kBody, kSignature, kDone, or ends in kFailed from kBody. kDone and
// kFailed stay until UpdateDownloadDone resets the state to kNone.
enum class DownloadState { kNone, kBody, kSignature, kDone, kFailed };

// The one check and the one pending update of the process.
struct UpdateRecords {
    std::mutex mutex;
    int status = 0;  // 0 nothing waiting, 1 a decoded reply, 2 failure
    // True while a reply is outstanding. Together with a non-zero status it keeps UpdateCheck from
    // starting a second request.
    bool checking = false;
    std::optional<UpdateReplyFields> reply;

    DownloadState download = DownloadState::kNone;
    UpdateOffer offer;
    std::string file;  // where the body goes
    std::string data;  // the verified-size-and-digest body
    std::string signature;
};

// A function-local static is built on first use, and C++ makes that initialization thread-safe.
UpdateRecords& Records() {
    static UpdateRecords records;
    return records;
}

// "de_AT.UTF-8@euro" gives "de" and "AT".
std::pair<std::string, std::string> LocaleNames() {
    // LC_ALL comes first, then LC_MESSAGES, then LANG, and the first non-empty one wins. With none
    // set, both names come back empty.
    const char* names[] = {std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG")};
    std::string locale;
    for (const char* name : names) {
        if (name && *name) {
            locale = name;
            break;
        }
    }
    locale = locale.substr(0, locale.find_first_of(".@"));
    const size_t underscore = locale.find('_');
    std::string language = locale.substr(0, underscore);
    std::string country = underscore == std::string::npos ? "" : locale.substr(underscore + 1);
    // For example "C.UTF-8" is cut to "C" and cleared, so no language is sent.
    if (language == "C" || language == "POSIX") language.clear();
    return {language.substr(0, kMaxLocaleName), country.substr(0, kMaxLocaleName)};
}

void OnReply(void*, const char* error, const uint8_t* data, size_t length) {
    UpdateRecords& records = Records();
    std::lock_guard lock(records.mutex);
    records.checking = false;
    records.reply.reset();
    if (!error && data) {
        records.reply =
            UpdateReplyDecode(std::string_view(reinterpret_cast<const char*>(data), length));
    }
    // Status 2 covers a transport error, no data and a reply that does not decode. checking is
    // cleared, but a non-zero status still blocks new checks until UpdateReply takes it.
    records.status = records.reply ? 1 : 2;
}

void OnSignature(void*, const char* error, const uint8_t* data, size_t length) {
    UpdateRecords& records = Records();
    std::lock_guard lock(records.mutex);
    // A missing signature is no reason to keep the body from the check: it fails there, with
    // the message that says so.
    records.signature = !error && data && length <= 1024
                            ? std::string(reinterpret_cast<const char*>(data), length)
                            : std::string();
    records.download = DownloadState::kDone;
}

// user is the NetworkThread that UpdateReply passed in. The body went to records.file, not to the
// data pointer, so it is read back from there with the kUpdateMaxSize limit.
void OnBody(void* user, const char* error, const uint8_t*, size_t) {
    auto& net = *static_cast<NetworkThread*>(user);
    UpdateRecords& records = Records();
    std::lock_guard lock(records.mutex);
    std::optional<std::string> body;
    if (!error) body = FileReadAtMost(records.file, static_cast<uint64_t>(kUpdateMaxSize));
    ::unlink(records.file.c_str());
    const bool whole = body && static_cast<int64_t>(body->size()) == records.offer.size &&
                       Sha1Hash(*body) == records.offer.sha1;
    if (!whole) {
        records.download = DownloadState::kFailed;
        return;
    }
    records.data = std::move(*body);
    records.download = DownloadState::kSignature;
    // When the signature request cannot start, the state goes to kDone with an empty signature,
    // the same as a signature that failed to arrive.
    if (!HttpGet(net, records.offer.url + ".sig", &net, OnSignature)) {
        records.signature.clear();
        records.download = DownloadState::kDone;
    }
}

// The page offered when the update cannot be installed here: the update server's own.
std::optional<std::string> OfferPage(const std::string& why) {
    if (g_settings.update_server.empty()) {
        ShowNotice(why);
        return std::nullopt;
    }
    Prompt prompt;
    prompt.text = why + "\r\n\r\nDo you want to open the Kavolin web page to download it yourself?";
    prompt.buttons = PromptButtons::kYesNo;
    prompt.icon = PromptIcon::kWarning;
    prompt.default_answer = PromptAnswer::kNo;
    if (AskUser(prompt) != PromptAnswer::kYes) return std::nullopt;
    return g_settings.update_server;
}

void Warn(const std::string& text) {
    Prompt prompt;
    prompt.text = text;
    prompt.icon = PromptIcon::kWarning;
    (void)AskUser(prompt);
}

}  // namespace

// Returns an empty string when no server is set. Trailing slashes are trimmed, so "host//" becomes
// "host/checkupdate.php". ts is the build date and time from the standard macros. qv sends dw,
// which a declined offer or a started install sets. k sends the token from the last reply.
std::string UpdateRequestUrl(int mode) {
    if (g_settings.update_server.empty()) return "";
    std::string server = g_settings.update_server;
    while (!server.empty() && server.back() == '/')
        server.pop_back();
    const auto [language, country] = LocaleNames();
    return StrFormatDup("%s/checkupdate.php?ts=%U&v=%d&qv=%d&i=%d&l=%U&c=%U&k=%U", server.c_str(),
                        __DATE__ " " __TIME__, static_cast<int>(kLanguagePackVersion),
                        g_settings.dw, mode, language.c_str(), country.c_str(),
                        g_settings.k.c_str());
}

bool UpdateCheck(NetworkThread& net, int mode) {
    const std::string url = UpdateRequestUrl(mode);
    if (url.empty()) return false;
    UpdateRecords& records = Records();
    {
        std::lock_guard lock(records.mutex);
        // Returns false while a check is running or an untaken result waits.
        if (records.checking || records.status != 0) return false;
        records.checking = true;
    }
    // The request is made outside the lock because OnReply takes the same mutex.
    if (!HttpGet(net, url, nullptr, OnReply)) {
        std::lock_guard lock(records.mutex);
        records.checking = false;
        // A request that cannot start still returns true. Status 2 then waits, so UpdateReply
        // reports it like an unreachable server.
        records.status = 2;
    }
    return true;
}

bool UpdateReplyWaiting() {
    UpdateRecords& records = Records();
    std::lock_guard lock(records.mutex);
    return records.status != 0;
}

bool UpdateDownloadWaiting() {
    UpdateRecords& records = Records();
    std::lock_guard lock(records.mutex);
    return records.download == DownloadState::kDone || records.download == DownloadState::kFailed;
}

UpdateReplyOutcome UpdateReply(NetworkThread& net, int check_state,
                               const std::string& settings_dir) {
    UpdateRecords& records = Records();
    int status;
    std::optional<UpdateReplyFields> reply;
    bool pending;
    {
        std::lock_guard lock(records.mutex);
        status = records.status;
        // Resetting status to 0 here is what allows the next UpdateCheck.
        records.status = 0;
        reply = std::move(records.reply);
        records.reply.reset();
        // While a download is in progress or waiting, a new offer is ignored so the single record
        // is not overwritten.
        pending = records.download != DownloadState::kNone;
    }
    UpdateReplyOutcome outcome;
    if (status != 1 || !reply) {
        // A failed check is reported only when it came from the menu and is silent otherwise.
        if (status == 2 && check_state == kUpdateFromMenu) {
            Warn("Unable to contact Kavolin update server.");
        }
        return outcome;
    }
    if (reply->info) {
        Prompt prompt;
        prompt.text = *reply->info;
        // Any icon value other than information or warning shows as an error.
        prompt.icon = reply->info_icon == UpdateInfoIcon::kInformation ? PromptIcon::kInformation
                      : reply->info_icon == UpdateInfoIcon::kWarning   ? PromptIcon::kWarning
                                                                       : PromptIcon::kError;
        (void)AskUser(prompt);
    }
    outcome.page = reply->page;
    if (reply->offer && !pending) {
        // An offer without a question starts the download with no prompt.
        PromptAnswer answer = PromptAnswer::kYes;
        if (reply->offer->question) {
            Prompt prompt;
            prompt.text = *reply->offer->question;
            prompt.buttons = PromptButtons::kYesNoCancel;
            prompt.icon = PromptIcon::kQuestion;
            // Cancel, which is also the default, neither downloads nor records the version, so the
            // offer returns on the next check.
            prompt.default_answer = PromptAnswer::kCancel;
            answer = AskUser(prompt);
        }
        if (answer == PromptAnswer::kYes) {
            std::lock_guard engine(EngineLock);
            std::lock_guard lock(records.mutex);
            records.offer = *reply->offer;
            records.file = settings_dir + "/" + kDownloadName;
            records.download = DownloadState::kBody;
            // The fifth argument names the file the body is written to, which OnBody reads back.
            if (!HttpGet(net, records.offer.url, &net, OnBody, records.file)) {
                records.download = DownloadState::kFailed;
            }
        } else if (answer == PromptAnswer::kNo) {
            // No records the declined version in dw, which the next request sends as qv.
            g_settings.dw = reply->offer->version;
        }
    }
    if (reply->token) g_settings.k = *reply->token;
    outcome.quit = reply->die;
    return outcome;
}

UpdateDoneOutcome UpdateDownloadDone(const std::string& settings_dir,
                                     const std::string& executable) {
    UpdateRecords& records = Records();
    DownloadState state;
    std::string data;
    std::string signature;
    UpdateOffer offer;
    {
        std::lock_guard lock(records.mutex);
        state = records.download;
        // An empty outcome is returned while nothing has finished.
        if (state != DownloadState::kDone && state != DownloadState::kFailed) return {};
        data = std::move(records.data);
        signature = std::move(records.signature);
        offer = records.offer;
        // A moved-from string is valid but unspecified, so it is cleared explicitly. Resetting to
        // kNone lets a later offer start a new download.
        records.data.clear();
        records.signature.clear();
        records.download = DownloadState::kNone;
    }
    if (state == DownloadState::kFailed) {
        Warn(Str(kStrUpdateDownloadFailed));
        return {};
    }
    return UpdateInstallVerified(data, signature, offer.version, settings_dir, executable);
}

// Checks run in order: the signature against the keys from update_key, then whether the executable
// can be replaced, and only then the updater starts. exit is true only when UpdateStart succeeds,
// and failing checks may return a page to open.
UpdateDoneOutcome UpdateInstallVerified(const std::string& data, const std::string& signature,
                                        int32_t version, const std::string& settings_dir,
                                        const std::string& executable) {
    UpdateDoneOutcome outcome;
    // The digest and size came with the reply, so they prove nothing about who made the file.
    if (!UpdateSignatureValid(data, signature, UpdatePublicKeys(g_settings.update_key))) {
        outcome.page = OfferPage(
            "The downloaded update is not signed with Kavolin's update key, so it was not "
            "installed.");
        return outcome;
    }
    if (const std::string problem = UpdateReplaceProblem(executable); !problem.empty()) {
        outcome.page = OfferPage(problem);
        return outcome;
    }
    // dw is set before UpdateStart, so it stays set even when the updater does not start.
    g_settings.dw = version;
    if (UpdateStart(data, settings_dir, executable)) {
        outcome.exit = true;
    } else {
        Warn(Str(kStrUpdaterNotStarted));
    }
    return outcome;
}

}  // namespace kv
