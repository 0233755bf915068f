// The weather card's two exports, run through the library as a host loads it,
// against the local HTTPS test cloud and the stand-in bridge.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "cardhost.h"
#include "cardrows.h"
#include "weather_rows.h"
#include "glanboxmsghandle.h"
#include "testsupport.h"

namespace {

using namespace weatherrows;

using cardkit::CardRows;
// Each row of WeatherRows becomes one instance of the shared CardRows suite, named by RowName, so
// both exports get the common request, log, unreachable-cloud and masking checks.
INSTANTIATE_TEST_SUITE_P(Weather, CardRows, cardkit::RowsOf(WeatherRows), cardkit::RowName);

// Each test gets a fresh CardHost. The cloud answer for kPath is registered in the constructor,
// before any Init, so every post the library makes gets the same small JSON back.
class WeatherTest : public ::testing::Test {
protected:
    WeatherTest() : host_(std::make_unique<CardHost>()) {
        host_->Cloud().Answer(kPath, 200, "{\"weather\":\"sunny\"}");
    }

    // Each case calls this right after its export call, so each comparison covers only that call's
    // request body.
    std::string TakeBody() { return cardkit::TakeOnlyBody(host_->Cloud()); }

    std::unique_ptr<CardHost> host_;
};

// One QueryNewWeather call's arguments and the expected "location" text to splice into
// WeatherBody; the text is empty when no location member is expected.
struct PlaceCase {
    bool noPlace;
    const GLANBOX_WCHAR* country;
    const GLANBOX_WCHAR* province;
    const GLANBOX_WCHAR* city;
    std::string location;
};

// Traced from the cases: noPlace true drops "location" whatever the three texts are. With noPlace
// false, a null or empty country becomes "country": null, an empty or null province or city is
// left out, and a given one is written after country in the order province, then city.
TEST_F(WeatherTest, PlaceRules) {
    const std::string noCountry = "\t\t\t\"country\":\tnull";
    const std::vector<PlaceCase> cases = {
        {true, u"DE", u"Bayern", u"Berlin", ""},
        {true, nullptr, nullptr, nullptr, ""},
        {false, u"", u"", u"", Location(noCountry)},
        {false, nullptr, nullptr, nullptr, Location(noCountry)},
        {false, nullptr, nullptr, u"Berlin", Location(noCountry + ",\n\t\t\t\"city\":\t\"Berlin\"")},
        {false, u"", u"Bayern", nullptr, Location(noCountry + ",\n\t\t\t\"province\":\t\"Bayern\"")},
        {false, u"DE", u"", u"", Location("\t\t\t\"country\":\t\"DE\"")},
    };
    ASSERT_TRUE(host_->Init());
    for (const PlaceCase& c : cases) {
        // The pointer difference gives the case's index, so a failure names which entry of cases
        // broke.
        SCOPED_TRACE(std::to_string(&c - cases.data()));
        HostBuffer out(256);
        EXPECT_TRUE(Weather(*host_, c.noPlace, c.country, c.province, c.city, out.data(), out.size()));
        EXPECT_EQ(TakeBody(), WeatherBody(c.location));
        EXPECT_EQ(out.Text(), "{\"weather\":\"sunny\"}");
    }
}

// The expected lists show the rule: pieces are cut at commas, empty pieces are dropped (",,,"
// gives no entries, ",a,,b," gives a and b), and colons and spaces stay inside a keyword.
TEST_F(WeatherTest, KeywordsAreSplitAtCommas) {
    const std::vector<std::pair<const GLANBOX_WCHAR*, std::vector<std::string>>> cases = {
        {u"Berlin", {"Berlin"}},
        {u"", {}},
        {u",,,", {}},
        {u",a,,b,", {"a", "b"}},
        {u"a:b c", {"a:b c"}},
    };
    ASSERT_TRUE(host_->Init());
    for (const auto& [keywords, expected] : cases) {
        SCOPED_TRACE(testsupport::U8(keywords));
        HostBuffer out(256);
        EXPECT_TRUE(Cities(*host_, keywords, out.data(), static_cast<int>(out.size())));
        EXPECT_EQ(TakeBody(), CityListBody(Values(expected)));
    }
}

TEST_F(WeatherTest, ThousandsOfKeywordsInAMebibyte) {
    std::string keywords;
    // Once the loop ends, count is the number of non-empty keywords. The trailing comma leaves
    // only an empty piece, which the splitting rule drops, so exactly count entries are expected.
    int count = 0;
    while (keywords.size() < (1u << 20)) keywords += "city" + std::to_string(count++) + ",";
    ASSERT_TRUE(host_->Init());
    HostBuffer out(256);
    ASSERT_TRUE(Cities(*host_, U16(keywords).c_str(), out.data(), static_cast<int>(out.size())));
    std::vector<CloudRequest> requests = host_->Cloud().Requests();
    ASSERT_EQ(requests.size(), 1u);
    // The body is parsed rather than compared as text. The walk goes
    // data.abilities[0].slots.searchKeyword.values, and a missing member anywhere yields null,
    // which makes the size check fail.
    cJSON* root = cJSON_Parse(requests[0].body.c_str());
    ASSERT_NE(root, nullptr);
    const cJSON* ability = cJSON_GetArrayItem(
        cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(root, "data"), "abilities"), 0);
    const cJSON* values = cJSON_GetObjectItemCaseSensitive(
        cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(ability, "slots"), "searchKeyword"),
        "values");
    ASSERT_EQ(cJSON_GetArraySize(values), count);
    // Checking the last entry shows nothing was cut off at the end of the mebibyte input.
    const cJSON* last = cJSON_GetArrayItem(values, count - 1);
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(last, "real")),
                 ("city" + std::to_string(count - 1)).c_str());
    cJSON_Delete(root);
    // The keywords are masked in both request lines.
    EXPECT_EQ(host_->CountLog("city1"), 0);
}

