/*
 * Builds the user interface's active string table at start-up from three layers in order: the
 * built-in English table, one translation from the language pack, then the override file.
 * LanguageLoad resets the table and the file-local state, reads the pack's records and converts
 * their names to UTF-8, and resolves the setting to an index. LoadPackLanguage then reads,
 * converts and splits that language's block, and TakeTranslation copies over only the entries that
 * fit. The state owns the bytes the active table points into, so it is replaced only after the
 * table has been reset. The list functions put English at index 0, so record i sits at index i +
 * 1.
 */
#include "platform/language.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <deque>
#include <string_view>
#include <vector>

#include "os/file.h"
#include "os/xdg_dirs.h"
#include "platform/code_page.h"
#include "platform/format_conversions.h"
#include "platform/language_override.h"
#include "platform/language_pack.h"
#include "platform/string_table.h"
#include "util/log_store.h"

namespace kv {
namespace {

// One instance per process, replaced whole by each LanguageLoad; names[i] is the UTF-8 form of
// records[i].name, so both vectors always have the same length.
struct LanguageState {
    std::vector<LanguageRecord> records;
    std::vector<std::string> names;  // UTF-8
    // The loaded translation, which the active table points into for the rest of the run.
    std::string block;
    std::string override_text;
    // A deque, because appending to it never moves the earlier strings whose c_str() the active
    // table holds.
    std::deque<std::string> override_storage;
};

// A function-local static, built on first use and kept for the rest of the run.
LanguageState& State() {
    static LanguageState state;
    return state;
}

// stat follows symbolic links; only a regular file counts, so a folder named like the pack is
// skipped.
bool IsFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Takes the translation's entries whose arguments and items agree with the English ones.
void TakeTranslation(const StringTable& translation, const LanguageRecord& record,
                     const std::string& name) {
    // Only indices that both tables have are visited; the active entries past translation.count
    // keep the English text, because LanguageLoad reset the table first.
    const StringTable& builtin = BuiltinStringTable();
    StringTable& active = ActiveStringTable();
    int refused = 0;
    for (int n = 0; n < builtin.count && n < translation.count; ++n) {
        if (TranslationFits(std::string_view(builtin.text[n], builtin.length[n]),
                            std::string_view(translation.text[n], translation.length[n]))) {
            active.text[n] = translation.text[n];
            active.length[n] = translation.length[n];
        } else {
            ++refused;
        }
    }
    // For example, 398 built-in entries and a translation of 390 give 8 missing; a longer
    // translation counts as 0 missing, and its extra entries are never read.
    const int missing = translation.count < builtin.count ? builtin.count - translation.count : 0;
    if (refused != 0 || missing != 0) {
        // The key is printed as its 4 bytes in memory through c_str, so the text ends at the first
        // NUL padding byte.
        LogLine(
            "Language %s (%s): %d strings kept in English for other arguments or items, "
            "%d missing",
            name.c_str(), std::string(reinterpret_cast<const char*>(&record.key), 4).c_str(),
            refused, missing);
    }
}

// index is 1-based, as LanguageIndex returns it, and must be above 0. On success the active table
// points into state.block.
bool LoadPackLanguage(const PackReader& read, const std::string& path, int index) {
    LanguageState& state = State();
    const LanguageRecord& record = state.records[static_cast<size_t>(index - 1)];
    const std::string& name = state.names[static_cast<size_t>(index - 1)];
    const char* why = "not a string block";
    std::optional<std::string> raw = LanguageBlockRead(read, record, &why);
    if (raw) {
        // The converted text goes into state.block and not into a local, because the split table's
        // text pointers point into these bytes for the rest of the run.
        state.block = CodePageToUtf8(*raw, LanguageCodePage(record.key));
        StringTable translation;
        // A minimum of 0 accepts a translation of any length; the entries it lacks stay English.
        if (StringBlockSplit(state.block.data(), state.block.size(), translation, 0)) {
            TakeTranslation(translation, record, name);
            return true;
        }
        // Reached only when the block was read but does not split.
        why = "not a string block";
    }
    // The active table was never pointed into this block on this path, so clearing it only frees
    // the bytes.
    state.block.clear();
    LogLine("Language %s in %s ignored: %s", name.c_str(), path.c_str(), why);
    return false;
}

}  // namespace

// With no '/' in the path, rfind gives npos and npos + 1 wraps to 0, so the whole path is the
// name. For example, "/opt/kv/prog" with ".lang" tries "/opt/kv/prog.lang" and then
// "<settings>/prog.lang". An empty exe_path skips the first place and uses "kavolin" as the name.
LanguageFiles LanguageFilesFind(const std::string& exe_path, const std::string& settings_dir) {
    const size_t slash = exe_path.rfind('/');
    const std::string exe_name =
        exe_path.empty() ? std::string("kavolin") : exe_path.substr(slash + 1);
    auto find = [&](const char* suffix) {
        if (!exe_path.empty() && IsFile(exe_path + suffix)) return exe_path + suffix;
        std::string in_settings = settings_dir;
        // A slash is added only when one is missing; an empty settings_dir leaves a bare file
        // name, relative to the current directory.
        if (!in_settings.empty() && in_settings.back() != '/') in_settings += '/';
        in_settings += exe_name + suffix;
        return IsFile(in_settings) ? in_settings : std::string();
    };
    return LanguageFiles{find(".lang"), find(".lang.txt")};
}

// For example, with LC_ALL unset, LC_MESSAGES empty and LANG "pt_BR.UTF-8", LANG is picked and
// gives "pt"; "de_DE@euro" gives "de"; a longer language part is cut to 4 bytes; "EN" is lowered
// to "en".
uint32_t LanguageKeyOfLocale(const char* lc_all, const char* lc_messages, const char* lang) {
    std::string_view locale;
    for (const char* value : {lc_all, lc_messages, lang}) {
        if (value != nullptr && *value != '\0') {
            locale = value;
            break;
        }
    }
    // When there is no separator, find_first_of gives npos and substr keeps the whole value; an
    // empty locale stays empty and becomes "en".
    std::string_view language = locale.substr(0, locale.find_first_of("_.@"));
    if (language.empty() || language == "C" || language == "POSIX") language = "en";
    std::string lower(language.substr(0, 4));
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return LanguageKeyOf(lower);
}

uint32_t LanguageKeyOfLocale() {
    return LanguageKeyOfLocale(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"),
                               std::getenv("LANG"));
}

void LanguageLoad(int32_t& setting, const LanguageFiles& files, uint32_t locale_key,
                  FILE* not_found_out) {
    // The active table must stop pointing into the blocks of an earlier call before they go.
    ActiveStringTable() = BuiltinStringTable();
    LanguageState& state = State();
    state = LanguageState();

    FileHandle pack;
    // An empty pack path leaves the handle closed, so nothing is read, records stays empty and
    // only English is offered.
    if (!files.pack.empty()) pack = FileOpen(files.pack, FileMode::kRead);
    // The reader holds pack by reference, so it can be used only while this function runs.
    const PackReader read = PackReaderOfFile(pack);
    if (pack) {
        if (std::optional<std::vector<LanguageRecord>> records = LanguagePackRecords(read)) {
            state.records = std::move(*records);
        } else {
            LogLine("Language file %s ignored: not a language file of this version",
                    files.pack.c_str());
        }
    }
    for (const LanguageRecord& record : state.records) {
        state.names.push_back(CodePageToUtf8(record.name, LanguageCodePage(record.key)));
    }

    // For example, a setting of kLanguageAutomatic with a "de" locale looks up the key of "de". If
    // that is the pack's second record, the index is 3 and the setting becomes that key. If the
    // pack lacks it, LanguageIndex gives -1 and the setting becomes 0. A setting of 0 gives index
    // 0.
    const int32_t key = setting == kLanguageAutomatic ? static_cast<int32_t>(locale_key) : setting;
    const int index = LanguageIndex(key);
    setting = index > 0 ? key : 0;
    // Short-circuit: the pack is read only for a language it lists.
    const bool loaded = index > 0 && LoadPackLanguage(read, files.pack, index);

    // With a language that failed, or one the pack lacks, the override file (written for the
    // language the user picked) waits: the setting now says English, so it applies next time.
    if ((index == 0 || loaded) && !files.override_text.empty()) {
        // An override file that cannot be read is skipped without a log line.
        if (std::optional<std::string> text = FileReadAll(files.override_text)) {
            state.override_text = std::move(*text);
            const OverrideOutcome outcome =
                OverrideApply(state.override_text, BuiltinStringTable(), ActiveStringTable(),
                              state.override_storage, not_found_out);
            // Each refused entry is logged by its number; replaced and not-found counts are not
            // logged here.
            for (int number : outcome.refused) {
                LogLine(
                    "Language override: string %d kept, its replacement asks for other "
                    "arguments or items",
                    number);
            }
        }
    }
}

void LanguageLoad(int32_t& setting, const std::string& settings_dir) {
    LanguageLoad(setting, LanguageFilesFind(ExecutablePath(), settings_dir), LanguageKeyOfLocale());
}

// English counts as one entry even when no pack was loaded.
int LanguageCount() {
    return 1 + static_cast<int>(State().records.size());
}

const char* LanguageName(int index) {
    if (index == 0) return "English";
    if (index < 0 || index >= LanguageCount()) return nullptr;
    // Indices from 1 up map to names[index - 1], in pack file order.
    return State().names[static_cast<size_t>(index - 1)].c_str();
}

int32_t LanguageKey(int index) {
    if (index == 0) return 0;
    if (index < 0 || index >= LanguageCount()) return -1;
    // The key is returned in the same int32 form that the setting stores.
    return static_cast<int32_t>(State().records[static_cast<size_t>(index - 1)].key);
}

// Linear search in file order; with duplicate keys the first record wins. Any non-zero key gives
// -1 while no pack records are loaded.
int LanguageIndex(int32_t key) {
    if (key == 0) return 0;
    const std::vector<LanguageRecord>& records = State().records;
    for (size_t i = 0; i < records.size(); ++i) {
        if (static_cast<int32_t>(records[i].key) == key) return static_cast<int>(i) + 1;
    }
    return -1;
}

}  // namespace kv
