// The board of glanboxctl: every card family fetched through the library's
// exports, each answer summarised, and the whole written as a static page.
#pragma once

#include <string>
#include <vector>

#include "testsupport.h"

namespace glanboxctl {

// One card as the board fetched it.
struct Card {
    std::string family;      // "weather"
    std::string exportName;  // "QueryNewWeather"
    bool present = false;    // the library has the export
    std::string result;      // the export's result as printed: "true", "0", "-1"
    bool ok = false;         // the export succeeded and the cloud answered code "0000000000"
    bool refused = false;    // the export itself reported failure (no exchange, as a rule)
    std::string problem;     // why it failed, when it did
    std::string answer;      // the answer as it came (UTF-8)
    std::string heading;     // summary: "code 0000000000, days: 7 items"
    std::vector<std::string> items;  // summary: titles of the first items
};

// Calls every card export the library has, in board order.
std::vector<Card> FetchBoard(const testsupport::Module& library);

// The text summary of one card, several lines; raw adds the answer as it came.
std::string Describe(const Card& card, bool raw);

// One static HTML page: no script, no outside resource, texts escaped.
std::string BoardPage(const std::vector<Card>& cards);

// Text with &, <, >, " and ' replaced by entities.
std::string HtmlEscape(const std::string& text);

}  // namespace glanboxctl
