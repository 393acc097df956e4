// Waiting on the flow clock for a condition, with a time limit. A flow clock that can end such
// a wait early (both the product's steady clock and the tests' manual clock can) implements
// `FlowWaiter` beside `FlowClock`; `flow_waiter` finds it. Implementations are safe from any
// thread.
#pragma once

#include <functional>

#include "app/device/flow_runtime.hpp"

namespace qvx::shell {

// How a `FlowWaiter::wait_for` ended.
enum class WaitEnd { done, limit, stopped };

class FlowWaiter {
  public:
    virtual ~FlowWaiter() = default;

    // Waits until `done()` holds or `length` has passed on the clock, whichever comes first.
    // `done` is looked at when the wait begins and after every `wake_waiters`; it must not
    // block. A stopped clock ends every wait at once.
    virtual WaitEnd wait_for(FlowClock::duration length, const std::function<bool()>& done) = 0;

    // Makes every `wait_for` look at its condition again; call it after making one true.
    virtual void wake_waiters() = 0;
};

// The waiting side of `clock`; null for a clock that has none.
inline FlowWaiter* flow_waiter(FlowClock& clock) {
    return dynamic_cast<FlowWaiter*>(&clock);
}

}  // namespace qvx::shell
