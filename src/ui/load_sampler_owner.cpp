#include "ui/load_sampler_owner.h"

#include <utility>

#include "platform/thread_priority.h"
#include "platform/win_message.h"

namespace korvo {

LoadSamplerOwner::LoadSamplerOwner(std::string statPath) : statPath_(std::move(statPath)) {}

LoadSamplerOwner::~LoadSamplerOwner() { Stop(); }

void LoadSamplerOwner::Start(QObject* window, uint32_t readyMessage) {
  thread_ = std::thread([this, window, readyMessage] {
    NameCallingThread("korvo-load");
    handOff_.store(new ProcessorLoadSampler(statPath_), std::memory_order_release);
    PostWinMessage(window, readyMessage);
  });
}

bool LoadSamplerOwner::TakeOver() {
  if (thread_.joinable()) thread_.join();
  ProcessorLoadSampler* made = handOff_.exchange(nullptr, std::memory_order_acq_rel);
  if (made == nullptr) return false;
  sampler_.reset(made);
  return true;
}

void LoadSamplerOwner::Stop() {
  if (thread_.joinable()) thread_.join();
  delete handOff_.exchange(nullptr, std::memory_order_acq_rel);
  sampler_.reset();
}

}  // namespace korvo
