// The ceiling kernel and its timing on a real GPU. Built by nvcc like the scan kernels, so that
// the device-code report compares like with like.

#include <cuda_runtime.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "compute/job_spec.h"
#include "compute/scan_params.h"
#include "gpu_ceiling.h"
#include "standard_jobs.h"

template <std::uint32_t N>
__global__ void __launch_bounds__(256)
    ombrix_ceiling_kernel(ombrix::compute::ScanParams params, std::uint32_t seed_start,
                          std::uint32_t turns, std::uint32_t* out) {
    const std::uint32_t t = blockIdx.x * blockDim.x + threadIdx.x;
    out[t] = ombrix::bench::ceiling_thread<N>(params, seed_start + t, turns);
}

namespace ombrix::bench {
namespace {

constexpr std::uint32_t kBlock = 256;

void check(cudaError_t error, const char* what) {
    if (error != cudaSuccess) {
        throw std::runtime_error(std::string(what) + ": " + cudaGetErrorString(error));
    }
}

}  // namespace

double gpu_ceiling_rate(int device, double seconds) {
    check(cudaSetDevice(device), "cudaSetDevice");
    const compute::ScanParams p = compute::make_scan_params(
        standard_job(compute::Method::lowest_delta_total, 0, 0xFFFF'FFFFu));
    cudaDeviceProp properties{};
    check(cudaGetDeviceProperties(&properties, device), "cudaGetDeviceProperties");
    int resident = 0;
    check(cudaOccupancyMaxActiveBlocksPerMultiprocessor(
              &resident, ombrix_ceiling_kernel<kGpuCeilingDrawings>, kBlock, 0),
          "cudaOccupancyMaxActiveBlocksPerMultiprocessor");
    // Four whole waves.
    const auto blocks = static_cast<std::uint32_t>(
        std::max(resident, 1) * std::max(properties.multiProcessorCount, 1) * 4);
    const std::uint64_t threads = std::uint64_t{blocks} * kBlock;
    std::uint32_t* out = nullptr;
    check(cudaMalloc(&out, threads * sizeof(std::uint32_t)), "cudaMalloc");
    std::uint32_t turns = 16;
    double busy = 0.0;
    double pairs = 0.0;
    std::uint32_t seed = 0;
    try {
        const auto started = std::chrono::steady_clock::now();
        for (;;) {
            const auto launched = std::chrono::steady_clock::now();
            ombrix_ceiling_kernel<kGpuCeilingDrawings><<<blocks, kBlock>>>(p, seed, turns, out);
            check(cudaGetLastError(), "CUDA kernel launch error");
            check(cudaDeviceSynchronize(), "CUDA synchronization error");
            const double took =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - launched).count();
            seed += static_cast<std::uint32_t>(threads);
            // The first launches only find a length of about a tenth of a second.
            if (took < 0.05 && turns < (1u << 24)) {
                turns *= 4;
                continue;
            }
            busy += took;
            pairs += static_cast<double>(threads) * turns * kGpuCeilingDrawings;
            const double elapsed =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            if (elapsed >= seconds) break;
        }
    } catch (...) {
        cudaFree(out);
        throw;
    }
    cudaFree(out);
    return pairs / busy;
}

}  // namespace ombrix::bench
