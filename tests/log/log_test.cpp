// The log writer: line layout, level mask, rotation, directory creation,
// file mode and concurrent writers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>
#include <type_traits>

#include "log/writelog.h"
#include "platform/platform.h"
#include "testsupport.h"

using namespace glanbox;

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        LogLevelMask = 10;
        BuildLogFilePath();
        // The writer keeps the zone it read for the rest of a clock tick: a
        // test that sets TZ starts at a tick no earlier line was written in.
        AdvanceLogClockForTests(1);
    }
    std::string LogFile() const { return logDir + kLogFileName; }
    std::string BackupFile() const { return logDir + kLogBackupName; }
    std::vector<std::string> Lines() const { return testsupport::ReadLogLines(logDir); }
    // The writer looks at the log's name again only after kLogNameCheckMs;
    // a change made here stands for another process's and is seen once that
    // time has passed, which the moved clock makes now.
    static void LetTheWriterLookAgain() { AdvanceLogClockForTests(kLogNameCheckMs); }

    testsupport::TempDir dir;
    std::string logDir = dir.Path() + "/state/Zozev/log/";
    testsupport::ScopedEnv env{"GLANBOX_LOG_DIR", logDir};
};

time_t PreciseNow() {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec;
}

// The header for time t as the writer must print it, hour padded with a blank.
std::string HeaderAt(time_t t, const char* rest) {
    struct tm local {};
    localtime_r(&t, &local);
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "[%Y/%m/%d %k:%M:%S] ", &local);
    return std::string(stamp) + rest;
}

TEST_F(LogTest, HeaderBytesWithTheHourPaddedByABlank) {
    // A time zone that puts the local hour at 9 right now.
    time_t now = time(nullptr);
    struct tm utc {};
    gmtime_r(&now, &utc);
    std::string zone = "XXX" + std::to_string(utc.tm_hour - 9);
    testsupport::ScopedEnv tz("TZ", zone);
    tzset();
    // time() reads a coarse clock that can lag the writer's by a tick.
    time_t before = PreciseNow();
    WriteLog(LOG_INFO, "C:\\work\\src\\x.cpp", 56, "hello %s %d", "world", 7);
    time_t after = PreciseNow();
    std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    const char* rest = "[x.cpp:56] [Info]: hello world 7";
    EXPECT_TRUE(lines[0] == HeaderAt(before, rest) || lines[0] == HeaderAt(after, rest)) << lines[0];
    EXPECT_NE(lines[0].find("  9:"), std::string::npos) << "a blank, then the hour padded with a blank";
    EXPECT_EQ(ReadFile(LogFile()).back(), '\n');
}

// A header longer than its 127 bytes is cut there, the message kept whole.
TEST_F(LogTest, AHeaderTooLongIsCutAndTheMessageKept) {
    const std::string name(200, 'n');
    WriteLog(LOG_INFO, name.c_str(), 5, "message %d", 1);
    std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    const size_t stampEnd = lines[0].find("] ") + 2;
    ASSERT_EQ(stampEnd, 22u) << lines[0];
    EXPECT_EQ(lines[0].substr(stampEnd), "[" + std::string(127 - stampEnd - 1, 'n') + "message 1");
}

TEST_F(LogTest, MaskSelectsLevelsAndOutOfRangeIsUnknown) {
    struct Case {
        int mask;
        int level;
        const char* written;  // level name, or null when nothing is written
    };
    const Case cases[] = {
        {10, 0, nullptr}, {10, 1, "Info"}, {10, 2, nullptr}, {10, 3, "Error"}, {10, 4, nullptr},
        {31, 0, "Debug"}, {31, 2, "Event"}, {31, 4, "Warning"}, {0, 1, nullptr}, {0, 3, nullptr},
        {0, 5, "Unknown"}, {0, 7, "Unknown"}, {0, -1, "Unknown"}, {31, INT_MIN, "Unknown"},
    };
    for (const Case& c : cases) {
        fs::remove(LogFile());
        LetTheWriterLookAgain();
        LogLevelMask = c.mask;
        WriteLog(c.level, "m.cpp", 1, "level %d", c.level);
        std::vector<std::string> lines = Lines();
        if (c.written == nullptr) {
            EXPECT_TRUE(lines.empty()) << c.mask << "/" << c.level;
            EXPECT_FALSE(fs::exists(LogFile()));
            continue;
        }
        ASSERT_EQ(lines.size(), 1u) << c.mask << "/" << c.level;
        EXPECT_NE(lines[0].find(std::string("] [") + c.written + "]: level "), std::string::npos) << lines[0];
    }
}

