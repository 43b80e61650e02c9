#include "checkpoint/checkpoint.h"

#include <bit>
#include <algorithm>
#include <cstring>

#include "checkpoint/durable_file.h"

namespace ombrix::checkpoint {
namespace {

using compute::Candidate;
using compute::SeedInFlight;
using compute::SeedSpan;

constexpr std::string_view kMagic = "OMBRIXRP";
constexpr std::string_view kTimeMagic = "OMBRIXTIME";
// Magic, version, body size and checksum: 28 bytes in all. encode writes the header by hand, so
// the sum must change with it.
constexpr std::size_t kHeaderSize = 8 + 4 + 8 + 8;

// FNV-1a: enough to tell a torn or damaged file, which is all a checksum here must do.
std::uint64_t checksum(std::string_view bytes) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : bytes) {
        // Where char is signed, a byte of 0xff would otherwise widen to 64 set bits and the sum
        // would differ between machines.
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

// Little-endian whatever the machine, so a file moves between machines.
class Writer {
  public:
    void u8(std::uint8_t v) { out_ += static_cast<char>(v); }
    void u32(std::uint32_t v) { put(v, 4); }
    void u64(std::uint64_t v) { put(v, 8); }
    // Copies the bit pattern, so the value comes back exactly, with no rounding through text.
    void f64(double v) { u64(std::bit_cast<std::uint64_t>(v)); }
    void text(std::string_view v) {
        // The length goes first, so the text may hold any byte, zero included.
        u64(v.size());
        out_ += v;
    }
    std::string& bytes() { return out_; }

    void reserve(std::size_t bytes) { out_.reserve(bytes); }

  private:
    // The width may be at most 8, the size of the buffer; the callers use 4 and 8. The lowest byte
    // goes first: 0x01020304 with width 4 gives 04 03 02 01.
    void put(std::uint64_t v, std::size_t width) {
        char bytes[8];
        for (std::size_t i = 0; i < width; ++i) bytes[i] = static_cast<char>((v >> (8 * i)) & 0xff);
        out_.append(bytes, width);
    }
    std::string out_;
};

// Takes values off the front of a view, so each call moves on to the next field. It owns neither
// the bytes nor the name, and both must outlive it. Any read past the end throws through damaged.
class Reader {
  public:
    Reader(std::string_view bytes, const std::string& name) : in_(bytes), name_(name) {}

    std::uint8_t u8() { return static_cast<std::uint8_t>(take(1)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(take(4)); }
    std::uint64_t u64() { return take(8); }
    double f64() { return std::bit_cast<double>(u64()); }
    std::string text() {
        // count(1) has made sure that this many bytes are left, which remove_prefix requires.
        const std::uint64_t size = count(1);
        std::string v(in_.substr(0, size));
        in_.remove_prefix(size);
        return v;
    }
    // A count of items of `width` bytes each, checked against what is left so that a damaged
    // count never asks for a huge allocation.
    std::uint64_t count(std::uint64_t width) {
        const std::uint64_t n = u64();
        // Divides and does not multiply, since n * width could wrap: 2^61 items of 8 bytes would
        // come out as 0 and pass. With 20 bytes left and a width of 8, a count of 2 passes and 3
        // is refused.
        if (n > in_.size() / width) damaged();
        return n;
    }
    bool at_end() const { return in_.empty(); }
    [[noreturn]] void damaged() const {
        throw CheckpointError(CheckpointError::Problem::damaged,
                              "The restore point " + name_ + " is damaged.");
    }

  private:
    std::uint64_t take(std::size_t width) {
        if (in_.size() < width) damaged();
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < width; ++i) {
            // Widened before the shift, which goes up to 56 bits and would be too far for an int.
            v |= std::uint64_t{static_cast<unsigned char>(in_[i])} << (8 * i);
        }
        in_.remove_prefix(width);
        return v;
    }
    std::string_view in_;
    const std::string& name_;
};

// The order and widths here are part of the file format. A change needs the same change in
// read_spec and a new kFormatVersion, or older files would be read with their fields shifted.
void write_spec(Writer& w, const compute::JobSpec& spec) {
    w.u32(static_cast<std::uint32_t>(spec.method));
    w.u32(spec.seed_start);
    w.u32(spec.seed_end);
    w.u32(spec.max_offset);
    w.u32(spec.range);
    w.u8(spec.winning_only ? 1 : 0);
    w.u64(spec.keep);
    w.u64(spec.drawings.size());
    for (const std::uint32_t d : spec.drawings) w.u32(d);
}

compute::JobSpec read_spec(Reader& r) {
    compute::JobSpec spec;
    spec.method = static_cast<compute::Method>(r.u32());
    spec.seed_start = r.u32();
    spec.seed_end = r.u32();
    spec.max_offset = r.u32();
    spec.range = r.u32();
    spec.winning_only = r.u8() != 0;
    spec.keep = r.u64();
    // The count is checked before the resize, with 4 bytes for each drawing.
    spec.drawings.resize(r.count(4));
    for (std::uint32_t& d : spec.drawings) d = r.u32();
    return spec;
}

}  // namespace

std::string encode(const Checkpoint& checkpoint) {
    Writer body;
    std::size_t candidates = 0;
    for (const auto& list : checkpoint.state.lists) candidates += list.size();
    body.reserve(256 + checkpoint.context.size() + 4 * checkpoint.spec.drawings.size() +
                 8 * checkpoint.state.finished.size() + 16 * candidates +
                 44 * checkpoint.state.in_flight.size());
    write_spec(body, checkpoint.spec);
    body.text(checkpoint.context);
    body.f64(checkpoint.processing_seconds);
    body.u64(static_cast<std::uint64_t>(checkpoint.saved_at));
    body.u64(checkpoint.search_id);
    body.u64(checkpoint.state.finished.size());
    for (const SeedSpan& span : checkpoint.state.finished) {
        body.u32(span.first);
        body.u32(span.last);
    }
    body.u64(checkpoint.state.lists.size());
    for (const auto& list : checkpoint.state.lists) {
        body.u64(list.size());
        for (const Candidate& c : list) {
            body.u32(c.seed);
            body.u32(c.offset);
            body.f64(c.key);
        }
    }
    body.u64(checkpoint.state.in_flight.size());
    for (const SeedInFlight& f : checkpoint.state.in_flight) {
        body.u32(f.seed);
        body.u32(f.next_offset);
        for (unsigned k = 0; k < compute::kMaxLists; ++k) {
            body.f64(f.best.best[k]);
            body.u32(f.best.offset[k]);
        }
    }
    Writer file;
    file.bytes() = kMagic;
    file.u32(kFormatVersion);
    file.u64(body.bytes().size());
    file.u64(checksum(body.bytes()));
    file.bytes() += body.bytes();
    return std::move(file.bytes());
}

Checkpoint decode(std::string_view bytes, const std::string& name) {
    Reader header(bytes.substr(0, kHeaderSize), name);
    if (bytes.size() < kHeaderSize || bytes.substr(0, kMagic.size()) != kMagic) header.damaged();
    for (std::size_t i = 0; i < kMagic.size(); ++i) header.u8();
    const std::uint32_t version = header.u32();
    if (version != kFormatVersion && version != 1) {
        throw CheckpointError(CheckpointError::Problem::other_version,
                              "The restore point " + name +
                                  " was written by another version of Ombrix (format " +
                                  std::to_string(version) + "; this one reads format " +
                                  std::to_string(kFormatVersion) + ").");
    }
    const std::uint64_t size = header.u64();
    const std::uint64_t sum = header.u64();
    const std::string_view body_bytes = bytes.substr(kHeaderSize);
    if (body_bytes.size() != size || checksum(body_bytes) != sum) header.damaged();

    Reader body(body_bytes, name);
    Checkpoint checkpoint;
    checkpoint.spec = read_spec(body);
    checkpoint.context = body.text();
    checkpoint.processing_seconds = body.f64();
    checkpoint.saved_at = static_cast<std::int64_t>(body.u64());
    if (version >= 2) checkpoint.search_id = body.u64();
    checkpoint.state.finished.resize(body.count(8));
    for (SeedSpan& span : checkpoint.state.finished) {
        span.first = body.u32();
        span.last = body.u32();
    }
    checkpoint.state.lists.resize(body.count(8));
    for (auto& list : checkpoint.state.lists) {
        list.resize(body.count(16));
        for (Candidate& c : list) {
            c.seed = body.u32();
            c.offset = body.u32();
            c.key = body.f64();
        }
    }
    if (version >= 2) {
        checkpoint.state.in_flight.resize(body.count(44));
        for (SeedInFlight& f : checkpoint.state.in_flight) {
            f.seed = body.u32();
            f.next_offset = body.u32();
            for (unsigned k = 0; k < compute::kMaxLists; ++k) {
                f.best.best[k] = body.f64();
                f.best.offset[k] = body.u32();
            }
        }
    }
    if (!body.at_end()) body.damaged();
    return checkpoint;
}

Checkpoint load(const std::filesystem::path& path) {
    std::string bytes;
    try {
        bytes = read_whole(path);
    } catch (const std::filesystem::filesystem_error& error) {
        // Gives callers one exception type for both kinds of failure, with unreadable kept apart
        // from damaged content.
        throw CheckpointError(CheckpointError::Problem::unreadable,
                              "The restore point " + path.string() +
                                  " cannot be read: " + error.code().message() + ".");
    }
    return decode(bytes, path.string());
}

void save(const std::filesystem::path& path, const Checkpoint& checkpoint) {
    // Nothing is caught here, so an exception from writing reaches the caller as it is.
    write_durably(path, encode(checkpoint));
}

bool same_job(const Checkpoint& checkpoint, const compute::JobSpec& spec,
              std::string_view context) {
    const compute::JobSpec& saved = checkpoint.spec;
    // Compares each setting that write_spec stores, and the context, but not the progress, the
    // time spent or the time of saving. A new setting in the spec has to be added here as well, or
    // a search could resume from a restore point made for another job.
    return saved.method == spec.method && saved.seed_start == spec.seed_start &&
           saved.seed_end == spec.seed_end && saved.max_offset == spec.max_offset &&
           saved.range == spec.range && saved.drawings == spec.drawings &&
           saved.winning_only == spec.winning_only && saved.keep == spec.keep &&
           checkpoint.context == context;
}

std::uint64_t seeds_finished(const compute::SearchState& state) {
    std::uint64_t seeds = 0;
    // Both ends belong to the span, so 10 to 19 counts 10 seeds. The widening to 64 bits matters
    // for the full span 0 to 4294967295, whose 2^32 seeds would wrap to 0 in 32 bits. Overlapping
    // spans would be counted twice.
    for (const SeedSpan& span : state.finished) seeds += std::uint64_t{span.last} - span.first + 1;
    return seeds;
}

std::uint64_t pairs_done(const compute::SearchState& state, const compute::JobSpec& spec) {
    std::uint64_t pairs = seeds_finished(state) * (std::uint64_t{spec.max_offset} + 1);
    for (const SeedInFlight& f : state.in_flight) pairs += f.next_offset;
    return pairs;
}

std::filesystem::path time_file(const std::filesystem::path& path) {
    std::filesystem::path file = path;
    file += ".time";
    return file;
}

void save_time(const std::filesystem::path& path, std::uint64_t search_id, double seconds) {
    Writer w;
    w.bytes() = kTimeMagic;
    w.u64(search_id);
    w.f64(seconds);
    w.u64(checksum(w.bytes()));
    write_durably(time_file(path), w.bytes());
}

double processing_seconds(const std::filesystem::path& path, const Checkpoint& checkpoint) {
    std::string bytes;
    try {
        bytes = read_whole(time_file(path));
    } catch (const std::filesystem::filesystem_error&) {
        return checkpoint.processing_seconds;  // none yet, or unreadable: the restore point's
    }
    const std::size_t body = kTimeMagic.size() + 16;
    if (bytes.size() != body + 8 || bytes.substr(0, kTimeMagic.size()) != kTimeMagic) {
        return checkpoint.processing_seconds;
    }
    const std::string name = time_file(path).string();
    Reader r(std::string_view(bytes).substr(kTimeMagic.size()), name);
    const std::uint64_t id = r.u64();
    const double seconds = r.f64();
    const bool whole = r.u64() == checksum(std::string_view(bytes).substr(0, body));
    if (!whole || id == 0 || id != checkpoint.search_id || !(seconds >= 0.0)) {
        return checkpoint.processing_seconds;
    }
    return std::max(seconds, checkpoint.processing_seconds);
}

}  // namespace ombrix::checkpoint
