#pragma once
// What a job leaves for a later run of the program, in a folder of the configuration directory
// that only its user can read: the restore point of an interrupted search and the results the
// site did not take, one of each per account. Files are written crash-safe; a file that cannot
// be read back is moved aside, never deleted or overwritten. Stateless but for the folder's
// name, so any thread may use it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "api/documents.h"
#include "checkpoint/checkpoint.h"
#include "jobs/records.h"

namespace ombrix::jobs {

// Whose kept work it is: the account as the site names it (its e-mail, else its name).
std::string owner_of(const api::User& user);

// What a restore point's context holds beside the job's spec.
struct SearchContext {
    std::string owner;
    StartRequest request;
    std::string game_name;
};

struct KeptSearch {
    SearchContext context;
    checkpoint::Checkpoint checkpoint;
};

// Results that ended unsent, with the body exactly as it was to be posted.
struct UnsentResults {
    std::string owner;
    StartRequest request;
    std::string game_name;
    std::string payload;
    std::uint64_t count = 0;  // results in the payload
    std::int64_t saved_at = 0;
};

// A kept file that cannot be used; it has been moved aside. The text is for the page and log.
class KeptFileError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

std::string context_text(const SearchContext& context);

class KeptWork {
  public:
    explicit KeptWork(std::filesystem::path folder);

    // Creates the folder, readable by its owner only. Throws std::filesystem::filesystem_error.
    void prepare() const;

    std::filesystem::path search_file(const std::string& owner) const;
    std::filesystem::path unsent_file(const std::string& owner) const;

    // The account's interrupted search, nothing when there is none. Throws KeptFileError.
    std::optional<KeptSearch> load_search(const std::string& owner) const;
    // Throws std::filesystem::filesystem_error.
    void save_unsent(const UnsentResults& unsent) const;
    // Throws KeptFileError.
    std::optional<UnsentResults> load_unsent(const std::string& owner) const;

    // Remove the file if it is there; a failure is logged, since nothing can be done about it.
    void forget_search(const std::string& owner) const;
    void forget_unsent(const std::string& owner) const;

  private:
    std::filesystem::path folder_;
};

}  // namespace ombrix::jobs
