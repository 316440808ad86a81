// Putting an edited image back into its asset: the inverse of the export.
// Only the texture's data may change: the same tag, the same sides, the same
// number of bytes, every other byte of the asset as it was.
#pragma once

#include <array>
#include <functional>
#include <string>

#include "extract/export.h"

namespace quarv {

// What the import alone is told.
struct ImportOptions {
  // The images it may read, .dds then .png: PossibleOutputs of the export
  // that made them.
  std::array<std::string, 2> images;
  bool inPlace = false;  // the job's outputs[0] is the asset itself
  bool force = false;    // the asset is written even when nothing changed
};

// Makes the line of the report as it will be printed for an import.
using LineOf = std::function<std::string(const ExportReport& report)>;

// Reads own.images (the .dds or the .png the export wrote; both there is a
// failure, neither a skip), compares it with the texture the asset holds
// and, unless they agree (report.import.unchanged) or own.force, writes the
// asset anew as job.outputs[0] through a pending file. A DDS gives the
// texture data as it is; a PNG gives the top level, whose changed blocks
// are encoded again (and the blocks of the smaller levels under them
// rebuilt) or whose texels are put back in stored order. Memory: the
// image's texels and a few MiB. A large texture's rows of blocks are shared
// with the cores the run leaves idle (job.cores).
//
// `lineOf`, when given, makes the asset's line of the report as it will be
// printed once the asset is written; it is announced before the asset is
// put in place (platform::PendingFile::Announce), so that an interrupt
// before its turn still tells of every asset it changed, and the report's
// `import.announced` is the line's ticket.
ExportReport ImportAsset(const ExportJob& job, const ImportOptions& own, const LineOf& lineOf = {});

}  // namespace quarv
