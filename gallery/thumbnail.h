// Small previews of textures: each asset's texture decoded as the export
// decodes it, shrunk as it streams past, and written as a PNG.
#pragma once

#include <cstdint>
#include <string>

#include "extract/export.h"
#include "platform/input_file.h"
#include "platform/io_result.h"

namespace quarv {

inline constexpr std::uint32_t kDefaultThumbnailSide = 256;

struct ThumbnailSides {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The sides of the preview of a width x height texture whose long side may
// be at most `longest`: the texture's own when it fits (never enlarged),
// else scaled to fit, rounded, and never below 1.
ThumbnailSides ThumbnailSidesOf(std::uint32_t width, std::uint32_t height, std::uint32_t longest);

// Writes the preview of the texture at `extent` of `source` to `output`
// (through a pending file): the texture is read a band at a time, as the
// export reads it, and each preview texel is the average of the texels that
// fall in it, weighted by their alpha, so that transparent texels lend no
// colour to their neighbours' edges. Memory follows the texture's width
// (and, for uncompressed texels, its data, which the export holds too).
platform::IoResult WriteThumbnail(const std::string& output, platform::ByteSource& source, const TextureExtent& extent,
                                  ThumbnailSides sides);

// The engine's job for the gallery: as ExportAsset, but its one output
// (job.outputs[0]) is the preview. With job.update a preview not older
// than its asset and of the sides this `longest` gives is kept. The report
// is filled as the export fills it: the asset's size and texture whether or
// not a preview was made.
ExportReport MakeThumbnail(const ExportJob& job, std::uint32_t longest);

}  // namespace quarv
