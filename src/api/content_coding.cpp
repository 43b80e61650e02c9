#include "api/content_coding.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace ombrix::api {
namespace {

// zlib's window bits: 15 with 16 added for a gzip wrapper, 32 added to accept zlib or gzip,
// negative for a raw deflate stream.
constexpr int kGzipWrapper = 15 + 16;
constexpr int kZlibOrGzip = 15 + 32;
constexpr int kRawDeflate = -15;

std::optional<std::string> inflate_all(std::string_view data, int window_bits) {
    z_stream stream{};
    if (inflateInit2(&stream, window_bits) != Z_OK) throw std::bad_alloc();
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    std::string out;
    std::array<char, 16384> chunk;
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk.data());
        stream.avail_out = static_cast<uInt>(chunk.size());
        status = inflate(&stream, Z_NO_FLUSH);
        out.append(chunk.data(), chunk.size() - stream.avail_out);
        // Z_BUF_ERROR with input left to read cannot happen; without, the stream is cut short.
        if (status == Z_BUF_ERROR) break;
    }
    const bool whole = status == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    if (!whole) return std::nullopt;
    return out;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return std::ranges::equal(a, b, [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

std::string gzip(std::string_view data) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWrapper, 8,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::bad_alloc();
    }
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    // The bound holds the whole stream, so one call finishes it.
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

std::optional<std::string> decode(std::string_view coding, std::string_view body) {
    const auto begin = coding.find_first_not_of(" \t");
    coding = begin == std::string_view::npos ? std::string_view{} : coding.substr(begin);
    coding = coding.substr(0, coding.find_last_not_of(" \t") + 1);
    if (body.empty() || coding.empty() || equal_ignoring_ascii_case(coding, "identity")) {
        return std::string(body);
    }
    if (equal_ignoring_ascii_case(coding, "gzip") || equal_ignoring_ascii_case(coding, "x-gzip")) {
        return inflate_all(body, kGzipWrapper);
    }
    if (equal_ignoring_ascii_case(coding, "deflate")) {
        // The coding's name promises a zlib wrapper, but some servers send the bare stream.
        if (auto wrapped = inflate_all(body, kZlibOrGzip)) return wrapped;
        return inflate_all(body, kRawDeflate);
    }
    return std::nullopt;
}

}  // namespace ombrix::api
