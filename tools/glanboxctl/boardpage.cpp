// The board as a page: one card per family in a grid, each drawn from the
// answers of the exports that fill it, then a diagnostics strip. The page is
// one file without script or outside resource; its content policy forbids
// both, so the news pictures (which live on other hosts) are drawn as
// placeholders. Every text that came from an answer goes through HtmlEscape.
#include <cjson/cJSON.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <sstream>

#include "glanboxctl/board.h"

namespace glanboxctl {
namespace {

using JsonPtr = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;
using Out = std::ostringstream;

// ---- reading answers ----

std::string Text(const cJSON* object, const char* name) {
    // Looks the member up by its exact name and turns it into text. A number is formatted with %g,
    // so 3 becomes "3" and 1234567 becomes "1.23457e+06". A boolean becomes "true" or "false". A
    // missing member, null, object or array gives "".
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
    if (cJSON_IsString(item)) return item->valuestring;
    if (cJSON_IsNumber(item)) {
        char number[32];
        std::snprintf(number, sizeof(number), "%g", item->valuedouble);
        return number;
    }
    if (cJSON_IsBool(item)) return cJSON_IsTrue(item) ? "true" : "false";
    return "";
}

// Reads a numeric member. A string is accepted when strtod can read a leading number from it, so
// "12.5 km" gives 12.5. Anything else, such as "abc", a missing member or a boolean, gives the
// fallback.
double Number(const cJSON* object, const char* name, double fallback = 0) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
    if (cJSON_IsNumber(item)) return item->valuedouble;
    if (cJSON_IsString(item)) {
        char* end = nullptr;
        double value = std::strtod(item->valuestring, &end);
        // strtod leaves end at the start of the string when nothing was read, and that case is the
        // one sent to the fallback.
        if (end != item->valuestring) return value;
    }
    return fallback;
}

// The named list of an answer; an empty list stands in for a missing one.
const cJSON* List(const cJSON* root, const char* name) {
    // A default-built cJSON marked as an array with no child. cJSON_ArrayForEach visits nothing in
    // it and cJSON_GetArraySize counts 0. It is static, so the returned pointer stays valid for
    // the program's life and the caller never frees it.
    static const cJSON empty = [] {
        cJSON array{};
        array.type = cJSON_Array;
        return array;
    }();
    const cJSON* list = cJSON_GetObjectItemCaseSensitive(root, name);
    // A member that is present but is not an array, such as an object or a string, is treated like
    // a missing one. Every renderer can therefore loop over the result without a null check.
    return cJSON_IsArray(list) ? list : &empty;
}

// Short form of HtmlEscape, so the long stream expressions below stay readable. Every text taken
// from an answer passes through it before it reaches the page.
std::string E(const std::string& text) { return HtmlEscape(text); }

std::string Fixed(double value, int decimals) {
    char text[32];
    // Prints with exactly the given number of decimals, with the usual printf rounding: 2.46 at 1
    // decimal gives "2.5", and 172 at 1 decimal gives "172.0".
    std::snprintf(text, sizeof(text), "%.*f", decimals, value);
    return text;
}

// "98213" as "98.2k".
std::string Compact(double value) {
    // The thresholds are checked from large to small: 1500000 gives "1.5M", 1000 gives "1.0k", and
    // 742.6 falls to the last line and gives "743".
    if (value >= 1e6) return Fixed(value / 1e6, 1) + "M";
    if (value >= 1e3) return Fixed(value / 1e3, 1) + "k";
    return Fixed(value, 0);
}

// "2026-12-14 09:30" into its parts; false when it is not that form.
bool ParseStamp(const std::string& stamp, std::tm& time) {
    // The time is cleared first, so a stamp with only a date, where three fields match, keeps hour
    // and minute at 0.
    time = std::tm{};
    int matched = std::sscanf(stamp.c_str(), "%d-%d-%d %d:%d", &time.tm_year, &time.tm_mon, &time.tm_mday,
                              &time.tm_hour, &time.tm_min);
    // At least year, month and day must be read. Only the month range 1..12 and a day within 1..31
    // are checked, so the kMonths index and the day shown stay in range.
    if (matched < 3 || time.tm_mon < 1 || time.tm_mon > 12 || time.tm_mday < 1 || time.tm_mday > 31) return false;
    // Moves the fields to struct tm conventions: a year of 2000 is stored as 100, and month 12
    // becomes tm_mon 11.
    time.tm_year -= 1900;
    time.tm_mon -= 1;
    // timegm may normalise the fields it is given, for example by carrying day 31 of a 30-day
    // month into the next month. Only the weekday is taken from the copy, so the parsed fields
    // keep the values the stamp had.
    std::tm copy = time;
    copy.tm_hour = 12;
    // timegm works in UTC without time zones or daylight saving. It is a POSIX and BSD extension,
    // not standard C++. A failure, -1, makes the stamp count as unparsed.
    std::time_t seconds = timegm(&copy);  // fills in the weekday
    if (seconds == -1) return false;
    time.tm_wday = copy.tm_wday;
    return true;
}

// Indexed by tm_wday, 0..6 with Sunday first, and by tm_mon, 0..11. ParseStamp guarantees both
// ranges whenever it returns true.
const char* const kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Two digits of an hour or minute.
std::string Two(int value) { return (value < 10 ? "0" : "") + std::to_string(value); }

// Tracking numbers are the user's: the page shows their last four characters.
std::string MaskedTail(const std::string& text) {
    // Short values reveal only their length: "123" becomes "***". A longer value keeps its last
    // four characters behind a leading mark, so "AB12345678" ends in "5678". The cut is by bytes,
    // not by characters.
    if (text.size() <= 4) return std::string(text.size(), '*');
    return "\xE2\x80\xA6" + text.substr(text.size() - 4);
}

// A colour from a text, so that the same tile keeps its colour.
int Hue(const std::string& text) {
    // A multiply-and-xor hash over the bytes, reduced to 0..359 for use as a CSS hue. Equal texts
    // always give the same hue, so the same tile keeps its colour across refreshes.
    unsigned hash = 2166136261u;
    for (unsigned char c : text) hash = (hash ^ c) * 16777619u;
    return static_cast<int>(hash % 360);
}

// The first letter of a UTF-8 text, whole.
std::string Initial(const std::string& text) {
    if (text.empty()) return "?";
    // The UTF-8 lead byte gives the sequence length. 0xC0 and up means 2 bytes, 0xE0 and up means
    // 3, 0xF0 and up means 4. For example, a text that starts with the bytes C3 A9 yields those
    // two bytes. Any other byte, ASCII or a stray continuation byte, yields one byte.
    size_t length = 1;
    unsigned char lead = static_cast<unsigned char>(text[0]);
    if (lead >= 0xF0) length = 4;
    else if (lead >= 0xE0) length = 3;
    else if (lead >= 0xC0) length = 2;
    // The clamp keeps substr inside a text that ends partway through its first character.
    return text.substr(0, std::min(length, text.size()));
}

// Draws a labelled row of chips, one per list item, with the text taken from each item by the
// given function. The label is written unescaped, so callers pass only fixed literals. The item
// text is always escaped here, which is why the lambdas passed in return raw text.
void Chips(Out& out, const char* label, const cJSON* list, const std::function<std::string(const cJSON*)>& text) {
    out << "<div class=\"chips\"><span class=\"label\">" << label << "</span>";
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, list) out << "<span class=\"chip item\">" << E(text(item)) << "</span>";
    out << "</div>";
}

