/*
 * Turns a part into JSON with a checksum and back. Reading goes from the outside in: version,
 * checksum, job, shard and seeds, then devices and candidates, each step relying on those before
 * it. The job stored in the part sets the limits for the rest, so a part whose checksum matches is
 * still refused when its numbers do not fit its own job. Writing adds the checksum last and hands
 * the text to the output functions, so a part can go to a file, a device or standard output.
 */
#include "part_file.h"

#include <fmt/format.h>

#include "compute/job_spec.h"
#include "compute/method.h"
#include "content_checksum.h"
#include "json_reading.h"
#include "output_file.h"

namespace ombrix::scan_tool {
namespace {

using nlohmann::json;

constexpr std::uint32_t kPartVersion = 2;
// No device searches slower than a pair a millisecond; the hour covers starting and saving.
constexpr std::uint64_t kMostMsPerPair = 1;
// One hour in milliseconds, granted to each part whatever its size.
constexpr std::uint64_t kMostOverheadMs = 3'600'000;

// Of the document without its checksum, compact and with sorted keys, so that how the file is
// laid out plays no part.
std::string checksum_of(json document) {
    // The document is a copy, so the caller keeps its checksum. When a part is being written the
    // key is not there yet, and erasing it does nothing.
    document.erase("checksum");
    return content_checksum(document.dump());
}

// [seed, offset, key]: a key reads back as the same double, so merged lists rank exactly.
json candidate_json(const compute::Candidate& candidate) {
    return json::array({candidate.seed, candidate.offset, candidate.key});
}

compute::Candidate candidate_from(const JsonReader& reader, const json& entry) {
    // The array and its size are tested before any entry is touched. Seed and offset are compared
    // as 64-bit numbers, because narrowing first would let 4294967296 pass as 0. Negative numbers
    // and fractions such as 1.0 are not unsigned integers and fail too.
    const bool well_formed = entry.is_array() && entry.size() == 3 && entry[0].is_number_unsigned() &&
                             entry[0].get<std::uint64_t>() <= UINT32_MAX &&
                             entry[1].is_number_unsigned() &&
                             entry[1].get<std::uint64_t>() <= UINT32_MAX && entry[2].is_number();
    if (!well_formed) reader.fail("has a candidate that is not [seed, offset, key]");
    return {entry[0].get<std::uint32_t>(), entry[1].get<std::uint32_t>(), entry[2].get<double>()};
}

// The version is looked at before the checksum, since a version 1 part has none and would
// otherwise be refused with a misleading reason.
json checked_document(const JsonReader& reader) {
    const json document = reader.parse();
    const std::uint32_t version = reader.uint32(document, "version");
    if (version == 1) {
        reader.fail("was written by an earlier ombrix-scan, whose parts carry no checksum, so nothing "
                    "shows that it is whole: scan its shard again with this one (a kept restore point "
                    "is taken up)");
    }
    if (version != kPartVersion) reader.fail_version(document);
    if (reader.string(document, "checksum") != checksum_of(document)) {
        reader.fail("is damaged or was edited: its content does not match its checksum");
    }
    return document;
}

void check_shard(const JsonReader& reader, const Part& part, const compute::JobSpec& spec) {
    if (part.shard.index >= part.shard.count) reader.fail("names a shard beyond its shard count");
    // Both ends belong to the job, hence the + 1, and the sum is done in 64 bits: seeds 0 to
    // 4294967295 make 4294967296, which would wrap to 0 in 32.
    const std::uint64_t job_seeds = std::uint64_t{spec.seed_end} - spec.seed_start + 1;
    // The count is compared first, so shard_seeds is never asked to split a job into more shards
    // than it has seeds.
    if (part.shard.count > job_seeds ||
        part.seeds != shard_seeds(spec.seed_start, spec.seed_end, part.shard)) {
        reader.fail(fmt::format("holds seeds {}-{}, which are not those of shard {} of {}", part.seeds.first,
                                part.seeds.last, part.shard.index, part.shard.count));
    }
    // The job narrowed to this shard's seeds, so that the pairs counted are the shard's own and
    // not the whole job's.
    compute::JobSpec shard_spec = spec;
    shard_spec.seed_start = part.seeds.first;
    shard_spec.seed_end = part.seeds.last;
    const std::uint64_t pairs = compute::pairs_total(shard_spec);
    // For 5,000 pairs the limit is 3,600,000 + 5,000 * 1 = 3,605,000 ms; exactly that much still
    // passes.
    if (part.processing_ms > kMostOverheadMs + pairs * kMostMsPerPair) {
        reader.fail(fmt::format("claims {} ms of processing, more than any device takes for its {} pairs",
                                part.processing_ms, pairs));
    }
}

// Compares one list with the job's limits, all inclusive: a full list, the shard's first and last
// seed and the job's last offset are accepted. It trusts part.seeds, so check_shard must have run.
void check_list(const JsonReader& reader, const Part& part, const compute::JobSpec& spec, std::size_t list) {
    const auto& candidates = part.lists[list];
    if (candidates.size() > spec.keep) {
        reader.fail(fmt::format("has {} candidates in list {}, more than the job's {}", candidates.size(),
                                list, spec.keep));
    }
    for (const compute::Candidate& candidate : candidates) {
        if (candidate.seed < part.seeds.first || candidate.seed > part.seeds.last) {
            reader.fail(fmt::format("has a candidate of seed {} in list {}, outside its seeds {}-{}",
                                    candidate.seed, list, part.seeds.first, part.seeds.last));
        }
        if (candidate.offset > spec.max_offset) {
            reader.fail(fmt::format("has a candidate at offset {} in list {}, beyond the job's last offset {}",
                                    candidate.offset, list, spec.max_offset));
        }
    }
}

}  // namespace

json part_json(const Part& part) {
    json lists = json::array();
    for (const auto& list : part.lists) {
        json entries = json::array();
        for (const auto& candidate : list) entries.push_back(candidate_json(candidate));
        lists.push_back(std::move(entries));
    }
    json document = {{"format", "ombrix-part"},
                     {"version", kPartVersion},
                     {"job", part.job},
                     {"shard", part.shard.index},
                     {"shards", part.shard.count},
                     {"seed_start", part.seeds.first},
                     {"seed_end", part.seeds.last},
                     {"complete", part.complete},
                     {"processing_ms", part.processing_ms},
                     {"devices", part.devices},
                     {"lists", std::move(lists)}};
    // Computed once every other member is in place; a member added after this line would make the
    // part unreadable, as reading hashes everything but the checksum.
    document["checksum"] = checksum_of(document);
    return document;
}

Part read_part_file(const std::filesystem::path& file) {
    const JsonReader reader(file, "part");
    const json document = checked_document(reader);
    Part part;
    part.job = reader.member(document, "job");
    const compute::JobSpec spec = job_from_json(part.job, file).spec;  // one this build can run
    part.shard = {reader.uint32(document, "shard"), reader.uint32(document, "shards")};
    part.seeds = {reader.uint32(document, "seed_start"), reader.uint32(document, "seed_end")};
    part.complete = reader.boolean(document, "complete");
    part.processing_ms = reader.uint64(document, "processing_ms");
    // Must come before the lists are read, because the candidates are held against these seeds.
    check_shard(reader, part, spec);
    for (const json& device : reader.array(document, "devices")) {
        if (!device.is_object()) reader.fail("has a device that is not an object");
        part.devices.push_back(device);
    }
    for (const json& list : reader.array(document, "lists")) {
        if (!list.is_array()) reader.fail("has a list that is not a list");
        // The reference is good only until the next emplace_back, so each list is filled and
        // checked before the next one is begun.
        auto& candidates = part.lists.emplace_back();
        for (const json& entry : list) candidates.push_back(candidate_from(reader, entry));
        check_list(reader, part, spec, part.lists.size() - 1);
    }
    // An unfinished part must hold no lists at all, while a finished one holds exactly as many as
    // its method yields, even if some are empty.
    const std::size_t lists = part.complete ? compute::method_info(spec.method).list_count : 0;
    if (part.lists.size() != lists) {
        reader.fail(fmt::format("holds {} list{} where {} part of this method holds {}", part.lists.size(),
                                part.lists.size() == 1 ? "" : "s", part.complete ? "a finished" : "an unfinished",
                                lists));
    }
    return part;
}

void write_part_file(const std::filesystem::path& file, const Part& part) {
    write_output(file, part_json(part).dump() + "\n");
}

}  // namespace ombrix::scan_tool
