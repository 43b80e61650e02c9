#pragma once
// Everything the simulated site knows, shared by the site's handlers and the control API.
// Each member is thread-safe on its own.

#include <filesystem>

#include "accounts.h"
#include "faults.h"
#include "journal.h"
#include "pause.h"
#include "submissions.h"

namespace ombrix::sim {

struct SiteState {
    explicit SiteState(const std::filesystem::path& directory)
        : submissions(directory / "submissions") {}

    Accounts accounts;
    FaultBook faults;
    Journal journal;
    SubmissionStore submissions;
    Pause pause;
};

}  // namespace ombrix::sim
