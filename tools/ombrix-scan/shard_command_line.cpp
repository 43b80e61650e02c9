#include "shard_command_line.h"

#include "api/documents.h"
#include "compute/job_spec.h"
#include "compute/method.h"

namespace ombrix::scan_tool {
namespace {

// The page's own refusals, so that a job file is refused where the page would refuse the job.
constexpr const char* kSeedOrder = "Seed Start is above Seed End";
constexpr const char* kOffsetLimit = "Max Offset is above 100,000,000";

// Hands the text back unchanged once it passes, so a check and an assignment fit on one line in
// parse_job.
std::string date(const std::string& text, const std::string& name) {
    if (!api::valid_date(text)) throw UsageError(name + " must be a date (YYYY-MM-DD), not \"" + text + "\"");
    return text;
}

void require(bool given, const std::string& what) {
    if (!given) throw UsageError(what);
}

}  // namespace

// Splits at the first dash, so "1-500" gives 1 and 500. The order of the two ends is not checked
// here; parse_job does that itself.
std::pair<std::uint32_t, std::uint32_t> seed_range(const std::string& text) {
    const std::size_t dash = text.find('-');
    if (dash == std::string::npos) throw UsageError("--seeds takes FIRST-LAST");
    return {number<std::uint32_t>(text.substr(0, dash), "the first seed"),
            number<std::uint32_t>(text.substr(dash + 1), "the last seed")};
}

bool parse_shard_option(const std::string& name, Options& options, ScanCommand& command) {
    if (name == "--job") {
        command.job_file = options.value(name);
    } else if (name == "--shard") {
        command.shard = parse_shard(options.value(name));
    } else if (name == "--shards") {
        command.shards = number<std::uint32_t>(options.value(name), name);
        if (*command.shards == 0) throw UsageError("--shards must be at least 1");
    } else if (name == "--shards-file") {
        command.shards_file = options.value(name);
        if (command.shards_file->empty()) throw UsageError("--shards-file needs a file name");
    } else if (name == "--out") {
        command.out = options.value(name);
    } else {
        return false;
    }
    return true;
}

void finish_shard_options(ScanCommand& command) {
    const bool automatic = command.shard && !command.shard->fixed;
    if (command.shards && !automatic) throw UsageError("--shards N goes with --shard auto only");
    if (command.shards_file && !automatic) throw UsageError("--shards-file goes with --shard auto only");
    if (command.shards) command.shard->count = command.shards;
}

JobCommand parse_job(const std::vector<std::string>& args) {
    JobCommand command;
    jobs::StartRequest& request = command.request;
    // One flag for each required option, because the request's fields cannot tell an option left
    // out from one given a value such as 0. A new required option needs its flag here and in the
    // check after the loop.
    bool game = false, first = false, last = false, method = false, seeds = false, offset = false;
    Options options(args, 1);
    std::string name;
    while (options.next(name)) {
        if (name == "--game") {
            request.game_id = number<std::int64_t>(options.value(name), name);
            if (request.game_id <= 0) throw UsageError("--game must be a positive whole number");
            game = true;
        } else if (name == "--first") {
            request.start_date = date(options.value(name), name);
            first = true;
        } else if (name == "--last") {
            request.end_date = date(options.value(name), name);
            last = true;
        } else if (name == "--method") {
            const std::string& id = options.value(name);
            const auto parsed = compute::parse_method(id);
            if (!parsed) throw UsageError("unknown method \"" + id + "\"");
            request.method = *parsed;
            method = true;
        } else if (name == "--seeds") {
            // Both ends are stored before their order is checked; equal ends pass and mean a
            // single seed.
            std::tie(request.seed_start, request.seed_end) = seed_range(options.value(name));
            if (request.seed_end < request.seed_start) throw UsageError(kSeedOrder);
            seeds = true;
        } else if (name == "--max-offset") {
            request.max_offset = number<std::uint32_t>(options.value(name), name);
            if (request.max_offset > compute::kMaxOffsetLimit) throw UsageError(kOffsetLimit);
            offset = true;
        } else if (name == "--scope") {
            const auto scope = protocol::parse_scope(options.value(name));
            if (!scope) throw UsageError("--scope must be public or private");
            request.scope = *scope;
        } else if (name == "--winning-only") {
            request.winning_only = true;
        } else if (name == "--token") {
            command.token = options.value(name);
        } else if (name == "--out") {
            command.out = options.value(name);
        } else {
            throw UsageError("unknown option " + name);
        }
    }
    // --scope, --winning-only and --token may be left out and then keep the defaults of the
    // command. An empty --out value counts as none.
    require(game && first && last && method && seeds && offset && !command.out.empty(),
            "job needs --game, --first, --last, --method, --seeds, --max-offset and --out");
    return command;
}

// Parts and --out may come in any order, and the parts keep the order they were given in. "merge a
// b --out c" gives the parts a and b and the output c.
MergeCommand parse_merge(const std::vector<std::string>& args) {
    MergeCommand command;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--out") {
            require(i + 1 < args.size(), "--out needs a value");
            require(command.out.empty(), "--out is given twice");
            // Steps over the value, so that it is not taken for a part on the next turn.
            command.out = args[++i];
        } else if (args[i].rfind("--", 0) == 0) {
            // A part whose name starts with two dashes ends up here; written as ./--name it is
            // accepted.
            throw UsageError("unknown option " + args[i]);
        } else {
            command.parts.push_back(args[i]);
        }
    }
    require(!command.parts.empty() && !command.out.empty(), "merge takes PART... --out FILE");
    return command;
}

SubmitCommand parse_submit(const std::vector<std::string>& args) {
    SubmitCommand command;
    Options options(args, 2);
    require(args.size() >= 2 && args[1].rfind("--", 0) != 0, "submit takes MERGED [--token TOKEN] [--again]");
    command.file = args[1];
    std::string name;
    while (options.next(name)) {
        if (name == "--token") {
            command.token = options.value(name);
        } else if (name == "--again") {
            command.again = true;
        } else {
            throw UsageError("unknown option " + name);
        }
    }
    return command;
}

std::string shard_usage() {
    return "       ombrix-scan job --game ID --first DATE --last DATE --method ID --seeds A-B "
           "--max-offset N [--scope public|private] [--winning-only] [--token TOKEN] --out JOB\n"
           "       ombrix-scan scan --job JOB [--shard I/N | --shard auto [--shards N] "
           "[--shards-file FILE]] [--out PART|-] [--threads T]\n"
           "       ombrix-scan merge PART... --out MERGED|-\n"
           "       ombrix-scan submit MERGED [--token TOKEN] [--again]\n";
}

}  // namespace ombrix::scan_tool
