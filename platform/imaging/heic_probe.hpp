// Whether this machine's libheif can decode HEIC at all: it decodes a tiny HEIC (16 by 16
// pixels, HEVC) built into the program. Safe from any thread; each call decodes again, so
// callers that ask often keep the answer (the rename workflow does, once per process).
#pragma once

#include <cstdint>
#include <span>

namespace qvx::imaging {

// The embedded sample: a complete HEIC file made with libheif's own encoder
// (tests/fixtures/make-heic-probe-sample).
extern const std::span<const std::uint8_t> kHeicProbeSample;

// True when `sample` decodes to a picture at least one pixel wide with its pixels present.
// Never fails: every failure is false.
bool heic_decoder_works(std::span<const std::uint8_t> sample = kHeicProbeSample);

}  // namespace qvx::imaging
