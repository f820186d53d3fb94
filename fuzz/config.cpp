// The configuration file: the input is the "config" of the home folder,
// applied over the built-in defaults as at start-up.
#include "support.h"

#include "data/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!fuzz_write(fuzz_folders().home + "config", data, size))
        return 0;
    config_defaults();
    config_read();
    return 0;
}
