#include "command_line.h"

#include <charconv>
#include <tuple>
#include <limits>
#include <optional>

#include "compute/method.h"
#include "option_walker.h"
#include "shard_command_line.h"

namespace ombrix::scan_tool {
namespace {

double seconds_from(const std::string& text, const std::string& what) {
    double value = 0.0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // The whole text has to be a number: for "5s" the parse stops at the "s", so stop differs from
    // end and it is refused. Writing !(value > 0.0) rather than value <= 0.0 also refuses "nan",
    // which from_chars accepts. The upper limit refuses "inf", while 86400 itself passes.
    if (text.empty() || error != std::errc() || stop != end || !(value > 0.0) || value > 86'400.0) {
        throw UsageError(what + " must be a positive number of seconds, not \"" + text + "\"");
    }
    return value;
}

std::vector<std::uint32_t> drawings_from(const std::string& text) {
    std::vector<std::uint32_t> drawings;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        // For "3,14,15" the commas are at 1 and 4, so the pieces start at 0, 2 and 5. At the last
        // piece comma is npos, and substr cuts the huge length down to the rest of the text. Order
        // and duplicates stay as typed.
        drawings.push_back(number<std::uint32_t>(text.substr(start, comma - start), "a drawing"));
        if (comma == std::string::npos) return drawings;
        start = comma + 1;
    }
}

GenerateCommand parse_generate(const std::vector<std::string>& args) {
    // The command's own name is args[0], so four values make five arguments. A RANGE of 0 is left
    // for run_generate to refuse.
    if (args.size() != 5) throw UsageError("generate takes SEED OFFSET RANGE COUNT");
    GenerateCommand command;
    command.seed = number<std::uint32_t>(args[1], "SEED");
    command.offset = number<std::uint64_t>(args[2], "OFFSET");
    command.range = number<std::uint32_t>(args[3], "RANGE");
    command.count = number<std::uint32_t>(args[4], "COUNT");
    return command;
}

ScanCommand parse_scan(const std::vector<std::string>& args) {
    ScanCommand command;
    compute::JobSpec& spec = command.spec;
    spec.keep = 1000;
    // A field's value cannot show whether its option was typed or left at its default, so these
    // flags record it. The check below uses spec.winning_only as its own flag.
    bool method = false, range = false, drawings = false, seeds = false, max_offset = false;
    Options options(args, 1);
    std::string name;
    while (options.next(name)) {
        if (name == "--winning-only") {
            spec.winning_only = true;
        } else if (name == "--method") {
            const std::string& id = options.value(name);
            const auto parsed = compute::parse_method(id);
            if (!parsed) throw UsageError("unknown method \"" + id + "\"");
            spec.method = *parsed;
            method = true;
        } else if (name == "--range") {
            spec.range = number<std::uint32_t>(options.value(name), name);
            range = true;
        } else if (name == "--drawings") {
            spec.drawings = drawings_from(options.value(name));
            drawings = true;
        } else if (name == "--seeds") {
            std::tie(spec.seed_start, spec.seed_end) = seed_range(options.value(name));
            seeds = true;
        } else if (name == "--max-offset") {
            spec.max_offset = number<std::uint32_t>(options.value(name), name);
            max_offset = true;
        } else if (name == "--keep") {
            spec.keep = number<std::uint64_t>(options.value(name), name);
        } else if (name == "--threads") {
            command.threads = number<unsigned>(options.value(name), name);
        } else if (name == "--checkpoint") {
            command.checkpoint = options.value(name);
            if (command.checkpoint.empty()) throw UsageError("--checkpoint needs a file name");
        } else if (name == "--checkpoint-seconds") {
            command.checkpoint_seconds = seconds_from(options.value(name), name);
        } else if (!parse_shard_option(name, options, command)) {
            // Reached only once parse_shard_option has declined the name as well, so an option
            // added there needs no branch here.
            throw UsageError("unknown option " + name);
        }
    }
    // Has to follow the walk: options that depend on each other may come in either order, and only
    // now have they all been read.
    finish_shard_options(command);
    // The job has exactly one source. With a job file, a single job option such as --range is
    // refused; without one, all five are required, so --method and --range alone are refused too.
    // --winning-only stays optional there.
    if (command.job_file) {
        if (method || range || drawings || seeds || max_offset || spec.winning_only) {
            throw UsageError("--job holds the whole job: leave out the job's own options");
        }
    } else if (!(method && range && drawings && seeds && max_offset)) {
        throw UsageError("scan needs --method, --range, --drawings, --seeds and --max-offset");
    }
    return command;
}

BenchCommand parse_bench(const std::vector<std::string>& args) {
    BenchCommand command;
    Options options(args, 1);
    std::string name;
    while (options.next(name)) {
        if (name == "--threads") {
            command.threads = number<unsigned>(options.value(name), name);
        } else if (name == "--seconds") {
            command.seconds = seconds_from(options.value(name), name);
        } else if (name == "--scalar") {
            command.scalar = true;
        } else if (name == "--gpu") {
            command.gpu = true;
        } else {
            throw UsageError("unknown option " + name);
        }
    }
    if (command.gpu && (command.scalar || command.threads != 0)) {
        throw UsageError("--gpu measures the GPUs: leave out --threads and --scalar");
    }
    return command;
}

}  // namespace

Command parse_command_line(const std::vector<std::string>& args) {
    if (args.empty()) throw UsageError("a command is needed");
    const auto asks_help = [](const std::string& word) { return word == "--help" || word == "-h"; };
    if (args[0] == "help" || asks_help(args[0]) || (args.size() > 1 && asks_help(args[1]))) {
        return HelpCommand{};
    }
    if (args[0] == "generate") return parse_generate(args);
    if (args[0] == "scan") return parse_scan(args);
    if (args[0] == "bench") return parse_bench(args);
    if (args[0] == "job") return parse_job(args);
    if (args[0] == "merge") return parse_merge(args);
    if (args[0] == "submit") return parse_submit(args);
    throw UsageError("unknown command \"" + args[0] + "\"");
}

std::string usage() {
    return "usage: ombrix-scan generate SEED OFFSET RANGE COUNT\n"
           "       ombrix-scan scan --method ID --range R --drawings a,b,c --seeds A-B "
           "--max-offset N [--winning-only] [--keep K] [--threads T]\n"
           "            [--checkpoint FILE [--checkpoint-seconds S]] [--shard I/N] [--out PART]\n"
           "       ombrix-scan bench [--threads T] [--seconds S] [--scalar | --gpu]\n" +
           shard_usage();
}

}  // namespace ombrix::scan_tool