// The title member, which most lists in the answers use as their display text. Its signature lets
// it be passed straight to Chips.
std::string Title(const cJSON* item) { return Text(item, "title"); }

// ---- the card families, one renderer per export ----

void AgendaTimeline(Out& out, const cJSON* root) {
    // One list entry per agenda. An agenda whose startTime does not parse still gets a row: its
    // day box stays empty and its time column shows the raw start text, escaped.
    out << "<ol class=\"timeline\">";
    const cJSON* agenda = nullptr;
    cJSON_ArrayForEach(agenda, List(root, "agendas")) {
        std::tm start{}, end{};
        bool dated = ParseStamp(Text(agenda, "startTime"), start);
        // Counted as all-day only when both stamps parse, the start is exactly 00:00 and the end
        // is 23:59. A 00:00 start with an unreadable end is shown as the time "00:00".
        bool allDay = dated && ParseStamp(Text(agenda, "endTime"), end) && start.tm_hour == 0 && start.tm_min == 0 &&
                      end.tm_hour == 23 && end.tm_min == 59;
        out << "<li class=\"item\"><div class=\"when\">";
        if (dated) {
            out << "<span class=\"day\">" << start.tm_mday << "</span><span class=\"mon\">" << kWeekdays[start.tm_wday]
                << " " << kMonths[start.tm_mon] << "</span>";
        }
        // There are three cases: "all day"; a parsed start printed as hh:mm, for example 9 and 5
        // give "09:05"; or the unparsed start text escaped. The dated output is built only from
        // numbers, so it needs no escaping.
        out << "</div><div class=\"what\"><span class=\"time\">"
            << (allDay ? std::string("all day") : dated ? Two(start.tm_hour) + ":" + Two(start.tm_min) : E(Text(agenda, "startTime")))
            << "</span><strong class=\"title\">" << E(Title(agenda)) << "</strong>";
        std::string place = Text(agenda, "location");
        if (!place.empty()) out << "<span class=\"place\">" << E(place) << "</span>";
        out << "</div></li>";
    }
    out << "</ol>";
}

void AgendaBinding(Out& out, const cJSON* root) {
    // Compared as text, so both a JSON true and the string "true" mark the account as linked. Any
    // other value, or a missing member, shows "not linked".
    bool bound = Text(root, "bound") == "true";
    out << "<p class=\"note item\"><span class=\"dot " << (bound ? "on" : "off") << "\"></span>Calendar account "
        << (bound ? "linked" : "not linked") << " <span class=\"muted\">" << E(Text(root, "abilityId")) << "</span></p>";
}

// Where a parcel stands among the four stages a reader knows.
int ParcelStage(const std::string& state, int steps) {
    // Matching ignores case. The order of the tests decides the stage. "Delivered" gives 3. "Out
    // for delivery" contains "deliver" but also "out", so it skips stage 3 and matches "out for",
    // giving 2. "In transit" gives 2. "Awaiting pickup" gives 1.
    std::string lower = state;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower.find("deliver") != std::string::npos && lower.find("out") == std::string::npos) return 3;
    if (lower.find("transit") != std::string::npos || lower.find("out for") != std::string::npos) return 2;
    if (lower.find("pick") != std::string::npos) return 1;
    // When no word matches, a parcel with more than one tracking step is taken as picked up (1).
    // With one step or none it is only registered (0).
    return steps > 1 ? 1 : 0;
}

void Parcels(Out& out, const cJSON* root) {
    // Fixed to four labels. ParcelStage only returns 0..3, so kStages[i] and the s0..s3 and
    // stage0..stage3 classes stay in range.
    static const char* const kStages[] = {"Registered", "Picked up", "On the way", "Delivered"};
    out << "<ul class=\"parcels\">";
    const cJSON* parcel = nullptr;
    cJSON_ArrayForEach(parcel, List(root, "parcels")) {
        const cJSON* steps = List(parcel, "steps");
        int count = cJSON_GetArraySize(steps);
        int stage = ParcelStage(Text(parcel, "state"), count);
        // The badge shows the cloud's own state text, while its class s<stage> picks the colour.
        // The CSS only colours s2 and s3. The tracking number is masked before it is escaped.
        out << "<li class=\"item stage" << stage << "\"><div class=\"row\"><strong class=\"title\">" << E(Title(parcel))
            << "</strong><span class=\"badge s" << stage << "\">" << E(Text(parcel, "state")) << "</span></div>"
            << "<div class=\"muted\">" << E(Text(parcel, "vendor")) << " &middot; " << E(MaskedTail(Text(parcel, "trackingNo")))
            << "</div><ol class=\"stages\" aria-label=\"stage " << stage + 1 << " of 4\">";
        for (int i = 0; i < 4; ++i)
            out << "<li class=\"" << (i < stage ? "done" : i == stage ? "now" : "todo") << "\"><span>" << kStages[i]
                << "</span></li>";
        out << "</ol>";
        // A collapsible history appears only when there are steps. Its summary shows the last step
        // in the list, taken as the latest, and a count with the right plural, such as "(1 step)"
        // or "(3 steps)".
        if (count > 0) {
            const cJSON* last = cJSON_GetArrayItem(steps, count - 1);
            out << "<details><summary><span class=\"muted\">" << E(Text(last, "time")) << "</span> " << E(Title(last))
                << " <span class=\"muted\">(" << count << (count == 1 ? " step" : " steps") << ")</span></summary><ol class=\"steps\">";
            const cJSON* step = nullptr;
            cJSON_ArrayForEach(step, steps)
                out << "<li><span class=\"muted\">" << E(Text(step, "time")) << "</span> " << E(Title(step)) << "</li>";
            out << "</ol></details>";
        }
        out << "</li>";
    }
    out << "</ul>";
}

// The same chip row serves each simple list below. Only the label and the answer's list name
// differ.
void BoundPhone(Out& out, const cJSON* root) {
    Chips(out, "Notices to", List(root, "phones"), Title);
}

// Two exports answer with a "couriers" list. The label passed in tells them apart on the card.
void Couriers(Out& out, const cJSON* root, const char* label) {
    Chips(out, label, List(root, "couriers"), Title);
}

