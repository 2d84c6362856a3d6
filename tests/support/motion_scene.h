// A scene made for the motion search: a still picture with camera noise, a
// box moving only in known spans, light that drifts slowly and one cut to
// another scene; encoded by the ffmpeg program with libx264 into Annex B.
#pragma once

#include <string>

#include "support/process.h"

namespace korvo::test {

// In seconds from the stream's start.
constexpr double kSceneCut = 25;
struct SceneSpan {
  double start, end;
};
constexpr SceneSpan kSceneBoxSpans[] = {{5, 8}, {40, 41}};
constexpr int kSceneWidth = 352, kSceneHeight = 288, kSceneFps = 25, kSceneSeconds = 60;

// 352x288 at 25 pictures a second for 60 s, a group a second, no B
// pictures; grey with a grid, then from 25 s a bluer scene with another
// grid. The white 40x40 box runs along y 120..160 from x = 20 + (80 px/s *
// t mod 280): during 5..6.25 s and all of 40..41 s it crosses x 140..240.
inline const char* MotionSceneFilter() {
  return "color=c=0x707070:s=352x288:r=25:d=25,drawgrid=w=32:h=32:t=2:c=0x303030[a];"
         "color=c=0x404860:s=352x288:r=25:d=35,drawgrid=w=48:h=48:t=3:c=0xa0a0a0[b];"
         "[a][b]concat=n=2:v=1[bg];color=c=white:s=40x40:r=25[box];"
         "[bg][box]overlay=x='20+mod(t*80\\,280)':y=120:eval=frame:shortest=1:"
         "enable='between(t\\,5\\,8)+between(t\\,40\\,41)',"
         "eq=brightness='0.003*t':eval=frame,noise=alls=12:allf=t,format=yuv420p";
}

// Writes the scene to `path`; the ffmpeg program's result.
inline ProcessResult EncodeMotionScene(const std::string& path) {
  return RunProcess({"/usr/bin/ffmpeg", "-v", "error", "-y", "-filter_complex", MotionSceneFilter(), "-c:v", "libx264",
                     "-g", "25", "-bf", "0", "-preset", "veryfast", "-f", "h264", path},
                    {}, 120000);
}

}  // namespace korvo::test
