#pragma once
// Two loads on a real server over loopback, shared by the tests and the benchmark: many
// pages under a steady stream of messages, and a page that never reads during a flood.

#include <chrono>
#include <cstddef>

namespace ombrix::testing {

struct SteadyLoad {
    std::size_t pages = 50;
    double messages_per_second = 20;
    std::chrono::milliseconds duration{10000};
    std::size_t message_size = 300;
};

struct SlowReaderLoad {
    std::size_t reading_pages = 3;
    std::size_t total_bytes = 2 * 1024 * 1024;
    std::size_t message_size = 1024;
};

struct LoadFigures {
    std::size_t published = 0;
    std::size_t expected_deliveries = 0;  // published times the pages that read
    std::size_t delivered = 0;            // received in order by the pages that read
    std::size_t out_of_order = 0;
    std::size_t slow_page_received = 0;  // what the page that never read got once it read
    bool slow_page_connected = false;    // still connected when the flood ended
    long peak_rss_kib = 0;               // of the whole process, clients included
    long rss_growth_kib = 0;             // peak minus the resident size before the load
    double seconds = 0;
};

// The most a TCP socket's send buffer grows to here; a page that never reads holds up
// that much in the system before the server's own 64 KiB limit comes into play.
std::size_t system_send_buffer_limit();

LoadFigures run_steady_load(const SteadyLoad& load);
LoadFigures run_slow_reader_load(const SlowReaderLoad& load);

}  // namespace ombrix::testing