// Each refusal must return false, leave the buffer at its fill, and add exactly one error line.
// The request count is checked once after the loop, so it covers all four refusals.
TEST_F(WeatherTest, RefusalsSendNothing) {
    struct Refusal {
        const char* name;
        std::function<bool(const CardHost&, char*)> call;
        const char* line;
    };
    const std::vector<Refusal> refusals = {
        {"weather null buffer",
         [](const CardHost& h, char*) { return Weather(h, true, nullptr, nullptr, nullptr, nullptr, 64); },
         "[Error]: [QueryNewWeather]pRespone error"},
        {"cities null buffer", [](const CardHost& h, char*) { return Cities(h, u"Berlin", nullptr, 64); },
         "[Error]: [QueryCityLists]param error"},
        {"cities null keywords", [](const CardHost& h, char* b) { return Cities(h, nullptr, b, 64); },
         "[Error]: [QueryCityLists]param error"},
        {"cities negative size", [](const CardHost& h, char* b) { return Cities(h, u"Berlin", b, -1); },
         "[Error]: [QueryCityLists]param error"},
    };
    ASSERT_TRUE(host_->Init());
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        // A snapshot taken before the call lets the comparison see only the lines this refusal
        // added.
        std::vector<std::string> before = host_->LogMessages();
        HostBuffer out(64);
        EXPECT_FALSE(refusal.call(*host_, out.data()));
        EXPECT_TRUE(out.Untouched());
        EXPECT_EQ(host_->LogMessagesSince(before), std::vector<std::string>{refusal.line});
    }
    EXPECT_EQ(host_->Cloud().RequestCount(), 0u);
}

// Init is never called here. Both exports must refuse without writing, logging or posting
// anything.
TEST_F(WeatherTest, NotInitialisedIsSilent) {
    HostBuffer out(64);
    EXPECT_FALSE(Weather(*host_, false, u"DE", nullptr, nullptr, out.data(), out.size()));
    EXPECT_FALSE(Cities(*host_, u"Berlin", out.data(), static_cast<int>(out.size())));
    EXPECT_TRUE(out.Untouched());
    EXPECT_TRUE(host_->LogMessages().empty());
    EXPECT_EQ(host_->Cloud().RequestCount(), 0u);
}

