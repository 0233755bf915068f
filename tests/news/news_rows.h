// The news card's rows of the card contract table (cardrows.h), with the
// texts and helpers they are built from: the family's suite and the fault
// sweep (tests/faults) both run them.
#pragma once

#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>
#include <cjson/cJSON.h>
#include "cardhost.h"
#include "glanboxmsghandle.h"
#include "testsupport.h"

namespace newsrows {

using cardkit::CardContract;
using cardkit::CardHost;
using cardkit::HostBuffer;
using testcloud::CloudRequest;

// Appears as the "ver" parameter of every expected target. NewsBody repeats this same text as a
// literal in its "version" line, so the two must change together or every news row's body stops
// matching.
constexpr char kVersion[] = "11.11.6.308";
// The device id that the signed-in host's answers carry. NewsBody repeats it as a literal, the
// video tail puts it in "aaid" and "oaid", and the device id test finds this text in the answers
// to put a longer id in its place.
constexpr char kHostDeviceId[] = "host-device-0001";

// ---- the exports --------------------------------------------------------------

struct News {
    // Looks up each export by its name through CardHost::Get, typed by the prototype in
    // glanboxmsghandle.h. Every row lambda builds a new News, so each call does its own lookup.
    // NewsBeforeInit builds one before Init, which shows the lookup does not need Init.
    explicit News(const CardHost& host)
        : viewStyle(host.Get<decltype(GetNewsViewStyle)>("GetNewsViewStyle")),
          cardList(host.Get<decltype(NewsQueryCardList)>("NewsQueryCardList")),
          videoList(host.Get<decltype(NewsVideoQueryCardList)>("NewsVideoQueryCardList")),
          feedBack(host.Get<decltype(FeedBackReport)>("FeedBackReport")),
          saveChannels(host.Get<decltype(SaveNewsChannels)>("SaveNewsChannels")),
          queryChannels(host.Get<decltype(QueryNewsChannels)>("QueryNewsChannels")),
          saveIdList(host.Get<decltype(SaveNewsIdList)>("SaveNewsIdList")),
          queryIdList(host.Get<decltype(QueryNewsIdList)>("QueryNewsIdList")) {}

