/*
 * Turns a Part into JSON and back, so that separate runs of the tool can hand shards to one
 * another. The writer and the reader must agree on member names and kinds, because the reader
 * refuses a file that lacks one of them. Malformed content is reported through JsonReader and so
 * names the file.
 */
#include "part_file.h"

#include <cmath>

#include "checkpoint/durable_file.h"
#include "json_reading.h"

namespace ombrix::scan_tool {
namespace {

using nlohmann::json;

// [seed, offset, key]: a key reads back as the same double, so merged lists rank exactly.
json candidate_json(const compute::Candidate& candidate) {
    return json::array({candidate.seed, candidate.offset, candidate.key});
}

compute::Candidate candidate_from(const JsonReader& reader, const json& entry) {
    // The order of the tests matters: the size is known before the entries are indexed, and the
    // kind and range before they are narrowed to 32 bits. The key may be any JSON number, so a
    // plain 3 is read as 3.0.
    const bool well_formed = entry.is_array() && entry.size() == 3 && entry[0].is_number_unsigned() &&
                             entry[0].get<std::uint64_t>() <= UINT32_MAX &&
                             entry[1].is_number_unsigned() &&
                             entry[1].get<std::uint64_t>() <= UINT32_MAX && entry[2].is_number();
    if (!well_formed) reader.fail("has a candidate that is not [seed, offset, key]");
    return {entry[0].get<std::uint32_t>(), entry[1].get<std::uint32_t>(), entry[2].get<double>()};
}

}  // namespace

json part_json(const Part& part) {
    json lists = json::array();
    for (const auto& list : part.lists) {
        json entries = json::array();
        for (const auto& candidate : list) entries.push_back(candidate_json(candidate));
        lists.push_back(std::move(entries));
    }
    // "format" and "version" must match what JsonReader::load expects for the kind "part"; a
    // change to either makes existing files unreadable.
    return {{"format", "ombrix-part"},
            {"version", 1},
            {"job", part.job},
            {"shard", part.shard.index},
            {"shards", part.shard.count},
            {"seed_start", part.seeds.first},
            {"seed_end", part.seeds.last},
            {"complete", part.complete},
            {"processing_ms", part.processing_ms},
            {"devices", part.devices},
            {"lists", std::move(lists)}};
}

Part read_part_file(const std::filesystem::path& file) {
    const JsonReader reader(file, "part");
    const json document = reader.load();
    Part part;
    part.job = reader.member(document, "job");
    // Called only for its exceptions. The part keeps the JSON as it was read, since merging
    // compares jobs in that form.
    job_from_json(part.job, file);  // the job must still be one this build can run
    part.shard = {reader.uint32(document, "shard"), reader.uint32(document, "shards")};
    // Shards count from 0, so shard 3 of 3 is refused. A shard count of 0 fails here too, whatever
    // the index.
    if (part.shard.index >= part.shard.count) reader.fail("names a shard beyond its shard count");
    part.seeds = {reader.uint32(document, "seed_start"), reader.uint32(document, "seed_end")};
    part.complete = reader.boolean(document, "complete");
    part.processing_ms = reader.uint64(document, "processing_ms");
    for (const json& device : reader.array(document, "devices")) {
        if (!device.is_object()) reader.fail("has a device that is not an object");
        part.devices.push_back(device);
    }
    for (const json& list : reader.array(document, "lists")) {
        if (!list.is_array()) reader.fail("has a list that is not a list");
        // The list is added before its entries are read, so an empty one still counts; merging
        // compares the number of lists with the method's.
        auto& candidates = part.lists.emplace_back();
        for (const json& entry : list) candidates.push_back(candidate_from(reader, entry));
    }
    return part;
}

void write_part_file(const std::filesystem::path& file, const Part& part) {
    checkpoint::write_durably(file, part_json(part).dump() + "\n");
}

}  // namespace ombrix::scan_tool
