// glanboxctl: a reference host. It loads libGlanboxMsgHandle.so by path with
// dlopen, as the feed-board host does, calls Init, runs one subcommand and
// always ends with UnInit.
//
//   glanboxctl [--library FILE] [--host-dir DIR] [--log-dir DIR] COMMAND
//     board [--raw] [--html FILE] [--watch SECONDS]
//                                   every card family, summarised; --html
//                                   writes the card panel as one page;
//                                   --watch fetches again every SECONDS and
//                                   rewrites the page until Ctrl-C
//     facts                         what the library knows of device and account
//     post PATH BODY                a raw post (PATH: a service path or a full URL)
//     events N                      N usage events through the report program
//
// --host-dir and --log-dir set GLANBOX_HOST_DIR and GLANBOX_LOG_DIR before
// the library loads; the host directory must hold the bridge and the CA
// bundle. Exports are looked up by name, so a library without one
// gives a message naming it. Exit status: 0 on success, 1 when anything
// failed, 2 for a usage error.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "glanboxctl/board.h"
#include "glanboxmsghandle.h"
#include "reportprogram/journal.h"
#include "testsupport.h"

namespace {

using testsupport::Module;
using testsupport::U16;
using testsupport::U8;
using W = GLANBOX_WCHAR;

struct Options {
    std::string library = GLANBOXCTL_DEFAULT_LIBRARY;
    std::string logDir;
    std::vector<std::string> command;
    bool raw = false;
    std::string htmlFile;
    int watchSeconds = 0;  // > 0: board --watch
};

// A failure that ends the run with its one-line message.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

int Usage() {
    std::cerr << "usage: glanboxctl [--library FILE] [--host-dir DIR] [--log-dir DIR] COMMAND\n"
                 "  board [--raw] [--html FILE] [--watch SECONDS] | facts | post PATH BODY | events N\n";
    return 2;
}

template <typename Fn>
Fn* Need(const Module& library, const char* name) {
    void* symbol = library.Find(name);
    if (symbol == nullptr) throw Failure("the library has no export " + std::string(name));
    return reinterpret_cast<Fn*>(symbol);
}

template <typename Fn>
Fn* Maybe(const Module& library, const char* name) {
    return reinterpret_cast<Fn*>(library.Find(name));
}

// ---- board ----

// Where the library and its report program write: GLANBOX_LOG_DIR, else the
// state directory (XDG_STATE_HOME or ~/.local/state) and the log subdirectory.
std::string LogDirectory() {
    const char* dir = std::getenv("GLANBOX_LOG_DIR");
    if (dir != nullptr && *dir != '\0') return std::string(dir) + "/";
    const char* state = std::getenv("XDG_STATE_HOME");
    const char* home = std::getenv("HOME");
    std::string base = state != nullptr && *state != '\0' ? state : std::string(home ? home : ".") + "/.local/state";
    return base + "/Zozev/DeskPilot/log/usr/Swiftconsole/";
}

// The host directory as the library finds it.
std::string HostDirectory() {
    const char* env = std::getenv("GLANBOX_HOST_DIR");
    return env != nullptr && *env != '\0' ? env : "/opt/velmar/deskpilot";
}

std::string LocalTime() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// Written under a new name and renamed over the old page, so that a browser
// reloading it never reads half a page.
void WritePage(const std::string& path, const std::string& page) {
    const std::string partial = path + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << page;
        if (!out.flush()) throw Failure("cannot write the HTML board to " + path);
    }
    if (std::rename(partial.c_str(), path.c_str()) != 0) throw Failure("cannot write the HTML board to " + path);
}

struct BoardRun {
    std::vector<glanboxctl::Card> cards;
    int failed = 0, absent = 0, refused = 0;
    std::string firstProblem;
};

// One round: every card fetched, described, counted, and the page written.
BoardRun BoardRound(const Module& library, const Options& options, long round) {
    BoardRun run;
    run.cards = glanboxctl::FetchBoard(library, HostDirectory() + "/glanbox-cloud.stats");
    for (const glanboxctl::Card& card : run.cards) {
        if (options.watchSeconds == 0) std::cout << glanboxctl::Describe(card, options.raw);
        if (!card.present) ++run.absent;
        else if (!card.ok && run.failed++ == 0) run.firstProblem = card.exportName + ": " + card.problem;
        if (card.refused) ++run.refused;
    }
    if (!options.htmlFile.empty()) {
        glanboxctl::PageInfo info{LocalTime(), LogDirectory() + "GlanboxMsgLog.log",
                                  LogDirectory() + journal::kFileName, options.watchSeconds, round};
        WritePage(options.htmlFile, glanboxctl::BoardPage(run.cards, info));
    }
    return run;
}

