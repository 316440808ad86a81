#include "image/png_writer.h"

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "image/morton.h"
#include "platform/buffer.h"
#include "platform/pending_file.h"

namespace quarv {
namespace {

// libpng's own handlers print the prefix, the message and the line end in
// separate calls, so lines of exports running at once could interleave on
// stderr. These print the very same text in one call.
void PrintLibpngLine(const char* prefix, png_const_charp message) {
  char line[512];
  std::snprintf(line, sizeof line, "%s%s\n", prefix, message != nullptr ? message : "undefined");
  std::fputs(line, stderr);
}

// Whether libpng ran short of memory: set by its allocator, read once the
// encoder has returned; and whether a band could not be had.
struct Allocation {
  bool failed = false;
  bool bandMissing = false;
};

png_voidp OnLibpngAlloc(png_structp png, png_alloc_size_t size) {
  png_voidp block = std::malloc(size);
  if (block == nullptr) static_cast<Allocation*>(png_get_mem_ptr(png))->failed = true;
  return block;
}

void OnLibpngFree(png_structp, png_voidp block) { std::free(block); }

[[noreturn]] void OnLibpngError(png_structp png, png_const_charp message) {
  // Short of memory the export is tried again or reported as such: the
  // encoder's own words would only say the same, or mislead. A missing band
  // is the source's failure, reported as such.
  const auto* allocation = static_cast<Allocation*>(png_get_mem_ptr(png));
  if (!allocation->failed && !allocation->bandMissing) PrintLibpngLine("libpng error: ", message);
  png_longjmp(png, 1);
}

void OnLibpngWarning(png_structp png, png_const_charp message) {
  if (!static_cast<Allocation*>(png_get_mem_ptr(png))->failed) PrintLibpngLine("libpng warning: ", message);
}

// A libpng error longjmps back into this function, skipping destructors, so
// nothing here owns anything through an object: the structures and the row
// table are plain pointers, released by hand on both ways out.
int EncodePng(std::FILE* out, std::uint32_t width, std::uint32_t height, const RowBands& bands, PngPixels pixels,
              const PngCompression& compression, Allocation& allocation) {
  png_structp png = png_create_write_struct_2(PNG_LIBPNG_VER_STRING, nullptr, OnLibpngError, OnLibpngWarning,
                                              &allocation, OnLibpngAlloc, OnLibpngFree);
  if (png == nullptr) {
    allocation.failed = true;  // all it can fail for, with a matching version
    return 0;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    allocation.failed = true;
    png_destroy_write_struct(&png, nullptr);
    return 0;
  }
  // Set after setjmp and needed after the jump: volatile keeps its value.
  png_bytep* volatile rows = nullptr;
  if (setjmp(png_jmpbuf(png))) {
    delete[] rows;
    png_destroy_write_struct(&png, &info);
    return 0;
  }
  png_init_io(png, out);
  if (compression.level >= 0) png_set_compression_level(png, compression.level);
  png_set_compression_mem_level(png, compression.memLevel);
  png_set_compression_window_bits(png, compression.windowBits);
  if (compression.filters >= 0) png_set_filter(png, PNG_FILTER_TYPE_BASE, compression.filters);
  png_set_IHDR(png, info, width, height, 8, pixels == PngPixels::kRgb ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // The bands stay four bytes a texel; on writing, a filler is a byte that
  // libpng drops from each texel.
  if (pixels == PngPixels::kRgb) png_set_filler(png, 0, PNG_FILLER_AFTER);

  // Only now, with the header accepted (height within libpng's limits), is
  // the row table's size known to be sensible.
  const std::uint32_t bandRows = bands.bandRows < height ? bands.bandRows : height;
  rows = new (std::nothrow) png_bytep[bandRows > 0 ? bandRows : 1];
  if (rows == nullptr) {
    allocation.failed = true;
    png_error(png, "out of memory for the row table");
  }
  const std::size_t stride = std::size_t{width} * 4;
  for (std::uint32_t first = 0; first < height; first += bandRows) {
    const std::uint32_t count = height - first < bandRows ? height - first : bandRows;
    const std::uint8_t* block = bands.rows(bands.context, first, count);
    if (block == nullptr) {
      allocation.bandMissing = true;
      png_error(png, "a band could not be had");
    }
    // libpng only reads the rows it is given to write.
    for (std::uint32_t r = 0; r < count; ++r) rows[r] = const_cast<png_bytep>(block + r * stride);
    png_write_rows(png, rows, count);
  }
  png_write_end(png, nullptr);

  delete[] rows;
  png_destroy_write_struct(&png, &info);
  return 1;
}

struct MortonBands {
  const std::uint8_t* texels;
  std::uint8_t* band;
  std::uint32_t width, height;
  bool clear;  // some places receive no texel
};

const std::uint8_t* NextMortonBand(void* context, std::uint32_t first, std::uint32_t count) {
  const auto* m = static_cast<const MortonBands*>(context);
  if (m->clear) std::memset(m->band, 0, std::size_t{count} * m->width * 4);
  UnswizzleMorton(m->band, m->texels, m->width, m->height, first, count);
  return m->band;
}

}  // namespace

platform::IoResult WritePng(const std::string& outputPath, std::uint32_t width, std::uint32_t height,
                            const RowBands& bands) {
  return WritePng(outputPath, width, height, bands, PngPixels::kRgba);
}

platform::IoResult WritePng(const std::string& outputPath, std::uint32_t width, std::uint32_t height,
                            const RowBands& bands, PngPixels pixels) {
  return WritePng(outputPath, width, height, bands, pixels, PngCompression());
}

platform::IoResult WritePng(const std::string& outputPath, std::uint32_t width, std::uint32_t height,
                            const RowBands& bands, PngPixels pixels, const PngCompression& compression) {
  platform::PendingFile file(outputPath);
  if (file.stream() == nullptr) return file.Publish();
  Allocation allocation;
  if (EncodePng(file.stream(), width, height, bands, pixels, compression, allocation) != 1) {
    // libpng says "Write Error" whether the disk was full or a limit hit.
    const bool written = !std::ferror(file.stream());
    file.Fail(allocation.bandMissing ? platform::IoResult::SourceEnded()
                                     : platform::IoResult::Failed(allocation.failed ? Error::kNoMemory
                                                                  : written         ? Error::kBadImage
                                                                                    : platform::LastStreamError()));
  }
  return file.Publish();
}

platform::IoResult WriteMortonPng(const std::string& outputPath, const std::uint8_t* texels, std::uint32_t width,
                                  std::uint32_t height) {
  // A side of 0 gives a band of no bytes; libpng refuses such a header
  // before it asks for any band.
  const std::uint32_t bandRows = UnswizzleBandRows(width, height);
  const platform::Buffer band = platform::AllocateBuffer(std::uint64_t{bandRows} * width * 4);
  if (band == nullptr) return platform::IoResult::Failed(Error::kNoMemory);
  MortonBands context{texels, band.get(), width, height, !UnswizzleFillsImage(width, height)};
  RowBands bands;
  bands.bandRows = bandRows;
  bands.rows = NextMortonBand;
  bands.context = &context;
  return WritePng(outputPath, width, height, bands);
}

}  // namespace quarv