void HotWordsRanked(Out& out, const cJSON* root) {
    const cJSON* words = List(root, "hotWords");
    // Starting at 1 keeps the divisor positive even when every heat is 0, negative or missing, so
    // the bar widths never divide by zero.
    double top = 1;
    const cJSON* word = nullptr;
    cJSON_ArrayForEach(word, words) top = std::max(top, Number(word, "heat"));
    out << "<ol class=\"hot\">";
    int position = 0;
    cJSON_ArrayForEach(word, words) {
        ++position;
        // Negative heat is drawn as 0. The bar is the word's share of the hottest word: heats 200
        // and 50 give widths of 100.0% and 25.0%.
        double heat = std::max(0.0, Number(word, "heat"));
        // With no rank member, the word's 1-based place in the list is used. The class is capped
        // at r4, so ranks 1..3 get the coloured CSS boxes and every later rank shares the plain
        // one.
        int rank = static_cast<int>(Number(word, "rank", position));
        out << "<li class=\"item\"><span class=\"rank r" << std::min(rank, 4) << "\">" << rank << "</span><span class=\"word\">"
            << E(Title(word)) << "</span><span class=\"heat\">" << Compact(heat) << "</span><span class=\"bar\"><span style=\"width:"
            << Fixed(100.0 * heat / top, 1) << "%\"></span></span></li>";
    }
    out << "</ol>";
}

// Takes the "words" list. The ranked variant above reads "hotWords".
void TopWords(Out& out, const cJSON* root) {
    Chips(out, "Trending", List(root, "words"), Title);
}

// ---- weather ----

// Small pictures for the day's sky, drawn in a 40x40 box around (0,0).
const char kWeatherSymbols[] =
    "<svg width=\"0\" height=\"0\" class=\"defs\" aria-hidden=\"true\"><defs>"
    "<g id=\"w-sun\"><circle r=\"9\" fill=\"#f6b627\"/><g stroke=\"#f6b627\" stroke-width=\"3\" stroke-linecap=\"round\">"
    "<path d=\"M0-16v4M0 12v4M-16 0h4M12 0h4M-11-11l3 3M8 8l3 3M-11 11l3-3M8-8l3-3\"/></g></g>"
    "<g id=\"w-cloud\"><path d=\"M-13 9h25a8 8 0 0 0 0-16 11 11 0 0 0-21-2 7 7 0 0 0-4 18z\" fill=\"#b8c2d3\"/></g>"
    "<g id=\"w-dark\"><path d=\"M-13 9h25a8 8 0 0 0 0-16 11 11 0 0 0-21-2 7 7 0 0 0-4 18z\" fill=\"#8592a8\"/></g>"
    "<g id=\"w-rain\"><use href=\"#w-dark\" y=\"-4\"/><path d=\"M-8 10l-3 7M0 10l-3 7M8 10l-3 7\" stroke=\"#3b82f6\" "
    "stroke-width=\"2.5\" stroke-linecap=\"round\"/></g>"
    "<g id=\"w-snow\"><use href=\"#w-cloud\" y=\"-4\"/><g fill=\"#60a5fa\"><circle cx=\"-8\" cy=\"13\" r=\"2.2\"/>"
    "<circle cx=\"0\" cy=\"17\" r=\"2.2\"/><circle cx=\"8\" cy=\"13\" r=\"2.2\"/></g></g>"
    "<g id=\"w-partly\"><use href=\"#w-sun\" x=\"-6\" y=\"-6\" transform=\"scale(.9)\"/><use href=\"#w-cloud\" x=\"4\" y=\"4\"/></g>"
    "</defs></svg>";

// Maps an icon name to one of the symbols in kWeatherSymbols by substring. The order matters.
// "partly" is tested before "sun", so "partly sunny" gets the mixed symbol. "snow" comes before
// "rain" and "shower", so "snow showers" gets the snow symbol. Matching is case-sensitive.
const char* WeatherSymbol(const std::string& icon) {
    if (icon.find("partly") != std::string::npos) return "w-partly";
    if (icon.find("sun") != std::string::npos || icon.find("clear") != std::string::npos) return "w-sun";
    if (icon.find("snow") != std::string::npos) return "w-snow";
    if (icon.find("rain") != std::string::npos || icon.find("shower") != std::string::npos) return "w-rain";
    if (icon.find("overcast") != std::string::npos) return "w-dark";
    // Any name that matches none of the words above is drawn as a plain cloud.
    return "w-cloud";
}

// Seven columns: weekday, sky, and a bar from the day's low to its high on
// one scale for the week, so warm and cold days stand apart at a glance.
void WeekStrip(Out& out, const cJSON* days, const std::string& unit) {
    // The first pass finds the coldest low and the warmest high of the whole week, so every day's
    // bar is drawn on one shared scale.
    double low = 1e9, high = -1e9;
    const cJSON* day = nullptr;
    cJSON_ArrayForEach(day, days) {
        low = std::min(low, Number(day, "low"));
        high = std::max(high, Number(day, "high"));
    }
    // A flat week, or an empty one where low stays 1e9 and high stays -1e9, is given a span of one
    // degree. The scale below therefore never divides by zero or by a negative span.
    if (high - low < 1) high = low + 1;
    // Each day gets an 80-unit column, and at least one column is drawn so the viewBox never has
    // zero width.
    const int columns = std::max(1, cJSON_GetArraySize(days));
    const double width = 80, top = 106, bottom = 172;
    // Maps degrees onto the band from 106 (week high) down to 172 (week low). With a week from -2
    // to 10, a 10 lands at 106, a -2 at 172 and a 4 at 139. Larger temperatures go higher because
    // SVG y grows downward.
    auto y = [&](double degrees) { return bottom - (degrees - low) / (high - low) * (bottom - top); };
    out << "<svg class=\"week\" viewBox=\"0 0 " << columns * width << " 210\" role=\"img\" aria-label=\"seven-day forecast\">";
    int index = 0;
    cJSON_ArrayForEach(day, days) {
        // The centre of column index. Day 0 sits at x 40 and day 3 at x 280. Text, symbol and bar
        // are all centred on it.
        double x = index * width + width / 2;
        double dayLow = Number(day, "low"), dayHigh = Number(day, "high");
        std::tm date{};
        // The first day is labelled "Today" and the others get their weekday from the date. A date
        // that does not parse is shown as escaped text. Label is written unescaped below because
        // every branch is either a literal or already escaped.
        std::string label = ParseStamp(Text(day, "date"), date) ? (index == 0 ? "Today" : kWeekdays[date.tm_wday])
                                                                 : E(Text(day, "date"));
        // The title element gives screen readers and hover a full sentence per day, with date, sky
        // and range. The bar keeps a height of at least 4 so that a day whose low equals its high
        // still shows.
        out << "<g class=\"day item\"><title>" << E(Text(day, "date")) << ": " << E(Title(day)) << ", "
            << Fixed(dayLow, 0) << " to " << Fixed(dayHigh, 0) << " &#176;" << E(unit) << "</title>"
            << "<text x=\"" << x << "\" y=\"22\" class=\"wd\">" << label << "</text>"
            << "<use href=\"#" << WeatherSymbol(Text(day, "icon")) << "\" transform=\"translate(" << x << " 52)\"/>"
            << "<text x=\"" << x << "\" y=\"" << Fixed(y(dayHigh) - 8, 1) << "\" class=\"hi\">" << Fixed(dayHigh, 0)
            << "&#176;</text><rect x=\"" << x - 7 << "\" y=\"" << Fixed(y(dayHigh), 1) << "\" width=\"14\" height=\""
            << Fixed(std::max(4.0, y(dayLow) - y(dayHigh)), 1) << "\" rx=\"7\" fill=\"url(#w-range)\"/>"
            << "<text x=\"" << x << "\" y=\"" << Fixed(y(dayLow) + 22, 1) << "\" class=\"lo\">" << Fixed(dayLow, 0)
            << "&#176;</text></g>";
        ++index;
    }
    // The gradient runs from top to bottom, so the warm end of each bar sits at its high and the
    // cool end at its low. It is defined inside each week picture that references it.
    out << "<defs><linearGradient id=\"w-range\" x1=\"0\" y1=\"0\" x2=\"0\" y2=\"1\"><stop offset=\"0\" stop-color=\"#f59e0b\"/>"
        << "<stop offset=\"1\" stop-color=\"#38bdf8\"/></linearGradient></defs></svg>";
}

