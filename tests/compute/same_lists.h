/*
 * Checks a search's lists against the wanted ones, sizes before entries, so that no rank is read
 * past the end of either side.
 */
#pragma once
// Ranked lists compared entry by entry, the offset and the key's every bit included.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compute/top_list.h"

namespace ombrix::compute::testing {

inline void expect_same_lists(const std::vector<std::vector<Candidate>>& got,
                              const std::vector<std::vector<Candidate>>& want,
                              const std::string& what) {
    // A failed ASSERT returns from this helper alone; the calling test goes on, so its later lines
    // must not count on the lists being equal.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t k = 0; k < want.size(); ++k) {
        ASSERT_EQ(got[k].size(), want[k].size()) << what << " list " << k;
        for (std::size_t i = 0; i < want[k].size(); ++i) {
            EXPECT_TRUE(got[k][i].seed == want[k][i].seed &&
                        got[k][i].offset == want[k][i].offset && got[k][i].key == want[k][i].key)
                << what << " list " << k << " rank " << i;
        }
    }
}

}  // namespace ombrix::compute::testing
