#pragma once
// What the listener takes from outside the program, read before anything starts so that a
// mistake ends the program at once: the access key the user gave, and the TLS context.

#include <memory>
#include <string>

#include "entry/options.h"

namespace boost::asio::ssl {
class context;
}

namespace ombrix::cli {

struct ListenerInputs {
    std::string access_key;                          // empty: the server makes one
    std::shared_ptr<boost::asio::ssl::context> tls;  // null: plain HTTP
};

// The key comes from --access-key-file, else from `environment_key` (OMBRIX_ACCESS_KEY; null
// or empty when unset). Throws std::runtime_error with the sentence the user needs.
ListenerInputs read_listener_inputs(const Options& options, const char* environment_key);

}  // namespace ombrix::cli
