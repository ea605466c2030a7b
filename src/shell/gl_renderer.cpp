/*
 * Asks EGL which GL renderer this display offers, so the shell can tell a software rasteriser.
 * gl_renderer_name maps the GDK display to its native X11 or Wayland handle, initialises EGL on
 * it, reads GL_RENDERER through a GLES 2 context on a 1x1 pbuffer, then terminates EGL again;
 * is_software_renderer matches that text against renderer names that draw on the CPU. Every
 * failing step yields an empty name.
 */
#include "shell/gl_renderer.hpp"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <cctype>

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace valdrin::shell {

namespace {

EGLNativeDisplayType native_display(GdkDisplay* display) {
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(display)) return reinterpret_cast<EGLNativeDisplayType>(gdk_x11_display_get_xdisplay(display));
#endif
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(display))
    return reinterpret_cast<EGLNativeDisplayType>(gdk_wayland_display_get_wl_display(display));
#endif
  // A GDK backend other than X11 or Wayland, or one not built in, gives null and so an empty name.
  return nullptr;
}

/// Reads GL_RENDERER with a throw-away context; leaves nothing current.
std::string read_renderer(EGLDisplay egl) {
  if (!eglBindAPI(EGL_OPENGL_ES_API)) return {};
  const EGLint config_wanted[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint configs = 0;
  // One matching config is enough; `configs` reports how many came back.
  if (!eglChooseConfig(egl, config_wanted, &config, 1, &configs) || configs < 1) return {};
  const EGLint context_wanted[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  EGLContext context = eglCreateContext(egl, config, EGL_NO_CONTEXT, context_wanted);
  if (context == EGL_NO_CONTEXT) return {};
  const EGLint size[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
  EGLSurface surface = eglCreatePbufferSurface(egl, config, size);
  std::string name;
  // The pbuffer is there so the context has a surface to be made current on before glGetString.
  if (surface != EGL_NO_SURFACE && eglMakeCurrent(egl, surface, surface, context)) {
    if (const auto* text = reinterpret_cast<const char*>(glGetString(GL_RENDERER))) name = text;
    // Released before destruction so no context stays current on this thread.
    eglMakeCurrent(egl, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  }
  if (surface != EGL_NO_SURFACE) eglDestroySurface(egl, surface);
  eglDestroyContext(egl, context);
  return name;
}

}  // namespace

std::string gl_renderer_name(GdkDisplay* display) {
  const EGLNativeDisplayType native = display ? native_display(display) : nullptr;
  if (!native) return {};
  EGLDisplay egl = eglGetDisplay(native);
  if (egl == EGL_NO_DISPLAY) return {};
  EGLint major = 0, minor = 0;
  if (!eglInitialize(egl, &major, &minor)) return {};
  std::string name = read_renderer(egl);
  // WebKit initialises the display again for itself when it needs it.
  eglTerminate(egl);
  // Drops EGL's per-thread state so nothing of this probe stays on the calling thread.
  eglReleaseThread();
  return name;
}

bool is_software_renderer(std::string_view renderer) {
  static constexpr std::array<std::string_view, 5> kSoftware = {
      "llvmpipe", "softpipe", "swrast", "software rasterizer", "basic render driver"};
  // Matched case-insensitively: "Software Rasterizer" lowercases to an entry and returns true.
  std::string lower(renderer);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return std::any_of(kSoftware.begin(), kSoftware.end(),
                     [&](std::string_view name) { return lower.find(name) != std::string::npos; });
}

}  // namespace valdrin::shell
