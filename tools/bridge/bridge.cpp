// Stand-in for the host product's bridge library (libUiBridgeHost.so,
// UiBridgeHost.dll on Windows).
//
// It answers every function of the bridge table from a text file beside it,
// "bridge.ini", and records calls in "bridge_calls.log" beside it. The file
// is read again only when it changed (another file, size or change time), so
// a test may change the answers between calls while benchmarks measure the
// library rather than the reading of the file. A file changed within the last
// two seconds is read on every call: file times are coarse (a clock tick on
// Linux, two seconds on FAT), and a rewrite of the same size within one tick
// would not show in them. What is kept lives in plain fixed buffers: the
// bridge is unloaded while its host runs, and nothing of it may be left to
// destroy then (a kept object with a destructor ran at dlclose beside the
// host's last calls).
//
// bridge.ini: one "key=value" a line; the value runs to the end of the line
// (a trailing CR is dropped, nothing else is trimmed). Lines starting with
// '#' and lines without '=' are ignored; for a repeated key the last wins.
//
//   client_version=...     GetClientVersion
//   client_model=...       GetClientModel
//   app_package=...        GetAppPackAge
//   sys_version=...        GetSysVer
//   bios_region=...        GetRegionInfo, first text
//   launcher_language=...  GetRegionInfo, second text
//   device_id=...          GetDerviceIdAndType, first text
//   device_id_type=...     GetDerviceIdAndType, second text
//   is_it=0|1              IsITVersion
//   is_beta=0|1            IsBetaVersion
//   agree_clause=0|1       GetAgreeClause
//   white_logo=0|1         IsWhiteLogoMachineType
//   account_status=N       IsAccountLogin writes N (absent: writes nothing)
//   user_id=...            GetAccountInfo, user id
//   access_token=...       GetAccountInfo, token
//   url:<service>:<key>=<base url>
//                          GetServiceUrl for that (service, key); a pair
//                          without a line answers false with an empty buffer
//   fail=Name,Name,...     these functions answer false; they still fill
//                          their buffers as configured
//   unterminated=Name,...  these functions fill every unit of their text
//                          buffers: the text, then '#' up to the capacity,
//                          with no terminator
//   dirty_bool=1           bool results carry set bits above the low byte
//                          (0xABCD01 for true, 0xABCD00 for false)
//   record_all=1           record every call, not only the UI calls
//   keep_answers=1         the file is read at the first call and never
//                          looked at again while the bridge is loaded
//                          (benchmarks: a look at the file is a system
//                          call, dearer than the rest of the call)
//
// Texts in the file are UTF-8; the buffers get UTF-16. A missing file
// answers as an empty one: every text empty, every flag false.
//
// bridge_calls.log: one line appended per call of HideManagerCenterUI,
// ShowManagerCenterUI, OpenLoginWindow, SetToTop ("<name>") and of
// SetFixedRegionVisible, FreezeMsgCenter ("<name> <byte in decimal>"); with
// record_all=1 also one line per other call ("<name>"; GetServiceUrl adds
// " <service> <key>").
//
// Compile-time variants leave functions out: BRIDGE_EMPTY exports nothing,
// BRIDGE_PARTIAL lacks GetAccountInfo, OpenLoginWindow, GetAgreeClause and
// IsWhiteLogoMachineType.
#ifndef BRIDGE_EMPTY

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "bridge/owndirectory.h"
#include "testsupport.h"

// The build defines the Windows form (dllexport).
#ifndef BRIDGE_API
#define BRIDGE_API extern "C" __attribute__((visibility("default")))
#endif

