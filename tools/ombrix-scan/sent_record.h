#pragma once
// What `submit` keeps beside a file whose results the site has: the job and the site's receipt,
// so that sending the same job's results again is a choice (--again), not an accident.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "api/documents.h"

namespace ombrix::scan_tool {

struct Receipt {
    std::int64_t ingest_id = 0;
    std::string stored_in;
    std::uint64_t received = 0;
    std::uint64_t saved = 0;
    std::uint64_t rejected = 0;
    std::uint64_t already_stored = 0;  // of the rejected, those the site had from an earlier send

    // Nothing new stored because the site had every result already.
    bool only_already_stored() const { return saved == 0 && rejected > 0 && already_stored == rejected; }
};

Receipt receipt_of(const api::CompletedAnswer& answer);

// "Stored in …: R received, S saved, J rejected (ingest I)".
std::string receipt_line(const Receipt& receipt);

struct SentRecord {
    nlohmann::json job;   // job_json of the results sent
    std::string sent_at;  // UTC, as 2025-01-31 17:04:05 UTC
    Receipt receipt;
};

// FILE.sent for FILE.
std::filesystem::path sent_record_path(const std::filesystem::path& file);

// The record beside `file`, if there is one. Throws FileError naming the record.
std::optional<SentRecord> read_sent_record(const std::filesystem::path& file);

// Throws FileError naming the record.
void write_sent_record(const std::filesystem::path& file, const SentRecord& record);

std::string utc_now();

}  // namespace ombrix::scan_tool
