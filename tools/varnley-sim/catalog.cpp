/*
 * Builds two JSON documents from a constant table of games. For the drawings, it walks the
 * calendar from a game's first draw, keeps the days its schedule allows and gives each a position
 * hashed from the game's id and the date. For the games, it copies the table's public fields and
 * adds a logo drawn as a data URI. Results are recomputed on each call, so an edit to an id, odds
 * or schedule in the table shows up directly in the documents.
 */
#include "catalog.h"

#include <openssl/evp.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <string_view>

namespace ombrix::sim {
namespace {

using nlohmann::json;
namespace chrono = std::chrono;

// A new game with its first few drawings, and one without a logo, keep the short and the
// optional cases in view.
const std::vector<GameEntry> kGames = {
    {1, "Powerball", "United States", 292201338, "#c8102e", Schedule::twice_weekly, "2019-01-02"},
    {2, "Mega Millions", "United States", 290472336, "#0b4ea2", Schedule::twice_weekly,
     "2019-01-01"},
    {3, "Lotto 6/49", "Canada", 13983816, "#1f7a3a", Schedule::twice_weekly, "2019-01-02"},
    {4, "Lotto Max", "Canada", 99884400, "#6c2a8c", Schedule::twice_weekly, "2019-05-14"},
    {5, "EuroMillions", "Europe", 139838160, "#003399", Schedule::twice_weekly, "2019-01-01"},
    {6, "Lotto", "United Kingdom", 45057474, "#e4002b", Schedule::twice_weekly, "2019-01-02"},
    {7, "Thunderball", "United Kingdom", 8060598, "#5b2c83", Schedule::daily, "2024-01-01"},
    {8, "SuperEnalotto", "Italy", 622614630, "#00843d", Schedule::twice_weekly, "2020-01-02"},
    {9, "Lotto 6aus49", "Germany", 139838160, "#f2b705", Schedule::twice_weekly, "2019-01-02"},
    {10, "Lotto Texas", "Texas, United States", 25827165, "#bf0a30", Schedule::twice_weekly,
     "2019-01-02"},
    {11, "Florida Lotto", "Florida, United States", 22957480, "#f47321", Schedule::twice_weekly,
     "2019-01-02"},
    {12, "SuperLotto Plus", "California, United States", 41416353, "#005ea5",
     Schedule::twice_weekly, "2019-01-02"},
    {13, "Cash4Life", "New Jersey, United States", 21846048, "#2e8b57", Schedule::daily,
     "2023-06-01"},
    {14, "Oz Lotto", "Australia", 62891499, "#ffcd00", Schedule::weekly, "2019-01-01"},
    {15, "Saturday Lotto", "Australia", 8145060, "#d22630", Schedule::weekly, "2019-01-05"},
    {16, "Irish Lotto", "Ireland", 10737573, "#169b62", Schedule::twice_weekly, "2019-01-02"},
    {17, "Lotto", "New Zealand", 3838380, "", Schedule::twice_weekly, "2019-01-02"},
    {18, "Millionaire Raffle", "Ireland", 1000000, "#8a6d3b", Schedule::weekly, "2026-11-07"},
};

// Expects "YYYY-MM-DD" as the table and kLastDrawDate write it; the sscanf result is not examined,
// so new dates must keep that form.
chrono::sys_days parse_date(const std::string& text) {
    int year = 0;
    unsigned month = 0;
    unsigned day = 0;
    std::sscanf(text.c_str(), "%d-%u-%u", &year, &month, &day);
    return chrono::sys_days(chrono::year(year) / chrono::month(month) / chrono::day(day));
}

std::string format_date(chrono::sys_days days) {
    const chrono::year_month_day date(days);
    // A date such as "2026-11-28" needs 11 bytes with its terminator.
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return text;
}

// Weekly games draw on Saturdays, whatever weekday their first_draw falls on.
bool is_draw_day(Schedule schedule, chrono::sys_days day) {
    const chrono::weekday weekday(day);
    switch (schedule) {
        case Schedule::daily:
            return true;
        case Schedule::weekly:
            return weekday == chrono::Saturday;
        case Schedule::twice_weekly:
            return weekday == chrono::Wednesday || weekday == chrono::Saturday;
    }
    return false;
}

// A position from 1 to odds that depends only on the game and the date: SHA-256 of both,
// reduced without a noticeable bias because 64 bits dwarf every game's odds.
std::uint32_t drawn_position(const GameEntry& game, const std::string& date) {
    // For game 1 on 2 January 2019 the input is "1 2019-01-02". The space keeps the id's digits
    // apart from the year's.
    const std::string input = std::to_string(game.id) + " " + date;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(input.data(), input.size(), digest, &size, EVP_sha256(), nullptr);
    std::uint64_t value = 0;
    // Takes the first 8 digest bytes with the most significant first, so the value is the same on
    // every byte order.
    for (int i = 0; i < 8; ++i) value = (value << 8) | digest[i];
    // The remainder runs from 0 to odds - 1, hence the + 1. Odds must not be zero, and because
    // they fit in 32 bits the cast loses nothing.
    return static_cast<std::uint32_t>(value % game.odds) + 1;
}

// Takes the first character of each of the first two space-separated words: "Mega Millions" gives
// "MM", "Lotto 6/49" gives "L6" and the single word "EuroMillions" gives "E". It works on bytes,
// and logo puts the result into the SVG unescaped, so words should start with a plain ASCII letter
// or digit.
std::string initials(const std::string& name) {
    std::string result;
    bool word_start = true;
    for (const char c : name) {
        if (c == ' ') {
            word_start = true;
        } else if (word_start && result.size() < 2) {
            result += c;
            word_start = false;
        } else {
            word_start = false;
        }
    }
    return result;
}

// Dark letters on light badges, white on the others, so the initials stay readable.
std::string text_color(const std::string& background) {
    // Reads two hex digits as 0 to 1. The offsets 1, 3 and 5 used below skip the "#" and rely on
    // the six-digit "#rrggbb" form.
    const auto channel = [&](std::size_t at) {
        return std::stoi(background.substr(at, 2), nullptr, 16) / 255.0;
    };
    // Green weighs most and blue least, as the eye sees them. "#ffcd00" comes to about 0.77 and
    // gets dark letters, "#c8102e" to about 0.29 and gets white ones.
    const double luminance = 0.299 * channel(1) + 0.587 * channel(3) + 0.114 * channel(5);
    return luminance > 0.6 ? "#1a1a1a" : "white";
}

// A logo the page can show without fetching anything: an inline SVG badge.
std::string logo(const GameEntry& game) {
    if (game.logo_color.empty()) return "";
    // Attributes use single quotes because the encoder below leaves those as they are, which keeps
    // the URI shorter.
    std::string svg =
        "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 64 64'>"
        "<circle cx='32' cy='32' r='30' fill='" +
        game.logo_color +
        "'/>"
        "<text x='32' y='41' font-family='sans-serif' font-size='24' font-weight='bold' "
        "text-anchor='middle' fill='" +
        text_color(game.logo_color) + "'>" + initials(game.name) + "</text></svg>";
    std::string encoded = "data:image/svg+xml,";
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Percent-encodes what could end or break the URI. The "#" of a colour matters most, since it
    // would start a fragment; it becomes "%23", and "<" becomes "%3C".
    for (const char c : svg) {
        // isalnum is undefined for negative values, and the shifts below need a byte from 0 to
        // 255.
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) != 0 ||
            std::string_view("-_.~'=:/ ").find(c) != std::string_view::npos) {
            encoded += c == ' ' ? std::string("%20") : std::string(1, c);
        } else {
            encoded += '%';
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0x0f];
        }
    }
    return encoded;
}

}  // namespace

