// LoadSamplerOwner: makes the processor-load sampler off the GUI thread
// (its first reading can take a while on a loaded machine) and keeps it
// for the automatic frame-rate control once the window has taken it over.
//
// The making thread (korvo-load) stores the sampler in samplerHandOff_ and
// posts the window message it was given (1056 in the main window); the
// window's handler calls TakeOver, which joins the thread. From then on the
// sampler is used on the GUI thread only.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "ui/processor_load_sampler.h"

class QObject;

namespace korvo {

class LoadSamplerOwner {
 public:
  // `statPath`: where the sampler reads the processor's counters.
  explicit LoadSamplerOwner(std::string statPath = ProcessorLoadSampler::kStatPath);
  ~LoadSamplerOwner();
  LoadSamplerOwner(const LoadSamplerOwner&) = delete;
  LoadSamplerOwner& operator=(const LoadSamplerOwner&) = delete;

  // Makes the sampler on a thread of its own, which then posts window
  // message `readyMessage` to `window`. GUI thread; once.
  void Start(QObject* window, uint32_t readyMessage);
  // The ready message's handler: joins the making thread and takes the
  // sampler. False when there was none to take (none started, or taken).
  bool TakeOver();
  // Closing: waits for the making thread and lets go of the sampler.
  void Stop();

  // The sampler once taken over; null before. GUI thread.
  ProcessorLoadSampler* sampler() const { return sampler_.get(); }

 private:
  const std::string statPath_;
  // --- GUI thread.
  std::thread thread_;
  std::unique_ptr<ProcessorLoadSampler> sampler_;
  // Written once by thread_ (release), taken by TakeOver or Stop (acquire).
  std::atomic<ProcessorLoadSampler*> handOff_{nullptr};
};

}  // namespace korvo
