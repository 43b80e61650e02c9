#include "merge.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <string>

#include "compute/method.h"
#include "compute/top_list.h"

namespace ombrix::scan_tool {
namespace {

// Puts "and" before the last number and commas before the others: 1, 4, 7 becomes "1, 4 and 7".
std::string shard_list(const std::vector<std::uint32_t>& shards) {
    std::string text;
    for (std::size_t i = 0; i < shards.size(); ++i) {
        if (i > 0) text += i + 1 == shards.size() ? " and " : ", ";
        text += std::to_string(shards[i]);
    }
    return text;
}

std::string file_list(const std::vector<const NamedPart*>& parts) {
    std::string text;
    for (const NamedPart* part : parts) text += (text.empty() ? "" : ", ") + part->file.string();
    return text;
}

// The same job split the same way. Reading each part checked that it holds its own shard's seeds.
void check_belonging(const std::vector<NamedPart>& parts) {
    const NamedPart& first = parts.front();
    for (const NamedPart& named : parts) {
        if (named.part.job != first.part.job) {
            throw MergeError(fmt::format("{} belongs to another job than {}", named.file.string(),
                                         first.file.string()));
        }
        if (named.part.shard.count != first.part.shard.count) {
            throw MergeError(fmt::format("{} is one of {} shards, {} one of {}", named.file.string(),
                                         named.part.shard.count, first.file.string(),
                                         first.part.shard.count));
        }
    }
}

// Each shard once and finished, in shard order.
std::vector<const NamedPart*> shards_in_order(const std::vector<NamedPart>& parts, unsigned lists) {
    const std::uint32_t count = parts.front().part.shard.count;
    // The map sorts by shard index and shows a repeat as a failed emplace. Its pointers lead into
    // `parts`, which must stay unchanged while the result is in use.
    std::map<std::uint32_t, const NamedPart*> by_shard;
    for (const NamedPart& named : parts) {
        const auto [at, fresh] = by_shard.emplace(named.part.shard.index, &named);
        if (!fresh) {
            throw MergeError(fmt::format("shard {} of {} is given twice: {} and {}",
                                         named.part.shard.index, count, at->second->file.string(),
                                         named.file.string()));
        }
    }
    std::vector<std::uint32_t> unfinished_shards;
    std::vector<const NamedPart*> unfinished;
    for (const auto& [index, named] : by_shard) {
        // The size test also protects merge_parts, which indexes `lists` up to the method's list
        // count without looking again.
        if (!named->part.complete || named->part.lists.size() != lists) {
            unfinished_shards.push_back(index);
            unfinished.push_back(named);
        }
    }
    if (!unfinished.empty()) {
        throw MergeError(fmt::format(
            "{} {} of {} {} unfinished ({}): run {} again, with {} checkpoint to resume",
            unfinished.size() == 1 ? "shard" : "shards", shard_list(unfinished_shards), count,
            unfinished.size() == 1 ? "is" : "are", file_list(unfinished),
            unfinished.size() == 1 ? "it" : "them", unfinished.size() == 1 ? "its" : "their"));
    }
    std::vector<std::uint32_t> missing;
    // At most 20 numbers are collected to keep the message short. With 30 of 100 shards missing,
    // the first 20 are named and " …" follows.
    for (std::uint32_t index = 0; index < count && missing.size() < 20; ++index) {
        if (!by_shard.contains(index)) missing.push_back(index);
    }
    if (!missing.empty()) {
        // Right only while each index is below `count`, which read_part_file checks for every part
        // it reads.
        const std::size_t total = count - by_shard.size();
        throw MergeError(fmt::format("{} {}{} of {} {} missing", total == 1 ? "shard" : "shards",
                                     shard_list(missing), total > missing.size() ? " …" : "",
                                     count, total == 1 ? "is" : "are"));
    }
    std::vector<const NamedPart*> ordered;
    for (const auto& entry : by_shard) ordered.push_back(entry.second);
    return ordered;
}

}  // namespace

Part merge_parts(const std::vector<NamedPart>& parts) {
    if (parts.empty()) throw MergeError("there is no part to merge");
    const Job job = job_from_json(parts.front().part.job, parts.front().file);
    check_belonging(parts);
    const unsigned lists = compute::method_info(job.spec.method).list_count;
    const auto ordered = shards_in_order(parts, lists);

    Part merged;
    merged.job = parts.front().part.job;
    merged.seeds = {job.spec.seed_start, job.spec.seed_end};
    merged.complete = true;
    // Only `add` decides here: the admission threshold, all that whole keys change, plays no part.
    std::vector<compute::TopList> top(lists, compute::TopList(job.spec.keep, false));
    for (const NamedPart* named : ordered) {
        merged.processing_ms += named->part.processing_ms;
        for (const auto& device : named->part.devices) {
            if (std::find(merged.devices.begin(), merged.devices.end(), device) == merged.devices.end()) {
                merged.devices.push_back(device);
            }
        }
        for (unsigned l = 0; l < lists; ++l) {
            for (const compute::Candidate& candidate : named->part.lists[l]) top[l].add(candidate);
        }
    }
    for (const compute::TopList& list : top) merged.lists.push_back(list.candidates());
    return merged;
}

}  // namespace ombrix::scan_tool