const std::vector<GameEntry>& games() { return kGames; }

// The pointer refers into the constant table, so it stays valid while the program runs and must
// not be freed. An unknown id gives nullptr.
const GameEntry* find_game(std::int64_t id) {
    for (const auto& game : kGames) {
        if (game.id == id) return &game;
    }
    return nullptr;
}

std::vector<DrawingEntry> drawings(const GameEntry& game) {
    std::vector<DrawingEntry> result;
    const auto last = parse_date(kLastDrawDate);
    // Both ends are included: a weekly game starting on 2026-11-07 gets the 7th, 14th, 21st and
    // 28th, four drawings. A first_draw that is not a draw day is skipped, so a twice-weekly game
    // from Tuesday 2019-01-01 starts on the 2nd.
    for (auto day = parse_date(game.first_draw); day <= last; day += chrono::days(1)) {
        if (!is_draw_day(game.schedule, day)) continue;
        auto date = format_date(day);
        // Must come before the push_back, which moves the date away.
        const auto position = drawn_position(game, date);
        result.push_back({std::move(date), position});
    }
    return result;
}

json games_document() {
    json document = json::array();
    for (const auto& game : kGames) {
        json entry{
            {"id", game.id}, {"name", game.name}, {"location", game.location}, {"odds", game.odds}};
        const auto picture = logo(game);
        // A game without a logo gets an explicit null, so the member is present in every entry.
        entry["logo"] = picture.empty() ? json(nullptr) : json(picture);
        document.push_back(std::move(entry));
    }
    return document;
}

json drawings_document(const GameEntry& game) {
    // Starting from an array makes a game without drawings give [] and not null.
    json document = json::array();
    for (const auto& drawing : drawings(game)) {
        document.push_back({{"draw_date", drawing.draw_date}, {"position", drawing.position}});
    }
    return document;
}

}  // namespace ombrix::sim
