// Logging of request bodies with their personal members replaced by fixed
// placeholder texts; the body that is sent is never touched.
#pragma once

#include <functional>
#include <string>

namespace glanbox {

// Writes one Info entry: the method name, a line feed, the masked body and a
// line feed.
void LogMaskedRequest(const std::string& methodName, const std::string& body);
// The same entry for a body masked already: masked is called only when the
// entry is written, so that a caller that shows the body on other lines too
// masks it once.
void LogMaskedRequest(const char* methodName, const std::function<const std::string&()>& masked);

// The masked copy of body that LogMaskedRequest writes. Time is linear in the
// body and stack use is constant, whatever the body holds.
std::string MaskRequestBody(const std::string& body);

// The same masking made the long way, one row after another over the whole
// text; MaskRequestBody takes this way only where its matches come close.
// Kept for the tests that hold the two to the same text.
std::string MaskRequestBodyRowByRow(const std::string& body);

}  // namespace glanbox
