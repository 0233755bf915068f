/*
 * Turns the bytes of the channel's command area into command text and sorts that text into one
 * command kind.
 */
#include "reportprogram/command.h"

#include <cstring>

#include "glanboxprocess/channel.h"

namespace reportcommand {

namespace {

bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

}  // namespace

std::string CommandText(const unsigned char* area, std::size_t areaSize) {
    const char* bytes = reinterpret_cast<const char*>(area);
    // strnlen stops at areaSize, so an area with no zero byte yields all areaSize bytes and
    // nothing past the area is read.
    return std::string(bytes, strnlen(bytes, areaSize));
}

Command Classify(const std::string& text) {
    using glanbox::channel::kExitCommand;
    if (text.empty()) return Command::Empty;
    if (text == kExitCommand) return Command::Exit;
    if (StartsWith(text, glanbox::channel::kInitPrefix)) return Command::Init;
    if (StartsWith(text, glanbox::channel::kReportPrefix)) return Command::Report;
    return Command::Unknown;
}

}  // namespace reportcommand
