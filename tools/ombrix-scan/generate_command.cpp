/*
 * Prints the generator's values for one seed as a single line of numbers separated by spaces,
 * holding at most 65536 of them in memory at a time.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "compute/generate.h"

namespace ombrix::scan_tool {

int run_generate(const GenerateCommand& command) {
    if (command.range == 0) {
        std::fputs("the generator's range must be at least 1\n", stderr);
        return kExitBadInput;
    }
    // Long runs are written in pieces; the generator jumps straight to each piece's offset.
    constexpr std::uint32_t kPiece = 1 << 16;
    std::vector<std::uint32_t> values;
    std::string text;
    // A count of 70000 gives pieces of 65536 and 4464. The 64-bit counter cannot wrap when the
    // count is near the 32-bit limit.
    for (std::uint64_t done = 0; done < command.count; done += kPiece) {
        const auto piece =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(kPiece, command.count - done));
        values.clear();
        compute::generate_values(command.seed, command.offset + done, command.range, piece, values);
        text.clear();
        for (std::uint32_t value : values) {
            // Text is empty again at the start of a later piece, so done > 0 supplies the space
            // between pieces.
            if (done > 0 || !text.empty()) text.push_back(' ');
            text += std::to_string(value);
        }
        std::fputs(text.c_str(), stdout);
    }
    std::fputs("\n", stdout);
    return 0;
}

}  // namespace ombrix::scan_tool
