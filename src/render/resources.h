// The renderer's answer to the game's requests for pictures and models: the
// table the registry calls once GL is ready.
#pragma once

// Installs the renderer's table with the registry; the game calls it after
// the GL capabilities are probed. remove_renderer takes it away again.
void install_renderer();
void remove_renderer();
