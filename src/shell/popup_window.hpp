#pragma once
// The shell's answer to a page's window.open: a window of its own showing the address,
// gone again when it is closed or its page closes itself.
#include <webkit2/webkit2.h>

namespace valdrin::shell {

/// Lets pages of view open windows, with or without a user gesture (the output form
/// opens one only after its commands have answered).
void allow_popup_windows(WebKitWebView* view);

}  // namespace valdrin::shell
