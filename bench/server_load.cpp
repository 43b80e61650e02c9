// The local server under the loads its tests run shorter: 50 pages at 20 messages a second
// for 10 seconds, and a page that never reads during a flood published to it and to three
// pages that do. Prints what was delivered and how much memory the process used.
// Run by hand, best in a release build: build/<dir>/bench/server_load [seconds]

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "server/load_scenarios.h"

namespace {

void print(const char* name, const ombrix::testing::LoadFigures& figures) {
    std::printf(
        "%s: %zu published, %zu of %zu deliveries in order (%zu out of order) in %.1f s; "
        "peak RSS %ld KiB (+%ld KiB during the load)\n",
        name, figures.published, figures.delivered, figures.expected_deliveries,
        figures.out_of_order, figures.seconds, figures.peak_rss_kib, figures.rss_growth_kib);
}

void flood_report(const ombrix::testing::SlowReaderLoad& flood) {
    const auto figures = ombrix::testing::run_slow_reader_load(flood);
    const auto name = fmt::format("3 readers and a page that never reads, {} KiB in {} B messages",
                                  flood.total_bytes / 1024, flood.message_size);
    print(name.c_str(), figures);
    std::printf("the page that never read: %s, %zu of %zu messages reached it once it read\n",
                figures.slow_page_connected ? "still connected" : "disconnected",
                figures.slow_page_received, figures.published);
}

}  // namespace

int main(int argc, char** argv) {
    ombrix::testing::SteadyLoad steady;
    if (argc > 1) steady.duration = std::chrono::seconds(std::atoi(argv[1]));
    print("50 pages, 20 messages/s", ombrix::testing::run_steady_load(steady));

    // 2 MiB as such, then 2 MiB beyond what the system buffers for a socket, in 16 KiB
    // messages, so that the server's own limit has to act.
    ombrix::testing::SlowReaderLoad flood;
    flood_report(flood);
    flood.message_size = 16384;
    flood.total_bytes += ombrix::testing::system_send_buffer_limit();
    flood_report(flood);
    return 0;
}
