// What the dialog tests share: the message boxes and questions shown, the
// settings file, and a player view showing a clip with the real engine.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/payload.h"
#include "app/settings.h"
#include "display/player_view.h"
#include "engine/display_ctrl_thread.h"
#include "engine/engine_messages.h"
#include "engine/engine_owner.h"
#include "platform/message_box.h"
#include "ui/dialog_support.h"
#include "ui/ui_test_support.h"

namespace korvo::test {

// Every message box shown, and scripted answers to questions, for the life
// of one test.
class ShownMessages {
 public:
  ShownMessages() {
    Self() = this;
    SetHeadlessMessages(true);
    SetMessageBoxObserver(&Observe);
    SetQuestionResponder([this](const QString& caption, const QString& text) { return Answer(caption, text); });
  }
  ~ShownMessages() {
    SetMessageBoxObserver(nullptr);
    SetQuestionResponder({});
    Self() = nullptr;
  }
  // Answers for the coming questions, in order; Cancel once they run out.
  void Answer(std::vector<QMessageBox::StandardButton> answers) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.assign(answers.begin(), answers.end());
  }
  std::vector<std::string> texts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_;
  }
  std::vector<std::string> questions() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return questions_;
  }
  bool Saw(const std::string& text) const {
    for (const std::string& t : texts())
      if (t == text) return true;
    return false;
  }

 private:
  static ShownMessages*& Self() {
    static ShownMessages* self = nullptr;
    return self;
  }
  static void Observe(const std::string&, const std::string& text) {
    if (ShownMessages* self = Self()) {
      std::lock_guard<std::mutex> lock(self->mutex_);
      self->texts_.push_back(text);
    }
  }
  QMessageBox::StandardButton Answer(const QString&, const QString& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    questions_.push_back(text.toStdString());
    if (answers_.empty()) return QMessageBox::Cancel;
    const QMessageBox::StandardButton answer = answers_.front();
    answers_.pop_front();
    return answer;
  }

  mutable std::mutex mutex_;
  std::vector<std::string> texts_;
  std::vector<std::string> questions_;
  std::deque<QMessageBox::StandardButton> answers_;
};

// The control `id` of `parent`; a test failure when there is none.
template <typename W>
W* Control(QWidget* parent, int id) {
  W* w = korvo::ControlById<W>(parent, id);
  if (w == nullptr) ADD_FAILURE() << "no control " << id;
  return w;
}

inline std::string SettingsFileText() {
  std::ifstream in(GetSettingsPath(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Starts every test with no settings file and the work folder made.
inline void FreshSettings() {
  std::remove(GetSettingsPath().c_str());
  CreateFolderTree(GetWorkFolder());
}

// A player view playing a clip through the real engine, as the main window
// does, with the span the engine reports.
class PlayingView {
 public:
  ~PlayingView() { Stop(); }

  bool Start(const std::string& clip) {
    const PayloadCheck check = ReadClipPayload(clip);
    if (check.status != PayloadStatus::Ok) return false;
    GetClipPayloadTable() = check.table;
    view = CDlgPlayerCtrl::Create(nullptr, PlayerViewOptions{false, false});
    view->resize(704, 480);
    view->show();
    view->renderer()->SetTitleSwitch(true);
    engine = std::make_shared<CDisplayCtrlThread>();
    engine->SetView(std::weak_ptr<IPlayerViewPort>(view));
    engine->SetOwner(std::weak_ptr<IEngineOwner>(owner_));
    if (!engine->CreateThread(false)) return false;
    started_ = true;
    paths.assign(static_cast<size_t>(check.table.fileCount), clip);
    engine->LoadRecordings(&paths, check.table.fileCount == 1);
    return PumpUntil([&] { return owner_->playing.load(); }, 10000);
  }
  void Stop() {
    if (engine && started_) engine->StopAndQuit(10000);
    started_ = false;
    engine.reset();
    view.reset();
  }

  std::shared_ptr<CDlgPlayerCtrl> view;
  std::shared_ptr<CDisplayCtrlThread> engine;
  std::vector<std::string> paths;

 private:
  struct Owner : IEngineOwner {
    void OnEngineMessage(uint32_t id, uintptr_t, intptr_t) override {
      if (id == kMsgPlaying) playing = true;
    }
    std::string WindowTitle() override { return {}; }
    std::atomic<bool> playing{false};
  };
  std::shared_ptr<Owner> owner_ = std::make_shared<Owner>();
  bool started_ = false;
};

}  // namespace korvo::test
