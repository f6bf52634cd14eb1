// settings.dat: the three settings records as one bencoded dictionary from keys to values.
//
// Loading takes every row's value from the file when it holds one of the row's kind, and the
// row's default otherwise; a file that cannot be read at all gives defaults everywhere. A file
// that is damaged (cut short, or not a dictionary) is copied to "settings.dat.bad" before
// anything can overwrite it, and every entry in front of the damage still loads.
//
// Saving writes a temporary file beside settings.dat, flushes it and renames it over the old
// one, so a crash or a full disk never leaves a half-written file; on failure the old file
// stays as it was.
//
// Threads: SettingsLoad runs at start-up before any worker thread; SettingsSave on the
// user-interface thread.
#pragma once

#include <string>
#include <string_view>

#include "bencode/bvalue.h"
#include "settings/setting_tables.h"

namespace kv {

// "settings.dat" in the settings directory (whose text ends in '/', or is empty for the
// working directory).
std::string SettingsFilePath(const std::string& settings_dir);

enum class SettingsFileState {
    kMissing,  // no file, or it could not be read: defaults everywhere
    kLoaded,   // the whole file decoded as a dictionary
    kDamaged,  // read but damaged: what could be read loaded, the rest took defaults
};

SettingsFileState SettingsLoad(const std::string& settings_dir,
                               const SettingsRecords& records = ProcessSettings());

// True when the whole file was written. Callers do not report a failure.
bool SettingsSave(const std::string& settings_dir,
                  const SettingsRecords& records = ProcessSettings());

// The generic halves of the two, without the file.
void SettingsFromBValue(const BValue& dict, const SettingsRecords& records);
BValue SettingsToBValue(const SettingsRecords& records);

// Decodes settings file bytes. A file that does not decode whole but starts as a dictionary
// gives the entries in front of the damage. *complete tells whether the whole text decoded as
// a dictionary.
BValue DecodeSettingsBytes(std::string_view bytes, bool* complete);

}  // namespace kv
