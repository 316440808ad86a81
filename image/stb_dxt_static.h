// stb_dxt (Debian's libstb-dev), compiled into the file that includes this:
// header-only and static, so that the encoder, its tests and its benchmark
// each hold the same copy and the static Windows build takes it as it is.
// Its own code is not held to our warnings.
#pragma once

#define STB_DXT_STATIC
#define STB_DXT_IMPLEMENTATION
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#endif
#include <stb/stb_dxt.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