void Weather(Out& out, const cJSON* root) {
    const cJSON* days = List(root, "days");
    std::string unit = Text(root, "unit");
    // The first day stands for today. cJSON_GetArrayItem gives null for an empty list, and the
    // branch below closes the inner div without a sky line or temperature.
    const cJSON* today = cJSON_GetArrayItem(days, 0);
    out << "<div class=\"now\"><div><div class=\"city\">" << E(Text(root, "city"));
    if (!Text(root, "country").empty()) out << " <span class=\"muted\">" << E(Text(root, "country")) << "</span>";
    out << "</div>";
    // Both branches end the inner div opened with the city. The next line closes the outer "now"
    // row, so the nesting stays balanced with or without a first day.
    if (today != nullptr) {
        out << "<div class=\"muted\">" << E(Title(today)) << "</div></div><div class=\"temp\">"
            << Fixed(Number(today, "high"), 0) << "&#176;<span class=\"muted\"> / " << Fixed(Number(today, "low"), 0)
            << "&#176;" << E(unit) << "</span></div>";
    } else {
        out << "</div>";
    }
    out << "</div>";
    // The strip is drawn even for an empty days list. In that case it holds no day groups, only
    // the gradient.
    WeekStrip(out, days, unit);
}

// The country is added in brackets only when present. The combined text is escaped by Chips, so
// the lambda returns raw text.
void CitySearch(Out& out, const cJSON* root) {
    Chips(out, "City search", List(root, "cities"), [](const cJSON* city) {
        std::string country = Text(city, "country");
        return Title(city) + (country.empty() ? "" : " (" + country + ")");
    });
}

// ---- news ----

