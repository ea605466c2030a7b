#pragma once
// ReaderShared on the program's Shared state.
#include "device/reader_protocol.hpp"
#include "main/shared.hpp"

#include <optional>
#include <string>

namespace valdrin::device {

/// Works on a Shared whose lock the caller holds (or that nothing else can reach).
class SharedFields final : public ReaderShared {
 public:
  explicit SharedFields(Shared& shared) : shared_(shared) {}
  PulseClaim claim_pulse(std::uint8_t node, std::span<const std::string> keys) override;
  std::optional<std::uint8_t> update_battery(const std::string& node_name, std::uint8_t level,
                                             std::uint64_t now_ms) override;
  std::optional<std::uint8_t> query_battery(const std::string& node_name) override;

 private:
  Shared& shared_;
};

/// Takes the Shared lock for each call and releases it before returning: what the
/// reader task hands to ReaderProtocol::next.
class SharedStateAccess final : public ReaderShared {
 public:
  explicit SharedStateAccess(SharedState& state) : state_(state) {}
  PulseClaim claim_pulse(std::uint8_t node, std::span<const std::string> keys) override;
  std::optional<std::uint8_t> update_battery(const std::string& node_name, std::uint8_t level,
                                             std::uint64_t now_ms) override;
  std::optional<std::uint8_t> query_battery(const std::string& node_name) override;

 private:
  SharedState& state_;
};

}  // namespace valdrin::device
