// Calls run on the GUI thread (the thread of the QCoreApplication), posted
// from any thread as events of our own that carry the hand-over for thread
// checkers. Qt's functor queued calls move the functor into Qt's storage
// after anything the caller can mark, so their captures look raced.
#pragma once

#include <QObject>
#include <functional>

namespace korvo {

// Queues `call` to the GUI thread and returns at once. With a `context`
// (an object living on the GUI thread), the call is dropped when the
// context is deleted before it runs. False when there is no application.
bool PostGuiCall(QObject* context, std::function<void()> call);

// Runs `call` on the GUI thread and waits for it: directly when already
// there. False when there is no application or the call was dropped unrun
// (the application ended first).
bool CallOnGuiThread(std::function<void()> call);

}  // namespace korvo
