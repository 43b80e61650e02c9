// ombrix-scan: scripted searches, benchmarks, and searches split over many machines.

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "commands.h"
#include "interrupt.h"
#include "tool_log.h"

int main(int argc, char** argv) {
    using namespace ombrix::scan_tool;
    install_interrupt_flag();
    log_to_standard_error();
    try {
        const Command command = parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
        return std::visit(
            [](const auto& c) {
                using T = std::decay_t<decltype(c)>;
                if constexpr (std::is_same_v<T, GenerateCommand>)
                    return run_generate(c);
                else if constexpr (std::is_same_v<T, ScanCommand>)
                    return run_scan(c);
                else if constexpr (std::is_same_v<T, BenchCommand>)
                    return run_bench(c);
                else if constexpr (std::is_same_v<T, JobCommand>)
                    return run_job_command(c);
                else if constexpr (std::is_same_v<T, MergeCommand>)
                    return run_merge(c);
                else if constexpr (std::is_same_v<T, SubmitCommand>)
                    return run_submit(c);
                else
                    return std::fputs(usage().c_str(), stdout) < 0 ? 1 : 0;
            },
            command);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "ombrix-scan: %s\n%s", e.what(), usage().c_str());
        return kExitBadInput;
    } catch (const InputRefused& e) {
        std::fprintf(stderr, "ombrix-scan: %s\n", e.what());
        return kExitBadInput;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ombrix-scan: %s\n", e.what());
        return 1;
    }
}
