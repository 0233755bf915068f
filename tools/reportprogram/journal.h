// The report program's journal: every command it receives, appended as a
// record "<length in decimal> <command bytes>\n". The length makes the exact
// bytes recoverable whatever they hold (";", line breaks, any byte but zero).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace journal {

inline constexpr const char kFileName[] = "GlanboxDataReport.journal";

std::string EncodeRecord(std::string_view command);
// Splits a journal into its commands; false when the text is not a whole
// sequence of records (records before the fault are kept).
bool DecodeRecords(std::string_view text, std::vector<std::string>& commands);
// Bytes of the whole records at the start of text: where a torn or damaged
// tail begins, text.size() when there is none.
size_t WholeRecordsLength(std::string_view text);

}  // namespace journal
