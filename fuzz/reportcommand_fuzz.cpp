// Fuzzing of the report program's command reader. The input fills the
// channel's command area (exactly its size, so a read past it is caught):
// the text read stops at the first zero byte or the area's end, its kind
// agrees with a plain reading of the command texts, and its journal record
// gives the same text back.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "glanboxprocess/channel.h"
#include "reportprogram/command.h"
#include "reportprogram/journal.h"

namespace {

using reportcommand::Command;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    __builtin_trap();
}

Command PlainKind(const std::string& text) {
    namespace ch = glanbox::channel;
    if (text.empty()) return Command::Empty;
    if (text == ch::kExitCommand) return Command::Exit;
    if (text.rfind(ch::kInitPrefix, 0) == 0) return Command::Init;
    if (text.rfind(ch::kReportPrefix, 0) == 0) return Command::Report;
    return Command::Unknown;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t kArea = glanbox::channel::kRegionSize;
    // The area as the library leaves it: the input, then zero bytes.
    auto area = std::make_unique<unsigned char[]>(kArea);
    std::memset(area.get(), 0, kArea);
    std::memcpy(area.get(), data, size < kArea ? size : kArea);

    const std::string text = reportcommand::CommandText(area.get(), kArea);
    const void* zero = std::memchr(area.get(), 0, kArea);
    const size_t expected = zero != nullptr ? static_cast<const unsigned char*>(zero) - area.get() : kArea;
    if (text.size() != expected) Fail("the text does not end at the first zero byte or the area's end");
    if (std::memcmp(text.data(), area.get(), text.size()) != 0) Fail("the text is not the area's bytes");
    if (reportcommand::Classify(text) != PlainKind(text)) Fail("the kind differs from a plain reading");

    std::vector<std::string> commands;
    if (!journal::DecodeRecords(journal::EncodeRecord(text), commands) || commands.size() != 1 ||
        commands[0] != text)
        Fail("the journal record does not give the command back");
    return 0;
}
