#include "jobs/request_json.h"

#include "compute/method.h"

namespace ombrix::jobs {

nlohmann::json request_json(const StartRequest& request) {
    return {{"scope", protocol::to_string(request.scope)},
            {"game_id", request.game_id},
            {"algorithm", compute::method_info(request.method).id},
            {"start_date", request.start_date},
            {"end_date", request.end_date},
            {"seed_start", request.seed_start},
            {"seed_end", request.seed_end},
            {"max_offset", request.max_offset},
            {"winning_only", request.winning_only}};
}

}  // namespace ombrix::jobs
