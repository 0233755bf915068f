// The answer texts of the card pattern: read back from a host's buffer, and
// shown in the log. Kept apart from the pattern so that they stand alone
// (the fuzz targets link them without the transport).
#pragma once

#include <cstdint>
#include <string>

namespace glanbox {

// The UTF-16 text at the start of buffer, up to its first zero unit and never
// past size bytes, as UTF-8.
std::string AnswerBufferText(const char* buffer, uint32_t size);

// The answer as every dump shows it, at any level. A JSON answer is parsed
// and printed anew, laid out as a request body is, so that the request log's
// masking finds its members; the printer escapes every line break inside a
// text, so the dump cannot forge a log line. An answer that is not one JSON
// value from end to end is shown by its size alone: its text cannot be
// masked member by member.
std::string MaskedAnswerText(const std::string& answer);

}  // namespace glanbox
