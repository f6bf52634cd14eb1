// The user interface's language: the built-in English strings, a translation from the language
// pack, and the override file on top. Chosen once at start-up on the UI thread, before any
// window exists; a change in the preferences takes effect at the next start.
//
// Both files are looked for beside the executable first ("<executable>.lang",
// "<executable>.lang.txt") and then in the settings folder under the executable's file name,
// since an installed program's folder is not the user's to write. A pack's texts are in the
// Windows code page of their language and are converted to UTF-8 on loading. A translated
// entry that asks for other format arguments or has another item count than the English one
// is not taken: the UI formats these texts with its own arguments.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace kv {

// The `language` setting's value for "choose from the system's locale".
inline constexpr int32_t kLanguageAutomatic = -1;

struct LanguageFiles {
    std::string pack;           // "" when there is none
    std::string override_text;  // "" when there is none
};

LanguageFiles LanguageFilesFind(const std::string& exe_path, const std::string& settings_dir);

// The key of the locale's language: the first non-empty of LC_ALL, LC_MESSAGES and LANG, its
// part before '_', '.' or '@', at most 4 bytes. "C" and "POSIX" count as English ("en").
uint32_t LanguageKeyOfLocale(const char* lc_all, const char* lc_messages, const char* lang);
uint32_t LanguageKeyOfLocale();  // from the process's environment

// Fills the active string table. `setting` is the `language` setting: a language key, 0 for
// English, or kLanguageAutomatic; it becomes the key of the language chosen, or 0 when that is
// English or a language the pack does not have. Override lines that match no English string
// are reported on `not_found_out`.
void LanguageLoad(int32_t& setting, const LanguageFiles& files, uint32_t locale_key,
                  FILE* not_found_out = stdout);
// The same with the running executable's files, the settings folder and the environment.
void LanguageLoad(int32_t& setting, const std::string& settings_dir);

// The language list: 0 is English, 1..n the pack's languages in file order.
int LanguageCount();
const char* LanguageName(int index);  // UTF-8; nullptr beyond the list
int32_t LanguageKey(int index);       // 0 for English; -1 beyond the list
int LanguageIndex(int32_t key);       // 0 for key 0; -1 when the pack has no such language

}  // namespace kv
