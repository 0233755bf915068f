// Fuzzing of the report program's journal codec. The input is decoded as a
// journal as it stands; then it is cut into commands at every 0xFF byte,
// which are encoded one after another and must decode to the same list,
// also when a damaged tail follows, and with every other record naming a
// host.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "reportprogram/journal.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    __builtin_trap();
}

std::vector<std::string> SplitCommands(std::string_view text) {
    std::vector<std::string> commands;
    for (;;) {
        size_t cut = text.find('\xFF');
        commands.emplace_back(text.substr(0, cut));
        if (cut == std::string_view::npos) return commands;
        text.remove_prefix(cut + 1);
    }
}

std::string Encode(const std::vector<std::string>& commands) {
    std::string journal;
    for (const std::string& command : commands) journal += journal::EncodeRecord(command);
    return journal;
}

std::string Encode(const std::vector<journal::Record>& records) {
    std::string journal;
    for (const journal::Record& record : records) journal += journal::EncodeRecord(record.command, record.host);
    return journal;
}

// Whatever a journal holds, the records read from it (hosts and commands)
// encode back to no more text than it had, and decode again to themselves.
void CheckDecoded(std::string_view text) {
    std::vector<journal::Record> records;
    bool whole = journal::DecodeRecords(text, records);
    std::string again = Encode(records);
    if (again.size() > text.size()) Fail("decoded more than the journal holds");
    if (whole && text.empty() != records.empty()) Fail("whole journal without records");
    if (whole != (journal::WholeRecordsLength(text) == text.size())) Fail("whole length disagrees with decoding");
    std::vector<journal::Record> reread;
    if (!journal::DecodeRecords(again, reread) || reread != records) Fail("records do not decode to themselves");
    // The repair cuts the journal back to exactly the records decoded.
    size_t wholeLength = journal::WholeRecordsLength(text);
    if (wholeLength > text.size() || text.substr(0, wholeLength) != again) Fail("whole records are not the decoded ones");
    // The commands alone are the same list.
    std::vector<std::string> commands;
    if (journal::DecodeRecords(text, commands) != whole || commands.size() != records.size()) Fail("commands disagree");
    for (size_t i = 0; i < commands.size(); ++i)
        if (commands[i] != records[i].command) Fail("commands disagree");
}

void CheckRoundTrip(std::string_view text) {
    std::vector<std::string> commands = SplitCommands(text);
    std::string encoded = Encode(commands);
    std::vector<std::string> decoded;
    if (!journal::DecodeRecords(encoded, decoded) || decoded != commands) Fail("round trip of records");

    // A record cut short (a write that did not finish) fails, and the whole
    // records before it stay.
    std::string last = journal::EncodeRecord(text);
    std::string cut = encoded + last.substr(0, last.size() - 1 - text.size() / 2);
    decoded.clear();
    if (journal::DecodeRecords(cut, decoded) || decoded != commands) Fail("cut record");

    // Records that name a host give back the host and the exact command.
    std::vector<journal::Record> records;
    std::string named;
    for (size_t i = 0; i < commands.size(); ++i) {
        records.push_back(journal::Record{i % 2 == 0 ? "0123456789ABCDEF" : "", commands[i]});
        named += journal::EncodeRecord(records.back().command, records.back().host);
    }
    std::vector<journal::Record> namedDecoded;
    if (!journal::DecodeRecords(named, namedDecoded) || namedDecoded != records) Fail("round trip of hosts");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    CheckDecoded(text);
    CheckRoundTrip(text);
    return 0;
}
