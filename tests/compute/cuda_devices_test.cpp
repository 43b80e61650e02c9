// Finding and testing GPUs, their descriptions, the seed test kernel's values and the GPU
// utilization monitor, on emulated devices and fake NVML calls.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "compute/cuda/cuda_backend.h"
#include "compute/cuda/describe_gpu.h"
#include "compute/cuda/gpu_monitor.h"
#include "compute/cuda/launch.h"
#include "emulated_cuda.h"
#include "support/log_recorder.h"

namespace ombrix::compute {
namespace {

using testing::EmulatedCuda;
using testing::EmulatedGpu;

// The healthy GPU, the one whose properties cannot be read and the one with a wrong seed test must
// all be listed in index order, so a failure on one device may not stop the look at the next. The
// search that follows runs on the same backend and relies on the outcomes kept from
// detect_and_test.
TEST(CudaDevicesTest, EachDeviceIsListedWithItsTestOutcomeAndOnlyPassingOnesSearch) {
    std::vector<EmulatedGpu> gpus(3);
    gpus[0].properties = testing::rtx_properties(1);
    gpus[1].properties_error = testing::kOutOfMemory;
    gpus[2].properties = testing::rtx_properties(2);
    // The emulated kernel then adds 1 to element 7 of its output, so a single wrong value out of
    // the whole vector has to be enough to fail the device.
    gpus[2].wrong_seed_test = true;
    auto runtime = std::make_shared<EmulatedCuda>(gpus);
    auto backend = make_cuda_backend(runtime);

    const auto devices = backend->detect_and_test();
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_TRUE(devices[0].compatible);
    EXPECT_EQ(devices[0].status, "Seed test passed");
    EXPECT_EQ(devices[0].name, "Emulated RTX");
    EXPECT_EQ(devices[1].index, 1);
    EXPECT_FALSE(devices[1].compatible);
    // The text is the failing call's name followed by the runtime's error_string for the status,
    // here 2.
    EXPECT_EQ(devices[1].status, "cudaGetDeviceProperties: out of memory");
    EXPECT_TRUE(devices[1].name.empty());
    EXPECT_EQ(devices[2].index, 2);
    EXPECT_FALSE(devices[2].compatible);
    EXPECT_EQ(devices[2].status, "Seed test failed");
    EXPECT_EQ(devices[2].pci_bus_id, "0000:02:00.0");  // what was read before the test stays
    // The failed seed test on device 2 must give back its memory just as the passed one on device
    // 0 does.
    EXPECT_EQ(runtime->live_allocations(), 0u);

    JobSpec spec;
    spec.seed_end = 9;
    spec.range = 10;
    spec.drawings = {1, 2, 3};
    spec.keep = 2;
    Progress last;
    // Each report overwrites the one before, so the checks below see the last progress of the
    // search.
    backend->search(spec, [&](const Progress& p) {
        last = p;
        return true;
    });
    // Had device 1 or 2 been given work, there would be more than one entry here.
    ASSERT_EQ(last.devices.size(), 1u);
    EXPECT_EQ(last.devices[0].device, 0);
}

// One backend is asked again and again while its runtime's answers change underneath it, so it
// must not remember an earlier count or driver version.
TEST(CudaDevicesTest, CountingFailuresAndAbsentDevices) {
    // With no GPUs the runtime answers kCudaNoDevice, which has to become an empty list and not an
    // exception.
    auto none = make_cuda_backend(std::make_shared<EmulatedCuda>(std::vector<EmulatedGpu>{}));
    EXPECT_TRUE(none->detect_and_test().empty());

    auto runtime = std::make_shared<EmulatedCuda>(std::vector<EmulatedGpu>(1));
    // The error status wins over the one GPU that exists. The emulated driver supports 12020,
    // below the runtime's 13000, and that gap is what turns this status into DriverTooOld.
    runtime->fail_count(testing::kInsufficientDriver);
    auto old_driver = make_cuda_backend(runtime);
    try {
        old_driver->detect_and_test();
        ADD_FAILURE() << "counted devices";
    } catch (const DriverTooOld& error) {
        EXPECT_STREQ(error.what(),
                     "The NVIDIA driver 535.183.01 is older than this build needs (R580 or "
                     "later): update the driver");
    }
    // The description comes from the runtime's own version and needs no working driver, so it is
    // still available after the failed count.
    EXPECT_EQ(old_driver->description(), "CUDA version 13000");

    // Version 0 means that no driver is installed. The status is still kInsufficientDriver, but
    // advice to update would be misleading, so the general error with the runtime's text is
    // expected.
    runtime->set_driver_version(0);
    try {
        old_driver->detect_and_test();
        ADD_FAILURE() << "counted devices";
    } catch (const DriverTooOld&) {
        ADD_FAILURE() << "a machine without a driver was told to update it";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(),
                     "Error getting CUDA device count: CUDA driver version is insufficient for "
                     "CUDA runtime version");
    }

