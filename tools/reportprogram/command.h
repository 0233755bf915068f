// What the report program reads from the channel's command area: the text of
// one command and its kind. The area is filled by another process, so the
// reading is bounded by the area whatever it holds.
#pragma once

#include <string>

namespace reportcommand {

enum class Command { Empty, Init, Report, Exit, Unknown };

// The command in an area of areaSize bytes: up to the first zero byte, or
// all of it when a command fills the area.
std::string CommandText(const unsigned char* area, std::size_t areaSize);
// The kind of a command text, by the channel's command texts.
Command Classify(const std::string& text);

}  // namespace reportcommand
