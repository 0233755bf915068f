// A host for card tests: the stand-in bridge signed in (or not), the local
// HTTPS test cloud as its service domain, and the library loaded from a copy
// as a host loads it.
//
//   cardkit::CardHost host;                       // signed in, cloud reachable
//   auto query = host.Get<decltype(QryHotSearch)>("QryHotSearch");
//   ASSERT_TRUE(host.Init());
//   ... query(...) ...
//   host.Cloud().Requests();  host.CountLog("[Info]: ...");
//
// A new export's contract is one CardContract row (the call, the URL, the
// whole body, the log lines, the result); CheckContract runs it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bridgehost.h"
#include "glanboxmsghandle.h"
#include "testcloud/testcloud.h"
#include "testsupport.h"
#ifdef _WIN32
#include "win32/userregistry.h"
#endif

namespace cardkit {

using testcloud::CloudRequest;
using testcloud::TestCloud;

// The envelope the stand-in host gives when signed in, up to "ts" and from
// "timeZone" on (the zone is fixed at GMT+08:00 by the host's TZ).
inline constexpr char kEnvelopeHead[] =
    "{\n"
    "\t\"version\":\t\"11.11.6.308\",\n"
    "\t\"deviceIdType\":\t\"SN\",\n"
    "\t\"deviceId\":\t\"host-device-0001\",\n"
    "\t\"userId\":\t\"user-42\",\n"
    "\t\"accessToken\":\t\"token-abc\",\n"
    "\t\"language\":\t\"de_DE\",\n"
    "\t\"region\":\t\"DE\",\n"
    "\t\"net\":\t\"1\",\n"
    "\t\"sysVer\":\t\"kyos3.2\",\n"
    "\t\"phoneType\":\t\"KTR-W09\",\n";
inline constexpr char kTimeZoneLine[] = "\t\"timeZone\":\t\"GMT+08:00\",\n";

// Personal values of the signed-in stand-in host: none may reach the log.
inline const std::vector<std::string> kPersonalValues = {"user-42", "token-abc", "host-device-0001"};

// The body with its first "ts" member checked (the current time in
// milliseconds, within a minute) and replaced by "<ts>", so that the rest
// compares byte for byte.
inline std::string WithoutTimeStamp(const std::string& body) {
    const std::string open = "\"ts\":\t\"";
    const std::string close = "\",\n";
    size_t start = body.find(open);
    size_t digits = start == std::string::npos ? start : start + open.size();
    size_t end = digits == std::string::npos ? digits : body.find_first_not_of("0123456789", digits);
    if (end == std::string::npos || end == digits || body.compare(end, close.size(), close) != 0) {
        ADD_FAILURE() << "no ts in " << body;
        return body;
    }
    EXPECT_TRUE(testsupport::IsRecentStampMs(body.substr(digits, end - digits))) << body;
    size_t lineStart = body.rfind('\n', start) + 1;
    return body.substr(0, lineStart) + "<ts>" + body.substr(end + close.size());
}

// The expected body: the signed-in envelope head, "<ts>", then tail.
inline std::string EnvelopeBody(const std::string& tail) {
    return std::string(kEnvelopeHead) + "<ts>" + tail;
}

// The expected body of a request on the common envelope with a command and a
// channel: the signed-in envelope, "<ts>", then members (formatted top-level
// members, each line but the last ending in ",\n") before the closing brace.
inline std::string CommonBody(const std::string& cmdId, const std::string& channelId, const std::string& members) {
    return EnvelopeBody(std::string(kTimeZoneLine) + "\t\"channelId\":\t\"" + channelId + "\",\n" +
                        "\t\"cmdId\":\t\"" + cmdId + "\",\n" + "\t\"cmdVer\":\t\"2.0\",\n" +
                        "\t\"appPackage\":\t\"com.velmar.lumidesk\",\n" + "\t\"deviceType\":\t\"11\"" +
                        (members.empty() ? "" : ",\n" + members) + "\n}");
}

// ---- host buffers -------------------------------------------------------------

// A byte buffer filled with a marker, so that untouched bytes show.
struct HostBuffer {
    explicit HostBuffer(size_t size, char fill = '\x77') : bytes(size, fill), fill(fill) {}
    char* data() { return bytes.data(); }
    uint32_t size() const { return static_cast<uint32_t>(bytes.size()); }
    // True when no byte was written.
    bool Untouched() const { return std::string(bytes.begin(), bytes.end()) == std::string(bytes.size(), fill); }
    // The zero-terminated UTF-16 text at the start, as UTF-8 (never past the end).
    std::string Text() const {
        std::u16string text;
        for (size_t at = 0; at + 1 < bytes.size(); at += 2) {
            char16_t unit;
            std::memcpy(&unit, bytes.data() + at, 2);
            if (unit == 0) break;
            text.push_back(unit);
        }
        return testsupport::U8(text);
    }
    // The narrow zero-terminated text at the start (for "param error").
    std::string Narrow() const { return std::string(bytes.data(), strnlen(bytes.data(), bytes.size())); }

