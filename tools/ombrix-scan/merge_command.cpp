// `merge`: the parts of every shard into one, as a single scan of the whole job writes it.

#include <fmt/format.h>

#include <cstdio>

#include "commands.h"
#include "merge.h"
#include "output_file.h"

namespace ombrix::scan_tool {

// Tests that the output can be written before reading a part, then loads the parts, merges them
// and writes the result. Only a MergeError is turned into a message and exit code 1 here; a
// FileError from checking, reading or writing goes on to the caller. The shard count told comes
// from the first part read, since the merged part is itself shard 0 of 1.
int run_merge(const MergeCommand& command) {
    check_output(command.out);
    std::vector<NamedPart> parts;
    for (const std::string& file : command.parts) parts.push_back({file, read_part_file(file)});
    Part merged;
    try {
        merged = merge_parts(parts);
    } catch (const MergeError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    write_part_file(command.out, merged);
    const std::uint32_t shards = parts.front().part.shard.count;
    tell_written(command.out, fmt::format("{} shard{} merged, {} candidates on the first list, {} ms of processing",
                                          shards, shards == 1 ? "" : "s",
                                          merged.lists.empty() ? std::size_t{0} : merged.lists.front().size(),
                                          merged.processing_ms));
    return 0;
}

}  // namespace ombrix::scan_tool
