// The start-up choice between GPUs and the processor, with fake backends standing in for both.

#include "entry/backend_choice.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/fake_backend.h"
#include "support/log_recorder.h"

namespace ombrix::cli {
namespace {

using spdlog::level::err;
using spdlog::level::info;
using spdlog::level::warn;

// The name follows from `kind` and `index`, so the expected log texts can be worked out: a GPU
// with index 1 is "GPU 1", while the processor is "Test CPU" at every index.
compute::DeviceInfo device(int index, int kind, bool compatible, std::string status) {
    compute::DeviceInfo d(index);
    d.kind = kind;
    d.name = kind == compute::DeviceInfo::kGpu ? "GPU " + std::to_string(index) : "Test CPU";
    d.compatible = compatible;
    d.status = std::move(status);
    return d;
}

// Records whether the GPUs were touched; `failure` makes detect_and_test throw it.
struct FakeGpus {
    // Must be filled before `choose_backend` runs, since the fake GPU backend is built from it
    // when the `cuda` maker is called.
    std::vector<compute::DeviceInfo> found;
    // Left empty, with `driver_too_old` unset, detection goes through and reports `found`.
    std::string failure;
    bool driver_too_old = false;  // `failure` is thrown as compute::DriverTooOld
    bool detected = false;
    bool monitor_made = false;
    bool processor_passes = true;

