// The news card's own request members, added to a root that already holds
// its envelope. Each builder answers false when a member cannot be made; the
// request then goes no further.
#pragma once

#include <cstring>
#include <string>

#include <cjson/cJSON.h>

#include "glanboxmsghandle.h"

namespace glanbox {

// A text field of a host record: up to its first zero byte, or the whole
// field when the host filled it to the last byte.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

// Host channel ids and how many of them the host names.
struct ChannelIds {
    const int* ids;
    int count;
};

bool AddViewStyleMembers(cJSON* root, int templateType);
// The host's record is copied once before any field is read. The video list
// also carries the device id as "aaid" and "oaid".
bool AddCardListMembers(cJSON* root, const ST_NewsQuery* hostQuery, bool video);
bool AddFeedBackMembers(cJSON* root, const ST_FeedBack* hostFeedBack);
bool AddChannelMembers(cJSON* root, ChannelIds subscribed, ChannelIds unsubscribed);
bool AddChannelQueryMembers(cJSON* root);
// False for a list type other than 1 (history) and 2 (favourites).
bool AddSaveIdListMembers(cJSON* root, int listType, const ST_CardIDs* entries, int count);
// List types other than 1 to 3 ask with an empty "data".
bool AddQueryIdListMembers(cJSON* root, int listType);

}  // namespace glanbox
