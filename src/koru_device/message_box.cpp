#include "koru_device/window.h"

#include "koru/log.h"

#include <SDL.h>

namespace {

// SDL opens its own connection to the display for the box; without one (no
// X server, a console start) it fails and the text goes to standard error.
bool show_sdl_box(const char* title, const char* text)
{
    return SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title, text, nullptr) == 0;
}

} // namespace

void koru_install_message_box()
{
    koru_set_message_box(show_sdl_box);
}
