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
// whole body, the log lines, the result, and what it logs when the cloud is
// unreachable or every level is on); cardrows.h runs every row of a family.
//
// The fixtures are compiled once, into the glanbox_testsupport library
// (cardhost.cpp): a test unit includes the declarations only.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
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
std::string WithoutTimeStamp(const std::string& body);

// The expected body: the signed-in envelope head, "<ts>", then tail.
std::string EnvelopeBody(const std::string& tail);

// The expected body of a request on the common envelope with a command and a
// channel: the signed-in envelope, "<ts>", then members (formatted top-level
// members, each line but the last ending in ",\n") before the closing brace.
std::string CommonBody(const std::string& cmdId, const std::string& channelId, const std::string& members);

// ---- host buffers -------------------------------------------------------------

// A byte buffer filled with a marker, so that untouched bytes show.
struct HostBuffer {
    explicit HostBuffer(size_t size, char fill = '\x77') : bytes(size, fill), fill(fill) {}
    char* data() { return bytes.data(); }
    uint32_t size() const { return static_cast<uint32_t>(bytes.size()); }
    // True when no byte was written.
    bool Untouched() const;
    // The zero-terminated UTF-16 text at the start, as UTF-8 (never past the end).
    std::string Text() const;
    // The narrow zero-terminated text at the start (for "param error").
    std::string Narrow() const;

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
        // Set by a test that links the library's code into itself: Get finds
        // the exports through it, and nothing is loaded; the configuration
        // still lies in LibraryDir(), which the test names to the platform
        // layer as the library's place.
        void* (*linkedExports)(const char* name) = nullptr;
    };

    CardHost();
    explicit CardHost(const Options& options);
    // UnInit, then the library, the cloud and the directories go.
    ~CardHost();
    CardHost(const CardHost&) = delete;
    CardHost& operator=(const CardHost&) = delete;

    // The export of that name as Fn*; throws when it is missing.
    template <typename Fn>
    Fn* Get(const char* name) const { return reinterpret_cast<Fn*>(Export(name)); }
    void* Export(const char* name) const;
    bool Init() const;
    void UnInit() const;

    TestCloud& Cloud() const { return *cloud_; }
    const testhost::BridgeHost& Bridge() const { return *host_; }
    const std::string& LogDir() const { return log_.Path(); }
    // The directory of the library's copy (where it starts the report program).
    const std::string& LibraryDir() const;
    std::vector<std::string> LogLines() const;
    // Log lines as "[Level]: message", without time stamp and source position.
    std::vector<std::string> LogMessages() const;
    // How many log lines contain text.
    int CountLog(const std::string& text) const;
    // The whole log file.
    std::string LogText() const;
    // The messages written since before was taken from LogMessages().
    std::vector<std::string> LogMessagesSince(const std::vector<std::string>& before) const;

private:
    testsupport::TempDir log_;
    testsupport::TempDir registry_;
#ifdef _WIN32
    std::unique_ptr<wintest::ScopedRegistryValue> serverCountry_;
#endif
    std::unique_ptr<testhost::BridgeHost> host_;
    std::unique_ptr<TestCloud> cloud_;
    std::unique_ptr<testsupport::LoadedLibrary> lib_;
    void* (*linkedExports_)(const char* name) = nullptr;
};

// A service domain where nothing listens: every exchange fails in the
// transport (code 7).
inline constexpr char kUnreachableBaseUrl[] = "https://127.0.0.1:1";

// The body of the only request the cloud received since the last call, with
// "<ts>" for its time stamp; empty when it was not exactly one. The record
// starts afresh.
std::string TakeOnlyBody(TestCloud& cloud);

// No personal value of the signed-in stand-in host anywhere in the log.
void ExpectNoPersonalValues(const CardHost& host);

// Whether each of lines stands in messages after the one before it.
bool InLogOrder(const std::vector<std::string>& messages, const std::vector<std::string>& lines);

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
    // Whether logLines are listed in the order the export writes them.
    bool logLinesInOrder = true;
    // True is the documented result of every outcome but a failed transfer,
    // also of a body that could not be built (then nothing is sent).
    bool trueUnlessTransportFails = false;

    // ---- the cloud unreachable (nothing listens at the service domain) ----
    // "[Level]: message" lines the failed call writes, each once, in this
    // order (the transport's code 7 among them). Every row has at least one.
    std::vector<std::string> unreachableLines{};
    // Texts that only an answer brings into the log ("[X]response<<"): in
    // some line after a completed exchange, in none when the cloud is
    // unreachable.
    std::vector<std::string> answerTexts{};

    // ---- every level on (LOGLEVEL 31) ----
    // Texts of the lines the row adds at every level (Debug lines, masked
    // placeholders): each stands in as many log lines as it is listed here.
    std::vector<std::string> everyLevelTexts{};
    // What the call or the answer carries that the log must never show, over
    // the host's account and device id (phone and tracking numbers, places).
    std::vector<std::string> privateValues{};
    // The answer at every level, when it differs from answer: one that names
    // privateValues, as the service's answers do.
    std::string privateAnswer{};
};

std::ostream& operator<<(std::ostream& out, const CardContract& contract);

// Runs the row against an initialised host: exactly one request with the
// row's target, content type and body; the answer copied back as UTF-16;
// the log lines written once each (in order when the row says so); the
// answer texts written; no personal value in the log.
void CheckContract(const CardHost& host, const CardContract& row);

// Runs the row against an initialised host whose service domain is
// kUnreachableBaseUrl: the call fails, the buffer stays untouched, the
// unreachable lines are written once each in order, no answer text is.
void CheckUnreachable(const CardHost& host, const CardContract& row);

// Runs the row against an initialised host logging every level, with the
// row's private answer: the whole contract holds, the every-level texts
// stand in the log as often as listed, and neither the host's personal
// values nor the row's private values appear anywhere in the log.
void CheckEveryLevel(const CardHost& host, const CardContract& row);

}  // namespace cardkit