namespace {

std::mutex g_recordMutex;

// One "key=value" line of the file: where its key and value lie in the text.
struct Line {
    size_t keyAt, keySize, valueAt, valueSize;
};

// The lines of a text that hold an answer, in order; at most max of them.
size_t IndexLines(std::string_view text, Line* lines, size_t max) {
    size_t count = 0;
    for (size_t start = 0; start < text.size() && count < max;) {
        size_t stop = text.find('\n', start);
        if (stop == std::string_view::npos) stop = text.size();
        std::string_view line = text.substr(start, stop - start);
        const size_t lineAt = start;
        start = stop + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const size_t eq = line.find('=');
        if (line.empty() || line.front() == '#' || eq == std::string_view::npos) continue;
        lines[count++] = Line{lineAt, eq, lineAt + eq + 1, line.size() - eq - 1};
    }
    return count;
}

// The answers of the file, looked up in an index of its lines made once per
// text: a host answers from memory, and a search of the whole text for each
// key cost more than the rest of a call. Not copied or moved: it may point
// into the text it holds.
class Answers {
public:
    // A text read for this call.
    explicit Answers(std::string text) : owned_(std::move(text)), text_(owned_) {
        ownedLines_.resize(std::count(owned_.begin(), owned_.end(), '\n') + 1);
        lines_ = ownedLines_.data();
        count_ = IndexLines(text_, ownedLines_.data(), ownedLines_.size());
    }
    // A text and index kept for good.
    Answers(std::string_view text, const Line* lines, size_t count) : text_(text), lines_(lines), count_(count) {}
    Answers(const Answers&) = delete;
    Answers& operator=(const Answers&) = delete;

