// registry_exports.cpp - the settings entry points the interpreter exports to
// the primitive libraries it loads (they import them by name), and the
// determination of this process's home key.
#include <cstdio>
#include <cstring>
#include <string>

#include "oxtal_prim.h"
#include "platform/process.h"
#include "platform/settings.h"

extern "C" {
// Number of the home this interpreter belongs to, -1 while none matched.
__attribute__((visibility("default"))) int32_t ULVHomeIndex = -1;
}

namespace ox {

// The interpreter's own program file is expected in the bin directory of an
// installation; the home whose ULV_HOME names that installation is ours.
const std::string& home_key_path() {
    static const std::string path = [] {
        int home = process_settings().match_home(executable_path());
        if (home < 0) return std::string("SOFTWARE\\Ulvane\\Trellum\\3.x");
        ULVHomeIndex = home;
        char key[64];
        std::snprintf(key, sizeof key, "SOFTWARE\\Ulvane\\HOME%u", static_cast<unsigned>(home));
        return std::string(key);
    }();
    return path;
}

std::optional<std::string> home_setting_text(std::string_view name) {
    std::optional<Setting> value = process_settings().get(home_key_path(), name);
    if (!value) return std::nullopt;
    return value->as_text();
}

}  // namespace ox

extern "C" {

// 0 and the value in buffer, or 1. A string that does not fit is a failure,
// never cut; a number comes back in decimal, cut to fit; a multi-string
// comes back raw (each element zero-terminated, then one more zero byte).
__attribute__((visibility("default"))) int ulvwrgst_get(const char* key_path, const char* value_name, char* buffer,
                                                          int size) {
    if (!buffer || size <= 0) return 1;
    std::string key = key_path ? std::string(key_path) : ox::home_key_path();
    std::optional<ox::Setting> value = ox::process_settings().get(key, value_name ? value_name : "");
    if (!value) return 1;
    std::string raw;
    switch (value->type) {
    case ox::SettingType::Number:
        std::snprintf(buffer, static_cast<size_t>(size), "%d", value->number);
        return 0;
    case ox::SettingType::String:
    case ox::SettingType::Expand:
        raw = value->text;
        raw.push_back('\0');
        break;
    case ox::SettingType::Multi:
        for (const std::string& item : value->items) {
            raw += item;
            raw.push_back('\0');
        }
        raw.push_back('\0');
        break;
    }
    if (raw.size() > static_cast<size_t>(size)) return 1;
    std::memcpy(buffer, raw.data(), raw.size());
    return 0;
}

// Stores text as a string value; 0 or 1.
__attribute__((visibility("default"))) int ulvwrgst_set(const char* key_path, const char* value_name,
                                                          const char* text) {
    if (!text) return 1;
    std::string key = key_path ? std::string(key_path) : ox::home_key_path();
    return ox::process_settings().set(key, value_name ? value_name : "", ox::Setting::string(text)) ? 0 : 1;
}

}  // extern "C"
