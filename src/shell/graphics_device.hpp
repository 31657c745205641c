#pragma once
// Whether the window has a graphics processor to render with. A question of
// the window's own: on Linux, the DRM render nodes the user may open.

namespace morvane::shell {

/// True when a DRM render node (/dev/dri/renderD*) is there that this user
/// may open for reading and writing. Without one, OpenGL runs on the CPU.
bool has_graphics_device();

}  // namespace morvane::shell
