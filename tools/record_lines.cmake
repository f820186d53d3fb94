# The robots' shipped lines: the runner's scripted teacher rides every track
# of the data release alone from the places on the grid, and the lines
# recorder keeps what it rode. The files are packed
# into lines.saf beside the rest of the release. Run with -DSIM=<runner>
# -DPACK=<saf-pack> -DBIN=<release folder> -DWORK=<scratch folder>.
#
# The teacher rides three laps from each of the first places on the grid,
# then one lap from each of the others: a section is only kept when the next
# one follows it cleanly, so fewer laps leave robots without a line
# somewhere, and a robot whose place has no line of the start straight of
# its own has to cross the grid to one taught from another. (The shipped
# tracks stand 40 places side by side; a grid of fewer places has rows
# behind them, taught the same way.) One lap from a place costs about a
# third of three. (A slower teacher lands short on the big jumps, and a
# section whose every pass touched the ground with more than the tyres keeps
# no line at all.) Every skill starts from the same lines; each learns apart
# from there as the robots ride.
set(places 8)
set(laps 3)
set(grid_places 40)
set(grid_laps 1)
set(pace 100)

# Lines already shipped would be read back and taught on: start clean.
file(REMOVE ${BIN}/lines.saf)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/home ${WORK}/xdg)
set(ENV{HOME} ${WORK}/home)
set(ENV{XDG_DATA_HOME} ${WORK}/xdg)
set(ENV{DL_HOME} ${BIN})
unset(ENV{DISPLAY})

execute_process(COMMAND ${SIM} --list-tracks OUTPUT_VARIABLE tracks RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "dustline-sim --list-tracks failed (${rc})")
endif()
string(REPLACE "\n" ";" tracks "${tracks}")
foreach(track ${tracks})
  if(track STREQUAL "")
    continue()
  endif()
  math(EXPR rest "${grid_places} - ${places}")
  foreach(run "--riders;${places};--laps;${laps}" "--first-place;${places};--riders;${rest};--laps;${grid_laps}")
    execute_process(
      COMMAND ${SIM} --track ${track} ${run} --record-lines --skill 2 --pace ${pace}
      OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "recording lines on ${track} failed (${rc}): ${err}")
    endif()
    string(STRIP "${out}" out)
    message(STATUS "${out}")
  endforeach()
  foreach(skill novice amateur)
    file(COPY_FILE ${WORK}/xdg/Dustline/${track}/lines_expert ${WORK}/xdg/Dustline/${track}/lines_${skill})
  endforeach()
endforeach()

set(home ${WORK}/xdg/Dustline)
file(GLOB_RECURSE files RELATIVE ${home} ${home}/*/lines_*)
list(SORT files)
execute_process(COMMAND ${PACK} ${BIN}/lines.saf ${home} ${files} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "packing the lines failed (${rc})")
endif()
