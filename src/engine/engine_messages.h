// Message numbers of the playback engine (WM_USER = 1024).
//
// Thread messages 1025..1034 go to the engine's command thread; window
// messages 1035..1041 go from the engine to its owner (the main window);
// 1234 goes from the view's statistics timer to the view.
#pragma once

#include <cstdint>

namespace korvo {

// Thread messages to the engine.
constexpr uint32_t kMsgEngineStart = 1025;          // -, -
constexpr uint32_t kMsgEngineStop = 1026;           // needsOpen, reportRange
constexpr uint32_t kMsgEngineQuit = 1027;           // -, -
constexpr uint32_t kMsgEngineSetRecordings = 1028;  // const std::vector<std::string>* or 0, singleMode
constexpr uint32_t kMsgEnginePlayPause = 1029;      // 1 play / 0 pause, restart flag
constexpr uint32_t kMsgEngineSpeed = 1030;          // new speed (0 is ignored)
constexpr uint32_t kMsgEnginePanes = 1031;          // pane count, apply flag
constexpr uint32_t kMsgEngineVolume = 1032;         // 0..15
constexpr uint32_t kMsgEngineWmSetting = 1033;      // accepted, no effect
constexpr uint32_t kMsgEngineReserved = 1034;       // accepted, no effect

// Window messages from the engine to its owner.
constexpr uint32_t kMsgDlsRange = 1035;       // overlap start or 0, overlap end or 0
constexpr uint32_t kMsgBeginTime = 1036;      // seconds, microseconds
constexpr uint32_t kMsgEndTime = 1037;        // seconds, microseconds
constexpr uint32_t kMsgFinalPosition = 1038;  // seconds, microseconds
constexpr uint32_t kMsgPlaying = 1039;        // speed, 0
constexpr uint32_t kMsgStopped = 1040;        // speed, 1 when finished
constexpr uint32_t kMsgChannels = 1041;       // channel bit mask, 0

// From the view's statistics timer to the view: pictures of the last second.
constexpr uint32_t kMsgPicturesPerSecond = 1234;

}  // namespace korvo
