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

namespace {

// The command of the record at the start of text and the record's size; a
// size of 0 when text does not start with a whole record.
size_t NextRecord(std::string_view text, std::string_view& command) {
    size_t length = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
    if (error != std::errc() || end == text.data()) return 0;
    size_t header = static_cast<size_t>(end - text.data());
    if (header >= text.size() || text[header] != ' ') return 0;
    size_t body = header + 1;
    // Compared without adding to length, which a hostile text can set to
    // the largest value.
    if (length >= text.size() - body || text[body + length] != '\n') return 0;
    command = text.substr(body, length);
    return body + length + 1;
}

}  // namespace

bool DecodeRecords(std::string_view text, std::vector<std::string>& commands) {
    while (!text.empty()) {
        std::string_view command;
        size_t size = NextRecord(text, command);
        if (size == 0) return false;
        commands.emplace_back(command);
        text.remove_prefix(size);
    }
    return true;
}

size_t WholeRecordsLength(std::string_view text) {
    size_t whole = 0;
    std::string_view command;
    for (size_t size; whole < text.size() && (size = NextRecord(text.substr(whole), command)) != 0;)
        whole += size;
    return whole;
}

}  // namespace journal
