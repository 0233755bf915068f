// The host directory fixture, compiled once for every suite (see bridgehost.h).
#include "bridgehost.h"

#include <algorithm>
#include <filesystem>
#include <sstream>

namespace testhost {

// Delegates with the "full" variant, so a test that only sets the answers gets the complete
// bridge.
BridgeHost::BridgeHost(const std::string& answers) : BridgeHost("full", answers) {}

BridgeHost::BridgeHost(const std::string& variant, const std::string& ini) {
    // With default options, copy_file throws std::filesystem::filesystem_error when the source is
    // missing or the target already exists, so an unknown variant fails the fixture at
    // construction.
    std::filesystem::copy_file(std::string(GLANBOX_BRIDGE_DIR) + "/" + variant + "/" + testsupport::kBridgeFileName,
                               dir_.File(testsupport::kBridgeFileName));
    WriteIni(ini);
}

void BridgeHost::WriteIni(const std::string& ini) const {
    // Overwrites bridge.ini each time, so the file can be rewritten after construction, as
    // CardHost does once its cloud's URL is known.
    testsupport::WriteFile(dir_.File("bridge.ini"), ini);
}

std::vector<std::string> BridgeHost::Calls() const {
    std::vector<std::string> lines;
    std::istringstream in(testsupport::ReadFile(dir_.File("bridge_calls.log")));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> LogMessages(const std::string& logDir) {
    std::vector<std::string> messages;
    for (const std::string& line : testsupport::ReadLogLines(logDir)) {
        // Example: "[t] [src:9] [Info]: hi" finds "] [" twice and keeps "[Info]: hi" from the
        // second; a line with fewer than two separators is kept whole.
        std::string::size_type first = line.find("] [");
        std::string::size_type second = first == std::string::npos ? first : line.find("] [", first + 1);
        messages.push_back(second == std::string::npos ? line : line.substr(second + 2));
    }
    return messages;
}

int CountLogMessages(const std::string& logDir, const std::string& message) {
    std::vector<std::string> all = LogMessages(logDir);
    return static_cast<int>(std::count(all.begin(), all.end(), message));
}

int CountCalls(const std::vector<std::string>& calls, const std::string& name) {
    int count = 0;
    // Only whole-line equality counts; arguments recorded on the same line would not match.
    for (const std::string& call : calls) count += call == name ? 1 : 0;
    return count;
}

}  // namespace testhost
