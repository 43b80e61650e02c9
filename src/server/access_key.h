#pragma once
// The access key a listener beyond loopback asks of every request: how a fresh one is made,
// which given ones are accepted, and how a guess is compared. Pure functions; safe from any
// thread.

#include <string>
#include <string_view>

namespace ombrix::server {

// 24 random bytes as 48 lowercase hexadecimal digits: 192 bits, and nothing in it that an
// address would have to escape. Throws std::runtime_error when the system gives no randomness.
std::string make_access_key();

// Why a key given by the user cannot serve, or the empty text. It goes into the address as it
// is, so only characters that need no escaping there are taken, and enough of them that it
// cannot be guessed.
std::string access_key_problem(std::string_view key);

// Whether `offered` is `key`, in a time that depends only on their lengths.
bool keys_match(std::string_view key, std::string_view offered);

}  // namespace ombrix::server
