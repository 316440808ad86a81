// Other programs' readers of the images quarv writes, run as child processes:
// Pillow (through python3) and Godot 3. Each says why it cannot run where it
// is missing, so a test can skip with that reason.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tests/test_util.h"

namespace quarv::test {

// A python3 that has Pillow; nullopt with `why` filled where there is none.
std::optional<std::string> PythonWithPillow(std::string& why);

// The texels Pillow decodes from the image file at `path`, as RGBA bytes,
// top row first; nullopt (with Pillow's words in `why`) where it refuses.
std::optional<Bytes> PillowRgba(const std::string& python, const std::string& path, std::string& why);

// How Godot 3 is started here: godot3 itself, or godot3 under xvfb-run where
// there is no display. Empty with `why` filled where it cannot be run.
std::vector<std::string> GodotCommand(std::string& why);

struct GodotAnswer {
  bool opened = false;
  std::string size;    // "WxH" when opened
  std::string output;  // all Godot printed, its reasons for refusing included
};
GodotAnswer GodotOpens(const std::vector<std::string>& command, const std::string& ddsPath);

}  // namespace quarv::test
