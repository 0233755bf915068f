// Sample answers of the stand-in cloud, in the service's answer form: a JSON
// object with "code" "0000000000" on success, "desc", and the method's data.
#pragma once

#include <string>

#include "testcloud/testcloud.h"

namespace glanboxcloud {

// The answer for a request, chosen by its path (and, where two methods share
// a path, by its body); a 404 answer for a path the service does not know.
// "/glanbox/sample/large.do" answers a page big enough to be parked.
testcloud::CloudAnswer AnswerFor(const testcloud::CloudRequest& request);

}  // namespace glanboxcloud
