#pragma once
// What a job leaves for a later run of the program, in a folder of the configuration directory
// that only its user can read: the restore point of an interrupted search (one per account) and
// the sets of results the site did not take (any number per account), each filed under the
// account. One process at a time holds the folder (a lock for the life of the object), and it
// clears what a crash left half written there. Files are written crash-safe; a file that cannot
// be read back is moved aside, never deleted or overwritten. Safe to use from any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/documents.h"
#include "checkpoint/checkpoint.h"
#include "config/private_files.h"
#include "jobs/records.h"

namespace ombrix::jobs {

// Whose kept work it is: filed under the account's number when the site names it, since an
// e-mail or a name may change; else under the e-mail (or the name), as all kept work was once.
struct KeptOwner {
    std::string key;
    std::string former;  // the e-mail its work was filed under before; empty when the same
};

KeptOwner owner_of(const api::User& user);

// What a restore point's context holds beside the job's spec.
struct SearchContext {
    std::string owner;
    StartRequest request;
    std::string game_name;
};

struct KeptSearch {
    SearchContext context;
    checkpoint::Checkpoint checkpoint;  // its processing time from the time file too
};

// One set of results that ended unsent, with the body exactly as it was to be posted.
struct UnsentResults {
    std::string owner;
    StartRequest request;
    std::string game_name;
    std::string payload;
    std::uint64_t count = 0;  // results in the payload
    std::int64_t saved_at = 0;
    // A send began and no answer came back: the site may hold them already.
    bool sending = false;
    std::string set;  // names the set among the account's; given by the first save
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

    // Takes the folder for this process and removes the temporary files a crash left there:
    // false when another process holds it. Throws std::filesystem::filesystem_error when the
    // folder cannot be made.
    bool claim();

    // Creates the folder, readable by its owner only. Throws std::filesystem::filesystem_error.
    void prepare() const;
    const std::filesystem::path& folder() const { return folder_; }

    std::filesystem::path search_file(const std::string& owner) const;

    // The account's interrupted search, nothing when there is none. Throws KeptFileError.
    std::optional<KeptSearch> load_search(const std::string& owner) const;
    // Every set of the account, oldest first. A damaged one is moved aside and its text added
    // to `problems`; the others still come.
    std::vector<UnsentResults> load_unsent(const std::string& owner,
                                           std::vector<std::string>& problems) const;
    // Writes the set, naming it first when it has no name yet. Throws
    // std::filesystem::filesystem_error, and the set keeps its name for the next try.
    void save_unsent(UnsentResults& unsent) const;

    // Files under the owner's former name, and files named as earlier versions named them, move
    // to the owner's key, once. Answers what went wrong, for the page (empty when nothing did);
    // it is logged too.
    std::string take_over_former(const KeptOwner& owner) const;

    // Remove the file if it is there and answer whether it is gone; a failure is logged.
    bool forget_search(const std::string& owner) const;
    bool forget_unsent(const std::string& owner, const std::string& set) const;

  private:
    std::filesystem::path unsent_file(const std::string& owner, const std::string& set) const;

    std::filesystem::path folder_;
    std::optional<config::FileLock> lock_;
};

}  // namespace ombrix::jobs