    // The value of key's last line; false when no line has it.
    bool Find(std::string_view key, std::string_view& value) const {
        for (size_t i = count_; i > 0; --i) {
            const Line& line = lines_[i - 1];
            if (line.keySize != key.size() || text_.compare(line.keyAt, line.keySize, key) != 0) continue;
            value = text_.substr(line.valueAt, line.valueSize);
            return true;
        }
        return false;
    }

private:
    std::string owned_;
    std::vector<Line> ownedLines_;
    std::string_view text_;
    const Line* lines_ = nullptr;
    size_t count_ = 0;
};

// The longest file kept; a larger one is read on every call.
constexpr size_t kKeptBytes = 64 * 1024;
constexpr int64_t kSettledNanos = 2'000'000'000;
// The most answer lines a frozen file keeps; a longer file is not frozen.
constexpr size_t kKeptLines = 256;

// The file's path and its contents as last read, with the look at the file
// they were read after. Trivially destructible: see the top of the file.
struct KeptFile {
    // Not a std::mutex: MinGW's has a destructor.
    std::atomic<bool> busy;
    // The file asked to be kept (keep_answers=1): text and size are set
    // for good before this is, and read without the lock after.
    std::atomic<bool> frozen;
    char path[4096];
    bool pathKnown;
    bool valid;
    bool settled;  // the file was old enough when read to be trusted
    FileStamp stamp;
    size_t size;
    char text[kKeptBytes];
    // The index of a frozen text.
    Line lines[kKeptLines];
    size_t lineCount;
};

static_assert(std::is_trivially_destructible_v<KeptFile>);
KeptFile g_kept;

// Holds the kept file for one caller at a time.
class KeptLock {
public:
    KeptLock() {
        while (g_kept.busy.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
    }
    ~KeptLock() { g_kept.busy.store(false, std::memory_order_release); }
    KeptLock(const KeptLock&) = delete;
    KeptLock& operator=(const KeptLock&) = delete;
};

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The bridge's file does not move while it is loaded: its path is found once.
std::string KeptPathLocked() {
    if (!g_kept.pathKnown) {
        const std::string path = OwnDirectory() + "bridge.ini";
        if (path.size() >= sizeof g_kept.path) return path;
        path.copy(g_kept.path, path.size());
        g_kept.path[path.size()] = '\0';
        g_kept.pathKnown = true;
    }
    return g_kept.path;
}

// Under the kept file's lock, with its text kept: indexes the kept text for
// good, when all of its lines fit the index.
void Freeze() {
    const std::string_view text(g_kept.text, g_kept.size);
    if (std::count(text.begin(), text.end(), '\n') >= static_cast<std::ptrdiff_t>(kKeptLines)) return;
    g_kept.lineCount = IndexLines(text, g_kept.lines, kKeptLines);
    g_kept.frozen.store(true, std::memory_order_release);
}

Answers ReadAnswers() {
    if (g_kept.frozen.load(std::memory_order_acquire))
        return Answers(std::string_view(g_kept.text, g_kept.size), g_kept.lines, g_kept.lineCount);
    std::string text;
    {
        KeptLock lock;
        const std::string path = KeptPathLocked();
        FileStamp stamp;
        ReadFileStamp(path, stamp);
        if (g_kept.valid && g_kept.settled && g_kept.stamp == stamp) {
            text.assign(g_kept.text, g_kept.size);
        } else {
            const int64_t now = FileClockNanos();
            text = ReadWholeFile(path);
            g_kept.valid = text.size() <= kKeptBytes;
            if (g_kept.valid) {
                text.copy(g_kept.text, text.size());
                g_kept.size = text.size();
                g_kept.stamp = stamp;
                g_kept.settled = !stamp.exists || now - stamp.modifiedNanos > kSettledNanos;
                std::string_view keep;
                if (Answers(text).Find("keep_answers", keep) && keep == "1") Freeze();
            }
        }
    }
    return Answers(std::move(text));
}

std::string Answer(const Answers& answers, const std::string& key) {
    std::string_view value;
    return answers.Find(key, value) ? std::string(value) : std::string();
}

bool Listed(const Answers& answers, const std::string& key, const std::string& name) {
    std::string_view list;
    if (!answers.Find(key, list)) return false;
    for (size_t start = 0; start <= list.size();) {
        size_t stop = list.find(',', start);
        if (stop == std::string_view::npos) stop = list.size();
        if (list.substr(start, stop - start) == name) return true;
        start = stop + 1;
    }
    return false;
}

void Record(const std::string& line) {
    std::lock_guard<std::mutex> lock(g_recordMutex);
    std::ofstream out(OwnDirectory() + "bridge_calls.log", std::ios::app | std::ios::binary);
    out << line << '\n';
}

void RecordQuery(const Answers& answers, const std::string& line) {
    if (Answer(answers, "record_all") == "1") Record(line);
}

void Fill(const Answers& answers, const std::string& name, const std::string& text,
          char16_t* buffer, int capacity) {
    if (buffer == nullptr || capacity <= 0) return;
    std::u16string units = testsupport::U16(text);
    const auto size = static_cast<std::u16string::size_type>(capacity);
    if (Listed(answers, "unterminated", name)) {
        units.resize(size, u'#');
        units.copy(buffer, size);
        return;
    }
    if (units.size() >= size) units.resize(size - 1);
    buffer[units.copy(buffer, units.size())] = u'\0';
}

int Result(const Answers& answers, bool value) {
    int dirt = Answer(answers, "dirty_bool") == "1" ? 0xABCD00 : 0;
    return dirt | (value ? 1 : 0);
}

int Outcome(const Answers& answers, const std::string& name) {
    return Result(answers, !Listed(answers, "fail", name));
}

int Flag(const std::string& name, const std::string& key) {
    Answers answers = ReadAnswers();
    RecordQuery(answers, name);
    return Result(answers, Answer(answers, key) == "1" && !Listed(answers, "fail", name));
}

int OneText(const std::string& name, const std::string& key, char16_t* buffer, int capacity) {
    Answers answers = ReadAnswers();
    RecordQuery(answers, name);
    Fill(answers, name, Answer(answers, key), buffer, capacity);
    return Outcome(answers, name);
}

int TwoTexts(const std::string& name, const std::string& firstKey, const std::string& secondKey,
             char16_t* first, char16_t* second, int firstCapacity, int secondCapacity) {
    Answers answers = ReadAnswers();
    RecordQuery(answers, name);
    Fill(answers, name, Answer(answers, firstKey), first, firstCapacity);
    Fill(answers, name, Answer(answers, secondKey), second, secondCapacity);
    return Outcome(answers, name);
}

std::string Ascii(const char16_t* text) {
    std::string out;
    for (; text != nullptr && *text != u'\0'; ++text) {
        char16_t unit = *text;
        out.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
    }
    return out;
}

}  // namespace

BRIDGE_API int GetClientVersion(char16_t* buffer, int capacity) {
    return OneText("GetClientVersion", "client_version", buffer, capacity);
}

BRIDGE_API int GetClientModel(char16_t* buffer, int capacity) {
    return OneText("GetClientModel", "client_model", buffer, capacity);
}

BRIDGE_API int GetAppPackAge(char16_t* buffer, int capacity) {
    return OneText("GetAppPackAge", "app_package", buffer, capacity);
}

BRIDGE_API int GetSysVer(char16_t* buffer, int capacity) {
    return OneText("GetSysVer", "sys_version", buffer, capacity);
}

BRIDGE_API int GetRegionInfo(char16_t* biosRegion, char16_t* language, int biosCapacity,
                             int languageCapacity) {
    return TwoTexts("GetRegionInfo", "bios_region", "launcher_language", biosRegion, language,
                    biosCapacity, languageCapacity);
}

BRIDGE_API int GetDerviceIdAndType(char16_t* deviceId, char16_t* deviceIdType, int idCapacity,
                                   int typeCapacity) {
    return TwoTexts("GetDerviceIdAndType", "device_id", "device_id_type", deviceId, deviceIdType,
                    idCapacity, typeCapacity);
}

BRIDGE_API int IsITVersion(void) {
    return Flag("IsITVersion", "is_it");
}

BRIDGE_API int IsBetaVersion(void) {
    return Flag("IsBetaVersion", "is_beta");
}

BRIDGE_API int IsAccountLogin(int32_t* status) {
    Answers answers = ReadAnswers();
    RecordQuery(answers, "IsAccountLogin");
    std::string value = Answer(answers, "account_status");
    if (status != nullptr && !value.empty()) *status = static_cast<int32_t>(atoi(value.c_str()));
    return Outcome(answers, "IsAccountLogin");
}

BRIDGE_API int GetServiceUrl(const char16_t* service, const char16_t* key, char16_t* buffer,
                             int capacity) {
    Answers answers = ReadAnswers();
    RecordQuery(answers, "GetServiceUrl " + Ascii(service) + " " + Ascii(key));
    std::string_view url;
    if (!answers.Find("url:" + Ascii(service) + ":" + Ascii(key), url)) {
        Fill(answers, "GetServiceUrl", std::string(), buffer, capacity);
        return Result(answers, false);
    }
    Fill(answers, "GetServiceUrl", std::string(url), buffer, capacity);
    return Outcome(answers, "GetServiceUrl");
}

BRIDGE_API void HideManagerCenterUI(void) {
    Record("HideManagerCenterUI");
}

BRIDGE_API void ShowManagerCenterUI(void) {
    Record("ShowManagerCenterUI");
}

BRIDGE_API void SetToTop(void) {
    Record("SetToTop");
}

BRIDGE_API void SetFixedRegionVisible(unsigned char visible) {
    Record("SetFixedRegionVisible " + std::to_string(visible));
}

BRIDGE_API void FreezeMsgCenter(unsigned char freeze) {
    Record("FreezeMsgCenter " + std::to_string(freeze));
}

#ifndef BRIDGE_PARTIAL

BRIDGE_API int GetAccountInfo(char16_t* token, char16_t* userId, int tokenCapacity,
                              int userIdCapacity) {
    return TwoTexts("GetAccountInfo", "access_token", "user_id", token, userId, tokenCapacity,
                    userIdCapacity);
}

BRIDGE_API void OpenLoginWindow(void) {
    Record("OpenLoginWindow");
}

BRIDGE_API int GetAgreeClause(void) {
    return Flag("GetAgreeClause", "agree_clause");
}

BRIDGE_API int IsWhiteLogoMachineType(void) {
    return Flag("IsWhiteLogoMachineType", "white_logo");
}

#endif  // BRIDGE_PARTIAL
#endif  // BRIDGE_EMPTY
