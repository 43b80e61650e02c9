#pragma once
// Everything the simulated site knows, shared by the site's handlers and the control API.
// Each member is thread-safe on its own.

#include <filesystem>
#include <string>
#include <string_view>

#include "accounts.h"
#include "faults.h"
#include "journal.h"
#include "pause.h"
#include "submissions.h"

namespace ombrix::sim {

// Where the site offers the program for download; the simulator serves a page there.
inline constexpr std::string_view kDownloadPath = "/download";

struct SiteState {
    // `origin`: the site's own address, "https://host:port".
    SiteState(const std::filesystem::path& directory, const std::string& origin)
        : accounts(origin + std::string(kDownloadPath)), submissions(directory / "submissions") {}

    Accounts accounts;
    FaultBook faults;
    Journal journal;
    SubmissionStore submissions;
    Pause pause;
};

}  // namespace ombrix::sim
