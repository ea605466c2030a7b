#pragma once
// Which OpenGL renderer the desktop gives this process, and whether it is a software
// rasteriser. WebKit composites and paints through GL; on a software rasteriser (no GPU
// driver: a virtual machine, a remote X server, Xvfb) every composited frame costs a
// full-window draw on the CPU, so the shell paints the web view without compositing there.
#include <gtk/gtk.h>

#include <string>
#include <string_view>

namespace valdrin::shell {

/// The GL_RENDERER text of a GLES context that EGL makes on the display (X11 or
/// Wayland); empty when EGL offers none.
std::string gl_renderer_name(GdkDisplay* display);

/// True for the renderers that draw on the CPU: Mesa's llvmpipe, softpipe and swrast,
/// and Windows' basic render driver under WSL.
bool is_software_renderer(std::string_view renderer);

}  // namespace valdrin::shell
