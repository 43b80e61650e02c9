#pragma once
// Runs the app window on the main thread and lets any other thread close it. A close
// requested at any time, even before the window opens, lasts for the life of the process.

#include "ui/webview_library.h"
#include "ui/window_icon.h"
#include "ui/window_options.h"

namespace ombrix::ui {

// Finds the window library next to the program and runs the window until it closes; returns
// at once, with the reason, when the window cannot be used. Call it on the main thread.
WindowResult run_window(const WindowOptions& options, const AssetLookup& find_asset);

// The part of run_window after the library was looked for; tests give it fake libraries.
WindowResult run_loaded_window(const LoadedLibrary& library, bool display,
                               const WindowOptions& options, const AssetLookup& find_asset);

// Callable from any thread at any time.
void close_window();

}  // namespace ombrix::ui
