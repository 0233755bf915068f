#include "reportprogram/journal.h"

#include <charconv>

namespace journal {

namespace {

bool HostCharacter(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// The host id at the start of text, up to the first byte that cannot be in
// one; empty when there is none or it is too long.
std::string_view LeadingHost(std::string_view text) {
    size_t length = 0;
    while (length < text.size() && length <= kMaxHostLength && HostCharacter(text[length])) ++length;
    if (length > kMaxHostLength) return {};
    return text.substr(0, length);
}

// The record at the start of text and its size; a size of 0 when text does
// not start with a whole record.
size_t NextRecord(std::string_view text, std::string_view& host, std::string_view& command) {
    size_t length = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
    if (error != std::errc() || end == text.data()) return 0;
    size_t header = static_cast<size_t>(end - text.data());
    // The writer puts no leading zero: such a header is damage, and taking it
    // would let the repair keep bytes that do not encode the record read.
    if (header > 1 && text[0] == '0') return 0;
    host = {};
    if (header < text.size() && text[header] == '@') {
        host = LeadingHost(text.substr(header + 1));
        if (host.empty()) return 0;
        header += 1 + host.size();
    }
    if (header >= text.size() || text[header] != ' ') return 0;
    size_t body = header + 1;
    // Compared without adding to length, which a hostile text can set to
    // the largest value.
    if (length >= text.size() - body || text[body + length] != '\n') return 0;
    command = text.substr(body, length);
    return body + length + 1;
}

template <typename Take>
bool Decode(std::string_view text, Take take) {
    while (!text.empty()) {
        std::string_view host, command;
        size_t size = NextRecord(text, host, command);
        if (size == 0) return false;
        take(host, command);
        text.remove_prefix(size);
    }
    return true;
}

}  // namespace

bool ValidHost(std::string_view host) {
    return host.empty() || LeadingHost(host).size() == host.size();
}

std::string EncodeRecord(std::string_view command, std::string_view host) {
    std::string record = std::to_string(command.size());
    if (!host.empty() && ValidHost(host)) {
        record += '@';
        record += host;
    }
    record += ' ';
    record += command;
    record += '\n';
    return record;
}

bool DecodeRecords(std::string_view text, std::vector<Record>& records) {
    return Decode(text, [&](std::string_view host, std::string_view command) {
        records.push_back(Record{std::string(host), std::string(command)});
    });
}

bool DecodeRecords(std::string_view text, std::vector<std::string>& commands) {
    return Decode(text, [&](std::string_view, std::string_view command) { commands.emplace_back(command); });
}

size_t WholeRecordsLength(std::string_view text) {
    size_t whole = 0;
    std::string_view host, command;
    for (size_t size; whole < text.size() && (size = NextRecord(text.substr(whole), host, command)) != 0;)
        whole += size;
    return whole;
}

}  // namespace journal
