// settings.h - the settings store: keys holding typed, named values, kept in
// one plain-text file that people may edit by hand.
//
// Location: the file named by the environment variable OX_REGISTRY, else the
// machine-wide file /etc/oxtal/registry.txt.
//
// Format (one item a line; blank lines and lines starting with '#' or ';'
// are comments):
//
//     [SOFTWARE\OXTAL\oxtal\envs]
//     OX_TRACE = number 3
//     OX_LOG = string "/var/log/oxtal/ryxlog.txt"
//     OX_MESSAGE_ROOT = expand "$HOME/messages"
//     OX_DIRS = multi "/opt/a" "/opt/b"
//     "name with = or blanks" = string "text"
//
// A key path is written between brackets; '\' and '/' both separate its
// parts. Key paths and value names are matched without regard to case. A
// value line belongs to the key above it and reads NAME = TYPE DATA, with
// TYPE one of string, expand (expandable string), number (32-bit, decimal or
// 0x hex) and multi (zero or more quoted strings). A quoted string knows the
// escapes \\ \" \n \r \t and \xHH; a string value may also be written bare
// (the rest of the line). A name must be quoted when it is empty or holds
// other bytes than letters, digits, '_', '-' and '.'. The last of two equal
// names wins.
//
// Reading never fails: a missing or unreadable file reads as an empty store
// and a malformed line is skipped. A write takes an exclusive lock on the
// file FILE.lock beside the store, rereads the file, changes only the one
// value line (comments, other values and even malformed lines stay as they
// were), writes a temporary file in the same directory and renames it over
// the store, so readers see the old or the new file, never half of one, and
// concurrent writers never lose each other's values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ox {

constexpr const char* kDefaultSettingsPath = "/etc/oxtal/registry.txt";
constexpr const char* kSettingsPathVariable = "OX_REGISTRY";

// Value types, numbered like the registry value types they stand for.
enum class SettingType : uint32_t { String = 1, Expand = 2, Number = 4, Multi = 7 };

struct Setting {
    SettingType type = SettingType::String;
    std::string text;                // String, Expand
    int32_t number = 0;              // Number
    std::vector<std::string> items;  // Multi

    static Setting string(std::string text) { return {SettingType::String, std::move(text), 0, {}}; }
    static Setting expand(std::string text) { return {SettingType::Expand, std::move(text), 0, {}}; }
    static Setting of_number(int32_t n) { return {SettingType::Number, {}, n, {}}; }
    static Setting multi(std::vector<std::string> items) { return {SettingType::Multi, {}, 0, std::move(items)}; }

    // The value as one text: a string as stored, a number in decimal, a
    // multi-string its first element (what a C reader of the raw data sees).
    std::string as_text() const;
    bool operator==(const Setting&) const = default;
};

using NamedSetting = std::pair<std::string, Setting>;

class SettingsStore {
public:
    explicit SettingsStore(std::string path) : path_(std::move(path)) {}
    const std::string& path() const { return path_; }

    std::optional<Setting> get(std::string_view key, std::string_view name) const;
    // Every value of the key, in the order of the file.
    std::vector<NamedSetting> values(std::string_view key) const;
    // Stores one value, keeping everything else; false when the store
    // cannot be written (the file is then unchanged).
    bool set(std::string_view key, std::string_view name, const Setting& value) const;

    // The number of the home whose ULV_HOME is the installation directory of
    // module_path (the directory above its "bin" directory), or -1.
    int match_home(std::string_view module_path) const;

private:
    std::string path_;
};

// The store of this process: OX_REGISTRY, else the machine-wide file.
std::string settings_path();
SettingsStore process_settings();

// This process's home key: "SOFTWARE\Ulvane\HOME<n>" of the home that the
// interpreter's own directory matches, else "SOFTWARE\Ulvane\Trellum\3.x".
// Determined once, on first use; sets ULVHomeIndex on a match.
const std::string& home_key_path();

// Reads a value of the home key as text (see Setting::as_text).
std::optional<std::string> home_setting_text(std::string_view name);

}  // namespace ox
