// Converting several photos at once while everything a run records about them stays in order.
// A HEIC conversion is seconds of one core's work; what surrounds it (its log line, the original's
// rename and mark, its deletion, the progress, the report) must happen in the plan's order, as
// one photo after another would. `convert_in_order` runs the work around each photo on the
// caller's thread, in order, and only the conversion itself on worker threads of its own.
//
// How many run at once: at most `ConversionLimits::at_once`, and, when the memory the system can
// still give is known, no more than the photos whose estimated needs together stay within half
// of what it could give when the call began, and within half of what it gives now plus what the
// running ones hold (a 12 MP decode holds about 100 MB). A photo that alone needs more runs
// alone. A stop is asked before each photo starts: once it answers
// true no further photo starts, and those already converting finish (each is whole then).
//
// One call runs on the caller's thread and returns when every photo it started is finished; its
// workers live only for the call. The `run` of each job must be safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace qvx {

using ConversionResult = std::expected<void, std::string>;

struct ConversionLimits {
    unsigned at_once = 1;
    // The bytes the system can still give this process (as MemAvailable counts them); empty: no
    // bound by memory.
    std::function<std::uint64_t()> available_memory;
};

// The conversion of one photo: `run` on a worker thread, `memory` what it holds at its height.
struct ConversionJob {
    std::function<ConversionResult()> run;
    std::uint64_t memory = 0;
};

// Called on the caller's thread, in order, before photo `index` converts: does what comes first
// for it and answers its conversion, or nothing when there is none to run (a failure already
// known, a photo with nothing to do).
using ConversionStart = std::function<std::optional<ConversionJob>(std::size_t index)>;
// Called on the caller's thread, in order of `index`, once photo `index` is done: its
// conversion's result, or nothing when `start` gave no conversion.
using ConversionFinish =
    std::function<void(std::size_t index, std::optional<ConversionResult> result)>;

// Runs photos 0 .. count-1: `stop` (when given) is asked before each `start`; every started
// photo is finished. Answers how many photos were started (`count` unless stopped). A `run` that
// throws gives a failure with the exception's text (the system's text for lack of memory).
std::size_t convert_in_order(std::size_t count, const ConversionLimits& limits,
                             const std::function<bool()>& stop, const ConversionStart& start,
                             const ConversionFinish& finish);

// True when `running` bytes already converting leave room for `more` within the memory bound:
// together at most half of `at_start` (what was available when the call began), and at most
// half of `available` (now) plus what the running ones hold, which may already be missing from
// it. Nothing running always leaves room.
bool memory_leaves_room(std::uint64_t running, std::uint64_t more, std::uint64_t available,
                        std::uint64_t at_start);

}  // namespace qvx
