#include "entry/listener_inputs.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "server/access_key.h"
#include "server/tls.h"

namespace ombrix::cli {
namespace {

// The file's text without the line end an editor or `echo` leaves after the key.
std::string read_key_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(file), {}};
    if (!file.is_open() || file.bad()) {
        throw std::runtime_error(
            fmt::format("--access-key-file: cannot read {}: {}", path, std::strerror(errno)));
    }
    text.erase(text.find_last_not_of(" \t\r\n") + 1);
    return text;
}

std::string given_key(const Options& options, const char* environment_key) {
    std::string key;
    std::string source;
    if (!options.access_key_file.empty()) {
        key = read_key_file(options.access_key_file);
        source = "--access-key-file " + options.access_key_file;
    } else if (environment_key != nullptr && *environment_key != '\0') {
        key = environment_key;
        source = "OMBRIX_ACCESS_KEY";
    } else {
        return {};
    }
    if (const auto problem = server::access_key_problem(key); !problem.empty()) {
        throw std::runtime_error(fmt::format("{}: {}", source, problem));
    }
    return key;
}

}  // namespace

ListenerInputs read_listener_inputs(const Options& options, const char* environment_key) {
    ListenerInputs inputs;
    inputs.access_key = given_key(options, environment_key);
    if (!options.certificate_file.empty()) {
        inputs.tls = server::load_tls_context(options.certificate_file, options.private_key_file);
    }
    return inputs;
}

}  // namespace ombrix::cli
