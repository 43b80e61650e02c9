// The GPU bench of `ombrix-scan bench --gpu` on emulated devices: a ceiling line per GPU that
// passed its test, then every method's rate on each and its share of that ceiling.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "compute/cuda/cuda_backend.h"
#include "compute/method.h"
#include "emulated_cuda.h"
#include "gpu_bench.h"
#include "gpu_ceiling.h"
#include "standard_jobs.h"

namespace ombrix::compute {
namespace {

// The ceiling kernel's own thread on the processor, as the emulated device would run it.
double emulated_ceiling(int, double seconds) {
    const ScanParams p =
        make_scan_params(bench::standard_job(Method::lowest_delta_total, 0, 0xFFFF'FFFFu));
    const auto started = std::chrono::steady_clock::now();
    volatile std::uint32_t sink = 0;
    std::uint64_t pairs = 0;
    double elapsed = 0.0;
    for (std::uint32_t seed = 0; pairs == 0 || elapsed < seconds; ++seed) {
        sink = sink ^ bench::ceiling_thread<bench::kGpuCeilingDrawings>(p, seed, 64);
        pairs += 64 * bench::kGpuCeilingDrawings;
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }
    return static_cast<double>(pairs) / elapsed;
}

std::string bench_output(testing::EmulatedCuda& gpus, const std::shared_ptr<Backend>& backend,
                         bool& measured) {
    const std::vector<DeviceInfo> devices = backend->detect_and_test();
    std::FILE* out = std::tmpfile();
    measured = bench::run_gpu_bench(*backend, devices, &emulated_ceiling, 0.05,
                                    [] { return false; }, out);
    std::rewind(out);
    std::string text;
    for (int c = std::fgetc(out); c != EOF; c = std::fgetc(out)) text.push_back(static_cast<char>(c));
    std::fclose(out);
    (void)gpus;
    return text;
}

TEST(CudaBenchTest, EveryGpuThatPassedGetsItsCeilingAndEveryMethodsShare) {
    std::vector<testing::EmulatedGpu> devices(3);
    devices[0].properties = testing::rtx_properties(1);
    devices[1].properties = testing::rtx_properties(2);
    devices[1].wrong_seed_test = true;
    devices[2].properties = testing::rtx_properties(3);
    for (auto& d : devices) d.properties.multiprocessor_count = 1;
    auto runtime = std::make_shared<testing::EmulatedCuda>(devices);
    const std::shared_ptr<Backend> backend = make_cuda_backend(
        runtime, CudaLimits{.candidate_capacity = 4096, .max_threads = 256, .first_budget = 1024});
    bool measured = false;
    std::istringstream lines(bench_output(*runtime, backend, measured));
    EXPECT_TRUE(measured);
    double ceilings[3] = {};
    for (const int gpu : {0, 2}) {
        std::string word;
        int index = -1;
        std::string what;
        double ceiling = 0.0;
        std::string name;
        ASSERT_TRUE(lines >> word >> index >> what >> ceiling);
        std::getline(lines, name);
        EXPECT_EQ(word, "gpu");
        EXPECT_EQ(index, gpu);
        EXPECT_EQ(what, "ceiling");
        EXPECT_GT(ceiling, 0.0);
        EXPECT_EQ(name, " Emulated RTX");
        ceilings[gpu] = ceiling;
    }
    for (const Method method : kMethods) {
        for (const int gpu : {0, 2}) {
            std::string word;
            int index = -1;
            std::string id;
            double rate = 0.0;
            double share = 0.0;
            ASSERT_TRUE(lines >> word >> index >> id >> rate >> share) << method_info(method).id;
            EXPECT_EQ(word, "gpu");
            EXPECT_EQ(index, gpu);
            EXPECT_EQ(id, method_info(method).id);
            EXPECT_GT(rate, 0.0) << id;
            EXPECT_NEAR(share, rate / ceilings[gpu], 0.0006) << id;
        }
    }
    std::string rest;
    EXPECT_FALSE(lines >> rest) << rest;
}

TEST(CudaBenchTest, WithoutAPassingGpuNothingIsMeasured) {
    std::vector<testing::EmulatedGpu> devices(1);
    devices[0].properties = testing::rtx_properties(1);
    devices[0].wrong_seed_test = true;
    auto runtime = std::make_shared<testing::EmulatedCuda>(devices);
    const std::shared_ptr<Backend> backend = make_cuda_backend(runtime);
    bool measured = true;
    EXPECT_EQ(bench_output(*runtime, backend, measured), "");
    EXPECT_FALSE(measured);
}

}  // namespace
}  // namespace ombrix::compute
