// The news card: view style, feed pages, feedback, subscribed channels and
// the history and favourite lists. Each export is its particulars on the card
// request pattern: a failed body answers "param error" in the buffer, the
// request is logged masked before its start line, and a completed exchange
// logs a success line and the answer.
#include <cstdint>
#include <source_location>
#include <utility>

#include "glanboxmsghandle.h"

#include "cards/cardnews/newsbody.h"
#include "cards/cardpattern.h"
#include "common/exportframe.h"

namespace glanbox {

namespace {

// The messages and URL of one news export.
struct NewsCard {
    // Each field maps to one CardRequest field in NewsRequest: paramError to badArguments,
    // urlError to urlFailed and started to requestLogged; the others keep their names.
    CardUrl url;
    LogLines paramError;
    LogLines urlError;
    const char* requestLogName;
    LogLines started;
    LogLines transportFailed;
    LogLines succeeded;
};

// A negative size names no room at all; read as unsigned it would let the
// answer be copied as if the buffer were 4 GiB, so it is refused like a
// missing buffer.
CardRequest NewsRequest(const NewsCard& card, bool argumentsOk, JsonStep envelope, JsonStep members,
                        char* outBuf, int size,
                        std::source_location where = std::source_location::current()) {
    // argumentsOk joins the caller's own check with the buffer and size checks, so each card
    // passes only what is particular to it, or true when it has nothing. paramErrorOnBodyFailure
    // is set for every news request. where is a default argument, so it records the card function
    // that called NewsRequest rather than this line. Example: size 4096 gives an answer buffer of
    // 4096; size -1 gives argumentsOk false and a buffer size of 0.
    return CardRequest{
        .argumentsOk = argumentsOk && outBuf != nullptr && size >= 0,
        .badArguments = card.paramError,
        .url = card.url,
        .urlFailed = card.urlError,
        .envelope = std::move(envelope),
        .members = std::move(members),
        .paramErrorOnBodyFailure = true,
        .requestLogName = card.requestLogName,
        .requestLogged = card.started,
        .answer = BufferAnswer(outBuf, size < 0 ? 0u : static_cast<uint32_t>(size)),
        .transportFailed = card.transportFailed,
        .succeeded = card.succeeded,
        .where = where,
    };
}

// True only for CardOutcome::Done; every other outcome gives false.
bool Sent(const CardRequest& request) {
    return RunCardRequest(request) == CardOutcome::Done;
}

// A plain envelope: no command, no channel, an account not required.
JsonStep PlainEnvelope() {
    return CommonEnvelope("", false, "");
}

// Only outBuf and size are checked. templateType is copied into the members lambda, and
// maskedUrlLogName is set on the built request because NewsCard has no field for it.
bool ViewStyle(int templateType, char* outBuf, int size) {
    NewsCard card{
        .url = NewsViewUrl("view-style"),
        .paramError = {{"[GetNewsViewStyle]param error", LOG_ERROR}},
        .urlError = {{"[GetNewsViewStyle] GetViewStyleUrl return error", LOG_ERROR}},
        .requestLogName = "[GetNewsViewStyle]PostData:",
        .started = {{"[GetNewsViewStyle]start req>>success"}},
        .transportFailed = {{"[GetNewsViewStyle]PostReuqestCurl res = %d", LOG_ERROR, LogArgs::Code}},
        .succeeded = {{"[GetNewsViewStyle]response<<\n%s", LOG_INFO, LogArgs::MaskedAnswer}},
    };
    CardRequest request = NewsRequest(
        card, true, PlainEnvelope(), [=](cJSON* root) { return AddViewStyleMembers(root, templateType); },
        outBuf, size);
    request.maskedUrlLogName = "[GetNewsViewStyle]Url";
    return Sent(request);
}

// A null query is refused. The lambda copies the query pointer, not the struct it points to, and
// reads it while Sent runs, within this call; CardList passes false to AddCardListMembers where
// VideoCardList passes true.
bool CardList(const ST_NewsQuery* query, char* outBuf, int size) {
    NewsCard card{
        .url = ChannelUrl("news", "queryCardList"),
        .paramError = {{"[NewsQueryCardList]param error", LOG_ERROR}},
        .urlError = {{"[NewsQueryCardList] GetRequesetUrlreturn error", LOG_ERROR}},
        .requestLogName = "NewsQueryCardList",
        .started = {{"[NewsQueryCardList]start req>>"}},
        .transportFailed = {{"[NewsQueryCardList]PostReuqestCurl res = %d", LOG_ERROR, LogArgs::Code}},
        .succeeded = {{"[NewsQueryCardList]response<<success"},
                      {"[NewsQueryCardList]response<<\n%s", LOG_DEBUG, LogArgs::MaskedAnswer}},
    };
    return Sent(NewsRequest(
        card, query != nullptr, NewsEnvelope("1"),
        [=](cJSON* root) { return AddCardListMembers(root, query, false); }, outBuf, size));
}

// Differs from CardList in its URL, its log names and the true passed to AddCardListMembers. The
// start line is logged before any check, so it appears even for a refused call.
bool VideoCardList(const ST_NewsQuery* query, char* outBuf, int size) {
    GLOG(LOG_INFO, "[NewsVideoQueryCardList] start method-->");
    NewsCard card{
        .url = ChannelUrl("news", "queryCardListv3"),
        .paramError = {{"[NewsVideoQueryCardList]param error", LOG_ERROR}},
        .urlError = {{"[NewsVideoQueryCardList] GetRequesetUrlreturn error", LOG_ERROR}},
        .requestLogName = "[NewsVideoQueryCardList]PostData:",
        .started = {{"[NewsVideoQueryCardList]start req>>"}},
        .transportFailed = {{"[NewsVideoQueryCardList]PostReuqestCurl res = %d", LOG_ERROR, LogArgs::Code}},
        .succeeded = {{"[NewsVideoQueryCardList]response<<success"},
                      {"[NewsVideoQueryCardList]response<<\n%s", LOG_DEBUG, LogArgs::MaskedAnswer}},
    };
    return Sent(NewsRequest(
        card, query != nullptr, NewsEnvelope("1"),
        [=](cJSON* root) { return AddCardListMembers(root, query, true); }, outBuf, size));
}

// The URL line comes before the URL is tested, so a failed URL shows empty.
bool FeedBack(const ST_FeedBack* feedBack, char* outBuf, int size) {
    NewsCard card{
        .url = ChannelUrl("news", "feedback"),
        .paramError = {{"[FeedBackReport]param error", LOG_ERROR}},
        .urlError = {{"[FeedBackReport] GetRequesetUrlreturn error", LOG_ERROR}},
        .requestLogName = "FeedBackReport",
        .started = {{"[FeedBackReport]start req>>"}},
        .transportFailed = {{"[FeedBackReport]PostReuqestCurl res = %d", LOG_ERROR, LogArgs::Code}},
        .succeeded = {{"[FeedBackReport]response<<success"},
                      {"[FeedBackReport]response<<\n%s", LOG_DEBUG, LogArgs::MaskedAnswer}},
    };
    // urlBuilt and urlLogAt are set after NewsRequest, which sets neither of them for any news
    // card.
    CardRequest request = NewsRequest(
        card, feedBack != nullptr, NewsEnvelope("2"),
        [=](cJSON* root) { return AddFeedBackMembers(root, feedBack); }, outBuf, size);
    request.urlBuilt = {{"[FeedBackReport]Url:%s\r\n", LOG_INFO, LogArgs::Url}};
    request.urlLogAt = UrlLogAt::AfterUrlAttempt;
    return Sent(request);
}

// An id array is read only for a count above 0, so only then must it exist.
bool ChannelIdsReadable(ChannelIds channels) {
    return channels.count <= 0 || channels.ids != nullptr;
}

// Either list may be empty, but one with a positive count needs its ids; a negative count also
// passes. Example: subscribed {ids null, count 0} with unsubscribed {ids p, count 3} passes, while
// subscribed {ids null, count 2} is refused.
bool SaveChannels(ChannelIds subscribed, ChannelIds unsubscribed, char* outBuf, int size) {
    NewsCard card{
        .url = ChannelUrl("news", "saveNewsChannels"),
        .paramError = {{"[SaveNewsChannels]param error", LOG_ERROR}},
        .urlError = {{"[saveNewsChannels] GetRequesetUrlreturn error", LOG_ERROR}},
        .requestLogName = "SaveNewsChannels",
        .started = {{"[SaveNewsChannels]start req>>"}},
        .transportFailed = {{"[SaveNewsChannels]PostReuqestCurl res = %d", LOG_ERROR, LogArgs::Code}},
        .succeeded = {{"[SaveNewsChannels]response<<success"},
                      {"[SaveNewsChannels]response<<\n%s", LOG_DEBUG, LogArgs::MaskedAnswer}},
    };
    // The readability checks run before the request is built, so their result enters as the
    // caller's part of argumentsOk.
    return Sent(NewsRequest(
        card, ChannelIdsReadable(subscribed) && ChannelIdsReadable(unsubscribed), NewsEnvelope("62"),
        [=](cJSON* root) { return AddChannelMembers(root, subscribed, unsubscribed); }, outBuf, size));
}

// Nothing is read from the caller but the buffer, so only outBuf and size are checked, and the
// members come from AddChannelQueryMembers.
bool QueryChannels(char* outBuf, int size) {
    NewsCard card{
        .url = ChannelUrl("news", "queryNewsChannels"),
        .paramError = {{"[QueryNewsChannels]param error", LOG_ERROR}},
        .urlError = {{"[queryNewsChannels] GetRequesetUrlreturn error", LOG_ERROR}},
        .requestLogName = "QueryNewsChannels",
        .started = {{"[QueryNewsChannels]start req>>"}},
        .transportFailed = {{"[QueryNewsChannels]PostReuqestCurl res = %d", LOG_ERROR, LogArgs::Code}},
        .succeeded = {{"[QueryNewsChannels]response<<success"},
                      {"[QueryNewsChannels]response<<\n%s", LOG_DEBUG, LogArgs::MaskedAnswer}},
    };
    return Sent(NewsRequest(card, true, NewsEnvelope("57"), AddChannelQueryMembers, outBuf, size));
}

// The start line carries the body; its account members are masked there as
// in the request log.
bool SaveIdList(int listType, const ST_CardIDs* entries, int count, char* outBuf, int size) {
    // entries must exist, count must be at least 1 and listType at most 2; listType has no lower
    // bound here. Example: listType 2 with 1 entry passes, listType 3 is refused.
    NewsCard card{
        .url = ChannelUrl("", "saveNewsIdList"),
        .paramError = {{"[SaveNewsIdList]ST_CardIDs param error", LOG_ERROR}},
        .urlError = {{"[saveNewsIdList] GetRequesetUrlreturn error", LOG_ERROR}},
        .requestLogName = "SaveNewsIdList",
        .started = {{"[SaveNewsIdList]start req>>%s", LOG_INFO, LogArgs::MaskedBody}},
        .transportFailed = {{"[SaveNewsIdList]PostReuqestCurl res = %d", LOG_ERROR, LogArgs::Code}},
        .succeeded = {{"[SaveNewsIdList]response<<success"},
                      {"[SaveNewsIdList]response<<\n%s", LOG_DEBUG, LogArgs::MaskedAnswer}},
    };
    // The lambda copies the entries pointer and count; the entries themselves are read while Sent
    // runs.
    return Sent(NewsRequest(
        card, entries != nullptr && listType <= 2 && count >= 1, PlainEnvelope(),
        [=](cJSON* root) { return AddSaveIdListMembers(root, listType, entries, count); }, outBuf, size));
}

// listType is only bounded above, at 3, one more than SaveIdList allows; negative values pass the
// check.
bool QueryIdList(int listType, char* outBuf, int size) {
    NewsCard card{
        .url = ChannelUrl("", "queryNewsIdList"),
        .paramError = {{"[QueryNewsIdList]param error", LOG_ERROR}},
        .urlError = {{"[queryNewsIdList] GetRequesetUrlreturn error", LOG_ERROR}},
        .requestLogName = "QueryNewsIdList",
        .started = {{"[QueryNewsIdList]start req>>"}},
        .transportFailed = {{"[QueryNewsIdList]PostReuqestCurl res = %d", LOG_ERROR, LogArgs::Code}},
        .succeeded = {{"[QueryNewsIdList]response<<success"},
                      {"[QueryNewsIdList]response<<\n%s", LOG_DEBUG, LogArgs::MaskedAnswer}},
    };
    return Sent(NewsRequest(
        card, listType <= 3, PlainEnvelope(), [=](cJSON* root) { return AddQueryIdListMembers(root, listType); },
        outBuf, size));
}

}  // namespace

}  // namespace glanbox

