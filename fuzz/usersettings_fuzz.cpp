// Fuzzing of the registry stand-in's reader and the locale's territory. The
// first input byte chooses: even, the rest is the settings file and a value
// is looked up in it; odd, the rest is the locale name. For any input: a
// found value is the rest of a "name=value" line of the asked key, with no
// line break; a territory is the locale's part between "_" and "." or "@".
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "platform/platform.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "user settings: %s\n", what);
    __builtin_trap();
}

const std::string& ScratchPath() {
    static const std::string path = [] {
        std::random_device random;
        std::string made = "/tmp/glanbox_settings_fuzz_" + std::to_string(random()) + ".ini";
        setenv("GLANBOX_REGISTRY_FILE", made.c_str(), 1);
        std::atexit([] { unlink(ScratchPath().c_str()); });
        return made;
    }();
    return path;
}

void CheckSetting(const std::string& file) {
    std::ofstream(ScratchPath(), std::ios::binary | std::ios::trunc) << file;
    const std::string key = "SOFTWARE\\VELMAR\\VLID";
    std::string value = "untouched";
    plat::SettingRead read = plat::ReadUserSetting(key, "ServerCountry", value);
    if (read != plat::SettingRead::Found) {
        if (value != "untouched") Fail("value written without being found");
        if (read == plat::SettingRead::ValueMissing && file.find("[" + key + "]") == std::string::npos)
            Fail("key found that the file does not hold");
        return;
    }
    if (value.find('\n') != std::string::npos) Fail("a line break in a value");
    if (file.find("ServerCountry=" + value) == std::string::npos) Fail("a value the file does not hold");
}

void CheckLocale(const std::string& locale) {
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    if (setenv("LANG", locale.c_str(), 1) != 0) return;
    const std::string given = locale.substr(0, locale.find('\0'));
    const std::string territory = plat::LocaleTerritory();
    const size_t underscore = given.find('_');
    if (underscore == std::string::npos) {
        if (!territory.empty()) Fail("a territory without an underscore");
        return;
    }
    const std::string rest = given.substr(underscore + 1);
    if (territory != rest.substr(0, rest.find_first_of(".@"))) Fail("territory differs from the model");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 2 == 0) CheckSetting(rest);
    else CheckLocale(rest);
    return 0;
}