    // Pointers with the exact type of each exported function, so every call made through them is
    // checked against the header's prototypes.
    decltype(&GetNewsViewStyle) viewStyle;
    decltype(&NewsQueryCardList) cardList;
    decltype(&NewsVideoQueryCardList) videoList;
    decltype(&FeedBackReport) feedBack;
    decltype(&SaveNewsChannels) saveChannels;
    decltype(&QueryNewsChannels) queryChannels;
    decltype(&SaveNewsIdList) saveIdList;
    decltype(&QueryNewsIdList) queryIdList;
};

// The exports take the buffer size as an int. Every buffer in these tests is 64 or 256 bytes, so
// the cast keeps the value as it is.
inline int Size(const HostBuffer& buffer) {
    return static_cast<int>(buffer.size());
}

// ---- host records ---------------------------------------------------------------

template <size_t N>
inline void Put(char (&field)[N], std::string_view text) {
    // Zeroing first leaves no old bytes behind a shorter text. string_view::copy writes at most N
    // bytes, so a text of N or more bytes fills the field with no terminating zero. For example,
    // "abcdefgh" in a char[8] uses all eight bytes.
    std::memset(field, 0, N);
    text.copy(field, N);
}

// A query with every member set; the reserved stretches hold text that must
// never be sent.
inline ST_NewsQuery SampleQuery() {
    ST_NewsQuery query;
    // Zeroes padding and every member not set below, so members the sample does not touch read as
    // zero and the body built from it is the same on each call.
    std::memset(&query, 0, sizeof query);
    Put(query.userGrant, "1");
    // Goes out as the text "2", while pageSize 10, pages 3 and cachedCount 4 stay JSON numbers
    // inside "style" (see CardListTail).
    query.refreshTimes = 2;
    // Both reserved stretches are filled with letters and no terminator, so any reserved byte that
    // reached a request would show up as a run of 'r' or 's' in the body. No expected body has
    // such a run.
    std::memset(query.reserved1, 'r', sizeof query.reserved1);
    Put(query.cpType, "toutiao");
    query.pageSize = 10;
    query.pages = 3;
    Put(query.refresh, "up");
    query.cachedCount = 4;
    // Each of these flags set to 1 is expected as the text "1". The card list test shows that a
    // flag of 0 removes its member from the body.
    query.needVlVideo = 1;
    query.disableTopNews = 1;
    std::memset(query.reserved2, 's', sizeof query.reserved2);
    Put(query.recommendType, "hot");
    Put(query.flowId, "flow-7");
    query.recommendFlag = 1;
    return query;
}

inline ST_FeedBack SampleFeedBack() {
    // The info field holds JSON text. kFeedBackTail expects it as an escaped string inside the one
    // actionList entry, not as a nested object.
    ST_FeedBack feedBack;
    std::memset(&feedBack, 0, sizeof feedBack);
    Put(feedBack.userGrant, "1");
    Put(feedBack.cardId, "card-1");
    Put(feedBack.action, "click");
    Put(feedBack.info, "{\"pos\":3}");
    return feedBack;
}

// The three arguments must be non-null C strings, because each one becomes a string_view. Zeroing
// first keeps the unused bytes of each field at zero.
inline ST_CardIDs CardEntry(const char* cardId, const char* cpId, const char* actionTime) {
    ST_CardIDs entry;
    std::memset(&entry, 0, sizeof entry);
    Put(entry.cardId, cardId);
    Put(entry.cpId, cpId);
    Put(entry.actionTime, actionTime);
    return entry;
}

// Shared by the SaveNewsIdList row and the tests. kSaveIdListData and the cardIds expectations
// list these same texts in this same order.
inline const std::vector<ST_CardIDs> kTwoEntries = {CardEntry("c1", "cp1", "1700000000000"),
                                             CardEntry("c2", "cp2", "1700000000001")};

// ---- expected requests ------------------------------------------------------------

inline std::string ChannelTarget(const std::string& method, const std::string& service, const char* version = "v2") {
    // Builds the service name from version and service, and the path from method. For example,
    // method and service "queryCardListv3" with version "v3" give the path
    // "/glanbox/channel/news/queryCardListv3.do", which is kVideoPath, and a service name ending
    // in "news.v3.queryCardListv3". The part before "?" must equal the row's path.
    return "/glanbox/channel/news/" + method + ".do?nsp_svc=velmar.glanbox.channel.news." + version + "." +
           service + "&ver=" + kVersion;
}

inline std::string PlainTarget(const std::string& method) {
    // Has no "news" segment, the version is fixed at v2, and the service name equals the method.
    // Only the id list rows use it, since their paths lack "news" as well.
    return "/glanbox/channel/" + method + ".do?nsp_svc=velmar.glanbox.channel.v2." + method + "&ver=" + kVersion;
}

// Lies under "manage" rather than "channel", and its row's target adds only "?ver=". SetUp answers
// each of these paths, so a changed path must also change there.
inline const std::string kViewPath = "/glanbox/manage/v2/news/view-style";
inline const std::string kCardListPath = "/glanbox/channel/news/queryCardList.do";
inline const std::string kVideoPath = "/glanbox/channel/news/queryCardListv3.do";
inline const std::string kFeedBackPath = "/glanbox/channel/news/feedback.do";
inline const std::string kSaveChannelsPath = "/glanbox/channel/news/saveNewsChannels.do";
inline const std::string kQueryChannelsPath = "/glanbox/channel/news/queryNewsChannels.do";
inline const std::string kSaveIdListPath = "/glanbox/channel/saveNewsIdList.do";
inline const std::string kQueryIdListPath = "/glanbox/channel/queryNewsIdList.do";

// The account, locale and system lines, which the news envelope shares with
// the plain one.
inline std::string SharedEnvelopeLines() {
    const std::string head = cardkit::kEnvelopeHead;
    // Cuts the head from the start of its "userId" line up to, but not including, its "phoneType"
    // line. Both lines must be in kEnvelopeHead with userId first. NewsBody then writes its own
    // phoneType line after cmdVer.
    size_t from = head.find("\t\"userId\"");
    return head.substr(from, head.find("\t\"phoneType\"") - from);
}

// The news envelope of the signed-in stand-in host, "<ts>" for the time
// stamp, then tail.
inline std::string NewsBody(const std::string& cmdId, const std::string& tail) {
    // The row bodies are compared as whole text, so the members follow the exact order and tab
    // layout that cJSON_Print produces. The version and deviceId lines spell out kVersion and
    // kHostDeviceId, and the shared account lines come between deviceIdType and the time stamp.
    return "{\n"
           "\t\"version\":\t\"11.11.6.308\",\n"
           "\t\"deviceId\":\t\"host-device-0001\",\n"
           "\t\"deviceIdType\":\t\"SN\",\n" +
           SharedEnvelopeLines() +
           "<ts>"
           "\t\"channelId\":\t\"3\",\n"
           "\t\"cmdId\":\t\"" + cmdId + "\",\n"
           "\t\"cmdVer\":\t\"2.0\",\n"
           "\t\"phoneType\":\t\"KTR_BX20\",\n" +
           tail;
}

// The plain envelope (no command, no channel), then tail.
inline std::string PlainBody(const std::string& tail) {
    // Used by the view style and both id list rows. These bodies carry the time zone, appPackage
    // and deviceType lines before tail, with no cmdId or channelId.
    return cardkit::EnvelopeBody(std::string(cardkit::kTimeZoneLine) +
                                 "\t\"appPackage\":\t\"com.velmar.lumidesk\",\n"
                                 "\t\"deviceType\":\t\"11\",\n" + tail);
}

inline std::string CardListTail(const std::string& video) {
    // video is placed between refreshTimes and deviceType: empty for the plain card list, and the
    // aaid/oaid lines for the video list. The template list does not come from SampleQuery. The
    // card list test expects it unchanged in every case.
    return "\t\"userGrant\":\t\"1\",\n"
           "\t\"refreshTimes\":\t\"2\",\n" + video +
           "\t\"deviceType\":\t\"11\",\n"
           "\t\"data\":\t{\n"
           "\t\t\"cpType\":\t\"toutiao\",\n"
           "\t\t\"style\":\t{\n"
           "\t\t\t\"template\":\t[\"4\", \"7\", \"15\", \"16\", \"21\", \"22\"],\n"
           "\t\t\t\"pageSize\":\t10,\n"
           "\t\t\t\"pages\":\t3,\n"
           "\t\t\t\"refresh\":\t\"up\",\n"
           "\t\t\t\"cachedCount\":\t4\n"
           "\t\t},\n"
           "\t\t\"needVlVideo\":\t\"1\",\n"
           "\t\t\"disableTopNews\":\t\"1\",\n"
           "\t\t\"recommendType\":\t\"hot\",\n"
           "\t\t\"flowId\":\t\"flow-7\",\n"
           "\t\t\"recommendFlag\":\t\"1\"\n"
           "\t}\n"
           "}";
}

// The object inside the actionList array is printed one tab deeper. The info text is sent with its
// quotes escaped as \".
constexpr char kFeedBackTail[] =
    "\t\"userGrant\":\t\"1\",\n"
    "\t\"data\":\t{\n"
    "\t\t\"actionList\":\t[{\n"
    "\t\t\t\t\"cardId\":\t\"card-1\",\n"
    "\t\t\t\t\"action\":\t\"click\",\n"
    "\t\t\t\t\"info\":\t\"{\\\"pos\\\":3}\"\n"
    "\t\t\t}]\n"
    "\t}\n"
    "}";

// Ends with no comma and no newline. The save row adds ",\n" and its data, and the query row adds
// "\n}" to close the object.
constexpr char kChannelsHead[] =
    "\t\"appPackage\":\t\"com.velmar.lumidesk\",\n"
    "\t\"deviceType\":\t\"11\"";

// Subscribed ids 1 and 2 and unsubscribed id 5 match the SaveNewsChannels row's arrays. Each int
// id becomes a quoted text inside its own object.
constexpr char kSaveChannelsData[] =
    ",\n"
    "\t\"data\":\t{\n"
    "\t\t\"subscribledChannels\":\t[{\n"
    "\t\t\t\t\"channelId\":\t\"1\"\n"
    "\t\t\t}, {\n"
    "\t\t\t\t\"channelId\":\t\"2\"\n"
    "\t\t\t}],\n"
    "\t\t\"unsubscribledChannels\":\t[{\n"
    "\t\t\t\t\"channelId\":\t\"5\"\n"
    "\t\t\t}]\n"
    "\t}\n"
    "}";

// List type 1 from the SaveNewsIdList row gives "History". The entries follow kTwoEntries, and
// each is one tab deeper because it sits inside an array.
constexpr char kSaveIdListData[] =
    "\t\"data\":\t{\n"
    "\t\t\"listType\":\t\"History\",\n"
    "\t\t\"cardIds\":\t[{\n"
    "\t\t\t\t\"cardId\":\t\"c1\",\n"
    "\t\t\t\t\"cpId\":\t\"cp1\",\n"
    "\t\t\t\t\"actionTime\":\t\"1700000000000\"\n"
    "\t\t\t}, {\n"
    "\t\t\t\t\"cardId\":\t\"c2\",\n"
    "\t\t\t\t\"cpId\":\t\"cp2\",\n"
    "\t\t\t\t\"actionTime\":\t\"1700000000001\"\n"
    "\t\t\t}]\n"
    "\t}\n"
    "}";

// One row per export of the card contract table (cardrows.h): the call,
// URL, whole body and log lines; the failure and answer lines follow one
// pattern for the family (below).
inline std::vector<CardContract> NewsRows(const std::string& base) {
    // base is put before a target to give the full URL that some log lines name. Members that a
    // row does not set start empty, and the loop below adds the lines that hold for the whole
    // family. The view style row passes 2, which its body carries as templateType "2".
    std::vector<CardContract> rows = {
        {.name = "GetNewsViewStyle",
         .call = [](const CardHost& h, HostBuffer& out) { return News(h).viewStyle(2, out.data(), Size(out)); },
         .path = kViewPath,
         .target = kViewPath + "?ver=" + kVersion,
         .body = PlainBody("\t\"startTime\":\t\"20210513\",\n"
                           "\t\"data\":\t{\n"
                           "\t\t\"templateType\":\t\"2\"\n"
                           "\t}\n"
                           "}"),
         .logLines = {"[Info]: [GetNewsViewStyle]Url", base + kViewPath + "?ver=" + kVersion,
                      "[Info]: [GetNewsViewStyle]PostData:", "[Info]: [GetNewsViewStyle]start req>>success",
                      "[Info]: [GetNewsViewStyle]response<<"}},
        {.name = "NewsQueryCardList",
         .call = [](const CardHost& h, HostBuffer& out) {
             // A new record on each call, so a row that runs more than once sends the same body
             // every time. Lambdas without captures can still build it inside.
             ST_NewsQuery query = SampleQuery();
             return News(h).cardList(&query, out.data(), Size(out));
         },
         .path = kCardListPath,
         .target = ChannelTarget("queryCardList", "getCardList"),
         .body = NewsBody("1", CardListTail("")),
         .logLines = {"[Info]: NewsQueryCardList", "[Info]: [NewsQueryCardList]start req>>",
                      "[Info]: [NewsQueryCardList]response<<success"}},
        {.name = "NewsVideoQueryCardList",
         .call = [](const CardHost& h, HostBuffer& out) {
             // Built from the same sample as the plain card list. Only the aaid and oaid lines of
             // the expected body differ.
             ST_NewsQuery query = SampleQuery();
             return News(h).videoList(&query, out.data(), Size(out));
         },
         .path = kVideoPath,
         .target = ChannelTarget("queryCardListv3", "queryCardListv3", "v3"),
         .body = NewsBody("1", CardListTail("\t\"aaid\":\t\"host-device-0001\",\n"
                                            "\t\"oaid\":\t\"host-device-0001\",\n")),
         .logLines = {"[Info]: [NewsVideoQueryCardList] start method-->",
                      "[Info]: [NewsVideoQueryCardList]PostData:", "[Info]: [NewsVideoQueryCardList]start req>>",
                      "[Info]: [NewsVideoQueryCardList]response<<success"},
         // "aaid" and "oaid" carry the device id.
         .everyLevelTexts = {"a...id:hidden", "o...id:hidden"}},
        {.name = "FeedBackReport",
         .call = [](const CardHost& h, HostBuffer& out) {
             // A new feedback record for each call, matching kFeedBackTail.
             ST_FeedBack feedBack = SampleFeedBack();
             return News(h).feedBack(&feedBack, out.data(), Size(out));
         },
         .path = kFeedBackPath,
         .target = ChannelTarget("feedback", "feedback"),
         .body = NewsBody("2", kFeedBackTail),
         .logLines = {"[Info]: [FeedBackReport]Url:" + base + ChannelTarget("feedback", "feedback"),
                      "[Info]: FeedBackReport", "[Info]: [FeedBackReport]start req>>",
                      "[Info]: [FeedBackReport]response<<success"}},
        {.name = "SaveNewsChannels",
         .call = [](const CardHost& h, HostBuffer& out) {
             // The counts 2 and 1 passed below match these array lengths, and kSaveChannelsData
             // lists the same ids.
             const int subscribed[] = {1, 2};
             const int unsubscribed[] = {5};
             return News(h).saveChannels(subscribed, 2, unsubscribed, 1, out.data(), Size(out));
         },
         .path = kSaveChannelsPath,
         .target = ChannelTarget("saveNewsChannels", "saveNewsChannels"),
         .body = NewsBody("62", std::string(kChannelsHead) + kSaveChannelsData),
         .logLines = {"[Info]: SaveNewsChannels", "[Info]: [SaveNewsChannels]start req>>",
                      "[Info]: [SaveNewsChannels]response<<success"}},
        {.name = "QueryNewsChannels",
         .call = [](const CardHost& h, HostBuffer& out) { return News(h).queryChannels(out.data(), Size(out)); },
         .path = kQueryChannelsPath,
         .target = ChannelTarget("queryNewsChannels", "queryNewsChannels"),
         .body = NewsBody("57", std::string(kChannelsHead) + "\n}"),
         .logLines = {"[Info]: QueryNewsChannels", "[Info]: [QueryNewsChannels]start req>>",
                      "[Info]: [QueryNewsChannels]response<<success"}},
        {.name = "SaveNewsIdList",
         .call = [](const CardHost& h, HostBuffer& out) {
             // List type 1 gives "History" in kSaveIdListData, and the count 2 covers both
             // entries. The QueryNewsIdList row below passes 3, which its body lists as both
             // "History" and "Favorite".
             return News(h).saveIdList(1, kTwoEntries.data(), 2, out.data(), Size(out));
         },
         .path = kSaveIdListPath,
         .target = PlainTarget("saveNewsIdList"),
         .body = PlainBody(kSaveIdListData),
         .logLines = {"[Info]: SaveNewsIdList", "[Info]: [SaveNewsIdList]start req>>{",
                      "[Info]: [SaveNewsIdList]response<<success"}},
        {.name = "QueryNewsIdList",
         .call = [](const CardHost& h, HostBuffer& out) { return News(h).queryIdList(3, out.data(), Size(out)); },
         .path = kQueryIdListPath,
         .target = PlainTarget("queryNewsIdList"),
         .body = PlainBody("\t\"data\":\t{\n"
                           "\t\t\"listNames\":\t[\"History\", \"Favorite\"]\n"
                           "\t}\n"
                           "}"),
         .logLines = {"[Info]: QueryNewsIdList", "[Info]: [QueryNewsIdList]start req>>",
                      "[Info]: [QueryNewsIdList]response<<success"}},
    };
    // Adds to each row the lines that follow one pattern for every export, built from the row's
    // name. Because the rows are already in the vector, the loop changes them in place.
    for (CardContract& row : rows) {
        const std::string name = row.name;
        // The Error line each export is expected to log when the cloud cannot be reached, spelled
        // exactly as the library logs it.
        row.unreachableLines = {"[Error]: [" + name + "]PostReuqestCurl res = 7"};
        // Marks the place in the log where the export writes the cloud's answer.
        row.answerTexts = {"[" + name + "]response<<"};
        // Every export but the view style dumps its answer at Debug level.
        if (name != "GetNewsViewStyle") row.everyLevelTexts.push_back("[Debug]: [" + name + "]response<<");
    }
    return rows;
}

}  // namespace newsrows
