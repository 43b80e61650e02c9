#pragma once
// What the tests of ombrix-scan's files share: a small job, its parts scanned in the process,
// a scheduler's environment and a folder of the test's own.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "compute/backend.h"
#include "job_file.h"
#include "part_file.h"
#include "shard.h"

namespace ombrix::scan_tool {

inline EnvLookup environment(std::map<std::string, std::string> variables) {
    return [variables](const char* name) -> std::optional<std::string> {
        const auto found = variables.find(name);
        if (found == variables.end()) return std::nullopt;
        return found->second;
    };
}

// A job small enough to scan in moments, with keys that tie often and lists short enough that
// shards compete for their places.
inline compute::JobSpec small_job(compute::Method method) {
    compute::JobSpec spec;
    spec.method = method;
    spec.seed_start = 1000;
    spec.seed_end = 1599;
    spec.max_offset = 40;
    spec.range = 12;
    spec.drawings = {3, 7, 7, 1, 12, 5, 9, 2};
    spec.keep = 25;
    return spec;
}

inline Part scanned_part(compute::Backend& backend, const Job& job, Shard shard) {
    Part part;
    part.job = job_json(job);
    part.shard = shard;
    part.seeds = shard_seeds(job.spec.seed_start, job.spec.seed_end, shard);
    compute::JobSpec spec = job.spec;
    spec.seed_start = part.seeds.first;
    spec.seed_end = part.seeds.last;
    const compute::SearchResult found = backend.search(spec, [](const auto&) { return true; });
    part.complete = found.complete;
    part.lists = found.lists;
    part.processing_ms = 10 + shard.index;
    return part;
}

inline bool same_lists(const std::vector<std::vector<compute::Candidate>>& a,
                       const std::vector<std::vector<compute::Candidate>>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t l = 0; l < a.size(); ++l) {
        if (!std::equal(a[l].begin(), a[l].end(), b[l].begin(), b[l].end(), [](const auto& x, const auto& y) {
                return x.seed == y.seed && x.offset == y.offset && x.key == y.key;
            })) {
            return false;
        }
    }
    return true;
}

inline std::string read_text(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A fresh folder per test, removed after it.
class FolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "ombrix-scan-files-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    void write(const std::filesystem::path& file, const std::string& text) { std::ofstream(dir_ / file) << text; }

    std::filesystem::path dir_;
};

}  // namespace ombrix::scan_tool