std::string HostOf(const std::string& url) {
    size_t start = url.find("://");
    if (start == std::string::npos) return "";
    start += 3;
    size_t end = url.find_first_of("/?#", start);
    return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

void Channels(Out& out, const cJSON* root) {
    Chips(out, "Channels", List(root, "channels"), Title);
}

// Each layout chip shows the title and the column count. Text prints a numeric count with %g, so 2
// shows as "2 col".
void ViewStyles(Out& out, const cJSON* root) {
    Chips(out, "Layouts", List(root, "styles"), [](const cJSON* style) {
        return Title(style) + " \xC2\xB7 " + Text(style, "columns") + " col";
    });
}

// Pictures stay on their hosts: a drawn frame names where the picture lives.
void Placeholder(Out& out, const std::string& imageUrl, const std::string& duration) {
    // The frame's colour is hashed from the picture address, so one picture keeps one colour. The
    // title attribute tells the reader why no picture appears: the page's policy lets it load
    // nothing.
    out << "<div class=\"ph\" style=\"--h:" << Hue(imageUrl) << "\" title=\"picture not loaded: the page fetches nothing\">"
        << "<svg viewBox=\"0 0 24 24\" aria-hidden=\"true\">";
    // Without a duration the frame draws a picture icon. With one it draws a play mark and shows
    // the duration in the corner, so video cards and picture cards differ.
    if (duration.empty())
        out << "<path d=\"M4 5h16v14H4z M4 16l5-5 4 4 2-2 5 5\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"1.5\"/>"
            << "<circle cx=\"15.5\" cy=\"9\" r=\"1.6\" fill=\"currentColor\"/>";
    else
        out << "<circle cx=\"12\" cy=\"12\" r=\"9\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"1.5\"/>"
            << "<path d=\"M10 8.5v7l6-3.5z\" fill=\"currentColor\"/>";
    out << "</svg><span class=\"host\">" << E(HostOf(imageUrl)) << "</span>";
    if (!duration.empty()) out << "<span class=\"duration\">" << E(duration) << "</span>";
    out << "</div>";
}

// Reads the "cards" list. Both the news and the video exports are drawn by this function, and the
// video one adds only a label before it.
void NewsTiles(Out& out, const cJSON* root) {
    out << "<div class=\"tiles\">";
    const cJSON* card = nullptr;
    cJSON_ArrayForEach(card, List(root, "cards")) {
        out << "<article class=\"tile item\">";
        Placeholder(out, Text(card, "imageUrl"), Text(card, "duration"));
        out << "<div class=\"tt\"><strong class=\"title\">" << E(Title(card)) << "</strong><span class=\"muted\">"
            << E(Text(card, "source")) << "</span></div></article>";
    }
    out << "</div>";
}

void ReadingLists(Out& out, const cJSON* root) {
    // Draws two lists in a fixed order, history first and favorites second. Each gets its own
    // block, which is still drawn with its label when its list is missing.
    for (auto [member, label] : {std::pair{"history", "Read lately"}, std::pair{"favorites", "Saved"}}) {
        const cJSON* entry = nullptr;
        out << "<div class=\"reading\"><span class=\"label\">" << label << "</span><ul>";
        cJSON_ArrayForEach(entry, List(root, member))
            out << "<li class=\"item\">" << E(Title(entry)) << " <span class=\"muted\">" << E(Text(entry, "actionTime"))
                << "</span></li>";
        out << "</ul></div>";
    }
}

// ---- abilities, services and switches ----

void TileGrid(Out& out, const cJSON* list, const char* detail, const char* detailPrefix = "") {
    // Draws one tile per entry, with a coloured monogram from the title's first character, the
    // title, and one detail member. detailPrefix is written unescaped, so it must be a literal.
    // The detail value itself is escaped.
    out << "<div class=\"apps\">";
    const cJSON* entry = nullptr;
    cJSON_ArrayForEach(entry, list) {
        std::string title = Title(entry);
        // The monogram hue is hashed from the title, so a service keeps its colour wherever it
        // appears.
        out << "<div class=\"app item\"><span class=\"mono\" style=\"--h:" << Hue(title) << "\">" << E(Initial(title))
            << "</span><span class=\"name\">" << E(title) << "</span><span class=\"muted\">" << detailPrefix
            << E(Text(entry, detail)) << "</span></div>";
    }
    out << "</div>";
}

// Reads the "abilities" list. Each tile's detail line shows the entry's category.
void Abilities(Out& out, const cJSON* root) { TileGrid(out, List(root, "abilities"), "category"); }

void Categories(Out& out, const cJSON* root) {
    Chips(out, "Service categories", List(root, "categories"), Title);
}

void OperationalServices(Out& out, const cJSON* root) {
    Chips(out, "Featured", List(root, "services"), Title);
}

// Each chip reads "title: value", escaped as a whole by Chips.
void AbilitySettings(Out& out, const cJSON* root) {
    Chips(out, "Weather settings", List(root, "settings"), [](const cJSON* setting) {
        return Title(setting) + ": " + Text(setting, "value");
    });
}

// The user's own services, in the positions they gave them ("column,row").
void UserServices(Out& out, const cJSON* root) { TileGrid(out, List(root, "services"), "coordinate", "at "); }

// Draws a switch from Card::value, not from the parsed answer. Label and setting are literals
// written unescaped, and only the value is escaped.
void Toggle(Out& out, const char* label, const char* setting, const std::string& value) {
    // Only "0" counts as off. "1" and any other value draw the switch as on.
    bool on = value != "0";
    out << "<div class=\"switch item\"><span class=\"toggle " << (on ? "on" : "off") << "\" role=\"switch\" aria-checked=\""
        << (on ? "true" : "false") << "\"><span class=\"knob\"></span></span><span><strong>" << label
        << "</strong><br><span class=\"muted\">" << setting << " = " << E(value) << "</span></span><span class=\"state\">"
        << (on ? "on" : "off") << "</span></div>";
}

// ---- cards and families ----

using Renderer = std::function<void(Out&, const cJSON*, const Card&)>;

// Adapts a two-argument renderer to the Renderer shape by ignoring the Card, so it can sit in one
// table with the switch renderers that need card.value.
template <typename Fn>
Renderer Plain(Fn fn) {
    return [fn](Out& out, const cJSON* root, const Card&) { fn(out, root); };
}

// The table is built once on first use and shared afterwards. Each key is an export name. An
// export missing from the table falls back to its summary lines in Part.
const std::map<std::string, Renderer>& Renderers() {
    static const std::map<std::string, Renderer> renderers = {
        {"QryAgendaLen", Plain(AgendaTimeline)},
        {"BindAgenda", Plain(AgendaBinding)},
        {"QueryLogisticsInfo", Plain(Parcels)},
        {"QueryBindedPhoneNo", Plain(BoundPhone)},
        {"QryCPSourceList", Plain([](Out& out, const cJSON* root) { Couriers(out, root, "Courier sources"); })},
        {"QueryLogisticsCpInfo", Plain([](Out& out, const cJSON* root) { Couriers(out, root, "Couriers"); })},
        {"QryRTHotSearch", Plain(HotWordsRanked)},
        {"QryHotSearch", Plain(TopWords)},
        {"QueryNewWeather", Plain(Weather)},
        {"QueryCityLists", Plain(CitySearch)},
        {"QueryNewsChannels", Plain(Channels)},
        {"GetNewsViewStyle", Plain(ViewStyles)},
        {"NewsQueryCardList", Plain(NewsTiles)},
        {"NewsVideoQueryCardList", Plain([](Out& out, const cJSON* root) {
             // The video export reuses the news tiles and is marked only by this label. Its tiles
             // show a duration whenever the answer's cards carry one.
             out << "<span class=\"label\">Videos</span>";
             NewsTiles(out, root);
         })},
        {"QueryNewsIdList", Plain(ReadingLists)},
        {"QueryKBXAbilityList", Plain(Abilities)},
        {"QuerySMTCategories", Plain(Categories)},
        {"GetSMTOperationalServices", Plain(OperationalServices)},
        {"QueryAbilitySettingDetail", Plain(AbilitySettings)},
        {"QueryUserServicesList", Plain(UserServices)},
        {"CheckInfoSwitch",
         [](Out& out, const cJSON*, const Card& card) { Toggle(out, "Information feed", "feedsPcSwitch", card.value); }},
        {"CheckQueryServiceParam",
         [](Out& out, const cJSON*, const Card& card) { Toggle(out, "Video news", "newsVideoSwitch", card.value); }},
    };
    return renderers;
}

// An export the page has no drawing for: its summary lines.
void Summary(Out& out, const Card& card) {
    // Draws the card's summary items as a plain escaped list, in the order the board produced
    // them.
    out << "<ul class=\"plain\">";
    for (const std::string& item : card.items) out << "<li class=\"item\">" << E(item) << "</li>";
    out << "</ul>";
}

// A missing export reads as "absent" even if other flags are set. A present one is "ok" or
// "failed" according to ok alone. The CSS classes and data-state use these three words.
const char* StateOf(const Card& card) { return !card.present ? "absent" : card.ok ? "ok" : "failed"; }

// "QryAgendaLen" fetches with AgendaData: the card names both.
std::string ExportLabel(const Card& card) {
    // Only this one export gets a combined label. Every other card is labelled by its export name.
    return card.exportName == "QryAgendaLen" ? "QryAgendaLen + AgendaData" : card.exportName;
}

// Draws one export's share of a family card. A failed or absent export becomes a problem box. A
// successful one is parsed and passed to its renderer, or shown as its summary.
void Part(Out& out, const Card& card) {
    out << "<div class=\"part\" data-export=\"" << E(card.exportName) << "\" data-state=\"" << StateOf(card) << "\">";
    // The early return closes the part div itself. The answer is never parsed for a card that did
    // not succeed.
    if (!card.ok) {
        out << "<div class=\"problem\"><strong>" << E(ExportLabel(card)) << " "
            << (card.present ? "failed" : "is absent") << "</strong><span>" << E(card.problem) << "</span></div></div>";
        return;
    }
    // The answer is freed by cJSON_Delete when root leaves scope. An answer that does not parse
    // gives a null root. cJSON's lookups return null for a null object and List turns that into
    // the empty list, so the renderer draws an empty body.
    JsonPtr root(cJSON_Parse(card.answer.c_str()), cJSON_Delete);
    auto renderer = Renderers().find(card.exportName);
    if (renderer != Renderers().end()) renderer->second(out, root.get(), card);
    else Summary(out, card);
    out << "</div>";
}

// A static description of one family card. key is matched against Card::family, title and hue are
// written into the markup, and look becomes an extra CSS class. BoardPage also reads look to group
// "stack" families.
struct Family {
    const char* key;    // the family name the cards carry
    const char* title;  // what the page calls it
    const char* look;   // extra class: the wide cards span two columns
    // Used as the CSS variable --h, a hue of 0..359. It drives the top border and the accents of
    // the card.
    int hue;            // the card's accent
};

// In page order. The grid places cards row by row; the two small cards
// share one cell ("stack"), so that they sit beside the tall news card
// instead of leaving a gap.
const Family kFamilies[] = {
    {"weather", "Weather", "wide", 200},     {"agenda", "Agenda", "", 265},
    {"parcels", "Parcels", "", 30},          {"hot words", "Hot words", "", 350},
    {"abilities", "Abilities", "", 160},     {"news", "News", "wide", 215},
    {"user services", "My services", "stack", 120}, {"service switches", "Switches", "stack", 45},
};

// parts is never empty when BoardPage calls this. All ok gives "ok", none ok gives "failed" and a
// mix gives "partial". Absent exports count as not ok.
void FamilyCard(Out& out, const Family& family, const std::vector<const Card*>& parts) {
    size_t ok = std::count_if(parts.begin(), parts.end(), [](const Card* card) { return card->ok; });
    const char* state = ok == parts.size() ? "ok" : ok == 0 ? "failed" : "partial";
    out << "<section class=\"card " << family.look << "\" style=\"--h:" << family.hue << "\" data-family=\""
        << E(family.key) << "\" data-state=\"" << state << "\"><header><h2>" << family.title << "</h2>";
    // With 3 parts of which 1 succeeded, the flag reads "2 of 3 failed". It is left out when every
    // part succeeded.
    if (ok != parts.size())
        out << "<span class=\"flag\">" << parts.size() - ok << " of " << parts.size() << " failed</span>";
    out << "</header>";
    for (const Card* card : parts) Part(out, *card);
    out << "<footer>from ";
    // The footer names every export behind the card in part order. Each export's raw result, such
    // as "0" or "-1", is placed in its hover title.
    for (const Card* card : parts)
        out << "<span class=\"src " << StateOf(*card) << "\" title=\"" << E(card->result) << "\">" << E(ExportLabel(*card))
            << "</span>";
    out << "</footer></section>\n";
}

// ---- diagnostics ----

std::string Count(long value) { return value < 0 ? "&ndash;" : std::to_string(value); }

// Zero reads as unknown. 512 gives "512 B" and 2048 gives "2.0 KiB".
std::string Bytes(size_t bytes) {
    return bytes == 0 ? "&ndash;" : bytes < 1024 ? std::to_string(bytes) + " B" : Fixed(bytes / 1024.0, 1) + " KiB";
}

// Sums what the cloud counted over every card and lists each export in one table row, in the order
// FetchBoard returned them. Cards of families that the grid does not draw still appear here.
void Diagnostics(Out& out, const std::vector<Card>& cards, const PageInfo& info) {
    long posts = 0, connections = 0;
    // Counting is trusted only when there is at least one card and every present card has a tally
    // of zero or more. Absent cards have no call to count, so they do not break it. A single -1 on
    // a present card switches the whole line to "does not tell".
    bool counted = !cards.empty();
    double millis = 0;
    for (const Card& card : cards) {
        counted = counted && (card.posts >= 0 || !card.present);
        // Unknown tallies of -1 are added as 0, so the sums stay meaningful when only some cards
        // were counted.
        posts += std::max(0L, card.posts);
        connections += std::max(0L, card.connections);
        millis += card.millis;
    }
    out << "<section class=\"diag\" id=\"diagnostics\"><h2>Diagnostics</h2><p class=\"reuse\">";
    // A tally that never moved is a stats file left by a cloud that did not
    // answer these calls.
    if (counted && posts > 0)
        out << "<strong>" << posts << "</strong> " << (posts == 1 ? "post" : "posts") << " over <strong>" << connections
            << "</strong> new " << (connections == 1 ? "connection" : "connections") << ": "
            << (connections >= posts ? std::string("no connection was reused")
                                     : std::to_string(posts - connections) + " went over a kept connection")
            << " (as counted by the stand-in cloud)";
    else
        out << "posts and connections: the cloud does not tell (only the stand-in cloud counts them)";
    // The total time is the plain sum of every card's millis, absent cards included.
    out << " &middot; all calls " << Fixed(millis, 0) << " ms</p><div class=\"scroll\"><table><thead><tr><th>export</th>"
        << "<th>family</th><th>result</th><th class=\"n\">answer</th><th class=\"n\">time</th><th class=\"n\">posts</th>"
        << "<th class=\"n\">new conn.</th></tr></thead><tbody>";
    // Absent cards show dashes for time and the raw result is replaced by "absent". Failed ones
    // keep their result followed by "failed". Each row's class colours it through the CSS.
    for (const Card& card : cards) {
        out << "<tr class=\"" << StateOf(card) << "\" data-export=\"" << E(card.exportName) << "\"><td>"
            << E(ExportLabel(card)) << "</td><td>" << E(card.family) << "</td><td>"
            << (card.present ? E(card.result) + (card.ok ? "" : " &middot; failed") : std::string("absent"))
            << "</td><td class=\"n\">" << Bytes(card.answerBytes) << "</td><td class=\"n\">"
            << (card.present ? Fixed(card.millis, 1) + " ms" : "&ndash;") << "</td><td class=\"n\">" << Count(card.posts)
            << "</td><td class=\"n\">" << Count(card.connections) << "</td></tr>";
    }
    // Both paths come from PageInfo and are escaped like answer text.
    out << "</tbody></table></div><dl class=\"paths\"><dt>library log</dt><dd>" << E(info.logFile)
        << "</dd><dt>report journal</dt><dd>" << E(info.journalFile) << "</dd></dl></section>\n";
}

// ---- the page ----

const char kStyle[] = R"css(
:root{color-scheme:light dark;--bg:#eef1f6;--card:#fff;--ink:#1b2130;--muted:#6a7384;--line:#e3e7ef;--chip:#f0f3f8;
--ok:#16834f;--bad:#c4302b;--badbg:#fdeceb;--shadow:0 1px 2px rgba(20,30,50,.06),0 4px 14px rgba(20,30,50,.06)}
@media (prefers-color-scheme:dark){:root{--bg:#0f1218;--card:#181d27;--ink:#e6e9ef;--muted:#98a1b3;--line:#283041;
--chip:#222938;--ok:#4cc38a;--bad:#ff7b72;--badbg:#3b1d20;--shadow:0 1px 2px rgba(0,0,0,.4)}}
*{box-sizing:border-box}
body{margin:0;background:var(--bg);color:var(--ink);font:15px/1.45 system-ui,-apple-system,"Segoe UI",Roboto,"Noto Sans","DejaVu Sans",sans-serif}
main{max-width:1180px;margin:0 auto;padding:20px 16px 32px}
.top{display:flex;flex-wrap:wrap;align-items:baseline;gap:6px 14px;margin-bottom:16px}
.top h1{font-size:22px;margin:0}.top .muted{font-size:13px}
.pill{padding:2px 10px;border-radius:99px;font-size:13px;background:var(--chip)}.pill.bad{background:var(--badbg);color:var(--bad)}
.grid{display:grid;grid-template-columns:repeat(auto-fill,minmax(min(100%,330px),1fr));grid-auto-flow:dense;gap:16px;align-items:start}
@media (min-width:740px){.card.wide{grid-column:span 2}}
.stack{display:grid;gap:16px;align-content:start;min-width:0}
.card{background:var(--card);border-radius:14px;box-shadow:var(--shadow);padding:14px 16px 10px;border-top:4px solid hsl(var(--h) 70% 55%);min-width:0}
.card[data-state=failed],.card[data-state=partial]{border-top-color:var(--bad)}
.card header{display:flex;align-items:center;gap:8px;margin-bottom:8px}
.card h2{font-size:16px;margin:0;flex:1}
.flag{font-size:12px;color:var(--bad);background:var(--badbg);padding:1px 8px;border-radius:99px}
.card footer{margin-top:10px;padding-top:8px;border-top:1px solid var(--line);font-size:11px;color:var(--muted);display:flex;flex-wrap:wrap;gap:4px;align-items:center}
.src{font-family:ui-monospace,"DejaVu Sans Mono",monospace;padding:0 6px;border-radius:6px;background:var(--chip)}
.src.ok::before{content:"\2713  ";color:var(--ok)}.src.failed,.src.absent{color:var(--bad);background:var(--badbg)}
.src.failed::before,.src.absent::before{content:"\2717  "}
.part+.part{margin-top:10px}
.problem{border:1px solid var(--bad);background:var(--badbg);color:var(--ink);border-radius:10px;padding:8px 10px;font-size:13px;overflow-wrap:anywhere}
.problem strong{display:block;color:var(--bad)}
.muted{color:var(--muted)}
.label{font-size:11px;text-transform:uppercase;letter-spacing:.06em;color:var(--muted);margin-right:4px}
.chips{display:flex;flex-wrap:wrap;gap:6px;align-items:center}
.chip{background:var(--chip);border-radius:99px;padding:2px 10px;font-size:13px}
.note{margin:0;font-size:13px;display:flex;align-items:center;gap:6px}
.dot{width:8px;height:8px;border-radius:50%;display:inline-block}.dot.on{background:var(--ok)}.dot.off{background:var(--muted)}
.timeline{list-style:none;margin:0;padding:0}
.timeline li{display:flex;gap:12px;padding:6px 0;position:relative}
.timeline li+li{border-top:1px dashed var(--line)}
.when{width:52px;flex:none;align-self:flex-start;min-height:44px;text-align:center;background:hsl(var(--h) 70% 55%/.12);border-radius:10px;padding:4px 0}
.when .day{display:block;font-size:20px;font-weight:700;line-height:1.1}.when .mon{font-size:11px;color:var(--muted)}
.what{display:flex;flex-direction:column;min-width:0;overflow-wrap:anywhere}.what .time{font-size:12px;color:hsl(var(--h) 60% 50%);font-weight:600}
.place{font-size:13px;color:var(--muted)}.place::before{content:"\25CE  "}
.parcels{list-style:none;margin:0;padding:0}.parcels>li{padding:8px 0}.parcels>li+li{border-top:1px solid var(--line)}
.row{display:flex;justify-content:space-between;gap:8px;align-items:center}
.badge{font-size:12px;padding:1px 8px;border-radius:99px;white-space:nowrap;background:var(--chip)}
.badge.s3{background:rgba(22,131,79,.15);color:var(--ok)}.badge.s2{background:rgba(59,130,246,.15);color:#3b82f6}
.stages{list-style:none;display:flex;margin:8px 0 4px;padding:0}
.stages li{flex:1;position:relative;font-size:10px;color:var(--muted);padding-top:14px;text-align:center}
.stages li::before{content:"";position:absolute;top:3px;left:50%;width:10px;height:10px;margin-left:-5px;border-radius:50%;background:var(--line);z-index:1}
.stages li+li::after{content:"";position:absolute;top:7px;right:50%;width:100%;height:2px;background:var(--line)}
.stages li.done::before,.stages li.now::before,.stages li.done+li::after,.stages li.now::after{background:hsl(var(--h) 80% 50%)}
.stages li.now::before{box-shadow:0 0 0 3px hsl(var(--h) 80% 50%/.3)}.stages li.now{color:var(--ink);font-weight:600}
details{font-size:13px}summary{cursor:pointer}.steps{margin:4px 0 0;padding-left:18px}
.hot{list-style:none;margin:0;padding:0;display:grid;gap:6px}
.hot li{display:grid;grid-template-columns:24px 1fr auto;grid-template-rows:auto 6px;column-gap:8px;align-items:center}
.rank{grid-row:span 2;width:22px;height:22px;border-radius:6px;display:grid;place-items:center;font-size:12px;font-weight:700;background:var(--chip)}
.rank.r1{background:#ef4444;color:#fff}.rank.r2{background:#f97316;color:#fff}.rank.r3{background:#f59e0b;color:#fff}
.heat{font-size:12px;color:var(--muted)}
.bar{grid-column:2/4;height:6px;border-radius:3px;background:var(--chip);overflow:hidden}
.bar span{display:block;height:100%;border-radius:3px;background:linear-gradient(90deg,#f59e0b,#ef4444)}
.now{display:flex;justify-content:space-between;align-items:flex-end}
.city{font-size:18px;font-weight:600}.temp{font-size:34px;font-weight:300;line-height:1}.temp .muted{font-size:16px}
.week{width:100%;max-width:620px;height:auto;display:block;margin:6px auto 2px}
.week text{text-anchor:middle;fill:var(--ink);font-size:19px}.week .wd{fill:var(--muted);font-size:17px}
.week .lo{fill:var(--muted)}.week .hi{font-weight:600}
.defs{position:absolute}
.tiles{display:grid;grid-template-columns:repeat(auto-fill,minmax(150px,1fr));gap:10px}
.tile{border-radius:10px;overflow:hidden;background:var(--chip);display:flex;flex-direction:column}
.ph{aspect-ratio:16/9;display:flex;align-items:center;justify-content:center;position:relative;color:hsl(var(--h) 40% 98%);
background:linear-gradient(135deg,hsl(var(--h) 55% 60%),hsl(calc(var(--h) + 40) 55% 40%))}
.ph svg{width:34px;height:34px;opacity:.85}
.ph .host{position:absolute;left:6px;bottom:4px;font-size:10px;opacity:.8}
.ph .duration{position:absolute;right:6px;bottom:4px;font-size:11px;background:rgba(0,0,0,.55);color:#fff;border-radius:4px;padding:0 4px}
.tt{padding:6px 8px 8px;display:flex;flex-direction:column;gap:2px;font-size:13px}.tt .title{font-weight:600;line-height:1.25}.tt .muted{font-size:12px}
.reading{font-size:13px;margin-top:4px}.reading ul{margin:2px 0 0;padding-left:18px}
.apps{display:grid;grid-template-columns:repeat(auto-fill,minmax(88px,1fr));gap:8px}
.app{display:flex;flex-direction:column;align-items:center;text-align:center;gap:2px;padding:8px 4px;border-radius:10px;background:var(--chip);font-size:13px;min-width:0}
.app .muted{font-size:11px}.app .name{overflow-wrap:anywhere}
.mono{width:36px;height:36px;border-radius:10px;display:grid;place-items:center;font-weight:700;color:#fff;background:hsl(var(--h) 60% 50%)}
.switch{display:grid;grid-template-columns:auto 1fr auto;gap:10px;align-items:center;font-size:14px}
.switch .muted{font-size:12px;font-family:ui-monospace,"DejaVu Sans Mono",monospace}
.toggle{width:44px;height:26px;border-radius:13px;background:var(--line);position:relative;display:inline-block}
.toggle .knob{position:absolute;top:3px;left:3px;width:20px;height:20px;border-radius:50%;background:#fff;box-shadow:0 1px 3px rgba(0,0,0,.3)}
.toggle.on{background:var(--ok)}.toggle.on .knob{left:21px}
.switch .state{font-size:12px;font-weight:600;color:var(--muted);text-transform:uppercase}
.plain{margin:0;padding-left:18px;font-size:13px}
.diag{margin-top:20px;background:var(--card);border-radius:14px;box-shadow:var(--shadow);padding:14px 16px;font-size:13px}
.diag h2{font-size:16px;margin:0 0 4px}.reuse{margin:0 0 8px}
.scroll{overflow-x:auto}
table{border-collapse:collapse;width:100%;font-variant-numeric:tabular-nums}
th,td{text-align:left;padding:3px 8px;border-bottom:1px solid var(--line);white-space:nowrap}
th{font-weight:600;color:var(--muted);font-size:12px}.n{text-align:right}
tr.failed td,tr.absent td{color:var(--bad);background:var(--badbg)}
td:first-child{font-family:ui-monospace,"DejaVu Sans Mono",monospace}
.paths{display:grid;grid-template-columns:auto 1fr;gap:2px 10px;margin:10px 0 0}
.paths dt{color:var(--muted)}.paths dd{margin:0;font-family:ui-monospace,"DejaVu Sans Mono",monospace;overflow-wrap:anywhere}
@media (max-width:480px){main{padding:12px 10px 24px}.grid{gap:12px}.temp{font-size:28px}}
)css";

// Writes everything up to the opening main element. kStyle is inlined because the policy below
// allows inline styles only.
void Head(Out& page, const PageInfo& info) {
    // default-src 'none' makes the browser refuse every script, image, font, frame and fetch. Only
    // the inline style element is allowed. Anything of that kind added to the page would fail to
    // load.
    page << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         << "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\">"
         << "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
         << "<meta name=\"color-scheme\" content=\"light dark\">";
    // The page reloads itself every refreshSeconds. Zero or a negative value writes no refresh
    // element, which is the single-shot page.
    if (info.refreshSeconds > 0) page << "<meta http-equiv=\"refresh\" content=\"" << info.refreshSeconds << "\">";
    page << "<title>Feed board</title><style>" << kStyle << "</style></head><body><main>\n";
}

// Writes the heading line: how many exports answered, separate failed and absent counts when they
// are nonzero, and when the board was fetched.
void TopLine(Out& page, const std::vector<Card>& cards, const PageInfo& info) {
    size_t ok = std::count_if(cards.begin(), cards.end(), [](const Card& card) { return card.ok; });
    size_t absent = std::count_if(cards.begin(), cards.end(), [](const Card& card) { return !card.present; });
    // failed is whatever is neither ok nor absent. With 20 cards, 17 ok and 1 absent, it is 2.
    size_t failed = cards.size() - ok - absent;
    page << "<div class=\"top\"><h1>Feed board</h1><span class=\"pill\">" << ok << " of " << cards.size()
         << " exports answered</span>";
    if (failed > 0) page << "<span class=\"pill bad\">" << failed << " failed</span>";
    if (absent > 0) page << "<span class=\"pill bad\">" << absent << " absent</span>";
    page << "<span class=\"muted\">fetched " << E(info.generated);
    if (info.refreshSeconds > 0)
        page << " &middot; refreshes every " << info.refreshSeconds << " s (round " << info.round << ")";
    page << "</span></div>\n";
}

}  // namespace

// Works byte by byte. UTF-8 sequences pass through unchanged because none of their bytes is one of
// these five ASCII characters. "a<b" gives "a&lt;b". Escaping both quote characters lets the
// result sit in element text or in an attribute quoted either way.
std::string HtmlEscape(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': escaped += "&amp;"; break;
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            case '"': escaped += "&quot;"; break;
            case '\'': escaped += "&#39;"; break;
            default: escaped += c;
        }
    }
    return escaped;
}

// Builds the page in order: head, top line, weather symbols, grid of family cards, diagnostics.
// The cards within a family keep the order of the cards vector. A card whose family is not in
// kFamilies gets no grid card but still has its diagnostics row.
std::string BoardPage(const std::vector<Card>& cards, const PageInfo& info) {
    Out page;
    Head(page, info);
    TopLine(page, cards, info);
    // The symbol definitions are written once, before the grid, so every weather symbol drawn
    // inside a week picture can refer to them. The .defs rule takes the empty picture out of the
    // layout.
    page << kWeatherSymbols << "<div class=\"grid\">\n";
    // Tracks whether a stack div is open. One is opened when the loop reaches a "stack" family and
    // closed at the first drawn family that is not one. With both small families present, both
    // cards therefore share one grid cell.
    bool stacking = false;
    for (const Family& family : kFamilies) {
        std::vector<const Card*> parts;
        for (const Card& card : cards)
            if (card.family == family.key) parts.push_back(&card);
        // A family with no cards is skipped without touching the stacking state. Any open stack
        // therefore stays open until a later family that is drawn is not a stack, or until the
        // grid ends.
        if (parts.empty()) continue;
        bool stack = std::string(family.look) == "stack";
        if (stack != stacking) page << (stack ? "<div class=\"stack\">" : "</div>");
        stacking = stack;
        FamilyCard(page, family, parts);
    }
    // Closes a stack left open by the last family, then the grid itself.
    page << (stacking ? "</div>" : "") << "</div>\n";
    Diagnostics(page, cards, info);
    page << "</main></body></html>\n";
    return page.str();
}

}  // namespace glanboxctl
