#pragma once
// What the serial reader makes of a frame from the splitter: its payload when the check
// pair holds, the payload's one-line text, the time record inside it, and the
// parameter request sent back to the device.
#include "fdsbin/frame_envelope.hpp"
#include "fdsbin/time_record.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace valdrin::device {

using fdsbin::ByteView;
using fdsbin::Bytes;

// Message ids (first payload byte).
inline constexpr std::uint8_t kTimeRecordIds[] = {0x81, 0x82, 0x88};
inline constexpr std::uint8_t kTimeTickId = 0x83;
inline constexpr std::uint8_t kParamRespId = 0x04;
/// Shortest payload that holds a whole time record.
inline constexpr std::size_t kTimeRecordSize = 19;

// Commands sent to the device and the parameter the reader asks for.
inline constexpr std::uint8_t kReadParam = 0x03;
inline constexpr std::uint8_t kNodeParam = 0x10;

/// The payload of a frame whose shape is DLE STX .. DLE ETX C1 C2 and whose check pair
/// matches its data either as received (stuffed) or unstuffed; nullopt otherwise.
std::optional<Bytes> validate_frame(ByteView raw);
/// The same without allocating: the payload is a view into raw, or into scratch when
/// the data had to be unstuffed.
std::optional<ByteView> validate_frame(ByteView raw, Bytes& scratch);

/// A time record id with at least kTimeRecordSize bytes.
bool is_time_record(ByteView payload);

/// The one-line text of a valid payload ("[FDS] ...").
std::string describe_fds_payload(ByteView payload);
/// describe_fds_payload appended to out.
void append_fds_description(std::string& out, ByteView payload);

/// For a payload for which is_time_record holds.
fdsbin::FdsTimeRecord decode_time_record(ByteView payload);

using ReadParamRequest = std::array<std::uint8_t, 12>;

/// READ_PARAM of NODE_PARAM for node 1 to 6, stuffed and checked over the stuffed data:
/// node 1 gives 10 02 00 02 03 10 10 00 10 03 5C 23.
ReadParamRequest build_read_param_request(std::uint8_t node);

}  // namespace valdrin::device
