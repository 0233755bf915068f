// The report program's journal: every command it receives, appended as a
// record "<length in decimal>[@<host>] <command bytes>\n". The length makes
// the exact bytes recoverable whatever they hold (";", line breaks, any byte
// but zero). The host is the id of the library instance that launched the
// program, so that hosts sharing a journal (one log directory) are told
// apart: records without one (older journals) still decode, with no host.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace journal {

inline constexpr const char kFileName[] = "GlanboxDataReport.journal";
// A host id: 1 to 64 letters, digits or '-'.
inline constexpr size_t kMaxHostLength = 64;

struct Record {
    std::string host;  // empty when the record names none
    std::string command;
    bool operator==(const Record&) const = default;
};

// True when host may stand in a record: empty (none) or a host id.
bool ValidHost(std::string_view host);
// The record of command; host must be ValidHost (an invalid one is left out).
std::string EncodeRecord(std::string_view command, std::string_view host = {});
// Splits a journal into its records (or only their commands); false when the
// text is not a whole sequence of records (records before the fault are kept).
bool DecodeRecords(std::string_view text, std::vector<Record>& records);
bool DecodeRecords(std::string_view text, std::vector<std::string>& commands);
// Bytes of the whole records at the start of text: where a torn or damaged
// tail begins, text.size() when there is none.
size_t WholeRecordsLength(std::string_view text);

}  // namespace journal
