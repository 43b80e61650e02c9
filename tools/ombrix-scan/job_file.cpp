#include "job_file.h"

#include <stdexcept>

#include "compute/method.h"
#include "json_reading.h"
#include "output_file.h"
#include "protocol/json_text.h"

namespace ombrix::scan_tool {
namespace {

using nlohmann::json;

constexpr const char* kJobFormat = "ombrix-job";

// The method, seeds, largest offset and winning_only are left out, since the top level already has
// them and job_from_json copies them back from there.
json site_json(const jobs::StartRequest& request, const std::string& game_name) {
    return {{"game_id", request.game_id},
            {"game_name", game_name},
            {"scope", protocol::to_string(request.scope)},
            {"start_date", request.start_date},
            {"end_date", request.end_date}};
}

protocol::Scope scope_from(const JsonReader& reader, const json& site) {
    const auto scope = protocol::parse_scope(reader.string(site, "scope"));
    // The dereference below relies on fail not returning: an unknown scope has no value to read.
    if (!scope) reader.fail("has a \"scope\" that is neither \"public\" nor \"private\"");
    return *scope;
}

}  // namespace

json job_json(const Job& job) {
    const compute::JobSpec& spec = job.spec;
    json object = {{"format", kJobFormat},
                   {"version", 1},
                   {"method", compute::method_info(spec.method).id},
                   {"seed_start", spec.seed_start},
                   {"seed_end", spec.seed_end},
                   {"max_offset", spec.max_offset},
                   {"winning_only", spec.winning_only},
                   {"keep", spec.keep},
                   {"range", spec.range},
                   {"drawings", spec.drawings}};
    // A job without a request gets no "site" member at all, and that absence is how job_from_json
    // tells the two kinds apart.
    if (job.request) object["site"] = site_json(*job.request, job.game_name);
    return object;
}

Job job_from_json(const json& object, const std::filesystem::path& file) {
    const JsonReader reader(file, "job");
    Job job;
    compute::JobSpec& spec = job.spec;
    const auto method = compute::parse_method(reader.string(object, "method"));
    if (!method) reader.fail("names a method this build does not know");
    spec.method = *method;
    spec.seed_start = reader.uint32(object, "seed_start");
    spec.seed_end = reader.uint32(object, "seed_end");
    spec.max_offset = reader.uint32(object, "max_offset");
    spec.winning_only = reader.boolean(object, "winning_only");
    spec.keep = reader.uint64(object, "keep");
    spec.range = reader.uint32(object, "range");
    for (const json& drawing : reader.array(object, "drawings")) {
        // Negative numbers and fractions, even 7.0, are not unsigned in the parsed JSON. The limit
        // is checked on 64 bits because 4294967296 would otherwise narrow to 0.
        if (!drawing.is_number_unsigned() || drawing.get<std::uint64_t>() > UINT32_MAX) {
            reader.fail("has a drawing that is not a whole number");
        }
        spec.drawings.push_back(drawing.get<std::uint32_t>());
    }
    // Rethrows the job's own refusal through the reader, so that the message comes with the file
    // it concerns.
    try {
        compute::validate(spec);
    } catch (const std::invalid_argument& error) {
        reader.fail(std::string("holds a job that cannot run: ") + error.what());
    }
    if (const auto site = object.find("site"); site != object.end()) {
        jobs::StartRequest request;
        request.scope = scope_from(reader, *site);
        request.game_id = reader.int64(*site, "game_id");
        // Taken from the validated spec and not from the site object, so the request and the
        // search cannot disagree.
        request.method = spec.method;
        request.start_date = reader.string(*site, "start_date");
        request.end_date = reader.string(*site, "end_date");
        request.seed_start = spec.seed_start;
        request.seed_end = spec.seed_end;
        request.max_offset = spec.max_offset;
        request.winning_only = spec.winning_only;
        job.request = request;
        job.game_name = reader.string(*site, "game_name");
    }
    return job;
}

Job read_job_file(const std::filesystem::path& file) {
    return job_from_json(JsonReader(file, "job").load(), file);
}

void write_job_file(const std::filesystem::path& file, const Job& job) {
    write_output(file, job_json(job).dump(2) + "\n");
}

}  // namespace ombrix::scan_tool
