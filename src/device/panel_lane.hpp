#pragma once
// The display-panel writes' own thread. A write blocks while its bytes drain (about
// 1 ms a byte at 9600 baud) and, when the panel stops reading, up to the port's
// time-out: on the command thread that would hold every other command of the window.
#include "main/command_call.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace valdrin::device {

/// Queues panel_write_frames on the panel lane and returns at once. The lane writes one
/// batch at a time, in the order they were queued, and answers each through its
/// responder: null, or the error text.
void write_panel_frames_on_lane(std::string port_name, std::uint32_t baud, std::string data,
                                std::shared_ptr<CommandResponder> responder);

}  // namespace valdrin::device
