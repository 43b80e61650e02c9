#pragma once
// Marks the code that the processor build and the CUDA kernels compile from one source.

#ifdef __CUDACC__
#define OMBRIX_HD __host__ __device__
#define OMBRIX_ALWAYS_INLINE __forceinline__
#define OMBRIX_LAMBDA_INLINE
#else
#define OMBRIX_HD
#define OMBRIX_ALWAYS_INLINE inline __attribute__((always_inline))
// After a lambda's parameters: its body is inlined like the functions around it.
#define OMBRIX_LAMBDA_INLINE __attribute__((always_inline))
#endif
