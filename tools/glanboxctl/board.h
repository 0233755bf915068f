// The board of glanboxctl: every card family fetched through the library's
// exports, each answer summarised, and the whole written as a static page.
#pragma once

#include <string>
#include <vector>

#include "testsupport.h"

namespace glanboxctl {

// One export's call as the board made it.
struct Card {
    std::string family;      // "weather"
    std::string exportName;  // "QueryNewWeather"
    bool present = false;    // the library has the export
    std::string result;      // the export's result as printed: "true", "0", "-1"
    bool ok = false;         // the export succeeded and the cloud answered code "0000000000"
    bool refused = false;    // the export itself reported failure (no exchange, as a rule)
    std::string problem;     // why it failed, when it did
    std::string answer;      // the answer as it came (UTF-8)
    std::string value;       // the value of a switch ("1", "0"), for the two switch exports
    std::string heading;     // summary: "code 0000000000, days: 7 items"
    std::vector<std::string> items;  // summary: titles of the first items
    // Diagnostics: the answer's size in UTF-8 bytes, how long the call took,
    // and what the cloud counted for it (-1: the cloud does not tell).
    std::size_t answerBytes = 0;
    double millis = 0;
    long posts = -1;
    long connections = -1;
};

// Calls every card export the library has, in board order. cloudStatsFile
// is the stand-in cloud's tally ("glanbox-cloud.stats"), read before and
// after each call; a missing file leaves the counts unknown.
std::vector<Card> FetchBoard(const testsupport::Module& library, const std::string& cloudStatsFile);

// The text summary of one card, several lines; raw adds the answer as it came.
std::string Describe(const Card& card, bool raw);

// What the page says beside the cards.
struct PageInfo {
    std::string generated;   // "2026-12-13 10:02:11"
    std::string logFile;     // the library's log
    std::string journalFile; // the report program's journal
    int refreshSeconds = 0;  // > 0: the page reloads itself (watch mode)
    long round = 0;          // watch mode: the how-many-th refresh
};

// One static HTML page of cards: no script, no outside resource, every text
// from an answer escaped; light and dark, narrow screens included.
std::string BoardPage(const std::vector<Card>& cards, const PageInfo& info);

// Text with &, <, >, " and ' replaced by entities.
std::string HtmlEscape(const std::string& text);

}  // namespace glanboxctl