// GLOG tests the level first: a dropped line never evaluates its arguments,
// and a written one evaluates each exactly once (the level too).
TEST_F(LogTest, GlogEvaluatesArgumentsOnlyForLinesItWrites) {
    struct Case {
        int mask;
        int level;
        int evaluations;  // of the message argument
        size_t lines;
    };
    const Case cases[] = {
        {10, LOG_DEBUG, 0, 0}, {10, LOG_EVENT, 0, 0}, {10, LOG_INFO, 1, 1},
        {0, LOG_ERROR, 0, 0},  {31, LOG_DEBUG, 1, 1}, {0, LOG_UNKNOWN, 1, 1},
    };
    for (const Case& c : cases) {
        fs::remove(LogFile());
        LetTheWriterLookAgain();
        LogLevelMask = c.mask;
        int levelReads = 0;
        int argumentReads = 0;
        auto level = [&] { ++levelReads; return c.level; };
        auto argument = [&] { ++argumentReads; return std::string("costly"); };
        GLOG(level(), "%s", argument().c_str());
        EXPECT_EQ(levelReads, 1) << c.mask << "/" << c.level;
        EXPECT_EQ(argumentReads, c.evaluations) << c.mask << "/" << c.level;
        EXPECT_EQ(Lines().size(), c.lines) << c.mask << "/" << c.level;
    }
}

TEST_F(LogTest, SourceBaseNameIsTakenAfterTheLastBackslash) {
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\a\\b\\x.cpp", "[x.cpp:3]"},
        {"C:\\a/b\\z.cpp", "[z.cpp:3]"},
        {"/home/dev/src/y.cpp", "[/home/dev/src/y.cpp:3]"},
        {"plain.cpp", "[plain.cpp:3]"},
    };
    for (const auto& [source, printed] : cases) WriteLog(LOG_ERROR, source, 3, "m");
    std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 4u);
    for (size_t i = 0; i < 4; ++i) EXPECT_NE(lines[i].find(cases[i].second), std::string::npos) << lines[i];
}

TEST(SourceBaseName, TakesWhatFollowsTheLastOfAnySeparator) {
    const std::pair<const char*, const char*> cases[] = {
        {"/work/src/cards/agenda.cpp", "agenda.cpp"},
        {"C:\\a/b\\c.cpp", "c.cpp"},
        {"C:\\a\\b/c.cpp", "c.cpp"},
        {"plain.cpp", "plain.cpp"},
        {"dir/", ""},
        {"/", ""},
        {"", ""},
    };
    for (const auto& [path, base] : cases) EXPECT_STREQ(SourceBaseName(path, "/\\"), base) << path;
    EXPECT_STREQ(SourceBaseName(nullptr, "/\\"), "");
}

// The writer appends without a position of its own: whatever the stream's
// position and whoever else appends to the file, each piece lands whole at
// the end.
TEST(AppendBytes, LandsAtTheEndWhateverTheStreamsPosition) {
    testsupport::TempDir dir;
    const std::string path = dir.File("append.log");
    std::FILE* first = plat::OpenPrivateAppend(path);
    std::FILE* second = plat::OpenPrivateAppend(path);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(plat::AppendBytes(first, "one\n", 4));
    EXPECT_TRUE(plat::AppendBytes(second, "two\n", 4));
    ASSERT_EQ(std::fseek(first, 0, SEEK_SET), 0);
    ASSERT_EQ(lseek(fileno(second), 1, SEEK_SET), 1);
    EXPECT_TRUE(plat::AppendBytes(first, "three\n", 6));
    EXPECT_TRUE(plat::AppendBytes(second, "four\n", 5));
    EXPECT_EQ(testsupport::ReadFile(path), "one\ntwo\nthree\nfour\n");
    std::fclose(first);
    std::fclose(second);
}

