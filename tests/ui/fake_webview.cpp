// A stand-in for the window library, built in variants: FAKE_ABI sets its interface number
// and FAKE_WITHOUT_VERSION leaves out om_webview_version.

#include "ui/fake_webview.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace {

// Records what om_webview_run was given in one shared `calls` record, which a test reaches through
// fake_webview_calls. A test also steers the fake through that record: result sets the answer, and
// run_until_closed makes a run block. The mutex and condition variable link the threads, so
// fake_webview_wait_until_running sees a run begin and om_webview_close ends a blocked one.
struct IconRecord {
    std::int32_t width;
    std::int32_t height;
    const unsigned char* pixels;
};

std::mutex mutex;
std::condition_variable changed;
ombrix::testing::FakeWebviewCalls calls;

void copy_text(char* target, std::size_t size, const char* text) {
    // Leaves the last byte unwritten, so a text cut at size - 1 (127 characters for url) still
    // ends in the zero the record started with.
    if (text != nullptr) std::strncpy(target, text, size - 1);
}

}  // namespace

extern "C" {

ombrix::testing::FakeWebviewCalls* fake_webview_calls() { return &calls; }

bool fake_webview_wait_until_running() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [] { return calls.runs > 0; });
}

int om_webview_abi() { return FAKE_ABI; }

#ifndef FAKE_WITHOUT_VERSION
const char* om_webview_version() { return "Fake 1.0"; }
#endif

int om_webview_run(const char* url, const char* title, int width, int height,
                   const IconRecord* icon) {
    std::unique_lock lock(mutex);
    ++calls.runs;
    copy_text(calls.url, sizeof calls.url, url);
    copy_text(calls.title, sizeof calls.title, title);
    calls.width = width;
    calls.height = height;
    if (icon != nullptr) {
        calls.icon_width = icon->width;
        calls.icon_height = icon->height;
        std::memcpy(calls.first_pixel, icon->pixels, sizeof calls.first_pixel);
    }
    changed.notify_all();
    // A minute at most: a test that never closes it sees `closed` still false.
    if (calls.run_until_closed) {
        changed.wait_for(lock, std::chrono::minutes(1), [] { return calls.closed; });
    }
    return calls.result;
}

void om_webview_close() {
    std::lock_guard lock(mutex);
    calls.closed = true;
    changed.notify_all();
}

}  // extern "C"
