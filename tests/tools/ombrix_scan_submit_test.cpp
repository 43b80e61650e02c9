// `ombrix-scan submit` against the site stand-in: a send made once, kept on record, and what the
// site answered told in its own words.

#include <gtest/gtest.h>

#include "part_file.h"
#include "scan_tool_site.h"

namespace ombrix {
namespace {

namespace fs = std::filesystem;
using testing::RunResult;

class SubmitToTheSite : public ScanToolOnTheSite {
  protected:
    RunResult submit(const std::string& account, std::vector<std::string> more = {}) const {
        std::vector<std::string> args = {"submit", (work_ / "whole.json").string(), "--token", site_->token(account)};
        args.insert(args.end(), more.begin(), more.end());
        return scan_tool(args);
    }
};

TEST_F(SubmitToTheSite, ASecondSubmitIsRefusedWithTheReceiptAndOneSentAgainIsToldTheSiteHadThem) {
    single_scan(make_job("0-1999", "40"));
    const std::string whole = (work_ / "whole.json").string();

    const RunResult first = submit("premium_plus");
    ASSERT_EQ(first.code, 0) << first.out << first.err;
    // The whole first line is kept, since the refusal below must repeat it word for word; the next
    // check compares just the part before the ingest details.
    const std::string receipt = first.out.substr(0, first.out.find('\n'));
    EXPECT_EQ(receipt.substr(0, receipt.find(" (ingest")), "Stored in public_results: 1000 received, 1000 saved, 0 rejected");
    const nlohmann::json record = read_json(whole + ".sent");
    EXPECT_EQ(record["receipt"]["saved"], 1000);
    EXPECT_EQ(record["job"], read_json(whole)["job"]);

    const RunResult second = submit("premium_plus");
    EXPECT_EQ(second.code, 3);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, whole + " was sent already, on " + record["sent_at"].get<std::string>() + ": " + receipt +
                              "\nNothing was sent. To send it again: ombrix-scan submit " + whole + " --again\n");
    // Still one submission, so the refused call stored nothing at the site.
    EXPECT_EQ(site_->submissions().size(), 1u);

    const RunResult again = submit("premium_plus", {"--again"});
    // Exit code 3 covers this case too: the results did go out, but the site saved nothing new.
    EXPECT_EQ(again.code, 3) << again.err;
    EXPECT_EQ(again.out.substr(0, again.out.find("; ingest")),
              "The site already had these results: they were stored by an earlier send (1000 received, 1000 "
              "already stored");
    EXPECT_EQ(site_->submissions().size(), 2u);
    // The second send replaced the record, which now carries the newer receipt.
    EXPECT_EQ(read_json(whole + ".sent")["receipt"]["already_stored"], 1000);
}

TEST_F(SubmitToTheSite, ARefusalNamesWhatTheSiteSaidAndRecordsNothing) {
    // Private seeds of a Premium Plus job, sent with a free account's token.
    single_scan(make_job("0-1999", "40", {"--scope", "private"}));
    // make_job used the premium_plus token, so the private job file exists and the refusal comes
    // at the send.
    const RunResult sent = submit("free");
    EXPECT_EQ(sent.code, 1);
    EXPECT_EQ(sent.err.substr(sent.err.find("Not stored")),
              "Not stored: This needs Premium Plus. (PLAN_REQUIRED, HTTP 403; 1 attempt)\n");
    EXPECT_FALSE(fs::exists(work_ / "whole.json.sent"));
}

// A part written with a checksum of its own but a candidate no search of its job finds.
TEST_F(SubmitToTheSite, ACandidateWhoseKeyIsNotItsWindowsIsNotSent) {
    single_scan(make_job("0-1999", "40"));
    scan_tool::Part part = scan_tool::read_part_file(work_ / "whole.json");
    // Seed 5 and offset 5 lie inside the job's 0-1999 and 40, so the key 0 is what gives the
    // candidate away. Index 999 is the last of the list's 1000 places.
    part.lists[0][999] = {5, 5, 0.0};
    scan_tool::write_part_file(work_ / "whole.json", part);
    const RunResult sent = submit("premium_plus");
    EXPECT_EQ(sent.code, 1);
    EXPECT_NE(sent.err.find(", in list 0, seed 5 at offset 5 with the key 0, where the search finds "), std::string::npos)
        << sent.err;
    EXPECT_NE(sent.err.find("Nothing was sent."), std::string::npos);
    EXPECT_TRUE(site_->submissions().empty());
}

}  // namespace
}  // namespace ombrix
