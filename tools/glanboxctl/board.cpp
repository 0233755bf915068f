#include "glanboxctl/board.h"

#include <cjson/cJSON.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <type_traits>

#include "glanboxmsghandle.h"

namespace glanboxctl {
namespace {

using testsupport::Module;
using testsupport::U8;
using W = GLANBOX_WCHAR;

// The card exports as the host calls them. Declared here rather than taken
// from the header so that a library without one of them is reported, not
// refused at build time.
using BufU = bool(char*, unsigned int);
using BufI = bool(char*, int);
using IntBufI = int(char*, int);
using TextBufU = bool(const W*, char*, unsigned int);
using TextBufI = bool(const W*, char*, int);
using TwoTextsBufU = bool(const W*, const W*, char*, unsigned int);
using WeatherFn = bool(bool, const W*, const W*, const W*, char*, unsigned int);
using AgendaLenFn = int(const W*, char*, int);
using AgendaDataFn = int(const W*, char*, int);
using ViewStyleFn = bool(int, char*, int);
using NewsQueryFn = bool(const ST_NewsQuery*, char*, int);
using IdListFn = bool(int, char*, int);
using ServicesFn = bool(const char*, const char*, unsigned int, int, char*, int);
using SettingFn = int(const char*, int, char*, int);
using SwitchFn = int();
using ParamFn = bool(const char*, char*, unsigned int);

// The library to call and where the stand-in cloud keeps its tally ("" when
// no cloud tells).
struct Source {
    // A reference, so the Module must outlive every Source and every fetch made through it.
    const Module& library;
    std::string statsFile;
};

// Every call is told this byte size, and Answer holds exactly this many bytes as zeroed UTF-16
// units.
constexpr int kAnswerBytes = 256 * 1024;
// Compared as text after ScalarText, so a numeric "code" would print differently and fail the
// check.
const char kSuccessCode[] = "0000000000";

// What a card call gave: a JSON answer to read, a result that is the whole
// answer, or a failure.
enum class Outcome { Failed, Answered, Settled };

struct Answer {
    // Zero-filled, so a call that writes nothing leaves Text() empty, and Fetch reports that case.
    std::vector<W> units = std::vector<W>(kAnswerBytes / sizeof(W), 0);
    char* Bytes() { return reinterpret_cast<char*>(units.data()); }
    std::string Text() const { return U8(units.data()); }
};

const char* Bool(bool value) { return value ? "true" : "false"; }

using JsonPtr = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

// Numbers go through the stream's default six significant digits: 98213 stays "98213", while
// 1234567 becomes "1.23457e+06". Objects, arrays, null and a null item all give "".
std::string ScalarText(const cJSON* item) {
    if (cJSON_IsString(item)) return item->valuestring;
    if (cJSON_IsNumber(item)) {
        std::ostringstream out;
        out << item->valuedouble;
        return out.str();
    }
    if (cJSON_IsBool(item)) return cJSON_IsTrue(item) ? "true" : "false";
    return "";
}

// "Cloudy · date 2026-12-14 · low -1 · high 4": the title, then the few
// members a reader looks for.
std::string ItemLine(const cJSON* item) {
    // Details are appended in this fixed order, whatever order the JSON uses.
    static const char* const kDetails[] = {"date", "low", "high", "startTime", "location", "state", "vendor",
                                           "source", "duration", "imageUrl", "value", "heat", "category"};
    std::string line = ScalarText(cJSON_GetObjectItemCaseSensitive(item, "title"));
    // A title-less object gives "" here too; this step is meant for list elements that are plain
    // strings or numbers.
    if (line.empty()) line = ScalarText(item);
    for (const char* name : kDetails) {
        std::string value = ScalarText(cJSON_GetObjectItemCaseSensitive(item, name));
        // Empty values are skipped, so "location":"" adds nothing to the line.
        if (!value.empty()) line += std::string(" · ") + name + " " + value;
    }
    const cJSON* steps = cJSON_GetObjectItemCaseSensitive(item, "steps");
    // Summarises the nested list by its length and newest entry: a parcel with three steps adds "3
    // steps, last: Out for delivery".
    if (cJSON_IsArray(steps) && cJSON_GetArraySize(steps) > 0) {
        const cJSON* last = cJSON_GetArrayItem(steps, cJSON_GetArraySize(steps) - 1);
        line += " · " + std::to_string(cJSON_GetArraySize(steps)) + " steps, last: " +
                ScalarText(cJSON_GetObjectItemCaseSensitive(last, "title"));
    }
    return line;
}

// Reads a JSON answer: its code must be the success code; the first list in
// it gives the items.
void ReadJsonAnswer(Card& card) {
    JsonPtr root(cJSON_Parse(card.answer.c_str()), cJSON_Delete);
    if (!cJSON_IsObject(root.get())) {
        // Quotes only the first 60 bytes of the answer, so the problem text stays one short line.
        card.problem = "the cloud's answer is not a JSON object: " + card.answer.substr(0, 60);
        return;
    }
    std::string code = ScalarText(cJSON_GetObjectItemCaseSensitive(root.get(), "code"));
    if (code != kSuccessCode) {
        card.problem = "the cloud answered code \"" + code + "\" (" +
                       ScalarText(cJSON_GetObjectItemCaseSensitive(root.get(), "desc")) + ")";
        return;
    }
    // A success code alone marks the card ok, even when the answer has no list.
    card.ok = true;
    card.heading = "code " + code;
    const cJSON* member = nullptr;
    // Only the first array member counts; the return below stops the scan, so later lists are
    // never shown.
    cJSON_ArrayForEach(member, root.get()) {
        if (cJSON_IsArray(member)) {
            card.heading += std::string(", ") + member->string + ": " + std::to_string(cJSON_GetArraySize(member)) +
                            " items";
            const cJSON* item = nullptr;
            cJSON_ArrayForEach(item, member) card.items.push_back(ItemLine(item));
            return;
        }
    }
    // With no list, known scalar members fill the heading: the bind answer gives "code 0000000000,
    // abilityId BUILTIN_CALENDAR, bound true".
    for (const char* name : {"value", "result", "abilityId", "bound"}) {
        std::string value = ScalarText(cJSON_GetObjectItemCaseSensitive(root.get(), name));
        if (!value.empty()) card.heading += std::string(", ") + name + " " + value;
    }
}

// Looks the export up, calls it through call(fn, answer, card) and reads
// what came back.
// What the stand-in cloud counted so far, from its stats file.
struct CloudTally {
    long requests = 0;
    long connections = 0;
};

// Reads "name value" pairs and ignores unknown names. No path, a missing file, or a file without
// both counters gives nothing, so no cost is reported.
std::optional<CloudTally> ReadTally(const std::string& statsFile) {
    if (statsFile.empty()) return std::nullopt;
    std::ifstream in(statsFile);
    CloudTally tally;
    bool haveRequests = false, haveConnections = false;
    std::string name;
    long value = 0;
    // Stops at the first pair that does not parse as a word followed by a number.
    while (in >> name >> value) {
        if (name == "requests") tally.requests = value, haveRequests = true;
        if (name == "connections") tally.connections = value, haveConnections = true;
    }
    if (!haveRequests || !haveConnections) return std::nullopt;
    return tally;
}

// Times the call and, where the cloud keeps a tally, counts what it cost.
template <typename Call>
Outcome Measured(const Source& source, Card& card, Call call) {
    // Both reads lie outside the timed span, so millis covers only the call itself.
    std::optional<CloudTally> before = ReadTally(source.statsFile);
    auto start = std::chrono::steady_clock::now();
    Outcome outcome = call();
    card.millis = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::optional<CloudTally> after = ReadTally(source.statsFile);
    // Costs are set only when both reads succeed. For example, a request count that goes from 5 to
    // 7 gives posts 2.
    if (before && after) {
        card.posts = after->requests - before->requests;
        card.connections = after->connections - before->connections;
    }
    return outcome;
}

template <typename Fn, typename Call>
Card Fetch(const Source& source, const char* family, const char* name, Call call) {
    const Module& library = source.library;
    Card card;
    card.family = family;
    card.exportName = name;
    void* symbol = library.Find(name);
    if (symbol == nullptr) {
        card.problem = "this library has no export " + std::string(name);
        return card;
    }
    card.present = true;
    Answer answer;
    // The export is called through the declared Fn type, with the shared Answer buffer and the
    // card, so the call can record its result and any problem.
    Outcome outcome = Measured(source, card, [&] { return call(reinterpret_cast<Fn*>(symbol), answer, card); });
    if (outcome == Outcome::Failed) {
        card.refused = true;
        card.heading.clear();
        // A problem the call set itself is kept; otherwise it reads, for example, "BindAgenda
        // returned false".
        card.problem = card.problem.empty() ? name + std::string(" returned ") + card.result : card.problem;
        return card;
    }
    // A settled call has already written its heading and value, so the buffer is never read.
    if (outcome == Outcome::Settled) {
        card.ok = true;
        return card;
    }
    card.answer = answer.Text();
    card.answerBytes = card.answer.size();
    // Empty text means nothing was written, or that the first unit is zero.
    if (card.answer.empty()) {
        card.problem = "no answer in the buffer (larger than " + std::to_string(kAnswerBytes) + " bytes?)";
        return card;
    }
    ReadJsonAnswer(card);
    return card;
}

Outcome FromBool(bool result, Card& card) {
    card.result = Bool(result);
    return result ? Outcome::Answered : Outcome::Failed;
}

template <typename Fn>
Card FetchBuffer(const Source& library, const char* family, const char* name) {
    return Fetch<Fn>(library, family, name, [](Fn* fn, Answer& answer, Card& card) {
        // The argument list is picked at compile time from Fn. Both buffer-only forms pass the
        // buffer and its size; every other Fn gets an empty text first.
        if constexpr (std::is_same_v<Fn, BufU>) return FromBool(fn(answer.Bytes(), kAnswerBytes), card);
        else if constexpr (std::is_same_v<Fn, BufI>) return FromBool(fn(answer.Bytes(), kAnswerBytes), card);
        else return FromBool(fn(u"", answer.Bytes(), kAnswerBytes), card);
    });
}

Card FetchAgenda(const Source& library) {
    return Fetch<AgendaLenFn>(library, "agenda", "QryAgendaLen", [&library](AgendaLenFn* qryLen, Answer& answer,
                                                                             Card& card) {
        // AgendaData is looked up separately. If it is missing, the card is present but failed,
        // with its own problem text.
        auto* agendaData = reinterpret_cast<AgendaDataFn*>(library.library.Find("AgendaData"));
        if (agendaData == nullptr) {
            card.problem = "this library has no export AgendaData";
            return Outcome::Failed;
        }
        std::vector<W> key(40, 0);
        // The key buffer is 40 units, 80 bytes. The returned length then sizes the AgendaData
        // call.
        int length = qryLen(u"", reinterpret_cast<char*>(key.data()), static_cast<int>(key.size() * sizeof(W)));
        card.result = std::to_string(length);
        // A length that would not fit the answer buffer is refused before any fetch, with result
        // showing only the length.
        if (length <= 0 || length >= kAnswerBytes) return Outcome::Failed;
        int fetched = agendaData(key.data(), answer.Bytes(), length);
        card.result += ", AgendaData " + std::to_string(fetched);
        // Here AgendaData returning 0 counts as success, giving a result such as "512, AgendaData
        // 0".
        return fetched == 0 ? Outcome::Answered : Outcome::Failed;
    });
}

ST_NewsQuery NewsPage() {
    // Zero-initialized, so every field not set below is zero and the copied strings stay
    // terminated.
    ST_NewsQuery query{};
    std::strcpy(query.userGrant, "111");
    query.refreshTimes = 1;
    std::strcpy(query.cpType, "news");
    query.pageSize = 6;
    query.pages = 1;
    std::strcpy(query.refresh, "001");
    std::strcpy(query.flowId, "1650");
    return query;
}

Card FetchNews(const Source& library, const char* name) {
    return Fetch<NewsQueryFn>(library, "news", name, [](NewsQueryFn* fn, Answer& answer, Card& card) {
        ST_NewsQuery query = NewsPage();
        return FromBool(fn(&query, answer.Bytes(), kAnswerBytes), card);
    });
}

// The first half of the board, in display order: agenda, parcels, hot words, weather.
std::vector<Card> FetchCards(const Source& lib) {
    std::vector<Card> cards;
    cards.push_back(FetchAgenda(lib));
    cards.push_back(FetchBuffer<TextBufU>(lib, "agenda", "BindAgenda"));
    cards.push_back(Fetch<TwoTextsBufU>(lib, "parcels", "QueryLogisticsInfo", [](auto* fn, Answer& answer, Card& card) {
        return FromBool(fn(u"", u"JD0146000000001:dhl", answer.Bytes(), kAnswerBytes), card);
    }));
    cards.push_back(FetchBuffer<BufU>(lib, "parcels", "QueryBindedPhoneNo"));
    cards.push_back(FetchBuffer<TextBufU>(lib, "parcels", "QryCPSourceList"));
    cards.push_back(FetchBuffer<BufU>(lib, "parcels", "QueryLogisticsCpInfo"));
    cards.push_back(FetchBuffer<TextBufU>(lib, "hot words", "QryRTHotSearch"));
    cards.push_back(FetchBuffer<TextBufU>(lib, "hot words", "QryHotSearch"));
    cards.push_back(Fetch<WeatherFn>(lib, "weather", "QueryNewWeather", [](auto* fn, Answer& answer, Card& card) {
        return FromBool(fn(true, u"", u"", u"", answer.Bytes(), kAnswerBytes), card);
    }));
    cards.push_back(Fetch<TextBufI>(lib, "weather", "QueryCityLists", [](auto* fn, Answer& answer, Card& card) {
        return FromBool(fn(u"Ber", answer.Bytes(), kAnswerBytes), card);
    }));
    return cards;
}

std::vector<Card> FetchMoreCards(const Source& lib) {
    std::vector<Card> cards;
    // The second half: news, abilities, service switches and user services, appended after the
    // first half by FetchBoard.
    cards.push_back(FetchBuffer<BufI>(lib, "news", "QueryNewsChannels"));
    cards.push_back(Fetch<ViewStyleFn>(lib, "news", "GetNewsViewStyle", [](auto* fn, Answer& answer, Card& card) {
        return FromBool(fn(101, answer.Bytes(), kAnswerBytes), card);
    }));
    cards.push_back(FetchNews(lib, "NewsQueryCardList"));
    cards.push_back(FetchNews(lib, "NewsVideoQueryCardList"));
    cards.push_back(Fetch<IdListFn>(lib, "news", "QueryNewsIdList", [](auto* fn, Answer& answer, Card& card) {
        return FromBool(fn(3, answer.Bytes(), kAnswerBytes), card);
    }));
    cards.push_back(Fetch<IntBufI>(lib, "abilities", "QueryKBXAbilityList", [](auto* fn, Answer& answer, Card& card) {
        // Integer-returning exports count any nonzero result as an answer.
        int result = fn(answer.Bytes(), kAnswerBytes);
        card.result = std::to_string(result);
        return result != 0 ? Outcome::Answered : Outcome::Failed;
    }));
    cards.push_back(FetchBuffer<BufI>(lib, "abilities", "QuerySMTCategories"));
    cards.push_back(Fetch<ServicesFn>(lib, "abilities", "GetSMTOperationalServices", [](auto* fn, Answer& answer,
                                                                                        Card& card) {
        return FromBool(fn("HOME", "C-01", 10, 0, answer.Bytes(), kAnswerBytes), card);
    }));
    cards.push_back(Fetch<SettingFn>(lib, "abilities", "QueryAbilitySettingDetail", [](auto* fn, Answer& answer,
                                                                                        Card& card) {
        int result = fn("BUILTIN_WEATHER", 0, answer.Bytes(), kAnswerBytes);
        card.result = std::to_string(result);
        return result != 0 ? Outcome::Answered : Outcome::Failed;
    }));
    cards.push_back(Fetch<SwitchFn>(lib, "service switches", "CheckInfoSwitch", [](auto* fn, Answer&, Card& card) {
        int result = fn();
        card.result = std::to_string(result);
        // The whole result is the value, so nothing is read from the buffer.
        card.value = card.result;
        card.heading = result == 0 ? "the information feed is switched off" : "the information feed is switched on";
        // Only -1 fails. Zero and any other value settle with a heading that says the feed is off
        // or on.
        return result == -1 ? Outcome::Failed : Outcome::Settled;
    }));
    cards.push_back(Fetch<ParamFn>(lib, "service switches", "CheckQueryServiceParam", [](auto* fn, Answer&,
                                                                                          Card& card) {
        char value[64] = {};
        bool result = fn("newsVideoSwitch", value, sizeof(value));
        card.result = Bool(result);
        card.value = value;
        card.heading = std::string("newsVideoSwitch = ") + value;
        return result ? Outcome::Settled : Outcome::Failed;
    }));
    cards.push_back(FetchBuffer<BufU>(lib, "user services", "QueryUserServicesList"));
    return cards;
}

}  // namespace

// Cards come back in a fixed order: FetchCards first, then FetchMoreCards, each export called
// once.
std::vector<Card> FetchBoard(const Module& library, const std::string& cloudStatsFile) {
    Source source{library, cloudStatsFile};
    std::vector<Card> cards = FetchCards(source);
    for (Card& card : FetchMoreCards(source)) cards.push_back(std::move(card));
    return cards;
}

// Gives the header, for example "[weather] QueryNewWeather -> true, code 0000000000, days: 7
// items", then one indented line per item. Raw mode adds the answer text.
std::string Describe(const Card& card, bool raw) {
    std::ostringstream out;
    out << "[" << card.family << "] " << card.exportName;
    if (!card.present) {
        out << ": absent (" << card.problem << ")\n";
        return out.str();
    }
    // The result prints even for a failed call, so the returned value shows next to the problem.
    out << " -> " << card.result << (card.ok ? ", " + card.heading : ", FAILED: " + card.problem) << "\n";
    for (const std::string& item : card.items) out << "    - " << item << "\n";
    if (raw && !card.answer.empty()) out << "    raw: " << card.answer << "\n";
    return out.str();
}

}  // namespace glanboxctl
