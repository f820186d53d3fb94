// The world step's islands shared out over a team of threads.
//
// The physics library steps every island of bodies joined by joints on its
// own, and lets a program give it the threads to do so through a table of
// threading functions. This team is such a table. The thread that takes an
// island solves it whole: every stage call the library posts from inside an
// island waits on that thread's own queue and runs there, in the order it
// was posted, after the call that posted it. So each island is solved in the
// order of the library's serial step, and islands share nothing: the world
// comes out the same bit for bit with any number of threads. The library's
// own team hands the stages of one island to several threads, which adds
// up each body's constraint forces in an order that changes from run to run.
// All this holds for dWorldStep, the step the game uses: the quick step
// shuffles its rows with the library's one shared random generator, which
// islands stepped side by side would draw from in turn.
#pragma once
#include <ode/ode.h>

struct IslandTeam;

// Gives `world` a team of `workers` threads for its steps, the stepping
// thread included (workers - 1 are made). Null for 1 or less; null with a
// log line when the system refuses a thread. Without a team the world
// steps on the library's serial path.
IslandTeam* island_team_start(dWorldID world, int workers);
// Gives `world` (the one the team was started for) back its serial step,
// then joins the team's threads. Safe with a null team; never called during
// a step.
void island_team_stop(dWorldID world, IslandTeam* team);
