/*
 * Builds the shared engine, REST layer and feed on one clock, and lets threads sleep in a way that
 * a stop request can cut short.
 */
#include "simulator.h"

#include <chrono>

namespace sim::server {

// Members are built in declaration order: streamLimits copies from config before engine moves it
// away, and rest needs a finished engine.
Simulator::Simulator(EngineConfig config, int64_t weightLimit)
    : streamLimits(config.streams),
      engine(std::move(config), WallMs()),
      rest(engine),
      feed(streamLimits.depthDiffLevels) {
  if (weightLimit > 0) rest.SetWeightLimit(static_cast<int>(weightLimit));
}

int64_t Simulator::WallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void Simulator::AfterChange() {
  if (publish) feed.Observe(engine, publish);
}

// The wait yields the flag's value, so a time-out gives true and a stop, even one requested
// earlier, gives false at once.
bool Simulator::WaitFor(int64_t ms) {
  std::unique_lock lock(stopMu_);
  return !stopCv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

// Setting the flag under stopMu_ keeps a waiter from missing the wake-up between its test and its
// sleep.
void Simulator::RequestStop() {
  {
    std::lock_guard lock(stopMu_);
    stopping_ = true;
  }
  stopCv_.notify_all();
}

bool Simulator::Stopping() {
  std::lock_guard lock(stopMu_);
  return stopping_;
}

}  // namespace sim::server
