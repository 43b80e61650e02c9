#pragma once
// The site's lottery games and their past drawings. Immutable and computed from fixed
// numbers, so every run serves the same documents and any thread may read them.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace ombrix::sim {

enum class Schedule { twice_weekly, daily, weekly };

struct GameEntry {
    std::int64_t id;
    std::string name;
    std::string location;
    std::uint32_t odds;
    std::string logo_color;  // empty: the game has no logo
    Schedule schedule;
    std::string first_draw;  // "YYYY-MM-DD"
};

struct DrawingEntry {
    std::string draw_date;
    std::uint32_t position;
};

// The last day that has drawings, the same on every run.
inline constexpr const char* kLastDrawDate = "2026-11-28";

const std::vector<GameEntry>& games();
const GameEntry* find_game(std::int64_t id);

// Every drawing of the game from its first draw to kLastDrawDate, oldest first, each a
// position from 1 to the game's odds.
std::vector<DrawingEntry> drawings(const GameEntry& game);

nlohmann::json games_document();
nlohmann::json drawings_document(const GameEntry& game);

}  // namespace ombrix::sim
