#pragma once
// The page's commands as typed values, parsed once at the edge; pure functions, no state.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "jobs/records.h"

namespace ombrix::app {

struct SetToken {
    std::string token;
};
struct DeleteToken {};
struct Ping {};
struct RefreshUser {};
struct RefreshGames {};
struct SelectGame {
    std::int64_t game_id = 0;
};
struct OpenLink {
    std::string url;
};
struct OpenUpdate {};
struct Start {
    jobs::StartRequest request;
};
struct Stop {};
struct RetrySubmit {};
struct NewJob {};
struct Resume {};
struct DiscardSearch {};
struct RetryUnsent {};
struct DiscardUnsent {};
// The unsent results in hand go to the kept sets.
struct KeepUnsent {};
// A seed's generated values, for the chart of a result against the job's drawings.
struct Values {
    std::uint32_t seed = 0;
    std::uint32_t offset = 0;
    std::uint32_t count = 0;
};

using Command = std::variant<SetToken, DeleteToken, Ping, RefreshUser, RefreshGames, SelectGame,
                             OpenLink, OpenUpdate, Start, Stop, RetrySubmit, NewJob, Resume,
                             DiscardSearch, RetryUnsent, DiscardUnsent, KeepUnsent, Values>;

// `type` is the message's "type", `text` the whole message. Throws std::invalid_argument whose
// text is the refusal the page is shown.
Command parse_command(std::string_view type, std::string_view text);

}  // namespace ombrix::app