    std::vector<char> bytes;
    char fill;
};

// ---- the host -----------------------------------------------------------------

class CardHost {
public:
    struct Options {
        std::string answers = testhost::kSignedInAnswers;  // the bridge's bridge.ini, before the domain
        std::string baseUrl;  // service domain; empty: the test cloud
        std::string configuredDeviceId = "configured-device";
        int logLevel = -1;    // LOGLEVEL of the configuration, when 0 or more (31: every level)
        std::string timeZone = "CST-8";
        std::string bridgeVariant = "full";  // "full", "partial" or "empty" (tools/bridge)
    };

    CardHost() : CardHost(Options{}) {}
    explicit CardHost(const Options& options) {
        host_ = std::make_unique<testhost::BridgeHost>(options.bridgeVariant, "");
        cloud_ = std::make_unique<TestCloud>(host_->Dir());
        std::string base = options.baseUrl.empty() ? cloud_->BaseUrl() : options.baseUrl;
        host_->WriteIni(options.answers + "url:com.velmar.cloud.lumidesk:cloudlumidesk=" + base + "\n");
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
        if (options.logLevel >= 0) load.configIni += "LOGLEVEL=" + std::to_string(options.logLevel) + "\n";
        load.env = {{"GLANBOX_REGISTRY_FILE", registry_.File("registry.ini")},
                    {"TZ", options.timeZone},
                    {"https_proxy", ""}, {"HTTPS_PROXY", ""}, {"all_proxy", ""}, {"ALL_PROXY", ""}};
        lib_ = std::make_unique<testsupport::LoadedLibrary>(load);
    }
    ~CardHost() {
        if (lib_) lib_->Get<decltype(::UnInit)>("UnInit")();
    }
    CardHost(const CardHost&) = delete;
    CardHost& operator=(const CardHost&) = delete;

    template <typename Fn>
    Fn* Get(const char* name) const { return lib_->Get<Fn>(name); }
    bool Init() const { return Get<decltype(::Init)>("Init")(); }
    void UnInit() const { Get<decltype(::UnInit)>("UnInit")(); }

