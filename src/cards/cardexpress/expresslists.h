// The list members of the express requests, built from the host's list
// texts: items separated by commas, fields within an item by colons, empty
// pieces dropped at both levels.
#pragma once

#include <string>

#include <cjson/cJSON.h>

namespace glanbox {

// BindPhoneNo's list under "data". Operation codes 1 and 3 take a phone list
// ("phoneNoList": phoneNo, verifyCode for code 1 from two fields on,
// sectionCode with exactly three fields); any other code takes a parcel list
// ("trackingNoList": trackingNo, vendor, phoneNo with exactly three fields).
// False when an item gives no phone number, a parcel item fewer than two
// fields, or memory runs out; data may then hold part of the list.
bool AddBindList(cJSON* data, const std::string& list, int operateType);

// QueryLogisticsInfo's lists under "data": "trackingNoList" when tracking
// is non-empty (trackingNo, and vendor only with exactly two fields; an item
// of colons alone gives an empty object), then "phoneNoList" when phones is
// non-empty (each item whole, colons kept). False only when memory runs out.
bool AddQueryLists(cJSON* data, const std::string& phones, const std::string& tracking);

}  // namespace glanbox
