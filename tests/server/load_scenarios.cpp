/*
 * Runs a server and its pages in one process: the calling thread publishes numbered messages while
 * one thread for each reading page counts what arrives in order. Pages are connected before the
 * first message, because numbering starts at 0 and a late page would count as having lost some.
 * The counters have no lock, so the threads are joined before collect() adds them up. In the
 * flood, one more page stays connected without reading and is drained only after the figures are
 * taken.
 */
#include "server/load_scenarios.h"

#include <fmt/format.h>
#include <sys/resource.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server/page_client.h"
#include "server/running_server.h"

namespace ombrix::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kQuietEnd = 3s;  // a reader gives up after this long without a message
// The flood comes in bursts of this many messages, a millisecond apart, as busy publishers
// hand them over; one burst of everything would only measure the loop's queue.
constexpr std::size_t kFloodBurst = 2;

// Linux gives ru_maxrss in KiB. It is the highest value since the process began and never falls,
// so an earlier, larger run in the same process shows up in later figures too.
long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// substr(6) drops "VmRSS:", and stol skips the blanks and stops at the unit, which is KiB here.
// Gives 0 when the line cannot be found.
long current_rss_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    }
    return 0;
}

// "000123:" and filler up to `size` bytes.
std::string numbered_message(std::size_t number, std::size_t size) {
    // Zero-padding gives the reader six digits at a fixed place, so numbers have to stay below
    // 1000000. A size under 7 does not cut the prefix.
    auto text = fmt::format("{:06}:", number);
    text.resize(std::max(size, text.size()), 'x');
    return text;
}

// Reads until `count` numbered messages came or the page fell quiet; counts those in order.
struct Reader {
    // The two greetings are taken off here because read() parses what it receives as a number, and
    // stoul throws on other text.
    explicit Reader(std::uint16_t port) : page(port) {
        page.receive(5s);  // hello
        page.receive(5s);  // devices
    }
    void read(std::size_t count) {
        while (in_order + out_of_order < count) {
            const auto message = page.receive(kQuietEnd);
            if (!message) return;
            // The messages seen so far give the number expected next. If 5 is lost, 6 arrives in
            // its place and counts as out of order, as do those after it, and the total stays
            // short until the quiet period ends the loop.
            if (std::stoul(message->substr(0, 6)) == in_order + out_of_order) {
                ++in_order;
            } else {
                ++out_of_order;
            }
        }
    }
    PageClient page;
    std::size_t in_order = 0;
    std::size_t out_of_order = 0;
};

LoadFigures collect(std::vector<std::unique_ptr<Reader>>& readers, std::size_t published,
                    Clock::time_point started, long rss_before) {
    LoadFigures figures;
    figures.published = published;
    figures.expected_deliveries = published * readers.size();
    for (const auto& reader : readers) {
        figures.delivered += reader->in_order;
        figures.out_of_order += reader->out_of_order;
    }
    figures.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    figures.peak_rss_kib = peak_rss_kib();
    figures.rss_growth_kib = figures.peak_rss_kib - rss_before;
    return figures;
}

std::vector<std::unique_ptr<Reader>> connect_readers(RunningServer& running, std::size_t count) {
    // Pages already connected are counted in, so with the stalled page present and three readers
    // the wait is for 4.
    const auto others = running.server().client_count();
    std::vector<std::unique_ptr<Reader>> readers;
    for (std::size_t i = 0; i < count; ++i) {
        readers.push_back(std::make_unique<Reader>(running.port()));
    }
    running.wait_for_clients(others + count);
    return readers;
}

}  // namespace

std::size_t system_send_buffer_limit() {
    // The file holds the minimum, default and maximum size in bytes. If it cannot be read the
    // result is 0.
    std::ifstream settings("/proc/sys/net/ipv4/tcp_wmem");
    std::size_t low = 0;
    std::size_t initial = 0;
    std::size_t high = 0;
    settings >> low >> initial >> high;
    return high;
}

LoadFigures run_steady_load(const SteadyLoad& load) {
    RunningServer running;
    const long rss_before = current_rss_kib();
    auto readers = connect_readers(running, load.pages);
    const auto seconds = std::chrono::duration<double>(load.duration).count();
    // A fraction of a message is dropped. 20 per second for 3 seconds gives 60 messages, and with
    // 50 pages 3000 expected deliveries.
    const auto count = static_cast<std::size_t>(load.messages_per_second * seconds);
    const auto started = Clock::now();
    std::vector<std::thread> threads;
    // The threads hold references to the vector's elements, so `readers` must not change until
    // they are joined.
    for (auto& reader : readers) threads.emplace_back([&reader, count] { reader->read(count); });
    const auto interval = std::chrono::duration<double>(1.0 / load.messages_per_second);
    for (std::size_t i = 0; i < count; ++i) {
        // Due times count from the start, not from the previous message, so delays do not add up:
        // at 20 per second message 40 is due after 2 seconds. A publisher that falls behind sends
        // without sleeping until it has caught up.
        const auto due = interval * static_cast<double>(i);
        std::this_thread::sleep_until(started + std::chrono::duration_cast<Clock::duration>(due));
        running.server().publish(numbered_message(i, load.message_size));
    }
    for (auto& thread : threads) thread.join();
    return collect(readers, count, started, rss_before);
}

LoadFigures run_slow_reader_load(const SlowReaderLoad& load) {
    RunningServer running;
    const long rss_before = current_rss_kib();
    // A small receive window makes the system's buffers fill as a stalled browser's would.
    PageOptions stalled;
    stalled.receive_buffer = 4096;
    PageClient slow(running.port(), stalled);
    running.wait_for_clients(1);
    auto readers = connect_readers(running, load.reading_pages);
    const auto count = load.total_bytes / load.message_size;
    const auto started = Clock::now();
    std::vector<std::thread> threads;
    for (auto& reader : readers) threads.emplace_back([&reader, count] { reader->read(count); });
    for (std::size_t i = 0; i < count; ++i) {
        running.server().publish(numbered_message(i, load.message_size));
        // Sleeps after messages 1, 3, 5 and so on, that is after each full burst.
        if (i % kFloodBurst == kFloodBurst - 1) std::this_thread::sleep_for(1ms);
    }
    for (auto& thread : threads) thread.join();
    auto figures = collect(readers, count, started, rss_before);
    // Taken before the stalled page starts reading, so it tells whether the server kept that page
    // through the flood.
    figures.slow_page_connected = running.server().client_count() == load.reading_pages + 1;
    slow.receive(5s);  // hello
    slow.receive(5s);  // devices
    while (slow.receive(1s)) ++figures.slow_page_received;
    return figures;
}

}  // namespace ombrix::testing
