// ombrix-scan: scripted searches and benchmarks on the processor backend.

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "commands.h"
#include "interrupt.h"

int main(int argc, char** argv) {
    using namespace ombrix::scan_tool;
    install_interrupt_flag();
    try {
        const Command command = parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
        return std::visit(
            [](const auto& c) {
                using T = std::decay_t<decltype(c)>;
                if constexpr (std::is_same_v<T, GenerateCommand>)
                    return run_generate(c);
                else if constexpr (std::is_same_v<T, ScanCommand>)
                    return run_scan(c);
                else
                    return run_bench(c);
            },
            command);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "ombrix-scan: %s\n%s", e.what(), usage().c_str());
        return kExitBadInput;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ombrix-scan: %s\n", e.what());
        return 1;
    }
}
