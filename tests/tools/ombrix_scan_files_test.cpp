// The files of ombrix-scan: parts that keep every key and refuse what cannot be trusted, job
// files, and outputs checked before the work and written without replacing what stands there.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <thread>

#include "device_json.h"
#include "json_reading.h"
#include "output_file.h"
#include "protocol/device_messages.h"
#include "scan_tool_support.h"

namespace ombrix::scan_tool {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Writes part and job files, reads them back, and compares the values or the exact refusal. Parts
// are spoiled in two ways: by changing the JSON after it was written, which the checksum must
// catch, and by changing the struct before write_part_file, which gives a matching checksum and so
// reaches the checks of the content itself. PartFileTest adds refusal_of, which turns the
// FileError of a read into its bare reason. The later tests turn to outputs: check_output and
// check_file_output judge a path before the work, and write_output must keep the kind of file it
// finds there.
class PartFileTest : public FolderTest {
  protected:
    // The error reading `file` gives, without the file's name in front; "(accepted)" for none.
    static std::string refusal_of(const fs::path& file) {
        try {
            read_part_file(file);
        } catch (const FileError& error) {
            const std::string text = error.what();
            // A message that does not begin with the path is returned whole, so the comparison
            // fails when the file is not named in front.
            return text.rfind(file.string() + " ", 0) == 0 ? text.substr(file.string().size() + 1) : text;
        }
        return "(accepted)";
    }
};

TEST_F(PartFileTest, PartsKeepEveryKeyToTheLastBitAndDevicesAsTheSubmissionNamesThem) {
    compute::DeviceInfo gpu(1);
    gpu.name = "NVIDIA RTX A4000";
    gpu.total_memory = 17'171'480'576;
    gpu.multiprocessor_count = 48;
    gpu.capability_major = 8;
    gpu.capability_minor = 6;
    gpu.total_cores = 6144;
    gpu.capabilities = {{"Compute Capability", "8.6"}};
    gpu.compatible = true;
    gpu.status = "Ready";
    compute::DeviceInfo processor;
    processor.kind = compute::DeviceInfo::kCpu;
    processor.name = "Some Processor";
    processor.total_cores = 16;
    processor.compatible = true;
    processor.status = "CPU fallback";  // memory unknown: named without it

    Part part;
    part.job = job_json({small_job(compute::Method::sliding_window_mae), {}, {}});
    part.shard = {1, 2};
    // These must be exactly the seeds that the split gives shard 1 of 2, or reading the part
    // refuses it.
    part.seeds = {1300, 1599};
    part.complete = true;
    // 300 seeds x 41 offsets are 12,300 pairs; one hour plus 1 ms for each pair is 3,600,000 +
    // 12,300, so this sits right on the limit.
    part.processing_ms = 3'612'300;  // the most its 12,300 pairs may take
    part.devices = {protocol::device_object(gpu, false), protocol::device_object(processor, false)};
    // Keys that a shortened decimal would change: 0.1 + 0.2 is not the double 0.3, and the next
    // value after 1.0 differs from it in the last bit only. The seeds 1300 and 1599 and the
    // offsets 0 and 40 are the ends of what the part may hold.
    part.lists = {{{1300, 4, 0.1 + 0.2}, {1400, 0, std::nextafter(1.0, 2.0)}},
                  {{1599, 40, 1e-300}},
                  {{1301, 17, 12345.678901234567}}};
    write_part_file(dir_ / "part.json", part);
    const Part read = read_part_file(dir_ / "part.json");
    EXPECT_EQ(read.job, part.job);
    EXPECT_EQ(read.shard, part.shard);
    EXPECT_EQ(read.seeds.first, 1300u);
    EXPECT_EQ(read.seeds.last, 1599u);
    EXPECT_EQ(read.processing_ms, part.processing_ms);
    EXPECT_TRUE(same_lists(read.lists, part.lists));
    ASSERT_EQ(read.devices.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        // The stored object is turned into a device and back, so equality shows that reading loses
        // nothing the submission names.
        EXPECT_EQ(protocol::device_object(device_from_object(read.devices[i], "part.json"), false),
                  part.devices[i]);
    }
}

TEST_F(FolderTest, JobFilesKeepTheSiteRequestAndRefuseWhatCannotRun) {
    jobs::StartRequest request;
    request.scope = protocol::Scope::private_;
    request.game_id = 17;
    request.method = compute::Method::holt_winters;
    request.start_date = "2024-01-03";
    request.end_date = "2024-02-28";
    request.seed_start = 10;
    request.seed_end = 20;
    request.max_offset = 5;
    request.winning_only = true;
    // A job carries its search twice, as the spec and as the site's request, so the seeds, offset
    // and winning_only are set alike in both.
    compute::JobSpec spec = small_job(request.method);
    spec.seed_start = 10;
    spec.seed_end = 20;
    spec.max_offset = 5;
    spec.winning_only = true;
    write_job_file(dir_ / "job.json", {spec, request, "Mega Fortune"});
    const Job read = read_job_file(dir_ / "job.json");
    EXPECT_EQ(read.request, request);
    EXPECT_EQ(read.game_name, "Mega Fortune");
    EXPECT_EQ(read.spec.drawings, spec.drawings);
    EXPECT_EQ(read.spec.keep, spec.keep);
    EXPECT_EQ(read.spec.range, spec.range);

    const auto refusal = [&](const std::string& text) {
        write(dir_ / "bad.json", text);
        try {
            read_job_file(dir_ / "bad.json");
        } catch (const FileError& error) {
            // The path and the space after it are cut off by length alone, so this relies on the
            // message beginning with them.
            return std::string(error.what()).substr((dir_ / "bad.json").string().size() + 1);
        }
        return std::string("(accepted)");
    };
    json job = job_json({spec, request, "Mega Fortune"});
    // 30 lies above the last seed, 20. The JSON is edited directly, as someone changing the file
    // by hand would do.
    job["seed_start"] = 30;
    EXPECT_EQ(refusal(job.dump()), "holds a job that cannot run: the first seed is above the last");
    // Built afresh, so that the bad seed of the case before cannot cause the refusal.
    job = job_json({spec, request, "Mega Fortune"});
    job["version"] = 2;
    EXPECT_EQ(refusal(job.dump()), "was written by another version of ombrix-scan (format version 2)");
    // Back to the version the reader accepts, so that the scope is what gets refused.
    job["version"] = 1;
    job["site"]["scope"] = "secret";
    EXPECT_EQ(refusal(job.dump()), "has a \"scope\" that is neither \"public\" nor \"private\"");
    // A part carries a complete job inside it, yet the job reader must still tell the two kinds of
    // file apart.
    write_part_file(dir_ / "part.json", Part{job_json({spec, {}, {}}), {}, {10, 20}, true, 0, {}, {{}}});
    std::ifstream in(dir_ / "part.json");
    std::stringstream part;
    part << in.rdbuf();
    EXPECT_EQ(refusal(part.str()), "is not a job file of ombrix-scan");
}

// A part whose content changed since it was written, by damage or by hand, is refused, and so
// is one that holds what no search of its shard writes, whatever its checksum says.
TEST_F(PartFileTest, APartThatCannotBeTrustedIsRefusedNamingTheFile) {
    const Job job{small_job(compute::Method::lowest_delta_total), {}, {}};
    Part good;
    good.job = job_json(job);
    good.shard = {1, 3};
    good.seeds = {1200, 1399};
    good.complete = true;
    good.processing_ms = 1234;
    good.lists.resize(2);
    // Fills list 0 to the job's limit of 25; with list 1 at the last offset, 40, one small change
    // is enough to break a rule.
    for (std::uint32_t i = 0; i < 25; ++i) good.lists[0].push_back({1200 + i, i, 10.0 + i});
    good.lists[1] = {{1300, 40, 2.0}};
    write_part_file(dir_ / "part.json", good);
    // The unchanged part must be accepted first, or the refusals below would prove nothing about
    // the changes.
    ASSERT_EQ(refusal_of(dir_ / "part.json"), "(accepted)");
    const json written = json::parse(read_text(dir_ / "part.json"));

    const std::string edited = "is damaged or was edited: its content does not match its checksum";
    struct Edit {
        std::function<void(json&)> change;
        std::string refusal;
    };
    // The third and fourth edits also break rules of content, a foreign seed and an impossible
    // time, yet the checksum's message is expected: it is compared before the content is judged.
    const std::vector<Edit> edits = {
        {[](json& part) { part["lists"][0].erase(part["lists"][0].begin() + 10, part["lists"][0].end()); }, edited},
        {[](json& part) { part["lists"][0][3][2] = 0.0; }, edited},
        {[](json& part) { part["lists"][0].push_back(json::array({5, 5, 0.0})); }, edited},
        {[](json& part) { part["processing_ms"] = 1'000'000'000'000'000; }, edited},
        {[](json& part) { part.erase("checksum"); }, "has no \"checksum\""},
        {[](json& part) {
             // With the checksum gone as well, the older version must decide the answer, so the
             // user is told to scan again and not merely that a field is absent.
             part.erase("checksum");
             part["version"] = 1;
         },
         "was written by an earlier ombrix-scan, whose parts carry no checksum, so nothing shows that it is "
         "whole: scan its shard again with this one (a kept restore point is taken up)"},
    };
    for (const Edit& edit : edits) {
        json part = written;
        edit.change(part);
        write("edited.json", part.dump());
        EXPECT_EQ(refusal_of(dir_ / "edited.json"), edit.refusal) << edit.refusal;
    }
    // The first 300 characters are no complete JSON, and the parser's failure must come out as a
    // FileError like the rest.
    write("cut.json", written.dump().substr(0, 300));
    EXPECT_EQ(refusal_of(dir_ / "cut.json"), "is not a part file of ombrix-scan");

    // Written with a checksum of their own, as a faulty build would write them.
    struct Fault {
        std::function<void(Part&)> change;
        std::string refusal;
    };
    // Each change breaks one rule, mostly by the smallest step: offset 41 after 40, seed 1400
    // after 1399, a 26th candidate after 25. For the time, 200 seeds x 41 offsets are 8200 pairs,
    // so the limit is 3,600,000 + 8200 = 3,608,200 ms and 3,608,201 is refused.
    const std::vector<Fault> faults = {
        {[](Part& part) { part.lists[0][7].seed = 5; },
         "has a candidate of seed 5 in list 0, outside its seeds 1200-1399"},
        {[](Part& part) { part.lists[1][0].offset = 41; },
         "has a candidate at offset 41 in list 1, beyond the job's last offset 40"},
        {[](Part& part) { part.seeds.last = 1400; }, "holds seeds 1200-1400, which are not those of shard 1 of 3"},
        {[](Part& part) { part.lists[0].push_back({1399, 0, 99.0}); },
         "has 26 candidates in list 0, more than the job's 25"},
        {[](Part& part) { part.lists.pop_back(); }, "holds 1 list where a finished part of this method holds 2"},
        {[](Part& part) { part.processing_ms = 1'000'000'000'000'000; },
         "claims 1000000000000000 ms of processing, more than any device takes for its 8200 pairs"},
        {[](Part& part) { part.processing_ms = 3'600'000 + 8200 + 1; },
         "claims 3608201 ms of processing, more than any device takes for its 8200 pairs"},
    };
    for (const Fault& fault : faults) {
        // A fresh copy for each fault, so that one change does not carry over into the next case.
        Part part = good;
        fault.change(part);
        write_part_file(dir_ / "faulty.json", part);
        EXPECT_EQ(refusal_of(dir_ / "faulty.json"), fault.refusal) << fault.refusal;
    }
}

// Nothing is searched for an output that could not be written.
TEST_F(FolderTest, OutputsThatCannotBeWrittenAreToldBeforeTheWork) {
    // Serves twice below: as a parent that is no folder, and as an existing file that may be
    // written.
    write("plain", "");
    fs::create_symlink(dir_ / "nowhere" / "part.json", dir_ / "dangling.json");
    const std::string d = dir_.string();
    struct Case {
        fs::path path;
        std::string refusal;  // empty: accepted
    };
    const std::vector<Case> cases = {
        {dir_ / "none" / "part.json", d + "/none/part.json cannot be written: its folder " + d + "/none does not exist"},
        {dir_ / "plain" / "part.json", d + "/plain/part.json cannot be written: " + d + "/plain is not a folder"},
        {dir_, d + " is a folder: give a file name"},
        {dir_ / "dangling.json", d + "/dangling.json is a link that leads nowhere (No such file or directory)"},
        {dir_ / "new.json", ""},
        {dir_ / "plain", ""},
        {"-", ""},
        {"/dev/null", ""},
    };
    for (const Case& c : cases) {
        std::string refusal;
        try {
            check_output(c.path);
        } catch (const FileError& error) {
            refusal = error.what();
        }
        EXPECT_EQ(refusal, c.refusal) << c.path;
    }
    // The path was accepted, but checking it must not create the file.
    EXPECT_FALSE(fs::exists(dir_ / "new.json"));
    try {
        // This check is stricter than check_output, which accepted the same path above: a restore
        // point has to be a real file.
        check_file_output("/dev/null");
        ADD_FAILURE() << "a restore point on /dev/null";
    } catch (const FileError& error) {
        EXPECT_EQ(std::string(error.what()), "/dev/null is not a file: give a file name");
    }
}

// A rename over a device or a pipe would leave a regular file in its place, which every other
// program would then write into; over a link, a file in place of the link.
TEST_F(FolderTest, DevicesAndPipesAreWrittenInPlaceAndLinksStay) {
    const fs::path pipe = dir_ / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::string through_pipe;
    {
        // Opening a pipe for writing normally blocks until someone opens it for reading, so the
        // reader needs its own thread. The block's end joins it, which makes through_pipe complete
        // before it is compared.
        std::jthread reader([&] { through_pipe = read_text(pipe); });
        write_output(pipe, "through the pipe\n");
    }
    EXPECT_EQ(through_pipe, "through the pipe\n");
    EXPECT_TRUE(fs::is_fifo(pipe));

    // Only root makes device nodes, and only root could replace /dev/null.
    if (::geteuid() == 0) {
        const fs::path device = dir_ / "null";
        ASSERT_EQ(::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
        write_output(device, "gone\n");
        EXPECT_TRUE(fs::is_character_file(device));
    }

    write("target.json", "old\n");
    // A relative target is resolved from the link's own folder, so this points at the target.json
    // beside it.
    fs::create_symlink("target.json", dir_ / "link.json");
    write_output(dir_ / "link.json", "new\n");
    // Both halves matter: the link is still a link, and the new text arrived in the file it points
    // to.
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.json"));
    EXPECT_EQ(read_text(dir_ / "target.json"), "new\n");
}

}  // namespace
}  // namespace ombrix::scan_tool
