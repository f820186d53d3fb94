# The robots' shipped lines: the runner's scripted teacher rides every track
# of the data release alone from a few places on the grid, once per robot
# skill, and the lines recorder keeps what it rode. The files are packed
# into lines.saf beside the rest of the release. Run with -DSIM=<runner>
# -DPACK=<saf-pack> -DBIN=<release folder> -DWORK=<scratch folder>.
#
# The skills differ by how well they were taught: a novice has the lines of
# fewer laps than an expert to choose from. (A slower teacher lands short
# on the big jumps, and a section whose every pass touched the ground with
# more than the tyres keeps no line at all.)
set(skills 0 1 2)
set(places_0 4)
set(laps_0 3)
set(pace_0 100)
set(places_1 6)
set(laps_1 3)
set(pace_1 100)
set(places_2 8)
set(laps_2 3)
set(pace_2 100)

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
  foreach(skill ${skills})
    execute_process(
      COMMAND ${SIM} --track ${track} --riders ${places_${skill}} --laps ${laps_${skill}} --record-lines
              --skill ${skill} --pace ${pace_${skill}}
      OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "recording lines on ${track} failed (${rc}): ${err}")
    endif()
    string(STRIP "${out}" out)
    message(STATUS "${out}")
  endforeach()
endforeach()

set(home ${WORK}/xdg/Dustline)
file(GLOB_RECURSE files RELATIVE ${home} ${home}/*/lines_*)
list(SORT files)
execute_process(COMMAND ${PACK} ${BIN}/lines.saf ${home} ${files} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "packing the lines failed (${rc})")
endif()
