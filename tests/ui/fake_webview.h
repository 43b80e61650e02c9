#pragma once
// What a fake window library saw, shared by the fakes and the tests that load them.

#include <cstdint>

namespace ombrix::testing {

struct FakeWebviewCalls {
    int runs = 0;
    char url[128] = {};
    char title[64] = {};
    int width = 0;
    int height = 0;
    std::int32_t icon_width = -1;  // -1: no icon record was given
    std::int32_t icon_height = -1;
    unsigned char first_pixel[4] = {};
    int result = 0;                 // what om_webview_run answers
    bool run_until_closed = false;  // om_webview_run waits for om_webview_close, a minute at most
    bool closed = false;
};

}  // namespace ombrix::testing

extern "C" {
ombrix::testing::FakeWebviewCalls* fake_webview_calls();
// Whether om_webview_run was called within ten seconds.
bool fake_webview_wait_until_running();
}
