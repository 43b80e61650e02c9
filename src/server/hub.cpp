/*
 * Keeps the sets of open connections and subscribed pages and passes one shared text to the pages.
 * The sets hold plain pointers and own nothing, so an object must be taken out before it dies.
 */
#include "server/hub.h"

#include <vector>

#include "server/messages.h"

namespace ombrix::server {

Hub::Hub(const Config& config, std::atomic<std::size_t>& client_count)
    : config_(config),
      hello_(hello_message(config.version, config.mode)),
      status_(status_text(config.version)),
      client_count_(client_count) {}

void Hub::join(Page* page) {
    pages_.insert(page);
    update_count();
}

void Hub::leave(Page* page) {
    if (pages_.erase(page) != 0) update_count();
}

void Hub::publish(const std::shared_ptr<const std::string>& text) {
    for (Page* page : pages_) page->deliver(text);
}

void Hub::shut_down_all() {
    // Set before the connections are closed, so handlers that run afterwards see it and do not
    // start another read.
    stopping_ = true;
    pages_.clear();
    update_count();
    // shut_down never completes synchronously, but a copy keeps the walk safe regardless.
    const std::vector<Connection*> open(connections_.begin(), connections_.end());
    for (Connection* connection : open) connection->shut_down();
}

}  // namespace ombrix::server
