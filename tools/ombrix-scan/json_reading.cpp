#include "json_reading.h"

#include <fmt/format.h>

#include <limits>

#include "checkpoint/durable_file.h"

namespace ombrix::scan_tool {

using nlohmann::json;

json JsonReader::parse() const {
    std::string text;
    try {
        text = checkpoint::read_whole(file_);
    } catch (const std::filesystem::filesystem_error& error) {
        fail("cannot be read: " + error.code().message());
    }
    json document = json::parse(text, nullptr, false);
    if (!document.is_object()) fail(fmt::format("is not a {} file of ombrix-scan", kind_));
    const auto format = document.find("format");
    if (format == document.end() || *format != "ombrix-" + kind_) {
        fail(fmt::format("is not a {} file of ombrix-scan", kind_));
    }
    return document;
}

json JsonReader::load() const {
    json document = parse();
    if (uint32(document, "version") != 1) fail_version(document);
    return document;
}

void JsonReader::fail_version(const json& document) const {
    fail("was written by another version of ombrix-scan (format version " + document["version"].dump() + ")");
}

void JsonReader::fail(const std::string& what) const {
    throw FileError(fmt::format("{} {}", file_.string(), what));
}

// The reference points into `object`, so the document must outlive it; the same holds for array.
const json& JsonReader::member(const json& object, const char* name) const {
    const auto found = object.find(name);
    if (found == object.end()) fail(fmt::format("has no \"{}\"", name));
    return *found;
}

std::uint64_t JsonReader::uint64(const json& object, const char* name) const {
    const json& value = member(object, name);
    // The parser stores a whole number as unsigned only when it has no minus sign, so both -1 and
    // 1.0 are refused.
    if (!value.is_number_unsigned()) fail(fmt::format("has a \"{}\" that is not a whole number", name));
    return value.get<std::uint64_t>();
}

std::uint32_t JsonReader::uint32(const json& object, const char* name) const {
    const std::uint64_t value = uint64(object, name);
    // Checked before the cast, which would turn 4,294,967,296 into 0.
    if (value > std::numeric_limits<std::uint32_t>::max()) {
        fail(fmt::format("has a \"{}\" above 4,294,967,295", name));
    }
    return static_cast<std::uint32_t>(value);
}

std::int64_t JsonReader::int64(const json& object, const char* name) const {
    const json& value = member(object, name);
    // Non-negative numbers are parsed as unsigned and may exceed the signed range:
    // 9,223,372,036,854,775,808 would come out negative. Negative ones already fit.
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

}  // namespace ombrix::scan_tool
