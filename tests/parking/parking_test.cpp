// The bound of the parking stores: count and bytes, the oldest entry dropped
// first with one Error line, a replaced key counted once.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/parking.h"
#include "glanboxmsghandle/outsizestore.h"
#include "log/writelog.h"
#include "testsupport.h"

using namespace glanbox;

namespace {

// Each test gets a fresh temp directory whose "log/" subdirectory is exported as GLANBOX_LOG_DIR.
// Members are built in declaration order, so logDir is made from dir before env reads it, and env
// is in place before SetUp runs.
class ParkingTest : public ::testing::Test {
protected:
    void SetUp() override {
        LogLevelMask = 10;
        // The log path is rebuilt after env has set GLANBOX_LOG_DIR, so the writer logs into this
        // test's directory and not into one left by an earlier test.
        BuildLogFilePath();
    }
    // Only lines tagged "[Error]: " are kept, so a test counts the parking drop messages and
    // ignores lines at other levels.
    std::vector<std::string> Errors() const {
        std::vector<std::string> errors;
        for (const std::string& line : testsupport::ReadLogLines(logDir))
            if (line.find("[Error]: ") != std::string::npos) errors.push_back(line);
        return errors;
    }

    testsupport::TempDir dir;
    std::string logDir = dir.Path() + "/log/";
    testsupport::ScopedEnv env{"GLANBOX_LOG_DIR", logDir};
};

struct Step {
    const char* key;
    std::size_t bytes;
};

// One scenario: the two limits, the Park calls in order, the keys expected to survive with their
// byte total, and the keys expected to be gone.
struct BoundCase {
    const char* name;
    std::size_t maxEntries;
    std::size_t maxBytes;
    std::vector<Step> parked;
    std::vector<const char*> kept;
    std::size_t keptBytes;
    std::vector<const char*> dropped;  // in the order they were dropped
};

TEST_F(ParkingTest, OldestEntriesGiveWayToCountAndBytes) {
    // In "a large one pushes out two", a, b and c give 90 bytes and d brings the total to 150.
    // Dropping a leaves 120, still over 100, and dropping b leaves 90. In the replaced-key case, a
    // is re-parked at 50, which gives 2 entries and 60 bytes, and a becomes the newest. c raises
    // this to 70 and d makes 4 entries, so the oldest, b, goes, and 70 bytes remain.
    const BoundCase cases[] = {
        {"within both", 3, 100, {{"a", 10}, {"b", 10}, {"c", 10}}, {"a", "b", "c"}, 30, {}},
        {"one over the count", 3, 100, {{"a", 10}, {"b", 10}, {"c", 10}, {"d", 10}}, {"b", "c", "d"}, 30, {"a"}},
        {"over the bytes", 10, 100, {{"a", 40}, {"b", 40}, {"c", 40}}, {"b", "c"}, 80, {"a"}},
        {"a large one pushes out two", 10, 100, {{"a", 30}, {"b", 30}, {"c", 30}, {"d", 60}}, {"c", "d"}, 90,
         {"a", "b"}},
        {"larger than the limit: kept alone", 10, 100, {{"a", 10}, {"b", 10}, {"c", 500}}, {"c"}, 500,
         {"a", "b"}},
        {"a replaced key is counted once and is the newest", 3, 100,
         {{"a", 10}, {"b", 10}, {"a", 50}, {"c", 10}, {"d", 10}}, {"a", "c", "d"}, 70, {"b"}},
    };
    for (const BoundCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no log, so the Error count checked below belongs to this case
        // alone.
        std::filesystem::remove_all(logDir);
        // The writer looks at its file's name at intervals: move its clock so
        // that it sees the removal before the next line.
        AdvanceLogClockForTests(kLogNameCheckMs);
        Parking<std::string, std::string> parking("[Test]", c.maxEntries, c.maxBytes);
        for (const Step& step : c.parked) parking.Park(step.key, std::string("answer ") + step.key, step.bytes);
        for (const char* key : c.kept) {
            const std::string* value = parking.Find(key);
            ASSERT_NE(value, nullptr) << key;
            EXPECT_EQ(*value, std::string("answer ") + key);
        }
        EXPECT_EQ(parking.size(), c.kept.size());
        EXPECT_EQ(parking.bytes(), c.keptBytes);
        for (const char* key : c.dropped) EXPECT_EQ(parking.Find(key), nullptr) << key;
        std::vector<std::string> errors = Errors();
        // Each dropped entry writes exactly one Error line, so the line count equals the number of
        // drops.
        ASSERT_EQ(errors.size(), c.dropped.size());
        for (const std::string& line : errors)
            EXPECT_NE(line.find("[Test] parking full: dropped the oldest answer ("), std::string::npos) << line;
    }
}

// Erasing a returns its 60 bytes, and erasing an unknown key changes nothing. b and c then fill
// both limits exactly (2 entries, 60 + 40 = 100), and reaching a limit without passing it drops
// nothing.
TEST_F(ParkingTest, ErasedEntriesFreeTheirRoom) {
    Parking<std::string, std::string> parking("[Test]", 2, 100);
    parking.Park("a", "x", 60);
    parking.Erase("a");
    parking.Erase("never parked");
    parking.Park("b", "y", 60);
    parking.Park("c", "z", 40);
    EXPECT_EQ(parking.size(), 2u);
    EXPECT_EQ(parking.bytes(), 100u);
    EXPECT_TRUE(Errors().empty());
}

// The large-answer store at the header's own count limit: the first answer
// gives way to the one beyond it, with one Error line, and the rest are
// still handed over.
TEST_F(ParkingTest, OutSizeStoreKeepsTheHeadersLimit) {
    OutSizeStore store;
    // Widens each byte to one UTF-16 unit and adds a terminator. For "answer0" that is 7 units
    // plus 1, which is 16 bytes, the figure expected in the drop line below.
    auto text = [](const std::string& content) {
        OutSizeStore::Text units(new char16_t[content.size() + 1]);
        for (std::size_t i = 0; i < content.size(); ++i) units[i] = static_cast<char16_t>(content[i]);
        units[content.size()] = 0;
        return units;
    };
    // Parking one more than the header's count limit forces exactly one drop, and that drop is
    // key0, the oldest.
    const int parked = GLANBOX_PARKED_ANSWERS_MAX + 1;
    for (int i = 0; i < parked; ++i) store.Park("key" + std::to_string(i), text("answer" + std::to_string(i)));
    OutSizeStore::Text out;
    EXPECT_EQ(store.Take("key0", 100, out), OutSizeStore::Taken::Absent);
    ASSERT_EQ(store.Take("key1", 100, out), OutSizeStore::Taken::Handed);
    EXPECT_EQ(std::u16string(out.get()), u"answer1");
    const std::string last = "key" + std::to_string(parked - 1);
    // The newest answer, whose arrival caused the drop, is still handed over.
    EXPECT_EQ(store.Take(last, 100, out), OutSizeStore::Taken::Handed);
    std::vector<std::string> errors = Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("[GetOutSizeResponse] parking full: dropped the oldest answer (16 bytes), 1024 kept"),
              std::string::npos)
        << errors[0];
}

}  // namespace
