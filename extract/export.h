// Exporting the texture of one asset file to an image beside it (or in a
// folder of the caller's choice).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "core/core_share.h"
#include "core/error.h"
#include "core/texture_kinds.h"
#include "extract/scan.h"
#include "platform/io_result.h"

namespace quarv {

// Printed as the error type of a failure line, so the numbers are fixed.
enum ExportResult : int {
  Success = 0,
  OpenFailed = 1,     // the path is not a readable regular file
  NotRecognized = 2,  // not an asset, no usable tag, or it cannot be read whole
  WriteFailed = 3,    // the image file was not written
};

// The one place where an error becomes the number the first program prints.
ExportResult ResultOf(Error error);

// How the ".quarv" of a name is found when it is replaced.
enum class SuffixCase : std::uint8_t {
  kExact,    // ".quarv" only, as the first program has always named its outputs
  kAnyCase,  // ".QUARV", ".Quarv" too, as a Windows folder search matches them: quarv's names
};

// The output path beside `input`: the file name loses its last ".quarv" and
// what follows, then is cut after its last `extension` or has it appended.
std::string MakeOutputPath(const std::string& input, const std::string& extension,
                           SuffixCase suffix = SuffixCase::kExact);

// What a texture becomes.
enum class ImageFormat : std::uint8_t {
  kAuto,  // DXT1/DXT5 as DDS with their blocks unchanged, ARGB8/RGBA8 as PNG: the first program's choice
  kPng,   // every texture as PNG, DXT1/DXT5 decoded (RGB where every texel is opaque)
};

// The header of a DDS output.
enum class DdsHeaderStyle : std::uint8_t {
  kOriginal,  // the first program's fixed header, byte for byte
  kStandard,  // the one readers check: the real linear size and the levels held (EncodeStandardDdsHeader)
};

// Where an output of each image file lies among PossibleOutputs.
constexpr std::size_t OutputIndex(ImageFile file) { return static_cast<std::size_t>(file); }

// The outputs `input` may have, one for each image file an export may write
// (which one is known only after the scan), in OutputIndex order, in
// `outputFolder` when it is not empty. With kPng both are the same PNG.
std::array<std::string, 2> PossibleOutputs(const std::string& input, const std::string& outputFolder = "",
                                           ImageFormat format = ImageFormat::kAuto,
                                           SuffixCase suffix = SuffixCase::kAnyCase);

// An output folder, once it was made (or found there).
struct OutputFolder {
  Error error = Error::kNone;  // why it is not there
  // False for a folder this run made: it did not exist when the walk had
  // found every asset, so no output in it can be an asset, and the look-up
  // that guards an asset against its own export is spared there.
  bool mayHoldAssets = true;
};

// Makes `path` and the folders above it that are missing.
OutputFolder MakeOutputFolder(const std::string& path);

// The output folders a run has made (or found there): each is made once
// per run, not once per asset. Shared by the run's workers.
class FolderCache {
 public:
  OutputFolder Ensure(const std::string& path);

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, OutputFolder> known_;
};

// Where the outputs under an output folder are handed out, so that two
// assets from different folders never write one file unseen: within one
// folder the later asset's file stays, as one export after another leaves it.
class OutputClaims {
 public:
  virtual ~OutputClaims() = default;
  // Takes `output` for the job; kOutputTaken, with the earlier input in
  // `detail.other`, when an asset of another folder took it first.
  virtual Error Claim(const std::string& output, ErrorDetail& detail) = 0;
};

// Everything the batch and the engine share about one asset: made once per
// asset, when its turn comes, and kept until its result is reported. What
// only one command means (the export's format, the import's images, the
// preview's side) is that command's own, handed to its engine function
// beside this.
struct ExportJob {
  std::string input;                   // as opened and as shown
  std::string outputFolder;            // "" for beside the input; else made when missing
  std::array<std::string, 2> outputs;  // the files it may write, by kind of texture: PossibleOutputs
  // False for a description: where the texture lies and what it would
  // become, its data never read, nothing claimed or written.
  bool writes = true;
  bool update = false;  // skip when the output exists and is not older than the asset
                        // (told from the times alone when the DDS, or the one PNG of -f png, is the only output there)
  bool dryRun = false;  // every check, nothing written
  // Known to fail before it is opened (a folder that could not be listed, a
  // name that is no plain name): reported as any other failure.
  Error refused = Error::kNone;
  int refusedSystem = 0;           // the system's number behind `refused`
  FolderCache* folders = nullptr;  // the run's output folders, when it has them
  OutputClaims* claims = nullptr;  // with an output folder: where its output is claimed
  // quarv's, set by the batch: every PNG is written by its own writer
  // (image/png_pieces.h), and a large PNG or import is helped by the cores
  // the run leaves idle. Without it an ARGB8/RGBA8 texture's PNG is
  // libpng's, byte for byte as the first program writes it.
  CoreShare* cores = nullptr;

  // Whether it may write one of its outputs, and so must keep its turn with
  // earlier jobs that may write the same one.
  bool Writes() const { return writes && !dryRun && refused == Error::kNone; }
};

// The job of an asset exported beside itself, as the first program does.
ExportJob JobBeside(std::string input);

// What an import found besides what every command reports.
struct ImportFindings {
  // The image read (its kind in the report's `png`), whether it holds the
  // texture as the asset has it, and how many blocks (DXT) or texels differ.
  std::string image;
  bool unchanged = false;
  std::uint64_t changed = 0;
  // An import that announced its line (ImportAsset): the ticket for
  // platform::WriteAnnouncedLine, -1 for none.
  int announced = -1;
};

struct ExportReport {
  Error error = Error::kNone;
  ErrorDetail detail;
  bool skipped = false;  // `update`, and the output was current: nothing written
  bool located = false;  // a tag was found: `extent` holds
  TextureExtent extent;
  std::uint64_t fileSize = 0;
  std::string output;                // the output's path, once the tag is known
  std::string otherInput;            // kOutputTaken: the earlier input that took the output, as shown
  ImageFile file = ImageFile::kDds;  // what the output is (or would be); once the tag is known
  std::uint64_t written = 0;         // the size of the file written
  // The figures of a failure in words ("the image is 512x256, ..."), or
  // what a skip looked for.
  std::string words;
  ImportFindings import;
};

// What the export alone is told: what the texture becomes.
struct ExportOptions {
  ImageFormat format = ImageFormat::kAuto;               // with the job's outputs made for the same format
  DdsHeaderStyle ddsHeader = DdsHeaderStyle::kOriginal;  // quarv asks for kStandard
};

// Exports the job's asset, or describes it when the job does not write.
ExportReport ExportAsset(const ExportJob& job, const ExportOptions& options = {});

// Finds the texture of `input` (the asset opened, report.fileSize its size)
// into report.extent, as every command reads an asset: whether it was
// located, and for a texture past the file's end the figures its reason
// gives. Answers the scan's error.
Error ScanAsset(platform::ByteSource& input, ExportReport& report);

// ExportAsset beside the input, as the first program runs it.
ExportResult ExportFile(const std::string& path);

}  // namespace quarv
