/*
 * Checks how the processor is described: cleaning up its brand string, finding a model name in
 * cpuinfo text, counting cores from a topology directory and laying out the rows shown for a
 * device. The parsers get made-up text and a made-up directory tree, so their results don't depend
 * on the machine; only the last test reads the real one.
 */
#include "compute/cpu_info.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace ombrix::compute {
namespace {

namespace fs = std::filesystem;

TEST(CpuInfoTest, BrandStringSpacesAreNormalised) {
    EXPECT_EQ(normalise_brand("  AMD  EPYC   9B45 "), "AMD EPYC 9B45");
    EXPECT_EQ(normalise_brand("    "), "");
}

TEST(CpuInfoTest, ModelComesFromTheFirstNamingLine) {
    struct Case {
        const char* text;
        const char* model;
    };
    // The first line that names a model wins, so the second "model name" and the later "Model" are
    // ignored. A line without a colon gives no name, and with nothing else to use the result is
    // empty.
    const Case cases[] = {
        {"processor\t: 0\nmodel name\t:  Intel(R) Xeon(R)\nmodel name\t: other\n",
         "Intel(R) Xeon(R)"},
        {"Hardware\t: BCM2835\nModel\t: Raspberry Pi 4\n", "BCM2835"},
        {"cpu model\t: MIPS 24Kc\n", "MIPS 24Kc"},
        {"model name without colon\nflags\t: fpu\n", ""},
    };
    for (const Case& c : cases) {
        std::istringstream text(c.text);
        EXPECT_EQ(model_from_cpuinfo(text), c.model) << c.text;
    }
}

TEST(CpuInfoTest, PhysicalCoresAreDistinctPackageAndCorePairs) {
    // The process id in the name keeps test runs at the same time out of each other's tree.
    const fs::path root = fs::temp_directory_path() / ("ombrix-cpu-" + std::to_string(getpid()));
    auto write = [&](int cpu, const char* package, const char* core) {
        const fs::path dir = root / ("cpu" + std::to_string(cpu)) / "topology";
        fs::create_directories(dir);
        std::ofstream(dir / "physical_package_id") << package << "\n";
        std::ofstream(dir / "core_id") << core << "\n";
    };
    write(0, "0", "0");
    write(1, "0", "0");  // a sibling thread of cpu0
    write(2, "0", "1");
    write(4, "1", "0");  // after a gap: never read
    // The pairs read are 0/0, 0/0 and 0/1, so two are distinct. Counting stops at the missing
    // cpu3; if it went on, the 1/0 of cpu4 would make three.
    EXPECT_EQ(count_physical_cores(root), 2);
    EXPECT_EQ(count_physical_cores(root / "missing"), 0);
    fs::remove_all(root);
}

TEST(CpuInfoTest, DescribesTheProcessorForThePage) {
    EXPECT_EQ(add_commas(0), "0");
    EXPECT_EQ(add_commas(999), "999");
    EXPECT_EQ(add_commas(1000), "1,000");
    EXPECT_EQ(add_commas(1048576), "1,048,576");

    // A core count of -1 is passed on as it is, both to total_cores and to the text of its row.
    CpuInfo info{"AMD EPYC", -1, 8, 17179869184u, "x86-64", "Linux 6.1.0"};
    const DeviceInfo device = describe_cpu(info);
    EXPECT_EQ(device.kind, DeviceInfo::kCpu);
    EXPECT_EQ(device.name, "AMD EPYC");
    EXPECT_EQ(device.total_cores, -1);
    EXPECT_TRUE(device.pci_bus_id.empty());
    // Vectors compare element by element, so the order of the rows is checked as well as their
    // text.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"Physical Cores", "-1"},
        {"Hardware Threads", "8"},
        {"Total Memory", "17,179,869,184 bytes"},
        {"Architecture", "x86-64"},
        {"Operating System", "Linux 6.1.0"},
    };
    EXPECT_EQ(device.capabilities, rows);
}

TEST(CpuInfoTest, ThisMachineIsDescribed) {
    // The real values differ between machines, so only lower bounds are checked, except for the
    // architecture, which ties this test to x86-64.
    const CpuInfo info = cpu_info();
    EXPECT_FALSE(info.name.empty());
    EXPECT_GE(info.hardware_threads, 1u);
    EXPECT_GE(info.physical_cores, 1);
    EXPECT_GT(info.memory, 0u);
    EXPECT_EQ(info.architecture, "x86-64");
}

}  // namespace
}  // namespace ombrix::compute
