#include "server/access_gate.h"

#include <fmt/format.h>

#include <utility>

#include "server/access_key.h"

namespace ombrix::server {
namespace {

constexpr std::string_view kKeyParameter = "key";

std::string_view trimmed(std::string_view text) {
    const auto begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos) return {};
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// Calls `each` with every piece of `text` between separators.
template <class Each>
void for_each_piece(std::string_view text, char separator, Each each) {
    while (true) {
        const auto end = text.find(separator);
        each(text.substr(0, end));
        if (end == std::string_view::npos) return;
        text.remove_prefix(end + 1);
    }
}

// Name and value of "name=value"; the value is empty without "=".
std::pair<std::string_view, std::string_view> name_and_value(std::string_view pair) {
    const auto equals = pair.find('=');
    if (equals == std::string_view::npos) return {pair, {}};
    return {pair.substr(0, equals), pair.substr(equals + 1)};
}

std::string_view query_of(std::string_view target) {
    const auto question = target.find('?');
    return question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
}

}  // namespace

AccessGate::AccessGate(std::string key, std::uint16_t port, bool secure)
    : key_(std::move(key)), cookie_name_(fmt::format("ombrix-key-{}", port)), secure_(secure) {}

bool AccessGate::cookie_admits(std::string_view field) const {
    bool admits = false;
    for_each_piece(field, ';', [&](std::string_view pair) {
        auto [name, value] = name_and_value(trimmed(pair));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        if (name == cookie_name_ && keys_match(key_, value)) admits = true;
    });
    return admits;
}

AccessGate::Verdict AccessGate::check(std::string_view target,
                                      std::span<const std::string_view> cookie_fields) const {
    if (!asks_key()) return Verdict::admitted;
    bool in_address = false;
    for_each_piece(query_of(target), '&', [&](std::string_view parameter) {
        const auto [name, value] = name_and_value(parameter);
        if (name == kKeyParameter && keys_match(key_, value)) in_address = true;
    });
    if (in_address) return Verdict::admitted_by_address;
    for (const auto field : cookie_fields) {
        if (cookie_admits(field)) return Verdict::admitted;
    }
    return Verdict::refused;
}

std::string AccessGate::cookie() const {
    return fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict{}", cookie_name_, key_,
                       secure_ ? "; Secure" : "");
}

std::string without_key(std::string_view target) {
    if (!target.starts_with('/') || target.starts_with("//") || target.starts_with("/\\")) {
        return "/";
    }
    const auto question = target.find('?');
    std::string kept(target.substr(0, question));
    char separator = '?';
    for_each_piece(query_of(target), '&', [&](std::string_view parameter) {
        if (parameter.empty() || name_and_value(parameter).first == kKeyParameter) return;
        kept += separator;
        kept += parameter;
        separator = '&';
    });
    return kept;
}

}  // namespace ombrix::server
