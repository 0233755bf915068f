// Fuzzing of the configuration file reader. The input is the whole file;
// ReadINI must agree with a plain line-by-line model of the format, keep
// every stored piece non-empty, trimmed and on one line, and a second load
// into the same map must keep the sections of the first.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

#include "common/config.h"

using namespace glanbox;

namespace {

// One scratch file per fuzzing process, rewritten for every input.
class ScratchFile {
public:
    ScratchFile() {
        std::random_device random;
        path_ = (std::filesystem::temp_directory_path() /
                 ("glanbox_config_fuzz_" + std::to_string(random()) + ".ini"))
                    .string();
    }
    ~ScratchFile() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    const std::string& Write(std::string_view text) {
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        return path_;
    }

private:
    std::string path_;
};

[[noreturn]] void Fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "%s: [%s]\n", what, detail.c_str());
    __builtin_trap();
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Trimmed(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return std::string(text);
}

// The format as a reader of the file would state it, one line at a time.
void ModelLine(std::string_view line, std::string& section, IniData& model) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t open = line.find('[');
    size_t close = open == std::string_view::npos ? open : line.find(']', open + 1);
    if (close != std::string_view::npos) section = std::string(line.substr(open + 1, close - open - 1));
    size_t eq = line.find('=');
    if (eq == std::string_view::npos || section.empty()) return;
    std::string key = Trimmed(line.substr(0, eq));
    std::string value = Trimmed(line.substr(eq + 1));
    if (!key.empty() && !value.empty()) model[section].emplace(key, value);
}

IniData Model(std::string_view text) {
    IniData model;
    std::string section;
    while (!text.empty()) {
        size_t end = text.find('\n');
        ModelLine(text.substr(0, end), section, model);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return model;
}

void CheckPiece(const std::string& piece, bool trimmed) {
    if (piece.empty()) Fail("empty piece stored", piece);
    if (piece.find('\n') != std::string::npos) Fail("line break stored", piece);
    if (trimmed && (IsBlank(piece.front()) || IsBlank(piece.back()))) Fail("untrimmed piece", piece);
}

void CheckStored(const IniData& data) {
    for (const auto& [section, keys] : data) {
        CheckPiece(section, false);
        if (keys.empty()) Fail("section without keys", section);
        for (const auto& [key, value] : keys) {
            CheckPiece(key, true);
            CheckPiece(value, true);
            if (GetValue(data, section, key) != value) Fail("GetValue differs", section + "/" + key);
            // No stored name holds a line break, so these are absent.
            if (!GetValue(data, section + "\n", key).empty()) Fail("absent section found", section);
            if (!GetValue(data, section, key + "\n").empty()) Fail("absent key found", key);
        }
    }
}

// A second load adds the sections the map lacks and leaves the others.
void CheckSecondLoad(const IniData& first, const IniData& second, const IniData& both) {
    if (both.size() < first.size()) Fail("sections lost", "");
    for (const auto& [section, keys] : both) {
        auto earlier = first.find(section);
        const IniData& owner = earlier != first.end() ? first : second;
        auto expected = owner.find(section);
        if (expected == owner.end() || expected->second != keys) Fail("second load changed", section);
    }
    for (const auto& [section, keys] : second)
        if (both.count(section) == 0) Fail("second load dropped", section);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ScratchFile scratch;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    IniData first;
    if (!ReadINI(first, scratch.Write(text))) Fail("ReadINI failed on a file", "");
    CheckStored(first);
    if (first != Model(text)) Fail("ReadINI differs from the line model", std::string(text));

    // The tail of the input serves as a later file read into the same map.
    std::string_view tail = text.substr(size / 2);
    IniData both = first;
    if (!ReadINI(both, scratch.Write(tail))) Fail("ReadINI failed on a file", "");
    CheckSecondLoad(first, Model(tail), both);
    return 0;
}
