#include "reportprogram/journal.h"

#include <charconv>

namespace journal {

std::string EncodeRecord(std::string_view command) {
    std::string record = std::to_string(command.size());
    record += ' ';
    record += command;
    record += '\n';
    return record;
}

bool DecodeRecords(std::string_view text, std::vector<std::string>& commands) {
    while (!text.empty()) {
        size_t length = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
        if (error != std::errc() || end == text.data()) return false;
        size_t header = static_cast<size_t>(end - text.data());
        if (header >= text.size() || text[header] != ' ') return false;
        size_t body = header + 1;
        // Compared without adding to length, which a hostile text can set to
        // the largest value.
        if (length >= text.size() - body || text[body + length] != '\n') return false;
        commands.emplace_back(text.substr(body, length));
        text.remove_prefix(body + length + 1);
    }
    return true;
}

}  // namespace journal