TEST_F(LogTest, MessagesKeepTheirNewlinesAndLongOnesAreCut) {
    WriteLog(LOG_INFO, "n.cpp", 1, "ends in newline\n");
    WriteLog(LOG_INFO, "n.cpp", 2, "two\nparts");
    std::string medium(3000, 'm');  // past the small buffer
    WriteLog(LOG_INFO, "n.cpp", 3, "%s", medium.c_str());
    std::string huge(5000000, 'h');
    WriteLog(LOG_INFO, "n.cpp", 4, "%s", huge.c_str());
    std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_TRUE(lines[0].ends_with("]: ends in newline"));
    EXPECT_EQ(lines[1], "");
    EXPECT_TRUE(lines[2].ends_with("]: two"));
    EXPECT_EQ(lines[3], "parts");
    EXPECT_TRUE(lines[4].ends_with("]: " + medium));
    size_t messageStart = lines[5].find("]: ") + 3;
    EXPECT_EQ(lines[5].size() - messageStart, 4194393u) << "cut to the writer's message limit";
}

// The message printf makes of a format and its arguments.
std::string Printed(const char* format, ...) __attribute__((format(GLANBOX_PRINTF_FORMAT, 1, 2)));
std::string Printed(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int size = std::vsnprintf(nullptr, 0, format, args);
    std::string text(static_cast<size_t>(size < 0 ? 0 : size) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, again);
    text.pop_back();
    va_end(again);
    va_end(args);
    return text;
}

// The writer formats the conversions of the library's own lines itself and
// leaves every other to vsnprintf: either way a message holds the bytes
// printf makes of it, at the limits of each type and on both sides of the
// length at which a line leaves the writer's stack buffer.
TEST_F(LogTest, MessagesHoldTheBytesPrintfMakes) {
    std::vector<std::string> expected;
#define LOG_AS_PRINTF(...)                               \
    do {                                                 \
        WriteLog(LOG_INFO, "f.cpp", 7, __VA_ARGS__);     \
        expected.push_back(Printed(__VA_ARGS__));        \
    } while (0)
    const char* volatile none = nullptr;  // unknown to the format checks
    const auto minusFive = static_cast<std::make_signed_t<size_t>>(-5);
    LOG_AS_PRINTF("plain text");
    LOG_AS_PRINTF("%s|%s|%s", "", "abc", "[x] y: z");
    LOG_AS_PRINTF("%d %d %d %d %i", 0, -1, INT_MIN, INT_MAX, -7);
    LOG_AS_PRINTF("%u %u", 0u, UINT_MAX);
    LOG_AS_PRINTF("%ld %ld %lu %li", LONG_MIN, LONG_MAX, ULONG_MAX, -12L);
    LOG_AS_PRINTF("%lld %lld %llu %lli", LLONG_MIN, LLONG_MAX, ULLONG_MAX, 0LL);
    LOG_AS_PRINTF("%zu %zu %zd", size_t{0}, SIZE_MAX, minusFive);
    LOG_AS_PRINTF("100%% %s%%%d", "sure", 9);
    LOG_AS_PRINTF("[Bench]start req>> %d", 1234567);
    LOG_AS_PRINTF("%5d|%-5d|%05d|%+d|% d", 42, 42, 42, 5, 5);
    LOG_AS_PRINTF("%x %X %02X %08x %o", 255u, 255u, 10u, 3u, 8u);
    LOG_AS_PRINTF("%.3s|%10s|%-4s|", "abcdef", "r", "l");
    LOG_AS_PRINTF("%c%c %hd %hhu %.2f", 'o', 'k', static_cast<short>(-3), static_cast<unsigned char>(250), 1.5);
    LOG_AS_PRINTF("%s and %d", none, 3);
    LOG_AS_PRINTF("%d then %s", 4, none);
    for (size_t size = 1960; size <= 2060; size += 3) {
        const std::string text(size, 'b');
        LOG_AS_PRINTF("%s", text.c_str());
        LOG_AS_PRINTF("%s%d", text.c_str(), -31);
        LOG_AS_PRINTF("%s%x", text.c_str(), 31u);
    }
#undef LOG_AS_PRINTF
    std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        const size_t at = lines[i].find("] [f.cpp:7] [Info]: ");
        ASSERT_NE(at, std::string::npos) << lines[i].substr(0, 120);
        EXPECT_EQ(lines[i].substr(at + 20), expected[i]) << "line " << i;
    }
}

