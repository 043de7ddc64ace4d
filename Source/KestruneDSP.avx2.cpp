// The engine's vector passes for CPUs with AVX2 and FMA; chosen at run time. Built with -mavx2 -mfma
// (see CMakeLists.txt), so this file includes nothing that other files could share.

#if defined(__x86_64__) && defined(__GNUC__)
 #if defined(__AVX2__) && defined(__FMA__)
  #define KESTRUNE_VECTOR_BYTES 32
 #else
  // Built without those flags (a universal binary's x86 slice): the same passes, 4 lanes wide.
  #define KESTRUNE_VECTOR_BYTES 16
 #endif
 #define KESTRUNE_VECTOR_SUFFIX Avx2
 #include "KestruneDSP.kernels.h"
#endif
