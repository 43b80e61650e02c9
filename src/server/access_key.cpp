/*
 * Makes, vets and compares access keys. A fresh key is system randomness written out in
 * hexadecimal, a given one is checked for length and characters only, and an offered one is
 * compared without stopping at the first difference.
 */
#include "server/access_key.h"

#include <openssl/crypto.h>
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace ombrix::server {
namespace {

constexpr std::size_t kKeyBytes = 24;
constexpr std::size_t kShortestGivenKey = 32;
constexpr std::size_t kLongestGivenKey = 256;

bool address_safe(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string make_access_key() {
    std::array<unsigned char, kKeyBytes> bytes{};
    std::size_t filled = 0;
    // The system may hand over fewer bytes than asked for, or a signal may interrupt the call, so
    // the loop goes on from `filled` until all 24 are there.
    while (filled < bytes.size()) {
        const auto got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            throw std::runtime_error(std::string("the system gave no random bytes for the access "
                                                 "key: ") +
                                     std::strerror(errno));
        }
        filled += static_cast<std::size_t>(got);
    }
    constexpr char kDigits[] = "0123456789abcdef";
    std::string key;
    key.reserve(2 * bytes.size());
    for (const unsigned char byte : bytes) {
        // High half first: the byte 0xa7 becomes "a7".
        key += kDigits[byte >> 4];
        key += kDigits[byte & 0xf];
    }
    return key;
}

std::string access_key_problem(std::string_view key) {
    if (key.size() >= kShortestGivenKey && key.size() <= kLongestGivenKey &&
        std::ranges::all_of(key, address_safe)) {
        return {};
    }
    return "the access key must be 32 to 256 letters, digits, '-', '.', '_' or '~' (openssl "
           "rand -hex 24 makes one)";
}

// The sizes are compared first because CRYPTO_memcmp reads the same count from both sides. An
// empty key matches nothing, not even an empty offer.
bool keys_match(std::string_view key, std::string_view offered) {
    return key.size() == offered.size() && !key.empty() &&
           CRYPTO_memcmp(key.data(), offered.data(), key.size()) == 0;
}

}  // namespace ombrix::server
