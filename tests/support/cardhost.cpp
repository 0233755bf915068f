// The card-host fixture and the contract checks, compiled once for every
// suite (see cardhost.h).
#include "cardhost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <stdexcept>

namespace cardkit {

// Takes the first "ts" member, whose digits must be non-empty and followed by `",\n`, and replaces
// that whole line with "<ts>". Example: "{\n\t\"ts\":\t\"123\",\n\t\"a\"" becomes
// "{\n<ts>\t\"a\"".
std::string WithoutTimeStamp(const std::string& body) {
    const std::string open = "\"ts\":\t\"";
    const std::string close = "\",\n";
    size_t start = body.find(open);
    size_t digits = start == std::string::npos ? start : start + open.size();
    size_t end = digits == std::string::npos ? digits : body.find_first_not_of("0123456789", digits);
    if (end == std::string::npos || end == digits || body.compare(end, close.size(), close) != 0) {
        // A non-fatal failure; the unchanged body is returned so that the caller's comparison also
        // fails and shows it.
        ADD_FAILURE() << "no ts in " << body;
        return body;
    }
    EXPECT_TRUE(testsupport::IsRecentStampMs(body.substr(digits, end - digits))) << body;
    // When no newline precedes the member, rfind gives npos and the +1 wraps to 0, so the line
    // starts at the body's start.
    size_t lineStart = body.rfind('\n', start) + 1;
    return body.substr(0, lineStart) + "<ts>" + body.substr(end + close.size());
}

std::string EnvelopeBody(const std::string& tail) {
    // The head ends in ",\n", so "<ts>" stands where WithoutTimeStamp puts it.
    return std::string(kEnvelopeHead) + "<ts>" + tail;
}

std::string CommonBody(const std::string& cmdId, const std::string& channelId, const std::string& members) {
    // With members empty, the deviceType line ends without a comma, straight before "\n}".
    return EnvelopeBody(std::string(kTimeZoneLine) + "\t\"channelId\":\t\"" + channelId + "\",\n" +
                        "\t\"cmdId\":\t\"" + cmdId + "\",\n" + "\t\"cmdVer\":\t\"2.0\",\n" +
                        "\t\"appPackage\":\t\"com.velmar.lumidesk\",\n" + "\t\"deviceType\":\t\"11\"" +
                        (members.empty() ? "" : ",\n" + members) + "\n}");
}

// ---- host buffers -------------------------------------------------------------

bool HostBuffer::Untouched() const {
    // A written byte equal to fill cannot be told from an untouched one.
    return std::string(bytes.begin(), bytes.end()) == std::string(bytes.size(), fill);
}

std::string HostBuffer::Text() const {
    std::u16string text;
    // Reads whole 16-bit units in native byte order through memcpy; it stops at a zero unit or
    // when fewer than two bytes remain, so an odd last byte is ignored.
    for (size_t at = 0; at + 1 < bytes.size(); at += 2) {
        char16_t unit;
        std::memcpy(&unit, bytes.data() + at, 2);
        if (unit == 0) break;
        text.push_back(unit);
    }
    return testsupport::U8(text);
}

std::string HostBuffer::Narrow() const {
    // strnlen stops at the buffer's size when no zero byte was written.
    return std::string(bytes.data(), strnlen(bytes.data(), bytes.size()));
}

// ---- the host -----------------------------------------------------------------

CardHost::CardHost() : CardHost(Options{}) {}

CardHost::CardHost(const Options& options) {
    // The bridge starts with an empty ini because the cloud needs the host directory first, and
    // the ini needs the cloud's URL.
    host_ = std::make_unique<testhost::BridgeHost>(options.bridgeVariant, "");
    cloud_ = std::make_unique<TestCloud>(host_->Dir());
    std::string base = options.baseUrl.empty() ? cloud_->BaseUrl() : options.baseUrl;
    host_->WriteIni(options.answers + "url:com.velmar.cloud.lumidesk:cloudlumidesk=" + base + "\n");
    // Written on every platform; on Linux the library is pointed to it through
    // GLANBOX_REGISTRY_FILE.
    testsupport::WriteFile(registry_.File("registry.ini"), "[SOFTWARE\\VELMAR\\VLID]\nServerCountry=DE\n");
#ifdef _WIN32
    // Windows reads the value from the registry itself (the file stands in
    // for it on Linux).
    serverCountry_ = std::make_unique<wintest::ScopedRegistryValue>("SOFTWARE\\VELMAR\\VLID", "ServerCountry", "DE");
#endif
    testsupport::LoadedLibrary::Options load;
    load.logDir = log_.Path();
    load.hostDir = host_->Dir();
    load.configIni = "[DEVICEINFO]\nDEVICEID=" + options.configuredDeviceId + "\n";
    // The default of -1 leaves LOGLEVEL out, so the library's own default applies.
    if (options.logLevel >= 0) load.configIni += "LOGLEVEL=" + std::to_string(options.logLevel) + "\n";
    // The proxy variables are set empty so that a proxy in the test's environment is not picked up
    // for requests to the local cloud.
    load.env = {{"GLANBOX_REGISTRY_FILE", registry_.File("registry.ini")},
                {"TZ", options.timeZone},
                {"https_proxy", ""}, {"HTTPS_PROXY", ""}, {"all_proxy", ""}, {"ALL_PROXY", ""}};
    // With linked exports nothing is loaded, but the LoadedLibrary still provides the log, host
    // and configuration setup and LibraryDir().
    load.load = options.linkedExports == nullptr;
    linkedExports_ = options.linkedExports;
    lib_ = std::make_unique<testsupport::LoadedLibrary>(load);
}

CardHost::~CardHost() {
    // Runs before any member is destroyed, so UnInit still reaches the library, cloud and
    // directories; members then go in reverse order: library, cloud, bridge, registry, log.
    if (lib_) Get<decltype(::UnInit)>("UnInit")();
}

void* CardHost::Export(const char* name) const {
    // Linked exports take precedence over the loaded library.
    void* symbol = linkedExports_ != nullptr ? linkedExports_(name) : lib_->Find(name);
    if (symbol == nullptr) throw std::runtime_error(std::string("missing export ") + name);
    return symbol;
}

bool CardHost::Init() const { return Get<decltype(::Init)>("Init")(); }
void CardHost::UnInit() const { Get<decltype(::UnInit)>("UnInit")(); }

const std::string& CardHost::LibraryDir() const { return lib_->Dir(); }

std::vector<std::string> CardHost::LogLines() const { return testsupport::ReadLogLines(log_.Path()); }

std::vector<std::string> CardHost::LogMessages() const { return testhost::LogMessages(log_.Path()); }

int CardHost::CountLog(const std::string& text) const { return testsupport::CountLogLines(log_.Path(), text); }

std::string CardHost::LogText() const {
    return testsupport::ReadFile(log_.Path() + "/" + testsupport::kLogFileName);
}

std::vector<std::string> CardHost::LogMessagesSince(const std::vector<std::string>& before) const {
    std::vector<std::string> now = LogMessages();
    // A shorter current log means before is not its prefix, so everything is returned.
    if (now.size() < before.size()) return now;
    return std::vector<std::string>(now.begin() + static_cast<std::ptrdiff_t>(before.size()), now.end());
}

std::string TakeOnlyBody(TestCloud& cloud) {
    std::vector<CloudRequest> requests = cloud.Requests();
    // The record is cleared whatever the count, so the next call starts afresh.
    cloud.ClearRequests();
    return requests.size() == 1 ? WithoutTimeStamp(requests[0].body) : std::string();
}

void ExpectNoPersonalValues(const CardHost& host) {
    const std::string log = host.LogText();
    // Searches the raw file, headers included, not only the messages.
    for (const std::string& value : kPersonalValues) EXPECT_EQ(log.find(value), std::string::npos) << value;
}

bool InLogOrder(const std::vector<std::string>& messages, const std::vector<std::string>& lines) {
    // Greedy in-order search; each match moves past the matched line. Example: messages [A,B,A]
    // hold lines [A,A] but not [B,B].
    auto at = messages.begin();
    for (const std::string& line : lines) {
        at = std::find(at, messages.end(), line);
        if (at == messages.end()) return false;
        ++at;
    }
    return true;
}

// ---- one export's contract as a row -----------------------------------------------

std::ostream& operator<<(std::ostream& out, const CardContract& contract) { return out << contract.name; }

namespace {

int CountMessages(const std::vector<std::string>& messages, const std::string& line) {
    return static_cast<int>(std::count(messages.begin(), messages.end(), line));
}

// Each distinct text of texts stands in as many log lines as it is listed.
void ExpectLinesHolding(const CardHost& host, const std::vector<std::string>& texts) {
    // Example: texts {X,X,Y} require two log lines containing X and one containing Y.
    std::vector<std::string> distinct = texts;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    for (const std::string& text : distinct)
        EXPECT_EQ(host.CountLog(text), std::count(texts.begin(), texts.end(), text)) << text;
}

}  // namespace

void CheckContract(const CardHost& host, const CardContract& row) {
    SCOPED_TRACE(row.name);
    // Clears earlier requests so that only this row's request is counted, then answers 200 with
    // the row's answer on its path.
    host.Cloud().ClearRequests();
    host.Cloud().Answer(row.path, 200, row.answer);
    HostBuffer buffer(row.bufferSize);
    EXPECT_TRUE(row.call(host, buffer));
    std::vector<CloudRequest> requests = host.Cloud().Requests();
    // Stops this check here, since the lines below index the one request.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, row.target);
    EXPECT_EQ(requests[0].Header("Content-Type"), row.contentType);
    // A row body without "<ts>" is compared byte for byte.
    if (row.body.find("<ts>") != std::string::npos) {
        EXPECT_EQ(WithoutTimeStamp(requests[0].body), row.body);
    } else {
        EXPECT_EQ(requests[0].body, row.body);
    }
    if (row.copiesAnswer) {
        // Text decodes UTF-16, so the answer compares as UTF-8; the default answer holds a
        // non-ASCII character.
        EXPECT_EQ(buffer.Text(), row.answer);
    }
    std::vector<std::string> messages = host.LogMessages();
    for (const std::string& line : row.logLines) EXPECT_EQ(CountMessages(messages, line), 1) << line;
    if (row.logLinesInOrder) {
        EXPECT_TRUE(InLogOrder(messages, row.logLines));
    }
    // CountLog counts lines containing the text, so any line at all is enough.
    for (const std::string& text : row.answerTexts) EXPECT_GE(host.CountLog(text), 1) << text;
    ExpectNoPersonalValues(host);
}

void CheckUnreachable(const CardHost& host, const CardContract& row) {
    SCOPED_TRACE(row.name);
    ASSERT_FALSE(row.unreachableLines.empty()) << "the row names no failure line";
    HostBuffer buffer(row.bufferSize);
    EXPECT_FALSE(row.call(host, buffer));
    // Failure must leave every byte at the fill marker.
    EXPECT_TRUE(buffer.Untouched());
    std::vector<std::string> messages = host.LogMessages();
    for (const std::string& line : row.unreachableLines) EXPECT_EQ(CountMessages(messages, line), 1) << line;
    EXPECT_TRUE(InLogOrder(messages, row.unreachableLines));
    // Nothing that only an answer brings may appear when none arrived.
    for (const std::string& text : row.answerTexts) EXPECT_EQ(host.CountLog(text), 0) << text;
    ExpectNoPersonalValues(host);
}

void CheckEveryLevel(const CardHost& host, const CardContract& row) {
    SCOPED_TRACE(row.name);
    CardContract privateRow = row;
    if (!row.privateAnswer.empty()) privateRow.answer = row.privateAnswer;
    // CheckContract's fatal assertions only leave CheckContract, so the checks below still run and
    // must cope with no request.
    CheckContract(host, privateRow);
    ExpectLinesHolding(host, row.everyLevelTexts);
    // Each private value was sent or answered, so its absence from the log
    // means it was kept out.
    std::vector<CloudRequest> requests = host.Cloud().Requests();
    // Empty requests leave only the answer to search.
    const std::string exchanged = (requests.empty() ? std::string() : requests[0].body) + privateRow.answer;
    const std::string log = host.LogText();
    for (const std::string& value : row.privateValues) {
        EXPECT_NE(exchanged.find(value), std::string::npos) << value << " is neither sent nor answered";
        EXPECT_EQ(log.find(value), std::string::npos) << value;
    }
}

}  // namespace cardkit