TEST_F(LogTest, RotatesAtTenMebibytesAndReplacesTheBackup) {
    WriteLog(LOG_INFO, "r.cpp", 1, "creates the directory");
    testsupport::WriteFile(BackupFile(), "older backup\n");

    fs::resize_file(LogFile(), kLogRotateBytes - 1);
    LetTheWriterLookAgain();
    WriteLog(LOG_INFO, "r.cpp", 2, "appended");
    EXPECT_GT(fs::file_size(LogFile()), kLogRotateBytes - 1);
    EXPECT_EQ(ReadFile(BackupFile()), "older backup\n");

    fs::resize_file(LogFile(), kLogRotateBytes);
    LetTheWriterLookAgain();
    WriteLog(LOG_INFO, "r.cpp", 3, "rotated");
    EXPECT_EQ(fs::file_size(BackupFile()), kLogRotateBytes);
    std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with("[r.cpp:3] [Info]: rotated"));
}

// Two processes, each keeping the log open, write across a rotation that
// either of them may do: every line lands once, whole, in the log or the
// backup.
TEST_F(LogTest, TwoProcessesAcrossARotationLoseAndSplitNoLine) {
    WriteLog(LOG_INFO, "p.cpp", 1, "opens the log");
    fs::resize_file(LogFile(), kLogRotateBytes - 64 * 1024);
    LetTheWriterLookAgain();
    constexpr int kLines = 3000;
    const std::string padding(60, 'x');
    pid_t children[2];
    for (int p = 0; p < 2; ++p) {
        children[p] = fork();
        ASSERT_GE(children[p], 0);
        if (children[p] == 0) {
            for (int i = 0; i < kLines; ++i) WriteLog(LOG_INFO, "p.cpp", 2, "%d %d %s", p, i, padding.c_str());
            _exit(0);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    ASSERT_TRUE(fs::exists(BackupFile())) << "no rotation happened";
    std::set<std::pair<int, int>> seen;
    for (const std::string& file : {BackupFile(), LogFile()}) {
        std::istringstream text(ReadFile(file));
        for (std::string line; std::getline(text, line);) {
            size_t at = line.find("[p.cpp:2] [Info]: ");
            if (at == std::string::npos) continue;
            int p = -1;
            int i = -1;
            char rest[128] = {};
            ASSERT_EQ(std::sscanf(line.c_str() + at + 18, "%d %d %127s", &p, &i, rest), 3) << line;
            EXPECT_EQ(rest, padding) << line;
            EXPECT_TRUE(seen.insert({p, i}).second) << "twice: " << line;
        }
    }
    EXPECT_EQ(seen.size(), 2u * kLines);
}

TEST_F(LogTest, CreatesEveryMissingDirectoryAndTheFileOwnerOnly) {
    ASSERT_FALSE(fs::exists(dir.Path() + "/state"));
    WriteLog(LOG_INFO, "d.cpp", 1, "first");
    EXPECT_TRUE(fs::is_directory(logDir));
    struct stat st {};
    ASSERT_EQ(stat(LogFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A log or backup that an older version or another tool left readable to
// others is narrowed to owner-only access when it is opened.
TEST_F(LogTest, ExistingLogAndBackupAreNarrowedToTheOwner) {
    fs::create_directories(logDir);
    testsupport::WriteFile(LogFile(), "older line\n");
    testsupport::WriteFile(BackupFile(), "older backup\n");
    ASSERT_EQ(chmod(LogFile().c_str(), 0644), 0);
    ASSERT_EQ(chmod(BackupFile().c_str(), 0666), 0);
    WriteLog(LOG_INFO, "p.cpp", 1, "narrowed");
    for (const std::string& path : {LogFile(), BackupFile()}) {
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
    }
    EXPECT_EQ(ReadFile(BackupFile()), "older backup\n");
    EXPECT_EQ(Lines().size(), 2u);
}

// The zone is read anew at the next tick of the log clock: a zone changed
// after the first line shows in a line of a later tick, without anything
// else having read it in between.
TEST_F(LogTest, TimeStampsFollowAZoneChangedBetweenLines) {
    time_t now = time(nullptr);
    struct tm utc {};
    gmtime_r(&now, &utc);
    // Two zones whose local hours differ by 12 right now.
    testsupport::ScopedEnv first("TZ", "AAA" + std::to_string(utc.tm_hour - 3));
    WriteLog(LOG_INFO, "z.cpp", 1, "first");
    testsupport::ScopedEnv second("TZ", "BBB" + std::to_string(utc.tm_hour - 15));
    AdvanceLogClockForTests(1);
    WriteLog(LOG_INFO, "z.cpp", 2, "second");
    std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    int firstHour = -1, secondHour = -1;
    ASSERT_EQ(std::sscanf(lines[0].c_str(), "[%*d/%*d/%*d %d:", &firstHour), 1) << lines[0];
    ASSERT_EQ(std::sscanf(lines[1].c_str(), "[%*d/%*d/%*d %d:", &secondHour), 1) << lines[1];
    // Both hours read within a second or so, across an hour boundary at most.
    EXPECT_TRUE(firstHour == 3 || firstHour == 4) << lines[0];
    EXPECT_TRUE(secondHour == 15 || secondHour == 16) << lines[1];
}

// Texts from outside that are one line by nature cannot start a line of
// their own in the log.
TEST(EscapeLineBreaksTest, CarriageReturnAndLineFeedAreWrittenAsTwoCharacters) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"a\r\n[2026/01/05  9:05:03] [x.cpp:1] [Error]: forged", "a\\r\\n[2026/01/05  9:05:03] [x.cpp:1] [Error]: forged"},
        {"\n\n\r", "\\n\\n\\r"},
        {"", ""},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& [text, escaped] : cases) EXPECT_EQ(EscapeLineBreaks(text), escaped);
}

// A directory that cannot be made leaves the log unwritten: no file lands in
// the host's current directory, nor anywhere else.
TEST_F(LogTest, NeverWritesOutsideItsDirectory) {
    testsupport::WriteFile(dir.File("blocker"), "a file where a directory should be");
    testsupport::ScopedEnv blocked("GLANBOX_LOG_DIR", dir.File("blocker/log/"));
    BuildLogFilePath();
    testsupport::TempDir cwd;
    ASSERT_EQ(chdir(cwd.Path().c_str()), 0);
    WriteLog(LOG_ERROR, "f.cpp", 9, "nowhere");
    EXPECT_FALSE(fs::exists(cwd.File(kLogFileName)));
    EXPECT_EQ(std::distance(fs::directory_iterator(cwd.Path()), fs::directory_iterator()), 0);
    EXPECT_EQ(ReadFile(dir.File("blocker")), "a file where a directory should be");
}

// Two hosts that start at the same moment both make the log directory: the
// one whose mkdir finds it made already has it too.
TEST_F(LogTest, ADirectoryMadeByAnotherProcessCountsAsMade) {
    const std::string made = dir.File("made");
    ASSERT_TRUE(plat::MakeDirectory(made));
    EXPECT_TRUE(plat::MakeDirectory(made)) << "exists: success";
    testsupport::WriteFile(dir.File("plain"), "x");
    EXPECT_FALSE(plat::MakeDirectory(dir.File("plain"))) << "a file of that name is no directory";

    // Writers that find the directory missing and race to make it all log there.
    const std::string shared = dir.File("a/b/c/d/");
    testsupport::ScopedEnv logDir("GLANBOX_LOG_DIR", shared);
    constexpr int kRacers = 8;
    std::vector<std::thread> racers;
    std::atomic<bool> go{false};
    std::vector<int> results(kRacers, 0);
    for (int i = 0; i < kRacers; ++i)
        racers.emplace_back([&, i] {
            while (!go.load()) std::this_thread::yield();
            results[i] = MakeDirectoryChain(shared) ? 1 : 0;
        });
    go = true;
    for (auto& racer : racers) racer.join();
    for (int i = 0; i < kRacers; ++i) EXPECT_EQ(results[i], 1) << "racer " << i;
    BuildLogFilePath();
    WriteLog(LOG_ERROR, "r.cpp", 3, "raced");
    EXPECT_NE(ReadFile(shared + kLogFileName).find("[r.cpp:3] [Error]: raced"), std::string::npos);
}

TEST_F(LogTest, NothingIsWrittenOnceThePathIsReleased) {
    ReleaseLogFilePath();
    WriteLog(LOG_UNKNOWN, "u.cpp", 1, "after release");
    EXPECT_FALSE(fs::exists(LogFile()));
}

// Threads write while the path is released (UnInit's last step): the lines
// written before are in the file, whole and in each thread's order, and
// none lands after the release has returned.
TEST_F(LogTest, ReleaseWhileThreadsWriteWaitsForTheirLinesAndStopsTheRest) {
    constexpr int kThreads = 4;
    constexpr long kLinesBefore = 200;
    constexpr long kCallsAfter = 200;
    std::atomic<bool> stop{false};
    std::vector<std::atomic<long>> calls(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (long i = 0; !stop; ++i) {
                WriteLog(LOG_INFO, "u.cpp", 4, "t%d i%ld end", t, i);
                ++calls[t];
            }
        });
    }
    auto everyThreadPast = [&](long count) {
        for (auto& made : calls)
            if (made < count) return false;
        return true;
    };
    while (!everyThreadPast(kLinesBefore)) std::this_thread::yield();
    // Calls ended before the release began, and ended by the time it returned.
    std::vector<long> beforeRelease(kThreads);
    for (int t = 0; t < kThreads; ++t) beforeRelease[t] = calls[t];
    ReleaseLogFilePath();
    std::vector<long> atRelease(kThreads);
    for (int t = 0; t < kThreads; ++t) atRelease[t] = calls[t];
    const std::string released = ReadFile(LogFile());
    long most = 0;
    for (long made : atRelease) most = std::max(most, made);
    while (!everyThreadPast(most + kCallsAfter)) std::this_thread::yield();
    stop = true;
    for (auto& thread : threads) thread.join();

    EXPECT_EQ(ReadFile(LogFile()), released) << "written after the release";
    std::vector<long> next(kThreads, 0);
    for (const std::string& line : Lines()) {
        int t = -1;
        long i = -1;
        char end[8] = {};
        ASSERT_EQ(std::sscanf(line.c_str(), "[%*d/%*d/%*d %*d:%*d:%*d] [u.cpp:4] [Info]: t%d i%ld %7s", &t, &i, end), 3)
            << line;
        ASSERT_TRUE(t >= 0 && t < kThreads) << line;
        EXPECT_STREQ(end, "end") << line;
        EXPECT_EQ(i, next[t]) << "thread " << t << " out of order";
        next[t] = i + 1;
    }
    // Every call ended before the release wrote its line; a line written
    // is that of a call begun before the release returned.
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_GE(next[t], beforeRelease[t]) << "thread " << t;
        EXPECT_LE(next[t], atRelease[t] + 1) << "thread " << t;
    }
}

