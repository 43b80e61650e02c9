// `merge`: the parts of every shard into one, as a single scan of the whole job writes it.

#include <cstdio>

#include "commands.h"
#include "merge.h"

namespace ombrix::scan_tool {

int run_merge(const MergeCommand& command) {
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
    std::printf("%s: %u shards merged, %zu candidates on the first list, %llu ms of processing\n",
                command.out.c_str(), parts.front().part.shard.count,
                merged.lists.empty() ? std::size_t{0} : merged.lists.front().size(),
                static_cast<unsigned long long>(merged.processing_ms));
    return 0;
}

}  // namespace ombrix::scan_tool