// cJSON's allocation hooks, as a host sets them through the library: while
// g_failAllocations is set, every allocation fails and no body can be built.
std::atomic<bool> g_failAllocations{false};

// The flag is atomic, so a read from another thread sees the value the test last set.
void* FailingMalloc(size_t size) {
    return g_failAllocations ? nullptr : std::malloc(size);
}

// A city list that cannot be built leaves "param error" in the buffer, as far
// as it fits, and sends nothing.
TEST_F(WeatherTest, UnbuiltCityListAnswersParamErrorWithinTheBuffer) {
    // The hook setter is fetched from the library, so the hooks replace the allocator of the
    // library's own cJSON, not this test's.
    auto initHooks = host_->Get<decltype(cJSON_InitHooks)>("cJSON_InitHooks");
    ASSERT_TRUE(host_->Init());
    cJSON_Hooks hooks{FailingMalloc, std::free};
    initHooks(&hooks);
    // "param error" is 11 characters plus a terminator, 12 bytes. With size 100 or 12 all 12 bytes
    // are written; with 11 or 1 only a lone terminator is written at byte 0; with 0 nothing is
    // written.
    const std::vector<std::pair<int, std::string>> cases = {
        {100, std::string("param error\0", 12)},
        {12, std::string("param error\0", 12)},
        {11, std::string(1, '\0')},
        {1, std::string(1, '\0')},
        {0, ""},
    };
    for (const auto& [size, written] : cases) {
        SCOPED_TRACE(size);
        HostBuffer out(100);
        // Allocations fail only around the call, so the test's own strings and gtest allocations
        // are not affected.
        g_failAllocations = true;
        bool result = Cities(*host_, u"Berlin", out.data(), size);
        g_failAllocations = false;
        EXPECT_FALSE(result);
        // The expected bytes must appear at the start of the buffer, and every byte after them
        // must still hold the fill.
        EXPECT_EQ(std::string(out.bytes.begin(), out.bytes.begin() + static_cast<long>(written.size())), written);
        EXPECT_EQ(std::string(out.bytes.begin() + static_cast<long>(written.size()), out.bytes.end()),
                  std::string(100 - written.size(), out.fill));
    }
    // Null restores cJSON's default allocator, so later tests in this process are not affected.
    initHooks(nullptr);
    EXPECT_EQ(host_->Cloud().RequestCount(), 0u);
    // The request is logged whatever the build gave; the URL line is not.
    EXPECT_EQ(host_->CountLog("[Info]: qry city list:"), 5);
    EXPECT_EQ(host_->CountLog("[QueryCityLists]start req>>"), 0);
}

// The copy-back rule for a size given as int: N = 101 needs 203 bytes.
TEST_F(WeatherTest, CityAnswerIsCopiedOnlyIntoRoomForIt) {
    // A 100-character answer plus its terminator is 101 bytes. The export asks for twice that plus
    // one, 203, before it copies anything.
    const std::string answer(100, 'c');
    host_->Cloud().Answer(kPath, 200, answer);
    ASSERT_TRUE(host_->Init());
    HostBuffer small(202);
    // 202 is one byte short, so the call still succeeds but leaves the buffer untouched.
    EXPECT_TRUE(Cities(*host_, u"Berlin", small.data(), 202));
    EXPECT_TRUE(small.Untouched());
    HostBuffer room(204);
    EXPECT_TRUE(Cities(*host_, u"Berlin", room.data(), 203));
    EXPECT_EQ(room.Text(), answer);
    // Only 101 bytes are written even though 203 were required. Byte 202, the last one inside the
    // given size, keeps the fill.
    EXPECT_EQ(room.bytes[202], room.fill);
}

}  // namespace
