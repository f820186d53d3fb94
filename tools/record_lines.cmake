# The robots' shipped lines: the runner's scripted teacher rides every track
# of the data release alone from the places on the grid, and the lines
# recorder keeps what it rode. The files are packed
# into lines.saf beside the rest of the release. Run with -DSIM=<runner>
# -DPACK=<saf-pack> -DBIN=<release folder> -DWORK=<scratch folder>.
#
# The teacher rides three laps from every place on the grid: a robot far
# from every line of the start straight has to cross the field to reach one,
# and a section is only kept when the next one follows it cleanly, so fewer
# places or laps leave robots without a line somewhere. (A slower teacher
# lands short on the big jumps, and a section whose every pass touched the
# ground with more than the tyres keeps no line at all.) Every skill starts
# from the same lines; each learns apart from there as the robots ride.
set(places 8)
set(laps 3)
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
  execute_process(
    COMMAND ${SIM} --track ${track} --riders ${places} --laps ${laps} --record-lines --skill 2 --pace ${pace}
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "recording lines on ${track} failed (${rc}): ${err}")
  endif()
  string(STRIP "${out}" out)
  message(STATUS "${out}")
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
