// libFuzzer's entry for one target: hands each input to the target's FuzzOne.
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return FuzzOne(data, size);
}
