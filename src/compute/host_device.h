#pragma once
// Marks the code that the processor build and the CUDA kernels compile from one source.

#ifdef __CUDACC__
#define OMBRIX_HD __host__ __device__
#define OMBRIX_ALWAYS_INLINE __forceinline__
#else
#define OMBRIX_HD
#define OMBRIX_ALWAYS_INLINE inline __attribute__((always_inline))
#endif