    // Any other status keeps the same prefix and takes its own text from error_string.
    runtime->fail_count(testing::kLaunchFailure);
    try {
        old_driver->detect_and_test();
        ADD_FAILURE() << "counted devices";
    } catch (const DriverTooOld&) {
        ADD_FAILURE() << "a failure other than the driver's age was blamed on it";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Error getting CUDA device count: unspecified launch failure");
    }
}

// The message names the driver as exactly as it can: by its release if known, else by the CUDA
// version it supports, else not at all. The minimum release it asks for depends on the runtime
// version alone.
TEST(CudaDevicesTest, ADriverTooOldIsNamedWithWhatTheBuildNeeds) {
    struct Case {
        int runtime;
        int driver;
        const char* release;
        const char* text;
    };
    // Versions are coded as major * 1000 + minor * 10: 11040 / 1000 is 11 and 11040 % 1000 / 10 is
    // 4, which gives "CUDA 11.4". A driver of 0 with an empty release leaves nothing to name.
    const Case cases[] = {
        {13000, 12020, "535.183.01",
         "The NVIDIA driver 535.183.01 is older than this build needs (R580 or later): update "
         "the driver"},
        {12080, 11040, "",
         "The NVIDIA driver (for CUDA 11.4) is older than this build needs (R525.60 or later): "
         "update the driver"},
        {11080, 0, "",
         "The NVIDIA driver is older than this build needs (R450.80 or later): update the "
         "driver"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(driver_too_old_text(c.runtime, c.driver, c.release), c.text) << c.runtime;
    }

    // The leading :: is needed because a plain testing:: would find ombrix::compute::testing here,
    // which has no TempDir.
    const std::filesystem::path file =
        std::filesystem::path(::testing::TempDir()) / "nvidia-driver-version";
    // The release has to be picked out from other numbers: x86_64 stands before it, in the open
    // module's text directly so, and the first sample's second line holds the dotted compiler
    // version 12.2.0. Text without a release gives an empty string.
    const std::pair<const char*, const char*> versions[] = {
        {"NVRM version: NVIDIA UNIX x86_64 Kernel Module  535.183.01  Sun May 12 19:39:15 UTC "
         "2024\nGCC version:  gcc version 12.2.0\n",
         "535.183.01"},
        {"NVRM version: NVIDIA UNIX Open Kernel Module for x86_64  580.65.06  Release Build\n",
         "580.65.06"},
        {"something else\n", ""},
    };
    for (const auto& [content, release] : versions) {
        // The unnamed stream closes at the end of this statement, so the content is on disk before
        // it is read. Opening it also truncates the file, so nothing of the previous case remains.
        std::ofstream(file) << content;
        EXPECT_EQ(loaded_driver_release(file), release) << content;
    }
    std::filesystem::remove(file);
    // A file that cannot be opened gives the same empty string as one without a release.
    EXPECT_EQ(loaded_driver_release(file), "");
}

// The emulated launch_seed_test fills its output from this same function, so the devices that pass
// in the other tests depend on these values being right.
TEST(CudaDevicesTest, TheSeedTestKernelGivesTheProcessorsVector) {
    for (std::uint32_t i = 0; i < kSeedTestExpected.size(); ++i) {
        EXPECT_EQ(seed_test_value(i), kSeedTestExpected[i]) << i;
    }
}

// This machine has no GPU: the real runtime finds none, cannot count, or meets a driver older
// than it (CUDA 11.8's packages bring the 535 driver's libraries); a build without CUDA says so.
TEST(CudaDevicesTest, TheProgramsOwnBackendFindsNoGpuHere) {
    auto backend = make_cuda_backend();
#ifdef OMBRIX_HAVE_CUDA
    // rfind with position 0 can match only at the start, so a result of 0 means that the text
    // begins with the prefix.
    EXPECT_EQ(backend->description().rfind("CUDA version ", 0), 0u);
    try {
        // Only fixed parts of the messages are compared below, since the versions in them depend
        // on the machine.
        EXPECT_TRUE(backend->detect_and_test().empty());
    } catch (const DriverTooOld& error) {
        EXPECT_NE(std::string(error.what()).find(" is older than this build needs ("),
                  std::string::npos)
            << error.what();
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()).rfind("Error getting CUDA device count: ", 0), 0u);
    }
#else
    // Making the backend succeeds even in such a build; the refusal comes when devices are asked
    // for.
    try {
        backend->detect_and_test();
        ADD_FAILURE() << "found CUDA";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "this build has no CUDA support");
    }