    // The makers capture `this`, and the backend they make keeps a reference to this object. The
    // `FakeGpus` must therefore outlive both the makers and the `BackendChoice`; the tests declare
    // it first, so it is destroyed last.
    BackendMakers makers() {
        BackendMakers m;
        m.cuda = [this]() -> std::unique_ptr<compute::Backend> {
            struct Gpus final : testing::FakeBackend {
                explicit Gpus(FakeGpus& owner)
                    : FakeBackend(FakeBackend::throwing("unused"), owner.found), owner_(owner) {}
                std::string description() const override { return "CUDA version 13000"; }
                std::vector<compute::DeviceInfo> detect_and_test() override {
                    // Set before either throw, so a detection that fails still counts as an
                    // attempt to touch the GPUs.
                    owner_.detected = true;
                    // Checked ahead of the plain failure because the exception's type is what
                    // matters: the same text thrown as `DriverTooOld` reaches `gpu_problem`, and
                    // as a `runtime_error` it does not.
                    if (owner_.driver_too_old) throw compute::DriverTooOld(owner_.failure);
                    if (!owner_.failure.empty()) throw std::runtime_error(owner_.failure);
                    return FakeBackend::detect_and_test();
                }
                FakeGpus& owner_;
            };
            return std::make_unique<Gpus>(*this);
        };
        // The processor calls itself device 0 here. The choice renumbers it behind the GPUs it
        // lists, so after two failed GPUs it becomes device 2.
        m.cpu = [this] {
            compute::DeviceInfo processor =
                device(0, compute::DeviceInfo::kCpu, processor_passes, "CPU fallback");
            processor.capabilities = {{"Physical Cores", "15"}, {"Logical Cores", "30"}};
            return std::make_unique<testing::FakeBackend>(
                testing::FakeBackend::throwing("unused"), std::vector{processor});
        };
        m.monitor = [this] {
            monitor_made = true;
            return compute::make_gpu_monitor({});
        };
        return m;
    }
};

// The test is on the text, not on a number: "0" alone means off, while "00" and even "no" force
// the processor. A null pointer stands for a variable that is not set.
TEST(BackendChoiceTest, ForceCpuCountsWhenSetNonEmptyAndNotZero) {
    EXPECT_FALSE(force_cpu(nullptr));
    EXPECT_FALSE(force_cpu(""));
    EXPECT_FALSE(force_cpu("0"));
    EXPECT_TRUE(force_cpu("00"));
    EXPECT_TRUE(force_cpu("1"));
    EXPECT_TRUE(force_cpu("no"));
}

TEST(BackendChoiceTest, ForcedProcessorLeavesTheGpusAlone) {
    testing::LogRecorder log;
    FakeGpus gpus;
    // A GPU that would pass is on offer, so its absence from the lists below can come from the
    // forcing alone.
    gpus.found = {device(0, compute::DeviceInfo::kGpu, true, "Seed test passed")};
    const BackendChoice choice = choose_backend("1", gpus.makers());
    EXPECT_FALSE(gpus.detected);
    EXPECT_FALSE(gpus.monitor_made);
    ASSERT_EQ(choice.all_devices.size(), 1u);
    EXPECT_EQ(choice.all_devices[0].index, 0);
    EXPECT_EQ(choice.usable_devices.size(), 1u);
    EXPECT_EQ(choice.backend(), choice.cpu.get());
    EXPECT_EQ(choice.backend_name, "fake backend");
    // The CUDA description is still logged: the backend is made and asked for its version, but its
    // detection is never run. The processor's capabilities follow its device line, indented by two
    // spaces.
    EXPECT_EQ(log.texts(info),
              (std::vector<std::string>{"CUDA version 13000",
                                        "OMBRIX_FORCE_CPU is set: the CUDA devices are left alone",
                                        "Device 0: Test CPU", "  Physical Cores: 15",
                                        "  Logical Cores: 30"}));
}

TEST(BackendChoiceTest, GpusThatPassAreUsedAndThoseThatFailAreOnlyListed) {
    testing::LogRecorder log;
    FakeGpus gpus;
    gpus.found = {device(0, compute::DeviceInfo::kGpu, false, "Seed test failed"),
                  device(1, compute::DeviceInfo::kGpu, true, "Seed test passed")};
    // Passing "0" also shows that this value leaves the GPUs in play.
    const BackendChoice choice = choose_backend("0", gpus.makers());
    EXPECT_EQ(choice.all_devices.size(), 2u);
    ASSERT_EQ(choice.usable_devices.size(), 1u);
    // The usable list keeps a device's own index: GPU 1 stays 1 although it is the first entry
    // there.
    EXPECT_EQ(choice.usable_devices[0].index, 1);
    EXPECT_EQ(choice.cpu, nullptr);
    EXPECT_EQ(choice.backend(), choice.cuda.get());
    EXPECT_TRUE(gpus.monitor_made);
    EXPECT_EQ(choice.backend_name, "CUDA version 13000");
    EXPECT_EQ(log.texts(info),
              (std::vector<std::string>{"CUDA version 13000",
                                        "Number of CUDA-compatible devices: 2", "Device 0: GPU 0",
                                        "Device 1: GPU 1", "Seed test passed for device 1"}));
    // The whole list is compared, so a warning about falling back to the processor would fail
    // here, where one GPU is still usable.
    EXPECT_EQ(log.texts(warn),
              std::vector<std::string>{
                  "Device 0 (GPU 0) is incompatible and will not be used: Seed test failed"});
}

TEST(BackendChoiceTest, WithoutAUsableGpuTheProcessorFollowsTheListedOnes) {
    testing::LogRecorder log;
    FakeGpus gpus;
    gpus.found = {device(0, compute::DeviceInfo::kGpu, false, "Seed test failed"),
                  device(1, compute::DeviceInfo::kGpu, false, "Seed test failed")};
    const BackendChoice choice = choose_backend(nullptr, gpus.makers());
    ASSERT_EQ(choice.all_devices.size(), 3u);
    // The processor takes the next free index after the listed GPUs 0 and 1, which keeps indices
    // unique in the combined list.
    EXPECT_EQ(choice.all_devices[2].index, 2);
    EXPECT_EQ(choice.all_devices[2].kind, compute::DeviceInfo::kCpu);
    EXPECT_EQ(choice.backend(), choice.cpu.get());
    EXPECT_FALSE(gpus.monitor_made);
    // Looks at the last warning, because the notice about the processor comes after whatever was
    // said about single devices.
    EXPECT_EQ(log.texts(warn).back(),
              "No compatible NVIDIA GPU was found on this system. Ombrix will run on the "
              "processor, which is much slower.");
}

TEST(BackendChoiceTest, ACudaRuntimeThatCannotCountFallsBackQuietly) {
    testing::LogRecorder log;
    FakeGpus gpus;
    gpus.failure = "this build has no CUDA support";
    // With the processor failing too, nothing is left to run on: it stays listed as device 0, but
    // `backend()` is null and callers must be ready for that.
    gpus.processor_passes = false;
    const BackendChoice choice = choose_backend("", gpus.makers());
    EXPECT_TRUE(gpus.detected);
    ASSERT_EQ(choice.all_devices.size(), 1u);
    EXPECT_EQ(choice.all_devices[0].index, 0);
    EXPECT_TRUE(choice.usable_devices.empty());
    EXPECT_EQ(choice.backend(), nullptr);
    // Entry 0 is the CUDA description, so the reason comes second, and at info level rather than
    // as a warning.
    EXPECT_EQ(log.texts(info)[1], "CUDA is not available: this build has no CUDA support");
    EXPECT_EQ(log.texts(err),
              std::vector<std::string>{"The processor failed its seed test: no job can run"});
}

// The user can mend an old driver: it is a warning, and the page's device list says it too.
TEST(BackendChoiceTest, ADriverTooOldIsWarnedAboutAndKeptForThePage) {
    testing::LogRecorder log;
    FakeGpus gpus;
    gpus.driver_too_old = true;
    gpus.failure = "The NVIDIA driver 535.183.01 is older than this build needs (R580 or later): "
                   "update the driver";
    const BackendChoice choice = choose_backend(nullptr, gpus.makers());
    // The page gets the bare message; the log line below puts "CUDA is not available: " in front
    // of it.
    EXPECT_EQ(choice.gpu_problem, gpus.failure);
    EXPECT_EQ(log.texts(warn).front(), "CUDA is not available: " + gpus.failure);
    EXPECT_EQ(choice.backend(), choice.cpu.get());

    // The counterpart: an ordinary failure leaves `gpu_problem` empty, so the page has nothing to
    // show about it.
    FakeGpus quiet;
    quiet.failure = "this build has no CUDA support";
    EXPECT_EQ(choose_backend(nullptr, quiet.makers()).gpu_problem, "");
}

}  // namespace
}  // namespace ombrix::cli