using namespace glanbox;

// Each export runs its function under GuardExport with false as its first argument; the size stays
// an int so NewsRequest can refuse a negative one.
bool GetNewsViewStyle(int templateType, char* outBuf, int size) {
    return GuardExport(false, [&] { return glanbox::ViewStyle(templateType, outBuf, size); });
}

bool NewsQueryCardList(const ST_NewsQuery* query, char* outBuf, int size) {
    return GuardExport(false, [&] { return glanbox::CardList(query, outBuf, size); });
}

bool NewsVideoQueryCardList(const ST_NewsQuery* query, char* outBuf, int size) {
    return GuardExport(false, [&] { return glanbox::VideoCardList(query, outBuf, size); });
}

// feedBack is passed as given; FeedBack refuses a null one.
bool FeedBackReport(const ST_FeedBack* feedBack, char* outBuf, int size) {
    return GuardExport(false, [&] { return glanbox::FeedBack(feedBack, outBuf, size); });
}

// Each id array is paired with its count as a ChannelIds, checked later by ChannelIdsReadable.
bool SaveNewsChannels(const int* subscribed, int subscribedCount, const int* unsubscribed, int unsubscribedCount,
                      char* outBuf, int size) {
    return GuardExport(false, [&] {
        return glanbox::SaveChannels({subscribed, subscribedCount}, {unsubscribed, unsubscribedCount}, outBuf, size);
    });
}

bool QueryNewsChannels(char* outBuf, int size) {
    return GuardExport(false, [&] { return glanbox::QueryChannels(outBuf, size); });
}

bool SaveNewsIdList(int listType, const ST_CardIDs* cardIds, int count, char* outBuf, int size) {
    return GuardExport(false, [&] { return glanbox::SaveIdList(listType, cardIds, count, outBuf, size); });
}

// listType passes straight to QueryIdList, which bounds it.
bool QueryNewsIdList(int listType, char* outBuf, int size) {
    return GuardExport(false, [&] { return glanbox::QueryIdList(listType, outBuf, size); });
}
