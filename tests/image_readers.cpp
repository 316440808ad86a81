/*
 * Finds and runs outside image readers as child processes through RunTool. One is a python3 that
 * can import Pillow, which decodes an image to RGBA bytes on stdout. The other is Godot 3, started
 * directly or under xvfb-run, which runs a check script in an empty temporary project and prints
 * whether it opened a DDS. The locators fill `why` and return empty so callers can skip, and
 * GodotOpens reads command[0], so it needs a non-empty command from GodotCommand.
 */
#include "tests/image_readers.h"

#include <cstdlib>
#include <system_error>
#include <vector>

namespace quarv::test {
namespace {

// The error_code overload never throws: a missing path or a failed stat just gives false.
bool IsProgram(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// The first of these that exists; the tests start programs by full path.
[[maybe_unused]] std::string FindProgram(const std::string& name) {
  for (const char* folder : {"/usr/bin/", "/usr/local/bin/", "/bin/"}) {
    if (IsProgram(folder + name)) return folder + name;
  }
  return {};
}

}  // namespace

std::optional<std::string> PythonWithPillow(std::string& why) {
#ifdef _WIN32
  why = "Pillow is run through a Linux python3; this is a Windows build";
  return std::nullopt;
#else
  // A candidate must both exist and import PIL.Image with exit status 0; the first that passes
  // both is returned.
  for (const char* candidate : {"/usr/bin/python3", "/usr/local/bin/python3"}) {
    if (!IsProgram(candidate)) continue;
    ToolOptions options;
    options.executable = candidate;
    if (RunTool({"-c", "import PIL.Image"}, options).exitCode == 0) return std::string(candidate);
  }
  why = "no python3 with Pillow (Debian's python3-pil) is installed";
  return std::nullopt;
#endif
}

std::optional<Bytes> PillowRgba(const std::string& python, const std::string& path, std::string& why) {
  ToolOptions options;
  options.executable = python;
  // The path goes in as sys.argv[1], and the bytes go to binary stdout, so run.out holds exactly
  // the converted RGBA bytes with no text translation.
  const ToolRun run = RunTool({"-c",
                               "import sys\n"
                               "from PIL import Image\n"
                               "image = Image.open(sys.argv[1])\n"
                               "sys.stdout.buffer.write(image.convert('RGBA').tobytes())\n",
                               path},
                              options);
  if (run.exitCode != 0) {
    why = run.err;
    return std::nullopt;
  }
  return Bytes(run.out.begin(), run.out.end());
}

std::vector<std::string> GodotCommand(std::string& why) {
#ifdef _WIN32
  why = "Godot 3 is run as Debian's godot3; this is a Windows build";
  return {};
#else
  const std::string godot = FindProgram("godot3");
  if (godot.empty()) {
    why = "godot3 is not installed (Debian's godot3)";
    return {};
  }
  // Godot 3 opens an X display even with --no-window.
  const char* display = std::getenv("DISPLAY");
  if (display != nullptr && *display != '\0') return {godot};
  const std::string xvfb = FindProgram("xvfb-run");
  if (xvfb.empty()) {
    why = "there is no display and no xvfb-run (Debian's xvfb) to give godot3 one";
    return {};
  }
  return {xvfb, "-a", godot};
#endif
}

GodotAnswer GodotOpens(const std::vector<std::string>& command, const std::string& ddsPath) {
  TempDir project;  // Godot takes its working folder for a project: an empty one
  ToolOptions options;
  options.executable = command[0];
  options.workDir = project.path().string();
  options.env = {{"QUARV_DDS", ddsPath}, {"LC_ALL", "C.UTF-8"}};
  std::vector<std::string> args(command.begin() + 1, command.end());
  for (const char* arg : {"--no-window", "-s"}) args.emplace_back(arg);
  args.push_back((U8Path(QUARV_SOURCE_DIR) / "tests" / "godot_check.gd").string());
  const ToolRun run = RunTool(args, options);
  GodotAnswer answer;
  answer.output = run.out + run.err;
  const std::string opened = "quarv-dds: opened ";
  // Only stdout is searched for the marker, while stderr only goes into output. If no newline
  // follows, npos as the length takes the rest of the string, so "quarv-dds: opened 8x4\n" gives
  // "8x4".
  const std::size_t at = run.out.find(opened);
  if (at != std::string::npos) {
    answer.opened = true;
    const std::size_t end = run.out.find('\n', at);
    answer.size = run.out.substr(at + opened.size(), end == std::string::npos ? end : end - at - opened.size());
  }
  return answer;
}

}  // namespace quarv::test
