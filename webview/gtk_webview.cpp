/*
 * Wraps a GTK window with a web view and runs its event loop. Work from other threads enters
 * through `dispatch`, which queues an idle source that the loop runs on its own thread. The mutex
 * guards the ids of queued jobs, so the destructor can cancel those that never ran. Closing the
 * window clears the widget pointers and ends the loop.
 */
#include "gtk_webview.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <utility>

namespace ombrix::webview {

struct GtkWebview::Job {
    GtkWebview* owner;
    std::function<void()> work;
};

GtkWebview::GtkWebview() {
    // gtk_init would abort the whole process without a display; the caller falls back instead.
    if (!gtk_init_check(nullptr, nullptr)) {
        throw WebviewError(kMissingDependency, "GTK could not open a display");
    }
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    view_ = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window_), view_);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroyed), this);
}

GtkWebview::~GtkWebview() {
    {
        // Jobs that never ran must not outlive the instance they point at.
        std::lock_guard lock(jobs_mutex_);
        // Removing a source also calls `delete_job`, which frees its Job.
        for (const guint id : pending_jobs_) g_source_remove(id);
        pending_jobs_.clear();
    }
    if (window_ != nullptr) gtk_widget_destroy(window_);
    // No event loop runs after this: send the unmapping to the display now.
    gdk_display_flush(gdk_display_get_default());
}

int GtkWebview::set_title(const char* title) {
    if (title == nullptr) return kInvalidArgument;
    gtk_window_set_title(GTK_WINDOW(window_), title);
    return kOk;
}

GtkWindow* GtkWebview::native_window() const { return GTK_WINDOW(window_); }

int GtkWebview::set_size(int width, int height) {
    if (width <= 0 || height <= 0) return kInvalidArgument;
    gtk_window_set_resizable(GTK_WINDOW(window_), TRUE);
    gtk_window_resize(GTK_WINDOW(window_), width, height);
    return kOk;
}

int GtkWebview::navigate(const char* url) {
    if (url == nullptr) return kInvalidArgument;
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view_), url);
    return kOk;
}

int GtkWebview::run() {
    // The window is gone once closed, so a later call fails here; after a plain `terminate` it
    // still exists and the loop can run again.
    if (window_ == nullptr) return kInvalidState;
    gtk_widget_show_all(window_);
    running_ = true;
    gtk_main();
    running_ = false;
    return kOk;
}

void GtkWebview::terminate() {
    // `gtk_main_quit` is valid only inside a running main loop.
    if (running_) gtk_main_quit();
}

void GtkWebview::dispatch(std::function<void()> job) {
    // Held across both the queuing and the insert: the loop may start the job at once, and
    // `run_job` must not erase the id before it is in the set.
    std::lock_guard lock(jobs_mutex_);
    auto* data = new Job{this, std::move(job)};
    pending_jobs_.insert(g_idle_add_full(G_PRIORITY_HIGH_IDLE, run_job, data, delete_job));
}

int GtkWebview::run_job(void* data) {
    auto* job = static_cast<Job*>(data);
    {
        std::lock_guard lock(job->owner->jobs_mutex_);
        job->owner->pending_jobs_.erase(g_source_get_id(g_main_current_source()));
    }
    // Runs with the mutex released, so the work may itself call `dispatch` without deadlocking.
    job->work();
    return G_SOURCE_REMOVE;
}

void GtkWebview::delete_job(void* data) { delete static_cast<Job*>(data); }

void GtkWebview::on_destroyed(GtkWidget*, void* self) {
    auto* webview = static_cast<GtkWebview*>(self);
    // GTK is destroying both widgets, so clearing the pointers keeps the destructor from
    // destroying the window again.
    webview->window_ = nullptr;
    webview->view_ = nullptr;
    webview->terminate();
}

}  // namespace ombrix::webview