    TestCloud& Cloud() const { return *cloud_; }
    const testhost::BridgeHost& Bridge() const { return *host_; }
    const std::string& LogDir() const { return log_.Path(); }
    // The directory of the library's copy (where it starts the report program).
    const std::string& LibraryDir() const { return lib_->Dir(); }
    std::vector<std::string> LogLines() const { return testsupport::ReadLogLines(log_.Path()); }
    // Log lines as "[Level]: message", without time stamp and source position.
    std::vector<std::string> LogMessages() const { return testhost::LogMessages(log_.Path()); }
    // How many log lines contain text.
    int CountLog(const std::string& text) const { return testsupport::CountLogLines(log_.Path(), text); }
    // The whole log file.
    std::string LogText() const { return testsupport::ReadFile(log_.Path() + "/" + testsupport::kLogFileName); }
    // The messages written since before was taken from LogMessages().
    std::vector<std::string> LogMessagesSince(const std::vector<std::string>& before) const {
        std::vector<std::string> now = LogMessages();
        if (now.size() < before.size()) return now;
        return std::vector<std::string>(now.begin() + static_cast<std::ptrdiff_t>(before.size()), now.end());
    }

private:
    testsupport::TempDir log_;
    testsupport::TempDir registry_;
#ifdef _WIN32
    std::unique_ptr<wintest::ScopedRegistryValue> serverCountry_;
#endif
    std::unique_ptr<testhost::BridgeHost> host_;
    std::unique_ptr<TestCloud> cloud_;
    std::unique_ptr<testsupport::LoadedLibrary> lib_;
};

// A service domain where nothing listens: every exchange fails in the
// transport (code 7).
inline constexpr char kUnreachableBaseUrl[] = "https://127.0.0.1:1";

// The body of the only request the cloud received since the last call, with
// "<ts>" for its time stamp; empty when it was not exactly one. The record
// starts afresh.
inline std::string TakeOnlyBody(TestCloud& cloud) {
    std::vector<CloudRequest> requests = cloud.Requests();
    cloud.ClearRequests();
    return requests.size() == 1 ? WithoutTimeStamp(requests[0].body) : std::string();
}

// No personal value of the signed-in stand-in host anywhere in the log.
inline void ExpectNoPersonalValues(const CardHost& host) {
    const std::string log = host.LogText();
    for (const std::string& value : kPersonalValues) EXPECT_EQ(log.find(value), std::string::npos) << value;
}

// ---- one export's contract as a row -----------------------------------------------

struct CardContract {
    const char* name;
    // Calls the export with an answer buffer; returns whether the export's
    // result means success.
    std::function<bool(const CardHost&, HostBuffer&)> call;
    std::string path;     // the URL path the cloud answers
    std::string target;   // path and query the cloud must see
    std::string body;     // the whole body, "<ts>" for the time stamp line
    std::vector<std::string> logLines;  // "[Level]: message" that must each appear once
    std::string contentType = "application/json";
    uint32_t bufferSize = 4096;
    std::string answer = "{\"resultCode\":\"0\",\"answer\":\"\xE2\x9C\x93\"}";
    // False for an export that reads the answer itself instead of handing it over.
    bool copiesAnswer = true;
};

inline std::ostream& operator<<(std::ostream& out, const CardContract& contract) { return out << contract.name; }

// Runs the row against an initialised host: exactly one request with the
// row's target, content type and body; the answer copied back as UTF-16;
// the log lines written once each; no personal value in the log.
inline void CheckContract(const CardHost& host, const CardContract& row) {
    SCOPED_TRACE(row.name);
    host.Cloud().ClearRequests();
    host.Cloud().Answer(row.path, 200, row.answer);
    HostBuffer buffer(row.bufferSize);
    EXPECT_TRUE(row.call(host, buffer));
    std::vector<CloudRequest> requests = host.Cloud().Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, row.target);
    EXPECT_EQ(requests[0].Header("Content-Type"), row.contentType);
    if (row.body.find("<ts>") != std::string::npos) {
        EXPECT_EQ(WithoutTimeStamp(requests[0].body), row.body);
    } else {
        EXPECT_EQ(requests[0].body, row.body);
    }
    if (row.copiesAnswer) {
        EXPECT_EQ(buffer.Text(), row.answer);
    }
    std::vector<std::string> messages = host.LogMessages();
    for (const std::string& line : row.logLines) {
        int count = 0;
        for (const std::string& message : messages) count += message == line ? 1 : 0;
        EXPECT_EQ(count, 1) << line;
    }
    ExpectNoPersonalValues(host);
}

// Whether each of lines stands in messages after the one before it.
inline bool InLogOrder(const std::vector<std::string>& messages, const std::vector<std::string>& lines) {
    auto at = messages.begin();
    for (const std::string& line : lines) {
        at = std::find(at, messages.end(), line);
        if (at == messages.end()) return false;
        ++at;
    }
    return true;
}

}  // namespace cardkit
