// SDL's virtual joysticks, plugged in by tests of the controller code.
#pragma once
#include <SDL2/SDL.h>

// Plugs in a virtual joystick of that kind (a game controller SDL lays out
// in the standard layout by default) and gives its device index, or -1 with
// SDL's error set. The joystick subsystem must be open.
inline int attach_virtual_pad(const char* name, SDL_JoystickType kind = SDL_JOYSTICK_TYPE_GAMECONTROLLER,
                              int axes = SDL_CONTROLLER_AXIS_MAX, int buttons = SDL_CONTROLLER_BUTTON_MAX)
{
    SDL_VirtualJoystickDesc desc = {};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = Uint16(kind);
    desc.naxes = Uint16(axes);
    desc.nbuttons = Uint16(buttons);
    desc.name = name;
    return SDL_JoystickAttachVirtualEx(&desc);
}
