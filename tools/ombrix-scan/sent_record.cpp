#include "sent_record.h"

#include <fmt/format.h>

#include <ctime>
#include <system_error>

#include "json_reading.h"
#include "output_file.h"

namespace ombrix::scan_tool {

using nlohmann::json;

Receipt receipt_of(const api::CompletedAnswer& answer) {
    Receipt receipt{answer.ingest_id, answer.stored_in, answer.received, answer.saved, answer.rejected.size(), 0};
    for (const api::Rejected& entry : answer.rejected) {
        if (entry.already_stored()) ++receipt.already_stored;
    }
    return receipt;
}

std::string receipt_line(const Receipt& receipt) {
    return fmt::format("Stored in {}: {} received, {} saved, {} rejected (ingest {})", receipt.stored_in,
                       receipt.received, receipt.saved, receipt.rejected, receipt.ingest_id);
}

std::filesystem::path sent_record_path(const std::filesystem::path& file) {
    std::filesystem::path record = file;
    record += ".sent";
    return record;
}

std::optional<SentRecord> read_sent_record(const std::filesystem::path& file) {
    const std::filesystem::path path = sent_record_path(file);
    std::error_code error;
    if (!std::filesystem::exists(path, error) && !error) return std::nullopt;
    const JsonReader reader(path, "sent");
    const json document = reader.load();
    const json& receipt = reader.member(document, "receipt");
    return SentRecord{reader.member(document, "job"), reader.string(document, "sent_at"),
                      Receipt{reader.int64(receipt, "ingest_id"), reader.string(receipt, "stored_in"),
                              reader.uint64(receipt, "received"), reader.uint64(receipt, "saved"),
                              reader.uint64(receipt, "rejected"), reader.uint64(receipt, "already_stored")}};
}

void write_sent_record(const std::filesystem::path& file, const SentRecord& record) {
    const Receipt& receipt = record.receipt;
    const json document = {{"format", "ombrix-sent"},
                           {"version", 1},
                           {"job", record.job},
                           {"sent_at", record.sent_at},
                           {"receipt",
                            {{"ingest_id", receipt.ingest_id},
                             {"stored_in", receipt.stored_in},
                             {"received", receipt.received},
                             {"saved", receipt.saved},
                             {"rejected", receipt.rejected},
                             {"already_stored", receipt.already_stored}}}};
    write_output(sent_record_path(file), document.dump(2) + "\n");
}

std::string utc_now() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc);
    return text;
}

}  // namespace ombrix::scan_tool