TEST_F(LogTest, EightWritersKeepLinesWholeAndRotateOnce) {
    constexpr int kThreads = 8;
    constexpr int kLinesEach = 300;
    WriteLog(LOG_INFO, "w.cpp", 1, "start");
    // Just below the limit: the first lines of the threads trigger the rotation.
    std::string filler(kLogRotateBytes - 200 - fs::file_size(LogFile()), 'f');
    filler.back() = '\n';
    std::ofstream(LogFile(), std::ios::app) << filler;
    LetTheWriterLookAgain();

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            std::string payload(200 + t, static_cast<char>('a' + t));
            for (int i = 0; i < kLinesEach; ++i) WriteLog(LOG_INFO, "w.cpp", 2, "t%d i%d %s", t, i, payload.c_str());
        });
    }
    for (auto& thread : threads) thread.join();

    std::vector<int> perThread(kThreads, 0);
    for (const std::string& path : {BackupFile(), LogFile()}) {
        std::istringstream in(ReadFile(path));
        std::string line;
        while (std::getline(in, line)) {
            if (line.find("[w.cpp:2]") == std::string::npos) continue;
            int year, month, day, hour, minute, second, t, i, used = 0;
            ASSERT_EQ(std::sscanf(line.c_str(), "[%4d/%2d/%2d %2d:%2d:%2d] [w.cpp:2] [Info]: t%d i%d %n", &year,
                                  &month, &day, &hour, &minute, &second, &t, &i, &used), 8)
                << line.substr(0, 120);
            ASSERT_TRUE(t >= 0 && t < kThreads && used > 0) << line.substr(0, 120);
            EXPECT_EQ(line.substr(static_cast<size_t>(used)), std::string(200 + t, static_cast<char>('a' + t)))
                << "a whole line of thread " << t;
            ++perThread[t];
        }
    }
    EXPECT_LT(fs::file_size(LogFile()), kLogRotateBytes / 2) << "one rotation, into a fresh file";
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(perThread[t], kLinesEach) << "thread " << t;
}

}  // namespace

