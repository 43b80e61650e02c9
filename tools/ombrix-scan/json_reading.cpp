#include "json_reading.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

namespace ombrix::scan_tool {

using nlohmann::json;

json JsonReader::load() const {
    std::ifstream in(file_, std::ios::binary);
    if (!in) fail("cannot be read");
    std::ostringstream text;
    text << in.rdbuf();
    json document = json::parse(text.str(), nullptr, false);
    if (!document.is_object()) fail(fmt::format("is not a {} file of ombrix-scan", kind_));
    const auto format = document.find("format");
    if (format == document.end() || *format != "ombrix-" + kind_) {
        fail(fmt::format("is not a {} file of ombrix-scan", kind_));
    }
    if (uint32(document, "version") != 1) {
        fail("was written by another version of ombrix-scan (format version " +
             document["version"].dump() + ")");
    }
    return document;
}

void JsonReader::fail(const std::string& what) const {
    throw FileError(fmt::format("{} {}", file_.string(), what));
}

const json& JsonReader::member(const json& object, const char* name) const {
    const auto found = object.find(name);
    if (found == object.end()) fail(fmt::format("has no \"{}\"", name));
    return *found;
}

std::uint64_t JsonReader::uint64(const json& object, const char* name) const {
    const json& value = member(object, name);
    if (!value.is_number_unsigned()) fail(fmt::format("has a \"{}\" that is not a whole number", name));
    return value.get<std::uint64_t>();
}

std::uint32_t JsonReader::uint32(const json& object, const char* name) const {
    const std::uint64_t value = uint64(object, name);
    if (value > std::numeric_limits<std::uint32_t>::max()) {
        fail(fmt::format("has a \"{}\" above 4,294,967,295", name));
    }
    return static_cast<std::uint32_t>(value);
}

std::int64_t JsonReader::int64(const json& object, const char* name) const {
    const json& value = member(object, name);
    if (!value.is_number_integer() ||
        (value.is_number_unsigned() &&
         value.get<std::uint64_t>() > std::uint64_t{std::numeric_limits<std::int64_t>::max()})) {
        fail(fmt::format("has a \"{}\" that is not a whole number", name));
    }
    return value.get<std::int64_t>();
}

bool JsonReader::boolean(const json& object, const char* name) const {
    const json& value = member(object, name);
    if (!value.is_boolean()) fail(fmt::format("has a \"{}\" that is not true or false", name));
    return value.get<bool>();
}

std::string JsonReader::string(const json& object, const char* name) const {
    const json& value = member(object, name);
    if (!value.is_string()) fail(fmt::format("has a \"{}\" that is not a string", name));
    return value.get<std::string>();
}

const json& JsonReader::array(const json& object, const char* name) const {
    const json& value = member(object, name);
    if (!value.is_array()) fail(fmt::format("has a \"{}\" that is not a list", name));
    return value;
}

void write_file_atomically(const std::filesystem::path& file, const std::string& text) {
    const std::filesystem::path temporary = file.string() + ".tmp";
    const auto failed = [&](const char* step) {
        const int error = errno;
        ::unlink(temporary.c_str());
        throw FileError(fmt::format("{} could not be written ({}: {})", file.string(), step,
                                    std::strerror(error)));
    };
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) failed("open");
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            errno = error;
            failed("write");
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        failed("fsync");
    }
    if (::close(fd) != 0) failed("close");
    if (::rename(temporary.c_str(), file.c_str()) != 0) failed("rename");
}

}  // namespace ombrix::scan_tool
