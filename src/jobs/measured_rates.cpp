/*
 * Keeps the measured rates as one JSON object keyed by method id, and reads them back with checks.
 * rates_json gives the form that write_rates stores and read_rates expects, so a changed field
 * name must change in both. A missing file is an empty table, while one bad entry of a known
 * method rejects the whole file.
 */
#include "jobs/measured_rates.h"

#include <fmt/format.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "config/private_files.h"

namespace ombrix::jobs {

nlohmann::json rates_json(const MeasuredRates& rates) {
    // Starts as an object so that no rates give {} and not null, which read_rates would reject.
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [method, rate] : rates) {
        object[std::string(compute::method_info(method).id)] = {
            {"pairs_per_second", rate.pairs_per_second},
            {"drawings", rate.drawings},
            {"devices", rate.devices}};
    }
    return object;
}

MeasuredRates read_rates(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::error_code error;
        // Empty only when the file is surely absent; if it exists, or that cannot be told, the
        // failure is reported.
        if (!std::filesystem::exists(file, error) && !error) return {};
        throw std::runtime_error(fmt::format("{} cannot be opened", file.string()));
    }
    std::stringstream bytes;
    bytes << in.rdbuf();
    try {
        const auto object = nlohmann::json::parse(bytes.str());
        if (!object.is_object()) throw std::invalid_argument("not an object of rates");
        MeasuredRates rates;
        for (const auto& [id, rate] : object.items()) {
            const auto method = compute::parse_method(id);
            // A method this version does not know is left out, not an error.
            if (!method) continue;
            const double per_second = rate.at("pairs_per_second").get<double>();
            // Written as a negation so that a NaN would fail as well as zero and negative rates.
            if (!(per_second > 0)) throw std::invalid_argument("a rate is not positive");
            // The library would wrap a negative count into a huge one.
            if (!rate.at("drawings").is_number_unsigned()) {
                throw std::invalid_argument("a number of drawings is not a count");
            }
            rates[*method] = {per_second, rate.at("drawings").get<std::uint32_t>(),
                              rate.at("devices").get<std::vector<std::string>>()};
        }
        return rates;
    } catch (const std::exception& error) {
        throw std::runtime_error(fmt::format("{} is damaged ({})", file.string(), error.what()));
    }
}

void write_rates(const std::filesystem::path& file, const MeasuredRates& rates) {
    config::write_private_file(file, rates_json(rates).dump());
}

}  // namespace ombrix::jobs
