// The H.265 parser on arbitrary payloads.
#include "codec/codec_parser.h"
#include "parser_size_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return korvo::fuzz::FuzzParserSizes<korvo::CH265Parser>(data, size, 2, 0);
}
