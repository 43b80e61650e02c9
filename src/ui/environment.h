#pragma once
// Prepares the process environment for the app window. Not thread-safe: call it before any
// thread starts, since it may set an environment variable.

namespace ombrix::ui {

// Sets WEBKIT_DISABLE_DMABUF_RENDERER=1 when an NVIDIA driver is present and the variable is
// not set yet, and logs that it did. Without a graphics render device (/dev/dri) it also turns
// WebKitGTK's compositing off, unless the user set either variable.
void prepare_window_environment();

bool disable_dmabuf_renderer(bool nvidia_driver, bool already_set);

}  // namespace ombrix::ui
