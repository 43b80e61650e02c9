/*
 * Checks the JSON and the plain text that describe compute devices. One function builds the object
 * for a device, another wraps a list of them with the backend's name and the fallback flag, and a
 * third writes readable lines. Whole dumps are compared, so a key added, lost or renamed shows up
 * as a failure.
 */
#include "protocol/device_messages.h"

#include <gtest/gtest.h>

namespace ombrix::protocol {
namespace {

// The compatible flag also picks the status text, so the two agree.
compute::DeviceInfo gpu(int index, bool compatible) {
    compute::DeviceInfo device(index);
    device.name = "GPU " + std::to_string(index);
    device.total_memory = 8589934592;
    device.multiprocessor_count = 82;
    device.capability_major = 8;
    device.capability_minor = 6;
    device.total_cores = 10496;
    device.pci_bus_id = "0000:01:00.0";
    device.capabilities = {{"Warp Size", "32"}, {"Integrated", "no"}};
    device.compatible = compatible;
    device.status = compatible ? "Seed test passed" : "wrong seeds";
    return device;
}

// A memory of 0 stands for an unknown amount.
compute::DeviceInfo processor(std::uint64_t memory) {
    compute::DeviceInfo device(2);
    device.kind = compute::DeviceInfo::kCpu;
    device.name = "Test CPU";
    device.total_memory = memory;
    device.total_cores = 8;
    device.compatible = true;
    device.status = "Seed test passed";
    return device;
}

TEST(DeviceObject, GpuHasEveryFigure) {
    EXPECT_EQ(device_object(gpu(0, true), true).dump(),
              R"({"capabilities":[{"label":"Warp Size","value":"32"},)"
              R"({"label":"Integrated","value":"no"}],"capability_major":8,)"
              R"("capability_minor":6,"compatible":true,"index":0,"kind":"gpu",)"
              R"("multiprocessor_count":82,"name":"GPU 0","status":"Seed test passed",)"
              R"("total_cores":10496,"total_memory":8589934592})");
}

TEST(DeviceObject, ProcessorHasNoGpuFiguresAndNoUnknownMemory) {
    // The GPU figures, the index and the unknown memory are left out rather than sent as zeros.
    // The false argument also leaves out the kind, which the true below brings back.
    EXPECT_EQ(device_object(processor(0), false).dump(),
              R"({"capabilities":[],"compatible":true,"name":"Test CPU",)"
              R"("status":"Seed test passed","total_cores":8})");
    const auto with_memory = device_object(processor(1024), true);
    EXPECT_EQ(with_memory["kind"], "cpu");
    EXPECT_EQ(with_memory["total_memory"], 1024);
}

TEST(DevicesMessage, FallsBackToTheProcessorUnlessAGpuIsCompatible) {
    // The processor is compatible here, yet the flag is true: only a compatible GPU turns the
    // fallback off. An empty list and a GPU that failed its test therefore also give true, and one
    // good GPU beside a bad one gives false.
    EXPECT_EQ(devices_message("Processor", {processor(0)}),
              R"({"backend":"Processor","cpu_fallback":true,"devices":[{"capabilities":[],)"
              R"("compatible":true,"kind":"cpu","name":"Test CPU","status":"Seed test passed",)"
              R"("total_cores":8}],"type":"devices"})");
    EXPECT_NE(devices_message("CUDA", {}).find(R"("cpu_fallback":true)"), std::string::npos);
    EXPECT_NE(devices_message("CUDA", {gpu(0, false), processor(0)}).find(R"("cpu_fallback":true)"),
              std::string::npos);
    EXPECT_NE(
        devices_message("CUDA", {gpu(0, true), gpu(1, false)}).find(R"("cpu_fallback":false)"),
        std::string::npos);
    // The third argument adds the gpu_problem key; the full dump above shows that the key is
    // absent without it.
    EXPECT_NE(devices_message("CUDA", {processor(0)}, "The NVIDIA driver is older")
                  .find(R"("gpu_problem":"The NVIDIA driver is older")"),
              std::string::npos);
}

TEST(DescribeDevice, NamesTheDeviceThenEachCapability) {
    EXPECT_EQ(describe_device(gpu(1, true)), "Device 1: GPU 1\n  Warp Size: 32\n  Integrated: no");
    // With no capabilities the text ends after the name, without a trailing line break.
    EXPECT_EQ(describe_device(processor(0)), "Device 2: Test CPU");
}

}  // namespace
}  // namespace ombrix::protocol
