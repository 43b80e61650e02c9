// The server under load: no page that reads loses a message, and a page that never reads
// neither stalls the others nor makes the server buffer everything for it. The figures
// come from bench/server_load; these runs are shorter.

#include <gtest/gtest.h>

#include "server/load_scenarios.h"

namespace ombrix::testing {
namespace {

TEST(ServerLoad, FiftyPagesReceiveEveryMessage) {
    SteadyLoad load;
    load.duration = std::chrono::seconds(3);
    const auto figures = run_steady_load(load);
    EXPECT_EQ(figures.published, 60u);
    EXPECT_EQ(figures.delivered, figures.expected_deliveries);
    EXPECT_EQ(figures.out_of_order, 0u);
}

TEST(ServerLoad, APageThatNeverReadsDoesNotHoldUpTheOthers) {
    // 4 MiB beyond what the system's socket buffers take for the stalled page, so that the
    // server's own limit has to act.
    SlowReaderLoad load;
    load.message_size = 16384;
    load.total_bytes = 4 * 1024 * 1024 + system_send_buffer_limit();
    const auto figures = run_slow_reader_load(load);
    EXPECT_EQ(figures.published, load.total_bytes / load.message_size);
    EXPECT_EQ(figures.delivered, figures.expected_deliveries);
    EXPECT_EQ(figures.out_of_order, 0u);
    EXPECT_TRUE(figures.slow_page_connected);
    // Once it reads, it gets what the system and the server held for it, not the flood.
    EXPECT_GT(figures.slow_page_received, 0u);
    EXPECT_LT(figures.slow_page_received * load.message_size,
              system_send_buffer_limit() + 2 * 1024 * 1024);
}

}  // namespace
}  // namespace ombrix::testing
