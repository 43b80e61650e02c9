#pragma once
// One top-level GTK window holding a WebKitGTK view. Touch it only on the thread that created
// it, except `dispatch`, which any thread may call while the instance exists.

#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef unsigned int guint;

namespace ombrix::webview {

// Result codes shared with the library's callers.
inline constexpr int kOk = 0;
inline constexpr int kUnspecified = -1;
inline constexpr int kInvalidArgument = -2;
inline constexpr int kInvalidState = -3;
inline constexpr int kCancelled = -4;
inline constexpr int kMissingDependency = -5;

class WebviewError : public std::runtime_error {
  public:
    WebviewError(int code, const char* what) : std::runtime_error(what), code_(code) {}
    int code() const { return code_; }

  private:
    int code_;
};

class GtkWebview {
  public:
    // Throws WebviewError with kMissingDependency when GTK cannot start (no display).
    GtkWebview();
    ~GtkWebview();
    GtkWebview(const GtkWebview&) = delete;
    GtkWebview& operator=(const GtkWebview&) = delete;

    int set_title(const char* title);
    GtkWindow* native_window() const;
    int set_size(int width, int height);
    int navigate(const char* url);
    // Shows the window and runs the event loop until `terminate` or the window is closed.
    int run();
    void terminate();
    void dispatch(std::function<void()> job);

  private:
    struct Job;
    static int run_job(void* data);
    static void delete_job(void* data);
    static void on_destroyed(GtkWidget* widget, void* self);

    GtkWidget* window_ = nullptr;
    GtkWidget* view_ = nullptr;
    bool running_ = false;
    std::mutex jobs_mutex_;
    std::set<guint> pending_jobs_;
};

}  // namespace ombrix::webview