#endif
}

// Builds on the emulated 8.6 device and gives the limits distinct enough values to show a mix-up
// between lines. Flags it leaves alone, such as ECC, are expected as "no".
GpuProperties full_properties() {
    GpuProperties p = testing::rtx_properties(0x3b);
    p.total_global_memory = 25'769'803'776;
    p.max_threads_per_block = 1024;
    p.max_threads_per_multiprocessor = 1536;
    p.max_block_dimensions[0] = 1024;
    p.max_block_dimensions[1] = 1024;
    p.max_block_dimensions[2] = 64;
    p.max_grid_size[0] = 2147483647;
    p.max_grid_size[1] = 65535;
    p.max_grid_size[2] = 65535;
    p.registers_per_block = 65536;
    p.shared_memory_per_block = 49152;
    p.total_constant_memory = 65536;
    p.l2_cache_size = 6291456;
    p.memory_bus_width = 384;
    p.concurrent_kernels = 1;
    p.unified_addressing = 1;
    p.managed_memory = 1;
    return p;
}

// Describing is separate from testing: compatible stays false and the status empty, because no
// kernel has run yet.
TEST(CudaDevicesTest, DescribesAGpuFromItsProperties) {
    const DeviceInfo info = describe(4, full_properties());
    EXPECT_EQ(info.kind, DeviceInfo::kGpu);
    EXPECT_EQ(info.index, 4);
    // 82 multiprocessors of 128 cores each, the figure for capability 8.6, make 10,496.
    EXPECT_EQ(info.total_cores, 10'496);
    EXPECT_EQ(info.pci_bus_id, "0000:3b:00.0");
    EXPECT_FALSE(info.compatible);
    EXPECT_TRUE(info.status.empty());
    // A vector of pairs makes the order of the lines part of the check. Byte sizes are grouped
    // with commas while plain counts are not, and the bus is decimal here (59) though the bus id
    // writes it in hexadecimal (3b).
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Total Global Memory", "25,769,803,776 bytes"},
        {"Multiprocessor Count", "82"},
        {"CUDA Capability", "8.6"},
        {"Total CUDA Cores", "10496"},
        {"Max Threads Per Block", "1024"},
        {"Max Threads Per Multiprocessor", "1536"},
        {"Max Block Dimensions", "1024 x 1024 x 64"},
        {"Max Grid Size", "2147483647 x 65535 x 65535"},
        {"Warp Size", "32"},
        {"Registers Per Block", "65536"},
        {"Shared Memory Per Block", "49,152 bytes"},
        {"Total Constant Memory", "65,536 bytes"},
        {"L2 Cache Size", "6,291,456 bytes"},
        {"Memory Bus Width", "384 bits"},
        {"ECC Enabled", "no"},
        {"Integrated", "no"},
        {"Concurrent Kernels", "yes"},
        {"Unified Addressing", "yes"},
        {"Managed Memory", "yes"},
        {"Multi-GPU Board", "no"},
        {"PCI Bus / Device / Domain", "59 / 0 / 0"},
    };
    EXPECT_EQ(info.capabilities, expected);
}