namespace {

// Another process rotates, replaces or deletes the log that this one keeps
// open. The writer sees it at its next look at the name, kLogNameCheckMs
// at most later (moved clock here): the next line goes to a file at the
// log's name, and the lines before it are in the moved file or the new one.
TEST_F(LogTest, AnotherProcessesRotationOrReplacementIsNoticed) {
    enum class Change { Rotate, Replace, Delete };
    for (Change change : {Change::Rotate, Change::Replace, Change::Delete}) {
        fs::remove(BackupFile());
        fs::remove(LogFile());
        LetTheWriterLookAgain();
        WriteLog(LOG_INFO, "o.cpp", 1, "before");
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            bool done = change == Change::Delete ? unlink(LogFile().c_str()) == 0
                                                 : rename(LogFile().c_str(), BackupFile().c_str()) == 0;
            if (done && change == Change::Replace) testsupport::WriteFile(LogFile(), "replaced\n");
            _exit(done ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        LetTheWriterLookAgain();
        WriteLog(LOG_INFO, "o.cpp", 2, "after");
        std::string log = ReadFile(LogFile());
        EXPECT_NE(log.find("[o.cpp:2] [Info]: after\n"), std::string::npos) << static_cast<int>(change);
        EXPECT_EQ(log.find("[o.cpp:1]"), std::string::npos) << static_cast<int>(change);
        if (change == Change::Replace) {
            EXPECT_TRUE(log.starts_with("replaced\n")) << log;
        }
        if (change != Change::Delete) {
            EXPECT_NE(ReadFile(BackupFile()).find("[o.cpp:1] [Info]: before\n"), std::string::npos);
        }
    }
}

// Lines of eight threads stay whole, and each thread's lines are in the
// file in the order it wrote them, all of them there when the writers end.
TEST_F(LogTest, EightThreadsKeepTheirLinesWholeAndInOrder) {
    constexpr int kThreads = 8;
    constexpr int kLinesEach = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            std::string payload(50 + 7 * t, static_cast<char>('a' + t));
            for (int i = 0; i < kLinesEach; ++i) WriteLog(LOG_INFO, "q.cpp", 5, "t%d i%d %s", t, i, payload.c_str());
        });
    }
    for (auto& thread : threads) thread.join();
    std::vector<int> next(kThreads, 0);
    for (const std::string& line : Lines()) {
        int t = -1, i = -1, used = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "[%*d/%*d/%*d %*d:%*d:%*d] [q.cpp:5] [Info]: t%d i%d %n", &t, &i, &used), 2)
            << line;
        ASSERT_TRUE(t >= 0 && t < kThreads && used > 0) << line;
        EXPECT_EQ(line.substr(static_cast<size_t>(used)), std::string(50 + 7 * t, static_cast<char>('a' + t))) << line;
        EXPECT_EQ(i, next[t]) << "thread " << t << " out of order";
        next[t] = i + 1;
    }
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kLinesEach) << "thread " << t;
}

}  // namespace
