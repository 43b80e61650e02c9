#pragma once
// The window library's C interface. Strings and icon pixels stay owned by the caller; the
// version text is static. Everything but om_webview_close runs on the window's thread.

#include <stdint.h>

#define OM_WEBVIEW_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

// Pixels are width × height × 4 bytes (red, green, blue, alpha), top row first, no padding.
typedef struct om_webview_icon {
    int32_t width;
    int32_t height;
    const unsigned char* pixels;
} om_webview_icon;

OM_WEBVIEW_API int om_webview_abi(void);
OM_WEBVIEW_API const char* om_webview_version(void);
OM_WEBVIEW_API int om_webview_run(const char* url, const char* title, int width, int height,
                                  const om_webview_icon* icon);
OM_WEBVIEW_API void om_webview_close(void);

#ifdef __cplusplus
}
#endif