TEST(CudaDevicesTest, CoresPerMultiprocessorFollowTheCapability) {
    struct Case {
        int major, minor, cores;
    };
    // The major number alone does not settle the count: 7.0 and 7.5 have 64 but 7.2 has 128, and
    // 6.0 differs from 6.1. The newest majors give 128, and 1.0, older than the rest, gives 64.
    const Case cases[] = {{2, 1, 48},  {2, 0, 32},  {3, 5, 192}, {5, 2, 128}, {6, 0, 64},
                          {6, 1, 128}, {7, 0, 64},  {7, 5, 64},  {7, 2, 128}, {8, 0, 64},
                          {8, 6, 128}, {8, 9, 128}, {9, 0, 128}, {10, 0, 128}, {10, 3, 128}, {12, 0, 128}, {1, 0, 64}};
    for (const Case& c : cases) {
        EXPECT_EQ(cores_per_multiprocessor(c.major, c.minor), c.cores) << c.major << "." << c.minor;
    }
    GpuProperties p;
    p.major = 12;
    p.multiprocessor_count = 170;
    // 170 * 128 = 21,760.
    EXPECT_EQ(describe(0, p).total_cores, 21'760);
    // Any nonzero flag counts as yes, negative ones included.
    EXPECT_EQ(yes_no(-1), "yes");
    EXPECT_EQ(yes_no(0), "no");
}

// Counts the fake NVML's questions; bus ids it knows answer with a utilization.
struct FakeNvml {
    // The first lambda keeps a pointer to this object, so the fake must outlive the monitor that
    // receives the calls.
    NvmlCalls calls() {
        return {
            .handle_for = [this](const std::string& bus_id) -> void* {
                // Counted before the answer is chosen, so lookups that find nothing are counted
                // too.
                ++lookups[bus_id];
                // The address of known serves as an opaque handle. The two reading calls ignore
                // their argument and would answer for a null handle as well, so an empty sample
                // proves that the monitor did not ask them.
                return bus_id == "0000:01:00.0" ? &known : nullptr;
            },
            .utilization = [](void*) -> std::optional<int> { return 37; },
            .temperature = [](void*) -> std::optional<int> { return 68; },
        };
    }
    int known = 0;
    std::map<std::string, int> lookups;
};

DeviceInfo device_at(const std::string& bus_id) {
    DeviceInfo info;
    info.pci_bus_id = bus_id;
    return info;
}

// A missing handle must be remembered like a found one; otherwise a GPU unknown to NVML would be
// looked up again at every sample.
TEST(GpuMonitorTest, HandlesAreAskedForOncePerBusIdUnknownOnesIncluded) {
    FakeNvml nvml;
    auto monitor = make_gpu_monitor(nvml.calls());
    const std::vector<DeviceInfo> devices = {device_at("0000:01:00.0"), device_at("0000:02:00.0"),
                                             device_at("")};
    // Three rounds of two calls give six chances to repeat a lookup, and both calls must share the
    // handles for the counts to stay at 1.
    for (int round = 0; round < 3; ++round) {
        const auto sample = monitor->sample(devices);
        ASSERT_EQ(sample.size(), 3u);
        EXPECT_EQ(sample[0], 37);
        EXPECT_FALSE(sample[1]);
        EXPECT_FALSE(sample[2]);
        EXPECT_EQ(monitor->temperatures(devices),
                  (std::vector<std::optional<int>>{68, std::nullopt, std::nullopt}));
    }
    // Comparing the whole map also shows that the empty bus id was never looked up.
    EXPECT_EQ(nvml.lookups, (std::map<std::string, int>{{"0000:01:00.0", 1}, {"0000:02:00.0", 1}}));
    EXPECT_TRUE(monitor->sample({}).empty());
}

TEST(GpuMonitorTest, WithoutNvmlSamplesAreEmptyAndTheReasonIsLogged) {
    // Set up before the monitor is made, so that a message logged while the library is being
    // loaded is caught.
    ombrix::testing::LogRecorder log;
    // The machine may have NVML (the CUDA toolkit's packages bring it): name one it lacks.
    auto monitor = make_nvml_monitor("libnvidia-ml-absent.so.1");
    const auto sample = monitor->sample({device_at("0000:01:00.0"), device_at("0000:02:00.0")});
    // The result keeps one entry per device even when nothing can be measured, so callers can go
    // on matching by position.
    ASSERT_EQ(sample.size(), 2u);
    EXPECT_FALSE(sample[0]);
    EXPECT_FALSE(sample[1]);
    EXPECT_EQ(monitor->temperatures({device_at("0000:01:00.0")}),
              std::vector<std::optional<int>>{std::nullopt});
    // Exactly one message is expected although both utilization and temperatures were asked for.
    EXPECT_EQ(
        log.texts(spdlog::level::info),
        std::vector<std::string>{"NVML was not found: GPU utilization is measured by the app"});
}

}  // namespace
}  // namespace ombrix::compute
