// Texture files as the texture manager decodes them: PPM, the predictive
// K6 and K7 formats (K7 with its alpha channel), ".seq" animations of K7 or
// PNG frames, and PNG for anything else.
#include "support.h"

#include "assets/texture_file.h"
#include "base/message_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string name = fuzz_folders().work + "texture";
    if (!fuzz_write(name, data, size))
        return 0;
    TextureFile file = decode_texture_file(name.c_str());
    free_texture_file(&file);
    clear_message_log();
    return 0;
}
