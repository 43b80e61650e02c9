#pragma once
// Compresses as web servers do, for tests of the client's reading of "deflate" answers.

#include <zlib.h>

#include <string>

namespace ombrix::testing {

// The "deflate" coding as specified: a deflate stream in its zlib wrapper.
inline std::string zlib_wrapped(const std::string& text) {
    uLongf size = compressBound(static_cast<uLong>(text.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size,
              reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size()),
              Z_BEST_COMPRESSION);
    out.resize(size);
    return out;
}

// "deflate" as some servers send it: the bare stream, without the wrapper's two header bytes
// and four checksum bytes.
inline std::string raw_deflate(const std::string& text) {
    const auto wrapped = zlib_wrapped(text);
    return wrapped.substr(2, wrapped.size() - 6);
}

}  // namespace ombrix::testing
