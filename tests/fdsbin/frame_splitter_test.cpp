/*
 * Checks split_frames, which scans a chunk with an FdsFramer carried between calls and appends
 * each completed raw frame to the output, noise dropped and stuffing kept. The helper cuts one
 * stream at given offsets, so each case can show that the frames found do not depend on where
 * chunks end. Other tests follow the framer's state across a split, the drop of a frame that grows
 * past kMaxFrameSize, and random streams.
 */
#include "fdsbin/frame_splitter.hpp"
#include "support/byte_strings.hpp"

#include <gtest/gtest.h>

#include <random>

namespace valdrin::fdsbin {
namespace {

using test::concat;
using test::hex;

// cuts are ascending absolute offsets, and the bytes after the last cut form the final chunk.
std::vector<Bytes> split_in_chunks(const Bytes& stream, const std::vector<std::size_t>& cuts) {
  FdsFramer framer;
  std::vector<Bytes> frames;
  std::size_t at = 0;
  for (std::size_t cut : cuts) {
    split_frames(framer, ByteView(stream).subspan(at, cut - at), frames);
    at = cut;
  }
  split_frames(framer, ByteView(stream).subspan(at), frames);
  return frames;
}

TEST(SplitFrames, CutsFramesOutOfNoise) {
  const struct {
    const char* name;
    Bytes stream;
    std::vector<Bytes> frames;
  } cases[] = {
      {"example record", test::example_time_record(), {test::example_time_record()}},
      {"noise around", concat({hex("41 42 03 10 41"), test::example_time_record(), hex("0D 0A")}),
       {test::example_time_record()}},
      {"stuffed DLE and DLE + other byte stay in the data",
       hex("10 02 00 00 10 10 10 41 10 03 AA BB"), {hex("10 02 00 00 10 10 10 41 10 03 AA BB")}},
      {"check bytes and headers may be DLE", hex("10 02 10 10 10 03 10 10"), {hex("10 02 10 10 10 03 10 10")}},
      {"a DLE run before STX stays in the frame", hex("10 10 02 00 00 10 03 00 00"),
       {hex("10 10 02 00 00 10 03 00 00")}},
      {"DLE then other byte is no start", hex("10 41 02 00 00 10 03 00 00"), {}},
      {"unfinished frame", hex("10 02 00 00 81 10 03 F0"), {}},
      {"two frames", concat({hex("10 02 00 00 10 03 00 00"), hex("10 02 01 02 83 10 03 83 83")}),
       {hex("10 02 00 00 10 03 00 00"), hex("10 02 01 02 83 10 03 83 83")}},
  };
  // Frames come out as raw bytes, with stuffing and any DLE run before STX included; a DLE
  // followed by anything but STX starts nothing, and a frame lacking its last check byte is never
  // emitted.
  for (const auto& c : cases) {
    // The whole stream goes in one call, then one byte per call.
    EXPECT_EQ(split_in_chunks(c.stream, {}), c.frames) << c.name;
    std::vector<std::size_t> every_byte;
    for (std::size_t i = 1; i < c.stream.size(); ++i) every_byte.push_back(i);
    EXPECT_EQ(split_in_chunks(c.stream, every_byte), c.frames) << c.name << ", one byte a chunk";
  }
}

TEST(SplitFrames, FrameEndsInTheChunkThatCompletesIt) {
  FdsFramer framer;
  std::vector<Bytes> frames;
  const Bytes frame = test::example_time_record();
  // All but the last byte leaves the framer waiting for the second check byte.
  split_frames(framer, ByteView(frame).first(frame.size() - 1), frames);
  EXPECT_TRUE(frames.empty());
  EXPECT_EQ(framer.state, FdsFramerState::Check2);
  split_frames(framer, ByteView(frame).last(1), frames);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0], frame);
  // Once the frame is complete the framer waits for a DLE again.
  EXPECT_EQ(framer.state, FdsFramerState::WaitDle);
}

TEST(SplitFrames, DropsAFrameThatNeverCloses) {
  FdsFramer framer;
  std::vector<Bytes> frames;
  split_frames(framer, hex("10 02 00 00"), frames);
  // kMaxFrameSize bytes of filler after an opened frame push it past the limit.
  const Bytes filler(kMaxFrameSize, 0x41);
  split_frames(framer, filler, frames);
  // The raw buffer stays bounded, so the open frame was dropped rather than kept growing.
  EXPECT_LT(framer.raw.size(), kMaxFrameSize);
  // The tail of the dropped frame is skipped and the next frame comes through whole.
  split_frames(framer, concat({hex("10 03 00 00"), test::example_time_record()}), frames);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0], test::example_time_record());
}

// Any split of a stream gives the same frames.
TEST(SplitFrames, AnySplitGivesTheSameFrames) {
  // A fixed seed makes each round repeatable.
  std::mt19937 rng(20240611);
  for (int round = 0; round < 200; ++round) {
    Bytes stream;
    for (int part = 0; part < 20; ++part) {
      switch (rng() % 3) {
        case 0: stream = concat({stream, test::example_time_record()}); break;
        case 1: {
          Bytes payload(rng() % 30);
          // About one payload byte in four is DLE, and the second header byte is always DLE, so
          // stuffing is exercised.
          for (auto& b : payload) b = static_cast<std::uint8_t>(rng() % 4 == 0 ? 0x10 : rng());
          stream = concat({stream, encode_frame(static_cast<std::uint8_t>(rng()), 0x10, payload)});
          break;
        }
        default:
          // Up to 9 random bytes of noise between frames.
          for (int i = rng() % 10; i > 0; --i) stream.push_back(static_cast<std::uint8_t>(rng()));
      }
    }
    const auto whole = split_in_chunks(stream, {});
    std::vector<std::size_t> cuts;
    // Cuts start below 40 and step 1 to 40 bytes.
    for (std::size_t at = rng() % 40; at < stream.size(); at += 1 + rng() % 40) cuts.push_back(at);
    EXPECT_EQ(split_in_chunks(stream, cuts), whole) << "round " << round;
  }
}

}  // namespace
}  // namespace valdrin::fdsbin
