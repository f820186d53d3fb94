#include "bike/physics.h"

#include "bike/island_team.h"

#include "koru/log.h"

#include <cstdarg>
#include <cstdio>

PhysicsWorld physics;

namespace {

// The physics library's own messages go to the log with the rest: a solver
// warning is not for the terminal, and the text of an internal error (after
// which the library stops the program) is kept where a player's report
// finds it.
void log_physics_message(int number, const char* format, va_list args)
{
    char text[512];
    vsnprintf(text, sizeof text, format, args);
    koru_log("Physics message %d: %s\n", number, text);
}

} // namespace

void physics_start()
{
    if (physics.world)
        return;
    dSetMessageHandler(log_physics_message);
    dSetErrorHandler(log_physics_message);
    dSetDebugHandler(log_physics_message);
    dInitODE();
    physics.world = dWorldCreate();
    dWorldSetGravity(physics.world, 0, -32, 0);
    physics.contact_group = dJointGroupCreate(0);
}

void physics_stop()
{
    if (!physics.world)
        return;
    island_team_stop(physics.world, physics.islands);
    dJointGroupDestroy(physics.contact_group);
    dWorldDestroy(physics.world);
    physics = {};
    dCloseODE();
}

void physics_step()
{
    dWorldStep(physics.world, step_length);
    dJointGroupEmpty(physics.contact_group);
}

void physics_set_workers(int workers)
{
    if (workers < 1)
        workers = 1;
    if (!physics.world || workers == (physics.island_workers < 1 ? 1 : physics.island_workers))
        return;
    island_team_stop(physics.world, physics.islands);
    physics.islands = island_team_start(physics.world, workers);
    // Kept even when the team could not start, so that it is not tried
    // again (and logged) at every step.
    physics.island_workers = workers;
}
