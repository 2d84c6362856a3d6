// Start-code level helpers for the payloads the recorder writes: Annex B
// byte streams with four-byte start codes (00 00 00 01) for H.264 and H.265,
// three-byte start codes (00 00 01 xx) for MPEG-4 Part 2.
//
// The four C functions are exported by name from the player executable
// (linking korvo_codec puts them into its dynamic symbol table) and keep
// their historical argument types. They carry no buffer size, so the caller
// guarantees the bytes they may look at (see each one). Our own code calls
// the bounded korvo:: forms, which never read past `size` bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "store/payload_codec.h"

#define KORVO_EXPORT extern "C" __attribute__((visibility("default"), used))

// Copies `length` bytes from `source` to `destination`, dropping the 03 of
// every 00 00 03 that is followed by at least one more byte. Returns the
// number of bytes written; `destination` must hold `length` bytes.
KORVO_EXPORT unsigned int DecodeNal(unsigned char* source, unsigned char* destination,
                                    unsigned int length);

// Distance from the start code at `buffer` (whose NAL type, header AND
// `mask`, must be `firstType`) to the next four-byte start code whose NAL
// type is `nextType`, searched below `maxLength`; `maxLength` when none is
// found there, 0 when `maxLength` <= 0, -1 (read as a signed value) when
// `buffer` does not start as required. Looks at up to `maxLength` + 4 bytes
// (at least 5).
KORVO_EXPORT unsigned int CalcNalLength(unsigned char* buffer, int maxLength, int firstType,
                                        int nextType, int mask);

// 1 when the payload begins 00 00 00 01 40 (an H.265 VPS), else 0.
// Looks at up to 5 bytes.
KORVO_EXPORT unsigned int ParseCodecType(unsigned char* payload);

// Codec identifier of a payload (a VideoCodec number): 2 for H.264 or H.265
// (four-byte start code), 0 for MPEG-4 Part 2, -1 when not recognised. `keyFrame` tells
// whether decoding may begin with this payload. Looks at up to 5 bytes.
KORVO_EXPORT int GetCodecType(char* payload, int* keyFrame);

namespace korvo {

// Bounded forms of the exported functions: `size` is the number of readable
// bytes at the input pointer.
size_t DecodeNal(const uint8_t* source, size_t length, uint8_t* destination, size_t capacity);
int CalcNalLength(const uint8_t* buffer, size_t size, int maxLength, int firstType, int nextType,
                  int mask);
unsigned ParseCodecType(const uint8_t* payload, size_t size);
VideoCodec GetCodecType(const uint8_t* payload, size_t size, int* keyFrame);

// True when the four bytes at `p` are 00 00 00 01 (the caller ensures four
// readable bytes).
inline bool IsStartCode4(const uint8_t* p) {
  return p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1;
}

}  // namespace korvo
