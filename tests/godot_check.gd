# Asks Godot 3 whether it opens the DDS file named by QUARV_DDS; run as
#   QUARV_DDS=/path/x.dds godot3 --no-window -s tests/godot_check.gd
# (under xvfb-run where there is no display). Prints one line the tests
# read: "quarv-dds: opened WxH" or "quarv-dds: refused"; Godot's own
# reason for refusing comes before it on its error stream.
extends SceneTree

func _init():
	var path = OS.get_environment("QUARV_DDS")
	# DDS is a resource format in Godot 3, not an Image one: Image.load
	# refuses every .dds; the resource loader is what a game uses.
	var texture = ResourceLoader.load(path, "", true)
	if texture == null:
		print("quarv-dds: refused")
	else:
		print("quarv-dds: opened ", texture.get_width(), "x", texture.get_height())
	quit()
