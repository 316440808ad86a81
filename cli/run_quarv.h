#pragma once

namespace quarv::cli {

// The whole of quarv: 0 when every asset was exported or skipped, 1 when at
// least one failed, 2 for a usage error, a PATH that is not there, or no
// asset at all.
int RunQuarv(int argc, char** argv);

}  // namespace quarv::cli