volatile sig_atomic_t g_interrupted = 0;

void OnInterrupt(int) { g_interrupted = 1; }

// Ctrl-C (or SIGTERM) ends the watch after the round in progress; Run then
// calls UnInit as after any command. Set even where the shell started us
// with SIGINT ignored (a background job), so that the signal still ends us.
void CatchInterrupt() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// Sleeps in short steps so that an interrupt ends the wait at once.
void WaitOrInterrupt(int seconds) {
    for (int step = 0; step < seconds * 10 && !g_interrupted; ++step)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

int Watch(const Module& library, const Options& options) {
    CatchInterrupt();
    std::cout << "watching: the board is fetched every " << options.watchSeconds << " s into " << options.htmlFile
              << " until Ctrl-C" << std::endl;
    for (long round = 1; !g_interrupted; ++round) {
        BoardRun run = BoardRound(library, options, round);
        std::cout << LocalTime() << " round " << round << ": " << run.cards.size() - run.failed - run.absent
                  << " cards fetched, " << run.failed << " failed, " << run.absent << " absent"
                  << (run.failed > 0 ? " (first: " + run.firstProblem + ")" : std::string()) << std::endl;
        WaitOrInterrupt(options.watchSeconds);
    }
    std::cout << "interrupted: stopping" << std::endl;
    return 0;
}

int Board(const Module& library, const Options& options) {
    if (options.watchSeconds > 0) return Watch(library, options);
    BoardRun run = BoardRound(library, options, 0);
    size_t fetched = run.cards.size() - run.failed - run.absent;
    std::cout << "board: " << fetched << " cards fetched, " << run.failed << " failed, " << run.absent
              << " absent from this library\n";
    if (!options.htmlFile.empty()) std::cout << "HTML board written to " << options.htmlFile << "\n";
    // Every export failing at once is the transport, not the cards.
    if (run.failed > 1 && run.refused == run.failed && fetched == 0)
        throw Failure("the cloud cannot be reached: every card request failed in the transport");
    if (run.failed > 0) throw Failure(std::to_string(run.failed) + " cards failed, the first: " + run.firstProblem);
    return 0;
}

// ---- facts ----

std::string Copied(int (*fn)(char*, int)) {
    char text[512] = {};
    return fn != nullptr && fn(text, sizeof(text)) == 1 ? text : "";
}

// Shows the first four characters of an identifier only.
std::string Masked(const std::string& id) {
    return id.size() <= 4 ? std::string(id.size(), '*') : id.substr(0, 4) + std::string(id.size() - 4, '*');
}

void Fact(const char* name, const std::string& value, bool known = true) {
    std::cout << "  " << name << ": " << (known ? value : "(no export in this library)") << "\n";
}

int Facts(const Module& library) {
    using CopyFn = int(char*, int);
    auto version = Maybe<int(char*, int)>(library, "GetGlanboxVersion");
    auto model = Maybe<CopyFn>(library, "GetClientModel");
    auto device = Maybe<void(char*, int, char*, int)>(library, "GetDeviceIdAndType");
    auto login = Maybe<int32_t()>(library, "LoginStatus");
    auto region = Maybe<bool(char*, int)>(library, "GetRegion");
    auto site = Maybe<int()>(library, "GetCurrentSite");
    auto inChina = Maybe<bool()>(library, "IsInChina");
    auto agreement = Maybe<CopyFn>(library, "GetAgreementDomain");
    auto content = Maybe<CopyFn>(library, "GetAgreementContentDomain");
    auto fixedInfo = Maybe<bool(W*, int)>(library, "GetGlanboxFixedInfo");

    std::cout << "facts:\n";
    char text[256] = {};
    Fact("version", version && version(text, sizeof(text)) == 0 ? text : "?", version != nullptr);
    Fact("client model", Copied(model), model != nullptr);
    char id[256] = {}, type[64] = {};
    if (device) device(id, sizeof(id), type, sizeof(type));
    Fact("device", Masked(id) + " (" + type + ")", device != nullptr);
    int32_t status = login ? login() : -1;
    Fact("account", status == 1 || status == 2 ? "signed in (" + std::to_string(status) + ")"
                                               : "not signed in (" + std::to_string(status) + ")",
         login != nullptr);
    char regionText[64] = {};
    Fact("region", region && region(regionText, sizeof(regionText)) ? regionText : "", region != nullptr);
    Fact("site", site ? std::to_string(site()) + (inChina && inChina() ? " (China)" : "") : "", site != nullptr);
    Fact("agreement domain", Copied(agreement), agreement != nullptr);
    Fact("agreement content domain", Copied(content), content != nullptr);
    std::vector<W> info(2048, 0);
    bool haveInfo = fixedInfo && fixedInfo(info.data(), static_cast<int>(info.size()));
    Fact("fixed information", haveInfo ? U8(info.data()) : "", fixedInfo != nullptr);
    return 0;
}

// ---- post ----

HeaderPairW JsonHeader() {
    HeaderPairW header{};
    std::u16string(u"Content-Type").copy(header.name, 255);
    std::u16string(u"application/json").copy(header.value, 255);
    return header;
}

// A parked answer is fetched by its key with room for its size figure.
std::string Unpark(const Module& library, const std::vector<W>& keyBuffer, int size) {
    auto getOutSize = Need<decltype(GetOutSizeResponse)>(library, "GetOutSizeResponse");
    std::u16string key(keyBuffer.data());
    std::cout << "the answer was parked (key " << U8(key) << ", size figure " << size << ")\n";
    std::vector<W> full(static_cast<size_t>(size) + 1, 0);
    int64_t fetched = getOutSize(key.c_str(), full.data(), static_cast<int>(full.size()));
    std::cout << "GetOutSizeResponse returned " << fetched << "\n";
    if (fetched != 1) throw Failure("GetOutSizeResponse could not hand the parked answer over");
    return U8(full.data());
}

int Post(const Module& library, const std::string& path, const std::string& body) {
    std::vector<W> buffer(2048, 0);
    int size = static_cast<int>(buffer.size() * sizeof(W));
    std::u16string wideBody = U16(body);
    int code = 0;
    bool fullUrl = path.rfind("https://", 0) == 0 || path.rfind("http://", 0) == 0;
    auto toGlanbox = Maybe<int(const W*, const W*, W*, int*)>(library, "PostToGlanbox");
    if (!fullUrl && toGlanbox != nullptr) {
        code = toGlanbox(U16(path).c_str(), wideBody.c_str(), buffer.data(), &size);
        std::cout << "PostToGlanbox returned " << code << "\n";
    } else {
        if (!fullUrl) throw Failure("the library has no export PostToGlanbox; give a full https:// URL");
        auto postCurlS = Need<decltype(PostCurl_S)>(library, "PostCurl_S");
        HeaderPairW header = JsonHeader();
        code = postCurlS(U16(path).c_str(), wideBody.c_str(), &header, 1, buffer.data(), &size);
        std::cout << "PostCurl_S returned " << code << "\n";
    }
    if (code == -1) {
        std::cout << Unpark(library, buffer, size) << "\n";
        return 0;
    }
    if (code != 0) throw Failure("the post failed with libcurl code " + std::to_string(code) +
                                 (code == 7 || code == 28 ? " (the cloud cannot be reached)" : ""));
    std::cout << U8(buffer.data()) << "\n";
    return 0;
}

// ---- events ----

std::vector<std::string> JournalCommands(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::vector<std::string> commands;
    journal::DecodeRecords(text.str(), commands);
    return commands;
}

int Events(const Module& library, int count) {
    auto initDataReport = Need<decltype(InitDataReport)>(library, "InitDataReport");
    auto dataReport = Need<decltype(DataReport)>(library, "DataReport");
    std::string journalPath = LogDirectory() + journal::kFileName;
    size_t before = JournalCommands(journalPath).size();
    initDataReport();
    int queued = 0;
    for (int i = 1; i <= count; ++i) {
        std::string data = "card=board;seq=" + std::to_string(i);
        if (dataReport("glanboxctl_event", data.c_str())) ++queued;
    }
    std::cout << "events: " << queued << " of " << count << " queued for the report program\n";
    // The program journals each command before it acknowledges it; give it
    // the few moments it needs.
    size_t journaled = 0;
    for (int waited = 0; waited < 50; ++waited) {
        journaled = JournalCommands(journalPath).size() - before;
        if (journaled >= static_cast<size_t>(queued)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::cout << "journal: " << journalPath << " (" << journaled << " new records)\n";
    if (queued != count) throw Failure(std::to_string(count - queued) + " events were not queued");
    if (journaled < static_cast<size_t>(queued)) throw Failure("the report program journaled only " +
                                                               std::to_string(journaled) + " events");
    return 0;
}

// ---- the run ----

// A whole number of seconds from 1 to a day; 0 (a usage error) otherwise.
int WatchSeconds(const std::string& text) {
    char* end = nullptr;
    long seconds = std::strtol(text.c_str(), &end, 10);
    return end != text.c_str() && *end == '\0' && seconds >= 1 && seconds <= 86400 ? static_cast<int>(seconds) : -1;
}

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        bool hasValue = i + 1 < argc;
        if (arg == "--library" && hasValue) options.library = argv[++i];
        else if (arg == "--host-dir" && hasValue) setenv("GLANBOX_HOST_DIR", argv[++i], 1);
        else if (arg == "--log-dir" && hasValue) setenv("GLANBOX_LOG_DIR", argv[++i], 1);
        else if (arg == "--raw") options.raw = true;
        else if (arg == "--html" && hasValue) options.htmlFile = argv[++i];
        else if (arg == "--watch" && hasValue) options.watchSeconds = WatchSeconds(argv[++i]);
        else if (arg.rfind("--", 0) == 0) return false;
        else options.command.push_back(arg);
    }
    if (options.command.empty() || options.watchSeconds < 0) return false;
    const std::string& name = options.command[0];
    size_t args = options.command.size() - 1;
    if (options.watchSeconds > 0 && name != "board") return false;
    // Watching without a page to rewrite makes one in the working directory.
    if (options.watchSeconds > 0 && options.htmlFile.empty()) options.htmlFile = "glanbox-board.html";
    return ((name == "board" || name == "facts") && args == 0) || (name == "post" && args == 2) ||
           (name == "events" && args == 1);
}

int EventCount(const std::string& text) {
    char* end = nullptr;
    long count = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0' || count < 0 || count > 100000)
        throw Failure("events wants a count from 0 to 100000, not \"" + text + "\"");
    return static_cast<int>(count);
}

int RunCommand(const Module& library, const Options& options) {
    const std::string& name = options.command[0];
    if (name == "board") return Board(library, options);
    if (name == "facts") return Facts(library);
    if (name == "post") return Post(library, options.command[1], options.command[2]);
    return Events(library, EventCount(options.command[1]));
}

// The library runs without them, but every card would then fail for a
// reason the board could not name.
void CheckHostDirectory() {
    std::string dir = HostDirectory();
    for (const char* name : {"libUiBridgeHost.so", "xaglanbox_cacert.pem"}) {
        if (access((dir + "/" + name).c_str(), R_OK) != 0)
            throw Failure("the host directory " + dir + " has no " + name +
                          (std::string(name).ends_with(".so") ? " (the host bridge)" : " (the CA bundle)"));
    }
}

// Init, the command, UnInit whatever the command did.
int Run(const Options& options) {
    CheckHostDirectory();
    if (access(options.library.c_str(), F_OK) != 0)
        throw Failure("cannot load the library: " + options.library + " does not exist");
    std::unique_ptr<Module> library;
    try {
        library = std::make_unique<Module>(options.library);
    } catch (const std::exception& e) {
        throw Failure("cannot load the library " + options.library + ": " + e.what());
    }
    auto init = Need<decltype(Init)>(*library, "Init");
    auto unInit = Need<decltype(UnInit)>(*library, "UnInit");
    if (!init()) {
        unInit();
        throw Failure("Init failed (the HTTP client could not start); see the log in " + LogDirectory());
    }
    int status = 0;
    try {
        status = RunCommand(*library, options);
    } catch (...) {
        unInit();
        throw;
    }
    unInit();
    if (options.watchSeconds > 0) std::cout << "UnInit done" << std::endl;
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) return Usage();
    try {
        return Run(options);
    } catch (const std::exception& e) {
        std::cout.flush();
        std::cerr << "glanboxctl: " << e.what() << "\n";
        return 1;
    }
}
